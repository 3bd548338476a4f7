/*
 * Advances the program by one frame, from streaming and input through the game's update and draw
 * hooks to rendering and the timer.
 */
#include "engine/run/frame.h"

#include "engine/assets/level.h"
#include "engine/audio/audio.h"
#include "engine/core/frame_globals.h"
#include "engine/core/progress_link.h"
#include "engine/core/timer.h"
#include "engine/gfx/gfx.h"
#include "engine/input/input.h"
#include "engine/render/render.h"

bool core_frame() {
  core_counter_calibrate();
  // Read once, so both hooks below come from the same table even if the update hook installs
  // another.
  const AppOps* ops = g_app_ops;
  asset_stream_update();
  tex_stream_frame();
  g_progress_link.save_io_poll();
  input_dispatch_mark = 1;
  input_receivers_sort();
  rend_frame_begin();
  rend_update_viewport_aspect();
  core_modules_pass_v2();
  input_frame_update();
  g_progress_link.steam_board_pump();
  g_progress_link.steam_board_tick_timers();
  g_progress_link.steam_frame();
  rend_advance_oscillators();
  {
    const f32 p = g_screen_fx_phase + g_screen_fx_phase_rate;
    // The cast truncates toward zero, so the fraction keeps p's sign and the next line lifts a
    // negative one: 1.25 gives 0.25, -0.25 gives 0.75.
    g_screen_fx_phase = p - static_cast<f32>(static_cast<i64>(p));
    if (g_screen_fx_phase < 0.0f) g_screen_fx_phase += 1.0f;
  }
  if (ops != nullptr && ops->frame_update != nullptr) ops->frame_update();
  core_modules_pass_v3();
  rend_camera_frame_update();
  audio_update();
  rend_view_state_update();
  if (ops != nullptr && ops->frame_draw != nullptr) ops->frame_draw();
  core_modules_pass_v6();
  core_modules_pass_v7();
  core_modules_pass_v4();
  rend_frame_compact();
  input_claims_frame_release();
  rend_render_frame();
  // Measured after rendering, so the hooks above work with the previous frame's time.
  g_frame.frame_time = core_frame_timer_update(&g_frame_timer);
  g_frame.last_frame_sample = core_frame_timer_newest(&g_frame_timer);
  ++g_frame.frame_counter;
  return g_frame.quit_request == 0;
}
