// The menu list over scripted menu actions, counted sounds and a recording
// host: stepping and its repeat, the pointer's hover and click, activation
// and its refusals, the layout's entry edges, the description and the back
// sign's counter.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/ui/menu_list.h"

namespace {

// Every callback table below reads its answers from one ListScript and writes what the list
// reports into it. A test fills the inputs, pressed and held through frame(), kinds and hide
// directly, runs the list, then compares calls, back, mode and row. mode and row start at 9, a
// value the list is not expected to send, so an untouched 9 proves that the description callback
// never ran, which a start of 0 could not show.
struct ListScript {
  bool pressed[8] = {};
  bool held[8] = {};
  u32 kinds[2][2] = {};
  f32 hide[2] = {};
  std::vector<std::string> calls;
  u32 back = 0;
  u32 mode = 9, row = 9;
};
// The callbacks are plain function pointers and cannot capture the fixture, so they find its
// script through this global. It must be set before the list calls any of them.
ListScript* g_list_script = nullptr;

// The range check comes first, so an action number of 8 or more reads as not pressed instead of
// indexing past the arrays. The fixed step of 1/60 s turns the list's delays into whole frame
// counts.
const MenuInputOps kListInput = {[](u32 a) { return a < 8 && g_list_script->pressed[a]; },
                                 [](u32 a) { return a < 8 && g_list_script->held[a]; }, [] { return false; },
                                 [] { return 1.0f / 60.0f; }};
// The two empty callbacks make no sound; the tests count cues through g_menu_cue_plays instead.
const MenuSoundOps kListSound = {[](u32 row) { return row + 100; }, [](u32) {}, [](u32) {}};
const MenuListHostOps kListHost = {
    [](u32 layer, u32 slot) { return g_list_script->kinds[layer][slot]; },
    [](u32 layer) { return g_list_script->hide[layer]; },
    [](u32 mode, u32 row, bool) {
      g_list_script->mode = mode;
      g_list_script->row = row;
    },
    [](u8 frames) { g_list_script->back = frames; }};

// The pointer is only printed, never dereferenced. lay_out passes the number 7 as the screen, so
// "activate 7" shows that the list handed the screen through unchanged.
void list_activate(void* screen) {
  g_list_script->calls.push_back("activate " + std::to_string(reinterpret_cast<uintptr_t>(screen)));
}
bool list_never(void*, u32) { return false; }
void list_click(void*, u32 index, u32 half) {
  g_list_script->calls.push_back("click " + std::to_string(index) + " " + std::to_string(half));
}
void list_adjust(void*, u32 index, u32, f32, f32) { g_list_script->calls.push_back("adjust " + std::to_string(index)); }

// A description of 0 means the item has none. Tests that need a disabled, adjust-only or clickable
// item overwrite single fields of the result.
MenuItem list_button(u16 text, u16 description = 0) {
  return MenuItem{0, 0, text, list_activate, nullptr, 1, description, 0, nullptr, nullptr};
}

class MenuListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui_list_reset_for_tests();
    ui_sign_system_reset_for_tests();
    // An empty pool that is ready: no list timer, room for a new group.
    g_menu_signs.blocks.free_count = kMenuSignReadyBlocks;
    g_list_script = &script_;
    g_menu_input_ops = &kListInput;
    g_menu_sound_ops = &kListSound;
    // The cue counts are global and the tests compare them with exact numbers, so plays left by an
    // earlier test would break them.
    for (u32& c : g_menu_cue_plays) c = 0;
    ui_list_host_set(&kListHost);
  }
  // script_ dies with the fixture after each test, so the global pointer to it must not outlive
  // this call.
  void TearDown() override {
    g_menu_input_ops = nullptr;
    g_menu_sound_ops = nullptr;
    ui_list_reset_for_tests();
    ui_sign_system_reset_for_tests();
    g_list_script = nullptr;
  }
  // The page and its records are members, so they stay alive for the later update, hover and click
  // calls. records_ has six entries, so count may be at most 6.
  void lay_out(const MenuItem* items, u32 count, u32 root = 0) {
    page_ = MenuPage{items, count, 40.0f, 0.45f, 0.25f, root};
    ui_list_layout(reinterpret_cast<void*>(7), &page_, &list_, records_);
  }
  // One frame with the action pressed (down this frame) or held.
  bool frame(i32 press = -1, i32 hold = -1) {
    // All eight actions are rewritten on each call, so a plain frame() releases everything. A
    // pressed action also counts as held, and the default -1 matches no action.
    for (u32 a = 0; a < 8; ++a) {
      script_.pressed[a] = static_cast<i32>(a) == press;
      script_.held[a] = static_cast<i32>(a) == hold || static_cast<i32>(a) == press;
    }
    return ui_list_update(&list_);
  }
  u64 record(u32 i) { return reinterpret_cast<u64>(&records_[i]); }

  ListScript script_;
  MenuPage page_{};
  MenuList list_{};
  MenuListItem records_[6]{};
};

