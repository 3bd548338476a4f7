// The display-mode list, the binding list, the track list and the ship
// chooser, and the lists' passes and run line.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/frame_globals.h"
#include "engine/gfx/device.h"
#include "engine/gfx/video_settings.h"
#include "engine/ui/ui_element_text.h"
#include "engine/ui/level/string_table.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_lists.h"
#include "game/screens/hud_lists_common.h"
#include "platform/common/calllog.h"

// Runs four menu lists whose state sits in the globals below: display modes, bindings, tracks and
// ships. An open call resets a list and marks its panel header wanted and changed. Each update
// steps the header and element, registers pick rectangles for the rows and reads confirm or back,
// while the draw call paints from the same state. Clicks arrive through the pick callbacks with
// the row number. The mode and binding lists report their end in `done` and the track list in
// `result`; the ship chooser clears `wanted` itself. A reset has to detach the binding receiver
// before the globals are overwritten.
ModesList g_modes_list = {};
BindsList g_binds_list = {};
TracksList g_tracks_list = {};
ShipChooser g_ship_chooser = {};
// Null until something installs a table. The table and each entry are tested before use, so with
// no table the chooser has zero ships and draws no preview or description.
const ShipChooserOps* g_ship_chooser_ops = nullptr;

namespace {

// Cursor input, then a pick rectangle per row of `row_height`, `gap`
// apart from `top`, 25 units inside the area's sides.
void panels_list_rows(HudList* list, const UiRect& area, f32 top, f32 row_height, f32 gap, HudHoverFn hover,
                      HudClickFn click) {
  hud_list_cursor_input(list);
  const UiRect a = lists_design(area);
  f32 y = a.y0 + top;
  for (u32 row = 0; row < list->count; ++row) {
    // The row index travels in the callback data and comes back as the second argument of `click`
    // and `hover`. Row 2 with height 23 and no gap starts at a.y0 + top + 46. Draw code must use
    // the same top, height and gap, or clicks land on the wrong row.
    ui_pick_rect_add(UiRect{a.x0 + 25.0f, y, a.x1 - 25.0f, y + row_height, 0, 0},
                     UiPickCallbacks{click, hover, 0, row});
    y += row_height + gap;
  }
}

}  // namespace

// ---- Display-mode list -----------------------------------------------------------------------------

namespace {

constexpr f32 kModesRowHeight = 23.0f;
const UiRect kModesRect = {-400.0f, 130.0f, 400.0f, 680.0f, 10, 10};

u32 modes_row_text_op(HudList*, u32 row, char* out, u32 capacity) { return hud_modes_row_text(row, out, capacity); }
const HudListOps kModesListOps = {nullptr, nullptr, modes_row_text_op, nullptr};

// Truncating copy that always terminates when there is room for a byte, and returns the length
// without the terminator. "1920x1080" into a capacity of 4 gives "192" and returns 3.
u32 modes_copy(char* out, u32 capacity, const char* text) {
  if (capacity == 0) return 0;
  const u32 n = std::min<u32>(static_cast<u32>(std::strlen(text)), capacity - 1);
  std::memcpy(out, text, n);
  out[n] = 0;
  return n;
}

}  // namespace

// Returns an index into g_gfx.modes, or -1 for no recommendation. The answer, -1 included, is
// computed on the first call and kept until hud_lists_reset clears the cache.
i32 hud_modes_recommended() {
  ModesList& m = g_modes_list;
  if (m.recommended_cached == 0) {
    // Width is in the high 16 bits and height in the low 16, so 0x07800438 means 1920 by 1080.
    const u32 r = gfx_default_resolution_for_gpu();
    // Only an adapter of the preset table recommends a mode.
    m.recommended = g_gpu_detection.state == kGpuFound
                        ? gfx_find_nearest_mode(static_cast<int>(r >> 16), static_cast<int>(r & 0xFFFF))
                        : -1;
    m.recommended_cached = 1;
  }
  return m.recommended;
}

// Row 0 is a fixed entry from the string table and row r shows mode r - 1. A row past the last
// mode gives empty text.
u32 hud_modes_row_text(u32 row, char* out, u32 capacity) {
  if (row == 0) {
    const char* t = text_string_get(60);
    return modes_copy(out, capacity, t != nullptr ? t : "");
  }
  const u32 index = row - 1;
  if (index >= g_gfx.mode_count) return modes_copy(out, capacity, "");
  const char* label = g_gfx.modes[index].label;
  if (static_cast<i32>(index) == hud_modes_recommended()) {
    const char* mark = text_string_get(58);
    const int n = std::snprintf(out, capacity, "%s %s", label, mark != nullptr ? mark : "");
    // snprintf returns the length it wanted, not what it stored, so the result is cut to capacity
    // - 1: a wanted length of 12 in a buffer of 8 returns 7. Zero capacity returns 0.
    return n < 0 ? 0u : std::min<u32>(static_cast<u32>(n), capacity != 0 ? capacity - 1 : 0);
  }
  return modes_copy(out, capacity, label);
}

void hud_modes_open(u32 apply_defaults) {
  plat::calllog_record("hud_modes_open");
  ModesList& m = g_modes_list;
  m.list = HudList{};
  m.list.ops = &kModesListOps;
  // One extra row for the fixed entry at the top. The count is a u8, so 300 modes give 255 rows,
  // reaching mode 253, instead of a wrapped count.
  m.list.count = static_cast<u8>(std::min<u32>(g_gfx.mode_count + 1u, 255u));
  m.done = 0;
  m.apply_defaults = apply_defaults;
  HudPanel& p = g_hud_panels.display_modes;
  p.rects[0] = kModesRect;
  p.header.wanted = 1;
  p.header.changed = 1;
}

