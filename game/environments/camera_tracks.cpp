/*
 * Unpacks run-length coded camera keys into floats and turns a time into a camera matrix.
 * camera_track_load resolves a track's two items and decodes them, falling back on one built-in
 * key; camera_track_blend samples the track, scales the result by a fade envelope, adds the
 * key-step shakes and builds an orbit matrix. The blended orbit also stays in CameraTrackState,
 * from which camera_track_matrix and camera_track_apply build their own matrix, so a blend has to
 * come before them. The shake sums keep a cursor into a sorted list and correct it on each call,
 * so time may jump either way.
 */
#include "game/environments/camera_tracks.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/anim/camera.h"
#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/rotation.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_host.h"

CameraTrackStats g_camera_track_stats = {};

namespace {

constexpr f32 kCamTrackHalfPi = 1.57079633f;
// Where key floats of channels 0-4 sit in a key (stored 3, 4, 0, 1, 2).
constexpr u32 kCamTrackChannelSlot[5] = {2, 3, 4, 0, 1};
// The default key and the zero float after it.
constexpr f32 kCamTrackDefaultKeys[kCameraTrackKeyFloats + 1] = {0.0f, 0.0f, -1.1292280f, 0.0f, 33.183f, 0.0f};
const Vec4 kCamTrackFixedPivot = {-5.818f, 1.0f, 0.0f, 0.0f};

Vec4 cam_track_floats(const f32* k) { return Vec4{k[0], k[1], k[2], k[3]}; }
Vec4 cam_track_add(Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
Vec4 cam_track_sub(Vec4 a, Vec4 b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, a.w - b.w}; }
Vec4 cam_track_mul(Vec4 a, Vec4 b) { return Vec4{a.x * b.x, a.y * b.y, a.z * b.z, a.w * b.w}; }
Vec4 cam_track_scale(Vec4 a, f32 s) { return Vec4{a.x * s, a.y * s, a.z * s, a.w * s}; }
// G·h + (1 − h), lane by lane.
Vec4 cam_track_gain(Vec4 g, f32 h) { return Vec4{g.x * h + 1.0f - h, g.y * h + 1.0f - h, g.z * h + 1.0f - h, g.w * h + 1.0f - h}; }

}  // namespace

// With one key, camera_track_sample finds no neighbour on either side and gives zero velocities.
const CameraTrack kCameraTrackDefault = {30, 1, kCamTrackDefaultKeys};

// Kind 1 makes this 0.122173 e^(-1.5u) sin(50.26548u) / 50.26548: about 8 swings a second of at
// most 0.0024 radians, and the weights 0 and 1 put it on the pitch alone. At the age of 10 s,
// where the sums drop a shake, the decay factor is e^-15, about 3e-7.
const CameraShakeDef kCameraTrackShake = {1, 0.122173f, 50.26548f, 3.0f, 0.0f, 1.0f};

// The words hold all n keys of channel 0, then of channel 1 and so on, while the result is laid
// out key by key. The running number v gives both places: with n = 2, v = 3 is channel 1 of key 1
// and goes to float 1 * 5 + 3 = 8.
bool camera_track_decode(CameraTrack* track, const u16* words, u32 word_count) {
  *track = kCameraTrackDefault;
  if (words == nullptr || word_count < kCameraTrackHeaderWords) return false;
  const u32 n = words[0];
  const u32 rate = words[2];
  if (n == 0 || rate == 0) return false;
  const u32 total = n * 5;
  // A stream that runs out early gives its key memory back through this mark. On success the keys
  // stay in the arena and the track merely points at them.
  u8* mark = mem_up_mark(&g_arena);
  auto* keys = static_cast<f32*>(mem_up_take(&g_arena, (u64{total} + 1) * sizeof(f32), 4));
  if (keys == nullptr) return false;
  f32 lo[5], span[5];
  for (u32 c = 0; c < 5; ++c) {
    // The bounds are signed, and a stored value of 0 to 32767 moves linearly from the first to the
    // second: with bounds -10 and 30, 0 gives -10 and 32767 gives 30.
    lo[c] = static_cast<f32>(static_cast<i16>(words[3 + 2 * c]));
    span[c] = static_cast<f32>(static_cast<i16>(words[4 + 2 * c])) - lo[c];
  }
  u32 v = 0;
  auto put = [&](u16 q) {
    const u32 c = v / n;
    keys[(v % n) * kCameraTrackKeyFloats + kCamTrackChannelSlot[c]] =
        lo[c] + span[c] * static_cast<f32>(q) / 32767.0f;
    ++v;
  };
  for (u32 i = kCameraTrackHeaderWords; i < word_count && v < total; ++i) {
    const u16 w = words[i];
    if (w < 0x8000u) {
      put(w);
      continue;
    }
    // A word from 0x8000 up is a run whose low 15 bits count the repeats of the word after it:
    // 0x8003 followed by 500 stores 500 three times. A run may cross into the next channel, as put
    // works out the place of each value. A run word with nothing after it ends the reading, and
    // the count check below decides.
    if (i + 1 >= word_count) break;
    const u16 q = words[++i];
    for (u32 r = w - 0x8000u; r > 0 && v < total; --r) put(q);  // a run past the end is cut
  }
  if (v < total) {
    mem_up_restore(&g_arena, mark);
    return false;
  }
  keys[total] = 0.0f;
  *track = CameraTrack{rate, n, keys};
  return true;
}

