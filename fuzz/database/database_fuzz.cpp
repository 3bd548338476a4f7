// Asset databases from arbitrary bytes, linked in an archive mounted from
// memory, with every data-type callback installed over a live graphics
// stand-in: the load must refuse anything unsafe before it changes a byte,
// whatever it accepts must link, relocate, bind and instantiate without
// reading or writing outside the arena, and its device objects must come
// back through a device loss and go again when the level goes.
//
// Item data must be null or lie inside preloaded data.
//
// The first byte picks the level; the next two are the device-loss
// schedule, so that every input loses the device at a point of its own:
// each picks one point of the level's life (low nibble: none, before the
// link, after it, after the instantiate pass, after the uninstantiate
// pass, before frame 0 to 3, inside frame 0) and how many cooperative-
// level checks the lost device answers "not resettable" (bits 4-5). The
// device must be back when the frames end. Every ship definition the
// linked level holds then goes through the ship catalogue's build, whose
// lists and bones must lie where they can be read.
//
// After them, for a first byte 0, comes the blob itself. For a first byte
// 1, a list of 5-byte patches {u32 offset, u8 value} applied to the data
// of a valid archive (the database and its records, not the archive's
// header block), which reaches the callbacks' checks of every record. For
// any other first byte, such a list applied to a valid blob of every
// column form, which reaches the load's deeper checks quickly. The
// material kinds are registered, so patches reach their source reads.
#include <sanitizer/lsan_interface.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/files.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/assets/stream.h"
#include "engine/audio/dtype_sounds.h"
#include "engine/audio/sounds.h"
#include "engine/batches/batch_kinds.h"
#include "engine/batches/building_batch.h"
#include "engine/batches/holo_batch.h"
#include "engine/batches/uber_kinds.h"
#include "engine/core/thread.h"
#include "engine/gfx/device.h"
#include "engine/gfx/dtype_gfx.h"
#include "engine/gfx/gfx.h"
#include "fuzz/support/level_stack.h"
#include "game/play/ship_catalogue.h"
#include "platform/common/harness.h"
#include "platform/gfx/harness.h"
#include "platform/ui/harness.h"
#include "tests/engine/assets/mount_image.h"
#include "tools/database/adb_records.h"
#include "tools/database/adb_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes u64_bytes(u64 v) {
  Bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// A record laid out by offset.
struct Rec {
  Bytes b;
  explicit Rec(size_t n) : b(n, 0) {}
  Rec& put(size_t at, const void* v, size_t n) {
    if (b.size() < at + n) b.resize(at + n, 0);
    std::memcpy(b.data() + at, v, n);
    return *this;
  }
  Rec& u8(size_t at, uint8_t v) { return put(at, &v, 1); }
  Rec& u16(size_t at, uint16_t v) { return put(at, &v, 2); }
  Rec& u32(size_t at, uint32_t v) { return put(at, &v, 4); }
  Rec& u64(size_t at, uint64_t v) { return put(at, &v, 8); }
};

u32 hash_of(u16 type) {
  u32 n = 0;
  return dtype_rows(&n)[type - 1].hash;
}

