// Rewards and penalties: the draws against their tables, what each gives,
// the effect windows and the popups, over a host of our own.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "engine/core/frame_globals.h"
#include "game/ship/rewards.h"
#include "game/ship/ship_host.h"

namespace {

struct RewardFake {
  f32 position = 0.0f;
  bool backwards = false;
  u32 low = 0;
  u32 high = 0;
  u32 play_kind = 0;
  f32 assist = 0.5f;
  u8 health = 100, maximum = 100, charges = 5, multiplier = 1, base = 0, lock = 0, specials = 0;
  i32 score = 0;
  u32 bonuses = 0;
  f32 bonus_step = 0.0f;
  u32 beam_sets = 0;
  f32 beam_start = -1e30f, beam_end = -1e30f;
  u32 beam_step = 0;
};
RewardFake g_rf;

class RewardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_rf = RewardFake{};
    g_reward_host = RewardHostOps{
        [] { return g_rf.position; },
        [] { return 10.0f; },
        [] { return g_rf.backwards; },
        [] { return g_rf.low; },
        [] { return g_rf.high; },
        [] { return g_rf.play_kind; },
        [](u32) { return false; },
        [](SongPlay*) { return g_rf.assist; },
        [](SongPlay*) {
          return RewardVitals{&g_rf.health, &g_rf.maximum, &g_rf.charges, &g_rf.multiplier,
                              &g_rf.base,   &g_rf.score,   &g_rf.lock,    &g_rf.specials};
        },
        [](SongPlay*, f32 step) {
          ++g_rf.bonuses;
          g_rf.bonus_step = step;
        },
        [](SongPlay*, f32 start, f32 end) {
          return std::fabs(g_rf.beam_start - start) <= 1.0f / 65536.0f && std::fabs(g_rf.beam_end - end) <= 1.0f / 65536.0f;
        },
        [](SongPlay*, u32 step, f32 start, f32 end) {
          ++g_rf.beam_sets;
          g_rf.beam_start = start;
          g_rf.beam_end = end;
          g_rf.beam_step = step;
        },
        [](SongPlay*) { return Vec4{1.0f, 2.0f, 3.0f, 1.0f}; },
        nullptr};
    g_ship_host = ShipHostOps{};
    g_ship_host.difficulty = [] { return 2u; };
    g_ship_host.level_number = [] { return 7u; };
    g_reward_draws = RewardDrawRecord{};
    stdmode_rewards_init(nullptr, &s_);
  }
  void TearDown() override {
    stdmode_rewards_unregister(&s_);
    g_reward_host = RewardHostOps{};
    g_ship_host = ShipHostOps{};
  }
  // The kinds `n` draws can give.
  std::set<u32> rewards(u32 n) {
    std::set<u32> out;
    for (u32 i = 0; i < n; ++i) out.insert(stdmode_reward_draw(&s_, 12.0f));
    return out;
  }
  std::set<u32> penalties(u32 n) {
    std::set<u32> out;
    for (u32 i = 0; i < n; ++i) out.insert(stdmode_penalty_draw(&s_));
    return out;
  }
  RewardState s_{};
};

TEST_F(RewardTest, TheStreamsAreTheOneWordDerivationOfTheLevelAndDifficulty) {
  for (const u32 d : {0u, 2u, 5u}) {
    for (const u32 l : {0u, 7u, 9u}) {
      for (const u32 key : {kRewardStreamKeyA, kRewardStreamKeyB}) {
        const u32 m = (((d << 16) | l) ^ key) * 1664525u;
        const u32 m2 = (m + 1013904223u) * 1664525u + 1013904223u;
        const RandState r = stdmode_reward_stream(d, l, key);
        EXPECT_EQ(r.s1, m + 1285438434u);
        EXPECT_EQ(r.s2, m2 + 437686853u);
        EXPECT_EQ(r.s3, m2 * 1664525u + 1706038883u);
      }
    }
  }
  // Registered and reset from the host's level 7, difficulty 2.
  const RandState a = stdmode_reward_stream(2, 7, kRewardStreamKeyA);
  EXPECT_EQ(s_.streams[0].s1, a.s1);
  EXPECT_EQ(g_reward_slots[0], &s_);
  EXPECT_EQ(s_.mode, 1u);
}

