// Timed items and event targets over the fake song play: scoring, cues,
// strikes, rewinds and the search, the targets' timeline, the steering
// cases and the lane after a release.
#include <algorithm>
#include <cstring>
#include <array>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/render/items.h"
#include "game/ship/event_targets.h"
#include "game/ship/ship_draw.h"
#include "game/ship/timed_items.h"
#include "platform/common/harness.h"
#include "tests/game/ship/ship_fixture.h"

namespace zvtest {
namespace {

// Runs timed items and event targets on a fake song and host, checking scores, cues, strikes,
// rewinds, steering and draws at chosen song steps. PoolsTest installs hooks that write into
// g_pools_rec and take settings such as difficulty, modifiers and visual position from it. Items
// are laid out with items() and moved a frame at a time with item_frame(). TargetsTest does the
// same with targets() and steer(), the latter also placing the ship. Draw tests read the emitted
// packets and the batch or draw records left behind by the draw calls.
struct PoolsScore {
  u32 row;
  i32 lane;
  f32 time;
};
struct PoolsCue {
  u32 cue;
  f32 start;
  u8 variation;
  // Notes only whether a position was passed, since the hook is handed a pointer and keeps none of
  // what it points to.
  bool positioned;
};

// Scores, cues, cues_now, retired and bursts are filled by the hooks; the rest are answers a test
// sets beforehand. The target pool goes both ways, as the code under test may register one through
// set_target_pool.
struct PoolsRecord {
  std::vector<PoolsScore> scores;
  std::vector<PoolsCue> cues;
  std::vector<u32> cues_now;
  u32 retired = 0;
  u32 bursts = 0;
  u32 modifiers = 0;
  u32 difficulty = 0;
  u8 play_flags = 0;
  f32 visual = 0.0f;
  f32 cue_lengths[4] = {-1.0f, -1.0f, -1.0f, -1.0f};
  EventTargetPool* targets = nullptr;
};
PoolsRecord g_pools_rec;

// Common ground for the item and target tests. The host table, the record and the ship are made
// anew for each test, and the globals that draws change are put back to known values.
class PoolsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_fake = FakeSongPlay{};
    g_fake.steps_per_second = 8.0f;
    // Comes before the ship is set up and before single hooks are replaced below, since it
    // installs the fake table those hooks override.
    install_fake_host();
    g_pools_rec = PoolsRecord{};
    ship_ = std::make_unique<PlayerShip>();
    ship_init(fake_song_play(), ship_.get());
    ship_restart(ship_.get(), 0);
    // The ship hook captures nothing, so it finds the ship through this static pointer, which has
    // to be set before any call that asks for it.
    g_pools_ship = ship_.get();
    ShipHostOps& h = g_ship_host;
    h.ship = [](SongPlay*) { return g_pools_ship; };
    h.apply_score = [](SongPlay*, ScoreStamp* stamp, u32 row, i32 lane, const f32*, f32 time) {
      g_pools_rec.scores.push_back({row, lane, time});
      *stamp = ScoreStamp{static_cast<i16>(row), 1, 0};
    };
    // Gives the event back as unscored, at a time before any song position, so the same object can
    // score again after a rewind.
    h.retire_object = [](SongPlay*, ScoredEvent* e) {
      ++g_pools_rec.retired;
      *e = ScoredEvent{-1e30f, {}, 29};
    };
    h.cue_now = [](SongPlay*, u32 cue, const f32*) { g_pools_rec.cues_now.push_back(cue); };
    h.push_cue = [](SongPlay*, u32 cue, const f32* p, f32 start, u8 v) {
      g_pools_rec.cues.push_back({cue, start, v, p != nullptr});
      return true;
    };
    // Variations above 3 read the last entry, so the index stays inside the four lengths.
    h.cue_seconds = [](u32, u8 v) { return g_pools_rec.cue_lengths[v < 4 ? v : 3]; };
    h.hit_fx_add = [](SongPlay*, f32, f32, f32) { ++g_pools_rec.bursts; };
    h.target_pool = [](SongPlay*) { return g_pools_rec.targets; };
    h.set_target_pool = [](SongPlay*, EventTargetPool* p) { g_pools_rec.targets = p; };
    h.modifier_word = [] { return g_pools_rec.modifiers; };
    h.difficulty = [] { return g_pools_rec.difficulty; };
    h.play_flags = [] { return g_pools_rec.play_flags; };
    h.visual_position = [] { return g_pools_rec.visual; };
    // The 20 is the view depth by which the marked items come into view.
    h.field_geometry = [] { return ShipFieldGeometry{1.0f, 20.0f, -4.0f}; };
    // Whatever is taken from g_arena after this mark is given back in TearDown, so tests do not
    // eat into each other's space.
    mark_ = mem_up_mark(&g_arena);
    g_play_field_view = PlayFieldView{};
    g_play_field_view.lanes = 3;
    g_play_field_view.behind = 8.0f;
    g_play_field_view.ahead = 24.0f;
    fx_presets_init();
    // Drawing raises this global, to over 13 in the render item test, which would shift the step
    // at which later tests see items come into view.
    g_item_visuals.look_ahead = 0.0f;
    g_item_counts = ItemCounts{};
    g_target_counts = TargetCounts{};
    // The penalty check counts entries in this log, so it is switched on and emptied for each
    // test.
    plat::harness::calllog_enable(true);
    plat::harness::calllog_clear();
  }
  void TearDown() override {
    plat::harness::calllog_enable(false);
    g_ship_host = ShipHostOps{};
    mem_up_restore(&g_arena, mark_);
  }

