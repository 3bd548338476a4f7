// The opening credits' sequence: clock, skip prompt, acts, sound and the
// joke credits (see credits_opening.h).
#include "game/screens/credits_opening.h"

#include <cmath>
#include <cstring>

#include "engine/core/math/rotation.h"
#include "engine/core/math/vec.h"
#include "engine/fx/fx_glare.h"
#include "engine/fx/fx_pools.h"
#include "game/common/game_math.h"
#include "game/content/opening_keys.h"
#include "game/content/joke_credits.h"
#include "game/screens/credits_opening_text.h"
#include "game/screens/timed_cue.h"

// Every slot starts null, and the calls below go through host() or host_do(), so the opening can
// step with any subset of slots filled.
OpeningHostOps g_opening_host = {};
OpeningState g_opening = {};

namespace {

// A host call that answers `fallback` when song play left the slot empty.
template <typename R, typename... P, typename... A>
R host(R (*fn)(P...), R fallback, A... args) {
  // The fallback's type must match the slot's return type exactly, because R is deduced from both;
  // hence 0u for handles and 0.0f for seconds. Arguments are evaluated even when the slot is
  // empty.
  return fn != nullptr ? fn(args...) : fallback;
}
template <typename... P, typename... A>
void host_do(void (*fn)(P...), A... args) {
  if (fn != nullptr) fn(args...);
}

constexpr f32 kStepAct6 = 1.0f / 24.0f;
// Far below any clock value, so an unset mark gives a hugely negative age in mark_age and no act
// threshold can be met by it.
constexpr f32 kNotSet = -1e30f;
constexpr u32 kCueIntroStart = 47;
constexpr u32 kCuePathBurst = 75;
constexpr u32 kInputLockFrames = 30;
constexpr u32 kRowNoticeButton = 384;
constexpr u32 kRowNoticeBody = 280;
constexpr u32 kRowEndBody = 386;
constexpr u32 kRowSkipFirst = 564;
constexpr u32 kRowSkipAgain = 387;
constexpr u32 kRowTitle = 390;
constexpr u32 kRowTitleAlt = 391;
constexpr u32 kRowStatus = 428;
constexpr u32 kRowStatusAlt = 429;
// The fixed point in front of the camera that the flash of the stop comes
// from, in the camera's frame. (The record also holds 130, which nothing
// here reads.)
constexpr Vec4 kFlashPoint = {0.98f, 6.5f, 30.0f, 1.0f};

// Lands exactly on the target instead of overshooting, which lets act 6 test the rate with == 0. A
// max_step of 0 returns x unchanged, so a frozen clock also keeps its rate.
f32 move_towards(f32 x, f32 target, f32 max_step) {
  if (x < target) return x + max_step < target ? x + max_step : target;
  return x - max_step > target ? x - max_step : target;
}

// Act 0 already has a notice up, and acts 7 and 8 run on their own timers while the clock stands,
// so the skip question may not open there.
bool act_may_skip(i32 act) { return act != 0 && act != 7 && act != 8; }

// Changes of act go through here so that acts_reached stays complete; a restart leaves its bits
// alone, and they add up until the next init. The range check keeps the shift below 32.
void enter_act(OpeningState* st, i32 act) {
  st->act = act;
  if (act >= 0 && act < 32) st->acts_reached |= 1u << act;
}

void push_cue(OpeningState* st, u32 cue, f32 time, Vec4 position, f32 volume) {
  // A full list drops further cues silently, so kOpenCueEvents has to cover all the pushes made by
  // timeline_build.
  if (st->cue_count >= kOpenCueEvents) return;
  st->cues[st->cue_count++] = OpenCue{cue, time, position, volume};
}

Vec4 translation(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}; }

}  // namespace

// ---- Set-up -------------------------------------------------------------------------------------

void credits_open_init(OpeningState* st) {
  std::memset(static_cast<void*>(st), 0, sizeof(*st));
  // Decibels as powers of e: +4, -4, -3, -5.5 and -3 dB.
  const f32 k = std::log(10.0f) / 20.0f;
  // With k = ln(10) / 20, exp(dB * k) equals 10^(dB / 20): +4 dB gives about 1.585 and -4 dB about
  // 0.631.
  st->gains[0] = std::exp(4.0f * k);
  st->gains[1] = std::exp(-4.0f * k);
  st->gains[2] = std::exp(-3.0f * k);
  st->gains[3] = std::exp(-5.5f * k);
  st->gains[4] = std::exp(-3.0f * k);
  st->field_start = 24.0f;
  st->rate = -1.0f;
  st->target_rate = -1.0f;
  st->act = 1;
  for (f32& m : st->marks) m = kNotSet;
}

