/*
 * Turns a page of menu items into a column of signs and drives the selection among them. Layout
 * fills the list and item records first, since showing, updating and hiding all read them. Each
 * update steps the selection, adds pick boxes carrying item record addresses, marks the selected
 * sign, then tests confirm. Clicks, hovers and drags come back with such an address and reach the
 * list through the record's owner. Confirm, and clicks on items without their own click callback,
 * share one activation routine, which holds the checks on whether the list may act.
 */
#include "engine/ui/menu_list.h"

#include <cmath>
#include <cstdio>

#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"

u8 g_menu_pointer_owned = 1;
MenuListCounts g_menu_list_counts = {};
Vec4 g_menu_list_click_hit = {};

namespace {

// Null until a host is set, so users test both this pointer and the callback they need. The table
// is not copied and must outlive its use here.
const MenuListHostOps* g_list_host = nullptr;

constexpr f32 kListFirstDelay = 0.25f;
constexpr f32 kListRepeat = 0.1f;
constexpr f32 kListPickDepth = 0.1f;

// Works only for a record inside its owner's items array, because the index is the distance from
// that array's start.
u32 list_index_of(const MenuListItem* item) { return static_cast<u32>(item - item->owner->items); }

// A live sign: made and not yet freed.
MenuSign* list_live_sign(u32 handle) {
  MenuSign* s = ui_sign_lookup(handle);
  return s != nullptr && s->state != 0 ? s : nullptr;
}

// The length of the matrix's x (0) or y (1) axis column.
f32 list_axis_length(const Mat34& m, u32 axis) {
  const f32 x = axis == 0 ? m.r[0].x : m.r[0].y;
  const f32 y = axis == 0 ? m.r[1].x : m.r[1].y;
  const f32 z = axis == 0 ? m.r[2].x : m.r[2].y;
  return std::sqrt(x * x + y * y + z * z);
}

}  // namespace

void ui_list_host_set(const MenuListHostOps* ops) { g_list_host = ops; }

u8 ui_list_layout(void* screen, const MenuPage* page, MenuList* list, MenuListItem* items) {
  *list = MenuList{};
  list->items = items;
  list->page = page;
  list->screen = screen;
  list->selection = 0;
  // One draw from the shared generator seeds a local sequence, so a layout advances the shared one
  // by a single step however many items the page has.
  u32 s = rand_next_u32(&g_frame.random);
  u8 described = 0;
  for (u32 i = 0; i < page->count; ++i) {
    const MenuItem& it = page->items[i];
    u32 edge = 1;  // the last item rises from the bottom
    if (i + 1 < page->count) {
      s = s * 1664525u + 1013904223u;
      edge = 2 + (1 - ((s >> 12) & 1u));  // bit 12 set: from the left
    }
    // Rows descend from first_row: with 0.45 and a step of 0.25, item 2 sits at -0.05. The address
    // of the item's kind is handed over, so the page must stay in place.
    items[i].desc = MenuSignDesc{0, &it.kind, edge, 0.0f, page->first_row - static_cast<f32>(i) * page->row_step,
                                 page->sign_size, it.text_id, it.style};
    items[i].owner = list;
    if (it.description != 0) described = 1;
  }
  list->has_descriptions = described;
  ++g_menu_list_counts.pages_laid_out;
  return described;
}

void ui_list_show_signs(MenuList* list) {
  ui_sign_list_shown();
  for (u32 i = 0; i < list->page->count; ++i) ui_sign_show(&list->items[i].desc, true);
}

void ui_list_hide_signs(MenuList* list, i32 value) {
  // Picks a pattern from 2 to 4.
  g_menu_signs.leave_pattern = static_cast<u8>(2 + rand_next_u32(&g_frame.random) % 3);
  for (u32 i = 0; i < list->page->count; ++i) {
    MenuSign* s = list_live_sign(list->items[i].desc.handle);
    if (s != nullptr) ui_sign_set_state(s, value);
  }
  if (g_list_host != nullptr && g_list_host->describe != nullptr) g_list_host->describe(0, 0, false);
}

bool ui_list_update(MenuList* list) {
  const MenuPage& page = *list->page;
  const i32 count = static_cast<i32>(page.count);
  // 1. Stepping.
  if (count > 1) {
    const i32 step = menu_repeat_step(kMenuActionIncrease, &list->repeat, list->selection, count, kMenuActionDecrease,
                                      kListFirstDelay, kListRepeat);
    if (step != 0) {
      // Adding count keeps the sum from going negative on a step back: with 4 items, selection 0
      // and step -1 give 3.
      list->selection = (count + step + list->selection) % count;
      menu_cue(kMenuCueMove);
      // A pointer resting on another sign would otherwise take the selection straight back;
      // ui_list_hover now waits for it to move.
      g_menu_pointer_owned = 0;
      ++g_menu_list_counts.steps;
    }
  }
  // 2. Dimming and pick boxes.
  for (u32 i = 0; i < page.count; ++i) {
    const MenuItem& it = page.items[i];
    const bool disabled = it.enabled != nullptr && !it.enabled(list->screen, i);
    MenuSign* s = list_live_sign(list->items[i].desc.handle);
    if (s == nullptr) continue;
    ui_sign_set_dimmed(disabled, s);
    const u64 user = reinterpret_cast<u64>(&list->items[i]);
    const UiPickBoxCallbacks first{ui_list_click, ui_list_hover, it.adjust != nullptr ? ui_list_drag : nullptr, user,
                                   0};
    UiPickBoxCallbacks second = first;
    second.id = 1;
    ui_list_pick_boxes(list->items[i].desc.handle, first, &second);
  }
  // 3.
  ui_list_mark_selection(list);
  // 4.
  if (menu_input().pressed(kMenuActionConfirm)) {
    return ui_list_activate_item(static_cast<u32>(list->selection), list);
  }
  return true;
}

