// Actions through their bindings: the menu actions, stick directions, the
// key gates, axes over several pads, control bindings over profiles, and
// the engine's own Alt keys.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/text/tokens.h"
#include "platform/input/harness.h"
#include "platform/ui/harness.h"
#include "tests/engine/input/fixture.h"

namespace {

using inputtest::InputTest;
namespace h = plat::harness;

constexpr u32 kMenuUp = 1;
constexpr u32 kMenuSelect = 5;
// Stands in the player argument, where the tests with bound devices pass player 0.
constexpr u32 kEveryone = 2;

// The menu actions through the menu claim for every present device.
struct MenuReads {
  // Presses counts new presses seen by the frame's read, while held stays true as long as the
  // input is down.
  u32 presses = 0;
  bool held = false;
};

class BindingTest : public InputTest {
 protected:
  // Runs one whole frame and reads the action inside it, since codes are readable only during a
  // frame. Both reads share the menu's reader record.
  MenuReads read_menu(u32 action) {
    MenuReads r;
    frame([&] {
      r.presses = input_action_value(&g_input_menu_reader, g_input_menu_claim, action, kEveryone);
      r.held = input_action_pressed(action, &g_input_menu_reader, g_input_menu_claim, kEveryone);
    });
    return r;
  }
  // Frames in which the action is read (so its codes stay claimed).
  void read_frames(u32 action, int n) {
    for (int i = 0; i < n; ++i) read_menu(action);
  }
};

TEST_F(BindingTest, MenuActionsAreRegisteredWithTheirTokens) {
  EXPECT_EQ(g_input_actions[kMenuUp].count, 1);
  EXPECT_EQ(g_input_actions[kMenuUp].bindings[0].evaluator, kEvalButton);
  EXPECT_EQ(g_input_actions[11].count, 0);
  const TextTokenCallbacks* up = text_symtab_find_callbacks(text_call_table(), 0xE9A00522u);
  ASSERT_NE(up, nullptr);
  // The user value packs the pad button into the low byte and the virtual key above it: 0x26 is
  // VK_UP, and Page Up below is 24 + 0x2100.
  EXPECT_EQ(up->user, kPadUp | (0x26u << 8));
  const TextTokenCallbacks* select = text_symtab_find_callbacks(text_call_table(), 0x114D5B1Du);
  ASSERT_NE(select, nullptr);
  EXPECT_EQ(select->user, kPadA | (0x6Cu << 8));
  const TextTokenCallbacks* page_up = text_symtab_find_callbacks(text_call_table(), 0x0A02BF7Fu);
  ASSERT_NE(page_up, nullptr);
  EXPECT_EQ(page_up->user, 24u | (0x21u << 8));
  for (u32 key : {0xFCE71C01u, 0xF8AB60B2u, 0xF8AB60B8u}) {
    EXPECT_NE(text_symtab_find_callbacks(text_call_table(), key), nullptr) << key;
  }
}

TEST_F(BindingTest, AStickPushedPastTheThresholdPressesOnce) {
  h::xinput_connect(0, h::PadKind::Gamepad);
  // Beyond the dead zone of 7849 there are 32767 - 7849 = 24918 steps left, so 19685 of them make
  // 0.79, just under the threshold of 0.8.
  h::xinput_axis(0, h::PadAxis::LY, 7849 + 19685);  // 0.79
  read_frames(kMenuUp, 3);
  EXPECT_EQ(read_menu(kMenuUp).presses, 0u);
  h::xinput_axis(0, h::PadAxis::LY, 7849 + 20184);  // 0.81
  MenuReads first;
  f32 value = 0.0f;
  frame([&] {
    first.presses = input_action_value(&g_input_menu_reader, g_input_menu_claim, kMenuUp, kEveryone);
    value = input_binding_evaluate(g_input_actions[kMenuUp].bindings[0], &g_input_menu_reader, g_input_menu_claim,
                                   kEveryone)
                .value;
  });
  EXPECT_EQ(first.presses, 1u);
  // The range above the threshold is stretched to 0..1: (0.81 - 0.8) / (1 - 0.8) = 0.05.
  EXPECT_NEAR(value, 0.05f, 0.001f);
  const MenuReads next = read_menu(kMenuUp);
  EXPECT_EQ(next.presses, 0u) << "held, not pressed again";
  EXPECT_TRUE(next.held);
}

TEST_F(BindingTest, NumLockTurnsTheNumberPadsNavigationOff) {
  read_frames(kMenuUp, 2);
  h::key_toggle(VK_NUMLOCK, true);
  key_down(0x68);  // Num 8
  EXPECT_EQ(read_menu(kMenuUp).presses, 0u);
  key_up(0x68);
  h::key_toggle(VK_NUMLOCK, false);
  // A frame with the key up has to pass first, so that the next key down counts as a new press.
  read_frames(kMenuUp, 1);
  key_down(0x68);
  EXPECT_EQ(read_menu(kMenuUp).presses, 1u);
  key_up(0x68);
  key_down(0x26);  // Up is not gated
  // Num Lock is switched on while Up is held; the arrow key must stay held, unlike Num 8 above.
  h::key_toggle(VK_NUMLOCK, true);
  read_frames(kMenuUp, 1);
  EXPECT_TRUE(read_menu(kMenuUp).held);
}

TEST_F(BindingTest, EnterSelectsOnlyWithoutModifiers) {
  read_frames(kMenuSelect, 2);
  struct Case {
    UINT modifier;  // 0: none
    u32 presses;
  };
  // One press is expected with no modifier and none with left Shift, left Ctrl or right Shift
  // (0xA1).
  const Case cases[] = {{0, 1}, {VK_LSHIFT, 0}, {VK_LCONTROL, 0}, {0xA1, 0}};
  for (const Case& c : cases) {
    if (c.modifier != 0) key_down(c.modifier);
    // The modifier is already down for a frame when Enter arrives, and Enter's code stays claimed
    // meanwhile.
    read_frames(kMenuSelect, 1);
    key_down(VK_RETURN);
    EXPECT_EQ(read_menu(kMenuSelect).presses, c.presses) << c.modifier;
    key_up(VK_RETURN);
    if (c.modifier != 0) key_up(c.modifier);
    // Lets a frame pass with everything released, so the next case starts from keys that are up.
    read_frames(kMenuSelect, 1);
  }
  // The number pad's Enter is key 1: modifiers do not matter.
  key_down(VK_LSHIFT);
  read_frames(kMenuSelect, 1);
  key_down(VK_RETURN, true);
  EXPECT_EQ(read_menu(kMenuSelect).presses, 1u);
}

TEST_F(BindingTest, AnAxisOverSeveralPadsTakesTheLargerMagnitude) {
  h::xinput_connect(0, h::PadKind::Gamepad);
  h::xinput_connect(1, h::PadKind::Gamepad);
  // The last argument scales the result, so a full push of the stick reads as 2.0.
  const InputBinding axis = input_axis_binding(0, 0, 0, 2.0f);
  ASSERT_TRUE(input_action_set(11, &axis, 1));
  bind_player(0, {0, 1});
  u32 reader = 0;
  f32 sum = 0.0f;
  auto reads = [&] { sum = input_action_axis_sum(&reader, g_input_game_claim, 11, 0); };
  frames(2, reads);
  // -0.9 and 0.5 of the raw x after the dead zone.
  h::xinput_axis(0, h::PadAxis::LX, -7849 - 22426);
  h::xinput_axis(1, h::PadAxis::LX, 7849 + 12459);
  frame(reads);
  // 22426 / 24918 is 0.9 and 12459 / 24918 is 0.5. Pad 0 wins by magnitude and gives -1.8; adding
  // the two pads would have given -0.8.
  EXPECT_NEAR(sum, 2.0f * -0.9f, 1e-4f);
  h::xinput_axis(0, h::PadAxis::LX, -7849 - 12459);
  frame(reads);
  // Both pads now have magnitude 0.5 with opposite signs, and the positive one is taken: 2 * 0.5 =
  // 1.0.
  EXPECT_NEAR(sum, 2.0f * 0.5f, 1e-4f) << "a tie takes the largest";
  // An extra-axis binding: the guitar's tilt.
  const InputBinding tilt = input_extra_axis_binding(0, 0, 1.0f);
  ASSERT_TRUE(input_action_set(31, &tilt, 1));
  h::xinput_connect(1, h::PadKind::Guitar7);
  // This axis has a dead zone of 8689, which leaves 32767 - 8689 = 24078 steps; a quarter of them
  // in the negative direction reads as -0.25.
  h::xinput_axis(1, h::PadAxis::RY, -8689 - 24078 / 4);
  f32 tilt_sum = 0.0f;
  frames(2, [&] { tilt_sum = input_action_axis_sum(&reader, g_input_game_claim, 31, 0); });
  EXPECT_NEAR(tilt_sum, -0.25f, 1e-4f);
}

TEST_F(BindingTest, AnActionWithoutBindingsReadsNothing) {
  frame();
  u32 reader = 0;
  EXPECT_EQ(input_action_value(&reader, g_input_game_claim, 12, kEveryone), 0u);
  EXPECT_FALSE(input_action_pressed(12, &reader, g_input_game_claim, kEveryone));
  EXPECT_EQ(input_action_axis_sum(&reader, g_input_game_claim, 12, kEveryone), 0.0f);
  EXPECT_FALSE(input_action_set(36, nullptr, 0));
}

// A control binding reads through the slot's profile; a guitar-flag profile
// takes the masks of controls 11-13 for 2-4.
TEST_F(BindingTest, AControlBindingReadsThroughTheSlotsProfile) {
  h::xinput_connect(0, h::PadKind::Gamepad);
  ControllerProfile& p = g_input_key_bindings.profiles[0];
  std::memset(&p, 0, sizeof(p));
  std::strcpy(p.device_name, "XInput_Gamepad");
  // Bit n of a mask stands for pad button n, and the index of the mask is the control number.
  p.masks[2] = 1u << kPadA;                         // fire
  p.masks[11] = (1u << kPadUp) | (1u << kPadDown);  // fire of a guitar profile
  g_input_key_bindings.profile_count = 1;
  // The arguments are the control, whether its keys come from the fixed table instead of the saved
  // ones, and whether stick directions count.
  const InputBinding fire = input_control_binding(2, false, true);
  ASSERT_TRUE(input_action_set(19, &fire, 1));
  bind_player(0, {0});
  u32 reader = 0;
  u32 presses = 0;
  auto reads = [&] { presses = input_action_value(&reader, g_input_game_claim, 19, 0); };
  frames(2, reads);
  h::xinput_hold(0, XINPUT_GAMEPAD_A, true);
  frame(reads);
  EXPECT_EQ(presses, 0u) << "no profile yet: no pad input";
  g_input_slot_profile[0] = 0;
  // A is still down from the step before; it has to be seen released before pressing it can count
  // again.
  h::xinput_hold(0, XINPUT_GAMEPAD_A, false);
  frames(2, reads);
  h::xinput_hold(0, XINPUT_GAMEPAD_A, true);
  frame(reads);
  EXPECT_EQ(presses, 1u);
  // p refers to the live profile, so the next read already uses mask 11 in place of mask 2.
  p.guitar_flag = 1;
  h::xinput_hold(0, XINPUT_GAMEPAD_A, false);
  // These frames also ask for the d-pad codes of mask 11, so the strum further down is readable in
  // the first frame it is pressed.
  frames(2, reads);
  h::xinput_hold(0, XINPUT_GAMEPAD_A, true);
  frames(2, reads);
  EXPECT_EQ(presses, 0u) << "A is not fire on a guitar profile";
  h::xinput_hold(0, XINPUT_GAMEPAD_DPAD_DOWN, true);
  frame(reads);
  EXPECT_EQ(presses, 1u) << "strum down is";
}

TEST_F(BindingTest, ControlBindingsReadStickDirectionsOnlyWhenAllowed) {
  h::xinput_connect(0, h::PadKind::Gamepad);
  ControllerProfile& p = g_input_key_bindings.profiles[0];
  std::memset(&p, 0, sizeof(p));
  p.masks[0] = (1u << 27) | (1u << kPadUp);  // up: stick 0 up, d-pad up
  g_input_slot_profile[0] = 0;
  const InputBinding with_sticks = input_control_binding(0, true, true);
  const InputBinding without = input_control_binding(0, true, false);
  // Replaces the menu binding that action 1 has by default, so the two actions differ in nothing
  // but the stick permission.
  ASSERT_TRUE(input_action_set(1, &with_sticks, 1));
  ASSERT_TRUE(input_action_set(13, &without, 1));
  bind_player(0, {0});
  u32 reader = 0;
  bool up = false;
  bool up_no_sticks = false;
  auto reads = [&] {
    up = input_action_pressed(1, &reader, g_input_game_claim, 0);
    up_no_sticks = input_action_pressed(13, &reader, g_input_game_claim, 0);
  };
  frames(2, reads);
  // Only the stick is pushed and the d-pad half of the mask stays up, so the result depends on the
  // stick bit alone.
  h::xinput_axis(0, h::PadAxis::LY, 32767);
  frames(2, reads);
  EXPECT_TRUE(up);
  EXPECT_FALSE(up_no_sticks);
}

TEST_F(BindingTest, ControlBindingKeysComeFromTheFixedTableOrTheSavedKeys) {
  bind_player(0, {kSlotKeyboard});
  const InputBinding fixed_up = input_control_binding(0, true, true);
  const InputBinding saved_fire = input_control_binding(2, false, true);
  ASSERT_TRUE(input_action_set(1, &fixed_up, 1));
  ASSERT_TRUE(input_action_set(19, &saved_fire, 1));
  // The first index is the control. Control 2 gets J and K, and its guitar counterpart 11 gets L.
  g_input_key_bindings.primary[2][0] = 'J';
  g_input_key_bindings.secondary[2][0] = 'K';
  g_input_key_bindings.primary[11][0] = 'L';  // fire with the keyboard's guitar remap
  u32 reader = 0;
  bool up = false;
  bool fire = false;
  auto reads = [&] {
    up = input_action_pressed(1, &reader, g_input_game_claim, 0);
    fire = input_action_pressed(19, &reader, g_input_game_claim, 0);
  };
  frames(2, reads);
  struct Case {
    UINT key;
    bool num_lock;
    u16 options;
    bool up;
    bool fire;
  };
  // W and Num 8 come from the fixed table, and Num 8 counts only with Num Lock off. J and K are
  // the saved keys of control 2. Option bit 11 moves fire to control 11, so L fires and J no
  // longer does.
  const Case cases[] = {
      {'W', false, 0, true, false},        {0x68, false, 0, true, false},        {0x68, true, 0, false, false},
      {'K', false, 0, false, true},        {'J', false, 0, false, true},         {'L', false, 0, false, false},
      {'L', false, 1u << 11, false, true}, {'J', false, 1u << 11, false, false},
  };
  for (const Case& c : cases) {
    h::key_toggle(VK_NUMLOCK, c.num_lock);
    inputtest::g_options = c.options;
    key_down(c.key);
    // Two frames are needed because a changed option asks for different key codes, and a code is
    // readable only in the frame after it was first requested.
    frames(2, reads);
    EXPECT_EQ(up, c.up) << c.key << " " << c.num_lock << " " << c.options;
    EXPECT_EQ(fire, c.fire) << c.key << " " << c.num_lock << " " << c.options;
    key_up(c.key);
    frames(1, reads);
  }
}

// ---- The engine's own receiver --------------------------------------------------------------------

TEST_F(BindingTest, AltEnterSwitchesOnceAndIsNoSelect) {
  read_frames(kMenuSelect, 3);
  key_down(VK_LMENU);
  key_down(VK_RETURN);
  std::vector<MenuReads> seen;
  // The keys stay down for all three frames, yet the display may switch just once.
  for (int i = 0; i < 3; ++i) seen.push_back(read_menu(kMenuSelect));
  key_up(VK_RETURN);
  key_up(VK_LMENU);
  read_frames(kMenuSelect, 1);
  EXPECT_EQ(inputtest::g_display.switches, 1);
  EXPECT_TRUE(inputtest::g_display.full_screen);
  for (const MenuReads& r : seen) {
    EXPECT_EQ(r.presses, 0u);
    EXPECT_FALSE(r.held);
  }
  // Alt with the number pad's Enter: the same switch, back.
  key_down(VK_LMENU);
  key_down(VK_RETURN, true);
  const MenuReads num = read_menu(kMenuSelect);
  // The number pad's Enter selects whatever modifiers are held, so this stays 0 only because the
  // engine takes the key before the actions see it.
  EXPECT_EQ(num.presses, 0u);
  EXPECT_EQ(inputtest::g_display.switches, 2);
  EXPECT_FALSE(inputtest::g_display.full_screen);
}

TEST_F(BindingTest, CtrlAltEnterIsNotTheEnginesKey) {
  read_frames(kMenuSelect, 3);
  key_down(VK_LCONTROL);
  key_down(VK_LMENU);
  key_down(VK_RETURN);
  read_frames(kMenuSelect, 1);
  EXPECT_EQ(inputtest::g_display.switches, 0);
  // Ctrl makes it a different combination: the engine lets the key through, so it stays in the
  // snapshot that the actions read.
  EXPECT_TRUE(input_key_held(g_input_snapshot.keys_current, VK_RETURN)) << "not filtered";
}

TEST_F(BindingTest, AltF4EndsTheProgram) {
  frames(2);
  key_down(VK_LMENU);
  key_down(VK_F4);
  frame();
  // The key just sets a request flag; the frame still runs to its end.
  EXPECT_EQ(g_frame.quit_request, 1);
  EXPECT_FALSE(input_key_held(g_input_snapshot.keys_current, VK_F4)) << "filtered from the actions";
  // Had Alt+F4 gone on to the default window procedure, Windows would have turned it into a close
  // command.
  EXPECT_NE(plat::harness::live_windows(), 0) << "consumed: the window did not close itself";
}

}  // namespace
