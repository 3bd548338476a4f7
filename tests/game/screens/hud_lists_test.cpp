// The front end's list panels: the extras toggles and their save, the
// credits table, its mark-up text and the roll, the display-mode list's
// choice and gate, the binding list's capture, the track rows and the
// ship chooser's cursor, preview and switch.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "engine/core/frame_globals.h"
#include "game/screens/screen_services.h"
#include "engine/gfx/device.h"
#include "engine/gfx/video_settings.h"
#include "engine/text/canvas.h"
#include "engine/ui/menu_steppers.h"
#include "engine/text/fonts.h"
#include "engine/ui/level/string_table.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_lists.h"
#include "game/screens/hud_panels.h"
#include "tests/engine/input/fixture.h"
#include "tests/engine/text/font_fixture.h"

namespace {

// A std::string cannot be built from a null pointer, so a row that has no string reads as empty.
std::string lists_row_text(u32 row) {
  const char* t = text_string_get(row);
  return t != nullptr ? t : "";
}

// Isolates a test of the list panels from the globals they work on. SetUp copies the canvas,
// fonts, frame time and save state before overwriting them, and TearDown puts the copies back. A
// global that a new test changes needs the same treatment, here or in the test itself.
class HudListsTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    input_game_actions_init();
    bind_player(0, {kSlotKeyboard});
    g_input_menu.owner = 0;
    canvas_ = g_ui_canvas;
    std::memcpy(slots_, g_font_slots, sizeof(slots_));
    slot_count_ = g_font_slot_count;
    font_ops_ = g_ui_font_ops;
    // The height comes before the width: a 1280 by 720 canvas at 16:9.
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    font_fixture::install();
    text_font_slot_set(2, 0x2222, font_fixture::make(font_fixture::space_ab_desc()), 0, 0, nullptr);
    frame_time_ = g_frame.frame_time;
    // A fixed step turns frame counts into time: 60 updates are one second, and the expected
    // values of the roll, the gate and the ship preview rest on that.
    g_frame.frame_time = 1.0f / 60.0f;
    saved_live_ = g_save.live;
    saved_options_ = g_save.live_options;
    saved_load_ = g_save.load_state;
    saved_flags_ = g_save.flags;
    g_save.load_state = kSaveLoadDone;
    g_save.live = SaveImage{};
    g_save.live_options = SaveOptions{};
    // With no flags set, a pending write seen later in a test was asked for by that test.
    g_save.flags = 0;
    hud_panels_reset();
    hud_menu_input_install();
    // The host keeps a pointer into this fixture, so TearDown must replace the host before the
    // object goes away.
    g_hud_panel_host.play_flags = &play_flags_;
    // Starting from zero lets the tests compare plain counts. In these tests entry 26 counts
    // accepted choices, and entry 28 counts refusals and ways out.
    std::memset(g_list_cue_plays, 0, sizeof(g_list_cue_plays));
    g_ui_pick_rects.count = 0;
  }
  void TearDown() override {
    hud_panels_reset();
    menu_input_host_set(nullptr);
    // The ship tests install a table of fakes here; clearing it keeps them from reaching the next
    // test.
    g_ship_chooser_ops = nullptr;
    g_hud_panel_host = HudPanelHost{};
    g_save.live = saved_live_;
    g_save.live_options = saved_options_;
    g_save.load_state = saved_load_;
    g_save.flags = saved_flags_;
    g_frame.frame_time = frame_time_;
    g_ui_canvas = canvas_;
    std::memcpy(g_font_slots, slots_, sizeof(slots_));
    g_font_slot_count = slot_count_;
    g_ui_font_ops = font_ops_;
    g_ui_pick_rects.count = 0;
    InputTest::TearDown();
  }
  // Runs the panels' update inside one input frame, so key changes made beforehand reach it. The
  // pick rectangles are then discarded, so none carry over into the next frame.
  void update() {
    frame([] { hud_panels_update(); });
    g_ui_pick_rects.count = 0;
  }
  void updates(int n) {
    for (int i = 0; i < n; ++i) update();
  }
  // The key needs a frame down and a frame up, so that the next tap counts as a new press. A tap
  // therefore advances time by two frames, which matters to tests that count them.
  void tap(UINT vk) {
    key_down(vk);
    update();
    key_up(vk);
    update();
  }
  u8 play_flags_ = 0;

 private:
  UiCanvas canvas_{};
  FontSlot slots_[kFontSlots]{};
  u8 slot_count_ = 0;
  UiFontOps font_ops_{};
  f32 frame_time_ = 0.0f;
  SaveImage saved_live_{};
  SaveOptions saved_options_{};
  u8 saved_load_ = 0;
  u32 saved_flags_ = 0;
};

