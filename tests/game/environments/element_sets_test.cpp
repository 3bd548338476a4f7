// Segment rings (window moves in both directions, as a table and as random
// walks) and element sets (the derived bands, cells as a pure function of
// seed, band and cell, the fill's bounds and choices, followers, springs).
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/model.h"
#include "game/environments/element_set.h"
#include "game/environments/scene_host.h"
#include "game/environments/segring.h"

namespace {

// Ring storage comes out of g_arena, which has no per-object free here. The mark taken in SetUp
// and restored in TearDown gives back what a test took, also after a failed ASSERT, so a ring must
// not outlive its test.
class SegmentRings : public testing::Test {
 protected:
  void SetUp() override { mark_ = mem_up_mark(&g_arena); }
  void TearDown() override { mem_up_restore(&g_arena, mark_); }
  u8* mark_ = nullptr;
};

// A run as the table writes it: the slot is an index, while SegmentRun holds a pointer, so the
// test subtracts ring.slots before comparing.
struct RunWant {
  u32 slot;
  u32 count;
  i32 first;
};
struct RingMove {
  i32 a;
  u32 b;
};
// The moves in `before` bring a fresh ring into position and their runs are ignored. Only `move`
// is checked, for its runs in order and for the ring's start, used and first afterwards.
struct RingCase {
  const char* what;
  u32 capacity;
  std::vector<RingMove> before;  // moves made first
  RingMove move;
  std::vector<RunWant> runs;
  u32 start, used;
  i32 first;
};

TEST_F(SegmentRings, MovesReportTheNewSlots) {
  // Two rows traced. With capacity 5 and segments 1 to 5 from slot 1, going back to -1 needs two
  // slots before slot 1, which are 4 and 0, so the run splits in two. With capacity 10 and
  // segments 0 to 2 held, the window 5 to 7 fits in the free slots, so 3 to 7 are all reported and
  // 0 to 2 stay: used is 8 and first remains 0.
  const RingCase cases[] = {
      {"first call on an empty ring", 8, {}, {0, 5}, {{0, 5, 0}}, 0, 5, 0},
      {"forward one with a full ring drops the oldest", 5, {{0, 5}}, {1, 5}, {{0, 1, 5}}, 1, 5, 1},
      {"back two from slot 0 of a full ring", 5, {{0, 5}}, {-2, 5}, {{3, 2, -2}}, 3, 5, -2},
      {"back two from slot 1 wraps to the end", 5, {{0, 5}, {1, 5}}, {-1, 5}, {{4, 1, -1}, {0, 1, 0}}, 4, 5, -1},
      {"back further than b keeps start", 8, {{10, 5}}, {0, 5}, {{0, 5, 0}}, 0, 5, 0},
      {"back further than b from a full ring", 8, {{0, 5}, {3, 5}}, {-20, 4}, {{0, 4, -20}}, 0, 4, -20},
      {"forward past the end restarts at slot 0", 8, {{0, 5}, {1, 5}}, {20, 5}, {{0, 5, 20}}, 0, 5, 20},
      {"forward the free slots cover, skipped ones too", 10, {{0, 3}}, {5, 3}, {{3, 5, 3}}, 0, 8, 0},
      {"a window that does not move", 8, {{4, 5}}, {4, 5}, {}, 0, 5, 4},
      // A backward move whose new end passes the old end takes both steps;
      // the window's slots form one arc, so only one of them can wrap.
      {"back past the old end: back wraps, forward adds", 8, {{0, 8}, {1, 8}, {-10, 2}}, {-13, 8},
       {{6, 2, -13}, {0, 1, -11}, {3, 3, -8}}, 6, 8, -13},
      {"back past the old end: forward wraps", 8, {{0, 8}, {5, 8}, {-10, 2}}, {-12, 6},
       {{3, 2, -12}, {7, 1, -8}, {0, 1, -7}}, 3, 6, -12},
      {"b above the capacity is clamped", 4, {}, {0, 9}, {{0, 4, 0}}, 0, 4, 0},
  };
  for (const RingCase& c : cases) {
    SCOPED_TRACE(c.what);
    SegmentRing ring;
    ASSERT_TRUE(env_segring_init(&ring, c.capacity, 1));
    SegmentRun runs[kSegmentRunsMax];
    for (const RingMove& m : c.before) env_segring_advance(&ring, runs, m.a, m.b);
    const u32 n = env_segring_advance(&ring, runs, c.move.a, c.move.b);
    // Fatal on purpose: the loop below indexes c.runs by n, so a longer result would read past the
    // expected list.
    ASSERT_EQ(n, c.runs.size());
    for (u32 i = 0; i < n; ++i) {
      EXPECT_EQ(runs[i].slot - ring.slots, c.runs[i].slot) << "run " << i;
      EXPECT_EQ(runs[i].count, c.runs[i].count) << "run " << i;
      EXPECT_EQ(runs[i].first, c.runs[i].first) << "run " << i;
    }
    EXPECT_EQ(ring.start, c.start);
    EXPECT_EQ(ring.used, c.used);
    EXPECT_EQ(ring.first, c.first);
  }
}

TEST_F(SegmentRings, InitLaysTheItemArraysOutInSlotOrder) {
  SegmentRing ring;
  ASSERT_TRUE(env_segring_init(&ring, 6, 3));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(ring.slots) % 16, 0u);
  // The first byte after the six slot headers. Item storage may begin later than this because of
  // alignment, hence the >= below, but must not overlap the headers.
  const u8* items = reinterpret_cast<const u8*>(ring.slots + 6);
  for (u32 i = 0; i < 6; ++i) {
    EXPECT_GE(ring.slots[i].items, items);
    // Each slot owns 3 items, so slot 2 starts 6 * kSegmentItemBytes after slot 0. The step must
    // be exact, since a slot's items are written as one plain array.
    EXPECT_EQ(ring.slots[i].items - ring.slots[0].items, static_cast<std::ptrdiff_t>(i * 3 * kSegmentItemBytes));
  }
  // The same ring was usable a moment ago. The advance below must then report 0 runs, so a refused
  // init may not leave the earlier six slots in service.
  EXPECT_FALSE(env_segring_init(&ring, 0, 3));
  SegmentRun runs[kSegmentRunsMax];
  EXPECT_EQ(env_segring_advance(&ring, runs, 0, 3), 0u) << "a refused ring reports nothing";
}

