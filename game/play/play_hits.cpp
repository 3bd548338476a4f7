#include "game/play/play_hits.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio/analysis.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "game/play/score.h"
#include "game/play/song_play.h"
#include "game/ship/ship.h"
#include "platform/common/calllog.h"

f32 g_hit_marker_lead = 0.0f;
const f32 kHitWindowSeconds[6] = {0.2f, 0.2f, 0.18f, 0.18f, 0.15f, 0.15f};
// 0, 0, 0, 0, +3.5, +1, 0, +2, +2, +1.5 dB as e^(dB × ln 10 / 20).
const f32 kHitGain[10] = {1.0f, 1.0f, 1.0f, 1.0f, 1.4962357f, 1.1220185f, 1.0f, 1.2589254f, 1.2589254f, 1.1885022f};

namespace {

constexpr f32 kLate = 0.1f;       // seconds off beyond which a hit is row 4
constexpr f32 kNear = 0.07f;      // ... row 5, else row 6
constexpr f32 kShownSeconds = 10.0f;
constexpr f32 kPromptSeconds = -0.05f;
constexpr f32 kRetireSteps = 3.0f;  // a hit stays while time goes back less than this past it
constexpr f32 kBackReach = 3.0f;
constexpr f32 kWindowBackReach = 32.0f;
constexpr f32 kChainSteps = 2.01f;
constexpr u32 kNoRewardsNibble = 1;
constexpr u32 kHardNibble = 6;

void free_scored(ScoredEvent* s) {
  s->time = -kFar;
  s->stamp = ScoreStamp{0, 0, 0};
  s->row = kRowFree;
}

f32 steps_per_second() { return g_play.steps_per_second; }

// The variation of the hit sound at a chart step: the melody's key moved
// by 9 semitones, plus its note there.
u8 hit_variation(f32 step) {
  const u8* m = g_play.melody;
  if (m == nullptr || audio_melody_count(m) == 0) return 9;
  const u32 i = step > 0.0f ? static_cast<u32>(step) : 0u;
  return static_cast<u8>((m[7] + 9u) % 12u + audio_melody_note(m, i));
}

f32 level_hit_gain() {
  const u32 level = g_play.level_root != nullptr ? g_play.level_root->number : g_play.level_index;
  return level < 10 ? kHitGain[level] : 1.0f;
}

void judge_entry(HitList* list, EventEntry& e, f32 x, i32 r, bool* fire) {
  SongPlay* sp = list->back;
  const f32 w = play_hit_window();
  const f32 dt = e.position - x;
  const f32 c = x - g_play.clock.last_position;
  u32 row = play_hit_judge(&e, sp, dt, w, c, r, -1, *fire);
  if (row == kRowFree) return;
  if ((row == 4 || row == 5) && modifier_nibble(g_play.modifiers.low, kHardNibble) != 0) row = 0;
  const Vec4 at = play_field_view_position(sp->player, 0.0f, static_cast<f32>(e.lane));
  const f32 position3[3] = {at.x, at.y, at.z};
  if (row == 0) {
    play_score_object_event(&e.scored, 0, sp, x, e.lane, position3);
    const f32 lane = (static_cast<f32>(e.lane) + 1.0f) * g_play.lane_fraction;
    const PlayView& v = g_play_view;
    const f32 depth = (v.near_extent + 4.0f) / (v.near_extent + v.far_extent + 4.0f);
    play_hit_fx_add(&sp->hit_fx, lane, depth, x, 0);
    e.state = kHitMissed;
    e.judged = 0;
    sp->last_hit_position = e.position;
    return;
  }
  if (row == 1) {
    play_score_object_event(&e.scored, 1, sp, x, e.lane, position3);
    e.state = kHitMissed;
    e.judged = 0;
    const f32 window = g_play.chart_record != nullptr ? g_play.chart_record->bad_shot_window : 0.0f;
    const f32 g = window * std::fmax(g_play.k, 1.0f);
    NearMissList& n = sp->near_misses;
    if (n.entries != nullptr && n.count < n.capacity) n.entries[n.count++] = e.position - (sp->last_bad_shot_mark - g);
    return;
  }
  // Rows 4 to 6.
  if (e.position > sp->furthest) sp->furthest = e.position;
  e.state = kHitHit;
  e.judged = 1;
  if (e.reward_armed != 0 && e.reward_given == 0) {
    stdmode_reward_pick(&sp->rewards, e.position);
    if (g_play.play_counter < 255) ++g_play.play_counter;
    e.reward_given = 1;
    e.reward_armed = 0;
  }
  game_score_item_apply(&e.scored, row, sp, e.position, e.lane, position3, e.position);
  play_timeline_play_cue_now(&sp->timeline, position3, kHitCue, level_hit_gain(), 255, hit_variation(e.position));
  *fire = false;
  NearMissList& n = sp->near_misses;
  if (n.entries != nullptr && n.count < n.capacity) n.entries[n.count++] = dt * sp->seconds_per_step;
}

void display_state(HitList* list, EventEntry& e, f32 x, bool b) {
  SongPlay* sp = list->back;
  const f32 sps = steps_per_second();
  const f32 a = sps > 0.0f ? (e.position - x) / sps : 0.0f;
  if (a >= kShownSeconds) {
    e.approach = -1.0f;
    return;
  }
  if (a > 0.0f || e.state != kHitMissed) {
    const f32 d = a + g_hit_marker_lead;
    if (d > 0.0f || e.state == kHitPending) {
      e.prompt = -1.0f;
      if (e.state == kHitHit) {
        if (a < kPromptSeconds) {
          e.prompt = sp->ship.lane_position;
        } else {
          sp->ship.pending_lane = e.lane;
        }
      }
      if (e.approach < 0.0f && !b && e.reward_carrier != 0 && (sp->mode_flags & kModeNoFireRewards) == 0 &&
          e.reward_given == 0) {
        e.reward_armed = 1;
      }
      e.approach = d;
      return;
    }
  }
  e.state = kHitPassed;
}

}  // namespace

