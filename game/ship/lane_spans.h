#pragma once
// Lane spans: beams a lane actor lays along one lane for a run of chart
// steps whose first event has row 2. A ship in the span's lane while it
// lasts is hurt once (row 17, not within 0.75 steps of either end); a span
// the player outlasts scores row 18 two steps after its end. Two looping
// cues follow how close (approach) and how deep (inside) the spans around
// the song position are.
//
// Times are chart steps unless called seconds. Rewinding withdraws the
// scores after the new time; checkpoints copy each span's score object.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/fx_packets.h"
#include "game/common/score_stamp.h"

struct SongPlay;
struct PlayChart;
struct StandardLevelMode;

constexpr u8 kSpanRowPending = 29;
constexpr u8 kSpanRowOutlasted = 18;
constexpr u8 kSpanRowHurt = 17;
constexpr f32 kSpanTolerance = 0.75f;  // steps at either end that never hurt
constexpr f32 kSpanOutlastLead = 2.0f;
constexpr f32 kSpanBeamDepth = -24.0f;  // where a beam ends, in steps of view depth
constexpr f32 kSpanHalfWidth = 0.75f;
constexpr f32 kSpanInsideCap = 1.1220185f;    // +1 dB
constexpr f32 kSpanApproachCap = 1.1885022f;  // +1.5 dB
constexpr u32 kSpanColours = 5;
constexpr u32 kSpanUnboundCue = 82;
constexpr i16 kSpanNoActor = -1;

struct LaneSpan {
  f32 start_point[3];  // the beam, in the player's view
  f32 end_point[3];
  f32 start;  // chart steps
  f32 end;
  i32 lane;
  u32 seed;
  ScoredEvent scored;  // row 29 pending, 18 outlasted, 17 hurt
  i16 actor;           // the lane actor laying it, -1 none
  ScoredEvent saved;   // the checkpoint's copy
};

struct LaneSpanPool {
  LaneSpan* spans;
  i32 count;
  u32 inside_cue;    // cue instance handles, 0 none
  u32 approach_cue;
  SongPlay* song_play;
  u8 backwards;       // of the last update
  f32 cursor_time;    // the follow search's last visual position, -1e30 at reset
  i32 cursor_index;
  f32 level;          // smoothed third spectrum band
  f32 lead_steps;     // the difficulty's lead time, set with the effect table
};

// One wave of a ribbon: each range {min, max}.
struct SpanWave {
  f32 cycles[2];
  f32 amplitude[2];
  f32 frequency[2];
};

// One wavy ribbon along a beam, its ranges {min, max}; the taper is the
// fraction of the ribbon over which the wave grows in; n points.
struct SpanRibbon {
  const SpanWave* waves;
  i32 wave_count;
  u32 material;  // the render item's key
  u32 shader;    // and state word
  f32 width[2];
  f32 scroll_length[2];
  f32 scroll_speed[2];
  f32 brightness[2];
  f32 taper;
  i32 alpha[2];
  i32 points;
};
constexpr i32 kSpanWavesMax = 8;

// One spinning glow line of a beam.
struct SpanGlowEntry {
  f32 width[2];
  f32 spin[2];  // radians per second
  i16 hue[2];   // degrees
  u8 alpha[2];
  f32 amount[2];
};
constexpr u32 kSpanGlowLines = 3;

// One record per lane colour, built at begin: two lead emitters (turned by
// the row's angles, with their time offset), two beam emitters, the hue
// ranges and the glow lines' angles; the beam's ribbons, their hue range
// and scale across the beam, and its three glow lines.
struct SpanEffectRecord {
  EmitterDef lead[2];
  EmitterDef beam[2];
  f32 lead_seconds;  // the lead emitters' time offset
  i16 hue;
  i16 ranges[3][2];  // whole degrees
  f32 glow_angles[2];
  f32 beam_life;     // the longer particle life of the two beam emitters
  // The beam's drawing: emitter slots are render layers.
  const SpanRibbon* ribbons;
  i32 ribbon_count;
  u32 ribbon_slot;
  i16 ribbon_hues[2];  // {h0, h1}, whole degrees
  f32 ribbon_scale;    // across the beam
  u32 lead_slot;
  u32 beam_slot;
  SpanGlowEntry glows[kSpanGlowLines];
  f32 glow_offset;     // along the beam's third axis
  u32 glow_slot;
  u32 glow_key;
  u32 glow_state;
};