// Random walks of (a, b): after each move every segment of the window sits
// in its mapped slot (only reported slots were refilled), runs never wrap
// or overlap, and the window covers [a, a + b).
TEST_F(SegmentRings, RandomWalksKeepEverySegmentInItsSlot) {
  std::mt19937 rng(1234);
  for (u32 trial = 0; trial < 60; ++trial) {
    const u32 cap = 1 + rng() % 12;
    SegmentRing ring;
    // Zero items per slot: the walk tests only the mapping from segments to slots, so no item
    // storage is needed.
    ASSERT_TRUE(env_segring_init(&ring, cap, 0));
    // Stands in for the slots' contents: the segment each slot was last told to hold. INT64_MIN
    // lies outside the i32 segments, so a slot that is in use but was never reported fails the
    // comparison below.
    std::vector<i64> held(cap, INT64_MIN);
    i32 a = static_cast<i32>(rng() % 40) - 20;
    for (u32 step = 0; step < 300; ++step) {
      const u32 kind = rng() % 10;
      if (kind < 4) a += static_cast<i32>(rng() % 3);                // forwards
      else if (kind < 8) a -= static_cast<i32>(rng() % 3);           // backwards
      else a += static_cast<i32>(rng() % 61) - 30;                   // jumps
      // One draw in sixteen asks for cap to cap + 3 segments to reach the clamp. The others ask
      // for 0 to cap, so empty windows and exactly full rings occur too.
      const u32 b = rng() % 16 == 0 ? cap + rng() % 4 : rng() % (cap + 1);
      SegmentRun runs[kSegmentRunsMax];
      const u32 n = env_segring_advance(&ring, runs, a, b);
      ASSERT_LE(n, kSegmentRunsMax);
      std::vector<u8> seen(cap, 0);
      for (u32 r = 0; r < n; ++r) {
        const u32 s0 = static_cast<u32>(runs[r].slot - ring.slots);
        ASSERT_GT(runs[r].count, 0u);
        ASSERT_LE(s0 + runs[r].count, cap) << "a run wrapped";
        for (u32 s = 0; s < runs[r].count; ++s) {
          ASSERT_EQ(seen[s0 + s], 0) << "a slot reported twice";
          seen[s0 + s] = 1;
          // Plays the caller's refill. Segments left out of the runs keep their old entry, so a
          // move that forgets to report a changed slot shows up as a stale segment.
          held[s0 + s] = static_cast<i64>(runs[r].first) + s;
        }
      }
      // The ring can serve at most cap segments, so coverage is checked against the clamped length
      // and not the length asked for.
      const u32 bb = std::min(b, cap);
      ASSERT_LE(ring.used, cap);
      // The ring may hold more than the window, because older segments stay while there is room.
      // Therefore first may lie before a and the end after a + bb, but neither may cut into the
      // window.
      ASSERT_LE(ring.first, a);
      ASSERT_GE(static_cast<i64>(ring.first) + ring.used, static_cast<i64>(a) + bb);
      // Goes over everything the ring holds, not just the window: kept segments must still be
      // found in their slots, or a later move back would reuse wrong contents.
      for (u32 i = 0; i < ring.used; ++i) {
        const i64 seg = static_cast<i64>(ring.first) + i;
        ASSERT_EQ(held[(ring.start + i) % cap], seg) << "trial " << trial << " step " << step;
        ASSERT_EQ(env_segring_slot(ring, static_cast<i32>(seg)), ring.slots + (ring.start + i) % cap);
      }
      // One segment before the held range must give null. Without a range check the modulo would
      // map it to a slot that belongs to another segment.
      ASSERT_EQ(env_segring_slot(ring, ring.first - 1), nullptr);
    }
  }
}

