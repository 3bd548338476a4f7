// The challenge map's graph: the shipped link table and what set-up makes
// of it, set-up's steps on a small fixture, labels, neighbours and the
// reachability walk with its report.
#include "game/screens/challenge_map.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "engine/core/arena.h"
#include "game/progress/challenges.h"
#include "game/progress/save_image.h"

namespace {

class ChallengeMapTest : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    saved_ = g_chmap;
    g_chmap = ChallengeMap{};
    g_chmap_report = MapUnlockReport{};
    save_ = new SaveImage{};
  }
  void TearDown() override {
    chal_instances_forget();
    delete save_;
    g_chmap = saved_;
    mem_up_restore(&g_arena, mark_);
  }
  // Builds the graph of the links into fresh cells, the map's own.
  u32 build(const MapLink* links, u32 count) {
    auto* cells = static_cast<MapCell*>(mem_up_take(&g_arena, sizeof(MapCell) * kMapCellsMax, alignof(MapCell)));
    g_chmap.cells = cells;
    g_chmap.cell_count = chmap_build(cells, links, count);
    return g_chmap.cell_count;
  }
  MapCell& cell(u16 id) { return g_chmap.cells[chmap_index_of(id)]; }
  u32 open_links() const {
    u32 n = 0;
    for (u32 i = 0; i < g_chmap.cell_count; ++i) {
      for (u32 k = 0; k < 3; ++k) {
        const MapCell& c = g_chmap.cells[i];
        if ((c.forward_kind[k] & kMapLinkOpen) == 0) continue;
        ++n;
        // Both ends carry the open bit.
        bool back = false;
        for (u32 q = 0; q < 3; ++q) back |= c.forward[k]->back[q] == &c && (c.forward[k]->back_kind[q] & kMapLinkOpen) != 0;
        EXPECT_TRUE(back) << std::hex << c.id;
      }
    }
    EXPECT_EQ(n, g_chmap.open_links);
    return n;
  }
  bool open(u16 from, u16 to) {
    MapCell& c = cell(from);
    for (u32 k = 0; k < 3; ++k) {
      if (c.forward[k] != nullptr && c.forward[k]->id == to) return (c.forward_kind[k] & kMapLinkOpen) != 0;
    }
    ADD_FAILURE() << std::hex << "no link " << from << " -> " << to;
    return false;
  }
  u32 index(u16 id) const { return static_cast<u32>(chmap_index_of(id)); }

  u8* mark_ = nullptr;
  ChallengeMap saved_{};
  SaveImage* save_ = nullptr;
};

}  // namespace

