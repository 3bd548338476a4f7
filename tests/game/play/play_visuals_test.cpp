// The visual records of song play: particle sets on the block allocator,
// the hit-burst log over a rewind, the score popups' draws, order, rewind
// and text, the lane beam's level, cue and draw, and the render pools the
// song-play reset makes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/render/render.h"
#include "game/common/colours.h"
#include "game/play/damage_fx.h"
#include "game/play/game_module.h"
#include "game/play/game_services.h"
#include "game/play/play_visuals.h"
#include "tests/game/play/song_play_fixture.h"
#include "tests/game/progress/save_fixture.h"

namespace {

// ---- Particle sets -------------------------------------------------------------------------

bool age_down(u8* record, f32 dt, const void*) {
  // The countdown sits in the first four bytes of every record these tests use. It is copied in
  // and out with memcpy because the record is raw bytes, not a float object.
  f32 age;
  std::memcpy(&age, record, 4);
  age -= dt;
  std::memcpy(record, &age, 4);
  // True keeps the record and false lets the set remove it. An age of exactly 0 still counts as
  // alive.
  return age >= 0.0f;
}

class ParticleSetTest : public testing::Test {
 protected:
  void SetUp() override {
    // The mark is taken before the allocator's init, because the region and pool come from this
    // arena and must lie above the mark for TearDown to give them back.
    mark_ = mem_up_mark(&g_arena);
    rend_block_allocator_init();
    // The global counts run on across tests, so the tests compare against this copy instead of
    // against absolute values.
    counts_ = g_particle_counts;
  }
  void TearDown() override {
    rend_block_allocator_reset();
    g_block_allocator = BlockAllocator{};  // its region and pool lie in the arena given back below
    mem_up_restore(&g_arena, mark_);
  }
  // Fields other than the size and the update stay zero. A size below 8 would leave no room for
  // the age and id that emit() writes.
  static ParticleSetDef def(u16 size) {
    ParticleSetDef d{};
    d.record_size = size;
    d.update = age_down;
    return d;
  }
  // Emits a record {age, id}.
  static bool emit(ParticleSet* s, f32 age, f32 id) {
    // A refused emit returns null, so the result must be checked before the two floats are written
    // at offsets 0 and 4.
    u8* r = particle_set_emit(s);
    if (r == nullptr) return false;
    std::memcpy(r, &age, 4);
    std::memcpy(r + 4, &id, 4);
    return true;
  }
  // Returns the ids in the order the set walks its records, which makes a record's move to another
  // slot visible. The callback captures nothing, so the vector reaches it through the user
  // pointer.
  static std::vector<f32> ids(const ParticleSet* s) {
    std::vector<f32> v;
    particle_set_each(
        s,
        [](const u8* r, void* u) {
          f32 id;
          std::memcpy(&id, r + 4, 4);
          static_cast<std::vector<f32>*>(u)->push_back(id);
        },
        &v);
    return v;
  }
  u8* mark_ = nullptr;
  ParticleCounts counts_{};
};

TEST_F(ParticleSetTest, AnExpiredRecordIsReplacedByTheLastOfItsBlock) {
  ParticleSet s{};
  ASSERT_TRUE(particle_set_register(&s, def(16)));
  // Record 1 starts at 0.1 and falls to -0.4 in the 0.5 update, while the others stay at 0.5.
  // Record 4, the last, moves into slot 1, hence the order 0, 4, 2, 3.
  for (u32 i = 0; i < 5; ++i) ASSERT_TRUE(emit(&s, i == 1 ? 0.1f : 1.0f, static_cast<f32>(i)));
  particle_set_update(&s, 0.5f);
  EXPECT_EQ(ids(&s), (std::vector<f32>{0, 4, 2, 3}));
  EXPECT_EQ(s.live, 4u);
  // A second block opens at the 129th record; blocks emptied at the front go back.
  for (u32 i = 4; i < 130; ++i) ASSERT_TRUE(emit(&s, 0.2f, 100.0f + static_cast<f32>(i)));
  // Four survivors and 126 new records make 130, two more than one block of 128 holds. The new ids
  // start at 104, so they cannot be mistaken for the survivors.
  EXPECT_EQ(s.live, 130u);
  particle_set_update(&s, 0.3f);  // the 0.2 records expire, the first four (0.5 left) stay
  EXPECT_EQ(ids(&s), (std::vector<f32>{0, 4, 2, 3}));
  // The survivors hold 0.2 by now, so a step of 1.0 expires them all and leaves no block in use.
  particle_set_update(&s, 1.0f);
  EXPECT_EQ(s.live, 0u);
  EXPECT_EQ(s.instance->records, 0u) << "every block given back";
  EXPECT_TRUE(particle_set_release(&s)) << "the set lives on this test's stack";
}

TEST_F(ParticleSetTest, AFullAllocatorRefusesTheEmitAndASetReleasesOnce) {
  ParticleSet big{};
  ASSERT_TRUE(particle_set_register(&big, def(static_cast<u16>(kParticleRecordMax))));
  // Each block of the largest record takes 32 KB: two fill the 64 KB region.
  for (u32 i = 0; i < 2 * kParticleBlockRecords; ++i) ASSERT_TRUE(emit(&big, 1.0f, 0.0f)) << i;
  // One emit past capacity returns null and is counted twice: once in the set itself and once in
  // the global total.
  EXPECT_FALSE(emit(&big, 1.0f, 0.0f));
  EXPECT_EQ(big.refused, 1u);
  EXPECT_EQ(g_particle_counts.refused_emits, counts_.refused_emits + 1);
  // Released with records alive: the owner and every block record go back.
  EXPECT_TRUE(particle_set_release(&big));
  EXPECT_EQ(g_block_allocator.owner_count, 0u);
  EXPECT_EQ(big.owner.index, kOwnerUnregistered);
  // The first release marks the owner unregistered. A second one finds nothing to give back,
  // returns false and adds to the refusal count.
  EXPECT_FALSE(particle_set_release(&big));
  EXPECT_EQ(g_particle_counts.refused_releases, counts_.refused_releases + 1);
  EXPECT_EQ(particle_set_emit(&big), nullptr);
  // The region is whole again: a fresh set takes both blocks.
  ParticleSet again{};
  ASSERT_TRUE(particle_set_register(&again, def(static_cast<u16>(kParticleRecordMax))));
  for (u32 i = 0; i < 2 * kParticleBlockRecords; ++i) ASSERT_TRUE(emit(&again, 1.0f, 0.0f)) << i;
  EXPECT_TRUE(particle_set_release(&again));
  // Two sets were registered and two released, and the count is back at its starting value: it
  // follows the sets now registered, not the registrations ever made.
  EXPECT_EQ(g_particle_counts.sets_registered, counts_.sets_registered);
  EXPECT_FALSE(particle_set_register(&again, def(2))) << "a record smaller than its age";
}

// ---- Hit bursts -----------------------------------------------------------------------------

class VisualsTest : public zvtest::SongPlayTest {
 protected:
  // Song positions are in steps, ten to the second here, so a time of one second spans 10
  // positions.
  static constexpr f32 kSps = 10.0f;
  void SetUp() override {
    SongPlayTest::SetUp();
    // Marked after the base fixture's SetUp, so TearDown restores the arena before it calls the
    // base TearDown.
    mark_ = mem_up_mark(&g_arena);
    rend_block_allocator_init();
    sp_ = std::make_unique<SongPlay>();
    g_play.players = 1;
    g_play.song_plays = sp_.get();
    // The step rate is set before play_hit_fx_init below; the log's margin is expected to come out
    // as one second in these steps.
    g_play.steps_per_second = kSps;
    g_play.steps_per_beat = 4.0f;
    g_play.play_kind = 0;
    play_timeline_init(&sp_->timeline, 0, kSps, 64);
    play_timeline_sort(&sp_->timeline);
    play_hit_fx_init(sp_.get(), &sp_->hit_fx);
  }
  void TearDown() override {
    // The burst log ends first, while the allocator that its two particle sets belong to still
    // exists. A test may already have ended the log itself, so this can be the second call on the
    // same log.
    play_hit_fx_end(&sp_->hit_fx);
    play_timeline_clear(&sp_->timeline);
    g_play.song_plays = nullptr;
    g_play.players = 0;
    rend_block_allocator_reset();
    g_block_allocator = BlockAllocator{};  // its region and pool lie in the arena given back below
    mem_up_restore(&g_arena, mark_);
    SongPlayTest::TearDown();
  }
  // One step of the lists from the last position to x.
  void to(f32 x, bool backwards) {
    // The old position must be saved before it is overwritten: the replay and update calls get
    // only the new position as an argument and take the rest of the movement from g_play.
    g_play.clock.last_position = g_play.clock.position;
    g_play.clock.position = x;
    // Assigned rather than or-ed, so a forward step also clears the backwards flag left by the
    // step before.
    g_play.direction_flags = static_cast<u8>(backwards ? kDirBackNow : 0);
  }
  u32 particles() const { return sp_->hit_fx.sets[0].live + sp_->hit_fx.sets[1].live; }
  // Counts the time line's live entries that carry the given cue row, which shows whether a burst
  // queued a sound of its own.
  u32 cue_plays(u32 row) const {
    u32 n = 0;
    for (u32 i = 0; i < sp_->timeline.live.count; ++i) n += sp_->timeline.live.entries[i].cue == row ? 1u : 0u;
    return n;
  }
  std::unique_ptr<SongPlay> sp_;
  u8* mark_ = nullptr;
};

TEST_F(VisualsTest, ABurstShowsAgainWhenRewoundOverAndIsForgottenPastItsTime) {
  HitFxLog& l = sp_->hit_fx;
  // This total is global and other tests add to it, so the loop below checks only the growth since
  // here.
  const u32 replayed_before = g_hit_burst_counts.replayed;
  EXPECT_FLOAT_EQ(l.margin, kSps * 1.0f);  // a second of particle life
  to(50.0f, false);
  play_hit_fx_add(&l, 0.5f, 0.25f, 50.0f, 1);
  EXPECT_EQ(l.count, 1u);
  EXPECT_EQ(particles(), 2u);
  EXPECT_EQ(cue_plays(kBurstCueRow), 1u);
  struct Step {
    f32 x;
    bool backwards;
    u32 count;      // bursts kept after the step
    u32 respawned;  // bursts shown again so far
  };
  // The burst lies at 50 and the margin is 10, so the threshold is 60. Going from 70 to 58 crosses
  // it and shows the burst again; 58 to 55 starts below it already; 55 to 49 passes the burst
  // itself and drops it from the log. The rows depend on each other, since each one starts where
  // the last ended.
  const Step steps[] = {
      {70.0f, false, 1, 0},  // forwards: nothing happens
      {58.0f, true, 1, 1},   // back from beyond t + margin to below it: shown again
      {55.0f, true, 1, 1},   // still inside the margin: not again
      {49.0f, true, 0, 1},   // past t: forgotten
      {70.0f, false, 0, 1},  // and not back when time runs forwards
      {40.0f, true, 0, 1},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.x);
    to(s.x, s.backwards);
    play_hit_fx_replay(&l, s.x);
    EXPECT_EQ(l.count, s.count);
    EXPECT_EQ(l.respawned, s.respawned);
    EXPECT_EQ(g_hit_burst_counts.replayed - replayed_before, s.respawned);
  }
  // Nothing updates the sets in this test, so no particle ages out: two from the first showing and
  // two from the replay make 4.
  EXPECT_EQ(particles(), 4u);
  EXPECT_EQ(cue_plays(kBurstCueRow), 1u) << "a replayed burst is silent: the time line replays its cue";
  // Set B carries the flag.
  u32 flags = 0;
  particle_set_each(
      &l.sets[1], [](const u8* r, void* u) { *static_cast<u32*>(u) += reinterpret_cast<const BurstParticleB*>(r)->flag; },
      &flags);
  EXPECT_EQ(flags, 2u);
}

