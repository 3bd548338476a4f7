#include "engine/core/arena.h"

#include <cstring>

#include "engine/core/bits.h"
#include "engine/core/fatal.h"

#if defined(__SANITIZE_ADDRESS__)
#define ZV_ARENA_POISON 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_ARENA_POISON 1
#endif
#endif

#if defined(ZV_ARENA_POISON)
#include <sanitizer/asan_interface.h>
#endif

// ---- Two-level segregated-fit heap --------------------------------------------------
//
// Block layout: {previous physical block, size word} then the payload. The
// previous-block field of a block lies in the last word of the previous
// block's payload and is valid only while that block is free. Free blocks
// keep their list links at the start of the payload. The size word holds the
// payload size with bit 0 = this block free and bit 1 = previous block free.

namespace {

constexpr size_t kFreeBit = 1;
constexpr size_t kPrevFreeBit = 2;
constexpr size_t kOverhead = sizeof(size_t);  // the size word of a used block
constexpr size_t kPayloadOffset = offsetof(TlsfBlock, size) + sizeof(size_t);
constexpr size_t kMinPayload = sizeof(TlsfBlock) - sizeof(TlsfBlock*);  // links + next's back pointer
constexpr size_t kMaxRequest = size_t{1} << 30;
constexpr size_t kAlign = 16;
constexpr size_t kSmallBlock = 128;
constexpr size_t kHeadPayload = 16;
constexpr u32 kSlLog2 = 5;
static_assert(kMinPayload == 3 * sizeof(void*));

size_t block_size(const TlsfBlock* b) { return b->size & ~(kFreeBit | kPrevFreeBit); }
bool block_is_free(const TlsfBlock* b) { return (b->size & kFreeBit) != 0; }

u8* block_payload(TlsfBlock* b) { return reinterpret_cast<u8*>(b) + kPayloadOffset; }
TlsfBlock* block_from_payload(const void* p) {
  return reinterpret_cast<TlsfBlock*>(const_cast<u8*>(static_cast<const u8*>(p)) - kPayloadOffset);
}
TlsfBlock* block_next(TlsfBlock* b) {
  return reinterpret_cast<TlsfBlock*>(block_payload(b) + block_size(b) - kOverhead);
}

// Links the next block back to this one and returns it.
TlsfBlock* block_link_next(TlsfBlock* b) {
  TlsfBlock* next = block_next(b);
  next->prev_phys = b;
  return next;
}

int fls_size(size_t v) { return v == 0 ? -1 : 63 - __builtin_clzll(v); }

// Size class of a block being inserted.
void mapping_insert(size_t s, u32* fl, u32* sl) {
  if (s < kSmallBlock) {
    *fl = 0;
    *sl = static_cast<u32>(s / 4);
  } else {
    const int f = fls_size(s);
    *sl = static_cast<u32>((s >> (f - static_cast<int>(kSlLog2))) ^ (1u << kSlLog2));
    *fl = static_cast<u32>(f - 6);
  }
}

// Size class to search for a request: rounded up so that any block of the
// class found is large enough.
void mapping_search(size_t s, u32* fl, u32* sl) {
  if (s >= 32) s += (size_t{1} << (fls_size(s) - static_cast<int>(kSlLog2))) - 1;
  mapping_insert(s, fl, sl);
}

// The class pair (first level, second level) of a size.
struct SizeClass {
  u32 fl;
  u32 sl;
};

SizeClass class_of(size_t s) {
  u32 fl, sl;
  mapping_insert(s, &fl, &sl);
  return {fl, sl};
}

void remove_free(TlsfHeap* h, TlsfBlock* b, SizeClass c) {
  TlsfBlock* prev = b->prev_free;
  TlsfBlock* next = b->next_free;
  next->prev_free = prev;
  prev->next_free = next;
  if (h->heads[c.fl][c.sl] == b) {
    h->heads[c.fl][c.sl] = next;
    if (next == &h->null_block) {
      const u32 sl_map = h->sl_bitmap[c.fl] & ~(1u << c.sl);
      h->sl_bitmap[c.fl] = sl_map;
      if (sl_map == 0) h->fl_bitmap &= ~(1u << c.fl);
    }
  }
}

void insert_free(TlsfHeap* h, TlsfBlock* b, SizeClass c) {
  TlsfBlock* current = h->heads[c.fl][c.sl];
  b->next_free = current;
  b->prev_free = &h->null_block;
  current->prev_free = b;
  h->heads[c.fl][c.sl] = b;
  h->fl_bitmap |= 1u << c.fl;
  h->sl_bitmap[c.fl] |= 1u << c.sl;
}

void block_insert(TlsfHeap* h, TlsfBlock* b) { insert_free(h, b, class_of(block_size(b))); }

}  // namespace