// Records of every type with callbacks, each table in its own data file.
void typed_tables(adbw::Content& c) {
  u32 files = 0;
  auto file = [&] { return c.data_file("typed" + std::to_string(files++) + ".bin"); };
  auto one = [&](u16 type, std::vector<u64> keys, std::vector<Bytes> records, u32 align = 8) {
    c.add_records(hash_of(type), file(), keys, records, false, align);
  };
  auto two = [&](u16 type, std::vector<u64> keys, std::vector<adbw::TypedRecord> records, u32 align = 8) {
    const u32 main = file();
    c.add_typed(hash_of(type), main, file(), keys, records, align);
  };
  ddsw::Description d;
  d.width = 4;
  d.height = 4;
  Bytes dds;
  std::string error;
  adbw::dds_image(d, 1, &dds, &error);
  two(8, {0x801, 0x802}, {adbw::texture_image(dds), adbw::texture_image(dds)});
  two(9, {0x901}, {adbw::TypedRecord{adbw::texture_entry(dds), u64_bytes(0x801)}});
  one(11, {0xB01}, {adbw::vertex_declaration({{2, 16, 0, 0, 1, 0}, {4, 16, 0, 12, 3, 0}})});
  one(12, {0xC01}, {Bytes(48, 3)});
  one(13, {0xD01}, {adbw::index_data({0, 1, 2})});
  adbw::GeometryDesc g;
  g.declarations = {0xB01, 0};
  g.index_key = 0xD01;
  g.index_bytes = 6;
  g.streams = {{0xC01, 48}};
  adbw::GeometryDesc g2 = g;
  g2.second_streams = {{0xC01, 16}};
  two(14, {0xE01, 0xE02}, {adbw::geometry(g), adbw::geometry(g2)}, 16);
  two(20, {0x1401}, {adbw::TypedRecord{Bytes(16, 1), Bytes(8, 2)}});
  // The material kinds' sources as the link hands them to the kinds'
  // block builders (47, 50, 164, 160, 158, 161), each drawn by a material
  // of its own that the model's meshes draw with.
  one(47, {0x2F01}, {Rec(64).u64(8, 0x901).u64(16, 0x901).u64(24, 0x901).u64(32, 0x901).u32(56, 0x41800000u).u8(60, 0).b});
  one(50, {0x3201}, {Rec(16).u64(0, 0x901).b});
  one(164, {0xA401}, {Rec(40).u64(8, 0x901).u64(16, 0x901).u64(24, 0x901).u32(36, 0x41000000u).b});
  one(160, {0xA001}, {Rec(48).u64(0, 0x901).u32(8, 0x00808080u).u32(40, 0x3F800000u).b});
  one(158, {0x9E01}, {Rec(16).u64(0, 0x901).u32(8, 0xFF8040C0u).b});
  one(161, {0xA101}, {Bytes(8, 0)}, 1);
  two(10, {0xA01, 0xA02, 0xA03, 0xA04, 0xA05, 0xA06, 0xA07},
      {adbw::material({0x1401, 20, 1, 2}), adbw::material({0x2F01, 47}), adbw::material({0x3201, 50}),
       adbw::material({0xA401, 164}), adbw::material({0xA001, 160}), adbw::material({0x9E01, 158}),
       adbw::material({0xA101, 161})},
      16);
  adbw::ModelDesc m;
  m.materials = {0xA01, 0xA02, 0xA03, 0xA04, 0xA05, 0xA06, 0xA07};
  m.geometries = {0xE01, 0xE02};
  m.clips = {0x1101};
  m.nodes = {1, 2};
  m.layers = 0x1001;
  m.meshes = {{1, 0, 0, -1}, {2, 0, 1, 0}, {1, 1, 0, -1}, {1, 2, 0, -1}, {1, 3, 0, -1},
              {1, 4, 1, 0},  {1, 5, 0, -1}, {1, 6, 0, -1}};
  two(15, {0xF01}, {adbw::model(m)}, 16);
  one(16, {0x1001}, {Rec(72).u32(16, 32).u8(32 + 18, 1).u16(32 + 14, 1).u32(32 + 28, 64).b});
  one(17, {0x1101}, {Bytes(16, 0)});
  two(18, {0x1201}, {adbw::TypedRecord{Rec(48).u8(18, 1).u16(14, 1).u32(28, 32).b, u64_bytes(0x1001)}});
  one(41, {0x2901}, {u64_bytes(0x1201)});
  two(19, {0x1301}, {adbw::TypedRecord{Rec(64).u8(0, 2).b, Rec(16).u64(0, 0x2901).b}});
  two(24, {0x1801}, {adbw::TypedRecord{Rec(52).u8(0, 1).u32(44, 0xBF800000u).b, u64_bytes(0xF01)}}, 16);
  one(22, {0x1601}, {Rec(112).u32(24, 48).u32(28, 2).u32(32, 56).u16(44, 1).u8(57, 1).b}, 16);
  two(23, {0x1701}, {adbw::TypedRecord{Rec(80).u32(0, 12).u16(4, 1).u32(8, 76).u8(12, 4).b, u64_bytes(0x1601)}}, 16);
  one(25, {0x1901}, {Rec(80).u16(0, 1).u8(2, 1).u32(8, 12).u32(60, 4).b});
  two(26, {0x1A01}, {adbw::TypedRecord{Rec(72).u8(4, 1).u64(56, 0x1901).b, u64_bytes(0x1901)}});
  Rec set(68);
  set.u16(4, 1).u16(6, 1).u16(8, 1).u32(12, 40).u16(30, 1).u32(40, 0x01000003u).u8(44, 1);
  two(3, {0x301}, {adbw::TypedRecord{set.b, Rec(24).u64(0, 0x201).u32(8, 0).u32(12, 0x701).b}});
  one(2, {0x201}, {Bytes(8, 0)});
  one(7, {0x701}, {u64_bytes(0x401)});
  one(4, {0x401}, {Bytes(8, 0)});
  two(30, {0x1E01}, {adbw::TypedRecord{Rec(80).u8(0, 2).b, Rec(12).u32(4, 0x701).u32(8, 0x201).b}});
  one(52, {0x3401}, {Bytes(8, 0)});
  one(51, {0x3301}, {Rec(16).u64(0, 0x3401).b});
  const u32 samples = file();
  c.add_records(hash_of(27), samples, {0x1B01}, {Bytes(64, 5)}, false, 64);
  adbw::SoundDesc s;
  s.samples = 0x1B01;
  s.sample_count = 16;
  s.data_size = 64;
  two(28, {0x1C01}, {adbw::sound(s)});
  std::vector<adbw::CueEntry> entries(2);
  entries[1].sound = 1;
  two(29, {0x1D01}, {adbw::cue_definition(0, entries, {0x1C01})});
  one(32, {0x2001}, {Bytes(8, 0)});
  one(38, {0x2601}, {u64_bytes(0x1401)});
  one(96, {0x6001}, {Rec(96).u32(80, 88).u8(84, 1).b});
  one(115, {0x7301}, {Rec(24).u32(8, 16).u8(12, 1).b});
  Rec p163(64);
  for (u32 j = 0; j < 5; ++j) p163.u32(20 + 4 * j, 56);
  p163.u32(48, 56).u8(52, 1);
  one(163, {0xA301}, {p163.b});
  // A ship: its definition through a link to the model above, one row of
  // every list and an attachment of rig kind 2 and a plain one.
  one(44, {0x2C01}, {u64_bytes(0xF01)});
  one(85, {0x5501}, {Rec(40).u64(0, 0x2C01).u64(8, 0x2C01).u64(16, 0xF01).u64(24, 0x2C01).b});
  one(125, {0x7D01, 0x7D02}, {Rec(3).u8(0, 0).u16(1, 1).b, Rec(3).u8(0, 7).u16(1, 0).b}, 1);
  one(98, {0x6201}, {Rec(3).u8(0, 9).u16(1, 1).b}, 1);
  one(133, {0x8501}, {Rec(8).u16(2, 1).u32(4, 0x3F000000u).b}, 4);
  one(156, {0x9C01}, {Rec(16).u8(0, 1).u16(2, 0).b}, 4);
  one(97, {0x6101, 0x6102},
      {Rec(16).u64(0, 0x2C01).u8(8, 2).u16(10, 1).u32(12, 0x1301).b, Rec(16).u64(0, 0x2C01).u16(10, 0).b});
}

