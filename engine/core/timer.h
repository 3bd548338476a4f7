#pragma once
// Performance-counter calibration and the frame timer: a ring of the last
// 32 frame durations whose linearly weighted mean, leaving out samples above
// 0.2 s, is the time step of every per-frame update.
#include "engine/core/types.h"

struct CounterCalibration {
  u64 frequency;            // ticks per second
  f64 seconds_per_tick;
};

extern CounterCalibration g_counter;

constexpr u32 kFrameTimerSamples = 32;
constexpr f32 kFrameTimeCap = 0.2f;

struct FrameTimer {
  u64 last_count;
  f32 filtered;      // seconds
  f32 weight_step;   // 1.0
  u16 head;          // oldest sample
  u16 count;
  f32 samples[kFrameTimerSamples];
};

extern FrameTimer g_frame_timer;

// Re-reads the counter frequency (before main and at the start of every frame).
void core_counter_calibrate();
u64 core_qpc_now();

void core_frame_timer_init(FrameTimer* timer);
// Restart after the level link: keeps the weight step.
void core_frame_timer_restart(FrameTimer* timer);
// Adds one sample (the time since the last update) and returns the new
// filtered frame time.
f32 core_frame_timer_update(FrameTimer* timer);
// Newest sample, 0 when the ring is empty.
f32 core_frame_timer_newest(const FrameTimer* timer);

// Weighted mean over the ring in age order: [first, first_end) then
// [ring, second_end). Weights grow by weight_step from 1.0 for every sample,
// included or not; samples above 0.2 s are left out; 0.2 when none is left.
f32 core_frame_time_mean(const f32* first, const f32* first_end, const f32* second_end,
                         const f32* ring, f32 weight_step);
