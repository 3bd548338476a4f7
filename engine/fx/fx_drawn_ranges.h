#pragma once
// Which of a frame's queued effect packets the particle draw drew: the
// command-arena ranges the frame's draws wrote, in the order written (the
// arena's cursor only rises within a frame). A range counts as drawn once,
// when the particle draw first reports a packet inside it; the table
// belongs to one frame and the next frame's first range starts it afresh.

#include "engine/core/types.h"

struct PacketDrawRange {
  const u8* from;
  const u8* to;
  u8 drawn;
};

template <u32 N>
struct PacketDrawRanges {
  PacketDrawRange ranges[N];
  u32 count;
  u32 frame;  // the frame counter the ranges belong to

  // [from, to) of the frame; false when the table is full.
  bool add(const u8* from, const u8* to, u32 frame_now) {
    if (count != 0 && frame != frame_now) count = 0;
    frame = frame_now;
    if (count == N) return false;
    ranges[count++] = PacketDrawRange{from, to, 0};
    return true;
  }

  // True the first time a packet inside one of this frame's ranges is
  // reported.
  bool report(const void* packet, u32 frame_now) {
    if (count == 0 || frame != frame_now || packet == nullptr) return false;
    const auto* at = static_cast<const u8*>(packet);
    // The last range beginning at or before the packet is the only one
    // that can hold it.
    u32 lo = 0, hi = count;
    while (lo < hi) {
      const u32 mid = (lo + hi) / 2;
      if (ranges[mid].from <= at) {
        lo = mid + 1;
      } else {
        hi = mid;
      }
    }
    if (lo == 0) return false;
    PacketDrawRange& r = ranges[lo - 1];
    if (at >= r.to || r.drawn != 0) return false;
    r.drawn = 1;
    return true;
  }
};
