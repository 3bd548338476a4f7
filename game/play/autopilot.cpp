/*
 * Drives the ship in place of a player, from lists worked out when a song starts.
 * game_autopilot_build makes the lane plan, the press list and the fire windows twice, once with
 * the profile's mistakes and once for flawless stretches, and has to run before the queries mean
 * anything. Each frame the queries compare those lists with the song position, while the rewind
 * state machine goes back after misses and can begin a flawless stretch. The functions ending in
 * _in work on an AutopilotWorld; the short ones near the end fill it from the live song.
 */
#include "game/play/autopilot.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/frame_globals.h"
#include "game/content/chart_word.h"
#include "game/ship/lane_plan.h"
#include "game/ship/level_mode.h"
#include "game/ship/timed_items.h"
#include "game/play/play_hits.h"
#include "game/play/play_services.h"
#include "game/play/song_play.h"
#include "game/screens/play_screens.h"
#include "game/screens/screen_managers.h"
#include "platform/common/calllog.h"
#include "platform/common/settings.h"

// {miss, timing error, extra presses, keep-marked, late-only, shifted runs,
// their length, wrong-lane runs, their length, plan lead, window skip,
// window jitter, hold interval, hold start and end jitter, special mode,
// special delay, special positions and count, rewind length, reaction
// chance, reaction delay, flawless chance, random rewind rate, low-health
// flawless, full behaviour}
const AutopilotProfile kAutopilotTemplate = {
    {0, 0}, {0, 0}, {0, 0}, 0, 0, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 0.0f, {0.04f, 0.04f}, 0.0f, 0.0f,
    0,      {0, 0}, {0, 0, 0, 0, 0},      0, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 1, 0};
// Special mode 1 with a position count of 0 means a special is never due under this profile. The
// flawless chance of 1 makes every rewind that reaches its target lead into a flawless stretch.
const AutopilotProfile kAutopilotAttract = {
    {0, 0.05f}, {0, 0}, {0, 10}, 0, 0, {0, 5}, {1, 4}, {0, 0}, {1, 4}, {0, 0}, {0, 0.05f}, 0.1f, {0.04f, 0.2f},
    0.2f,       0.2f,   1,       {0, 0}, {0, 0, 0, 0, 0}, 0, {0.25f, 0.5f}, {0.5f, 1}, {0, 0.25f}, {1, 1}, {0, 0}, 1, 0};
// Differs from the template only in the special mode, which with no positions is never due. The
// zero reaction chance and random rate leave the failed screen as the only thing that starts a
// rewind.
const AutopilotProfile kAutopilotPlayer = {
    {0, 0}, {0, 0}, {0, 0}, 0, 0, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 0.0f, {0.04f, 0.04f}, 0.0f, 0.0f,
    1,      {0, 0}, {0, 0, 0, 0, 0},      0, {0, 0}, {0, 0}, {0, 0}, {0, 0}, {0, 0}, 1, 0};

AutopilotCounts g_autopilot_counts;
Autopilot g_autopilot;

