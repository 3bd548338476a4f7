#pragma once
// Archives built with the writers and mounted from memory, and a level
// handler that records what the engine asks of it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/level.h"
#include "engine/assets/wad.h"
#include "engine/core/arena.h"
#include "tools/archive/wad_writer.h"
#include "tools/database/adb_writer.h"
#include "tests/engine/assets/mount_image.h"

namespace zvtest {

using Bytes = std::vector<uint8_t>;

// Type-name hashes of registered types the tests use.
constexpr u32 kHashAlias = 0x2BD77B2Fu;      // 1
constexpr u32 kHashTypeEntry = 0x2C00C48Au;  // 7
constexpr u32 kHashVertexDecl = 0x284D1452u; // 11
constexpr u32 kHashVertices = 0x71267240u;   // 12
constexpr u32 kHashIndices = 0xD9AE087Au;    // 13
constexpr u32 kHashAnimLayers = 0x3DFEBA6Du; // 16
constexpr u32 kHashTexName = 0x7CE78358u;    // 45
constexpr u32 kHashRoot = 0xDD5D961Cu;       // 84
constexpr u32 kHashUnknown = 0x0BADF00Du;

inline Bytes u64_bytes(u64 v) {
  Bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// The level handler of the tests: records its operations and, when the
// database has root items, installs a hook table whose hooks record too.
struct Recorder {
  static std::vector<std::string>& log() {
    static std::vector<std::string> l;
    return l;
  }
  static void note(const std::string& s) { log().push_back(s); }
};

// What the test hooks do beyond recording.
struct HookScript {
  // Hook 3: the masks to write, per table and item, and per resource (an
  // empty list leaves them 0).
  std::vector<std::vector<u32>> table_masks;
  std::vector<u32> resource_masks;
  bool masks_were_zero = true;
  std::vector<u32> mask_sizes;  // items per table seen by hook 3
  u32 layout_mask = 1;          // hook 4's result
};

inline HookScript& script() {
  static HookScript s;
  return s;
}

inline AppOps& test_ops() {
  static AppOps ops;
  return ops;
}

inline void fill_test_ops() {
  AppOps& o = test_ops();
  o = AppOps{};
  o.link_begin = [] { Recorder::note("hook0"); };
  o.tables_built = [] { Recorder::note("hook1"); };
  o.types_instantiated = [] { Recorder::note("hook2"); };
  o.instance_layout = [](GroupLayoutMasks* m) {
    Recorder::note("hook3");
    HookScript& s = script();
    const TypeTable* tables = g_level_database->tables.get(g_level_database->table_count);
    s.mask_sizes.clear();
    for (u32 t = 0; t < g_level_database->table_count; ++t) {
      s.mask_sizes.push_back(tables[t].item_count);
      for (u32 i = 0; i < tables[t].item_count; ++i) {
        if (m->table_masks[t][i] != 0) s.masks_were_zero = false;
        if (t < s.table_masks.size() && i < s.table_masks[t].size()) m->table_masks[t][i] = s.table_masks[t][i];
      }
    }
    for (u32 r = 0; r < g_resource_table.count; ++r) {
      if (m->resource_masks[r] != 0) s.masks_were_zero = false;
      if (r < s.resource_masks.size()) m->resource_masks[r] = s.resource_masks[r];
    }
  };
  o.groups_to_stream = [] {
    Recorder::note("hook4");
    return script().layout_mask;
  };
  o.link_end = [] {
    Recorder::note("hook5");
    g_level_stream_flags |= kStreamHold;
  };
  o.frame_update = [] { Recorder::note("hook9"); };
  o.frame_draw = [] { Recorder::note("hook10"); };
  o.shutdown = [] { Recorder::note("hook11"); };
  o.version = kAppOpsVersion;
}

inline const LevelHandlerOps kRecordingHandlerOps = {
    [](LevelHandler*, u32) { Recorder::note("destroy"); },
    [](LevelHandler*, u8*) { Recorder::note("start"); },
    [](LevelHandler*) { Recorder::note("stop"); },
    [](LevelHandler*) -> void* { return nullptr; },
    [](LevelHandler*) {
      Recorder::note("install");
      if (!g_type_links[kTypeGameRoot].present) return;
      fill_test_ops();
      if (g_app_ops == nullptr || g_app_ops->version < kAppOpsVersion) g_app_ops = &test_ops();
    },
};
inline LevelHandler g_recording_handler = {&kRecordingHandlerOps};
inline const HandlerRegistration kRecordingRegistration = {"lvlp", 1, &g_recording_handler};

// Engine state of the link back to start-up's, over a freshly built
// registry; the arena's upward cursor comes back at the end.
class LevelLink : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    g_app_phase = kAppPhaseMounting;
    g_level_stream_flags = 0;
    g_app_ops = nullptr;
    g_wad = WadArchive{};
    g_level_scope = AssetScope{};
    g_asset_stream = AssetStreamState{};
    asset_handler_registrations_clear();
    asset_handler_stack_clear();
    asset_handler_register(&kRecordingRegistration);
    Recorder::log().clear();
    script() = HookScript{};
    dtype_registry_build();
  }
  void TearDown() override {
    g_app_ops = nullptr;
    g_wad = WadArchive{};
    g_level_scope = AssetScope{};
    g_asset_stream = AssetStreamState{};
    asset_handler_registrations_clear();
    asset_handler_stack_clear();
    mem_up_restore(&g_arena, mark_);
  }

  // Builds the archive and mounts it from memory.
  static bool mount(wadw::ArchiveWriter& w) {
    Bytes file;
    if (!w.build(&file)) {
      ADD_FAILURE() << w.error();
      return false;
    }
    return mount_image(file);
  }

  u8* mark_ = nullptr;
};

}  // namespace zvtest
