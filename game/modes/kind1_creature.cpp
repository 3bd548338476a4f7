/*
 * Builds the creature while the level loads and poses its parts at any step afterwards. Set-up
 * fills the model rows and leaves the parts waiting at a far time; shots and tracks then claim
 * parts and lower those times, and the planning pass turns the collected lane events into carrier
 * curves. The frame functions derive each part's pose from the body's, so a change to the body's
 * path or stack moves turrets and segments too. Shots must arrive in step order, because counters
 * in the shared planning record decide which part comes next. Functions differ in unit: chart
 * steps and song seconds meet through one factor, k.
 */
#include "game/modes/kind1_creature.h"

#include <cmath>
#include <cstring>

#include "engine/anim/pose.h"
#include "engine/assets/adb.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/batches/mesh_parts.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/gfx/model.h"
#include "engine/fx/fx_pools.h"
#include "engine/render/items.h"
#include "game/common/field_view.h"
#include "game/common/game_math.h"
#include "game/content/chart_queries.h"
#include "game/content/chart_word.h"
#include "game/modes/posed_shapes.h"
#include "game/modes/template_shells.h"
#include "game/modes/mode_presets.h"
#include "game/ship/chart_objects.h"
#include "game/ship/lane_spans.h"
#include "game/ship/ship_flights.h"
#include "game/ship/ship_host.h"
#include "game/ship/timed_items.h"

// Each row holds ascending steps and their count. kind1_fire_event walks a row front to back
// through special_taken, so an unsorted step would hold up those behind it. The count is also the
// number of carriers, so it must not exceed kKind1Carriers.
const Kind1SpecialSteps kKind1SpecialShots[kKind1Difficulties] = {
    {{544, 1124}, 2},
    {{448, 608, 1128, 1504}, 4},
    {{436, 464, 1104, 1146}, 4},
    {{494, 522, 580, 1138, 1316, 1380, 1408}, 7},
    {{456, 520, 576, 1124, 1146, 1304, 1508}, 7},
    {{456, 520, 548, 580, 1120, 1150, 1344, 1532}, 8},
};

// One group word for the creature's nine models; the name words are ours.
constexpr u32 kKind1ModelGroup = 0x4B31C7A3u;
// The last number is the slot count of the row's effect pool and has to cover the parts that share
// the row. Rows 3, 4 and 5 each serve two turrets in kKind1TurretTable and have 2 slots; row 2
// serves one and has 1.
const Kind1ModelRowDef kKind1ModelTable[kKind1ModelRows] = {
    {kKind1ModelGroup, 0x00B0D100u, 1.0f, 1}, {kKind1ModelGroup, 0x00CA0001u, 0.4f, 1},
    {kKind1ModelGroup, 0x007A0000u, 1.0f, 1}, {kKind1ModelGroup, 0x007A0003u, 1.0f, 2},
    {kKind1ModelGroup, 0x007A0001u, 1.0f, 2}, {kKind1ModelGroup, 0x007A0002u, 1.0f, 2},
    {kKind1ModelGroup, 0x00C4A100u, 0.8f, 9}, {kKind1ModelGroup, 0x005A0007u, 1.0f, 8},
    {kKind1ModelGroup, 0x005A0008u, 1.2f, 8},
};

// The first key lies so far back that a real step falls after it, and it equals the second, so the
// body holds still until step 304. It then eases to the last key by step 432 and stays there.
const Kind1PathKey kKind1BodyPath[kKind1PathKeys] = {{-1e30f, 24.0f, 0.0f}, {304.0f, 24.0f, 0.0f}, {432.0f, 28.0f, 4.5f}};

// The steps in the last column must ascend: kind1_build_track picks a turret by counting how many
// of the first six have been reached.
const Kind1TurretDef kKind1TurretTable[kKind1Turrets] = {
    {2, 1.0f, 0.349066f, 0.0f, 8.318f, 76},      {4, 1.0f, 0.174533f, -4.626f, 6.938f, 82},
    {5, -1.0f, -0.174533f, 6.436f, 5.303f, 88},  {3, -1.0f, 0.523599f, 2.417f, 7.912f, 94},
    {5, 1.0f, -0.523599f, -6.436f, 5.303f, 100}, {3, 1.0f, -0.349066f, -2.417f, 7.912f, 106},
    {4, -1.0f, 0.349066f, 4.626f, 6.938f, 112},
};

// Settled spin rates in radians per second, by segment index, which is also the order in which
// shots claim segments. 0.523599 is 30 degrees a second; a negative rate turns the other way.
const f32 kKind1ChainRates[kKind1Segments] = {0.261799f, -0.523599f, 0.785398f, -1.0472f,  -0.523599f,
                                              0.261799f, 0.523599f,  1.0472f,   -0.261799f};

// Entry i of the first block seeds turn i, about axis i, and entry i of the second block seeds
// shift i; k1piece_stack_mods pairs them by index.
const Kind1StackDescs kKind1BodyDescs = {
    {{{0.0349066f, 0.0349066f}, {0.523599f, 0.523599f}},
     {{0.0174533f, 0.0261799f}, {1.16937f, 1.16937f}},
     {{0.00872665f, 0.0174533f}, {1.64061f, 1.64061f}}},
    {{{0.0f, 1.0f, 0.0f}, {0.2f, 0.2f}, {0.645772f, 0.645772f}},
     {{1.0f, 0.0f, 0.0f}, {0.4f, 0.4f}, {1.37881f, 1.37881f}},
     {{0.0f, 0.0f, 1.0f}, {0.3f, 0.3f}, {1.51844f, 1.51844f}}},
};
const Kind1StackDescs kKind1CarrierDescs = {
    {{{0.0872665f, 0.174533f}, {1.5708f, 3.14159f}},
     {{0.0872665f, 0.174533f}, {3.14159f, 6.28319f}},
     {{0.0523599f, 0.0872665f}, {6.28319f, 6.98132f}}},
    {{{0.0f, 1.0f, 0.0f}, {0.05f, 0.15f}, {1.74533f, 6.98132f}},
     {{1.0f, 0.0f, 0.0f}, {0.05f, 0.15f}, {1.74533f, 6.98132f}},
     {{0.0f, 0.0f, 1.0f}, {0.05f, 0.15f}, {1.74533f, 6.98132f}}},
};

u32 (*g_kind1_emit)(u32 model, u32 detail, const MeshPartsDraw* draw) = batch_emit_mesh_parts;
// While its shape list is set, that list replaces the shapes of all rows and its spread replaces
// the one read from the body model. The rows then share one list, so kind1_shot_distance tests the
// body alone.
Kind1GivenContent g_kind1_given = {nullptr, 0.0f};