// ---- Extras toggles -------------------------------------------------------------------------------

TEST_F(HudListsTest, ExtrasListUnlockedOptionsFirstAndRefuseLockedRows) {
  struct Case {
    u64 unlock;
    u8 unlocked;
    bool unlocked_header, locked_header;
  };
  // The masks stand for no option, options 0 to 8, and options 2 and 5 (0x24 = 4 + 32). The mixed
  // case is the one that needs both headers.
  for (const Case& c : {Case{0, 0, false, true}, Case{0x1FF, 9, true, false}, Case{0x24, 2, true, true}}) {
    hud_panels_reset();
    std::memset(g_list_cue_plays, 0, sizeof(g_list_cue_plays));
    g_save.live_options.extras_toggles = 0;
    // 0xFFFFFE00 sets bits 9 to 31, leaving the nine option bits to the case. Counting those upper
    // bits too would make the unlocked total wrong.
    g_save.live.unlock_mask = c.unlock | 0xFFFFFE00u;  // ship bits do not count
    hud_extras_open();
    updates(2);
    const ExtrasPanel& e = g_extras_panel;
    ASSERT_EQ(e.unlocked, c.unlocked) << c.unlock;
    // A header that is not needed has a negative height position, so the sign tells whether it is
    // shown.
    EXPECT_EQ(e.header_y[0] >= 0.0f, c.unlocked_header) << c.unlock;
    EXPECT_EQ(e.header_y[1] >= 0.0f, c.locked_header) << c.unlock;
    // Toggling goes by row, not by option number. With 0x24 the first two rows are accepted and
    // the other seven refused, which gives 2 plays of cue 26 and 7 of cue 28.
    for (u32 row = 0; row < kExtrasOptions; ++row) hud_extras_toggle(row);
    EXPECT_EQ(g_list_cue_plays[26], c.unlocked);
    EXPECT_EQ(g_list_cue_plays[28], kExtrasOptions - c.unlocked);
    if (c.unlock == 0x24) {
      // The order table maps a row to its option: the unlocked 2 and 5 come first, then the locked
      // ones starting from 0.
      EXPECT_EQ(e.order[0], 2);
      EXPECT_EQ(e.order[1], 5);
      EXPECT_EQ(e.order[2], 0);
      EXPECT_EQ(g_save.live_options.extras_toggles, 0x24u) << "each unlocked option flipped once";
    }
  }
}

TEST_F(HudListsTest, ExtrasLeaveWritesTheOptionsOnlyWhenTheMaskChanged) {
  g_save.live.unlock_mask = 0x1FF;
  hud_extras_open();
  updates(2);
  hud_extras_toggle(3);
  // The second toggle undoes the first, so the mask equals the one the panel opened with. Leaving
  // compares the masks and does not count toggles.
  hud_extras_toggle(3);
  hud_extras_leave();
  EXPECT_EQ(g_extras_panel.done, 1);
  EXPECT_EQ(g_extras_panel.saves, 0u);
  EXPECT_EQ(g_save.flags & kSaveFlagPending, 0u) << "no write asked for";

  // The reset clears the counters of the first half, so the single save expected below belongs to
  // the second half.
  hud_panels_reset();
  g_save.live.unlock_mask = 0x1FF;
  hud_extras_open();
  updates(2);
  hud_extras_toggle(3);
  hud_extras_leave();
  EXPECT_EQ(g_extras_panel.saves, 1u);
  // Toggles change live_options, the working copy. Leaving with a changed mask copies it into the
  // options inside the save image, and then a write is asked for.
  EXPECT_EQ(g_save.live.options.extras_toggles, 1u << 3) << "the options block copied into the image";
  EXPECT_NE(g_save.flags & kSaveFlagPending, 0u);
}