TEST_F(VisualsTest, AFullBurstLogDropsItsOldestAndTheSetsEndEmpty) {
  HitFxLog& l = sp_->hit_fx;
  // The feedback line prints the totals themselves, so they must start from zero here; a
  // difference would not do.
  g_hit_burst_counts = HitBurstCounts{};
  // The loop adds one burst more than the log holds, at times 0 to kHitBursts. The burst at time 0
  // is dropped, so index 0 then means time 1, wherever the ring physically starts.
  for (u32 i = 0; i <= kHitBursts; ++i) play_hit_fx_add(&l, 0.5f, 0.5f, static_cast<f32>(i), 0);
  EXPECT_EQ(l.count, kHitBursts);
  EXPECT_EQ(l.dropped, 1u);
  // The run's counts reach the feedback line.
  char line[320];
  game_feedback_line(line, sizeof(line));
  EXPECT_NE(std::string(line).find(", hit bursts 1025 (dropped 1, replayed 0); assist"), std::string::npos) << line;
  EXPECT_FLOAT_EQ(play_hit_fx_burst(&l, 0)->time, 1.0f);
  EXPECT_FLOAT_EQ(play_hit_fx_burst(&l, kHitBursts - 1)->time, static_cast<f32>(kHitBursts));
  // The rewind cuts the ring's newest.
  to(2000.0f, false);
  // Going back from 2000 to 1000.5 forgets every burst later than 1000.5. Times 1 to 1000 remain,
  // which gives the count of 1000.
  to(1000.5f, true);
  play_hit_fx_replay(&l, 1000.5f);
  EXPECT_EQ(l.count, 1000u);
  EXPECT_FLOAT_EQ(play_hit_fx_burst(&l, l.count - 1)->time, 1000.0f);
  // Particles age out through the owner's update; the end releases both sets.
  particle_set_update(&l.sets[0], 1.5f);
  particle_set_update(&l.sets[1], 1.5f);
  EXPECT_EQ(particles(), 0u);
  play_hit_fx_end(&l);
  EXPECT_EQ(g_block_allocator.owner_count, 0u);
  EXPECT_EQ(l.sets[0].state, kParticleSetReleased);
  EXPECT_EQ(l.sets[1].state, kParticleSetReleased);
}

