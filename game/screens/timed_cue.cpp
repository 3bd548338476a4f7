// The timed cue: its sound follows the song's direction; its flash and
// the screen effect run on the cue's own time.
#include "game/screens/timed_cue.h"

#include <cmath>

#include "engine/audio/cue_pools.h"
#include "engine/core/frame_globals.h"
#include "engine/render/capture.h"
#include "engine/render/items.h"
#include "engine/render/quads.h"
#include "engine/render/render.h"
#include "platform/gfx/d3d9.h"

TimedCue g_timed_cue = {};

namespace {

// The sound's play length, kept from its first instance: a reversed
// restart needs it when no instance lives.
f32 g_timed_cue_length = 0.0f;

// Starts the row at `start` (reversed rendering when asked) at the cue's rate.
void timed_cue_play_from(f32 start, bool reversed) {
  TimedCue& c = g_timed_cue;
  // Each start draws a new seed from the cue generator, so the two directions of one cue are
  // separate instances with seeds of their own.
  const CueParams params{static_cast<u8>(reversed ? kCueAlternate : 0), 255, start, rand_next_u32(&g_cues.generator)};
  c.instance = cue_play_row(params, kTimedCueRow);
  CueInstance* in = cue_instance(c.instance);
  // With no instance behind the handle it goes back to 0, so the next update plans as if the cue
  // were silent.
  if (in == nullptr) {
    c.instance = 0;
    return;
  }
  in->rate = c.rate;
  if (in->length > 0.0f) g_timed_cue_length = in->length;
  ++c.starts;
}

}  // namespace

void timed_cue_start(f32 rate) {
  TimedCue& c = g_timed_cue;
  c.seed = rand_next_u32(&g_frame.random);
  rend_seed_effect_params(c.seed);
  // The effect's two timing words cleared, mode 0 on.
  g_capture.elapsed = 0.0f;
  g_capture.fade = 0.0f;
  g_capture.requested_mode = 0;
  g_capture.seed = c.seed;
  c.active = 1;
  c.rate = rate;
  c.backwards = 0;
  // Forgets the last cue's length; if this start yields no instance the length stays 0, and for t
  // above 0 no reversed start can follow.
  g_timed_cue_length = 0.0f;
  timed_cue_play_from(0.0f, false);
}

// With L = 2, turning backwards at t = 0.5 starts the reversed sound at 1.5. Turning backwards at
// t = 2.5 starts nothing, since L - t is -0.5; the branch for an unchanged direction starts it
// once t has dropped below 2.
TimedCuePlan timed_cue_plan(f32 t, f32 length, bool was_backwards, bool backwards, bool has_instance) {
  TimedCuePlan p{0, 0, 0, 0.0f};
  if (was_backwards != backwards) {
    p.stop = has_instance ? 1 : 0;
    if (backwards && length - t > 0.0f) {
      p = TimedCuePlan{p.stop, 1, 1, length - t};
    } else if (!backwards && t < length) {
      p = TimedCuePlan{p.stop, 1, 0, t};
    }
  } else if (backwards && !has_instance && length - t > 0.0f) {
    p = TimedCuePlan{0, 1, 1, length - t};
  }
  return p;
}

bool timed_cue_update(f32 t, bool backwards) {
  TimedCue& c = g_timed_cue;
  g_capture.elapsed = t;
  const CueInstance* in = cue_instance(c.instance);
  // A handle whose instance is gone is dropped before planning, so a backwards cue without sound
  // can get a new reversed start.
  if (in == nullptr) c.instance = 0;
  const f32 length = in != nullptr && in->length > 0.0f ? in->length : g_timed_cue_length;
  const TimedCuePlan plan = timed_cue_plan(t, length, c.backwards != 0, backwards, c.instance != 0);
  if (plan.stop != 0) {
    cue_stop_handle(c.instance);
    c.instance = 0;
  }
  if (plan.start != 0) timed_cue_play_from(plan.from, plan.reversed != 0);
  c.backwards = backwards ? 1 : 0;
  return t >= kTimedCueSeconds;
}

void timed_cue_stop() {
  TimedCue& c = g_timed_cue;
  // A stop without a running cue leaves the requested mode as it is.
  if (c.active != 0) g_capture.requested_mode = -1;
  c.active = 0;
  if (c.instance != 0) cue_stop_handle(c.instance);
  c.instance = 0;
  c.backwards = 0;
}

f32 timed_cue_flash_value(f32 t) {
  // The negated test also turns a NaN time into 0.
  if (!(t > 0.0f)) return 0.0f;
  return t * std::exp(-30.0f * t) / (0.04f * std::exp(-1.2f));
}

u32 timed_cue_flash_colour(f32 t) {
  f32 v = timed_cue_flash_value(t);
  v = v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
  // Rounds to the nearest byte: 0.5 gives 127.5 + 0.5 = 128, packed as 0x80808080.
  const u32 b = static_cast<u32>(v * 255.0f + 0.5f);
  return b << 24 | b << 16 | b << 8 | b;
}

void timed_cue_flash_draw(f32 t) {
  if (g_renderer.current_layers == nullptr) return;
  if (rend_queue_band_quad(rend_layer(kTimedCueLayer), 0, kTimedCueBandState, kTimedCueBandProgram, 1.0f, -1.0f,
                           timed_cue_flash_colour(t)) != nullptr) {
    ++g_timed_cue.flashes;
  }
}