void mem_tlsf_init(TlsfHeap* h, void* pool, size_t bytes) {
  h->pool = static_cast<u8*>(pool);
  h->pool_size = bytes;
  h->null_block.next_free = &h->null_block;
  h->null_block.prev_free = &h->null_block;
  h->null_block.prev_phys = nullptr;
  h->null_block.size = 0;
  h->fl_bitmap = 0;
  for (u32 i = 0; i < kTlsfFirstLevels; ++i) {
    h->sl_bitmap[i] = 0;
    for (u32 j = 0; j < kTlsfSecondLevels; ++j) h->heads[i][j] = &h->null_block;
  }
  // A used block of kHeadPayload bytes heads the pool and is never given
  // back; its previous-block field lies before the pool and is never used.
  // It puts the free block's payload, and so every payload split from it
  // (a payload and the size word after it span a multiple of 16), on a
  // 16-byte boundary: no request pays for an alignment gap. One free block
  // over the rest; a zero-sized used sentinel ends the pool.
  auto* head = reinterpret_cast<TlsfBlock*>(h->pool - kOverhead);
  head->size = kHeadPayload;
  auto* block = block_next(head);
  block->size = (bytes - kHeadPayload - 3 * kOverhead) | kFreeBit;
  block_insert(h, block);
  TlsfBlock* sentinel = block_link_next(block);
  sentinel->size = kPrevFreeBit;
}

void* mem_tlsf_alloc(TlsfHeap* h, size_t bytes) {
  if (bytes > kMaxRequest) return nullptr;
  // Payload sizes keep the next block's payload on a 16-byte boundary too,
  // so back-to-back allocations need no alignment gaps.
  const size_t wanted = bytes < kMinPayload ? kMinPayload : bytes;
  const size_t r = core_align_up<uintptr_t>(wanted + kOverhead, kAlign) - kOverhead;

  // The first non-empty list of the request's class or above.
  u32 fl, sl;
  mapping_search(r, &fl, &sl);
  if (fl >= kTlsfFirstLevels) return nullptr;
  u32 sl_map = h->sl_bitmap[fl] & (~0u << sl);
  if (sl_map == 0) {
    const u32 fl_map = h->fl_bitmap & (~0u << (fl + 1));  // fl + 1 < 32
    if (fl_map == 0) return nullptr;
    fl = static_cast<u32>(__builtin_ctz(fl_map));
    sl_map = h->sl_bitmap[fl];
  }
  sl = static_cast<u32>(__builtin_ctz(sl_map));
  TlsfBlock* b = h->heads[fl][sl];
  if (b == &h->null_block) return nullptr;

  // The found block heads its list: take it off. Its payload is on a
  // 16-byte boundary already (see mem_tlsf_init).
  TlsfBlock* next_free = b->next_free;
  next_free->prev_free = &h->null_block;
  h->heads[fl][sl] = next_free;
  if (next_free == &h->null_block) {
    const u32 rest_map = h->sl_bitmap[fl] & ~(1u << sl);
    h->sl_bitmap[fl] = rest_map;
    if (rest_map == 0) h->fl_bitmap &= ~(1u << fl);
  }

  // Give the tail back when it can hold a block of its own. The block's
  // neighbours are used (free blocks never touch), so the tail needs no
  // merging, and the block after the tail already knows its previous block
  // is free.
  const size_t size = block_size(b);
  if (size >= r + sizeof(TlsfBlock)) {
    auto* rest = reinterpret_cast<TlsfBlock*>(block_payload(b) + r - kOverhead);
    const size_t rest_size = size - (r + kOverhead);
    rest->size = rest_size | kFreeBit;
    auto* after = reinterpret_cast<TlsfBlock*>(block_payload(rest) + rest_size - kOverhead);
    after->prev_phys = rest;
    b->size = r | (b->size & kPrevFreeBit);
    insert_free(h, rest, class_of(rest_size));
  } else {
    TlsfBlock* next = block_next(b);
    next->size &= ~kPrevFreeBit;
    b->size &= ~kFreeBit;
  }
  return block_payload(b);
}

void mem_tlsf_free(void* ptr, TlsfHeap* h) {
  if (ptr == nullptr) return;
  TlsfBlock* b = block_from_payload(ptr);
  size_t size = block_size(b);
  TlsfBlock* next = block_next(b);
  size_t prev_free = b->size & kPrevFreeBit;
  // Merge with the previous block, then the next, when they are free.
  if (prev_free != 0) {
    TlsfBlock* prev = b->prev_phys;
    const size_t prev_size = block_size(prev);
    remove_free(h, prev, class_of(prev_size));
    size += prev_size + kOverhead;
    prev_free = prev->size & kPrevFreeBit;
    b = prev;
  }
  if (block_is_free(next)) {
    const size_t next_size = block_size(next);
    remove_free(h, next, class_of(next_size));
    size += next_size + kOverhead;
    next = block_next(next);
  }
  b->size = size | kFreeBit | prev_free;
  next->prev_phys = b;
  next->size |= kPrevFreeBit;
  insert_free(h, b, class_of(size));
}

