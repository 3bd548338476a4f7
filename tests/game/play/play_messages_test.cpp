// Song play's messages: the hint rules (only on a frame the failures
// changed, once per save, never from successes, nothing while the save
// loads), the countdown that cannot be dismissed in its first second and
// ends at once at health 0, and the bounded "%s\n%s" cut.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "game/play/play_messages.h"
#include "game/play/song_play.h"
#include "game/screens/hud_panels.h"
#include "game/ship/level_mode.h"
#include "tests/game/progress/save_fixture.h"

namespace {

bool g_pressed = false;

class MessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    play_state_reset();
    save_test_clear();
    save_test_loaded(1);
    g_save.live.option_flags = 1u << kHintOptionBit;
    sp_ = std::make_unique<SongPlay>();
    std::memset(static_cast<void*>(sp_.get()), 0, sizeof(SongPlay));
    sp_->score.health = 20;
    sp_->score.maximum_health = 20;
    g_play.song_plays = sp_.get();
    g_play.players = 1;
    g_play.difficulty = 0;
    g_play.clock.effective_frame_time = 1.0f / 60.0f;
    g_hint_enable[0] = g_hint_enable[1] = g_hint_enable[2] = 1;
    *message_slot(kPlayMessageLayer, kPlayMessageSlot) = MessageSlot{};
    message_slot(kPlayMessageLayer, kPlayMessageSlot)->pending.kind = kMessageNothing;
    play_message_queue_clear();
    g_play_messages = PlayMessages{};
    g_play_row_text = [](u32 row) -> const char* { return row == 11 ? "Aim at the targets" : row == 275 ? "Press fire" : ""; };
    g_play_confirm_pressed = [](SongPlay*) { return g_pressed; };
    g_pressed = false;
  }
  void TearDown() override {
    g_play_row_text = nullptr;
    g_play_confirm_pressed = nullptr;
    g_play.song_plays = nullptr;
    g_play.players = 0;
    play_state_reset();
    save_test_clear();
  }
  void frames(u32 n) {
    for (u32 i = 0; i < n; ++i) {
      g_play.direction_flags = 0;
      play_messages_update();
    }
  }
  i32* stat(u32 n) { return &sp_->score.statistics[n]; }
  // What song play asked the HUD message slot to show.
  static const MessageBody& slot() { return message_slot(kPlayMessageLayer, kPlayMessageSlot)->pending; }
  std::unique_ptr<SongPlay> sp_;
};

TEST_F(MessagesTest, TargetRuleShowsOnceWithItsContinueLineAndHoldsTheClock) {
  // Rule 0 at difficulty 0: at least 3 in total, successes at most 0.6 of them.
  *stat(10) = 1;
  *stat(11) = 2;
  frames(1);
  EXPECT_EQ(g_play_messages.row, 11u);
  frames(1);
  EXPECT_EQ(slot().kind, kMessageNotice);
  EXPECT_EQ(slot().value.kind, 1);
  EXPECT_STREQ(slot().value.body.literal.text, "Aim at the targets\nPress fire");
  EXPECT_EQ(slot().button, 0) << "a notice without buttons";
  EXPECT_EQ(slot().argument1, 0) << "no key answers it";
  EXPECT_EQ(g_play_messages.shown_row, 11u);
  EXPECT_EQ(play_message_row(), 11u);
  EXPECT_NE(g_save.live_options.notices_shown & 0x08, 0);
  EXPECT_NE(g_play.direction_flags & kDirReturnToZero, 0);
  EXPECT_EQ(sp_->lock_counter, 1);
  // Fire pressed during the first second does not dismiss it, nor does
  // holding it on past the second: a new press does.
  for (u32 f = 0; f < 40; ++f) {
    g_pressed = f % 2 == 0;
    frames(1);
  }
  EXPECT_EQ(slot().kind, kMessageNotice);
  // Pressed at 42 frames and held on past the second.
  g_pressed = true;
  frames(24);
  EXPECT_EQ(slot().kind, kMessageNotice);
  g_pressed = false;
  frames(1);
  EXPECT_EQ(slot().kind, kMessageNotice);
  g_pressed = true;
  frames(1);
  EXPECT_EQ(slot().kind, kMessageWithdraw);
  EXPECT_EQ(g_play_messages.row, 0u);
  EXPECT_EQ(g_play_messages.active, 0);
  // Once per save: more failures bring it no more.
  g_pressed = false;
  *stat(11) = 5;
  frames(3);
  EXPECT_EQ(g_play_messages.row, 0u);
  EXPECT_EQ(g_play_messages.hints, 1u);
  EXPECT_EQ(g_play_messages.posted, 1u);
}

// Hook 7's reset empties the two-line record: a message shown in the slot
// is withdrawn and nothing stays queued for the next level's run.
TEST_F(MessagesTest, TheSwapsResetWithdrawsTheShownMessageAndEmptiesTheRecord) {
  *stat(10) = 1;
  *stat(11) = 2;
  frames(2);
  ASSERT_EQ(slot().kind, kMessageNotice);
  ASSERT_EQ(g_play_messages.row, 11u);
  play_message_reset();
  EXPECT_EQ(slot().kind, kMessageWithdraw);
  EXPECT_EQ(g_play_messages.row, 0u);
  EXPECT_EQ(g_play_messages.second_row, 0u);
  EXPECT_EQ(g_play_messages.active, 0);
  EXPECT_EQ(play_message_row(), 0u);
}

