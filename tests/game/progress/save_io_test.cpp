// The save worker on a fake store: reads, writes, the sleeps after short
// reads, a full ring, a rejected verify, keeping a rejected file aside.
#include <gtest/gtest.h>

#include <thread>

#include "engine/core/arena.h"
#include "game/progress/save_io.h"
#include "game/progress/storefront.h"
#include "platform/common/harness.h"
#include "platform/kernel/harness.h"
#include "tests/game/progress/save_fake_store.h"
#include "tests/support/eventually.h"

namespace {

using savetest::fake;

// Runs the real save worker against the in-memory store, one worker and one request slot for each
// test. A test sets the fake's faults, submits through the slot, waits for the result, and then
// compares the slot's status with the fake's call counts. The virtual clock lets the worker's
// sleeps be counted without real waiting. Storage must be set before the worker starts and unset
// only after it stops.
class SaveIoWorker : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::harness::clock_set_mode(plat::ClockMode::Virtual);
    mark_ = mem_up_mark(&g_arena);
    savetest::fake_reset();
    save_io_set_storage(&savetest::kFakeOps);
    save_io_counts_reset();
    save_io_start();
    slot_ = save_request_alloc();
    ASSERT_NE(slot_, nullptr);
    // Holds the largest read allowed here, 7716 bytes, as well as the 4260-byte writes.
    buffer_.assign(8000, 0);
  }
  void TearDown() override {
    save_request_release(slot_);
    // The worker stops before its storage and the arena memory taken since the mark go away, since
    // it could still be using both.
    save_io_stop();
    save_io_set_storage(nullptr);
    mem_up_restore(&g_arena, mark_);
    plat::harness::clock_set_mode(plat::ClockMode::Real);
  }
  void put(const char* name, size_t bytes, u8 fill = 0x5A) {
    std::lock_guard<std::mutex> held(fake().lock);
    fake().files[name] = std::vector<u8>(bytes, fill);
  }
  i8 read(SaveVerify verify = nullptr) {
    // Both size limits are inclusive: 4260 and 7716 load, 4259 and 7717 are refused.
    save_io_submit_read(slot_, buffer_.data(), 4260, 7716, 0, verify, 0);
    return save_io_wait(slot_);
  }
  u8* mark_ = nullptr;
  SaveRequest* slot_ = nullptr;
  std::vector<u8> buffer_;
};

TEST_F(SaveIoWorker, StartsAboveNormalAndStopsWithEveryHandleClosed) {
  // Without this the baseline below would already include a running worker's handles.
  save_io_stop();  // the fixture's worker
  const int handles_before = plat::harness::live_handles();
  const int threads_before = plat::harness::threads_created();
  for (int round = 0; round < 3; ++round) {
    save_io_start();
    // This count only grows, one for each start, while the handle count must fall back to its
    // baseline every round.
    EXPECT_EQ(plat::harness::threads_created(), threads_before + round + 1);
    EXPECT_GT(plat::harness::live_handles(), handles_before);
    save_io_poll();  // nothing submitted: nothing to do
    save_io_stop();
    EXPECT_EQ(plat::harness::live_handles(), handles_before) << "round " << round;
  }
  save_io_stop();  // stopping a stopped worker does nothing
  EXPECT_EQ(plat::harness::live_handles(), handles_before);
}

TEST_F(SaveIoWorker, TheOnlySlotIsNamedAndTakenOnce) {
  EXPECT_STREQ(slot_->name, "SAVE01.SAV");
  EXPECT_EQ(slot_->name_length, 10);
  EXPECT_EQ(slot_->state, kSaveSlotIdle);
  EXPECT_EQ(save_request_alloc(), nullptr);
}

