#include "game/play/song_tables.h"

#include <array>
#include <cstdio>

#include "engine/core/arena.h"
#include "game/content/charts_generated.h"

// The song records are the charts' own: a chart's song pointer is one of them.
constexpr SongRecord kSongTable[kSongs] = {
    {{3, 2, 0, 0}, 0, 23.0f / 3.0f, 4.0f, 1},     {{5, 4, 0, 0}, 1, 8.0f, 4.0f, 5},
    {{7, 6, 0, 0}, 2, 8.0f, 4.0f, 0},             {{9, 8, 0, 0}, 3, 25.0f / 3.0f, 4.0f, 1},
    {{11, 10, 0, 0}, 4, 26.0f / 3.0f, 4.0f, 4},   {{13, 12, 0, 0}, 5, 20.0f / 3.0f, 4.0f, 6},
    {{15, 14, 0, 0}, 6, 22.0f / 3.0f, 4.0f, 5},   {{17, 16, 0, 0}, 7, 22.0f / 3.0f, 4.0f, 3},
    {{19, 18, 21, 20}, 8, 20.0f / 3.0f, 4.0f, 6}, {{23, 22, 0, 0}, 9, 9.0f, 4.0f, 7},
};

namespace {

// The charts zv-content writes at build time (game/content's generated
// source), in its table order: each level's six difficulties, then level
// 6's five alternates.
constexpr u32 generated_index(u32 level, u32 d, bool alternate) {
  return alternate ? kLevels * kDifficulties + d : level * kDifficulties + d;
}
static_assert(kGeneratedChartCount == kLevels * kDifficulties + 5, "each level's six charts and five alternates");

// Song play's view of each generated chart. Its words and counts live in
// another unit, so this table is filled when the program starts, before
// anything can load a chart.
const std::array<SongChart, kGeneratedChartCount> kSongCharts = [] {
  std::array<SongChart, kGeneratedChartCount> c{};
  for (u32 i = 0; i < kGeneratedChartCount; ++i) {
    const GeneratedChart& g = kGeneratedCharts[i];
    c[i] = SongChart{g.words, g.step_count, g.lanes, 1};
  }
  return c;
}();

constexpr u8 kThreeSubSlots[3] = {12, 18, 24};
constexpr u8 kOneSubSlot[1] = {12};
constexpr ChartSegment kOneSegment[1] = {{0.0f, 3, kThreeSubSlots}};
// Three segments: three sub-slots, one from the first step, three again
// from the second.
constexpr ChartSegment kLevel2Segments[3] = {
    {0.0f, 3, kThreeSubSlots}, {848.0f, 1, kOneSubSlot}, {1344.0f, 3, kThreeSubSlots}};
constexpr ChartSegment kLevel4Segments[3] = {
    {0.0f, 3, kThreeSubSlots}, {896.0f, 1, kOneSubSlot}, {1024.0f, 3, kThreeSubSlots}};
constexpr ChartSegment kLevel8Segments[3] = {
    {0.0f, 3, kThreeSubSlots}, {1040.0f, 1, kOneSubSlot}, {1456.0f, 3, kThreeSubSlots}};
constexpr SegmentTable kStandardSegments = {kOneSegment, 1};
constexpr SegmentTable kLevel2Table = {kLevel2Segments, 3};
constexpr SegmentTable kLevel4Table = {kLevel4Segments, 3};
constexpr SegmentTable kLevel8Table = {kLevel8Segments, 3};

constexpr u32 kStandardDisplay = 0x201;  // stems 0 and 1
constexpr u32 kLevel0HighDisplay = 0x804;  // stems 2 and 3


constexpr u8 kLevelSong_[kLevels] = {8, 5, 7, 6, 2, 0, 3, 1, 4, 9};

// Stem ids {main, other, row} of a song number at a difficulty: three per
// song file, "other" first, except that song file 9 has two other stems.
constexpr std::array<i32, 3> stem_ids(u32 song, u32 difficulty) {
  if (song < 8) return {static_cast<i32>(3 * song + 1), static_cast<i32>(3 * song), static_cast<i32>(3 * song + 2)};
  if (song == 8) return {26, difficulty <= 2 ? 24 : 25, 27};
  return {29, 28, 30};
}

constexpr u32 level_mode(u32 level) { return level == 3 ? 1 : level == 6 ? 2 : level == 9 ? 3 : 0; }

constexpr ChartRecord make_chart(u32 level, u32 d, bool alternate) {
  const u32 song = kLevelSong_[level];
  const SegmentTable* segments = &kStandardSegments;
  if (!alternate) {
    if (level == 2) segments = &kLevel2Table;
    if (level == 8) segments = &kLevel8Table;
    if (level == 4 && (d == 2 || d == 3)) segments = &kLevel4Table;
  }
  f32 window = d <= 2 ? 2.5f : 2.0f;
  if (level == 0 && d == 4) window = 2.5f;
  if (alternate) window = 2.0f;
  const std::array<i32, 3> ids = stem_ids(song, d);
  return ChartRecord{&kSongTable[song],
                     &kSongCharts[generated_index(level, d, alternate)],
                     segments,
                     level == 0 && d >= 3 ? kLevel0HighDisplay : kStandardDisplay,
                     window,
                     level_mode(level),
                     {ids[0], ids[1], ids[2]}};
}

constexpr auto kCharts = [] {
  std::array<std::array<ChartRecord, kDifficulties>, kLevels> c{};
  for (u32 l = 0; l < kLevels; ++l) {
    for (u32 d = 0; d < kDifficulties; ++d) c[l][d] = make_chart(l, d, false);
  }
  return c;
}();

// Only level 6 has alternate charts, for difficulties 0 to 4.
constexpr auto kLevel6Alternates = [] {
  std::array<ChartRecord, 5> c{};
  for (u32 d = 0; d < 5; ++d) c[d] = make_chart(6, d, true);
  return c;
}();

constexpr LevelRecord make_level(u32 l) {
  LevelRecord r{l, {}, {}};
  for (u32 d = 0; d < kDifficulties; ++d) {
    r.charts[d] = &kCharts[l][d];
    r.alternates[d] = l == 6 && d < 5 ? &kLevel6Alternates[d] : nullptr;
  }
  return r;
}

constexpr LevelRecord kLevels_[kLevels] = {make_level(0), make_level(1), make_level(2), make_level(3),
                                           make_level(4), make_level(5), make_level(6), make_level(7),
                                           make_level(8), make_level(9)};


}  // namespace