CameraTrack camera_track_load(u64 key) {
  CameraTrack t = kCameraTrackDefault;
  // Key 0 asks for the default and is not counted; the counter at the end is for keys that could
  // not be loaded.
  if (key == 0) return t;
  RecordRef rec;
  RecordRef words;
  if (dtype_resolve_record(&g_level_scope, key, kCameraTrackType, &rec) && rec.has(0, 12)) {
    // The record's key names the word item (the link stored its address
    // at +8); the words are read within that item's bytes.
    const ItemHandle h = dtype_resolve(&g_level_scope, core_load<u64>(rec.data), kCameraTrackWordsType);
    const u32 bytes = asset_handle_item_size(&g_level_scope, h, 0);
    if (h != 0 && bytes >= 2 && dtype_handle_record(&g_level_scope, h, 0, &words) && words.data != nullptr) {
      // The words are read as they lie: u16 reads of any alignment, into
      // scratch, so that the keys the decode takes stay where they are.
      const u32 count = bytes / 2;
      ScratchScope keep;
      auto* copy = static_cast<u16*>(mem_scratch_try(&g_arena, u64{count} * 2, 4));
      if (copy != nullptr) {
        for (u32 i = 0; i < count; ++i) copy[i] = core_load<u16>(words.data + 2 * i);
        CameraTrack decoded;
        if (camera_track_decode(&decoded, copy, count)) {
          ++g_camera_track_stats.loads;
          return decoded;
        }
      }
    }
  }
  ++g_camera_track_stats.defaults;
  return t;
}

// At 30 keys a second, t = 0.05 is key position 1.5, halfway between keys 1 and 2. A velocity is
// the difference of the two keys times the rate, so it is constant between keys and jumps at each
// one.
void camera_track_sample(const CameraTrack& track, f32 t, Vec4* value, Vec4* value_velocity, Vec4* orbit,
                         Vec4* orbit_velocity) {
  const u32 n = track.count > 0 ? track.count : 1;
  const f32 rate = static_cast<f32>(track.rate);
  f32 x = t * rate;
  if (!(x > 0.0f)) x = 0.0f;  // before 0 (or NaN): key 0
  const f32 last = static_cast<f32>(n - 1);
  const f32 fx = std::floor(x);
  // The comparison is made in floats before the cast, so a time far past the end picks the last
  // key instead of overflowing the integer.
  const u32 b = fx >= last ? n - 1 : static_cast<u32>(fx);
  const u32 c = b + 1 < n ? b + 1 : n - 1;
  const f32* kb = track.keys + b * kCameraTrackKeyFloats;
  if (b < c) {
    const f32* kc = track.keys + c * kCameraTrackKeyFloats;
    const f32 f = x - fx;
    const Vec4 vb = cam_track_floats(kb), vc = cam_track_floats(kc);
    // These views start at float 2 of a key, so their fourth lane is the pivot height of the
    // following key, or the closing zero after the last one.
    const Vec4 ob = cam_track_floats(kb + 2), oc = cam_track_floats(kc + 2);
    *value = cam_track_add(vb, cam_track_scale(cam_track_sub(vc, vb), f));
    *orbit = cam_track_add(ob, cam_track_scale(cam_track_sub(oc, ob), f));
    *value_velocity = cam_track_scale(cam_track_sub(vc, vb), rate);
    *orbit_velocity = cam_track_scale(cam_track_sub(oc, ob), rate);
    return;
  }
  *value = cam_track_floats(kb);
  *orbit = cam_track_floats(kb + 2);
  if (b == 0) {
    *value_velocity = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
    *orbit_velocity = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
    return;
  }
  // From the last key on there is no segment ahead, so the rates are those of the segment behind
  // it.
  const f32* ka = kb - kCameraTrackKeyFloats;
  *value_velocity = cam_track_scale(cam_track_sub(*value, cam_track_floats(ka)), rate);
  *orbit_velocity = cam_track_scale(cam_track_sub(*orbit, cam_track_floats(ka + 2)), rate);
}

// ---- Keyed camera shakes ------------------------------------------------------------------------

