/*
 * Builds, ages and draws flights: ship models that leave a start lane, curve across the field and
 * arrive on their own lane. stdmode_flights_visuals_init compiles shared definitions per lane
 * colour into g_flight_visuals, and each table's effect pools point at its composites.
 * stdmode_flights_begin allocates a table; after that the update drives the lane effects and ages
 * the pools, and the draw emits pools, trails and models. Paths are built on demand from the
 * table's seed and kept in a small cache. A changed aspect or lane colour makes the update drop
 * whatever was derived from it.
 */
#include "game/ship/ship_flights.h"

#include <cmath>
#include <cstddef>

#include "engine/batches/mesh_parts.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/fx_pools.h"
#include "engine/fx/fx_preset.h"
#include "engine/render/render.h"
#include "game/common/colours.h"
#include "game/common/entity_routines.h"
#include "game/ship/ship_draw.h"
#include "game/ship/ship_host.h"
#include "game/ship/ship_model.h"
#include "game/ship/timed_items.h"
#include "platform/common/calllog.h"

// Shared by all tables: the pools keep pointers into its composites, so a rebuild has to write
// them in place.
FlightVisuals g_flight_visuals = {};
// Describes the latest stdmode_flights_draw call only, since each call sets both counts back to
// zero. Entries past kFlightDrawRecords are dropped, while the table's own counters still count
// them.
FlightDrawRecord g_flight_draws = {};

namespace {

constexpr f32 kFlightPi = 3.14159265f;
constexpr f32 kFlightDegree = kFlightPi / 180.0f;
// Tolerance for the aspect comparison in the update, so that rounding alone does not throw away
// every cached path.
constexpr f32 kFlightNear = 1.0f / 65536.0f;
// Two to the power of minus 32, which maps a 32-bit random word onto the unit range.
constexpr f32 kFlightWordScale = 1.0f / 4294967296.0f;
// The lane effect's members (ours): a spinning ring, its core's glow,
// sparks, stretched streaks and a wide halo, each in the lane colour once
// copied. Played backwards, they gather into the point where the flight
// sets off. Their features are those of the library's lane presets, so
// they draw with the particle programs the key table already holds.
using F = FxField;
constexpr FxPresetRow kFlightLaneRows[] = {
    {"flight lane ring", nullptr, 0x24114, 216, 2, 0, 300,
     {0.5f, 0.7f, 1, 0, 0}, {0.5f, 0.8f, 1, 0.5f, 1, 0, 0}, {4, 6, 1, 0, 0}, true,
     FxColourFill::range, {0.7f, 0.7f, 0.7f, 0.6f, 1, 1, 1, 1},
     {{F::spin, {1.570796f, 6.283185f, 1, 1, 1, 0, 0}}}},
    {"flight lane core", nullptr, 0x24114, 248, 2, 0, 40,
     {0.4f, 0.6f, 1, 0, 0}, {2, 3, 1, 0.3f, 1, 0, 0}, {0.2f, 0.5f, 1, 0, 0}, false,
     FxColourFill::range, {0.8f, 0.8f, 0.8f, 0.5f, 1, 1, 1, 0.9f},
     {}},
    {"flight lane sparks", nullptr, 0x24114, 249, 2, 0, 500,
     {0.3f, 0.5f, 1, 0, 0}, {0.15f, 0.25f, 1, 0.5f, 1, 0, 0}, {8, 12, 1, 0, 0}, false,
     FxColourFill::range, {0.9f, 0.9f, 0.9f, 0.7f, 1, 1, 1, 1},
     {{F::cone, {0.9f, 1}}, {F::acceleration, {0, 0, -6}}}},
    {"flight lane streaks", nullptr, 0x24114, 227, 2, 0, 200,
     {0.3f, 0.35f, 1, 0, 0}, {0.4f, 0.6f, 1, 1, 1, 0, 0}, {7, 15, 1, 0, 0}, false,
     FxColourFill::range, {0.6f, 0.8f, 1, 0.6f, 1, 1, 1, 1},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::radius, {0, 0.5f, 1, 0, 0}}}},
    {"flight lane halo", nullptr, 0x24114, 248, 2, 0, 12,
     {0.8f, 1.0f, 1, 0, 0}, {3, 4.5f, 1, 0.2f, 1, 0, 0}, {0.2f, 0.4f, 1, 0, 0}, false,
     FxColourFill::range, {0.5f, 0.5f, 0.5f, 0.4f, 0.8f, 0.8f, 0.8f, 0.7f},
     {}},
};
// The template: the five units over the effect's two seconds, a short
// light at its start (the flight's set-off, as the effect runs backwards).
constexpr FxCompositeDesc kFlightLaneDesc = {
    {{&kFlightLaneRows[0], 0.0f, 2.0f}, {&kFlightLaneRows[1], 0.0f, 2.0f}, {&kFlightLaneRows[2], 0.2f, 2.0f},
     {&kFlightLaneRows[3], 0.5f, 2.0f}, {&kFlightLaneRows[4], 0.0f, 2.0f}},
    {}, nullptr, 0.0f,
    4.0f, 0.6f, 0.1f, {1.0f, 1.0f, 1.0f}, 2.0f, 0.0f, 1.0f,
    {0.0f, 0.0f, 0.0f}, {1.0f, 1.0f}, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, 0.0f, 0.05f, 0.0f, 0.0f};