TEST_F(MessagesTest, RulesCountOnlyWhenTheirFailuresChange) {
  struct Case {
    const char* name;
    u32 successes, failures;
    bool failures_change;
    bool save_loaded;
    u32 option_bit;
    u32 difficulty;
    bool shows;
  };
  const Case cases[] = {
      {"enough failures", 1, 2, true, true, kHintOptionBit, 0, true},
      {"successes alone", 9, 0, false, true, kHintOptionBit, 0, false},
      {"too few in total", 0, 2, true, true, kHintOptionBit, 0, false},
      {"too many successes", 2, 1, true, true, kHintOptionBit, 0, false},
      {"the minimum rises with difficulty", 1, 2, true, true, kHintOptionBit, 3, false},
      {"hints off", 1, 2, true, true, 9, 0, false},
      {"the save still loads", 1, 2, true, false, kHintOptionBit, 0, false},
  };
  for (const Case& c : cases) {
    SetUp();
    g_save.live.option_flags = 1u << c.option_bit;
    if (!c.save_loaded) save_test_loaded(0);
    g_play.difficulty = c.difficulty;
    *stat(10) = static_cast<i32>(c.successes);
    if (c.failures_change) *stat(11) = static_cast<i32>(c.failures);
    frames(2);
    EXPECT_EQ(g_play_messages.row == 11u, c.shows) << c.name;
    TearDown();
  }
}

TEST_F(MessagesTest, AnEnableFlagOffKeepsItsRuleQuiet) {
  g_hint_enable[1] = 0;
  *stat(21) = 10;  // grabs: 10 failures, no successes
  frames(2);
  EXPECT_EQ(g_play_messages.row, 0u);
  g_hint_enable[1] = 1;
  *stat(21) = 11;
  frames(1);
  EXPECT_EQ(g_play_messages.row, 14u);
}

TEST_F(MessagesTest, HealthZeroEndsTheMessageAtOnce) {
  play_countdown_start(274);
  frames(2);
  EXPECT_EQ(slot().kind, kMessageNotice);
  sp_->score.health = 0;
  frames(1);
  EXPECT_EQ(slot().kind, kMessageWithdraw);
  EXPECT_EQ(g_play.direction_flags & kDirReturnToZero, 0);
}

TEST_F(MessagesTest, AGuitarPlayerGetsItsOwnTexts) {
  g_play.controllers[0].guitar_option = 1;
  *stat(10) = 0;
  *stat(11) = 3;
  frames(1);
  EXPECT_EQ(g_play_messages.row, 12u);
  EXPECT_EQ(g_play_messages.second_row, kContinueTextGuitar);
}

// A row shown directly (the tutorial's rewind prompt and end text) is its
// text alone in the slot until cleared; a clear with nothing of song play's
// in the slot leaves the slot's other requester alone.
TEST_F(MessagesTest, ARowShownDirectlyStaysUntilClearedAndAClearTakesOnlyItsOwn) {
  hud_message_notice(kPlayMessageLayer, kPlayMessageSlot, MessageRequest{384, 1, 0, 0}, "other", 5);
  play_message_slot_clear();
  EXPECT_EQ(slot().kind, kMessageNotice) << "not song play's: kept";
  play_message_show_row(11);
  EXPECT_EQ(slot().kind, kMessageNotice);
  EXPECT_STREQ(slot().value.body.literal.text, "Aim at the targets");
  EXPECT_EQ(play_message_row(), 11u);
  EXPECT_TRUE(play_message_showing());
  frames(120);
  EXPECT_EQ(slot().kind, kMessageNotice) << "no countdown ends it";
  play_message_slot_clear();
  EXPECT_EQ(slot().kind, kMessageWithdraw);
  EXPECT_EQ(play_message_row(), 0u);
  EXPECT_FALSE(play_message_showing());
  EXPECT_EQ(g_play_messages.posted, 1u);
}

TEST(MessageJoin, CutsOnACharacterBoundaryAndNeverFormatsTheText) {
  char out[8];
  EXPECT_FALSE(play_message_join(out, sizeof(out), "ab", "cd"));
  EXPECT_STREQ(out, "ab\ncd");
  // "%s" in a row is text.
  EXPECT_FALSE(play_message_join(out, sizeof(out), "%s%n", "x"));
  EXPECT_STREQ(out, "%s%n\nx");
  // Seven bytes of room: "ab\n" then "é" (2 bytes) fits, the next "é" would split.
  EXPECT_TRUE(play_message_join(out, sizeof(out), "ab", "\xC3\xA9\xC3\xA9\xC3\xA9"));
  EXPECT_STREQ(out, "ab\n\xC3\xA9\xC3\xA9");
  EXPECT_TRUE(play_message_join(out, sizeof(out), "\xE2\x82\xAC\xE2\x82\xAC\xE2\x82\xAC", "x"));
  EXPECT_STREQ(out, "\xE2\x82\xAC\xE2\x82\xAC");
  std::string big(3000, 'a');
  char slot[kMessageTextBytes];
  EXPECT_TRUE(play_message_join(slot, sizeof(slot), big.c_str(), "b"));
  EXPECT_EQ(std::strlen(slot), kMessageTextBytes - 1);
}

}  // namespace
