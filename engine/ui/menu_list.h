#pragma once
// Menus are data: a MenuPage lists MenuItems (text, callbacks, display
// kind), and the menu list turns a page into a column of menu signs, one
// per item, and runs it every frame: key and pad stepping with repeat,
// pointer hover, click and drag through pick boxes, activation of the
// selected item, the selected sign's focus, the item's description and
// the shared back sign's counter.
//
// The list sits below the game's screens: the item callbacks take the
// owning screen as an untyped pointer, and the message boxes, the
// description area and the back sign reach it through MenuListHostOps.
// Main thread only; nothing here allocates.
#include "engine/core/types.h"
#include "engine/ui/menu_sign.h"
#include "engine/ui/menu_steppers.h"
#include "engine/ui/ui_pointer.h"

// An item, in its fields' order. The callbacks get the menu screen.
struct MenuItem {
  u8 style;  // the sign's first line image (0 in every item)
  u8 reserved;
  u16 text_id;
  void (*activate)(void* screen);                   // null: a value item driven by the pointer
  bool (*enabled)(void* screen, u32 index);         // null: always enabled
  u32 kind;                                         // 1 button, 3 value item
  u16 description;                                  // the description's text id, 0 none
  u16 zero;
  void (*click)(void* screen, u32 index, u32 half);  // null: a click activates
  // A pointer drag on the item's sign: the half (0 or 1) and the hit point
  // across that panel (x and y from -1 to 1).
  void (*adjust)(void* screen, u32 index, u32 half, f32 x, f32 y);
};
struct MenuPage {
  const MenuItem* items;
  u32 count;
  f32 sign_size;  // the signs' distance, 40.0
  f32 first_row;  // 0.45
  f32 row_step;   // 0.25
  u32 root;       // 1 for the main menu: no back sign
};

struct MenuList;
struct MenuListItem {
  MenuSignDesc desc;
  MenuList* owner;
};
struct MenuList {
  MenuRepeatState repeat;
  MenuListItem* items;
  i32 selection;
  const MenuPage* page;
  void* screen;
  u8 has_descriptions;
};

struct MenuListHostOps {
  // A message slot's shown message kind (0 none) and its layer's
  // message-box hide time.
  u32 (*message_kind)(u32 layer, u32 slot);
  f32 (*message_hide_time)(u32 layer);
  // The description area's request: mode 0 hide, 2 a string-table row.
  void (*describe)(u32 mode, u32 row, bool bulleted);
  // Keeps the shared back sign shown this many frames.
  void (*back_keep)(u8 frames);
};
void ui_list_host_set(const MenuListHostOps* ops);

// 1 while the pointer may take the selection by hovering without moving.
extern u8 g_menu_pointer_owned;

struct MenuListCounts {
  u32 pages_laid_out;
  u32 steps;        // key and pad steps
  u32 hovers;       // selections the pointer took
  u32 activations;  // items activated
  u32 refused;      // activations refused: a message box, a busy pool, a disabled item
};
extern MenuListCounts g_menu_list_counts;

// Fills the list and its item records from the page; 1 when the page has
// descriptions.
u8 ui_list_layout(void* screen, const MenuPage* page, MenuList* list, MenuListItem* items);
void ui_list_show_signs(MenuList* list);
void ui_list_hide_signs(MenuList* list, i32 value);
// One frame; false when an item was activated.
bool ui_list_update(MenuList* list);
void ui_list_mark_selection(MenuList* list);
// False when the item's activate ran.
bool ui_list_activate_item(u32 index, MenuList* list);
bool ui_list_may_act();
void ui_list_click(u64 item, u32 panel, const UiPickHit& hit);
// The local point (x and y from -1 to 1 across the panel) of the last
// click the list took: value items read where on their bar it fell.
extern Vec4 g_menu_list_click_hit;
void ui_list_hover(u64 item, bool moved);
void ui_list_drag(u64 item, u32 panel, const UiPickHit& hit);
// Pick boxes over the sign's panels into the UI list (the second record
// for the second panel; null: the first panel only).
void ui_list_pick_boxes(u32 handle, const UiPickBoxCallbacks& first, const UiPickBoxCallbacks* second);
// The confirm action of the menu pad.
constexpr u32 kMenuActionConfirm = 5;
constexpr u32 kMenuActionIncrease = 2;
constexpr u32 kMenuActionDecrease = 1;
// "menus: pages laid out P, steps S, hovers H, activations A, refused R"
int ui_list_counts_format(char* out, u32 size);
void ui_list_reset_for_tests();