Vec4 camera_shake_eval(const CameraShakeDef& s, f32 u) {
  switch (s.kind) {
    case 1: {
      // The test keeps b = 0 from dividing 0 by 0.
      const f32 v = s.b != 0.0f ? s.a * std::exp(-s.c * u * 0.5f) * std::sin(s.b * u) / s.b : 0.0f;
      return Vec4{v * s.weight_x, v * s.weight_y, 0.0f, 0.0f};
    }
    case 2: {
      // Full strength until c - 0.1, half at c - 0.05, and 0 from c on.
      const f32 v = s.a * std::sin(s.b * u) * math_clampf((s.c - u) * 10.0f, 0.0f, 1.0f);
      return Vec4{v * s.weight_x, v * s.weight_y, 0.0f, 0.0f};
    }
    case 0: {
      // For positive b this climbs to a / (b e) at u = 1 / b and then dies away.
      const f32 v = s.a * u * std::exp(-s.b * u);
      return Vec4{v * s.c, v * s.weight_x, 0.0f, 0.0f};
    }
    default: return Vec4{0.0f, 0.0f, 0.0f, 0.0f};
  }
}

// At 4 steps a second and p = 100 the window starts at step 60. For the steps 50, 60, 90 and 101
// the cursor settles on index 1, and the shakes of 60 and 90 are summed at 10 s and 2.5 s of age.
// The steps must be sorted, since each walk stops at the first one that fails its test.
Vec4 camera_shake_sum_keyed(CameraKickRecord* r, const KeyStepList* keys, f32 p, f32 steps_per_second) {
  Vec4 sum{0.0f, 0.0f, 0.0f, 0.0f};
  if (r == nullptr || r->shake == nullptr || keys == nullptr || keys->steps == nullptr || keys->count == 0 ||
      !std::isfinite(p)) {
    return sum;
  }
  f32 ws = std::floor(p - 10.0f * steps_per_second);
  if (!(ws > 0.0f)) ws = 0.0f;
  u32 c = r->cursor < keys->count ? r->cursor : keys->count;
  // Both walks stop at the first key at or after the window start, so the
  // sum at a position is the same whichever way time came to it.
  while (c > 0 && static_cast<f32>(keys->steps[c - 1]) >= ws) --c;
  while (c < keys->count && static_cast<f32>(keys->steps[c]) < ws) ++c;
  r->cursor = static_cast<u16>(c);
  for (u32 i = c; i < keys->count && static_cast<f32>(keys->steps[i]) <= p; ++i) {
    const f32 age = (p - static_cast<f32>(keys->steps[i])) * keys->step_seconds;
    sum = cam_track_add(sum, camera_shake_eval(*r->shake, age));
  }
  return sum;
}

Vec4 camera_shake_sum(CameraShakeList* list, f32 time, bool backwards) {
  Vec4 sum{0.0f, 0.0f, 0.0f, 0.0f};
  if (list == nullptr || list->events == nullptr || list->count == 0 || !std::isfinite(time)) return sum;
  (void)backwards;  // a jump in either direction lands right
  // The same window as the keyed sum, measured in seconds. An event without a shake adds nothing
  // but still counts as a place for the cursor.
  const CameraShakeEvent* e = list->events;
  const f32 start = time - 10.0f;
  u32 c = list->cursor < list->count ? list->cursor : list->count;
  while (c > 0 && e[c - 1].time >= start) --c;
  while (c < list->count && e[c].time < start) ++c;
  list->cursor = c;
  for (u32 i = c; i < list->count && e[i].time <= time; ++i) {
    if (e[i].shake != nullptr) sum = cam_track_add(sum, camera_shake_eval(*e[i].shake, time - e[i].time));
  }
  return sum;
}

void camera_shake_list_prepare(CameraShakeList* list) {
  if (list == nullptr || list->events == nullptr) return;
  // Both cursor walks in camera_shake_sum rely on rising times. The old cursor is an index into
  // the old order, so it is dropped after the sort.
  std::stable_sort(list->events, list->events + list->count,
                   [](const CameraShakeEvent& a, const CameraShakeEvent& b) { return a.time < b.time; });
  list->cursor = 0;
}

// ---- Users ----------------------------------------------------------------------------------

void camera_track_reset(CameraTrackState* state) {
  // Track, params, shake and sample count are kept, so the user restarts without being set up
  // again.
  state->values = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
  state->kick.cursor = 0;
  state->envelope = 0.0f;
}