TEST_F(VisualsTest, AStreakGrowsAlongTheViewAsItAgesAndFades) {
  // With an age of 0.5 the length is 2 - 0.5 = 1.5, the width 0.35 * 0.5 = 0.175 and the alpha 0.6
  // * 0.5 * 255 = 76.5, cut to 76.
  BurstParticleB p{0.5f, {1.0f, 2.0f, 3.0f}, 1, {0, 0, 0}};
  StreakVertex v[kStreakVertices];
  ASSERT_EQ(play_burst_draw_b(reinterpret_cast<u8*>(v), kStreakVertices, reinterpret_cast<const u8*>(&p), nullptr),
            kStreakVertices);
  EXPECT_FLOAT_EQ(v[2].z - v[0].z, 1.5f) << "length 2 - age";
  EXPECT_FLOAT_EQ(v[1].x - v[0].x, 0.35f * 0.5f) << "width by the age";
  EXPECT_EQ(v[0].colour >> 24, static_cast<u32>(0.6f * 0.5f * 255.0f));
  EXPECT_NE(v[0].colour & 0xFFFFFFu, 0xFFA040u) << "flag 1 tints";
  // With room for one vertex too few the draw returns 0 instead of a partial streak.
  EXPECT_EQ(play_burst_draw_b(reinterpret_cast<u8*>(v), kStreakVertices - 1, reinterpret_cast<const u8*>(&p), nullptr), 0u);
}

