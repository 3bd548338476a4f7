// On the virtual clock a main-thread sleep first lets the threads we started
// finish what the main thread gave them, so a poll loop sees their results
// after a number of sleeps that follows from the work, whatever the host's
// speed. The workers here are made slow on purpose (real sleeps outside the
// stand-in) to stand for a loaded machine.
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

namespace {

// The host being slow: a real pause the virtual clock knows nothing of.
void slow_host() { std::this_thread::sleep_for(std::chrono::milliseconds(30)); }

class VirtualSettle : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::harness::clock_set_mode(plat::ClockMode::Virtual);
    plat::harness::clock_reset();
  }
  void TearDown() override {
    plat::harness::files_reset();
    plat::harness::clock_reset();
    plat::harness::clock_set_mode(plat::ClockMode::Real);
  }
  // Main-thread polls (Sleep(1) each) until done is set; how many it took.
  static int polls_until(const std::atomic<int>& done) {
    int polls = 0;
    while (done.load() == 0 && polls < 100000) {
      Sleep(1);
      ++polls;
    }
    return polls;
  }
};

struct EventJob {
  HANDLE go = nullptr;
  std::atomic<int> stop{0};
  std::atomic<int> done{0};
};

DWORD event_worker(LPVOID p) {
  auto* job = static_cast<EventJob*>(p);
  for (;;) {
    WaitForSingleObjectEx(job->go, INFINITE, TRUE);
    if (job->stop.load() != 0) return 0;
    slow_host();
    job->done.store(1);
  }
}

struct PollJob {
  std::atomic<int> stop{0};
  std::atomic<int> request{0};
  std::atomic<int> done{0};
};

DWORD polling_worker(LPVOID p) {
  auto* job = static_cast<PollJob*>(p);
  while (job->stop.load() == 0) {
    if (job->request.exchange(0) != 0) {
      slow_host();
      job->done.store(1);
    }
    Sleep(1);  // the idle poll of a worker: never moves the virtual clock
  }
  return 0;
}

TEST_F(VirtualSettle, WorkGivenByEventOrPollIsDoneBeforeTheNextSleepMovesTheClock) {
  EventJob ev;
  ev.go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE t1 = CreateThread(nullptr, 0, event_worker, &ev, 0, nullptr);
  PollJob poll;
  HANDLE t2 = CreateThread(nullptr, 0, polling_worker, &poll, 0, nullptr);
  ASSERT_NE(t1, nullptr);
  ASSERT_NE(t2, nullptr);

  for (int round = 0; round < 3; ++round) {
    ev.done.store(0);
    poll.done.store(0);
    LARGE_INTEGER c0, c1;
    QueryPerformanceCounter(&c0);
    SetEvent(ev.go);
    EXPECT_EQ(polls_until(ev.done), 1) << "round " << round;
    poll.request.store(1);
    EXPECT_EQ(polls_until(poll.done), 1) << "round " << round;
    QueryPerformanceCounter(&c1);
    EXPECT_EQ(c1.QuadPart - c0.QuadPart, 2000000) << "two 1 ms polls, whatever the workers' real time";
  }

  ev.stop.store(1);
  SetEvent(ev.go);
  poll.stop.store(1);
  EXPECT_EQ(WaitForSingleObject(t1, INFINITE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(t2, INFINITE), WAIT_OBJECT_0);
  CloseHandle(t1);
  CloseHandle(t2);
  CloseHandle(ev.go);
}

// A worker that reads a file with completion routines on a slow device: the
// main thread's first poll after the request finds the data.
struct ReadJob {
  HANDLE file = INVALID_HANDLE_VALUE;
  HANDLE go = nullptr;
  OVERLAPPED o{};
  char buf[8] = {};
  std::atomic<int> stop{0};
  std::atomic<int> done{0};
};

ReadJob* g_read_job = nullptr;

void read_done(DWORD, DWORD bytes, OVERLAPPED*) { g_read_job->done.store(static_cast<int>(bytes)); }

DWORD reading_worker(LPVOID p) {
  auto* job = static_cast<ReadJob*>(p);
  for (;;) {
    // A completion ends the wait too; only the event asks for a read.
    if (WaitForSingleObjectEx(job->go, INFINITE, TRUE) != WAIT_OBJECT_0) continue;
    if (job->stop.load() != 0) return 0;
    job->o = OVERLAPPED{};
    ReadFileEx(job->file, job->buf, 4, &job->o, read_done);
    // The completion arrives as an APC in the alertable wait above.
  }
}

TEST_F(VirtualSettle, ReadCompletionsOfASlowDeviceAreDeliveredBeforeTheNextSleepMovesTheClock) {
  char dir_template[] = "/tmp/zv_settle_XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/data";
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  std::fputs("abcdefgh", out);
  std::fclose(out);
  // 20-40 ms of real time per read: far longer than any poll.
  plat::harness::file_latency(20000, 40000, 7);

  ReadJob job;
  g_read_job = &job;
  job.file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                         FILE_FLAG_OVERLAPPED, nullptr);
  ASSERT_NE(job.file, INVALID_HANDLE_VALUE);
  job.go = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  HANDLE t = CreateThread(nullptr, 0, reading_worker, &job, 0, nullptr);
  ASSERT_NE(t, nullptr);
  for (int round = 0; round < 3; ++round) {
    job.done.store(0);
    SetEvent(job.go);
    EXPECT_EQ(polls_until(job.done), 1) << "round " << round;
    EXPECT_EQ(std::string(job.buf, 4), "abcd");
  }
  job.stop.store(1);
  SetEvent(job.go);
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  CloseHandle(t);
  CloseHandle(job.go);
  CloseHandle(job.file);
  g_read_job = nullptr;
  unlink(path.c_str());
  rmdir(dir_template);
}

}  // namespace