// Shared by pointer clicks and the confirm button. Row 3 selects mode 2; row 0 passes -1 with a
// false flag, and skips the defaults because it has no mode to take a pixel count from.
void hud_modes_choose(u32 row) {
  ModesList& m = g_modes_list;
  if (m.apply_defaults != 0 && row != 0 && row - 1 < g_gfx.mode_count) {
    const DisplayMode& d = g_gfx.modes[row - 1];
    // The defaults are picked by pixel count, so 1920 by 1080 passes 2073600.
    gfx_gpu_defaults_apply(static_cast<u32>(d.width) * d.height);
  }
  gfx_select_display_mode(static_cast<int>(row) - 1, row != 0);
  lists_cue(26);
  m.done = 1;
  ++m.chosen;
}

void hud_modes_activate(u64, u32 row) { hud_modes_choose(row); }
void hud_modes_hover(u64, u32 row, const UiRect&, bool forced) { lists_hover(&g_modes_list.list, row, forced); }

void hud_modes_update() {
  plat::calllog_record("display_mode_list_update");
  ModesList& m = g_modes_list;
  HudPanelHeader& h = g_hud_panels.display_modes.header;
  // Taken before the header goes to lists_visible_step, so it tells whether this update began with
  // the panel freshly changed. Confirm is ignored in such an update.
  const bool held = h.changed != 0;
  if (!lists_visible_step(&h)) return;
  lists_element_step(&m.element, kModesRect, h.hide_time);
  // Once a choice or back has set `done`, the element still steps so the panel can finish hiding,
  // but no rows are offered and no input is read.
  if (m.done != 0) return;
  g_menu_hold_countdown = 2;
  m.list.row_height = kModesRowHeight;
  panels_list_rows(&m.list, kModesRect, 25.0f, kModesRowHeight, 0.0f, hud_modes_hover, hud_modes_activate);
  // Confirm also waits until the panel has been shown for more than 0.16. Back, below, has no such
  // wait.
  if (!held && lists_shown_for(h) > 0.16 && lists_confirm_pressed()) {
    hud_modes_choose(m.list.cursor);
    return;
  }
  if (lists_back_pressed()) {
    lists_cue(28);
    m.done = 1;
  }
}

void hud_modes_draw() {
  if (g_hud_panels.display_modes.header.shown == 0) return;
  plat::calllog_record("display_mode_list_draw");
  ModesList& m = g_modes_list;
  HudListFrame f{};
  if (!hud_list_frame_begin(m.element, &f, kModesRect, 27.0f)) return;
  hud_list_draw(kModesRect, &m.list, f.state, 1, lists_style(27.0f));
}

// ---- Binding list ----------------------------------------------------------------------------------

namespace {

// The pages' actions (keyboard, pad): movement and fire, then the rest.
constexpr u8 kBindsPage0Keys[] = {0, 1, 2, 3, 4, 6};
// Values index kBindsActionNames. The split differs by device: action 18 is on this first pad page
// but on the last keyboard page. Across its four pages each device covers every action except 5.
constexpr u8 kBindsPage0Pad[] = {0, 1, 2, 3, 4, 6, 18};
constexpr u8 kBindsPage1Keys[] = {7, 8, 9, 10, 11, 12};
constexpr u8 kBindsPage1Pad[] = {7, 8, 9, 10, 11, 12, 13};
constexpr u8 kBindsPage2Keys[] = {13, 14, 15, 16};
constexpr u8 kBindsPage2Pad[] = {14, 15, 16, 17};
constexpr u8 kBindsPage3Keys[] = {17, 18, 19, 20};
constexpr u8 kBindsPage3Pad[] = {19, 20};

// The actions' names in the name column.
const char* const kBindsActionNames[kBindActions] = {
    "Lane left", "Lane right", "Fire",       "Rewind",     "Shield",     "Menu",      "Up",
    "Down",      "Left",       "Right",      "Confirm",    "Back",       "Pause",     "Select",
    "Lane 1",    "Lane 2",     "Lane 3",     "Lane 4",     "Lane 5",     "Zoom in",   "Zoom out",
};

// One buffer serves both keyboard and pad texts, so it matches only the device last refreshed.
// binds_refresh_texts has to run after a device change or a new binding.
char g_binds_texts[2048];

f32 binds_text_size() { return g_binds_list.pad_list != 0 ? 24.0f : 30.0f; }

UiRect binds_rect() { return UiRect{20.0f, 130.0f, -20.0f, 680.0f, 2, 6}; }

void binds_receiver_frame(InputReceiver* self, InputSnapshot* snapshot) { hud_binds_receiver(self, snapshot); }

// The flag makes repeated calls harmless. The receiver is a member of g_binds_list, so it must be
// taken off the input chain before that object is overwritten.
void binds_receiver_remove() {
  BindsList& b = g_binds_list;
  if (b.receiver_added != 0) input_receiver_remove(&b.receiver.base);
  b.receiver_added = 0;
}

void binds_refresh_texts() {
  BindsList& b = g_binds_list;
  if (b.device < 0) {
    binding_key_texts(b.texts, g_binds_texts);
  } else {
    binding_button_texts(static_cast<u32>(b.device), g_binds_texts, b.texts);
  }
}

// Copies the whole saved block over the live bindings, so every change made since that image is
// undone, not just the last one. Returns false and changes nothing when there is no live image.
bool binds_restore_saved() {
  const SaveImage* image = save_image_live();
  if (image == nullptr) return false;
  std::memcpy(&g_input_key_bindings, &image->keys, sizeof(KeyBindingBlock));
  return true;
}

u32 binds_first_unbound() {
  const BindsList& b = g_binds_list;
  if (b.device < 0) return binding_first_unbound_key();
  const i8 profile = g_input_slot_profile[b.device];
  return profile >= 0 ? binding_first_unbound_button(static_cast<u32>(profile)) : kBindNone;
}

// One step of a running capture. hud_binds_receiver records the press in `captured`; this function
// turns it into a binding, then moves on to another unbound row of the page or ends the capture.
void binds_capture_update() {
  BindsList& b = g_binds_list;
  if (!hud_binds_device_ok()) {
    lists_cue(28);
    // The pad was lost in mid-capture. If that leaves an action with no button, the saved bindings
    // come back, so the player isn't left with a half-finished set.
    if (binds_first_unbound() != kBindNone && binds_restore_saved()) ++b.restored;
    binds_receiver_remove();
    b.capturing = 0;
    b.done = 1;
    return;
  }
  if (lists_back_pressed()) {
    lists_cue(28);
    binds_receiver_remove();
    b.capturing = 0;
    return;
  }
  b.claim = input_claim(b.claim, g_input_menu.root_claim, static_cast<i8>(kBindsClaimValue));
  // `captured` is filled on the press, but the binding waits for the release. Acting while the
  // button is still down would let the same press reach the menu once the receiver is gone.
  if (b.captured < 0 || b.waiting_release != 0) return;
  lists_cue(26);
  // A cursor outside the page gives kBindNone, which the range checks below keep from being
  // written.
  const u32 action = b.list.cursor < b.action_count ? b.actions[b.list.cursor] : kBindNone;
  u32 next = kBindNone;
  if (b.device < 0) {
    if (action < kBindActions) binding_key_set(action, static_cast<u32>(b.captured));
    next = binding_first_unbound_key();
  } else {
    const i8 profile = g_input_slot_profile[b.device];
    if (profile >= 0) {
      // `captured` is a bit index while the binding takes a mask: index 4 becomes 0x10.
      if (action < kBindActions) binding_button_set(static_cast<u32>(profile), action, 1u << b.captured);
      next = binding_first_unbound_button(static_cast<u32>(profile));
    }
  }
  ++b.bound;
  binds_refresh_texts();
  for (u32 row = 0; row < b.action_count; ++row) {
    // Capture continues only if the next unbound action is on this page. The cursor jumps to its
    // row and a fresh release is awaited. An unbound action on another page, or none at all, falls
    // through and ends the capture.
    if (b.actions[row] == next) {
      b.list.cursor = static_cast<u8>(row);
      b.waiting_release = 1;
      b.captured = -1;
      return;
    }
  }
  binds_receiver_remove();
  b.capturing = 0;
}

}  // namespace

