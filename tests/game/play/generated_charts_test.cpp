// Song play's level table plays the charts zv-content generated: every
// chart record of every level, difficulty and alternate reads its own
// generated chart, over the whole of its song, and the charts are not
// empty.
#include <gtest/gtest.h>

#include "game/content/charts_generated.h"
#include "game/play/song_tables.h"

namespace {

TEST(GeneratedCharts, EveryChartRecordReadsItsGeneratedChartOverTheWholeSong) {
  u32 seen = 0;
  for (u32 l = 0; l < kLevels; ++l) {
    const LevelRecord* level = kLevelTable[l];
    u32 steps = 0;
    for (u32 d = 0; d < kDifficulties; ++d) {
      for (const ChartRecord* c : {level->charts[d], level->alternates[d]}) {
        if (c == nullptr) continue;
        const bool alternate = c == level->alternates[d];
        const GeneratedChart* g = nullptr;
        for (const GeneratedChart& k : kGeneratedCharts) {
          if (k.level == l && k.difficulty == d && (k.alternate != 0) == alternate) g = &k;
        }
        ASSERT_NE(g, nullptr) << l << "/" << d << "/" << alternate;
        ++seen;
        EXPECT_EQ(c->chart->words, g->words) << l << "/" << d;
        EXPECT_EQ(c->chart->step_count, g->step_count) << l << "/" << d;
        EXPECT_EQ(c->chart->lane_count, g->lanes) << l << "/" << d;
        // One step count per level: its song's E, in 1600-2240, the last
        // level's 2240.
        if (steps == 0) steps = c->chart->step_count;
        EXPECT_EQ(c->chart->step_count, steps) << l << "/" << d;
        EXPECT_GE(steps, 1600u);
        EXPECT_LE(steps, 2240u);
        if (l == 9) {
          EXPECT_EQ(steps, 2240u);
        }
        u32 events = 0;
        for (u32 i = 0; i < c->chart->step_count; ++i) events += c->chart->words[i] != 0 ? 1u : 0u;
        EXPECT_GT(events, steps / 16) << l << "/" << d;
      }
    }
  }
  EXPECT_EQ(seen, kGeneratedChartCount);
}

}  // namespace
