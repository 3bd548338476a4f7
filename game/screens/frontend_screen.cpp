// The front end's level scene until scene types register: it loads,
// starts, fades and unloads at once and answers ready; its draw queues a
// small fixed scene through the renderer's queueing operations:
// three sprites in a transparent layer, a strip of geometry in an opaque
// layer, a screen quad in the full-screen layer and a faint band in the
// final layer (six draws), then the rigged model posed by rig A at the
// front end's time. Entering sets up the built-in star shell (the small
// planet's definition, a fixed seed); each draw queues it around the
// origin with the front end's time as its twinkle. The LED panels it
// shows are the title sign's (screen_title_show).
#include "engine/core/arena.h"
#include "engine/render/items.h"
#include "engine/render/quads.h"
#include "engine/core/frame_globals.h"
#include "engine/render/render.h"
#include "game/environments/scene_types.h"
#include "game/environments/star_shells.h"
#include "game/screens/frontend_rig.h"
#include "game/screens/play_screens.h"
#include "platform/common/calllog.h"

namespace {

// The scene's state words: a shader of the engine's shading family that
// declares no constant and no sampler, with the vertex formats of the
// quads it draws (world quad, screen quad with colour, band), and word A's
// triangle list for the geometry items.
constexpr u32 kDemoPair = (1u << 26) | (29u << 18);
constexpr u32 kDemoWorldQuad = 16u << 11;
constexpr u32 kDemoScreenQuad = 5u << 11;
constexpr u32 kDemoBand = 3u << 11;
constexpr u32 kDemoTriangles = D3DPT_TRIANGLELIST;

f32 g_frontend_time = 0.0f;  // seconds of front-end frames drawn

// The demo's star shell: set up on entering, queued every frame it draws.
constexpr u32 kDemoShellSeed = 0x5747A11u;
PointShell g_frontend_shell{};
bool g_frontend_shell_ready = false;
// The arena's top before and after the shell took its points and cells:
// leaving gives them back when nothing was taken above them since.
u8* g_frontend_shell_below = nullptr;
u8* g_frontend_shell_above = nullptr;

}  // namespace

namespace {

void stand_in_enter(void*, f32, f32) {
  plat::calllog_record("frontend_scene_enter");
  g_frontend_shell_below = mem_up_mark(&g_arena);
  g_frontend_shell_ready =
      env_dyngeo_register() && env_shell_init(&g_frontend_shell, kDemoShellSeed, &kShellDefSmallPlanet);
  g_frontend_shell_above = mem_up_mark(&g_arena);
}
void stand_in_leave(void*) {
  plat::calllog_record("frontend_scene_leave");
  g_frontend_shell_ready = false;
  if (g_frontend_shell_below != nullptr && mem_up_mark(&g_arena) == g_frontend_shell_above) {
    mem_up_restore(&g_arena, g_frontend_shell_below);
  }
  g_frontend_shell_below = g_frontend_shell_above = nullptr;
}
void stand_in_start(void*) {}
void stand_in_update(void*) { plat::calllog_record("frontend_scene_update"); }
u8 stand_in_fade_state(void*) { return 1; }
void stand_in_set_fade_mode(void*, u32) {}

void stand_in_draw(void*) {
  plat::calllog_record("frontend_scene_draw");
  if (g_renderer.current_layers == nullptr) return;
  for (u32 i = 0; i < 3; ++i) {
    const f32 x = -2.0f + 2.0f * static_cast<f32>(i);
    rend_push_draw_cmd_sized(0xFF4080C0u + i, Vec4{x, 0.5f, 12.0f, 0.0f}, 0.5f, rend_layer(7), kOrderCommon, 0,
                             kDemoPair | kDemoWorldQuad, 0.0f);
  }
  rend_queue_band_quad(rend_layer(3), kOrderCommon, kDemoTriangles, kDemoPair | kDemoBand, -0.6f, -0.8f, 0xFF206020u);
  ui_draw_quad_cmd(0xC0FFFFFFu, rend_layer(17), 0, 0, kDemoPair | kDemoScreenQuad, 0.6f, 0.6f, 0.3f, 0.2f, 0.0f, 0.0f,
                   1.0f, 1.0f);
  rend_queue_band_quad(rend_layer(23), kOrderCommon, kDemoTriangles, kDemoPair | kDemoBand, 1.0f, -1.0f, 0x10000000u);
  g_frontend_time += g_frame.frame_time;
  if (g_frontend_shell_ready) {
    env_shell_queue(math_mat34_identity(), Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{0.0f, 0.0f, 0.0f, 1.0f},
                    &g_frontend_shell, rend_layer(7), 251, g_frontend_time, 1.0f);
  }
  frontend_rig_draw(g_frontend_time);
}

const LevelSceneTypeOps kFrontEndSceneStandIn = {nullptr,         nullptr,       stand_in_enter,
                                                 stand_in_leave,  stand_in_start, stand_in_update,
                                                 nullptr,         stand_in_draw,  stand_in_fade_state,
                                                 stand_in_set_fade_mode, nullptr, nullptr};

}  // namespace

const LevelSceneTypeOps* frontend_scene_stand_in() { return &kFrontEndSceneStandIn; }
