#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/arena.h"
#include "platform/kernel/harness.h"
#include "tests/support/child.h"

namespace {

// A small arena per test keeps the cases independent of the program's.
class Arena : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(mem_arena_create(&arena_, 4 << 20)); }
  void TearDown() override { mem_arena_release(&arena_); }
  MemoryArena arena_{};
};

TEST_F(Arena, LayoutPutsTheHeapAtTheTopAndCursorsApart) {
  EXPECT_EQ(arena_.size % 4096, 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(arena_.heap_pool) % 16, 0u);
  EXPECT_LE(arena_.heap_pool + kHeapPoolSize, arena_.base + arena_.size - 16);
  EXPECT_EQ(arena_.down, arena_.heap_pool);
  EXPECT_GT(arena_.up, arena_.base);  // offset 0 is never handed out
}

TEST_F(Arena, NestedScratchRestoresTheCursorExactly) {
  u8* const start = mem_scratch_mark(&arena_);
  {
    ScratchScope outer(&arena_);
    void* a = mem_scratch_take(&arena_, 100, 16);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
    u8* const mid = mem_scratch_mark(&arena_);
    {
      ScratchScope inner(&arena_);
      void* b = mem_scratch_take(&arena_, 7, 64);
      EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 64, 0u);
      EXPECT_LT(static_cast<u8*>(b), static_cast<u8*>(a));
    }
    EXPECT_EQ(mem_scratch_mark(&arena_), mid);
  }
  EXPECT_EQ(mem_scratch_mark(&arena_), start);
}

TEST_F(Arena, UpwardAllocationAlignsAndRestoresToAMark) {
  u8* const mark = mem_up_mark(&arena_);
  void* a = mem_up_take(&arena_, 3, 1);
  void* b = mem_up_take(&arena_, 8, 32);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
  EXPECT_GT(b, a);
  mem_up_restore(&arena_, mark);
  EXPECT_EQ(mem_up_mark(&arena_), mark);
}

TEST_F(Arena, DataSizedRequestsThatDoNotFitFailWithoutMovingACursor) {
  const size_t free_bytes = mem_arena_free_bytes(&arena_);
  u8* const up = arena_.up;
  u8* const down = arena_.down;
  EXPECT_EQ(mem_up_try(&arena_, free_bytes + 1, 1), nullptr);
  EXPECT_EQ(mem_up_try(&arena_, SIZE_MAX - 8, 16), nullptr);
  EXPECT_EQ(mem_scratch_try(&arena_, free_bytes + 1, 1), nullptr);
  EXPECT_EQ(mem_scratch_try(&arena_, SIZE_MAX, 16), nullptr);
  EXPECT_EQ(arena_.up, up);
  EXPECT_EQ(arena_.down, down);
  // Exactly the free space fits, and then nothing more from either side.
  EXPECT_NE(mem_up_try(&arena_, free_bytes, 1), nullptr);
  EXPECT_EQ(mem_scratch_try(&arena_, 1, 1), nullptr);
}

TEST(ArenaCreate, ABlockThatCannotBeCommittedIsReported) {
  MemoryArena arena{};
  plat::harness::fail_virtual_alloc(1);
  EXPECT_FALSE(mem_arena_create(&arena, 1 << 20));
  EXPECT_EQ(arena.base, nullptr);
  mem_arena_release(&arena);  // nothing to release
}

TEST_F(Arena, EngineRequestThatCannotFitIsFatal) {
  const auto r = zvtest::run_in_child([&] {
    mem_up_take(&arena_, mem_arena_free_bytes(&arena_) + 1, 1);
    return 0;
  });
  EXPECT_TRUE(r.exited);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("[Zorvane] Zorvane has run out of memory."), std::string::npos);
}

// ---- Poisoned free space (AddressSanitizer builds) -------------------------------

#if defined(__SANITIZE_ADDRESS__)
#define ZV_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZV_TEST_ASAN 1
#endif
#endif

// Reads one byte as the program would; a poisoned byte ends the process
// with the sanitizer's report.
u8 read_byte(const u8* p) { return *static_cast<const volatile u8*>(p); }

