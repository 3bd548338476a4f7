#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/core/crash.h"
#include "engine/core/thread.h"
#include "platform/common/harness.h"
#include "platform/kernel/harness.h"
#include "platform/store/harness.h"
#include "platform/store/store.h"
#include "tests/support/child.h"

// The C library's own heap, also in sanitizer builds whose allocator
// replaces malloc and free.
extern "C" void* __libc_malloc(size_t bytes);
extern "C" void __libc_free(void* block);

namespace {

std::filesystem::path fresh_folder(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / (std::string("zv-") + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Writes to a page that allows no access: a real segmentation fault.
int fault_now() {
  void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  *static_cast<volatile int*>(page) = 1;
  return 0;
}

// Frees a block of the C library's heap twice while a second thread
// exists: the library then finds the corruption with its heap lock held and
// aborts, and the lock stays held in the crash handler.
int double_free_now() {
  pthread_t idle;
  pthread_create(&idle, nullptr, [](void*) -> void* {
    for (;;) pause();
  }, nullptr);
  void* block = __libc_malloc(4000);
  void* after = __libc_malloc(4000);  // keeps the block off the heap's top
  __libc_free(block);
  __libc_free(block);
  __libc_free(after);
  return 0;
}

// Recurses until the thread's stack ends. The frames are large and kept,
// so the recursion cannot become a loop.
volatile bool g_keep_going = true;
u32 recurse_until_the_stack_ends(u32 depth) {
  volatile u8 frame[512];
  frame[0] = static_cast<u8>(depth);
  if (g_keep_going) return recurse_until_the_stack_ends(depth + 1) + frame[0];
  return frame[0];
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class CrashPath : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fresh_folder("crash");
    plat::harness::setting_override("XDG_DATA_HOME", dir_.c_str());
  }
  void TearDown() override {
    plat::harness::setting_override("XDG_DATA_HOME", nullptr);
    std::filesystem::remove_all(dir_);
  }
  int dump_count() const {
    const auto dumps = dir_ / "Zorvane" / "store" / "dumps";
    if (!std::filesystem::exists(dumps)) return 0;
    int n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dumps)) n += e.is_regular_file() ? 1 : 0;
    return n;
  }
  std::string first_dump() const {
    for (const auto& e : std::filesystem::directory_iterator(dir_ / "Zorvane" / "store" / "dumps")) {
      std::ifstream in(e.path());
      std::stringstream s;
      s << in.rdbuf();
      return s.str();
    }
    return {};
  }
  // A program for the exec relaunch to start in place of the test binary:
  // it records its arguments and the signals it started with blocked, then
  // ends. Only shell built-ins run before the mask is read (a shell blocks
  // signals while it waits for a child).
  std::string relaunch_script() const {
    const auto script = dir_ / "relaunch.sh";
    std::ofstream out(script);
    out << "#!/bin/sh\n"
        << "while read -r key value; do\n"
        << "  case \"$key\" in SigBlk:) blocked=\"$value\" ;; esac\n"
        << "done < /proc/$$/status\n"
        << "printf 'args %s\\nblocked %s\\n' \"$*\" \"$blocked\" > '" << (dir_ / "relaunched").string() << "'\n";
    out.close();
    chmod(script.c_str(), 0755);
    return script.string();
  }
  std::filesystem::path dir_;
};

TEST_F(CrashPath, RealFaultWritesADumpRequestsARelaunchAndExitsMinusOne) {
  const auto r = zvtest::run_in_child([] {
    plat::harness::set_relaunch_mode(plat::harness::Relaunch::Record);
    plat::harness::set_debugger_present(0);
    SteamAPI_Init();
    core_crash_guard_install();
    return fault_now();
  });
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find(" -crash (recorded)"), std::string::npos) << r.err;
  ASSERT_EQ(dump_count(), 1);
  const std::string dump = first_dump();
  EXPECT_NE(dump.find("code 0x00000000c0000005"), std::string::npos) << dump;
  EXPECT_NE(dump.find("build 3"), std::string::npos) << dump;
}