// The catalogue's record of every ship definition of the level (the first
// eight of each table); what it points at is read back.
void ship_catalogue_run() {
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  for (u32 t = 0; tables != nullptr && t < db->table_count; ++t) {
    const TypeTable& table = tables[t];
    if (table.type_id != kTypeShipDefinition || table.item_count == 0) continue;
    const u32* keys = table.keys.get(2 * u64{table.item_count});
    for (u32 i = 0; keys != nullptr && i < table.item_count && i < 8; ++i) {
      u8* const mark = mem_up_mark(&g_arena);
      const u64 key = u64{keys[2 * i + 1]} << 32 | keys[2 * i];
      ShipModelRecord rec{};
      game_ship_catalogue_build(&rec, &key, 1);
      volatile u32 sum = 0;
      for (u32 k = 0; k < rec.counts[0] && rec.effect_points != nullptr; ++k) sum = sum + rec.effect_points[k].bone;
      for (u32 k = 0; k < rec.counts[1] && rec.emitters != nullptr; ++k) sum = sum + rec.emitters[k].bone;
      for (u32 k = 0; k < rec.counts[2] && rec.spinning != nullptr; ++k) sum = sum + rec.spinning[k].bone;
      for (u32 k = 0; k < rec.counts[3] && rec.wobbling != nullptr; ++k) sum = sum + rec.wobbling[k].bone;
      for (u32 k = 0; k < rec.counts[4] && rec.attachments != nullptr; ++k) sum = sum + rec.attachments[k].bone;
      for (u32 k = 0; k < rec.bone_count && rec.rest_bones != nullptr; ++k) {
        sum = sum + static_cast<u32>(rec.rest_bones[k].r[0].x != 0.0f);
      }
      mem_up_restore(&g_arena, mark);
    }
  }
  g_ship_catalogue = ShipCatalogue{};
}

