// The rewards' side in song play: the shield's beam window with its pitch
// from the melody, and the host table the rewards change a song play by.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "game/play/play_frame_parts.h"
#include "game/play/play_hits.h"
#include "game/play/play_rings.h"
#include "game/play/play_timeline.h"
#include "game/play/song_digest.h"
#include "game/play/song_play.h"
#include "game/ship/rewards.h"
#include "tests/game/play/song_play_fixture.h"

namespace {

TEST(PlayRewardsTest, TheBeamTakesItsWindowAndThePitchOfTheMelodyNote) {
  // Notes 0, 1, 2 ... with the key moved by 5.
  std::vector<u8> melody(8 + 16, 0);
  const u16 notes = 16;
  std::memcpy(&melody[4], &notes, sizeof(notes));
  melody[7] = 5;
  for (u32 i = 0; i < notes; ++i) melody[8 + i] = static_cast<u8>(i);
  g_play.melody = melody.data();
  const RandState random = g_frame.random;
  rand_state_fixed_start(&g_frame.random);
  LaneBeam beam{nullptr, 0, 0.0f, -1e30f, -1e30f, 1.0f, 0, 0};
  struct Case {
    u32 step;
    u32 pitch_class;
  };
  u32 seed = beam.seed;
  for (const Case c : {Case{0, 5}, Case{6, 11}, Case{9, 2}, Case{400, 8}}) {
    play_beam_set(&beam, c.step, 10.0f, 42.0f);
    EXPECT_NEAR(beam.pitch_ratio, std::exp((static_cast<f32>(c.pitch_class) - 11.0f) * 0.057762265f), 1e-6f) << c.step;
    EXPECT_NE(beam.seed, seed);
    seed = beam.seed;
  }
  EXPECT_FLOAT_EQ(beam.pitch_ratio, std::exp(-3.0f * 0.057762265f));
  EXPECT_EQ(beam.start, 10.0f);
  EXPECT_EQ(beam.end, 42.0f);
  g_play.melody = nullptr;
  g_frame.random = random;
}

TEST(PlayRewardsTest, TheHostReachesTheSongPlaysFields) {
  auto sp = std::make_unique<SongPlay>();
  play_reward_host_install();
  sp->beam.start = 95.0f;
  sp->beam.end = 127.0f;
  EXPECT_TRUE(g_reward_host.beam_holds(sp.get(), 95.0f + 1.0f / 131072.0f, 127.0f));
  EXPECT_FALSE(g_reward_host.beam_holds(sp.get(), 95.0f + 1.0f / 32768.0f, 127.0f));
  const RewardVitals v = g_reward_host.vitals(sp.get());
  EXPECT_EQ(v.health, &sp->score.health);
  EXPECT_EQ(v.charges, &sp->charges);
  EXPECT_EQ(v.lock_counter, &sp->lock_counter);
  g_reward_host = RewardHostOps{};
}

// A generated level played by script: every fire event is fired at in its
// lane at its step, the rewards updated each quarter step. Each caught
// marked event draws one reward.
class RewardRunTest : public zvtest::SongPlayTest {
 protected:
  // Steps from x0 to x1 by quarter steps (backwards when x1 < x0), firing
  // forwards in the lane of every fire event at its step except each fourth
  // one (so that no multiplier builds up).
  void walk(f32 x0, f32 x1) {
    SongPlay* sp = player();
    const bool b = x1 < x0;
    const f32 d = b ? -0.25f : 0.25f;
    g_play.direction_flags = static_cast<u8>(b ? kDirBackNow : 0);
    for (f32 x = x0; b ? x >= x1 : x <= x1; x += d) {
      g_play.clock.last_position = g_play.clock.position;
      g_play.clock.position = x;
      if (b) g_play.clock.last_backward_position = x;
      bool fire = false;
      i32 lane = 0;
      for (u32 i = 0; i < sp->hits.count && !b; ++i) {
        if (sp->hits.entries[i].position == x && i % 4 != 3) {
          fire = true;
          lane = sp->hits.entries[i].lane;
        }
      }
      play_timeline_update(&sp->timeline, b, x);
      const bool left = play_hits_update(&sp->hits, nullptr, x, static_cast<f32>(lane), lane, fire, b);
      play_rings_update(&sp->rings, x, static_cast<f32>(lane), lane, b, left);
      sp->shield = play_rewards_update(sp);
    }
    g_play.direction_flags = 0;
  }
};

TEST_F(RewardRunTest, CaughtMarkedFireEventsDrawRewards) {
  song(4.0f);
  g_play.play_counter = 9;
  load(0);
  EXPECT_EQ(g_play.play_counter, 0) << "the per-play counter starts at 0 with the song";
  SongPlay* sp = player();
  ASSERT_GT(sp->hits.count, 20u);
  // Every fifth event marked (as a chart word of aux mode 2 marks it).
  for (u32 i = 0; i < sp->hits.count; i += 5) sp->hits.entries[i].reward_carrier = 1;
  for (f32 x = 0.0f; x <= sp->hits.entries[sp->hits.count - 1].position + 1.0f; x += 0.25f) {
    g_play.clock.last_position = g_play.clock.position;
    g_play.clock.position = x;
    bool fire = false;
    i32 lane = 0;
    for (u32 i = 0; i < sp->hits.count; ++i) {
      if (sp->hits.entries[i].position == x) {
        fire = true;
        lane = sp->hits.entries[i].lane;
      }
    }
    play_timeline_update(&sp->timeline, false, x);
    const bool left = play_hits_update(&sp->hits, nullptr, x, static_cast<f32>(lane), lane, fire, false);
    play_rings_update(&sp->rings, x, static_cast<f32>(lane), lane, false, left);
    sp->shield = play_rewards_update(sp);
  }
  u32 given = 0;
  for (u32 i = 0; i < sp->hits.count; ++i) given += sp->hits.entries[i].reward_given;
  ASSERT_GT(given, 0u);
  EXPECT_EQ(sp->rewards.rewards_drawn, given);
  EXPECT_EQ(g_play.play_counter, given) << "each drawn reward raises the per-play counter";
  EXPECT_EQ(sp->rewards.slot, 1);
}

// A caught marked event that time runs back over is retired and caught
// again: its reward was drawn once and stays given (a reward takes no
// stamp), so the second catch draws none and the song play ends as it was.
TEST_F(RewardRunTest, ACaughtRewardIsNotDrawnAgainAfterARewindOverIt) {
  song(4.0f);
  load(0);
  SongPlay* sp = player();
  ASSERT_GT(sp->hits.count, 8u);
  for (u32 i = 0; i < sp->hits.count; ++i) sp->hits.entries[i].reward_carrier = 0;
  EventEntry& marked = sp->hits.entries[6];
  marked.reward_carrier = 1;
  // Below full health, so that every reward kind changes something.
  sp->score.health = static_cast<u8>(sp->score.maximum_health / 2);
  const f32 end = sp->hits.entries[8].position + 1.0f;
  const f32 back_to = sp->hits.entries[5].position + 0.5f;  // more than 3 steps before the marked one
  ASSERT_LT(back_to + 3.0f, marked.position);
  walk(0.0f, end);
  ASSERT_EQ(marked.reward_given, 1);
  ASSERT_EQ(marked.state, kHitPassed);
  ASSERT_EQ(sp->rewards.rewards_drawn, 1u);
  const u8 health = sp->score.health;
  const u8 charges = sp->charges;
  const u8 base = sp->score.multiplier_base;
  const i32 score = sp->score.score;
  const u32 windows = sp->rewards.window_count;
  const u32 digest = song_digest_invariant();
  walk(end - 0.25f, back_to);
  EXPECT_EQ(marked.state, kHitPending);  // retired: its stamp was taken back
  walk(back_to + 0.25f, end);
  EXPECT_EQ(marked.scored.row, 6);
  EXPECT_EQ(sp->rewards.rewards_drawn, 1u);
  EXPECT_EQ(g_play.play_counter, 1);
  EXPECT_EQ(sp->score.health, health);
  EXPECT_EQ(sp->charges, charges);
  EXPECT_EQ(sp->score.multiplier_base, base);
  EXPECT_EQ(sp->score.score, score);
  EXPECT_EQ(song_digest_invariant(), digest);
  EXPECT_EQ(sp->rewards.window_count, windows);
}

}  // namespace