void ui_list_mark_selection(MenuList* list) {
  const MenuPage& page = *list->page;
  if (list->selection < 0 || static_cast<u32>(list->selection) >= page.count) return;
  MenuSign* s = list_live_sign(list->items[list->selection].desc.handle);
  if (s != nullptr) s->focused = 1;
  if (g_list_host == nullptr) return;
  if (list->has_descriptions != 0 && g_list_host->describe != nullptr) {
    const u16 row = page.items[list->selection].description;
    // Row 0 means no description, so moving to such an item hides the previous item's text.
    g_list_host->describe(row != 0 ? 2 : 0, row, false);
  }
  if (page.root == 0 && g_list_host->back_keep != nullptr) g_list_host->back_keep(2);
}

bool ui_list_activate_item(u32 index, MenuList* list) {
  if (index >= list->page->count) return true;
  // Comes before the item's own checks, so a blocked list refuses without playing a cue.
  if (!ui_list_may_act()) {
    ++g_menu_list_counts.refused;
    return true;
  }
  const MenuItem& it = list->page->items[index];
  if (it.activate != nullptr && (it.enabled == nullptr || it.enabled(list->screen, index))) {
    ++g_menu_list_counts.activations;
    it.activate(list->screen);
    // The handle is read after the callback returns, so activate must leave the list and its item
    // records in place.
    ui_sign_mark_chosen(list->items[index].desc.handle);
    return false;
  }
  // A value item is driven by dragging, so confirming it is neither counted as refused nor given a
  // cue.
  if (it.adjust == nullptr) {
    ++g_menu_list_counts.refused;
    menu_cue(kMenuCueRefused);
  }
  return true;
}

bool ui_list_may_act() {
  if (g_list_host != nullptr && g_list_host->message_kind != nullptr && g_list_host->message_hide_time != nullptr) {
    static constexpr u32 kOrder[4][2] = {{1, 0}, {1, 1}, {0, 0}, {0, 1}};
    for (const auto& o : kOrder) {
      // A shown message blocks the list only while its layer's hide time is exactly zero.
      if (g_list_host->message_kind(o[0], o[1]) != 0 && g_list_host->message_hide_time(o[0]) == 0.0f) return false;
    }
  }
  return ui_sign_pool_ready();
}

void ui_list_click(u64 user, u32 panel, const UiPickHit& hit) {
  // Stored before the callbacks run, so they can read where the click fell.
  g_menu_list_click_hit = hit.local;
  auto* item = reinterpret_cast<MenuListItem*>(user);
  MenuList* list = item->owner;
  const u32 i = list_index_of(item);
  const MenuItem& it = list->page->items[i];
  if (it.click != nullptr) {
    it.click(list->screen, i, panel);
  } else {
    ui_list_activate_item(i, list);
  }
}

void ui_list_hover(u64 user, bool moved) {
  auto* item = reinterpret_cast<MenuListItem*>(user);
  MenuList* list = item->owner;
  const i32 i = static_cast<i32>(list_index_of(item));
  // A still pointer takes the selection only while it owns it; a moving one always may.
  if (i == list->selection || (!moved && g_menu_pointer_owned == 0)) return;
  list->selection = i;
  g_menu_pointer_owned = 1;
  ++g_menu_list_counts.hovers;
  menu_cue(kMenuCueMove);
}

void ui_list_drag(u64 user, u32 panel, const UiPickHit& hit) {
  auto* item = reinterpret_cast<MenuListItem*>(user);
  MenuList* list = item->owner;
  const u32 i = list_index_of(item);
  const MenuItem& it = list->page->items[i];
  if (it.adjust != nullptr) it.adjust(list->screen, i, panel, hit.local.x, hit.local.y);
}

void ui_list_pick_boxes(u32 handle, const UiPickBoxCallbacks& first, const UiPickBoxCallbacks* second) {
  const MenuSign* s = list_live_sign(handle);
  if (s == nullptr) return;
  Mat34 panels[kMenuSignPanelSlots];
  const u32 n = ui_sign_panel_transforms(s, panels);
  for (u32 p = 0; p < n && p < kMenuSignPanelSlots; ++p) {
    if (p == 1 && second == nullptr) break;
    // The axis lengths become the box's half sizes and must come from the unnormalized matrix,
    // since normalizing removes the scale.
    const Vec4 half{list_axis_length(panels[p], 0), list_axis_length(panels[p], 1), kListPickDepth, 0.0f};
    ui_pick_add(p == 0 ? first : *second, &g_ui_pick_ui, half, math_mat34_normalize_axes(panels[p]));
  }
}

int ui_list_counts_format(char* out, u32 size) {
  const MenuListCounts& c = g_menu_list_counts;
  return std::snprintf(out, size, "menus: pages laid out %u, steps %u, hovers %u, activations %u, refused %u",
                       c.pages_laid_out, c.steps, c.hovers, c.activations, c.refused);
}

void ui_list_reset_for_tests() {
  g_list_host = nullptr;
  g_menu_pointer_owned = 1;
  g_menu_list_counts = MenuListCounts{};
}
