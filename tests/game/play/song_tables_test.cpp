// The level, chart and song tables as program data, the chart word's
// fields, the lane mirror, and the stems' view of a chart.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/core/arena.h"
#include "game/play/song_tables.h"

namespace {

// These tests pin the level, chart and song tables to literal values, then check the packed 32-bit
// chart word that the charts are made of. A level points to one chart per difficulty, a chart
// points to its song, stems, segments and words, and the word tests cover encoding, decoding and
// lane mirroring. The last two tests follow a chart into its consumers: installation, plain or
// mirrored, and the stems' view. Expected values are written out here instead of being derived, so
// a deliberate change to a table has to be made here as well.
TEST(SongTables, LevelsChartsAndSongsHoldTheirValues) {
  // Indexed by level, each value being an index into kSongTable: level 0 plays song 8, level 5
  // plays song 0.
  const u8 song_of_level[kLevels] = {8, 5, 7, 6, 2, 0, 3, 1, 4, 9};
  const f32 steps[kSongs] = {7.6666665f, 8.0f, 8.0f, 8.333333f, 8.666667f, 6.6666665f, 7.3333335f, 7.3333335f,
                             6.6666665f, 9.0f};
  // Rows with two values are zero-filled to four bytes, and the memcmp below compares all four, so
  // unused ids in the table have to be 0.
  const u8 ids[kSongs][4] = {{3, 2}, {5, 4}, {7, 6}, {9, 8}, {11, 10}, {13, 12}, {15, 14}, {17, 16},
                             {19, 18, 21, 20}, {23, 22}};
  const u32 extra[kSongs] = {1, 5, 0, 1, 4, 6, 5, 3, 6, 7};
  const u32 lanes[kDifficulties] = {2, 3, 3, 4, 4, 5};
  // {main, other, row} stem ids by song number (level 0's other stem by difficulty below).
  const i32 stems[kSongs][3] = {{1, 0, 2},    {4, 3, 5},    {7, 6, 8},    {10, 9, 11},  {13, 12, 14},
                                {16, 15, 17}, {19, 18, 20}, {22, 21, 23}, {26, 24, 27}, {29, 28, 30}};
  for (u32 s = 0; s < kSongs; ++s) {
    const SongRecord& r = kSongTable[s];
    EXPECT_EQ(r.number, s);
    // The comparison is exact, not within a tolerance, so the table has to hold the same float
    // that these literals round to.
    EXPECT_EQ(r.steps_per_second, steps[s]) << s;
    EXPECT_EQ(r.steps_per_beat, 4.0f);
    EXPECT_EQ(r.extra, extra[s]);
    EXPECT_EQ(std::memcmp(r.ids, ids[s], 4), 0) << s;
  }
  for (u32 l = 0; l < kLevels; ++l) {
    const LevelRecord* level = kLevelTable[l];
    EXPECT_EQ(level->number, l);
    for (u32 d = 0; d < kDifficulties; ++d) {
      const ChartRecord* c = level->charts[d];
      ASSERT_NE(c, nullptr);
      // Compares addresses: a chart has to point into kSongTable itself, and an equal copy of the
      // song would fail.
      EXPECT_EQ(c->song, &kSongTable[song_of_level[l]]) << l << "/" << d;
      EXPECT_EQ(c->chart->lane_count, lanes[d]);
      EXPECT_EQ(c->chart->fourth, 1u);
      // The low byte is mask_a and the next byte mask_b in the stems' view: 0x201 gives 1 and 2,
      // 0x804 gives 4 and 8.
      EXPECT_EQ(c->display, l == 0 && d >= 3 ? 0x804u : 0x201u) << l << "/" << d;
      // For level 0 the windows by difficulty are 2.5, 2.5, 2.5, 2.0, 2.5, 2.0; the other levels
      // drop to 2.0 from difficulty 3 on.
      EXPECT_EQ(c->bad_shot_window, d <= 2 || (l == 0 && d == 4) ? 2.5f : 2.0f) << l << "/" << d;
      EXPECT_EQ(c->level_mode, l == 3 ? 1u : l == 6 ? 2u : l == 9 ? 3u : 0u);
      const i32* want = stems[song_of_level[l]];
      EXPECT_EQ(c->stem_ids[0], want[0]);
      // Level 0 swaps its other stem from 24 to 25 at difficulty 3, the same point where its
      // display value changes.
      EXPECT_EQ(c->stem_ids[1], l == 0 && d >= 3 ? 25 : want[1]) << l << "/" << d;
      EXPECT_EQ(c->stem_ids[2], want[2]);
      // Segments: levels 2 and 8 at every difficulty, level 4 at 2 and 3.
      const SegmentTable* seg = c->segments;
      const bool three = l == 2 || l == 8 || (l == 4 && (d == 2 || d == 3));
      ASSERT_EQ(seg->count, three ? 3u : 1u) << l << "/" << d;
      EXPECT_EQ(seg->segments[0].start_step, 0.0f);
      EXPECT_EQ(seg->segments[0].sub_slots, 3u);
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(seg->segments[0].offsets), 3), "\x0C\x12\x18");
      if (three) {
        const f32 starts[3][2] = {{848, 1344}, {896, 1024}, {1040, 1456}};
        // The last row stands for level 8, the only level left once three is true and 2 and 4 are
        // ruled out.
        const f32* s = starts[l == 2 ? 0 : l == 4 ? 1 : 2];
        EXPECT_EQ(seg->segments[1].start_step, s[0]);
        EXPECT_EQ(seg->segments[1].sub_slots, 1u);
        EXPECT_EQ(seg->segments[1].offsets[0], 12);
        EXPECT_EQ(seg->segments[2].start_step, s[1]);
        EXPECT_EQ(seg->segments[2].sub_slots, 3u);
      }
      // Only level 6 has alternates, for difficulties 0 to 4.
      const ChartRecord* alt = level->alternates[d];
      // Checks both directions, an alternate where one is due and null elsewhere, and stops the
      // test before a wrong pointer could be used.
      ASSERT_EQ(alt != nullptr, l == 6 && d < 5) << l << "/" << d;
      if (alt != nullptr) {
        EXPECT_EQ(alt->bad_shot_window, 2.0f);
        EXPECT_EQ(alt->level_mode, 2u);
        EXPECT_EQ(alt->chart->lane_count, lanes[d]);
        EXPECT_EQ(alt->segments->count, 1u);
      }
    }
  }
  // The stem names, by id.
  const std::pair<u32, const char*> names[] = {
      {0, "Song01/S01_Other"},     {1, "Song01/S01"},          {2, "Song01/S01_row"},  {12, "Song05/S05_Other"},
      {15, "Song06/S06_other"},    {24, "Song09/S09_other_AC"}, {25, "Song09/S09_other_EGI"},
      {26, "Song09/S09"},          {27, "Song09/S09_row"},     {30, "Song10/S10_row"}, {31, "Intro/intro"},
      {32, "Menu/MenuMusic"},      {33, "credits/credits"},    {34, "concept/concept"}};
  for (const auto& [id, name] : names) EXPECT_STREQ(kMusicStemName[id], name) << id;
  // A chart's main stem names the main stem of its own song.
  char file[16];
  play_song_file_name(&kSongTable[8], file, sizeof(file));
  EXPECT_STREQ(file, "Song09/S09");
  // Ties the two name sources together: level 0 plays song 8, whose main stem is 26, and both must
  // give the same name.
  EXPECT_STREQ(kMusicStemName[kLevelTable[0]->charts[0]->stem_ids[0]], file);
}