TEST_F(ChallengeMapTest, ShippedTableKeepsTheDesignRules) {
  // The first six rows.
  const MapLink first[6] = {{0x000, 0x103, 2, 0, -1}, {0x103, 0x300, 4, 1, -1}, {0x300, 0x400, 4, 0, -1},
                            {0x103, 0x102, 2, 0, -1}, {0x102, 0x104, 0, 0, -1}, {0x104, 0x222, 0, 0, -1}};
  // Field by field: the record's padding byte holds whatever its copy left.
  for (u32 i = 0; i < 6; ++i) {
    const MapLink& l = g_map_links[i];
    EXPECT_TRUE(l.from == first[i].from && l.to == first[i].to && l.row == first[i].row &&
                l.conditional == first[i].conditional && l.min_column == first[i].min_column)
        << i;
  }
  u32 rows[5] = {};
  std::set<std::pair<u16, u16>> conditional;
  std::set<std::pair<u16, u16>> with_column;
  std::set<u16> targets;
  std::set<u16> sourced;
  sourced.insert(0);
  for (const MapLink& l : g_map_links) {
    ASSERT_LT(l.row, 5);
    ++rows[l.row];
    if (l.conditional != 0) conditional.insert({l.from, l.to});
    if (l.min_column != -1) {
      EXPECT_EQ(l.min_column, 97);
      with_column.insert({l.from, l.to});
    }
    ASSERT_GE(chmap_index_of(l.to), 0);
    targets.insert(l.to);
    // A source's row is set (it was a target) before its first link.
    EXPECT_TRUE(sourced.count(l.from) != 0) << std::hex << l.from;
    sourced.insert(l.to);
  }
  EXPECT_EQ(std::vector<u32>(rows, rows + 5), (std::vector<u32>{45, 4, 122, 4, 41}));
  const std::set<std::pair<u16, u16>> want_conditional = {
      {0x103, 0x300}, {0x10B, 0x301}, {0x117, 0x302}, {0x126, 0x303}, {0x12D, 0x304}, {0x133, 0x305}, {0x13D, 0x306},
      {0x159, 0x307}, {0x10F, 0x171}, {0x169, 0x174}, {0x13A, 0x201}, {0x141, 0x167}, {0x147, 0x17D}};
  EXPECT_EQ(conditional, want_conditional);
  EXPECT_EQ(with_column, (std::set<std::pair<u16, u16>>{{0x407, 0x15A}, {0x407, 0x15B}, {0x407, 0x15C}}));
  // Every cell but the start is reached by some link; every warp pairs.
  EXPECT_EQ(targets.size(), kMapFixedCells - 1);
  const u16 exits_to[7] = {0x114, 0x169, 0x212, 0x132, 0x13C, 0x146, 0x157};
  for (u16 k = 0; k < kMapWarps; ++k) {
    bool paired = false, leads = false;
    for (const MapLink& l : g_map_links) {
      paired |= l.from == (0x300 | k) && l.to == (0x400 | k);
      if (k < 7) leads |= l.from == (0x400 | k) && l.to == exits_to[k];
    }
    EXPECT_TRUE(paired) << k;
    if (k < 7) {
      EXPECT_TRUE(leads) << k;
    }
  }
  // The reward-bit table hands out 20 to 42 in order; the ids are bits.
  std::set<u8> bits(g_map_reward_bits, g_map_reward_bits + kMapRewards);
  EXPECT_EQ(bits.size(), kMapRewards);
  EXPECT_EQ(*bits.rbegin(), kMapRewards - 1);
}

TEST_F(ChallengeMapTest, ShippedTableSetUpFigures) {
  ASSERT_TRUE(chal_create_all());
  ASSERT_EQ(build(g_map_links, kMapLinks), 191u);
  EXPECT_EQ(g_chmap.slots_taken, 0u);
  EXPECT_EQ(g_chmap.junctions, 1u);
  const MapCell& j = g_chmap.cells[190];
  EXPECT_EQ(j.id, 0x500);
  EXPECT_EQ(j.row, 2);
  ASSERT_NE(j.forward[1], nullptr);
  EXPECT_EQ(j.forward[1]->id, 0x204);
  EXPECT_TRUE(j.back[0] != nullptr && j.back[1] != nullptr && j.back[2] != nullptr);
  EXPECT_EQ(cell(0x204).back[1], &j);
  EXPECT_EQ(cell(0x204).back[0], nullptr);
  u32 low = 255, high = 0;
  for (u32 i = 0; i < g_chmap.cell_count; ++i) {
    const u8 c = g_chmap.cells[i].column;
    ASSERT_NE(c, kMapNoColumn) << i;
    low = c < low ? c : low;
    high = c > high ? c : high;
    // No cell sits between the regions.
    EXPECT_TRUE(c <= 89 || c >= 97) << std::hex << g_chmap.cells[i].id;
  }
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(high, 107u);
  EXPECT_EQ(g_chmap.main_end, 89);
  EXPECT_EQ(g_chmap.final_end, 107);
  EXPECT_EQ(cell(0x400).column, 18);
  EXPECT_EQ(cell(0x114).column, 19);
  EXPECT_EQ(cell(0x407).column, 97);
  for (u16 k = 0; k < kMapWarps; ++k) {
    const MapCell& x = cell(0x400 | k);
    EXPECT_EQ(x.column + 1, x.forward[1]->column) << k;
  }
  // Labels A1 to Z5; A1 is challenge 3, the first cell after the start.
  EXPECT_EQ(g_chmap.labelled, kMapChallenges);
  std::set<u32> labels;
  for (u32 i = 0; i < kChallengeCount; ++i) {
    const Challenge* c = chal_instance(i);
    ASSERT_LT(c->map_column, 26u) << i;
    ASSERT_GE(c->map_row, 1u);
    ASSERT_LE(c->map_row, 5u);
    labels.insert(c->map_column * 5u + c->map_row - 1u);
  }
  EXPECT_EQ(labels.size(), kChallengeCount);
  EXPECT_EQ(chal_instance(3)->map_column, 0);
  EXPECT_EQ(chal_instance(3)->map_row, 1);
  // The final region's challenges come after every main one.
  EXPECT_GT(static_cast<u32>(chal_instance(0x5B)->map_column * 5 + chal_instance(0x5B)->map_row), 100u);
}

