#pragma once
// Curve clips, presence-mask records and XOR-delta streams: the packed
// animation formats that scenes and props read in place from level data.
//
// A curve clip is blocks of channels; each channel is a run of keys of one
// of five key types, evaluated at a time with a per-channel cache of the
// current segment. Every clip is level data: anim_curve_clip_check walks
// every count, offset and run against the clip's size before the clip is
// first evaluated, and a refused clip evaluates to nothing. The evaluation
// routines trust a clip that passed the check.
//
// Layout (little-endian): +10 u16 block count, +14 the first block. A
// block is a u16 header (bits 0-6 channels - 1, 7-9 mode after the last
// key, 10-12 mode before the first key, 13-15 key type), one u16 word per
// channel, then the channels' data from the next 4-byte boundary of the
// clip. Key type 0: the word is the 32-bit value count - 1, copied as it
// is. Types 1-5: the word is (components - 1) | (keys - 1) << 4, each key a
// float time and per component 4, 4, 8, 12 or 20 bytes:
//   1 value (tangents towards the next key)
//   2 value (smooth tangents through the neighbours)
//   3 value, tangent sine
//   4 value, in-tangent sine, out-tangent sine
//   5 value, in-tangent (x, y), out-tangent (x, y): a Bezier in (time, value)
// Modes: 0 constant, 1 linear, 2 cycle, 3 cycle with offset, 4 oscillate.
#include "engine/core/types.h"

inline constexpr u32 kCurveClipBlocksAt = 14;
inline constexpr u32 kCurveKeyTypes = 6;
inline constexpr u32 kCurveModes = 5;
// Bytes per component after a key's time, by key type.
inline constexpr u32 kCurveComponentBytes[kCurveKeyTypes] = {4, 4, 4, 8, 12, 20};

// The cached segment of one curve channel, then per component a 36-byte
// record.
struct CurveChannelState {
  i32 left;     // left key of the last lookup (-1 none)
  i32 right;    // right key of the last lookup (-1 none)
  i32 segment;  // segment whose coefficients are built (-1 none)
  f32 start;    // segment start time
  f32 end;      // segment end time
};
static_assert(sizeof(CurveChannelState) == 20);

struct CurveComponentState {
  u8 stepped;      // the left key's value holds across the segment
  u8 step_next;    // the right key's value holds across the segment
  u8 linear_time;  // Bezier: time is linear in the parameter
  u8 pad;
  // Types 1-4: a, b, c, d with value = ((a·d + b)·d + c)·d + left value.
  // Type 5: the time cubic (coef[0..3], normalised to the segment) and the
  // value cubic (coef[4..7]), highest power first.
  f32 coef[8];
};
static_assert(sizeof(CurveComponentState) == 36);

inline constexpr u32 curve_channel_state_bytes(u32 components) {
  return sizeof(CurveChannelState) + components * sizeof(CurveComponentState);
}
static_assert(curve_channel_state_bytes(3) == 20 + 36 * 3);

// Why a clip was refused (one count per reason in g_curve_stats).
enum class CurveRefusal : u32 {
  kNone = 0,
  kHead,      // too short for its block count
  kBlock,     // a block header or its channel words past the clip
  kKeyType,   // key type 6 or 7
  kMode,      // a mode above 4
  kData,      // a channel's keys or values past the clip
  kKeyOrder,  // key times decreasing, or not finite
  kCount,
};

struct CurveStats {
  u64 checked;
  u64 refused[static_cast<u32>(CurveRefusal::kCount)];
  u64 xor_stopped;  // XOR-delta seeks stopped at the last whole frame
};
extern CurveStats g_curve_stats;

// Checks a clip of `bytes` bytes; counts a refusal by its reason.
CurveRefusal anim_curve_clip_check(const void* clip, u64 bytes);

// The bytes of evaluation state the clip needs (20 + 36 x components per
// curve channel; constant blocks none).
u32 anim_curve_state_size(const void* clip);
// The floats anim_eval_channel_blocks writes.
u32 anim_curve_value_count(const void* clip);
// Every channel's key indices and cached segment to -1, flags cleared.
void anim_curve_state_init(const void* clip, void* state);
// Every channel at `time` into out (anim_curve_value_count floats):
// constant blocks copied, curve blocks evaluated through their state.
void anim_eval_channel_blocks(const void* clip, f32* out, void* state, f32 time);

// ---- Presence-mask records ---------------------------------------------------------------------

// The record among the first n from `first` whose u16 key at +6 equals key;
// record sizes from anim_list3_entry_bytes (mask at +0, flags byte at +4).
// No record is read past first + bytes. Null when none matches.
const u8* anim_find_packed_record(u16 key, const u8* first, u32 n, u64 bytes);

// ---- XOR-delta streams -------------------------------------------------------------------------
//
// Header of 12 bytes (u16 n at +2), n u16 entries, then a chain of change
// records. A record of length L >= 1 is L + 3 bytes: link (the previous
// record's length XOR L), the XOR value v, the start position (u16, high
// byte first), then L - 1 step bytes (below 0x80: advance by it and XOR v
// there; bit 7 set: advance by (byte XOR 0x80) x 128 + 128 unchanged). The
// image is XORed at the start position too. A record of length 0 is its
// link byte alone and ends a frame.

// The cursor; the image of `image_bytes` bytes follows it.
struct XorDeltaCursor {
  u16 frame;
  u8 length;   // length of the record at the cursor
  u8 pad;
  u32 offset;  // cursor offset into the stream
};
static_assert(sizeof(XorDeltaCursor) == 8);

// The image that follows a cursor.
inline u8* anim_xor_delta_image(XorDeltaCursor* cursor) { return reinterpret_cast<u8*>(cursor + 1); }

// Frame 0 with the cursor on the stream's first record; the caller fills
// the image with frame 0's bytes. False when the header or entry table
// runs past the animation.
bool anim_xor_delta_reset(const void* animation, u64 bytes, XorDeltaCursor* cursor);

// Moves the image to `frame`, forwards or backwards. A frame that would
// touch a position past the image or read a record past the stream is not
// started: the seek stops at the last whole frame (counted in
// g_curve_stats.xor_stopped). Returns the frame reached.
u16 anim_xor_delta_seek(const void* animation, u64 bytes, XorDeltaCursor* cursor, u32 image_bytes, u16 frame);

// The walk both seeks share: moves `image` (image_bytes bytes) and the
// cursor through the chain of records that starts at `stream` (length
// bytes, the cursor's offsets count from there) until the cursor's frame is
// `frame`, under the same rules (a frame that is not whole is not started).
// The animation seek and the scene files' seek are thin adapters over it.
u16 anim_xor_delta_walk(const u8* stream, u32 length, u8* image, u32 image_bytes, XorDeltaCursor* cursor, u16 frame);
