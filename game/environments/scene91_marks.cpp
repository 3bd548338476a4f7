/*
 * Sets one level's bit in the layout masks for the assets a type 91 environment needs.
 * scene91_mark_extras turns a resource handle into an environment index, which picks both the
 * scene file's name and the grading id. The tallies accumulate in g_scene91_mark_counts until
 * scene91_marks_line_append prints them.
 */
#include "game/environments/scene91_marks.h"

#include <cstdio>
#include <cstring>

#include "engine/assets/adb.h"
#include "engine/assets/level.h"
#include "game/environments/scene_host.h"
#include "game/environments/sky_mesh.h"

const u32 kScene91GradingIds[kScene91Environments] = {340, 346, 343, 337, 342, 345, 339, 344};

Scene91MarkCounts g_scene91_mark_counts = {};

namespace {

constexpr char kScene91MarkFolder[] = "background";
constexpr char kScene91MarkSuffix[] = ".ma.pvs_pc";

}  // namespace

bool scene91_mark_file(u32 env, GroupLayoutMasks* masks, i32 level) {
  // Levels -1 to 30 shift to bits 0 to 31, the full width of a u32 mask.
  if (env >= kScene91Environments || masks == nullptr || masks->resource_masks == nullptr || level < -1 ||
      level > 30) {
    return false;
  }
  const i32 id = asset_resource_id(kScene91MarkFolder, kScene91EnvironmentTable[env].name, kScene91MarkSuffix);
  if (id < 0 || static_cast<u32>(id) >= g_resource_table.count) {
    ++g_scene91_mark_counts.missing;
    return false;
  }
  // OR keeps the bits other levels have set; level 2 adds 1 << 3 = 8.
  masks->resource_masks[id] |= 1u << (level + 1);
  ++g_scene91_mark_counts.scene_files;
  return true;
}

void scene91_mark_extras(ItemHandle resource, GroupLayoutMasks* masks, i32 level) {
  if (resource == 0 || masks == nullptr) return;
  const u32 env = scene91_environment_of(asset_key_high(asset_handle_key(&g_level_scope, resource)));
  // The result is ignored: a missing file is already counted, and the sky and grading are still
  // marked.
  scene91_mark_file(env, masks, level);
  env_procmesh_mark_groups(kScene91SkyStyle, masks, level);
  ++g_scene91_mark_counts.sky_styles;
  const u32 grading = kScene91GradingIds[env];
  if (grading != 0) {
    scene_host_mark_asset_ids(grading, masks, level);
    ++g_scene91_mark_counts.gradings;
  }
}

void scene91_marks_line_append(char* out, u32 size) {
  const size_t used = std::strlen(out);
  // Needs room for one character besides the terminator; snprintf cuts a longer text.
  if (used + 1 >= size) return;
  const Scene91MarkCounts& c = g_scene91_mark_counts;
  std::snprintf(out + used, size - used,
                ", scene files marked %u (%u missing), sky styles marked %u, grading ids marked %u", c.scene_files,
                c.missing, c.sky_styles, c.gradings);
}