namespace {

constexpr f32 kK1PiecePi = 3.14159265358979f;
// The carried span's source point in carrier space, and the lane depth its
// beam aims at.
constexpr f32 kK1PieceSpanPoint = 7.022f;
constexpr f32 kK1PieceBeamDepth = -2.0f;
constexpr f32 kK1PieceChainSwing = 20.0f;  // seconds a shot segment takes to settle into its spin
constexpr f32 kK1PieceTurretSwing = 15.0f;

// Steps per second, the factor between chart steps and song seconds. It is 0 without the host's
// callback, so a division by it needs a guard first.
f32 k1piece_k() { return g_ship_host.steps_per_second != nullptr ? g_ship_host.steps_per_second() : 0.0f; }

Vec4 k1piece_wide_scale() {
  Vec4 wide{1.0f, 1.0f, 1.0f, 1.0f};
  const f32 aspect = g_ship_host.display_aspect != nullptr ? g_ship_host.display_aspect() : 16.0f / 9.0f;
  const u32 players = g_ship_host.players != nullptr ? g_ship_host.players() : 1;
  game_wide_scale_vec(&wide, aspect, players);
  return wide;
}

bool k1piece_wobble_matrix(const Modifier* self, f32 t, f32 ramp, Mat34* out) {
  // The cast relies on the Modifier base being the first member of Kind1Wobble; the same holds for
  // Kind1Drift below.
  const auto* w = reinterpret_cast<const Kind1Wobble*>(self);
  const f32 a = w->params.amount * std::sin(w->params.rate * t + w->params.phase) * ramp;
  const f32 s = std::sin(a);
  const f32 c = std::cos(a);
  *out = math_mat34_identity();
  // The turn fills the plane of the other two axes, taken in cyclic order to keep its direction.
  // For axis 0, i is 1 and j is 2, so the cosines land at (1,1) and (2,2), -s at (1,2) and s at
  // (2,1). A ramp of 0 gives the identity.
  const u32 i = (w->axis + 1) % 3;
  const u32 j = (w->axis + 2) % 3;
  f32* ri = &out->r[i].x;
  f32* rj = &out->r[j].x;
  ri[i] = c;
  ri[j] = -s;
  rj[i] = s;
  rj[j] = c;
  return true;
}

bool k1piece_drift_matrix(const Modifier* self, f32 t, f32 ramp, Mat34* out) {
  const auto* d = reinterpret_cast<const Kind1Drift*>(self);
  // Despite its name, velocity acts as an amplitude: the shift swings between plus and minus that
  // vector times the ramp and does not build up over time.
  const f32 k = std::sin(d->params.rate * t + d->params.phase) * ramp;
  *out = math_mat34_identity();
  out->r[0].w = d->params.velocity[0] * k;
  out->r[1].w = d->params.velocity[1] * k;
  out->r[2].w = d->params.velocity[2] * k;
  return true;
}

constexpr ModifierOps kK1PieceWobbleOps = {k1piece_wobble_matrix};
constexpr ModifierOps kK1PieceDriftOps = {k1piece_drift_matrix};

// Three turns, then three shifts, each from a fresh seed, into the stack.
void k1piece_stack_mods(ModifierStack* stack, Kind1StackMods* mods, const Kind1StackDescs& descs, f32 k) {
  for (u32 i = 0; i < 3; ++i) {
    mods->wobble[i] = Kind1Wobble{Modifier{&kK1PieceWobbleOps}, i, SeededParams{}};
    // Each seed comes from the shared frame generator, so adding, dropping or reordering a draw
    // here changes the values drawn after it, including those of other parts.
    game_seeded_random_params(rand_next_u32(&g_frame.random), &descs.params[i], &mods->wobble[i].params, k);
    // The matrix functions cast this pointer back to the whole Kind1Wobble to reach its
    // parameters, so mods must stay at the same address for as long as the stack is evaluated.
    // Copying a set piece elsewhere would leave the pushed pointers on the old one.
    game_modifier_stack_push(stack, &mods->wobble[i].base);
  }
  for (u32 i = 0; i < 3; ++i) {
    mods->drift[i] = Kind1Drift{Modifier{&kK1PieceDriftOps}, SeededVelocity{}};
    game_seeded_random_velocity(rand_next_u32(&g_frame.random), &descs.velocity[i], &mods->drift[i].params, k);
    game_modifier_stack_push(stack, &mods->drift[i].base);
  }
}

// Maps a random word to -1 or +1 by rounding its fraction of 2^32. 0x40000000 is 0.25, rounds to 0
// and gives -1; 0x80000000 is 0.5, rounds up to 1 and gives +1.
f32 k1piece_sign(u32 w) { return std::round(static_cast<f32>(w) * (1.0f / 4294967296.0f)) * 2.0f - 1.0f; }

// Scales the three axis columns; the translation stays.
Mat34 k1piece_scale_axes(Mat34 m, f32 sx, f32 sy, f32 sz) {
  for (u32 r = 0; r < 3; ++r) {
    m.r[r].x *= sx;
    m.r[r].y *= sy;
    m.r[r].z *= sz;
  }
  return m;
}

Vec4 k1piece_position(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}; }

const PlayChart* k1piece_chart() { return g_ship_host.chart != nullptr ? g_ship_host.chart() : nullptr; }

// Fire words from step `from` (rounded) to the chart's end, less the
// special steps at or after t: the shots left for the swarm.
i32 k1piece_swarm_fires_left(const Kind1SetPiece* p, f32 t) {
  const PlayChart* chart = k1piece_chart();
  if (chart == nullptr || chart->words == nullptr) return 0;
  const i32 from = static_cast<i32>(std::lround(t));
  // The range's end comes first and its start last. A negative start is replaced by 0, because the
  // cast to unsigned would turn it into a huge step.
  const u32 fires = from < 0 ? chart_count_kind1_range(chart->step_count, chart, 0)
                             : chart_count_kind1_range(chart->step_count, chart, static_cast<u32>(from));
  const Kind1SpecialSteps* s = kind1_special_shots(p->difficulty);
  // Special shots are fire words as well but go to carriers, so they are not the swarm's to share.
  // The subtraction is signed: a result of 0 or less makes kind1_fire_event decline the shot.
  return static_cast<i32>(fires) - static_cast<i32>(game_difficulty_table_count(s->steps, s->count, t));
}

// The pose of the part that meets lane points: the body space point p at
// the body frame at step t.
Vec4 k1piece_body_point(Kind1SetPiece* p, f32 t, Vec4 local) {
  return math_mat34_transform_point(kind1_body_frame(p, t), local);
}

// A flight's depth and lateral position for a view point.
void k1piece_field_of(u32 player, Vec4 at, f32* depth, f32* lateral) {
  const PlayFieldView& v = g_play_field_view;
  const u32 pl = player < kPlayViewPlayers ? player : 0;
  // This undoes the view mapping: -1 to 1 across the field becomes a depth from -4 - behind to
  // ahead, and a lateral from -1 to the lane count. With five lanes, a point at the view's centre
  // has fy 0.5 and lateral 0.5 * 6 - 1 = 2, the middle lane. A zero scale gives the low end of
  // each range.
  const f32 span = 4.0f + v.behind + v.ahead;
  const f32 fx = v.scale.x != 0.0f ? ((at.x - v.offset[pl].x) / v.scale.x + 1.0f) * 0.5f : 0.0f;
  const f32 fy = v.scale.y != 0.0f ? ((at.y - v.offset[pl].y) / v.scale.y + 1.0f) * 0.5f : 0.0f;
  *depth = fx * span - 4.0f - v.behind;
  *lateral = fy * static_cast<f32>(v.lanes + 1) - 1.0f;
}

bool k1piece_add_flight(Kind1SetPiece* p, FlightTable* flights, f32 j, u32 lane, f32 depth, f32 lateral, u32* first) {
  if (flights == nullptr || flights->flights == nullptr) return false;
  if (p->next_flight >= flights->count) {
    ++p->counts.flights_dropped;  // past the table's capacity
    return false;
  }
  flights->flights[p->next_flight] = ShipFlight{j, static_cast<i32>(lane), depth, lateral, 0, nullptr};
  // Only the first flight that was really stored is noted, as it is what the ring later refers to.
  // If the table is full from the start, it stays kShipNoFlight.
  if (*first == kShipNoFlight) *first = p->next_flight;
  ++p->next_flight;
  return true;
}

// The level's items of a model row, after its key's aliases: its model
// (through the key's link item), its collision shape list (through the key
// space's shape link) and its effect template (the row's name word paired
// with the template word). 0 and null where the level has none; a shape
// list is only ever cast against once its check has passed.
constexpr u16 kK1PieceTypeTemplate = 24;
constexpr u32 kK1PieceTemplateWord = 0x7E3F1A00u;