  // A pool of items from {time, lane, end}, each armed and unscored.
  TimedItemPool items(std::initializer_list<std::array<f32, 3>> list) {
    // All pools made here share this storage. A second call overwrites the items of the first, so
    // only the latest pool may be used.
    items_.assign(list.size(), TimedItem{});
    TimedItemPool pool{items_.data(), static_cast<i32>(items_.size()), fake_song_play(), -1e30f};
    i32 n = 0;
    for (const auto& it : list) stdmode_item_init(&pool, n++, it[0], static_cast<i32>(it[1]), it[2], false);
    return pool;
  }
  // One frame of the items at song position t, the previous one given.
  void item_frame(TimedItemPool* pool, f32 previous, f32 t) {
    g_fake.previous = previous;
    g_fake.position = t;
    // The visual position runs a quarter step ahead of the song position, which the view checks
    // have to take off again.
    g_pools_rec.visual = t + 0.25f;
    // The direction comes from the two times, and equal times count as forwards.
    stdmode_items_update(pool, t, g_fake.steps_per_second, t < previous ? 1 : 0);
  }

  static u32 calls_named(const char* name) {
    u32 n = 0;
    for (const std::string& c : plat::harness::calllog_entries()) n += c == name ? 1 : 0;
    return n;
  }

  static inline PlayerShip* g_pools_ship = nullptr;
  std::unique_ptr<PlayerShip> ship_;
  std::vector<TimedItem> items_;
  u8* mark_ = nullptr;
};

// ---- Effect placeholders ----------------------------------------------------------------------

TEST_F(PoolsTest, CompiledLifeFollowsTheRangeOscillationEndFactorAndTimeScale) {
  // The life range is 1.8 to 2.0, so 2.0 is the base. An end factor of 1.5 gives 3.0, a time scale
  // of 2 gives 4.0, and an added oscillation of up to 1.0 gives 3.0. An absolute one replaces the
  // base with its own larger end, 2.5. The first case has oscillation ends but a period of 0, so
  // they do not count.
  struct Case {
    const char* name;
    u8 osc_mode, off_mask, abs_mask;
    f32 period, osc_lo, osc_hi, life_end, time_scale, want;
  };
  const Case cases[] = {
      {"the range's larger end", 1, 0, 0, 0.0f, 5.0f, 9.0f, 1.0f, 1.0f, 2.0f},
      {"the end factor above 1", 1, 0, 0, 0.0f, 0.0f, 0.0f, 1.5f, 1.0f, 3.0f},
      {"the end factor below 1 is ignored", 1, 0, 0, 0.0f, 0.0f, 0.0f, 0.5f, 1.0f, 2.0f},
      {"the time scale", 1, 0, 0, 0.0f, 0.0f, 0.0f, 1.0f, 2.0f, 4.0f},
      {"oscillation ends added", 1, 0, 0, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 3.0f},
      {"oscillation ends absolute", 1, 0, 1, 1.0f, 0.5f, 2.5f, 1.0f, 1.0f, 2.5f},
      {"the life does not oscillate", 1, 1, 0, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 2.0f},
      {"no oscillation mode", 0, 0, 0, 1.0f, 0.5f, 1.0f, 1.0f, 1.0f, 2.0f},
  };
  for (const Case& c : cases) {
    EmitterDef d;
    emit_def_defaults(&d);
    // The life block is five floats at byte offsets 0 to 16: low and high end, end factor, then
    // the two oscillation ends.
    emit_def_set_f32(&d, kEmitLife, 1.8f);
    emit_def_set_f32(&d, kEmitLife + 4, 2.0f);
    emit_def_set_f32(&d, kEmitLife + 8, c.life_end);
    emit_def_set_f32(&d, kEmitLife + 12, c.osc_lo);
    emit_def_set_f32(&d, kEmitLife + 16, c.osc_hi);
    emit_def_set_f32(&d, kEmitOscPeriod, c.period);
    emit_def_set_f32(&d, kEmitTimeScale, c.time_scale);
    d.bytes[kEmitOscMode] = c.osc_mode;
    d.bytes[kEmitOscOffMask] = c.off_mask;
    d.bytes[kEmitOscAbsMask] = c.abs_mask;
    // Follows the last write, as the longest life is read from the compiled definition.
    emit_def_compile(&d);
    EXPECT_FLOAT_EQ(emit_def_max_life(&d), c.want) << c.name;
  }
  EXPECT_FLOAT_EQ(emit_def_max_life(&fxdef_std_lane_a), 2.0f);
  EXPECT_FLOAT_EQ(emit_def_max_life(&fxdef_event_target), 0.5f);
}

TEST_F(PoolsTest, SeededParkMillerStatesAreFixedPerSeedAndValid) {
  const Vec4 a = fx_seed_park_miller4(1234);
  const Vec4 b = fx_seed_park_miller4(1234);
  // Compared as bytes, so equal seeds have to give identical states and not merely close ones.
  const Vec4 c = fx_seed_park_miller4(1235);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0);
  EXPECT_NE(std::memcmp(&a, &c, sizeof a), 0);
  for (f32 v : {a.x, a.y, a.z, a.w, c.x, c.y, c.z, c.w}) {
    // Zero is excluded because a Park-Miller generator multiplies its state and would stay at 0
    // for good.
    EXPECT_GE(v, 1.0f);
    EXPECT_LE(v, 2147483646.0f);
  }
  // A full frame list refuses and counts.
  emit_packets_clear();
  // Clearing the list need not clear this count, so the check below looks at the difference.
  const u32 refused = g_emit_packets.refused;
  // Each begun packet is submitted, which fills the list to its exact capacity.
  for (u32 i = 0; i < kEmitPacketCapacity; ++i) emit_packet_submit(emit_packet_begin(Vec4{}, &fxdef_std_items, i, 0.0f), -1);
  EXPECT_EQ(emit_packet_begin(Vec4{}, &fxdef_std_items, 0, 0.0f), nullptr);
  EXPECT_EQ(g_emit_packets.refused, refused + 1);
  // The list is global; left full, it would refuse the packets of a later test.
  emit_packets_clear();
}

// ---- Timed items ------------------------------------------------------------------------------