// sizeof serves as the element count here only because the action arrays hold u8; a wider element
// type would break the counts.
const BindPage kBindingPages[kBindPages] = {
    {{kBindsPage0Keys, sizeof(kBindsPage0Keys)}, {kBindsPage0Pad, sizeof(kBindsPage0Pad)}},
    {{kBindsPage1Keys, sizeof(kBindsPage1Keys)}, {kBindsPage1Pad, sizeof(kBindsPage1Pad)}},
    {{kBindsPage2Keys, sizeof(kBindsPage2Keys)}, {kBindsPage2Pad, sizeof(kBindsPage2Pad)}},
    {{kBindsPage3Keys, sizeof(kBindsPage3Keys)}, {kBindsPage3Pad, sizeof(kBindsPage3Pad)}},
};

f32 hud_binds_row_height() { return g_binds_list.pad_list != 0 ? 24.0f : 30.0f; }

// The keyboard always passes. A pad must still be connected and have the type word noted when the
// list opened, so swapping in a different kind of pad on the same slot fails too.
bool hud_binds_device_ok() {
  const BindsList& b = g_binds_list;
  if (b.device < 0) return true;
  if (b.device >= static_cast<i8>(kPadSlots)) return false;
  return g_pad_slots[b.device].connected != 0 && g_slot_device_words[b.device][0] == b.device_type;
}

// A negative device opens the keyboard list, and any other opens the pad list for that slot. Safe
// to call on an open list, since everything a capture uses is set back first.
void hud_binds_open(i32 device, u32 page) {
  plat::calllog_record("hud_binds_open");
  BindsList& b = g_binds_list;
  // Must come before `capturing` is cleared below, or a receiver from an interrupted capture would
  // stay on the input chain.
  binds_receiver_remove();
  // Clamped before narrowing to i8: a device of 300 becomes 127, where a plain cast would give 44
  // and point at another slot.
  b.device = static_cast<i8>(device < 0 ? -1 : std::min<i32>(device, 127));
  b.pad_list = device >= 0 ? 1 : 0;
  b.device_index = 0;
  b.device_type = 255;
  if (device >= 0 && device < static_cast<i32>(kPadSlots)) {
    b.device_index = static_cast<u8>(device);
    b.device_type = g_slot_device_words[device][0];
  }
  // Page numbers wrap, so with four pages, page 5 opens page 1.
  const BindPage& p = kBindingPages[page % kBindPages];
  const BindActionList& l = b.pad_list != 0 ? p.pad : p.keyboard;
  b.actions = l.actions;
  b.action_count = l.count;
  binds_refresh_texts();
  const TextStyle s = lists_style(binds_text_size());
  f32 widest = 0.0f;
  // The name column is as wide as the page's longest name, measured in the size used for drawing.
  // It has to be measured again whenever the page or device changes.
  for (u32 i = 0; i < b.action_count; ++i) {
    const char* name = kBindsActionNames[b.actions[i]];
    f32 h = 0.0f;
    widest = std::max(widest, hud_text_measure(&h, name, static_cast<u32>(std::strlen(name)), s));
  }
  if (b.pad_list != 0) widest = std::max(widest, lists_line_height(binds_text_size()) + 10.0f);
  b.name_width = widest;
  b.pitch = hud_binds_row_height();
  b.capturing = 0;
  b.waiting_release = 0;
  b.captured = -1;
  b.done = 0;
  // No ops are set on this list; hud_binds_draw paints the rows itself and doesn't go through
  // hud_list_draw.
  b.list = HudList{};
  b.list.count = b.action_count;
  HudPanel& panel = g_hud_panels.bindings;
  panel.rects[0] = binds_rect();
  panel.header.wanted = 1;
  panel.header.changed = 1;
}

