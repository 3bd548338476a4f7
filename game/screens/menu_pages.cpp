/*
 * Holds the rows of the menu pages as constant arrays and gathers them into one table that the
 * menu screens index by MenuPageId. A row pairs a text number with its callbacks: an action, an
 * enabled test and, at the end, handlers for a click or an adjustment on its value. The screens
 * address rows by position: the gamepad page's toggles are items 1 and 2, the volume page's bars
 * are items 0 and 1, and item i of the graphics page flips display bit i. Moving or inserting a
 * row therefore means changing the code of its screen as well.
 */
#include "game/screens/menu_pages.h"

#include "engine/core/frame_globals.h"
#include "game/screens/song_screens.h"
#include "engine/ui/menu_steppers.h"
#include "game/screens/frontend_screens.h"
#include "game/screens/latency_screens.h"
#include "game/screens/option_screens.h"
#include "platform/common/calllog.h"

// Visible outside this source so that other code can read it. pages_quit adds one each time the
// quit item runs, so the count tells how often quitting was asked for, not whether the frame loop
// has ended.
MenuActionCounts g_menu_action_counts = {};

namespace {

// Enabled tests of screens not built yet: always enabled.
bool pages_enabled(void*, u32) { return true; }
// The main menu's quit: the frame loop ends after this frame.
void pages_quit(void*) {
  // Cue 26 is also the number the option pages play for a chosen item (kOptCueChoose), so quitting
  // sounds like any other choice. It is written as a number because that constant is private to
  // the option screens' source.
  menu_cue(26);
  plat::calllog_record("menu_quit");
  ++g_menu_action_counts.quits;
  // Only raises a request: nothing is torn down here, and the function returns normally, so its
  // caller can go on using the menu, its page and its screen for the rest of the frame. Running
  // the action a second time before the loop looks at the request writes the same 1 again and only
  // raises the count.
  g_frame.quit_request = 1;
}

// main menu (root page)
const MenuItem kMenuPageMainItems[] = {
    {0, 0, 335, fe_main_play, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 337, fe_main_boards, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 333, fe_main_options, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 334, fe_main_extras, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 338, pages_quit, nullptr, 1, 0, 0, nullptr, nullptr},
};
// difficulty
const MenuItem kMenuPageDifficultyItems[] = {
    {0, 0, 339, fe_difficulty_item, pages_enabled, 1, 0, 0, nullptr, nullptr},
    {0, 0, 340, fe_difficulty_item, pages_enabled, 1, 0, 0, nullptr, nullptr},
    {0, 0, 341, fe_difficulty_item, pages_enabled, 1, 0, 0, nullptr, nullptr},
    {0, 0, 342, fe_difficulty_item, pages_enabled, 1, 0, 0, nullptr, nullptr},
    {0, 0, 343, fe_difficulty_item, pages_enabled, 1, 0, 0, nullptr, nullptr},
    {0, 0, 344, fe_difficulty_item, pages_enabled, 1, 0, 0, nullptr, nullptr},
};
// play
const MenuItem kMenuPagePlayItems[] = {
    {0, 0, 329, fe_play_campaign, nullptr, 1, 560, 0, nullptr, nullptr},
    {0, 0, 331, fe_play_challenges, nullptr, 1, 561, 0, nullptr, nullptr},
    {0, 0, 330, fe_play_second, nullptr, 1, 559, 0, nullptr, nullptr},
    {0, 0, 385, fe_play_introduction, nullptr, 1, 562, 0, nullptr, nullptr},
};
// extras A
const MenuItem kMenuPageExtrasAItems[] = {
    {0, 0, 365, fe_extras_toggles, nullptr, 1, 574, 0, nullptr, nullptr},
    {0, 0, 336, fe_extras_gallery, nullptr, 1, 575, 0, nullptr, nullptr},
    {0, 0, 358, fe_extras_turntable, nullptr, 1, 576, 0, nullptr, nullptr},
    {0, 0, 496, fe_extras_ship, nullptr, 1, 577, 0, nullptr, nullptr},
    {0, 0, 457, fe_extras_special, nullptr, 1, 578, 0, nullptr, nullptr},
};
// extras B
const MenuItem kMenuPageExtrasBItems[] = {
    {0, 0, 365, fe_extras_toggles, nullptr, 1, 574, 0, nullptr, nullptr},
    {0, 0, 336, fe_extras_gallery, nullptr, 1, 575, 0, nullptr, nullptr},
    {0, 0, 358, fe_extras_turntable, nullptr, 1, 576, 0, nullptr, nullptr},
    {0, 0, 496, fe_extras_ship, nullptr, 1, 577, 0, nullptr, nullptr},
    {0, 0, 544, fe_extras_credits, nullptr, 1, 579, 0, nullptr, nullptr},
};
// difficulty for boards
const MenuItem kMenuPageBoardsDifficultyItems[] = {
    {0, 0, 339, fe_board_difficulty_item, pages_enabled, 1, 0, 0, nullptr, nullptr},
    {0, 0, 340, fe_board_difficulty_item, pages_enabled, 1, 0, 0, nullptr, nullptr},
    {0, 0, 341, fe_board_difficulty_item, pages_enabled, 1, 0, 0, nullptr, nullptr},
    {0, 0, 342, fe_board_difficulty_item, pages_enabled, 1, 0, 0, nullptr, nullptr},
    {0, 0, 343, fe_board_difficulty_item, pages_enabled, 1, 0, 0, nullptr, nullptr},
    {0, 0, 344, fe_board_difficulty_item, pages_enabled, 1, 0, 0, nullptr, nullptr},
};
// leaderboards
const MenuItem kMenuPageLeaderboardsItems[] = {
    {0, 0, 329, fe_boards_campaign, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 331, fe_boards_challenge, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 438, fe_boards_songs, nullptr, 1, 0, 0, nullptr, nullptr},
};
// options (front end)
const MenuItem kMenuPageOptionsFrontEndItems[] = {
    {0, 0, 345, opt_item_controls, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 346, opt_item_video, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 347, opt_item_volume, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 348, opt_item_gameplay, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 349, opt_item_latency, nullptr, 1, 0, 0, nullptr, nullptr},
};
// options (in song play)
const MenuItem kMenuPageOptionsSongPlayItems[] = {
    {0, 0, 345, opt_item_controls, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 346, opt_item_video, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 347, opt_item_volume, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 348, opt_item_gameplay, nullptr, 1, 0, 0, nullptr, nullptr},
};
// controls
const MenuItem kMenuPageControlsItems[] = {
    {0, 0, 37, opt_item_keyboard, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 38, opt_item_gamepad, opt_enabled_gamepad, 1, 0, 0, nullptr, nullptr},
    {0, 0, 39, opt_item_guitar, opt_enabled_guitar, 1, 0, 0, nullptr, nullptr},
};
// gamepad settings
const MenuItem kMenuPageGamepadItems[] = {
    {0, 0, 40, opt_item_flag, opt_enabled_unbound, 3, 0, 0, nullptr, nullptr},
    {0, 0, 364, opt_item_toggle, opt_enabled_pad_steady, 3, 555, 0, nullptr, nullptr},
    {0, 0, 57, opt_item_toggle, opt_enabled_unbound, 3, 0, 0, nullptr, nullptr},
    {0, 0, 36, opt_item_gamepad_bindings, nullptr, 1, 0, 0, nullptr, nullptr},
};
// guitar settings
const MenuItem kMenuPageGuitarItems[] = {
    {0, 0, 351, opt_item_device_info, nullptr, 1, 552, 0, nullptr, nullptr},
    {0, 0, 362, opt_item_toggle, nullptr, 3, 553, 0, nullptr, nullptr},
    {0, 0, 363, opt_item_toggle, nullptr, 3, 554, 0, nullptr, nullptr},
};
// keyboard settings
const MenuItem kMenuPageKeyboardItems[] = {
    {0, 0, 40, opt_item_flag, opt_enabled_unbound, 3, 0, 0, nullptr, nullptr},
    {0, 0, 36, opt_item_keyboard_bindings, nullptr, 1, 0, 0, nullptr, nullptr},
};
// volume
const MenuItem kMenuPageVolumeItems[] = {
    {0, 0, 358, nullptr, nullptr, 3, 0, 0, opt_click_volume, nullptr},
    {0, 0, 359, nullptr, nullptr, 3, 0, 0, opt_click_volume, nullptr},
};
// gameplay
const MenuItem kMenuPageGameplayItems[] = {
    {0, 0, 350, opt_item_toggle, opt_enabled_ending_idle, 3, 556, 0, nullptr, nullptr},
    {0, 0, 351, opt_item_toggle, nullptr, 3, 557, 0, nullptr, nullptr},
    {0, 0, 352, opt_item_toggle, nullptr, 3, 558, 0, nullptr, nullptr},
    {0, 0, 580, opt_item_toggle, nullptr, 3, 581, 0, nullptr, nullptr},
};
// video
const MenuItem kMenuPageVideoItems[] = {
    {0, 0, 43, opt_item_display, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 48, nullptr, nullptr, 3, 0, 0, nullptr, opt_adjust_preset},
    {0, 0, 55, opt_item_graphics, nullptr, 1, 0, 0, nullptr, nullptr},
};
// graphics
const MenuItem kMenuPageGraphicsItems[] = {
    {0, 0, 44, opt_item_graphics_flag, opt_enabled_multisample, 3, 0, 0, nullptr, nullptr},
    {0, 0, 45, opt_item_graphics_flag, nullptr, 3, 0, 0, nullptr, nullptr},
    {0, 0, 46, opt_item_graphics_flag, nullptr, 3, 0, 0, nullptr, nullptr},
    {0, 0, 56, opt_item_graphics_flag, nullptr, 3, 0, 0, nullptr, nullptr},
    {0, 0, 54, opt_item_graphics_flag, nullptr, 3, 0, 0, nullptr, nullptr},
};
// latency
const MenuItem kMenuPageLatencyItems[] = {
    {0, 0, 282, latency_item_audio, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 283, latency_item_video, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 284, nullptr, nullptr, 3, 0, 0, nullptr, latency_adjust},
    {0, 0, 285, nullptr, nullptr, 3, 0, 0, nullptr, latency_adjust},
};
// pause (the song-play menus' own actions, song_screens.h)
const MenuItem kMenuPagePauseItems[] = {
    {0, 0, 355, song_pause_resume, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 356, song_pause_restart, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 333, song_pause_options, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 338, song_pause_quit, nullptr, 1, 0, 0, nullptr, nullptr},
};
// pause (special rule)
const MenuItem kMenuPagePauseSpecialItems[] = {
    {0, 0, 355, song_pause_resume, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 338, song_pause_quit, nullptr, 1, 0, 0, nullptr, nullptr},
};
// pause under the closing credits: the second entry plays them backwards
// in a loop
const MenuItem kMenuPagePauseCreditsItems[] = {
    {0, 0, 355, song_pause_resume, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 87, song_pause_reverse, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 356, song_pause_restart, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 333, song_pause_options, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 338, song_pause_quit, nullptr, 1, 0, 0, nullptr, nullptr},
};
// failure menu (its first sign reads 356 while time can run back)
const MenuItem kMenuPageFailureItems[] = {
    {0, 0, 357, song_failure_retry, nullptr, 1, 0, 0, nullptr, nullptr},
    {0, 0, 338, song_failure_quit, nullptr, 1, 0, 0, nullptr, nullptr},
};

// Every page: signs 40 units away, the first row at 0.45, rows 0.25 apart.
template <u32 N>
constexpr MenuPage pages_page(const MenuItem (&items)[N], u32 root) {
  // N is deduced from the array, so the item count cannot drift from the rows: the six difficulty
  // rows give 6, the special pause page gives 2. A page may have at most kMenuItemsMax (6) rows,
  // because MenuScreen has room for that many item records. Both difficulty pages already use all
  // six, so a seventh row needs that constant raised first. A root of 1 marks a page with nowhere
  // to go back to; screen_menu_back_or_run tests it before it looks at the back key.
  return MenuPage{items, N, 40.0f, 0.45f, 0.25f, root};
}

}  // namespace