TEST_F(CrashPath, AbortTakesTheSamePath) {
  const auto r = zvtest::run_in_child([] {
    plat::harness::set_relaunch_mode(plat::harness::Relaunch::Record);
    plat::harness::set_debugger_present(0);
    SteamAPI_Init();
    core_crash_guard_install();
    std::abort();
    return 0;
  });
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("-crash"), std::string::npos);
  EXPECT_EQ(dump_count(), 1);
}

// The relaunch must not wait for the heap lock that the crashed thread
// holds: it starts the program again and the process ends with -1.
TEST_F(CrashPath, HeapCorruptionRelaunchesForRealAndExitsMinusOne) {
  const std::string script = relaunch_script();
  const auto r = zvtest::run_in_child([&] {
    plat::harness::set_relaunch_mode(plat::harness::Relaunch::Exec);
    plat::harness::set_module_path(script.c_str());
    plat::harness::set_debugger_present(0);
    SteamAPI_Init();
    core_crash_guard_install();
    return double_free_now();
  });
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 255) << r.err;
  EXPECT_NE(r.err.find("relaunch: " + script + " -crash\n"), std::string::npos) << r.err;
  EXPECT_EQ(dump_count(), 1);
  // The new process ran, with its own arguments and no signal blocked.
  const std::string relaunched = read_text(dir_ / "relaunched");
  EXPECT_NE(relaunched.find("args -crash\n"), std::string::npos) << relaunched;
  EXPECT_NE(relaunched.find("blocked 0000000000000000\n"), std::string::npos) << relaunched;
}

// A worker's stack overflow is handled on the worker's own signal stack:
// dump, relaunch, -1.
class WorkerCrash : public CrashPath {};

TEST_F(WorkerCrash, AStackOverflowOnAWorkerTakesTheCrashPath) {
  const auto r = zvtest::run_in_child([] {
    plat::harness::set_relaunch_mode(plat::harness::Relaunch::Record);
    plat::harness::set_debugger_present(0);
    SteamAPI_Init();
    core_crash_guard_install();
    static WorkerThread worker{};
    if (!thread_create(&worker, "Overflow", 3)) return 3;
    thread_start(&worker, [](WorkerThread*) { recurse_until_the_stack_ends(0); }, 0);
    WaitForSingleObject(worker.done_event, INFINITE);  // the crash path ends the process first
    return 4;
  });
  EXPECT_TRUE(r.exited) << "signal " << r.signal << "\n" << r.err;
  EXPECT_EQ(r.exit_code, 255) << r.err;
  EXPECT_NE(r.err.find(" -crash (recorded)"), std::string::npos) << r.err;
  ASSERT_EQ(dump_count(), 1);
  EXPECT_NE(first_dump().find("code 0x00000000c0000005"), std::string::npos) << first_dump();
}