struct SpanEffectTable {
  SpanEffectRecord records[kSpanColours];
  u8 built;
};
extern SpanEffectTable g_span_effects;

// What the spans counted since start.
struct SpanCounts {
  u32 hurt;
  u32 outlasted;
  u32 withdrawn;
  u32 beam_draws;
  u32 cue_starts;
  u32 refused_fills;  // an index past the pool
};
extern SpanCounts g_span_counts;

// The looping cue pair {inside, approach} of a level number.
struct SpanCuePair {
  u32 inside;
  u32 approach;
};
SpanCuePair stdmode_span_cue_pair(u32 level_number);
// 12, 10, 8, 8, 6, 4 steps by difficulty 0-5 (the last for any above).
f32 stdmode_span_lead_steps(u32 difficulty);

// New seed per span, time -1e30, row 29; cues stopped and none, backwards
// flag 0, cursor time -1e30, cursor index 0, level 0.
void stdmode_spans_reset(LaneSpanPool* pool);
// The span effect table for the run's difficulty and the lead time.
void stdmode_spans_effects_build(LaneSpanPool* pool);
void stdmode_spans_update(LaneSpanPool* pool, f32 t, f32 lane_position, i32 target_lane, u8 backwards);
// Pending spans with t >= end + 2 are outlasted (row 18 applied).
void stdmode_spans_advance_to(LaneSpanPool* pool, f32 t);
// At load: spans in order up to the first whose end + 2 is after t are
// outlasted with an empty stamp, applying no rule.
void stdmode_spans_step_to(LaneSpanPool* pool, f32 t);
void stdmode_spans_draw(LaneSpanPool* pool, const void* view);
void stdmode_spans_save(LaneSpanPool* pool);
void stdmode_spans_restore(LaneSpanPool* pool);

// Span n: {start, end, lane, actor -1, fresh seed}, pending. False (counted)
// when n is outside the pool.
bool stdmode_span_init(LaneSpanPool* pool, i32 index, f32 start, f32 end, i32 lane);
// The last step of the row-2 run starting at `step` that shares a bit with
// `lane_bits`; the chart's last step when the run reaches the end.
u32 stdmode_span_run_end(const PlayChart* chart, u32 step, u32 lane_bits);
// The row-2 runs of the chart into the pool in chart order, each beam from
// the view position of (sub-slot-0 offset, lane) along the lane.
void stdmode_spans_walk(LaneSpanPool* pool, const PlayChart* chart);
// A beam from a point along a direction to the view depth -24; the end is
// the point itself when the direction does not cross the depth axis.
void stdmode_span_set_beam(LaneSpan* span, u32 player, Vec4 point, Vec4 direction);
// The span's actor and its beam from the actor's transform at the span's
// start step (the transform's origin and its third axis). Nothing for an
// index outside the pool or the mode's actors.
void stdmode_span_attach(LaneSpanPool* pool, i16 actor_index, i32 span_index, StandardLevelMode* mode);
// Spans scored hurt (row 17) and outlasted (row 18) as they stand now.
void stdmode_spans_tally(const LaneSpanPool* pool, u32* hurt, u32* outlasted);
// A drawing actor's live span at the visual position takes its point and
// direction; the cursor search keeps the last span started.
void stdmode_span_follow_actor(LaneSpanPool* pool, Vec4 point, Vec4 direction, i16 actor_index);
