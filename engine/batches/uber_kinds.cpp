// The uber kinds' registration, start callbacks and draw tables; the mesh
// pass's and the lit batch's registration; the batches' counts.
#include "engine/batches/uber_kinds.h"

#include <cstdio>
#include <utility>

#include "engine/batches/building_batch.h"
#include "engine/batches/holo_batch.h"
#include "engine/batches/lit_batch.h"
#include "engine/batches/material_emit.h"
#include "engine/batches/mesh_parts.h"
#include "engine/batches/material_k47.h"
#include "engine/batches/material_kinds.h"
#include "engine/batches/perm.h"
#include "engine/batches/uber_draw.h"
#include "engine/batches/uber_prepare.h"
#include "engine/batches/uber_tables.h"
#include "engine/core/arena.h"
#include "engine/gfx/family.h"
#include "engine/gfx/perm_cache.h"
#include "engine/gfx/state.h"

// Registers the four uber kinds, the mesh pass and the lit batch as render item types, and counts
// what their draw runs come to. An uber kind fills its draw table, builds a permutation cache over
// the shader family in slot 4, registers its item type and only then gets its material and emitter
// callbacks; its start callback then publishes it in g_batch_kinds. Runs return through the draw
// tables to an installed executor, whose answer picks the counter. Kinds 50, 164 and 160 never
// load the family themselves, so kind 47's start, or the mesh pass or lit registration, has to
// come first.
BatchKind g_kind47 = {};
BatchKind g_kind50 = {};
BatchKind g_kind164 = {};
BatchKind g_kind160 = {};

// A shape holds the kind's id, its number of positions, the capacity of its permutation cache and
// its position map. The number of positions is also taken as the length of the map and of the draw
// table, so it must agree with the g_kind47_draw family of arrays and with the loops that fill
// them: 192, 16, 26 and 8.
const UberKindShape kKind47Shape = {47, 192, 400, uber_tables::kKind47Map};
const UberKindShape kKind50Shape = {50, 16, 48, uber_tables::kKind50Map};
const UberKindShape kKind164Shape = {164, 26, 68, uber_tables::kKind164Map};
const UberKindShape kKind160Shape = {160, 8, 32, uber_tables::kKind160Map};

PassRecord g_mesh_pass = {};
PassRecord g_lit_batch = {};
// These flags are raised only after the item type was accepted, so a refused registration is tried
// again on the next call.
u8 g_mesh_pass_registered = 0;
u8 g_lit_batch_registered = 0;
// Kind 47's item type number once that kind has registered; 0xFF means there is none.
u8 g_batch_pass3_type = 0xFF;

RimLightParams g_rim_light_params = {};
RimLightSaved g_rim_light_saved = {};
BatchGameOps g_batch_game_ops = {};
BatchCounts g_batch_counts = {};

// The item types are registered with pointers to these arrays, so the arrays need static storage
// and must be filled before the registration.
ItemDrawFn g_kind47_draw[192] = {};
ItemDrawFn g_kind50_draw[16] = {};
ItemDrawFn g_kind164_draw[26] = {};
ItemDrawFn g_kind160_draw[8] = {};

