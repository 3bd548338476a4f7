// The game's type handlers over levels written with the description format
// of our database writer: fixed fonts in slots 1 to 5 with their glyph
// samplers, a level without the five names, the resident closure of the
// fixed fonts, placed-model sets of types 33 and 36 with their nodes, the
// type-33 draw, the type-38 flag, the sound-cue binding, and the binding's
// load passes; the glow vertex.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/assets/font_fixed.h"
#include "engine/core/bits.h"
#include "engine/input/input.h"
#include "engine/render/procedural.h"
#include "engine/text/fonts.h"
#include "engine/ui/level/string_table.h"
#include "game/play/game_module.h"
#include "game/play/glow.h"
#include "game/play/type_handlers.h"
#include "tests/engine/assets/datatypes_fixture.h"

namespace {

using dttest::Level;

// Type-name hashes of the registry.
constexpr u32 kHashEntry = 0x673F713Cu;     // 9
constexpr u32 kHashPair = 0x69DC95B5u;      // 20
constexpr u32 kHashShape = 0x1671997Eu;     // 23
constexpr u32 kHashSteps = 0x3948BE09u;     // 25
constexpr u32 kHashFont = 0x3948FB8Eu;      // 26
constexpr u32 kHashPlaced = 0x525A2DB9u;    // 33
constexpr u32 kHashPlaced36 = 0x043D5381u;  // 36
constexpr u32 kHashLed = 0x77DC9801u;       // 38
constexpr u32 kHashShapeLink = 0xC185C841u; // 40
constexpr u32 kHashModelLink = 0x3AB97C35u; // 44
constexpr u32 kHashCueNames = 0x3B2658ADu;  // 46
constexpr u32 kShapeLinkLow = 0x2e973df6u;

constexpr u32 kFixedNames[5] = {0x00416944u, 0x50FF3148u, 0x0D597473u, 0xCD1ABAB6u, 0xCD247B68u};

std::string hex(u64 v) {
  char b[24];
  std::snprintf(b, sizeof(b), "0x%llX", static_cast<unsigned long long>(v));
  return b;
}

// Texture entries E1-E3: their sampler words and three words after them.
constexpr u32 kEntryWords[3] = {0x0E0A0A49u, 0x1E0810D2u, 0x02FFFFFFu};
u64 entry_key(u32 i) { return 0x454E545200000001ull + i; }
u64 pair_key(u32 i) { return 0x5041495200000001ull + i; }

std::string entries_desc() {
  std::string d = "table " + hex(kHashEntry) + " form=strided data=t/entries.bin second=t/entry_keys.bin second-form=strided\n";
  for (u32 i = 0; i < 3; ++i) {
    d += "item " + hex(entry_key(i)) + " u16:0xFFFF u16:" + std::to_string(0x11 + i) + " u32:0 u32:" + hex(kEntryWords[i]) +
         " u32:7 u32:8 u32:9\nsecond u64:0\n";
  }
  d += "table " + hex(kHashPair) + " data=t/pairs.bin second=t/pair_keys.bin\n";
  d += "item " + hex(pair_key(0)) + " u32:0xAAAA0001 u32:0xAAAA0002\nsecond u32:0xBBBB0001 u32:0xBBBB0002\n";
  return d;
}

struct Step {
  u8 pages;
  u8 smooth;
};
struct Font {
  u32 name;
  std::vector<Step> steps;
  std::vector<u64> pages;  // page keys
  u32 own_params = 0;      // first word of the font's own block
  int key_count = -1;      // the count byte (-1: the page keys given)
  u16 first_code = 0;      // the character map: its first code and entries
  std::vector<u16> map;    // (each step then holds one glyph record)
};

// The fonts (type 26) and their size steps (type 25), font i's steps under
// key 0x5354455000000001 + i.
std::string fonts_desc(const std::vector<Font>& fonts) {
  std::string steps = "table " + hex(kHashSteps) + " data=t/steps.bin align=4\n";
  std::string main = "table " + hex(kHashFont) + " data=t/fonts.bin second=t/font_keys.bin\n";
  for (size_t i = 0; i < fonts.size(); ++i) {
    const Font& f = fonts[i];
    const u64 steps_key = 0x5354455000000001ull + i;
    steps += "item " + hex(steps_key) + " u16:0 u8:" + std::to_string(f.steps.size()) + " u8:0 u16:" +
             std::to_string(f.first_code) + " u16:" + std::to_string(f.map.size());
    for (size_t s = 0; s < f.steps.size(); ++s) steps += " ref:s" + std::to_string(s);
    for (u16 g : f.map) steps += " u16:" + std::to_string(g);
    if (f.map.size() % 2 != 0) steps += " zero:2";
    for (size_t s = 0; s < f.steps.size(); ++s) {
      steps += " mark:s" + std::to_string(s) + " f32:20 f32:16 f32:4 zero:12 u16:64 u16:64 u8:" +
               std::to_string(f.steps[s].pages) + " u8:" +
               std::to_string(f.steps[s].smooth) + " zero:2";
      if (!f.map.empty()) steps += " zero:20";  // glyph 0
      steps += " zero:16";  // the loader reads 48 bytes and the glyphs from a step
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

bool add(Level& level, const std::string& text) {
  if (!adbw::add_description(&level.w, &level.c, text)) {
    ADD_FAILURE() << level.c.error();
    return false;
  }
  return true;
}

u32 rewritten(u32 word, bool smooth) {
  const u32 mask = 0x1FFu | (0x3Fu << 9) | (0x1Fu << 19);
  return (word & ~mask) | 4u | (4u << 3) | ((smooth ? 10u : 5u) << 9) | (1u << 19);
}

class TypeHandlers : public dttest::DataTypes {
 protected:
  void SetUp() override {
    dttest::DataTypes::SetUp();
    text_font_slots_clear();
    g_font_fixed_counts = FontFixedCounts{};
    g_placed_counts = PlacedModelCounts{};
    g_sound_cues_counts = SoundCuesBindCounts{};
    std::memset(g_input_button_maps, 0, sizeof(g_input_button_maps));
  }
  // Binds the handlers and runs the walks of hooks 1 and 2.
  void run_link_hooks() {
    game_type_handlers_bind();
    game_type_handlers_start();
    game_node_pool_init(&g_game_node_pool);
    game_type_handlers_load(0);
  }
  TypeTable* table_of(u16 type) {
    const u32 t = g_type_table_map != nullptr ? g_type_table_map[type] : 255;
    return t == 255 ? nullptr : dttest::table_at(t);
  }
};

TEST_F(TypeHandlers, FixedFontsFillSlotsOneToFiveWithGlyphSamplersAndDataPairs) {
  Level level;
  std::vector<Font> fonts = {
      {kFixedNames[0], {{1, 1}}, {entry_key(0)}},
      {kFixedNames[1], {{2, 0}, {1, 1}}, {entry_key(0), entry_key(1), entry_key(2)}},
      {kFixedNames[2], {{1, 0}}, {pair_key(0)}},
      // Four pages in one step: the fourth is ignored.
      {kFixedNames[3], {{4, 1}}, {entry_key(2), entry_key(1), entry_key(0), entry_key(2)}, 0xC0DE0004u},
      // Two pages but one key: the second is read nowhere.
      {kFixedNames[4], {{2, 0}}, {entry_key(1), entry_key(2)}, 0xC0DE0005u, 1},
  };
  ASSERT_TRUE(add(level, entries_desc() + fonts_desc(fonts)));
  ASSERT_TRUE(link(level));
  run_link_hooks();

  EXPECT_EQ(g_font_fixed_counts.bound, 5u);
  EXPECT_EQ(g_font_fixed_counts.pages_ignored, 2u);
  EXPECT_EQ(g_font_slot_count, 6u);
  const u8 flags[5] = {1, 1, 0, 1, 1};
  for (u32 i = 0; i < 5; ++i) {
    const FontSlot* s = text_font_slot(i + 1);
    EXPECT_EQ(s->name_hash, kFixedNames[i]) << i;
    EXPECT_NE(s->resource, nullptr) << i;
    EXPECT_EQ(s->flags, flags[i]) << i;
    EXPECT_EQ(s->selection_key, i == 2 ? 1 : 0) << "only the texture-paged fonts are selectable " << i;
    u32 first_param = 0;
    std::memcpy(&first_param, s->params, 4);
    if (i < 3) {
      EXPECT_EQ(std::memcmp(s->params, g_font_default_params, kFontParamsBytes), 0) << i;
    } else {
      EXPECT_EQ(first_param, 0xC0DE0001u + i) << "the font's own block " << i;
    }
  }
  // Pages: the entry copied, its sampler word rewritten for glyphs.
  struct Page {
    u32 slot, step, page, entry;
    bool smooth;
  } pages[] = {{1, 0, 0, 0, true},  {2, 0, 0, 0, false}, {2, 0, 1, 1, false}, {2, 1, 0, 2, true},
               {4, 0, 0, 2, true},  {4, 0, 1, 1, true},  {4, 0, 2, 0, true},  {5, 0, 0, 1, false}};
  for (const Page& p : pages) {
    const u8* b = text_font_slot(p.slot)->steps[p.step].pages[p.page].bytes;
    EXPECT_EQ(core_load<u16>(b + 2), 0x11 + p.entry) << p.slot << "/" << p.step << "/" << p.page;
    EXPECT_EQ(core_load<u32>(b + 8), rewritten(kEntryWords[p.entry], p.smooth)) << p.slot << "/" << p.step << "/" << p.page;
    EXPECT_EQ(core_load<u32>(b + 12), 7u);
    EXPECT_EQ(core_load<u32>(b + 20), 9u);
  }
  // Address 4 in U and V even where the entry said otherwise, W 0.
  EXPECT_EQ(core_load<u32>(text_font_slot(1)->steps[0].pages[0].bytes + 8) & 0x1FF, 0x24u);
  const u8 zero[kFontPageBytes] = {};
  EXPECT_EQ(std::memcmp(text_font_slot(5)->steps[0].pages[1].bytes, zero, kFontPageBytes), 0);
  // Font 3's pages are data pairs: the pair item's two records.
  const u8* pair = text_font_slot(3)->steps[0].pages[0].bytes;
  EXPECT_EQ(core_load<u32>(dtype_at(core_load<u32>(pair))), 0xAAAA0001u);
  EXPECT_EQ(core_load<u32>(dtype_at(core_load<u32>(pair + 4))), 0xBBBB0001u);
}

// Slot 2's font is its own size-step item: the binding keeps that item's
// bytes (not the rest of the import, where the next fonts' items follow),
// and the missing-glyph filter reads its map: "B" has no glyph, "D" lies
// past the map's three codes.
TEST_F(TypeHandlers, TheGlyphFilterReadsSlotTwosOwnItem) {
  Level level;
  std::vector<Font> fonts = {
      {kFixedNames[0], {{1, 1}}, {entry_key(0)}},
      {kFixedNames[1], {{1, 1}, {1, 1}}, {entry_key(0), entry_key(1)}, 0, -1, 'A', {0, 0xFFFF, 0}},
      {kFixedNames[2], {{1, 0}}, {pair_key(0)}},
      {kFixedNames[3], {{1, 1}}, {entry_key(2)}},
      {kFixedNames[4], {{1, 1}}, {entry_key(1)}},
  };
  ASSERT_TRUE(add(level, entries_desc() + fonts_desc(fonts)));
  ASSERT_TRUE(link(level));
  run_link_hooks();
  const FontSlot* s = text_font_slot(2);
  ASSERT_NE(s->resource, nullptr);
  // Header 8, two step references 8, the map 6 and 2 of padding, two
  // steps of 32 with one glyph record of 20 and 16 bytes after each.
  EXPECT_EQ(s->resource_bytes, 8u + 8u + 8u + 2u * (32u + 20u + 16u));
  EXPECT_EQ(s->char_count, 3u);
  char text[] = "ABC\nD";
  text_filter_missing_glyphs(text);
  EXPECT_STREQ(text, "A_C\n_");
}

// A damaged font table: font 5's name changed (it is not found) and a page
// key of font 1 names no texture entry. Each is counted and named.
TEST_F(TypeHandlers, AFixedFontNotFoundAndAPageKeyNamingNothingAreNamed) {
  Level level;
  ASSERT_TRUE(add(level, entries_desc() + fonts_desc({{kFixedNames[0], {{2, 1}}, {entry_key(0), entry_key(7)}},
                                                      {kFixedNames[1], {{1, 0}}, {entry_key(1)}},
                                                      {kFixedNames[2], {{1, 0}}, {pair_key(0)}},
                                                      {kFixedNames[3], {{1, 1}}, {entry_key(2)}},
                                                      {kFixedNames[4] ^ 0x100u, {{1, 1}}, {entry_key(2)}}})));
  ASSERT_TRUE(link(level));
  testing::internal::CaptureStderr();
  run_link_hooks();
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_font_fixed_counts.bound, 4u);
  EXPECT_EQ(g_font_fixed_counts.missing, 1u);
  EXPECT_EQ(g_font_fixed_counts.pages_refused, 1u);
  EXPECT_EQ(g_font_fixed_counts.pages, 4u);
  EXPECT_NE(err.find("zorvane: fonts: fixed font 5 (name hash 0xCD247B68) is not in the font table; slot 5 stays empty\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("zorvane: fonts: fixed font 1, step 0, page 1 refused: key 0x454e545200000008 names no texture entry\n"),
            std::string::npos)
      << err;
}

TEST_F(TypeHandlers, ALevelWithoutTheFiveNamesLeavesTheSlotsAlone) {
  Level level;
  ASSERT_TRUE(add(level, entries_desc() + fonts_desc({{0x12345678u, {{1, 1}}, {entry_key(0)}},
                                                      {kFixedNames[0] + 1, {{1, 1}}, {entry_key(1)}}})));
  ASSERT_TRUE(link(level));
  const u8 marker[4] = {1, 2, 3, 4};
  text_font_slot_set(1, 0xFEEDu, marker, 0, 0, g_font_default_params);
  FontSlot before[kFontSlots];
  std::memcpy(before, g_font_slots, sizeof(before));
  run_link_hooks();
  EXPECT_EQ(std::memcmp(before, g_font_slots, sizeof(before)), 0);
  EXPECT_EQ(g_font_fixed_counts.bound, 0u);
}

TEST_F(TypeHandlers, KeepingTheFixedFontsMarksEveryTableTheyReach) {
  Level level;
  ASSERT_TRUE(add(level, entries_desc() + fonts_desc({{kFixedNames[3], {{1, 1}}, {entry_key(1)}},
                                                      {0x12345678u, {{1, 1}}, {entry_key(2)}}})));
  ASSERT_TRUE(link(level));
  // Hook 3's masks: one word per item of every table, all 0.
  const AdbHeader* db = g_level_database;
  std::vector<std::vector<u32>> words(db->table_count);
  std::vector<u32*> tables(db->table_count);
  for (u32 t = 0; t < db->table_count; ++t) {
    words[t].assign(dttest::table_at(t)->item_count + 1, 0);
    tables[t] = words[t].data();
  }
  std::vector<u32> resources(8, 0);
  GroupLayoutMasks masks{tables.data(), resources.data()};
  const u8* up = mem_up_mark(&g_arena);
  font_fixed_keep(&masks);
  EXPECT_EQ(mem_up_mark(&g_arena), up);
  auto mask_of = [&](u16 type, u32 item) { return words[g_type_table_map[type]][item]; };
  EXPECT_EQ(mask_of(26, 0), 0x07FFFFFFu) << "the fixed font";
  EXPECT_EQ(mask_of(25, 0), 0x07FFFFFFu) << "its size steps";
  EXPECT_EQ(mask_of(9, 1), 0x07FFFFFFu) << "its page";
  EXPECT_EQ(mask_of(26, 1), 0u) << "another font";
  EXPECT_EQ(mask_of(25, 1), 0u);
  EXPECT_EQ(mask_of(9, 2), 0u);
  EXPECT_EQ(mask_of(9, 0), 0u);
  EXPECT_EQ(g_font_fixed_counts.keep_items, 3u);
}

// ---- Placed models ----

constexpr u64 kHandlersModelKey = 0x4D4F444C00000001ull;
constexpr u64 kHandlersMaterialKey = 0x4D41544C00000001ull;
constexpr u64 kHandlersGeometryKey = 0x47454F4D00000001ull;
constexpr u64 kShapeKey = 0x5348504500000001ull;

// A model of one mesh (its material and geometry records, not bound to a
// kind), a shape (type 23), the links and the placed items.
void placed_level(Level& level, const std::string& placed) {
  level.one_mesh_models(kHandlersMaterialKey, kHandlersGeometryKey, {kHandlersModelKey});
  std::string d;
  d += "table " + hex(kHashShape) + " data=t/shapes.bin align=16\n";
  d += "item " + hex(kShapeKey) + " ref:e u16:0 u16:0 ref:n mark:e mark:n zero:4\n";
  // Model links (type 44) under the placed items' keys; the shape link
  // (type 40) of key high word 0x11.
  d += "table " + hex(kHashModelLink) + " form=strided data=t/model_links.bin\n";
  d += "item 0x1100000001 u64:" + hex(kHandlersModelKey) + "\n";
  d += "item 0x2200000001 u64:" + hex(kHandlersModelKey) + "\n";
  d += "table " + hex(kHashShapeLink) + " form=strided data=t/shape_links.bin\n";
  d += "item " + hex(asset_key(kShapeLinkLow, 0x11)) + " u64:" + hex(kShapeKey) + "\n";
  d += "table " + hex(kAliasTypeHash) + " form=strided data=t/aliases.bin\n";
  d += "item 0x3300000001 u64:0x2200000001\n";
  d += placed;
  add(level, d);
}

BatchKind* g_kind = reinterpret_cast<BatchKind*>(&g_kind);
std::vector<ModelDrawRecord> g_drawn;
const ModelKindOps kRecording = {
    [](u32 number) { return number == 7 ? g_kind : nullptr; }, nullptr, nullptr,
    [](BatchKind*, void*, ModelDrawRecord* first, u32 n, u32, u32) { g_drawn.insert(g_drawn.end(), first, first + n); }};

TEST_F(TypeHandlers, PlacedModelSetsOfType33TakeTheirModelsShapeNodesAndDrawAtTheSharedTranslation) {
  Level level;
  // Items: the model and shape through key high 0x11; the model through an
  // alias; a key with no links.
  placed_level(level, "table " + hex(kHashPlaced) +
                          " form=strided data=t/placed.bin\nitem 0x50000001 u64:0x1100000001\nitem 0x50000002 "
                          "u64:0x3300000001\nitem 0x50000003 u64:0x9900000001\n");
  ASSERT_TRUE(link(level));
  g_placed_translation = Vec4{5, 5, 5, 0};
  run_link_hooks();
  const TypeHandler* h = game_type_handler_of(33);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->instance, nullptr);
  const auto* set = reinterpret_cast<const PlacedModelSet33*>(h->instance);
  EXPECT_EQ(set->head.handler, h);
  EXPECT_EQ(g_placed_translation.x, 0.0f) << "cleared by the load";
  ASSERT_EQ(set->count, 3u);
  const auto* model = reinterpret_cast<const ModelAsset*>(dttest::record_of(g_type_table_map[15], 0).data);
  EXPECT_EQ(set->entries[0].model, model);
  EXPECT_EQ(set->entries[1].model, model) << "through the alias";
  EXPECT_EQ(set->entries[2].model, nullptr);
  const GameNode* node = set->entries[0].second;
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(node->item, dttest::record_of(g_type_table_map[23], 0).data);
  EXPECT_EQ(node->count, 1u);
  EXPECT_EQ(node->matrix.r[0].x, 1.0f);
  EXPECT_EQ(node->matrix.r[2].w, 0.0f);
  EXPECT_EQ(g_game_node_pool.active, node);
  EXPECT_EQ(set->entries[2].second, nullptr);

  // The draw: each model once at the identity with the shared translation.
  const ModelKindOps* saved = g_model_kind_ops;
  g_model_kind_ops = &kRecording;
  g_drawn.clear();
  g_placed_translation = Vec4{1, 2, 3, 0};
  game_type_handlers_draw();
  g_model_kind_ops = saved;
  ASSERT_EQ(g_drawn.size(), 2u);
  for (const ModelDrawRecord& r : g_drawn) {
    EXPECT_EQ(r.tag, 255);
    EXPECT_EQ(r.world.r[0].w, 1.0f);
    EXPECT_EQ(r.world.r[1].w, 2.0f);
    EXPECT_EQ(r.world.r[2].w, 3.0f);
    EXPECT_EQ(r.world.r[1].y, 1.0f);
  }
}

// A model record the level placed off the model's 16-byte boundary (the
// table aligns its records to 4 and the first one ends 4 bytes past a
// boundary) is not taken by the placed items that reach it, and the draw
// skips them.
TEST_F(TypeHandlers, APlacedModelOffItsSixteenByteBoundaryIsNotTaken) {
  Level level;
  adbw::MaterialDesc m;
  m.kind = 7;
  level.table2(10, {kHandlersMaterialKey}, {adbw::material(m)}, false, false, 16);
  adbw::GeometryDesc g;
  g.bounds = {1, 1, 1, 1};
  level.table2(14, {kHandlersGeometryKey}, {adbw::geometry(g)}, false, false, 16);
  adbw::ModelDesc md;
  md.materials = {kHandlersMaterialKey};
  md.geometries = {kHandlersGeometryKey};
  md.meshes = {{0, 0, 0, -1}};
  adbw::TypedRecord padded = adbw::model(md);
  padded.main.resize((padded.main.size() + 15) / 16 * 16 + 4, 0);
  level.table2(15, {kHandlersModelKey + 1, kHandlersModelKey}, {padded, adbw::model(md)}, false, false, 4);
  std::string d;
  d += "table " + hex(kHashModelLink) + " form=strided data=t/model_links.bin\n";
  d += "item 0x1100000001 u64:" + hex(kHandlersModelKey) + "\n";
  d += "item 0x2200000001 u64:" + hex(kHandlersModelKey + 1) + "\n";
  d += "table " + hex(kHashPlaced) + " form=strided data=t/placed.bin\n";
  d += "item 0x50000001 u64:0x1100000001\nitem 0x50000002 u64:0x2200000001\n";
  ASSERT_TRUE(add(level, d));
  ASSERT_TRUE(link(level));
  const u8* off = dttest::record_of(g_type_table_map[15], 1).data;
  const u8* on = dttest::record_of(g_type_table_map[15], 0).data;
  ASSERT_NE(reinterpret_cast<uintptr_t>(off) % 16, 0u) << "the fixture must place the record off the boundary";
  ASSERT_EQ(reinterpret_cast<uintptr_t>(on) % 16, 0u);
  run_link_hooks();
  const TypeHandler* h = game_type_handler_of(33);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->instance, nullptr);
  const auto* set = reinterpret_cast<const PlacedModelSet33*>(h->instance);
  ASSERT_EQ(set->count, 2u);
  EXPECT_EQ(set->entries[0].model, nullptr);
  EXPECT_EQ(set->entries[1].model, reinterpret_cast<const ModelAsset*>(on));
  const ModelKindOps* saved = g_model_kind_ops;
  g_model_kind_ops = &kRecording;
  g_drawn.clear();
  game_type_handlers_draw();
  g_model_kind_ops = saved;
  EXPECT_EQ(g_drawn.size(), 1u);
}

std::string matrices(std::initializer_list<f32> translations_x) {
  std::string s;
  for (f32 x : translations_x) {
    s += " f32:1 f32:0 f32:0 f32:" + std::to_string(x) + " f32:0 f32:1 f32:0 f32:0 f32:0 f32:0 f32:1 f32:0";
  }
  return s;
}

TEST_F(TypeHandlers, PlacedModelSetsOfType36TakeTheirTransformsFromTheNamedEntries) {
  Level level;
  // Named entry 0 holds two matrices, entry 1 one. Items: matrix 1 of
  // entry 0 (model and shape), matrix 0 of entry 1 (model), matrix 2 of
  // entry 0 (beyond its data: left null), matrix 1 of entry 1 (beyond).
  placed_level(level, "named 0x4E414D31" + matrices({10, 20}) + "\nnamed 0x4E414D32" + matrices({30}) + "\n" +
                          "table " + hex(kHashPlaced36) + " form=strided data=t/placed36.bin\n" +
                          "item 0x60000001 named=0 aux=1 u64:0x1100000001\n"
                          "item 0x60000002 named=1 aux=0 u64:0x2200000001\n"
                          "item 0x60000003 named=0 aux=2 u64:0x2200000001\n"
                          "item 0x60000004 named=1 aux=1 u64:0x1100000001\n");
  ASSERT_TRUE(link(level));
  run_link_hooks();
  const TypeHandler* h = game_type_handler_of(36);
  ASSERT_NE(h, nullptr);
  ASSERT_NE(h->instance, nullptr);
  const auto* set = reinterpret_cast<const PlacedModelSet36*>(h->instance);
  ASSERT_EQ(set->entry_count, 4u);
  EXPECT_EQ(set->item_count, 4u);
  ASSERT_NE(set->entries[0].first, nullptr);
  EXPECT_EQ(set->entries[0].first->matrix.r[0].w, 20.0f);
  EXPECT_EQ(set->entries[0].first->model, set->entries[0].model);
  ASSERT_NE(set->entries[0].second, nullptr) << "the shape's node";
  EXPECT_EQ(set->entries[0].second->matrix.r[0].w, 20.0f);
  EXPECT_EQ(set->entries[0].second->count, 1u);
  ASSERT_NE(set->entries[1].first, nullptr);
  EXPECT_EQ(set->entries[1].first->matrix.r[0].w, 30.0f);
  EXPECT_EQ(set->entries[1].second, nullptr);
  EXPECT_EQ(set->entries[2].first, nullptr);
  EXPECT_EQ(set->entries[3].first, nullptr);
  EXPECT_EQ(set->entries[3].second, nullptr);
  EXPECT_EQ(g_placed_counts.null_nodes, 2u);
  EXPECT_EQ(g_placed_counts.nodes, 3u);
}

TEST_F(TypeHandlers, AnEmptyNodePoolLeavesNodesNull) {
  Level level;
  placed_level(level, "named 0x4E414D31" + matrices({10}) + "\n" + "table " + hex(kHashPlaced36) +
                          " form=strided data=t/placed36.bin\nitem 0x60000001 named=0 aux=0 u64:0x1100000001\n");
  ASSERT_TRUE(link(level));
  game_type_handlers_bind();
  // Every node taken.
  while (g_game_node_pool.free != nullptr) game_node_pool_take_item(&g_game_node_pool, nullptr, math_mat34_identity());
  game_type_handlers_load(0);
  const auto* set = reinterpret_cast<const PlacedModelSet36*>(game_type_handler_of(36)->instance);
  ASSERT_NE(set, nullptr);
  EXPECT_EQ(set->entries[0].first, nullptr);
  EXPECT_EQ(set->entries[0].second, nullptr);
  EXPECT_EQ(g_placed_counts.null_nodes, 2u);
  EXPECT_EQ(g_game_node_pool.refused, 2u);
}

// ---- Type 38, type 46, the binding ----

TEST_F(TypeHandlers, TheType38FlagIsSetWhileTheLevelHoldsItsItemsAndClearedAtShutDown) {
  struct Case {
    bool with_items;
    u8 after_start;
  } cases[] = {{true, 1}, {false, 0}};
  for (const Case& c : cases) {
    Level level;
    std::string d = entries_desc();
    if (c.with_items) d += "table " + hex(kHashLed) + " form=strided data=t/led.bin\nitem 0x3800000001 u64:0\n";
    ASSERT_TRUE(add(level, d));
    ASSERT_TRUE(link(level));
    run_link_hooks();
    EXPECT_EQ(input_button_map_get(1)[kButtonMapFlag], c.after_start) << c.with_items;
    EXPECT_EQ(input_button_map_get(0)[kButtonMapFlag], 0);
    EXPECT_EQ(input_button_map_get(2)[kButtonMapFlag], 0);
    game_type_handlers_shutdown();
    EXPECT_EQ(input_button_map_get(1)[kButtonMapFlag], 0);
    dttest::clear_link_state();
    dttest::reset_link_state();
  }
}

TEST_F(TypeHandlers, NamedCueReferencesGoToTheSoundCueBinding) {
  Level level;
  ASSERT_TRUE(add(level, "table " + hex(kHashCueNames) + " form=strided data=t/cues.bin\nitem 0x4600000001 zero:24\n"));
  ASSERT_TRUE(link(level));
  run_link_hooks();
  EXPECT_EQ(g_sound_cues_counts.loads, 1u);
  EXPECT_EQ(game_type_handler_of(46)->instance, nullptr);
}

TEST_F(TypeHandlers, TheBindingGivesEachRowItsTypeAndLoadsOnlyInItsPass) {
  Level level;
  placed_level(level, "table " + hex(kHashPlaced) + " form=strided data=t/placed.bin\nitem 0x50000001 u64:0x1100000001\n");
  ASSERT_TRUE(link(level));
  game_type_handlers_bind();
  for (u16 type : {33, 36, 26, 46, 38}) {
    const TypeHandler* h = game_type_handler_of(type);
    ASSERT_NE(h, nullptr) << type;
    EXPECT_EQ(h->type_id, type);
    EXPECT_EQ(h->load_pass, 0) << type;
  }
  TypeHandler* h = game_type_handler_of(33);
  h->load_pass = 1;
  game_type_handlers_load(0);
  EXPECT_EQ(h->instance, nullptr);
  game_type_handlers_load(1);
  EXPECT_NE(h->instance, nullptr);
  // Types without items load nothing.
  EXPECT_EQ(game_type_handler_of(36)->instance, nullptr);
}

// ---- Glow vertex, nibbles ----

TEST(GlowVertex, PositionsAndColoursFollowTheDirectionToThePoint) {
  struct Case {
    Vec4 p;
    GlowVertexContext c;
    i16 xyz[3];
    u8 colour[4];
  } cases[] = {
      // Facing the point: 1 - d² = 0, only the bias is left.
      {{0, 0, 1, 0}, {{0, 0, 10, 0}, {1, 1, 1, 1}, {255, 255, 255, 255}, {10, 20, 30, 40}}, {0, 0, 32767}, {10, 20, 30, 40}},
      // Across: 1 - d² = 1; lanes saturate at 0 and 255.
      {{1, 0, 0, 0}, {{1, 0, 5, 0}, {2, 2, 2, 2}, {100, 200, 300, -5}, {0, 0, 0, 0}}, {32767, 0, 0}, {100, 200, 255, 0}},
      // The point on p: no direction, every lane at pow(1, e).
      {{0, -1, 0, 0}, {{0, -1, 0, 0}, {3, 3, 3, 3}, {50, 50, 50, 50}, {0.4f, 0.6f, 0, 0}}, {0, -32767, 0}, {50, 51, 50, 50}},
      // 45 degrees: 1 - d² = 0.5 under four exponents.
      {{0, 0, 1, 0}, {{0, 1, 2, 0}, {1, 2, 0.5f, 3}, {200, 200, 200, 200}, {0, 0, 0, 0}}, {0, 0, 32767}, {100, 50, 141, 25}},
      {{0.6f, 0.8f, 0, 0}, {{0.6f, 0.8f, 10, 0}, {1, 1, 1, 1}, {1, 1, 1, 1}, {0, 0, 0, 0}}, {19660, 26214, 0}, {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    u8 out[kGlowVertexBytes + 4];
    std::memset(out, 0xEE, sizeof(out));
    game_glow_vertex(c.p, out, &c.c);
    for (u32 k = 0; k < 3; ++k) EXPECT_EQ(core_load<i16>(out + 2 * k), c.xyz[k]) << k;
    EXPECT_EQ(core_load<i16>(out + 6), 32767);
    for (u32 k = 0; k < 4; ++k) EXPECT_EQ(out[8 + k], c.colour[k]) << k;
    EXPECT_EQ(out[12], 0xEE) << "exactly 12 bytes";
  }
}

// The link's first hook hands the glow to the renderer's cap generator,
// which then writes every cap vertex through it.
TEST(GlowVertex, TheLinkInstallsItAsTheCapGeneratorsWriter) {
  rend_glow_vertex_install(nullptr);
  u32 vertices = 0, indices = 0;
  CapVertex cap[64];
  u16 strip[256];
  const GlowVertexContext context{{0, 0, 10, 0}, {1, 1, 1, 1}, {255, 255, 255, 255}, {10, 20, 30, 40}};
  EXPECT_FALSE(rend_gen_segment_geometry(&vertices, &indices, cap, strip, 2, &context, 0.0f, 0.5f, 4.0f));
  game_hook_link_begin();
  ASSERT_TRUE(rend_gen_segment_geometry(&vertices, &indices, cap, strip, 2, &context, 0.0f, 0.5f, 4.0f));
  ASSERT_GT(vertices, 1u);
  ASSERT_LE(vertices, 64u);
  ASSERT_LE(indices, 256u);
  u8 expected[kGlowVertexBytes];
  game_glow_vertex(Vec4{0, 0, 1, 0}, expected, &context);
  EXPECT_EQ(std::memcmp(&cap[0], expected, kGlowVertexBytes), 0) << "the pole through the game's glow";
  game_type_handlers_shutdown();
  rend_glow_vertex_install(nullptr);
}

TEST(Nibbles, ClearingNibbleNClearsBits4nTo4nPlus3) {
  struct Case {
    u32 n;
    u64 in;
    u64 out;
  } cases[] = {
      {0, ~0ull, 0xFFFFFFFFFFFFFFF0ull},
      {3, 0x123456789ABCDEF0ull, 0x123456789ABC0EF0ull},
      {15, ~0ull, 0x0FFFFFFFFFFFFFFFull},
      {16, 0x1234ull, 0x1234ull},
  };
  for (const Case& c : cases) EXPECT_EQ(core_nibble64_clear(c.n, c.in), c.out) << c.n;
}

}  // namespace
