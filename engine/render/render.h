#pragma once
// Frame renderer: the services start-up, the frame and teardown call. Not
// built yet beyond what those callers rely on: frame begin checks the
// device (which pumps the window) and sets the quit request when it fails.
#include "engine/core/types.h"
#include "engine/gfx/device.h"

// The renderer's render-settings provider, handed to the device layer at
// start-up.
extern const RenderClient g_render_client;

// Screen-effect phase and its per-frame rate.
extern f32 g_screen_fx_phase;
extern f32 g_screen_fx_phase_rate;

void rend_init();
void rend_shutdown();
void rend_frame_record_init();
// Empties the ring attached to the renderer's frame record.
void rend_frame_record_clear();
void rend_frame_begin();
void rend_update_viewport_aspect();
void rend_advance_oscillators();
void rend_camera_frame_update();
void rend_view_state_update();
void rend_frame_compact();
void rend_render_frame();
void rend_camera_reset_default();
void rend_reset_state();
void rend_ui_init();
