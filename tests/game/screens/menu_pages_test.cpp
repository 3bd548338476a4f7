// Every menu page against its table: the items' text rows, kinds,
// descriptions and which callbacks each item has; and the main menu's quit.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/frame_globals.h"
#include "engine/input/input.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_panel_widgets.h"
#include "game/screens/menu_pages.h"
#include "game/screens/song_screens.h"

namespace {

// One item: its row, then letters for what it has: a activate, e enabled
// test, v value kind (3), c click, d adjust (drag); a description row.
struct PagesItemRow {
  u16 text;
  const char* has;
  u16 description;
};
struct PagesPageRow {
  MenuPageId id;
  u32 root;
  std::initializer_list<PagesItemRow> items;
};

const PagesPageRow kPagesExpected[] = {
    {kMenuPageMain, 1, {{335, "a", 0}, {337, "a", 0}, {333, "a", 0}, {334, "a", 0}, {338, "a", 0}}},
    {kMenuPageDifficulty, 0, {{339, "ae", 0}, {340, "ae", 0}, {341, "ae", 0}, {342, "ae", 0}, {343, "ae", 0}, {344, "ae", 0}}},
    {kMenuPagePlay, 0, {{329, "a", 560}, {331, "a", 561}, {330, "a", 559}, {385, "a", 562}}},
    {kMenuPageExtrasA, 0, {{365, "a", 574}, {336, "a", 575}, {358, "a", 576}, {496, "a", 577}, {457, "a", 578}}},
    {kMenuPageExtrasB, 0, {{365, "a", 574}, {336, "a", 575}, {358, "a", 576}, {496, "a", 577}, {544, "a", 579}}},
    {kMenuPageBoardsDifficulty, 0,
     {{339, "ae", 0}, {340, "ae", 0}, {341, "ae", 0}, {342, "ae", 0}, {343, "ae", 0}, {344, "ae", 0}}},
    {kMenuPageLeaderboards, 0, {{329, "a", 0}, {331, "a", 0}, {438, "a", 0}}},
    {kMenuPageOptionsFrontEnd, 0, {{345, "a", 0}, {346, "a", 0}, {347, "a", 0}, {348, "a", 0}, {349, "a", 0}}},
    {kMenuPageOptionsSongPlay, 0, {{345, "a", 0}, {346, "a", 0}, {347, "a", 0}, {348, "a", 0}}},
    {kMenuPageControls, 0, {{37, "a", 0}, {38, "ae", 0}, {39, "ae", 0}}},
    {kMenuPageGamepad, 0, {{40, "aev", 0}, {364, "aev", 555}, {57, "aev", 0}, {36, "a", 0}}},
    {kMenuPageGuitar, 0, {{351, "a", 552}, {362, "av", 553}, {363, "av", 554}}},
    {kMenuPageKeyboard, 0, {{40, "aev", 0}, {36, "a", 0}}},
    {kMenuPageVolume, 0, {{358, "vc", 0}, {359, "vc", 0}}},
    {kMenuPageGameplay, 0, {{350, "aev", 556}, {351, "av", 557}, {352, "av", 558}, {580, "av", 581}}},
    {kMenuPageVideo, 0, {{43, "a", 0}, {48, "vd", 0}, {55, "a", 0}}},
    {kMenuPageGraphics, 0, {{44, "aev", 0}, {45, "av", 0}, {46, "av", 0}, {56, "av", 0}, {54, "av", 0}}},
    {kMenuPageLatency, 0, {{282, "a", 0}, {283, "a", 0}, {284, "vd", 0}, {285, "vd", 0}}},
    {kMenuPagePause, 0, {{355, "a", 0}, {356, "a", 0}, {333, "a", 0}, {338, "a", 0}}},
    {kMenuPagePauseSpecial, 0, {{355, "a", 0}, {338, "a", 0}}},
    {kMenuPageFailure, 0, {{357, "a", 0}, {338, "a", 0}}},
    {kMenuPagePauseCredits, 0, {{355, "a", 0}, {87, "a", 0}, {356, "a", 0}, {333, "a", 0}, {338, "a", 0}}},
};

TEST(MenuPages, EveryPageHoldsItsItemsAsTabled) {
  static_assert(sizeof(kPagesExpected) / sizeof(kPagesExpected[0]) == kMenuPages);
  for (const PagesPageRow& p : kPagesExpected) {
    const MenuPage& page = kMenuPageTable[p.id];
    SCOPED_TRACE("page " + std::to_string(p.id));
    EXPECT_EQ(page.root, p.root);
    EXPECT_EQ(page.sign_size, 40.0f);
    EXPECT_EQ(page.first_row, 0.45f);
    EXPECT_EQ(page.row_step, 0.25f);
    ASSERT_EQ(page.count, p.items.size());
    ASSERT_LE(page.count, kMenuItemsMax);
    u32 i = 0;
    for (const PagesItemRow& e : p.items) {
      const MenuItem& it = page.items[i];
      SCOPED_TRACE("item " + std::to_string(i));
      const std::string has = e.has;
      EXPECT_EQ(it.text_id, e.text);
      EXPECT_EQ(it.style, 0);
      EXPECT_EQ(it.description, e.description);
      EXPECT_EQ(it.kind, has.find('v') != std::string::npos ? 3u : 1u);
      EXPECT_EQ(it.activate != nullptr, has.find('a') != std::string::npos);
      EXPECT_EQ(it.enabled != nullptr, has.find('e') != std::string::npos);
      EXPECT_EQ(it.click != nullptr, has.find('c') != std::string::npos);
      EXPECT_EQ(it.adjust != nullptr, has.find('d') != std::string::npos);
      // The front end's difficulty pages enable every item; the option
      // pages' tests read pads and flags (option_screens_test.cpp).
      if (it.enabled != nullptr && p.id < kMenuPageOptionsFrontEnd) {
        EXPECT_TRUE(it.enabled(nullptr, i));
      }
      ++i;
    }
  }
}

TEST(MenuPages, TheMainMenusQuitSetsTheQuitRequest) {
  const u8 saved = g_frame.quit_request;
  g_frame.quit_request = 0;
  const MenuItem& quit = kMenuPageTable[kMenuPageMain].items[4];
  quit.activate(nullptr);
  EXPECT_EQ(g_frame.quit_request, 1);
  EXPECT_EQ(g_menu_action_counts.quits, 1u);
  // The song-play menus' quits are their screens' own, not the program's.
  EXPECT_EQ(kMenuPageTable[kMenuPagePause].items[3].activate, song_pause_quit);
  EXPECT_EQ(kMenuPageTable[kMenuPagePauseSpecial].items[1].activate, song_pause_quit);
  EXPECT_EQ(kMenuPageTable[kMenuPageFailure].items[1].activate, song_failure_quit);
  g_frame.quit_request = saved;
}

// The swap of the steppers' two directions: a guitar owning menu input
// with the guitar page's toggle (0x10 of the options' flag word); not the
// one-time notice byte's bit 4, not while the save loads, not on a pad.
TEST(MenuPages, TheStepperSwapWantsAGuitarAndTheOptionsToggleOnly) {
  const InputMenuState menu = g_input_menu;
  const PadSlot pad = g_pad_slots[0];
  const u8 device = g_slot_device_words[0][1];
  const u8 load_state = g_save.load_state;
  const u16 flags = g_save.live.option_flags;
  const u8 notices = g_save.live.options.notices_shown;
  hud_menu_input_install();
  g_input_menu.owner = 255;
  g_input_menu.menu_slot = 0;
  g_pad_slots[0].connected = 1;
  const struct {
    u8 device_class, load_state;
    u16 option_flags;
    u8 notices;
    bool swap;
  } kCases[] = {
      {1, kSaveLoadDone, 0x10, 0, true},
      {1, kSaveLoadDone, 0x00, 0x10, false},      // the notice byte's bit 4
      {1, kSaveLoadInFlight, 0x10, 0, false},     // the save still loads
      {0, kSaveLoadDone, 0x10, 0, false},         // a pad, not a guitar
      {1, kSaveLoadDone, 0xEF, 0xFF, false},
  };
  for (const auto& c : kCases) {
    g_slot_device_words[0][1] = c.device_class;
    g_save.load_state = c.load_state;
    g_save.live.option_flags = c.option_flags;
    g_save.live.options.notices_shown = c.notices;
    EXPECT_EQ(menu_input().swap(), c.swap) << static_cast<int>(c.device_class) << " " << c.option_flags;
  }
  menu_input_host_set(nullptr);
  g_input_menu = menu;
  g_pad_slots[0] = pad;
  g_slot_device_words[0][1] = device;
  g_save.load_state = load_state;
  g_save.live.option_flags = flags;
  g_save.live.options.notices_shown = notices;
}

}  // namespace
