/*
 * Turns runs of row-2 chart steps into timed beams along a lane, scores the player against them,
 * drives two looping cues from their nearness and passes the visible ones to the host to draw. The
 * chart walk fills the pool in order of start step, which the cursor search of the follow routine
 * needs. The update and the advance score a span while its record is pending, and moving backwards
 * makes it pending again. The effect table has to be built before drawing, because the draw window
 * depends on its particle life. Host callbacks are optional: each is tested for null and skipped
 * or replaced by a default.
 */
#include "game/ship/lane_spans.h"

#include <cmath>
#include <cstring>

#include "engine/audio/cue_pools.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_preset.h"
#include "engine/fx/fx_system.h"
#include "game/common/field_view.h"
#include "game/common/game_math.h"
#include "game/common/texture_slots.h"
#include "game/content/chart_word.h"
#include "game/ship/lane_actors.h"
#include "game/ship/ship_host.h"
#include "game/ship/standard_mode.h"
#include "game/ship/stdmode_presets.h"
#include "platform/common/calllog.h"

SpanEffectTable g_span_effects = {};
SpanCounts g_span_counts = {};

namespace {

// In steps. While the visual position has moved no more than this since the last search, the
// follow routine keeps its cursor.
constexpr f32 kSpanCursorExact = 1.0f / 65536.0f;
constexpr f32 kSpanLevelRate = 20.0f;  // smoothing: level units per second of song time
constexpr f32 kSpanLaneReach = 1.1f;
constexpr u32 kSpanDrawHide = 6;  // display option bit 0x40
constexpr u32 kSpanColourSlot = 3;
constexpr f32 kSpanLeadSteps[6] = {12.0f, 10.0f, 8.0f, 8.0f, 6.0f, 4.0f};

// The effect rows, one per lane colour: hue, three hue ranges and the glow
// lines' two angles. The lead emitters' two turns are the colour's copies
// in the mode's effect table (records 0 and 1).
struct SpanEffectRow {
  // The first range also colours the ribbons, and range g is added to the hue offsets of glow line
  // g.
  i16 hue;
  i16 ranges[3][2];
  f32 glow[2];
};
// Hues lie 72 degrees apart, a fifth of the circle. The first row's ranges go below 0 instead of
// wrapping to 340, so that each minimum stays under its maximum.
constexpr SpanEffectRow kSpanEffectRows[kSpanColours] = {
    {0, {{-20, 20}, {-35, 10}, {-10, 35}}, {0.0f, 1.5707964f}},
    {72, {{52, 92}, {40, 80}, {64, 104}}, {0.5235988f, 2.0943952f}},
    {144, {{124, 164}, {110, 150}, {138, 178}}, {1.0471976f, 2.6179938f}},
    {216, {{196, 236}, {184, 224}, {210, 250}}, {1.5707964f, 3.1415927f}},
    {288, {{268, 308}, {256, 296}, {282, 322}}, {2.0943952f, 0.7853982f}},
};
// The build asks for one effect copy per colour, so the two counts have to agree.
static_assert(kSpanColours == kStdEffectCopies);

// The beam's wavy ribbons and glow lines, shared by every lane colour; the
// colour comes from the record's hue range. Ribbons are strips of strip
// vertices, the glow lines sprites of the quad vertex.
constexpr SpanWave kSpanWavesWide[2] = {
    {{1.5f, 2.5f}, {0.35f, 0.6f}, {0.4f, 0.9f}},
    {{4.0f, 6.0f}, {0.08f, 0.15f}, {1.0f, 2.0f}},
};
constexpr SpanWave kSpanWavesTight[2] = {
    {{3.0f, 4.5f}, {0.2f, 0.35f}, {0.8f, 1.4f}},
    {{7.0f, 9.0f}, {0.05f, 0.1f}, {1.5f, 2.5f}},
};
constexpr u32 kSpanRibbonKey = 0x24115;
constexpr u32 kSpanRibbonState = 0x4187800 + kRibbonTextureSlot;
// The initialisers are positional. The third ribbon takes only the first of the wide waves, and
// the second scrolls the opposite way to the other two.
constexpr SpanRibbon kSpanRibbons[3] = {
    {kSpanWavesWide, 2, kSpanRibbonKey, kSpanRibbonState, {0.30f, 0.40f}, {2.0f, 3.0f}, {0.5f, 1.0f},
     {0.7f, 1.0f}, 0.2f, {160, 220}, 48},
    {kSpanWavesTight, 2, kSpanRibbonKey, kSpanRibbonState, {0.18f, 0.25f}, {1.5f, 2.5f}, {-1.0f, -0.4f},
     {0.5f, 0.8f}, 0.3f, {120, 200}, 48},
    {kSpanWavesWide, 1, kSpanRibbonKey, kSpanRibbonState, {0.10f, 0.15f}, {3.0f, 4.0f}, {1.0f, 1.5f},
     {0.8f, 1.0f}, 0.1f, {200, 255}, 32},
};
// The hue pairs are offsets in degrees, added to a colour's range by the build; {0, 0} takes that
// range unchanged.
constexpr SpanGlowEntry kSpanGlows[kSpanGlowLines] = {
    {{0.6f, 0.9f}, {1.5f, 3.0f}, {-20, 20}, {140, 200}, {0.6f, 0.9f}},
    {{0.4f, 0.7f}, {-3.5f, -2.0f}, {-10, 30}, {100, 180}, {0.5f, 0.8f}},
    {{0.9f, 1.3f}, {0.5f, 1.0f}, {0, 0}, {60, 120}, {0.3f, 0.5f}},
};
constexpr f32 kSpanRibbonScale = 0.6f;
constexpr f32 kSpanGlowOffset = 0.1f;
constexpr u32 kSpanDrawSlot = kFieldLayer;
constexpr u32 kSpanGlowKey = 0x24114;
constexpr u32 kSpanGlowState = 0x41C8000 + kGlowTextureSlot;

// Callers divide by this, so a missing callback or a result that is not above zero becomes 1.
f32 span_steps_per_second() {
  const f32 s = g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 0.0f;
  return s > 0.0f ? s : 1.0f;
}

u32 span_player(const LaneSpanPool* pool) {
  return g_ship_host.player_index != nullptr && pool->song_play != nullptr ? g_ship_host.player_index(pool->song_play)
                                                                           : 0;
}

f32 span_visual_position() {
  if (g_ship_host.visual_position != nullptr) return g_ship_host.visual_position();
  return g_ship_host.song_position != nullptr ? g_ship_host.song_position() : 0.0f;
}

void span_store(f32* out, Vec4 v) {
  out[0] = v.x;
  out[1] = v.y;
  out[2] = v.z;
}

// The host gets the record while it still holds the old row, time and stamp, so the reset has to
// come second.
void span_withdraw(LaneSpanPool* pool, LaneSpan& s) {
  if (g_ship_host.retire_object != nullptr) g_ship_host.retire_object(pool->song_play, &s.scored);
  s.scored = ScoredEvent{-kFar, ScoreStamp{0, 0, 0}, kSpanRowPending};
  ++g_span_counts.withdrawn;
}

// Row and time are stored even without a host callback, so the span still stops being pending. The
// stamp is passed by address and not written here.
void span_apply(LaneSpanPool* pool, LaneSpan& s, u8 row, f32 time, const f32* position3) {
  s.scored.time = time;
  s.scored.row = row;
  if (g_ship_host.apply_score != nullptr)
    g_ship_host.apply_score(pool->song_play, &s.scored.stamp, row, s.lane, position3, time);
}

// The player's lane: the ship's target, or the nearest lane (halves up)
// when the target lies further than 1.1 lanes from the ship.
i32 span_player_lane(f32 lane_position, i32 target_lane) {
  // With the ship at 1.4 the nearest lane is 1. A target of 2 is 0.6 away and is kept; a target of
  // 3 is 1.6 away, so lane 1 is returned.
  const i32 nearest = static_cast<i32>(std::floor(lane_position + 0.5f));
  if (target_lane != nearest && std::fabs(static_cast<f32>(target_lane) - lane_position) > kSpanLaneReach)
    return nearest;
  return target_lane;
}

// A looping cue at a level: started (reversed while backwards) when none
// plays, stopped first when the direction changed, kept at the level; a
// level of 0 or less stops it.
void span_cue_rule(u32* handle, u32 row, f32 level, u8 backwards, bool turned) {
  if (level <= 0.0f) {
    if (*handle != 0) cue_stop_handle(*handle);
    *handle = 0;
    return;
  }
  // A handle whose instance no longer exists is dropped too, which lets the code below start a new
  // one.
  if (*handle != 0 && (turned || cue_instance(*handle) == nullptr)) {
    cue_stop_handle(*handle);
    *handle = 0;
  }
  if (*handle == 0) {
    const CueParams params{static_cast<u8>(backwards != 0 ? kCueAlternate : 0), 255, 0.0f, 0};
    *handle = cue_play_row(params, row);
    if (*handle != 0) ++g_span_counts.cue_starts;
  }
  // The start can fail and leave 0. There is then no volume to set, and the next update tries
  // again.
  if (*handle == 0) return;
  cue_set_row_volume(*handle, row, level);
  cue_keep_alive(*handle);
}

// The span effect record's frame of a beam: the origin at the middle, the
// first axis half the beam towards the end, the second across the lane in the play plane and
// the third out of it, each across axis kSpanHalfWidth long.
Mat34 span_beam_frame(const LaneSpan& s) {
  const Vec4 a{s.start_point[0], s.start_point[1], s.start_point[2], 0.0f};
  const Vec4 d{s.end_point[0] - a.x, s.end_point[1] - a.y, s.end_point[2] - a.z, 0.0f};
  const f32 len = std::sqrt(d.x * d.x + d.y * d.y);
  // The side axis is the beam's x and y turned a quarter and scaled: a direction of (0, 8) gives
  // (-0.75, 0). A beam without length in that plane gets (0, 0.75), which avoids dividing by zero.
  const f32 cx = len > 0.0f ? -d.y / len * kSpanHalfWidth : 0.0f;
  const f32 cy = len > 0.0f ? d.x / len * kSpanHalfWidth : kSpanHalfWidth;
  // The origin at the beam's middle and the first axis half the beam: the
  // start point is origin - first axis, the end origin + first axis.
  Mat34 m;
  // Each row is one coordinate; its columns are the three axes and the origin. For a start x of 2
  // and an end x of 10, the axis x is 4 and the origin x is 6.
  m.r[0] = Vec4{0.5f * d.x, cx, 0.0f, a.x + 0.5f * d.x};
  m.r[1] = Vec4{0.5f * d.y, cy, 0.0f, a.y + 0.5f * d.y};
  m.r[2] = Vec4{0.5f * d.z, 0.0f, kSpanHalfWidth, a.z + 0.5f * d.z};
  return m;
}

}  // namespace