// ---- Entries ---------------------------------------------------------------------------------

void game_event_entry_init(i32 lane, EventEntry* e, f32 position, bool reward_carrier) {
  *e = EventEntry{};
  e->seed = rand_next_u32(&g_frame.random);
  e->position = position;
  e->lane = lane;
  e->state = kHitPending;
  e->approach = -1.0f;
  e->prompt = -1.0f;
  free_scored(&e->scored);
  e->reward_carrier =
      reward_carrier || modifier_nibble(g_play.modifiers.low, kNoRewardsNibble) == 3 ? 1 : 0;
}

f32 play_hit_window() {
  const u32 d = g_play.difficulty < 6 ? g_play.difficulty : 5;
  return kHitWindowSeconds[d] * g_play.steps_per_second * g_play.k;
}

void play_hits_init(HitList* list, u32 capacity) {
  SongPlay* back = list->back;
  *list = HitList{};
  list->back = back;
  list->open_time = -kFar;
  if (capacity == 0) return;
  list->entries = static_cast<EventEntry*>(mem_up_take(&g_arena, sizeof(EventEntry) * capacity, 4));
  list->capacity = capacity;
}

bool play_hits_add(HitList* list, i32 lane, f32 position, bool reward_carrier) {
  if (list->count >= list->capacity) {
    ++list->refused;
    return false;
  }
  if (list->count > 0 && !(list->entries[list->count - 1].position <= position)) list->unordered = 1;
  if (list->open_from > list->count) list->open_from = list->count;  // the new entry has not passed
  game_event_entry_init(lane, &list->entries[list->count++], position, reward_carrier);
  return true;
}

void play_hits_reset(HitList* list) {
  list->open_from = 0;
  list->open_time = -kFar;
  list->shown_end = 0;
  list->judged_end = 0;
  list->view_end = 0;
  for (u32 i = 0; i < list->count; ++i) {
    EventEntry& e = list->entries[i];
    e.state = kHitPending;
    e.approach = -1.0f;
    e.prompt = -1.0f;
    free_scored(&e.scored);
    e.judged = 0;
    e.reward_armed = 0;
    e.reward_given = 0;
    e.flagged = 0;
  }
}