namespace {

constexpr f32 kAutopilotUnit = 0x1p-32f;
constexpr f32 kAutopilotTinyDelay = 0x1p-16f;
constexpr f32 kAutopilotFireLead = 0.2f;   // steps: the lane plan is read this far ahead
constexpr f32 kAutopilotSpecialReach = 64.1f;  // steps of one special window
constexpr i32 kAutopilotFailedScreen = 18;

// Maps a word to 0 up to and including 1: the conversion to f32 rounds words from 0xFFFFFF80 on up
// to 2^32, so callers have to expect an exact 1.
f32 autopilot_unit(u32 w) { return static_cast<f32>(w) * kAutopilotUnit; }
f32 autopilot_range(u32 w, AutopilotRange r) { return r.min + (r.max - r.min) * autopilot_unit(w); }
u32 autopilot_draw(RandState* g) { return rand_next_u32(g); }

// Appends on the upward cursor, which nothing else moves while a list
// grows; false when the arena is full.
template <typename T>
bool autopilot_append(MemoryArena* arena, T** list, u32* count, const T& v) {
  T* slot = static_cast<T*>(mem_up_try(arena, sizeof(T), alignof(T)));
  if (slot == nullptr) return false;
  // The first slot becomes the list's start, and later ones are found by index only because they
  // follow it without a gap.
  if (*list == nullptr) *list = slot;
  *slot = v;
  ++*count;
  return true;
}

u32 autopilot_kind(const PlayChart* c, u32 i) { return chart_word_type_kind(c->words[i]); }

// ---- Plans --------------------------------------------------------------------------------

void game_autopilot_build_lane_plan(Autopilot* a, const AutopilotProfile& p, const AutopilotChart& c) {
  const u32 size = c.chart->step_count + kPlanTail;
  a->ideal_plan = static_cast<u8*>(mem_up_try(c.arena, size, 16));
  a->lane_plan = a->ideal_plan != nullptr ? static_cast<u8*>(mem_up_try(c.arena, size, 16)) : nullptr;
  if (a->lane_plan == nullptr) {
    // Gives the first plan's memory back, so either both plans exist or neither does.
    if (a->ideal_plan != nullptr) mem_up_restore(c.arena, a->ideal_plan);
    a->ideal_plan = nullptr;
    ++g_autopilot_counts.refused;
  } else {
    a->ideal_plan_count = size;
    a->lane_plan_count = size;
    LanePlanReport report;
    lane_plan_build(a->ideal_plan, size, LanePlanInput{c.chart, c.difficulty, c.mode, nullptr, c.arena}, &report);
    g_autopilot_counts.plan_steps = c.chart->step_count;
    g_autopilot_counts.plan_give_ups = report.give_ups;
    g_autopilot_counts.plan_unmet = report.unmet;
    g_autopilot_counts.plan_demands = report.demands;
    std::memcpy(a->lane_plan, a->ideal_plan, size);
  }
  u32 w[3];
  rand_fill_u32(w, &a->generator, 3);
  a->plan_lead = c.steps_per_second * autopilot_range(w[0], p.plan_lead);
  const u32 shifted = game_autopilot_rand_count(w[1], p.shifted_runs);
  const u32 wrong = game_autopilot_rand_count(w[2], p.wrong_runs);
  u8* plan = a->lane_plan;
  const u32 lanes = c.chart->lane_count > 0 ? c.chart->lane_count : 1;
  for (u32 n = 0; n < shifted; ++n) {
    rand_fill_u32(w, &a->generator, 3);
    // Skipped only after the words are drawn, so a full arena does not shift the later draws.
    if (plan == nullptr) continue;
    const u32 len = game_autopilot_rand_count(w[0], p.shifted_length);
    const u32 i = w[1] % size;
    const u8 v = plan[i];
    // An odd word holds lane v past its time, so the ship changes late; an even one brings it
    // forward, so it changes early. With i 10 and a length of 3, the first rewrites entries 11 to
    // 13 and the second 6 to 9.
    if ((w[2] & 1u) != 0) {
      for (u32 k = 1; k <= len && i + k < size; ++k) plan[i + k] = v;
    } else if (i > 0) {
      const u32 from = i >= len + 1 ? i - 1 - len : 0;
      for (u32 k = from; k < i; ++k) plan[k] = v;
    }
  }
  for (u32 n = 0; n < wrong; ++n) {
    rand_fill_u32(w, &a->generator, 3);
    if (plan == nullptr) continue;
    const u32 len = game_autopilot_rand_count(w[0], p.wrong_length);
    const u32 i = w[1] % size;
    // One drawn lane fills the whole run, and it can happen to be the right one. A run that
    // reaches the end of the plan is cut there.
    for (u32 k = 0; k < len && i + k < size; ++k) plan[i + k] = static_cast<u8>(w[2] % lanes);
  }
}

// ---- Presses ------------------------------------------------------------------------------

struct AutopilotList {
  f32* times;
  u32 count;
  // Set at the first refused slot and never cleared: later presses are dropped and the builder
  // then discards the whole list.
  bool full;
};

void autopilot_add(MemoryArena* arena, AutopilotList* l, f32 t) {
  if (!l->full && !autopilot_append(arena, &l->times, &l->count, t)) l->full = true;
}

void game_autopilot_add_fire_times(AutopilotList* l, const AutopilotProfile& p, RandState* g, const AutopilotChart& c) {
  u32 w[3];
  rand_fill_u32(w, g, 2);
  const f32 miss = autopilot_range(w[0], p.miss_chance);
  const u32 extra = game_autopilot_rand_count(w[1], p.extra_presses);
  const f32 steps = static_cast<f32>(c.chart->step_count);
  {
    // The extra words sit in scratch memory because the press list grows on the upward cursor at
    // the same time and must stay in one piece.
    ScratchScope scratch(c.arena);
    u32* words = extra > 0 ? static_cast<u32*>(mem_scratch_try(c.arena, sizeof(u32) * extra, 4)) : nullptr;
    if (words != nullptr) {
      rand_fill_u32(words, g, extra);
      for (u32 k = 0; k < extra; ++k) autopilot_add(c.arena, l, steps * autopilot_unit(words[k]));
    } else {
      for (u32 k = 0; k < extra; ++k) autopilot_draw(g);  // the stream stays the same without the room
      if (extra > 0) l->full = true;
    }
  }
  for (u32 i = 0; i < c.chart->step_count; ++i) {
    if (autopilot_kind(c.chart, i) != 1) continue;
    // Drawn for each fire event before the miss test, so a missed event uses up as many words as a
    // played one.
    rand_fill_u32(w, g, 3);
    const bool keep = chart_word_aux_mode(c.chart->words[i]) == 2 && p.keep_marked != 0;
    if (!(autopilot_unit(w[0]) >= miss || keep)) continue;
    f32 s = 1.0f;
    // Rounds the draw to 0 or 1 and maps that to -1 or 1: with a positive error, 0.3 gives an
    // early press and 0.7 a late one.
    if (p.late_only == 0) s = 2.0f * std::nearbyint(autopilot_unit(w[1])) - 1.0f;
    const f32 error = p.timing_error.min + (p.timing_error.max - p.timing_error.min) * autopilot_unit(w[0]);
    autopilot_add(c.arena, l, static_cast<f32>(i) + s * c.steps_per_second * error);
  }
}

// A hold press in the hit window before a fire event is judged as an early
// hit of that event, and the press at the event's own time then finds
// nothing: a hold's presses leave out the stretch of a window before each
// fire event (the stream of draws stays the same). The stretch is a step
// longer than the window: a press is taken on the first frame at or after
// its time, and the judge also looks a frame's advance ahead.
constexpr f32 kAutopilotFireMargin = 1.0f;  // steps

bool autopilot_before_fire(const AutopilotChart& c, f32 t) {
  const f32 window =
      kHitWindowSeconds[c.difficulty < 6 ? c.difficulty : 5] * c.steps_per_second + kAutopilotFireMargin;
  const u32 n = c.chart->step_count;
  // Starts at the first step after t. With a stretch of 2 steps, a press at 10.5 looks at steps 11
  // and 12 and is left out if either is a fire event. The f > t test matters at t = 0, where step
  // 0 is the press's own time.
  for (u32 f = t > 0.0f ? static_cast<u32>(std::floor(t)) + 1u : 0u; f < n && static_cast<f32>(f) <= t + window; ++f) {
    if (autopilot_kind(c.chart, f) == 1 && static_cast<f32>(f) > t) return true;
  }
  return false;
}

void autopilot_add_hold_press(AutopilotList* l, const AutopilotChart& c, f32 t) {
  if (!autopilot_before_fire(c, t)) autopilot_add(c.arena, l, t);
}

void game_autopilot_add_hold_presses(AutopilotList* l, const AutopilotProfile& p, RandState* g,
                                     const AutopilotChart& c) {
  const u32 n = c.chart->step_count;
  const f32 js = p.hold_start_jitter * c.steps_per_second;
  const f32 je = p.hold_end_jitter * c.steps_per_second;
  for (u32 j = 0; j < n; ++j) {
    if (autopilot_kind(c.chart, j) != 2) continue;
    u32 k = j + 1;
    while (k < n && autopilot_kind(c.chart, k) != 4) ++k;
    if (k >= n) {
      ++g_autopilot_counts.open_holds;  // a hold with no end: no presses, and nothing after it
      return;
    }
    u32 w[2];
    rand_fill_u32(w, g, 2);
    // Each end moves by up to its jitter either way: at 8 steps per second a jitter of 0.2 seconds
    // is 1.6 steps, and a draw of 0.25 moves the end by -0.8.
    const f32 end = static_cast<f32>(k) + je * (2.0f * autopilot_unit(w[1]) - 1.0f);
    f32 t = static_cast<f32>(j) + js * (2.0f * autopilot_unit(w[0]) - 1.0f);
    if (t <= end) {
      autopilot_add_hold_press(l, c, t);
      for (;;) {
        const f32 step = c.steps_per_second * autopilot_range(autopilot_draw(g), p.hold_interval);
        if (!(step > 0.0f)) break;  // a profile without an interval presses once
        t += step;
        if (!(t <= end)) break;
        autopilot_add_hold_press(l, c, t);
      }
    }
    // Goes on behind the hold's end, so a start word inside a hold opens no second one.
    j = k;
  }
}

// The press list on the upward cursor rounded up to 4, sorted as 32-bit
// patterns (a negative time sorts after every other and is never reached).
void game_autopilot_build_fire_list(f32** out, u32* count, const AutopilotProfile& p, RandState* g,
                                    const AutopilotChart& c) {
  // Fire presses go in first and hold presses after them, so the list is out of order until the
  // sort, which the queries rely on.
  AutopilotList l{nullptr, 0, false};
  game_autopilot_add_fire_times(&l, p, g, c);
  game_autopilot_add_hold_presses(&l, p, g, c);
  // A partial list is not used: its memory goes back and the caller gets null and 0, which the
  // queries read as nothing due.
  if (l.full) {
    if (l.times != nullptr) mem_up_restore(c.arena, reinterpret_cast<u8*>(l.times));
    ++g_autopilot_counts.refused;
    *out = nullptr;
    *count = 0;
    return;
  }
  std::sort(l.times, l.times + l.count,
            [](f32 x, f32 y) { return std::bit_cast<u32>(x) < std::bit_cast<u32>(y); });
  *out = l.times;
  *count = l.count;
}

// Turns each run of kind 5 words into one window from its first step to the step after its last:
// words 8 to 11 give 8 to 12 before jitter. Three words are drawn per run even when it is skipped
// or the arena is full, so later draws stay in place.
void game_autopilot_build_hold_windows(AutopilotWindow** out, u32* count, const AutopilotProfile& p, RandState* g,
                                       const AutopilotChart& c) {
  *out = nullptr;
  *count = 0;
  const f32 skip = autopilot_range(autopilot_draw(g), p.window_skip);
  const f32 jitter = p.window_jitter * c.steps_per_second;
  const u32 n = c.chart->step_count;
  bool full = false;
  for (u32 j = 0; j < n; ++j) {
    if (autopilot_kind(c.chart, j) != 5) continue;
    u32 e = j;
    while (e < n && autopilot_kind(c.chart, e) == 5) ++e;
    u32 w[3];
    rand_fill_u32(w, g, 3);
    if (!(skip > autopilot_unit(w[0]))) {
      const AutopilotWindow win = {static_cast<f32>(j) + jitter * (2.0f * autopilot_unit(w[1]) - 1.0f),
                                   static_cast<f32>(e) + jitter * (2.0f * autopilot_unit(w[2]) - 1.0f)};
      if (win.end >= win.start && !full && !autopilot_append(c.arena, out, count, win)) full = true;
    }
    j = e;
  }
  if (full) {
    if (*out != nullptr) mem_up_restore(c.arena, reinterpret_cast<u8*>(*out));
    ++g_autopilot_counts.refused;
    *out = nullptr;
    *count = 0;
  }
}

// A window that still holds fire when a press of its list falls due would
// swallow that press (the gate only takes a press after a release): the
// window ends a quarter step before it, well after the beat object's last
// hold test. No draw is taken, so the stream stays the same.
constexpr f32 kAutopilotReleaseLead = 0.25f;

void autopilot_cut_windows(AutopilotWindow* windows, u32 count, const f32* presses, u32 press_count) {
  // Kept from one window to the next and moved both ways, because jitter can leave the starts out
  // of order. The tests for negative presses are needed since those sort to the end of the list.
  u32 k = 0;
  for (u32 i = 0; i < count; ++i) {
    AutopilotWindow& w = windows[i];
    while (k > 0 && presses[k - 1] > w.start) --k;
    while (k < press_count && presses[k] >= 0.0f && presses[k] <= w.start) ++k;
    if (k < press_count && presses[k] >= 0.0f && presses[k] <= w.end) {
      // A window from 8 to 12 with a press at 10 ends at 9.75. With the press at 8.1 the end would
      // fall before the start, so the window shrinks to the single point 8.
      const f32 end = presses[k] - kAutopilotReleaseLead;
      w.end = end > w.start ? end : w.start;
      ++g_autopilot_counts.cut_windows;
    }
  }
}

// The rewind state: three draws give the random rewind rate, the reaction
// chance and the flawless chance; idle, and no flawless stretch.
void game_autopilot_rewind_init(Autopilot* a, const AutopilotProfile& p) {
  u32 w[3];
  rand_fill_u32(w, &a->generator, 3);
  a->random_rewind_rate = autopilot_range(w[0], p.random_rewind_rate);
  a->reaction_chance = autopilot_range(w[1], p.reaction_chance);
  a->flawless_chance = autopilot_range(w[2], p.flawless_chance);
  a->rewind_state = kAutopilotIdle;
  a->flawless_until = -1.0f;
}

}  // namespace