TEST_F(SaveIoWorker, ReadsEndAsTheSizeAndTheReadsSay) {
  struct Case {
    const char* name;
    size_t bytes;  // 0: no file
    int short_reads;
    i8 result;
    u8 status;
    int reads;
    std::vector<u32> sleeps;
  };
  // A wrong size is refused before any read, hence 0 reads. With two short reads of a 5000-byte
  // file, the worker gets 4999, sleeps 500, gets 4999, sleeps 1000, then gets 5000: three reads.
  // When all four are short, it sleeps after the last one too.
  const Case cases[] = {
      {"missing file", 0, 0, 2, kSaveStatusNoFile, 0, {}},
      {"one byte too small", 4259, 0, 2, kSaveStatusUnreadable, 0, {}},
      {"one byte too large", 7717, 0, 2, kSaveStatusUnreadable, 0, {}},
      {"smallest", 4260, 0, 1, kSaveStatusDone, 1, {}},
      {"largest", 7716, 0, 1, kSaveStatusDone, 1, {}},
      {"two short reads", 5000, 2, 1, kSaveStatusDone, 3, {500, 1000}},
      {"every read short", 5000, 4, 2, kSaveStatusUnreadable, 4, {500, 1000, 2000, 4000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    savetest::fake_reset();
    save_io_counts_reset();
    if (c.bytes != 0) put(kSaveFileName, c.bytes);
    // Set after the reset, which zeroes it.
    fake().short_reads = c.short_reads;
    EXPECT_EQ(read(), c.result);
    EXPECT_EQ(slot_->status, c.status);
    EXPECT_EQ(fake().reads, c.reads);
    const SaveIoCounts counts = save_io_counts();
    ASSERT_EQ(counts.sleeps, c.sleeps.size());
    for (size_t i = 0; i < c.sleeps.size(); ++i) EXPECT_EQ(counts.sleep_ms[i], c.sleeps[i]) << i;
    if (c.result == 1) {
      EXPECT_EQ(slot_->bytes_read, static_cast<i32>(c.bytes));
    }
  }
}

TEST_F(SaveIoWorker, AWriteTriesThreeTimes) {
  struct Case {
    int failures;
    i8 result;
    u8 status;
    int writes;
  };
  for (const Case& c : {Case{0, 1, kSaveStatusDone, 1}, Case{2, 1, kSaveStatusDone, 3},
                        Case{3, 2, kSaveStatusWriteFailed, 3}}) {
    SCOPED_TRACE(c.failures);
    savetest::fake_reset();
    fake().fail_writes = c.failures;
    save_io_submit_write(slot_, buffer_.data(), 4260, 0);
    EXPECT_EQ(save_io_wait(slot_), c.result);
    EXPECT_EQ(slot_->status, c.status);
    EXPECT_EQ(fake().writes, c.writes);
    // The fake stores nothing on a failed write, and a missing file has size 0.
    EXPECT_EQ(savetest::fake_size(kSaveFileName), c.result == 1 ? 4260 : 0);
  }
}

TEST_F(SaveIoWorker, ARejectedVerifyTurnsADoneReadIntoStatus3) {
  put(kSaveFileName, 4260);
  EXPECT_EQ(read([](void*, i32 bytes, uintptr_t) { return bytes == 1; }), 2);
  EXPECT_EQ(slot_->status, kSaveStatusUnreadable);
  EXPECT_EQ(read([](void*, i32 bytes, uintptr_t) { return bytes == 4260; }), 1);
  EXPECT_EQ(slot_->status, kSaveStatusDone);
}

TEST_F(SaveIoWorker, KeepingAsideCopiesTheFileFirstAndAFailedCopyWritesNothing) {
  std::vector<u8> old(5000);
  for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<u8>(i * 7);
  fake().files[kSaveFileName] = old;
  // One failure is enough to fail the whole request, so the copy is not retried the way the main
  // write is.
  fake().fail_writes_of_aside = 1;
  std::vector<u8> aside(kSaveAsideBytes);
  // The slot keeps this pointer for both submits below, so the vector must outlive both waits.
  slot_->aside = aside.data();
  slot_->aside_capacity = kSaveAsideBytes;
  save_io_submit_write(slot_, buffer_.data(), 4260, kSaveRequestKeepAside);
  EXPECT_EQ(save_io_wait(slot_), 2);
  EXPECT_EQ(slot_->status, kSaveStatusWriteFailed);
  EXPECT_EQ(fake().files[kSaveFileName], old);  // nothing overwritten
  save_io_submit_write(slot_, buffer_.data(), 4260, kSaveRequestKeepAside);
  EXPECT_EQ(save_io_wait(slot_), 1);
  EXPECT_EQ(fake().files[kSaveAsideName], old);
  EXPECT_EQ(savetest::fake_size(kSaveFileName), 4260);
}

TEST_F(SaveIoWorker, AFullRingMakesThePosterSleepUntilTheWorkerTakesMessages) {
  fake().hold = true;
  // The main thread will be stuck inside a post, so another thread has to lift the hold once a
  // full-ring sleep has been counted.
  std::thread release([] {
    zvtest::eventually([] { return save_io_counts().ring_full_sleeps > 0; });
    fake().hold = false;
  });
  // Posting directly skips the submit call, so the write's buffer and size are filled in by hand.
  slot_->buffer = buffer_.data();
  slot_->size = 16;
  // The ring holds 63 two-byte messages; the worker holds one more.
  for (int i = 0; i < 70; ++i) save_io_post(0, 0);
  release.join();
  EXPECT_GT(save_io_counts().ring_full_sleeps, 0u);
  // Main-thread sleeps are the virtual clock's steps, in which the worker
  // runs.
  int writes = 0;
  // The step limit turns a lost message into a failed check instead of an endless loop. The lock
  // is dropped at the end of each pass, so the worker can write during the next sleep.
  for (int i = 0; i < 5000 && writes != 70; ++i) {
    Sleep(1);
    std::lock_guard<std::mutex> held(fake().lock);
    writes = fake().writes;
  }
  EXPECT_EQ(writes, 70);
}

}  // namespace