TEST_F(RewardTest, TheChoiceAndTheCurveAtTheirBoundaries) {
  const RewardOption o[3] = {{7, 1.0f}, {8, 2.0f}, {9, 1.0f}};
  struct Case {
    f32 r;
    u32 type;
  };
  for (const Case c : {Case{0.0f, 7}, Case{1.0f, 7}, Case{1.0001f, 8}, Case{3.0f, 8}, Case{3.5f, 9}}) {
    EXPECT_EQ(stdmode_weighted_choice(o, 3, c.r), c.type) << c.r;
  }
  EXPECT_FLOAT_EQ(stdmode_reward_curve(0.2f, 0.0f), 0.6f);
  EXPECT_FLOAT_EQ(stdmode_reward_curve(0.2f, 0.5f), 0.2f);
  EXPECT_FLOAT_EQ(stdmode_reward_curve(0.2f, 1.0f), 0.1f);
}

TEST_F(RewardTest, PenaltyOptions) {
  // No charges, health below half: only type 3.
  g_rf.charges = 0;
  g_rf.health = 40;
  EXPECT_EQ(penalties(200), (std::set<u32>{3}));
  // Charges and health: every type.
  g_rf.charges = 5;
  g_rf.health = 100;
  EXPECT_EQ(penalties(400), (std::set<u32>{0, 1, 2, 3}));
  // Rewind off or unlimited offers neither 0 nor 2; the first cool-down holds 2 back.
  for (const u32 setting : {1u, 2u}) {
    g_rf.low = setting;
    EXPECT_EQ(penalties(200), (std::set<u32>{1, 3})) << setting;
  }
  g_rf.low = 0;
  s_.cooldown[0] = 2;
  EXPECT_EQ(penalties(300), (std::set<u32>{0, 1, 3}));
}

TEST_F(RewardTest, RewardDrawStages) {
  // Mode 0 only gives reward 5; 5 % health always reward 1; the second
  // cool-down gives reward 1 while health is below the maximum.
  s_.mode = 0;
  EXPECT_EQ(rewards(50), (std::set<u32>{5}));
  s_.mode = 1;
  g_rf.health = 5;
  EXPECT_EQ(rewards(50), (std::set<u32>{1}));
  g_rf.health = 99;
  s_.cooldown[1] = 1;
  EXPECT_EQ(rewards(50), (std::set<u32>{1}));
  s_.cooldown[1] = 0;
  // Full health and charges reach the first stream: 2, 4 and 5.
  g_rf.health = 100;
  g_rf.charges = 10;
  g_rf.assist = 1.0f;
  EXPECT_EQ(rewards(300), (std::set<u32>{2, 4, 5}));
  s_.mode = 2;
  EXPECT_EQ(rewards(200), (std::set<u32>{2, 4}));
  s_.mode = 1;
  g_rf.high = 0x10;  // bits 36-39
  EXPECT_EQ(rewards(200), (std::set<u32>{2, 4}));
  g_rf.high = 0;
  s_.fives = kRewardFiveMost;
  EXPECT_EQ(rewards(200), (std::set<u32>{2, 4}));
  s_.fives = 0;
  g_rf.low = 0x20;  // bits 4-7 are 2
  EXPECT_EQ(rewards(200), (std::set<u32>{4, 5}));
  g_rf.low = 0;
  g_rf.multiplier = 20;  // reward 2 becomes 4
  EXPECT_EQ(rewards(200), (std::set<u32>{4, 5}));
}

TEST_F(RewardTest, TheSecondStreamOffersNoShieldWhileOneCovers) {
  g_rf.health = 60;
  g_rf.charges = 10;
  g_rf.assist = 0.0f;  // the second stream's branch nearly always
  g_rf.position = 50.0f;
  ASSERT_TRUE(stdmode_reward_window_add(&s_, RewardWindow{kRewardWindowShield, 40.0f, 72.0f, 40}));
  EXPECT_EQ(rewards(200).count(3), 0u);
  g_rf.position = 72.0f;  // the search takes the end as outside
  EXPECT_EQ(rewards(200).count(3), 1u);
}