// The archive around a blob: preloaded, streamed and piece data files, a
// few resources, and the records of every type with callbacks.
Bytes archive_with(const Bytes& blob, Bytes* seed) {
  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  const int s = w.add_entry({"s", 2, 0, 0, 16, 0});
  const int p = w.add_entry({"p", 1, 0, 0, 16, 0});
  const u32 a = c.data_file("a.bin");
  const u32 st = c.data_file("s.bin", s);
  const u32 pc = c.data_file("p.bin", p);
  c.database().add_import("missing.bin");
  c.add_records(0xDD5D961Cu, a, {1}, {Bytes(224, 0)});
  c.add_records(0x7CE78358u, a, {2, 3, 4}, {u64_bytes(2), u64_bytes(3), u64_bytes(9)}, true);
  c.add_records(0x71267240u, st, {5, 6}, {Bytes(12, 1), Bytes(20, 2)});
  adbw::Table t;
  t.type_hash = 0x0BADF00Du;
  t.keys = {7, 8, 9};
  t.columns.push_back(adbw::Column::per_item({c.append(a, Bytes(4, 3)), c.append(st, Bytes(4, 4)), 0},
                                             {static_cast<u16>(a), static_cast<u16>(st), static_cast<u16>(pc)}));
  t.ranges = {0, 2, 3};
  t.named_index = {0, 1, 0};
  t.aux = {1, 2, 3};
  c.database().add_table(t);
  typed_tables(c);
  c.database().add_named(0x10, Bytes{'x'});
  c.database().add_named(0x20, Bytes{'y'});
  c.resource("m/a.ana", Bytes(8, 1));
  c.resource("b.scn", Bytes(8, 2), s);
  c.resource("m/p.ana", Bytes(24, 5), p);  // a "/rfr" piece for the group layout
  Bytes valid;
  c.build_blob(&valid);
  if (seed != nullptr) *seed = valid;
  c.place(blob.empty() ? valid : blob);
  Bytes file;
  w.build(&file);
  return file;
}

// Item data is either null (not in memory) or inside a preloaded entry.
void check_item_data(const u8* data) {
  if (data == nullptr) return;
  const WadFileEntry* files = wad_files(&g_wad);
  for (i32 i = 0; files != nullptr && i < g_wad.header->file_count; ++i) {
    const u8* entry = g_wad.preload[i];
    if (entry != nullptr && data >= entry && data <= entry + files[i].memory_size) return;
  }
  __builtin_trap();
}

const Bytes& valid_blob() {
  static const Bytes blob = [] {
    Bytes b;
    archive_with({}, &b);
    return b;
  }();
  return blob;
}

const Bytes& valid_archive() {
  static const Bytes file = archive_with({}, nullptr);
  return file;
}

u8* g_input_mark = nullptr;


// Frames run after the passes: enough for a loss in any of the first ones
// and the most "not resettable" answers a schedule asks for.
constexpr u8 kScheduledFrames = 4;
constexpr u8 kFramesRun = kScheduledFrames + 4;

// Where a loss happens; the schedule byte's low nibble (values past the
// last point lose nothing).
enum LossPoint : u8 {
  kLoseNever,
  kLoseBeforeLink,
  kLoseAfterLink,
  kLoseAfterInstantiate,
  kLoseAfterUninstantiate,
  kLoseBeforeFrame0,  // to kLoseBeforeFrame0 + 3
  kLoseInsideFrame0 = kLoseBeforeFrame0 + kScheduledFrames,
};

struct LossSchedule {
  u8 point[2];
  u8 checks[2];  // "not resettable" answers before the device can be reset
};

LossSchedule schedule_of(const uint8_t* bytes, size_t n) {
  LossSchedule s{};
  for (size_t i = 0; i < 2 && i < n; ++i) {
    s.point[i] = bytes[i] & 0xF;
    s.checks[i] = (bytes[i] >> 4) & 3;
  }
  return s;
}