// Our emitter templates, one per kind: the trail's core, its glow, sparks
// and smoke, each emitted along the flight's path of frames (packet type
// 2) with the features of the library's path presets, so that they draw
// with the particle programs the key table holds; their random colour
// range is white until the lane colour scales it.
constexpr FxPresetRow kFlightKindRows[kFlightEmitterKinds] = {
    {"flight trail core", nullptr, 0x24114, 223, 2, 2, 90,
     {0.6f, 0.9f, 1, 0, 0}, {0.35f, 0.45f, 1, 0.5f, 1, 0, 0}, {1, 2, 1, 0, 0}, false,
     FxColourFill::range, {0.9f, 0.9f, 0.9f, 0.8f, 1, 1, 1, 1},
     {{F::cone, {0.9f, 1}}}},
    {"flight trail glow", nullptr, 0x24114, 223, 2, 2, 40,
     {1.0f, 1.4f, 1, 0, 0}, {0.6f, 0.8f, 1, 0.3f, 1, 0, 0}, {0.5f, 1, 1, 0, 0}, false,
     FxColourFill::range, {0.6f, 0.6f, 0.6f, 0.5f, 0.8f, 0.8f, 0.8f, 0.7f},
     {{F::cone, {0.9f, 1}}}},
    {"flight trail sparks", nullptr, 0x24114, 223, 2, 2, 120,
     {0.3f, 0.5f, 1, 0, 0}, {0.15f, 0.25f, 1, 0.5f, 1, 0, 0}, {4, 6, 1, 0, 0}, false,
     FxColourFill::range, {1, 1, 1, 0.8f, 1, 1, 1, 1},
     {{F::cone, {0.9f, 1}}}},
    {"flight trail smoke", nullptr, 0x24114, 248, 2, 2, 12,
     {1.6f, 2.0f, 1, 0, 0}, {0.9f, 1.2f, 1, 1, 1, 0, 0}, {0.5f, 1, 1, 0, 0}, false,
     FxColourFill::range, {0.35f, 0.35f, 0.35f, 0.4f, 0.5f, 0.5f, 0.5f, 0.6f},
     {{F::stretch, {0.03125f, 0.125f, 1, 1, 1, 0, 0}}, {F::cone, {0.9f, 1}}}},
};
// The lanes' fixed 4-vectors the composites turn into their axes
// (axis xyz, angle).
constexpr f32 kFlightLaneAxes[kFlightLanes][4] = {
    {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.6f}, {0.0f, 0.0f, 1.0f, 1.2f},
    {0.0f, 0.0f, 1.0f, 1.8f}, {0.0f, 0.0f, 1.0f, 2.4f}};

// Steps per second, the divisor that turns positions into seconds. Zero stands for no host
// function, and callers must test for it before dividing.
f32 flights_sps() { return g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 0.0f; }
u32 flights_player(const FlightTable* t) {
  return g_ship_host.player_index != nullptr && t->song_play != nullptr ? g_ship_host.player_index(t->song_play) : 0u;
}

// Each player beyond the first takes a quarter of the display's aspect away. With 16:9, one player
// gives 1.778, two give 1.333 and three give 0.889. A player count of zero is treated as one,
// which keeps the unsigned subtraction from wrapping.
f32 flights_aspect() {
  const f32 a = g_ship_host.display_aspect != nullptr ? g_ship_host.display_aspect() : 16.0f / 9.0f;
  const u32 players = g_ship_host.players != nullptr ? g_ship_host.players() : 1u;
  return a + (0.75f * a - a) * static_cast<f32>(players > 0 ? players - 1 : 0);
}

// The modulo keeps the result usable as an index into the pools and composites whatever the host
// returns. Without a host function a lane has its own index as colour.
u8 flights_lane_colour(u32 lane) {
  const u32 c = g_ship_host.lane_colour != nullptr ? g_ship_host.lane_colour(1, lane) : lane;
  return static_cast<u8>(c % kFlightLanes);
}

Mat34 flights_translation(Vec4 p) {
  Mat34 m{};
  m.r[0] = Vec4{1.0f, 0.0f, 0.0f, p.x};
  m.r[1] = Vec4{0.0f, 1.0f, 0.0f, p.y};
  m.r[2] = Vec4{0.0f, 0.0f, 1.0f, p.z};
  return m;
}