namespace {

constexpr u32 kUberSlot = 4;

// The fallback triples every uber kind's cache gets, in their order.
constexpr RemapTriple kUberKindTriples[10] = {
    {uber_tables::kUberFallbacks[0].field, uber_tables::kUberFallbacks[0].value, uber_tables::kUberFallbacks[0].fallback},
    {uber_tables::kUberFallbacks[1].field, uber_tables::kUberFallbacks[1].value, uber_tables::kUberFallbacks[1].fallback},
    {uber_tables::kUberFallbacks[2].field, uber_tables::kUberFallbacks[2].value, uber_tables::kUberFallbacks[2].fallback},
    {uber_tables::kUberFallbacks[3].field, uber_tables::kUberFallbacks[3].value, uber_tables::kUberFallbacks[3].fallback},
    {uber_tables::kUberFallbacks[4].field, uber_tables::kUberFallbacks[4].value, uber_tables::kUberFallbacks[4].fallback},
    {uber_tables::kUberFallbacks[5].field, uber_tables::kUberFallbacks[5].value, uber_tables::kUberFallbacks[5].fallback},
    {uber_tables::kUberFallbacks[6].field, uber_tables::kUberFallbacks[6].value, uber_tables::kUberFallbacks[6].fallback},
    {uber_tables::kUberFallbacks[7].field, uber_tables::kUberFallbacks[7].value, uber_tables::kUberFallbacks[7].fallback},
    {uber_tables::kUberFallbacks[8].field, uber_tables::kUberFallbacks[8].value, uber_tables::kUberFallbacks[8].fallback},
    {uber_tables::kUberFallbacks[9].field, uber_tables::kUberFallbacks[9].value, uber_tables::kUberFallbacks[9].fallback},
};

// The fixed routine lists, position by position.
template <u32 Kind, u32 (*Routine)(u32), u32... P>
constexpr auto uber_kinds_routine_list(std::integer_sequence<u32, P...>) {
  // The list is a plain array in a struct because a function cannot return an array by value. Its
  // length follows the index sequence, so entry p always belongs to position p.
  struct List {
    ItemDrawFn fn[sizeof...(P)];
  };
  // Routine is a template argument, so Routine(P) is a constant and can itself select an instance
  // of batch_uber_routine. Positions mapped to one routine get one address: with
  // batch_k50_routine, positions 8, 9 and 10 all give 8 and so share an entry.
  return List{{&batch_uber_routine<Kind, Routine(P)>...}};
}
// Identity mapping for a kind whose positions share nothing: position 25 draws with routine 25.
constexpr u32 uber_kinds_own_routine(u32 p) { return p; }

constexpr auto kKind47Routines =
    uber_kinds_routine_list<47, batch_k47_routine>(std::make_integer_sequence<u32, 192>{});
constexpr auto kKind50Routines =
    uber_kinds_routine_list<50, batch_k50_routine>(std::make_integer_sequence<u32, 16>{});
constexpr auto kKind164Routines =
    uber_kinds_routine_list<164, uber_kinds_own_routine>(std::make_integer_sequence<u32, 26>{});

// Fills the table from the computed list first, then writes the tail again from the named
// constants. Both sources agree, for instance on position 156 using routine 155, so a change to
// the sharing must be made in batch_k47_routine and in the named constants alike.
void uber_kinds_build_k47_table() {
  for (u32 p = 0; p < 192; ++p) g_kind47_draw[p] = kKind47Routines.fn[p];
  // Positions 145-191 by their routines' names.
  const ItemDrawFn named[47] = {
      permdraw_k47_s145, permdraw_k47_s146, permdraw_k47_s147, permdraw_k47_s148, permdraw_k47_s149,
      permdraw_k47_s150, permdraw_k47_s151, permdraw_k47_s152, permdraw_k47_s153, permdraw_k47_s154,
      permdraw_k47_s155, permdraw_k47_s156, permdraw_k47_s157, permdraw_k47_s158, permdraw_k47_s159,
      permdraw_k47_s160, permdraw_k47_s161, permdraw_k47_s162, permdraw_k47_s163, permdraw_k47_s164,
      permdraw_k47_s165, permdraw_k47_s166, permdraw_k47_s167, permdraw_k47_s168, permdraw_k47_s169,
      permdraw_k47_s170, permdraw_k47_s171, permdraw_k47_s172, permdraw_k47_s173, permdraw_k47_s174,
      permdraw_k47_s175, permdraw_k47_s176, permdraw_k47_s177, permdraw_k47_s178, permdraw_k47_s179,
      permdraw_k47_s180, permdraw_k47_s181, permdraw_k47_s182, permdraw_k47_s183, permdraw_k47_s184,
      permdraw_k47_s185, permdraw_k47_s186, permdraw_k47_s187, permdraw_k47_s188, permdraw_k47_s189,
      permdraw_k47_s190, permdraw_k47_s191};
  // The named list starts at position 145, so named[0] goes to entry 145 and named[46] to entry
  // 191.
  for (u32 p = 145; p < 192; ++p) g_kind47_draw[p] = named[p - 145];
}
void uber_kinds_build_k50_table() {
  for (u32 p = 0; p < 16; ++p) g_kind50_draw[p] = kKind50Routines.fn[p];
}
void uber_kinds_build_k164_table() {
  for (u32 p = 0; p < 26; ++p) g_kind164_draw[p] = kKind164Routines.fn[p];
}

// The six steps of a kind's registration.
bool uber_kinds_register(BatchKind* kind, const UberKindShape& shape, ItemPrepareFn prepare, ItemDrawFn* table,
                         void (*build_table)()) {
  // Once per process: a kind whose record is the registered type keeps it.
  if (kind->item.number < kRenderItemTypes && gfx_item_type_at(kind->item.number) == &kind->item) return true;
  // The family has to be in its slot before anything of the kind is written: on failure the record
  // stays as it was and a later call can still succeed.
  ShaderFamily* family = gfx_family(kUberSlot);
  if (family == nullptr) {
    // Every failed attempt is counted, but only the first since the counts were last cleared
    // prints the message.
    if (g_batch_counts.no_family++ == 0) {
      std::fprintf(stderr, "zorvane: batches: no uber shader family in slot 4; the uber kinds stay unregistered\n");
    }
    return false;
  }
  // 1-2. The descriptor: the callbacks come with the kinds' materials.
  kind->ops = BatchKindOps{};
  kind->kind_id = shape.kind_id;
  kind->zero = 0;
  kind->material_count = 1;
  // 3-4.
  build_table();
  // The table is passed by pointer and was filled just above, so the type is complete before it is
  // offered for registration.
  kind->item = RenderItemType{prepare, 0xFF, shape.positions, table};
  kind->family = family;
  // 5.
  gfx_hash_build(&kind->cache, kUberSlot, uber_tables::kUberKeys, kUberKindTriples, 10, shape.capacity, shape.map,
                 shape.positions);
  // The cache's byte tables end anywhere: whoever carves the region next
  // finds the cursor 16-aligned, as before the kinds started.
  mem_up_take(&g_arena, 0, 16);
  // 6.
  if (gfx_item_type_register(&kind->item) < 0) {
    // A refused kind must not keep a number that could be taken for a registered type.
    kind->item.number = 0xFF;
    ++g_batch_counts.refused;
    return false;
  }
  // Comes last because it concerns a kind whose item type has been accepted; the refused path
  // never gets here.
  batch_kind_type_note(kind);
  return true;
}

// The fourth component of the second vector is left as it is. The first three values of the first
// vector are the ones batch_k47_register also stores in g_rim_light_saved, so the two places have
// to be changed together.
void uber_kinds_set_rim_params() {
  g_rim_light_params.first = Vec4{0.7f, 0.5f, 1.0f, 8.0f};
  g_rim_light_params.second.x = 1.0f;
  g_rim_light_params.second.y = 0.6f;
  g_rim_light_params.second.z = 0.0f;
}

// The mesh pass's and the lit batch's routines: the executor's, counted
// when it drew the run.
void uber_kinds_mesh_pass_run(u32 type, u32 position, DrawItem* first, u32 count) {
  // A run without an executor, or one the executor declines, leaves both counters alone; unlike an
  // uber run it is not counted as waiting.
  if (g_batch_pass_executor == nullptr || !g_batch_pass_executor(kBatchMeshPass, type, position, first, count)) return;
  ++g_batch_counts.mesh_pass_runs;
  // Shadow runs are a subset of the mesh-pass runs, not a separate total: 10 runs of which 4 were
  // in a pass of kind 2 give 10 and 4.
  if (gfx_get_pass_state()->pass_kind == 2) ++g_batch_counts.mesh_pass_shadow_runs;
}
void uber_kinds_lit_run(u32 type, u32 position, DrawItem* first, u32 count) {
  if (g_batch_pass_executor != nullptr && g_batch_pass_executor(kBatchLitPass, type, position, first, count)) {
    ++g_batch_counts.lit_runs;
  }
}
// All entries of such a table hold the same routine; the position it receives as an argument tells
// the runs apart.
ItemDrawFn g_mesh_pass_draw[9] = {};
ItemDrawFn g_lit_batch_draw[7] = {};

// Shared last step of the mesh pass and the lit batch. The caller raises its own registered flag
// only when this returns true.
bool uber_kinds_append(PassRecord* record) {
  if (gfx_item_type_register(&record->item) < 0) {
    record->item.number = 0xFF;
    ++g_batch_counts.refused;
    return false;
  }
  return true;
}

}  // namespace