u32 credits_open_cue74_times(f32* out, u32 capacity) {
  u32 n = 0;
  for (f32 e = 3.5f;; e += 2.5f) {
    const f32 offset = 0.8f * (std::sqrt(e) - 1.0f);
    // The offset reaches exactly 4 at e = 36, the fourteenth value, which is still kept. The times
    // thus run from about 7.70 to 11 seconds, closing up as they go because of the square root.
    if (offset > 4.0f) break;
    // Only the storing is limited by capacity; the count goes on, so a caller with a short or null
    // buffer still learns the full number and must bound its own loop.
    if (n < capacity && out != nullptr) out[n] = 7.0f + offset;
    ++n;
  }
  return n;
}

namespace {

// A cue at the rig's position at time t.
void credits_open_cue_at_rig(OpeningState* st, u32 cue, f32 t, const OpenFieldView& field) {
  // The rig is posed at the cue's own time, not at the current clock, so the sound sits where the
  // rig will be when the cue falls due.
  push_cue(st, cue, t, translation(credits_rig_transform(st->scene, field, t)), 1.0f);
}

// Collects the cues in st->cues, sorts them, then hands them to the host. The scene must be set up
// first, since the rig's pose and the groups' entries are read from it.
void timeline_build(OpeningState* st) {
  const OpeningHostOps& h = g_opening_host;
  st->cue_count = 0;
  const OpenFieldView field = host(h.field_view, OpenFieldView{24.0f, 8.0f, {}, {}});
  push_cue(st, kCueIntroStart, host(h.audio_offset, 0.0f) + 0.001f, Vec4{0, 0, 0, 1}, 1.0f);
  credits_open_cue_at_rig(st, 73, 10.55f, field);
  credits_open_cue_at_rig(st, 71, 4.0f, field);
  credits_open_cue_at_rig(st, 72, 7.0f, field);
  f32 times[16];
  const u32 n = credits_open_cue74_times(times, 16);
  for (u32 i = 0; i < n && i < 16; ++i) credits_open_cue_at_rig(st, 74, times[i], field);
  // The groups' cues: each spot entry's at its position, each path
  // entry's burst at its end.
  for (const OpenSpotGroup& g : st->scene.spots) {
    for (u32 i = 0; i < g.desc->count; ++i) {
      const OpenSpotEntry& e = g.desc->entries[i];
      push_cue(st, g.desc->cue, e.time + g.desc->base_time, Vec4{e.position[0], e.position[1], e.position[2], 1.0f},
               1.0f);
    }
  }
  for (const OpenPathGroup& g : st->scene.paths) {
    // A local copy is stepped once per entry, so each entry gets its own seed while the group's
    // stored state stays as it was. The unsigned product wraps modulo 2^32 by design of the
    // language.
    u32 seed = g.state;
    for (u32 i = 0; i < g.desc->count; ++i) {
      seed = seed * 1664525u + 1013904223u;
      const OpenPathEntry& e = g.desc->entries[i];
      const Mat34 f = credits_path_entry_transform(e, *g.desc, seed, e.end, nullptr);
      push_cue(st, kCuePathBurst, e.end + kOpenPathBase, translation(f), 0.35f);
    }
  }
  // Sorted by time (insertion: the list is short and nearly in order).
  for (u32 i = 1; i < st->cue_count; ++i) {
    const OpenCue c = st->cues[i];
    u32 j = i;
    // The strict comparison stops at equal times, so cues that fall together keep the order in
    // which they were pushed.
    while (j > 0 && st->cues[j - 1].time > c.time) {
      st->cues[j] = st->cues[j - 1];
      --j;
    }
    st->cues[j] = c;
  }
  // Emptying the host's time line first keeps a second setup from doubling the cues.
  host_do(h.timeline_clear);
  for (u32 i = 0; i < st->cue_count; ++i) {
    host_do(h.timeline_push, st->cues[i].cue, st->cues[i].time, st->cues[i].position, st->cues[i].volume, u8{255});
  }
  host_do(h.timeline_sort);
}

}  // namespace

void credits_open_setup(OpeningState* st, const u32* random_words) {
  st->field_start = 24.0f;
  credits_open_scene_setup(&st->scene, kOpeningTrackKey, random_words);
  // The roll is timed by the block's laid-out height; without a font to
  // lay it out in, by the height the content was sized for.
  char markup[kJokeMarkupBytes];
  const u32 n = joke_block_markup(markup, sizeof(markup));
  // An empty markup is not measured; its height of 0 then selects joke_block_height() on the next
  // line, just as a failed layout does.
  const f32 laid = n != 0 ? credits_open_joke_measure(markup, n) : 0.0f;
  st->joke_height = laid > 0.0f ? laid : joke_block_height();
  st->joke_rests = joke_block_stop_time(st->joke_height);
  // Comes last because it reads the spots, paths and rig data that credits_open_scene_setup put in
  // place.
  timeline_build(st);
}