// ---- Popups ---------------------------------------------------------------------------------

class PopupsTest : public VisualsTest {
 protected:
  void SetUp() override {
    VisualsTest::SetUp();
    list_ = std::make_unique<PopupList>();
    g_popup_texts = PopupTextLog{};
    // Camera space is world space; the projection keeps x and y (w = 1).
    g_scene_camera.view = Mat34{{Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 1, 0}}};
    // The view camera is global, so its view is kept here and put back in TearDown, after the
    // tests have replaced it.
    view_ = g_view_camera.camera.view;
    g_view_camera.camera.view = math_mat34_identity();
    g_view_camera.camera.projection = Mat44{{Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 0}, Vec4{0, 0, 1, 0}, Vec4{0, 0, 0, 1}}};
  }
  void TearDown() override {
    g_view_camera.camera.view = view_;
    VisualsTest::TearDown();
  }
  Mat34 view_{};
  // The lane is fixed at 2, which the colour checks below rely on. Raw style and the low position
  // are the defaults, so a test names only what it varies.
  void spawn(i32 amount, i32 multiplier, f32 time, u32 style = kPopupStyleRaw, const f32* at = kLow) {
    play_popup_spawn(list_.get(), at, amount, multiplier, 2, time, style);
  }
  // The start offset lies in 0.5 to 1 and the rise in 1 to 1.5. Up to half of its life a popup
  // therefore stands between y = -0.5 and y = 0.75, inside the visible -1 to 1.
  static constexpr f32 kLow[3] = {0.0f, -1.0f, 0.0f};  // risen by 0.5 to 1.75: on screen
  std::unique_ptr<PopupList> list_;
};

TEST_F(PopupsTest, TheFourDrawsFollowFromOneGlobalWord) {
  // The expected values are rebuilt by hand: the one word is stepped through a linear congruential
  // formula, and each result plus its own constant fills one of the three state words.
  const u32 r = 0x12345678u;
  const u32 x1 = r * 1664525u + 1013904223u;
  const u32 x2 = x1 * 1664525u + 1013904223u;
  RandState s{x1 + 271534211u, x2 + 437686853u, x2 * 1664525u + 1706038883u};
  double w[4];
  for (double& x : w) x = rand_next_u32(&s);
  const Vec4 d = play_popup_draws(r);
  // The divisor is 2 to the 33rd, so a 32-bit word scales to 0 up to 0.5. That puts x in 0.5 to 1,
  // y in 1 to 1.5, and z and w in 0.5 to 1.25.
  EXPECT_NEAR(d.x, 0.5 + w[0] / 8589934592.0, 1e-6);
  EXPECT_NEAR(d.y, 1.0 + w[1] / 8589934592.0, 1e-6);
  EXPECT_NEAR(d.z, 0.5 + 1.5 * w[2] / 8589934592.0, 1e-6);
  EXPECT_NEAR(d.w, 0.5 + 1.5 * w[3] / 8589934592.0, 1e-6);
  // A spawn takes one word of the global generator.
  RandState g = g_frame.random;
  // A copy of the generator is advanced by one word. If the spawn took more or fewer, the two
  // states would differ in the comparison below.
  const u32 word = rand_next_u32(&g);
  spawn(10, 1, 5.0f);
  EXPECT_EQ(std::memcmp(&g, &g_frame.random, sizeof(g)), 0);
  const Vec4 e = play_popup_draws(word);
  // Exact equality is right here, since the spawn and the test run the same function on the same
  // word.
  EXPECT_EQ(list_->entries[0].start, e.x);
  EXPECT_EQ(list_->entries[0].rise, e.y);
  EXPECT_EQ(list_->entries[0].spin_u, e.z);
  EXPECT_EQ(list_->entries[0].spin_v, e.w);
  EXPECT_FLOAT_EQ(list_->entries[0].life, 0.5f * kSps);
}