const LevelRecord* const kLevelTable[kLevels] = {&kLevels_[0], &kLevels_[1], &kLevels_[2], &kLevels_[3],
                                                 &kLevels_[4], &kLevels_[5], &kLevels_[6], &kLevels_[7],
                                                 &kLevels_[8], &kLevels_[9]};
const u8 kLevelSong[kLevels] = {8, 5, 7, 6, 2, 0, 3, 1, 4, 9};

void play_song_file_name(const SongRecord* song, char* out, u32 size) {
  std::snprintf(out, size, "Song%02u/S%02u", song->number + 1, song->number + 1);
}


u32 chart_word_encode(const ChartWordFields& f) {
  u32 w = 0;
  for (u32 e = 0; e < kChartEvents; ++e) {
    w |= (u32{f.lanes[e]} & 0x1Fu) << (e * 9);
    w |= (u32{f.rows[e]} & 0xFu) << (e * 9 + 5);
  }
  w |= (u32{f.type_lane} & 0x7u) << 18;
  w |= (u32{f.type_kind} & 0x7u) << 21;
  w |= (u32{f.aux_lane} & 0x7u) << 24;
  w |= (u32{f.aux_mode} & 0x3u) << 27;
  return w;
}

// ---- Chart install ---------------------------------------------------------------------

bool play_chart_install(const ChartRecord* record, bool mirror, PlayChart* out) {
  *out = PlayChart{nullptr, 0, 0, 0};
  if (record == nullptr || record->chart == nullptr) return false;
  const SongChart& c = *record->chart;
  *out = PlayChart{c.words, c.step_count, c.lane_count, c.fourth};
  if (!mirror) return true;
  auto* words = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * (u64{c.step_count} + 1u), alignof(u32)));
  if (words == nullptr) {
    *out = PlayChart{nullptr, 0, 0, 0};
    return false;
  }
  u8 table[32];
  chart_mirror_table(c.lane_count, table);
  for (u32 i = 0; i < c.step_count; ++i) words[i] = chart_word_mirror(c.words[i], c.lane_count, table);
  out->words = words;
  return true;
}

// ---- The stems' view of a chart ----------------------------------------------------------

StemChartView play_stem_view(const ChartRecord* r, u32 level_number) {
  StemChartView v{};
  v.mask_a = static_cast<u8>(r->display & 0xFFu);
  v.mask_b = static_cast<u8>(r->display >> 8 & 0xFFu);
  for (u32 i = 0; i < 4; ++i) v.binding_rows[i] = r->song->ids[i];
  for (u32 i = 0; i < 3; ++i) v.spectrum_ids[i] = r->stem_ids[i];
  v.level = level_number;
  return v;
}