// Maps a depth and a lane to a point of the field. Depth is measured in the same steps as a
// flight's lead, so a flight sets off at depth lead and arrives at depth 0. The lane may be
// fractional.
Vec4 flights_point(const FlightTable* t, f32 depth, f32 lane) {
  return t->point != nullptr ? t->point(flights_player(t), depth, lane) : Vec4{depth, lane, 0.0f, 1.0f};
}

// The result can be exactly 1: words close to the top of the range round up to 4294967296 when
// they become a float.
f32 flights_u01(RandState* r) { return static_cast<f32>(rand_next_u32(r)) * kFlightWordScale; }

// Brings an angle into the range from -pi to pi by whole turns. It loops once per turn, so it
// suits angles that are at most a few turns out, such as a wrapped phase plus one frame's rate.
f32 flights_wrap(f32 a) {
  while (a > kFlightPi) a -= 2.0f * kFlightPi;
  while (a < -kFlightPi) a += 2.0f * kFlightPi;
  return a;
}

Vec4 flights_scaled(Vec4 v, f32 s) { return Vec4{v.x * s, v.y * s, v.z * s, 0.0f}; }
// Keeps the w of the first operand, so a position with w 1 stays a position when a direction is
// added.
Vec4 flights_plus(Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w}; }

// ---- The path cache's lists ----

void flights_ring_remove(FlightTable* t, FlightPath* n) {
  if (n->next == n) {
    t->ring = nullptr;
  } else {
    n->prev->next = n->next;
    n->next->prev = n->prev;
    if (t->ring == n) t->ring = n->next;
  }
  n->prev = n->next = nullptr;
}

// Links the node between tail and head, then makes it the head; in a circular list those are the
// same place. The node must not be in the ring already.
void flights_ring_front(FlightTable* t, FlightPath* n) {
  if (t->ring == nullptr) {
    n->prev = n->next = n;
  } else {
    n->next = t->ring;
    n->prev = t->ring->prev;
    t->ring->prev->next = n;
    t->ring->prev = n;
  }
  t->ring = n;
}

// Puts every path on the free list and leaves the ring empty. Running from the last index down
// makes path 0 the first one handed out. With no path memory both lists stay empty, which
// stdmode_flight_path answers with null.
void flights_cache_rebuild(FlightTable* t) {
  t->ring = nullptr;
  t->free_list = nullptr;
  for (u32 i = kFlightPaths; i-- > 0 && t->paths != nullptr;) {
    FlightPath& p = t->paths[i];
    p.count = 0;
    p.flight = kFlightNoOwner;
    p.prev = nullptr;
    p.next = t->free_list;
    t->free_list = &p;
  }
}

// Must accompany a rebuild of the path cache, as the flights would otherwise keep pointers to
// paths that are back on the free list.
void flights_clear_handles(FlightTable* t) {
  for (u32 i = 0; i < t->count; ++i) {
    t->flights[i].effect = 0;
    t->flights[i].path = nullptr;
  }
}

// Frees all instances at once. The flights' effect handles are stale afterwards, so the caller has
// to spawn again, as the update does when a colour has changed.
void flights_pools_empty(FlightTable* t) {
  for (u32 i = 0; i < kFlightLanes; ++i) {
    EffectPool& p = t->pools[i];
    if (p.handles != nullptr) rend_pool_reset(p.capacity, &p.free_list, p.handles);
    p.live = 0;
    t->pool_live[i] = 0;
  }
}

// Refills the colour cache; true when any lane's colour changed.
bool flights_colours_refresh(FlightTable* t) {
  bool changed = false;
  for (u32 lane = 0; lane < kFlightLanes; ++lane) {
    const u8 c = flights_lane_colour(lane);
    // Accumulates without leaving the loop early, so that the whole cache is refreshed even after
    // the first difference.
    changed |= c != t->colours[lane];
    t->colours[lane] = c;
  }
  return changed;
}

// The centre of the box of a path's translations and its half-diagonal.
Vec4 flights_path_bounds(const FlightPath* path) {
  Vec4 lo{INFINITY, INFINITY, INFINITY, 0.0f};
  Vec4 hi{-INFINITY, -INFINITY, -INFINITY, 0.0f};
  for (u32 i = 0; i < path->count && i < kFlightFrames; ++i) {
    const Mat34& m = path->frames[i];
    lo = Vec4{std::fmin(lo.x, m.r[0].w), std::fmin(lo.y, m.r[1].w), std::fmin(lo.z, m.r[2].w), 0.0f};
    hi = Vec4{std::fmax(hi.x, m.r[0].w), std::fmax(hi.y, m.r[1].w), std::fmax(hi.z, m.r[2].w), 0.0f};
  }
  // Without this an empty path would return the infinities the box starts from.
  if (path->count == 0) return Vec4{};
  const Vec4 half{0.5f * (hi.x - lo.x), 0.5f * (hi.y - lo.y), 0.5f * (hi.z - lo.z), 0.0f};
  return Vec4{lo.x + half.x, lo.y + half.y, lo.z + half.z, std::sqrt(math_vec3_dot(half, half))};
}