// Starts with `waiting_release` set, because the confirm or click that began the capture may still
// be down and would otherwise be bound at once.
void hud_binds_capture_start() {
  BindsList& b = g_binds_list;
  b.capturing = 1;
  b.waiting_release = 1;
  b.captured = -1;
  b.claim = input_claim(b.claim, g_input_menu.root_claim, static_cast<i8>(kBindsClaimValue));
  b.receiver.base = InputReceiver{binds_receiver_frame, nullptr, nullptr, 0};
  // The flag is set only when the add succeeds, and it keeps a second start from adding the same
  // receiver twice.
  if (b.receiver_added == 0 && input_receiver_add(&b.receiver.base, b.claim, kBindsPriority)) b.receiver_added = 1;
}

// Records one press for the list's device, then blanks that device in the snapshot. Other devices
// pass through untouched.
void hud_binds_receiver(InputReceiver*, InputSnapshot* s) {
  BindsList& b = g_binds_list;
  if (s == nullptr || b.capturing == 0) return;
  if (b.device < 0) {
    KeyboardState& k = s->keys_current;
    const i32 first = input_first_key_down(k.keys);
    if (b.waiting_release == 0 && first >= 0) {
      // Keys are bits in 32-bit words: key 70 is word 2, bit 6. Clearing the first key found and
      // searching again shows whether a second is down; only a lone key is captured.
      k.keys[first >> 5] &= ~(1u << (first & 31));
      if (input_first_key_down(k.keys) < 0) b.captured = static_cast<i16>(first);
    }
    // Stays 1 while anything is down. A held key is therefore captured once, and keys added before
    // the release don't replace it.
    b.waiting_release = first >= 0 ? 1 : 0;
    // Both frames are cleared, so the snapshot shows neither a held key nor a press or release
    // edge.
    std::memset(s->keys_current.keys, 0, sizeof(s->keys_current.keys));
    std::memset(s->keys_previous.keys, 0, sizeof(s->keys_previous.keys));
    return;
  }
  if (b.device >= static_cast<i8>(kPadSlots)) return;
  PadState& p = s->pads[b.device].current;
  const u32 buttons = p.buttons;
  // Exactly one button must be down. A mask of 0x10 gives index 4; 0x11 is a chord and is ignored.
  if (b.waiting_release == 0 && std::popcount(buttons) == 1) b.captured = static_cast<i16>(std::countr_zero(buttons));
  b.waiting_release = buttons != 0 ? 1 : 0;
  p.buttons = 0;
  s->pads[b.device].previous.buttons = 0;
}

void hud_binds_activate(u64, u32 row) {
  BindsList& b = g_binds_list;
  // During a capture the cursor marks the row being bound, so a click mustn't move it. Hover is
  // blocked for the same reason.
  if (b.capturing != 0 || row >= b.list.count) return;
  b.list.cursor = static_cast<u8>(row);
  lists_cue(26);
  hud_binds_capture_start();
}

void hud_binds_hover(u64, u32 row, const UiRect&, bool forced) {
  if (g_binds_list.capturing == 0) lists_hover(&g_binds_list.list, row, forced);
}

void hud_binds_update() {
  plat::calllog_record("binding_list_update");
  BindsList& b = g_binds_list;
  HudPanelHeader& h = g_hud_panels.bindings.header;
  const bool held = h.changed != 0;
  if (!lists_visible_step(&h)) return;
  lists_element_step(&b.element, binds_rect(), h.hide_time);
  if (b.done != 0) return;
  g_menu_hold_countdown = 2;
  // Capture takes over the whole update: no rows are offered and the cursor input isn't read, so
  // the target row stays put.
  if (b.capturing != 0) {
    binds_capture_update();
    return;
  }
  panels_list_rows(&b.list, binds_rect(), 25.0f, hud_binds_row_height(), 0.0f, hud_binds_hover, hud_binds_activate);
  if (!hud_binds_device_ok()) {
    lists_cue(28);
    b.done = 1;
    return;
  }
  // The update in which the panel opens reads neither back nor confirm, so the press that opened
  // the list can't act on it as well.
  if (held) return;
  if (lists_back_pressed()) {
    b.done = 1;
  } else if (lists_confirm_pressed()) {
    lists_cue(26);
    hud_binds_capture_start();
  }
}

void hud_binds_capture_frame(const UiRect& row, const UiDrawState* state, f32 y) {
  const UiRect r = lists_design(row);
  hud_highlight_frame_draw(lists_style(binds_text_size()), state, 1,
                           UiRect{r.x0, y, r.x1, y + hud_binds_row_height(), 0, 0});
}