void credits_open_restart(OpeningState* st, bool begin) {
  st->clock = 0.0f;
  // The rate is clock seconds per second of step time: -1 plays forwards at normal speed, and a
  // positive rate rewinds.
  st->rate = -1.0f;
  st->target_rate = -1.0f;
  st->active = 0;
  st->prompt_shown = 0;
  enter_act(st, 1);
  st->reversed = 0;
  credits_open_scene_restart(&st->scene);
  // Only the first mark needs unsetting here: marks 1 to 4 are written again on the way into acts
  // 3 to 6, before anything in those acts reads them.
  st->marks[0] = kNotSet;
  host_do(g_opening_host.pose_reset);
  host_do(g_opening_host.timeline_clear);
  st->prompt_state = 0;
  st->status_shown = 0;
  st->waiting = 0;
  st->result = 0;
  if (begin) credits_open_begin(st);
}

void credits_open_begin(OpeningState* st) {
  const OpeningHostOps& h = g_opening_host;
  // The field starts farther out than the 24 it settles at; credits_open_field_ease closes the
  // difference as the song position grows.
  st->field_start = 30.0f;
  st->active = 1;
  st->frames = 0;
  st->end_frame = 0;
  host_do(h.set_intro_state, 0u);
  st->music = host(h.music_start, 0u, 1u, 0.0f);
  // The clock sees this flag and unpauses the music once its stream is ready and act 0 is over.
  st->reposition_pending = 1;
  if (host(h.tutorial, false)) {
    host_do(h.notice, 3u, kRowNoticeButton, kRowNoticeBody, kInputLockFrames);
    // Act 0 holds the clock at 0 until the notice is answered, after which credits_open_acts moves
    // on to act 1.
    enter_act(st, 0);
  }
  credits_open_step(st);
}

// ---- Clock --------------------------------------------------------------------------------------

bool credits_open_clock(OpeningState* st) {
  const OpeningHostOps& h = g_opening_host;
  // In act 6 each call advances by a fixed 1/24 second whatever the real frame length, while the
  // act's own timers go on using the host's frame time.
  const f32 d = st->act == 6 ? kStepAct6 : host(h.frame_seconds, 1.0f / 60.0f);
  st->step = d;
  host_do(h.music_keep_alive, st->music);
  // With no slot the music counts as ready, so the clock runs by itself instead of waiting for a
  // stream.
  const bool ready = host(h.music_ready, true, st->music);
  if (st->reposition_pending != 0 && ready && st->act != 0) {
    host_do(h.music_unpause, st->music);
    st->reposition_pending = 0;
  }
  const bool past_end = host(h.music_past_end, false, st->music);
  // The clock waits while the stream is not ready and during act 0, but music that is past its end
  // does not hold it back.
  f32 D = ((ready && st->act != 0) || past_end) ? d : 0.0f;
  // With D at 0 the predicted clock equals the old one and the clamp range below shrinks to zero,
  // so both clock and rate stand still behind a prompt.
  if (st->prompt_shown != 0) D = 0.0f;
  const f32 b = st->rate;
  const f32 e = st->clock + b * D;
  const f32 g = b * D;
  // Near the start the rewind brakes from 4 to 1. At 2 per second that takes 1.5 s at an average
  // rate of 2.5, which covers 3.75 clock seconds, so the speed is back to normal just as the clock
  // reaches 0.
  const f32 target = b > 0.0f && e > -3.75f ? 1.0f : st->target_rate;
  const f32 f = move_towards(b, target, 2.0f * D);
  // The rate is tested as well because a forward opening also begins with the clock at 0; only a
  // rewind may end it.
  if (e >= 0.0f && f > 0.0f) {
    host_do(h.set_start_position);
    if (host(h.tutorial, false)) {
      host_do(h.notice, 2u, kRowNoticeButton, kRowEndBody, 1u);
      // The opening stays active behind the end notice; credits_open_step calls
      // credits_open_finish once the notice is answered.
      st->waiting = 1;
    } else {
      credits_open_finish(st);
    }
    st->clock = 0.0f;
    st->rate = f;
    host_do(h.set_camera_offset, 0.0f);
    return false;
  }
  f32 clock = e;
  // The music steers the clock only while it is still playing and the rate is clearly away from 0;
  // around the stop the clock runs on its own prediction.
  if (std::fabs(f) > 0.05f && !past_end) {
    const f32 length = host(h.music_length, 0.0f, st->music);
    const f32 played = host(h.music_position, -e, st->music);
    // The reversed track counts from its own start, so its position is mirrored: 20 s played of a
    // 60 s track means the opening stands at 40 s.
    const f32 p = st->reversed != 0 ? length - played : played;
    const f32 l = p - (-e);
    // The tolerance grows with speed: 0.15 s at normal rate, 0.6 s at a rewind rate of 4. Beyond
    // it the music is moved to the clock, not the clock to the music, and the pending flag has it
    // unpaused again when ready.
    if (std::fabs(l) > 0.15f * std::fabs(f)) {
      host_do(h.music_reposition, st->music, st->reversed != 0 ? length + e : -e);
      st->reposition_pending = 1;
      clock = e;
    } else {
      // Forwards the rate is negative, so 0.75 G lies above 1.25 G: the
      // advance keeps between the smaller and the larger.
      const f32 lo = std::fmin(0.75f * g, 1.25f * g);
      const f32 hi = std::fmax(0.75f * g, 1.25f * g);
      const f32 v = -l;
      clock = st->clock + (v < lo ? lo : (v > hi ? hi : v));
    }
  }
  st->rate = f;
  st->clock = clock;
  host_do(h.set_camera_offset, clock * -9.666667f);
  return true;
}