TEST_F(MenuListTest, AOneItemPageNeverStepsYetItsConfirmActivates) {
  const MenuItem items[1] = {list_button(335)};
  lay_out(items, 1);
  EXPECT_TRUE(frame(2));
  EXPECT_TRUE(frame(1));
  EXPECT_EQ(list_.selection, 0);
  EXPECT_EQ(g_menu_cue_plays[kMenuCueMove], 0u);
  EXPECT_FALSE(frame(kMenuActionConfirm)) << "activated";
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"activate 7"}));
  EXPECT_EQ(g_menu_list_counts.activations, 1u);
}

TEST_F(MenuListTest, APressWrapsAHoldRepeatsAfterItsDelayAndStopsAtTheEnd) {
  const MenuItem items[6] = {list_button(1), list_button(2), list_button(3),
                             list_button(4), list_button(5), list_button(6)};
  lay_out(items, 3);
  // Action 2 steps forward and action 1 back. The empty frames between presses release the key, so
  // each press is a fresh one.
  frame(2);
  frame();
  frame(2);
  frame();
  EXPECT_EQ(list_.selection, 2);
  frame(2);
  EXPECT_EQ(list_.selection, 0) << "a press on the last item wraps";
  // The three moves are 0 to 1, 1 to 2 and the wrap from 2 to 0.
  EXPECT_EQ(g_menu_cue_plays[kMenuCueMove], 3u);
  frame(1);
  EXPECT_EQ(list_.selection, 2) << "and backwards";
  frame();
  // Six items, increase held: a step at once, the next after 0.25 s, then
  // every 0.1 s until the last item; holding never wraps.
  lay_out(items, 6);
  frame(2);
  std::vector<u32> step_frames;
  for (u32 f = 1; f <= 120; ++f) {
    const i32 before = list_.selection;
    frame(-1, 2);
    if (list_.selection != before) step_frames.push_back(f);
  }
  // The press itself already moved the selection to 1, so holding adds the steps to 2, 3, 4 and 5.
  // At 60 frames a second 0.25 s is 15 frames and 0.1 s is 6, so the last step comes near frame 34
  // and the rest of the 120 frames show that nothing wraps. The size is asserted first because the
  // checks below index the vector.
  ASSERT_EQ(step_frames.size(), 4u);
  EXPECT_NEAR(step_frames[0], 16.0, 1.0);
  EXPECT_NEAR(step_frames[1] - step_frames[0], 6.0, 1.0);
  EXPECT_NEAR(step_frames[3] - step_frames[2], 6.0, 1.0);
  EXPECT_EQ(list_.selection, 5);
}

TEST_F(MenuListTest, AWheelNudgeStepsOnceWhileADirectionIsHeld) {
  const MenuItem items[4] = {list_button(1), list_button(2), list_button(3), list_button(4)};
  lay_out(items, 4);
  list_.selection = 2;
  frame(1);  // down to 1, then held
  EXPECT_EQ(list_.selection, 1);
  frame(-1, 1);
  // The nudge points up while the held action points down, so a move from 1 to 2 can only come
  // from the nudge.
  list_.repeat.nudge = 1;
  frame(-1, 1);
  EXPECT_EQ(list_.selection, 2) << "the nudge steps up at once";
  frame(-1, 1);
  frame(-1, 1);
  EXPECT_EQ(list_.selection, 2) << "once; the hold starts its delay again";
}

TEST_F(MenuListTest, HoverTakesTheSelectionOnlyWithMotionAfterAKeyStep) {
  const MenuItem items[3] = {list_button(1), list_button(2), list_button(3)};
  lay_out(items, 3);
  ui_list_hover(record(2), false);
  EXPECT_EQ(list_.selection, 2) << "the pointer owns the selection at first";
  EXPECT_EQ(g_menu_cue_plays[kMenuCueMove], 1u);
  frame(2);
  EXPECT_EQ(list_.selection, 0);
  ui_list_hover(record(1), false);
  EXPECT_EQ(list_.selection, 0) << "after a key step the pointer must move";
  ui_list_hover(record(1), true);
  EXPECT_EQ(list_.selection, 1);
  EXPECT_EQ(g_menu_pointer_owned, 1);
  ui_list_hover(record(2), false);
  EXPECT_EQ(list_.selection, 2);
  // Hovers on 2, 1 and 2 took the selection; the one refused for lack of motion is not counted.
  EXPECT_EQ(g_menu_list_counts.hovers, 3u);
}

