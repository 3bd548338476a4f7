#pragma once
// Frame renderer: the services start-up, the frame and teardown call. Not
// built yet beyond what those callers rely on: frame begin checks the
// device (which pumps the window) and sets the quit request when it fails.
#include "engine/core/types.h"

// The render-settings provider the renderer hands to the device layer:
// three operations in slot order. The device layer calls only the second:
// for a client size it fills three multisample words (classes 0, 1 and 2;
// sample type in bits 0-3, quality in bits 4-7; class 1 is the back
// buffer's). An empty slot gives no multisampling.
struct RenderClient {
  void (*size_pass_through)(const RenderClient*, u32 width, u32 height);
  void (*fill_settings)(const RenderClient*, u32 width, u32 height, u32 words[3]);
  void (*size_changed)(const RenderClient*, u32 width, u32 height);
};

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