// ---- Element sets --------------------------------------------------------------------------------

// A model the set keeps (its element is not missing) with no nodes.
alignas(16) const ModelAsset kNoNodes{};

class ElementSets : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    // A test below replaces functions in the global g_scene_host, so the whole table is saved here
    // and put back in TearDown. Otherwise later tests would run with its made-up levels.
    host_ = g_scene_host;
    for (auto& m : models_) m = &kNoNodes;
  }
  void TearDown() override {
    g_scene_host = host_;
    mem_up_restore(&g_arena, mark_);
  }
  // A smaller count uses only the leading elements of the table, which is how a set of a single
  // element is made further down.
  bool init96(ElementSet* set, u32 seed, f32 clock, u32 count = kElementCount96) {
    return elemset_init(set, &kElementSet96, models_, kElements96, count, seed, clock);
  }
  bool init163(ElementSet* set, u32 seed, f32 clock) {
    return elemset_init(set, &kElementSet163, models_, kElements163, kElementCount163, seed, clock);
  }
  u8* mark_ = nullptr;
  SceneHostOps host_{};
  const ModelAsset* models_[kElementCount163];
};

TEST_F(ElementSets, DerivedBands) {
  ElementSet s96{}, s163{};
  ASSERT_TRUE(init96(&s96, 7, 0.0f));
  ASSERT_TRUE(init163(&s163, 7, 0.0f));
  ASSERT_EQ(s96.derived.band_count, 6);
  ASSERT_EQ(s163.derived.band_count, 6);
  const ElementBand& b0 = s96.derived.bands[0];
  EXPECT_EQ(b0.cells_around, 209u);
  EXPECT_EQ(b0.window_cells, 15);
  EXPECT_EQ(b0.item_capacity, 241);
  EXPECT_EQ(b0.reach, 1);
  EXPECT_EQ(b0.candidate_capacity, 6);
  // About -1.497 cells per clock unit. The sign matters: the window's first cell is floor(clock *
  // speed), so cell numbers fall while the clock rises.
  EXPECT_NEAR(b0.speed, 209.0f * -45.0f / (2.0f * 3.14159265f * 1000.0f), 1e-5f);
  EXPECT_EQ(s163.derived.bands[0].cells_around, 31u);
  EXPECT_EQ(s163.derived.bands[0].window_cells, 10);
  EXPECT_EQ(s96.derived.channels, 3) << "mask 0x31";
  EXPECT_EQ(s163.derived.channels, 1) << "no level block";
  EXPECT_EQ(s96.windows[0].ring.capacity, 15u);
  // One lane sits at the band's centre.
  ASSERT_EQ(s163.derived.bands[0].lane_count, 1);
  EXPECT_FLOAT_EQ(s163.derived.bands[0].lanes[0].cross, 16.0f / 150.0f);
  // Four lanes from c + h down to c − h, in any order after the shuffle.
  const ElementBand& b1 = s96.derived.bands[1];
  ASSERT_EQ(b1.lane_count, 4);
  std::vector<f32> got, want;
  // Copied out before sorting: the band keeps its shuffled order, and only the set of lane
  // positions is compared.
  for (u32 i = 0; i < 4; ++i) got.push_back(b1.lanes[i].cross);
  const f32 c = -13.0f / 1000.0f, h = 9.0f / 1000.0f;
  // In numbers: -0.022, -0.016, -0.010 and -0.004, evenly spaced with both edges included.
  want = {c - h, c - h / 3.0f, c + h / 3.0f, c + h};
  std::sort(got.begin(), got.end());
  for (u32 i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-7f) << i;
  // Jitter lies in [−w/4, w/4) in every band of both sets.
  for (const ElementSet* s : {&s96, &s163}) {
    for (u32 bi = 0; bi < s->derived.band_count; ++bi) {
      const ElementBand& b = s->derived.bands[bi];
      for (u32 i = 0; i < b.lane_count; ++i) {
        EXPECT_GE(b.lanes[i].jitter, -0.25f * b.cell_angle);
        EXPECT_LT(b.lanes[i].jitter, 0.25f * b.cell_angle);
      }
    }
  }
}