RandState game_autopilot_seed(u32 v) {
  RandState s;
  rand_state_from_seed(&s, v);
  return s;
}

f32 game_autopilot_rand_unit(RandState* g) { return autopilot_unit(autopilot_draw(g)); }
f32 game_autopilot_rand_range(RandState* g, AutopilotRange r) { return autopilot_range(autopilot_draw(g), r); }

u32 game_autopilot_rand_count(u32 w, AutopilotCount c) {
  const u32 lo = c.min < c.max ? c.min : c.max;
  const u32 hi = c.min < c.max ? c.max : c.min;
  // Both bounds count, in whichever order they are given: {1, 4} and the word 10 give 1 + 10 % 4 =
  // 3. The span wraps to 0 only for the full 32-bit range, where the remainder would divide by
  // zero.
  const u32 span = hi - lo + 1u;
  return span == 0 ? lo + w : lo + w % span;
}

void game_autopilot_build(Autopilot* a, const AutopilotProfile* profile, const AutopilotChart& c, u32 seed_word) {
  *a = Autopilot{};
  ++g_autopilot_counts.builds;
  // 1.
  a->generator = game_autopilot_seed(seed_word);
  // Kept by address, so the profile has to outlive the autopilot; autopilot_line also compares the
  // address to name it.
  a->profile = profile;
  // 2.
  a->working = kAutopilotTemplate;
  // With full behaviour the flawless lists carry the profile's timing error too.
  if (profile->full_behaviour != 0) {
    a->working.timing_error = profile->timing_error;
    a->working.late_only = profile->late_only;
  }
  // 3.
  game_autopilot_build_lane_plan(a, *profile, c);
  // 4.
  game_autopilot_build_fire_list(&a->presses, &a->press_count, *profile, &a->generator, c);
  game_autopilot_build_fire_list(&a->flawless_presses, &a->flawless_press_count, a->working, &a->generator, c);
  // 5.
  game_autopilot_build_hold_windows(&a->windows, &a->window_count, *profile, &a->generator, c);
  game_autopilot_build_hold_windows(&a->flawless_windows, &a->flawless_window_count, a->working, &a->generator, c);
  g_autopilot_counts.cut_windows = 0;
  // Needs the finished, sorted press lists. Each window list is cut against its own press list,
  // since a frame reads either the profile's pair or the flawless pair.
  autopilot_cut_windows(a->windows, a->window_count, a->presses, a->press_count);
  const u32 cut = g_autopilot_counts.cut_windows;
  autopilot_cut_windows(a->flawless_windows, a->flawless_window_count, a->flawless_presses, a->flawless_press_count);
  g_autopilot_counts.cut_windows = cut;  // the line counts the profile's windows
  // 6.
  game_autopilot_rewind_init(a, *profile);
  // 7.
  a->special_armed = 0;
  a->special_index = 0;
}

