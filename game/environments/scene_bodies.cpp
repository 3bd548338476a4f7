/*
 * Registers the level scene types when their handlers start, releases what types 91 and 163 hold
 * at shutdown, and marks items in the group layout masks. A bind function installs a type's start
 * function, which appends the type first and goes on to its extras and the shared set-up only if
 * that succeeded. These steps share one registration record, with its flag bits and step log,
 * while a separate mask tells who acquired the atmosphere presets. The reset reopens the shared
 * set-up for the next link. The marking functions use none of this state and read the level
 * database.
 */
#include "game/environments/scene_bodies.h"

#include <cstddef>
#include <cstring>

#include "engine/assets/adb.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/assets/type_handler.h"
#include "engine/core/arena.h"
#include "engine/core/math/vec.h"
#include "engine/fx/fx_kinds.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "game/environments/atmosphere.h"
#include "game/environments/cell_grid.h"
#include "game/environments/dyngeo.h"
#include "game/environments/element_pass.h"
#include "game/environments/env_presets.h"
#include "game/environments/scene91.h"
#include "game/environments/scene163.h"
#include "game/environments/scene91_marks.h"
#include "game/environments/scene96_city.h"
#include "game/environments/scene_draw.h"
#include "game/environments/scene_elements.h"
#include "game/environments/scene_graph_level.h"
#include "game/environments/scene132.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_lights.h"
#include "game/environments/scene_starfield.h"
#include "game/environments/scene115_type.h"
#include "game/environments/sky_mesh.h"
#include "game/environments/sky_domes.h"

SceneRegistration g_scene_registration = {};

namespace {

void scene_reg_note(u32 type, SceneRegistrationStep step) {
  SceneRegistration& r = g_scene_registration;
  // The type sits above the low eight bits, so type 91 with step 2 is stored as 0x5B02. The count
  // goes on rising once the log is full, so a reader must stop at kSceneRegistrationLog.
  if (r.step_count < kSceneRegistrationLog) r.steps[r.step_count] = (type << 8) | step;
  ++r.step_count;
}

// The set-up every type shares, once per link behind one flag.
void scene_reg_shared() {
  SceneRegistration& r = g_scene_registration;
  if (r.shared_done != 0) return;
  r.shared_done = 1;
  ++r.shared_setups;
  env_dyngeo_register();
  scene_reg_note(0, kSceneRegShared);
}

// Appends the pair; false when the byte is zero or the type is in already.
bool scene_reg_append(u32 id, u32 flag) {
  // Only the low byte counts: 0x100 is refused like 0, while 0x101 passes. Callers return on
  // false, so a repeated start within a link neither reruns a type's extras nor acquires twice.
  if ((flag & 0xFF) == 0) return false;
  return scene_type_register(id, scene_body_ops(id));
}

}  // namespace

// An id without a case gives null, so a new type needs its case here as well as its register and
// bind functions.
const LevelSceneTypeOps* scene_body_ops(u32 id) {
  switch (id) {
    case 91: return scene91_ops();
    case 96: return scene96_ops();
    case 163: return scene163_ops();
    case 131: return scene_starfield_ops(131);
    case 120: return scene_starfield_ops(120);
    case 115: return scene115_ops();
    case 132: return scene132_ops();
    default: return nullptr;
  }
}

// ---- Registration ----

namespace {
// The types that hold an atmosphere user (their acquire found arena room).
u32 g_scene_atmo_users = 0;
}  // namespace

// The extras' bodies (atmosphere users, particle kinds, permutations,
// render hooks, procedural meshes) come with each type; here their places.

void scene91_register(TypeHandler*, u32 flag) {
  if (!scene_reg_append(91, flag)) return;
  scene_reg_shared();
  // The user bit is set only when the acquire succeeds. On failure the type stays registered, and
  // the missing bit keeps shutdown from releasing presets it never got.
  if (atmo_presets_acquire()) g_scene_atmo_users |= kSceneFlag91;
  scene91_particles_init();
  fx_kinds_init();
  env_procmesh_register();
  scene_reg_note(91, kSceneRegExtrasAfter);
  g_scene_registration.flags |= kSceneFlag91;
  scene_reg_note(91, kSceneRegFlag);
}

// The hook and sky steps run ahead of the shared set-up, the reverse of type 91's order. No flag
// bit is set, as no shutdown is bound for this type.
void scene96_register(TypeHandler*, u32 flag) {
  if (!scene_reg_append(96, flag)) return;
  scene_reg_note(96, kSceneRegExtrasBefore);
  scene96_hook_register();
  scene96_sky_register();
  scene_reg_shared();
  scene_reg_note(96, kSceneRegExtrasAfter);
}

void scene163_register(TypeHandler*, u32 flag) {
  if (!scene_reg_append(163, flag)) return;
  scene_reg_shared();
  env_procmesh_register();
  if (atmo_presets_acquire()) g_scene_atmo_users |= kSceneFlag163;
  scene_reg_note(163, kSceneRegExtrasAfter);
  g_scene_registration.flags |= kSceneFlag163;
  scene_reg_note(163, kSceneRegFlag);
}

void scene131_register(TypeHandler*, u32 flag) {
  if (!scene_reg_append(131, flag)) return;
  scene_reg_shared();
  env_procmesh_register();
  scene_reg_note(131, kSceneRegExtrasAfter);
}

void scene120_register(TypeHandler*, u32 flag) {
  if (!scene_reg_append(120, flag)) return;
  scene_reg_shared();
  env_procmesh_register();
  scene_reg_note(120, kSceneRegExtrasAfter);
}