// Other levels get the same cue row for both uses, and the cue rule plays it like any other row.
SpanCuePair stdmode_span_cue_pair(u32 level_number) {
  switch (level_number) {
    case 2: return {39, 40};
    case 3: return {41, 42};
    case 8: return {43, 44};
    default: return {kSpanUnboundCue, kSpanUnboundCue};
  }
}

f32 stdmode_span_lead_steps(u32 difficulty) { return kSpanLeadSteps[difficulty < 6 ? difficulty : 5]; }

// Intervals, lanes, beams, lead steps and saved score copies survive a reset; the live score and
// the seed do not.
void stdmode_spans_reset(LaneSpanPool* pool) {
  plat::calllog_record("stdmode_spans_reset");
  for (i32 i = 0; i < pool->count; ++i) {
    LaneSpan& s = pool->spans[i];
    s.seed = rand_next_u32(&g_frame.random);
    s.scored = ScoredEvent{-kFar, ScoreStamp{0, 0, 0}, kSpanRowPending};
  }
  // The cues have to be stopped before their handles are cleared, as nothing else here could reach
  // them afterwards.
  if (pool->inside_cue != 0) cue_stop_handle(pool->inside_cue);
  if (pool->approach_cue != 0) cue_stop_handle(pool->approach_cue);
  pool->inside_cue = 0;
  pool->approach_cue = 0;
  pool->backwards = 0;
  // A time this far away makes the next follow call search again instead of trusting the cursor.
  pool->cursor_time = -kFar;
  pool->cursor_index = 0;
  pool->level = 0.0f;
}