TEST_F(HudListsTest, ExtrasBackLeavesAndTheTutorialShowsOnlyItsOptionsOn) {
  g_save.live.unlock_mask = 0x1FF;
  hud_extras_open();
  updates(2);
  tap(VK_ESCAPE);
  EXPECT_EQ(g_extras_panel.done, 1);
  EXPECT_EQ(g_list_cue_plays[28], 1u);
  for (u32 o = 0; o < kExtrasOptions; ++o) {
    EXPECT_TRUE(hud_extras_shows_on(o, 0x1FF, false));
    // In the tutorial an unlocked option shows as on just for 0, 2, 3 and 5; outside it the unlock
    // bit alone decides here.
    EXPECT_EQ(hud_extras_shows_on(o, 0x1FF, true), o == 0 || o == 2 || o == 3 || o == 5) << o;
    EXPECT_FALSE(hud_extras_shows_on(o, 0, false));
  }
}

// The front end's manager, leaving for good, closes the extras panel with
// the campaign and board panels: an open panel is neither shown nor wanted
// afterwards.
TEST_F(HudListsTest, TheFrontEndsFinalLeaveClosesAnOpenExtrasPanel) {
  g_save.live.unlock_mask = 0x1FF;
  hud_extras_open();
  updates(2);
  ASSERT_NE(g_hud_panels.extras.header.wanted, 0);
  extras_panel_close();
  // No update runs after the close, so the call itself has to clear both bytes instead of leaving
  // shown to a later frame.
  EXPECT_EQ(g_hud_panels.extras.header.shown, 0);
  EXPECT_EQ(g_hud_panels.extras.header.wanted, 0);
}

// ---- Credits --------------------------------------------------------------------------------------

// The table's mark-up text fits whole and begins with the title.
TEST(CreditsMarkup, TheTablesTextFitsWholeAndBeginsWithItsTitle) {
  credits_markup_build();
  EXPECT_EQ(g_credits_markup.dropped, 0u);
  // The length must stay strictly below the capacity, because the terminator checked on the next
  // line needs a byte as well.
  EXPECT_LT(g_credits_markup.length, kCreditsMarkupBytes);
  EXPECT_EQ(g_credits_markup.text[g_credits_markup.length], 0);
  // The 23 characters are 8 for the opening tag, 7 for the title, 7 for the closing tag and 1 for
  // the line break.
  EXPECT_EQ(std::string(g_credits_markup.text, 23), "<size*3>Zorvane</size>\n");
}

TEST(CreditsMarkup, KindsHaveTheirTagsAndARowThatDoesNotFitIsDroppedWhole) {
  const CreditsRow rows[] = {{kCreditsKindHeading, "Art", 3},
                             {kCreditsKindName, "Ana", 3},
                             {kCreditsKindSectionEnd, "", 0},
                             {kCreditsKindPageMark, "", 0},
                             {kCreditsKindName, "Longer name", 11},
                             {kCreditsKindName, "Bo", 2}};
  char out[64];
  u32 dropped = 0;
  u32 n = credits_markup_write(rows, 6, out, sizeof(out), &dropped);
  // The section end and the page mark add no text. The heading brings a line break before its tag
  // as well as one after it.
  EXPECT_EQ(std::string(out, n), "\n<color=1,1,0>Art</color>\nAna\nLonger name\nBo\n");
  EXPECT_EQ(dropped, 0u);
  // 30 bytes: the heading (26) and "Ana\n" leave no room for the long
  // name; "Bo\n" still fits after it was dropped.
  char small[34];
  // "Longer name" with its line break needs 12 bytes and would run to 42. "Bo" with its break ends
  // at 33, and the terminator takes the last of the 34 bytes.
  n = credits_markup_write(rows, 6, small, 34, &dropped);
  EXPECT_EQ(std::string(small, n), "\n<color=1,1,0>Art</color>\nAna\nBo\n");
  EXPECT_EQ(dropped, 1u);
  EXPECT_EQ(small[n], 0);
}