struct K1PieceRowItems {
  u32 model;
  const void* shapes;
  const u8* shells;
  u32 shell_bytes;
};

// Null for a zero handle, for one that does not resolve, and for a record shorter than `least`
// bytes, so a caller may read that many bytes from a non-null result.
const u8* k1piece_record(ItemHandle h, u64 least) {
  RecordRef r;
  if (h == 0 || !dtype_handle_record(&g_level_scope, h, 0, &r) || !r.has(0, least)) return nullptr;
  return r.data;
}

K1PieceRowItems k1piece_row_items(const Kind1ModelRowDef& row) {
  K1PieceRowItems out{0, g_kind1_given.shapes, nullptr, 0};
  // Without a level database the given shapes still stand, while model and shells stay empty.
  if (g_level_database == nullptr) return out;
  const u64 key = asset_key(row.name, row.group);
  out.model = asset_find_linked_type15(key);
  out.shapes = g_kind1_given.shapes != nullptr ? g_kind1_given.shapes : k1piece_record(asset_find_linked_type23(key), 16);
  RecordRef t;
  const ItemHandle th = asset_find_handle(&g_level_scope, row.name, kK1PieceTemplateWord, kK1PieceTypeTemplate);
  if (th != 0 && dtype_handle_record(&g_level_scope, th, 0, &t) && t.has(0, 1)) {
    out.shells = t.data;
    out.shell_bytes = t.bytes;
  }
  return out;
}

// The model-space height of the body model's spread node: the node keyed
// {kKind1SpreadNode, the body row's name word}, whose auxiliary value is
// its index in the model's hierarchy.
f32 k1piece_spread(u32 model) {
  if (model == 0 || g_level_database == nullptr) return 0.0f;
  const auto* m = reinterpret_cast<const ModelAsset*>(asset_handle_item(model, 0, &g_level_scope));
  const ItemHandle h = dtype_resolve(&g_level_scope, asset_key(kKind1SpreadNode, kKind1ModelTable[kKind1RowBody].name), kAnyType);
  const u16 node = h != 0 ? dtype_aux_index(&g_level_scope, h) : 0xFFFF;
  Mat34 bone{};
  // Callers treat 0 as a usable spread: the rays of the intro tracks then all start at u = 0
  // instead of being scattered along the body.
  if (m == nullptr || node == 0xFFFF || !anim_node_model_matrix(node, m, &bone) || !std::isfinite(bone.r[1].w)) return 0.0f;
  return bone.r[1].w;
}

// The first byte of a row's spinning-part record (its spinning group); 0
// without the record.
u8 k1piece_part_index(const Kind1ModelRowDef& row) {
  if (g_level_database == nullptr) return 0;
  RecordRef r;
  if (!dtype_resolve_record(&g_level_scope, asset_key(kKind1PartIndexWord, row.name), kKind1TypePartIndex, &r) ||
      !r.has(0, 2))
    return 0;
  return r.get<u8>(0);
}

// The level's light record of lights 10-13; false (the record dark)
// without it, or with a value that is not finite.
bool k1piece_light(LightSource* out) {
  *out = LightSource{};
  if (g_level_database == nullptr) return false;
  RecordRef r;
  if (!dtype_resolve_record(&g_level_scope, asset_key(kKind1LightWord, kKind1ModelTable[kKind1RowBody].group),
                            kKind1TypeLight, &r) ||
      !r.has(0, kKind1LightBytes))
    return false;
  // Bytes 0 to 75 hold four colours of four floats, then t0, t1 and width; the flag byte follows
  // at 76. The values are gathered in locals and checked first, so a bad one leaves the caller's
  // record at its default instead of half filled.
  f32 v[19];
  for (u32 i = 0; i < 19; ++i) {
    v[i] = r.get<f32>(4 * i);
    if (!std::isfinite(v[i])) return false;
  }
  LightSource l{};
  for (u32 c = 0; c < 4; ++c) l.colour[c] = Vec4{v[4 * c], v[4 * c + 1], v[4 * c + 2], v[4 * c + 3]};
  l.t0 = v[16];
  l.t1 = v[17];
  l.width = v[18];
  l.flag = r.get<u8>(76);
  *out = l;
  return true;
}

// The new state is itself the random number and wraps modulo 2^32. Equal seeds therefore give
// equal ray offsets only if the tracks are built in the same order.
u32 k1piece_lcg(u32* state) {
  *state = *state * 1664525u + 1013904223u;
  return *state;
}

}  // namespace

const Kind1SpecialSteps* kind1_special_shots(u32 difficulty) {
  // A difficulty beyond the table uses the last row.
  return &kKind1SpecialShots[difficulty < kKind1Difficulties ? difficulty : kKind1Difficulties - 1];
}

void kind1_setpiece_init(Kind1SetPiece* p, SongPlay* sp, u32 player, LaneSpanPool* spans, u32 difficulty) {
  // Clearing comes first because later code relies on it: aux stays null until kind1_aux_init
  // attaches it, and next_flight and the counters start at 0.
  std::memset(static_cast<void*>(p), 0, sizeof(*p));
  const f32 k = k1piece_k();
  // 1. The model rows from the level's items; each row's pool on its
  // template's shells (none: no shells), copied into the pools' form.
  for (u32 r = 0; r < kKind1ModelRows; ++r) {
    const K1PieceRowItems items = k1piece_row_items(kKind1ModelTable[r]);
    p->rows[r].model = items.model;
    p->rows[r].shapes = items.shapes;
    const u8* shells = template_shells(items.shells, items.shell_bytes);
    p->shells_bound += fx_shell_count(shells);
    const CompositeEffectDef* effect = r == 0 ? &fxcomp_kind1_a : &fxcomp_kind1_b;
    fx_pool_init(shells, kKind1ModelTable[r].slots, &p->rows[r].pool, effect, rand_next_u32(&g_frame.random));
  }
  // 2.
  p->spans = spans;
  p->song_play = sp;
  p->player = static_cast<u8>(player);
  p->difficulty = difficulty;
  // kFar as a trigger time means that the part has not been claimed. It also makes the minimum
  // tests in kind1_build_track accept the first real time they meet.
  p->body_trigger = Kind1Trigger{0, 0, kFar, 0};
  p->path_cursor = 0;
  // 3. The spread bone's height (0 without the body's model or the node);
  // the body's and the carriers' spinning groups from their records; the
  // light record of lights 10-13.
  p->spread = g_kind1_given.shapes != nullptr ? g_kind1_given.spread : k1piece_spread(p->rows[kKind1RowBody].model);
  p->body_part = k1piece_part_index(kKind1ModelTable[kKind1RowBody]);
  p->carrier_part = k1piece_part_index(kKind1ModelTable[kKind1RowCarrier]);
  p->light_from_level = k1piece_light(&p->light) ? 1 : 0;
  p->body_spin = math_mat34_identity();
  for (Mat34& m : p->carrier_spin) m = math_mat34_identity();
  // 4.
  game_modifier_stack_init(&p->body_stack, -kFar, 0.0f);
  k1piece_stack_mods(&p->body_stack, &p->body_mods, kKind1BodyDescs, k);
  // 5. Spin rates from one seeded stream.
  p->carrier_count = kind1_special_shots(difficulty)->count;
  // Words 0 and 1 belong to the body, words 2 + 2c and 3 + 2c to carrier c: one for the rate, one
  // for its sign. With two carriers, six words are filled and carrier 1 reads words 4 and 5; the
  // rest of the array stays unset and must not be read.
  u32 words[2 * (kKind1Carriers + 1)];
  rand_fill_u32_seeded(words, rand_next_u32(&g_frame.random), 2 * (p->carrier_count + 1));
  // The factor spreads a full 32-bit word over 0.5236, so the body spins at 2.356 to 2.880 radians
  // a second (135 to 165 degrees), either way. Carriers get pi to 2 pi by the same scheme.
  p->body_spin_rate = (static_cast<f32>(words[0]) * 1.2190982e-10f + 2.3561945f) * k1piece_sign(words[1]);
  // The loop also covers carriers that this difficulty does not use, so that they read as out of
  // play; they leave before touching the unset words.
  for (u32 c = 0; c < kKind1Carriers; ++c) {
    Kind1Carrier* carrier = &p->carriers[c];
    carrier->first_seconds = kFar;
    carrier->first_steps = kFar;
    carrier->trigger = Kind1Trigger{0, 0, kFar, 0};
    game_modifier_stack_init(&carrier->stack, kFar, 0.0f);
    if (c >= p->carrier_count) continue;
    carrier->spin_rate =
        (static_cast<f32>(words[2 + 2 * c]) * 7.3145906e-10f + kK1PiecePi) * k1piece_sign(words[3 + 2 * c]);
    k1piece_stack_mods(&carrier->stack, &p->carrier_mods[c], kKind1CarrierDescs, k);
  }
  // 6. Turrets, chain and swarm wait for the shots and tracks.
  for (Kind1Part& t : p->turrets) t.trigger = Kind1Trigger{0, 0, kFar, 0};
  for (Kind1Part& s : p->segments) s.trigger = Kind1Trigger{0, 0, kFar, 0};
  for (u32 i = 0; i < kKind1Members; ++i) {
    p->members[i].trigger = Kind1Trigger{0, 0, kFar, 0};
    p->members[i].row = kKind1RowSwarmB;
  }
  p->intro_seed = rand_next_u32(&g_frame.random);
}