void flights_draw_model(FlightTable* t, u32 index, const FlightPath* path, f32 left, f32 u) {
  const Mat34 m = stdmode_flight_model_matrix(path, left, u);
  // One bit per flight, so that flown counts a flight once however many frames it is drawn in.
  // Flight 10 uses bit 2 of byte 1. If the arena refused the bitset, nothing is counted here.
  if (t->shown != nullptr && (t->shown[index / 8] & (1u << (index % 8))) == 0) {
    t->shown[index / 8] = static_cast<u8>(t->shown[index / 8] | (1u << (index % 8)));
    ++t->counts.flown;
  }
  FlightDrawRecord& r = g_flight_draws;
  // Recorded before the model is looked up, so the record also shows flights for which the host
  // has no model.
  if (r.model_count < kFlightDrawRecords) r.models[r.model_count++] = FlightModelRecord{index, m};
  const ShipModelRecord* model = g_ship_host.ship_model != nullptr ? g_ship_host.ship_model() : nullptr;
  if (model == nullptr) {
    ++t->counts.no_model;
    return;
  }
  const MeshPartsDraw draw{nullptr, 0, 1, kFlightModelLayer, m, m, 0};
  // The pass state is switched on for this one model and must be switched off again, or later
  // draws would inherit it.
  if (g_ship_host.pass_state != nullptr) g_ship_host.pass_state(true);
  batch_emit_mesh_parts(model->model_item, 0, &draw);
  if (g_ship_host.pass_state != nullptr) g_ship_host.pass_state(false);
  ++t->counts.models;
}

}  // namespace

// constinit makes these templates ready before any code runs. They are never drawn themselves:
// stdmode_flights_visuals_init copies them for each colour and changes the copies.
constinit const CompositeEffectDef kFlightLaneTemplate = fx_composite_build(kFlightLaneDesc);
constinit const EmitterDef kFlightKindTemplates[kFlightEmitterKinds] = {
    fx_row_def(kFlightKindRows[0]), fx_row_def(kFlightKindRows[1]), fx_row_def(kFlightKindRows[2]),
    fx_row_def(kFlightKindRows[3])};

// ---- Table -------------------------------------------------------------------------------------

void stdmode_flights_begin(FlightTable* t, SongPlay* sp, u32 count) {
  plat::calllog_record("ship_flights_init");
  *t = FlightTable{};
  t->song_play = sp;
  t->point = stdmode_layout_point;
  if (count > 0) {
    auto* f = static_cast<ShipFlight*>(mem_up_try(&g_arena, sizeof(ShipFlight) * count, 16));
    if (f == nullptr) {
      // With the count left at zero, every loop over flights does nothing and no pools are made,
      // so a refused table is still usable.
      t->refused = count;
    } else {
      // Flights start out unplaced, and the update and the draw pass over them until a time above
      // kFlightUnplaced is set.
      for (u32 i = 0; i < count; ++i) f[i] = ShipFlight{kFlightUnplaced, 0, 0.0f, 0.0f, 0, nullptr};
      t->flights = f;
      t->count = count;
    }
  }
  // The pools and the cache only for a chart with flights. The pool of a
  // lane colour plays that colour's composite (shells: none).
  if (t->count > 0) {
    for (u32 i = 0; i < kFlightLanes; ++i) {
      fx_pool_init(nullptr, kFlightPoolSlots, &t->pools[i], &g_flight_visuals.composites[i].effect,
                   rand_next_u32(&g_frame.random));
      if (t->pools[i].capacity == 0) ++t->refused;
    }
    t->shown = static_cast<u8*>(mem_up_try(&g_arena, (t->count + 7) / 8, 4));
    for (u32 i = 0; t->shown != nullptr && i < (t->count + 7) / 8; ++i) t->shown[i] = 0;
    t->paths = static_cast<FlightPath*>(mem_up_try(&g_arena, sizeof(FlightPath) * kFlightPaths, 16));
    if (t->paths == nullptr) ++t->refused;
  }
  // Comes last because it works on the flights and paths allocated above.
  stdmode_flights_reset(t);
}

// Draws a new seed, so paths, trails and effects differ from the run before, and drops the handles
// and paths made with the old one. Placed flights keep their times and lanes.
void stdmode_flights_reset(FlightTable* t) {
  plat::calllog_record("ship_flights_reset");
  t->seed = rand_next_u32(&g_frame.random);
  flights_clear_handles(t);
  flights_cache_rebuild(t);
  t->aspect = flights_aspect();
  flights_colours_refresh(t);
}

u32 ship_flights_placed(const FlightTable* t) {
  u32 n = 0;
  for (u32 i = 0; i < t->count; ++i) n += t->flights[i].time > kFlightUnplaced ? 1u : 0u;
  return n;
}

// ---- Visuals -----------------------------------------------------------------------------------