// For 300 keys at 30 a second the duration is 10 s. With a fade-in of 2, t = 1 gives 0.5 squared,
// 0.25; with a fade-out of 4, t = 9 gives 0.0625. The smaller of the two ramps wins when they
// overlap.
f32 camera_track_envelope(const CameraTrack& track, const CameraTrackParams& params, f32 t) {
  const f32 duration = track.rate > 0 ? static_cast<f32>(track.count) / static_cast<f32>(track.rate) : 0.0f;
  f32 h = 1.0f;
  if (params.fade_in > 0.0f) h = t / params.fade_in;  // A <= 0: no fade-in
  if (params.fade_out > 0.0f) {
    const f32 out = (duration - t) / params.fade_out;
    if (out < h) h = out;
  }
  h = math_clampf(h, 0.0f, 1.0f);
  return h * h;
}

Mat34 camera_track_blend(CameraTrackState* state, f32 t) {
  static const CameraTrackParams kNoParams = {{0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0},
                                              0.0f,         0.0f,         nullptr};
  const CameraTrackParams& p = state->params != nullptr ? *state->params : kNoParams;
  ++state->samples;
  // 1.
  Vec4 value, value_velocity, orbit, orbit_velocity;
  camera_track_sample(state->track, t, &value, &value_velocity, &orbit, &orbit_velocity);
  // 2.
  const f32 h = camera_track_envelope(state->track, p, t);
  state->envelope = h;
  // 3.
  const Vec4 v = cam_track_add(cam_track_add(cam_track_mul(cam_track_gain(p.gain, h), cam_track_sub(orbit, p.base)),
                                             p.offset),
                               p.base);
  // The gain runs from 1 at h = 0 to G at h = 1 and acts on the distance from the base: orbit 2,
  // base 1, G 3, offset 0.5 and h 0.5 give 2 * 1 + 0.5 + 1 = 3.5. Stored here, the values hold
  // neither the second gain nor the shakes.
  state->values = v;
  // 4.
  Vec4 parent{0.0f, 0.0f, 0.0f, 0.0f};
  if (p.parent != nullptr) {
    const Mat34& m = *p.parent;
    // Heading and pitch of the parent are read from the third column of its matrix. They are the
    // point the second gain works around: with G2 = 1 and O2 = 0 they cancel out of step 6.
    const f32 fx = m.r[0].z, fy = m.r[1].z, fz = m.r[2].z;
    parent.x = std::atan2(fz, fx);
    // Rounding can push the component just past 1, where asin would give NaN.
    parent.y = std::asin(math_clampf(fy, -1.0f, 1.0f));
  }
  // 5.
  const Vec4 kicks =
      camera_shake_sum_keyed(&state->kick, scene_host_key_steps(), scene_host_steps_per_second() * t,
                             scene_host_steps_per_second());
  // 6.
  Vec4 w = cam_track_add(
      cam_track_add(cam_track_add(cam_track_mul(cam_track_sub(v, parent), cam_track_gain(p.gain2, h)), p.offset2),
                    parent),
      kicks);
  w.x = math_wrap_angle(w.x);
  // Wrapping comes before clamping: a pitch one full turn too large returns to its place, where a
  // clamp alone would pin it to a quarter turn.
  w.y = math_clampf(math_wrap_angle(w.y), -kCamTrackHalfPi, kCamTrackHalfPi);
  // 7.
  const Mat34 local = math_mat34_orbit(Vec4{0.0f, value.x, value.y, 0.0f}, Vec4{w.x, w.y, w.z, 0.0f});
  return p.parent != nullptr ? math_mat34_mul(*p.parent, local) : local;
}

Mat34 camera_track_matrix(const CameraTrackState& state) {
  // The stored pitch has not been limited yet, because the blend wraps and clamps its own copy.
  const f32 pitch = math_clampf(math_wrap_angle(state.values.y), -kCamTrackHalfPi, kCamTrackHalfPi);
  return math_mat34_orbit(kCamTrackFixedPivot, Vec4{math_wrap_angle(state.values.x), pitch, state.values.z, 0.0f});
}

void camera_track_apply(const CameraTrackState& state, CameraRecord* camera) {
  if (camera == nullptr) return;
  const Mat34 m = camera_track_matrix(state);
  camera->world = m;
  // The view depends on the eye offset as it is now, so a later change of the offset needs another
  // apply.
  camera->view = cam_view_matrix(m, camera->eye_offset, math_mat34_identity());
}

void camera_track_mark(GroupLayoutMasks* masks, i32 level, u64 key) {
  if (key == 0) return;
  // The record and the words are separate items and camera_track_load reads both, so marking the
  // record alone would leave out the key data.
  const ItemHandle h = dtype_resolve(&g_level_scope, key, kCameraTrackType);
  if (h == 0) return;
  scene_mark_item(h, masks, level);
  RecordRef rec;
  if (dtype_handle_record(&g_level_scope, h, 0, &rec) && rec.has(0, 8)) {
    scene_mark_item(dtype_resolve(&g_level_scope, core_load<u64>(rec.data), kCameraTrackWordsType), masks, level);
  }
}