// Needs the difficulty set by kind1_setpiece_init, and the chart. It fills only the remaining
// counts and the share ratios; the node store, the lane lists, special_taken and the key counts
// must already be in their starting state.
void kind1_aux_init(Kind1SetPiece* p, Kind1Aux* aux) {
  p->aux = aux;
  if (aux == nullptr) return;
  const PlayChart* chart = k1piece_chart();
  const u32 steps = chart != nullptr && chart->words != nullptr ? chart->step_count : 0;
  aux->chain_left = kKind1Segments;
  aux->swarm_left = kKind1Members;
  const i32 chain_fires = steps > 0 ? static_cast<i32>(chart_count_kind1_range(kKind1SwarmFirst, chart, kKind1ChainFirst)) : 0;
  const Kind1SpecialSteps* s = kind1_special_shots(p->difficulty);
  const i32 swarm_fires =
      (steps > 0 ? static_cast<i32>(chart_count_kind1_range(steps, chart, kKind1SwarmFirst)) : 0) -
      static_cast<i32>(game_difficulty_table_count(s->steps, s->count, static_cast<f32>(kKind1SwarmFirst)));
  // No shots to share out: every such shot declines.
  aux->chain_ratio = chain_fires > 0 ? static_cast<f32>(kKind1Segments) / static_cast<f32>(chain_fires) : kFar;
  // The ratio is parts per available shot at the start. kind1_fire_event compares the current
  // share with it to spread the parts over the whole section instead of spending them on the first
  // shots.
  aux->swarm_ratio = swarm_fires > 0 ? static_cast<f32>(kKind1Members) / static_cast<f32>(swarm_fires) : kFar;
}

bool kind1_lane_event_add(Kind1Aux* aux, u32 lane, const Kind1LaneEvent& e) {
  if (aux == nullptr) return false;
  // Nodes are handed out in sequence and not returned. An event for a bad lane or beyond the store
  // is counted and lost, so the planner will not know of it.
  if (lane >= kKind1Lanes || aux->node_count >= aux->node_capacity || aux->nodes == nullptr) {
    ++aux->refused;
    return false;
  }
  Kind1LaneNode* node = &aux->nodes[aux->node_count++];
  node->event = e;
  kind1_lane_list_insert(&aux->lanes[lane], node);
  if (e.type < 4) ++aux->by_type[e.type];
  return true;
}

f32 kind1_special_depth(f32 aspect, u32 players, f32 depth_scale) {
  // 0.4 is the carriers' scale, 7.022 the span point in carrier space and 12 the depth at which
  // carriers stand, so the shot ends short of the carrier by that reach. One player at 16:9 gives
  // g = 0.64; with a depth scale of 2 the reach is 0.64 * 7.022 / 2 = 2.247 and the depth 9.753. A
  // depth scale of 0 leaves 12.
  const f32 g = players > 1 ? 0.2368f : aspect * 0.5625f * 1.6f * 0.4f;
  return 12.0f - (depth_scale > 0.0f ? g * 7.022f / depth_scale : 0.0f);
}

// ---- Frames -----------------------------------------------------------------------------------

Mat34 kind1_body_frame(Kind1SetPiece* p, f32 t) {
  // The cursor only saves searching. The two loops walk forward and back from wherever it stands,
  // so t may jump either way and the result does not depend on earlier calls.
  u32 c = p->path_cursor < kKind1PathKeys ? p->path_cursor : 0;
  while (c + 1 < kKind1PathKeys && kKind1BodyPath[c + 1].step <= t) ++c;
  while (c > 0 && kKind1BodyPath[c].step > t) --c;
  p->path_cursor = static_cast<u8>(c);
  f32 x = kKind1BodyPath[c].x;
  f32 y = kKind1BodyPath[c].y;
  if (c + 1 < kKind1PathKeys) {
    const Kind1PathKey& a = kKind1BodyPath[c];
    const Kind1PathKey& b = kKind1BodyPath[c + 1];
    // At step 368, u = (368 - 304) / 128 = 0.5 between the last two keys. From step 432 on there
    // is no next key and this block is skipped.
    f32 u = (t - a.step) / (b.step - a.step);
    u = u < 0.0f ? 0.0f : (u > 1.0f ? 1.0f : u);
    const f32 e = kind1_ease(u);
    x = a.x + (b.x - a.x) * e;
    y = a.y + (b.y - a.y) * e;
  }
  const Vec4 at = play_field_view_position(p->player, x, 0.0f);
  const u32 pl = p->player < kPlayViewPlayers ? p->player : 0;
  // The columns are the body's axes: its x lies along view z, its y along view y and its z along
  // view -x. The path's x passes through the field view, while its y goes straight into the third
  // component.
  Mat34 f{};
  f.r[0] = Vec4{0.0f, 0.0f, -1.0f, at.x};
  f.r[1] = Vec4{0.0f, 1.0f, 0.0f, g_play_field_view.offset[pl].y};
  f.r[2] = Vec4{1.0f, 0.0f, 0.0f, y};
  Mat34 stack{};
  game_eval_modifier_stack(&p->body_stack, t, &stack);
  // The stack stands on the right, so its turns and shifts act in the body's own axes. The wide
  // scale follows on the axes alone and thus widens the model without widening the shifts.
  const Mat34 out = math_mat34_mul(f, stack);
  const Vec4 wide = k1piece_wide_scale();
  return k1piece_scale_axes(out, wide.x, wide.y, wide.z);
}