TEST_F(MenuListTest, DisabledItemsAreRefusedAdjustOnlyItemsSilentClicksReplaceActivation) {
  MenuItem items[3] = {list_button(1), list_button(2), list_button(3)};
  items[0].enabled = list_never;
  items[1].activate = nullptr;
  items[1].adjust = list_adjust;
  items[1].kind = 3;
  items[2].click = list_click;
  lay_out(items, 3);
  EXPECT_TRUE(frame(kMenuActionConfirm));
  EXPECT_EQ(g_menu_cue_plays[kMenuCueRefused], 1u);
  EXPECT_TRUE(ui_list_activate_item(1, &list_));
  EXPECT_EQ(g_menu_cue_plays[kMenuCueRefused], 1u) << "an adjust-only item stays silent";
  EXPECT_TRUE(script_.calls.empty());
  ui_list_click(record(2), 1, UiPickHit{});
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"click 2 1"}));
  // The drag reaches the adjust handler and records "adjust 1", which the last comparison expects
  // between the click and the activation.
  ui_list_drag(record(1), 0, UiPickHit{});
  ui_list_click(record(0), 0, UiPickHit{});
  EXPECT_EQ(g_menu_cue_plays[kMenuCueRefused], 2u) << "a click on a disabled item";
  list_.selection = 2;
  EXPECT_FALSE(frame(kMenuActionConfirm)) << "confirm still activates";
  EXPECT_EQ(script_.calls, (std::vector<std::string>{"click 2 1", "adjust 1", "activate 7"}));
}

TEST_F(MenuListTest, MayActWaitsForMessageBoxesAndTheSignPool) {
  const struct {
    u32 layer, slot, kind;
    f32 hide;
    f32 list_timer;
    bool may;
  } kCases[] = {
      {1, 0, 0, 0.0f, 0.0f, true},    // nothing shown
      {1, 1, 3, 0.0f, 0.0f, false},   // a message holds the screen
      {0, 1, 2, 0.0f, 0.0f, false},
      {0, 0, 2, 0.25f, 0.0f, true},   // its box has begun to close
      {0, 0, 0, 0.0f, 0.1f, false},   // the list timer runs
  };
  const MenuItem items[1] = {list_button(1)};
  lay_out(items, 1);
  for (const auto& c : kCases) {
    // Assigning over the script keeps its address, so g_list_script stays valid while the calls
    // and answers of the previous case are cleared.
    script_ = ListScript{};
    script_.kinds[c.layer][c.slot] = c.kind;
    script_.hide[c.layer] = c.hide;
    g_menu_signs.list_timer = c.list_timer;
    EXPECT_EQ(ui_list_may_act(), c.may) << c.layer << "/" << c.slot;
    // The return value is true when the activation was refused and false when it went through.
    EXPECT_EQ(ui_list_activate_item(0, &list_), !c.may);
    EXPECT_EQ(script_.calls.empty(), !c.may);
  }
  EXPECT_EQ(g_menu_cue_plays[kMenuCueRefused], 0u) << "refused without a sound";
}

TEST_F(MenuListTest, TheLayoutDrawsItsEdgesFromOneWordAndPlacesTheRows) {
  const MenuItem items[5] = {list_button(335), list_button(337), list_button(333), list_button(334),
                             list_button(338)};
  rand_state_from_seed(&g_frame.random, 0x1234u);
  // The copy is taken before the layout draws, so the test can work out the same word on its own.
  RandState copy = g_frame.random;
  u32 s = rand_next_u32(&copy);
  lay_out(items, 5, 1);
  for (u32 i = 0; i < 4; ++i) {
    // Each entry but the last advances the drawn word by this step and tests bit 12: set gives
    // edge 2, clear gives edge 3.
    s = s * 1664525u + 1013904223u;
    EXPECT_EQ(records_[i].desc.edge, (s & 0x1000u) != 0 ? 2u : 3u) << i;
  }
  EXPECT_EQ(records_[4].desc.edge, 1u) << "the last rises from the bottom";
  EXPECT_EQ(g_frame.random.s1, copy.s1) << "one word drawn";
  // Rows go down by 0.25 from 0.45, so row 3 stands at 0.45 - 0.75 = -0.30.
  EXPECT_FLOAT_EQ(records_[3].desc.y, 0.45f - 3 * 0.25f);
  EXPECT_FLOAT_EQ(records_[3].desc.z, 40.0f);
  EXPECT_EQ(records_[3].desc.text_id, 334);
  EXPECT_EQ(*records_[3].desc.config, 1u);
  EXPECT_EQ(records_[3].owner, &list_);
  // The root page keeps no back sign and has no descriptions.
  frame();
  EXPECT_EQ(script_.back, 0u);
  EXPECT_EQ(script_.mode, 9u);
}

TEST_F(MenuListTest, TheSelectionsDescriptionAndTheBackSignsCounter) {
  const MenuItem items[2] = {list_button(329, 560), list_button(331)};
  lay_out(items, 2);
  EXPECT_EQ(list_.has_descriptions, 1);
  frame();
  EXPECT_EQ(script_.mode, 2u);
  EXPECT_EQ(script_.row, 560u);
  EXPECT_EQ(script_.back, 2u);
  frame(2);
  EXPECT_EQ(script_.mode, 0u) << "an item without one hides the area";
  ui_list_hide_signs(&list_, 0);
  // The pattern may differ from run to run, so only its range of 2 to 4 is checked.
  EXPECT_GE(g_menu_signs.leave_pattern, 2);
  EXPECT_LE(g_menu_signs.leave_pattern, 4);
}

}  // namespace
