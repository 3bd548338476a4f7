// The main menu's demo drawing over the front end's environment: a small
// fixed scene through the renderer's queueing operations: three sprites in
// a transparent layer, a strip of geometry in an opaque layer, a screen
// quad in the full-screen layer and a faint band in the final layer (six
// draws), then the rigged model posed by rig A at the front end's time.
// The LED panels it shows are the title sign's (screen_title_show).
#include "engine/render/items.h"
#include "engine/gfx/state.h"
#include "engine/render/quads.h"
#include "engine/core/frame_globals.h"
#include "engine/render/render.h"
#include "game/screens/frontend_city.h"
#include "game/screens/frontend_lights.h"
#include "game/screens/frontend_lit.h"
#include "game/screens/frontend_rig.h"
#include "game/screens/frontend_skin.h"
#include "game/screens/play_screens.h"
#include "platform/common/calllog.h"

namespace {

// The scene's state words: a shader of the engine's shading family that
// declares no constant and no sampler, with the vertex formats of the
// quads it draws (world quad, screen quad with colour, band), and word A's
// triangle list for the geometry items: the world quads and the ground
// band drawn opaque, the screen quad and the screen-wide veil blended by
// their alpha.
constexpr u32 kDemoPair = (1u << 26) | (29u << 18);
constexpr u32 kDemoWorldQuad = 16u << 11;
constexpr u32 kDemoScreenQuad = 5u << 11;
constexpr u32 kDemoBand = 3u << 11;
constexpr u32 kDemoTriangles = D3DPT_TRIANGLELIST | gfx_state_word(1, 0, 0);  // ONE, ZERO
constexpr u32 kDemoVeil = D3DPT_TRIANGLELIST | gfx_state_word(8, 9, 0);     // SRCALPHA, INVSRCALPHA

f32 g_frontend_time = 0.0f;  // seconds of front-end frames drawn

}  // namespace

void frontend_demo_draw() {
  plat::calllog_record("frontend_demo_draw");
  if (g_renderer.current_layers == nullptr) return;
  for (u32 i = 0; i < 3; ++i) {
    const f32 x = -2.0f + 2.0f * static_cast<f32>(i);
    rend_push_draw_cmd_sized(0xFF4080C0u + i, Vec4{x, 0.5f, 12.0f, 0.0f}, 0.5f, rend_layer(7), kOrderCommon,
                             kDemoTriangles, kDemoPair | kDemoWorldQuad, 0.0f);
  }
  rend_queue_band_quad(rend_layer(3), kOrderCommon, kDemoTriangles, kDemoPair | kDemoBand, -0.6f, -0.8f, 0xFF206020u);
  ui_draw_quad_cmd(0xC0FFFFFFu, rend_layer(17), 0, kDemoVeil, kDemoPair | kDemoScreenQuad, 0.6f, 0.6f, 0.3f, 0.2f,
                   0.0f, 0.0f, 1.0f, 1.0f);
  rend_queue_band_quad(rend_layer(23), kOrderCommon, kDemoVeil, kDemoPair | kDemoBand, 1.0f, -1.0f, 0x10000000u);
  frontend_lights_submit();
  g_frontend_time += g_frame.frame_time;
  frontend_rig_draw(g_frontend_time);
  frontend_skin_draw(g_frontend_time);
  frontend_lit_draw(g_frontend_time);
  frontend_city_draw(g_frontend_time);
}
