#pragma once
// Levels for the data-type callbacks, built with our writers, mounted from
// memory and then loaded (relocated and acquired) or linked whole, over a
// freshly built registry; the arena's upward cursor comes back at the end.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/level.h"
#include "engine/assets/wad.h"
#include "engine/core/arena.h"
#include "tests/engine/assets/mount_image.h"
#include "tools/archive/wad_writer.h"
#include "tools/database/adb_records.h"
#include "tools/database/adb_writer.h"
#include "tests/support/numbered.h"

namespace dttest {

using Bytes = std::vector<uint8_t>;

inline u32 type_hash(u16 id) {
  u32 n = 0;
  const TypeRow* rows = dtype_rows(&n);
  return id >= 1 && id <= n ? rows[id - 1].hash : 0;
}

// A record laid out by offset: fields written where they go, the record
// growing to hold them.
struct Rec {
  Bytes b;
  explicit Rec(size_t size = 0) : b(size, 0) {}
  explicit Rec(const Bytes& bytes) : b(bytes) {}
  Rec& put(size_t at, const void* v, size_t n) {
    if (b.size() < at + n) b.resize(at + n, 0);
    std::memcpy(b.data() + at, v, n);
    return *this;
  }
  Rec& u8(size_t at, uint8_t v) { return put(at, &v, 1); }
  Rec& u16(size_t at, uint16_t v) { return put(at, &v, 2); }
  Rec& u32(size_t at, uint32_t v) { return put(at, &v, 4); }
  Rec& u64(size_t at, uint64_t v) { return put(at, &v, 8); }
  Rec& f32(size_t at, float v) { return put(at, &v, 4); }
  Rec& size(size_t n) {
    b.resize(n, 0);
    return *this;
  }
  operator Bytes() const { return b; }  // NOLINT: records pass as bytes
};

// A sound record (type 28) of 16-bit mono at 22,050 Hz over `data_size`
// bytes of the sample data `samples`.
inline adbw::SoundDesc sound_desc(u64 samples, bool streamed, u32 data_size) {
  adbw::SoundDesc s;
  s.samples = samples;
  s.streamed = streamed;
  s.rate = 22050;
  s.channels = 1;
  s.bits = 16;
  s.sample_count = data_size / 2;
  s.data_size = data_size;
  return s;
}
inline adbw::TypedRecord two(const Bytes& main, const Bytes& second) { return adbw::TypedRecord{main, second}; }

// A level of tables; each table's records go to their own data file.
struct Level {
  wadw::ArchiveWriter w;
  adbw::Content c{&w};
  u32 files = 0;

  u32 file() {
    std::string name = zvtest::numbered("t", files++);
    name += ".bin";
    return c.data_file(name);
  }
  u32 table(u16 type, const std::vector<u64>& keys, const std::vector<Bytes>& records, bool strided = false,
            u32 align = 8) {
    return c.add_records(type_hash(type), file(), keys, records, strided, align);
  }
  u32 table2(u16 type, const std::vector<u64>& keys, const std::vector<adbw::TypedRecord>& records, bool strided = false,
             bool second_strided = false, u32 align = 8) {
    const u32 main = file();
    return c.add_typed(type_hash(type), main, file(), keys, records, align, strided, second_strided);
  }
  // Models of one mesh each over one material (kind 7) and one geometry
  // (tables 10, 14 and 15), not bound to a batch kind.
  void one_mesh_models(u64 material, u64 geometry, const std::vector<u64>& models) {
    adbw::MaterialDesc m;
    m.kind = 7;
    table2(10, {material}, {adbw::material(m)}, false, false, 16);
    adbw::GeometryDesc g;
    g.bounds = {1, 1, 1, 1};
    table2(14, {geometry}, {adbw::geometry(g)}, false, false, 16);
    adbw::ModelDesc md;
    md.materials = {material};
    md.geometries = {geometry};
    md.meshes = {{0, 0, 0, -1}};
    table2(15, models, std::vector<adbw::TypedRecord>(models.size(), adbw::model(md)), false, false, 16);
  }
  // Builds the archive and mounts it from memory.
  bool mount() {
    Bytes file;
    if (!c.finish()) {
      ADD_FAILURE() << c.error();
      return false;
    }
    if (!w.build(&file)) {
      ADD_FAILURE() << w.error();
      return false;
    }
    return zvtest::mount_image(file);
  }
};

// The loaded database's table i and its column data.
inline TypeTable* table_at(u32 i) {
  return g_level_database != nullptr && i < g_level_database->table_count ? &g_level_database->tables.get(g_level_database->table_count)[i]
                                                                          : nullptr;
}
inline RecordRef record_of(u32 table, u32 item, u32 column = 0) {
  RecordRef r;
  dtype_record(table_at(table), column, item, &r);
  return r;
}

// The engine's link state back to start-up's over a freshly built
// registry (no game registered, the link silent).
inline void reset_link_state() {
  g_app_phase = kAppPhaseMounting;
  g_level_stream_flags = 0;
  g_app_ops = nullptr;
  g_wad = WadArchive{};
  g_level_scope = AssetScope{};
  g_asset_stream = AssetStreamState{};
  g_link_print = false;
  g_string_table_hook = nullptr;
  asset_handler_registrations_clear();
  asset_handler_stack_clear();
  asset_slot_names_reset();
  level_link_report_clear();
  dtype_registry_build();
}

inline void clear_link_state() {
  g_app_ops = nullptr;
  g_wad = WadArchive{};
  g_level_scope = AssetScope{};
  g_asset_stream = AssetStreamState{};
  g_string_table_hook = nullptr;
  asset_handler_registrations_clear();
  asset_handler_stack_clear();
  adb_reset();
  g_link_print = true;
}

// The load alone: relocations and acquisitions, then the level scope's
// item hash (as the link builds it), nothing bound.
inline bool load_level(Level& level) {
  if (!level.mount()) return false;
  if (!adb_load(nullptr)) {
    ADD_FAILURE() << "refused: " << adb_check_text(g_adb_check);
    return false;
  }
  asset_level_scope_build();
  return true;
}

// The whole link.
inline bool link_level(Level& level) {
  if (!level.mount()) return false;
  g_app_phase = kAppPhaseMounting;
  asset_link_level();
  if (g_link_report.outcome != LinkOutcome::Linked) {
    ADD_FAILURE() << "not linked: " << adb_check_text(g_adb_check);
    return false;
  }
  return true;
}

class DataTypes : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    reset_link_state();
    install();
  }
  void TearDown() override {
    clear_link_state();
    mem_up_restore(&g_arena, mark_);
  }
  // The callbacks of the subsystems above the registry, for suites that
  // have them.
  virtual void install() {}
  bool load(Level& level) { return load_level(level); }
  bool link(Level& level) { return link_level(level); }

  u8* mark_ = nullptr;
};

}  // namespace dttest
