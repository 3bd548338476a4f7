// Asset databases from arbitrary bytes, linked in an archive mounted from
// memory: the load must refuse anything unsafe before it changes a byte,
// and whatever it accepts must link, answer lookups and shut down without
// reading or writing outside the arena.
//
// Item data must be null or lie inside preloaded data.
//
// An input whose first byte is 0 is the blob itself. Any other input is a
// list of 5-byte patches {u32 offset, u8 value} applied to a valid blob of
// every column form, which reaches the deeper checks quickly.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "tests/engine/assets/mount_image.h"
#include "tools/database/adb_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes u64_bytes(u64 v) {
  Bytes b(8);
  std::memcpy(b.data(), &v, 8);
  return b;
}

// The archive around a blob: preloaded, streamed and piece data files and
// a few resources.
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
  c.database().add_named(0x10, Bytes{'x'});
  c.database().add_named(0x20, Bytes{'y'});
  c.resource("m/a.ana", Bytes(8, 1));
  c.resource("b.scn", Bytes(8, 2), s);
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

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  dtype_registry_build();
  g_link_print = false;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 20)) return 0;
  Bytes blob;
  if (data[0] == 0) {
    blob.assign(data + 1, data + size);
    if (blob.empty()) return 0;
  } else {
    blob = valid_blob();
    for (size_t i = 1; i + 5 <= size; i += 5) {
      u32 at;
      std::memcpy(&at, data + i, 4);
      blob[at % blob.size()] = data[i + 4];
    }
  }
  u8* const mark = mem_up_mark(&g_arena);
  if (zvtest::mount_image(archive_with(blob, nullptr))) {
    g_app_phase = kAppPhaseMounting;
    asset_link_level();
    if (g_link_report.outcome == LinkOutcome::Linked) {
      const AdbSummary s = adb_summary();
      for (u64 key = 0; key < 12; ++key) {
        const AssetHashNode* n = asset_hash_find(key, g_level_scope.hash, &g_level_scope);
        if (n == nullptr) continue;
        check_item_data(asset_handle_item(n->handle, 0, &g_level_scope));
        check_item_data(asset_handle_item(n->handle, 1, &g_level_scope));
        asset_handle_aux(&g_level_scope, n->handle);
        u32 count = 0;
        u8* const before = mem_up_mark(&g_arena);
        dtype_gather_by_type(1, &n->handle, &count);
        mem_up_restore(&g_arena, before);
      }
      asset_resource_id("m", "a", ".ana");
      asset_resource_id("", "b", ".scn");
      if (s.items > 0) asset_link_instantiate_types(1);
      asset_link_uninstantiate_pass();
    }
    asset_level_shutdown();
  }
  g_wad = WadArchive{};
  g_level_scope = AssetScope{};
  g_asset_stream = AssetStreamState{};
  adb_reset();
  mem_up_restore(&g_arena, mark);
  return 0;
}