void credits_open_field_ease(const OpeningState* st) {
  const OpeningHostOps& h = g_opening_host;
  f32 p = host(h.song_seconds, 0.0f);
  // Written as a negated comparison so that a NaN becomes 0 along with negative positions, which
  // hold the field at its starting value.
  if (!(p > 0.0f)) p = 0.0f;
  const f32 l = st->field_start;
  // A critically damped ease without overshoot: from 30 it gives 30 at p = 0 and about 28.4 at p =
  // 10, tending to 24. With a start of 24 it is constant.
  const f32 forward = 24.0f + (l - 24.0f) * (1.0f + 0.1f * p) * std::exp(-0.1f * p);
  const f32 k = host(h.field_scale, 1.0f);
  // Before scaling, the two distances add up to 32, so what the front gives up goes to the height.
  host_do(h.set_field, forward * k, (32.0f - forward) * k);
}

f32 credits_open_joke_scroll(f32 e, f32 h) {
  // The constant is 2 / 11.9^2, and 11.9 = 13.7 - 1.8. At e = 13.7, when act 5 ends, the extra
  // term is therefore 0.98 h - 1370 and the total scroll 0.98 h, whatever the height. The extra
  // starts with zero speed, so the roll does not jerk at 1.8 s.
  const f32 m = e - 1.8f;
  if (m <= 0.0f) return 100.0f * e;
  return 100.0f * e + 0.5f * m * m * (0.98f * h - 1370.0f) * 0.014123296f;
}

// ---- Acts ---------------------------------------------------------------------------------------

namespace {

// The clock falls while playing, so mark minus clock is the seconds since the mark; during the
// rewind it shrinks back to 0.
f32 mark_age(const OpeningState* st, u32 i) { return st->marks[i] - st->clock; }

void act_camera_rig(OpeningState* st) {
  // About the fixed point, with the track's base orbit and the shakes.
  const f32 s = credits_open_seconds(st);
  const Vec4 shake = camera_shake_sum(&st->scene.shakes, s, st->rate > 0.0f);
  const Vec4 base{st->scene.track.keys != nullptr ? st->scene.track.keys[2] : 0.0f,
                  st->scene.track.keys != nullptr ? st->scene.track.keys[3] : 0.0f,
                  st->scene.track.keys != nullptr ? st->scene.track.keys[4] : 33.183f, 0.0f};
  const Vec4 orbit{base.x + shake.x, base.y + shake.y, base.z, 0.0f};
  host_do(g_opening_host.set_camera, math_mat34_orbit(Vec4{0.0f, 45.0f, 37.0f, 1.0f}, orbit));
}

// Freezes the view and the ship's place in it at the end of act 2. act_camera_track builds on
// these values through acts 3 to 7, so this has to run before act 3 is entered.
void act_capture(OpeningState* st) {
  OpeningScene& sc = st->scene;
  const Mat34 view = host(g_opening_host.view_matrix, math_mat34_identity());
  const Vec4 ship = host(g_opening_host.ship_position, Vec4{0, 0, 0, 1});
  sc.captured_point = math_mat34_transform_point(view, ship);
  sc.ship_point = sc.captured_point;
  sc.ship_heading = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  sc.captured_view = view;
}

void act_camera_track(OpeningState* st) {
  OpeningScene& sc = st->scene;
  const f32 s = credits_open_seconds(st);
  host_do(g_opening_host.pose_history, s);
  // Seconds since act 3 began, the same value as mark_age for mark 1. Being a function of the
  // clock alone, it retraces the same camera path in the rewind.
  const f32 e = s - (-st->marks[1]);
  Vec4 o1, o2, o3, o4;
  camera_track_sample(sc.track, e, &o1, &o2, &o3, &o4);
  Vec4 ship = sc.captured_point;
  ship.y += o1.x;
  if (ship.y > 250.0f) ship.y = 250.0f;
  sc.ship_point = ship;
  // Normalises the direction (50, o2.x). The constant 50 keeps the length at 50 or more, so the
  // divisions cannot meet a zero.
  const f32 hl = std::sqrt(2500.0f + o2.x * o2.x);
  sc.ship_heading = Vec4{50.0f / hl, o2.x / hl, 0.0f, 0.0f};
  // Measured from the captured ship point, so that adding the ship back gives (0, 45, 37) as long
  // as the track has not raised it.
  const Vec4 start{0.0f - sc.captured_point.x, 45.0f - sc.captured_point.y, 37.0f - sc.captured_point.z, 0.0f};
  Vec4 look = start;
  if (e > 6.9f) {
    look = credits_follow_step(Vec4{0, 0, 0, 0}, Vec4{-15.0f, -7.0f, 0.0f, 0.0f}, 1.5f, e - 6.9f);
    // The camera turns away from the level: its scene's camera-relative
    // burst is skipped this frame.
    g_fx_kind_skip = 1;
    ++g_open_scene_stats.preset_skips;
  } else if (e > 0.5f) {
    look = credits_damped_follow(start, e - 0.5f);
  }
  const Vec4 shake = camera_shake_sum(&sc.shakes, s, st->rate > 0.0f);
  const Vec4 orbit{o3.x + shake.x, o3.y + shake.y, o3.z + shake.z, 0.0f};
  const Mat34 local = math_mat34_orbit(Vec4{look.x + ship.x, look.y + ship.y, look.z + ship.z, 1.0f}, orbit);
  // The pose was built in the frame of the captured view; the inverse of that view carries it into
  // the world.
  host_do(g_opening_host.set_camera, math_mat34_mul(math_mat34_invert_ortho(sc.captured_view), local));
}

// Holds 80 for the first second, then eases: 0.2 s later the value is about 65.2. It is computed
// from the elapsed time rather than stepped, so the rewind gives the same values.
void act_zoom(OpeningState* st) {
  // A critically damped spring from 80 at rest towards 24, stiffness 5.
  const f32 t = credits_open_seconds(st) - 1.0f;
  if (!(t > 0.0f)) {
    st->scene.zoom = 80.0f;
    return;
  }
  st->scene.zoom = 24.0f + (80.0f - 24.0f) * (1.0f + 5.0f * t) * std::exp(-5.0f * t);
}

}  // namespace