TEST_F(RewardTest, WhatEachGives) {
  g_rf.position = 100.0f;
  struct Case {
    bool reward;
    u32 kind;
    u8 health, maximum, charges, base;
    u8 want_health, want_charges, want_base;
  };
  const Case cases[] = {
      {true, 0, 50, 100, 9, 0, 50, 10, 0},      // 9 charges become 10
      {true, 0, 50, 100, 12, 0, 50, 12, 0},     // never lowered
      {true, 1, 97, 100, 0, 0, 100, 0, 0},      // at most the maximum
      {true, 1, 120, 100, 0, 0, 100, 0, 0},     // from min(health, maximum)
      {true, 2, 50, 100, 0, 252, 50, 0, 255},   // the base saturates
      {false, 0, 50, 100, 0, 0, 50, 0, 0},      // not below 0
      {false, 0, 50, 100, 4, 0, 50, 3, 0},
      {false, 1, 1, 1, 0, 0, 0, 0, 0},          // a small maximum: stops at 0
      {false, 1, 120, 100, 0, 0, 98, 0, 0},
  };
  for (const Case& c : cases) {
    g_rf.health = c.health;
    g_rf.maximum = c.maximum;
    g_rf.charges = c.charges;
    g_rf.base = c.base;
    if (c.reward) {
      stdmode_reward_apply(&s_, c.kind, 100.0f);
    } else {
      stdmode_penalty_apply(&s_, c.kind);
    }
    EXPECT_EQ(g_rf.health, c.want_health) << c.reward << c.kind;
    EXPECT_EQ(g_rf.charges, c.want_charges) << c.reward << c.kind;
    EXPECT_EQ(g_rf.base, c.want_base) << c.reward << c.kind;
  }
  stdmode_penalty_apply(&s_, 3);
  EXPECT_EQ(g_rf.score, 5000);
  stdmode_reward_apply(&s_, 4, 96.0f);
  EXPECT_EQ(g_rf.bonuses, 1u);
  EXPECT_EQ(g_rf.bonus_step, 96.0f);
  for (u32 i = 0; i < 7; ++i) stdmode_reward_apply(&s_, 5, 96.0f);
  EXPECT_EQ(g_rf.specials, 7);
  EXPECT_EQ(s_.fives, kRewardFiveMost);
  // Windows: a shield carrying the amount's step, a lock for penalty 2,
  // whose popup goes to the second list; both start now, so the later one
  // goes first.
  stdmode_reward_apply(&s_, 3, 96.0f);
  stdmode_penalty_apply(&s_, 2);
  ASSERT_EQ(s_.window_count, 2u);
  EXPECT_EQ(s_.windows[1].type, kRewardWindowShield);
  EXPECT_EQ(s_.windows[1].value, 96u);
  EXPECT_EQ(s_.windows[1].end, 132.0f);
  EXPECT_EQ(s_.windows[0].type, kRewardWindowLock);
  ASSERT_EQ(s_.popups[1].count, 1u);
  EXPECT_EQ(s_.popups[1].popups[0].text, 304u);
  // Every other popup went to the first list: 19 of them, the first 16
  // kept, the rest refused.
  EXPECT_EQ(s_.popups[0].count, kRewardPopups);
  const RewardPopup& p = s_.popups[0].popups[0];
  EXPECT_EQ(p.y, 3.5f);  // the ship's view position raised by 1.5
  EXPECT_EQ(p.time, 100.0f);
  EXPECT_EQ(s_.refused, 3u);
}

TEST_F(RewardTest, SortOrdersAndFullLists) {
  for (const f32 start : {5.0f, 3.0f}) stdmode_reward_window_add(&s_, RewardWindow{1, start, 9.0f, 0});
  stdmode_reward_window_add(&s_, RewardWindow{1, 5.0f, 9.0f, 77});
  EXPECT_EQ(s_.windows[0].start, 3.0f);
  EXPECT_EQ(s_.windows[1].value, 77u) << "before equal starts";
  EXPECT_EQ(s_.windows[2].value, 0u);
  stdmode_reward_popup_add(&s_, 0, RewardPopup{1, 0, 0, 0, 5.0f});
  stdmode_reward_popup_add(&s_, 0, RewardPopup{2, 0, 0, 0, 3.0f});
  stdmode_reward_popup_add(&s_, 0, RewardPopup{3, 0, 0, 0, 5.0f});
  EXPECT_EQ(s_.popups[0].popups[0].text, 2u);
  EXPECT_EQ(s_.popups[0].popups[1].text, 3u) << "before equal times";
  while (s_.window_count < kRewardWindows) stdmode_reward_window_add(&s_, RewardWindow{1, 0.0f, 1.0f, 0});
  const u32 refused = s_.refused;
  // A full window list refuses the shield; the popup still shows.
  g_rf.position = 20.0f;
  stdmode_reward_apply(&s_, 3, 20.0f);
  EXPECT_EQ(s_.window_count, kRewardWindows);
  EXPECT_EQ(s_.refused, refused + 1);
  EXPECT_EQ(s_.popups[0].popups[s_.popups[0].count - 1].text, 309u);
}