TEST_F(PoolsTest, ItemsOfOneEvenStepShareOneCueWithTheirCountAsVariation) {
  struct Case {
    // The variation is the number of items sharing the step less one, held at 3: five lanes still
    // give 3.
    std::vector<f32> lanes;
    u8 variation;
  };
  const Case cases[] = {{{1}, 0}, {{1, 2}, 1}, {{0, 1, 2}, 2}, {{0, 1, 2, 3}, 3}, {{0, 1, 2, 3, 4}, 3}};
  for (const Case& c : cases) {
    g_pools_rec.cues.clear();
    // One slot more than the lanes, for the item with the later end.
    std::vector<TimedItem> store(c.lanes.size() + 1);
    TimedItemPool pool{store.data(), static_cast<i32>(store.size()), fake_song_play(), 0.0f};
    i32 n = 0;
    for (f32 lane : c.lanes) stdmode_item_init(&pool, n++, 20.0f, static_cast<i32>(lane), 24.6f, false);
    stdmode_item_init(&pool, n, 30.0f, 0, 34.0f, false);  // a later end of its own
    stdmode_items_queue_cues(&pool);
    ASSERT_EQ(g_pools_rec.cues.size(), 2u) << c.lanes.size();
    EXPECT_EQ(g_pools_rec.cues[0].cue, kItemCueBase);
    // 24.6 / 2 = 12.3 rounds to 12, which makes 24. All items of that step share the one cue,
    // whatever their lanes.
    EXPECT_EQ(g_pools_rec.cues[0].start, 24.0f) << "2 x round(end / 2), ties to even";
    EXPECT_EQ(g_pools_rec.cues[0].variation, c.variation);
    EXPECT_TRUE(g_pools_rec.cues[0].positioned);
    EXPECT_EQ(g_pools_rec.cues[1].start, 34.0f);
    EXPECT_EQ(g_pools_rec.cues[1].variation, 0);
  }
}

TEST_F(PoolsTest, AShipInTheLaneIsStruckOnlyWithin325StepsOfTheHead) {
  struct Case {
    // The limit itself still strikes: 13.25 is 3.25 past the head at 10, and 13.3 is not struck.
    f32 t;
    bool struck;
  };
  for (const Case c : {Case{10.5f, true}, Case{13.25f, true}, Case{13.3f, false}}) {
    TimedItemPool pool = items({{10.0f, 0.0f, 30.0f}});
    g_pools_rec.scores.clear();
    g_pools_rec.cues_now.clear();
    // In the last case the previous frame, 13.2, was within reach, so only the current step
    // decides.
    item_frame(&pool, c.t - 0.1f, c.t);
    EXPECT_EQ(items_[0].state, c.struck ? kItemStruck : kItemArmed) << c.t;
    EXPECT_EQ(g_pools_rec.scores.size(), c.struck ? 1u : 0u) << c.t;
    if (c.struck) {
      EXPECT_EQ(g_pools_rec.scores[0].row, kItemRowStruck);
      EXPECT_EQ(items_[0].scored.time, c.t);
      EXPECT_EQ(g_pools_rec.cues_now, std::vector<u32>{kItemStrikeCue});
    }
  }
  // Another lane, or a head not yet past the ship: nothing.
  TimedItemPool pool = items({{10.0f, 1.0f, 30.0f}, {12.0f, 0.0f, 30.0f}});
  // The first item lies in another lane than the ship and the second has its head at 12, ahead of
  // 11.5.
  item_frame(&pool, 11.0f, 11.5f);
  EXPECT_EQ(items_[0].state, kItemArmed);
  EXPECT_EQ(items_[1].state, kItemArmed);
}

TEST_F(PoolsTest, AnUnstruckItemPassesAtTimePlus12AndARewindWithdrawsIt) {
  // Lane 1 keeps the item clear of the ship, so it can only pass, at 40 + 12.
  TimedItemPool pool = items({{40.0f, 1.0f, 53.0f}});
  stdmode_items_advance_to(&pool, 51.9f);
  EXPECT_TRUE(g_pools_rec.scores.empty());
  stdmode_items_advance_to(&pool, 52.0f);
  ASSERT_EQ(g_pools_rec.scores.size(), 1u);
  EXPECT_EQ(g_pools_rec.scores[0].row, kItemRowPassed);
  EXPECT_EQ(g_pools_rec.scores[0].time, 52.0f);
  EXPECT_EQ(items_[0].scored.time, 52.0f);
  stdmode_items_advance_to(&pool, 60.0f);
  EXPECT_EQ(g_pools_rec.scores.size(), 1u) << "scored once";
  // Going backwards is not enough by itself: 52.2 is still after the stamp at 52, while 51.8 below
  // is before it.
  item_frame(&pool, 52.5f, 52.2f);
  EXPECT_EQ(items_[0].scored.row, kItemRowPassed) << "still after its stamp";
  item_frame(&pool, 52.2f, 51.8f);
  EXPECT_EQ(items_[0].scored.row, kItemRowNone);
  EXPECT_EQ(g_pools_rec.retired, 1u);
}

TEST_F(PoolsTest, AStruckItemRearmsOnlyAtOrBeforeItsStamp) {
  TimedItemPool pool = items({{10.0f, 0.0f, 30.0f}});
  item_frame(&pool, 10.4f, 10.5f);
  ASSERT_EQ(items_[0].state, kItemStruck);
  // 3.5 steps at 8 per second are about 0.44 s, past the 0.35 s for which a struck item stays.
  item_frame(&pool, 10.5f, 14.0f);  // 0.35 s at 8 steps per second: gone
  EXPECT_EQ(items_[0].state, kItemOff);
  // Off is not final: the state is worked out again from the stamp, which 10.6 has not yet gone
  // back past.
  item_frame(&pool, 14.0f, 10.6f);
  EXPECT_EQ(items_[0].state, kItemStruck) << "back in view, still struck";
  EXPECT_EQ(items_[0].scored.row, kItemRowStruck);
  item_frame(&pool, 10.6f, 10.5f);
  // The ship is still in the lane half a step past the head, yet a backwards frame only withdraws
  // the strike and makes no new one.
  EXPECT_EQ(items_[0].state, kItemArmed);
  EXPECT_EQ(items_[0].scored.row, kItemRowNone);
}

