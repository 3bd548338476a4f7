#pragma once
// Scene files: a background scene's frame images, one fixed-size byte array
// per animation frame (which instances show, which lights and particle
// handlers are on, which cells of a screen-effect mask are set). The first
// and last images are stored whole; the others are reached through a chain
// of XOR change records walked forwards or backwards by the animation
// library's walker, so the scene follows song time both ways.
//
// "background/" + name + ".ma.pvs_pc": a 40-byte header (magic "FSVP" when
// native, "PVSF" when written in the other byte order; version 19), the
// frame-image header at 40, the images of frames 0 and N-1, then the
// stream. A file is checked whole before it is used: a refused file leaves
// the frames without a file (zero image; reset and seek do nothing).
#include <cstddef>

#include "engine/anim/curves.h"
#include "engine/core/types.h"

constexpr u32 kSceneFileMagic = 0x50565346u;  // stored "FSVP" in a native file
constexpr u8 kSceneFileVersion = 19;
constexpr u32 kSceneFileImages = 52;  // the first image's offset

struct SceneFileHeader {
  u32 magic;
  u8 version;
  u8 unread5;
  u16 unread6;
  u8 unread8[2];
  u16 unread10;
  u16 unread12;
  u8 unread14[2];
  f32 fps;  // frames per second of the sequence
  u32 unread20;
  u32 unread24;
  u32 unread28;
  u64 unread32;
};
static_assert(sizeof(SceneFileHeader) == 40);
static_assert(offsetof(SceneFileHeader, fps) == 16 && offsetof(SceneFileHeader, unread32) == 32);

struct SceneFrameHeader {
  u16 frames;       // N
  u16 image_bytes;  // W
  u32 first_offset;  // the stream offset of frame 0
  u32 last_offset;   // the stream offset of frame N-1
};
static_assert(sizeof(SceneFrameHeader) == 12);
constexpr u32 kSceneFrameHeaderAt = 40;

// {u16 frame, u8 link (the length of the record after the offset), u32
// stream offset}, the image after it: the animation walker's cursor.
using SceneFrameState = XorDeltaCursor;
static_assert(sizeof(SceneFrameState) == 8);

// Why a file was refused.
enum class SceneFileFault : u8 {
  None,
  Short,        // under 53 bytes, or the stream does not start before the end
  Magic,        // neither form of the magic
  NoFrames,     // N = 0
  ImageSize,    // W differs from the image size the caller expects
  Offsets,      // the first offset is not 0 or the last lies outside the stream
  Rate,         // frames per second not finite or not above 0
  Stream,       // the forward walk does not end on frame N-1's image at the last offset
};
const char* scene_file_fault_name(SceneFileFault f);

// One scene's frames (the scene graph embeds it).
struct SceneFrames {
  SceneFrameState* state;  // from the arena's upward cursor; null before load
  u8* file;                // the accepted file (native order); null: none
  u32 file_bytes;
  u32 image_bytes;          // the caller's image size
  f32 fps;
  f32 clip_length;          // seconds of the scene's animation
  u64 frames_walked;        // frames the seeks moved over
};

struct SceneFileStats {
  u32 loads;     // files accepted
  u32 missing;   // names without a file
  u32 refused;   // files refused by the check
  SceneFileFault last_fault;
  u32 swapped;   // files turned from the other byte order
};
extern SceneFileStats g_scene_file_stats;

// Reverses, in place, the multi-byte header fields of a file written in the
// other byte order (magic, the u16 at 6, 10, 12, the u32 at 16-28, the u64
// at 32, N, W and both offsets). `file` holds at least 52 bytes.
void scene_file_swap_header(u8* file);

// The check a file must pass: the header read in either order, then one
// forward walk of the whole stream over `scratch` (expected_image bytes
// after a cursor). Nothing of the file is changed.
SceneFileFault scene_file_check(const u8* file, u32 bytes, u32 expected_image, SceneFrameState* scratch);

// Takes the frame state (8 + image_bytes, 4-aligned) from the arena's
// upward cursor with a zero image, then opens the bytes: checked, swapped
// in place once accepted, the state on frame 0. False (counted) when
// refused: no file. An
// image size of 0 takes the file's W, and a clip length of 0 or less its
// N / fps (the scene graph gives its own once it is built).
bool scene_frames_open(SceneFrames* frames, u8* file, u32 bytes, u32 image_bytes, f32 clip_length);
// The scene file of `name` from the archive's resources (null name: the
// state alone). False when there is no accepted file.
bool scene_file_load(const char* name, SceneFrames* frames, u32 image_bytes, f32 clip_length);

// The nearer end of the clip (frame 0 or N-1 whole), then a seek to t.
void scene_frames_reset(SceneFrames* frames, f32 t);
// Walks to frame floor(fps × t), clamped to 0..N-1.
void scene_frames_seek_time(SceneFrames* frames, f32 t);
// The current image (null before load).
inline const u8* scene_frames_image(const SceneFrames* frames) {
  return frames->state != nullptr ? anim_xor_delta_image(frames->state) : nullptr;
}
// N of the accepted file (0 without one).
u16 scene_frames_count(const SceneFrames* frames);
