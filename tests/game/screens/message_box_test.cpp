// The message boxes' answer to a notice: the menu owner's confirm or back,
// as the notice's flags allow, once its locked updates have passed, on the
// highest slot of its layer that holds a message.
#include <gtest/gtest.h>

#include "game/screens/screen_services.h"
#include "tests/engine/input/fixture.h"

namespace {

class MessageBoxTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    input_game_actions_init();
    bind_player(0, {kSlotKeyboard});
    g_input_menu.owner = 0;
    clear_all();
  }
  void TearDown() override {
    clear_all();
    InputTest::TearDown();
  }
  static void clear_all() {
    for (u32 layer = 0; layer < kMessageLayers; ++layer) {
      for (u32 slot = 0; slot < kMessageSlots; ++slot) message_slot_clear(layer, slot);
    }
  }
  // A tap of the key: the frame it goes down, the boxes run.
  void tap(UINT vk) {
    key_down(vk);
    frame(message_boxes_answer);
    key_up(vk);
    frame(message_boxes_answer);
  }
};

TEST_F(MessageBoxTest, ANoticeIsAnsweredByTheActionsItsFlagsAllowAfterTheLock) {
  struct Case {
    u32 flags;
    UINT key;
    bool answered;
  };
  const Case cases[] = {{1, VK_RETURN, true}, {1, VK_ESCAPE, false}, {2, VK_ESCAPE, true},
                        {2, VK_RETURN, false}, {0, VK_RETURN, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.flags << " " << c.key);
    message_slot_notice(1, 1, "notice", 0x180, c.flags);
    tap(c.key);  // both locked updates pass with the key's tap
    EXPECT_FALSE(message_slot_answered(1, 1)) << "locked";
    tap(c.key);
    EXPECT_EQ(message_slot_answered(1, 1), c.answered);
    message_slot_clear(1, 1);
  }
}

TEST_F(MessageBoxTest, OnlyTheHighestSlotOfALayerIsAnswered) {
  message_slot_notice(1, 0, "under", 0, 1);
  message_slot_notice(1, 1, "over", 0, 1);
  message_slot_notice(0, 0, "other layer", 0, 1);
  const u32 before = message_slot(1, 1)->answers;  // counted since start-up
  frames(2, message_boxes_answer);
  tap(VK_RETURN);
  EXPECT_TRUE(message_slot_answered(1, 1));
  EXPECT_FALSE(message_slot_answered(1, 0));
  EXPECT_TRUE(message_slot_answered(0, 0)) << "each layer has its box";
  EXPECT_EQ(message_slot(1, 1)->answers, before + 1);
  tap(VK_RETURN);
  EXPECT_EQ(message_slot(1, 1)->answers, before + 1) << "an answered notice waits for its requester";
  EXPECT_FALSE(message_slot_answered(1, 0));
}

}  // namespace