Mat34 kind1_turret_frame(Kind1SetPiece* p, u32 i, f32 t) {
  const Kind1TurretDef& d = kKind1TurretTable[i < kKind1Turrets ? i : 0];
  const f32 s = kKind1ModelTable[d.row].scale;
  const f32 k = k1piece_k();
  // t is in steps but the spin curve is keyed in seconds, hence the division.
  const f32 theta = curve12_value(&p->turrets[i < kKind1Turrets ? i : 0].spin, k > 0.0f ? t / k : 0.0f);
  const f32 cs = std::cos(theta);
  const f32 sn = std::sin(theta);
  // A side of -1 flips two rows, which is a half turn about the body's z axis and not a mirror
  // image, so triangle winding is kept.
  const f32 sg = d.side;
  Mat34 local{};
  local.r[0] = Vec4{sg * cs, 0.0f, sg * sn, 0.0f};
  // The table's x is an offset along the body's y axis. Its y is not used here, only for the
  // launch point in kind1_build_track.
  local.r[1] = Vec4{0.0f, sg, 0.0f, d.x * s};
  local.r[2] = Vec4{-sn, 0.0f, cs, 0.0f};
  const Mat34 out = math_mat34_mul(kind1_body_frame(p, t), local);
  return k1piece_scale_axes(out, s, s, s);
}

Mat34 kind1_chain_step(Kind1SetPiece* p, const Mat34& parent, u32 j, f32 t) {
  const f32 k = k1piece_k();
  const f32 theta = curve12_value(&p->segments[j < kKind1Segments ? j : 0].spin, k > 0.0f ? t / k : 0.0f);
  const f32 cs = std::cos(theta) * kKind1ChainScale;
  const f32 sn = std::sin(theta) * kKind1ChainScale;
  // The axis exchange (rows (0, 0, 1), (0, 1, 0), (-1, 0, 0)) times a turn
  // about its z axis.
  Mat34 step{};
  // The step has no translation, so the segments share the body's origin and nest, each smaller
  // than its parent by kKind1ChainScale. The child's turning axis, its z, lies along the parent's
  // x.
  step.r[0] = Vec4{0.0f, 0.0f, kKind1ChainScale, 0.0f};
  step.r[1] = Vec4{sn, cs, 0.0f, 0.0f};
  step.r[2] = Vec4{-cs, sn, 0.0f, 0.0f};
  return math_mat34_mul(parent, step);
}

namespace {
Mat34 k1piece_chain_base(Kind1SetPiece* p, f32 t) {
  Mat34 f = kind1_body_frame(p, t);
  return k1piece_scale_axes(f, kKind1ChainBase, kKind1ChainBase, kKind1ChainBase);
}
}  // namespace

Mat34 kind1_segment_frame(Kind1SetPiece* p, u32 i, f32 t) {
  Mat34 f = k1piece_chain_base(p, t);
  // Segment i takes in steps 0 to i, so it inherits the spin of those before it. Changing the keys
  // of an early segment moves all later ones.
  for (u32 j = 0; j <= i && j < kKind1Segments; ++j) f = kind1_chain_step(p, f, j, t);
  return f;
}

// ---- Shots ------------------------------------------------------------------------------------

f32 kind1_lane_sphere_depth(u32 player, u32 lane, Vec4 centre, f32 radius, Vec4* point) {
  // The lane's line of depths: P(d) = P0 + d x D.
  const Vec4 p0 = stdmode_layout_point(player, 0.0f, static_cast<f32>(lane));
  const Vec4 p1 = stdmode_layout_point(player, 1.0f, static_cast<f32>(lane));
  const Vec4 dir = math_vec3_sub(p1, p0);
  const Vec4 rel = math_vec3_sub(p0, centre);
  // P(d) on the sphere gives a quadratic in d. As dir spans one unit of depth, d is a depth
  // already and dir must not be normalised.
  const f32 a = math_vec3_dot(dir, dir);
  const f32 b = 2.0f * math_vec3_dot(dir, rel);
  const f32 c = math_vec3_dot(rel, rel) - radius * radius;
  f32 d = 0.0f;
  if (a > 0.0f) {
    // The smaller root is the sphere's near side. For a unit dir, a centre at depth 10 on the line
    // and radius 3: a = 1, b = -20, c = 91, disc = 36 and d = (20 - 6) / 2 = 7.
    const f32 disc = b * b - 4.0f * a * c;
    // A line that misses takes its point closest to the centre.
    d = disc >= 0.0f ? (-b - std::sqrt(disc)) / (2.0f * a) : -b / (2.0f * a);
  }
  if (point != nullptr) *point = Vec4{p0.x + dir.x * d, p0.y + dir.y * d, p0.z + dir.z * d, 1.0f};
  return d;
}

// Offers a shot first to the next special step, then to the swarm or the chain by its step. The
// answer's second value is false when a part took the shot and true when it stays an ordinary one.
// Each call may use up a part, so a shot must be passed once only.
Kind1ShotAnswer kind1_fire_event(Kind1SetPiece* p, u32 lane, f32 t) {
  const Kind1SpecialSteps* table = kind1_special_shots(p->difficulty);
  Kind1Aux* aux = p->aux;
  const f32 k = k1piece_k();
  const f32 at = k > 0.0f ? t / k : 0.0f;
  // Specials are tested first because their steps also fall among later ordinary shots. The shot
  // need not hit the step exactly: the first one at or after it, less 0.001, takes it, so for 544
  // a shot at 543.9995 counts.
  if (aux != nullptr && aux->special_taken < table->count && t >= table->steps[aux->special_taken] - 0.001f) {
    kind1_lane_event_add(aux, lane, Kind1LaneEvent{kKind1NoIndex, kKind1Shot, at - kKind1SpecialLead, at});
    ++aux->special_taken;
    const f32 aspect = g_ship_host.display_aspect != nullptr ? g_ship_host.display_aspect() : 16.0f / 9.0f;
    const u32 players = g_ship_host.players != nullptr ? g_ship_host.players() : 1;
    const f32 d = g_ship_host.field_geometry != nullptr ? g_ship_host.field_geometry().depth_scale : 0.0f;
    return Kind1ShotAnswer{kind1_special_depth(aspect, players, d), false};
  }
  if (aux == nullptr || t < static_cast<f32>(kKind1ChainFirst)) return Kind1ShotAnswer{kKind1ShotDepth, true};
  const Vec4 wide = k1piece_wide_scale();
  Vec4 aim{};
  f32 depth = kKind1ShotDepth;
  if (t >= static_cast<f32>(kKind1SwarmFirst)) {
    const u32 r = aux->swarm_left;
    const i32 left = k1piece_swarm_fires_left(p, t);
    // `left` includes this shot. The shot is declined while the remaining members per remaining
    // shot are below the starting ratio, the same rule as for the chain.
    if (r == 0 || left <= 0 || static_cast<f32>(r) / static_cast<f32>(left) < aux->swarm_ratio) {
      ++p->counts.swarm_declined;
      return Kind1ShotAnswer{kKind1ShotDepth, true};
    }
    const u32 m = kKind1Members - r;
    p->members[m].trigger.time = at;
    const Vec4 centre = k1piece_position(kind1_body_frame(p, t));
    depth = kind1_lane_sphere_depth(p->player, lane, centre, kKind1SwarmRadius * wide.x, &aim);
    aux->swarm_aim[m][0] = aim.x;
    aux->swarm_aim[m][1] = aim.y;
    aux->swarm_aim[m][2] = aim.z;
    --aux->swarm_left;
  } else {
    const u32 r = aux->chain_left;
    const PlayChart* chart = k1piece_chart();
    const i32 from = static_cast<i32>(std::lround(t));
    const i32 left = chart != nullptr && chart->words != nullptr && from >= 0
                         ? static_cast<i32>(chart_count_kind1_range(kKind1SwarmFirst, chart, static_cast<u32>(from)))
                         : 0;
    // With 9 segments and 27 shots the ratio is 1/3. The first shot has 9/27 and is taken; the
    // next two have 8/26 and 8/25, below 1/3, and are declined; the fourth has 8/24 and is taken.
    // The segments thus fall on every third shot.
    if (r == 0 || left <= 0 || aux->chain_ratio > static_cast<f32>(r) / static_cast<f32>(left)) {
      ++p->counts.chain_declined;
      return Kind1ShotAnswer{kKind1ShotDepth, true};
    }
    const u32 s = kKind1Segments - r;
    Mat34 base = k1piece_chain_base(p, t);
    // Only the steps before s are applied, which gives the new segment's parent frame with the
    // earlier segments turned as they are at this step.
    for (u32 j = 0; j < s; ++j) base = kind1_chain_step(p, base, j, t);
    // The radius shrinks with the same s steps as the frame, one factor of kKind1ChainScale each,
    // so the sphere fits the segment's size.
    const f32 radius = kKind1ChainBase * kKind1SegmentRadius * std::pow(kKind1ChainScale, static_cast<f32>(s)) * wide.x;
    depth = kind1_lane_sphere_depth(p->player, lane, k1piece_position(base), radius, &aim);
    Kind1Part& seg = p->segments[s];
    seg.trigger.time = at;
    seg.aim[0] = aim.x;
    seg.aim[1] = aim.y;
    seg.aim[2] = aim.z;
    // The angle in the segment's turning plane that points it at its aim.
    const Vec4 q = game_point_to_frame_local(math_mat34_mul(base, Mat34{{Vec4{0, 0, 1, 0}, Vec4{0, 1, 0, 0},
                                                                          Vec4{-1, 0, 0, 0}}}),
                                             aim);
    // q is the aim seen in the segment's frame before any spin of its own, so this angle is the
    // spin that turns its x axis towards the aim.
    const f32 theta0 = std::atan2(q.y, q.x);
    const f32 w = kKind1ChainRates[s];
    // v is the angle that a steady spin of w * time has after the settling time, give or take
    // whole turns. The segment therefore ends in step with that spin wherever it started.
    const f32 v = kind1_wrap_angle(w * at) + kK1PieceChainSwing * w;
    // The third value is the starting rate, chosen so that the mean of the start and end rates
    // covers v - theta0 in 20 seconds. With w = 0.2618, theta0 = 1 and v = 5.236 it is 4.236 * 2 /
    // 20 - 0.2618 = 0.1618; the mean 0.2118 times 20 is 4.236 again.
    aux->chain_keys[s][0] = Curve12Key{at, theta0, (v - theta0) * 2.0f / kK1PieceChainSwing - w};
    aux->chain_keys[s][1] = Curve12Key{at + kK1PieceChainSwing, v, w};
    aux->chain_key_count[s] = 2;
    // The frames later in the scan see the keys at once.
    seg.spin = Curve12{aux->chain_keys[s], 2, 0};
    --aux->chain_left;
  }
  // Only shots taken by the chain or swarm reach this line. The event tells the planner to keep
  // carriers out of the lane around the landing time.
  kind1_lane_event_add(aux, lane, Kind1LaneEvent{kKind1NoIndex, kKind1PassShot, at - kKind1PassWindow, at + kKind1PassWindow});
  return Kind1ShotAnswer{depth, false};
}