TEST_F(ElementSets, ShuffleKeepsEveryLaneAndJitterStaysHalfOpen) {
  // The largest words round onto w/4 in float: still below it.
  for (const f32 w : {0.0300632f, 0.202683f, 1.0f, 6.2831853f}) {
    // Floats near 2^32 are 256 apart. 0xFFFFFF7F still rounds down to 0xFFFFFF00, while 0xFFFFFF80
    // is the first word to become 2^32 itself, so the pair sits on either side of the rounding
    // step.
    for (const u32 u : {0u, 1u, 0x80000000u, 0xFFFFFF7Fu, 0xFFFFFF80u, 0xFFFFFFFFu}) {
      const f32 j = elemset_lane_jitter(u, w);
      EXPECT_GE(j, -0.25f * w) << u;
      EXPECT_LT(j, 0.25f * w) << u;
    }
  }
  struct Case {
    u32 k;
    u32 seed;
  };
  for (const Case c : {Case{1, 1}, Case{2, 5}, Case{4, 9}, Case{7, 3}}) {
    std::vector<ElementLane> lanes(c.k);
    // Each lane's cross is its own index, so after sorting, a lost lane leaves a gap and a doubled
    // one a repeat. The order the shuffle chose is not checked.
    for (u32 i = 0; i < c.k; ++i) lanes[i] = ElementLane{static_cast<f32>(i), 0.0f};
    RandState st;
    rand_state_from_seed(&st, c.seed);
    elemset_shuffle_pairs(lanes.data(), c.k, &st);
    std::vector<f32> crosses;
    for (const ElementLane& l : lanes) crosses.push_back(l.cross);
    std::sort(crosses.begin(), crosses.end());
    for (u32 i = 0; i < c.k; ++i) EXPECT_EQ(crosses[i], static_cast<f32>(i));
  }
}

