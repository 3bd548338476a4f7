// What the screens ask of input: the menu pad and what it is, a lost pad,
// stick directions as bits, any activity and the back sources.
#include <cstring>

#include "platform/input/harness.h"
#include "tests/engine/input/fixture.h"

namespace h = plat::harness;
using inputtest::InputTest;

namespace {

// The queries read globals, so a request or profile set here would reach later tests. TearDown
// clears g_input_back_request, which the last test raises, before the base fixture's own teardown
// runs.
class QueryTest : public InputTest {
 protected:
  void TearDown() override {
    g_input_back_request = 0;
    InputTest::TearDown();
  }
  // Profile i for a slot: the pad defaults under a name of its own.
  static void give_profile(u32 slot, u32 i, bool guitar_flag) {
    ControllerProfile& p = g_input_key_bindings.profiles[i];
    std::memset(&p, 0, sizeof(p));
    std::snprintf(p.device_name, sizeof(p.device_name), "Pad %u", i);
    std::memcpy(p.masks, kInputPadDefaultMasks, sizeof(p.masks));
    p.guitar_flag = guitar_flag ? 1 : 0;
    // The count only grows, and it must cover the highest index written: filling profile 1 in an
    // empty table makes it 2. Filling a lower index again leaves it alone.
    if (g_input_key_bindings.profile_count <= i) g_input_key_bindings.profile_count = i + 1;
    g_input_slot_profile[slot] = static_cast<i8>(i);
  }
};

}  // namespace

TEST_F(QueryTest, StickBitsAddTheDirectionsPastTheThreshold) {
  struct Case {
    u32 stick;
    f32 x;
    f32 y;
    u32 bits;
  };
  // The threshold is inclusive: 0.79 adds nothing while 0.8 sets its bit. The expected bit is 24 +
  // 4 * stick, plus 0 for negative x, 1 for positive x, 2 for negative y and 3 for positive y, so
  // stick 1 with positive y gives bit 31. A diagonal sets two bits.
  const Case cases[] = {
      {0, -0.8f, 0.0f, 1u << 24},
      {0, 0.79f, -0.79f, 0},
      {0, 0.8f, 0.0f, 1u << 25},
      {0, 0.0f, -1.0f, 1u << 26},
      {0, 0.9f, 0.9f, (1u << 25) | (1u << 27)},
      {1, -1.0f, 0.0f, 1u << 28},
      {1, 0.0f, 0.8f, 1u << 31},
  };
  for (const Case& c : cases) {
    PadState pad{};
    // A button is held in each case to show that the direction bits are added to the buttons and
    // do not replace them.
    pad.buttons = 1u << kPadA;
    pad.sticks[c.stick].raw_x = c.x;
    pad.sticks[c.stick].raw_y = c.y;
    EXPECT_EQ(input_stick_bits(pad), (1u << kPadA) | c.bits) << c.stick << " " << c.x << " " << c.y;
  }
}

TEST_F(QueryTest, TheMenuSlotIsTheRememberedOneWhileTheOwnerHoldsIt) {
  struct Case {
    std::initializer_list<u8> owner;
    u8 remembered;
    u32 slot;
  };
  // With owner {1, 2}, remembered slot 2 is kept, but 3 is not the owner's, so the answer falls
  // back to its first slot, 1. An owner that holds the keyboard keeps the remembered slot even
  // when its list lacks it, as with 3 in the third case.
  const Case cases[] = {{{1, 2}, 2, 2}, {{1, 2}, 3, 1}, {{kSlotKeyboard, 1}, 3, 3}, {{kSlotKeyboard}, 8, 8}};
  for (const Case& c : cases) {
    bind_player(0, c.owner);
    g_input_menu.owner = 0;
    g_input_menu.menu_slot = c.remembered;
    EXPECT_EQ(input_menu_slot(), c.slot) << int(c.remembered);
  }
}

TEST_F(QueryTest, TheMenuSlotPressingIsTheFirstPadWithANewPressOfTheControl) {
  h::xinput_connect(0, h::PadKind::Gamepad);
  h::xinput_connect(1, h::PadKind::Gamepad);
  h::xinput_connect(2, h::PadKind::Gamepad);
  give_profile(1, 0, false);
  give_profile(2, 1, false);
  bind_player(0, {0, 1, 2, kSlotKeyboard});
  g_input_menu.owner = 0;
  constexpr u32 kSelect = 16;  // A on a pad
  // A frame with nothing held comes first, so that the hold below counts as a new press.
  frame();
  EXPECT_EQ(input_menu_slot_pressing(kSelect), kSlotKeyboard) << "nobody pressed";
  // Slot 0 comes first in the owner's list and presses A too, yet it is passed over for slot 2.
  h::xinput_hold(0, XINPUT_GAMEPAD_A, true);  // slot 0 has no profile
  h::xinput_hold(2, XINPUT_GAMEPAD_A, true);
  frame();
  EXPECT_EQ(input_menu_slot_pressing(kSelect), 2u);
  EXPECT_EQ(input_menu_slot_pressing(17), kSlotKeyboard) << "B is back";
  frame();
  EXPECT_EQ(input_menu_slot_pressing(kSelect), kSlotKeyboard) << "held, not newly pressed";
  bind_player(0, {0});
  EXPECT_EQ(input_menu_slot_pressing(kSelect), 0u) << "an only slot answers without a press";
}