size_t mem_tlsf_block_size(const void* ptr) { return block_size(block_from_payload(ptr)); }

// ---- Arena ----------------------------------------------------------------------------------

MemoryArena g_arena;

namespace {

// Creates the program's arena before main; a block that cannot be committed
// ends the process with a message.
struct ArenaLifetime {
  ArenaLifetime() {
    if (!mem_arena_create(&g_arena, kArenaSize)) {
      core_fatal("Zorvane could not reserve its memory. Please close other programs and try again.");
    }
  }
  ~ArenaLifetime() { mem_arena_release(&g_arena); }
};

ArenaLifetime g_arena_lifetime;


// With AddressSanitizer the free space next to each cursor is poisoned, so
// that a read past what was taken is reported instead of finding stale
// bytes. Taking memory unpoisons exactly what was taken; moving a cursor
// back poisons what it hands back. The sanitizer tracks 8-byte granules by
// how many of their first bytes are addressable: a block that ends inside a
// granule leaves the rest of it poisoned, one that starts inside a granule
// makes the granule's head addressable too, and handing back part of a
// granule whose tail is still in use poisons nothing. The heap pool at the
// top is never poisoned.
//
// Only a window of kArenaPoisonWindow beyond each cursor is poisoned, and it
// is widened as the cursor moves on: shadowing the whole block costs a
// write of an eighth of it at creation and again at release, which would
// dominate every short process. The window's far ends lie on granule
// boundaries, so widening never splits a granule. Each side remembers how
// far it ever poisoned, and release unpoisons only that.
enum class ArenaSide { kUp, kDown };

void arena_poison(MemoryArena* a, ArenaSide side, const u8* begin, const u8* end) {
#if defined(ZV_ARENA_POISON)
  if (begin >= end) return;
  ASAN_POISON_MEMORY_REGION(begin, static_cast<size_t>(end - begin));
  // The extents are kept on granule boundaries, rounded outwards, so that
  // a later unpoison covers whole granules the sanitizer may hold poisoned.
  constexpr uintptr_t kGranule = 8;
  if (side == ArenaSide::kUp) {
    auto* e = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(end) + kGranule - 1) & ~(kGranule - 1));
    if (e > a->poisoned_up_end) a->poisoned_up_end = e;
  } else {
    auto* b = reinterpret_cast<u8*>(reinterpret_cast<uintptr_t>(begin) & ~(kGranule - 1));
    if (b < a->poisoned_down_begin) a->poisoned_down_begin = b;
  }
#else
  (void)a;
  (void)side;
  (void)begin;
  (void)end;
#endif
}

// Unpoisons what was taken. Memory beyond both poisoned extents was never
// poisoned, so only the parts inside them are written.
void arena_unpoison(MemoryArena* a, const u8* begin, const u8* end) {
#if defined(ZV_ARENA_POISON)
  const u8* low_end = end < a->poisoned_up_end ? end : a->poisoned_up_end;
  if (begin < low_end) ASAN_UNPOISON_MEMORY_REGION(begin, static_cast<size_t>(low_end - begin));
  const u8* high_begin = begin > a->poisoned_down_begin ? begin : a->poisoned_down_begin;
  if (high_begin < low_end) high_begin = low_end;
  if (high_begin < end) ASAN_UNPOISON_MEMORY_REGION(high_begin, static_cast<size_t>(end - high_begin));
#else
  (void)a;
  (void)begin;
  (void)end;
#endif
}

// Widens the poisoned windows to reach kArenaPoisonWindow beyond each
// cursor, never past the other cursor.
void arena_poison_windows(MemoryArena* a) {
#if defined(ZV_ARENA_POISON)
  constexpr uintptr_t kGranule = 8;
  const uintptr_t up = reinterpret_cast<uintptr_t>(a->up);
  const uintptr_t down = reinterpret_cast<uintptr_t>(a->down);
  const uintptr_t room = down - up;
  const uintptr_t reach = room < kArenaPoisonWindow ? room : kArenaPoisonWindow;

  auto* up_want = reinterpret_cast<u8*>((up + reach) & ~(kGranule - 1));
  if (up_want > a->poisoned_up_end) {
    u8* from = a->poisoned_up_end > a->up ? a->poisoned_up_end : a->up;
    arena_poison(a, ArenaSide::kUp, from, up_want);
  }
  auto* down_want = reinterpret_cast<u8*>((down - reach + kGranule - 1) & ~(kGranule - 1));
  if (down_want < a->poisoned_down_begin) {
    u8* to = a->poisoned_down_begin < a->down ? a->poisoned_down_begin : a->down;
    arena_poison(a, ArenaSide::kDown, down_want, to);
  }
#else
  (void)a;
#endif
}