void stdmode_spans_effects_build(LaneSpanPool* pool) {
  plat::calllog_record("stdmode_spans_effects_build");
  const u32 difficulty = g_ship_host.difficulty != nullptr ? g_ship_host.difficulty() : 0;
  pool->lead_steps = stdmode_span_lead_steps(difficulty);
  // A lead of 12 steps at 8 steps per second is 1.5 seconds. The value is fixed here until the
  // next build.
  const f32 lead_seconds = pool->lead_steps / span_steps_per_second();
  fx_presets_init();
  for (u32 c = 0; c < kSpanColours; ++c) {
    const SpanEffectRow& row = kSpanEffectRows[c];
    SpanEffectRecord& r = g_span_effects.records[c];
    // The colour's copies of the effect table: the lead pair, the beam pair.
    for (u32 i = 0; i < 2; ++i) {
      stdmode_effect_copy(&r.lead[i], kStdEffectTable[i], c);
      stdmode_effect_copy(&r.beam[i], kStdEffectTable[2 + i], c);
    }
    r.lead_seconds = lead_seconds;
    r.hue = row.hue;
    std::memcpy(r.ranges, row.ranges, sizeof(r.ranges));
    r.glow_angles[0] = row.glow[0];
    r.glow_angles[1] = row.glow[1];
    // This reads the copies made just above. The longer life decides how early a beam starts to
    // draw before its span begins.
    const f32 a = emit_def_max_life(&r.beam[0]);
    const f32 b = emit_def_max_life(&r.beam[1]);
    r.beam_life = a > b ? a : b;
    r.ribbons = kSpanRibbons;
    r.ribbon_count = 3;
    r.ribbon_slot = kSpanDrawSlot;
    r.ribbon_hues[0] = row.ranges[0][0];
    r.ribbon_hues[1] = row.ranges[0][1];
    r.ribbon_scale = kSpanRibbonScale;
    r.lead_slot = 0;
    r.beam_slot = 0;
    for (u32 g = 0; g < kSpanGlowLines; ++g) {
      r.glows[g] = kSpanGlows[g];
      // For colour 1 and glow 0 the hue becomes -20 + 52 = 32 up to 20 + 92 = 112.
      r.glows[g].hue[0] = static_cast<i16>(kSpanGlows[g].hue[0] + row.ranges[g][0]);
      r.glows[g].hue[1] = static_cast<i16>(kSpanGlows[g].hue[1] + row.ranges[g][1]);
    }
    r.glow_offset = kSpanGlowOffset;
    r.glow_slot = kSpanDrawSlot;
    r.glow_key = kSpanGlowKey;
    r.glow_state = kSpanGlowState;
  }
  g_span_effects.built = 1;
}