// The smallest distance along the lane's line from depth 0 to a part that is in play at `step`, or
// kKind1ShotFar when nothing is met or the host cannot pick.
f32 kind1_shot_distance(Kind1SetPiece* p, u32 lane, f32 step) {
  f32 best = kKind1ShotFar;
  if (g_ship_host.pick_field_point == nullptr) return best;
  const f32 k = k1piece_k();
  const f32 seconds = k > 0.0f ? step / k : 0.0f;
  const Vec4 from = stdmode_layout_point(p->player, 0.0f, static_cast<f32>(lane));
  const Vec4 ahead = stdmode_layout_point(p->player, 1.0f, static_cast<f32>(lane));
  // A ray from the lane's point into the field: its first axis along the
  // lane's line of depths.
  Vec4 dir = math_vec3_sub(ahead, from);
  Mat34 ray{};
  ray.r[0] = Vec4{dir.x, 0.0f, 0.0f, from.x};
  ray.r[1] = Vec4{dir.y, 1.0f, 0.0f, from.y};
  ray.r[2] = Vec4{dir.z, 0.0f, 1.0f, from.z};
  // Each part's shapes stand where the part is at `step`. The rows share
  // one key space and so one shape list, the body's solid, which stands for
  // the body alone: a part is tested only when its row has a list of its
  // own.
  u8* const mark = mem_scratch_mark(&g_arena);
  const void* body_shapes = p->rows[kKind1RowBody].shapes;
  // Null for a row that shares the body's list; otherwise the body's solid would be tested a
  // second time at the part's position.
  auto own = [&](u32 row) { return p->rows[row].shapes != body_shapes ? p->rows[row].shapes : nullptr; };
  auto test = [&](const void* shapes, const Mat34& frame) {
    f32 d = 0.0f;
    const CollShapeList* posed = setpiece_posed_shapes(shapes, frame);
    if (posed != nullptr && g_ship_host.pick_field_point(ray, Vec4{0, 0, 0, 1}, &d, p->player, posed) && d < best)
      best = d;
  };
  const Mat34 body = kind1_body_frame(p, step);
  test(body_shapes, body);
  const Vec4 wide = k1piece_wide_scale();
  // Carriers are gated by first_steps in steps, the other parts by trigger.time in seconds. The
  // frame functions are split as well: carriers and members take seconds, turrets and segments
  // take steps.
  for (u32 c = 0; c < p->carrier_count; ++c)
    if (p->carriers[c].first_steps <= step && own(kKind1RowCarrier) != nullptr)
      test(own(kKind1RowCarrier), kind1_carrier_frame(&p->carriers[c], seconds, p->player, k, wide));
  for (u32 i = 0; i < kKind1Turrets; ++i)
    if (p->turrets[i].trigger.time <= seconds && own(kKind1TurretTable[i].row) != nullptr)
      test(own(kKind1TurretTable[i].row), kind1_turret_frame(p, i, step));
  for (u32 i = 0; i < kKind1Segments; ++i)
    if (p->segments[i].trigger.time <= seconds && own(kKind1RowSegment) != nullptr)
      test(own(kKind1RowSegment), kind1_segment_frame(p, i, step));
  for (u32 i = 0; i < kKind1Members; ++i)
    if (p->members[i].trigger.time <= seconds && own(p->members[i].row) != nullptr)
      test(own(p->members[i].row), kind1_swarm_member_frame(p, i, seconds, body));
  mem_scratch_restore(&g_arena, mark);
  return best;
}

// ---- Tracks -----------------------------------------------------------------------------------