BatchUberExecutor g_batch_uber_executor = nullptr;
BatchPassExecutor g_batch_pass_executor = nullptr;
const TextureEntry* g_batch_sun_ramp = nullptr;

// The routine number is not needed here: it exists to give each routine its own template instance
// and address. The executor gets the position instead, so it can still tell apart positions that
// share a routine, such as 27 and 35 of kind 47.
void batch_uber_execute(u32 kind_id, u32, u32 type, u32 position, DrawItem* first, u32 count) {
  if (g_batch_uber_executor != nullptr && g_batch_uber_executor(kind_id, type, position, first, count)) {
    ++g_batch_counts.uber_runs_drawn;
  } else {
    // Covers both a missing executor and an installed one that returned false.
    ++g_batch_counts.uber_runs_waiting;
  }
}

namespace {
// A kind's link operations and the shared emitters.
void uber_kinds_set_ops(BatchKind* kind, decltype(BatchKindOps::mesh_word) features,
                        decltype(BatchKindOps::material_fill) fill) {
  // Only the feature word and the material fill differ between the kinds; linking and the three
  // emitters are kind 47's for all four. This has to follow uber_kinds_register, which empties the
  // callbacks when it builds the record. After its early return for a registered kind, the same
  // callbacks are simply stored again.
  kind->ops.mesh_word = features;
  kind->ops.mesh_link = batch_k47_mark_permutations;
  kind->ops.material_fill = fill;
  kind->ops.draw_plain = batch_k47_emit_items;
  kind->ops.draw_animated = batch_k47_emit_skinned_items;
  kind->ops.draw_records = batch_k47_emit_request_items;
}
}  // namespace

