/*
 * Checks a Win32-style kernel layer running on Linux: events, APCs, threads, critical sections,
 * the virtual clock, virtual memory, modules and process start. The tests call the Win32 functions
 * directly and use the harness to inject faults, steer the clock and count rule violations. A
 * violation a test provokes on purpose is announced with expect_violation before the call that
 * causes it, and the call's own result is often checked as well. Affinity, removed modules, the
 * command line and the process record are harness state outside any one test, so the tests that
 * change them put them back at the end.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/common/harness.h"
#include "platform/kernel/harness.h"
#include "platform/kernel/internal.h"
#include "platform/kernel/kernel.h"
#include "tests/support/child.h"

namespace {

// The first event is created signalled, so one wait succeeds and consumes the signal, and the
// second times out. The manual one starts unsignalled and satisfies wait after wait until
// ResetEvent. A timeout of 0 turns each wait into a plain test of the state.
TEST(KernelEvents, AutoResetReleasesOneWaitManualResetStays) {
  HANDLE autoev = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoev, 0), WAIT_TIMEOUT);
  HANDLE manual = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  SetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  ResetEvent(manual);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(CloseHandle(autoev));
  EXPECT_TRUE(CloseHandle(manual));
}

// The handle value is used again after its close. The second close must return FALSE and the wait
// must return WAIT_FAILED with ERROR_INVALID_HANDLE, each under its own violation name.
TEST(KernelEvents, StaleHandlesAreViolations) {
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  CloseHandle(ev);
  plat::harness::expect_violation("kernel.handle.double_close");
  plat::harness::expect_violation("kernel.handle.stale");
  EXPECT_FALSE(CloseHandle(ev));
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(plat::harness::violation_count("kernel.handle.double_close"), 1);
}

struct ApcLog {
  std::vector<int> order;
};

// The APC carries a single integer, so the log and the number to append travel as a pointer to a
// pair. That pair must stay alive until the routine has run; here both pairs sit on the test's
// stack and are drained before it returns.
void apc_push(ULONG_PTR data) {
  auto* p = reinterpret_cast<std::pair<ApcLog*, int>*>(data);
  p->first->order.push_back(p->second);
}

TEST(KernelApc, CompletionsRunOnlyInAlertableWaitsInQueueOrder) {
  ApcLog log;
  std::pair<ApcLog*, int> a{&log, 1}, b{&log, 2};
  HANDLE self = GetCurrentThread();
  ASSERT_TRUE(QueueUserAPC(apc_push, self, reinterpret_cast<ULONG_PTR>(&a)));
  ASSERT_TRUE(QueueUserAPC(apc_push, self, reinterpret_cast<ULONG_PTR>(&b)));
  HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // A plain wait runs nothing.
  EXPECT_EQ(WaitForSingleObject(ev, 0), WAIT_TIMEOUT);
  EXPECT_TRUE(log.order.empty());
  // An alertable one runs both, in order, and reports it.
  EXPECT_EQ(WaitForSingleObjectEx(ev, INFINITE, TRUE), WAIT_IO_COMPLETION);
  EXPECT_EQ(log.order, (std::vector<int>{1, 2}));
  // A result of 0 instead of WAIT_IO_COMPLETION shows that the earlier wait emptied the queue.
  EXPECT_EQ(SleepEx(0, TRUE), 0u);
  CloseHandle(ev);
}

TEST(KernelThreads, SuspendedUntilResumedAndSignalledWhenDone) {
  // Static storage lets the thread routine below use the flag without a capture, which it needs to
  // convert to a plain function pointer. It is cleared by hand because a repeated run in the same
  // process would find the old value.
  static std::atomic<int> ran{0};
  ran = 0;
  HANDLE t = CreateThread(nullptr, 8192, [](LPVOID p) -> DWORD {
    ran = 1;
    return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p));
  }, reinterpret_cast<LPVOID>(uintptr_t{7}), CREATE_SUSPENDED, nullptr);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(WaitForSingleObject(t, 0), WAIT_TIMEOUT);
  EXPECT_EQ(ran.load(), 0);
  // ResumeThread returns the suspend count from before the call, so 1 means this call set the
  // thread going.
  EXPECT_EQ(ResumeThread(t), 1u);
  EXPECT_EQ(WaitForSingleObject(t, 5000), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(ran.load(), 1);
  EXPECT_TRUE(SetThreadPriority(t, THREAD_PRIORITY_ABOVE_NORMAL));
  EXPECT_EQ(GetThreadPriority(t), THREAD_PRIORITY_ABOVE_NORMAL);
  EXPECT_FALSE(SetThreadPriority(t, 5));
  CloseHandle(t);
}

// A successful call returns the previous mask and a refused one returns 0. The refused 0b0100
// changes nothing: the next call still reports 0b0011, the full process mask, and the one after it
// reports the 0b0010 just set.
TEST(KernelThreads, AffinityOutsideTheProcessMaskIsRefused) {
  plat::harness::set_process_affinity(0b0011);
  plat::harness::expect_violation("kernel.thread.affinity_outside_process");
  EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), 0b0100), 0u);
  EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), 0b0010), 0b0011u);
  EXPECT_EQ(SetThreadAffinityMask(GetCurrentThread(), 0b0001), 0b0010u);
  plat::harness::reset_process_affinity();
}

// Each fault is armed with 1 right before the creation it must hit, and that call returns null.
TEST(KernelThreads, CreationFaults) {
  plat::harness::fail_thread_create(1);
  EXPECT_EQ(CreateThread(nullptr, 0, [](LPVOID) -> DWORD { return 0; }, nullptr, 0, nullptr), nullptr);
  plat::harness::fail_event_create(1);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
}

// Two enters and one leave keep the section held once, so the first delete is reported. The leave
// after it must still be a valid one, taking the count from 1 to 0, and only the leave after that
// is a violation; hence the expected count of 1.
TEST(KernelSync, CriticalSectionIsReentrantAndChecksItsOwner) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EnterCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  plat::harness::expect_violation("kernel.cs.delete_held");
  DeleteCriticalSection(&cs);  // still held once
  LeaveCriticalSection(&cs);
  plat::harness::expect_violation("kernel.cs.leave_not_held");
  LeaveCriticalSection(&cs);
  EXPECT_EQ(plat::harness::violation_count("kernel.cs.leave_not_held"), 1);
  DeleteCriticalSection(&cs);
}

// The owner check knows each thread by its own id: another thread cannot
// leave a section this one holds, and every thread (and a forked child)
// reports the system's id for itself.
TEST(KernelSync, EachThreadIsKnownByItsOwnId) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  const DWORD main_id = GetCurrentThreadId();
  EXPECT_EQ(main_id, static_cast<DWORD>(syscall(SYS_gettid)));
  DWORD other_id = 0, other_system_id = 0;
  // The check below compares against this starting value, so reports counted earlier do not
  // matter.
  const int before = plat::harness::violation_count("kernel.cs.leave_not_held");
  std::thread([&] {
    other_id = GetCurrentThreadId();
    other_system_id = static_cast<DWORD>(syscall(SYS_gettid));
    plat::harness::expect_violation("kernel.cs.leave_not_held");
    LeaveCriticalSection(&cs);
  }).join();
  EXPECT_EQ(plat::harness::violation_count("kernel.cs.leave_not_held"), before + 1);
  EXPECT_EQ(other_id, other_system_id);
  EXPECT_NE(other_id, main_id);
  LeaveCriticalSection(&cs);  // still held by this thread
  DeleteCriticalSection(&cs);

  // On Linux the only thread of a forked child has an id equal to the child's pid, so an id
  // remembered from the parent would fail the comparison. The child leaves through _exit so that
  // it does not run the parent's exit handlers or go on with the tests.
  const pid_t child = fork();
  if (child == 0) _exit(GetCurrentThreadId() == static_cast<DWORD>(getpid()) ? 0 : 1);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child reported its parent's id";
}

// At a frequency of 1000000000 one tick is a nanosecond, so Sleep(10) adds 10000000 ticks. The
// second interval holds a Sleep(0) here and a Sleep(50) on another thread; it must come to 100000
// ticks, not 50100000.
TEST(KernelClock, VirtualSleepsMoveTheCounterOnlyOnTheMainThread) {
  plat::harness::clock_set_mode(plat::ClockMode::Virtual);
  plat::harness::clock_reset();
  LARGE_INTEGER f, c0, c1, c2;
  QueryPerformanceFrequency(&f);
  EXPECT_EQ(f.QuadPart, 1000000000);
  QueryPerformanceCounter(&c0);
  Sleep(10);
  QueryPerformanceCounter(&c1);
  EXPECT_EQ(c1.QuadPart - c0.QuadPart, 10000000);
  Sleep(0);  // a poll costs 100 us
  std::thread([] { Sleep(50); }).join();
  QueryPerformanceCounter(&c2);
  EXPECT_EQ(c2.QuadPart - c1.QuadPart, 100000);
  plat::harness::clock_set_frequency(3579545);
  QueryPerformanceFrequency(&f);
  EXPECT_EQ(f.QuadPart, 3579545);
  plat::harness::clock_reset();
}

TEST(KernelMemory, BlocksAndReleaseRules) {
  void* p = VirtualAlloc(nullptr, 100000, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  ASSERT_NE(p, nullptr);
  // Touching the last byte shows that the whole requested size is writable.
  static_cast<char*>(p)[99999] = 1;
  plat::harness::expect_violation("kernel.vm.release_with_size");
  // MEM_RELEASE takes a size of 0. The refused call must leave the block in place, since the
  // correct release that follows has to succeed.
  EXPECT_FALSE(VirtualFree(p, 100000, MEM_RELEASE));
  EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  plat::harness::fail_virtual_alloc(1);
  EXPECT_EQ(VirtualAlloc(nullptr, 4096, MEM_COMMIT, PAGE_READWRITE), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
}

// Large blocks (which are offered huge pages) start on a 2 MiB boundary,
// read as zero from end to end and are released whole.
TEST(KernelMemory, LargeBlocksAreAlignedZeroedAndReleased) {
  // One size is exactly 2 MiB, the other is 5 MiB plus 123 bytes, so it ends in the middle of a
  // page.
  for (size_t size : {size_t{2} << 20, (size_t{5} << 20) + 123}) {
    auto* p = static_cast<unsigned char*>(VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    ASSERT_NE(p, nullptr) << size;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % (size_t{2} << 20), 0u) << size;
    for (size_t at : {size_t{0}, size / 2, size - 1}) {
      EXPECT_EQ(p[at], 0) << at;
      // Marks the block so that memory handed out again without clearing could show up as a
      // non-zero byte in the next round.
      p[at] = 0xA5;
    }
    EXPECT_TRUE(VirtualFree(p, 0, MEM_RELEASE));
  }
}

// The module handle is fetched once and kept: removing an entry affects lookups through a handle
// already held, and restoring brings the entry back for that same handle. Module names are given
// in differing case on purpose.
TEST(KernelModules, EntryPointsCanBeRemovedAndRestored) {
  HMODULE winmm = LoadLibraryA("WINMM.DLL");
  ASSERT_NE(winmm, nullptr);
  EXPECT_NE(GetProcAddress(winmm, "timeBeginPeriod"), nullptr);
  EXPECT_EQ(GetProcAddress(winmm, "timeEndPeriod"), nullptr);
  EXPECT_NE(GetModuleHandleA("user32.dll"), nullptr);
  plat::harness::remove_entry("winmm.dll", "timeBeginPeriod");
  EXPECT_EQ(GetProcAddress(winmm, "timeBeginPeriod"), nullptr);
  plat::harness::remove_module("USER32");
  EXPECT_EQ(GetModuleHandleA("USER32"), nullptr);
  EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
  plat::harness::restore_modules();
  EXPECT_NE(GetProcAddress(winmm, "timeBeginPeriod"), nullptr);
}

// A worker that wakes in a wait holds the object lock for a moment; a fork
// at that moment must still give the child a lock it can take.
TEST(KernelProcess, AForkWhileAnotherThreadHoldsTheObjectLockLeavesTheChildAFreeLock) {
  // Tells the main thread that the lock is taken. The fork must wait for this, and the 50 ms hold
  // then leaves time for it to happen while the lock is still held.
  std::atomic<bool> holding{false};
  std::thread holder([&] {
    std::lock_guard<std::mutex> held(plat::kern::lock());
    holding = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  while (!holding) std::this_thread::yield();
  // Only the forking thread exists in the child, so a lock copied while the holder had it would
  // never be released there. Creating and closing an event exercises the object handling in the
  // child.
  const auto r = zvtest::run_in_child([] {
    alarm(20);  // a child that waits for ever ends here, and the test fails
    HANDLE ev = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    return ev != nullptr && CloseHandle(ev) ? 0 : 1;
  });
  holder.join();
  EXPECT_TRUE(r.exited) << "signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0);
}

TEST(KernelProcess, CommandLineAndVersionResource) {
  char* argv[] = {const_cast<char*>("zorvane"), const_cast<char*>("-crash"), const_cast<char*>("x")};
  plat::process_start(3, argv);
  // The program name is left out and the remaining arguments are joined with a space.
  EXPECT_STREQ(GetCommandLineA(), "-crash x");
  char small[4];
  // A buffer too short for the path yields the buffer's size, 4, as the result, and the text is
  // cut so that the last byte holds the terminator.
  EXPECT_EQ(GetModuleFileNameA(nullptr, small, sizeof(small)), 4u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(small[3], '\0');
  DWORD handle;
  const DWORD size = GetFileVersionInfoSizeA("zorvane", &handle);
  ASSERT_GT(size, 0u);
  std::vector<char> block(size);
  ASSERT_TRUE(GetFileVersionInfoA("zorvane", handle, size, block.data()));
  void* value;
  UINT length;
  ASSERT_TRUE(VerQueryValueA(block.data(), "\\", &value, &length));
  // The build number sits in the low 16 bits of dwProductVersionLS, so the mask drops the other
  // half.
  EXPECT_EQ(static_cast<VS_FIXEDFILEINFO*>(value)->dwProductVersionLS & 0xFFFF, unsigned{ZORVANE_BUILD_NUMBER});
  plat::harness::set_command_line("");
}

TEST(KernelProcess, ExecRelaunchStartsTheProgramOrFailsWithoutOne) {
  plat::harness::set_relaunch_mode(plat::harness::Relaunch::Exec);
  plat::harness::process_record_reset();
  char not_executable[] = "/tmp/zv-not-executable-XXXXXX";
  // mkstemp creates the file readable and writable for its owner but not executable, which gives
  // the ERROR_ACCESS_DENIED case a path that exists.
  const int fd = mkstemp(not_executable);
  ASSERT_GE(fd, 0);
  close(fd);
  struct Case {
    const char* program;
    bool started;
    int result;  // the program's exit status when it started, else the error
  };
  const Case cases[] = {{"/bin/true", true, 0},
                        {"/bin/false", true, 1},
                        {"/nonexistent/zorvane", false, ERROR_FILE_NOT_FOUND},
                        {not_executable, false, ERROR_ACCESS_DENIED}};
  for (const Case& c : cases) {
    char command_line[] = "-crash";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION child{};
    const BOOL ok = CreateProcessA(c.program, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &child);
    ASSERT_EQ(ok != FALSE, c.started) << c.program;
    if (!c.started) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(c.result)) << c.program;
      continue;
    }
    int status = -1;
    // The reported process id is a real pid, so the test can reap the child and read its exit
    // status: 0 for /bin/true, 1 for /bin/false.
    ASSERT_EQ(waitpid(static_cast<pid_t>(child.dwProcessId), &status, 0), static_cast<pid_t>(child.dwProcessId));
    ASSERT_TRUE(WIFEXITED(status)) << c.program;
    EXPECT_EQ(WEXITSTATUS(status), c.result) << c.program;
  }
  unlink(not_executable);
  const auto record = plat::harness::process_record();
  // Failed starts are recorded too: two programs ran and two did not, which makes 4 calls.
  EXPECT_EQ(record.create_calls, 4);
  EXPECT_EQ(record.command_line, "-crash");
  plat::harness::process_record_reset();
}

}  // namespace
