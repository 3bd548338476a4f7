// The challenge map's warp boxes are particle trails queued as box items;
// its cursor is the player's ship drawn as the preview.
#include "game/play/map_scene_ops.h"

#include <cstring>

#include "game/common/run_clocks.h"
#include "game/play/chart_shared.h"
#include "game/play/group_control.h"
#include "game/play/ship_catalogue.h"
#include "game/ship/ship_draw.h"
#include "game/screens/challenge_map_state.h"

namespace {

static_assert(sizeof(ColourRange) <= sizeof(MapBoxRange) && alignof(ColourRange) <= alignof(MapBoxRange));

TrailDesc map_trail(const MapBoxDef& def) {
  const MapBoxParticles& p = def.particles;
  TrailDesc d{};
  d.particles = p.particles;
  d.colour_start = p.colour_start;
  d.colour_end = p.colour_end;
  for (u32 i = 0; i < 2; ++i) {
    d.size[i] = p.size[i];
    d.life[i] = p.life[i];
    d.speed[i] = p.speed[i];
  }
  d.falloff = p.falloff;
  return d;
}

void map_box_prepare(const MapBoxDef* def, MapBoxRange* out) {
  const TrailDesc d = map_trail(*def);
  ColourRange range{};
  game_colour_range_init(&range, &d);
  std::memset(out->bytes, 0, sizeof(out->bytes));
  std::memcpy(out->bytes, &range, sizeof(range));
}

u32 map_box_draw(const MapBoxDef* def, const MapBoxRange* range, const Mat34& frame, f32 time, u32 seed) {
  const TrailDesc d = map_trail(*def);
  ColourRange r{};
  std::memcpy(&r, range->bytes, sizeof(r));
  const TrailDrawRecord record{def->key, def->state, def->slot, def->order};
  return game_particle_trail_draw(Vec4{time, time, time, time}, Vec4{1.0f, 1.0f, 1.0f, 1.0f}, &record, &d, &r, frame,
                                  seed);
}

// The ship the player flies: the loaded variant, else the first.
bool map_ship(const Mat34& frame, u32 seed, u32* effects) {
  if (g_ship_catalogue.records == nullptr || g_ship_catalogue.count == 0) return false;
  const i32 current = g_ship_groups.current;
  const u32 ship = current >= 0 && static_cast<u32>(current) < g_ship_catalogue.count ? static_cast<u32>(current) : 0u;
  ShipDrawInputs in{};
  in.model = &g_ship_catalogue.records[ship];
  in.lanes = 5;
  in.high_detail = true;
  // The ship's effects animate by the effect clock (the map's clock).
  in.song_seconds = static_cast<f32>(g_effect_clock);
  if (!ship_draw_preview_at(in, frame, seed)) return false;
  *effects = ship_draw_effects(in, frame, seed);
  return true;
}

}  // namespace

void play_map_scene_install() { g_chmap_scene_ops = MapSceneOps{map_box_prepare, map_box_draw, map_ship}; }