TEST_F(RewardTest, TheUpdateTicksWindowsAgesPopupsAndCoolsDown) {
  s_.cooldown[0] = 2;
  s_.cooldown[1] = 1;
  stdmode_reward_window_add(&s_, RewardWindow{kRewardWindowShield, 90.0f, 122.0f, 90});
  stdmode_reward_window_add(&s_, RewardWindow{kRewardWindowShield, 95.0f, 127.0f, 95});
  stdmode_reward_window_add(&s_, RewardWindow{kRewardWindowLock, 96.0f, 128.0f, 0});
  g_rf.position = 100.0f;
  stdmode_reward_apply(&s_, 1, 100.0f);  // a popup at 100
  const RewardWindow* shield = stdmode_rewards_update(&s_);
  ASSERT_NE(shield, nullptr);
  EXPECT_EQ(shield->value, 95u) << "the last covering window";
  EXPECT_EQ(s_.cooldown[0], 1);
  EXPECT_EQ(s_.cooldown[1], 0);
  EXPECT_EQ(g_rf.lock, 1);
  EXPECT_EQ(g_rf.beam_sets, 2u);  // each shield set the beam once in turn
  EXPECT_EQ(g_rf.beam_step, 95u);
  // One shield: a beam holding it within 2^-16 is left alone.
  s_.window_count = 0;
  stdmode_reward_window_add(&s_, RewardWindow{kRewardWindowShield, 95.0f, 127.0f, 95});
  stdmode_reward_window_add(&s_, RewardWindow{kRewardWindowLock, 96.0f, 128.0f, 0});
  for (const f32 off : {1.0f / 131072.0f, 1.0f / 32768.0f}) {
    g_rf.beam_start = 95.0f + off;
    g_rf.beam_sets = 0;
    stdmode_rewards_update(&s_);
    EXPECT_EQ(g_rf.beam_sets, off < 1.0f / 65536.0f ? 0u : 1u) << off;
  }
  EXPECT_EQ(s_.display.transition, 210.0f);
  // The lock only forwards.
  g_rf.lock = 0;
  g_rf.backwards = true;
  stdmode_rewards_update(&s_);
  EXPECT_EQ(g_rf.lock, 0);
  g_rf.backwards = false;
  // The popup at 100 shows until 108, rising and fading.
  for (const f32 now : {100.0f, 104.0f, 107.9f, 108.0f}) {
    g_rf.position = now;
    g_reward_draws.count = 0;
    stdmode_popups_draw(&s_.popups[0], &s_.display, 0);
    if (now < 108.0f) {
      ASSERT_EQ(g_reward_draws.count, 1u) << now;
      const RewardTextDraw& d = g_reward_draws.records[0];
      EXPECT_EQ(d.text, 307u);
      EXPECT_NEAR(d.alpha, 1.0f - (now - 100.0f) / 8.0f, 1e-5f);
      EXPECT_NEAR(d.anchor.y, 3.5f + 1.5f * (now - 100.0f) / 8.0f, 1e-5f);
    } else {
      EXPECT_EQ(g_reward_draws.count, 0u);
    }
  }
  // Rewinding to 99 takes it away; it does not come back.
  g_rf.position = 99.0f;
  g_rf.backwards = true;
  stdmode_rewards_update(&s_);
  EXPECT_EQ(s_.popups[0].count, 0u);
  // Play kind 255 draws nothing.
  g_rf.backwards = false;
  stdmode_reward_apply(&s_, 1, 99.0f);
  g_rf.play_kind = 255;
  g_reward_draws.count = 0;
  stdmode_popups_draw(&s_.popups[0], &s_.display, 0);
  EXPECT_EQ(g_reward_draws.count, 0u);
}

TEST_F(RewardTest, TwoSlotsThenRefused) {
  RewardState b{}, c{};
  stdmode_rewards_init(nullptr, &b);
  stdmode_rewards_init(nullptr, &c);
  EXPECT_EQ(b.slot, 2);
  EXPECT_EQ(c.slot, 0);
  EXPECT_EQ(c.refused, 1u);
  stdmode_rewards_unregister(&b);
  EXPECT_EQ(g_reward_slots[1], nullptr);
  stdmode_rewards_init(nullptr, &c);
  EXPECT_EQ(c.slot, 2);
  stdmode_rewards_unregister(&c);
}

}  // namespace