// Registration and callbacks only; the entry in g_batch_kinds is made by the start callback.
bool batch_k47_register() {
  if (!uber_kinds_register(&g_kind47, kKind47Shape, batch_k47_prepare, g_kind47_draw, uber_kinds_build_k47_table)) {
    return false;
  }
  uber_kinds_set_ops(&g_kind47, batch_k47_part_features, batch_k47_build_material_block);
  // The rim values the scene light reset restores.
  g_rim_light_saved = RimLightSaved{{0.7f, 0.5f, 1.0f}, 0};
  return true;
}
bool batch_k50_register() {
  if (!uber_kinds_register(&g_kind50, kKind50Shape, batch_k50_prepare, g_kind50_draw, uber_kinds_build_k50_table)) {
    return false;
  }
  uber_kinds_set_ops(&g_kind50, batch_k50_part_features, batch_k50_build_material_block);
  return true;
}
bool batch_k164_register() {
  if (!uber_kinds_register(&g_kind164, kKind164Shape, batch_k164_prepare, g_kind164_draw,
                           uber_kinds_build_k164_table)) {
    return false;
  }
  uber_kinds_set_ops(&g_kind164, batch_k164_part_features, batch_k164_build_material_block);
  return true;
}
bool batch_k160_register() {
  // Kind 160's table is filled here: 0, 1-3, 4, 5-7.
  if (!uber_kinds_register(&g_kind160, kKind160Shape, batch_k160_prepare, g_kind160_draw, [] {
        // The grouping is the one batch_k160_routine describes, written out by hand: positions 1-3
        // share routine 1 and positions 5-7 share routine 5. The lambda captures nothing, which
        // lets it be passed as the plain function pointer that uber_kinds_register takes.
        g_kind160_draw[0] = &batch_uber_routine<160, 0>;
        for (u32 p = 1; p <= 3; ++p) g_kind160_draw[p] = &batch_uber_routine<160, 1>;
        g_kind160_draw[4] = &batch_uber_routine<160, 4>;
        for (u32 p = 5; p <= 7; ++p) g_kind160_draw[p] = &batch_uber_routine<160, 5>;
      })) {
    return false;
  }
  // Kind 160 has no emitters of its own: kind 50's (the shared ones).
  uber_kinds_set_ops(&g_kind160, batch_k160_part_features, batch_k160_build_material_block);
  return true;
}

void batch_k47_start(TypeHandler*, u32) {
  perm_register_uber();
  perm_register_uber();
  // Registers the mesh pass before the lit batch, so the order is mesh pass, lit batch, kind 47.
  // The mesh-pass call that follows returns early if that went well and otherwise tries once more.
  batch_lit_register();
  batch_mesh_pass_register();
  const bool registered = batch_k47_register();
  // Written on both outcomes, so a failed start does not leave the type number of an earlier one
  // behind.
  g_batch_pass3_type = registered ? g_kind47.item.number : 0xFF;
  if (registered) g_batch_kinds[47] = &g_kind47;
  // Runs whether or not kind 47 registered; the callback is optional.
  if (g_batch_game_ops.reset_param_pairs != nullptr) g_batch_game_ops.reset_param_pairs();
}

