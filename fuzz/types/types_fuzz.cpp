// The game's type handlers over levels built with our writers and then
// patched by the input: fixed fonts with their size steps and pages,
// placed-model sets of types 33 and 36 (models, shape links, aliases,
// named node matrices), the type-38 flag and the named sound-cue
// references (type 46) with their definitions. Whatever the link accepts,
// the handlers bind, start, load in both passes, update, draw, end the
// link and the swap and shut down without reading or writing outside the
// arena's records, the node pool or the cue tables, and every count they
// keep stays inside its table.
//
// Input: one byte picks the level (low bits) and where the patches go
// (bit 7: the archive's data, the records' data files included; else the
// database blob alone); then 5-byte patches {u32 offset, u8 value}.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sanitizer/lsan_interface.h>

#include "engine/anim/anim.h"
#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/files.h"
#include "engine/assets/font_fixed.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/audio/cue_pools.h"
#include "engine/audio/dtype_sounds.h"
#include "engine/audio/sounds.h"
#include "engine/batches/batch_kinds.h"
#include "engine/core/arena.h"
#include "engine/core/thread.h"
#include "engine/gfx/dtype_gfx.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/model.h"
#include "engine/input/input.h"
#include "engine/text/fonts.h"
#include "fuzz/support/level_stack.h"
#include "game/play/type_handlers.h"
#include "platform/common/harness.h"
#include "platform/gfx/harness.h"
#include "platform/ui/harness.h"
#include "tests/engine/assets/mount_image.h"
#include "tools/archive/wad_writer.h"
#include "tools/database/adb_records.h"
#include "tools/database/adb_writer.h"

