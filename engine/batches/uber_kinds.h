#pragma once
// The four uber batch kinds (47 main material, 50 small unlit, 164 rim-lit,
// 160 fabric), the mesh pass and the lit batch: their records, their
// registration at game hook 1 through the type handlers' start callbacks,
// their draw tables and permutation caches, and the counts the run's
// batches line prints.
//
// Registration appends each record to the renderer's item types once per
// process; kinds 47 and 50 always register, 164 and 160 only when the
// level holds materials of their type. The mesh pass and the lit batch
// register once each, under their own flags, whichever start comes first.
// A kind whose type the item-type table refuses (all 128 taken) stays
// unregistered, and with no uber family in slot 4 none of the four
// registers (one message).
//
// Main thread only.
#include "engine/assets/type_handler.h"
#include "engine/batches/batch_kinds.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"

// ---- Records ----------------------------------------------------------------------------------------

extern BatchKind g_kind47;
extern BatchKind g_kind50;
extern BatchKind g_kind164;
extern BatchKind g_kind160;

// Per kind: id, draw-table length, cache capacity, slot map.
struct TextureEntry;

struct UberKindShape {
  u16 kind_id;
  u8 positions;
  u16 capacity;
  const u8* map;
};
extern const UberKindShape kKind47Shape;
extern const UberKindShape kKind50Shape;
extern const UberKindShape kKind164Shape;
extern const UberKindShape kKind160Shape;

// The mesh pass: 9 positions over uber shaders 0-7 and 226. The lit batch:
// 7 positions.
struct PassRecord {
  RenderItemType item;
  const u8* map;
  u8 map_length;
};
extern PassRecord g_mesh_pass;
extern PassRecord g_lit_batch;
extern u8 g_mesh_pass_registered;
extern u8 g_lit_batch_registered;

// Kind 47's item-type number, which the third-pass routing keeps items at
// (0xff until kind 47 registers).
extern u8 g_batch_pass3_type;

// The two float4 that the rim permutations read; kind 164's start sets
// them, the scene light reset every frame.
struct RimLightParams {
  Vec4 first;
  Vec4 second;
};
extern RimLightParams g_rim_light_params;
// The rim values kind 47's registration saves, which the scene light reset
// restores: three floats and the word after them.
struct RimLightSaved {
  f32 values[3];
  u32 last_word;
};
extern RimLightSaved g_rim_light_saved;

// What the batches reach of the game: filled at game hook 0.
struct BatchGameOps {
  void (*reset_param_pairs)();  // the two reflection parameter records back to their defaults
};
extern BatchGameOps g_batch_game_ops;

// ---- Registration -----------------------------------------------------------------------------------

// Fill the kind's record, its draw table and its permutation cache, and
// append it to the item types. False (the kind unregistered) with no uber
// family in slot 4 or no item-type number left.
bool batch_k47_register();
bool batch_k50_register();
bool batch_k164_register();
bool batch_k160_register();

// The type handlers' start callbacks (flag: the type's presence byte in
// its low byte) and the binding that stores them.
void batch_k47_start(TypeHandler* handler, u32 flag);
void batch_k50_start(TypeHandler* handler, u32 flag);
void batch_k164_start(TypeHandler* handler, u32 flag);
void batch_k160_start(TypeHandler* handler, u32 flag);
void batch_k47_bind(TypeHandler* handler);
void batch_k50_bind(TypeHandler* handler);
void batch_k164_bind(TypeHandler* handler);
void batch_k160_bind(TypeHandler* handler);

void batch_mesh_pass_init(PassRecord* record);
// Once per process: the uber family if its slot is empty, the record, its
// number. True when it is registered (now or before).
bool batch_mesh_pass_register();
void batch_lit_init_record(PassRecord* record);
// Once per process: the mesh pass first, then the lit batch's record.
bool batch_lit_register();

// Every record, flag and count back to before hook 1 (tests; a process
// registers once).
void batch_uber_kinds_reset();

// ---- Draw tables ------------------------------------------------------------------------------------

// The kinds' draw tables, filled at registration.
extern ItemDrawFn g_kind47_draw[192];
extern ItemDrawFn g_kind50_draw[16];
extern ItemDrawFn g_kind164_draw[26];
extern ItemDrawFn g_kind160_draw[8];

// ---- Counts -----------------------------------------------------------------------------------------

struct BatchCounts {
  u64 prepared;  // items given a position by a kind
  u64 dropped;   // items no permutation serves
  u64 dropped_by_kind[4];  // 47, 50, 164, 160
  u64 routed;    // items sent to the mesh pass or kind 47's third-pass positions
  u64 uber_runs_drawn;
  u64 uber_runs_waiting;  // runs of positions whose routines are not built
  u64 uber_items_skipped;  // items of drawn runs the executor could not draw
  u64 uber_shadow_runs;    // drawn runs of shadow-receiving positions
  // The executor's lighting groups and skinned draws.
  u64 uber_sun_runs;        // drawn runs that sent the sun group
  u64 uber_specular_sends;  // specular colour and power sent
  u64 uber_fog_runs;        // drawn runs that sent the fog group
  u64 uber_fade_sends;      // fog pairs sent from a fade volume
  u64 uber_ground_items;    // items drawn in a listed ground volume
  u64 uber_light_loads;     // point-light loads of at least one light
  u64 uber_skinned_items;   // items drawn with a bone palette
  u64 uber_rim_runs;        // drawn runs that sent the rim record
  u64 uber_fabric_sends;    // fabric constants sent
  u64 uber_overlay_runs;    // drawn runs of the fog overlay
  u64 mesh_pass_runs;         // drawn runs of the mesh pass
  u64 mesh_pass_shadow_runs;  // of them: drawn into the shadow atlas (pass kind 2)
  u64 lit_runs;               // drawn runs of the lit batch
  u64 pass_runs_without_shaders;  // mesh-pass and lit runs whose permutation has no shader (not drawn)
  u32 refused;   // registrations the item-type table refused
  u32 no_family;  // kind registrations without an uber family
};
extern BatchCounts g_batch_counts;

// The draw executor of the uber kinds' routines, installed from above
// (engine/permdraw): true when it drew the run (the position is
// live), false for a run that waits. Null: every run waits.
using BatchUberExecutor = bool (*)(u32 kind_id, u32 type, u32 position, DrawItem* first, u32 count);
extern BatchUberExecutor g_batch_uber_executor;

// The draw executor of the mesh pass's and the lit batch's routines,
// installed from above (and those of the building and holo panel
// batches): true when it drew the run. Null: nothing draws.
constexpr u32 kBatchMeshPass = 0;
constexpr u32 kBatchLitPass = 1;
constexpr u32 kBatchBuildingPass = 2;  // kind 158's four levels
constexpr u32 kBatchHoloPass = 3;      // kind 161's one routine
using BatchPassExecutor = bool (*)(u32 pass, u32 type, u32 position, DrawItem* first, u32 count);
extern BatchPassExecutor g_batch_pass_executor;

// The sun colour ramp of the rim-lit kind's draws (stage 5): null after
// kind 164's start; the scene light reset sets it.
extern const TextureEntry* g_batch_sun_ramp;

// "zorvane: batches: ..." and "zorvane: mesh parts: ..." on standard error.
void batch_print_summary();