void hud_binds_draw() {
  if (g_hud_panels.bindings.header.shown == 0) return;
  plat::calllog_record("binding_list_draw");
  BindsList& b = g_binds_list;
  HudListFrame f{};
  if (!hud_list_frame_begin(b.element, &f, binds_rect(), binds_text_size())) return;
  const UiRect a = lists_design(binds_rect());
  const TextStyle s = lists_style(binds_text_size());
  // The 25 unit top and the `pitch` step match the values hud_binds_update gives panels_list_rows;
  // change them together.
  f32 y = a.y0 + 25.0f;
  for (u32 row = 0; row < b.action_count; ++row, y += b.pitch) {
    const u32 action = b.actions[row];
    const char* name = kBindsActionNames[action];
    ui_text_draw(name, static_cast<u32>(std::strlen(name)), UiRect{a.x0 + 25.0f, y, a.x0 + 25.0f + b.name_width,
                 y + b.pitch, 0, 0}, f.state, 1, s, a);
    const UiRect value{a.x0 + 50.0f + b.name_width, y, a.x1 - 25.0f, y + b.pitch, 0, 0};
    // The row being captured shows the prompt and a highlight frame in place of its current
    // binding. Elsewhere an action with null text leaves the value column empty.
    if (b.capturing != 0 && row == b.list.cursor) {
      lists_row_draw(kBindsCaptureRow, value, f.state, s, s.params.colour);
      hud_binds_capture_frame(binds_rect(), f.state, y);
    } else if (b.texts[action] != nullptr) {
      ui_text_draw(b.texts[action], static_cast<u32>(std::strlen(b.texts[action])), value, f.state, 1, s, a);
    }
  }
}

// ---- Track list ------------------------------------------------------------------------------------

namespace {

constexpr f32 kTracksRowHeight = 23.0f;

void tracks_spacing_op(HudList* list, f32 out[2], f32) {
  const UiRect a = lists_design(g_tracks_list.rect);
  hud_tracks_spacing(list->count, a.y1 - a.y0, kTracksRowHeight, out);
}
u32 tracks_row_text_op(HudList*, u32 row, char* out, u32 capacity) {
  u32 colour = 0;
  return hud_tracks_row_text(row, out, capacity, &colour);
}
void tracks_set_cursor_op(HudList* list, u32 row) { hud_list_set_cursor_default(list, row); }
const HudListOps kTracksListOps = {tracks_set_cursor_op, tracks_spacing_op, tracks_row_text_op, nullptr};

}  // namespace

// Shares the free height as n + 3 equal parts: one between neighbouring rows, two above the first
// and two below the last. Ten rows of 23 in a height of 360 leave 130, so the gap is 10 and the
// top margin 20. Zero rows divide by 3, not by zero.
void hud_tracks_spacing(u32 rows, f32 height, f32 row_height, f32 out[2]) {
  const f32 n = static_cast<f32>(rows);
  const f32 s = (height - n * row_height) / (n + 3.0f);
  out[0] = s;
  out[1] = 2.0f * s;
}

u32 hud_tracks_row_text(u32 row, char* out, u32 capacity, u32* colour) {
  const TracksList& t = g_tracks_list;
  if (colour != nullptr) *colour = hud_text_style.params.colour;
  if (capacity == 0) return 0;
  int n = 0;
  // A row at or past `count`, or a null entry table, gets string 458 instead of a title.
  if (row < t.count && t.entries != nullptr) {
    const TrackEntry& e = t.entries[row];
    const char* title = text_string_get(e.title_row);
    if (title == nullptr) title = "";
    // A negative number means the title stands alone. Number 7 with the title "Dawn" prints "07:
    // Dawn".
    n = e.number < 0 ? std::snprintf(out, capacity, "%s", title)
                     : std::snprintf(out, capacity, "%02i: %s", static_cast<int>(e.number), title);
  } else {
    const char* locked = text_string_get(458);
    n = std::snprintf(out, capacity, "%s", locked != nullptr ? locked : "");
  }
  return n < 0 ? 0u : std::min<u32>(static_cast<u32>(n), capacity - 1);
}

void hud_tracks_open(const TrackEntry* entries, u32 cursor, u32 count, bool right_side) {
  plat::calllog_record("hud_tracks_open");
  TracksList& t = g_tracks_list;
  // The pointer is kept and the entries aren't copied, so the caller's array must outlive the
  // list.
  t.entries = entries;
  t.count = static_cast<u8>(std::min<u32>(count, 255));
  t.list = HudList{};
  t.list.ops = &kTracksListOps;
  t.list.count = t.count;
  t.list.cursor = static_cast<u8>(std::min<u32>(cursor, 255));
  // 0 means still open, 1 is back and 2 is a chosen track, whose row is in the list's cursor.
  t.result = 0;
  t.rect = right_side ? UiRect{-425.0f, 110.0f, -25.0f, 700.0f, 6, 6} : UiRect{25.0f, 110.0f, 425.0f, 700.0f, 2, 2};
  HudPanel& p = g_hud_panels.tracks;
  p.rects[0] = t.rect;
  p.header.wanted = 1;
  p.header.changed = 1;
}

void hud_tracks_activate(u64, u32 row) {
  TracksList& t = g_tracks_list;
  t.list.cursor = static_cast<u8>(std::min<u32>(row, 255));
  // A row beyond the entries leaves the result at 0, so the list simply stays open.
  t.result = row < t.count ? 2 : 0;
}

void hud_tracks_hover(u64, u32 row, const UiRect&, bool forced) { lists_hover(&g_tracks_list.list, row, forced); }