// Scores hurts, or withdraws scores when moving backwards, and in the same pass sums how near and
// how deep the spans are. The cue volumes come from those sums; the smoothed level is only stored
// here.
void stdmode_spans_update(LaneSpanPool* pool, f32 t, f32 lane_position, i32 target_lane, u8 backwards) {
  plat::calllog_record("stdmode_spans_update");
  // 1. The level follows the third spectrum band, limited per update.
  const f32 target = g_ship_host.spectrum_band != nullptr ? g_ship_host.spectrum_band(2) : 0.0f;
  const f32 rate = g_ship_host.song_rate != nullptr ? g_ship_host.song_rate() : 1.0f;
  const f32 frame = g_ship_host.effective_frame_time != nullptr ? g_ship_host.effective_frame_time() : 0.0f;
  // The absolute value keeps the limit from going negative when the rate is. At rate 1 and a frame
  // of 1/60 second the level moves by at most 0.33; at rate 0 it holds.
  const f32 limit = kSpanLevelRate * std::fabs(rate * frame);
  const f32 move = target - pool->level;
  pool->level += move > limit ? limit : (move < -limit ? -limit : move);
  // 2.
  const i32 player_lane = span_player_lane(lane_position, target_lane);
  // 3.
  const u32 player = span_player(pool);
  // The lead is a divisor below, so before the effect build has set it the longest lead, 12 steps,
  // stands in.
  const f32 lead = pool->lead_steps > 0.0f ? pool->lead_steps : stdmode_span_lead_steps(0);
  f32 inside = 0.0f;
  f32 approach = 0.0f;
  for (i32 i = 0; i < pool->count; ++i) {
    LaneSpan& s = pool->spans[i];
    if (backwards != 0) {
      // A score made at step 10 is withdrawn once t is 10 or less. No new hurt is scored while
      // moving backwards.
      if (s.scored.row != kSpanRowPending && t <= s.scored.time) span_withdraw(pool, s);
    } else if (t < s.end - kSpanTolerance && s.scored.row == kSpanRowPending && s.lane == player_lane &&
               t > s.start + kSpanTolerance) {
      // A span from 8 to 12 hurts only strictly between 8.75 and 11.25, so one of 1.5 steps or
      // less never does. The pending test limits it to one hurt unless the score is withdrawn.
      const Vec4 p = play_field_view_position(player, 0.0f, static_cast<f32>(s.lane));
      const f32 pos[3] = {p.x, p.y, p.z};
      span_apply(pool, s, kSpanRowHurt, t, pos);
      ++g_span_counts.hurt;
      if (g_ship_host.hit_fx_add != nullptr) g_ship_host.hit_fx_add(pool->song_play, static_cast<f32>(s.lane), 0.0f, t);
    }
    const f32 d = t - s.start;
    // Rises over the lead and falls over two steps. With a lead of 12, d = -6 gives 0.5, d = 0
    // gives 1 and d = 1 gives 0.5.
    if (-lead < d && d < 2.0f) approach += d < 0.0f ? d / lead + 1.0f : 1.0f - d / 2.0f;
    const f32 len = s.end - s.start;
    if (0.0f < d && d < len) {
      // One step of fade at each end. For a length of 4, d = 0.5 adds 0.5, d = 2 adds 1 and d =
      // 3.75 adds 0.25. A span of one step or less only has the rising part.
      if (d < 1.0f) {
        inside += d;
      } else if (d > len - 1.0f) {
        inside += 1.0f - (d - (len - 1.0f));
      } else {
        inside += 1.0f;
      }
    }
  }
  // 4.
  const u32 level = g_ship_host.level_number != nullptr ? g_ship_host.level_number() : 0;
  const SpanCuePair pair = stdmode_span_cue_pair(level);
  // Compared before the stored direction is replaced at the end, or a turn would never be seen.
  const bool turned = backwards != pool->backwards;
  // Overlapping spans add up, so two full ones would give 2; the cap holds the volume at its
  // limit.
  span_cue_rule(&pool->inside_cue, pair.inside, inside < kSpanInsideCap ? inside : kSpanInsideCap, backwards, turned);
  span_cue_rule(&pool->approach_cue, pair.approach, approach < kSpanApproachCap ? approach : kSpanApproachCap,
                backwards, turned);
  pool->backwards = backwards;
}

