/*
 * Runs the menu screens: registering clears a record, laying out ties it to a page, the next
 * update shows the signs and the title, and leaving hides them. signs_shown carries this state
 * between the calls, so signs are hidden only after they were shown. An update then either pops
 * the screen on back or gives the list one frame. A host table connects the engine's list to the
 * game's messages and description box.
 */
#include "game/screens/menu_screen.h"

#include "engine/input/input.h"
#include "game/screens/hud_panels.h"
#include "game/screens/screen_managers.h"
#include "platform/common/calllog.h"

namespace {

// A message holds the list while it waits to be read or answered; a status
// line (the failure menu's notice) takes no input and leaves the list free.
u32 menu_screen_message_kind(u32 layer, u32 slot) {
  const MessageSlot* s = message_slot(layer, slot);
  return s != nullptr && s->shown.kind != kMessageStatus ? s->shown.kind : 0;
}
f32 menu_screen_hide_time(u32 layer) { return layer < kMessageLayers ? g_message_boxes[layer].hide_time : 1.0f; }
void menu_screen_describe(u32 mode, u32 row, bool bulleted) {
  if (mode == 2) {
    hud_text_box_request_row(1, row, bulleted);
  } else {
    hud_text_box_request_hide(1);
  }
}
MenuListHostOps g_menu_screen_host = {menu_screen_message_kind, menu_screen_hide_time, menu_screen_describe,
                                      nullptr};

}  // namespace

void screen_menu_host_install(void (*back_keep)(u8 frames)) {
  g_menu_screen_host.back_keep = back_keep;
  ui_list_host_set(&g_menu_screen_host);
}

void screen_menu_lay_out(MenuScreen* m, const MenuPage* page, u16 title) {
  m->title = title;
  m->signs_shown = 0;
  // Pages are compared by address. The same page keeps its item records, while the title and
  // signs_shown have already been set anew above.
  if (m->list.page == page) return;
  ui_list_layout(m, page, &m->list, m->items);
}

void screen_menu_update(ScreenClass* self) {
  auto* m = reinterpret_cast<MenuScreen*>(self);
  if (m->list.page == nullptr) return;
  if (m->signs_shown == 0) {
    m->signs_shown = 1;
    ui_list_show_signs(&m->list);
    screen_title_show(m->title);
  }
  screen_menu_back_or_run(m);
}

void screen_menu_back_or_run(MenuScreen* m) {
  if (m->list.page->root == 0 && input_back_pressed() && ui_sign_pool_ready()) {
    plat::calllog_record("screen_menu_back");
    menu_cue(kMenuCueBack);
    ui_list_mark_selection(&m->list);
    screen_stack_pop(m->head.owner);
    return;
  }
  ui_list_update(&m->list);
}

void screen_menu_leave(ScreenClass* self, i32) {
  auto* m = reinterpret_cast<MenuScreen*>(self);
  if (m->signs_shown == 0) return;
  m->signs_shown = 0;
  ui_list_hide_signs(&m->list, 0);
}

MenuScreen* screen_menu_register(ScreenStack* stack, const ScreenOps* ops, u32 size) {
  auto* m = reinterpret_cast<MenuScreen*>(screen_stack_register(stack, ops, size));
  if (m == nullptr) return nullptr;
  // The head is saved across the clear, which would otherwise wipe what screen_stack_register has
  // just set up in it.
  const ScreenClass head = m->head;
  *m = MenuScreen{};
  m->head = head;
  return m;
}
