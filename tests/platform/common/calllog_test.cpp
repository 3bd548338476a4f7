// The bounded call record: a ring that keeps the newest calls, counts the
// ones it let go and holds the same memory however long it runs; and the
// named-call log built on it.
#include "platform/common/record_ring.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/common/calllog.h"
#include "platform/common/harness.h"

namespace {

std::vector<int> pushed(int count, plat::RecordRing<int>* ring) {
  for (int i = 0; i < count; ++i) ring->push(i);
  return ring->entries();
}

TEST(RecordRing, KeepsTheNewestEntriesOldestFirstAndCountsTheRest) {
  struct Case {
    int pushes;
    std::vector<int> kept;
    uint64_t dropped;
  };
  const Case cases[] = {
      {0, {}, 0},
      {3, {0, 1, 2}, 0},
      {4, {0, 1, 2, 3}, 0},          // full, nothing dropped yet
      {5, {1, 2, 3, 4}, 1},          // the oldest goes first
      {9, {5, 6, 7, 8}, 5},          // the ring has wrapped more than once
      {12, {8, 9, 10, 11}, 8},       // a whole number of turns
  };
  for (const Case& c : cases) {
    plat::RecordRing<int> ring(4);
    EXPECT_EQ(pushed(c.pushes, &ring), c.kept) << c.pushes << " pushes";
    EXPECT_EQ(ring.dropped(), c.dropped) << c.pushes << " pushes";
    EXPECT_EQ(ring.total(), static_cast<uint64_t>(c.pushes)) << c.pushes << " pushes";
  }
}

TEST(RecordRing, HoldsTheSameMemoryFromTheFirstEntryOn) {
  plat::RecordRing<uint64_t> ring(1000);
  EXPECT_EQ(ring.storage_bytes(), 0u) << "a log never switched on takes nothing";
  ring.push(0);
  const size_t first = ring.storage_bytes();
  EXPECT_EQ(first, 1000 * sizeof(uint64_t));
  for (uint64_t i = 1; i < 50000; ++i) ring.push(i);
  EXPECT_EQ(ring.storage_bytes(), first) << "fifty turns later";
  EXPECT_EQ(ring.size(), 1000u);
  EXPECT_EQ(ring.dropped(), 49000u);
  EXPECT_EQ(ring.entries().front(), 49000u);
  EXPECT_EQ(ring.entries().back(), 49999u);

  // Clearing forgets the entries and the count, not the storage.
  ring.clear();
  EXPECT_EQ(ring.storage_bytes(), first);
  EXPECT_EQ(ring.dropped(), 0u);
  ring.push(7);
  ring.push(8);
  EXPECT_EQ(ring.entries(), (std::vector<uint64_t>{7, 8}));
}

// The first entry writes the whole storage, so every page of it is in
// memory at once: a log that fills slowly (a few calls a frame) must not
// make the process grow frame after frame until the ring is full.
TEST(RecordRing, TheFirstEntryPutsTheWholeStorageInMemory) {
  plat::RecordRing<std::array<uint8_t, 64>> ring(65536);  // 4 MiB
  ring.push({});
  const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  const uintptr_t begin = reinterpret_cast<uintptr_t>(ring.storage()) & ~(page - 1);
  const uintptr_t end = reinterpret_cast<uintptr_t>(ring.storage()) + ring.storage_bytes();
  std::vector<unsigned char> resident((end - begin + page - 1) / page);
  ASSERT_EQ(mincore(reinterpret_cast<void*>(begin), end - begin, resident.data()), 0);
  size_t out = 0;
  for (unsigned char r : resident) out += (r & 1u) == 0 ? 1 : 0;
  EXPECT_EQ(out, 0u) << "of " << resident.size() << " pages";
}

// The named-call log over more calls than it keeps: the last ones, in
// order, and the exact count of the others.
TEST(CallLog, KeepsTheLastCallsAndCountsTheDroppedOnes) {
  static const char* const kNames[] = {"a", "b", "c", "d", "e", "f", "g"};
  const bool was_on = plat::calllog_enabled();
  plat::harness::calllog_enable(true);
  plat::harness::calllog_clear();
  const size_t total = plat::kCallLogCapacity + 1234;
  for (size_t i = 0; i < total; ++i) plat::calllog_record(kNames[i % 7]);
  const std::vector<std::string> kept = plat::harness::calllog_entries();
  EXPECT_EQ(plat::harness::calllog_dropped(), 1234u);
  ASSERT_EQ(kept.size(), plat::kCallLogCapacity);
  for (size_t k : {size_t{0}, size_t{1}, plat::kCallLogCapacity / 2, plat::kCallLogCapacity - 1}) {
    EXPECT_EQ(kept[k], kNames[(1234 + k) % 7]) << "entry " << k;
  }
  plat::harness::calllog_clear();
  EXPECT_EQ(plat::harness::calllog_dropped(), 0u);
  plat::calllog_record(kNames[3]);
  EXPECT_EQ(plat::harness::calllog_entries(), std::vector<std::string>{"d"});
  plat::harness::calllog_enable(was_on);
  plat::harness::calllog_clear();
}

}  // namespace
