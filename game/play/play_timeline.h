#pragma once
// The sound time line: sounds that belong to song time (a hit, a ring
// tick, a level mode's scripted sound) kept as timed events in chart steps,
// so that they start again as song time passes over them in either
// direction. Running against the direction an event was recorded in plays
// the cue's reversed rendering from the point that matches the time.
//
// Events queued while the run is set up go to a scratch store from the
// arena's downward cursor and are sorted once into the load list; sounds
// started while playing go to the live list, which a turn forward cuts back
// to what had been passed. Both lists keep a second order, by end, which
// the backward pass walks. Every capacity refuses and counts: a push past
// the scratch, a live append past the list's capacity.
#include "engine/audio/cue_place.h"
#include "engine/core/types.h"

constexpr u32 kTimelineVoices = 64;
constexpr u32 kTimelineScratch = 2048;
// The live list's capacity that every level mode asks for.
constexpr u32 kTimelineLiveEvents = 1536;
// An event entered with less than this left (seconds) is not started part-way.
constexpr f32 kTimelineMinSeconds = 0.03f;
constexpr f32 kTimelineNoMark = -1e30f;

// Event flags: bit 0 the event has a position; the cue's play flags above it.
constexpr u16 kTimedEventPositioned = 1u << 0;
constexpr u8 kTimedEventNoVariation = 255;

struct TimedEvent {
  u16 cue;      // a row of the cue-binding table
  u16 flags;
  u8 volume;    // 255 full
  u8 variation; // an indexed cue's variation, kTimedEventNoVariation when the seed chooses
  f32 start;    // chart steps
  f32 end;
  u32 seed;     // chooses the cue's variation
  f32 value;    // the instance's volume
  f32 position[3];
};

struct TimedEventList {
  TimedEvent* entries;
  u16* by_end;   // entry indices, latest end first: the backward pass's order
  u32 count;
  u32 capacity;
  u32 cursor;    // next entry in start order
  u32 current;   // entries of `by_end` the backward pass has visited
  u32 saved_count;
};

struct TimelineVoice {
  u32 handle;
  f32 start;
  f32 end;
};

struct SoundTimeline {
  f32 rate;  // chart steps per second of song time
  TimedEventList load;
  TimedEventList live;
  TimelineVoice voices[kTimelineVoices];
  u32 voice_count;
  f32 mark;  // the position plus the audio offset, in steps
  u8 direction;           // 0 forward, 1 backward
  u8 recorded_direction;  // the direction the events were recorded in
  TimedEvent* scratch;    // while loading; null once sorted
  u32 scratch_count;
  u8* scratch_mark;       // the downward cursor before the scratch was taken
  u32 refused_pushes;     // pushes past the scratch
  u32 unkept_plays;       // sounds played now that the full live list could not keep
  u32 starts;             // cue instances started by the passes and play-now
  // Where the time line's positioned events are heard from (no listener:
  // they play centred), and the instances started with a place.
  CueListener listener;
  u32 placed;
};

// Rate, directions, an empty voice table and mark; the scratch from the
// downward cursor and `capacity` live entries from the upward one.
void play_timeline_init(SoundTimeline* t, u8 recorded_direction, f32 rate, u32 capacity);
// Events for the load list; false when the scratch is full (counted). The
// end follows from the length of the variation a fresh seed chooses.
// A variation other than kTimedEventNoVariation is the one the event plays.
bool play_timeline_push_cue(SoundTimeline* t, u32 cue, f32 start, u16 flags, u8 volume,
                            u8 variation = kTimedEventNoVariation);
bool play_timeline_push_cue_at_pos(SoundTimeline* t, u32 cue, const f32* position3, f32 start, f32 value, u8 volume,
                                   u8 variation = kTimedEventNoVariation);
// Seconds of a cue row's variation (resolved in play mode 1); 0 for an
// unbound row.
f32 play_timeline_cue_seconds(u32 cue, u8 variation);
bool play_timeline_push_cue_ending_at(SoundTimeline* t, u32 cue, const f32* position3, f32 end, f32 value);
// The scratch's events by start into the load list (from the upward
// cursor), ordered by end as well; the scratch goes back.
void play_timeline_sort(SoundTimeline* t);
// Starts the cue at once (its reversed rendering when the time line runs
// against its recorded direction), records its voice and keeps the sound
// in the live list. With every voice taken it starts nothing and answers 0,
// but still keeps the event, as the passes skip events then; a full live
// list plays the sound but cannot keep it (counted). The instance's volume
// is the binding's volume × value × volume / 255.
u32 play_timeline_play_cue_now(SoundTimeline* t, const f32* position3, u32 cue, f32 value, u8 volume,
                               u8 variation = kTimedEventNoVariation);
// The listener the positioned events are placed for from now on (its
// half width at or below 0: none).
void play_timeline_set_listener(SoundTimeline* t, const CueListener& listener);
// The song play's listener for a player: its play view, in which the
// positioned sounds lie (view points of the field). A sound pans across
// the lanes (the first lane to the left, the last to the right, the middle
// of the field centred) and falls off beyond the viewport's depth edges
// by how far out it lies.
CueListener play_sound_listener(u32 player);
// The per-frame pass at position x; `backwards`: time went back this frame.
void play_timeline_update(SoundTimeline* t, bool backwards, f32 x);
// Every voice stopped, no mark, both cursors back, the live list empty,
// direction forward.
void play_timeline_clear(SoundTimeline* t);
// The checkpoint keeps the live list's count; the restore cuts the live
// list back to it, orders it by end again and rewinds both lists.
void play_timeline_checkpoint_save(SoundTimeline* t);
void play_timeline_relink(SoundTimeline* t);