void credits_open_acts(OpeningState* st) {
  const OpeningHostOps& h = g_opening_host;
  const f32 s = credits_open_seconds(st);
  const f32 dt = host(h.frame_seconds, 1.0f / 60.0f);
  if (st->reversed != 0) {
    // Going downwards lets one step drop through several acts when the fast clock passes more than
    // one mark. Act a began at marks[a - 2], so act 6 uses mark 4 and act 2 mark 0.
    for (i32 a = 6; a >= 2; --a) {
      if (st->act == a && st->clock > st->marks[a - 2]) enter_act(st, a - 1);
    }
  }
  st->result = 0;
  switch (st->act) {
    case 0:
      host_do(h.pose_history, s);
      if (host(h.notice_answered, false)) {
        host_do(h.withdraw);
        enter_act(st, 1);
      }
      break;
    case 1:
      host_do(h.pose_history, s);
      act_camera_rig(st);
      act_zoom(st);
      // Freezes the opening at most once per run, and only if no other prompt is up; skip_prompt
      // releases it when fire is pressed.
      if (host(h.tutorial, false) && st->status_shown == 0 && s > 10.5f && !host(h.pose_markers, false) &&
          st->prompt_state == 0) {
        host_do(h.status_line, host(h.player_kind, 0u) == 1 ? kRowStatusAlt : kRowStatus);
        st->status_shown = 1;
        st->prompt_state = 2;
        st->prompt_shown = 1;
        host_do(h.pause_groups, true);
      }
      // Forward, the acts follow at about 12, 12.25, 18.75, 21.25 and 34.95 seconds, each
      // threshold counting from the mark before it. Marks take the actual clock, so they fall on
      // the first step at or past the threshold.
      if (st->reversed == 0 && s >= 12.0f) {
        enter_act(st, 2);
        st->marks[0] = st->clock;
      }
      break;
    case 2:
      host_do(h.pose_history, s);
      act_camera_rig(st);
      if (st->reversed == 0 && mark_age(st, 0) >= 0.25f) {
        act_capture(st);
        enter_act(st, 3);
        st->marks[1] = st->clock;
      }
      break;
    case 3:
      act_camera_track(st);
      if (st->reversed == 0 && mark_age(st, 1) >= 6.5f) {
        enter_act(st, 4);
        st->marks[2] = st->clock;
      }
      break;
    case 4:
      act_camera_track(st);
      if (st->reversed == 0 && mark_age(st, 2) >= 2.5f) {
        enter_act(st, 5);
        st->marks[3] = st->clock;
      }
      break;
    case 5:
    case 6: {
      act_camera_track(st);
      // Gives 0 once the rewind has passed the mark, instead of a negative age.
      const f32 e = st->clock < st->marks[3] ? mark_age(st, 3) : 0.0f;
      if (e >= 12.7f) {
        st->result = 1;
        f32 x = 0.0f, y = 0.0f;
        // Projected anew on each step of the last stretch, since the camera moves; a failed
        // projection keeps the previous point.
        if (host(h.project, false, kFlashPoint, &x, &y)) st->flash_point = Vec4{x, y, 0.0f, 1.0f};
      }
      if (st->act == 5) {
        if (st->reversed == 0 && e >= 13.7f) {
          enter_act(st, 6);
          st->marks[4] = st->clock;
          st->timers[0] = 0.0f;
          // From here the clock slows to a halt: the rate goes from -1 to 0 by 1/12 per step,
          // about twelve steps.
          st->target_rate = 0.0f;
        }
        break;
      }
      st->timers[0] += st->reversed != 0 ? -dt : dt;
      if (st->timers[0] < 0.0f) st->timers[0] = 0.0f;
      // The direction test matters because the rewind re-enters act 6 with the rate still 0 and
      // would otherwise bounce straight back to act 7.
      if (st->reversed == 0 && st->rate == 0.0f) {
        enter_act(st, 7);
        st->joke_frozen = e;
        st->timers[1] = 0.0f;
        // The flash starts at play rate 1 and its instance takes the
        // opening's volume.
        host_do(h.flash_start, st->gains[4]);
        // Maps the projected range [-1, 1] to [0, 1] and flips y: (0.5, 0.5) becomes (0.75, 0.25).
        host_do(h.rewind_centre, st->flash_point.x * 0.5f + 0.5f, st->flash_point.y * -0.5f + 0.5f);
      }
      break;
    }
    case 7:
      act_camera_track(st);
      st->result = 1;
      if (st->reversed == 0) {
        // The clock has stopped, so acts 7 and 8 run on frame time. Without a flash slot the
        // fallback true ends the act in one step.
        st->timers[1] += dt;
        if (host(h.flash_step, true, st->timers[1], false)) {
          enter_act(st, 8);
          st->timers[2] = 0.0f;
        }
      } else {
        st->timers[1] -= dt;
        host(h.flash_step, true, st->timers[1] > 0.0f ? st->timers[1] : 0.0f, true);
        if (st->timers[1] <= 0.0f) {
          st->timers[1] = 0.0f;
          host_do(h.flash_end);
          // Releases the clock into the rewind; the rate climbs from 0 towards 4 at 2 per second.
          st->target_rate = 4.0f;
          enter_act(st, 6);
        }
      }
      break;
    case 8:
      st->result = 1;
      if (st->reversed == 0) {
        st->timers[2] += dt;
        // Held for half a second, then counted back down by the other branch, so the full fade
        // lasts about a second before act 7 runs in reverse.
        if (st->timers[2] >= 0.5f) {
          st->reversed = 1;
          // The music restarts reversed and paused from the mirrored
          // position; the groups stand finished and play back.
          const f32 length = host(h.music_length, 0.0f, st->music);
          // The old instance is stopped before its handle is overwritten, as nothing else keeps
          // that handle.
          host_do(h.music_stop, st->music);
          st->music = host(h.music_start, 0u, 5u, length + st->clock);
          st->reposition_pending = 1;
          const Mat34 vi = math_mat34_invert_ortho(host(h.view_matrix, math_mat34_identity()));
          for (OpenSpotGroup& g : st->scene.spots) credits_spot_entry_respawn(&g);
          for (OpenPathGroup& g : st->scene.paths) credits_path_group_respawn(&g, vi);
        }
      } else {
        st->timers[2] -= dt;
        if (st->timers[2] <= 0.0f) {
          st->timers[2] = 0.0f;
          enter_act(st, 7);
        }
      }
      break;
    default: break;
  }
  // Sent on every run of the acts, with a result of 0 outside the flash stretch, so an earlier
  // result does not linger.
  host_do(h.set_flash, st->result, st->flash_point, -st->clock);
}