TEST_F(HudListsTest, TheRollScrollsAHundredUnitsASecondAndBackFinishesIt) {
  credits_markup_build();
  hud_credits_open(false);
  updates(61);  // the first update opens the panel
  // 61 frames of 100/60 units make about 101.67; the tolerance absorbs the rounding of the
  // repeated additions.
  EXPECT_NEAR(g_credits_roll.scroll, 100.0f + 100.0f / 60.0f, 0.01f);
  EXPECT_EQ(g_credits_roll.finished, 0);
  tap(VK_ESCAPE);
  EXPECT_EQ(g_credits_roll.finished, 1);
  EXPECT_EQ(g_list_cue_plays[28], 1u);

  hud_credits_open(true);
  // Ten seconds pass without an end, and the back key below does not finish this form either.
  updates(600);
  EXPECT_EQ(g_credits_roll.finished, 0) << "the static form never finishes";
  tap(VK_ESCAPE);
  EXPECT_EQ(g_credits_roll.finished, 0);
}

TEST_F(HudListsTest, AShortRollFinishesWhenItsClosingLineMeetsTheBandsTop) {
  static const char kText[] = "A\nB\n";
  g_credits_roll.text = kText;
  g_credits_roll.length = 4;
  hud_credits_open(false);
  // Set again after the open, so that the end offset and the frames below work on this text.
  g_credits_roll.text = kText;
  const f32 end = hud_credits_end_offset();
  // At 100/60 units a frame, 50 units take 30 frames, so the loop below has a real scroll to
  // follow.
  ASSERT_GT(end, 50.0f);
  int frames = 0;
  // The limit of 6000 frames, 100 seconds, turns a roll that never ends into a failed assertion
  // instead of a hang.
  while (g_credits_roll.finished == 0 && frames < 6000) {
    update();
    ++frames;
  }
  ASSERT_EQ(g_credits_roll.finished, 1);
  EXPECT_GE(g_credits_roll.scroll, end);
  // One step earlier the scroll was still short of the end, so no frame was wasted after reaching
  // it.
  EXPECT_LT(g_credits_roll.scroll - 100.0f / 60.0f, end) << "finished on the frame it got there";
}

// ---- Display modes --------------------------------------------------------------------------------

class HudModesTest : public HudListsTest {
 protected:
  void SetUp() override {
    HudListsTest::SetUp();
    saved_count_ = g_gfx.mode_count;
    saved_current_ = g_gfx.current_mode;
    saved_full_ = g_gfx.full_screen;
    // Four entries are enough, since SetUp overwrites just the first four modes.
    std::memcpy(saved_modes_, g_gfx.modes, sizeof(saved_modes_));
    g_gfx.mode_count = 4;
    const u16 sizes[4][2] = {{800, 600}, {1024, 768}, {1280, 720}, {1920, 1080}};
    for (u32 i = 0; i < 4; ++i) {
      g_gfx.modes[i] = DisplayMode{};
      std::snprintf(g_gfx.modes[i].label, sizeof(g_gfx.modes[i].label), "%ux%u", sizes[i][0], sizes[i][1]);
      g_gfx.modes[i].width = sizes[i][0];
      g_gfx.modes[i].height = sizes[i][1];
      g_gfx.modes[i].refresh = 60;
    }
    // The current mode is a pointer into the mode array, so the tests compare addresses. TearDown
    // restores the array's contents along with the pointer, and the old mode is then intact again.
    g_gfx.current_mode = &g_gfx.modes[0];
    g_gfx.full_screen = 0;
  }
  void TearDown() override {
    std::memcpy(g_gfx.modes, saved_modes_, sizeof(saved_modes_));
    g_gfx.mode_count = saved_count_;
    g_gfx.current_mode = saved_current_;
    g_gfx.full_screen = saved_full_;
    HudListsTest::TearDown();
  }

 private:
  u16 saved_count_ = 0;
  DisplayMode* saved_current_ = nullptr;
  u8 saved_full_ = 0;
  DisplayMode saved_modes_[4]{};
};

