// The cell grid as the scene types 131 and 120 keep it.
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/anim/camera.h"
#include "engine/core/arena.h"
#include "engine/gfx/state.h"
#include "game/environments/cell_grid.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_types.h"

// The w of each row holds the position, (0, 15, 50). The third column lies 15 degrees off -z,
// tilted towards -y.
const Mat34 kScene131FirstPose = {{Vec4{-1.0f, 0.0f, 0.0f, 0.0f}, Vec4{0.0f, 0.9659258f, -0.25881904f, 15.0f},
                                   Vec4{0.0f, -0.25881904f, -0.9659258f, 50.0f}}};

namespace {

constexpr f32 kSceneGridMinBrightness = 1.0f / 65536.0f;

Vec4 scene_grid_eye() {
  if (const CameraRecord* camera = scene_host_scene_camera()) {
    return Vec4{camera->world.r[0].w, camera->world.r[1].w, camera->world.r[2].w, 1.0f};
  }
  return Vec4{0.0f, 0.0f, 0.0f, 1.0f};
}

}  // namespace

// The zeroed record has ready = 0, so start, update and draw do nothing until an enter succeeds.
// Setting c->grid is what makes scene_grid_line_append print this type.
SceneGrid* scene_grid_create(u32 type) {
  if (!scene_type_has_grid(type)) return nullptr;
  auto* g = static_cast<SceneGrid*>(mem_up_try(&g_arena, sizeof(SceneGrid), 16));
  if (g == nullptr) return nullptr;
  std::memset(static_cast<void*>(g), 0, sizeof(*g));
  if (SceneTypeCounts* c = scene_type_counts(type)) c->grid = 1;
  return g;
}

void scene_grid_enter(SceneGrid* sg, u32 type, f32 clock) {
  const CameraRecord* scene_camera = scene_host_scene_camera();
  // Type 131 is fitted to its first pose; type 120 to the camera it has.
  scene_grid_enter_at(sg, type, type == 131 || scene_camera == nullptr ? kScene131FirstPose : scene_camera->world,
                      clock);
}

void scene_grid_enter_at(SceneGrid* sg, u32 type, const Mat34& matrix, f32 clock) {
  if (sg == nullptr) return;
  const CameraRecord* scene_camera = scene_host_scene_camera();
  EnvGridCamera camera{};
  camera.matrix = matrix;
  // The fov is a full angle in radians, halved for the tangent: 1.0 gives tan(0.5) = 0.546. A
  // missing or non-positive fov or aspect takes a default.
  const f32 fov = scene_camera != nullptr && scene_camera->fov > 0.0f ? scene_camera->fov : kSceneCameraFov;
  camera.tan_half_fov = std::tan(0.5f * fov);
  const f32 aspect = gfx_backbuffer_aspect().x;
  camera.aspect = aspect > 0.0f ? aspect : 16.0f / 9.0f;
  // Seed 0: nothing is built until start. A camera that gives no view (one
  // looking along +z, as the game camera stands before a type places its
  // own) falls back to the first pose.
  sg->ready = env_grid_init(&sg->grid, env_grid_def_of(type), camera, clock, 0) ? 1 : 0;
  if (sg->ready == 0) {
    camera.matrix = kScene131FirstPose;
    sg->ready = env_grid_init(&sg->grid, env_grid_def_of(type), camera, clock, 0) ? 1 : 0;
  }
  // Set after both attempts at init and before scene_grid_start, so the first full build counts in
  // the type's record.
  if (SceneTypeCounts* c = scene_type_counts(type)) sg->grid.counts = &c->grid_counts;
}

void scene_grid_start(SceneGrid* sg, u32 seed) {
  if (sg == nullptr || sg->ready == 0) return;
  // The seed goes in before the rebuild, since init was given 0.
  sg->grid.owner.seed = seed;
  env_grid_rebuild(&sg->grid);
}

void scene_grid_update(SceneGrid* sg, f32 scene_time) {
  if (sg == nullptr || sg->ready == 0) return;
  env_grid_kind_scales(&sg->grid);
  // The time must be set before the update. env_grid_slot0_x reads it again when drawing, so the
  // grid is drawn at the time of the last update; the scene_time given to scene_grid_draw reaches
  // only the bursts.
  sg->grid.time = scene_time;
  env_grid_update(&sg->grid);
}

// Brightness is passed on as the size scale: at 0.5 the points are half as large, with their
// colours unchanged. The negated test also turns away a NaN.
void scene_grid_draw(SceneGrid* sg, DrawListLayer* layer, f32 brightness, f32 scene_time) {
  if (sg == nullptr || sg->ready == 0 || !(brightness >= kSceneGridMinBrightness)) return;
  env_grid_queue_with_bursts(layer, &sg->grid, scene_grid_eye(), brightness, scene_time);
}

void scene_grid_leave(SceneGrid* sg) {
  // The storage lies above the caller's mark: gone with it.
  if (sg != nullptr) sg->ready = 0;
}

void scene_grid_line_append(const SceneTypeCounts& c, char* out, u32 size) {
  if (c.grid == 0) return;
  const size_t used = std::strlen(out);
  // Needs room for one character besides the terminator: with size 64, a line of 63 is left alone.
  // A longer text is cut to fit by snprintf.
  if (used + 1 >= size) return;
  const EnvGridCounts& g = c.grid_counts;
  std::snprintf(out + used, size - used,
                ", grid points %" PRIu64 ", grid draws %" PRIu64 ", grid points drawn %" PRIu64 ", grid flares %" PRIu64
                ", grid rebuilds %u, points dropped %" PRIu64,
                g.points, g.draws, g.points_drawn, g.flares, g.rebuilds, g.dropped);
}