// ---- Queries --------------------------------------------------------------------------------

u8 game_autopilot_plan_lane(const u8* plan, u32 count, f32 position) {
  if (plan == nullptr || count == 0) return kPlanNoLane;
  // The lead means a lane is taken up a fifth of a step early: position 9.85 already reads entry
  // 10.
  const f32 x = std::floor(position + kAutopilotFireLead);
  if (!(x >= 0.0f)) return plan[0];
  if (x >= static_cast<f32>(count)) return plan[count - 1];
  return plan[static_cast<u32>(x)];
}

u8 game_autopilot_ideal_lane_at(const Autopilot* a, f32 position) {
  if (a->ideal_plan == nullptr || a->ideal_plan_count == 0) return kPlanNoLane;
  const f32 x = std::floor(position);
  // Taken as unsigned: a negative position reads the last entry.
  u32 i = x >= 0.0f && x < 4294967296.0f ? static_cast<u32>(x) : 0xFFFFFFFFu;
  if (i >= a->ideal_plan_count) i = a->ideal_plan_count - 1;
  return a->ideal_plan[i];
}

// True when a press lies after previous and at or before position, so consecutive frames report it
// once: 10 is due in the frame from 9.9 to 10.1 and not in the next. Nothing is consumed, so
// presses fall due again after a rewind. The early exit needs the sorted list.
bool game_autopilot_time_passed(const f32* list, u32 count, f32 previous, f32 position) {
  for (u32 i = 0; i < count; ++i) {
    const f32 t = list[i];
    if (t > position) return false;
    if (previous < t) return true;
  }
  return false;
}

