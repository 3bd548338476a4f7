/*
 * Turns fatal signals into a crash record, reports it, and ends the process. The handler runs on
 * an alternate stack under a watchdog: it fills a CrashInfo, lets the filter report and write a
 * minidump, then either hands the signal to its default action or runs the hooks, relaunches the
 * program when no debugger flag is set, and exits with 255. The hooks, filter and report callback
 * all come from the shared g_crash_hooks. Signal handlers are process-wide but alternate stacks
 * belong to one thread, so other threads open and close their own.
 */
#include "engine/core/crash.h"

#include <signal.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include <cstring>

#include "platform/kernel/kernel.h"
#include "platform/store/store.h"

CrashHooks g_crash_hooks;

namespace {

constexpr int kSignals[] = {SIGSEGV, SIGILL, SIGFPE, SIGBUS, SIGABRT};
constexpr size_t kAltStackSize = 256 * 1024;
constexpr size_t kThreadAltStackSize = 64 * 1024;  // the crash path with room to spare, sanitizers included
alignas(16) u8 g_alt_stack[kAltStackSize];
struct sigaction g_previous[sizeof(kSignals) / sizeof(kSignals[0])];
bool g_installed = false;

// The handler runs with the process in an unknown state; should any step of
// it stall (a lock the crashed code held, a dump that cannot be written),
// the watchdog ends the process with the crash exit code all the same.
constexpr unsigned kWatchdogSeconds = 10;
struct sigaction g_alarm_previous;

// Uses only write and _exit, which are async-signal-safe, because the interrupted code may hold
// locks.
void on_watchdog(int) {
  const char text[] = "zorvane: crash handler stalled; ending the process\n";
  const ssize_t n = write(2, text, sizeof(text) - 1);
  (void)n;
  _exit(255);
}

void watchdog_arm() {
  struct sigaction sa {};
  sa.sa_handler = on_watchdog;
  sa.sa_flags = SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGALRM, &sa, &g_alarm_previous);
  sigset_t alarm_only;
  sigemptyset(&alarm_only);
  sigaddset(&alarm_only, SIGALRM);
  // The crashed thread may have had SIGALRM blocked, and a blocked alarm would stay pending while
  // the handler hangs.
  sigprocmask(SIG_UNBLOCK, &alarm_only, nullptr);
  alarm(kWatchdogSeconds);
}

void watchdog_disarm() {
  // The alarm is cancelled before the old action returns; otherwise a late SIGALRM could reach
  // that action, which by default kills the process.
  alarm(0);
  sigaction(SIGALRM, &g_alarm_previous, nullptr);
}

u32 exception_code(int sig, const siginfo_t* si) {
  switch (sig) {
    case SIGSEGV:
    case SIGBUS:
      return kExceptionAccessViolation;
    case SIGILL:
      return kExceptionIllegalInstruction;
    case SIGFPE:
      switch (si->si_code) {
        case FPE_INTDIV: return kExceptionIntDivide;
        case FPE_INTOVF: return kExceptionIntOverflow;
        case FPE_FLTDIV: return 0xC000008Eu;
        case FPE_FLTOVF: return 0xC0000091u;
        case FPE_FLTUND: return 0xC0000093u;
        case FPE_FLTRES: return 0xC000008Fu;
        default: return kExceptionFloatInvalid;
      }
    default:
      return kExceptionAbort;
  }
}

// On x86-64 the address is the instruction pointer at the crash, not the memory address that
// faulted; elsewhere it is si_addr. The register order is fixed: regs[0] is RAX and regs[8] is
// RIP.
void fill_info(CrashInfo* info, int sig, const siginfo_t* si, void* context) {
  std::memset(info, 0, sizeof(*info));
  info->code = exception_code(sig, si);
#if defined(__x86_64__)
  const auto* uc = static_cast<const ucontext_t*>(context);
  const greg_t* g = uc->uc_mcontext.gregs;
  const int order[9] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX, REG_RSI, REG_RDI, REG_RBP, REG_RSP, REG_RIP};
  for (int i = 0; i < 9; ++i) info->regs[i] = static_cast<u64>(g[order[i]]);
  info->address = static_cast<u64>(g[REG_RIP]);