void play_hits_end(HitList* list) {
  // The entries stay for the run's report; nothing holds a lane for them.
  if (list->back != nullptr) list->back->ship.pending_lane = -1;
}

// ---- Judgement --------------------------------------------------------------------------------

u32 play_hit_judge(const EventEntry* e, const SongPlay* sp, f32 a, f32 b, f32 c, i32 lane1, i32 lane2, bool fired) {
  if (a < -b) return sp->last_bad_shot_mark < e->position ? 0u : 1u;
  if (!fired) return kRowFree;
  const f32 h = std::fmin(std::fabs(a - c), std::fabs(a));
  if (h > b || (e->lane != lane1 && e->lane != lane2)) return kRowFree;
  const f32 seconds = h * g_play.seconds_per_step;
  if (seconds > kLate) return 4;
  if (seconds > kNear) return 5;
  return 6;
}

i32 play_judged_lane(f32 p, i32 target) {
  return static_cast<i32>(p < static_cast<f32>(target) ? std::ceil(p) : std::floor(p));
}

namespace {

// The first entry at or beyond the view's reach from x, as display_state
// measures it (entries lie in chart order, and the measure grows with the
// position), when no entry from it on can be judged this step: ahead of x
// by more than the window, and by more than the window beyond this step's
// advance. Else the count: every entry is looked at. The search walks from
// the last step's answer, a few entries at most from one step to the next.
u32 hits_beyond_view(HitList* list, f32 x) {
  const f32 sps = steps_per_second();
  if (list->unordered != 0 || !(sps > 0.0f)) return list->count;
  const auto beyond = [&](u32 i) { return (list->entries[i].position - x) / sps >= kShownSeconds; };
  u32 lo = std::min(std::max(list->view_end, list->open_from), list->count);
  while (lo > list->open_from && beyond(lo - 1)) --lo;
  while (lo < list->count && !beyond(lo)) ++lo;
  list->view_end = lo;
  if (lo == list->count) return lo;
  const f32 a = list->entries[lo].position - x;
  const f32 c = x - g_play.clock.last_position;
  const f32 w = play_hit_window();
  return a > w && a - std::fmax(c, 0.0f) > w ? lo : list->count;
}

// Whether a step back to x leaves every entry before open_from as it is:
// none retires (each was scored before x: a hit at its position, a miss
// after it) and each passes again at once (it lies before x, a hit by more
// than its marker's lead, here with a margin of as much again). The bound is
// compared in double, where the difference and the product are exact.
bool hits_prefix_stays(const HitList* list, f32 x) {
  const f32 sps = steps_per_second();
  const f32 lead = g_hit_marker_lead;
  if (list->unordered != 0 || list->open_from == 0 || !(sps > 0.0f) || !(lead >= 0.0f) || !(lead < kFar)) return false;
  const f64 room = static_cast<f64>(x) - static_cast<f64>(list->open_time);
  return list->open_time < x && room >= 2.0 * static_cast<f64>(lead) * static_cast<f64>(sps);
}

// The retire pass over the entries from `first` on; those before it stay
// passed.
void hits_retire_from(HitList* list, f32 x, u32 first) {
  SongPlay* sp = list->back;
  list->open_from = first;  // passed entries return
  if (first == 0) list->open_time = -kFar;
  const u32 end = list->unordered != 0 ? list->count : std::min(list->judged_end, list->count);
  u32 judged_end = first;
  for (u32 i = first; i < end; ++i) {
    EventEntry& e = list->entries[i];
    // A passed entry returns first, so that one jump back over it also
    // withdraws what it scored. Its reward stays given: a reward takes no
    // stamp, so what it changed is not withdrawn, and catching the entry
    // again must not draw a second one.
    if (e.state == kHitPassed) e.state = e.judged == 0 ? kHitMissed : kHitHit;
    if (e.state == kHitHit && e.scored.time - kRetireSteps > x) {
      play_retire_event_object(sp, &e.scored);
      e.state = kHitPending;
      e.judged = 0;
    } else if (e.state == kHitMissed && e.scored.time >= x) {
      play_retire_event_object(sp, &e.scored);
      e.state = kHitPending;
    }
    if (e.state != kHitPending) judged_end = i + 1;
  }
  list->judged_end = judged_end;
}

}  // namespace