void batch_k50_start(TypeHandler*, u32) {
  // Relies on slot 4 being filled already. If it is empty, the registration fails and the
  // g_batch_kinds entry keeps its former value.
  if (batch_k50_register()) g_batch_kinds[50] = &g_kind50;
}

void batch_k164_start(TypeHandler*, u32 flag) {
  // Only the low byte counts: 0x100 is treated as zero and leaves everything untouched, the sun
  // ramp and rim values included.
  if ((flag & 0xFF) == 0) return;
  // The ramp and the rim values are reset before the registration and stay reset even if it fails.
  g_batch_sun_ramp = nullptr;
  uber_kinds_set_rim_params();
  if (batch_k164_register()) g_batch_kinds[164] = &g_kind164;
}

void batch_k160_start(TypeHandler*, u32 flag) {
  if ((flag & 0xFF) == 0) return;
  if (batch_k160_register()) g_batch_kinds[160] = &g_kind160;
}

// Binding only stores the callback; nothing is registered until the handler's start is called.
void batch_k47_bind(TypeHandler* handler) { handler->start = batch_k47_start; }
void batch_k50_bind(TypeHandler* handler) { handler->start = batch_k50_start; }
void batch_k164_bind(TypeHandler* handler) { handler->start = batch_k164_start; }
void batch_k160_bind(TypeHandler* handler) { handler->start = batch_k160_start; }

void batch_mesh_pass_init(PassRecord* record) {
  for (ItemDrawFn& f : g_mesh_pass_draw) f = uber_kinds_mesh_pass_run;
  record->item = RenderItemType{batch_mesh_pass_prepare, 0xFF, 9, g_mesh_pass_draw};
  record->map = uber_tables::kMeshPassMap;
  // The map length, the item type's position count and the size of g_mesh_pass_draw must all stay
  // 9.
  record->map_length = 9;
}

bool batch_mesh_pass_register() {
  // Once a renderer start: a restarted renderer has emptied its type table.
  if (g_mesh_pass_registered != 0 && gfx_item_type_at(g_mesh_pass.item.number) == &g_mesh_pass.item) return true;
  // Fills slot 4 if it is still empty, so the mesh pass does not depend on kind 47 having started.
  perm_register_uber();
  batch_mesh_pass_init(&g_mesh_pass);
  if (!uber_kinds_append(&g_mesh_pass)) return false;
  g_mesh_pass_registered = 1;
  return true;
}

void batch_lit_init_record(PassRecord* record) {
  for (ItemDrawFn& f : g_lit_batch_draw) f = uber_kinds_lit_run;
  record->item = RenderItemType{batch_lit_prepare, 0xFF, 7, g_lit_batch_draw};
  record->map = uber_tables::kLitMap;
  record->map_length = 7;
}

bool batch_lit_register() {
  // Stands before the flag test, so slot 4 is filled again if needed even when the lit batch is
  // already registered.
  perm_register_uber();
  // The flag alone decides here, without a look at the type table, so the batch registers again
  // only after batch_uber_kinds_reset has cleared it.
  if (g_lit_batch_registered != 0) return true;
  // The result is not used: the lit batch registers even if the mesh pass was refused.
  batch_mesh_pass_register();
  batch_lit_init_record(&g_lit_batch);
  if (!uber_kinds_append(&g_lit_batch)) return false;
  g_lit_batch_registered = 1;
  return true;
}

// Returns records, flags, rim values and counts to their initial state, including those of kinds
// registered elsewhere. The installed executors, the game callbacks and the filled draw tables are
// kept.
void batch_uber_kinds_reset() {
  for (BatchKind* k : {&g_kind47, &g_kind50, &g_kind164, &g_kind160, &g_kind165, &g_kind166, &g_kind167, &g_kind158, &g_kind161}) {
    *k = BatchKind{};
  }
  g_building_counts = BuildingCounts{};
  g_holo_counts = HoloCounts{};
  g_mesh_pass = PassRecord{};
  g_lit_batch = PassRecord{};
  g_mesh_pass_registered = 0;
  g_lit_batch_registered = 0;
  g_batch_pass3_type = 0xFF;
  g_rim_light_params = RimLightParams{};
  g_rim_light_saved = RimLightSaved{};
  g_batch_counts = BatchCounts{};
  g_material_counts = MaterialCounts{};
  g_emit_counts = EmitCounts{};
}

