// The keyboard and the mouse: the sampled key state, the two Enter keys,
// the Windows-key hook, focus, the storefront overlay, key names and the
// wheel.
#include <gtest/gtest.h>

#include <string>

#include "platform/ui/harness.h"
#include "tests/engine/input/fixture.h"

namespace {

using inputtest::InputTest;
namespace h = plat::harness;

bool held(u32 vk) { return input_key_held(g_keyboard_current, vk); }
// Down in this sample and up in the one before, so a key held over several frames is pressed only
// in the first.
bool pressed(u32 vk) { return held(vk) && !input_key_held(g_keyboard_previous, vk); }

using KeyboardTest = InputTest;

// Both Enter keys send VK_RETURN and differ only in the extended flag. Input keeps them apart as
// bits 13 and 0x6C, and an Enter that is down without a message counts as the main one.
TEST_F(KeyboardTest, TheTwoEnterKeysAreToldApart) {
  struct Case {
    const char* what;
    bool enter;      // the main Enter held by a message
    bool num_enter;  // the number pad's Enter held by a message
    bool synced;     // Enter already down when the window got the focus
    bool bit13;
    bool bit6c;
  };
  const Case cases[] = {
      {"Enter", true, false, false, true, false},     {"Num Enter", false, true, false, false, true},
      {"both", true, true, false, true, true},        {"held before any message", false, false, true, true, false},
      {"neither", false, false, false, false, false},
  };
  for (const Case& c : cases) {
    // Nothing seen yet: a fresh keyboard.
    input_keyboard_init();
    if (c.enter) key_down(VK_RETURN);
    if (c.num_enter) key_down(VK_RETURN, true);
    if (c.synced) h::key_sync(VK_RETURN, true);
    frame();
    EXPECT_EQ(held(13), c.bit13) << c.what;
    EXPECT_EQ(held(0x6C), c.bit6c) << c.what;
    if (c.enter) key_up(VK_RETURN);
    if (c.num_enter) key_up(VK_RETURN, true);
    // Everything the case held is let go and sampled once more, which shows that neither bit
    // sticks.
    if (c.synced) h::key_sync(VK_RETURN, false);
    frame();
    EXPECT_FALSE(held(13)) << c.what;
    EXPECT_FALSE(held(0x6C)) << c.what;
  }
}

// The main Enter's earlier press must leave no trace: after its release, an extended VK_RETURN
// sets 0x6C alone.
TEST_F(KeyboardTest, NumEnterAfterEnterWasReleasedIsNumEnter) {
  key_down(VK_RETURN);
  frame();
  key_up(VK_RETURN);
  frame();
  key_down(VK_RETURN, true);
  frame();
  EXPECT_FALSE(held(13));
  EXPECT_TRUE(held(0x6C));
}

// The sample keeps 0xA0 and 0xA2, the left-hand codes, and leaves the side-neutral VK_SHIFT and
// VK_CONTROL clear. The two held keys together give the modifier word 3.
TEST_F(KeyboardTest, OnlyTheLeftAndRightModifiersCount) {
  key_down(VK_LSHIFT);
  key_down(VK_LCONTROL);
  frame();
  EXPECT_TRUE(held(0xA0));
  EXPECT_FALSE(held(VK_SHIFT));
  EXPECT_TRUE(held(0xA2));
  EXPECT_FALSE(held(VK_CONTROL));
  EXPECT_EQ(input_key_modifiers(g_keyboard_current), 3u);
}

TEST_F(KeyboardTest, LosingTheFocusReleasesEveryKey) {
  h::key_toggle(VK_CAPITAL, true);
  key_down('A');
  frame();
  EXPECT_TRUE(held('A'));
  EXPECT_EQ(g_keyboard_current.toggles, 1);
  h::focus(window(), false);
  frame();
  // Eight words of 32 bits cover all 256 virtual keys. Only the current sample is emptied; the
  // previous one still holds A, so comparing the two shows A going up.
  for (u32 w = 0; w < 8; ++w) EXPECT_EQ(g_keyboard_current.keys[w], 0u);
  EXPECT_EQ(g_keyboard_current.toggles, 0);
  EXPECT_TRUE(input_key_held(g_keyboard_previous, 'A')) << "a release, not a stuck key";
}

// Q is still physically held when the read fails, so the sample must become empty and not repeat
// the last good state.
TEST_F(KeyboardTest, AnUnreadableKeyboardReadsAsNoKeys) {
  key_down('Q');
  frame();
  EXPECT_TRUE(held('Q'));
  h::fail_keyboard_state(true);
  frame();
  EXPECT_FALSE(held('Q'));
}

TEST_F(KeyboardTest, TheWindowsKeysStayInTheGameWhileItHasTheKeyboard) {
  frame();  // the pump writes the focus byte
  ASSERT_EQ(input_keyboard_focus, 1);
  key_down(VK_LWIN);
  frame();
  std::vector<h::HookDecision> d = h::hook_decisions();
  // Calling back() on an empty vector is undefined, so the test stops here if the hook recorded no
  // decision.
  ASSERT_FALSE(d.empty());
  EXPECT_TRUE(d.back().swallowed);
  EXPECT_EQ((GetKeyState(VK_LWIN) & 0x80), 0) << "the system never saw it";
  EXPECT_TRUE(held(VK_LWIN)) << "the game sees it through the hook";
  key_up(VK_LWIN);
  frame();
  EXPECT_FALSE(held(VK_LWIN));
  EXPECT_TRUE(h::hook_decisions().back().swallowed);
  // Without the keyboard the key goes on to the system.
  h::focus(window(), false);
  frame();
  ASSERT_EQ(input_keyboard_focus, 0);
  key_down(VK_RWIN);
  // The hook decides as the key goes down, so its decision can be read without running a frame.
  EXPECT_FALSE(h::hook_decisions().back().swallowed);
  // The argument true asks for the right-hand key. The hook notes the key as down even when it
  // lets it through to the system.
  EXPECT_TRUE(input_windows_key_down(true));
  key_up(VK_RWIN);
  // Other keys pass untouched.
  h::focus(window(), true);
  frame();
  key_down('Z');
  EXPECT_FALSE(h::hook_decisions().back().swallowed);
}

// With left Alt held, the press arrives as WM_SYSKEYDOWN. The hook then neither swallows it nor
// notes the left Windows key as down, although the game has the focus.
TEST_F(KeyboardTest, SystemWindowsKeyMessagesAreNotTheHooksConcern) {
  frame();
  key_down(VK_LMENU);
  key_down(VK_LWIN);  // with Alt held it arrives as a system key
  EXPECT_EQ(h::hook_decisions().back().message, WM_SYSKEYDOWN);
  EXPECT_FALSE(h::hook_decisions().back().swallowed);
  EXPECT_FALSE(input_windows_key_down(false));
}

// Held but not pressed means that the previous sample holds the key as well. Escape in the first
// frame after closing and F1 in the second are both masked this way; F2 in the third is a normal
// press.
TEST_F(KeyboardTest, NoKeyIsNewlyPressedForTwoFramesAfterTheOverlayCloses) {
  g_frame.overlay_open = 1;
  frames(2);
  g_frame.overlay_open = 0;
  key_down(VK_ESCAPE);
  frame();  // the overlay closed in this frame
  EXPECT_TRUE(held(VK_ESCAPE));
  EXPECT_FALSE(pressed(VK_ESCAPE));
  key_down(0x70);  // F1
  frame();
  EXPECT_FALSE(pressed(0x70)) << "nor in the next";
  key_down(0x71);  // F2
  frame();
  EXPECT_TRUE(pressed(0x71));
}

TEST_F(KeyboardTest, KeyNamesAndIcons) {
  struct Case {
    u32 vk;
    const char* name;
    const char* icon;
  };
  // Names are compared letter by letter, including the uneven case of the hex digits: 0x0A gives
  // "Key x0a" but 0x8A gives "Key x8A".
  const Case cases[] = {
      {0x0A, "Key x0a", nullptr},
      {0x8A, "Key x8A", nullptr},
      {0x9F, "Key x9F", nullptr},
      {0xFF, "Key xff", nullptr},
      {0x00, "Null", nullptr},
      {0x08, "Backspace", "<icon=key_backspace>"},
      {0x22, "Page Down", "<icon=key_pagedn>"},
      {'7', "7", "<icon=key_7>"},
      {'Q', "q", "<icon=key_q>"},
      {0x67, "Num 7", "<icon=key_num_7>"},
      {0x6A, "Num *", "<icon=key_num_mul>"},
      {0x7B, "F12", "<icon=key_f12>"},
      {0x7C, "F13", nullptr},
      {0xAD, "Volume Mute", nullptr},
      {0xDE, "'\"", "<icon=key_quote>"},
      {0xDC, "\\|", "<icon=key_backslash>"},
      {0xA5, "Alt(Right)", "<icon=key_altr>"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(input_key_name(c.vk), c.name) << c.vk;
    if (c.icon == nullptr) {
      // A key without an icon yields a null pointer, not an empty string, so callers have to test
      // for null.
      EXPECT_EQ(input_key_icon(c.vk), nullptr) << c.vk;
    } else {
      EXPECT_STREQ(input_key_icon(c.vk), c.icon) << c.vk;
    }
  }
}

// Shift and Caps Lock cancel each other, so A with both gives 'a'. Number pad 7 (0x67) is the
// digit only under Num Lock and gives code 6 otherwise.
TEST_F(KeyboardTest, KeyCodesFollowShiftCapsLockAndNumLock) {
  EXPECT_EQ(input_vk_to_char('A', kModShift), static_cast<u32>('A'));
  EXPECT_EQ(input_vk_to_char('A', kModShift | kModCapsLock), static_cast<u32>('a'));
  EXPECT_EQ(input_vk_to_char(0x67, kModNumLock), static_cast<u32>('7'));
  EXPECT_EQ(input_vk_to_char(0x67, 0), 6u);
  EXPECT_EQ(input_vk_to_char(0x73, kModAlt), 0xC3u);
}

// Words are searched from the first up, but bits within a word from the top down. With bits 3 and
// 17 set in word 2 the answer is 2 * 32 + 17 = 81, and word 5 is not considered. No key at all
// gives -1.
TEST_F(KeyboardTest, TheFirstKeyDownIsTheHighestBitOfTheFirstWord) {
  u32 keys[8] = {};
  EXPECT_EQ(input_first_key_down(keys), -1);
  keys[2] = (1u << 3) | (1u << 17);
  keys[5] = 1;
  EXPECT_EQ(input_first_key_down(keys), 2 * 32 + 17);
}

// Steps of 2 and -1 in one frame read as -1, not as their sum 1. The next frame has no wheel
// message and reads 0, so a step is used once.
TEST_F(KeyboardTest, OnlyTheLastWheelMessageOfAFrameCounts) {
  frame();
  h::mouse_wheel(2);
  h::mouse_wheel(-1);
  frame();
  EXPECT_FLOAT_EQ(g_mouse_current.wheel, -1.0f);
  frame();
  EXPECT_EQ(g_mouse_current.wheel, 0.0f);
}

TEST_F(KeyboardTest, TheMouseIsSampledOncePerFrame) {
  frame();
  h::mouse_move(window(), 30, 40);
  h::mouse_down(h::MouseButton::Right);
  frame();
  // x sits in the low 16 bits and y in the high 16: 30 and 40 pack to 0x0028001E.
  EXPECT_EQ(g_mouse_current.position, 30u | (40u << 16));
  EXPECT_EQ(g_mouse_current.buttons, kMouseRight);
  EXPECT_EQ(g_mouse_previous.buttons, 0);
  h::mouse_up(h::MouseButton::Right);
  frame();
  EXPECT_EQ(g_mouse_current.buttons, 0);
  // The button's last state moves to the previous sample, which is how a release can be seen.
  EXPECT_EQ(g_mouse_previous.buttons, kMouseRight);
}

}  // namespace