// Seven cells: a warp behind a conditional link, whose exit leads into a
// cell on the main row that also leaves downwards (a junction), and single
// links from other rows straightened.
TEST_F(ChallengeMapTest, FixtureStraightensJoinsAndKeepsKinds) {
  const MapLink links[] = {
      {0x000, 0x100, 2, 0, -1}, {0x100, 0x300, 4, 1, -1}, {0x300, 0x400, 4, 0, -1}, {0x100, 0x101, 2, 0, -1},
      {0x101, 0x200, 2, 0, -1}, {0x400, 0x200, 2, 0, -1}, {0x200, 0x102, 4, 0, -1},
  };
  ASSERT_EQ(build(links, 7), 191u);
  EXPECT_EQ(g_chmap.slots_taken, 0u);
  EXPECT_EQ(g_chmap.junctions, 1u);
  MapCell& j = g_chmap.cells[190];
  // The only incoming link from a smaller row sits in the middle slot.
  EXPECT_EQ(cell(0x102).back[1], &cell(0x200));
  EXPECT_EQ(cell(0x102).back[0], nullptr);
  EXPECT_EQ(cell(0x300).back[1], &cell(0x100));
  // The junction takes both incoming links; the cell keeps only it.
  EXPECT_EQ(j.id, 0x500);
  EXPECT_EQ(j.row, 2);
  EXPECT_EQ(j.back[1], &cell(0x101));
  EXPECT_EQ(j.back[2], &cell(0x400));
  EXPECT_EQ(j.forward[1], &cell(0x200));
  EXPECT_EQ(cell(0x200).back[1], &j);
  EXPECT_EQ(cell(0x200).back[2], nullptr);
  EXPECT_EQ(cell(0x101).forward[1], &j);
  EXPECT_EQ(cell(0x400).forward[1], &j);  // straightened from slot 0
  EXPECT_EQ(cell(0x200).forward[1], &cell(0x102));  // straightened from slot 2
  // The conditional bits at both ends.
  EXPECT_EQ(cell(0x100).forward_kind[2], kMapLinkConditional);
  EXPECT_EQ(cell(0x300).back_kind[1], kMapLinkConditional);
  // Columns, the exit one before its destination.
  EXPECT_EQ(cell(0x100).column, 1);
  EXPECT_EQ(cell(0x101).column, 2);
  EXPECT_EQ(j.column, 4);
  EXPECT_EQ(cell(0x400).column, 3);
  EXPECT_EQ(cell(0x200).column, 5);
  EXPECT_EQ(cell(0x102).column, 6);
  // A slot written twice is counted, not overwritten.
  const MapLink twice[] = {{0x000, 0x100, 2, 0, -1}, {0x000, 0x101, 2, 0, -1}};
  build(twice, 2);
  EXPECT_EQ(g_chmap.slots_taken, 1u);
  EXPECT_EQ(cell(0x000).forward[1], &cell(0x100));
}