void batch_print_summary() {
  const BatchCounts& c = g_batch_counts;
  // The arguments follow the format string strictly in order, so a new counter needs its place in
  // both. The 64-bit counts are cast because %llu expects unsigned long long whatever type they
  // are declared with. A kind is listed when its g_batch_kinds entry is set, and an absent one
  // adds an empty string.
  std::fprintf(stderr,
               "zorvane: batches: kinds%s%s%s%s registered, mesh pass %u, lit batch %u; items prepared %llu, dropped "
               "%llu, routed %llu; uber runs %llu drawn, %llu waiting, %llu items skipped; shadow-receiving runs %llu; "
               "lit groups: sun runs %llu, specular sends %llu, fog runs %llu, fade sends %llu, ground items %llu, "
               "point-light loads %llu, rim runs %llu, fabric sends %llu, overlay runs %llu; skinned items %llu; mesh-pass runs %llu (%llu into shadow maps), lit runs %llu, "
               "%llu without shaders; blocks %u built, "
               "%u refused; parts %u linked, %u refused, %u without a permutation; items %llu emitted, %llu skipped; unknown-kind runs %u; building runs %llu %llu %llu %llu by "
               "level, holo runs %llu\n",
               g_batch_kinds[47] != nullptr ? " 47" : "", g_batch_kinds[50] != nullptr ? " 50" : "",
               g_batch_kinds[164] != nullptr ? " 164" : "", g_batch_kinds[160] != nullptr ? " 160" : "",
               g_mesh_pass_registered, g_lit_batch_registered, static_cast<unsigned long long>(c.prepared),
               static_cast<unsigned long long>(c.dropped), static_cast<unsigned long long>(c.routed),
               static_cast<unsigned long long>(c.uber_runs_drawn), static_cast<unsigned long long>(c.uber_runs_waiting),
               static_cast<unsigned long long>(c.uber_items_skipped),
               static_cast<unsigned long long>(c.uber_shadow_runs),
               static_cast<unsigned long long>(c.uber_sun_runs), static_cast<unsigned long long>(c.uber_specular_sends),
               static_cast<unsigned long long>(c.uber_fog_runs), static_cast<unsigned long long>(c.uber_fade_sends),
               static_cast<unsigned long long>(c.uber_ground_items), static_cast<unsigned long long>(c.uber_light_loads),
               static_cast<unsigned long long>(c.uber_rim_runs), static_cast<unsigned long long>(c.uber_fabric_sends),
               static_cast<unsigned long long>(c.uber_overlay_runs),
               static_cast<unsigned long long>(c.uber_skinned_items),
               static_cast<unsigned long long>(c.mesh_pass_runs), static_cast<unsigned long long>(c.mesh_pass_shadow_runs),
               static_cast<unsigned long long>(c.lit_runs), static_cast<unsigned long long>(c.pass_runs_without_shaders),
               g_material_counts.blocks_built, g_material_counts.blocks_refused, g_material_counts.parts_linked,
               g_material_counts.parts_refused, g_material_counts.parts_unserved,
               static_cast<unsigned long long>(g_emit_counts.emitted),
               static_cast<unsigned long long>(batch_emit_not_written()), g_model_counts.runs_unknown,
               static_cast<unsigned long long>(g_building_counts.runs[0]),
               static_cast<unsigned long long>(g_building_counts.runs[1]),
               static_cast<unsigned long long>(g_building_counts.runs[2]),
               static_cast<unsigned long long>(g_building_counts.runs[3]),
               static_cast<unsigned long long>(g_holo_counts.runs));
  const MeshPartsRecord& m = g_mesh_parts;
  std::fprintf(stderr,
               "zorvane: mesh parts: %u requests by handle (%u posed), %u drawn, %u empty, %u unresolved; %llu records "
               "queued\n",
               m.calls, m.posed, m.drawn, m.empty, m.unresolved, static_cast<unsigned long long>(m.records));
}
