#include "engine/render/render.h"

#include "engine/core/frame_globals.h"
#include "engine/gfx/gfx.h"
#include "engine/ui/icons.h"
#include "platform/common/calllog.h"

const RenderClient g_render_client = {nullptr, nullptr, nullptr};

f32 g_screen_fx_phase = 0.0f;
f32 g_screen_fx_phase_rate = 0.0f;

namespace {
u32 g_render_frame_counter = 0;
}

void rend_init() { plat::calllog_record("rend_init"); }
void rend_shutdown() { plat::calllog_record("rend_shutdown"); }
void rend_frame_record_init() { plat::calllog_record("rend_frame_record_init"); }
void rend_frame_record_clear() { plat::calllog_record("rend_frame_record_clear"); }

void rend_frame_begin() {
  plat::calllog_record("rend_frame_begin");
  ++g_render_frame_counter;
  if (!gfx_device_frame_check()) g_frame.quit_request = 1;
}

void rend_update_viewport_aspect() { plat::calllog_record("rend_update_viewport_aspect"); }
void rend_advance_oscillators() { plat::calllog_record("rend_advance_oscillators"); }
void rend_camera_frame_update() { plat::calllog_record("rend_camera_frame_update"); }

void rend_view_state_update() {
  plat::calllog_record("rend_view_state_update");
  core_modules_pass_v5();
}

void rend_frame_compact() { plat::calllog_record("rend_frame_compact"); }

void rend_render_frame() {
  plat::calllog_record("rend_render_frame");
  core_modules_pass_v8();
  core_modules_pass_v9();
  gfx_frame_end();
}

void rend_camera_reset_default() { plat::calllog_record("rend_camera_reset_default"); }
void rend_reset_state() { plat::calllog_record("rend_reset_state"); }
// The 2-D and text layer's start-up; of its steps only the icon table is
// built yet.
void rend_ui_init() {
  plat::calllog_record("rend_ui_init");
  text_cache_init();
  text_cache_reset();
}