void stdmode_flights_visuals_init() {
  FlightVisuals& v = g_flight_visuals;
  v.longest = 0.0f;
  for (u32 colour = 0; colour < kFlightLanes; ++colour) {
    const u32 argb = game_palette_colour(static_cast<i32>(colour * 72u), 255, 1.0f);
    const f32 rgb[3] = {static_cast<f32>(argb >> 16 & 0xFFu) / 255.0f, static_cast<f32>(argb >> 8 & 0xFFu) / 255.0f,
                        static_cast<f32>(argb & 0xFFu) / 255.0f};
    const f32 factors[4] = {rgb[0], rgb[1], rgb[2], 1.0f};
    for (u32 k = 0; k < kFlightEmitterKinds; ++k) {
      EmitterDef* d = &v.defs[k][colour];
      // The template; its two colour sets (the random range) times the
      // lane colour.
      fx_copy(d, kFlightKindTemplates[k]);
      fx_copy_scale_keys(d, factors);
      emit_def_compile(d);
      const f32 life = emit_def_max_life(d);
      // The first colour overwrites the value, so a second call does not keep a maximum from the
      // earlier build. Later colours can only raise it.
      if (colour == 0) v.life[k] = life;
      if (life > v.life[k]) v.life[k] = life;
    }
    FlightComposite& c = v.composites[colour];
    const f32* a = kFlightLaneAxes[colour];
    const Vec4 axis = math_rotate_vector_axis(Vec4{1.0f, 0.0f, 0.0f, 0.0f}, Vec4{a[0], a[1], a[2], 0.0f}, a[3]);
    c.axis = axis;
    c.lifetime = kFlightEffectSeconds;
    for (u32 set = 0; set < 2; ++set) {
      for (u32 ch = 0; ch < 3; ++ch) c.colour[set][ch] = rgb[ch] * (set == 0 ? 1.0f : 0.5f);
      c.colour[set][3] = 1.0f;
    }
    // The composite: the template copied, the axis stored, the lifetime
    // written into the five origin units, the colour sets scaled, compiled.
    CompositeEffectDef& e = c.effect;
    e = kFlightLaneTemplate;
    EmitterDef* sparks = &e.origin_units[kFlightDriftUnit].def;
    constexpr u32 kAcceleration = offsetof(EmitterFields, acceleration);
    // Keeps the strength of the template's acceleration but turns it along the lane's axis. An
    // acceleration of (0, 0, -6) has length 6, and lane 0 with its axis (1, 0, 0) gets (6, 0, 0).
    f32 pull = 0.0f;
    for (u32 k = 0; k < 3; ++k) {
      const f32 component = emit_def_f32(sparks, kAcceleration + 4 * k);
      pull += component * component;
    }
    pull = std::sqrt(pull);
    emit_def_set_f32(sparks, kAcceleration, axis.x * pull);
    emit_def_set_f32(sparks, kAcceleration + 4, axis.y * pull);
    emit_def_set_f32(sparks, kAcceleration + 8, axis.z * pull);
    for (FxTimedUnit& u : e.origin_units) {
      u.end = c.lifetime;
      fx_copy_scale_keys(&u.def, factors);
    }
    for (u32 ch = 0; ch < 3; ++ch) e.light_colour[ch] *= rgb[ch];
    // Has to follow all the edits above, as it compiles the composite from the values they leave.
    fx_composite_compile(&e);
    ++c.builds;
  }
  for (f32 life : v.life) v.longest = life > v.longest ? life : v.longest;
  ++v.builds;
}

// ---- Update ------------------------------------------------------------------------------------

