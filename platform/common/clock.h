#pragma once
// The one clock behind the performance counter, sleeps, timed waits and
// (later) vertical blank and audio mixing.
//
// Real mode reads CLOCK_MONOTONIC at 10^9 ticks per second. Virtual mode
// keeps its own time: on the main thread sleeps advance it (Sleep(0) costs
// 100 us so polling loops end); other threads never move it, so worker
// timing cannot change frame times. A main-thread sleep on the virtual
// clock, and the end of each message-pump drain, is a step (see
// clock_set_step): the other threads run what the main thread has given
// them and settle before the main thread goes on, so what it sees follows
// from the work done, not from the host's speed.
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

// The operation a main-thread step on the virtual clock runs: a sleep runs
// it before it moves the clock (frame_boundary false), the end of a
// message-pump drain runs it with frame_boundary true. It returns once the
// other threads have nothing left to do with what the main thread has
// given them so far. Filled by the kernel stand-in; null leaves sleeps and
// drains as they are.
using ClockStep = void (*)(bool frame_boundary);
void clock_set_step(ClockStep step);

// The window stand-in's report that a drain of the main thread's message
// pump has ended (PeekMessageA found nothing or gave WM_QUIT): a step on
// the virtual clock, nothing on the real one.
void clock_frame_boundary();

}  // namespace plat