// Scores each pending span the song has passed by two steps. It checks the whole pool, so spans
// may end in any order.
void stdmode_spans_advance_to(LaneSpanPool* pool, f32 t) {
  plat::calllog_record("stdmode_spans_advance_to");
  const u32 player = span_player(pool);
  for (i32 i = 0; i < pool->count; ++i) {
    LaneSpan& s = pool->spans[i];
    if (s.scored.row != kSpanRowPending || t < s.end + kSpanOutlastLead) continue;
    const Vec4 p = play_field_view_position(player, 0.0f, static_cast<f32>(s.lane));
    const f32 pos[3] = {p.x, p.y, p.z};
    // The score carries the due time, not t: a span ending at 12 is scored at 14 even if t is
    // already 14.3. Rewinding compares against that time.
    span_apply(pool, s, kSpanRowOutlasted, s.end + kSpanOutlastLead, pos);
    ++g_span_counts.outlasted;
  }
}

// Overwrites whatever row a span held, hurt included, without calling the host or raising the
// counters.
void stdmode_spans_step_to(LaneSpanPool* pool, f32 t) {
  plat::calllog_record("stdmode_spans_step_to");
  for (i32 i = 0; i < pool->count; ++i) {
    LaneSpan& s = pool->spans[i];
    if (s.end + kSpanOutlastLead > t) break;
    s.scored = ScoredEvent{s.end + kSpanOutlastLead, ScoreStamp{0, 1, 0}, kSpanRowOutlasted};
  }
}

void stdmode_spans_save(LaneSpanPool* pool) {
  plat::calllog_record("stdmode_spans_save");
  for (i32 i = 0; i < pool->count; ++i) pool->spans[i].saved = pool->spans[i].scored;
}

// Puts the records back silently: the host is not asked to retire scores made since the save.
void stdmode_spans_restore(LaneSpanPool* pool) {
  plat::calllog_record("stdmode_spans_restore");
  for (i32 i = 0; i < pool->count; ++i) pool->spans[i].scored = pool->spans[i].saved;
}