void stdmode_flights_update(FlightTable* t, f32 position) {
  const f32 k = flights_sps();
  // 1. The aspect factor.
  const f32 aspect = flights_aspect();
  // Paths and effect positions come from the field layout, so both are dropped and made again for
  // the new aspect.
  if (std::fabs(aspect - t->aspect) > kFlightNear) {
    t->aspect = aspect;
    flights_clear_handles(t);
    flights_cache_rebuild(t);
    ++t->counts.restarts;
  }
  // 2. The lane colours.
  const bool changed = flights_colours_refresh(t);
  if (changed) {
    flights_pools_empty(t);
    ++t->counts.colour_resets;
  }
  // 3. Each flight's lane effect.
  if (k > 0.0f) {
    const f32 n = position / k;
    // Without a previous position the effect is told that no time has passed.
    const f32 previous = g_ship_host.previous_position != nullptr ? g_ship_host.previous_position() / k : n;
    for (u32 i = 0; i < t->count; ++i) {
      ShipFlight& f = t->flights[i];
      if (f.time <= kFlightUnplaced) continue;
      // The moment of set-off in seconds. A flight with time 600 and lead 120 at 60 steps per
      // second sets off at 8.
      const f32 s = (f.time - f.lead) / k;
      // The effect lives only in the last kFlightEffectSeconds before set-off. Its age is s - n,
      // which falls to zero as the flight leaves: set-off at 8 and now at 7.5 give the age 0.5.
      // This is what plays it backwards.
      if (!(n > s - kFlightEffectSeconds && n < s)) {
        f.effect = 0;
        continue;
      }
      const u32 lane = f.lane >= 0 && f.lane < static_cast<i32>(kFlightLanes) ? static_cast<u32>(f.lane) : 0u;
      EffectPool* pool = &t->pools[t->colours[lane]];
      // A colour change has just emptied the pools, so even a nonzero handle has to be replaced. A
      // failed spawn leaves the handle at zero and is tried again on the next update.
      if (f.effect == 0 || changed) {
        const Mat34 at = flights_translation(flights_point(t, f.lead, f.start_lane));
        // The seed depends only on table and flight, so an effect spawned again looks the same.
        // The extra key separates it from the path and trail streams, which use seed ^ i.
        f.effect = fx_pool_spawn_at(pool, at, s - n, s - previous, t->seed ^ i ^ kFlightEffectSeedKey);
        if (f.effect != 0) ++t->counts.effects_spawned;
      }
      if (f.effect != 0 && !rend_instance_set_params(pool, f.effect, s - n, s - previous)) ++t->counts.drives_skipped;
    }
  }
  // 4. The pools age.
  for (u32 i = 0; i < kFlightLanes; ++i) {
    if (t->pools[i].capacity > 0) fx_pool_age(&t->pools[i]);
    // Copied after ageing, so it reflects the instances that are left for the draw.
    t->pool_live[i] = t->pools[i].live;
  }
}

// ---- Draw --------------------------------------------------------------------------------------

void stdmode_flights_draw(FlightTable* t, const void* context) {
  g_flight_draws.packet_count = 0;
  g_flight_draws.model_count = 0;
  if (g_ship_host.option_enabled != nullptr && g_ship_host.option_enabled(6)) return;
  // An empty pool draws nothing.
  for (EffectPool& p : t->pools) {
    if (p.live == 0) continue;
    // Remembers where this pool's commands begin, so that the range can be reported after the
    // draw.
    const u8* from = g_command_arena.cursor;
    const u64 before = g_fx_pool_counts.packets;
    fx_pool_draw(&p, context);
    ++t->counts.effect_draws;
    t->counts.effect_instances += p.live;
    // One range of packets per pool draw: drawn once the particle draw
    // draws any of them.
    if (g_fx_pool_counts.packets == before) continue;
    ++g_ship_draw_counts.flight_effect_draws;
    ship_packet_told(kShipUserFlightEffects, from);
  }
  const f32 k = flights_sps();
  if (k <= 0.0f) return;
  const f32 x = g_ship_host.visual_position != nullptr ? g_ship_host.visual_position()
                : g_ship_host.song_position != nullptr ? g_ship_host.song_position()
                                                       : 0.0f;
  const f32 v = x / k;
  const FlightVisuals& vis = g_flight_visuals;
  const f32 longest = vis.longest;
  for (u32 i = 0; i < t->count; ++i) {
    const ShipFlight& f = t->flights[i];
    if (f.time <= kFlightUnplaced || f.lead <= 0.0f) continue;
    const f32 u = f.lead / k;
    const f32 a = f.time / k;
    const f32 start = a - u;
    const f32 left = a - v;
    // Drawn from one longest particle life before set-off until arrival. With arrival at 10 s, a
    // lead of 2 s and a longest life of 1.4 s, that runs from 6.6 s up to, but not including, 10
    // s.
    if (!(v >= start - longest && left > 0.0f)) continue;
    FlightPath* path = stdmode_flight_path(t, i);
    if (path == nullptr || path->count == 0) continue;
    ++t->counts.drawn;
    const u32 lane = f.lane >= 0 && f.lane < static_cast<i32>(kFlightLanes) ? static_cast<u32>(f.lane) : 0u;
    const u32 colour = t->colours[lane];
    RandState stream;
    rand_state_from_seed(&stream, t->seed ^ i);
    // Seconds between two frames of the path. The frames are spread evenly over the lead however
    // many the build needed: 2 s over 41 frames gives 0.05 s.
    const f32 interval = path->count > 1 ? u / static_cast<f32>(path->count - 1) : u;
    // The packets' bounds: the box of the path's points (the definition's
    // own sphere stands about the origin, far from the field).
    const Vec4 bounds = flights_path_bounds(path);
    for (u32 kind = 0; kind < kFlightEmitterKinds; ++kind) {
      // Drawn before the skip below, so each kind keeps its own seed no matter which other kinds
      // are active.
      const u32 seed = rand_next_u32(&stream);
      if (v < start - vis.life[kind]) continue;
      const EmitterDef* def = &vis.defs[kind][colour];
      // Time since set-off, negative while the trail starts early. With set-off at 8 s and now at
      // 7.5 s it is -0.5.
      const f32 time = u - left;
      FlightDrawRecord& r = g_flight_draws;
      if (r.packet_count < kFlightDrawRecords) {
        r.packets[r.packet_count++] = FlightPacketRecord{i, kind, seed, time, interval, path->count};
      }
      ++t->counts.packets;
      // Without render layers the records and counters above are still filled, but nothing is
      // emitted.
      if (g_renderer.current_layers == nullptr) continue;
      const u8* from = g_command_arena.cursor;
      // The frames go out as consecutive rows, three Vec4 per Mat34, so the matrix must stay
      // tightly packed. Their count is passed as a byte, which limits a path to 255 frames.
      EmitPacketNode* p =
          emit_packet_begin_xform(def, seed, reinterpret_cast<const Vec4*>(path->frames), static_cast<u8>(path->count),
                                  interval, time, u, Mat34{{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}}}, bounds);
      if (p != nullptr) {
        p->window_end = u;
        if (emit_packet_submit(p, rend_layer(kFxDefaultLayer)) > 0) ++g_ship_draw_counts.flight_trail_packets;
        ship_packet_told(kShipUserFlightTrails, from);
      }
    }
    // The trail may begin before set-off, but the model appears only from set-off on.
    if (v >= start) flights_draw_model(t, i, path, left, u);
  }
}

