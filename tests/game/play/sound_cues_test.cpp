// The game's cue table bound from a level's named sound-cue references
// (type 46): a row filled from its type-29 definition, a reference whose
// key names no row, a reference naming another type, a row the level has
// no reference for, and binding again at the next load.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/audio/cue_pools.h"
#include "engine/audio/refusals.h"
#include "game/play/type_handlers.h"
#include "tests/engine/assets/datatypes_fixture.h"

namespace {

using dttest::Level;
using dttest::Rec;
using dttest::Bytes;

constexpr u64 kDef1 = 0x2900000001ull;
constexpr u64 kDef2 = 0x2900000002ull;
constexpr u64 kOther = 0x3200000001ull;
constexpr u64 kNoRow = 0x4600000099ull;

Bytes reference(u64 target, f32 rate, f32 volume) { return Rec(24).u64(0, target).f32(8, rate).f32(12, volume); }

class SoundCues : public dttest::DataTypes {
 protected:
  void SetUp() override {
    dttest::DataTypes::SetUp();
    cue_pools_init(16, 16, 1, 1);
    cue_binding_table_init();
    g_sound_cues_counts = SoundCuesBindCounts{};
  }
  void TearDown() override {
    g_cues = CuePools{};
    dttest::DataTypes::TearDown();
  }
  // Rows 0, 52 and 66 have references; 52's and 0's name definitions, 66's
  // names a type-32 item; one more reference has a key of no row.
  bool link_level(Level& level) {
    std::vector<adbw::CueEntry> entries(1);
    level.table2(29, {kDef1, kDef2}, {adbw::cue_definition(0, entries, {}), adbw::cue_definition(0, entries, {})});
    level.table(32, {kOther}, {Rec(8)});
    const GameCueRow* rows = game_cue_rows();
    level.table(46, {rows[0].key, rows[52].key, rows[66].key, kNoRow},
                {reference(kDef2, 1.0f, 0.5f), reference(kDef1, 0.75f, 0.25f), reference(kOther, 1.0f, 1.0f),
                 reference(kDef1, 1.0f, 1.0f)});
    return link(level);
  }
  TypeTable* table_of(u16 type) {
    const u32 t = g_type_table_map != nullptr ? g_type_table_map[type] : 255;
    return t == 255 ? nullptr : dttest::table_at(t);
  }
  const u8* definition(u64 key) {
    const ItemHandle h = asset_find_handle(&g_level_scope, static_cast<u32>(key), static_cast<u32>(key >> 32), 29);
    RecordRef r;
    return h != 0 && dtype_handle_record(&g_level_scope, h, 0, &r) ? r.data : nullptr;
  }
};

TEST_F(SoundCues, EveryRowOfTheTableHasADistinctKey) {
  const GameCueRow* rows = game_cue_rows();
  for (u32 r = 0; r < kGameCueRows; ++r) {
    EXPECT_NE(rows[r].key, 0u) << r;
    for (u32 s = 0; s < r; ++s) EXPECT_NE(rows[r].key, rows[s].key) << r << " " << s;
  }
}

TEST_F(SoundCues, ReferencesBindTheirRowsAndNothingElse) {
  Level level;
  ASSERT_TRUE(link_level(level));
  game_type_handlers_bind();
  // A row bound by an earlier level and not by this one.
  g_cues.bindings[1].cue = 9;
  game_type_handlers_load(0);
  const GameCueRow* rows = game_cue_rows();
  // Row 52: its definition's cue with the row's limits, group, volume and rate.
  const CueBinding& hit = g_cues.bindings[52];
  ASSERT_GE(hit.cue, 0);
  const SoundCue* cue = cue_record(hit.cue);
  EXPECT_EQ(cue->definition, definition(kDef1));
  EXPECT_EQ(cue->instance_limit, rows[52].instance_limit);
  EXPECT_EQ(cue->voice_limit, rows[52].voice_limit);
  EXPECT_EQ(hit.params.group, rows[52].group);
  EXPECT_EQ(hit.params.volume, 0.25f);
  EXPECT_EQ(hit.params.rate, 0.75f);
  // Row 0 names the other definition, in the row's sound group.
  ASSERT_GE(g_cues.bindings[0].cue, 0);
  EXPECT_NE(g_cues.bindings[0].cue, hit.cue);
  EXPECT_EQ(cue_record(g_cues.bindings[0].cue)->definition, definition(kDef2));
  EXPECT_EQ(g_cues.bindings[0].params.group, rows[0].group);
  EXPECT_EQ(g_cues.bindings[0].params.volume, 0.5f);
  // Row 66 names another type; row 1 has no reference (its earlier binding
  // is gone); the reference of no row binds nothing.
  EXPECT_EQ(g_cues.bindings[66].cue, -1);
  EXPECT_EQ(g_cues.bindings[1].cue, -1);
  EXPECT_EQ(g_sound_cues_counts.bound, 2u);
  EXPECT_EQ(g_sound_cues_counts.other_type, 1u);
  EXPECT_EQ(audio_refusals(AudioRefusalKind::CueKey), 1u) << "the reference naming no definition is named";
  EXPECT_EQ(g_sound_cues_counts.unknown, 1u);
  EXPECT_EQ(g_cues.cue_count, 2u);
  // Rows past the game's stay as they were.
  EXPECT_EQ(g_cues.bindings[kGameCueRows].cue, -1);
}

TEST_F(SoundCues, TheNextLoadBindsAgainFromItsOwnReferences) {
  Level level;
  ASSERT_TRUE(link_level(level));
  game_type_handlers_bind();
  game_type_handlers_load(0);
  const i32 first52 = g_cues.bindings[52].cue;
  const i32 first0 = g_cues.bindings[0].cue;
  // The next load: row 52 now names the second definition, row 0 another type.
  TypeTable* table = table_of(46);
  ASSERT_NE(table, nullptr);
  RecordRef r0;
  RecordRef r52;
  ASSERT_TRUE(dtype_record(table, 0, 0, &r0));
  ASSERT_TRUE(dtype_record(table, 0, 1, &r52));
  r0.put<u64>(0, kOther);
  r52.put<u64>(0, kDef2);
  game_type_handlers_load(0);
  EXPECT_EQ(g_cues.bindings[52].cue, first0);  // the second definition's cue, found again
  EXPECT_NE(g_cues.bindings[52].cue, first52);
  EXPECT_EQ(g_cues.bindings[0].cue, -1);
  EXPECT_EQ(g_cues.cue_count, 2u);
  EXPECT_EQ(g_sound_cues_counts.loads, 2u);
}

TEST_F(SoundCues, TheSlotSetUpEmptiesTheGameRowsInTheirGroupsAndLeavesTheRest) {
  for (u32 r = 0; r <= kGameCueRows; ++r) g_cues.bindings[r] = CueBinding{7, {9, {0, 0, 0}, 0.5f, 0.5f}, {0, 0}};
  game_cue_slots_setup();
  const GameCueRow* rows = game_cue_rows();
  for (u32 r = 0; r < kGameCueRows; ++r) {
    EXPECT_EQ(g_cues.bindings[r].cue, -1) << r;
    EXPECT_EQ(g_cues.bindings[r].params.group, rows[r].group) << r;
    EXPECT_EQ(g_cues.bindings[r].params.volume, 1.0f) << r;
    EXPECT_EQ(g_cues.bindings[r].params.rate, 1.0f) << r;
  }
  EXPECT_EQ(g_cues.bindings[kGameCueRows].cue, 7) << "past the game's rows";
}

TEST_F(SoundCues, HookThreeMarksWhatTheRowsReferencesReachByTheRowsGroups) {
  Level level;
  ASSERT_TRUE(link_level(level));
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = db->tables.get(db->table_count);
  std::vector<std::vector<u32>> table_masks(db->table_count);
  std::vector<u32*> rows(db->table_count);
  for (u32 t = 0; t < db->table_count; ++t) {
    table_masks[t].assign(tables[t].item_count + 1, 0);
    rows[t] = table_masks[t].data();
  }
  std::vector<u32> resources(g_resource_table.count + 1, 0);
  GroupLayoutMasks masks{rows.data(), resources.data()};
  game_mark_cue_rows(&masks);
  const std::vector<u32>& refs = table_masks[g_type_table_map[46]];
  const std::vector<u32>& defs = table_masks[g_type_table_map[29]];
  // Row 0 (needed by every group) reaches the second definition; rows 52
  // and 66 (the level groups') the first definition and the type-32 item;
  // the reference of no row is not marked.
  EXPECT_EQ(refs[0], 0x7FFFFFFu);
  EXPECT_EQ(refs[1], 0x7FEu);
  EXPECT_EQ(refs[2], 0x7FEu);
  EXPECT_EQ(refs[3], 0u);
  EXPECT_EQ(defs[1], 0x7FFFFFFu);
  EXPECT_EQ(defs[0], 0x7FEu);
  EXPECT_EQ(table_masks[g_type_table_map[32]][0], 0x7FEu);
}

}  // namespace