// A handler that stalls (here in a crash hook) is ended by the watchdog that
// the handler armed, still with -1.
TEST_F(CrashPath, AStalledHandlerIsEndedByItsWatchdog) {
  const auto r = zvtest::run_in_child([] {
    plat::harness::set_relaunch_mode(plat::harness::Relaunch::Record);
    plat::harness::set_debugger_present(0);
    SteamAPI_Init();
    g_crash_hooks = CrashHooks{};
    g_crash_hooks.hook_count = 1;
    g_crash_hooks.hooks[0] = {[](const CrashInfo*, uintptr_t) {
                                // Shortens the watchdog the handler set; a
                                // non-zero remainder shows that it was set.
                                if (alarm(1) != 0) {
                                  const char armed[] = "watchdog armed\n";
                                  const ssize_t n = write(2, armed, sizeof(armed) - 1);
                                  (void)n;
                                }
                                for (;;) pause();
                              },
                              0};
    core_crash_guard_install();
    return fault_now();
  });
  EXPECT_TRUE(r.exited) << r.err;
  EXPECT_EQ(r.exit_code, 255) << r.err;
  EXPECT_NE(r.err.find("watchdog armed\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("relaunch"), std::string::npos) << r.err;
}

TEST_F(CrashPath, WithADebuggerTheSignalIsPassedOnAndNothingIsWritten) {
  const auto r = zvtest::run_in_child([] {
    plat::harness::set_relaunch_mode(plat::harness::Relaunch::Record);
    plat::harness::set_debugger_present(1);
    SteamAPI_Init();
    core_crash_guard_install();
    return fault_now();
  });
  EXPECT_FALSE(r.exited);
  EXPECT_EQ(r.signal, SIGSEGV);
  EXPECT_EQ(r.err.find("relaunch"), std::string::npos) << r.err;
  EXPECT_EQ(dump_count(), 0);
}

TEST(CrashFlags, DebuggerAndArithmeticBits) {
  struct Case {
    u32 code;
    int debugger;
    u32 flags;
  };
  const Case cases[] = {
      {kExceptionAccessViolation, 0, 0},
      {kExceptionAccessViolation, 1, kCrashNoHooks | kCrashDebugger},
      {kExceptionIntDivide, 0, kCrashNoHooks},
      {0xC000008Du, 0, kCrashNoHooks},
      {0xC0000096u, 0, 0},
      {kExceptionBreakpoint, 0, kCrashNoHooks},
      {0x80000004u, 0, kCrashNoHooks},
      {kExceptionAbort, 0, 0},
  };
  for (const Case& c : cases) {
    plat::harness::set_debugger_present(c.debugger);
    CrashInfo info{};
    info.code = c.code;
    EXPECT_EQ(core_crash_flags(&info), c.flags) << std::hex << c.code << " debugger " << c.debugger;
  }
  plat::harness::set_debugger_present(-1);
}

TEST(CrashFlags, ARegisteredFilterDecidesAndHooksRunInOrder) {
  static std::vector<int> ran;
  ran.clear();
  g_crash_hooks = CrashHooks{};
  g_crash_hooks.filter = [](const CrashInfo*, u32, uintptr_t data) { return static_cast<u32>(data); };
  g_crash_hooks.filter_data = kCrashDebugger;  // "debugger": nothing written
  g_crash_hooks.hook_count = 2;
  g_crash_hooks.hooks[0] = {[](const CrashInfo*, uintptr_t d) { ran.push_back(static_cast<int>(d)); }, 1};
  g_crash_hooks.hooks[1] = {[](const CrashInfo*, uintptr_t d) { ran.push_back(static_cast<int>(d)); }, 2};
  CrashInfo info{};
  u32 flags = 0;
  const int dumps_before = plat::harness::store_dumps_written();
  // Bit 2 clear and hooks registered: handled here even with bit 3 set.
  EXPECT_TRUE(core_crash_filter(&info, &flags));
  EXPECT_EQ(plat::harness::store_dumps_written(), dumps_before);
  core_crash_run_hooks(&info);
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
  EXPECT_EQ(g_crash_hooks.running, nullptr);
  g_crash_hooks.filter_data = kCrashDebugger | kCrashNoHooks;
  EXPECT_FALSE(core_crash_filter(&info, &flags));  // passed on
  g_crash_hooks = CrashHooks{};
}

// A dump that cannot be written (its folder is a file here) is reported on
// one line with the system's reason and is not counted or named as written.
TEST_F(CrashPath, ADumpThatCannotBeWrittenIsReportedAndNotCounted) {
  std::filesystem::create_directories(dir_ / "Zorvane" / "store");
  { std::ofstream blocker(dir_ / "Zorvane" / "store" / "dumps"); }
  plat::harness::store_reset();
  ASSERT_TRUE(SteamAPI_Init());
  testing::internal::CaptureStderr();
  SteamAPI_WriteMiniDump(0xC0000005u, nullptr, 3);
  const std::string printed = testing::internal::GetCapturedStderr();
  SteamAPI_Shutdown();
  const std::string folder = (dir_ / "Zorvane" / "store" / "dumps").string();
  EXPECT_EQ(printed.rfind("zorvane: store: cannot write the crash dump " + folder + "/crash-", 0), 0u) << printed;
  EXPECT_NE(printed.find(": Not a directory\n"), std::string::npos) << printed;
  EXPECT_EQ(plat::harness::store_dumps_written(), 0);
  EXPECT_EQ(plat::harness::store_last_dump_path(), "");
  plat::harness::store_reset();
}

TEST(BuildNumber, FromTheVersionResourceElseTwo) {
  EXPECT_EQ(core_build_number(), ZORVANE_BUILD_NUMBER);
  plat::harness::set_version_resource(false);
  EXPECT_EQ(core_build_number(), 2);
  plat::harness::set_version_resource(true);
}

}  // namespace
