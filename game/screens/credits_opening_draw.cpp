// The opening credits' scene draws: the point lights, the rig's two passes
// with its path particles and the white band, the path groups' objects and
// the groups' pools, and the ship's trails (see credits_opening_scene.h).
#include <cmath>

#include "engine/batches/batch_lights.h"
#include "engine/batches/mesh_parts.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/fx_pools.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "engine/render/quads.h"
#include "engine/render/render.h"
#include "engine/core/frame_globals.h"
#include "engine/fx/packet_ranges.h"
#include "engine/fx/fx_preset.h"
#include "game/screens/credits_opening_scene.h"
#include "game/screens/credits_presets.h"

OpeningDrawStats g_open_draw_stats = {};

namespace {

constexpr u32 kLightFirst = 10;
constexpr f32 kParticleStart = 1.0f / 65536.0f;  // 2^-16 s
constexpr u32 kBandLayer = 23;                   // the full-screen fades' layer
constexpr u32 kBandState = (1u << 26) | (29u << 18) | (3u << 11);
constexpr u32 kBandPrimitive = D3DPT_TRIANGLELIST | gfx_state_word(8, 9, 0);  // triangle list, SRCALPHA, INVSRCALPHA
// The rig's passes: the style bytes (light, material, blend) of each.
constexpr u32 kRigStyleFirst = 10u | 12u << 8 | 2u << 16;
constexpr u32 kRigStyleSecond = 10u | 11u << 8 | 2u << 16;
constexpr u32 kRigPartsButFirst = 0xFEu;
constexpr u32 kRigPartBits = 8;

// The three point lights: a warm key from the rig's right, a cold fill
// everywhere, a white blinker at the rig's nose.
const LightSource kOpenLights[3] = {
    {{{1.0f, 0.8f, 0.6f, 1.0f}, {1.0f, 0.9f, 0.7f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
     0.0f, 1.0f, 1.0f, 0},
    {{{0.2f, 0.3f, 0.5f, 1.0f}, {0.5f, 0.6f, 0.9f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
     0.0f, 1.0f, 1.0f, 0},
    {{{1.0f, 1.0f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, {0.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 0.0f}},
     0.0f, 1.0f, 1.0f, 0},
};
const Mat34 kOpenLightFrames[3] = {
    {{{0.9f, 0.0f, 0.1f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {-0.1f, 0.0f, 0.9f, 0.0f}}},
    {{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}}},
    {{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}}},
};

// The credits' layer table: two chains of four segments, each the
// definition, the draw layer its packet goes to, its offset from the
// emitting transform (along the first axis) and the time its emission
// ends. Entries 1-4 run before the flash: streaks and glows gathering at
// the nose as 7 s nears; entries 5-8 after it: the rig sheds sparks and
// smoke as it falls.
struct LayerEntry {
  const EmitterDef* def;
  u32 layer;
  f32 offset[3];
  f32 end;
};
const LayerEntry kCreditsLayers[8] = {
    {&fxdef_credits_layer1, 15, {2.0f, 0.0f, 0.0f}, 3.0f},
    {&fxdef_credits_layer2, 13, {1.0f, 0.0f, 0.0f}, 2.0f},
    {&fxdef_credits_layer3, 13, {0.0f, 0.0f, 0.0f}, 1.0f},
    {&fxdef_credits_layer4, 9, {0.0f, 0.0f, 0.0f}, 0.5f},
    {&fxdef_credits_layer5, 15, {1.0f, 0.0f, 0.0f}, 6.0f},
    {&fxdef_credits_layer6, 9, {-2.0f, 0.0f, 0.0f}, 20.0f},
    {&fxdef_credits_layer7, 15, {0.0f, 0.0f, 0.0f}, 6.0f},
    {&fxdef_credits_layer8, 13, {-1.0f, 0.0f, 0.0f}, 1.0f},
};
constexpr u32 kLayerChain = 4;

// Which of the frame's packets the particle draw drew: the layer
// segments' and the trails' arena ranges.
PacketDrawRanges<8> g_layer_ranges = {};
PacketDrawRanges<2> g_trail_ranges = {};

// The trails' working copies of the two streaks, recoloured each frame.
EmitterDef g_streak_copies[2] = {};

Mat34 rows_scaled(const Mat34& m, f32 k) {
  Mat34 out = m;
  for (Vec4& r : out.r) {
    r.x *= k;
    r.y *= k;
    r.z *= k;
  }
  return out;
}

Vec4 point_of(const Mat34& m, const f32* offset) {
  return math_mat34_transform_point(m, Vec4{offset[0], offset[1], offset[2], 1.0f});
}

// Submits one packet to `layer` (-1: the default) and keeps its arena
// range in `ranges`, so that the draw's report can count it drawn.
template <u32 N>
u32 emit_at(const EmitterDef* def, Vec4 point, u32 seed, f32 time, f32 end, f32 strength, i32 layer,
            PacketDrawRanges<N>* ranges) {
  if (!emit_packet_shows(def, time, 0.0f, end)) return 0;
  const u8* const from = g_command_arena.cursor;
  EmitPacket* p = emit_packet_begin(point, def, seed, time);
  if (p == nullptr) return 0;
  p->window_end = end;
  p->strength = strength;
  emit_packet_submit(p, layer);
  if (g_command_arena.cursor != from) ranges->add(from, g_command_arena.cursor, g_frame.frame_counter);
  return 1;
}

}  // namespace

void credits_open_lights_set(f32 s) {
  const Vec4 k = credits_open_light_levels(s);
  const Vec4 unit{1.0f, 1.0f, 1.0f, 1.0f};
  batch_light_set_source(kLightFirst, rows_scaled(kOpenLightFrames[0], k.x), kOpenLights[0], 1.0f, unit);
  batch_light_set_source(kLightFirst + 1, math_mat34_identity(), kOpenLights[1], k.y, unit);
  batch_light_set_source(kLightFirst + 2, rows_scaled(kOpenLightFrames[2], k.z), kOpenLights[2], 1.0f, unit);
  ++g_open_draw_stats.light_frames;
  if (k.z > 0.0f) ++g_open_draw_stats.blink_frames;
}

u32 credits_path_particles(u32 set, const Mat34& transform, f32 a, f32 b, u32 key) {
  const LayerEntry* chain = kCreditsLayers + (set == 0 ? 0 : kLayerChain);
  u32 n = 0;
  for (u32 i = 0; i < kLayerChain; ++i) {
    key = key * 1664525u + 1013904223u;
    const f32 f = chain[i].end < b ? chain[i].end : b;
    n += emit_at(chain[i].def, point_of(transform, chain[i].offset), key, a, f, 1.0f,
                 static_cast<i32>(chain[i].layer), &g_layer_ranges);
  }
  g_open_draw_stats.particle_packets += n;
  return n;
}

void credits_open_packet_drawn(const EmitPacketNode* packet) {
  if (g_layer_ranges.report(packet, g_frame.frame_counter)) ++g_open_draw_stats.particles_drawn;
  if (g_trail_ranges.report(packet, g_frame.frame_counter)) ++g_open_draw_stats.trails_drawn;
}

u32 credits_open_rig_draw(OpeningScene* sc, f32 s, const Mat34& view) {
  const Mat34 current = math_mat34_mul(view, sc->rig_pose);
  const Mat34 previous = sc->rig_previous_valid != 0 ? sc->rig_previous : current;
  sc->rig_previous = current;
  sc->rig_previous_valid = 1;
  u32 passes = 0;
  const ModelAsset* model = sc->rig_model;
  if (model != nullptr) {
    u8* bytes = reinterpret_cast<u8*>(gfx_get_pass_state());
    const u8 kept[2] = {bytes[4], bytes[5]};
    bytes[4] = 2;
    bytes[5] = 6;
    // The draw record {255, 0, 0, current, previous}: one instance at this
    // frame's transform and last frame's, every part at its rest pose.
    ModelRecordInstance instance{};
    instance.pass_mask = 0xFF;
    instance.current = current;
    instance.previous = previous;
    ModelDrawContext context{nullptr, &instance, 1};
    const Mat34* poses = gfx_model_poses(model, nullptr);
    const u32 parts = model->part_count < kRigPartBits ? model->part_count : kRigPartBits;
    const u32 mask = credits_rig_part_mask(s);
    // The first pass: the parts shown so far; the second: every part but
    // the hull, in its own style.
    u32 records = 0;
    for (u32 part = 0; part < parts; ++part) {
      if (((mask >> part) & 1) != 0) records += batch_emit_mesh_parts(model, part, &context, 0xFF, poses, kRigStyleFirst, 0);
    }
    for (u32 part = 0; part < parts; ++part) {
      if (((kRigPartsButFirst >> part) & 1) != 0) {
        records += batch_emit_mesh_parts(model, part, &context, 0xFF, poses, kRigStyleSecond, 0);
      }
    }
    bytes[4] = kept[0];
    bytes[5] = kept[1];
    passes = 2;
    ++g_open_draw_stats.rig_draws;
    g_open_draw_stats.rig_records += records;
    g_open_draw_stats.rig_parts_last = mask;
  }
  // The particles ride the rig's nose: half scale, below and ahead.
  const Mat34 nose = math_mat34_mul(current, math_mat34_scale_translate(0.5f, Vec4{0.0f, -3.629f, 9.9f, 1.0f}));
  if (s >= kParticleStart && s < 7.0f) credits_path_particles(0, nose, 7.0f - s, 3.0f, 0x235fe9a0u);
  if (s - 7.2f > kParticleStart) credits_path_particles(1, nose, s - 7.2f, 1e30f, 0x5972aef7u);
  const f32 band = credits_open_band_level(s);
  if (band > 0.0f && g_renderer.current_layers != nullptr) {
    const u32 c = static_cast<u32>(band * 255.0f + 0.5f) & 0xFFu;
    if (rend_queue_band_quad(rend_layer(kBandLayer), 0, kBandPrimitive, kBandState, 1.0f, -1.0f,
                             c << 24 | c << 16 | c << 8 | c) != nullptr) {
      ++g_open_draw_stats.band_frames;
    }
  }
  return passes;
}

u32 credits_path_group_draw(OpenPathGroup* g) {
  Mat34 at[kOpenPathEntriesMax];
  const u32 n = credits_path_group_visible(*g, at, kOpenPathEntriesMax);
  const u32 shown = n < kOpenPathEntriesMax ? n : kOpenPathEntriesMax;
  g_open_scene_stats.path_objects_drawn += shown;
  if (g->model != nullptr && shown > 0) {
    // All of a group in one draw: each object's transform as both roots.
    ModelInstance instances[kOpenPathEntriesMax] = {};
    for (u32 i = 0; i < shown; ++i) {
      instances[i].root = at[i];
      instances[i].root2 = at[i];
      instances[i].word = 255;
    }
    gfx_model_draw_instances(g->model, 0, instances, shown, nullptr, 255);
    ++g_open_draw_stats.object_draws;
    g_open_draw_stats.objects += shown;
  }
  fx_pool_draw(&g->pool, nullptr);
  return shown;
}

void credits_open_groups_draw(OpeningScene* sc) {
  for (OpenSpotGroup& g : sc->spots) {
    g_open_draw_stats.effects_live += g.pool.live;
    fx_pool_draw(&g.pool, nullptr);
    fx_pool_age(&g.pool);
  }
  for (OpenPathGroup& g : sc->paths) {
    g_open_draw_stats.effects_live += g.pool.live;
    credits_path_group_draw(&g);
    fx_pool_age(&g.pool);
  }
}

Mat34 credits_view_times(const Mat34& view, const Mat34& m) {
  return math_mat34_mul(math_mat34_invert_ortho(view), m);
}

Mat34 credits_open_ship_transform(const OpeningScene& sc, f32 ship_scale) {
  Mat34 m = rows_scaled(math_mat34_from_direction(sc.ship_heading), ship_scale);
  m.r[0].w = sc.ship_point.x;
  m.r[1].w = sc.ship_point.y;
  m.r[2].w = sc.ship_point.z;
  return m;
}

f32 credits_trail_ramp(f32 e, f32 from, f32 to) {
  if (!(e >= from && e <= to)) return 0.0f;
  const f32 up = (e - from) / 0.5f;
  const f32 down = (to - e) / 0.5f;
  f32 r = up < down ? up : down;
  return r < 1.0f ? r : 1.0f;
}

u32 credits_open_trails(OpeningScene* sc, f32 e, const Mat34& view, f32 ship_scale, f32 fade) {
  const Mat34 ship = credits_open_ship_transform(*sc, ship_scale);
  u32 n = 0;
  // The first stream from 1.5 to 7.25 s behind the ship, the second from
  // 6.75 s nearer it; each at its ramp's share of the rate (the packet's
  // strength), from a copy of its streak whose colours the scene's fade
  // dims.
  static constexpr f32 kFar[3] = {0.0f, 0.0f, 50.0f};
  static constexpr f32 kNear[3] = {0.0f, 0.0f, 30.0f};
  const f32 k = fade < 0.0f ? 0.0f : (fade > 1.0f ? 1.0f : fade);
  const f32 dim[4] = {k, k, k, k};
  const f32 a = credits_trail_ramp(e, 1.5f, 7.25f);
  if (a > 0.0f) {
    fx_copy(&g_streak_copies[0], fxdef_credits_streaks_a);
    fx_copy_scale_keys(&g_streak_copies[0], dim);
    fx_copy_compile(&g_streak_copies[0]);
    n += emit_at(&g_streak_copies[0], point_of(ship, kFar), 0x7a11u, e, 0.0f, a, -1, &g_trail_ranges);
  }
  if (e > 6.75f) {
    const f32 up = (e - 6.75f) / 0.5f;
    fx_copy(&g_streak_copies[1], fxdef_credits_streaks_b);
    fx_copy_scale_keys(&g_streak_copies[1], dim);
    fx_copy_compile(&g_streak_copies[1]);
    n += emit_at(&g_streak_copies[1], point_of(ship, kNear), 0x7a12u, e, 0.0f, up < 1.0f ? up : 1.0f, -1,
                 &g_trail_ranges);
  }
  g_open_draw_stats.trail_packets += n;
  sc->ship_world = credits_view_times(view, ship);
  sc->ship_world_valid = 1;
  return n;
}

const EmitterDef* credits_open_streak_copy(u32 i) { return i < 2 ? &g_streak_copies[i] : nullptr; }