// A reference whose rate or volume no voice can play is refused, counted
// and named by its key, and its row stays unbound; a sound rate of 0 or
// NaN would otherwise make the row's cue end at once.
TEST_F(SoundCues, AReferenceWithARateOrVolumeNoVoiceCanPlayIsRefusedAndCounted) {
  struct Case {
    const char* name;
    f32 rate;
    f32 volume;
    bool bound;
  };
  const Case cases[] = {
      {"plain", 1.0f, 1.0f, true},
      {"rate 0", 0.0f, 1.0f, false},
      {"rate NaN", std::nanf(""), 1.0f, false},
      {"rate huge", 1e30f, 1.0f, false},
      {"volume negative", 1.0f, -1.0f, false},
      {"volume infinite", 1.0f, INFINITY, false},
  };
  Level level;
  ASSERT_TRUE(link_level(level));
  game_type_handlers_bind();
  TypeTable* table = table_of(46);
  ASSERT_NE(table, nullptr);
  RecordRef r52;
  ASSERT_TRUE(dtype_record(table, 0, 1, &r52));
  g_audio_refusals_print = false;
  for (const Case& c : cases) {
    r52.put<f32>(8, c.rate);
    r52.put<f32>(12, c.volume);
    game_type_handlers_load(0);
    EXPECT_EQ(g_cues.bindings[52].cue >= 0, c.bound) << c.name;
    // Row 66's reference names no cue definition: named and counted too.
    EXPECT_EQ(audio_refusals(AudioRefusalKind::CueKey), c.bound ? 1u : 2u) << c.name;
  }
  g_audio_refusals_print = true;
  audio_refusals_reset();
}