bool game_autopilot_in_window(const AutopilotWindow* windows, u32 count, f32 position) {
  for (u32 i = 0; i < count; ++i) {
    if (windows[i].start > position) return false;
    if (position <= windows[i].end) return true;
  }
  return false;
}

// Moves x to the end of the flawless window that holds it, so a flawless stretch does not stop in
// the middle of held fire. Outside a window x comes back as it was.
f32 game_autopilot_window_end(const Autopilot* a, f32 x) {
  for (u32 i = 0; i < a->flawless_window_count; ++i) {
    const AutopilotWindow& w = a->flawless_windows[i];
    if (w.start > x) return x;
    if (x <= w.end) return w.end;
  }
  return x;
}

bool game_autopilot_flawless(const Autopilot* a, const AutopilotWorld& w) {
  if (a->flawless_until > w.position) return true;
  // The low-health rule applies only with no rewind charge left and exactly 1 health; an active
  // beat switches it off.
  if (a->profile == nullptr || a->profile->low_health_flawless == 0 || w.rewind_charges > 0) return false;
  const u8 health = w.health < w.maximum_health ? w.health : w.maximum_health;
  return health == 1 && !w.beat_active;
}

u8 game_autopilot_lane_in(const Autopilot* a, const AutopilotWorld& w) {
  const bool full = a->profile != nullptr && a->profile->full_behaviour != 0;
  // The ideal plan is read with the lead only under full behaviour; the plan with mistakes is read
  // with it in either case.
  if (game_autopilot_flawless(a, w))
    return game_autopilot_plan_lane(a->ideal_plan, a->ideal_plan_count, full ? w.position + a->plan_lead : w.position);
  const u8 v = game_autopilot_plan_lane(a->lane_plan, a->lane_plan_count, w.position + a->plan_lead);
  if (!full) return v;
  const u8 health = w.health < w.maximum_health ? w.health : w.maximum_health;
  // From here the ship may leave the plan for an item, but below 3 health only during an active
  // beat.
  if (health < 3 && !w.beat_active) return v;
  if (w.items == nullptr) return v;
  const bool used_up = a->press_count == 0 || a->presses[a->press_count - 1] < w.position;
  for (i32 i = 0; i < w.items->count; ++i) {
    const TimedItem& it = w.items->items[i];
    // Only items in state 1 count, from their time to 4 steps after it; the first that also passes
    // the next test decides the lane.
    if (it.state != 1 || it.time > w.position || w.position > it.time + 4.0f) continue;
    if ((it.marked_pending != 0 && it.marked_done == 0) || w.beat_active || used_up) return static_cast<u8>(it.lane);
  }
  return v;
}