TEST_F(ChallengeMapTest, WalkOpensWhatCompletedChallengesAllow) {
  build(g_map_links, kMapLinks);
  // A fresh save: only start -> A1.
  EXPECT_EQ(chmap_reach(0, save_, nullptr), 0u);
  EXPECT_EQ(open_links(), 1u);
  EXPECT_TRUE(open(0x000, 0x103));
  EXPECT_EQ(chmap_neighbour(3, &cell(0x000)), &cell(0x103));
  EXPECT_EQ(chmap_neighbour(3, &cell(0x103)), nullptr);
  // A1 completed below its target (9): the path on, not the warp.
  save_->challenge_progress[3] = 0x05;
  EXPECT_FALSE(chmap_condition_met(&cell(0x103), save_));
  chmap_reach(index(0x103), save_, &g_chmap_report);
  EXPECT_TRUE(open(0x103, 0x102));
  EXPECT_FALSE(open(0x103, 0x300));
  EXPECT_EQ(g_chmap_report.count, 1u);
  EXPECT_EQ(g_chmap_report.wave_end, 1.0f);
  // At the target (on a guitar): the warp too, through to the exit's destination.
  save_->challenge_progress[3] = 0x95;
  EXPECT_TRUE(chmap_condition_met(&cell(0x103), save_));
  chmap_reach(index(0x103), save_, &g_chmap_report);
  EXPECT_TRUE(open(0x103, 0x300));
  EXPECT_TRUE(open(0x300, 0x400));
  EXPECT_TRUE(open(0x400, 0x114));
  // The links behind the warp take no part in the wave.
  ASSERT_EQ(g_chmap_report.count, 1u);
  EXPECT_EQ(g_chmap_report.entries[0].cell, index(0x103));
  EXPECT_EQ(g_chmap_report.entries[0].target, index(0x300));
  // Moving right from the entrance goes to its exit.
  EXPECT_EQ(chmap_neighbour(3, &cell(0x300)), &cell(0x400));
}

TEST_F(ChallengeMapTest, RewardsSetTheirBitsAndTheReportHoldsTen) {
  // Two rewards behind one challenge: one walk sets both bits, a reward
  // counting one deeper in the wave.
  const MapLink links[] = {{0x000, 0x100, 2, 0, -1}, {0x100, 0x205, 2, 0, -1}, {0x205, 0x209, 2, 0, -1}};
  build(links, 3);
  chmap_reach(0, save_, nullptr);
  save_->challenge_progress[0] = 1;
  const u64 bits = chmap_reach(index(0x100), save_, &g_chmap_report);
  EXPECT_EQ(bits, (1ull << 5) | (1ull << 9));
  EXPECT_EQ(save_->unlock_mask, bits);
  ASSERT_EQ(g_chmap_report.count, 2u);
  EXPECT_EQ(g_chmap_report.entries[1].depth, 1);
  EXPECT_EQ(g_chmap_report.wave_end, 3.0f);
  // Again: nothing new.
  EXPECT_EQ(chmap_reach(index(0x100), save_, &g_chmap_report), 0u);

  // Every challenge completed: one walk from the start opens every
  // reward; the report keeps ten entries and counts the rest.
  build(g_map_links, kMapLinks);
  std::memset(save_->challenge_progress, 0xCC, sizeof(save_->challenge_progress));
  save_->unlock_mask = 0;
  const u64 all = chmap_reach(0, save_, &g_chmap_report);
  EXPECT_EQ(all, (1ull << kMapRewards) - 1);
  EXPECT_EQ(save_->unlock_mask, all);
  EXPECT_GT(g_chmap_report.count + g_chmap_report.dropped, kMapReportEntries);
  EXPECT_LE(g_chmap_report.count, kMapReportEntries);
  // Every link opens, the junction's own one too.
  EXPECT_EQ(open_links(), kMapLinks + 1);
}

TEST_F(ChallengeMapTest, RebuildRepeatsTheFirstWalk) {
  g_save.load_state = kSaveLoadDone;
  SaveImage& live = g_save.live;
  const SaveImage kept = live;
  std::memset(live.challenge_progress, 0, sizeof(live.challenge_progress));
  live.challenge_progress[3] = 0x01;
  live.challenge_progress[2] = 0x01;
  live.unlock_mask = 0;
  ASSERT_TRUE(chmap_init());
  EXPECT_EQ(open_links(), 0u);  // no walk yet in this run
  chmap_reach(0, &live, nullptr);
  const u32 opened = open_links();
  EXPECT_GT(opened, 2u);
  // Hook 7 again: the graph is rebuilt and the walk repeated.
  ASSERT_TRUE(chmap_init());
  EXPECT_EQ(open_links(), opened);
  EXPECT_TRUE(open(0x102, 0x104));
  live = kept;
  g_save.load_state = 0;
}
