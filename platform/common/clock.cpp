/*
 * Gives the program its time, either from the system's monotonic clock or from a counter that
 * moves only when told to. Each reading first resolves the mode, which the setting decides on
 * first use unless the harness has set it. Ticks are derived from nanoseconds, so both sources
 * share one conversion. On the virtual clock a main-thread sleep runs the installed step and then
 * moves the counter, while a frame boundary runs the step alone.
 */
#include "platform/common/clock.h"

#include <pthread.h>
#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/common/harness.h"
#include "platform/common/settings.h"

namespace plat {
namespace {

constexpr uint64_t kNsPerSecond = 1000000000ull;

const bool kClockRuleEntered [[maybe_unused]] =
    setting_rule_add({"ZORVANE_CLOCK", SettingKind::kChoice, "real or virtual", "real|virtual"});

struct ClockState {
  std::atomic<int> mode{-1};  // -1: not chosen yet (ZORVANE_CLOCK decides)
  std::atomic<uint64_t> virtual_ns{0};
  std::atomic<uint64_t> frequency{kNsPerSecond};
  std::atomic<ClockStep> step{nullptr};
};

ClockState& state() {
  static ClockState s;
  return s;
}

ClockMode mode_now() {
  ClockState& s = state();
  int m = s.mode.load(std::memory_order_acquire);
  if (m < 0) {
    m = setting_is("ZORVANE_CLOCK", "virtual") ? 1 : 0;
    s.mode.store(m, std::memory_order_release);
  }
  return m == 1 ? ClockMode::Virtual : ClockMode::Real;
}

uint64_t real_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * kNsPerSecond + static_cast<uint64_t>(ts.tv_nsec);
}

void real_sleep_ns(uint64_t ns) {
  timespec ts{static_cast<time_t>(ns / kNsPerSecond), static_cast<long>(ns % kNsPerSecond)};
  // When a signal interrupts nanosleep it writes the unslept rest into ts, so the loop sleeps only
  // what is left. The division above keeps tv_nsec below 10^9, as the call requires.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

}  // namespace

bool clock_is_virtual() { return mode_now() == ClockMode::Virtual; }

namespace {

// Whether the calling thread is the process's first, asked of the system
// once per thread: every sleep and wait asks. A forked child's one thread
// asks again.
thread_local int t_on_main = -1;

// Runs in the child on the thread that forked. A worker that forks becomes the child's first
// thread, so its cached 0 would be wrong there.
void forget_main_thread() { t_on_main = -1; }

struct ForkHook {
  ForkHook() { pthread_atfork(nullptr, nullptr, forget_main_thread); }
};
ForkHook g_fork_hook;

}  // namespace

bool clock_on_main_thread() {
  int on = t_on_main;
  if (on < 0) {
    // On Linux the first thread's id equals the process id.
    on = static_cast<pid_t>(syscall(SYS_gettid)) == getpid() ? 1 : 0;
    t_on_main = on;
  }
  return on == 1;
}

uint64_t clock_now_ns() {
  return mode_now() == ClockMode::Virtual ? state().virtual_ns.load() : real_ns();
}

uint64_t clock_frequency() {
  return mode_now() == ClockMode::Virtual ? state().frequency.load() : kNsPerSecond;
}

uint64_t clock_ticks() {
  const uint64_t ns = clock_now_ns();
  const uint64_t f = clock_frequency();
  // At 10^9 a tick is a nanosecond. At 3000000 ticks per second, 2000000000 ns give 6000000 ticks;
  // fractions round down.
  if (f == kNsPerSecond) return ns;
  // ns * f / 10^9 without overflow for any realistic run length.
  return static_cast<uint64_t>((static_cast<unsigned __int128>(ns) * f) / kNsPerSecond);
}

void clock_sleep_ms(uint32_t ms) {
  if (mode_now() == ClockMode::Real) {
    if (ms == 0) {
      sched_yield();
    } else {
      real_sleep_ns(static_cast<uint64_t>(ms) * 1000000ull);
    }
    return;
  }
  if (clock_on_main_thread()) {
    if (const ClockStep step = state().step.load(std::memory_order_acquire)) step(false);
    // Time moves after the step, so the other threads settle at the old time. Ten zero sleeps add
    // 1 ms.
    state().virtual_ns.fetch_add(ms == 0 ? 100000ull : static_cast<uint64_t>(ms) * 1000000ull);
    sched_yield();
    return;
  }
  // Workers wait at most 1 ms of real time and leave the clock alone.
  if (ms == 0) {
    sched_yield();
  } else {
    real_sleep_ns(1000000ull);
  }
}

void clock_set_step(ClockStep step) { state().step.store(step, std::memory_order_release); }

void clock_frame_boundary() {
  if (mode_now() != ClockMode::Virtual || !clock_on_main_thread()) return;
  if (const ClockStep step = state().step.load(std::memory_order_acquire)) step(true);
}

namespace harness {

void clock_set_mode(ClockMode mode) {
  state().mode.store(mode == ClockMode::Virtual ? 1 : 0);
}

ClockMode clock_mode() { return mode_now(); }

void clock_set_frequency(uint64_t ticks_per_second) {
  // Zero is ignored, as it would turn every tick count into 0.
  if (ticks_per_second != 0) state().frequency.store(ticks_per_second);
}

void clock_advance_ns(uint64_t ns) { state().virtual_ns.fetch_add(ns); }

void clock_reset() {
  state().virtual_ns.store(0);
  state().frequency.store(kNsPerSecond);
}

}  // namespace harness
}  // namespace plat
