/*
 * Keeps one billboard shell for a scene. Create turns a resource record into atlas words, enter
 * builds the shell from them, draw queues it and leave drops it. The shell keeps a pointer to the
 * atlas beside it, so the struct must stay in place between enter and leave.
 */
#include "game/environments/billboard_scene96.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "engine/anim/camera.h"
#include "engine/assets/dtype_records.h"
#include "engine/gfx/slots.h"
#include "game/environments/scene_host.h"

void scene96_billboards_create(Scene96Billboards* b, ItemHandle resource) {
  *b = Scene96Billboards{};
  RecordRef r;
  // The record must reach 22 bytes, one past the last byte read at 21.
  if (resource == 0 || !dtype_handle_record(&g_level_scope, resource, 0, &r) || !r.has(0, 22)) return;
  const u64 key = r.get<u64>(8);
  if (key == 0) return;
  const i32 slot = tex_slot_find(asset_key_low(key), asset_key_high(key));
  b->atlas.a = kScene96BillboardWordA;
  b->atlas.b = static_cast<u32>(slot) | kScene96BillboardWordB;
  b->atlas.aspect = r.get<f32>(16);
  b->atlas.nx = r.get<u8>(20);
  b->atlas.ny = r.get<u8>(21);
}

void scene96_billboards_enter(Scene96Billboards* b, u32 seed) {
  b->ready = 0;
  if (b->atlas.a == 0 && b->atlas.b == 0) return;
  b->ready = env_billboard_init(&b->shell, seed, &b->atlas) ? 1 : 0;
}

void scene96_billboards_leave(Scene96Billboards* b) {
  b->ready = 0;
  b->shell = BillboardShell{};
}

void scene96_billboards_draw(Scene96Billboards* b, DrawListLayer* layer, u8 order) {
  if (b->ready == 0) return;
  Mat34 world = math_mat34_identity();
  if (const CameraRecord* cam = scene_host_scene_camera()) {
    // Copying only the camera's translation makes the shell move with the camera without turning
    // with it; with no camera it stays at the origin.
    for (u32 i = 0; i < 3; ++i) world.r[i].w = cam->world.r[i].w;
  }
  const Vec4 up{b->shell.def->axis[0], b->shell.def->axis[1], b->shell.def->axis[2], 0.0f};
  scene96_billboard_queue(layer, world, up, &b->shell, order);
}

void scene96_billboards_line(char* out, u32 size) {
  const BillboardCounts& c = g_billboard_counts;
  std::snprintf(out, size, ", billboards drawn %" PRIu64 ", billboard runs %" PRIu64 ", billboards cut %" PRIu64,
                c.drawn, c.runs, c.cut);
}