// Compares every window cell of every band with a fresh fill.
void expect_windows_fresh(const ElementSet& s, const char* where) {
  u32 seeds[kElementBands];
  // Fills need the per-band seeds derived from the set, not the raw seed given to init. They are
  // worked out again here so that the comparison does not lean on the stored cells.
  elemset_band_seeds(s, seeds);
  std::vector<ElementPlacement> fresh;
  for (u32 bi = 0; bi < s.derived.band_count; ++bi) {
    const ElementBand& band = s.derived.bands[bi];
    const ElementWindow& win = s.windows[bi];
    fresh.assign(band.item_capacity, ElementPlacement{});
    // Floor, not truncation: set 96's band 0 at clock 10 gives about -14.97, so the window starts
    // at cell -15. Truncating would start it at -14, and around zero two steps would share a cell.
    ASSERT_EQ(win.last_first, static_cast<i32>(std::floor(s.clock * band.speed))) << where;
    for (i32 cell = win.last_first; cell < win.last_first + win.cells; ++cell) {
      const SegmentSlot* slot = env_segring_slot(win.ring, cell);
      ASSERT_NE(slot, nullptr) << where << " band " << bi << " cell " << cell;
      ASSERT_EQ(slot->segment, cell);
      const u32 n = elemset_fill_cell(s, bi, seeds[bi], cell, fresh.data(), band.item_capacity);
      // Must come before the byte comparison, which reads n placements from both sides.
      ASSERT_EQ(slot->count, n) << where << " band " << bi << " cell " << cell;
      // Compared as bytes, so brightness and positions must agree bit for bit. A refilled cell
      // that is merely close would count as a change.
      ASSERT_EQ(std::memcmp(slot->items, fresh.data(), size_t{n} * sizeof(ElementPlacement)), 0)
          << where << " band " << bi << " cell " << cell;
    }
  }
}

TEST_F(ElementSets, CellsArePureInSeedBandAndCell) {
  for (const bool city : {true, false}) {
    ElementSet s{};
    ASSERT_TRUE(city ? init96(&s, 0x1234567u, 3.0f) : init163(&s, 0xBEEFu, 3.0f));
    expect_windows_fresh(s, "after init");
    u64 placed = s.counts.placements;
    EXPECT_GT(placed, 0u);
    std::mt19937 rng(city ? 11 : 12);
    f32 clock = 3.0f;
    for (u32 step = 0; step < 120; ++step) {
      const u32 kind = rng() % 8;
      // Steps of 1/60 up to 1/2 of a clock unit. Set 96's band 0 moves less than one cell in such
      // a step, so many moves change nothing or a single cell. The jumps of up to 40 units move it
      // by as many as 60 cells, far past its 15.
      if (kind < 3) clock += 1.0f / 60.0f * static_cast<f32>(1 + rng() % 30);       // forwards
      else if (kind < 6) clock -= 1.0f / 60.0f * static_cast<f32>(1 + rng() % 30);  // backwards
      else clock += static_cast<f32>(static_cast<i32>(rng() % 81) - 40);            // jumps past a window
      elemset_advance(&s, clock, false);
      // An ASSERT inside the helper only returns from the helper. This wrapper stops the walk at
      // the first bad step instead of repeating the failure for the rest.
      ASSERT_NO_FATAL_FAILURE(expect_windows_fresh(s, city ? "city walk" : "planet walk"));
    }
    // Through negative clocks (positive cells: the surface runs backwards).
    elemset_advance(&s, -17.5f, false);
    ASSERT_NO_FATAL_FAILURE(expect_windows_fresh(s, "negative clock"));
  }
}

TEST_F(ElementSets, MovingAwayAndBackRebuildsIdenticalCells) {
  ElementSet s{};
  ASSERT_TRUE(init96(&s, 99, 10.0f));
  // A reference, so last_first and the slots read after the walk are the current ones. The bytes
  // are copied out below because the slots get refilled.
  const ElementWindow& w = s.windows[0];
  std::vector<u8> before;
  std::vector<u32> counts;
  for (i32 c = w.last_first; c < w.last_first + w.cells; ++c) {
    const SegmentSlot* slot = env_segring_slot(w.ring, c);
    counts.push_back(slot->count);
    before.insert(before.end(), slot->items, slot->items + slot->count * sizeof(ElementPlacement));
  }
  // By clock 40 band 0 has gone from cell -15 to -60, three windows away, so none of the first
  // cells survive in a ring of 15. The clock values are exact in binary, and the last call lands
  // on 10 again.
  for (f32 t = 10.0f; t < 40.0f; t += 0.5f) elemset_advance(&s, t, false);
  for (f32 t = 40.0f; t > 10.0f; t -= 0.25f) elemset_advance(&s, t, false);
  elemset_advance(&s, 10.0f, false);
  std::vector<u8> after;
  u32 i = 0;
  for (i32 c = w.last_first; c < w.last_first + w.cells; ++c, ++i) {
    const SegmentSlot* slot = env_segring_slot(w.ring, c);
    EXPECT_EQ(slot->count, counts[i]);
    after.insert(after.end(), slot->items, slot->items + slot->count * sizeof(ElementPlacement));
  }
  EXPECT_EQ(before, after);
}