#else
  (void)context;
  info->address = reinterpret_cast<uintptr_t>(si->si_addr);
#endif
}

// The signal is blocked while its own handler runs, so the raised one stays pending until
// on_fatal_signal returns.
void pass_on(int sig) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  // Delivered with the default action once the handler returns.
  raise(sig);
}

void on_fatal_signal(int sig, siginfo_t* si, void* context) {
  // Armed before any other work, so that a stall in the filter, a hook or the relaunch is also
  // bounded.
  watchdog_arm();
  CrashInfo info;
  fill_info(&info, sig, si, context);
  u32 flags = 0;
  if (!core_crash_filter(&info, &flags)) {
    watchdog_disarm();
    pass_on(sig);
    return;
  }
  core_crash_run_hooks(&info);
  if ((flags & kCrashDebugger) == 0) core_crash_relaunch();
  _exit(255);
}

}  // namespace

void core_crash_guard_install() {
  stack_t ss{};
  ss.ss_sp = g_alt_stack;
  ss.ss_size = kAltStackSize;
  ss.ss_flags = 0;
  sigaltstack(&ss, nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  // SA_ONSTACK lets the handler run even after a stack overflow, when the normal stack has no room
  // left. SA_SIGINFO supplies the siginfo and register context that fill_info reads.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
    // The earlier actions are kept so that core_crash_guard_remove can put them back.
    sigaction(kSignals[i], &sa, &g_previous[i]);
  }
  g_installed = true;
}

void core_crash_guard_remove() {
  if (!g_installed) return;
  for (size_t i = 0; i < sizeof(kSignals) / sizeof(kSignals[0]); ++i) {
    sigaction(kSignals[i], &g_previous[i], nullptr);
  }
  g_installed = false;
}

// Gives the calling thread its own signal stack, since the one set at install serves only the
// installing thread. With 4096-byte pages the mapping is 4096 + 65536 = 69632 bytes, and the
// usable part starts at offset 4096. The guard page is at the low end because the stack grows
// downward. On failure nothing stays mapped and the record is left empty.
bool core_crash_thread_stack_open(CrashSignalStack* stack) {
  *stack = CrashSignalStack{};
  const long page_size = sysconf(_SC_PAGESIZE);
  const size_t page = page_size > 0 ? static_cast<size_t>(page_size) : 4096;
  const size_t bytes = page + kThreadAltStackSize;
  void* block = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) return false;
  // A handler that outgrows the stack faults on the guard page instead of
  // writing over other memory.
  mprotect(block, page, PROT_NONE);
  stack_t ss{};
  ss.ss_sp = static_cast<u8*>(block) + page;
  ss.ss_size = kThreadAltStackSize;
  ss.ss_flags = 0;
  stack_t previous{};
  if (sigaltstack(&ss, &previous) != 0) {
    munmap(block, bytes);
    return false;
  }
  stack->block = block;
  stack->block_size = bytes;
  stack->previous_sp = previous.ss_sp;
  stack->previous_size = previous.ss_size;
  stack->previous_flags = previous.ss_flags;
  return true;
}

// Must run on the thread that opened the stack, because sigaltstack affects only its caller. A
// record that was never opened, or is already closed, does nothing.
void core_crash_thread_stack_close(CrashSignalStack* stack) {
  if (stack->block == nullptr) return;
  // The stack the thread had before goes back (a sanitizer runtime may
  // have given it one that it releases itself when the thread ends).
  stack_t previous{};
  previous.ss_sp = stack->previous_sp;
  previous.ss_size = stack->previous_size;
  // Only SS_DISABLE is passed back, so a thread that had no alternate stack returns to having
  // none.
  previous.ss_flags = stack->previous_flags & SS_DISABLE;
  sigaltstack(&previous, nullptr);
  // Unmapped only after the switch, so that the thread's registered stack is not this memory.
  munmap(stack->block, stack->block_size);
  *stack = CrashSignalStack{};
}