// ---- The step -----------------------------------------------------------------------------------

namespace {

// Returns true when the rest of the step runs.
bool skip_prompt(OpeningState* st) {
  const OpeningHostOps& h = g_opening_host;
  if (st->prompt_state == 0 && act_may_skip(st->act)) {
    if (host(h.pad_lost, false) || host(h.pause_pressed, false)) {
      host_do(h.pause_groups, true);
      st->prompt_shown = 1;
      st->prompt_state = 1;
      host_do(h.ask_skip, host(h.opening_seen, false) ? kRowSkipAgain : kRowSkipFirst);
    }
    // The rest of the step still runs with a prompt up; prompt_shown alone holds the clock.
    return true;
  }
  if (st->prompt_state == 1) {
    const i32 answer = host(h.answer, -1);
    // Pressing pause again closes the question and wins over an answer given in the same frame.
    if (host(h.pause_pressed, false)) {
      host_do(h.withdraw);
      host_do(h.pause_groups, false);
      st->prompt_shown = 0;
      st->prompt_state = 0;
    } else if (answer == 0) {
      // The second choice skips: the field eases from 24.
      ++st->skips;
      st->field_start = 24.0f;
      st->clock = 0.0f;
      st->rate = 1.0f;
      // prompt_shown is still set here on purpose: credits_open_finish uses it to unpause the
      // sound groups before clearing it.
      credits_open_finish(st);
      return false;
    } else if (answer > 0) {
      host_do(h.withdraw);
      host_do(h.pause_groups, false);
      st->prompt_shown = 0;
      st->prompt_state = 0;
    }
    return true;
  }
  if (st->prompt_state == 2 && host(h.fire_pressed, false)) {
    host_do(h.withdraw);
    host_do(h.pause_groups, false);
    st->prompt_shown = 0;
    st->prompt_state = 0;
  }
  return true;
}

void spectrum_feed(const OpeningState* st) {
  f32 values[11] = {};
  // On a failed sample nothing is sent, so the host keeps whatever values it had.
  if (!host(g_opening_host.spectrum_sample, false, credits_open_seconds(st), values)) return;
  host_do(g_opening_host.set_spectrum, static_cast<const f32*>(values));
}

void lights(OpeningState* st) {
  const f32 s = credits_open_seconds(st);
  const OpenFieldView field = host(g_opening_host.field_view, OpenFieldView{24.0f, 8.0f, {}, {}});
  // The pose is stored for this step's time because credits_open_shot casts its ray against it.
  st->scene.rig_pose = credits_rig_transform(st->scene, field, s);
  st->scene.rig_pose_time = s;
  st->scene.rig_pose_valid = 1;
  credits_open_lights_set(s);
}

}  // namespace