void scene115_register(TypeHandler*, u32 flag) {
  if (!scene_reg_append(115, flag)) return;
  scene115_register_extras();
  scene_reg_note(115, kSceneRegExtrasBefore);
  scene_reg_shared();
  g_scene_registration.flags |= kSceneFlag115;
  scene_reg_note(115, kSceneRegFlag);
}

void scene132_register(TypeHandler*, u32 flag) {
  if (!scene_reg_append(132, flag)) return;
  // Noted before the set-up runs, so this entry marks the start of the extras; type 115 notes the
  // same step once its extras are done.
  scene_reg_note(132, kSceneRegExtrasBefore);
  scene132_setup();
  scene_reg_shared();
}

void scene91_unregister(TypeHandler*) {
  // The flag bit makes a second shutdown, or one without a start, do nothing.
  if ((g_scene_registration.flags & kSceneFlag91) == 0) return;
  g_scene_registration.flags &= ~kSceneFlag91;
  if ((g_scene_atmo_users & kSceneFlag91) != 0) atmo_presets_release();
  g_scene_atmo_users &= ~kSceneFlag91;
  ++g_scene_registration.releases;
  scene_reg_note(91, kSceneRegRelease);
}

void scene163_unregister(TypeHandler*) {
  if ((g_scene_registration.flags & kSceneFlag163) == 0) return;
  g_scene_registration.flags &= ~kSceneFlag163;
  if ((g_scene_atmo_users & kSceneFlag163) != 0) atmo_presets_release();
  g_scene_atmo_users &= ~kSceneFlag163;
  ++g_scene_registration.releases;
  scene_reg_note(163, kSceneRegRelease);
}

// Type 115's flag is read by its own environment; its shutdown does nothing.
void scene115_unregister(TypeHandler*) {}

void scene91_bind(TypeHandler* h) {
  h->start = scene91_register;
  h->shutdown = scene91_unregister;
}
void scene96_bind(TypeHandler* h) { h->start = scene96_register; }
void scene163_bind(TypeHandler* h) {
  h->start = scene163_register;
  h->shutdown = scene163_unregister;
}
void scene131_bind(TypeHandler* h) { h->start = scene131_register; }
void scene120_bind(TypeHandler* h) { h->start = scene120_register; }
void scene115_bind(TypeHandler* h) {
  h->start = scene115_register;
  h->shutdown = scene115_unregister;
}
void scene132_bind(TypeHandler* h) { h->start = scene132_register; }

// The flags survive because shutdown tests them: clearing them here would leave the presets of
// types 91 and 163 acquired. The two totals run on across links, while the step log and
// shared_done start afresh.
void scene_registration_reset() {
  scene_types_reset();
  const u32 flags = g_scene_registration.flags;
  const u32 shared = g_scene_registration.shared_setups;
  const u32 releases = g_scene_registration.releases;
  g_scene_registration = SceneRegistration{};
  g_scene_registration.flags = flags;
  g_scene_registration.shared_setups = shared;
  g_scene_registration.releases = releases;
}

SceneMarkerCounts g_scene_marker_counts = {};

// The resource's own key supplies a key space, and the markers whose second key word matches it
// have their presets marked. Returns the sum of what atmo_preset_mark gives, or 0 when the
// resource is not in the level's tables.
u32 scene91_mark_markers(ItemHandle resource, GroupLayoutMasks* masks, i32 level) {
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  if (tables == nullptr || resource == 0 || asset_handle_set(resource) != 0) return 0;
  const u32 rt = asset_handle_table_index(resource);
  const u32 ri = asset_handle_item_index(resource);
  if (rt >= db->table_count || ri >= tables[rt].item_count) return 0;
  // Keys are pairs of 32-bit words, so item 3 has its space in word 7. The count is widened before
  // doubling so that it cannot wrap.
  const u32* resource_keys = tables[rt].keys.get(2 * u64{tables[rt].item_count});
  if (resource_keys == nullptr) return 0;
  const u32 space = resource_keys[2 * ri + 1];
  u32 marked = 0;
  for (u32 t = 0; t < db->table_count; ++t) {
    const TypeTable& table = tables[t];
    if (table.type_id != kSceneMarkerType) continue;
    const u32* keys = table.keys.get(2 * u64{table.item_count});
    for (u32 k = 0; keys != nullptr && k < table.item_count; ++k) {
      if (keys[2 * k + 1] != space) continue;
      // Counted before the record is checked, so the refused markers are part of this number. A
      // refused one is skipped and the rest still mark.
      ++g_scene_marker_counts.markers;
      RecordRef r;
      if (!dtype_record(&table, 0, k, &r) || !r.has(0, sizeof(SceneMarkerRecord))) {
        ++g_scene_marker_counts.refused;
        continue;
      }
      const u8 preset = r.get<u8>(offsetof(SceneMarkerRecord, preset));
      if (preset >= kAtmoPresets) {
        ++g_scene_marker_counts.refused;
        continue;
      }
      marked += atmo_preset_mark(preset, masks, level);
    }
  }
  return marked;
}

void scene_mark_item(ItemHandle item, GroupLayoutMasks* masks, i32 level) {
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  // Level -1 is valid and takes bit 0, which puts level 30 at bit 31; level 31 would shift a
  // 32-bit value by 32, which is undefined.
  if (tables == nullptr || masks == nullptr || masks->table_masks == nullptr || item == 0 || level < -1 ||
      level > 30) {
    return;
  }
  const u32 table = asset_handle_table_index(item);
  const u32 index = asset_handle_item_index(item);
  if (asset_handle_set(item) != 0 || table >= db->table_count || index >= tables[table].item_count) return;
  if (masks->table_masks[table] == nullptr) return;
  // Level 4 sets bit 5, 0x20. The OR keeps the bits already set for other levels.
  masks->table_masks[table][index] |= 1u << (level + 1);
}
