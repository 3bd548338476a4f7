#pragma once
// Every menu page of the game, in order, with the items' callbacks. The
// items' actions belong to the screens that act on them (the front end's:
// frontend_screens.h; the option pages': option_screens.h; the latency
// page's: latency_screens.h). The main menu's quit sets the quit request.
#include "engine/ui/menu_list.h"

enum MenuPageId : u32 {
  kMenuPageMain = 0,
  kMenuPageDifficulty,
  kMenuPagePlay,
  kMenuPageExtrasA,
  kMenuPageExtrasB,
  kMenuPageBoardsDifficulty,
  kMenuPageLeaderboards,
  kMenuPageOptionsFrontEnd,
  kMenuPageOptionsSongPlay,
  kMenuPageControls,
  kMenuPageGamepad,
  kMenuPageGuitar,
  kMenuPageKeyboard,
  kMenuPageVolume,
  kMenuPageGameplay,
  kMenuPageVideo,
  kMenuPageGraphics,
  kMenuPageLatency,
  kMenuPagePause,
  kMenuPagePauseSpecial,
  kMenuPageFailure,
  kMenuPagePauseCredits,
  kMenuPages
};
extern const MenuPage kMenuPageTable[kMenuPages];
constexpr u32 kMenuItemsMax = 6;

struct MenuActionCounts {
  u32 quits;         // quit requests set by the main menu
};
extern MenuActionCounts g_menu_action_counts;