void lose_at(const LossSchedule& s, u8 point) {
  for (u32 i = 0; i < 2; ++i) {
    if (s.point[i] == point) plat::harness::gfx_lose_now(s.checks[i]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvfuzz::level_stack_init("database");
  // The material kinds, so the link builds their blocks, feature bits and
  // marks from the archive's sources.
  TypeHandler kinds{};
  batch_k47_start(&kinds, 1);
  batch_k50_start(&kinds, 1);
  batch_k164_start(&kinds, 1);
  batch_k160_start(&kinds, 1);
  batch_building_start(&kinds, 1);
  batch_holo_start(&kinds, 1);
  g_input_mark = mem_up_mark(&g_arena);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  const LossSchedule loss = schedule_of(data + 1, size - 1);
  const uint8_t* const rest = data + (size < 3 ? size : 3);
  const size_t n = size - static_cast<size_t>(rest - data);
  Bytes file;
  if (data[0] == 0) {
    const Bytes blob(rest, rest + n);
    if (blob.empty()) return 0;
    file = archive_with(blob, nullptr);
  } else if (data[0] == 1) {
    file = valid_archive();
    u32 block = 0;
    std::memcpy(&block, file.data() + 8, 4);
    if (block >= file.size()) return 0;
    for (size_t i = 0; i + 5 <= n; i += 5) {
      u32 at;
      std::memcpy(&at, rest + i, 4);
      file[block + at % (file.size() - block)] = rest[i + 4];
    }
  } else {
    Bytes blob = valid_blob();
    for (size_t i = 0; i + 5 <= n; i += 5) {
      u32 at;
      std::memcpy(&at, rest + i, 4);
      blob[at % blob.size()] = rest[i + 4];
    }
    file = archive_with(blob, nullptr);
  }
  mem_up_restore(&g_arena, g_input_mark);
  audio_sound_table_init();
  if (zvtest::mount_image(file)) {
    g_app_phase = kAppPhaseMounting;
    lose_at(loss, kLoseBeforeLink);
    asset_link_level();
    if (g_link_report.outcome == LinkOutcome::Linked) {
      lose_at(loss, kLoseAfterLink);
      const AdbSummary s = adb_summary();
      const AssetHash* hash = g_level_scope.hash;
      for (u32 b = 0; hash != nullptr && hash->buckets != nullptr && b <= hash->mask; ++b) {
        for (const AssetHashNode* n = hash->buckets[b]; n != nullptr; n = n->next) {
          check_item_data(asset_handle_item(n->handle, 0, &g_level_scope));
          check_item_data(asset_handle_item(n->handle, 1, &g_level_scope));
          asset_handle_aux(&g_level_scope, n->handle);
          u32 count = 0;
          u8* const before = mem_up_mark(&g_arena);
          dtype_gather_by_type(1, &n->handle, &count);
          mem_up_restore(&g_arena, before);
        }
      }
      ship_catalogue_run();
      // The group layout ran in the link; its groups stream (without a
      // request here: every run fails, and the machine still completes).
      asset_stream_wait();
      if (g_asset_stream.state != kStreamDone) __builtin_trap();
      for (u32 g = 0; g < g_asset_stream.group_count; ++g) {
        const LevelGroup& lg = g_asset_stream.groups[g];
        for (u32 r = 0; r < lg.run_count; ++r) {
          const GroupRun& run = lg.runs[r];
          if (run.pieces[run.piece_count].archive_offset != run.archive_offset + run.archive_length) __builtin_trap();
        }
      }
      asset_resource_id("m", "a", ".ana");
      asset_resource_id("", "b", ".scn");
      if (s.items > 0) asset_link_instantiate_types(1);
      lose_at(loss, kLoseAfterInstantiate);
      asset_link_uninstantiate_pass();
      lose_at(loss, kLoseAfterUninstantiate);
      // The buffers refill from the level's records through a reset.
      for (u8 f = 0; f < kFramesRun; ++f) {
        if (f < kScheduledFrames) lose_at(loss, static_cast<u8>(kLoseBeforeFrame0 + f));
        gfx_device_frame_check();
        if (f == 0) lose_at(loss, kLoseInsideFrame0);
        gfx_frame_end();
      }
      gfx_device_frame_check();
      if (g_gfx.device == nullptr || g_gfx.lost || g_gfx.removed) __builtin_trap();
      zvfuzz::release_level();
    }
    asset_level_shutdown();
  }
  g_wad = WadArchive{};
  g_level_scope = AssetScope{};
  g_asset_stream = AssetStreamState{};
  adb_reset();
  mem_up_restore(&g_arena, g_input_mark);
  return 0;
}