TEST_F(PoolsTest, FindAgreesWithLowerBoundAndAnswersNullPastTheLastAndOnAnEmptyPool) {
  TimedItemPool empty{nullptr, 0, fake_song_play(), 0.0f};
  EXPECT_EQ(stdmode_items_find(&empty, 3.0f), nullptr);
  // A fixed seed repeats the same pools on every run, so a failure can be traced.
  std::mt19937 rng(43);
  for (u32 round = 0; round < 40; ++round) {
    const u32 n = 1 + rng() % 60;
    std::vector<TimedItem> store(n);
    // Forty half-step values for up to 60 items make equal times common.
    for (TimedItem& it : store) it.time = static_cast<f32>(rng() % 40) * 0.5f;  // duplicates
    std::sort(store.begin(), store.end(), [](const TimedItem& a, const TimedItem& b) { return a.time < b.time; });
    TimedItemPool pool{store.data(), static_cast<i32>(n), fake_song_play(), 0.0f};
    // Quarter steps from -1 to 21 try times before the first item, on items, between them and past
    // the last possible one at 19.5.
    for (f32 t = -1.0f; t <= 21.0f; t += 0.25f) {
      const auto want = std::lower_bound(store.begin(), store.end(), t,
                                         [](const TimedItem& a, f32 v) { return a.time < v; });
      const TimedItem* got = stdmode_items_find(&pool, t);
      // Pointers are compared, so among equal times the first item has to be the one found.
      ASSERT_EQ(got, want == store.end() ? nullptr : &*want) << "n " << n << " t " << t;
    }
  }
}

TEST_F(PoolsTest, MarkedItemsPendOnlyOnEnteringViewAndDrawOnePenalty) {
  // The nibble forces the mark on every item.
  g_pools_rec.modifiers = 2u << 8;
  TimedItemPool pool = items({{30.0f, 0.0f, 60.0f}, {31.0f, 1.0f, 60.0f}});
  EXPECT_EQ(items_[0].marked, 1);
  // Look-ahead 0, view depth 20: an item comes into view at time - 20.
  item_frame(&pool, 9.0f, 9.5f);
  EXPECT_EQ(items_[0].marked_pending, 0);
  item_frame(&pool, 9.5f, 10.0f);  // visual - 0.25 = 10 reaches 30 - 20
  EXPECT_EQ(items_[0].marked_pending, 1);
  EXPECT_EQ(items_[1].marked_pending, 0);
  // With the song-play flag bit 2 set, entering view marks nothing.
  g_pools_rec.play_flags = 1u << 2;
  item_frame(&pool, 10.0f, 11.0f);
  EXPECT_EQ(items_[1].marked_pending, 0);
  // Clearing the flag afterwards does not bring the mark back, as the entry into view is already
  // over.
  g_pools_rec.play_flags = 0;
  // Struck while pending: one penalty, then done.
  item_frame(&pool, 30.1f, 30.2f);
  EXPECT_EQ(items_[0].state, kItemStruck);
  EXPECT_EQ(items_[0].marked_done, 1);
  EXPECT_EQ(items_[0].marked_pending, 0);
  // The pick is seen through the call log, because the hooks record no penalties.
  EXPECT_EQ(calls_named("stdmode_penalty_pick"), 1u);
  // Without the nibble the flag is the caller's.
  g_pools_rec.modifiers = 3u << 8;
  TimedItemPool plain = items({{5.0f, 0.0f, 9.0f}});
  EXPECT_EQ(items_[0].marked, 0);
  (void)plain;
}

TEST_F(PoolsTest, ParkedItemsNeverScore) {
  TimedItemPool pool = items({{4.0f, 0.0f, 8.0f}, {6.0f, 1.0f, 10.0f}});
  stdmode_items_park_pending(&pool);
  // Far past both due times, 16 and 18, so an item not parked would pass here.
  stdmode_items_advance_to(&pool, 100.0f);
  // The ship would strike the first item here, 2.5 steps past its head and in its lane.
  item_frame(&pool, 5.9f, 6.5f);
  stdmode_items_flush(&pool);
  EXPECT_TRUE(g_pools_rec.scores.empty());
  // The time lies beyond any song position, so none of the three routes tried finds the item due.
  EXPECT_EQ(items_[0].scored.time, 1e30f);
}

TEST_F(PoolsTest, FillsPastTheCountAreRefusedAndCounted) {
  std::vector<TimedItem> store(1);
  TimedItemPool pool{store.data(), 1, fake_song_play(), 0.0f};
  EXPECT_TRUE(stdmode_item_init(&pool, 0, 1.0f, 0, 5.0f, false));
  // Index 1 equals the count, the first one refused. The accepted fill at index 0 adds nothing to
  // the counter.
  EXPECT_FALSE(stdmode_item_init(&pool, 1, 2.0f, 0, 6.0f, false));
  // Left at zero, the pool has room for no target, so even index 0 is refused.
  EventTargetPool targets{};
  EXPECT_FALSE(stdmode_target_init(&targets, 0, 2.0f, 0, 0.0f));
  EXPECT_EQ(g_item_counts.refused_fills, 1u);
  EXPECT_EQ(g_target_counts.refused_fills, 1u);
}

// ---- Item draw --------------------------------------------------------------------------------

struct DrawPacketSeen {
  u32 seed;
  f32 time;
  bool operator==(const DrawPacketSeen&) const = default;
};
std::vector<DrawPacketSeen> pools_packets() {
  std::vector<DrawPacketSeen> out;
  for (u32 i = 0; i < g_emit_packets.count; ++i) out.push_back({g_emit_packets.packets[i].seed, g_emit_packets.packets[i].time});
  return out;
}

