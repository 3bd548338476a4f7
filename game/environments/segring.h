#pragma once
// Segment rings: a window of consecutive numbered segments (cells) of
// procedural scenery kept in a fixed ring of 80-byte slots, so that only
// the segments entering the window are built when it moves with song time,
// forwards or backwards. The ring keeps slot positions and segment numbers
// only; the owner fills the slots that `env_segring_advance` reports and
// finds segment i in slot (start + i - first) mod capacity. The window never
// shrinks at its far end, so it can hold more segments than were asked for.
#include <cstddef>

#include "engine/core/types.h"

// A slot: its own item array (k items of 80 bytes, set at init) first; the
// rest is the owner's.
constexpr u32 kSegmentSlotBytes = 80;
constexpr u32 kSegmentItemBytes = 80;
struct SegmentSlot {
  u8* items;
  u32 count;    // the owner's: items written
  i32 segment;  // the owner's: the segment the slot was filled with
  u8 owner[64];
};
static_assert(sizeof(SegmentSlot) == kSegmentSlotBytes && offsetof(SegmentSlot, items) == 0);

struct SegmentRing {
  u32 start;     // slot of the window's first segment
  u32 used;      // slots in the window
  u32 capacity;  // slots
  SegmentSlot* slots;
  i32 first;     // segment held in slot start
};

// Slots whose segments are new: never wraps past the last slot.
struct SegmentRun {
  SegmentSlot* slot;
  u32 count;
  i32 first;  // segment of the run's first slot
};
constexpr u32 kSegmentRunsMax = 4;

// n slots, then n × k items of 80 bytes, from the arena's upward cursor
// (16-aligned), each slot's item array in slot order. False (nothing kept
// taken) for n = 0 or when the arena has no room.
bool env_segring_init(SegmentRing* ring, u32 n, u32 k);

// Moves the window to cover segments a .. a + b - 1 (b clamped to the
// capacity): the backward step, then the forward step (both apply when a
// backward move's new end passes the old end). Writes the runs of slots
// whose segments are new into out (kSegmentRunsMax at most) and returns
// their count.
u32 env_segring_advance(SegmentRing* ring, SegmentRun* out, i32 a, u32 b);

// The slot of a segment inside the window; null outside it.
SegmentSlot* env_segring_slot(const SegmentRing& ring, i32 segment);