constexpr const char* kArenaFull = "Zorvane has run out of memory.";

}  // namespace

bool mem_arena_create(MemoryArena* a, size_t size) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  const size_t page = info.dwPageSize != 0 ? info.dwPageSize : 4096;
  const size_t rounded = (size + page - 1) / page * page;
  auto* base = static_cast<u8*>(VirtualAlloc(nullptr, rounded, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
  if (base == nullptr) return false;
  a->size = rounded;
  a->base = base;
  a->top_offset = rounded - 16;
  a->heap_pool = reinterpret_cast<u8*>((reinterpret_cast<uintptr_t>(base) + rounded - 16 - kHeapPoolSize) &
                                       ~uintptr_t{15});
  // The first bytes are never handed out, so an offset of 0 from the base
  // can mean "none" in loaded data.
  a->up = base + 16;
  a->down = a->heap_pool;
  mem_tlsf_init(&a->heap, a->heap_pool, kHeapPoolSize);
  InitializeCriticalSection(&a->heap.lock);
  a->poisoned_up_end = a->base;
  a->poisoned_down_begin = a->heap_pool;
  // The bytes below the upward cursor are never handed out.
  arena_poison(a, ArenaSide::kUp, a->base, a->up);
  arena_poison_windows(a);
  return true;
}

void mem_arena_release(MemoryArena* a) {
  if (a->base == nullptr) return;
  DeleteCriticalSection(&a->heap.lock);
  // The block is unmapped: a later mapping at the same place starts clean.
  arena_unpoison(a, a->base, a->heap_pool);
  a->poisoned_up_end = a->base;
  a->poisoned_down_begin = a->heap_pool;
  a->up = a->base;
  a->down = a->base + a->top_offset;
  VirtualFree(a->base, 0, MEM_RELEASE);
  a->base = nullptr;
}

void* mem_up_try(MemoryArena* a, size_t bytes, size_t align) {
  const uintptr_t p = core_align_up<uintptr_t>(reinterpret_cast<uintptr_t>(a->up), align);
  const uintptr_t limit = reinterpret_cast<uintptr_t>(a->down);
  if (p > limit || bytes > limit - p) return nullptr;
  a->up = reinterpret_cast<u8*>(p + bytes);
  arena_unpoison(a, reinterpret_cast<u8*>(p), a->up);
  arena_poison_windows(a);
  return reinterpret_cast<void*>(p);
}

void* mem_up_take(MemoryArena* a, size_t bytes, size_t align) {
  void* p = mem_up_try(a, bytes, align);
  if (p == nullptr) core_fatal(kArenaFull);
  return p;
}

void mem_up_restore(MemoryArena* a, u8* mark) {
  if (mark < a->up) {
    arena_poison(a, ArenaSide::kUp, mark, a->up);
  } else {
    arena_unpoison(a, a->up, mark);
  }
  a->up = mark;
  arena_poison_windows(a);
}

void* mem_scratch_try(MemoryArena* a, size_t bytes, size_t align) {
  const uintptr_t top = reinterpret_cast<uintptr_t>(a->down);
  const uintptr_t floor = reinterpret_cast<uintptr_t>(a->up);
  if (bytes > top - floor) return nullptr;
  const uintptr_t p = (top - bytes) & ~static_cast<uintptr_t>(align - 1);
  if (p < floor) return nullptr;
  a->down = reinterpret_cast<u8*>(p);
  arena_unpoison(a, a->down, a->down + bytes);
  arena_poison_windows(a);
  return reinterpret_cast<void*>(p);
}

void* mem_scratch_take(MemoryArena* a, size_t bytes, size_t align) {
  void* p = mem_scratch_try(a, bytes, align);
  if (p == nullptr) core_fatal(kArenaFull);
  return p;
}

void mem_scratch_restore(MemoryArena* a, u8* mark) {
  if (mark > a->down) {
    arena_poison(a, ArenaSide::kDown, a->down, mark);
  } else {
    arena_unpoison(a, mark, a->down);
  }
  a->down = mark;
  arena_poison_windows(a);
}

void* mem_heap_alloc(size_t bytes, MemoryArena* a) {
  EnterCriticalSection(&a->heap.lock);
  void* p = mem_tlsf_alloc(&a->heap, bytes);
  LeaveCriticalSection(&a->heap.lock);
  return p;
}

void mem_heap_free(void* block, MemoryArena* a) {
  if (block == nullptr) return;
  EnterCriticalSection(&a->heap.lock);
  mem_tlsf_free(block, &a->heap);
  LeaveCriticalSection(&a->heap.lock);
}
