#pragma once
// Camera tracks: key-framed orbit cameras stored as packed u16 words (a
// type-51 record whose key names a type-52 word item). Each key gives the orbit's
// pivot height and depth, a heading, a pitch and a distance; a track is
// sampled at the scene clock, blended in and out at its ends with its
// user's gains and offsets, nudged by keyed camera shakes at the chart's
// key steps, and turned into the scene camera's matrix.
#include "engine/assets/handles.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct CameraRecord;
struct GroupLayoutMasks;

constexpr u32 kCameraTrackType = 51;
constexpr u32 kCameraTrackWordsType = 52;
constexpr u32 kCameraTrackHeaderWords = 13;  // n, unread, rate, five {min, max}
constexpr u32 kCameraTrackKeyFloats = 5;     // channels 3, 4, 0, 1, 2

// {rate, n, keys}: 5 floats a key, one zero float after the last key (the
// orbit view of the last key reads one float past it).
struct CameraTrack {
  u32 rate;   // keys per second
  u32 count;  // keys
  const f32* keys;
};

// The track every scene without one uses: one key {0, 0, -1.129228, 0,
// 33.183} at 30 keys per second.
extern const CameraTrack kCameraTrackDefault;

// Decodes the words of a type-52 item (word_count words) into keys taken
// from the arena's upward cursor (4-aligned). False, with the default
// track, when the header is short, n is 0, the rate is 0 or the words end
// before 5n values; a run past 5n values is cut.
bool camera_track_decode(CameraTrack* track, const u16* words, u32 word_count);
// The type-51 record of `key` (0: the default track), its type-52 words
// read within that item's bytes. A missing record or word item gives the
// default track (counted).
CameraTrack camera_track_load(u64 key);

// The views of the key at time t: value = key floats 0-3 (pivot height,
// pivot depth, heading, pitch), orbit = floats 2-5 (heading, pitch,
// distance, the next float), and their rates of change. t < 0 samples
// key 0; past the last key the last key holds.
void camera_track_sample(const CameraTrack& track, f32 t, Vec4* value, Vec4* value_velocity, Vec4* orbit,
                         Vec4* orbit_velocity);

// ---- Keyed camera shakes ------------------------------------------------------------------------

// {kind, a, b, c, weight x, weight y}: kind 1 a damped oscillation
// a e^(-cu/2) sin(bu) / b, kind 2 a sine a sin(bu) fading out over the
// 0.1 s before u = c, kind 0 a u e^(-bu) with weights (c, weight x).
struct CameraShakeDef {
  u32 kind;
  f32 a, b, c;
  f32 weight_x, weight_y;
};
// The shake the scene tracks use at every key step.
extern const CameraShakeDef kCameraTrackShake;
// Song play's sorted key steps of the level with the step length.
struct KeyStepList {
  const u16* steps;
  u32 count;
  f32 step_seconds;
};
struct CameraKickRecord {
  const CameraShakeDef* shake;
  u16 cursor;
};
// The shake's value at age u (seconds), with its two weights applied:
// (x, y, 0, 0) for heading and pitch.
Vec4 camera_shake_eval(const CameraShakeDef& shake, f32 u);
// The shakes of the key steps from the record's cursor up to position p
// (steps), each at its age; the cursor moves within a window of 10 s of
// steps behind p. Null list or shake: 0.
Vec4 camera_shake_sum_keyed(CameraKickRecord* record, const KeyStepList* keys, f32 p, f32 steps_per_second);

// A time-sorted list of shakes {definition, start time in seconds} with
// a cursor that follows the time in either direction.
struct CameraShakeEvent {
  const CameraShakeDef* shake;
  f32 time;
};
struct CameraShakeList {
  CameraShakeEvent* events;
  u32 count;
  u32 cursor;
};
// The shakes that began within the 10 s before `time`, each at its age,
// summed. The cursor skips the older ones and comes back for them when the
// time runs back; `backwards` is the direction of time (the cursor finds
// its place either way). Empty list: 0.
Vec4 camera_shake_sum(CameraShakeList* list, f32 time, bool backwards);
// Sorts the events by time (stable); the cursor goes back to 0.
void camera_shake_list_prepare(CameraShakeList* list);

// ---- Users ----------------------------------------------------------------------------------

// A user's gains and offsets: base B, gain G, offset O, second gain G2,
// second offset O2, fade-in A and fade-out F (seconds; 0 or less: no fade
// on that side), optional parent M.
struct CameraTrackParams {
  Vec4 base;
  Vec4 gain;
  Vec4 offset;
  Vec4 gain2;
  Vec4 offset2;
  f32 fade_in;
  f32 fade_out;
  const Mat34* parent;
};

// The track with its user's state: the blended values, the params and the
// kick record.
struct CameraTrackState {
  CameraTrack track;
  Vec4 values;  // heading, pitch, distance, the fourth orbit lane, blended
  const CameraTrackParams* params;
  CameraKickRecord kick;
  f32 envelope;  // the last h
  u64 samples;   // blends over the state's life
};

// Values and cursor back to 0 (a user's start).
void camera_track_reset(CameraTrackState* state);
// The envelope h at t for a track of duration n / rate: clamp(min(t / A,
// (duration - t) / F), 0, 1) squared.
f32 camera_track_envelope(const CameraTrack& track, const CameraTrackParams& params, f32 t);
// The user-level sample at t: the blended orbit stored in the state, the
// camera's matrix returned (pivot of the sampled key, the parent's heading
// and pitch taken off and put back, the keyed shakes added, angles
// wrapped, pitch held within ±π/2). The key steps come from the host.
Mat34 camera_track_blend(CameraTrackState* state, f32 t);
// The matrix of the state's values around the fixed pivot (-5.818, 1, 0).
Mat34 camera_track_matrix(const CameraTrackState& state);
// The same, stored as the camera's world matrix with its view matrix.
void camera_track_apply(const CameraTrackState& state, CameraRecord* camera);
// Bit 1 << (level + 1) on the track's record and word item.
void camera_track_mark(GroupLayoutMasks* masks, i32 level, u64 key);

struct CameraTrackStats {
  u32 loads;     // tracks decoded from their items
  u32 defaults;  // loads that gave the default track (missing or refused)
};
extern CameraTrackStats g_camera_track_stats;
