#pragma once
// The standard level mode (mode 0): a container that owns the timed items,
// lane spans, chart objects, event targets and lane actors, four effect
// pools and five lane pulse histories, and forwards each interface
// operation to them in a fixed order. Everything is carved from the level
// arena at `begin`; nothing is allocated afterwards.
//
// Pulse histories: while the song's second spectrum band is at least 1.0 a
// lane opens an interval; it closes when the band falls below 0.5. A full
// history opens no further interval. Each opened pulse goes to at most one
// lane actor of that lane.
#include "engine/core/types.h"
#include "game/ship/chart_objects.h"
#include "game/ship/level_mode.h"
#include "game/common/level_effects.h"
#include "game/ship/level_pools.h"

struct PlayChart;
struct BeatObjectPool;
struct SegmentTable;

constexpr u32 kModeLanes = 5;
constexpr u32 kPulseIntervals = 1024;
constexpr u32 kEffectPoolSlots = 32;
constexpr f32 kPulseOpen = 1.0f;
constexpr f32 kPulseClose = 0.5f;
// The sound time line's live capacity the mode asks for.
constexpr u32 kModeLiveEvents = 1536;

// Effect-entry flags.
constexpr u8 kEntryList01 = 0x01;
constexpr u8 kEntryPulses = 0x02;
constexpr u8 kEntryList04 = 0x04;  // also: its actors lay lane spans
constexpr u8 kEntryList08 = 0x08;
constexpr u8 kEntryList10 = 0x10;

struct PulseInterval {
  f32 start;  // chart steps
  f32 end;    // +1e30 while open
};

struct LanePulseHistory {
  PulseInterval intervals[kPulseIntervals];
  i32 count;
  i32 saved_count;
};

// Lists of effect-entry indices.
enum EffectList : u32 { kListGeneral, kList04, kList08, kList10, kList01, kEffectLists };

struct StandardLevelMode {
  LevelMode base;  // the operations table
  LanePulseHistory pulses[kModeLanes];
  EffectPool effect_pools[kLevelEffectEntries];
  TimedItemPool items;
  LaneSpanPool spans;
  ChartObjectPool objects;
  EventTargetPool targets;
  SongPlay* song_play;
  LaneActor* actors;
  LaneActor* spare_actor;  // allocated but not in use: every pass skips it
  i32 actor_count;
  const void* actor_models[kLevelEffectEntries];
  const LevelEffectEntry* entries[kLevelEffectEntries];
  u8 lists[kEffectLists][kLevelEffectEntries];
  u8 list_counts[kEffectLists];
  u32 dropped_entries;  // effect entries beyond the fourth
  u32 uncarried;        // events the lane grid found no carrier for
  u32 half_rows;        // actors the lane grid made half-row
  u32 grid_cues;        // cues the lane grid queued on the sound time line
};

extern const LevelModeOps kStandardModeOps;

// A standard mode from the level arena's upward cursor with its table
// written; null when the arena cannot hold it.
LevelMode* stdmode_create();

// The chart-object pool of a standard mode; null for any other mode.
const ChartObjectPool* stdmode_object_pool(const LevelMode* mode);

// The span pool of a standard mode; null for any other mode.
const LaneSpanPool* stdmode_span_pool(const LevelMode* mode);
// The standard mode of a level mode, or null for any other mode.
StandardLevelMode* stdmode_of(LevelMode* mode);
// The actors' time step from song position b to a (backwards: the scripts
// rewind to a and the pulse histories drop later intervals), then forward
// to floor(a) when a whole step was crossed.
void stdmode_actor_time_step(StandardLevelMode* mode, f32 b, f32 a, bool backwards);
// The sub-slot-0 offset of the segment a step lies in (0 without segments).
f32 stdmode_sub_slot0_offset(f32 step);
// Item end: time + 4 + the sub-slot-0 offset at its step.
constexpr f32 kItemEndLead = 4.0f;
// This frame's pulses at t for the band value.
void stdmode_pulse_update(StandardLevelMode* mode, f32 t, f32 band);
