/*
 * Measures frame times with the performance counter and smooths them with a weighted mean over a
 * ring of recent samples. A static object calibrates g_counter before main, and
 * core_frame_timer_update uses that scale to turn counter ticks into seconds. A FrameTimer must go
 * through core_frame_timer_init first, which sets the weight step and the starting count.
 */
#include "engine/core/timer.h"

#include "platform/kernel/kernel.h"

CounterCalibration g_counter;
FrameTimer g_frame_timer;

namespace {

struct CalibrateBeforeMain {
  CalibrateBeforeMain() { core_counter_calibrate(); }
};

CalibrateBeforeMain g_calibrate_before_main;

}  // namespace

void core_counter_calibrate() {
  LARGE_INTEGER f{};
  QueryPerformanceFrequency(&f);
  g_counter.frequency = static_cast<u64>(f.QuadPart);
  // A zero frequency gives a zero scale, so samples become 0 instead of dividing by zero.
  g_counter.seconds_per_tick = g_counter.frequency != 0 ? 1.0 / static_cast<f64>(g_counter.frequency) : 0.0;
}

u64 core_qpc_now() {
  LARGE_INTEGER c{};
  QueryPerformanceCounter(&c);
  return static_cast<u64>(c.QuadPart);
}

void core_frame_timer_init(FrameTimer* t) {
  t->weight_step = 1.0f;
  core_frame_timer_restart(t);
}

// Old samples stay in the array but are out of reach once count is 0; weight_step is kept.
void core_frame_timer_restart(FrameTimer* t) {
  t->last_count = core_qpc_now();
  t->filtered = 0.0f;
  t->head = 0;
  t->count = 0;
}

f32 core_frame_time_mean(const f32* first, const f32* first_end, const f32* second_end, const f32* ring,
                         f32 weight_step) {
  f32 weight = 1.0f;
  f32 weight_sum = 0.0f;
  f32 sum = 0.0f;
  auto take = [&](const f32* p, const f32* end) {
    for (; p < end; ++p) {
      if (*p <= kFrameTimeCap) {
        weight_sum += weight;
        sum += weight * *p;
      }
      // The weight grows for skipped samples too, so later ones count more. With step 1, accepted
      // samples 0.01, 0.02 and 0.03 give 0.14 / 6, about 0.0233.
      weight += weight_step;
    }
  };
  take(first, first_end);
  take(ring, second_end);
  return weight_sum == 0.0f ? kFrameTimeCap : sum / weight_sum;
}

f32 core_frame_timer_update(FrameTimer* t) {
  const u64 now = core_qpc_now();
  const f32 sample = static_cast<f32>(static_cast<f64>(now - t->last_count) * g_counter.seconds_per_tick);
  // When full, drops the oldest sample; the increment below restores the count.
  if (t->count == kFrameTimerSamples) {
    t->head = static_cast<u16>((t->head + 1) % kFrameTimerSamples);
    t->count = kFrameTimerSamples - 1;
  }
  t->samples[(t->head + t->count) % kFrameTimerSamples] = sample;
  ++t->count;
  t->last_count = now;
  // Splits the ring into two runs, oldest first. With N slots, all full, and head 3, first is N -
  // 3 and second is 3.
  const u32 first = kFrameTimerSamples - t->head < t->count ? kFrameTimerSamples - t->head : t->count;
  const u32 second = t->head + t->count > kFrameTimerSamples ? t->head + t->count - kFrameTimerSamples : 0;
  t->filtered = core_frame_time_mean(t->samples + t->head, t->samples + t->head + first,
                                     t->samples + second, t->samples, t->weight_step);
  return t->filtered;
}

f32 core_frame_timer_newest(const FrameTimer* t) {
  if (t->count == 0) return 0.0f;
  return t->samples[(t->head + t->count - 1) % kFrameTimerSamples];
}