void stdmode_spans_draw(LaneSpanPool* pool, const void*) {
  plat::calllog_record("stdmode_spans_draw");
  if (g_ship_host.option_enabled != nullptr && g_ship_host.option_enabled(kSpanDrawHide)) return;
  const f32 sps = span_steps_per_second();
  const f32 v_pos = span_visual_position();
  for (i32 i = 0; i < pool->count; ++i) {
    const LaneSpan& s = pool->spans[i];
    const u32 c = g_ship_host.lane_colour != nullptr ? g_ship_host.lane_colour(kSpanColourSlot, static_cast<u32>(s.lane))
                                                     : static_cast<u32>(s.lane);
    // A colour outside the table falls back to the lane number, wrapped to the five records.
    const SpanEffectRecord& r = g_span_effects.records[c < kSpanColours ? c : static_cast<u32>(s.lane) % kSpanColours];
    const f32 u = (s.end - s.start) / sps;
    // In seconds, counted from one beam life before the start. At 8 steps per second, with a life
    // of 0.5, a span from 8 to 24 draws from about step 4 to step 24.
    const f32 v = r.beam_life + (v_pos - s.start) / sps;
    if (!(0.001f < v && v < u + r.beam_life - 0.001f)) continue;
    const Mat34 frame = span_beam_frame(s);
    ++g_span_counts.beam_draws;
    if (g_ship_host.span_beam_draw != nullptr) {
      // The third argument is the seconds left until the span's end: in that example, 1 second at
      // step 16.
      g_ship_host.span_beam_draw(frame, &r, u + r.beam_life - v, u, 1.0f / sps, s.seed);
    } else {
      plat::calllog_record("game_span_beam_draw");
    }
  }
}

bool stdmode_span_init(LaneSpanPool* pool, i32 index, f32 start, f32 end, i32 lane) {
  // The pool's count has to be set before filling, as it is the bound checked here.
  if (index < 0 || index >= pool->count) {
    ++g_span_counts.refused_fills;
    return false;
  }
  LaneSpan& s = pool->spans[index];
  // Clears the whole record, so both beam points are zero until a beam is set.
  s = LaneSpan{};
  s.start = start;
  s.end = end;
  s.lane = lane;
  s.actor = kSpanNoActor;
  s.seed = rand_next_u32(&g_frame.random);
  s.scored = ScoredEvent{-kFar, ScoreStamp{0, 0, 0}, kSpanRowPending};
  // A restore with no earlier save therefore gives a pending span.
  s.saved = s.scored;
  return true;
}

// Looks only at the steps after the given one; the caller has to know that step itself belongs to
// the run.
u32 stdmode_span_run_end(const PlayChart* chart, u32 step, u32 lane_bits) {
  if (chart == nullptr || chart->step_count == 0) return step;
  u32 i = step;
  while (i + 1 < chart->step_count) {
    const u32 w = chart->words[i + 1];
    if (chart_word_row(w, 0) != 2 || (chart_word_lanes(w, 0) & lane_bits) == 0) break;
    ++i;
  }
  return i;
}

// Makes one span for each lane and run. Lanes past the fifth are ignored, and the pool's count
// should already equal the number of runs.
void stdmode_spans_walk(LaneSpanPool* pool, const PlayChart* chart) {
  if (chart == nullptr) return;
  const u32 lanes = chart->lane_count < kSpanColours ? chart->lane_count : kSpanColours;
  const u32 player = span_player(pool);
  // Marks lanes whose run already has its span, so later steps of that run add none.
  bool in_run[kSpanColours] = {};
  i32 n = 0;
  for (u32 i = 0; i < chart->step_count; ++i) {
    const u32 w = chart->words[i];
    // A step of another row counts as no lanes, which ends the run in every lane.
    const u32 set = chart_word_row(w, 0) == 2 ? chart_word_lanes(w, 0) : 0u;
    for (u32 l = 0; l < lanes; ++l) {
      if ((set >> l & 1u) == 0) {
        in_run[l] = false;
        continue;
      }
      if (in_run[l]) continue;
      in_run[l] = true;
      // The end is the last step of the run itself, so a run of one step has equal start and end.
      const u32 last = stdmode_span_run_end(chart, i, 1u << l);
      // After a refusal n stays put, so each further run is refused and counted as well.
      if (!stdmode_span_init(pool, n, static_cast<f32>(i), static_cast<f32>(last), static_cast<i32>(l))) continue;
      const f32 lane = static_cast<f32>(l);
      const Vec4 from = play_field_view_position(player, stdmode_sub_slot0_offset(static_cast<f32>(i)), lane);
      const Vec4 to = play_field_view_position(player, kSpanBeamDepth, lane);
      // The direction has no z part, so the beam keeps the z of its start point.
      stdmode_span_set_beam(&pool->spans[n], player, from, Vec4{to.x - from.x, to.y - from.y, 0.0f, 0.0f});
      ++n;
    }
  }
  // n cannot pass the count of a filled pool, so this catches a chart with fewer runs than spans.
  if (n != pool->count) ++g_span_counts.refused_fills;
}