namespace {

using Bytes = std::vector<uint8_t>;

u32 hash_of(u16 type) {
  u32 n = 0;
  return dtype_rows(&n)[type - 1].hash;
}

std::string hex(u64 v) {
  char b[24];
  std::snprintf(b, sizeof(b), "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

constexpr u32 kFixedNames[5] = {0x00416944u, 0x50FF3148u, 0x0D597473u, 0xCD1ABAB6u, 0xCD247B68u};
constexpr u64 kModelKey = 0x4D4F444C00000001ull;
constexpr u64 kShapeKey = 0x5348504500000001ull;
constexpr u32 kShapeLinkLow = 0x2e973df6u;

// Texture entries (type 9) and a data pair (type 20): the fonts' pages.
std::string pages_desc() {
  std::string d = "table " + hex(hash_of(9)) + " form=strided data=t/entries.bin second=t/entry_keys.bin second-form=strided\n";
  for (u32 i = 0; i < 3; ++i) {
    d += "item " + hex(0x454E545200000001ull + i) + " u16:0xFFFF u16:" + std::to_string(0x11 + i) +
         " u32:0 u32:0x0E0A0A49 u32:7 u32:8 u32:9\nsecond u64:0\n";
  }
  d += "table " + hex(hash_of(20)) + " data=t/pairs.bin second=t/pair_keys.bin\n";
  d += "item 0x5041495200000001 u32:0xAAAA0001 u32:0xAAAA0002\nsecond u32:0xBBBB0001 u32:0xBBBB0002\n";
  return d;
}

// Five fixed fonts and one other (type 26) with their size steps (type 25):
// pages of both kinds, more pages than keys, more than a step holds.
std::string fonts_desc() {
  struct Font {
    u32 name;
    std::vector<std::pair<u8, u8>> steps;  // pages, smooth
    std::vector<u64> pages;
    u32 own_params;
    int key_count;
  };
  const u64 e0 = 0x454E545200000001ull;
  const std::vector<Font> fonts = {
      {kFixedNames[0], {{1, 1}}, {e0}, 0, -1},
      {kFixedNames[1], {{2, 0}, {1, 1}}, {e0, e0 + 1, e0 + 2}, 0, -1},
      {kFixedNames[2], {{1, 0}}, {0x5041495200000001ull}, 0, -1},
      {kFixedNames[3], {{4, 1}}, {e0 + 2, e0 + 1, e0, e0 + 2}, 0xC0DE0004u, -1},
      {kFixedNames[4], {{2, 0}}, {e0 + 1, e0 + 2}, 0xC0DE0005u, 1},
      {0x12345678u, {{1, 1}}, {e0}, 0, -1},
  };
  std::string steps = "table " + hex(hash_of(25)) + " data=t/steps.bin align=4\n";
  std::string main = "table " + hex(hash_of(26)) + " data=t/fonts.bin second=t/font_keys.bin\n";
  for (size_t i = 0; i < fonts.size(); ++i) {
    const Font& f = fonts[i];
    const u64 steps_key = 0x5354455000000001ull + i;
    steps += "item " + hex(steps_key) + " u16:0 u8:" + std::to_string(f.steps.size()) + " u8:0 u32:0";
    for (size_t s = 0; s < f.steps.size(); ++s) steps += " ref:s" + std::to_string(s);
    for (size_t s = 0; s < f.steps.size(); ++s) {
      steps += " mark:s" + std::to_string(s) + " f32:20 f32:16 f32:4 zero:12 u16:64 u16:64 u8:" +
               std::to_string(f.steps[s].first) + " u8:" +
               std::to_string(f.steps[s].second) + " zero:18";
    }
    steps += "\n";
    const int count = f.key_count >= 0 ? f.key_count : static_cast<int>(f.pages.size());
    main += "item " + hex(0x464F4E5400000001ull + i) + " u32:" + hex(f.name) + " u8:" + std::to_string(count) +
            " zero:3 u32:0 u32:" + hex(f.own_params) + " zero:40";
    for (u64 k : f.pages) main += " u64:" + hex(k);
    main += "\nsecond u64:" + hex(steps_key) + "\n";
  }
  return steps + main;
}

std::string matrices(std::initializer_list<int> translations_x) {
  std::string s;
  for (int x : translations_x) {
    s += " f32:1 f32:0 f32:0 f32:" + std::to_string(x) + " f32:0 f32:1 f32:0 f32:0 f32:0 f32:0 f32:1 f32:0";
  }
  return s;
}

// A model of one mesh, a shape (type 23), model links (type 44), a shape
// link (type 40), an alias, two named entries of node matrices, and
// placed-model sets of types 33 and 36 whose items reach them or not.
void placed(wadw::ArchiveWriter* w, adbw::Content* c, u32* files) {
  auto file = [&] { return c->data_file("p" + std::to_string((*files)++) + ".bin"); };
  adbw::MaterialDesc m;
  m.kind = 7;
  const u32 mat = file();
  c->add_typed(hash_of(10), mat, file(), {0x4D41544C00000001ull}, {adbw::material(m)}, 16);
  adbw::GeometryDesc g;
  g.bounds = {1, 1, 1, 1};
  const u32 geo = file();
  c->add_typed(hash_of(14), geo, file(), {0x47454F4D00000001ull}, {adbw::geometry(g)}, 16);
  adbw::ModelDesc md;
  md.materials = {0x4D41544C00000001ull};
  md.geometries = {0x47454F4D00000001ull};
  md.meshes = {{0, 0, 0, -1}};
  const u32 mod = file();
  c->add_typed(hash_of(15), mod, file(), {kModelKey}, {adbw::model(md)}, 16);
  std::string d;
  d += "table " + hex(hash_of(23)) + " data=t/shapes.bin align=16\n";
  d += "item " + hex(kShapeKey) + " ref:e u16:0 u16:0 ref:n mark:e mark:n zero:4\n";
  d += "table " + hex(hash_of(44)) + " form=strided data=t/model_links.bin\n";
  d += "item 0x1100000001 u64:" + hex(kModelKey) + "\n";
  d += "item 0x2200000001 u64:" + hex(kModelKey) + "\n";
  d += "table " + hex(hash_of(40)) + " form=strided data=t/shape_links.bin\n";
  d += "item " + hex(asset_key(kShapeLinkLow, 0x11)) + " u64:" + hex(kShapeKey) + "\n";
  d += "table " + hex(kAliasTypeHash) + " form=strided data=t/aliases.bin\n";
  d += "item 0x3300000001 u64:0x2200000001\n";
  d += "named 0x4E414D31" + matrices({10, 20}) + "\nnamed 0x4E414D32" + matrices({30}) + "\n";
  d += "table " + hex(hash_of(33)) + " form=strided data=t/placed.bin\n";
  d += "item 0x50000001 u64:0x1100000001\nitem 0x50000002 u64:0x3300000001\nitem 0x50000003 u64:0x9900000001\n";
  d += "table " + hex(hash_of(36)) + " form=strided data=t/placed36.bin\n";
  d += "item 0x60000001 named=0 aux=1 u64:0x1100000001\nitem 0x60000002 named=1 aux=0 u64:0x2200000001\n";
  d += "item 0x60000003 named=0 aux=2 u64:0x2200000001\nitem 0x60000004 named=1 aux=1 u64:0x1100000001\n";
  adbw::add_description(w, c, d);
}

// Definitions (type 29), another type's item (32), references (type 46)
// of three of the game's cue rows and of no row, and the type-38 items.
void cues(adbw::Content* c, u32* files) {
  auto file = [&] { return c->data_file("c" + std::to_string((*files)++) + ".bin"); };
  auto reference = [](u64 target, f32 rate, f32 volume) {
    Bytes b(24, 0);
    std::memcpy(b.data(), &target, 8);
    std::memcpy(b.data() + 8, &rate, 4);
    std::memcpy(b.data() + 12, &volume, 4);
    return b;
  };
  std::vector<adbw::CueEntry> entries(1);
  const u32 defs = file();
  c->add_typed(hash_of(29), defs, file(), {0x2900000001ull, 0x2900000002ull},
               {adbw::cue_definition(0, entries, {}), adbw::cue_definition(0, entries, {})});
  c->add_records(hash_of(32), file(), {0x3200000001ull}, {Bytes(8, 0)});
  const GameCueRow* rows = game_cue_rows();
  c->add_records(hash_of(46), file(), {rows[0].key, rows[52].key, rows[66].key, 0x4600000099ull},
                 {reference(0x2900000002ull, 1.0f, 0.5f), reference(0x2900000001ull, 0.75f, 0.25f),
                  reference(0x3200000001ull, 1.0f, 1.0f), reference(0x2900000001ull, 1.0f, 1.0f)});
  c->add_records(hash_of(38), file(), {0x3800000001ull}, {Bytes(8, 0)}, true);
}

// The levels the first byte picks from: everything, then each part alone.
constexpr u32 kLevels = 4;

struct Level {
  Bytes archive;    // the archive around the database blob
  u32 block = 0;    // the archive's header block size
  size_t blob = 0;  // where the blob lies in the archive
  size_t blob_size = 0;
};

bool build(u32 which, Level* out) {
  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  u32 files = 0;
  std::string d;
  if (which == 0 || which == 1) d += pages_desc() + fonts_desc();
  if (!d.empty() && !adbw::add_description(&w, &c, d)) return false;
  if (which == 0 || which == 2) placed(&w, &c, &files);
  if (which == 0 || which == 3) cues(&c, &files);
  if (!c.error().empty()) return false;
  Bytes blob;
  if (!c.build_blob(&blob)) return false;
  if (blob.empty() || !c.place(blob)) return false;
  Bytes file;
  if (!w.build(&file) || file.size() < 12) return false;
  out->archive = file;
  std::memcpy(&out->block, file.data() + 8, 4);
  // The blob is stored as it is, in an entry of its own.
  const auto at = std::search(file.begin() + out->block, file.end(), blob.begin(), blob.end());
  if (at == file.end()) return false;
  out->blob = static_cast<size_t>(at - file.begin());
  out->blob_size = blob.size();
  return out->block < file.size();
}

const Level& level(u32 which) {
  static std::vector<Level> levels = [] {
    std::vector<Level> l(kLevels);
    for (u32 i = 0; i < kLevels; ++i) {
      if (!build(i, &l[i])) __builtin_trap();  // our writers must take our own levels
    }
    return l;
  }();
  return levels[which];
}

BatchKind* g_kind = reinterpret_cast<BatchKind*>(&g_kind);
BatchKind* find_kind(u32) { return g_kind; }
void draw_records(BatchKind*, void*, ModelDrawRecord* first, u32 count, u32, u32) {
  volatile u32 sum = 0;
  for (u32 i = 0; i < count; ++i) sum = sum + first[i].mesh_word;
}
const ModelKindOps kOps = {find_kind, nullptr, nullptr, draw_records};

u8* g_input_mark = nullptr;


}  // namespace

// The level links as the game's does: with every subsystem's data-type
// callbacks over a live graphics stand-in.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zvfuzz::level_stack_init("types");
  g_model_kind_ops = &kOps;
  for (u32 i = 0; i < kLevels; ++i) level(i);
  g_input_mark = mem_up_mark(&g_arena);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (1u << 16)) return 0;
  const Level& base = level(data[0] % kLevels);
  Bytes file = base.archive;
  const size_t first = data[0] & 0x80 ? base.block : base.blob;
  const size_t span = data[0] & 0x80 ? file.size() - base.block : base.blob_size;
  for (size_t i = 1; i + 5 <= size; i += 5) {
    u32 at;
    std::memcpy(&at, data + i, 4);
    file[first + at % span] = data[i + 4];
  }

