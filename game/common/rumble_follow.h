#pragma once
// Timed rumble lists: pad vibration given as events {time, strength,
// duration} sorted by time, followed by a cursor in either direction of
// time. An event holds its strength until 0.1 s before its duration runs
// out and then falls to 0; the list's level at a time is the largest of
// its begun events. The cursor only skips events that ended more than the
// list's largest duration ago, so any time can be asked after any other.
#include "engine/core/types.h"

struct RumbleRecord {
  f32 strength;
  f32 duration;  // seconds
};
struct RumbleEvent {
  f32 time;  // seconds
  RumbleRecord record;
};
static_assert(sizeof(RumbleEvent) == 12);

struct RumbleList {
  RumbleEvent* events;  // sorted by time
  u32 count;
  u32 cursor;
  f32 largest_duration;
};

// The rumble level at `time`: the cursor moves back while the time lies
// before the previous event's time + the largest duration and on while it
// lies past the current event's time + the largest duration; then the
// largest strength x clamp((duration - (time - event time)) x 10, 0, 1) over
// the begun events from the cursor on (0 when none). `backwards` tells the
// direction of time; the cursor finds its place either way.
f32 play_rumble_follow(RumbleList* list, f32 time, bool backwards);

// Sorts the events by time (stable) and sets the largest duration; the
// cursor goes back to 0.
void play_rumble_list_prepare(RumbleList* list);