// Prompts come first, since they can stop the clock or end the opening; then the clock moves, and
// everything after it uses the new time. An ended opening returns early so that nothing is updated
// after the scene's restart.
void credits_open_step(OpeningState* st) {
  const OpeningHostOps& h = g_opening_host;
  ++st->frames;
  if (st->waiting != 0) {
    st->rate = 0.0f;
    st->step = 0.0f;
    if (host(h.notice_answered, false)) {
      host_do(h.withdraw);
      st->waiting = 0;
      credits_open_finish(st);
      st->clock = 0.0f;
    }
    return;
  }
  if (!skip_prompt(st)) return;
  // Taken before the clock moves, so the groups receive both ends of the interval this step
  // covers, in either direction.
  const f32 old_s = credits_open_seconds(st);
  if (!credits_open_clock(st)) return;
  spectrum_feed(st);
  lights(st);
  const Mat34 vi = math_mat34_invert_ortho(host(h.view_matrix, math_mat34_identity()));
  credits_open_groups_update(&st->scene, old_s, credits_open_seconds(st), vi);
  credits_open_acts(st);
  const bool backwards = st->rate > 0.0f;
  host_do(h.timeline_update, credits_open_seconds(st), backwards);
  // No rumble level is sent while a prompt is up, including one that credits_open_acts has just
  // raised in this step.
  if (st->prompt_shown == 0) {
    host_do(h.set_rumble, play_rumble_follow(&st->scene.rumble, credits_open_seconds(st), backwards));
  }
}

void credits_open_update(OpeningState* st) {
  if (st->active != 0) credits_open_step(st);
  // Runs whether or not the opening is active, so the field goes on settling after a finish or a
  // skip.
  credits_open_field_ease(st);
}

void credits_open_finish(OpeningState* st) {
  const OpeningHostOps& h = g_opening_host;
  // Remembered before the flag is cleared, so a repeated call does the clean-up again but counts
  // the finish only once.
  const bool was_active = st->active != 0;
  st->active = 0;
  credits_open_scene_restart(&st->scene);
  host_do(h.music_stop, st->music);
  st->music = 0;
  host_do(h.flash_clear);
  host_do(h.set_intro_state, 2u);
  host_do(h.timeline_clear);
  if (st->prompt_shown != 0) host_do(h.pause_groups, false);
  st->prompt_shown = 0;
  st->prompt_state = 0;
  if (!host(h.opening_seen, false)) host_do(h.mark_opening_seen);
  host_do(h.set_rumble, 0.0f);
  if (was_active) {
    ++st->finishes;
    st->end_frame = st->frames;
  }
}

void credits_open_end(OpeningState* st) {
  // A message is withdrawn only if the opening has a prompt up or is still in act 0 with its
  // notice.
  if (st->active != 0 && (st->prompt_shown != 0 || st->act == 0)) host_do(g_opening_host.withdraw);
  st->active = 0;
  host_do(g_opening_host.timeline_clear);
}