// Walks the words of all charts, alternates included, and checks the ranges that depend on each
// chart's own lane count.
TEST(SongTables, EveryChartWordNamesOnlyItsLanesAndKeepsTheTopBitsClear) {
  auto check = [](const ChartRecord* c) {
    const SongChart& s = *c->chart;
    for (u32 i = 0; i < s.step_count; ++i) {
      const u32 w = s.words[i];
      EXPECT_EQ(w >> 29, 0u);
      for (u32 e = 0; e < kChartEvents; ++e) {
        const u32 row = chart_word_row(w, e);
        EXPECT_LE(row, 8u);
        // The row decides how the lanes field is read. For a set row it is a bit mask, so with 3
        // lanes it must be below 8; for a lane row it is an index, so it must be below 3.
        if (chart_word_row_is_set(row)) {
          EXPECT_LT(chart_word_lanes(w, e), 1u << s.lane_count);
        }
        if (chart_word_row_is_lane(row)) {
          EXPECT_LT(chart_word_lanes(w, e), s.lane_count);
        }
      }
      // The type's lane is checked only when the kind is nonzero, since kind 0 carries no lane and
      // the mirror clears it.
      if (chart_word_type_kind(w) != 0) {
        EXPECT_LT(chart_word_type_lane(w), s.lane_count);
      }
    }
  };
  u32 charts = 0;
  for (const LevelRecord* l : kLevelTable) {
    for (u32 d = 0; d < kDifficulties; ++d) {
      for (const ChartRecord* c : {l->charts[d], l->alternates[d]}) {
        if (c == nullptr) continue;
        check(c);
        ++charts;
      }
    }
  }
  // 10 levels by 6 difficulties give 60 charts, and level 6 adds 5 alternates. The count also
  // proves that the loops above visited them all.
  EXPECT_EQ(charts, 65u);
}