bool play_hits_update(HitList* list, const ChartRecord*, f32 x, f32 lane_position, i32 target_lane, bool fire, bool b) {
  plat::calllog_record("play_hits_update");  // the frame's order
  // 1.
  play_markers_style(g_play_render.effect_strength[0], g_play.clock.beat_countdown);
  // 2. Entries long behind return and pass again in the same step: those
  // before open_from are left as they are when that is all they would do.
  if (b) hits_retire_from(list, x, hits_prefix_stays(list, x) ? list->open_from : 0);
  // 3.
  const i32 r = play_judged_lane(lane_position, target_lane);
  // 4. Every entry that can change: an entry beyond the view only has its
  // approach cleared, which those from shown_end on already have (a passed
  // one keeps its own, as in any step).
  const u32 beyond = hits_beyond_view(list, x);
  const u32 end = std::min(std::max(beyond, list->shown_end), list->count);
  const u32 from = list->unordered != 0 ? 0 : list->open_from;
  u32 shown_end = beyond;
  for (u32 i = from; i < end; ++i) {
    EventEntry& e = list->entries[i];
    if (e.state == kHitPassed) {
      if (i >= beyond && e.approach != -1.0f) shown_end = i + 1;
      continue;
    }
    if (!b && e.state == kHitPending) judge_entry(list, e, x, r, &fire);
    display_state(list, e, x, b);
    if (e.state != kHitPending && i >= list->judged_end) list->judged_end = i + 1;
  }
  list->shown_end = shown_end;
  while (list->open_from < end && list->entries[list->open_from].state == kHitPassed) {
    const EventEntry& e = list->entries[list->open_from++];
    list->open_time = std::fmax(list->open_time, std::fmax(e.position, e.scored.time));
  }
  return fire;
}

void play_hits_retire_pass(HitList* list, f32 x) { hits_retire_from(list, x, 0); }

void play_hits_seek(HitList* list, f32 x) {
  list->open_from = 0;
  list->open_time = -kFar;
  for (u32 i = 0; i < list->count && list->entries[i].position <= x; ++i) {
    EventEntry& e = list->entries[i];
    if (i >= list->judged_end) list->judged_end = i + 1;
    // Stamped at the entry's own position, as a hit there would be: a
    // rewind past the jump then reopens only the entries it goes back
    // over, which the song plays again, rather than every one before.
    e.state = kHitHit;
    e.scored.time = e.position;
    e.scored.row = 4;
    e.scored.stamp = ScoreStamp{0, 1, 0};
    e.judged = 1;
  }
}

void play_hits_checkpoint_mark(HitList* list) {
  for (u32 i = 0; i < list->count; ++i) {
    ScoredEvent& s = list->entries[i].scored;
    if (s.row != kRowFree) continue;
    s.time = kFar;
    s.row = 1;
    s.stamp = ScoreStamp{0, 0, 0};
  }
}

void play_hits_checkpoint_restore(HitList* list) {
  list->open_from = 0;
  list->open_time = -kFar;
  list->judged_end = list->count;
  for (u32 i = 0; i < list->count; ++i) {
    EventEntry& e = list->entries[i];
    const u8 row = e.scored.row;
    if (row == 0 || row == 1) e.state = kHitMissed;
    if (row >= 4 && row <= 6) e.state = kHitHit;
  }
}

void play_hits_draw(HitList* list, const PlayView*, f32 fade) {
  plat::calllog_record("play_hits_draw");  // the draw's order
  list->drawn = 0;
  if (game_option_enabled(6)) return;
  const f32 v = play_visual_song_position();
  const u32 player = list->back != nullptr ? list->back->player : 0;
  for (u32 i = 0; i < list->count; ++i) {
    const EventEntry& e = list->entries[i];
    if (e.state == kHitPassed || !(e.approach > 0.0f)) continue;
    play_marker_draw(player, e, e.position - v, e.judged != 0 && e.state == kHitHit, fade);
    ++list->drawn;
  }
}

