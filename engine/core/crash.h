#pragma once
// The crash path. The run is guarded by a fatal-signal handler (SIGSEGV,
// SIGILL, SIGFPE, SIGBUS, SIGABRT) on its own stack: it fills CrashInfo,
// computes the crash flags, writes a dump through the storefront and starts
// the program again with "-crash", then ends this process with exit code -1.
// With a debugger attached the signal is passed on and nothing is written.
// Everything on this path is async-signal-safe, and a watchdog alarm ends a
// handler that stalls, with exit code -1 as well.
#include "engine/core/types.h"

struct CrashInfo {
  u32 code;       // exception code
  u64 address;    // faulting instruction
  u64 regs[9];    // eight general-purpose registers, then the instruction pointer
};

// Crash flags.
constexpr u32 kCrashSkipReport = 1u << 1;
constexpr u32 kCrashNoHooks = 1u << 2;
constexpr u32 kCrashDebugger = 1u << 3;

struct CrashHook {
  void (*fn)(const CrashInfo*, uintptr_t data);
  uintptr_t data;
};

struct CrashHooks {
  u32 (*filter)(const CrashInfo*, u32 zero, uintptr_t data);
  uintptr_t filter_data;
  void (*report)(const CrashInfo*, uintptr_t data);
  uintptr_t report_data;
  u8 hook_count;
  CrashHook hooks[4];
  CrashHook* running;
};

extern CrashHooks g_crash_hooks;

// Exception codes reported for the signals.
constexpr u32 kExceptionAccessViolation = 0xC0000005u;
constexpr u32 kExceptionIllegalInstruction = 0xC000001Du;
constexpr u32 kExceptionIntDivide = 0xC0000094u;
constexpr u32 kExceptionIntOverflow = 0xC0000095u;
constexpr u32 kExceptionFloatInvalid = 0xC0000090u;
constexpr u32 kExceptionBreakpoint = 0x80000003u;
constexpr u32 kExceptionAbort = 0x40000015u;

void core_crash_guard_install();
void core_crash_guard_remove();

// A thread's own stack for the crash handler, so that a stack overflow on
// that thread still reaches the crash path. The main thread's is set up by
// core_crash_guard_install; every worker opens one in its entry and closes
// it before it ends. The memory is mapped per thread, apart from the arena.
struct CrashSignalStack {
  void* block;          // mapping: one guard page, then the stack
  size_t block_size;
  void* previous_sp;    // the thread's signal stack before, put back at close
  size_t previous_size;
  int previous_flags;
};
// False when no stack could be made; the thread then runs without one.
bool core_crash_thread_stack_open(CrashSignalStack* stack);
void core_crash_thread_stack_close(CrashSignalStack* stack);

// Flags for an exception: the filter callback's answer when one is
// registered, else 12 with a debugger attached, else 0, plus bit 2 for
// breakpoints, single steps and arithmetic exceptions.
u32 core_crash_flags(const CrashInfo* info);
// True when the handler runs here, false when the exception is passed on.
bool core_crash_filter(const CrashInfo* info, u32* flags);
void core_crash_run_hooks(const CrashInfo* info);
[[noreturn]] void core_crash_relaunch();
u16 core_build_number();
