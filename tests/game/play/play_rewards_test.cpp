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
class RewardRunTest : public zvtest::SongPlayTest {};

TEST_F(RewardRunTest, CaughtMarkedFireEventsDrawRewards) {
  song(4.0f);
  load(0);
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
  EXPECT_EQ(sp->rewards.slot, 1);
}

}  // namespace