void hud_tracks_update() {
  plat::calllog_record("track_list_update");
  TracksList& t = g_tracks_list;
  HudPanelHeader& h = g_hud_panels.tracks.header;
  const bool held = h.changed != 0;
  if (!lists_visible_step(&h)) return;
  lists_element_step(&t.element, t.rect, h.hide_time);
  if (t.result != 0) return;
  f32 spacing[2] = {0.0f, 0.0f};
  tracks_spacing_op(&t.list, spacing, 0.0f);
  panels_list_rows(&t.list, t.rect, spacing[1], kTracksRowHeight, spacing[0], hud_tracks_hover, hud_tracks_activate);
  const UiRect a = lists_design(t.rect);
  // The wait before buttons count grows with the panel's width: an area 400 wide needs 0.08.
  // Pointer clicks are registered above and don't wait.
  if (held || lists_shown_for(h) < 0.0002 * static_cast<f64>(a.x1 - a.x0)) return;
  if (lists_confirm_pressed()) {
    t.result = t.list.cursor < t.count ? 2 : 0;
  } else if (lists_back_pressed()) {
    t.result = 1;
  }
}

void hud_tracks_draw() {
  if (g_hud_panels.tracks.header.shown == 0) return;
  plat::calllog_record("track_list_draw");
  TracksList& t = g_tracks_list;
  HudListFrame f{};
  if (!hud_list_frame_begin(t.element, &f, t.rect, kTracksRowHeight)) return;
  t.list.row_height = kTracksRowHeight;
  hud_list_draw(t.rect, &t.list, f.state, 1, lists_style(kTracksRowHeight));
}

// ---- Ship chooser ----------------------------------------------------------------------------------

namespace {

constexpr f32 kShipRowHeight = 27.0f;
constexpr f32 kShipSpringRate = 20.0f;
constexpr f32 kShipPi = 3.14159265f;
const UiRect kShipListRect = {20.0f, 130.0f, 310.0f, -20.0f, 2, 18};
const UiRect kShipDescriptionRect = {320.0f, -180.0f, -45.0f, -20.0f, 18, 22};

u32 ship_count() {
  const ShipChooserOps* ops = g_ship_chooser_ops;
  return ops != nullptr && ops->count != nullptr ? std::min<u32>(ops->count(), 255) : 0u;
}

// With no live save image the word is 0, which leaves only ship 0 unlocked.
u64 ship_unlock_word() {
  const SaveImage* image = save_image_live();
  return image != nullptr ? image->unlock_mask : 0u;
}

u8 ship_setting() { return g_save.live_options.ship_variant; }

bool ship_switch_held() {
  const ShipChooserOps* ops = g_ship_chooser_ops;
  return ops != nullptr && ops->switch_held != nullptr && ops->switch_held();
}

// -1 when the table can't tell. For settings up to 127 that never equals the setting, so the
// preview isn't grown and the switch isn't ended.
i8 ship_loaded() {
  const ShipChooserOps* ops = g_ship_chooser_ops;
  return ops != nullptr && ops->loaded != nullptr ? ops->loaded() : i8{-1};
}

void ship_spacing_op(HudList* list, f32 out[2], f32) {
  const UiRect a = lists_design(kShipListRect);
  out[0] = hud_ship_spacing(list->count, a.y1 - a.y0, kShipRowHeight);
  out[1] = 25.0f;
}
u32 ship_row_text_op(HudList*, u32 row, char* out, u32 capacity) {
  u32 colour = 0;
  return hud_ship_row_text(row, out, capacity, &colour);
}
void ship_margins_op(HudList*, f32 out[4]) {
  f32 m[2] = {0.0f, 0.0f};
  hud_ship_margins(kShipRowHeight, m);
  out[0] = out[2] = m[0];
  out[1] = out[3] = m[1];
}
const HudListOps kShipListOps = {hud_ship_set_cursor, ship_spacing_op, ship_row_text_op, ship_margins_op};

}  // namespace

bool hud_ship_unlocked(u32 ship, u64 unlock_word) {
  if (ship == 0) return true;
  // Ships 1-11 have bits 9-19; later ships have none.
  if (ship > 11) return false;
  // Ship 3 tests bit 9 + 3 - 1 = 11.
  return ((unlock_word >> (9 + ship - 1)) & 1u) != 0;
}

f32 hud_ship_spacing(u32 rows, f32 height, f32 row_height) {
  // One row has no gap to share out.
  if (rows < 2) return 0.0f;
  const f32 n = static_cast<f32>(rows);
  // The 50 is a margin of 25 above and below, matching the top offset from ship_spacing_op. Six
  // rows of 27 in a height of 312 leave 100 for five gaps, 20 each.
  return (height - n * row_height - 50.0f) / (n - 1.0f);
}

u32 hud_ship_row_text(u32 row, char* out, u32 capacity, u32* colour) {
  if (capacity == 0) return 0;
  const ShipChooserOps* ops = g_ship_chooser_ops;
  const bool unlocked = hud_ship_unlocked(row, ship_unlock_word());
  // A locked ship shows string 458 in dark grey instead of its name. A negative name row gives
  // empty text.
  i32 text_row = 458;
  if (unlocked && ops != nullptr && ops->name_row != nullptr) text_row = ops->name_row(row);
  if (colour != nullptr) *colour = unlocked ? 0xFFFFFFFFu : 0xFF404040u;
  const char* t = text_row >= 0 ? text_string_get(static_cast<u32>(text_row)) : nullptr;
  const int n = std::snprintf(out, capacity, "%s", t != nullptr ? t : "");
  return n < 0 ? 0u : std::min<u32>(static_cast<u32>(n), capacity - 1);
}

