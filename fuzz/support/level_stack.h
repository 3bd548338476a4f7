#pragma once
// What the fuzz targets that link whole levels share: the engine's
// data-type stack over a live graphics stand-in on the virtual clock, set
// up once per process, and the giving back of what a linked level took
// from the device.
#include <sanitizer/lsan_interface.h>

#include <cstdio>
#include <cstdlib>

#include "engine/anim/anim.h"
#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/files.h"
#include "engine/assets/level.h"
#include "engine/audio/dtype_sounds.h"
#include "engine/batches/batch_kinds.h"
#include "engine/core/arena.h"
#include "engine/core/thread.h"
#include "engine/gfx/dtype_gfx.h"
#include "engine/gfx/gfx.h"
#include "platform/common/harness.h"
#include "platform/gfx/harness.h"
#include "platform/ui/harness.h"

namespace zvfuzz {

inline void settings_fill(const RenderClient*, u32, u32, u32 words[3]) { words[0] = words[1] = words[2] = 0; }
inline const RenderClient kClient = {nullptr, settings_fill, nullptr};

// Every subsystem's data-type callbacks over a live device; `name` names
// the target's own data folder under /tmp.
inline void level_stack_init(const char* name) {
  // The device's objects are named from records in the arena (a block of
  // its own, not the heap): the leak checker must look there for them.
  __lsan_register_root_region(g_arena.base, g_arena.size);
  static char home[96];
  std::snprintf(home, sizeof(home), "/tmp/zv-fuzz-%s-XXXXXX", name);
  if (mkdtemp(home) != nullptr) plat::harness::setting_override("XDG_DATA_HOME", home);
  plat::harness::clock_set_mode(plat::ClockMode::Virtual);
  plat::harness::ui_reset();
  plat::harness::gfx_reset();
  core_platform_init();
  vfs_init();
  gfx_renderer_init(&kClient);
  // The device goes before the arena does at exit.
  std::atexit([] { gfx_renderer_shutdown(); });
  dtype_registry_build();
  gfx_dtype_install();
  batch_dtype_install();
  anim_dtype_install();
  audio_dtype_install();
  g_link_print = false;
}

// Gives back what the level took from the device: every geometry's
// buffers, every acquired texture.
inline void release_level() {
  const AdbHeader* db = g_level_database;
  TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  for (u32 t = 0; tables != nullptr && t < db->table_count; ++t) {
    DataTypeEntry* e = dtype_entry(tables[t].type_id);
    if (e == nullptr) continue;
    if (tables[t].type_id == 14 && e->uninstantiate != nullptr) {
      e->uninstantiate(e, &g_level_scope, g_level_database, &tables[t], 0, tables[t].item_count, nullptr);
    }
    if (e->release != nullptr) e->release(e, &tables[t], 0, tables[t].item_count, nullptr);
  }
}

}  // namespace zvfuzz
