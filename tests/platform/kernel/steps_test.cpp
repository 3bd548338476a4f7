// From the first frame boundary on the virtual clock, the main thread steps
// at each drain of its message pump and at each sleep: a file completion
// arrives exactly the set number of steps after its issue, whatever real
// time the delivery takes, and the other threads run only inside steps, so
// nothing they do lands between two looks of the main thread.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "platform/common/harness.h"
#include "platform/kernel/harness.h"
#include "platform/kernel/harness_files.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/ui.h"

namespace {

struct Read {
  OVERLAPPED o{};
  char buf[8] = {};
  std::atomic<int> done{0};  // bytes + 1 once the routine ran
};

void steps_read_done(DWORD error, DWORD bytes, OVERLAPPED* o) {
  auto* r = reinterpret_cast<Read*>(o);
  r->done.store(error == 0 ? static_cast<int>(bytes) + 1 : -static_cast<int>(error));
}

class VirtualSteps : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::harness::clock_set_mode(plat::ClockMode::Virtual);
    plat::harness::clock_reset();
    plat::harness::clock_steps_reset();
    char dir_template[] = "/tmp/zv_steps_XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    dir_ = dir_template;
    path_ = dir_ + "/data";
    FILE* out = std::fopen(path_.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fputs("abcdefgh", out);
    std::fclose(out);
    file_ = CreateFileA(path_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OVERLAPPED, nullptr);
    ASSERT_NE(file_, INVALID_HANDLE_VALUE);
    never_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  void TearDown() override {
    CloseHandle(file_);
    // Whatever the close aborted completes at a step; take it.
    drain();
    look();
    CloseHandle(never_);
    plat::harness::files_reset();
    plat::harness::clock_reset();
    plat::harness::clock_set_mode(plat::ClockMode::Real);
    unlink(path_.c_str());
    rmdir(dir_.c_str());
  }
  // One drain of the message pump: a frame boundary.
  static void drain() {
    MSG m;
    while (PeekMessageA(&m, nullptr, 0, 0, PM_REMOVE)) {
    }
  }
  // Runs the main thread's queued completions without a step.
  void look() { WaitForSingleObjectEx(never_, 0, TRUE); }
  bool issue(Read& r, DWORD offset) {
    r.o.Offset = offset;
    return ReadFileEx(file_, r.buf, 4, &r.o, steps_read_done) != FALSE;
  }

  std::string dir_;
  std::string path_;
  HANDLE file_ = INVALID_HANDLE_VALUE;
  HANDLE never_ = nullptr;
};

TEST_F(VirtualSteps, AMainThreadReadCompletesExactlyTheSetNumberOfDrainsLaterWhateverItsLatency) {
  struct Case {
    int frames;
    uint32_t latency_us;  // 0, or far longer than a drain takes
  };
  for (const Case c : {Case{1, 0}, Case{1, 60000}, Case{3, 0}, Case{3, 60000}}) {
    SCOPED_TRACE("frames " + std::to_string(c.frames) + ", latency " + std::to_string(c.latency_us) + " us");
    plat::harness::file_completion_frames(c.frames);
    plat::harness::file_latency(c.latency_us, c.latency_us, 1);
    drain();  // the first frame boundary starts the steps
    ASSERT_TRUE(plat::harness::clock_stepping());
    Read r;
    ASSERT_TRUE(issue(r, 2));
    const uint64_t issued = plat::harness::clock_steps();
    for (int k = 1; k <= c.frames + 2; ++k) {
      // The host is slow between drains: real time alone delivers nothing.
      std::this_thread::sleep_for(std::chrono::milliseconds(k == 1 ? 5 : 0));
      look();
      EXPECT_EQ(r.done.load(), 0) << "before drain " << k;
      drain();
      look();
      if (k < c.frames) {
        EXPECT_EQ(r.done.load(), 0) << "early, after drain " << k;
      } else {
        EXPECT_EQ(r.done.load(), 5) << "after drain " << k;
      }
      if (r.done.load() != 0) break;
    }
    EXPECT_EQ(plat::harness::clock_steps() - issued, static_cast<uint64_t>(c.frames));
    EXPECT_EQ(std::string(r.buf, 4), "cdef");
  }
}

TEST_F(VirtualSteps, ReadsIssuedAtDifferentStepsCompleteAtTheirOwnStepsNotByLatency) {
  plat::harness::file_completion_frames(2);
  drain();
  // The first read is slow, the second fast: each still completes two
  // steps after its own issue.
  plat::harness::file_latency(40000, 40000, 1);
  Read slow;
  ASSERT_TRUE(issue(slow, 0));
  drain();
  plat::harness::file_latency(0, 0, 1);
  Read fast;
  ASSERT_TRUE(issue(fast, 4));
  look();
  EXPECT_EQ(slow.done.load(), 0);
  drain();
  look();
  EXPECT_EQ(slow.done.load(), 5);
  EXPECT_EQ(fast.done.load(), 0);
  drain();
  look();
  EXPECT_EQ(fast.done.load(), 5);
  EXPECT_EQ(std::string(slow.buf, 4), "abcd");
  EXPECT_EQ(std::string(fast.buf, 4), "efgh");
}

TEST_F(VirtualSteps, AMainThreadSleepOrBlockingWaitInsideAWaitCountsAsAFrame) {
  plat::harness::file_latency(20000, 20000, 1);
  for (const int frames : {1, 3}) {
    SCOPED_TRACE("frames " + std::to_string(frames));
    plat::harness::file_completion_frames(frames);
    drain();
    // A poll loop of alertable sleeps: each sleep is a step.
    Read polled;
    ASSERT_TRUE(issue(polled, 0));
    int sleeps = 0;
    while (polled.done.load() == 0 && sleeps < 100) {
      SleepEx(1, TRUE);
      ++sleeps;
    }
    EXPECT_EQ(sleeps, frames);
    EXPECT_EQ(polled.done.load(), 5);
    // A wait without a time steps until the completion comes.
    Read waited;
    ASSERT_TRUE(issue(waited, 4));
    const uint64_t issued = plat::harness::clock_steps();
    EXPECT_EQ(WaitForSingleObjectEx(never_, INFINITE, TRUE), WAIT_IO_COMPLETION);
    EXPECT_EQ(plat::harness::clock_steps() - issued, static_cast<uint64_t>(frames));
    EXPECT_EQ(waited.done.load(), 5);
  }
}

// A worker the main thread feeds through an event and polls through flags:
// it opens at once (a flag) and then reads with completion routines (a
// second flag), as the file device's worker does.
struct Worker {
  HANDLE go = nullptr;
  HANDLE file = INVALID_HANDLE_VALUE;
  std::atomic<int> stop{0};
  std::atomic<int> started{0};
  Read read;
};

Worker* g_worker = nullptr;

DWORD worker_main(LPVOID p) {
  auto* w = static_cast<Worker*>(p);
  for (;;) {
    if (WaitForSingleObjectEx(w->go, INFINITE, TRUE) != WAIT_OBJECT_0) continue;
    if (w->stop.load() != 0) return 0;
    // The host is slow: real time the virtual clock knows nothing of.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    w->started.store(1);
    w->read.o = OVERLAPPED{};
    ReadFileEx(w->file, w->read.buf, 4, &w->read.o, steps_read_done);
  }
}

TEST_F(VirtualSteps, AWorkerPolledThroughFlagsIsSeenOnlyAfterSteps) {
  plat::harness::file_latency(0, 30000, 5);
  Worker w;
  g_worker = &w;
  w.file = file_;
  w.go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, worker_main, &w, 0, nullptr);
  ASSERT_NE(t, nullptr);
  for (const int frames : {1, 3}) {
    SCOPED_TRACE("frames " + std::to_string(frames));
    plat::harness::file_completion_frames(frames);
    drain();
    w.started.store(0);
    w.read.done.store(0);
    SetEvent(w.go);
    // Between steps the worker does not run, however long the host waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    EXPECT_EQ(w.started.load(), 0);
    drain();
    EXPECT_EQ(w.started.load(), 1) << "the step after the request runs the worker to its next wait";
    int polls = 0;
    while (w.read.done.load() == 0 && polls < 100) {
      Sleep(1);
      ++polls;
    }
    EXPECT_EQ(polls, frames);
    EXPECT_EQ(w.read.done.load(), 5);
  }
  w.stop.store(1);
  SetEvent(w.go);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  CloseHandle(t);
  CloseHandle(w.go);
  g_worker = nullptr;
}

TEST_F(VirtualSteps, TheRealClockNeitherStepsNorHoldsCompletions) {
  plat::harness::clock_set_mode(plat::ClockMode::Real);
  plat::harness::file_completion_frames(3);
  drain();
  drain();
  EXPECT_FALSE(plat::harness::clock_stepping());
  EXPECT_EQ(plat::harness::clock_steps(), 0u);
  Read r;
  ASSERT_TRUE(issue(r, 0));
  // No drain: the next alertable wait runs the routine.
  EXPECT_EQ(WaitForSingleObjectEx(never_, 5000, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(r.done.load(), 5);
  EXPECT_EQ(plat::harness::clock_steps(), 0u);
}

}  // namespace