void hud_ship_margins(f32 row_height, f32 out[2]) {
  out[0] = 10.0f;
  out[1] = 0.3f * row_height;
}

// Moves the cursor to an unlocked ship, skipping locked ones in the direction of travel. Indexes
// wrap, so one past the last row lands on row 0. An empty list returns early, before the modulo.
void hud_ship_set_cursor(HudList* list, u32 index) {
  const u32 n = list->count;
  if (n == 0) return;
  index %= n;
  const u64 word = ship_unlock_word();
  if (!hud_ship_unlocked(index, word)) {
    // A pointer choice of a locked ship is ignored.
    if (list->change == kHudListMovedByPointer) return;
    const i32 diff = static_cast<i32>(index) - static_cast<i32>(list->cursor);
    // A jump of more than one row is a wrap the other way.
    i32 dir = diff > 0 ? 1 : -1;
    // With five ships, going up from row 0 asks for row 4, a difference of +4 that really means a
    // step back, so the search runs 4, 3, 2. From row 1 to a locked row 2 the difference is 1 and
    // it tries 3 next.
    if (diff > 1 || diff < -1) dir = -dir;
    for (u32 i = 0; i < n && !hud_ship_unlocked(index, word); ++i) {
      // Adding n keeps the value from going negative: from index 0 stepping back among five, (0 -
      // 1 + 5) % 5 is 4. The search takes at most n steps, and ship 0 is always unlocked.
      index = static_cast<u32>((static_cast<i32>(index) + dir + static_cast<i32>(n)) % static_cast<i32>(n));
    }
    if (!hud_ship_unlocked(index, word)) index = 0;
  }
  list->cursor = static_cast<u8>(index);
  const ShipChooserOps* ops = g_ship_chooser_ops;
  if (index != ship_setting() && ops != nullptr && ops->set_shown != nullptr) ops->set_shown(static_cast<i8>(index));
  g_ship_chooser.kick = 0.5f;
  lists_cue(27);
}

void hud_ship_open() {
  plat::calllog_record("hud_ship_open");
  ShipChooser& c = g_ship_chooser;
  c.list = HudList{};
  c.list.ops = &kShipListOps;
  c.list.count = static_cast<u8>(ship_count());
  // The stored setting may exceed the number of ships on offer, so the cursor is held to the last
  // row, or 0 for an empty list.
  c.list.cursor = static_cast<u8>(c.list.count != 0 ? std::min<u32>(ship_setting(), c.list.count - 1u) : 0u);
  c.switched = 0;
  c.spin = 0.0f;
  c.list_rect = kShipListRect;
  c.description_rect = kShipDescriptionRect;
  HudPanel& p = g_hud_panels.ships;
  p.rects[0] = kShipListRect;
  p.rects[1] = kShipDescriptionRect;
  p.header.wanted = 1;
  p.header.changed = 1;
}

// Swaps the model out of sight. While cursor and setting differ the preview shrinks to 0; then the
// setting takes the cursor's ship; once that ship reports loaded, the target returns to 1 and it
// grows back.
void hud_ship_preview_step() {
  ShipChooser& c = g_ship_chooser;
  const f32 h = g_frame.frame_time;
  c.spin += h * (kShipPi * 0.5f);
  while (c.spin > kShipPi) c.spin -= 2.0f * kShipPi;
  while (c.spin < -kShipPi) c.spin += 2.0f * kShipPi;
  if (c.list.cursor != ship_setting()) {
    c.target = 0.0f;
    // Shrunk away: the setting takes the highlighted ship, which the
    // ship control streams in.
    if (c.preview < 0.01f) g_save.live_options.ship_variant = c.list.cursor;
  }
  // Tested after the setting may have changed above. Until the new ship is loaded the target stays
  // 0, so the preview doesn't grow with the old one.
  if (c.list.cursor == ship_setting() && ship_loaded() == static_cast<i8>(ship_setting())) c.target = 1.0f;
  const f32 w = kShipSpringRate;
  const f32 d = c.preview - c.target;
  const f32 e = std::exp(-w * h);
  const f32 v = c.velocity;
  // Exact step of a critically damped spring, so a long frame can't make it overshoot wildly or
  // blow up. From 1 toward 0 at rest, with rate 20 and a step of 0.05, e is 0.368 and the preview
  // becomes 0.368 * (1 + 1) = 0.736.
  c.preview = c.target + e * (d + (v + w * d) * h);
  // Uses the old velocity and the old distance, which is why `v` and `d` are saved before the
  // preview is overwritten.
  c.velocity = e * (v - w * (v + w * d) * h);
}

void hud_ship_hover(u64, u32 row, const UiRect&, bool forced) { lists_hover(&g_ship_chooser.list, row, forced); }
void hud_ship_activate(u64, u32 row) {
  // Marks the move as the pointer's before the cursor is set, so that clicking a locked ship does
  // nothing instead of skipping to a neighbour.
  g_ship_chooser.list.change = kHudListMovedByPointer;
  hud_ship_set_cursor(&g_ship_chooser.list, row);
}