// ---- Paths -------------------------------------------------------------------------------------

FlightPath* stdmode_flight_path(FlightTable* t, u32 index) {
  ShipFlight& f = t->flights[index];
  if (f.path != nullptr && f.path->flight == index) {
    flights_ring_remove(t, f.path);
    flights_ring_front(t, f.path);
    ++t->counts.paths_reused;
    return f.path;
  }
  FlightPath* n = t->free_list;
  if (n != nullptr) {
    t->free_list = n->next;
    n->next = nullptr;
  } else if (t->ring != nullptr) {
    n = t->ring->prev;
    flights_ring_remove(t, n);
    // The previous owner must lose its pointer before the slot is rewritten. The check leaves an
    // owner alone that no longer refers to this slot.
    if (n->flight < t->count && t->flights[n->flight].path == n) t->flights[n->flight].path = nullptr;
  } else {
    return nullptr;
  }
  flights_ring_front(t, n);
  n->flight = index;
  f.path = n;
  const Vec4 from = flights_point(t, f.lead, f.start_lane);
  const Vec4 ahead = flights_point(t, 0.0f, f.start_lane);
  const Vec4 to = flights_point(t, 0.0f, static_cast<f32>(f.lane));
  // The starting direction runs straight down the start lane, and the goal pulls the flight over
  // to its own lane. The seed is fixed per flight, so a path evicted and rebuilt under the same
  // layout comes out the same. A false result still leaves a usable path.
  if (!stdmode_flight_path_build(n, from, math_vec3_sub(ahead, from), to, f.lead, index ^ t->seed)) {
    ++t->counts.forced_ends;
  }
  ++t->counts.paths_built;
  return n;
}

// The largest turn per frame in radians: 15 degrees far from the goal, rising linearly to 30 at
// the end radius, all times factor. Halfway between the radii with factor 1 it is 22.5 degrees.
// The wider limit close in helps the path reach the goal instead of circling it.
f32 stdmode_flight_turn_limit(f32 distance, f32 factor) {
  const f32 low = 15.0f * kFlightDegree * factor;
  const f32 high = 30.0f * kFlightDegree * factor;
  if (distance > kFlightNearRadius) return low;
  if (distance <= kFlightEndRadius) return high;
  const f32 s = (kFlightNearRadius - distance) / (kFlightNearRadius - kFlightEndRadius);
  return low + (high - low) * s;
}

