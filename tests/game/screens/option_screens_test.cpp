// The shared option screens over the scripted managers with faked pads,
// profiles and display flags: the factory, toggles, the per-player flag,
// volumes, graphics flags and presets, unplugged devices, the options
// page in both managers; and the device diagram panel's update, picture
// and labels over a fixture font.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/core/frame_globals.h"
#include "engine/gfx/device.h"
#include "engine/text/canvas.h"
#include "engine/ui/menu_steppers.h"
#include "engine/ui/ui_element.h"
#include "engine/text/fonts.h"
#include "game/progress/save_image.h"
#include "game/screens/frontend_screens.h"
#include "game/screens/hud_device_panel.h"
#include "game/screens/hud_panels.h"
#include "game/screens/hud_lists.h"
#include "game/screens/option_screens.h"
#include "tests/engine/text/font_fixture.h"
#include "tests/game/screens/managers_fixture.h"

namespace {

using mgrtest::ManagersTest;

// ---- Fake pads and menu input -----------------------------------------------------------------

struct OptFakePads {
  u8 connected[kPadSlots] = {};
  // Row -1 means that the slot has no device-type row. The list names eight elements, so with a
  // larger kPadSlots the added ones would start at 0, which reads as a real row.
  i32 row[kPadSlots] = {-1, -1, -1, -1, -1, -1, -1, -1};
  i32 profile[kPadSlots] = {-1, -1, -1, -1, -1, -1, -1, -1};
  // Slots in the order they were plugged. Unplugging leaves a slot in here, so a screen walking
  // the list has to ask for the connection as well.
  std::vector<u8> list;
  u32 menu_slot = kSlotKeyboard;
};
OptFakePads g_opt_pads;

// Copies the slots in plugging order and returns how many were written, not how many exist: past
// the capacity the rest are dropped.
u32 opt_fake_list(u8* slots, u32 capacity) {
  u32 n = 0;
  for (const u8 s : g_opt_pads.list) {
    if (n < capacity) slots[n++] = s;
  }
  return n;
}
u32 opt_fake_menu_slot() { return g_opt_pads.menu_slot; }
bool opt_fake_connected(u32 s) { return s < kPadSlots && g_opt_pads.connected[s] != 0; }
// The row is withdrawn as soon as the slot is unplugged, while the profile below is still answered
// from what plug() stored.
i32 opt_fake_row(u32 s) { return s < kPadSlots && g_opt_pads.connected[s] != 0 ? g_opt_pads.row[s] : -1; }
i32 opt_fake_profile(u32 s) { return s < kPadSlots ? g_opt_pads.profile[s] : -1; }
const OptionDeviceOps kOptFakeDevices = {opt_fake_list, opt_fake_menu_slot, opt_fake_connected, opt_fake_row,
                                         opt_fake_profile};

// Pressed and held both answer from this one set, so an action in it looks to the screens like a
// key that has just gone down and is still down.
std::set<u32> g_opt_pressed;
bool opt_fake_pressed(u32 a) { return g_opt_pressed.count(a) != 0; }
bool opt_fake_held(u32 a) { return g_opt_pressed.count(a) != 0; }
bool opt_fake_swap() { return false; }
f32 opt_fake_frame_time() { return 1.0f / 60.0f; }
const MenuInputOps kOptFakeInput = {opt_fake_pressed, opt_fake_held, opt_fake_swap, opt_fake_frame_time};

// Rows 4 (a gamepad) and 5 (a guitar) of the device-type table.
constexpr i32 kOptRowPad = 4;
constexpr i32 kOptRowGuitar = 5;

class OptionsTest : public ManagersTest {
 protected:
  // The base fixture comes first because it builds the managers that fe_ points into. The globals
  // are copied before anything here overwrites them, and the fakes are in place before the first
  // frame runs, so that frame already asks them.
  void SetUp() override {
    ManagersTest::SetUp();
    saved_save_ = g_save.live;
    saved_options_ = g_save.live_options;
    saved_load_ = g_save.load_state;
    saved_flags_ = g_save.flags;
    saved_gfx_ = g_gfx;
    saved_keys_ = g_input_key_bindings;
    saved_binding_ = g_pad_binding;
    g_save.load_state = kSaveLoadDone;
    g_save.live = SaveImage{};
    g_save.live_options = SaveOptions{};
    g_save.flags = 0;
    g_hud_panels = HudPanels{};
    hud_device_panel_reset();
    g_pad_binding = PadBinding{};
    g_opt_pads = OptFakePads{};
    g_opt_pressed.clear();
    g_option_devices = &kOptFakeDevices;
    g_menu_input_ops = &kOptFakeInput;
    // The tests compare cue counts with fixed numbers, such as cue 26 played exactly once, so the
    // counts have to start from zero.
    std::memset(g_menu_cue_plays, 0, sizeof(g_menu_cue_plays));
    fe_ = &g_front_end->stack;
    frame();  // the main menu
    // Reset after the first frame, so that a test starts from fresh option screens whatever the
    // main menu's frame did.
    option_screens_reset();
  }
  // Puts back the state the base fixture's SetUp had left, and does so before the base TearDown
  // runs. The two operation tables go back to null, not to a remembered pointer.
  void TearDown() override {
    g_option_devices = nullptr;
    g_menu_input_ops = nullptr;
    g_save.live = saved_save_;
    g_save.live_options = saved_options_;
    g_save.load_state = saved_load_;
    g_save.flags = saved_flags_;
    g_gfx = saved_gfx_;
    g_input_key_bindings = saved_keys_;
    g_pad_binding = saved_binding_;
    hud_device_panel_reset();
    ManagersTest::TearDown();
  }
  // The stack has a single scratch block that its screens share, so T must be the scratch type of
  // the screen entered last. After another screen is pushed the same bytes mean something else.
  template <typename T>
  T* scratch() {
    return reinterpret_cast<T*>(fe_->scratch);
  }
  // The cast relies on the screen's head lying at the start of OptionScreen, so pass only the ids
  // of option screens.
  OptionScreen* screen(i32 id) { return reinterpret_cast<OptionScreen*>(fe_->screens[id]); }
  i32 top() const { return screen_stack_top(fe_); }
  // The order of the calls matters: the first slot plugged is the first in the list, which decides
  // what "the first gamepad" is. Plugging the same slot twice would list it twice.
  void plug(u32 slot, i32 row, i32 profile = -1) {
    g_opt_pads.connected[slot] = 1;
    g_opt_pads.row[slot] = row;
    g_opt_pads.profile[slot] = profile;
    g_opt_pads.list.push_back(static_cast<u8>(slot));
  }
  // Clears the connection alone. The list entry and profile stay, so a screen has to notice the
  // loss from the connection or from the row turning to -1.
  void unplug(u32 slot) { g_opt_pads.connected[slot] = 0; }
  // Runs the top screen's update alone, without a manager frame. If the stack is empty the ASSERT
  // leaves this helper, not the test that called it.
  void update_top() {
    ScreenClass* s = screen_stack_top_screen(fe_);
    ASSERT_NE(s, nullptr);
    s->ops->update(s);
  }
  // The action is down for one update. The release is seen only at the next update_top(), so two
  // presses in a row without one between them look like a key held down.
  void press(u32 action) {
    g_opt_pressed = {action};
    update_top();
    g_opt_pressed.clear();
  }