void hud_ship_update() {
  plat::calllog_record("ship_chooser_update");
  ShipChooser& c = g_ship_chooser;
  HudPanelHeader& h = g_hud_panels.ships.header;
  const ShipChooserOps* ops = g_ship_chooser_ops;
  const bool shown = lists_visible_step(&h);
  if (shown) hud_ship_preview_step();
  // The switch is opened once the chooser is visible and stays held while the player browses. It
  // is begun again if it is found not held while the panel is still wanted.
  if (ops != nullptr && h.wanted != 0 && shown && !ship_switch_held() && ops->switch_begin != nullptr) {
    ops->switch_begin();
    ++c.switches_begun;
  }
  // Ending waits until the loaded ship, the setting and the cursor all agree, and `switched` is
  // set only if switch_end reports success. This stands before the `shown` return so it can still
  // complete after the panel has gone.
  if (ops != nullptr && h.wanted == 0 && ship_switch_held() && ship_loaded() == static_cast<i8>(ship_setting()) &&
      ship_setting() == c.list.cursor && ops->switch_end != nullptr && ops->switch_end()) {
    c.switched = 1;
    ++c.switches_ended;
  }
  if (!shown) return;
  g_menu_hold_countdown = 2;
  lists_element_step(&c.element, kShipListRect, h.hide_time);
  c.elapsed += g_frame.frame_time;
  if (ops != nullptr && ops->frontend_clock != nullptr) *ops->frontend_clock = c.elapsed;
  // While hiding, the clock and element go on, but rows and input are off. There is no confirm in
  // this list: moving the cursor is already the choice.
  if (h.wanted == 0) return;
  f32 spacing[2] = {0.0f, 0.0f};
  ship_spacing_op(&c.list, spacing, 0.0f);
  c.list.row_height = kShipRowHeight;
  panels_list_rows(&c.list, kShipListRect, spacing[1], kShipRowHeight, spacing[0], hud_ship_hover, hud_ship_activate);
  if (lists_back_pressed()) {
    lists_cue(28);
    c.target = 0.0f;
    h.wanted = 0;
  }
}

void hud_ship_draw() {
  if (g_hud_panels.ships.header.shown == 0) return;
  plat::calllog_record("ship_chooser_draw");
  ShipChooser& c = g_ship_chooser;
  const ShipChooserOps* ops = g_ship_chooser_ops;
  HudListFrame f{};
  if (!hud_list_frame_begin(c.element, &f, kShipListRect, kShipRowHeight)) return;
  hud_list_draw(kShipListRect, &c.list, f.state, 1, lists_style(25.0f));
  // The same 0.01 threshold at which hud_ship_preview_step hands over the setting, so the model
  // isn't drawn at the moment of the swap.
  if (c.preview > 0.01f && ops != nullptr && ops->draw_preview != nullptr) {
    ops->draw_preview(c.list.cursor, hud_rotation_y(c.spin), c.preview);
  }
  // One size for every description: shrunk until each fits its box.
  const UiRect box = lists_design(hud_rect_inset(kShipDescriptionRect, 10.0f));
  f32 size = 23.0f;
  // Every ship's description is measured, not just the current one, so the text size doesn't jump
  // as the cursor moves. Sizes run 23, 17.25, 12.9 and so on down to the floor of 4, reached after
  // seven cuts, well inside the 16 passes. At 4 the size is accepted even if a text is still too
  // tall.
  for (u32 pass = 0; pass < 16 && ops != nullptr && ops->description_row != nullptr; ++pass) {
    bool fits = true;
    for (u32 i = 0; i < c.list.count && fits; ++i) {
      const i32 row = ops->description_row(i);
      u32 n = 0;
      const char* t = row >= 0 ? text_string_get(static_cast<u32>(row), &n) : nullptr;
      if (t != nullptr && hud_text_measure_in(t, n, box.x1 - box.x0, lists_style(size)) > box.y1 - box.y0) {
        fits = false;
      }
    }
    if (fits || size <= 4.0f) break;
    size = std::max(4.0f, size * 0.75f);
  }
  c.description_size = size;
  if (ops != nullptr && ops->description_row != nullptr) {
    const i32 row = ops->description_row(c.list.cursor);
    if (row >= 0) lists_row_draw(static_cast<u32>(row), box, f.state, lists_style(size), 0xFFFFFFFFu);
  }
}

// ---- Passes and the run line -----------------------------------------------------------------------

void hud_lists_reset() {
  // Has to run before g_binds_list is replaced below; afterwards the added flag would be lost and
  // the receiver could no longer be removed.
  binds_receiver_remove();
  g_extras_panel = ExtrasPanel{};
  g_credits_roll = CreditsRoll{};
  g_modes_list = ModesList{};
  // Zero would name the first mode, so "none" is set explicitly.
  g_modes_list.recommended = -1;
  g_binds_list = BindsList{};
  // -1 selects the keyboard. `captured` needs -1 as well, because 0 is a valid key or button
  // index.
  g_binds_list.device = -1;
  g_binds_list.captured = -1;
  g_tracks_list = TracksList{};
  // Only the chooser's state is cleared; the installed g_ship_chooser_ops table stays in place.
  g_ship_chooser = ShipChooser{};
  g_menu_hold_countdown = 0;
}

// Writes one line of counters to stderr. They live in the list globals, so it must run before
// hud_lists_reset to show anything. The credits end offset is asked for only if the roll has moved
// or finished, and is printed as 0 otherwise.
void hud_lists_print_summary() {
  const CreditsRoll& r = g_credits_roll;
  std::fprintf(stderr,
               "zorvane: lists: extras saves %u, credits rolls %u (last at %.0f of %.0f units; markup %u bytes, "
               "dropped %u), modes chosen %u, bindings set %u (restored %u), ship switches %u/%u\n",
               g_extras_panel.saves, r.finishes, static_cast<f64>(r.scroll),
               static_cast<f64>(r.finishes != 0 || r.scroll > 0.0f ? hud_credits_end_offset() : 0.0f),
               g_credits_markup.length, g_credits_markup.dropped, g_modes_list.chosen, g_binds_list.bound,
               g_binds_list.restored, g_ship_chooser.switches_begun, g_ship_chooser.switches_ended);
}