TEST(SongTables, TheChartWordDecodesEveryFieldItEncodes) {
  const ChartWordFields f{{0x15, 3}, {7, 4}, 6, 5, 2, 3};
  const u32 w = chart_word_encode(f);
  // From bit 0 upwards: event A's lanes (5 bits) and row (4), event B's lanes (5) and row (4),
  // type lane (3), type kind (3), aux lane (3) and aux mode (2), which ends at bit 28.
  EXPECT_EQ(w, 0x15u | 7u << 5 | 3u << 9 | 4u << 14 | 6u << 18 | 5u << 21 | 2u << 24 | 3u << 27);
  // Kind and lane are read together as one six-bit number, here 46; the aux value below is built
  // the same way and gives 26.
  EXPECT_EQ(chart_type(w), 5u * 8 + 6);
  EXPECT_EQ(chart_aux(w), 3u * 8 + 2);
  const ChartWordFields back = chart_word_unpack(w);
  EXPECT_EQ(std::memcmp(&back, &f, sizeof(f)), 0);
  // Fields are kept to their widths.
  EXPECT_EQ(chart_word_encode(ChartWordFields{{0xFF, 0xFF}, {0xFF, 0xFF}, 0xFF, 0xFF, 0xFF, 0xFF}) >> 29, 0u);
}

TEST(SongTables, TheMirrorFlipsLanesAndOnlyLanes) {
  auto word = [](ChartWordFields f) { return chart_word_encode(f); };
  struct Case {
    const char* name;
    u32 lanes;
    u32 in;
    u32 out;
  };
  // With n lanes, a set has its low n bits reversed, so 00011 on five lanes becomes 11000, while a
  // single lane k becomes n − 1 − k. Lane 5 on two lanes gives −4, which kept to five bits is
  // 0x1C.
  const Case cases[] = {
      // A word's aux lane is mirrored too: 0 becomes n − 1.
      {"set 01 to 10", 2, word({{0x1, 0}, {1, 0}}), word({{0x2, 0}, {1, 0}, 0, 0, 1, 0})},
      {"set 11 stays", 2, word({{0x3, 0}, {2, 0}}), word({{0x3, 0}, {2, 0}, 0, 0, 1, 0})},
      {"lane 0 to 1", 2, word({{0, 0}, {4, 0}}), word({{1, 0}, {4, 0}, 0, 0, 1, 0})},
      {"row 0's lanes cleared", 2, word({{0x3, 0x1}, {0, 7}}), word({{0, 0x2}, {0, 7}, 0, 0, 1, 0})},
      {"event B set of five lanes", 5, word({{0, 0x03}, {0, 3}}), word({{0, 0x18}, {0, 3}, 0, 0, 4, 0})},
      {"type lane mirrored", 3, word({{0, 0}, {0, 0}, 0, 1}), word({{0, 0}, {0, 0}, 2, 1, 2, 0})},
      {"type 0 stays 0", 3, word({{0, 0}, {0, 0}, 2, 0}), word({{0, 0}, {0, 0}, 0, 0, 2, 0})},
      {"aux lane always mirrored", 4, word({{0, 0}, {0, 0}, 0, 0, 1, 0}), word({{0, 0}, {0, 0}, 0, 0, 2, 0})},
      {"aux lane with mode", 4, word({{0, 0}, {0, 0}, 0, 0, 3, 2}), word({{0, 0}, {0, 0}, 0, 0, 0, 2})},
      {"bits 29-31 cleared", 2, 0xE0000000u | word({{1, 0}, {1, 0}}), word({{2, 0}, {1, 0}, 0, 0, 1, 0})},
      // Lanes past the lane count stay inside the table and their fields.
      {"a set past the lanes", 2, word({{0x1C, 0}, {2, 0}}), word({{0, 0}, {2, 0}, 0, 0, 1, 0})},
      {"a lane past the lanes", 2, word({{5, 0}, {5, 0}}), word({{0x1C, 0}, {5, 0}, 0, 0, 1, 0})},
  };
  for (const Case& c : cases) {
    u8 table[32];
    // The filler shows which entries the table builder wrote. With five lanes all 32 entries are
    // in use and the loop below has nothing to check.
    std::memset(table, 0xEE, sizeof(table));
    chart_mirror_table(c.lanes, table);
    for (u32 s = 1u << c.lanes; s < 32; ++s) EXPECT_EQ(table[s], 0xEE) << c.name;  // nothing past 2^n
    EXPECT_EQ(chart_word_mirror(c.in, c.lanes, table), c.out) << c.name;
  }
}

