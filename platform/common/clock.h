#pragma once
// The one clock behind the performance counter, sleeps, timed waits and
// (later) vertical blank and audio mixing.
//
// Real mode reads CLOCK_MONOTONIC at 10^9 ticks per second. Virtual mode
// keeps its own time: on the main thread sleeps advance it (Sleep(0) costs
// 100 us so polling loops end); other threads never move it, so worker
// timing cannot change frame times. Before a main-thread sleep moves the
// virtual clock it first lets the other threads settle (see
// clock_set_settle), so the virtual time a poll loop consumes follows from
// the work done, not from the host's speed.
#include <cstdint>

namespace plat {

enum class ClockMode : uint8_t { Real, Virtual };

// Current counter value and frequency, as the performance counter reports.
uint64_t clock_ticks();
uint64_t clock_frequency();

// Time in nanoseconds on the active clock.
uint64_t clock_now_ns();

// Sleep as the calling thread's rules say (see above).
void clock_sleep_ms(uint32_t ms);

// True while the virtual clock is in use.
bool clock_is_virtual();

// True on the process's initial thread.
bool clock_on_main_thread();

// The operation a main-thread sleep on the virtual clock runs before it
// moves the clock: it returns once the other threads have nothing left to
// do with what the main thread has given them so far. Filled by the kernel
// stand-in when it starts a thread; null leaves sleeps as they are.
using ClockSettle = void (*)();
void clock_set_settle(ClockSettle settle);

}  // namespace plat
