#pragma once
// The one clock behind the performance counter, sleeps, timed waits and
// (later) vertical blank and audio mixing.
//
// Real mode reads CLOCK_MONOTONIC at 10^9 ticks per second. Virtual mode
// keeps its own time: on the main thread sleeps advance it (Sleep(0) costs
// 100 us so polling loops end); other threads never move it, so worker
// timing cannot change frame times.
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

}  // namespace plat