void kind1_build_track(Kind1SetPiece* p, f32 step, u32 lane) {
  const PlayChart* chart = k1piece_chart();
  if (chart == nullptr || chart->words == nullptr || step < 0.0f) return;
  // The track covers the whole steps from b up to but not including e, with one flight for each.
  const u32 b = static_cast<u32>(step);
  const u32 e = chart_next_kind4_index(b, chart);
  const f32 k = k1piece_k();
  FlightTable* flights = g_ship_host.flights != nullptr && p->song_play != nullptr ? g_ship_host.flights(p->song_play) : nullptr;
  u32 first = kShipNoFlight;
  if (step < kKind1IntroEnd) {
    f32 best = kFar;
    for (u32 j = b; j < e; ++j) {
      const f32 at = static_cast<f32>(j) + kKind1TrackAhead;
      const Mat34 body = kind1_body_frame(p, at);
      // Maps the random word to -spread up to spread: 0x40000000 is 0.25 of the range and gives u
      // = -0.5 * spread.
      const f32 u = p->spread * (2.0f * static_cast<f32>(k1piece_lcg(&p->intro_seed)) * (1.0f / 4294967296.0f) - 1.0f);
      // The ray from (u, 0, 10) along -z meets the body's shapes: the pick
      // runs along its frame's first axis, so that axis is the body's -z.
      const Mat34 ray = math_mat34_mul(body, Mat34{{Vec4{0, 0, 1, 0}, Vec4{0, 1, 0, 0}, Vec4{-1, 0, 0, 0}}});
      f32 depth = 0.0f;
      f32 lat = 0.0f;
      // The body's shapes stand where the body is at `at`.
      u8* const mark = mem_scratch_mark(&g_arena);
      const CollShapeList* shapes = setpiece_posed_shapes(p->rows[kKind1RowBody].shapes, body);
      // In the ray's frame the start (-10, 0, u) is the body point (u, 0, 10), since the frame's
      // first axis is the body's -z and its third is the body's x.
      const bool met = shapes != nullptr && g_ship_host.pick_field_point != nullptr &&
                       g_ship_host.pick_field_point(ray, Vec4{-10.0f, 0.0f, u, 1.0f}, &depth, p->player, shapes);
      mem_scratch_restore(&g_arena, mark);
      if (met) {
        // The ray runs along the field's depth: the lane position is its start's.
        f32 unused = 0.0f;
        k1piece_field_of(p->player, math_mat34_transform_point(body, Vec4{u, 0.0f, 10.0f, 1.0f}), &unused, &lat);
      } else {
        // A missed ray (or a body without shapes) starts the flight at the
        // body point (u, 0, 0).
        ++p->counts.rays_missed;
        k1piece_field_of(p->player, math_mat34_transform_point(body, Vec4{u, 0.0f, 0.0f, 1.0f}), &depth, &lat);
      }
      k1piece_add_flight(p, flights, static_cast<f32>(j), lane, depth, lat, &first);
      // A flight that is at `depth` for step j started j - depth steps into the song. The earliest
      // such start over all intro tracks becomes the body's trigger.
      if (static_cast<f32>(j) - depth < best) best = static_cast<f32>(j) - depth;
    }
    if (best < p->body_trigger.time * k && k > 0.0f) {
      p->body_trigger.time = best / k;
      // The stack is timed in steps, unlike the trigger above it, so a duration of k steps is one
      // second.
      p->body_stack.start = best;
      p->body_stack.duration = k;
    }
  } else {
    // Turrets 1 to 6 launch in step order; turret 0 never does.
    u32 i = 0;
    // Counts how many of the first six table steps have been reached. Step 90 has passed 76, 82
    // and 88, so i is 3. Stopping at six keeps i inside the table.
    for (u32 t = 0; t < 6; ++t)
      if (static_cast<f32>(kKind1TurretTable[t].step) <= step) ++i;
    const Kind1TurretDef& d = kKind1TurretTable[i];
    const f32 s = kKind1ModelTable[d.row].scale;
    Kind1Part& turret = p->turrets[i];
    for (u32 j = b; j < e; ++j) {
      const Vec4 point = k1piece_body_point(p, static_cast<f32>(j) + kKind1TrackAhead, Vec4{0.0f, d.x * s, d.y * s, 1.0f});
      f32 depth = 0.0f, lat = 0.0f;
      k1piece_field_of(p->player, point, &depth, &lat);
      k1piece_add_flight(p, flights, static_cast<f32>(j), lane, depth, lat, &first);
      const f32 when = k > 0.0f ? (static_cast<f32>(j) - depth) / k : kFar;
      if (when < turret.trigger.time) turret.trigger.time = when;
      // Overwritten for each step, so the aim left behind is the launch point of the track's last
      // flight, while the trigger keeps the earliest time.
      turret.aim[0] = point.x;
      turret.aim[1] = point.y;
      turret.aim[2] = point.z;
    }
  }
  if (g_ship_host.rings_add != nullptr &&
      !g_ship_host.rings_add(p->song_play, step, static_cast<f32>(e), static_cast<i32>(lane), first))
    ++p->counts.rings_dropped;
}

f32 kind1_place_row4(Kind1SetPiece* p, ChartObjectPool* objects, i32 index, f32 t, u32 lane) {
  const f32 d = g_ship_host.field_geometry != nullptr ? g_ship_host.field_geometry().depth_scale : 0.0f;
  const f32 x0 = play_field_view_position(p->player, 0.0f, 0.0f).x;
  f32 m = t + kKind1Row4Lead;
  Vec4 point = k1piece_body_point(p, m, Vec4{0.0f, 0.0f, kKind1Row4Point, 1.0f});
  // The landing step depends on how far away the body point is, and that point moves with the
  // step, so the two are solved by repetition. With (point.x - x0) / d = 10 the next guess is t +
  // kKind1Row4Lead + 10. A depth scale of 0 skips the loop and keeps the first guess.
  for (u32 n = 0; n < kKind1Row4Iterations && d != 0.0f; ++n) {
    const f32 next = t + kKind1Row4Lead + (point.x - x0) / d;
    const bool done = std::fabs(next - m) <= kKind1Row4Tolerance;
    m = next;
    // The point is taken again before the loop may end, so the origin handed on belongs to the
    // returned step and not to the guess before it.
    point = k1piece_body_point(p, m, Vec4{0.0f, 0.0f, kKind1Row4Point, 1.0f});
    if (done) break;
  }
  const f32 origin[3] = {point.x, point.y, point.z};
  stdmode_kind4_objects_place(objects, index, origin, m, static_cast<u8>(lane));
  return m;
}

// ---- Spin keys and cues -----------------------------------------------------------------------

void kind1_build_spin_keys(Kind1SetPiece* p, f32, f32) {
  Kind1Aux* aux = p->aux;
  // Turret 0 never launches: its time stays +1e30 and it gets no keys.
  for (u32 i = 1; i < kKind1Turrets; ++i) {
    Kind1Part& t = p->turrets[i];
    const f32 T = t.trigger.time;
    const f32 a = kKind1TurretTable[i].spin_rate;
    Curve12Key keys[2];
    u32 n = 0;
    if (T < kFar) {
      // w is the wrapped angle that a steady spin would have at launch. At 45 degrees or more from
      // zero, one key with the steady rate is enough; closer than that, the turret starts at 45
      // degrees on the same side and catches up over 15 seconds.
      const f32 w = kind1_wrap_angle(a * T);
      if (std::fabs(w) >= kK1PiecePi * 0.25f) {
        keys[n++] = Curve12Key{T, a * T, a};
      } else {
        const f32 sign = w < 0.0f ? -1.0f : 1.0f;
        // Turret 1 turns 10 degrees a second. Launched at 37 s it would stand at 370, so w is 10
        // and v is 370 + 45 - 10 = 405. The second key is 520 at 52 s, and the starting rate is
        // 115 * 2 / 15 - 10 = 5.33 degrees a second.
        const f32 v = a * T + sign * kK1PiecePi * 0.25f - w;
        keys[n++] = Curve12Key{T, v, (a * (T + kK1PieceTurretSwing) - v) * 2.0f / kK1PieceTurretSwing - a};
        keys[n++] = Curve12Key{T + kK1PieceTurretSwing, a * (T + kK1PieceTurretSwing), a};
      }
    }
    if (aux != nullptr) {
      for (u32 j = 0; j < n; ++j) aux->turret_keys[i][j] = keys[j];
      aux->turret_key_count[i] = n;
    }
    t.spin = Curve12{nullptr, 0, 0};
    if (n == 0) continue;
    // The keys so far are locals, so the curve must point to a copy in the arena. If there is no
    // room, the turret keeps the empty curve set above.
    auto* store = static_cast<Curve12Key*>(mem_up_try(&g_arena, sizeof(Curve12Key) * n, 4));
    if (store == nullptr) continue;
    std::memcpy(store, keys, sizeof(Curve12Key) * n);
    t.spin = Curve12{store, static_cast<u16>(n), 0};
  }
}

