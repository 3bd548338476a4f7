/*
 * Finds the strongest vibration active at a given time. Prepare must run after the events are
 * filled or changed, because follow relies on their order and on the largest duration; follow then
 * leaves its place in the list's cursor for the next call.
 */
#include "game/common/rumble_follow.h"

#include <algorithm>

namespace {

f32 clamp01(f32 v) { return v < 0.0f ? 0.0f : (v > 1.0f ? 1.0f : v); }

}  // namespace

f32 play_rumble_follow(RumbleList* list, f32 time, bool backwards) {
  // The last test rejects NaN, which compares unequal to itself.
  if (list == nullptr || list->events == nullptr || list->count == 0 || !(time == time)) return 0.0f;
  const RumbleEvent* e = list->events;
  const f32 span = list->largest_duration;
  u32 c = list->cursor < list->count ? list->cursor : list->count - 1;
  // Either direction is walked: a jump (a restart, a skip) lands right too.
  (void)backwards;
  while (c > 0 && time < e[c - 1].time + span) --c;
  while (c + 1 < list->count && time > e[c].time + span) ++c;
  list->cursor = c;
  f32 level = 0.0f;
  for (u32 i = c; i < list->count && e[i].time <= time; ++i) {
    // Strength 0.8 and duration 0.5, asked 0.46 s after the start, gives 0.8 x 0.4 = 0.32. Ended
    // events clamp to 0.
    const f32 v = e[i].record.strength * clamp01((e[i].record.duration - (time - e[i].time)) * 10.0f);
    if (v > level) level = v;
  }
  return level;
}

void play_rumble_list_prepare(RumbleList* list) {
  if (list == nullptr || list->events == nullptr) return;
  std::stable_sort(list->events, list->events + list->count,
                   [](const RumbleEvent& a, const RumbleEvent& b) { return a.time < b.time; });
  f32 largest = 0.0f;
  for (u32 i = 0; i < list->count; ++i) largest = std::max(largest, list->events[i].record.duration);
  list->largest_duration = largest;
  list->cursor = 0;
}
