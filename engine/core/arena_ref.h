#pragma once
// ArenaRef: a 32-bit reference held inside data loaded into the memory
// arena (archive header block, database blobs). It counts bytes from the
// arena's base, so every address inside the arena fits in 32 bits whatever
// the pointer size; "making an offset absolute" means adding the arena
// offset of the block it was counted from (rebase).
//
// Every resolution is bounds-checked: a reference resolves to an address
// only when the whole referenced range lies inside the given span (or the
// arena) and is aligned for the type; otherwise the result is null. Loaded
// data is untrusted until validated, and even then a wrong reference can
// never reach outside its span.
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/types.h"

// A range of the arena: offsets [begin, end) from its base.
struct ArenaSpan {
  u32 begin;
  u32 end;

  bool contains(u64 offset, u64 bytes) const {
    return offset >= begin && offset <= end && bytes <= end - offset;
  }
};

// The whole arena as a span.
inline ArenaSpan arena_span_all() { return ArenaSpan{0, static_cast<u32>(g_arena.size)}; }

// The span of [p, p + bytes) when it lies inside the arena, else an empty span.
inline ArenaSpan arena_span_of(const void* p, u64 bytes) {
  const u8* b = static_cast<const u8*>(p);
  if (b < g_arena.base || b > g_arena.base + g_arena.size) return ArenaSpan{0, 0};
  const u64 off = static_cast<u64>(b - g_arena.base);
  if (bytes > g_arena.size - off) return ArenaSpan{0, 0};
  return ArenaSpan{static_cast<u32>(off), static_cast<u32>(off + bytes)};
}

// Arena offset of an address inside the arena (0 for null).
inline u32 arena_offset_of(const void* p) {
  return p == nullptr ? 0u : static_cast<u32>(static_cast<const u8*>(p) - g_arena.base);
}

template <class T>
struct ArenaRef {
  u32 offset;  // bytes from the arena's base; what 0 means is the field's own rule

  bool none() const { return offset == 0; }

  // The address of count consecutive T, or null when they do not lie
  // wholly inside span or are misaligned.
  T* in(const ArenaSpan& span, u64 count = 1) const {
    if (!span.contains(offset, count * sizeof(T))) return nullptr;
    u8* p = g_arena.base + offset;
    if (reinterpret_cast<uintptr_t>(p) % alignof(T) != 0) return nullptr;
    return reinterpret_cast<T*>(p);
  }

  // The same, checked against the whole arena.
  T* get(u64 count = 1) const { return in(arena_span_all(), count); }

  // Adds the arena offset of the block the stored offset counts from.
  void rebase(u32 base) { offset += base; }

  static ArenaRef of(const T* p) { return ArenaRef{arena_offset_of(p)}; }
};

static_assert(sizeof(ArenaRef<u8>) == 4 && alignof(ArenaRef<u8>) == 4);

// Length of the terminated text at ref when the terminator lies inside
// span, else -1.
inline i64 arena_text_length(ArenaRef<char> ref, const ArenaSpan& span) {
  if (!span.contains(ref.offset, 1)) return -1;
  const char* p = reinterpret_cast<const char*>(g_arena.base + ref.offset);
  const void* nul = std::memchr(p, 0, span.end - ref.offset);
  return nul == nullptr ? -1 : static_cast<const char*>(nul) - p;
}