void kind1_commit_chain_keys(Kind1SetPiece* p) {
  Kind1Aux* aux = p->aux;
  if (aux == nullptr) return;
  for (u32 s = 0; s < kKind1Segments; ++s) {
    const u32 n = aux->chain_key_count[s];
    // Until now the spin pointed into the planning record's own keys. It is cleared before the
    // copy is attempted, so a failed allocation leaves an empty curve and not a pointer into that
    // record.
    p->segments[s].spin = Curve12{nullptr, 0, 0};
    if (n == 0) continue;
    auto* store = static_cast<Curve12Key*>(mem_up_try(&g_arena, sizeof(Curve12Key) * n, 4));
    if (store == nullptr) continue;
    std::memcpy(store, aux->chain_keys[s], sizeof(Curve12Key) * n);
    p->segments[s].spin = Curve12{store, static_cast<u16>(n), 0};
  }
}

void kind1_queue_cues(Kind1SetPiece* p) {
  if (g_ship_host.push_cue_ending == nullptr && g_ship_host.push_cue == nullptr) return;
  const f32 k = k1piece_k();
  // Takes seconds and converts to steps for the host. Both cues get the same place and step.
  auto cue = [&](f32 seconds, Vec4 at) {
    // A part that never comes into play queues nothing.
    if (!(seconds < kFar)) return;
    const f32 at3[3] = {at.x, at.y, at.z};
    if (g_ship_host.push_cue_ending != nullptr) g_ship_host.push_cue_ending(p->song_play, 54, at3, seconds * k);
    if (g_ship_host.push_cue != nullptr) g_ship_host.push_cue(p->song_play, 55, at3, seconds * k, 0);
  };
  const Vec4 wide = k1piece_wide_scale();
  for (u32 c = 0; c < p->carrier_count; ++c) {
    Kind1Carrier* carrier = &p->carriers[c];
    // Tested before the frame is computed, so that a carrier without keys is not posed at a time
    // of 1e30. Carrier times are set in kind1_build_motion, which therefore has to run before this
    // function.
    if (!(carrier->first_seconds < kFar)) continue;
    cue(carrier->first_seconds, k1piece_position(kind1_carrier_frame(carrier, carrier->first_seconds, p->player, k, wide)));
  }
  for (u32 i = 0; i < kKind1Turrets; ++i) {
    const f32 T = p->turrets[i].trigger.time;
    if (T < kFar) cue(T, k1piece_position(kind1_turret_frame(p, i, T * k)));
  }
  for (u32 i = 0; i < kKind1Segments; ++i) {
    const f32 T = p->segments[i].trigger.time;
    if (T < kFar) cue(T, k1piece_position(kind1_segment_frame(p, i, T * k)));
  }
  for (u32 i = 0; i < kKind1Members; ++i) {
    const f32 T = p->members[i].trigger.time;
    if (T < kFar) cue(T, k1piece_position(kind1_swarm_member_frame(p, i, T, kind1_body_frame(p, T * k))));
  }
}

// Counts the parts that were claimed at all, whatever the current time. Carriers are not included,
// and each output pointer may be null.
u32 kind1_parts_in_play(const Kind1SetPiece* p, u32* turrets, u32* segments, u32* members) {
  u32 t = 0, s = 0, m = 0;
  for (const Kind1Part& x : p->turrets) t += x.trigger.time < kFar ? 1 : 0;
  for (const Kind1Part& x : p->segments) s += x.trigger.time < kFar ? 1 : 0;
  for (const Kind1SwarmMember& x : p->members) m += x.trigger.time < kFar ? 1 : 0;
  if (turrets != nullptr) *turrets = t;
  if (segments != nullptr) *segments = s;
  if (members != nullptr) *members = m;
  return t + s + m;
}

bool kind1_build_motion(Kind1SetPiece* p, u32 events, f32 k) {
  kind1_commit_chain_keys(p);
  kind1_bake_swarm(p);
  if (p->aux == nullptr) return false;
  u8* mark = mem_scratch_mark(&g_arena);
  const u32 lanes = g_ship_host.lane_count != nullptr ? g_ship_host.lane_count() : 0;
  // Room for six keys per event plus three for each of the nine movers; 20 events give 120 + 27 =
  // 147.
  const u32 key_capacity = events * kKind1KeysPerEvent + 3 * kKind1Movers;
  auto* keys = static_cast<Kind1KeyNode*>(mem_scratch_try(&g_arena, sizeof(Kind1KeyNode) * key_capacity, 8));
  // The extra entry keeps the request above zero bytes when there are no events.
  auto* spans = static_cast<Kind1SpanNode*>(mem_scratch_try(&g_arena, sizeof(Kind1SpanNode) * (events + 1), 8));
  auto* s = static_cast<Kind1Scheduler*>(mem_scratch_try(&g_arena, sizeof(Kind1Scheduler), 16));
  if (keys == nullptr || spans == nullptr || s == nullptr) {
    // Leaves the carriers as kind1_setpiece_init set them, with a first time of kFar, so they stay
    // out of play.
    mem_scratch_restore(&g_arena, mark);
    return false;
  }
  kind1_scheduler_init(s, p->aux->lanes, lanes, keys, key_capacity, spans, events + 1);
  // The angles go in after the scheduler's init and before the scheduling that uses them. The loop
  // is bounded by the scheduler's own lane count, not by the host's.
  for (u32 l = 0; l < s->lanes; ++l) s->span_angles[l] = kind1_span_angle(p->player, l);
  kind1_schedule_lanes(s);
  const bool ok = kind1_carriers_from_movers(s, p->carriers, p->carrier_count, k);
  // The scheduler lies in scratch memory, so its counts are copied out before the mark is
  // restored. The carriers' keys outlive it because they were copied to the upward area.
  p->plan = s->counts;
  p->keys = 0;
  const Vec4 wide = k1piece_wide_scale();
  for (u32 c = 0; c < p->carrier_count; ++c) {
    Kind1Carrier* carrier = &p->carriers[c];
    p->keys += carrier->lateral.count + carrier->yaw.count + carrier->height.count;
    for (u32 i = 0; i < carrier->span_count; ++i) {
      const Kind1CarriedSpan& cs = carrier->spans[i];
      if (p->spans == nullptr || cs.span >= static_cast<u32>(p->spans->count)) continue;
      const Mat34 f = kind1_carrier_frame(carrier, cs.start, p->player, k, wide);
      // The beam starts at the carrier's span point as posed when the span begins and aims at the
      // span's lane; it is fixed here once and does not follow later motion of the carrier.
      const Vec4 at = math_mat34_transform_point(f, Vec4{0.0f, 0.0f, kK1PieceSpanPoint, 1.0f});
      LaneSpan* span = &p->spans->spans[cs.span];
      const Vec4 lane_point = stdmode_layout_point(p->player, kK1PieceBeamDepth, static_cast<f32>(span->lane));
      Vec4 dir = math_vec3_sub(lane_point, at);
      const f32 len = std::sqrt(math_vec3_dot(dir, dir));
      // With start and target in the same place there is no direction to normalise, and dividing
      // by the zero length would give NaN.
      if (len > 0.0f) dir = Vec4{dir.x / len, dir.y / len, dir.z / len, 0.0f};
      stdmode_span_set_beam(span, p->player, at, dir);
    }
  }
  mem_scratch_restore(&g_arena, mark);
  return ok;
}