f32 credits_open_music_gain_a(const OpeningState* st) {
  // In reverse the +4 and -4 dB factors cancel, leaving a gain of about 1.
  return st->reversed != 0 ? st->gains[0] * st->gains[1] : st->gains[0];
}
f32 credits_open_music_gain_b(const OpeningState* st) {
  return st->reversed != 0 ? st->gains[2] * st->gains[1] : st->gains[2];
}

// ---- Draw -------------------------------------------------------------------------------------

void credits_open_draw(OpeningState* st) {
  const OpeningHostOps& h = g_opening_host;
  if (st->active == 0) return;
  OpeningScene& sc = st->scene;
  const f32 s = credits_open_seconds(st);
  const Mat34 view = host(h.view_matrix, math_mat34_identity());
  if (host(h.rig_visible, true)) credits_open_rig_draw(&sc, s, view);
  const f32 e = st->act >= 3 ? s + st->marks[1] : 0.0f;  // since act 3 began
  const f32 ship_scale = host(h.ship_scale, 1.0f);
  switch (st->act) {
    case 0:
    case 1:
    case 2: host_do(h.draw_ship); break;
    case 3:
    case 4:
    case 5:
      credits_open_trails(&sc, e, view, ship_scale);
      host_do(h.draw_ship);
      break;
    case 6:
      timed_cue_flash_draw(st->timers[1]);
      credits_open_trails(&sc, e, view, ship_scale);
      host_do(h.draw_ship);
      break;
    case 7: {
      timed_cue_flash_draw(st->timers[1]);
      const f32 t = st->timers[1];
      const f32 v = (2.0f - t) * 10.0f;
      // Clear up to 1.9 s into the flash, half dark at 1.95 and fully dark from 2 s; act 8 then
      // carries on with the full overlay.
      const f32 fade = 1.0f - (v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v));
      host_do(h.draw_fade, fade);
      // The trails dim as the fade darkens the scene.
      credits_open_trails(&sc, e, view, ship_scale, 1.0f - fade);
      host_do(h.draw_ship);
      break;
    }
    case 8: host_do(h.draw_fade, 1.0f); break;
    default: break;
  }
  // The texts: the title in act 4, the joke block rolling in acts 5 and 6.
  if (st->act == 4) host_do(h.draw_title, host(h.option_bit5, false) ? kRowTitleAlt : kRowTitle);
  if (st->act == 5 || st->act == 6) {
    const f32 j = st->clock < st->marks[3] ? mark_age(st, 3) : 0.0f;
    // The block's top starts at 150 and rises; for a height of 2000 it stands at 150 - 1960 =
    // -1810 when act 6 begins. In act 6 the age follows the slowing clock, so the roll comes to
    // rest with it.
    host_do(h.draw_joke, 150.0f - credits_open_joke_scroll(j, st->joke_height), host(h.option_bit5, false));
  }
  // Last, the groups: the spot pools, then each path group's objects in
  // flight and its pool.
  credits_open_groups_draw(&sc);
}

void credits_open_spectrum_copy(const f32* bands, u32 count, f32* out11) {
  // The index is checked before the read, so a short or null source fills the remaining values
  // with 0.
  for (u32 i = 0; i < 11; ++i) out11[i] = bands != nullptr && i < count ? bands[i] : 0.0f;
}

void credits_open_acts_text(const OpeningState* st, char* out) {
  u32 n = 0;
  for (u32 a = 0; a < 9; ++a) {
    if ((st->acts_reached & (1u << a)) != 0) out[n++] = static_cast<char>('0' + a);
  }
  // Nine digits and the terminator fill the ten bytes exactly; the dash is written only when there
  // are no digits.
  if (n == 0) out[n++] = '-';
  out[n] = '\0';
}

f32 credits_open_shot(OpeningState* st, Vec4 lane_position,
                      bool (*ray)(const void* shape, const Mat34& pose, Vec4 from, Vec4 to, Vec4* hit)) {
  const OpeningScene& sc = st->scene;
  host_do(g_opening_host.timeline_push, 52u, credits_open_seconds(st), lane_position, st->gains[3], u8{9});
  if (sc.rig_shape == nullptr || ray == nullptr) return 64.0f;
  const f32 reach = sc.rig_pose.r[0].w - lane_position.x;
  // The ray runs along x only as far as the rig: from x = 10 to a rig at 40 it is 30 long. A rig
  // behind the lane gives a ray of zero length, never one pointing backwards.
  const Vec4 to{lane_position.x + (reach > 0.0f ? reach : 0.0f), lane_position.y, lane_position.z, 1.0f};
  Vec4 hit{};
  if (!ray(sc.rig_shape, sc.rig_pose, lane_position, to, &hit)) return 64.0f;
  return hit.x - lane_position.x;
}
