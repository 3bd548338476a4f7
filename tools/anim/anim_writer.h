#pragma once
// Writers of the packed animation formats read in place by engine/anim:
// curve clips (blocks of keyed channels) and XOR-delta streams of byte
// images. Both produce the exact bytes the engine reads, little-endian.
#include <cstdint>
#include <vector>

namespace zvtool {

// One key of a curve channel: the time, then per component the value
// followed by the key type's tangent floats (none for types 1-2; one sine
// for 3; in and out sines for 4; in (x, y) and out (x, y) for 5).
struct CurveKey {
  float time;
  std::vector<float> floats;  // components x (1 + tangent floats of the type)
};

struct CurveChannel {
  uint32_t components = 1;
  std::vector<CurveKey> keys;  // key types 1-5
  std::vector<float> values;   // key type 0: the constant values
};

struct CurveBlockDesc {
  uint32_t key_type = 1;
  uint32_t mode_before = 0;
  uint32_t mode_after = 0;
  std::vector<CurveChannel> channels;
};

// A clip: 10 bytes owned by the scene format (zero), the block count, a
// zero word, then the blocks with each block's data on a 4-byte boundary.
std::vector<uint8_t> write_curve_clip(const std::vector<CurveBlockDesc>& blocks);

// XOR-delta stream. One change: XOR v into the image at every position.
struct XorChange {
  uint8_t value;
  std::vector<uint32_t> positions;  // increasing
};

// The animation from frame 0's image and each later frame's image (all the
// same size): the 12-byte header (n at +2), n zero entries, then per frame
// its change records and an end marker. Positions further apart than a
// step byte can carry go through skip bytes; a run that cannot be reached
// from the previous position starts a new record.
std::vector<uint8_t> write_xor_delta(const std::vector<std::vector<uint8_t>>& frames, uint16_t entries = 0);

// ---- Pose clips, skeletons and clip slots ----

// A pose clip (type 17): frames per second, the frame count, the rest
// values, per bone nine channel references (translate, rotate, scale; bit
// 14 the constant, bit 15 a rest value) and per channel its knots
// {frames to the next knot - 1, value}.
struct PoseKnotDesc {
  uint32_t run;
  float value;
};
struct PoseClipDesc {
  float fps = 30.0f;
  uint32_t frames = 1;
  std::vector<float> rest;
  std::vector<std::vector<uint16_t>> bones;  // 9 references each
  std::vector<std::vector<PoseKnotDesc>> channels;
};
std::vector<uint8_t> write_pose_clip(const PoseClipDesc& clip);

// A skeleton (type 16): per bone the parent word (0x7FFF a root, bit 15
// the translation-only scale rule) and the two 3x4 rest orientations
// (12 floats each, rows of (R, T)).
struct SkeletonBoneDesc {
  uint16_t parent = 0x7FFF;
  float before[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
  float after[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
};
std::vector<uint8_t> write_skeleton(const std::vector<SkeletonBoneDesc>& bones);

// Clip slots (type 19): count, then 28-byte rows {clip (0 until linked),
// name hash, two zero words, linked row + 1 (0 none), time scale, time
// offset}.
struct ClipSlotDesc {
  uint32_t clip = 0;
  uint32_t name_hash = 0;
  uint32_t link = 0;
  float time_scale = 1.0f;
  float time_offset = 0.0f;
};
std::vector<uint8_t> write_clip_slots(const std::vector<ClipSlotDesc>& rows);

}  // namespace zvtool