// The rows must stand in the order of MenuPageId, since a page is found by its number alone:
// kMenuPageGamepad is 10, and the eleventh row is the gamepad page. One row too many does not
// compile, but two swapped rows do, and then each screen shows the other's menu. A new page needs
// its enumerator and its row at the same place. The addresses matter too: screen_menu_lay_out
// compares page pointers to see whether a page is already laid out, so screens should point into
// this table and not copy from it.
const MenuPage kMenuPageTable[kMenuPages] = {
    pages_page(kMenuPageMainItems, 1),
    pages_page(kMenuPageDifficultyItems, 0),
    pages_page(kMenuPagePlayItems, 0),
    pages_page(kMenuPageExtrasAItems, 0),
    pages_page(kMenuPageExtrasBItems, 0),
    pages_page(kMenuPageBoardsDifficultyItems, 0),
    pages_page(kMenuPageLeaderboardsItems, 0),
    pages_page(kMenuPageOptionsFrontEndItems, 0),
    pages_page(kMenuPageOptionsSongPlayItems, 0),
    pages_page(kMenuPageControlsItems, 0),
    pages_page(kMenuPageGamepadItems, 0),
    pages_page(kMenuPageGuitarItems, 0),
    pages_page(kMenuPageKeyboardItems, 0),
    pages_page(kMenuPageVolumeItems, 0),
    pages_page(kMenuPageGameplayItems, 0),
    pages_page(kMenuPageVideoItems, 0),
    pages_page(kMenuPageGraphicsItems, 0),
    pages_page(kMenuPageLatencyItems, 0),
    pages_page(kMenuPagePauseItems, 0),
    pages_page(kMenuPagePauseSpecialItems, 0),
    pages_page(kMenuPageFailureItems, 0),
    pages_page(kMenuPagePauseCreditsItems, 0),
};