TEST_F(PoolsTest, VisibleStruckAndReachedItemsMakeFiveRenderItemsInOrder) {
  // Comes before any draw, which takes its templates from the visuals.
  stdmode_items_visuals_init();
  // Armed ahead, struck at 10, and reached (its end just behind the view).
  TimedItemPool pool = items({{12.0f, 0.0f, 18.0f}, {10.0f, 1.0f, 16.0f}, {4.0f, 2.0f, 9.9f}});
  // The state and stamp are written by hand, so all three kinds of item exist at one position
  // without playing frames up to it.
  items_[1].state = kItemStruck;
  items_[1].scored = ScoredEvent{10.0f, {}, kItemRowStruck};
  g_fake.position = 10.0f;
  g_pools_rec.visual = 10.25f;
  emit_packets_clear();
  g_ship_draw_counts = ShipDrawCounts{};
  stdmode_items_draw(&pool, nullptr, 8.0f);
  ASSERT_EQ(g_item_batch.collected, 3u);
  // Three collected items yield five render items. The tables below are in drawing order, so
  // moving an entry is a visible change too.
  ASSERT_EQ(g_item_batch.item_count, 5u);
  const u32 layers[5] = {128, 127, 125, 126, 127};
  const u32 vertices[5] = {18, 36, 54, 18, 6};
  const f32 scales[5] = {6.0f, 2.3333333f, 13.763333f, 5.333333f, 10.0f};
  for (u32 i = 0; i < 5; ++i) {
    EXPECT_EQ(g_item_batch.items[i].layer, layers[i]) << i;
    EXPECT_EQ(g_item_batch.items[i].vertices, vertices[i]) << i;
    EXPECT_EQ(g_item_batch.items[i].scale, scales[i]) << i;
  }
  EXPECT_EQ(g_item_batch.items[4].lead, 5.0f);
  // Bounds: the head points grown by the look-ahead on every side.
  EXPECT_EQ(g_item_visuals.look_ahead, 13.763333f);
  EXPECT_LT(g_item_batch.min.x, g_item_batch.max.x - 2.0f * 13.763333f + 1e-3f);
  // The struck item's three strike packets, seeded by the first three LCG values.
  const u32 s = items_[1].seed;
  u32 strike_packets = 0;
  for (const DrawPacketSeen& p : pools_packets())
    strike_packets += p.seed == s * 1664525u + 1013904223u ? 1u : 0u;
  EXPECT_EQ(strike_packets, 1u);
  // The reached item (lane 2) glows with its lane's turned copy of the turn
  // template beside its burst, over the same window, on a seed of its own.
  std::vector<u32> turned;
  for (u32 i = 0; i < g_emit_packets.count; ++i) {
    for (u32 lane = 0; lane < kItemLanes; ++lane) {
      // Compared with the turned template of each lane, so a glow in a wrong lane would be
      // collected as well and show up in the checks that follow.
      if (g_emit_packets.packets[i].definition == &g_item_visuals.lanes[lane].turned) turned.push_back(i);
    }
  }
  ASSERT_EQ(turned.size(), 1u);
  const EmitPacket& glow = g_emit_packets.packets[turned[0]];
  EXPECT_EQ(glow.definition, &g_item_visuals.lanes[2].turned);
  EXPECT_EQ(glow.window_end, 0.5f);
  EXPECT_NE(glow.seed, items_[2].seed) << "not the burst's seed";
  EXPECT_NE(glow.seed, items_[2].seed * 1664525u + 1013904223u) << "not a strike packet's seed";
  EXPECT_EQ(g_ship_draw_counts.turned_packets, 1u);
  // Option 6 hides everything.
  g_ship_host.option_enabled = [](u32 bit) { return bit == 6; };
  emit_packets_clear();
  stdmode_items_draw(&pool, nullptr, 8.0f);
  EXPECT_EQ(g_item_batch.item_count, 0u);
  EXPECT_EQ(g_emit_packets.count, 0u);
}

TEST_F(PoolsTest, StrikePacketsRepeatAfterARewind) {
  stdmode_items_visuals_init();
  TimedItemPool pool = items({{10.0f, 0.0f, 30.0f}});
  item_frame(&pool, 10.4f, 10.5f);
  ASSERT_EQ(items_[0].state, kItemStruck);
  auto draw_at = [&](f32 t) {
    // Sets both positions without an update, so the items keep their states and the draw depends
    // on the time alone.
    g_fake.position = t;
    g_pools_rec.visual = t + 0.25f;
    emit_packets_clear();
    stdmode_items_draw(&pool, nullptr, 8.0f);
    return pools_packets();
  };
  const auto first = draw_at(12.5f);  // 0.25 s after: all three strike packets
  EXPECT_GE(first.size(), 3u);
  // Lets the strike run out completely, so the second one starts from an armed item and not from
  // what the first left over.
  item_frame(&pool, 10.5f, 14.0f);
  item_frame(&pool, 14.0f, 10.4f);  // rewound before the strike
  item_frame(&pool, 10.4f, 10.5f);  // struck again at the same time
  // The seeds follow from the item and the times from its stamp. A generator running on between
  // draws would break this equality.
  EXPECT_EQ(draw_at(12.5f), first);
}

// ---- Event targets ----------------------------------------------------------------------------

class TargetsTest : public PoolsTest {
 protected:
  // A pool of targets at {time, lane}.
  EventTargetPool* targets(std::initializer_list<std::array<f32, 2>> list) {
    pool_ = EventTargetPool{};
    // The pool points into this vector, so a second call replaces the targets of the first.
    store_.assign(list.size(), EventTarget{});
    pool_.targets = store_.data();
    pool_.count = static_cast<i32>(store_.size());
    pool_.song_play = fake_song_play();
    i32 n = 0;
    for (const auto& t : list) stdmode_target_init(&pool_, n++, t[0], static_cast<i32>(t[1]), 10.0f);
    stdmode_targets_reset(&pool_);
    // The steering call is given no pool and finds it through the host hook, so this has to be set
    // before steer().
    g_pools_rec.targets = &pool_;
    return &pool_;
  }
  // One steering frame at t with the ship at x moving at v lanes per second.
  bool steer(f32 previous, f32 t, f32 x, f32 v = 0.0f) {
    g_fake.previous = previous;
    g_fake.position = t;
    // Position and velocity are overwritten on each call. To go on along a path, a test passes
    // back the values the last frame left in the ship.
    ship_->lane_position = x;
    ship_->lane_velocity = v;
    // Only a copy is handed over. The lane the steering chooses is read from ship_->target, not
    // from here.
    i32 target = ship_->target.target_lane;
    return stdmode_targets_steer_ship(fake_song_play(), ship_.get(), t, &target);
  }
  EventTargetPool pool_{};
  std::vector<EventTarget> store_;
};

