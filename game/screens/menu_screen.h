#pragma once
// Menu screens: a screen that shows a menu page embeds its list, its title
// row and one item record per item behind its head. It lays its page out
// at init, shows the item signs and the title at its first update after
// every entry, runs the list (or goes back) every frame and sends the
// signs away when it leaves.
#include "engine/ui/menu_list.h"
#include "game/screens/menu_pages.h"
#include "game/screens/screen_stack.h"

struct MenuScreen {
  ScreenClass head;
  MenuList list;
  u16 title;
  u8 signs_shown;
  MenuListItem items[kMenuItemsMax];
};

// Lays the page out (again only when it differs from the one laid out) and
// sets the title; the signs show at the next update.
void screen_menu_lay_out(MenuScreen* screen, const MenuPage* page, u16 title);
// The first update after an entry shows the signs and the title; then
// back or the list.
void screen_menu_update(ScreenClass* self);
// Back (with the sign pool ready): cue 28 and the screen pops; else one
// frame of the list. The root page has nowhere to go back to.
void screen_menu_back_or_run(MenuScreen* screen);
void screen_menu_leave(ScreenClass* self, i32 next);
// Registers a menu screen's record (cleared: no page laid out).
// A screen whose record embeds the menu screen first may ask for more.
MenuScreen* screen_menu_register(ScreenStack* stack, const ScreenOps* ops, u32 size = sizeof(MenuScreen));
// The game's menu-list host: message slots, the description area and the
// back sign's counter, which song play owns (hook 1).
void screen_menu_host_install(void (*back_keep)(u8 frames));
