#include "game/environments/segring.h"

#include <algorithm>

#include "engine/core/arena.h"

bool env_segring_init(SegmentRing* ring, u32 n, u32 k) {
  *ring = SegmentRing{};
  if (n == 0) return false;
  u8* mark = mem_up_mark(&g_arena);
  auto* slots = static_cast<SegmentSlot*>(mem_up_try(&g_arena, size_t{n} * kSegmentSlotBytes, 16));
  u8* items = slots != nullptr ? static_cast<u8*>(mem_up_try(&g_arena, size_t{n} * k * kSegmentItemBytes, 16)) : nullptr;
  if (slots == nullptr || (items == nullptr && k != 0)) {
    mem_up_restore(&g_arena, mark);
    return false;
  }
  for (u32 i = 0; i < n; ++i) {
    slots[i] = SegmentSlot{};
    slots[i].items = items != nullptr ? items + size_t{i} * k * kSegmentItemBytes : nullptr;
  }
  ring->capacity = n;
  ring->slots = slots;
  return true;
}

namespace {

// Appends the slots o .. o + count - 1 (wrapping to slot 0) as one or two
// runs; empty runs are not written.
u32 segring_runs(const SegmentRing& ring, SegmentRun* out, u32 written, u32 o, u32 count, i64 first) {
  if (count == 0) return written;
  const u32 f = std::min(ring.capacity - o, count);
  out[written++] = SegmentRun{ring.slots + o, f, static_cast<i32>(first)};
  if (count > f) out[written++] = SegmentRun{ring.slots, count - f, static_cast<i32>(first + f)};
  return written;
}

}  // namespace

u32 env_segring_advance(SegmentRing* ring, SegmentRun* out, i32 a, u32 b) {
  SegmentRing& r = *ring;
  const u32 c = r.capacity;
  if (c == 0 || r.slots == nullptr) return 0;
  b = std::min(b, c);
  u32 written = 0;
  // Backwards: d segments come before the window.
  if (a < r.first) {
    u64 d = static_cast<u64>(static_cast<i64>(r.first) - a);
    if (b < d) {
      // Nothing shared: the window restarts where it stands.
      r.used = b;
      d = b;
    } else {
      // d ≤ b ≤ c: give up the window's end so that d new slots fit.
      if (c - r.used < d) r.used = c - static_cast<u32>(d);
      r.used += static_cast<u32>(d);
      r.start = (r.start + c - static_cast<u32>(d)) % c;
    }
    r.first = a;
    written = segring_runs(r, out, written, r.start, static_cast<u32>(d), a);
  }
  // Forwards: h segments are missing at the end.
  const i64 end = static_cast<i64>(r.first) + r.used;
  const i64 want = static_cast<i64>(a) + b;
  if (end < want) {
    u64 h = static_cast<u64>(want - end);
    if (c - r.used < h) {
      if (static_cast<i64>(a) - r.first < r.used) {
        // The new window starts inside the old one: drop from the front.
        const u32 k = static_cast<u32>(h + r.used - c);
        r.used -= k;
        r.start = (r.start + k) % c;
        r.first += static_cast<i32>(k);
      } else {
        r.start = 0;
        r.used = 0;
        r.first = a;
        h = b;
      }
    }
    const u32 o = (r.start + r.used) % c;
    const i64 first = static_cast<i64>(r.first) + r.used;
    r.used += static_cast<u32>(h);
    written = segring_runs(r, out, written, o, static_cast<u32>(h), first);
  }
  return written;
}

SegmentSlot* env_segring_slot(const SegmentRing& ring, i32 segment) {
  const i64 offset = static_cast<i64>(segment) - ring.first;
  if (ring.capacity == 0 || offset < 0 || offset >= ring.used) return nullptr;
  return ring.slots + (ring.start + static_cast<u64>(offset)) % ring.capacity;
}