TEST_F(QueryTest, GuitarInfoNeedsADeviceAndAProfile) {
  h::xinput_connect(0, h::PadKind::Guitar6);
  h::xinput_connect(1, h::PadKind::Gamepad);
  frame();
  give_profile(0, 0, true);
  bool guitar = false;
  bool flag = false;
  ASSERT_TRUE(input_slot_guitar_info(0, &guitar, &flag));
  EXPECT_TRUE(guitar);
  EXPECT_TRUE(flag);
  EXPECT_FALSE(input_slot_guitar_info(1, &guitar, &flag)) << "no profile";
  EXPECT_FALSE(input_slot_guitar_info(2, &guitar, &flag)) << "no device";
  // This option bit is what the keyboard's flag follows here; no profile is given to that slot.
  inputtest::g_options = 1u << 11;
  ASSERT_TRUE(input_slot_guitar_info(kSlotKeyboard, &guitar, &flag));
  EXPECT_FALSE(guitar);
  EXPECT_TRUE(flag);
  // A pad that went away keeps its row in the slot device word.
  EXPECT_EQ(input_slot_device_row(0), 5u);
  // The menu slot is pointed at the six-string guitar pad. After the disconnect its row is still 5
  // but the guitar query turns false, so the row alone does not decide it.
  g_input_menu.owner = 2;
  g_input_menu.menu_slot = 0;
  EXPECT_TRUE(input_menu_pad_is_guitar());
  EXPECT_FALSE(input_menu_pad_class2());
  h::xinput_disconnect(0);
  frame();
  EXPECT_EQ(input_slot_device_row(0), 5u);
  EXPECT_FALSE(input_menu_pad_is_guitar()) << "not connected";
  EXPECT_EQ(input_slot_device_row(3), 0u) << "never had a device";
}

TEST_F(QueryTest, APlayersPadIsLostWhenItsFirstSlotDisconnects) {
  h::xinput_connect(1, h::PadKind::Gamepad);
  frame();
  // The pad is first in the list and the keyboard second. The keyboard behind it does not keep the
  // player from counting as lost.
  bind_player(0, {1, kSlotKeyboard});
  bind_player(1, {kSlotKeyboard});
  EXPECT_FALSE(input_player_pad_lost(0));
  h::xinput_disconnect(1);
  frame();
  EXPECT_TRUE(input_player_pad_lost(0));
  EXPECT_FALSE(input_player_pad_lost(1)) << "the keyboard is never lost";
}

TEST_F(QueryTest, AnyActivityIsAButtonAStickOrAKey) {
  h::xinput_connect(0, h::PadKind::Gamepad);
  frame();
  EXPECT_FALSE(input_any_activity());
  h::xinput_hold(0, XINPUT_GAMEPAD_B, true);
  frame();
  EXPECT_TRUE(input_any_activity());
  // The button is released in the same step that pushes the stick, so the next true answer can
  // come from the stick alone.
  h::xinput_hold(0, XINPUT_GAMEPAD_B, false);
  h::xinput_axis(0, h::PadAxis::LX, 32767);
  frame();
  EXPECT_TRUE(input_any_activity());
  h::xinput_axis(0, h::PadAxis::LX, 0);
  frame();
  EXPECT_FALSE(input_any_activity());
  key_down('Q');
  frame();
  EXPECT_TRUE(input_any_activity());
}

TEST_F(QueryTest, BackComesFromTheMenuActionTheMouseOrARequest) {
  bool back = false;
  // The query is handed to frame as a callback, and back keeps the answer of its latest call.
  auto reads = [&] { back = input_back_pressed(); };
  frames(2, reads);
  EXPECT_FALSE(back);
  key_down(VK_ESCAPE);
  frame(reads);
  EXPECT_TRUE(back) << "Esc";
  key_up(VK_ESCAPE);
  frame(reads);
  EXPECT_FALSE(back);
  input_mouse_raw.buttons = 8;
  frame(reads);
  EXPECT_TRUE(back) << "the first extra mouse button went down";
  frame(reads);
  EXPECT_FALSE(back) << "held is not a new press";
  // The mouse button is let go first, so the request is the one source left to explain the last
  // answer.
  input_mouse_raw.buttons = 0;
  g_input_back_request = 1;
  frame(reads);
  EXPECT_TRUE(back);
}