u32 core_crash_flags(const CrashInfo* info) {
  // An installed filter decides alone; the debugger and code rules below are then skipped.
  if (g_crash_hooks.filter != nullptr) return g_crash_hooks.filter(info, 0, g_crash_hooks.filter_data);
  u32 flags = IsDebuggerPresent() ? (kCrashNoHooks | kCrashDebugger) : 0;
  const u32 c = info->code;
  // The range takes in floating-point codes from exception_code: FPE_FLTDIV, for example, gives
  // 0xC000008E.
  if (c == 0x80000003u || c == 0x80000004u || (c >= 0xC000008Du && c <= 0xC0000095u)) flags |= kCrashNoHooks;
  return flags;
}

bool core_crash_filter(const CrashInfo* info, u32* flags_out) {
  const u32 flags = core_crash_flags(info);
  *flags_out = flags;
  if ((flags & kCrashSkipReport) == 0 && g_crash_hooks.report != nullptr) {
    g_crash_hooks.report(info, g_crash_hooks.report_data);
  }
  if ((flags & kCrashDebugger) == 0) {
    SteamAPI_WriteMiniDump(info->code, const_cast<CrashInfo*>(info), core_build_number());
  }
  // False only when the debugger flag is set and hooks are either barred or absent;
  // on_fatal_signal then passes the signal on.
  return ((flags & kCrashNoHooks) == 0 && g_crash_hooks.hook_count >= 1) || (flags & kCrashDebugger) == 0;
}

void core_crash_run_hooks(const CrashInfo* info) {
  for (u32 i = 0; i < g_crash_hooks.hook_count && i < 4; ++i) {
    // Names the hook in progress for the length of its call. At most four hooks run, whatever
    // hook_count says.
    g_crash_hooks.running = &g_crash_hooks.hooks[i];
    g_crash_hooks.hooks[i].fn(info, g_crash_hooks.hooks[i].data);
  }
  g_crash_hooks.running = nullptr;
}

// Does not return: the process ends whether or not the child starts. The static path buffer keeps
// a kilobyte off the signal stack, and the command line is an array because CreateProcessA takes a
// writable string.
void core_crash_relaunch() {
  static char path[1024];
  static char command_line[] = "-crash";
  GetModuleFileNameA(nullptr, path, sizeof(path));
  STARTUPINFOA startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION child{};
  if (CreateProcessA(path, command_line, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &child)) {
    // Closing these handles does not stop the child.
    if (child.hProcess != nullptr) CloseHandle(child.hProcess);
    if (child.hThread != nullptr) CloseHandle(child.hThread);
  }
  TerminateProcess(GetCurrentProcess(), static_cast<UINT>(-1));
  _exit(255);
}

// Any failed step yields 2, as does version data above the 4096-byte buffer. The result is the
// last part of the product version: 1.0.3.1234 gives 1234.
u16 core_build_number() {
  char path[MAX_PATH];
  if (GetModuleFileNameA(nullptr, path, sizeof(path)) == 0) return 2;
  DWORD handle = 0;
  const DWORD size = GetFileVersionInfoSizeA(path, &handle);
  if (size < 1 || size > 4096) return 2;
  alignas(8) u8 block[4096];
  if (!GetFileVersionInfoA(path, handle, size, block)) return 2;
  void* value = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(block, "\\", &value, &length) || value == nullptr) return 2;
  return static_cast<u16>(static_cast<const VS_FIXEDFILEINFO*>(value)->dwProductVersionLS & 0xFFFF);
}