  mem_up_restore(&g_arena, g_input_mark);
  audio_sound_table_init();
  cue_pools_init(16, 16, 1, 1);
  cue_binding_table_init();
  text_font_slots_clear();
  std::memset(g_input_button_maps, 0, sizeof(g_input_button_maps));
  if (zvtest::mount_image(file)) {
    g_app_phase = kAppPhaseMounting;
    asset_link_level();
    if (g_link_report.outcome == LinkOutcome::Linked) {
      asset_stream_wait();
      game_type_handlers_bind();
      if (g_type_bound.count > kTypePairs) __builtin_trap();
      game_type_handlers_start();
      game_type_handlers_load(0);
      game_type_handlers_load(1);
      game_type_handlers_link_end();
      for (u32 pass = 0; pass < 3; ++pass) game_type_handlers_update(pass);
      game_type_handlers_draw();
      game_type_handlers_swap_end();
      // Every node the sets took is one of the pool's, counted once.
      u32 active = 0;
      for (const GameNode* n = g_game_node_pool.active; n != nullptr; n = n->next) {
        if (n < g_game_node_pool.nodes || n >= g_game_node_pool.nodes + kGameNodes || ++active > kGameNodes) {
          __builtin_trap();
        }
      }
      for (u32 r = 0; r < kGameCueRows; ++r) {
        const i32 cue = g_cues.bindings[r].cue;
        if (cue >= 0 && cue_record(cue) == nullptr) __builtin_trap();
      }
      game_type_handlers_shutdown();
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