TEST_F(HudModesTest, RowZeroKeepsTheModeAndARowSelectsTheModeBeforeIt) {
  hud_modes_open(0);
  // Four modes and the row that keeps the current one. Row r selects modes[r - 1], so row 3 below
  // gives modes[2], 1280 by 720.
  EXPECT_EQ(g_modes_list.list.count, 5);
  hud_modes_choose(0);
  EXPECT_EQ(g_gfx.current_mode, &g_gfx.modes[0]);
  EXPECT_EQ(g_gfx.full_screen, 0);
  EXPECT_EQ(g_modes_list.done, 1);
  hud_modes_open(1);
  hud_modes_choose(3);
  EXPECT_EQ(g_gfx.current_mode, &g_gfx.modes[2]);
  EXPECT_EQ(g_gfx.full_screen, 1);
  EXPECT_EQ(g_list_cue_plays[26], 2u);
  char text[128];
  // The recommendation is a mode index and not a row: index 1 is 1024 by 768, which appears in row
  // 2 with the extra text.
  g_modes_list.recommended = 1;  // as cached for an adapter of the preset table
  g_modes_list.recommended_cached = 1;
  const u32 n = hud_modes_row_text(2, text, sizeof(text));
  EXPECT_EQ(std::string(text, n), "1024x768 " + lists_row_text(58));
  hud_modes_row_text(3, text, sizeof(text));
  EXPECT_EQ(std::string(text), "1280x720");
  hud_modes_row_text(0, text, sizeof(text));
  EXPECT_EQ(std::string(text), lists_row_text(60));
}

// Row 4 (1920 x 1080) with apply-defaults on an adapter whose preset
// lowers the quality for that size: the preset's flags first, then the
// mode; an adapter without a preset recommends nothing.
TEST_F(HudModesTest, ApplyDefaultsTakesTheAdaptersPresetForTheChosenSize) {
  const GpuDetection saved = g_gpu_detection;
  const u8 flags = g_gfx.display_flags, multisample = g_gfx.multisample_supported;
  u32 entry = 0;
  while (entry < kGpuAdapterEntries && kGpuAdapters[entry].preset != 3) ++entry;
  // An entry past the table would make the detection below meaningless. This assertion stands
  // before the first change to a global, so stopping here leaves nothing to restore.
  ASSERT_LT(entry, kGpuAdapterEntries);
  g_gpu_detection = GpuDetection{kGpuFound, static_cast<u8>(entry)};
  g_gfx.multisample_supported = 1;
  // With every flag set, a change made by the preset is visible, and so is its absence.
  g_gfx.display_flags = 0xFF;
  EXPECT_EQ(hud_modes_recommended(), 2) << "1280 x 720, the preset's size";
  hud_modes_open(0);
  hud_modes_choose(4);
  EXPECT_EQ(g_gfx.display_flags, 0xFF) << "without apply-defaults";
  hud_modes_open(1);
  hud_modes_choose(4);
  EXPECT_EQ(g_gfx.display_flags, kQualityFlags[1]);
  EXPECT_EQ(g_gfx.current_mode, &g_gfx.modes[3]);
  // Clearing the list drops the cached recommendation; otherwise the 2 found above could answer
  // for the new adapter.
  g_modes_list = ModesList{};
  g_gpu_detection = GpuDetection{kGpuUnlisted, 0};
  EXPECT_EQ(hud_modes_recommended(), -1);
  // These three globals are not covered by the fixture's TearDown, so the test restores them
  // itself.
  g_gpu_detection = saved;
  g_gfx.display_flags = flags;
  g_gfx.multisample_supported = multisample;
}

TEST_F(HudModesTest, ConfirmChoosesOnlyAfterTheGate) {
  hud_modes_open(0);
  update();
  key_down(VK_RETURN);
  // The press falls in the second frame, about 0.03 s in. The ten further updates bring the panel
  // past 0.16 s, which is 9.6 frames, before the next press.
  update();
  key_up(VK_RETURN);
  update();
  EXPECT_EQ(g_modes_list.done, 0) << "the panel has not shown for 0.16 s";
  updates(10);
  tap(VK_RETURN);
  EXPECT_EQ(g_modes_list.done, 1);
  EXPECT_EQ(g_modes_list.chosen, 1u);
}