TEST_F(PopupsTest, PopupsKeepTimeOrderAndVanishOnRewindForGood) {
  const struct {
    i32 amount;
    f32 time;
  } spawns[] = {{1, 5.0f}, {2, 3.0f}, {3, 5.0f}, {4, 4.0f}, {70000, 6.0f}};
  // Sorted by time the amounts read 2, 4, 1, 3 and then 70000, stored as 65535. Amounts 1 and 3
  // share time 5 and keep the order they were spawned in.
  for (const auto& s : spawns) spawn(s.amount, 1, s.time);
  std::vector<u16> order;
  for (u32 i = 0; i < list_->count; ++i) order.push_back(list_->entries[i].amount);
  EXPECT_EQ(order, (std::vector<u16>{2, 4, 1, 3, 65535})) << "equal times keep insertion order; amounts cap at u16";
  to(6.0f, false);
  play_popups_update(list_.get(), 6.0f);
  EXPECT_EQ(list_->count, 5u) << "forwards nothing changes";
  // Back at 4.5 the popups at 5, 5 and 6 lie in the future and are removed, which leaves those at
  // 3 and 4.
  to(4.5f, true);
  play_popups_update(list_.get(), 4.5f);
  EXPECT_EQ(list_->count, 2u);
  to(8.0f, false);
  play_popups_update(list_.get(), 8.0f);
  EXPECT_EQ(list_->count, 2u) << "gone popups do not come back";
  // The walk stops at the first expired popup: nothing before it is looked at.
  list_->entries[0].time = 9.0f;
  list_->entries[1].time = -10.0f;
  // Entry 0, at 9, lies ahead of 3.5 and would be removed if it were reached. The walk starts at
  // the newest, entry 1, which is 13.5 steps old against a life of 5, and ends there, so both
  // stay.
  to(3.5f, true);
  play_popups_update(list_.get(), 3.5f);
  EXPECT_EQ(list_->count, 2u);
  // A full list drops its oldest.
  list_->count = 0;
  for (u32 i = 0; i <= kPopups; ++i) spawn(static_cast<i32>(i), 1, static_cast<f32>(i));
  EXPECT_EQ(list_->count, kPopups);
  EXPECT_EQ(list_->dropped, 1u);
  EXPECT_EQ(list_->entries[0].amount, 1u);
}

