// The device's window listener (size negotiation, moves, keys and mouse),
// the window's host table (the window reaches the display settings, the
// mode list and input through the device) and input's display services.
#include <cmath>

#include "engine/core/window.h"
#include "engine/gfx/device.h"
#include "engine/gfx/video_settings.h"
#include "engine/input/input.h"

namespace {

// Width over height between these two bounds, ends included, passes gfx_window_constrain_size
// unchanged: 1280 by 800 gives 1.6 and stays.
constexpr f32 kNarrowest = 1.3333334f;  // 4:3
constexpr f32 kWidest = 1.7777778f;     // 16:9

i32 round_to_int(f32 v) { return static_cast<i32>(std::lround(v)); }

// Moves from the reference towards the request, but no further than the
// target; stays at the reference when the two lie on different sides of it
// or the request equals it.
i32 approach(i32 reference, i32 requested, i32 target) {
  // With reference 800, request 1200 and target 1067 the result is 1067. With reference 1100 the
  // target lies on the other side, so the result stays 1100.
  if (requested == reference) return reference;
  if ((requested > reference) != (target > reference) || target == reference) return reference;
  return requested > reference ? (requested < target ? requested : target) : (requested > target ? requested : target);
}

void op_constrain(WindowListener*, i32* width, i32* height, i32 ref_width, i32 ref_height, bool width_dragged,
                  bool height_dragged) {
  gfx_window_constrain_size(width, height, ref_width, ref_height, width_dragged, height_dragged);
}
void op_moved(WindowListener*) { gfx_window_moved(); }
// The key arguments change order on the way down: code, vk, mods here, but modifiers first at the
// input dispatch. All three are u32, so the compiler reports no swap.
bool op_key_down(WindowListener*, u32 code, u32 vk, u32 mods) { return gfx_window_key_down(code, vk, mods); }
bool op_key_up(WindowListener*, u32 code, u32 vk, u32 mods) { return gfx_window_key_up(code, vk, mods); }
bool op_mouse_move(WindowListener*, i16 x, i16 y) { return gfx_window_mouse_move(x, y); }
bool op_buttons_down(WindowListener*, u32 buttons) { return gfx_window_buttons_down(buttons); }
bool op_buttons_up(WindowListener*, u32 buttons) { return gfx_window_buttons_up(buttons); }
bool op_wheel(WindowListener*, f32 steps) { return gfx_window_wheel(steps); }
void op_empty(WindowListener*) {}

// Entries bind by position. The down and up handlers share a signature, so exchanging them would
// still compile.
const WindowListenerOps kListenerOps = {op_constrain,    op_moved,      op_key_down, op_key_up, op_mouse_move,
                                        op_buttons_down, op_buttons_up, op_wheel,    {op_empty, op_empty}};

// Both a press and a release set the changed flag, and nothing here clears it. Keys other than 13
// and 108 leave the state alone.
void enter_state(u32 virtual_key, u8 down) {
  if (virtual_key == 13) {
    input_enter_state.enter_changed = 1;
    input_enter_state.enter_down = down;
  } else if (virtual_key == 108) {
    input_enter_state.separator_changed = 1;
    input_enter_state.separator_down = down;
  }
}

void host_select_saved_mode(const char* label) {
  // An empty label skips the search and passes -1 as the mode. The label is read at once, so it
  // must not be null.
  gfx_select_display_mode(label[0] != '\0' ? gfx_find_mode_by_label(label) : -1, true);
}

}  // namespace

WindowListener g_gfx_window_listener = {&kListenerOps};

const WindowHost g_gfx_window_host = {
    win_read_video_settings,
    win_write_video_settings,
    host_select_saved_mode,
    gfx_set_display_flags,
    []() { return g_gfx.full_screen != 0; },
    input_vk_to_char,
    [](u8 focused) { input_keyboard_focus = focused; },
    [](LPARAM handle) { input_raw_input_message(handle); },
};

const InputDisplayOps g_gfx_input_display = {
    []() { return g_gfx.full_screen != 0; },
    gfx_apply_fullscreen,
};

void gfx_window_constrain_size(i32* width, i32* height, i32 ref_width, i32 ref_height, bool width_dragged,
                               bool height_dragged) {
  // The minimums come before the division, which keeps the height from being zero there.
  if (*width < 200) *width = 200;
  if (*height < 150) *height = 150;
  const f32 ratio = static_cast<f32>(*width) / static_cast<f32>(*height);
  if (ratio >= kNarrowest && ratio <= kWidest) return;
  const f32 target = ratio < kNarrowest ? kNarrowest : kWidest;
  // Dragging one edge changes only that dimension: height 600 limits a widened window to 1067.
  // With both or neither dragged, the dimension that is too large shrinks: 1000 by 500 becomes 889
  // by 500, and 600 by 600 becomes 600 by 450.
  if (width_dragged && !height_dragged) {
    *width = approach(ref_width, *width, round_to_int(static_cast<f32>(*height) * target));
  } else if (height_dragged && !width_dragged) {
    *height = approach(ref_height, *height, round_to_int(static_cast<f32>(*width) / target));
  } else if (ratio > kWidest) {
    *width = round_to_int(static_cast<f32>(*height) * kWidest);
  } else {
    *height = round_to_int(static_cast<f32>(*width) / kNarrowest);
  }
}

void gfx_window_moved() {
  GfxDevice& g = g_gfx;
  i32 width = 0;
  i32 height = 0;
  win_get_window_rect(&g_main_window, &width, &height);
  const HMONITOR monitor = MonitorFromWindow(g_main_window.window, MONITOR_DEFAULTTOPRIMARY);
  // In full screen this is false whatever the size, so each move there requests a mode change.
  // When windowed, a new size or another monitor is needed.
  const bool unchanged = !g.full_screen && static_cast<u32>(width) == g.params.BackBufferWidth &&
                         static_cast<u32>(height) == g.params.BackBufferHeight && monitor == g.monitor;
  if (!unchanged) g.mode_change = 1;
}

bool gfx_window_key_down(u32 key_code, u32 virtual_key, u32 modifiers) {
  // The enter state is recorded before the dispatch, so it is updated whatever the dispatch
  // returns.
  enter_state(virtual_key, 1);
  return input_dispatch_key_down(modifiers, virtual_key, key_code);
}

bool gfx_window_key_up(u32 key_code, u32 virtual_key, u32 modifiers) {
  enter_state(virtual_key, 0);
  return input_dispatch_key_up(modifiers, virtual_key, key_code);
}

bool gfx_window_mouse_move(i16 x, i16 y) {
  input_mouse_raw.x = x;
  input_mouse_raw.y = y;
  return true;
}

bool gfx_window_buttons_down(u32 buttons) {
  // Buttons accumulate: new bits join those already held, and bits above 15 are dropped by the
  // cast.
  input_mouse_raw.buttons = static_cast<u16>(input_mouse_raw.buttons | buttons);
  return true;
}

bool gfx_window_buttons_up(u32 buttons) {
  // Clears just the released bits: held 5 with 1 released leaves 4.
  input_mouse_raw.buttons = static_cast<u16>(input_mouse_raw.buttons & ~buttons);
  return true;
}

bool gfx_window_wheel(f32 steps) {
  // The latest value replaces the earlier one, as with the mouse position.
  input_mouse_raw.wheel = steps;
  return true;
}
