#include "game/environments/scene91_demo_elements.h"

#include <cmath>

#include "engine/core/math/vec.h"
#include "engine/fx/fx_scene_handlers.h"
#include "engine/gfx/camera.h"
#include "game/environments/scene_types.h"

namespace {

// The ring: its centre this far ahead of the camera, its radius.
constexpr f32 kScene91DemoDistance = 30.0f;
constexpr f32 kScene91DemoRadius = 8.0f;
constexpr f32 kScene91DemoPi = 3.14159265f;

const u32 kScene91DemoInstance[1] = {0};
const SceneLightPointParams kScene91DemoPoint{kScene91DemoPi, 1, {}};
const SceneColouredLightParams kScene91DemoLight{{96, 160, 255, 255}, 0.8f};

struct DemoRow {
  u32 type;
  f32 x_scale;  // the element's x axis length (its z axis: z_scale)
  f32 z_scale;
  const void* parameters;
};
// One of each class; the fitted types with their z/x ratios 2, 1, 0.5,
// 1.5, 1 and 3.
const DemoRow kScene91DemoRows[kScene91DemoElements] = {
    {93, 1, 1, nullptr},  {94, 1, 1, &kScene91DemoPoint}, {110, 1, 1, nullptr}, {112, 1, 1, nullptr},
    {113, 1, 1, &kScene91DemoLight}, {138, 1, 1, nullptr}, {126, 1, 2, nullptr}, {141, 1, 1, nullptr},
    {144, 2, 1, nullptr}, {153, 1, 1.5f, nullptr}, {139, 1, 1, nullptr}, {150, 1, 3, nullptr},
};

struct DemoList {
  SceneParticleElement elements[kScene91DemoElements];
  DemoList() {
    for (u32 i = 0; i < kScene91DemoElements; ++i) {
      const DemoRow& r = kScene91DemoRows[i];
      const f32 a = 2.0f * kScene91DemoPi * static_cast<f32>(i) / static_cast<f32>(kScene91DemoElements);
      SceneParticleElement& e = elements[i];
      e = SceneParticleElement{};
      e.type = r.type;
      e.instance_count = 1;
      e.instances = kScene91DemoInstance;
      e.parameters = r.parameters;
      // Turned to face the camera (x and z reversed), on the ring.
      e.matrix = math_mat34_identity();
      e.matrix.r[0] = Vec4{-r.x_scale, 0.0f, 0.0f, kScene91DemoRadius * std::cos(a)};
      e.matrix.r[1] = Vec4{0.0f, 1.0f, 0.0f, kScene91DemoRadius * std::sin(a)};
      e.matrix.r[2] = Vec4{0.0f, 0.0f, -r.z_scale, 0.0f};
    }
  }
};

const DemoList& scene91_demo_list() {
  static const DemoList list;
  return list;
}

// Every visibility bit set: enough for the runs' entries.
constexpr u32 kScene91DemoBitBytes = 16;
const u8 kScene91DemoBits[kScene91DemoBitBytes] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                                                   0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
constexpr u32 kScene91DemoSeed = 0x91DE0000u;

}  // namespace

const u32 kScene91DemoColours[2] = {0xFFFFFFFFu, 0xFF0000FFu};  // white; red (bytes 255, 0, 0, 255)

const SceneParticleElement* scene91_demo_elements() { return scene91_demo_list().elements; }

void scene91_demo_link(Scene91Demo* demo) {
  *demo = Scene91Demo{};
  fx_kinds_link(kScene91DemoElements, &demo->runs, kScene91DemoColours, scene91_demo_elements(), kScene91DemoSeed);
  demo->linked = demo->runs.run_count > 0 ? 1 : 0;
}

void scene91_demo_draw(Scene91Demo* demo, SceneTypeCounts* counts) {
  if (demo->linked == 0 || demo->runs.total > 8 * kScene91DemoBitBytes) return;
  const RenderCamera* camera = gfx_camera_current();
  const Mat34 eye = camera != nullptr ? camera->camera : math_mat34_identity();
  const Mat34 at = math_mat34_translate_local(eye, Vec4{0.0f, 0.0f, kScene91DemoDistance, 1.0f});
  const u64 before = g_fx_kind_counts.packets;
  // At full brightness: the least type-91 bodies keep their latch dark
  // through song play (nothing brightens it yet).
  const Vec4 fade{1.0f, 1.0f, 1.0f, 1.0f};
  fx_kinds_draw(&demo->runs, kScene91DemoBits, &at, g_scene_clock, fade, Vec4{0.01f, 0.01f, 0.01f, 0.01f});
  if (counts != nullptr) counts->particles += g_fx_kind_counts.packets - before;
}

void scene91_demo_release(Scene91Demo* demo) {
  if (demo->linked != 0) fx_kinds_release(&demo->runs);
  *demo = Scene91Demo{};
}
