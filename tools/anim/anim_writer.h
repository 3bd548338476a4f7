#pragma once
// Writers of the packed animation formats read in place by engine/anim:
// curve clips (blocks of keyed channels) and XOR-delta streams of byte
// images. Both produce the exact bytes the engine reads, little-endian.
// Pose clips, skeletons and clip slot tables are typed records of the
// database writer (tools/database/adb_records.h).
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
// The chain of change records alone: per frame step the changed bytes
// grouped by their XOR value (a record per value, split at 254 step and
// skip bytes), then an empty record ending the step. It starts with the
// first record's length; the last byte is the last step's end.
std::vector<uint8_t> write_xor_delta_records(const std::vector<std::vector<uint8_t>>& frames);

}  // namespace zvtool