TEST_F(TargetsTest, Step100OpensAt92StrikesFrom102ClosesAt103AndPassesAt104) {
  // The lead of 12 is how many steps before a target its cue starts.
  const TargetTiming tm = stdmode_target_timing();
  EXPECT_EQ(tm.lead, 12.0f);
  EventTargetPool* p = targets({{100.0f, 0.0f}});
  // Already in the target's lane with no direction held, so the ship is neither pulled nor thrown.
  ship_->target.target_lane = 0;
  ship_->repeat.direction = kRepeatIdle;
  steer(91.8f, 91.9f, 0.0f);
  EXPECT_EQ(p->lanes[0].current, nullptr) << "not open before 92";
  steer(91.9f, 92.0f, 0.0f);
  EXPECT_EQ(p->lanes[0].current, &store_[0]);
  steer(101.8f, 101.9f, 0.0f);
  EXPECT_EQ(store_[0].scored.row, kTargetRowNone) << "no strike before 102";
  steer(101.9f, 102.0f, 0.0f);
  EXPECT_EQ(store_[0].scored.row, kTargetRowStruck);
  EXPECT_EQ(store_[0].scored.time, 102.0f);
  EXPECT_EQ(g_pools_rec.bursts, 1u);
  // The ship stays in the lane after the strike, and the single score checked below shows that
  // this adds no second one.
  steer(102.0f, 102.5f, 0.0f);
  steer(102.9f, 103.0f, 0.0f);
  EXPECT_EQ(p->lanes[0].current, nullptr) << "closed at 103";
  stdmode_targets_advance_to(p, 104.0f);
  ASSERT_EQ(g_pools_rec.scores.size(), 1u) << "struck once; the pass does nothing";
  EXPECT_EQ(g_pools_rec.scores[0].row, kTargetRowStruck);
  // Rewound from 110 to 101 the strike is withdrawn; forwards again it passes.
  stdmode_targets_update(p, 101.0f, 1);
  EXPECT_EQ(store_[0].scored.row, kTargetRowNone);
  EXPECT_EQ(g_pools_rec.retired, 1u);
  stdmode_targets_update(p, 101.5f, 0);
  stdmode_targets_advance_to(p, 103.9f);
  EXPECT_EQ(store_[0].scored.row, kTargetRowNone);
  stdmode_targets_advance_to(p, 104.0f);
  EXPECT_EQ(store_[0].scored.row, kTargetRowPassed);
  EXPECT_EQ(store_[0].scored.time, 104.0f);
}

TEST_F(TargetsTest, OneCuePerTargetTimeWithTheNearestVariation) {
  // Window (4 + 10 + 1) steps at 8 per second + 0.1 s = 1.975 s.
  g_pools_rec.cue_lengths[0] = 1.0f;
  g_pools_rec.cue_lengths[1] = 1.95f;
  g_pools_rec.cue_lengths[2] = 1.95f;  // as near as variation 1: the first wins
  g_pools_rec.cue_lengths[3] = 3.0f;
  // Two targets at 40 share one cue, started 12 steps earlier at 28; the one at 50 starts its own
  // at 38.
  EventTargetPool* p = targets({{40.0f, 0.0f}, {40.0f, 3.0f}, {50.0f, 1.0f}});
  stdmode_targets_queue_cues(p);
  ASSERT_EQ(g_pools_rec.cues.size(), 2u);
  EXPECT_EQ(g_pools_rec.cues[0].cue, kTargetCue);
  EXPECT_EQ(g_pools_rec.cues[0].start, 28.0f);
  // 1.95 s is 0.025 from the window, against 0.975 for variation 0 and 1.025 for variation 3.
  EXPECT_EQ(g_pools_rec.cues[0].variation, 1);
  EXPECT_EQ(g_pools_rec.cues[1].start, 38.0f);
}

TEST_F(TargetsTest, AVariantWithoutARowReadsAsZeroAndIsCounted) {
  // The variant sits in the bits from 12 up. The value 7 has no row, so the timing is that of
  // variant 0, while 1 has a row of its own.
  g_pools_rec.modifiers = 7u << 12;
  g_pools_rec.difficulty = 2;
  g_fake.chart = PlayChart{nullptr, 0, 3, 1};
  EventTargetPool pool{};
  stdmode_targets_begin(&pool, fake_song_play());
  // Read before stdmode_target_timing is called, so the count is that of the begin call.
  EXPECT_EQ(g_target_counts.bad_variants, 1u);
  EXPECT_EQ(stdmode_target_timing().strike, 6.0f);
  g_pools_rec.modifiers = 1u << 12;
  EXPECT_EQ(stdmode_target_timing().strike, 5.0f);
}

TEST_F(TargetsTest, ANearTargetGripsTheShipIntoItsLane) {
  EventTargetPool* p = targets({{100.0f, 2.0f}});
  ship_->target.target_lane = 1;
  ship_->repeat.direction = kRepeatIdle;
  // Set so that the grip can be seen to clear it once the lane is chosen.
  ship_->target.plan_lock = 1;
  EXPECT_TRUE(steer(93.9f, 94.0f, 1.0f));
  EXPECT_EQ(p->lanes[2].state, kSteerGripped);
  EXPECT_EQ(p->lanes[2].duration, 2.5f) << "a grip after the hold takes 2.5 steps";
  // Held along the path, the lane chosen; at its end the ship sits in the lane.
  EXPECT_TRUE(steer(94.0f, 95.0f, ship_->lane_position, ship_->lane_velocity));
  EXPECT_EQ(ship_->target.target_lane, 2);
  EXPECT_EQ(ship_->target.plan_lock, 0);
  EXPECT_EQ(ship_->repeat.timer, 0.5f);
  EXPECT_GT(ship_->lane_position, 1.0f);
  EXPECT_LT(ship_->lane_position, 2.0f);
  // The path ended at 96.5 and striking is allowed from 102, so this single frame both settles the
  // ship in lane 2 and strikes.
  EXPECT_TRUE(steer(95.0f, 102.5f, ship_->lane_position, ship_->lane_velocity));
  EXPECT_EQ(ship_->lane_position, 2.0f);
  EXPECT_EQ(store_[0].scored.row, kTargetRowStruck) << "still in the lane once it may strike";
}