TEST_F(ElementSets, FillBoundsAndChoices) {
  // A full cell stops filling at its storage.
  ElementSet s{};
  ASSERT_TRUE(init96(&s, 5, 0.0f));
  u32 seeds[kElementBands];
  elemset_band_seeds(s, seeds);
  std::vector<ElementPlacement> out(300);
  for (i32 cell = -20; cell < 20; ++cell) {
    for (u32 bi = 0; bi < 6; ++bi) {
      const u32 cap = s.derived.bands[bi].item_capacity;
      const u32 n = elemset_fill_cell(s, bi, seeds[bi], cell, out.data(), cap);
      EXPECT_LE(n, cap);
      // The limit passed in decides, not the band's capacity: with room for 2 the fill must stop
      // at 2 although `out` is longer.
      EXPECT_LE(elemset_fill_cell(s, bi, seeds[bi], cell, out.data(), 2), 2u);
      for (u32 p = 0; p < n; ++p) {
        ASSERT_LT(out[p].element, kElementCount96);
        EXPECT_NE(kElements96[out[p].element].weights[bi], 0) << "weight 0 placed in band " << bi;
        ASSERT_LT(out[p].channel, 3);
        // The offset range and at most six zones' bonuses of ±0.05.
        EXPECT_GE(out[p].brightness, -0.05f - 6 * 0.05f - 1e-6f);
        EXPECT_LT(out[p].brightness, 0.05f + 6 * 0.05f + 1e-6f);
      }
    }
  }
  // A missing model is never placed; the others keep their weights.
  models_[0] = nullptr;
  // Cleared before init, which is where missing models are counted.
  models_[5] = nullptr;
  ElementSet m{};
  ASSERT_TRUE(init96(&m, 5, 0.0f));
  EXPECT_EQ(m.counts.missing_models, 2u);
  elemset_band_seeds(m, seeds);
  u32 placed = 0;
  for (i32 cell = 0; cell < 30; ++cell) {
    const u32 n = elemset_fill_cell(m, 0, seeds[0], cell, out.data(), 241);
    placed += n;
    for (u32 p = 0; p < n; ++p) EXPECT_TRUE(out[p].element != 0 && out[p].element != 5);
  }
  // Guards the loop above from passing with no placements at all.
  EXPECT_GT(placed, 0u);
  // Every model missing: nothing anywhere.
  for (auto& model : models_) model = nullptr;
  ElementSet none{};
  ASSERT_TRUE(init96(&none, 5, 0.0f));
  EXPECT_EQ(none.counts.placements, 0u);
  // Init still succeeds and the cells still count as filled, each holding zero placements.
  EXPECT_GT(none.counts.cells_filled, 0u);
  // A set of one element always takes element 0.
  for (auto& model : models_) model = &kNoNodes;
  ElementSet one{};
  ASSERT_TRUE(init96(&one, 77, 0.0f, 1));
  elemset_band_seeds(one, seeds);
  placed = 0;
  for (i32 cell = 0; cell < 30; ++cell) {
    const u32 n = elemset_fill_cell(one, 1, seeds[1], cell, out.data(), 300);
    placed += n;
    for (u32 p = 0; p < n; ++p) EXPECT_EQ(out[p].element, 0);
  }
  EXPECT_GT(placed, 0u);
}

TEST_F(ElementSets, WeightedChoiceNeverReadsPastTheTable) {
  struct Case {
    std::vector<f32> w;
    u32 u;
    i32 want;
  };
  // u is read as a fraction of 2^32 of the total weight. For four weights of 1, 0x40000000 gives
  // exactly 1.0, which still belongs to element 0, and 0x40000100 lands just above it, in element
  // 1.
  const Case cases[] = {
      {{0, 0, 0}, 0, -1},                 // zero total: nothing
      {{}, 0, -1},                        // empty table
      {{0, 2, 0}, 0, 1},                  // zero weights are never taken, also at u = 0
      {{1, 1, 0}, 0xFFFFFFFFu, 1},        // the remainder goes to the last non-zero weight
      {{1, 1, 1, 1}, 0x40000000u, 0},     // a quarter of the total: the first
      {{1, 1, 1, 1}, 0x40000100u, 1},
      {{5}, 0xFFFFFFFFu, 0},              // one element: always 0
  };
  for (const Case& c : cases) EXPECT_EQ(elemset_choose(c.w.data(), static_cast<u32>(c.w.size()), c.u), c.want);
}

