/*
 * Places a burst of glare particles where the game camera's view ray heads for the ground and
 * shares its strength between two emitters. The burst code derives a ray, a pitch and a distance
 * from the installed camera record and gives up if the view is not steep enough. It then builds a
 * frame on the ray and calls the per-entry emitter, which rewrites the table definition's life and
 * colours before opening a packet from it.
 */
#include "engine/fx/fx_glare.h"

#include <cmath>

#include "engine/fx/fx_glare_presets.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/state.h"

FxGlareEntry g_fx_glare_table[kFxGlareEntries] = {
    {&fxdef_scene_glare_a, {0.2f, 0.2f, 0.2f, 0.15f}, {0.35f, 0.35f, 0.35f, 0.3f}},
    {&fxdef_scene_glare_b, {0.2f, 0.2f, 0.2f, 1.0f}, {0.35f, 0.35f, 0.35f, 1.0f}},
};
f32 g_fx_glare_ratio = 0.5f;
u8 g_fx_kind_skip = 0;
FxGlareCounts g_fx_glare_counts{};

namespace {
const FxGameCamera* g_fx_camera_record = nullptr;
}  // namespace

// Keeps just the pointer, so the record must stay alive while installed.
void fx_game_camera_install(const FxGameCamera* record) { g_fx_camera_record = record; }
const FxGameCamera* fx_game_camera() { return g_fx_camera_record; }

u32 fx_glare_emit(DrawListLayer* layer, const Mat34& frame, f32 strength, f64 time, u32 entry, Vec4 direction,
                  f32 distance) {
  if (entry >= kFxGlareEntries || g_fx_glare_table[entry].def == nullptr) return 0;
  const FxGlareEntry& row = g_fx_glare_table[entry];
  EmitterDef* def = row.def;
  const f32 speed = emit_def_f32(def, kEmitSpeed);
  // A particle at the minimum speed covers the distance in exactly its life: 6 units at speed 3
  // take 2 seconds.
  const f32 life = std::fabs(distance) / speed;
  // A speed of 0 or a distance that is no number gives no life to live.
  if (!std::isfinite(life) || !(life > 0.0f)) return 0;
  emit_def_set_f32(def, kEmitLife, life);
  emit_def_set_f32(def, kEmitLife + 4, life);
  for (u32 c = 0; c < 4; ++c) {
    emit_def_set_f32(def, kEmitColourKeys + 4 * c, row.scale_min[c] * strength);
    emit_def_set_f32(def, kEmitColourKeys + 16 + 4 * c, row.scale_max[c] * strength);
  }
  emit_def_recompile_life(def);
  EmitPacketNode* p = emit_packet_begin(frame, def, kFxGlareSeed, time);
  if (p == nullptr) return 0;
  // The direction in the emitter's axes (the frame's rotation is
  // orthonormal: its transpose turns world into local).
  const Vec4 local{frame.r[0].x * direction.x + frame.r[1].x * direction.y + frame.r[2].x * direction.z,
                   frame.r[0].y * direction.x + frame.r[1].y * direction.y + frame.r[2].y * direction.z,
                   frame.r[0].z * direction.x + frame.r[1].z * direction.y + frame.r[2].z * direction.z, 0.0f};
  const Vec4 pair[2] = {local, Vec4{2.0f * local.x, 2.0f * local.y, 2.0f * local.z, 0.0f}};
  emit_packet_set_ranges(p, pair);
  ++g_fx_glare_counts.emitted;
  return emit_packet_submit(p, layer);
}

u32 fx_kind_emit(DrawListLayer* layer, f32 strength, f64 time) {
  // The flag is cleared before the camera is looked at, so it is used up even when no camera is
  // installed.
  if (g_fx_kind_skip != 0) {
    g_fx_kind_skip = 0;
    ++g_fx_glare_counts.skipped;
    return 0;
  }
  const FxGameCamera* cam = g_fx_camera_record;
  if (cam == nullptr) return 0;
  const Mat34 m = math_mat34_translate_local(cam->matrix, cam->local_offset);
  const f32 aspect = gfx_backbuffer_aspect().x;
  Vec4 d{};
  const Vec4 ray = math_mat34_transform_vector(m, Vec4{-aspect * cam->horizontal, 0.0f, 1.0f, 0.0f});
  const Vec4 fwd_raw = math_mat34_column(m, 2);
  Vec4 fwd{};
  if (!math_vec3_normalize(&d, ray) || !math_vec3_normalize(&fwd, fwd_raw) || !(d.y < -0.0009765625f)) {
    ++g_fx_glare_counts.skipped;
    return 0;
  }
  const f32 pitch = std::atan2(fwd.y, std::sqrt(fwd.x * fwd.x + fwd.z * fwd.z));
  const Vec4 p = cam->position;
  // Holding the slope at -0.4 or steeper bounds the distance to 2.5 times the camera height. Above
  // the plane y = 0, t is negative: height 2 and d.y -0.5 give -4.
  const f32 t = p.y / std::fmin(d.y, -0.4f);
  const f32 k = 2.0f * math_vec3_dot(d, fwd);
  const Vec4 r{k * fwd.x - d.x, k * fwd.y - d.y, k * fwd.z - d.z, 0.0f};
  const f32 t2 = p.y / r.y;
  if (!(pitch < -0.7853982f) || t > 0.0f || t2 > 0.0f || std::isnan(t) || std::isnan(t2)) {
    ++g_fx_glare_counts.skipped;
    return 0;
  }
  // The divisor is 10 degrees in radians, so a pitch of -50 degrees gives 0.5.
  const f32 s = std::fmin(1.0f, (pitch + 0.7853982f) / -0.17453289f);
  Mat34 f{};
  // As t is negative, subtracting t d moves forward along the ray: height 2, t -4 and d.y -0.5 end
  // at 0. A ray shallower than the -0.4 limit stops above the plane.
  f.r[0] = Vec4{0.0f, 0.0f, -1.0f, p.x - t * d.x + 45.0f};
  f.r[1] = Vec4{0.0f, -1.0f, 0.0f, p.y - t * d.y};
  f.r[2] = Vec4{1.0f, 0.0f, 0.0f, p.z - t * d.z};
  const Mat34 frame = math_mat34_mul(cam->stage, f);
  ++g_fx_glare_counts.bursts;
  const f32 g = g_fx_glare_ratio;
  u32 queued = 0;
  // A ratio of 0 or 1 leaves one entry without strength, and these tests then spare its packet.
  if (s * strength * (1.0f - g) > 0.0f) queued += fx_glare_emit(layer, frame, s * strength * (1.0f - g), time, 0, d, t);
  if (s * strength * g > 0.0f) queued += fx_glare_emit(layer, frame, s * strength * g, time, 1, d, t);
  return queued;
}