class ArenaPoison : public Arena {
 protected:
  void SetUp() override {
#if !defined(ZV_TEST_ASAN)
    GTEST_SKIP() << "the free space is poisoned only in AddressSanitizer builds";
#endif
    Arena::SetUp();
  }
};

TEST_F(ArenaPoison, TakenMemoryReadsAndWritesFreely) {
  for (size_t n : {size_t{1}, size_t{13}, size_t{16}, size_t{1000}}) {
    auto* up = static_cast<u8*>(mem_up_take(&arena_, n, 1));
    std::memset(up, 0x5A, n);
    ScratchScope scope(&arena_);
    auto* scratch = static_cast<u8*>(mem_scratch_take(&arena_, n, 16));
    std::memset(scratch, 0xA5, n);
    for (size_t k = 0; k < n; ++k) ASSERT_EQ(read_byte(up + k) ^ read_byte(scratch + k), 0xFF) << n;
  }
  // Blocks packed back to back, each starting inside the previous one's last
  // eight bytes, stay whole.
  auto* a = static_cast<u8*>(mem_up_take(&arena_, 3, 1));
  auto* b = static_cast<u8*>(mem_up_take(&arena_, 5, 1));
  auto* c = static_cast<u8*>(mem_up_take(&arena_, 2, 2));
  std::memset(a, 1, 3);
  std::memset(b, 2, 5);
  std::memset(c, 3, 2);
  EXPECT_EQ(read_byte(a) + read_byte(b + 4) + read_byte(c + 1), 6);
  // The heap at the top of the arena is not the cursors' free space.
  auto* h = static_cast<u8*>(mem_heap_alloc(100, &arena_));
  ASSERT_NE(h, nullptr);
  std::memset(h, 7, 100);
  EXPECT_EQ(read_byte(h + 99), 7);
  mem_heap_free(h, &arena_);
}