f32 elements_test_band(u32 band) { return 0.2f + 0.1f * static_cast<f32>(band); }
f32 elements_test_value(u32 n) { return 0.5f + 0.01f * static_cast<f32>(n); }

TEST_F(ElementSets, ChannelFollowersKeepTheirMasksSlots) {
  // Levels differ per band and the further values start at 0.5, so a follower's settled value
  // tells which source it reads.
  g_scene_host.band_level = elements_test_band;
  g_scene_host.song_value = elements_test_value;
  ElementSet s{};
  ASSERT_TRUE(init96(&s, 3, 0.0f));
  ASSERT_NE(s.channel_followers, nullptr);
  EXPECT_EQ(s.light_followers, nullptr);
  // Enough steps for the followers to settle, since the values are later compared as equal and not
  // as approaching.
  for (u32 f = 0; f < 20; ++f) elemset_follow(&s);
  for (u32 i = 0; i < kElementChannelFollowers; ++i) {
    const ValueFollower& v = s.channel_followers[i];
    // Three mask bits take the first three slots without gaps. A hold of 255 marks a slot without
    // a source, and following must leave its value and speed at zero.
    if (i < 3) {
      EXPECT_NE(v.hold, 255) << i;
      EXPECT_GT(v.value, 0.0f) << i;
    } else {
      EXPECT_EQ(v.hold, 255) << i;
      EXPECT_EQ(v.value, 0.0f) << i;
      EXPECT_EQ(v.speed, 0.0f) << i;
    }
  }
  // Mask bits 0, 4 and 5: bands 0 and 4, then the first further value.
  EXPECT_FLOAT_EQ(s.channel_followers[0].value, 0.2f);
  // Slot 1 belongs to the second set bit, which is bit 4: 0.2 + 0.1 * 4 = 0.6. The slot number is
  // the bit's rank in the mask, not the band.
  EXPECT_FLOAT_EQ(s.channel_followers[1].value, 0.6f);
  EXPECT_FLOAT_EQ(s.channel_followers[2].value, 0.5f);
  // The planet's four lights each follow their band; its pulsing
  // element's spring rises towards its follower.
  ElementSet p{};
  ASSERT_TRUE(init163(&p, 3, 0.0f));
  ASSERT_NE(p.light_followers, nullptr);
  for (u32 f = 0; f < 30; ++f) elemset_follow(&p);
  for (u32 i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(p.light_followers[i].value, elements_test_band(i));
  EXPECT_GT(p.records[4].x, 0.0f);
  // The spring may trail its follower but not pass it; the small margin is for float rounding.
  EXPECT_LE(p.records[4].x, p.records[4].follower.value + 1e-6f);
}

TEST_F(ElementSets, SpringIsCriticallyDamped) {
  for (const f32 k : {0.05f, 0.3f, 1.0f}) {
    f32 x = 1.0f, v = 0.0f;
    // The decay over one step, passed in beside k. The two must belong together, or the step no
    // longer follows the curve checked below.
    const f32 a = std::exp(-k);
    for (u32 n = 1; n <= 200; ++n) {
      elemset_spring_step(&x, &v, 0.0f, k, a);
      const f32 kn = k * static_cast<f32>(n);
      // The closed form for a critically damped spring released at rest from 1. With k = 1, the
      // first step gives 2 / e, about 0.7358. Checking all 200 steps also shows that errors do not
      // build up.
      ASSERT_NEAR(x, (1.0f + kn) * std::exp(-kn), 2e-5f) << "k " << k << " n " << n;
      // Critical damping from rest reaches the target without crossing it, so x may not turn
      // negative even by rounding.
      ASSERT_GE(x, 0.0f);
    }
  }
}

}  // namespace