// Steps from start to goal, turning a limited amount per frame and adding wobble, until the end
// radius is reached. An attempt that runs out of frames is repeated with less wobble. Returns
// false if even the last attempt misses; the path then ends on the goal by force.
bool stdmode_flight_path_build(FlightPath* path, Vec4 from, Vec4 start_dir, Vec4 to, f32 lead, u32 seed) {
  const Vec4 up{0.0f, 0.0f, 1.0f, 0.0f};
  const Vec4 span = math_vec3_sub(to, from);
  const f32 distance = std::sqrt(math_vec3_dot(span, span));
  Vec4 first{};
  // Falls back to the straight line to the goal, then to the x axis, so the heading has a
  // direction even when start and goal coincide.
  if (!math_vec3_normalize(&first, start_dir) && !math_vec3_normalize(&first, span)) first = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
  first.w = 0.0f;
  // At least one step, which keeps the division for the frame length away from zero.
  const f32 steps = lead > 1.0f ? lead : 1.0f;
  for (f32 shaping = kFlightShapingStart; shaping >= 0.0f; shaping -= 2.0f) {
    // Our choices: the speed factor in [0.7, 1]; three wobbles with rates of
    // 0.4 to 1.2 radians a frame and amplitudes up to 0.5 % of the distance,
    // both scaled by the shaping value (which the retries lower).
    RandState r;
    // Seeded again for every attempt, so retries draw the same numbers and differ only in shape.
    rand_state_from_seed(&r, seed);
    const f32 factor = 0.7f + 0.3f * flights_u01(&r);
    // Distance covered per frame: 30 units over 20 steps with factor 0.8 give 1.2 * 30 / 20 * 0.8
    // = 1.44.
    const f32 length = 1.2f * distance / steps * factor;
    const f32 shape = shaping / kFlightShapingStart;
    f32 phase[3], rate[3], amp[3];
    for (u32 w = 0; w < 3; ++w) {
      phase[w] = flights_wrap((2.0f * flights_u01(&r) - 1.0f) * kFlightPi);
      rate[w] = (0.4f + 0.8f * flights_u01(&r)) * shape;
      amp[w] = distance * 0.005f * (0.5f + 0.5f * flights_u01(&r)) * shape;
    }
    Vec4 heading = first;
    Vec4 pos{from.x, from.y, from.z, 1.0f};
    Mat34 frame = math_mat34_look_along(heading, up);
    frame.r[0].w = pos.x;
    frame.r[1].w = pos.y;
    frame.r[2].w = pos.z;
    path->frames[0] = frame;
    u32 count = 1;
    Vec4 gap = math_vec3_sub(to, pos);
    // A start already inside the end radius gives a path of a single frame, which the readers of
    // count - 1 have to allow for.
    bool ended = math_vec3_dot(gap, gap) <= kFlightEndRadius * kFlightEndRadius;
    while (!ended && count < kFlightFrames) {
      Vec4 toward{};
      if (math_vec3_normalize(&toward, gap)) {
        toward.w = 0.0f;
        heading = stdmode_turn_towards(heading, toward, stdmode_flight_turn_limit(std::sqrt(math_vec3_dot(gap, gap)), factor));
        heading.w = 0.0f;
      }
      frame = math_mat34_look_along(heading, up);
      const Vec4 side_a = math_mat34_column(frame, 0);
      const Vec4 side_b = math_mat34_column(frame, 1);
      pos = flights_plus(pos, flights_scaled(heading, length));
      // The wobble shifts the position sideways but not the heading. As the gap is measured from
      // the shifted position, the next turn corrects for it.
      for (u32 w = 0; w < 3; ++w) {
        phase[w] = flights_wrap(phase[w] + rate[w]);
        pos = flights_plus(pos, flights_scaled(side_a, std::sin(phase[w]) * amp[w]));
        pos = flights_plus(pos, flights_scaled(side_b, std::cos(phase[w]) * amp[w]));
      }
      frame.r[0].w = pos.x;
      frame.r[1].w = pos.y;
      frame.r[2].w = pos.z;
      path->frames[count++] = frame;
      gap = math_vec3_sub(to, pos);
      ended = math_vec3_dot(gap, gap) <= kFlightEndRadius * kFlightEndRadius;
    }
    if (ended) {
      path->count = count;
      return true;
    }
    if (shaping < 2.0f) {
      // The last attempt: its final frame moves to the goal.
      Mat34& last = path->frames[kFlightFrames - 1];
      last.r[0].w = to.x;
      last.r[1].w = to.y;
      last.r[2].w = to.z;
      path->count = kFlightFrames;
      return false;
    }
  }
  // Reached only if kFlightShapingStart were negative, as the attempt with shaping below 2 returns
  // either way.
  path->count = 0;
  return false;
}

// Places the model by the share of the lead that has passed. With 0.5 s left of 2 s and 41 frames,
// 0.75 * 40 gives frame 30. The path needs at least one frame.
Mat34 stdmode_flight_model_matrix(const FlightPath* path, f32 left, f32 u) {
  const u32 last = path->count > 0 ? path->count - 1 : 0;
  f32 f = u > 0.0f ? (1.0f - left / u) * static_cast<f32>(last) : static_cast<f32>(last);
  // Before set-off the value is negative, and it must be clamped before the conversion to
  // unsigned.
  if (f < 0.0f) f = 0.0f;
  const u32 i = static_cast<u32>(f);
  if (i >= last) return path->frames[last];
  const f32 s = f - static_cast<f32>(i);
  const Mat34& a = path->frames[i];
  const Mat34& b = path->frames[i + 1];
  // Rotation is blended as a quaternion, because mixing the matrix entries directly would not stay
  // a pure rotation; the position is blended linearly.
  const Quat q = math_quat_slerp(math_mat34_to_quat(a), math_mat34_to_quat(b), s);
  const Vec4 pa = math_mat34_column(a, 3);
  const Vec4 pb = math_mat34_column(b, 3);
  const Vec4 p{pa.x + (pb.x - pa.x) * s, pa.y + (pb.y - pa.y) * s, pa.z + (pb.z - pa.z) * s, 1.0f};
  return math_mat34_from_quat_pos(q, p);
}