TEST(SongTables, AMirroredInstallCopiesTheWordsOnTheUpwardCursor) {
  const u32 words[4] = {chart_word_encode({{0x1, 2}, {1, 4}, 1, 1, 0, 0}), 0,
                        chart_word_encode({{0x3, 0}, {7, 0}, 0, 5, 1, 1}), chart_word_encode({{0, 1}, {5, 8}})};
  const SongChart chart{words, 4, 3, 1};
  // Works on a copy so that the program's own record keeps its chart pointer.
  ChartRecord record = *kLevelTable[1]->charts[1];
  record.chart = &chart;
  PlayChart plain;
  ASSERT_TRUE(play_chart_install(&record, false, &plain));
  // A plain install shares the chart's words without copying them, so they must outlive the
  // PlayChart.
  EXPECT_EQ(plain.words, words);
  EXPECT_EQ(plain.lane_count, 3u);
  UpwardScope keep;
  u8* before = mem_up_mark(&g_arena);
  PlayChart mirrored;
  ASSERT_TRUE(play_chart_install(&record, true, &mirrored));
  // The copy has to lie between the cursor's mark before the install and the one after it.
  EXPECT_GE(reinterpret_cast<const u8*>(mirrored.words), before);
  EXPECT_LE(reinterpret_cast<const u8*>(mirrored.words + 4), mem_up_mark(&g_arena));
  EXPECT_EQ(mirrored.step_count, 4u);
  EXPECT_EQ(words[0], chart_word_encode({{0x1, 2}, {1, 4}, 1, 1, 0, 0}));  // the program's words are kept
  // In word 0, on three lanes, set 001 becomes 100, event B's lane 2 becomes 0, type lane 1 is the
  // middle and stays, and aux lane 0 becomes 2. The empty second word therefore does not stay 0.
  const u32 expect[4] = {chart_word_encode({{0x4, 0}, {1, 4}, 1, 1, 2, 0}), chart_word_encode({{0, 0}, {0, 0}, 0, 0, 2, 0}),
                         chart_word_encode({{0x6, 0}, {7, 0}, 2, 5, 1, 1}), chart_word_encode({{2, 1}, {5, 8}, 0, 0, 2, 0})};
  for (u32 i = 0; i < 4; ++i) EXPECT_EQ(mirrored.words[i], expect[i]) << i;
  // The target still holds the previous install's words, so this shows that a failed install
  // clears the pointer.
  ASSERT_FALSE(play_chart_install(nullptr, true, &mirrored));
  EXPECT_EQ(mirrored.words, nullptr);
}

TEST(SongTables, TheStemsSeeTheDisplayMasksAndTheSongsRows) {
  struct Case {
    u32 level, difficulty;
    u8 a, b;
    u8 rows[4];
    i32 spectra[3];
  };
  // The first two cases are the same level on either side of its change at difficulty 3: masks and
  // other stem differ, binding rows do not. The third is a song with only two ids, so its last
  // rows are 0.
  const Case cases[] = {
      {0, 0, 0x1, 0x2, {19, 18, 21, 20}, {26, 24, 27}},
      {0, 5, 0x4, 0x8, {19, 18, 21, 20}, {26, 25, 27}},
      {5, 2, 0x1, 0x2, {3, 2, 0, 0}, {1, 0, 2}},
  };
  for (const Case& c : cases) {
    const StemChartView v = play_stem_view(kLevelTable[c.level]->charts[c.difficulty], c.level);
    EXPECT_EQ(v.mask_a, c.a);
    EXPECT_EQ(v.mask_b, c.b);
    EXPECT_EQ(std::memcmp(v.binding_rows, c.rows, 4), 0);
    for (u32 i = 0; i < 3; ++i) EXPECT_EQ(v.spectrum_ids[i], c.spectra[i]);
    EXPECT_EQ(v.level, c.level);
  }
}

}  // namespace
