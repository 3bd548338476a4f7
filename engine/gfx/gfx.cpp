#include "engine/gfx/gfx.h"

#include "engine/core/fatal.h"
#include "engine/core/window.h"
#include "platform/common/calllog.h"

namespace {

// The device's window listener. Size negotiation, keys and the mouse come
// with the device; until then the window's events are not consumed.
WindowListener g_device_listener = {nullptr};

}  // namespace

void gfx_renderer_init(const RenderClient*) {
  plat::calllog_record("gfx_renderer_init");
  if (!win_create_window(&g_device_listener, &g_main_window)) core_fatal("Zorvane could not create its window.");
}

void gfx_renderer_shutdown() {
  plat::calllog_record("gfx_renderer_shutdown");
  if (g_main_window.window != nullptr) {
    SendMessageA(g_main_window.window, WM_CLOSE, 0, 0);
    win_pump_messages(&g_main_window);
  }
}

bool gfx_device_frame_check() {
  win_pump_messages(&g_main_window);
  return (g_main_window.state & kWinClosed) == 0;
}

void tex_find_bmp_encoder() { plat::calllog_record("tex_find_bmp_encoder"); }
void tex_stream_start() { plat::calllog_record("tex_stream_start"); }
void tex_stream_frame() { plat::calllog_record("tex_stream_frame"); }
void tex_stream_teardown() { plat::calllog_record("tex_stream_teardown"); }