void stdmode_span_set_beam(LaneSpan* span, u32 player, Vec4 point, Vec4 direction) {
  span_store(span->start_point, point);
  const f32 depth_x = play_field_view_position(player, kSpanBeamDepth, 0.0f).x;
  // A direction with almost no x never reaches the target depth and would divide by nearly zero.
  if (std::fabs(direction.x) < 1e-12f) {
    span_store(span->end_point, point);
    return;
  }
  // From x = 2 to a depth x of -22 with a direction x of -4, k is 6. The direction's length does
  // not matter, and one pointing away gives a negative k that still ends at the depth.
  const f32 k = (depth_x - point.x) / direction.x;
  span_store(span->end_point, Vec4{point.x + k * direction.x, point.y + k * direction.y, point.z + k * direction.z, 1});
}

void stdmode_span_attach(LaneSpanPool* pool, i16 actor_index, i32 span_index, StandardLevelMode* mode) {
  if (span_index < 0 || span_index >= pool->count || mode == nullptr || actor_index < 0 ||
      actor_index >= mode->actor_count) {
    ++g_span_counts.refused_fills;
    return;
  }
  LaneSpan& s = pool->spans[span_index];
  s.actor = actor_index;
  const Mat34 m = lane_actor_transform_at(&mode->actors[actor_index], s.start);
  // The fourth column is the actor's origin and the third its third axis. This beam stands until
  // the follow routine replaces it.
  stdmode_span_set_beam(&s, span_player(pool), Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f},
                        Vec4{m.r[0].z, m.r[1].z, m.r[2].z, 0.0f});
}

void stdmode_span_follow_actor(LaneSpanPool* pool, Vec4 point, Vec4 direction, i16 actor_index) {
  if (pool->count <= 0) return;
  const f32 v = span_visual_position();
  // Brings a stale cursor back inside the pool before it is used as an index.
  i32 c = pool->cursor_index < pool->count ? (pool->cursor_index > 0 ? pool->cursor_index : 0) : pool->count - 1;
  // Calls for several actors at one visual position share a single search. The steps below rely on
  // start times that never decrease.
  if (std::fabs(v - pool->cursor_time) > kSpanCursorExact) {
    // Back four at a time while far, then one at a time; forwards to the
    // last span started.
    while (c >= 4 && pool->spans[c - 4].start > v) c -= 4;
    while (c > 0 && pool->spans[c].start > v) --c;
    while (c + 1 < pool->count && pool->spans[c + 1].start <= v) ++c;
    pool->cursor_index = c;
    pool->cursor_time = v;
  }
  for (i32 i = c; i < pool->count && pool->spans[i].start <= v; ++i) {
    LaneSpan& s = pool->spans[i];
    // The end step still counts as live. Spans without an actor hold -1, so no real actor index
    // matches them.
    if (v <= s.end && s.actor == actor_index) {
      stdmode_span_set_beam(&s, span_player(pool), point, direction);
      return;
    }
  }
}

// Adds to the values passed in, so the caller has to set them first. Pending spans count in
// neither.
void stdmode_spans_tally(const LaneSpanPool* pool, u32* hurt, u32* outlasted) {
  for (i32 i = 0; i < pool->count; ++i) {
    const u8 row = pool->spans[i].scored.row;
    if (row == kSpanRowHurt) ++*hurt;
    if (row == kSpanRowOutlasted) ++*outlasted;
  }
}