// ---- Queries ------------------------------------------------------------------------------------

i32 play_hits_near(const HitList* list, bool* is_hit, f32* dt, f32 t, f32 tolerance) {
  for (u32 i = 0; i < list->count; ++i) {
    const EventEntry& e = list->entries[i];
    if (std::fabs(e.position - t) > tolerance) continue;
    *is_hit = e.state == kHitHit;
    *dt = e.position - t;
    return e.lane;
  }
  return -1;
}

bool play_hits_pending_after_back(const HitList* list, f32 position) {
  const f32 back = g_play.clock.last_backward_position;
  if (position > back + kBackReach) return false;
  const f32 w = play_hit_window();
  for (u32 i = 0; i < list->count; ++i) {
    const EventEntry& e = list->entries[i];
    if (e.state == kHitPending) break;
    if (e.judged != 0 && e.position >= back - w && e.position <= back + kBackReach) return true;
  }
  return false;
}

bool play_hits_window_near_back(const HitList* list, f32 position) {
  const f32 back = g_play.clock.last_backward_position;
  if (position > back + kWindowBackReach) return false;
  const f32 w = play_hit_window();
  for (u32 i = 0; i < list->count; ++i) {
    const EventEntry& e = list->entries[i];
    if (e.judged == 0 || std::fabs(e.position - position) > w) continue;
    u32 k = i;
    while (k > 0 && list->entries[k].position - list->entries[k - 1].position <= kChainSteps) --k;
    return list->entries[k].position <= back + kBackReach;
  }
  return false;
}

f32 play_hits_last_hit_time(const HitList* list, f32 t) {
  f32 last = -kFar;
  for (u32 i = 0; i < list->count; ++i) {
    const ScoredEvent& s = list->entries[i].scored;
    if (s.row >= 4 && s.row <= 6 && s.time <= t && s.time > last) last = s.time;
  }
  return last;
}

bool play_hits_flag_recent(HitList* list) {
  const f32 limit = g_play.clock.position + 10.0f * g_play.steps_per_second;
  EventEntry* last = nullptr;
  for (u32 i = 0; i < list->count && list->entries[i].position <= limit; ++i) last = &list->entries[i];
  if (last == nullptr || last->flagged != 0) return false;
  last->flagged = 1;
  return true;
}

i32 play_next_hit_in_window(const HitList* list, f32 x) {
  const f32 w = play_hit_window();
  for (u32 i = 0; i < list->count; ++i) {
    if (std::fabs(list->entries[i].position - x) <= w) return static_cast<i32>(i);
  }
  return -1;
}

i32 play_hits_lane_at(const HitList* list, i32 step) {
  // Entries lie in chart order: the first at or after the step.
  const f32 s = static_cast<f32>(step);
  u32 lo = 0;
  u32 hi = list->count;
  while (lo < hi) {
    const u32 mid = (lo + hi) / 2;
    if (list->entries[mid].position < s) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return lo < list->count && list->entries[lo].position == s ? list->entries[lo].lane : -1;
}

bool game_score_item_apply(ScoredEvent* item, u32 row, SongPlay* sp, f32 value, i32 colour_lane, const f32* position3,
                           f32 popup_time) {
  item->time = value;
  item->row = static_cast<u8>(row);
  return play_apply_score_event(sp, &item->stamp, row, colour_lane, position3, popup_time, value);
}

HitCounts play_hits_counts(const HitList* list) {
  HitCounts c{};
  for (u32 i = 0; i < list->count; ++i) {
    const u8 row = list->entries[i].scored.row;
    if (row >= 4 && row <= 6) ++c.rows[6 - row];
    // The checkpoint's marks of entries not reached yet are no misses.
    if ((row == 0 || row == 1) && list->entries[i].scored.time < kFar) ++c.misses;
  }
  return c;
}