TEST_F(TargetsTest, PushedAwayTheShipIsThrownAndEndsClearOnTheOtherSide) {
  g_fake.lanes = 4;
  EventTargetPool* p = targets({{100.0f, 2.0f}});
  ship_->target.target_lane = 2;
  // At 1.6 the ship is already on the lower side of lane 2, and the held direction pushes it on
  // that way.
  ship_->repeat.direction = 0;  // held towards lane 0: push -1 = -side
  EXPECT_TRUE(steer(95.9f, 96.0f, 1.6f));
  EXPECT_EQ(p->lanes[2].state, kSteerThrown);
  EXPECT_EQ(p->lanes[2].duration, 5.0f);
  EXPECT_NEAR(target_path_at(p->lanes[2].path, 5.0f), 1.0f, 1e-5f) << "to i + push in 5 steps";
  // The throw ends at 96 + 5 = 101. The frame after it puts the ship at exactly 1, whatever it was
  // given, here 1.1.
  EXPECT_TRUE(steer(96.0f, 101.5f, 1.1f));
  EXPECT_EQ(p->lanes[2].state, kSteerClear);
  EXPECT_EQ(ship_->lane_position, 1.0f) << "i - side";
  EXPECT_EQ(store_[0].scored.row, kTargetRowNone) << "thrown clear: no strike";
}

TEST_F(TargetsTest, TwoNearLanesSteeringAtOnceCancelEachOther) {
  // From 1.5 both targets are half a lane away, so each would steer the ship its own way.
  EventTargetPool* p = targets({{100.0f, 1.0f}, {100.0f, 2.0f}});
  ship_->target.target_lane = 0;
  ship_->repeat.direction = kRepeatIdle;
  // False tells the caller that the steering has not taken the ship. Position and velocity have to
  // be left as they were given.
  EXPECT_FALSE(steer(93.9f, 94.0f, 1.5f, 0.25f));
  EXPECT_EQ(p->lanes[1].state, kSteerIdle);
  EXPECT_EQ(p->lanes[2].state, kSteerIdle);
  EXPECT_EQ(ship_->lane_position, 1.5f);
  EXPECT_EQ(ship_->lane_velocity, 0.25f) << "the ship keeps its own motion";
  EXPECT_EQ(g_target_counts.conflicts, 1u);
}

TEST_F(TargetsTest, TheBumpPeaksAQuarterLaneAt10Over3StepsAndIsBackAt5) {
  EventTargetPool* p = targets({{100.0f, 1.0f}});
  ship_->target.target_lane = 1;
  ship_->repeat.direction = 0;  // push -1, side +1
  // Moving so that the planned path to lane 0 is flat.
  EXPECT_TRUE(steer(95.9f, 96.0f, 1.0f, -0.2f * 8.0f));
  const LaneSteer& l = p->lanes[1];
  ASSERT_EQ(l.state, kSteerThrown);
  EXPECT_EQ(l.duration, 5.0f);
  // Towards the target's side (+1), a quarter lane at the turning point.
  EXPECT_NEAR(target_path_at(l.path, 10.0f / 3.0f), 1.25f, 1e-5f);
  EXPECT_NEAR(target_path_at(l.path, 5.0f), 1.0f, 1e-5f);
  // The bump fits 0.0135 s²(5 - s): 0.162 at 2 steps, its peak of 0.25 at 10/3 and nothing at 5.
  EXPECT_NEAR(target_path_at(l.path, 2.0f), 1.162f, 1e-4f);
}

TEST_F(TargetsTest, RefinementHalvesAnOvershootingStartAndSkipsAFlatPath) {
  LaneCubic flat{0.0f, 0.0f, 0.5f, 1.0f};
  target_path_refine(&flat, 2.0f, 2.0f);
  // Exact comparison, as a path without a turning point must come back untouched.
  EXPECT_EQ(flat.c, 0.5f);
  // Fast away from the goal: the turning point lies far past it.
  LaneCubic p = target_path_plan(1.0f, -3.0f, 2.0f, 4.0f);
  target_path_refine(&p, 2.0f, 4.0f);
  EXPECT_GT(p.c, -3.0f);
  // The start is eased while the end is kept: the path still arrives at 2 after 4 steps.
  EXPECT_NEAR(target_path_at(p, 4.0f), 2.0f, 1e-4f);
}

