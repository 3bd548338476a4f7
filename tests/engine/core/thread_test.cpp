/*
 * Checks worker threads, processor masks, platform set-up, small window helpers and the ring
 * position functions, using the plat::harness calls to fake system state and read back what the
 * engine did. A worker test creates a thread suspended, starts it with a function and argument,
 * waits on done_event and only then closes it. Masks, module entries, the cursor counter and
 * monitors belong to the whole process, so tests that change them put them back at their end. The
 * ring tests run a real second thread against the test thread.
 */
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "engine/core/thread.h"
#include "platform/common/harness.h"
#include "platform/kernel/harness.h"
#include "platform/ui/harness.h"
#include "tests/support/child.h"

namespace {

std::atomic<int> g_runs{0};
// Manual-reset event that holds counting_worker back. It must exist before the worker starts and
// stay open until done_event is signalled.
HANDLE g_gate = nullptr;

void counting_worker(WorkerThread* self) {
  WaitForSingleObject(g_gate, INFINITE);
  // Adds the argument instead of counting calls, so the total shows which runs took place.
  g_runs += static_cast<int>(self->argument);
}

TEST(WorkerThread, CreatedSuspendedWithItsRecordedSettings) {
  WorkerThread w{};
  ASSERT_TRUE(thread_create(&w, "CrnDec", 2));
  const auto info = plat::harness::thread_info(w.thread);
  ASSERT_TRUE(info.found);
  EXPECT_EQ(info.name, "CrnDec");
  EXPECT_EQ(info.requested_stack, 8192u);
  EXPECT_EQ(info.priority, THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_EQ(info.suspend_count, 1u);
  EXPECT_EQ(w.busy, 0);
  EXPECT_EQ(w.has_run, 0);
  // Never started: give the suspended thread a body and let it end.
  g_gate = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  // The gate was created signalled, so the worker passes straight through, and argument 0 adds
  // nothing to g_runs.
  thread_start(&w, counting_worker, 0);
  EXPECT_EQ(WaitForSingleObject(w.done_event, 5000), WAIT_OBJECT_0);
  thread_close(&w);
  CloseHandle(g_gate);
}

TEST(WorkerThread, EachRestartRunsOnAFreshThreadAndClosesTheOldHandle) {
  g_runs = 0;
  // Created unsignalled, so the first worker stays inside its function while busy is checked. Once
  // set it remains signalled, and the second worker does not block.
  g_gate = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  WorkerThread w{};
  ASSERT_TRUE(thread_create(&w, "TexStr", 2));
  thread_start(&w, counting_worker, 1);
  EXPECT_EQ(w.busy, 1);  // until the function has returned
  // A zero timeout only polls: done_event must stay unsignalled while the worker waits at the
  // gate.
  EXPECT_EQ(WaitForSingleObject(w.done_event, 0), WAIT_TIMEOUT);
  SetEvent(g_gate);
  ASSERT_EQ(WaitForSingleObject(w.done_event, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(thread_atomic_load_u8(&w.busy), 0);
  const HANDLE first = w.thread;

  thread_start(&w, counting_worker, 10);
  EXPECT_NE(w.thread, first);
  EXPECT_FALSE(plat::harness::thread_info(first).found);  // closed at the restart
  const auto info = plat::harness::thread_info(w.thread);
  // The restart made a new thread, so priority and stack size must have been applied again from
  // what thread_create was given.
  EXPECT_EQ(info.priority, THREAD_PRIORITY_BELOW_NORMAL);
  EXPECT_EQ(info.requested_stack, 8192u);
  ASSERT_EQ(WaitForSingleObject(w.done_event, 5000), WAIT_OBJECT_0);
  // 1 from the first run plus 10 from the second; a lost or repeated run would give another sum.
  EXPECT_EQ(g_runs.load(), 11);
  thread_close(&w);
  CloseHandle(g_gate);
}

// After a test that set the platform up over a made-up processor mask: the
// process's own mask back, the main thread on all of it and the masks a
// program has before its set-up, taken from that mask (later tests of the
// process would otherwise start workers on processors the made-up mask
// named and the real one does not).
void thread_test_forget_platform() {
  plat::harness::reset_process_affinity();
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) process_mask = 0;
  if (process_mask != 0) SetThreadAffinityMask(GetCurrentThread(), process_mask);
  // Clears the looked-up entry points as well as the masks, so the masks must be filled in after
  // this assignment.
  g_platform = PlatformState{};
  core_affinity_masks(process_mask, &g_platform.main_mask, &g_platform.worker_mask);
}

TEST(WorkerThread, WorkersRunOnTheWorkerMask) {
  plat::harness::set_process_affinity(0b1111);
  core_platform_init();
  EXPECT_EQ(g_platform.main_mask, 0b1000u);
  EXPECT_EQ(g_platform.worker_mask, 0b0111u);
  // Static, so the lambda can write to it without a capture.
  static std::atomic<DWORD_PTR> seen{0};
  WorkerThread w{};
  ASSERT_TRUE(thread_create(&w, "SaveIO", 4));
  thread_start(&w, [](WorkerThread*) { seen = plat::harness::current_thread_affinity(); }, 0);
  ASSERT_EQ(WaitForSingleObject(w.done_event, 5000), WAIT_OBJECT_0);
  EXPECT_EQ(seen.load(), 0b0111u);
  thread_close(&w);
  thread_test_forget_platform();
}

// Programs that never run the platform set-up (tests among them) still
// start workers on processors of the process.
TEST(WorkerThread, WithoutThePlatformSetUpWorkersRunInsideTheProcessMask) {
  DWORD_PTR process_mask = 0, system_mask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  static std::atomic<DWORD_PTR> seen{0};
  WorkerThread w{};
  ASSERT_TRUE(thread_create(&w, "lfsHost", 4));
  thread_start(&w, [](WorkerThread*) { seen = plat::harness::current_thread_affinity(); }, 0);
  ASSERT_EQ(WaitForSingleObject(w.done_event, 5000), WAIT_OBJECT_0);
  // An empty mask would pass the next check, so it is ruled out first.
  EXPECT_NE(seen.load(), 0u);
  // Keeps just the bits outside the process mask: 0b0111 seen against 0b0110 would leave 0b0001.
  EXPECT_EQ(seen.load() & ~process_mask, 0u) << std::hex << seen.load() << " outside " << process_mask;
  thread_close(&w);
}

// The same in a fresh process that may not use the first processor: the
// masks a process starts with come from its own processor set.
TEST(Affinity, AFreshProcessWithoutTheFirstProcessorKeepsItsWorkersInside) {
  cpu_set_t set;
  CPU_ZERO(&set);
  ASSERT_EQ(sched_getaffinity(0, sizeof(set), &set), 0);
  int highest = -1;
  for (int i = 0; i < 64; ++i) {
    if (CPU_ISSET(i, &set)) highest = i;
  }
  // 0 means only the first processor was found and -1 none below 64; either way there is no other
  // processor to pin the child to.
  if (highest <= 0) GTEST_SKIP() << "this process may only use the first processor";
  char exe[4096];
  const ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
  ASSERT_GT(n, 0);
  // readlink does not terminate the string, which is why one byte of the buffer was held back.
  exe[n] = '\0';
  // The pinning happens in a child so this process keeps its own processors. An affinity set
  // survives execl, so the new program starts up already restricted.
  const auto r = zvtest::run_in_child([&] {
    cpu_set_t only;
    CPU_ZERO(&only);
    CPU_SET(highest, &only);
    if (sched_setaffinity(0, sizeof(only), &only) != 0) return 126;
    // The filter spells out the test above by its full name, so the two must be renamed together.
    // execl returns only on failure, which 127 reports, while 126 means the pinning failed.
    execl(exe, exe, "--gtest_filter=WorkerThread.WithoutThePlatformSetUpWorkersRunInsideTheProcessMask",
          static_cast<char*>(nullptr));
    return 127;
  });
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(Affinity, MainTakesTheHighestProcessorAndWorkersTheRest) {
  struct Case {
    DWORD_PTR process, main, workers;
  };
  // For 0b0110 the highest bit, 0b0100, goes to main and 0b0010 is left for workers. A single
  // processor is shared by both, an empty mask gives 1 for both, and the last case needs full
  // 64-bit arithmetic.
  const Case cases[] = {{0b1111, 0b1000, 0b0111}, {0b0110, 0b0100, 0b0010}, {0b0001, 0b0001, 0b0001},
                        {0, 1, 1}, {DWORD_PTR{1} << 63 | 1, DWORD_PTR{1} << 63, 1}};
  for (const Case& c : cases) {
    DWORD_PTR m = 0, w = 0;
    core_affinity_masks(c.process, &m, &w);
    EXPECT_EQ(m, c.main) << c.process;
    EXPECT_EQ(w, c.workers) << c.process;
  }
}

TEST(PlatformInit, SetsTimerResolutionAndLooksUpOptionalEntryPoints) {
  plat::harness::set_process_affinity(0b0110);
  core_platform_init();
  EXPECT_EQ(plat::harness::current_thread_affinity(), 0b0100u);
  ASSERT_FALSE(plat::harness::timer_periods().empty());
  EXPECT_EQ(plat::harness::timer_periods().back(), 1u);
  EXPECT_NE(g_platform.monitor_from_window, nullptr);
  EXPECT_NE(g_platform.get_monitor_info, nullptr);
  EXPECT_NE(g_platform.enum_display_monitors, nullptr);
  EXPECT_NE(g_platform.known_folder_path, nullptr);

  // With the mask query failing, both masks come out as 1, just as for an empty process mask.
  plat::harness::fail_process_affinity(true);
  core_platform_init();
  EXPECT_EQ(g_platform.main_mask, 1u);
  EXPECT_EQ(g_platform.worker_mask, 1u);
  thread_test_forget_platform();
}

TEST(PlatformInit, KnownFoldersWithAndWithoutTheKnownFolderCall) {
  plat::harness::setting_override("XDG_DATA_HOME", "/tmp/zv-data");
  plat::harness::restore_modules();
  core_platform_init();
  char path[260];
  EXPECT_EQ(win_known_folder(0, path), std::strlen("/tmp/zv-data"));
  EXPECT_STREQ(path, "/tmp/zv-data");
  EXPECT_EQ(win_known_folder(1, path), std::strlen("/tmp/zv-data"));

  plat::harness::remove_entry("SHELL32", "SHGetKnownFolderPath");
  // The entry points are looked up during set-up, so the removal shows only after this second
  // call.
  core_platform_init();
  EXPECT_EQ(g_platform.known_folder_path, nullptr);
  EXPECT_EQ(win_known_folder(0, path), std::strlen("/tmp/zv-data"));  // the older folder call
  EXPECT_EQ(win_known_folder(1, path), 0u);                           // saved games has no fallback
  // A failed lookup leaves an empty string, not the path from the call before.
  EXPECT_STREQ(path, "");

  // 300 characters cannot fit the 260-character path, and the result is 0, not a shortened path.
  plat::harness::setting_override("XDG_DATA_HOME", std::string(300, 'x').c_str());
  EXPECT_EQ(win_known_folder(0, path), 0u);  // too long for the folder buffer
  plat::harness::restore_modules();
  plat::harness::setting_override("XDG_DATA_HOME", nullptr);
}

TEST(PlatformHelpers, CursorCounterEndsExactlyOnTarget) {
  // Starts on both sides of the targets: showing from -3 has to climb to 0, while showing from 2
  // has to come down to it. The repeated call must change nothing.
  for (int start : {-3, -1, 0, 2}) {
    plat::harness::set_cursor_counter(start);
    win_show_cursor(true);
    EXPECT_EQ(plat::harness::cursor_counter(), 0) << start;
    win_show_cursor(true);
    EXPECT_EQ(plat::harness::cursor_counter(), 0) << start;
    plat::harness::set_cursor_counter(start);
    win_show_cursor(false);
    EXPECT_EQ(plat::harness::cursor_counter(), -1) << start;
  }
  plat::harness::set_cursor_counter(0);
}

TEST(PlatformHelpers, ErrorTextKnownAndUnknown) {
  char text[1024];
  core_win32_error_text(ERROR_OPERATION_ABORTED, text);
  EXPECT_NE(std::string(text).find("aborted"), std::string::npos);
  // A code without a system message is written as eight lower-case hex digits.
  core_win32_error_text(0xABCD, text);
  EXPECT_STREQ(text, "0x0000abcd");
}

TEST(PlatformHelpers, MonitorQueries) {
  plat::harness::restore_modules();
  core_platform_init();
  // Two monitors side by side, meeting at x = 1920, each with a work area 40 shorter than its full
  // height.
  plat::harness::monitors_set({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}},
                               {RECT{1920, 0, 3200, 1024}, RECT{1920, 0, 3200, 984}}});
  EXPECT_NE(win_rect_on_one_monitor(100, 100, 800, 600), nullptr);
  // Spans x from 1800 to 2600, so the edge at 1920 cuts through it.
  EXPECT_EQ(win_rect_on_one_monitor(1800, 100, 800, 600), nullptr);  // across both
  EXPECT_EQ(win_rect_on_one_monitor(-900, 100, 800, 600), nullptr);  // outside
  int l, t, r, b;
  // x = 5000 lies right of both monitors, and the second, ending at 3200, is the closer one.
  HMONITOR m = win_nearest_work_area(5000, 500, &l, &t, &r, &b);
  EXPECT_EQ(win_monitor_count(m), 1);
  EXPECT_EQ(l, 1920);
  EXPECT_EQ(b, 984);
  RECT area;
  win_monitor_work_area(m, &area);
  EXPECT_EQ(area.right, 3200);
  plat::harness::fail_monitor_info(true);
  // When the monitor cannot be queried, the area falls back to 640 by 480.
  win_monitor_work_area(m, &area);
  EXPECT_EQ(area.right, 640);
  EXPECT_EQ(area.bottom, 480);
  plat::harness::monitors_reset();
}

// ---- Rings -------------------------------------------------------------------------

// A byte ring in the engine's style: each side writes only its own
// position and publishes it after (producer) or before releasing (consumer)
// the bytes it covers.
struct ByteRing {
  // Positions count bytes and are not wrapped at the ring size; only the index is taken modulo
  // 1024. Their difference is the number of bytes waiting.
  RingPositions pos{0, 0};
  u8 bytes[1024];
};

TEST(SpscRing, EveryMessageArrivesOnceAndInOrder) {
  static ByteRing ring;
  ring.pos = {0, 0};
  // 50000 messages of 4 bytes are 200000 bytes, about 195 trips round the ring.
  constexpr u32 kMessages = 50000;
  std::thread consumer([] {
    u32 expected = 0;
    while (expected < kMessages) {
      const u32 read = ring.pos.read;
      const u32 write = thread_ring_load_write(&ring.pos);
      if (read == write) {
        std::this_thread::yield();
        continue;
      }
      u32 value;
      for (int k = 0; k < 4; ++k) reinterpret_cast<u8*>(&value)[k] = ring.bytes[(read + k) % 1024];
      if (value != expected) {
        ADD_FAILURE() << "got " << value << " expected " << expected;
        return;
      }
      ++expected;
      // Committed only after the copy, because it hands these four bytes back to the producer for
      // overwriting.
      thread_ring_commit_read(&ring.pos, read + 4);
    }
  });
  for (u32 i = 0; i < kMessages; ++i) {
    // The producer then waits until at most 1020 bytes are in use, leaving room for a whole
    // message.
    const u32 write = ring.pos.write;
    while (write - thread_ring_load_read(&ring.pos) > 1024 - 4) std::this_thread::yield();
    for (int k = 0; k < 4; ++k) ring.bytes[(write + k) % 1024] = reinterpret_cast<const u8*>(&i)[k];
    // Published after the bytes are in place, or the consumer could read a half-written message.
    thread_ring_commit_write(&ring.pos, write + 4);
  }
  consumer.join();
}

TEST(SpscRing, SixtyFourBitValueAnnouncedByAWordIsSeenWhole) {
  static volatile u64 value = 0;
  static RingPositions flag{0, 0};
  // Statics outlive the test body, so a repeated run in the same process needs the flag cleared.
  flag = {0, 0};
  std::thread reader([] {
    while (thread_ring_load_write(&flag) == 0) std::this_thread::yield();
    // The two halves differ, so a value put together from separate 32-bit writes would show.
    EXPECT_EQ(thread_atomic_load_u64(&value), 0x0123456789ABCDEFull);
  });
  // Stored before the flag: a reader that sees the flag must also see the value.
  thread_atomic_store_u64(&value, 0x0123456789ABCDEFull);
  thread_ring_commit_write(&flag, 1);
  reader.join();
}

}  // namespace