TEST_F(PopupsTest, TheTextItsSizeColourAndTurnFollowTheVisualPosition) {
  g_play.clock.position = 20.0f;
  // The visual position is asked for rather than assumed to be 20, so the cases hold whatever the
  // visual offset is.
  const f32 h = play_visual_song_position();
  const f32 life = 0.5f * kSps;
  // Here le sets bit 5 of the saved extras, and f is the part of the popup's life that has passed.
  struct Case {
    i32 multiplier;
    bool le;
    f32 f;
    u32 style;
    const char* text;
  };
  // A multiplier of 1 adds no suffix. The literals are split after \xD7 because a hex escape takes
  // in every hex digit that follows, the multiplier's digit included.
  const Case cases[] = {
      {1, false, 0.0f, kPopupStyleRaw, "25"},
      {3, false, 0.5f, kPopupStyleRaw, "25\xD7" "3"},
      {1, true, 0.0f, 0, "Le 25"},
      {2, true, 0.5f, kPopupStyleRaw, "Le 25\xD7" "2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    list_->count = 0;
    g_popup_texts = PopupTextLog{};
    save_test_extras(c.le ? 1u << 5 : 0u);
    // The spawn time is set back from the visual position by f of the life: with f = 0.5 and a
    // life of 5 steps the popup is 2.5 steps old when drawn.
    spawn(25, c.multiplier, h - c.f * life, c.style);
    play_popups_draw(list_.get());
    ASSERT_EQ(g_popup_texts.count, 1u);
    const PopupText& t = g_popup_texts.entries[0];
    const Popup& e = list_->entries[0];
    EXPECT_STREQ(t.text, c.text);
    EXPECT_FLOAT_EQ(t.size, 12.0f * c.f + 36.0f);
    // The alpha falls in a straight line and is cut to a whole number: 255 at the start and 127 at
    // half life.
    EXPECT_EQ(t.colour >> 24, static_cast<u32>((1.0f - c.f) * 255.9f));
    LaneColourAssist assist{};
    assist.option5 = c.le;
    // The raw style takes the lane's own colour. Any other style goes through the remap, which
    // also depends on the option set by le.
    const u32 lane = c.style == kPopupStyleRaw ? 2u : lane_colour_remap(c.style, 2, &assist);
    EXPECT_EQ(t.colour & 0xFFFFFFu, play_lane_colour(lane));
    EXPECT_FLOAT_EQ(t.angle_u, e.spin_u * (h - e.time));
    EXPECT_FLOAT_EQ(t.angle_v, e.spin_v * (h - e.time));
    EXPECT_NEAR(t.anchor.y, -1.0f + c.f * e.rise + e.start, 1e-5f);
  }
  // The rise follows the render view's up row: a view rolled a quarter
  // turn raises the popup along camera x.
  list_->count = 0;
  g_popup_texts = PopupTextLog{};
  save_test_extras(0);
  // The up row is now (-1, 0, 0), so the lift goes towards negative x. The popup is drawn at age
  // 0, so only its start offset applies and y stays at -0.5.
  g_view_camera.camera.view = Mat34{{Vec4{0, 1, 0, 0}, Vec4{-1, 0, 0, 0}, Vec4{0, 0, 1, 0}}};
  const f32 right[3] = {0.5f, -0.5f, 0.0f};
  spawn(25, 1, h, kPopupStyleRaw, right);
  play_popups_draw(list_.get());
  ASSERT_EQ(g_popup_texts.count, 1u);
  {
    const Popup& e = list_->entries[0];
    EXPECT_NEAR(g_popup_texts.entries[0].anchor.x, 0.5f - e.start, 1e-5f);
    EXPECT_NEAR(g_popup_texts.entries[0].anchor.y, -0.5f, 1e-5f);
  }
  g_view_camera.camera.view = math_mat34_identity();
  // Before its time, past its life, off screen, in the run-back and in play kind 255: nothing.
  const f32 high[3] = {0.0f, 5.0f, 0.0f};
  list_->count = 0;
  g_popup_texts = PopupTextLog{};
  // The first popup starts half a step after the visual position; the second has started, but at y
  // = 5 it is far above the screen.
  spawn(1, 1, h + 0.5f);
  spawn(1, 1, h - 0.2f, kPopupStyleRaw, high);
  play_popups_draw(list_.get());
  EXPECT_EQ(g_popup_texts.count, 0u);
  list_->count = 0;
  spawn(1, 1, h - 0.2f);
  g_play.play_flags |= kPlayRunBack;
  play_popups_draw(list_.get());
  g_play.play_flags = 0;
  g_play.play_kind = kPlayKindNone;
  play_popups_draw(list_.get());
  EXPECT_EQ(g_popup_texts.count, 0u);
  g_play.play_kind = 0;
  // The popup left out twice is now drawn, which shows that the flag and the play kind held it
  // back and that neither draw removed it.
  play_popups_draw(list_.get());
  EXPECT_EQ(g_popup_texts.count, 1u);
  // The lane colours: 0-4 at their hue turns, others white.
  const u32 hues[5] = {130, 240, 180, 0, 210};
  for (u32 c = 0; c < 5; ++c) EXPECT_EQ(play_lane_colour(c), kHueWheel[hues[c]] & 0xFFFFFFu) << c;
  EXPECT_EQ(play_lane_colour(5), 0xFFFFFFu);
  EXPECT_EQ(play_lane_colour(200), 0xFFFFFFu);
}

// ---- Lane beam --------------------------------------------------------------------------------

class BeamTest : public VisualsTest {
 protected:
  void SetUp() override {
    VisualsTest::SetUp();
    const std::vector<int16_t> tone = zvtest::song_smooth_noise(48000, 5, 0.5);
    // The cue gets the tone and a reversed copy of it, so that a beam entered backwards has its
    // own data to play.
    const u16 fwd = memory_sound(kPcm, tone).index;
    const u16 rev = memory_sound(kPcm, sndw::reversed(tone, 2)).index;
    g_cues.bindings[kBeamCueRow] = CueBinding{cue(sndw::cue_single(fwd, true, rev)), params(2), {0, 0}};
    // The beam runs from 100 to 120 with pitch ratio 1.5 and effect seed 0x1234. The last 0 is the
    // cue handle, meaning no cue yet.
    beam_ = LaneBeam{sp_.get(), 0, 0.0f, 100.0f, 120.0f, 1.5f, 0x1234u, 0};
    play_view_defaults();
    // Saved before the overrides below, so TearDown puts back the defaults and not this test's
    // field.
    field_ = g_play_field_view;
    g_play_field_view.scale = Vec4{1.0f, 1.0f, 1.0f, 1.0f};
    g_play_field_view.behind = 8.0f;
    g_play_field_view.ahead = 24.0f;
    g_play_field_view.lanes = 4;
    g_beam_draw = BeamDraw{};
  }
  void TearDown() override {
    g_play_field_view = field_;
    // The cue must stop before the base TearDown takes down what the fixture set up; a handle of 0
    // means there is nothing to stop.
    if (beam_.cue != 0) cue_stop_handle(beam_.cue);
    VisualsTest::TearDown();
  }
  void update(f32 x, bool backwards) {
    // The step has to come first, because play_beam_update is given only the position and the
    // direction reaches it through g_play.
    to(x, backwards);
    play_beam_update(&beam_, x);
  }
  // The instance is looked up by handle on each call, so a stopped or replaced cue shows as null
  // and no stale pointer is kept.
  const CueInstance* instance() const { return cue_instance(beam_.cue); }
  LaneBeam beam_{};
  PlayFieldView field_{};
};

TEST_F(BeamTest, LevelVolumeAndTheLoopingCueFollowThePosition) {
  // The level is 0 at the start and 0.5 two steps in. Past the end at 120 the sound fades over one
  // step: 120.5 has volume 0.5, and at 121 the cue is gone.
  const struct {
    f32 x;
    f32 level;
    f32 volume;  // -1: no cue
  } cases[] = {{99.0f, 0.0f, -1.0f}, {100.0f, 0.0f, 1.0f}, {102.0f, 0.5f, 1.0f}, {120.0f, 1.0f, 1.0f},
               {120.5f, 0.5f, 0.5f}, {121.0f, 0.5f, -1.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.x);
    update(c.x, false);
    // Rows without a cue end here, so their level is not compared.
    if (c.volume < 0.0f) {
      EXPECT_EQ(beam_.cue, 0u);
      continue;
    }
    EXPECT_FLOAT_EQ(beam_.level, c.level);
    ASSERT_NE(instance(), nullptr);
    EXPECT_FLOAT_EQ(instance()->volume, c.volume);
    EXPECT_FLOAT_EQ(instance()->rate, 1.5f) << "the pitch ratio";
    EXPECT_EQ(instance()->flags & kCueAlternate, 0);
    // The two low bits are masked out, since the beam's update leaves them as they are; the flip
    // test below checks that.
    EXPECT_EQ(instance()->keep_alive & ~3u, kCueKeepAlive);
  }
}

TEST_F(BeamTest, EnteredBackwardsTheCueIsReversedAndAFlipRestartsIt) {
  // Position 125 lies beyond the one-step fade after 120, so going backwards the cue first starts
  // at 120.5.
  update(125.0f, true);
  EXPECT_EQ(beam_.cue, 0u);
  update(120.5f, true);
  ASSERT_NE(instance(), nullptr);
  EXPECT_NE(instance()->flags & kCueAlternate, 0) << "entered backwards: reversed";
  EXPECT_EQ(beam_.direction, 1);
  const u32 first = beam_.cue;
  instance();
  update(120.0f, true);
  EXPECT_EQ(beam_.cue, first) << "the same direction keeps the instance";
  update(120.2f, false);
  ASSERT_NE(instance(), nullptr);
  EXPECT_NE(beam_.cue, first) << "a flip restarts";
  EXPECT_EQ(cue_instance(first), nullptr);
  EXPECT_EQ(instance()->flags & kCueAlternate, 0);
  // Keep-alive keeps the low bits.
  const_cast<CueInstance*>(instance())->keep_alive = 3;
  // The update ors its keep-alive bit, 4, into the 3 set above, which gives 7; a plain assignment
  // would lose the low bits.
  update(120.3f, false);
  EXPECT_EQ(instance()->keep_alive, 7u);
}

TEST_F(BeamTest, TheMixerHearsTheBeamWhileItIsKeptAndNotOnceItStops) {
  // Gives the loudest absolute sample of channel 0 since the last clear, or 0 when nothing was
  // captured.
  const auto peak = [] {
    const plat::harness::AudioCapture& cap = capture();
    f32 p = 0.0f;
    for (u64 i = 0; i < cap.frames(); ++i) p = std::max(p, std::fabs(cap.at(i, 0)));
    return p;
  };
  plat::harness::audio_capture_clear();
  // The update runs before each frame so that the cue's keep-alive is renewed by the time the
  // frame is processed.
  for (u32 i = 0; i < 4; ++i) {
    update(110.0f + 0.1f * static_cast<f32>(i), false);
    frame();
  }
  EXPECT_GT(peak(), 0.01f);
  const u32 playing = beam_.cue;
  update(130.0f, false);
  EXPECT_EQ(beam_.cue, 0u);
  EXPECT_EQ(cue_instance(playing), nullptr) << "stopped at once, not left to retire";
  // Two frames pass before the clear, so sound mixed before the stop does not count in the final
  // peak, which must be exactly zero.
  frame();
  frame();
  plat::harness::audio_capture_clear();
  frame();
  frame();
  EXPECT_EQ(peak(), 0.0f);
}

TEST_F(BeamTest, TheDrawFlashesInABeatsFirstQuarterAndReplaysItsEffectExactly) {
  // The draw works on the visual position. Taking the offset, turned into steps, off the clock
  // puts the visual position at exactly 99, one step before the beam.
  g_play.clock.position = 99.0f - kSps * play_visual_offset();
  const u32 before = g_beam_frames;
  play_beam_draw(&beam_);
  EXPECT_EQ(g_beam_frames, before) << "before the start";
  // A beat is 4 steps, so its first quarter is one step. 104.9 is 0.9 into a beat and flashes, 105
  // is a full step in and does not, and 120.9 still flashes although the beam has ended.
  const struct {
    f32 v;
    bool flash;
  } cases[] = {{104.0f, true}, {104.9f, true}, {105.0f, false}, {107.9f, false}, {108.5f, true}, {120.9f, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    g_play.clock.position = c.v - kSps * play_visual_offset();
    // No update runs in this test, so the level is set by hand; it scales the flash alpha to 0.7 *
    // 0.5 = 0.35.
    beam_.level = 0.5f;
    play_beam_draw(&beam_);
    EXPECT_EQ(g_beam_draw.flash != 0, c.flash);
    if (c.flash) {
      EXPECT_EQ(g_beam_draw.flash_colour, game_palette_colour(234, 255, 0.7f * 0.5f));
      EXPECT_GT(g_beam_draw.flash_size, 0.0f);
    }
    EXPECT_EQ(g_beam_draw.effect, 1);
    EXPECT_EQ(g_beam_draw.effect_seed, 0x1234u);
  }
  EXPECT_EQ(g_beam_frames, before + 6);
  // Past the end: the effect runs on from the beam's length in seconds.
  EXPECT_NEAR(g_beam_draw.effect_end, 2.0f, 1e-5f);
  // The last case stood at 120.9. The beam's 20 steps take 2 seconds and the 0.9 beyond them
  // another 0.09, so the effect time is 2.09.
  EXPECT_NEAR(g_beam_draw.effect_time, 2.0f + 0.9f / kSps, 1e-4f);
  // Equal seed and time give equal records, also after a rewind.
  g_play.clock.position = 110.0f - kSps * play_visual_offset();
  play_beam_draw(&beam_);
  // Copied by value, because the next draw overwrites the global record.
  const BeamDraw once = g_beam_draw;
  g_play.clock.position = 118.0f - kSps * play_visual_offset();
  play_beam_draw(&beam_);
  g_play.clock.position = 110.0f - kSps * play_visual_offset();
  play_beam_draw(&beam_);
  EXPECT_EQ(std::memcmp(&once, &g_beam_draw, sizeof(once)), 0);
}

TEST(BeamItems, TheCallbackSetsTheViewTimesItemAndTheParameterVectors) {
  BeamItem item{};
  item.matrix = Mat34{{Vec4{2, 0, 0, 1}, Vec4{0, 3, 0, 2}, Vec4{0, 0, 1, 3}}};
  item.params[0] = Vec4{1, 2, 3, 4};
  item.params[1] = Vec4{5, 6, 7, 8};
  item.params[2] = Vec4{9, 10, 11, 12};
  const Mat44 view{{Vec4{1, 0, 0, 10}, Vec4{0, 1, 0, 20}, Vec4{0, 0, 1, 30}, Vec4{0, 0, 1, 0}}};
  // Each expected row is a view row times the item matrix. The first is (2, 0, 0, 1 + 10), and the
  // view's last row, (0, 0, 1, 0), picks out the item's third row.
  const BeamConstants c = play_beam_constants(view, item);
  const f32 want[4][4] = {{2, 0, 0, 11}, {0, 3, 0, 22}, {0, 0, 1, 33}, {0, 0, 1, 3}};
  for (u32 i = 0; i < 4; ++i) {
    const f32 got[4] = {c.vs[i].x, c.vs[i].y, c.vs[i].z, c.vs[i].w};
    for (u32 j = 0; j < 4; ++j) EXPECT_FLOAT_EQ(got[j], want[i][j]) << i << "," << j;
  }
  // The three parameter vectors go to different registers: params[1] to vs22, params[2] to vs23
  // and params[0] to ps2. One component of each is enough, since all twelve values differ.
  EXPECT_FLOAT_EQ(c.vs22.x, 5.0f);
  EXPECT_FLOAT_EQ(c.vs23.w, 12.0f);
  EXPECT_FLOAT_EQ(c.ps2.y, 2.0f);
}

// ---- Render pools -------------------------------------------------------------------------------

TEST(PlayRenderPools, TheResetMakesBothPoolsAgainWithEveryEntryFree) {
  play_reset_systems();
  // Read after the first reset, so the second one must add exactly 1, a single count for both
  // pools together.
  const u32 made = g_play_pools.made;
  EXPECT_NE(rend_pool_take(&g_play_pools.small, 0), 0u);
  EXPECT_NE(rend_pool_take(&g_play_pools.large, 0), 0u);
  // The drawn total keeps growing across draws and resets. One entry taken from each pool adds 2,
  // and after the next reset a draw adds nothing.
  const u32 drawn = g_play_pools.drawn;
  play_render_pools_draw();
  EXPECT_EQ(g_play_pools.drawn, drawn + 2);
  play_reset_systems();  // the next swap
  EXPECT_EQ(g_play_pools.made, made + 1);
  play_render_pools_draw();
  EXPECT_EQ(g_play_pools.drawn, drawn + 2) << "every entry free";
  // With every entry free, the list runs from index 0 to the pool's last index; the small pool is
  // checked at its head and the large one at its tail.
  EXPECT_EQ(g_play_pools.small.list.head, 0u);
  EXPECT_EQ(g_play_pools.large.list.tail, kPlayPoolLarge - 1);
}

}  // namespace