TEST_F(TargetsTest, APassedTargetBreaksUpOverItsStartDepthAndRestoresThePassState) {
  // Static so that the hook, which captures nothing, can reach them; the count is set back below
  // because statics outlive a run of the test.
  static u32 pass_calls = 0;
  static bool drawing = false;
  pass_calls = 0;
  g_ship_host.pass_state = [](bool on) {
    ++pass_calls;
    drawing = on;
  };
  g_ship_host.level_number = [] { return 0u; };
  g_target_visuals.model = 1;
  EventTargetPool* p = targets({{100.0f, 1.0f}});  // start depth 10
  // g = 4 + 10 + 1 - 12 + 0.1 x 8 = 3.8 steps after its time.
  struct Case {
    // The break-up lasts as long as a flight of 12 steps from 103.8, so 11.9 still shows it and
    // 12.1 does not.
    f32 past;  // steps after g
    u32 breakups;
  };
  for (const Case c : {Case{-0.5f, 0}, Case{0.5f, 1}, Case{11.9f, 1}, Case{12.1f, 0}}) {
    g_pools_rec.visual = 103.8f + c.past;
    emit_packets_clear();
    stdmode_targets_draw(p, nullptr);
    EXPECT_EQ(g_target_draw.breakups, c.breakups) << c.past;
    // Checked after each draw, including those that show no break-up, since the pass state must
    // not leak into what is drawn next.
    EXPECT_FALSE(drawing) << "the pass state is restored";
  }
  // Four draws, each switching the state on and off again.
  EXPECT_EQ(pass_calls, 8u);
  // Near the end of the flight the burst's packet time falls to 0.1 s.
  g_pools_rec.visual = 103.8f + 11.9f;
  emit_packets_clear();
  stdmode_targets_draw(p, nullptr);
  // With 0.1 step of the flight left, 0.1 / 8 = 0.0125 s is added to the floor of 0.1 s.
  EXPECT_NEAR(g_target_draw.last_burst_time, 0.1f + 0.1f / 8.0f, 1e-4f);
  EXPECT_EQ(g_target_draw.last_model_scale, 0.7f);
  EXPECT_EQ(g_emit_packets.count, 1u);
  // Level 6: no burst, the model at full scale.
  g_ship_host.level_number = [] { return 6u; };
  emit_packets_clear();
  stdmode_targets_draw(p, nullptr);
  EXPECT_EQ(g_emit_packets.count, 0u);
  EXPECT_EQ(g_target_draw.last_model_scale, 1.0f);
  // Live, the four trails carry the pool's seeds.
  g_pools_rec.visual = 99.0f;
  stdmode_targets_draw(p, nullptr);
  EXPECT_EQ(g_target_draw.trails, 1u);
  EXPECT_EQ(g_target_draw.last_seeds[1], p->seed ^ 0x1f21ab93u);
  // SetUp does not touch the visuals, so the model is taken out here before other tests draw.
  g_target_visuals.model = 0;
}

// The trails and lane glows are handed the pool's player, so a second
// player's stand at that player's lane points.
TEST_F(TargetsTest, TrailsAndGlowsCarryThePoolsPlayer) {
  // Static because the hooks cannot capture; emptied at the start since they keep their contents
  // if the test is run again.
  static std::vector<u32> trail_players;
  static std::vector<u32> glow_players;
  trail_players.clear();
  glow_players.clear();
  g_ship_host.draw_target_trail = [](u32 player, i32, u32, u32, f32, f32) { trail_players.push_back(player); };
  g_ship_host.draw_lane_glow = [](u32 player, u32, f32) { glow_players.push_back(player); };
  g_ship_host.effective_frame_time = [] { return 1.0f / 60.0f; };
  EventTargetPool* p = targets({{100.0f, 1.0f}});
  g_pools_rec.visual = 99.0f;
  for (const u32 player : {0u, 1u}) {
    // A static local can be read by the hook without a capture, while the loop variable could not.
    static u32 which = 0;
    which = player;
    g_ship_host.player_index = [](const SongPlay*) { return which; };
    trail_players.clear();
    glow_players.clear();
    // Value and goal are both set, so the glow has nowhere to ease to, and set again each round in
    // case the draw changed them.
    p->glow[1].value = p->glow[1].goal = 1.0f;  // a lane glowing in full
    stdmode_targets_draw(p, nullptr);
    // Without this the loops below would pass on empty lists and prove nothing.
    ASSERT_FALSE(trail_players.empty()) << player;
    ASSERT_FALSE(glow_players.empty()) << player;
    for (const u32 t : trail_players) EXPECT_EQ(t, player);
    for (const u32 g : glow_players) EXPECT_EQ(g, player);
  }
  g_ship_host.draw_target_trail = nullptr;
  g_ship_host.draw_lane_glow = nullptr;
  g_ship_host.player_index = nullptr;
  g_ship_host.effective_frame_time = nullptr;
}

TEST_F(TargetsTest, TheLaneAfterARelease) {
  g_fake.lanes = 5;
  struct Case {
    u8 direction;
    // With position 2.4 and speed 5, the ceiling is 3. From current lane 1 the limit of one lane
    // gives 2, from lane 3 the ceiling itself holds.
    f32 x, v;
    i32 current;
    bool direct;
    i32 lane;
    bool written;
  };
  const Case cases[] = {
      {kRepeatIdle, 2.03f, 2.0f, 2, false, 2, true},   // near a lane and slow enough
      {kRepeatIdle, 2.4f, 0.05f, 2, false, 2, true},   // all but still
      {kRepeatIdle, 2.4f, 5.0f, 1, false, 2, true},    // up: min(ceil, current + 1)
      {kRepeatIdle, 2.4f, 5.0f, 3, false, 3, true},    // up: ceil
      {kRepeatIdle, 2.6f, -5.0f, 3, false, 2, true},   // down: max(floor, current - 1)
      {kRepeatIdle, 2.6f, -5.0f, 1, false, 2, true},
      {0, 2.6f, 0.0f, 4, false, 2, true},              // held down: floor
      {4, 2.4f, 0.0f, 0, false, 3, true},              // held up: ceil
      {4, 2.4f, 0.0f, 0, true, 0, false},              // direct: the steering's lane, record kept
  };
  for (const Case& c : cases) {
    ship_->lane_position = c.x;
    ship_->lane_velocity = c.v;
    // 9 lies outside the five lanes, so a write to the record shows even when the answer is a low
    // lane.
    ship_->target.target_lane = 9;
    ship_->target.plan_lock = 1;
    EXPECT_EQ(ship_lane_after_steer(fake_song_play(), c.direction, 9, c.current, c.direct), c.lane) << c.x;
    // In the direct case the answer is returned without being stored, so the record and its lock
    // both keep the values set above.
    EXPECT_EQ(ship_->target.target_lane, c.written ? c.lane : 9);
    EXPECT_EQ(ship_->target.plan_lock, c.written ? 0 : 1);
  }
}

}  // namespace
}  // namespace zvtest