// ---- Bindings -------------------------------------------------------------------------------------

InputSnapshot keys_down(std::initializer_list<u32> keys) {
  InputSnapshot s{};
  // Each word holds 32 keys: 'A' is 65, so it goes into word 65 >> 5 = 2 at bit 65 & 31 = 1.
  for (u32 k : keys) s.keys_current.keys[k >> 5] |= 1u << (k & 31);
  return s;
}

TEST_F(HudListsTest, CaptureTakesOnlyAKeyPressedAloneAfterEverythingIsUp) {
  // Device -1 opens the keyboard's list; a pad list takes its slot number, as in the unplug test.
  hud_binds_open(-1, 0);
  hud_binds_capture_start();
  BindsList& b = g_binds_list;
  InputSnapshot s = keys_down({'A'});
  hud_binds_receiver(nullptr, &s);
  EXPECT_EQ(b.captured, -1) << "the key held when capture began";
  s = keys_down({});
  hud_binds_receiver(nullptr, &s);
  s = keys_down({'A', 'B'});
  hud_binds_receiver(nullptr, &s);
  EXPECT_EQ(b.captured, -1) << "two keys at once";
  // The receiver clears the keys in the snapshot it is given, which is why a fresh one is built
  // before every call.
  for (u32 w : s.keys_current.keys) EXPECT_EQ(w, 0u) << "the game sees no key";
  s = keys_down({'B'});
  hud_binds_receiver(nullptr, &s);
  EXPECT_EQ(b.captured, -1) << "still waiting for every key to be up";
  s = keys_down({});
  hud_binds_receiver(nullptr, &s);
  s = keys_down({'C'});
  hud_binds_receiver(nullptr, &s);
  EXPECT_EQ(b.captured, 'C');
  // A pad list outside the slots does nothing.
  b.device = 9;
  b.captured = -1;
  b.waiting_release = 0;
  s = InputSnapshot{};
  hud_binds_receiver(nullptr, &s);
  EXPECT_EQ(b.captured, -1);
}

TEST_F(HudListsTest, CaptureWalksDownThePageAndStopsAtAnUnboundActionOffIt) {
  // 255 marks a key binding as empty. Actions 0 to 12 start unbound and the later ones hold K, so
  // the walk has gaps both on this page and beyond it.
  for (u32 a = 0; a < kBindActions; ++a) {
    g_input_key_bindings.primary[a][0] = a < 13 ? 255 : static_cast<u8>('K');
    g_input_key_bindings.secondary[a][0] = 255;
  }
  hud_binds_open(-1, 0);  // actions 0, 1, 2, 3, 4, 6
  updates(2);
  BindsList& b = g_binds_list;
  hud_binds_activate(0, 0);
  ASSERT_EQ(b.capturing, 1);
  const u32 page[] = {0, 1, 2, 3, 4, 6};
  for (u32 i = 0; i < 6; ++i) {
    ASSERT_EQ(b.actions[b.list.cursor], page[i]);
    // The receiver's result is written by hand. The update then binds it to the cursor's action
    // and moves the cursor to the next unbound row, which the assertion above checks on the next
    // pass.
    b.captured = static_cast<i16>('A' + i);
    b.waiting_release = 0;
    update();
    EXPECT_EQ(g_input_key_bindings.primary[page[i]][0], 'A' + i);
  }
  EXPECT_EQ(b.capturing, 0) << "action 7 is unbound but on another page";
  EXPECT_EQ(b.bound, 6u);
  // Action 5 was left unbound as well, yet the search answers 7, so it passes over 5 just as the
  // page does.
  EXPECT_EQ(binding_first_unbound_key(), 7u);
}