  ScreenStack* fe_ = nullptr;
  SaveImage saved_save_{};
  SaveOptions saved_options_{};
  u8 saved_load_ = 0;
  u32 saved_flags_ = 0;
  GfxDevice saved_gfx_{};
  KeyBindingBlock saved_keys_{};
  PadBinding saved_binding_{};
};

// ---- Factory ----------------------------------------------------------------------------------

TEST_F(OptionsTest, EachManagerHasItsOwnScreensInTheFactorysOrder) {
  ScreenStack* sp = &g_song_play->stack;
  // The ASSERTs guard the calls through ops below. An id must also agree with its index in the
  // table, since the stack finds screens by that index.
  for (i32 id = 0; id < static_cast<i32>(kSharedScreens); ++id) {
    SCOPED_TRACE("id " + std::to_string(id));
    ASSERT_NE(fe_->screens[id], nullptr);
    ASSERT_NE(sp->screens[id], nullptr);
    EXPECT_NE(fe_->screens[id], sp->screens[id]);
    EXPECT_EQ(fe_->screens[id]->ops->id(fe_->screens[id]), id);
  }
  // Records are carved upwards as they are registered.
  const i32 order[] = {0, 1, 2, 4, 5, 6, 7, 8, 3, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  // Id 3 is registered between 8 and 9, so address order differs from id order. The pointers are
  // compared as integers because C++ leaves the order of pointers to separate objects unspecified.
  for (u32 i = 1; i < sizeof(order) / sizeof(order[0]); ++i) {
    EXPECT_LT(reinterpret_cast<uintptr_t>(fe_->screens[order[i - 1]]),
              reinterpret_cast<uintptr_t>(fe_->screens[order[i]]))
        << order[i - 1] << " before " << order[i];
  }
  // The shared scratch: the video calibration's 592 bytes at 16.
  u32 largest = 0, align = 0;
  // Size and alignment are maximised separately, because the block must suit each screen and the
  // strictest alignment need not belong to the largest one.
  for (i32 id = 0; id < static_cast<i32>(kSharedScreens); ++id) {
    u32 a = 0;
    const u32 n = fe_->screens[id]->ops->scratch_size(fe_->screens[id], &a);
    largest = std::max(largest, n);
    align = std::max(align, a);
  }
  EXPECT_EQ(largest, 592u);
  EXPECT_EQ(align, 16u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(fe_->scratch) % 16, 0u);
}

TEST_F(OptionsTest, TheOptionsPageHasFiveItemsInTheFrontEndAndFourInSongPlay) {
  EXPECT_EQ(screen(kOptScreenMenu)->menu.list.page, nullptr) << "laid out at the first entry";
  screen_stack_push(fe_, kOptScreenMenu);
  ASSERT_NE(screen(kOptScreenMenu)->menu.list.page, nullptr);
  EXPECT_EQ(screen(kOptScreenMenu)->menu.list.page->count, 5u);
  auto* sp = reinterpret_cast<OptionScreen*>(g_song_play->stack.screens[kOptScreenMenu]);
  // Song play's page is entered directly through its operations, without a push, so that manager's
  // stack stays as it was while the page is laid out.
  sp->menu.head.ops->enter(&sp->menu.head, -1);
  ASSERT_NE(sp->menu.list.page, nullptr);
  EXPECT_EQ(sp->menu.list.page->count, 4u);
  EXPECT_EQ(sp->menu.list.page->items[3].text_id, 348);
}

TEST_F(OptionsTest, TheDisplayListTakesItsFirstRunFormOnlyFromTheOffer) {
  screen_stack_push(fe_, kOptScreenDisplay);
  EXPECT_EQ(g_modes_list.apply_defaults, 0);
  EXPECT_EQ(g_hud_panels.display_modes.header.wanted, 1);
  // With the list's done flag still clear, an update must leave the screen open.
  update_top();
  EXPECT_EQ(top(), kOptScreenDisplay) << "waits for the list";
  g_modes_list.done = 1;
  update_top();
  EXPECT_NE(top(), kOptScreenDisplay);
  EXPECT_EQ(g_hud_panels.display_modes.header.wanted, 0) << "leaving hides the list";
  // Screen 18 is the first-run offer. Replacing it, instead of pushing over the main menu as
  // above, is what turns apply_defaults on.
  screen_stack_push(fe_, 18);
  screen_stack_replace(fe_, kOptScreenDisplay);
  EXPECT_EQ(g_modes_list.apply_defaults, 1);
}

// ---- Toggles ----------------------------------------------------------------------------------

TEST_F(OptionsTest, TogglesWriteOnceAndOnlyWhenTheyChange) {
  // Both bits lie outside the two masks, so they show that a store leaves foreign bits alone:
  // 0x8001 with 0x200 added gives 0x8201.
  g_save.live.option_flags = 0x8001;
  const u32 masks[] = {0x20, 0x200};
  const u8 same[] = {0, 0};
  screen_toggles_store(same, masks, 2);
  EXPECT_EQ(g_option_counts.saves, 0u);
  EXPECT_EQ(g_save.live.option_flags, 0x8001);
  const u8 one[] = {0, 1};
  // Set in the live options only. It reaches the save image because a store that changes a flag
  // copies the whole options block before saving.
  g_save.live_options.music_step = 7;
  screen_toggles_store(one, masks, 2);
  EXPECT_EQ(g_option_counts.saves, 1u);
  EXPECT_EQ(g_save.live.option_flags, 0x8201);
  EXPECT_EQ(g_save.live.options.music_step, 7) << "the live options copied";
  screen_toggles_store(one, masks, 2);
  EXPECT_EQ(g_option_counts.saves, 1u);
  // Loaded back.
  ToggleSet set{};
  screen_toggles_load(&kGamepadToggles, &set);
  EXPECT_EQ(set.values[0], 0);
  EXPECT_EQ(set.values[1], 1);
}

TEST_F(OptionsTest, TheGameplayPagesFirstToggleSetsTheNoticeBit) {
  screen_stack_push(fe_, kOptScreenGameplay);
  update_top();
  EXPECT_EQ(scratch<GameplayScratch>()->toggles.values[0], 0);
  screen(kOptScreenGameplay)->menu.list.selection = 0;
  // Flips the value of the selected item in the scratch. The flags are checked after the pop, when
  // one save has covered both the toggle and the notice bit.
  opt_item_toggle(screen(kOptScreenGameplay));
  EXPECT_EQ(g_menu_cue_plays[26], 1u);
  screen_stack_pop(fe_);
  EXPECT_EQ(g_save.live.option_flags, 0x2);
  EXPECT_EQ(g_save.live.options.notices_shown & kOptNoticeGameplay, kOptNoticeGameplay);
  EXPECT_EQ(g_option_counts.saves, 1u);
  // Its item waits for the ending presentation to be idle.
  EXPECT_TRUE(opt_enabled_ending_idle(nullptr, 0));
  // State 0 does not count as idle, so writing it disables the item.
  g_ending_presentation_state = 0;
  EXPECT_FALSE(opt_enabled_ending_idle(nullptr, 0));
}

// ---- Per-player flag --------------------------------------------------------------------------

TEST_F(OptionsTest, TheKeyboardFlagIsBitElevenAndAPadsIsItsProfiles) {
  // Both -1 and 255 stand for the keyboard. The second store therefore meets the value already
  // written and must not save again.
  screen_player_flag_store(-1, 1);
  EXPECT_EQ(g_save.live.option_flags, kOptKeyboardFlagBit);
  EXPECT_EQ(g_option_counts.saves, 1u);
  screen_player_flag_store(255, 1);
  EXPECT_EQ(g_option_counts.saves, 1u) << "unchanged";
  plug(2, kOptRowPad, 3);
  // Cleared first, so that storing 1 is a real change. The index is the profile given to plug(),
  // 3, and not the pad's slot, 2.
  g_input_key_bindings.profiles[3].guitar_flag = 0;
  screen_player_flag_store(2, 1);
  EXPECT_EQ(g_input_key_bindings.profiles[3].guitar_flag, 1);
  EXPECT_EQ(g_save.live.option_flags, kOptKeyboardFlagBit) << "the keyboard's bit untouched";
  // The keyboard page starts from bit 11 and left flips it.
  screen_stack_push(fe_, kOptScreenKeyboard);
  EXPECT_EQ(scratch<KeyboardScratch>()->flag, 1);
  EXPECT_EQ(scratch<KeyboardScratch>()->pad_slot, 255);
  update_top();
  // Action 3 is left. The flip happens in the scratch, and the bit in the save is checked once the
  // pop has left the page.
  press(3);
  EXPECT_EQ(scratch<KeyboardScratch>()->flag, 0);
  screen_stack_pop(fe_);
  EXPECT_EQ(g_save.live.option_flags, 0);
  // While a run has bound a pad the flag items are disabled.
  EXPECT_TRUE(opt_enabled_unbound(nullptr, 0));
  g_pad_binding.bound = 1;
  g_pad_binding.slot = 2;
  EXPECT_FALSE(opt_enabled_unbound(nullptr, 0));
}

// ---- Volume -----------------------------------------------------------------------------------

TEST_F(OptionsTest, VolumesStepClampAndSaveOnlyWhenChanged) {
  g_save.live_options.music_step = 10;
  g_save.live_options.effects_step = 5;
  // The saved copy starts equal to the live options, so a save counted below must come from a step
  // and not from an older difference.
  g_save.live.options = g_save.live_options;
  screen_stack_push(fe_, kOptScreenVolume);
  update_top();
  OptionScreen* v = screen(kOptScreenVolume);
  v->menu.list.selection = 0;
  // Action 4 steps up. Music already stands at its limit of 10, so the value stays and cue 29
  // sounds in place of the step's cue 27.
  press(4);
  EXPECT_EQ(g_save.live_options.music_step, 10);
  EXPECT_EQ(g_menu_cue_plays[29], 1u);
  EXPECT_EQ(g_menu_cue_plays[27], 0u);
  v->menu.list.selection = 1;
  update_top();  // the stepper sees the release
  press(3);
  EXPECT_EQ(g_save.live_options.effects_step, 4);
  EXPECT_EQ(g_menu_cue_plays[27], 2u) << "once more at the new effects volume";
  screen_stack_pop(fe_);
  EXPECT_EQ(g_option_counts.saves, 1u);
  EXPECT_EQ(g_save.live.options.effects_step, 4);
  screen_stack_push(fe_, kOptScreenVolume);
  screen_stack_pop(fe_);
  EXPECT_EQ(g_option_counts.saves, 1u) << "nothing changed";
  // A click on a bar: its step plus one; left of the bar nothing.
  EXPECT_EQ(screen_volume_of_bar_step(3), 4);
  EXPECT_EQ(screen_volume_of_bar_step(9), 10);
  // Adding one here as well would give 0 and silence the volume. The -1 is kept so that a click
  // left of the bar can be told apart from a real step.
  EXPECT_EQ(screen_volume_of_bar_step(-1), -1);
}

// ---- Graphics and video ----------------------------------------------------------------------

TEST_F(OptionsTest, GraphicsItemsFlipTheirBitAndMultisamplingNeedsTheFeature) {
  g_gfx.multisample_supported = 1;
  g_gfx.display_flags = 0x02;
  screen_stack_push(fe_, kOptScreenGraphics);
  OptionScreen* g = screen(kOptScreenGraphics);
  // The selection is also the bit number. From 0x02 the flags run through 0x03, 0x01, 0x05, 0x0D
  // and 0x1D, so bit 1 is seen going off and the others going on.
  for (i32 bit = 0; bit < 5; ++bit) {
    SCOPED_TRACE(bit);
    const u8 before = g_gfx.display_flags;
    g->menu.list.selection = bit;
    opt_item_graphics_flag(g);
    EXPECT_EQ(g_gfx.display_flags, before ^ (1u << bit));
  }
  EXPECT_TRUE(opt_enabled_multisample(g, 0));
  g_gfx.multisample_supported = 0;
  EXPECT_FALSE(opt_enabled_multisample(g, 0));
  g->menu.list.selection = 0;
  // Bits 1 to 4 are set and bit 0 is clear. Selecting item 0 would normally give 0x1F, but without
  // the feature it must stay 0x1E.
  g_gfx.display_flags = 0x1E;
  opt_item_graphics_flag(g);
  EXPECT_EQ(g_gfx.display_flags, 0x1E) << "bit 0 stays clear without multisampling";
}

TEST_F(OptionsTest, PresetsAreFoundWrapAndACustomSetIsLeftAlone) {
  for (u8 i = 0; i < kOptPresets; ++i) {
    EXPECT_EQ(screen_video_preset_of(kOptPresetFlags[i], true), i);
  }
  // Preset 3 is 0x1F, which without its multisampling bit is 0x1E too. The answer is still 2, so
  // where two rows read alike the lower index wins.
  EXPECT_EQ(screen_video_preset_of(0x1E, false), 2) << "without multisampling the top row reads as 0x1E";
  // A set that matches no preset answers 4, one past the last index. The screen keeps that value
  // in its scratch, and leaving with it must not touch the flags.
  EXPECT_EQ(screen_video_preset_of(0x06, true), 4);
  g_gfx.multisample_supported = 1;
  g_gfx.display_flags = 0x06;
  screen_stack_push(fe_, kOptScreenVideo);
  EXPECT_EQ(scratch<VideoScratch>()->preset, 4);
  screen_stack_pop(fe_);
  EXPECT_EQ(g_gfx.display_flags, 0x06) << "a custom set applies nothing";
  g_gfx.display_flags = 0x1F;
  screen_stack_push(fe_, kOptScreenVideo);
  EXPECT_EQ(scratch<VideoScratch>()->preset, 3);
  update_top();
  screen(kOptScreenVideo)->menu.list.selection = 1;
  // From preset 3 a step up goes to 0, not to the custom value 4. The pop then applies preset 0,
  // which is 0x02.
  press(4);
  EXPECT_EQ(scratch<VideoScratch>()->preset, 0) << "wraps";
  screen_stack_pop(fe_);
  EXPECT_EQ(g_gfx.display_flags, 0x02);
}

// ---- Devices ------------------------------------------------------------------------------------

TEST_F(OptionsTest, UnpluggedDevicesCloseTheirScreens) {
  plug(0, kOptRowPad, 0);
  plug(1, kOptRowGuitar, 1);
  g_opt_pads.menu_slot = 0;
  EXPECT_TRUE(opt_enabled_gamepad(nullptr, 0));
  EXPECT_TRUE(opt_enabled_guitar(nullptr, 0));
  screen_stack_push(fe_, kOptScreenGamepad);
  update_top();
  EXPECT_EQ(top(), kOptScreenGamepad);
  // Only the connection changes here. The screen closes at its next update, not at the moment of
  // unplugging.
  unplug(0);
  update_top();
  EXPECT_NE(top(), kOptScreenGamepad);
  // The guitar's device information: the diagram for row 5, closed with
  // the back cue when the guitar goes.
  screen_stack_push(fe_, kOptScreenGuitar);
  opt_item_device_info(screen(kOptScreenGuitar));
  EXPECT_EQ(top(), kOptScreenDevice);
  // Row and profile come from the guitar in slot 1, although the menu is being driven by the pad
  // in slot 0.
  EXPECT_EQ(scratch<DeviceScratch>()->row, kOptRowGuitar);
  EXPECT_EQ(scratch<DeviceScratch>()->profile, 1);
  EXPECT_EQ(g_device_panel.target[0], kDiagramGuitar);
  update_top();
  EXPECT_EQ(top(), kOptScreenDevice);
  // Earlier steps may have played the back cue already, so the tests count from here and not from
  // zero.
  const u32 backs = g_menu_cue_plays[28];
  unplug(1);
  // One update closes one level. The device page goes first and the guitar page beneath it stays
  // until it is updated itself, which with the gamepad page makes the three device pops counted at
  // the end.
  update_top();
  EXPECT_EQ(top(), kOptScreenGuitar);
  EXPECT_EQ(g_menu_cue_plays[28], backs + 1);
  EXPECT_EQ(g_device_panel.target[0], kDiagramNone);
  update_top();
  EXPECT_NE(top(), kOptScreenGuitar) << "no guitar left";
  EXPECT_EQ(g_option_counts.device_pops, 3u);
}

TEST_F(OptionsTest, BindingsFromAGuitarMenuPadEditTheFirstGamepad) {
  // The guitar is plugged first and also drives the menu, so taking either the menu's pad or the
  // first slot in the list would give the wrong device. The search has to go by row and end at
  // slot 3.
  plug(1, kOptRowGuitar, 1);
  plug(3, kOptRowPad, 2);
  g_opt_pads.menu_slot = 1;
  screen_stack_push(fe_, kOptScreenGamepad);
  opt_item_gamepad_bindings(screen(kOptScreenGamepad));
  EXPECT_EQ(top(), kOptScreenBindings);
  // The list is handed the pad's slot, 3, and not its profile, 2.
  EXPECT_EQ(g_binds_list.device, 3);
  EXPECT_EQ(g_hud_panels.bindings.header.wanted, 1);
  // Done: the back cue, a save, the editor pops and hides the list.
  g_binds_list.done = 1;
  const u32 backs = g_menu_cue_plays[28];
  update_top();
  EXPECT_EQ(top(), kOptScreenGamepad);
  EXPECT_EQ(g_menu_cue_plays[28], backs + 1);
  EXPECT_EQ(g_hud_panels.bindings.header.wanted, 0);
  // At least one save is required; the exact number is left open.
  EXPECT_GE(g_option_counts.saves, 1u);
  // Without a connected gamepad the item refuses with the back cue.
  unplug(3);
  // Slot 3 is still in the list but no longer connected, so the search must reject it. The guitar
  // in slot 1 is no substitute, and the stack stays unchanged.
  opt_item_gamepad_bindings(screen(kOptScreenGamepad));
  EXPECT_EQ(top(), kOptScreenGamepad);
  EXPECT_EQ(g_menu_cue_plays[28], backs + 2);
}

// ---- Device diagram panel ------------------------------------------------------------------------

class DiagramTest : public testing::Test {
 protected:
  // Needs no screen managers, just a canvas and fonts. At 1280 x 720 one layout unit is one pixel,
  // which keeps the numbers in the tests below simple.
  void SetUp() override {
    canvas_ = g_ui_canvas;
    std::memcpy(slots_, g_font_slots, sizeof(slots_));
    slot_count_ = g_font_slot_count;
    font_ops_ = g_ui_font_ops;
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    font_fixture::install();
    text_font_slot_set(2, 0x2222, font_fixture::make(font_fixture::space_ab_desc()), 0, 0, nullptr);
    hud_device_panel_reset();
    g_device_panel_counts = DeviceDiagramCounts{};
  }
  void TearDown() override {
    // The panel is reset while the test's canvas and fonts are still installed; the former ones
    // come back after it.
    hud_device_panel_reset();
    g_ui_canvas = canvas_;
    std::memcpy(g_font_slots, slots_, sizeof(slots_));
    g_font_slot_count = slot_count_;
    g_ui_font_ops = font_ops_;
  }
  UiCanvas canvas_{};
  FontSlot slots_[kFontSlots]{};
  u8 slot_count_ = 0;
  UiFontOps font_ops_{};
};

TEST_F(DiagramTest, OpensClosesAfterTheLingerAndKicksOnASwitch) {
  hud_device_panel_target(kDiagramGuitar, 1, 5);
  // The target call only records a wish. The update takes it over into shown, whose first and last
  // elements are the diagram and the row.
  hud_device_panel_update();
  EXPECT_EQ(g_device_panel.shown[0], kDiagramGuitar);
  EXPECT_EQ(g_device_panel.shown[2], 5);
  EXPECT_EQ(g_device_panel.presence, 2);
  EXPECT_EQ(g_device_panel.rect.code0, 18);
  EXPECT_EQ(g_device_panel.rect.code1, 22);
  const f32 spring = g_device_panel.element.spring;
  hud_device_panel_target(kDiagramGamepad, 1, 4);
  // A change from one diagram to another shows at the very next update; only closing to none waits
  // out the linger.
  hud_device_panel_update();
  EXPECT_EQ(g_device_panel.shown[0], kDiagramGamepad);
  EXPECT_GT(g_device_panel.element.spring, spring) << "a switch kicks the spring";
  EXPECT_EQ(g_device_panel_counts.switches, 1u);
  hud_device_panel_target(kDiagramNone, 0, 255);
  const f32 linger = hud_linger_time(kUiElementAccent);
  u32 frames = 0;
  // The limit of 600 updates ends the loop if the panel never closes, and the count below then
  // reports the failure.
  while (g_device_panel.shown[0] != kDiagramNone && frames < 600) {
    hud_device_panel_update();
    ++frames;
  }
  // The linger in frames, rounded up: 0.51 s would be 30.6 and so 31 frames. The small subtraction
  // keeps a product that should be whole, such as 30.00001, from being rounded up to 31.
  EXPECT_EQ(frames, static_cast<u32>(std::ceil(linger * 60.0f - 1e-3f)));
  EXPECT_EQ(g_device_panel_counts.closes, 1u);
}

TEST_F(DiagramTest, LabelTextsFollowTheirSide) {
  char out[256];
  // In the last argument the third value puts the key after the text when 1 and before it when 0.
  // A fourth value of 0 leaves the key out, as the third check shows.
  EXPECT_EQ(std::string(out, hud_device_label_text(out, sizeof(out), "Fire ", "A", {1, 0, 1, 1})), "Fire A");
  EXPECT_EQ(std::string(out, hud_device_label_text(out, sizeof(out), " Fire", "A", {1, 0, 0, 1})), "A Fire");
  EXPECT_EQ(std::string(out, hud_device_label_text(out, sizeof(out), "Fire", "A", {1, 0, 0, 0})), "Fire");
  const std::string long_row(400, 'x');
  // 400 characters do not fit into 256 bytes. The text is cut to 255, which leaves one byte for
  // the terminator, and the length returned is the cut one.
  EXPECT_EQ(hud_device_label_text(out, sizeof(out), long_row.c_str(), "A", {1, 0, 1, 1}), 255u);
  // The tables: the unlisted bits hold the marker.
  u32 bits = 0;
  const DeviceLabelPosition& none = hud_device_label_position(0, 0);
  // Compared as bits because a marker that is a NaN would not be equal even to itself as a float.
  std::memcpy(&bits, &none.x, 4);
  EXPECT_EQ(bits, kDiagramNoPositionBits);
  EXPECT_EQ(hud_device_label_position(1, 29).y, 0.777272701f);
  EXPECT_EQ(kDeviceDiagrams[1].order_word & 0x7FF, 13u);
}

TEST_F(DiagramTest, LabelsThatNeverFitShrinkToFourAndANanBitChangesNothing) {
  // A picture so large that every labelled point lies outside the panel.
  g_device_panel.rect = UiRect{50.0f, -550.0f, -50.0f, -50.0f, 18, 22};
  const UiPoint centre = hud_rect_centre(g_device_panel.rect);
  // One mask for each control. Control 2 gets bit 4, which has a position in this diagram, so
  // there is a label to fit.
  u32 masks[kInputControls] = {};
  masks[2] = 1u << 4;
  TextStyle style = hud_text_style;
  style.size = UiLength{27.0f, 0, 0};
  // Each failed try multiplies the size by 0.75. After 4.81 the next would be about 3.6, below the
  // floor, so 4 is returned without another measurement.
  const f32 size = hud_device_fit(&style, kDeviceDiagrams[0], masks, 4, centre, 5000.0f, 5000.0f,
                                  UiRect{0, 0, 1280, 720, 0, 0});
  EXPECT_EQ(size, 4.0f);
  // 27, 20.25, 15.1875, 11.39, 8.54, 6.41, 4.81 measured; 4 is drawn unmeasured.
  EXPECT_EQ(g_device_panel_counts.layouts, 7u);
  // Only an unpositioned bit: nothing to fit, the size stays.
  const DeviceDiagram bare{0x4914, 0x04B8700C, kDeviceDiagrams[0].mask_labels, nullptr, 1, 0, 0};
  masks[2] = 1u << 0;
  // Set again because the first call was given the style by pointer and may have left a smaller
  // size in it.
  style.size = UiLength{27.0f, 0, 0};
  EXPECT_EQ(hud_device_fit(&style, bare, masks, 4, centre, 10.0f, 10.0f, UiRect{0, 0, 1280, 720, 0, 0}), 27.0f);
}


TEST_F(DiagramTest, ThePictureKeepsWithinItsShareOfThePanel) {
  // 1280 x 720: no aspect correction; the panel 1180 units wide.
  const f32 panel = ui_rect_width_in(0, UiRect{50.0f, -550.0f, -50.0f, -50.0f, 18, 22});
  EXPECT_FLOAT_EQ(panel, 1180.0f);
  f32 half[2] = {};
  // Half the picture is a third of its pixels here: 600 x 300 gives 200 x 100. The font size stays
  // 27 as long as no shrinking is needed.
  EXPECT_EQ(hud_device_picture_size(600, 300, panel, half), 27.0f) << "200 / 1180 is below 0.21";
  EXPECT_FLOAT_EQ(half[0], 200.0f);
  EXPECT_FLOAT_EQ(half[1], 100.0f);
  const f32 size = hud_device_picture_size(1200, 600, panel, half);
  // Half the width would be 400 of 1180, about 0.339 and over the limit. The factor 0.6195 brings
  // it to 247.8, which is 0.21 of the panel, and scales the height and font size alike, to 123.9
  // and about 16.7.
  const f32 k = 0.21f / (400.0f / 1180.0f);
  EXPECT_FLOAT_EQ(size, 27.0f * k);
  EXPECT_FLOAT_EQ(half[0], 400.0f * k);
  EXPECT_FLOAT_EQ(half[1], 200.0f * k);
  // The quad: NDC around the centre, height downwards.
  f32 q[4] = {};
  // The extents are halves: 64 / 640 puts the left edge at -0.1, and the full width of 128 gives
  // 0.2. Vertically 36 / 360 gives the top at 0.1, and the height is negative because it runs
  // down.
  hud_device_picture_quad(UiPoint{640.0f, 360.0f, 0}, 64.0f, 36.0f, q);
  EXPECT_NEAR(q[0], -0.1f, 1e-6f);
  EXPECT_NEAR(q[1], 0.1f, 1e-6f);
  EXPECT_NEAR(q[2], 0.2f, 1e-6f);
  EXPECT_NEAR(q[3], -0.2f, 1e-6f);
  // At 1080 lines the corner and size land on whole pixels.
  ui_canvas_setup(1080, 0, 1920, 0, 16.0f / 9.0f);
  // The fractions are chosen to miss the pixel grid: at 1.5 pixels a unit, 100.3 would be 150.45
  // pixels, so whole results can come only from snapping.
  hud_device_picture_quad(UiPoint{640.0f, 360.0f, 0}, 100.3f, 50.7f, q);
  for (u32 i = 0; i < 4; ++i) {
    // Even elements are horizontal and odd ones vertical, so NDC is turned into pixels with half
    // the width, 960, or half the height, 540.
    const f32 pixels = q[i] * (i % 2 == 0 ? 960.0f : 540.0f);
    EXPECT_NEAR(pixels, std::round(pixels), 1e-3f) << i;
  }
  // One line fewer is enough to turn the snapping off, and the left edge must then keep a visible
  // fraction of a pixel.
  ui_canvas_setup(1079, 0, 1920, 0, 16.0f / 9.0f);
  hud_device_picture_quad(UiPoint{640.0f, 360.0f, 0}, 100.3f, 50.7f, q);
  EXPECT_GT(std::fabs(q[0] * 960.0f - std::round(q[0] * 960.0f)), 1e-2f) << "other heights are not snapped";
}

}  // namespace
