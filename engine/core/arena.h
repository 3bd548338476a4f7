#pragma once
// The memory arena: one committed block with an upward cursor for permanent
// and level data, a downward cursor for scratch that every user gives back
// before returning, and a small two-level segregated-fit heap over its top
// mebibyte.
//
// The cursors are checked against each other. Requests whose size comes
// from loaded data use the *_try calls and fail cleanly (null); engine
// requests that must fit use the *_take calls, which end the process with a
// message when the arena is full.
//
// In AddressSanitizer builds the free space near each cursor is poisoned:
// memory is readable from the moment it is taken until its cursor is moved
// back over it, so a block must not be read after it was given back. The
// poisoned window reaches kArenaPoisonWindow beyond each cursor and grows
// as the cursors move, so a process's start does not pay for shadowing the
// whole block.
#include "engine/core/types.h"
#include "platform/kernel/kernel.h"

constexpr u32 kArenaSize = 0x1C200000;  // 450 MiB, rounded up to the page size
constexpr u32 kHeapPoolSize = 0x100000;  // 1 MiB
// Free space poisoned beyond each cursor in AddressSanitizer builds.
constexpr u32 kArenaPoisonWindow = 0x400000;  // 4 MiB

// ---- Two-level segregated-fit heap ------------------------------------------------

constexpr u32 kTlsfFirstLevels = 24;
constexpr u32 kTlsfSecondLevels = 32;

struct TlsfBlock {
  TlsfBlock* prev_phys;  // valid only when the previous block is free
  size_t size;           // payload size | bit 0 free | bit 1 previous free
  TlsfBlock* next_free;
  TlsfBlock* prev_free;
};

struct TlsfHeap {
  u8* pool;
  size_t pool_size;
  TlsfBlock null_block;  // ends every free list
  u32 fl_bitmap;
  u32 sl_bitmap[kTlsfFirstLevels];
  TlsfBlock* heads[kTlsfFirstLevels][kTlsfSecondLevels];
  CRITICAL_SECTION lock;
};

// Sets the heap up over a pool (16-aligned start, size a multiple of 16).
void mem_tlsf_init(TlsfHeap* heap, void* pool, size_t bytes);
// Aligned (16) allocation; null when the request cannot be met, and then
// the heap is unchanged. The caller holds the heap's lock.
void* mem_tlsf_alloc(TlsfHeap* heap, size_t bytes);
// Release (null does nothing). The caller holds the heap's lock.
void mem_tlsf_free(void* block, TlsfHeap* heap);
// Payload size recorded for an allocated block.
size_t mem_tlsf_block_size(const void* block);

// ---- Arena ---------------------------------------------------------------------------

struct MemoryArena {
  size_t size;      // block size, a multiple of the page size
  u8* up;           // next free byte at the bottom end
  u8* down;         // lowest byte in use at the top end
  u8* base;         // start of the block
  size_t top_offset;  // size - 16
  u8* heap_pool;    // start of the heap pool; the downward cursor starts here
  TlsfHeap heap;
  // Sanitizer bookkeeping: everything ever poisoned lies in
  // [base, poisoned_up_end) or [poisoned_down_begin, heap_pool), and those
  // are what release hands back. Unused in other builds.
  u8* poisoned_up_end;
  u8* poisoned_down_begin;
};

// The program's arena, created before main and released at exit.
extern MemoryArena g_arena;

// Commits the block and sets the cursors and the heap up. False when the
// block cannot be committed.
bool mem_arena_create(MemoryArena* arena, size_t size);
void mem_arena_release(MemoryArena* arena);

// Bytes between the two cursors.
inline size_t mem_arena_free_bytes(const MemoryArena* arena) {
  return static_cast<size_t>(arena->down - arena->up);
}

// Upward allocation. align is a power of two.
void* mem_up_try(MemoryArena* arena, size_t bytes, size_t align);
void* mem_up_take(MemoryArena* arena, size_t bytes, size_t align);
inline u8* mem_up_mark(const MemoryArena* arena) { return arena->up; }
void mem_up_restore(MemoryArena* arena, u8* mark);

// Downward (scratch) allocation. Scratch blocks nest strictly.
void* mem_scratch_try(MemoryArena* arena, size_t bytes, size_t align);
void* mem_scratch_take(MemoryArena* arena, size_t bytes, size_t align);
inline u8* mem_scratch_mark(const MemoryArena* arena) { return arena->down; }
void mem_scratch_restore(MemoryArena* arena, u8* mark);

// Gives scratch back when the scope ends.
class ScratchScope {
 public:
  explicit ScratchScope(MemoryArena* arena = &g_arena) : arena_(arena), mark_(arena->down) {}
  ~ScratchScope() { mem_scratch_restore(arena_, mark_); }
  ScratchScope(const ScratchScope&) = delete;
  ScratchScope& operator=(const ScratchScope&) = delete;

 private:
  MemoryArena* arena_;
  u8* mark_;
};

// Gives short-lived upward blocks back when the scope ends.
class UpwardScope {
 public:
  explicit UpwardScope(MemoryArena* arena = &g_arena) : arena_(arena), mark_(arena->up) {}
  ~UpwardScope() { mem_up_restore(arena_, mark_); }
  UpwardScope(const UpwardScope&) = delete;
  UpwardScope& operator=(const UpwardScope&) = delete;

 private:
  MemoryArena* arena_;
  u8* mark_;
};

// The explicit heap allocation helpers: the global allocation and release
// path of the design (lock, TLSF, unlock). The process-wide operator new is
// not replaced: the C++ runtime, the stand-ins and the test framework need
// more than the heap's mebibyte. Code that the design routes to the global
// operators (file devices, the level handler, the remote-controller layer)
// calls these.
void* mem_heap_alloc(size_t bytes, MemoryArena* arena = &g_arena);
void mem_heap_free(void* block, MemoryArena* arena = &g_arena);