bool game_autopilot_fire_in(const Autopilot* a, const AutopilotWorld& w) {
  // Under full behaviour an active beat stops all fire, flawless stretch or not.
  if (a->profile != nullptr && a->profile->full_behaviour != 0 && w.beat_active) return false;
  if (game_autopilot_flawless(a, w)) {
    return game_autopilot_time_passed(a->flawless_presses, a->flawless_press_count, w.previous_position, w.position) ||
           game_autopilot_in_window(a->flawless_windows, a->flawless_window_count, w.position);
  }
  return game_autopilot_time_passed(a->presses, a->press_count, w.previous_position, w.position) ||
         game_autopilot_in_window(a->windows, a->window_count, w.position);
}

bool game_autopilot_special_due_in(Autopilot* a, const AutopilotWorld& w) {
  if (a->profile == nullptr) return false;
  const AutopilotProfile& p = *a->profile;
  switch (p.special_mode) {
    case 0:
      // Due at a multiplier of 20, or once the steps left are no more than the remaining charges
      // can cover: with 2 charges in a chart of 1000 steps, from position 1000 - 128.2 = 871.8 on.
      return w.multiplier == 20 ||
             static_cast<f32>(w.chart_steps) <= w.position + static_cast<f32>(w.special_charges) * kAutopilotSpecialReach;
    case 1:
      if (a->special_index < p.special_position_count && a->special_index < 5 &&
          w.position + 0.15f >= p.special_positions[a->special_index]) {
        // Asking uses the position up, so a true answer has to be acted on.
        ++a->special_index;
        return true;
      }
      return false;
    case 2:
      if (a->special_armed != 0 && a->special_countdown <= 0.0f) {
        a->special_armed = 0;
        return true;
      }
      return false;
    default:
      return false;
  }
}

void game_autopilot_special_countdown_in(Autopilot* a, const AutopilotWorld& w) {
  if (a->profile == nullptr || a->profile->special_mode != 2) return;
  // Arms only while the fade is 0 and a charge is left. The delay starts to run on the next call,
  // and game_autopilot_special_due_in disarms it when it reports it due.
  if (a->special_armed == 0) {
    if (w.special_fade == 0.0f && w.special_charges > 0) {
      a->special_armed = 1;
      a->special_countdown = game_autopilot_rand_range(&a->generator, a->profile->special_delay);
    }
  } else {
    a->special_countdown -= w.frame_time;
  }
}