TEST_F(HudListsTest, AnUnplugDuringCaptureRestoresTheSavedBindings) {
  // Pad slot 0 with a device of row 3 and profile 0; driven without the
  // input step, which would sample the slot again.
  const PadSlot saved_slot = g_pad_slots[0];
  u8 saved_words[4];
  std::memcpy(saved_words, g_slot_device_words[0], 4);
  const i8 saved_profile = g_input_slot_profile[0];
  g_pad_slots[0].connected = 1;
  g_slot_device_words[0][0] = 3;
  g_input_slot_profile[0] = 0;
  // The saved mask of action 7 is 1 << 7 = 128, while the working copy is cleared below. The
  // restore is thus visible as a change from 0 back to 128.
  for (u32 a = 0; a < kBindActions; ++a) g_save.live.keys.profiles[0].masks[a] = 1u << (a % 16);
  g_input_key_bindings.profiles[0].masks[7] = 0;
  hud_binds_open(0, 0);
  HudPanelHeader& h = g_hud_panels.bindings.header;
  // The header is set by hand because hud_binds_update is called directly, without the panel
  // update that would open it.
  h.shown = 1;
  h.changed = 0;
  EXPECT_TRUE(hud_binds_device_ok());
  hud_binds_capture_start();
  g_pad_slots[0].connected = 0;
  hud_binds_update();
  EXPECT_EQ(g_binds_list.done, 1);
  EXPECT_EQ(g_binds_list.restored, 1u);
  EXPECT_EQ(g_input_key_bindings.profiles[0].masks[7], 1u << 7);
  // The receiver has to go with the capture, or it would keep taking the keys after the list has
  // ended.
  EXPECT_EQ(g_binds_list.receiver_added, 0);
  EXPECT_EQ(g_list_cue_plays[28], 1u);
  // The slot goes back to its earlier state before the last part, which needs slot 0 to be without
  // a device.
  g_pad_slots[0] = saved_slot;
  std::memcpy(g_slot_device_words[0], saved_words, 4);
  g_input_slot_profile[0] = saved_profile;
  // A list opened for a slot without a device ends at once.
  hud_binds_open(0, 0);
  h.shown = 1;
  h.changed = 0;
  hud_binds_update();
  EXPECT_EQ(g_binds_list.done, 1);
  EXPECT_EQ(g_list_cue_plays[28], 2u);
}

// ---- Tracks ---------------------------------------------------------------------------------------

TEST_F(HudListsTest, TrackRowsNumberTheirTitlesAndRowsPastTheCountGiveNoResult) {
  // The last two values are the title's string row and the track number. 7 is written as "07: ",
  // and -1 leaves the title without a number.
  static const TrackEntry entries[2] = {{{}, 392, 7}, {{}, 393, -1}};
  hud_tracks_open(entries, 0, 2, true);
  char text[64];
  hud_tracks_row_text(0, text, sizeof(text), nullptr);
  EXPECT_EQ(std::string(text), "07: " + lists_row_text(392));
  hud_tracks_row_text(1, text, sizeof(text), nullptr);
  EXPECT_EQ(std::string(text), lists_row_text(393));
  hud_tracks_row_text(2, text, sizeof(text), nullptr);
  EXPECT_EQ(std::string(text), lists_row_text(458));
  hud_tracks_activate(0, 2);
  // The result is the row plus one, so 0 can mean that nothing was chosen; row 1 gives 2 below.
  EXPECT_EQ(g_tracks_list.result, 0);
  hud_tracks_activate(0, 1);
  EXPECT_EQ(g_tracks_list.result, 2);
  f32 s[2];
  hud_tracks_spacing(2, 100.0f, 20.0f, s);
  EXPECT_FLOAT_EQ(s[0], 12.0f);
  EXPECT_FLOAT_EQ(s[1], 24.0f);
}

// ---- Ship chooser ---------------------------------------------------------------------------------

struct FakeShips {
  i8 loaded = 0;
  i8 shown = -1;
  bool held = false;
  u32 begun = 0, ended = 0;
  f64 clock = 0.0;
};
// Global because the lambdas below capture nothing and so have no other way to reach it. Its
// values outlive a test, so each ship test starts by assigning a new one.
FakeShips g_fake_ships;
const ShipChooserOps kFakeShipOps = {
    [] { return 12u; },
    [](u32) { return i32{392}; },
    [](u32) { return i32{547}; },
    [] { return g_fake_ships.loaded; },
    [](i8 s) { g_fake_ships.shown = s; },
    [] { return g_fake_ships.held; },
    [] {
      // Reporting the switch as held afterwards is what lets the chooser begin it once and not
      // again on later frames.
      g_fake_ships.held = true;
      ++g_fake_ships.begun;
    },
    [] {
      g_fake_ships.held = false;
      ++g_fake_ships.ended;
      return true;
    },
    nullptr,
    &g_fake_ships.clock,
};