TEST_F(ArenaPoison, ReadsPastWhatWasTakenAreReported) {
  struct Case {
    const char* what;
    const u8* (*read_at)(MemoryArena* arena);
  };
  const Case cases[] = {
      {"one past an upward block",
       [](MemoryArena* a) -> const u8* { return static_cast<u8*>(mem_up_take(a, 13, 1)) + 13; }},
      {"one past an upward block that ends on an eight-byte boundary",
       [](MemoryArena* a) -> const u8* { return static_cast<u8*>(mem_up_take(a, 16, 16)) + 16; }},
      {"an upward block given back to its mark",
       [](MemoryArena* a) -> const u8* {
         u8* const mark = mem_up_mark(a);
         auto* p = static_cast<u8*>(mem_up_take(a, 64, 16));
         mem_up_restore(a, mark);
         return p + 8;
       }},
      {"one before a scratch block",
       [](MemoryArena* a) -> const u8* { return static_cast<u8*>(mem_scratch_take(a, 24, 16)) - 1; }},
      {"a scratch block given back",
       [](MemoryArena* a) -> const u8* {
         u8* p;
         {
           ScratchScope scope(a);
           p = static_cast<u8*>(mem_scratch_take(a, 100, 16));
           std::memset(p, 1, 100);
         }
         return p + 50;
       }},
      {"the free space between the cursors",
       [](MemoryArena* a) -> const u8* { return mem_up_mark(a) + (mem_arena_free_bytes(a) / 2); }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(read_byte(c.read_at(&arena_)), "use-after-poison") << c.what;
  }
}

TEST_F(ArenaPoison, ReleasedArenaLeavesNoPoisonBehind) {
  // The block is unmapped at release; a later mapping at the same place must
  // not inherit the poison of its free space.
  u8* const base = arena_.base;
  const size_t size = arena_.size;
  mem_arena_release(&arena_);
  ASSERT_TRUE(mem_arena_create(&arena_, 4 << 20));
  if (arena_.base != base || arena_.size != size) GTEST_SKIP() << "the block was mapped elsewhere";
  mem_arena_release(&arena_);
  void* again = mmap(base, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  ASSERT_EQ(again, base);
  EXPECT_EQ(read_byte(base + size / 2), 0);
  munmap(again, size);
  ASSERT_TRUE(mem_arena_create(&arena_, 4 << 20));
}

// Only a window beyond each cursor is kept poisoned, so the window must move
// with a cursor that goes far, and release must clear whatever was ever
// poisoned, wherever the cursors went.
TEST_F(ArenaPoison, TheWindowsFollowCursorsThatMoveFarAndReleaseClearsAll) {
  MemoryArena big{};
  constexpr size_t kBig = 8 * size_t{kArenaPoisonWindow};
  ASSERT_TRUE(mem_arena_create(&big, kBig));
  const size_t far = 3 * size_t{kArenaPoisonWindow};
  struct Case {
    const char* what;
    const u8* (*read_at)(MemoryArena* arena, size_t far);
  };
  const Case cases[] = {
      {"one past an upward block that ends beyond the first window",
       [](MemoryArena* a, size_t n) -> const u8* { return static_cast<u8*>(mem_up_take(a, n, 16)) + n; }},
      {"one before a scratch block that starts beyond the first window",
       [](MemoryArena* a, size_t n) -> const u8* { return static_cast<u8*>(mem_scratch_take(a, n, 16)) - 1; }},
      {"an upward block taken beyond the first window and given back",
       [](MemoryArena* a, size_t n) -> const u8* {
         u8* const mark = mem_up_mark(a);
         auto* p = static_cast<u8*>(mem_up_take(a, n, 16));
         mem_up_restore(a, mark);
         return p + n - 8;
       }},
      {"the far end of the window ahead of an upward cursor that moved",
       [](MemoryArena* a, size_t n) -> const u8* {
         mem_up_take(a, n, 16);
         return mem_up_mark(a) + kArenaPoisonWindow - 8;
       }},
      {"the far end of the window below a scratch cursor that moved",
       [](MemoryArena* a, size_t n) -> const u8* {
         mem_scratch_take(a, n, 16);
         return mem_scratch_mark(a) - kArenaPoisonWindow;
       }},
  };
  for (const Case& c : cases) {
    EXPECT_DEATH(read_byte(c.read_at(&big, far)), "use-after-poison") << c.what;
  }

  // Both cursors far from where they started: everything ever poisoned is
  // handed back at release.
  u8* const base = big.base;
  const size_t size = big.size;
  mem_up_take(&big, far, 16);
  mem_scratch_take(&big, far, 16);
  mem_arena_release(&big);
  void* again = mmap(base, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (again != base) GTEST_SKIP() << "the block was mapped elsewhere";
  size_t sum = 0;
  for (size_t at = 0; at < size; at += 4096) sum += read_byte(base + at) + read_byte(base + at + 4095);
  EXPECT_EQ(sum, 0u);
  munmap(again, size);
}

// ---- Heap ------------------------------------------------------------------------

class TlsfHeapTest : public testing::Test {
 protected:
  void SetUp() override {
    pool_ = static_cast<u8*>(aligned_alloc(16, kPool));
    mem_tlsf_init(&heap_, pool_, kPool);
  }
  void TearDown() override { free(pool_); }
  static constexpr size_t kPool = 64 * 1024;
  TlsfHeap heap_{};
  u8* pool_ = nullptr;
};

// Walks the pool block by block and every free list, and returns the first
// broken rule, or "" when the heap is consistent: a bitmap bit is set
// exactly when its list (or, for the first level, its second-level bitmap)
// is not empty; every listed block is free; every free block is listed
// once; no two free blocks touch; each block's previous-free bit and back
// link tell the truth.
std::string heap_fault(const TlsfHeap& h) {
  std::set<const TlsfBlock*> listed;
  for (u32 f = 0; f < kTlsfFirstLevels; ++f) {
    if (((h.fl_bitmap >> f) & 1) != (h.sl_bitmap[f] != 0 ? 1u : 0u)) return "first-level bit " + std::to_string(f);
    for (u32 sl = 0; sl < kTlsfSecondLevels; ++sl) {
      const TlsfBlock* b = h.heads[f][sl];
      if (((h.sl_bitmap[f] >> sl) & 1) != (b != &h.null_block ? 1u : 0u)) {
        return "second-level bit " + std::to_string(f) + "/" + std::to_string(sl);
      }
      for (; b != &h.null_block; b = b->next_free) {
        if ((b->size & 1) == 0) return "a listed block is not free";
        if (!listed.insert(b).second) return "a block is listed twice";
      }
    }
  }
  size_t free_blocks = 0;
  bool prev_free = false;
  const auto* b = reinterpret_cast<const TlsfBlock*>(h.pool - sizeof(size_t));
  for (;;) {
    const size_t size = b->size & ~size_t{3};
    const bool is_free = (b->size & 1) != 0;
    if (((b->size & 2) != 0) != prev_free) return "a previous-free bit is wrong";
    if (size == 0) break;  // the sentinel
    if (is_free && prev_free) return "two free blocks touch";
    if (is_free && listed.count(b) == 0) return "a free block is not listed";
    free_blocks += is_free ? 1 : 0;
    const auto* next = reinterpret_cast<const TlsfBlock*>(reinterpret_cast<const u8*>(b) + 2 * sizeof(size_t) + size -
                                                          sizeof(size_t));
    if (is_free && next->prev_phys != b) return "a back link is wrong";
    prev_free = is_free;
    b = next;
  }
  if (free_blocks != listed.size()) return "a listed block is not in the pool";
  return "";
}

TEST_F(TlsfHeapTest, SmallRequestsAreSixteenAlignedWithRoomForTheirSize) {
  for (size_t n : {size_t{1}, size_t{12}, size_t{13}, size_t{100}}) {
    void* p = mem_tlsf_alloc(&heap_, n);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
    EXPECT_GE(mem_tlsf_block_size(p), std::max<size_t>(n, 12)) << n;
    std::memset(p, 0xAB, n);
  }
}

u32 free_block_count(const TlsfHeap& h) {
  u32 n = 0;
  for (u32 f = 0; f < kTlsfFirstLevels; ++f) {
    for (u32 sl = 0; sl < kTlsfSecondLevels; ++sl) {
      for (const TlsfBlock* b = h.heads[f][sl]; b != &h.null_block; b = b->next_free) ++n;
    }
  }
  return n;
}

// Every payload lies on a 16-byte boundary without an alignment gap: a
// request taken from the whole pool leaves one free block (its tail), not
// a gap split off before it as well, and given back it leaves the pool
// whole, so the same request lands where the first did.
TEST_F(TlsfHeapTest, NoRequestSplitsOffAnAlignmentGap) {
  for (size_t n : {size_t{1}, size_t{24}, size_t{64}, size_t{500}, size_t{4000}}) {
    mem_tlsf_init(&heap_, pool_, kPool);
    void* p = mem_tlsf_alloc(&heap_, n);
    ASSERT_NE(p, nullptr) << n;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u) << n;
    EXPECT_EQ(free_block_count(heap_), 1u) << n;
    void* q = mem_tlsf_alloc(&heap_, n);
    ASSERT_NE(q, nullptr) << n;
    EXPECT_EQ(static_cast<u8*>(q) - static_cast<u8*>(p), static_cast<long>(mem_tlsf_block_size(p) + 8)) << n;
    mem_tlsf_free(p, &heap_);
    mem_tlsf_free(q, &heap_);
    EXPECT_EQ(free_block_count(heap_), 1u) << n;
    EXPECT_EQ(heap_fault(heap_), "") << n;
    EXPECT_EQ(mem_tlsf_alloc(&heap_, n), p) << n;
  }
}

TEST_F(TlsfHeapTest, AdjacentBlocksMergeWhicheverIsReleasedFirst) {
  for (bool first_a : {true, false}) {
    mem_tlsf_init(&heap_, pool_, kPool);
    void* a = mem_tlsf_alloc(&heap_, 4000);
    void* b = mem_tlsf_alloc(&heap_, 4000);
    void* guard = mem_tlsf_alloc(&heap_, 64);
    ASSERT_TRUE(a && b && guard);
    ASSERT_EQ(static_cast<u8*>(b) - static_cast<u8*>(a),
              static_cast<long>(mem_tlsf_block_size(a) + 8));  // back to back: one size word apart
    mem_tlsf_free(first_a ? a : b, &heap_);
    mem_tlsf_free(first_a ? b : a, &heap_);
    // Only one merged block can serve a request larger than either half, and
    // it is taken from where the two were (the rest of the pool lies past the
    // guard).
    void* merged = mem_tlsf_alloc(&heap_, 7000);
    ASSERT_NE(merged, nullptr);
    EXPECT_LT(static_cast<u8*>(merged), static_cast<u8*>(guard)) << first_a;
  }
}

TEST_F(TlsfHeapTest, ExhaustionReturnsNullAndLeavesTheHeapUnchanged) {
  void* keep = mem_tlsf_alloc(&heap_, 1000);
  ASSERT_NE(keep, nullptr);
  std::vector<u8> before(kPool);
  std::memcpy(before.data(), pool_, kPool);
  std::vector<u8> control(offsetof(TlsfHeap, lock));
  std::memcpy(control.data(), &heap_, control.size());
  EXPECT_EQ(mem_tlsf_alloc(&heap_, kPool), nullptr);
  EXPECT_EQ(mem_tlsf_alloc(&heap_, (size_t{1} << 30) + 1), nullptr);
  EXPECT_EQ(std::memcmp(before.data(), pool_, kPool), 0);
  EXPECT_EQ(std::memcmp(control.data(), &heap_, control.size()), 0);
  mem_tlsf_free(nullptr, &heap_);  // allowed, does nothing
}

TEST_F(TlsfHeapTest, RandomWorkloadKeepsTheHeapConsistentAndReturnsAllSpace) {
  std::mt19937 rng(7);
  struct Live {
    u8* p;
    size_t n;
    u8 fill;
  };
  std::vector<Live> live;
  void* whole = mem_tlsf_alloc(&heap_, kPool / 2);
  ASSERT_NE(whole, nullptr);
  mem_tlsf_free(whole, &heap_);
  for (int step = 0; step < 4000; ++step) {
    ASSERT_EQ(heap_fault(heap_), "") << "before step " << step;
    if (live.empty() || rng() % 3 != 0) {
      const size_t n = 1 + rng() % 700;
      auto* p = static_cast<u8*>(mem_tlsf_alloc(&heap_, n));
      if (p == nullptr) continue;
      ASSERT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
      const u8 fill = static_cast<u8>(rng());
      std::memset(p, fill, n);
      live.push_back({p, n, fill});
    } else {
      const size_t i = rng() % live.size();
      for (size_t k = 0; k < live[i].n; ++k) ASSERT_EQ(live[i].p[k], live[i].fill);
      mem_tlsf_free(live[i].p, &heap_);
      live.erase(live.begin() + static_cast<long>(i));
    }
  }
  for (const Live& l : live) mem_tlsf_free(l.p, &heap_);
  EXPECT_EQ(heap_fault(heap_), "");
  // Everything merged back: the large block fits again.
  EXPECT_NE(mem_tlsf_alloc(&heap_, kPool / 2), nullptr);
}

TEST(TlsfHeapThreads, ConcurrentAllocationsUnderTheLockStayIntact) {
  MemoryArena arena{};
  ASSERT_TRUE(mem_arena_create(&arena, 4 << 20));
  auto worker = [&arena](unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<u8*, size_t>> mine;
    for (int i = 0; i < 3000; ++i) {
      if (mine.size() < 16 && rng() % 2 == 0) {
        const size_t n = 1 + rng() % 2000;
        auto* p = static_cast<u8*>(mem_heap_alloc(n, &arena));
        if (p != nullptr) {
          std::memset(p, static_cast<int>(seed), n);
          mine.emplace_back(p, n);
        }
      } else if (!mine.empty()) {
        auto [p, n] = mine.back();
        mine.pop_back();
        for (size_t k = 0; k < n; ++k) {
          if (p[k] != static_cast<u8>(seed)) {
            ADD_FAILURE() << "block overwritten";
            return;
          }
        }
        mem_heap_free(p, &arena);
      }
    }
    for (auto [p, n] : mine) mem_heap_free(p, &arena);
  };
  std::vector<std::thread> threads;
  for (unsigned t = 1; t <= 4; ++t) threads.emplace_back(worker, t);
  for (auto& t : threads) t.join();
  EXPECT_NE(mem_heap_alloc(kHeapPoolSize / 2, &arena), nullptr);
  mem_arena_release(&arena);
}

}  // namespace