void game_autopilot_clean_opening(Autopilot* a, f32 until) { a->flawless_until = until; }

void game_autopilot_start_rewind(Autopilot* a, const AutopilotWorld& w) {
  const AutopilotRange r = a->profile != nullptr ? a->profile->rewind_length : AutopilotRange{0, 0};
  // With 8 steps per second and a drawn length of 0.25 seconds, a rewind from position 100 aims at
  // 98.
  const f32 target = w.position - w.steps_per_second * game_autopilot_rand_range(&a->generator, r);
  a->rewind_state = kAutopilotRewinding;
  a->rewind_start = w.position;
  a->rewind_target = target;
  // Counted in updates here: the rewinding state takes off 1 each call, so a rewind that is not
  // active by the third update is given up. The reacting state counts the same field down by frame
  // time instead.
  a->timer = 2.0f;
  ++g_autopilot_counts.rewinds;
}

void game_autopilot_rewind_update_in(Autopilot* a, const AutopilotWorld& w) {
  switch (a->rewind_state) {
    case kAutopilotIdle:
      if (w.position > a->flawless_until) a->flawless_until = -1.0f;
      // A visible tip holds back new rewinds, but the miss count is still taken over at the end,
      // so misses made meanwhile cause no reaction later.
      if (w.tip_visible) break;
      // The failed screen starts a rewind without a draw. Otherwise the rate is multiplied by the
      // frame time, so short frames do not make random rewinds more frequent.
      if (w.top_screen == kAutopilotFailedScreen ||
          game_autopilot_rand_unit(&a->generator) < a->random_rewind_rate * w.frame_time) {
        game_autopilot_start_rewind(a, w);
      } else if (w.misses > a->previous_misses && game_autopilot_rand_unit(&a->generator) < a->reaction_chance) {
        const AutopilotRange r = a->profile != nullptr ? a->profile->reaction_delay : AutopilotRange{0, 0};
        const f32 d = game_autopilot_rand_range(&a->generator, r);
        if (d < kAutopilotTinyDelay) {
          game_autopilot_start_rewind(a, w);
        } else {
          a->rewind_state = kAutopilotReacting;
          a->timer = d;
        }
      }
      break;
    case kAutopilotReacting:
      a->timer -= w.frame_time;
      if (a->timer <= 0.0f) game_autopilot_start_rewind(a, w);
      break;
    case kAutopilotRewinding:
      if (a->timer <= 0.0f && !w.rewind_active) {
        a->rewind_state = kAutopilotIdle;  // the rewind never began
        ++g_autopilot_counts.gave_up_rewinds;
        break;
      }
      if (w.position <= a->rewind_target) {
        a->rewind_state = kAutopilotIdle;
        // The flawless stretch reaches at least to where the rewind began, so the part played
        // again uses the lists without the profile's misses.
        if (game_autopilot_rand_unit(&a->generator) <= a->flawless_chance)
          a->flawless_until = game_autopilot_window_end(a, a->rewind_start);
      }
      a->timer -= 1.0f;
      break;
    default:
      break;
  }
  a->previous_misses = w.misses;
}

// ---- Song play's services ----------------------------------------------------------------------

namespace {
const bool kAutopilotRuleEntered [[maybe_unused]] =
    plat::setting_rule_add({"ZORVANE_AUTOPILOT", plat::SettingKind::kChoice, "player or attract", "player|attract"});
// Tests may fix the autopilot's seed word: what it misses then follows
// from the chart and the profile alone, not from how many numbers the rest
// of the game drew from the frame's generator before the song began.
const bool kAutopilotSeedRuleEntered [[maybe_unused]] = plat::setting_rule_add(
    {"ZORVANE_AUTOPILOT_SEED", plat::SettingKind::kCount, "a seed word, 0 to 4294967295", nullptr, 0, 0xffffffffLL});
}  // namespace

AutopilotSetting game_autopilot_setting() {
  const char* s = plat::setting("ZORVANE_AUTOPILOT");
  if (s == nullptr) return kAutopilotOff;
  if (std::strcmp(s, "player") == 0) return kAutopilotPlayerRun;
  if (std::strcmp(s, "attract") == 0) return kAutopilotAttractRun;
  return kAutopilotOff;
}