TEST_F(HudListsTest, TheShipCursorSkipsLockedShipsInItsDirection) {
  g_fake_ships = FakeShips{};
  g_ship_chooser_ops = &kFakeShipOps;
  // Ship 0 needs no bit, so the cursor has a place to stand even with an empty mask.
  EXPECT_TRUE(hud_ship_unlocked(0, 0));
  EXPECT_FALSE(hud_ship_unlocked(12, ~u64{0})) << "past ship 11 there is no bit";
  hud_ship_open();
  HudList& l = g_ship_chooser.list;
  hud_ship_set_cursor(&l, 1);
  EXPECT_EQ(l.cursor, 0) << "only ship 0";
  hud_ship_set_cursor(&l, 11);
  EXPECT_EQ(l.cursor, 0);
  // Ship n from 1 on uses bit 9 + n - 1, after the nine option bits: ship 3 has bit 11 and ship 7
  // bit 15.
  g_save.live.unlock_mask = (1u << (9 + 2)) | (1u << (9 + 6));  // ships 3 and 7
  hud_ship_set_cursor(&l, 1);
  EXPECT_EQ(l.cursor, 3) << "down from 0";
  EXPECT_EQ(g_fake_ships.shown, 3);
  l.cursor = 0;
  // From 0, a request for 11 is a step up that wrapped. The search goes on through the locked 10,
  // 9 and 8 and stops at 7.
  hud_ship_set_cursor(&l, 11);
  EXPECT_EQ(l.cursor, 7) << "up from 0 wraps to the last unlocked";
  // A pointer names one exact ship, so a locked one is refused and the search for a neighbour does
  // not run.
  l.change = kHudListMovedByPointer;
  hud_ship_set_cursor(&l, 5);
  EXPECT_EQ(l.cursor, 7) << "a pointer choice of a locked ship";
  EXPECT_FLOAT_EQ(hud_ship_spacing(1, 300.0f, 27.0f), 0.0f);
}

TEST_F(HudListsTest, TheSettingFollowsAShrunkPreviewAndASwitchEndsAfterClosing) {
  g_fake_ships = FakeShips{};
  g_ship_chooser_ops = &kFakeShipOps;
  g_save.live.unlock_mask = 1u << (9 + 2);
  hud_ship_open();
  updates(60);
  EXPECT_EQ(g_fake_ships.begun, 1u) << "a switch begun while shown";
  EXPECT_GT(g_ship_chooser.preview, 0.9f) << "the loaded ship is the setting";
  hud_ship_set_cursor(&g_ship_chooser.list, 1);
  ASSERT_EQ(g_ship_chooser.list.cursor, 3);
  // The setting changes once the preview of the old ship has shrunk, and a single frame is too
  // short for that.
  update();
  EXPECT_EQ(g_save.live_options.ship_variant, 0) << "not yet shrunk";
  updates(60);
  EXPECT_EQ(g_save.live_options.ship_variant, 3);
  EXPECT_LT(g_ship_chooser.preview, 0.05f) << "waits for the ship control's swap";
  // The loaded ship now matches the setting, which lets the preview grow again.
  g_fake_ships.loaded = 3;
  updates(60);
  EXPECT_GT(g_ship_chooser.preview, 0.9f);
  // 60 + 1 + 60 + 60 frames have run by now, about 3 seconds, well above the limit of 2.
  EXPECT_GT(g_fake_ships.clock, 2.0) << "the front end's clock";
  g_hud_panels.ships.header.wanted = 0;
  // The loaded ship differs from the setting 3 again, which holds back the end of the switch
  // although the panel is closing.
  g_fake_ships.loaded = 0;
  update();
  EXPECT_EQ(g_fake_ships.ended, 0u) << "the models disagree";
  g_fake_ships.loaded = 3;
  update();
  EXPECT_EQ(g_fake_ships.ended, 1u);
  EXPECT_EQ(g_ship_chooser.switched, 1);
}

}  // namespace