AutopilotWorld game_autopilot_world() {
  // Starts zeroed, which the sums and flags below build on; without a player the health, charges
  // and multiplier stay 0.
  AutopilotWorld w{};
  const SongPlayState& p = g_play;
  w.position = p.clock.position;
  w.previous_position = p.clock.last_position;
  w.steps_per_second = p.steps_per_second;
  w.frame_time = p.clock.effective_frame_time;
  w.chart_steps = p.chart.step_count;
  w.special_charges = p.special.remaining_starts;
  w.rewind_active = (p.play_flags & kPlayRewindActive) != 0;
  w.top_screen = g_song_play != nullptr ? screen_stack_top(&g_song_play->stack) : -1;
  w.tip_visible = hud_tip_visible();
  w.special_fade = g_play_render.effect_strength[0];
  if (p.song_plays != nullptr && p.players > 0) {
    const SongPlay& sp = p.song_plays[0];
    w.health = sp.score.health;
    w.maximum_health = sp.score.maximum_health;
    w.rewind_charges = sp.charges;
    w.multiplier = sp.score.multiplier;
    // Sums the odd entries 3 to 23 and then entry 24; the rewind code only looks at whether the
    // sum grew.
    for (u32 k = 3; k <= 23 && k < kScoreStatistics; k += 2) w.misses += sp.score.statistics[k];
    if (24 < kScoreStatistics) w.misses += sp.score.statistics[24];
    for (i32 i = 0; i < sp.beats.count; ++i) {
      const BeatObject& b = sp.beats.objects[i];
      if (b.hold < 1e29f && b.from <= w.position && w.position <= b.to) w.beat_active = true;
    }
    if (sp.level_mode != nullptr && sp.level_mode->ops != nullptr && sp.level_mode->ops->item_pool != nullptr)
      w.items = sp.level_mode->ops->item_pool(sp.level_mode);
  }
  return w;
}

void game_autopilot_init(bool attract) {
  plat::calllog_record("game_autopilot_init");
  const SongPlayState& p = g_play;
  const AutopilotChart c{&p.chart, p.steps_per_second, p.difficulty,
                         p.chart_record != nullptr ? p.chart_record->level_mode : 0u, &g_arena};
  // The frame's generator moves on even when a test fixes the seed word.
  u32 v = rand_next_u32(&g_frame.random);
  const long seed = plat::setting_int("ZORVANE_AUTOPILOT_SEED", -1);
  if (seed >= 0) v = static_cast<u32>(seed);
  game_autopilot_build(&g_autopilot, attract ? &kAutopilotAttract : &kAutopilotPlayer, c, v);
  // The autopilot is built whatever the setting says; only this value tells autopilot_line whether
  // to report it as off.
  g_lane_input_setting = attract || game_autopilot_setting() == kAutopilotPlayerRun ? kPlayKindNone : 0;
}

bool game_autopilot_fire() { return game_autopilot_fire_in(&g_autopilot, game_autopilot_world()); }
u32 game_autopilot_lane() { return game_autopilot_lane_in(&g_autopilot, game_autopilot_world()); }
void game_autopilot_special_countdown() {
  plat::calllog_record("game_autopilot_special_countdown");
  game_autopilot_special_countdown_in(&g_autopilot, game_autopilot_world());
}
void game_autopilot_rewind_update() {
  plat::calllog_record("game_autopilot_rewind_update");
  game_autopilot_rewind_update_in(&g_autopilot, game_autopilot_world());
}
u8 game_autopilot_rewind_state() { return static_cast<u8>(g_autopilot.rewind_state); }
bool game_autopilot_special_due() {
  const bool due = game_autopilot_special_due_in(&g_autopilot, game_autopilot_world());
  if (due) ++g_autopilot_counts.specials;
  return due;
}
u8 game_autopilot_ideal_lane(f32 position) { return game_autopilot_ideal_lane_at(&g_autopilot, position); }

u32 autopilot_line(char* out, u32 size) {
  const AutopilotCounts& k = g_autopilot_counts;
  const Autopilot& a = g_autopilot;
  const char* who = g_lane_input_setting != kPlayKindNone ? "off"
                    : a.profile == &kAutopilotAttract  ? "attract"
                                                       : "player";
  const int n = std::snprintf(out, size,
                              "zorvane: autopilot: %s, plan %u steps, %u/%u demands unmet, %u give-ups, presses %u "
                              "(%u flawless), windows %u (%u cut), rewinds %u (%u never began), specials %u, refused %u",
                              who, k.plan_steps, k.plan_unmet, k.plan_demands, k.plan_give_ups, a.press_count,
                              a.flawless_press_count, a.window_count, k.cut_windows, k.rewinds, k.gave_up_rewinds, k.specials, k.refused);
  // snprintf returns the length it wanted, so a cut line reports size - 1 instead: 150 wanted in a
  // buffer of 100 gives 99. The size must be at least 1.
  return n < 0 ? 0 : (static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1);
}
