/*
 * Creates the program's main window, drains its message queue and turns Win32 messages into
 * listener calls and saved settings. The window procedure finds its MainWindow through the
 * window's user data, offers keys and mouse to the listener, and passes whatever is left to
 * DefWindowProc. State bits steer resizing: ordinary size changes during a user's drag are held
 * back until it ends, and those made by the placement functions are not announced. Settings,
 * full-screen state and key codes come through g_window_host, so a host with stored settings must
 * be installed before win_create_window runs.
 */
#include "engine/core/window.h"

#include <algorithm>
#include <cstring>

#include "engine/core/thread.h"
#include "platform/kernel/kernel.h"

MainWindow g_main_window;

// Lambdas without captures convert to plain function pointers. Calls through g_window_host test no
// slot for null, so a replacement table has to fill all of them.
const WindowHost kWindowHostDefaults = {
    [](i32*, i32*, u16*, u16*, u8*, char*, u8*) { return false; },
    [](MainWindow*, i32, i32, u16, u16, u8, const char*, u8) {},
    [](const char*) {},
    [](u8) {},
    []() { return false; },
    [](u32, u32) { return u32{0}; },
    [](u8) {},
    [](LPARAM) {},
};
const WindowHost* g_window_host = &kWindowHostDefaults;

namespace {

// Frame margins of the window's style: width and height that the frame
// adds to the client area.
void frame_size(DWORD style, i32* width, i32* height) {
  // A zero rectangle grown by AdjustWindowRect holds just the margins: if it comes back as -8,
  // -31, 8, 8, the frame adds 16 to the width and 39 to the height.
  RECT r{0, 0, 0, 0};
  AdjustWindowRect(&r, style, FALSE);
  *width = r.right - r.left;
  *height = r.bottom - r.top;
}

// Reads the live style, so the margins match the window as it is now rather than the style it was
// created with.
DWORD window_style(const MainWindow* w) {
  return static_cast<DWORD>(GetWindowLongPtrA(w->window, GWL_STYLE)) & ~WS_VISIBLE;
}

bool device_full_screen() { return g_window_host->full_screen(); }

// Capture while in full screen or while any button is held.
void update_capture(MainWindow* w) {
  // Capture keeps mouse messages coming while the pointer is outside the client area, so a release
  // out there still clears its bit in mouse_buttons. The captured byte limits the system calls to
  // actual changes.
  const bool want = device_full_screen() || w->mouse_buttons != 0;
  if (want && !w->captured) {
    SetCapture(w->window);
    w->captured = 1;
  } else if (!want && w->captured) {
    ReleaseCapture();
    w->captured = 0;
  }
}

// A corner counts for both of its edges: WMSZ_TOPLEFT is left and top, so a corner drag can
// correct width and height together.
bool is_left_edge(WPARAM e) { return e == WMSZ_LEFT || e == WMSZ_TOPLEFT || e == WMSZ_BOTTOMLEFT; }
bool is_right_edge(WPARAM e) { return e == WMSZ_RIGHT || e == WMSZ_TOPRIGHT || e == WMSZ_BOTTOMRIGHT; }
bool is_top_edge(WPARAM e) { return e == WMSZ_TOP || e == WMSZ_TOPLEFT || e == WMSZ_TOPRIGHT; }
bool is_bottom_edge(WPARAM e) { return e == WMSZ_BOTTOM || e == WMSZ_BOTTOMLEFT || e == WMSZ_BOTTOMRIGHT; }

// WM_SIZING: keeps the dragged client area's shape acceptable. True when
// the rectangle was adjusted.
bool negotiate_size(MainWindow* w, WPARAM edge, RECT* r) {
  // These reference sizes stand in when WM_SIZING arrives outside a size/move, where no starting
  // size was stored.
  i32 prev_w = 800;
  i32 prev_h = 600;
  if ((w->state & kWinSizeMove) != 0) {
    prev_w = w->move_start_width;
    prev_h = w->move_start_height;
  }
  const bool width_dragged = is_left_edge(edge) || is_right_edge(edge);
  const bool height_dragged = is_top_edge(edge) || is_bottom_edge(edge);
  i32 frame_w = 0;
  i32 frame_h = 0;
  frame_size(WS_OVERLAPPEDWINDOW, &frame_w, &frame_h);
  // WM_SIZING gives the outer rectangle, while the listener works in client sizes, so the frame
  // comes off first. A rectangle smaller than the frame counts as 0, not as a negative size.
  const i32 proposed_w = r->right - r->left - frame_w > 0 ? r->right - r->left - frame_w : 0;
  const i32 proposed_h = r->bottom - r->top - frame_h > 0 ? r->bottom - r->top - frame_h : 0;
  if (proposed_w == prev_w && proposed_h == prev_h) return false;
  i32 width = proposed_w;
  i32 height = proposed_h;
  w->listener->ops->constrain_size(w->listener, &width, &height, prev_w, prev_h, width_dragged, height_dragged);
  const i32 dw = width - proposed_w;
  const i32 dh = height - proposed_h;
  // The correction goes to the dragged edge, so the opposite edge stays where it is. With a frame
  // 16 wide, dragging the left edge to an outer width of 1016 proposes 1000; if the listener
  // answers 960, dw is -40 and left moves 40 to the right.
  if (is_left_edge(edge)) r->left -= dw;
  if (is_right_edge(edge)) r->right += dw;
  if (is_top_edge(edge)) r->top -= dh;
  if (is_bottom_edge(edge)) r->bottom += dh;
  return dw != 0 || dh != 0;
}

// Keeps the minimised and maximised bits in step with the window and decides whether a size change
// is saved, announced or ignored. Minimising only changes the bits, so the saved size survives it.
void on_size(MainWindow* w, HWND hwnd, WPARAM kind) {
  if (kind == SIZE_MINIMIZED) {
    w->state = (w->state | kWinMinimised) & ~kWinMaximised;
    return;
  }
  RECT client{};
  GetClientRect(hwnd, &client);
  if (client.top == 0 && client.bottom == 0) return;
  if (kind == SIZE_MAXIMIZED) {
    w->state = (w->state | kWinMaximised) & ~kWinMinimised;
    RECT outer{};
    GetWindowRect(hwnd, &outer);
    // The position is that of the outer window but the size is the client's. win_create_window
    // relies on this pairing when it adds the frame to the saved size.
    win_save_settings(w, w->mode_label, outer.left, outer.top, client.right, client.bottom, w->full_screen);
    win_notify_size_changed(w);
  } else if (kind == SIZE_RESTORED) {
    if ((w->state & kWinFirstRestore) == 0) {
      // The first restore after creation is the system sizing the new
      // window: nobody is told.
      w->state = (w->state | kWinFirstRestore) & ~(kWinMinimised | kWinMaximised);
      return;
    }
    // Leaving the minimised or maximised state is announced even during a drag; other sizes in a
    // drag wait for WM_EXITSIZEMOVE. The bits are tested here before they are cleared below.
    if ((w->state & (kWinMinimised | kWinMaximised)) != 0 || (w->state & kWinSizeMove) == 0) {
      win_notify_size_changed(w);
    }
    w->state &= ~(kWinMinimised | kWinMaximised);
  }
}

}  // namespace

// ---- Creation and pump ---------------------------------------------------------------------

bool win_create_window(WindowListener* listener, MainWindow* w) {
  w->listener = listener;
  w->state = kWinActive;
  w->mouse_buttons = 0;
  w->captured = 0;

  i32 x = kNoPosition;
  i32 y = kNoPosition;
  u16 width = 800;
  u16 height = 600;
  u8 full_screen = 0;
  u8 flags = 0;
  char label[65] = "";
  w->settings_loaded = g_window_host->read_settings(&x, &y, &width, &height, &full_screen, label, &flags) ? 1 : 0;
  // Overwrites whatever a failed read may have left in the variables, so the defaults are
  // complete.
  if (!w->settings_loaded) {
    x = kNoPosition;
    y = kNoPosition;
    width = 800;
    height = 600;
    full_screen = 0;
    flags = 0;
    label[0] = '\0';
  }
  i32 client_w = width;
  i32 client_h = height;
  // Without a saved position the system places the window, and the size is used as it stands.
  // kNoPosition has the same value as CW_USEDEFAULT, so it can go straight to CreateWindowExA.
  if (w->settings_loaded && x != kNoPosition && y != kNoPosition) {
    i32 frame_w = 0;
    i32 frame_h = 0;
    frame_size(WS_OVERLAPPEDWINDOW, &frame_w, &frame_h);
    const i32 outer_w = client_w + frame_w;
    const i32 outer_h = client_h + frame_h;
    int l = 0;
    int t = 0;
    int r = 0;
    int b = 0;
    const bool recentre = win_rect_on_one_monitor(x, y, outer_w, outer_h) == nullptr;
    if (recentre) {
      // Across or outside the monitors: shrink it to the nearest work area.
      win_nearest_work_area(x + outer_w / 2, y + outer_h / 2, &l, &t, &r, &b);
      // The limit applies to the outer size. With a 16 by 39 frame and a 1920 by 1040 work area, a
      // saved client of 2000 by 1080 becomes 1904 by 1001.
      client_w = (outer_w < r - l ? outer_w : r - l) - frame_w;
      client_h = (outer_h < b - t ? outer_h : b - t) - frame_h;
    }
    // The size is its own reference here, and both axes count as dragged. This call needs a
    // listener, unlike the message handlers, which accept null.
    listener->ops->constrain_size(listener, &client_w, &client_h, client_w, client_h, true, true);
    if (recentre) {
      // Centred at the size it will have: a window larger than the area
      // would otherwise be placed by its old size, off the screen.
      x = (l + r - (client_w + frame_w)) / 2;
      y = (t + b - (client_h + frame_h)) / 2;
    }
  }
  w->x = x;
  w->y = y;
  w->width = static_cast<u16>(client_w);
  w->height = static_cast<u16>(client_h);
  w->full_screen = full_screen;
  w->display_flags = flags;
  std::memcpy(w->mode_label, label, sizeof(label));
  win_set_input_flags(flags);

  w->instance = reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr));
  WNDCLASSA cls{};
  cls.style = 0;
  cls.lpfnWndProc = win_window_proc;
  cls.hInstance = w->instance;
  cls.hIcon = LoadIconA(w->instance, reinterpret_cast<LPCSTR>(uintptr_t{101}));
  cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  cls.lpszClassName = kWindowClassName;
  RegisterClassA(&cls);
  RECT outer{0, 0, client_w, client_h};
  // CreateWindowExA takes the outer size, so the client size is grown by the frame. The style has
  // no WS_VISIBLE, which leaves the window hidden.
  AdjustWindowRect(&outer, WS_OVERLAPPEDWINDOW, FALSE);
  w->window = CreateWindowExA(0, kWindowClassName, "Zorvane", WS_OVERLAPPEDWINDOW, x, y, outer.right - outer.left,
                              outer.bottom - outer.top, nullptr, nullptr, w->instance, nullptr);
  if (w->window == nullptr) {
    // Removes the class again so that a later attempt can register it.
    UnregisterClassA(kWindowClassName, w->instance);
    return false;
  }
  // Until this is set, the window procedure finds no record and leaves messages to DefWindowProc,
  // so messages sent during creation do not touch the state.
  SetWindowLongPtrA(w->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));

  if (full_screen) g_window_host->select_saved_mode(label);
  // Written back at once, so a re-centred window is saved as it now is.
  g_window_host->write_settings(w, x, y, static_cast<u16>(client_w), static_cast<u16>(client_h), w->full_screen,
                           w->mode_label, w->display_flags);
  return true;
}

void win_pump_messages(MainWindow* w) {
  for (;;) {
    // Focus needs the active bit alone: active and minimised together give 3, not 1, and report no
    // focus. The null test matters because GetFocus also returns null when no window of the thread
    // has the focus.
    const u32 only_active = w->state & (kWinActive | kWinMinimised | kWinClosed);
    g_window_host->keyboard_focus(
        (only_active == kWinActive && w->window != nullptr && GetFocus() == w->window) ? 1 : 0);
    MSG msg;
    // Once WM_CLOSE has cleared the handle, a null filter takes messages for any window of this
    // thread, and the loop goes on to reach WM_QUIT.
    if (!PeekMessageA(&msg, w->window, 0, 0, PM_REMOVE)) return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    if (msg.message == WM_QUIT) {
      w->state |= kWinClosed;
      return;
    }
  }
}

// Returning 0 early marks a message as consumed; a case that breaks still gets the system's
// default handling. Alt+F4, for instance, closes the window only if the listener declines the key.
LRESULT win_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* w = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (w == nullptr) return DefWindowProcA(hwnd, msg, wparam, lparam);
  WindowListener* listener = w->listener;
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      break;
    case WM_SIZE:
      on_size(w, hwnd, wparam);
      break;
    case WM_CLOSE:
      if (HMENU menu = GetMenu(hwnd)) DestroyMenu(menu);
      // DestroyWindow sends WM_DESTROY before it returns, which posts the quit message while the
      // handle is still set. The class can be unregistered only after its window is gone.
      DestroyWindow(hwnd);
      UnregisterClassA(kWindowClassName, w->instance);
      w->window = nullptr;
      return 0;
    case WM_ACTIVATEAPP:
      w->state = wparam != 0 ? (w->state | kWinActive) : (w->state & ~kWinActive);
      break;
    case WM_INPUT:
      g_window_host->raw_input(lparam);
      break;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (win_key_down(listener, wparam, lparam)) return 0;
      break;
    case WM_KEYUP:
    case WM_SYSKEYUP:
      if (win_key_up(listener, wparam, lparam)) return 0;
      break;
    // The system uses the low four bits of wparam itself, so they are masked off before the
    // comparison.
    case WM_SYSCOMMAND:
      // Alt and F10 do not open the window menu.
      if ((wparam & 0xFFF0) == SC_KEYMENU) return 0;
      break;
    case WM_MOUSEMOVE:
      if (win_mouse_move(w, listener, lparam)) return 0;
      break;
    case WM_LBUTTONDOWN:
      if (win_mouse_button_down(w, kMouseLeft)) return 0;
      break;
    case WM_LBUTTONUP:
      if (win_mouse_button_up(w, kMouseLeft)) return 0;
      break;
    case WM_RBUTTONDOWN:
      if (win_mouse_button_down(w, kMouseRight)) return 0;
      break;
    case WM_RBUTTONUP:
      if (win_mouse_button_up(w, kMouseRight)) return 0;
      break;
    case WM_MBUTTONDOWN:
      if (win_mouse_button_down(w, kMouseMiddle)) return 0;
      break;
    case WM_MBUTTONUP:
      if (win_mouse_button_up(w, kMouseMiddle)) return 0;
      break;
    case WM_XBUTTONDOWN: {
      // The MK bits describe which buttons are down, not which one changed, so with both held this
      // gives 8 | 16 = 24.
      const u32 bits =
          ((wparam & MK_XBUTTON1) != 0 ? kMouseExtra1 : 0) | ((wparam & MK_XBUTTON2) != 0 ? kMouseExtra2 : 0);
      if (win_mouse_button_down(w, bits)) return 0;
      break;
    }
    case WM_XBUTTONUP: {
      // Every extra button the message no longer shows down.
      const u32 bits =
          ((wparam & MK_XBUTTON1) == 0 ? kMouseExtra1 : 0) | ((wparam & MK_XBUTTON2) == 0 ? kMouseExtra2 : 0);
      if (win_mouse_button_up(w, bits)) return 0;
      break;
    }
    case WM_MOUSEWHEEL: {
      // The cast keeps the sign, and the factor is 1/120, one wheel notch: 240 gives 2.0 steps and
      // -120 gives -1.0.
      const auto delta = static_cast<i16>((wparam >> 16) & 0xFFFF);
      if (listener != nullptr && listener->ops->mouse_wheel(listener, static_cast<f32>(delta) * 0.008333334f)) return 0;
      break;
    }
    case WM_SIZING:
      // TRUE tells the system that the rectangle behind lparam was changed and is to be used.
      if (listener != nullptr && negotiate_size(w, wparam, reinterpret_cast<RECT*>(lparam))) return TRUE;
      break;
    case WM_ENTERSIZEMOVE:
      w->state |= kWinSizeMove;
      // negotiate_size hands this size to the listener as the reference for the whole drag.
      win_store_client_size(w, &w->move_start_width, &w->move_start_height);
      break;
    case WM_EXITSIZEMOVE: {
      win_notify_size_changed(w);
      w->state &= ~kWinSizeMove;
      i32 width = 0;
      i32 height = 0;
      // Only a normal window (result 0) is saved here; on_size saves a maximised one.
      if (win_get_window_rect(w, &width, &height) == 0) {
        RECT outer{};
        GetWindowRect(hwnd, &outer);
        win_save_settings(w, w->mode_label, outer.left, outer.top, width, height, w->full_screen);
      }
      break;
    }
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// ---- Placement --------------------------------------------------------------------------------

int win_get_window_rect(MainWindow* w, i32* width, i32* height) {
  // A minimised window has no useful client area, so its size is worked out from what it would
  // restore to.
  if (IsIconic(w->window)) {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    GetWindowPlacement(w->window, &placement);
    // The normal rectangle does not describe a window that returns to maximised, so it is restored
    // briefly, measured and minimised again.
    if ((placement.flags & WPF_RESTORETOMAXIMIZED) != 0 && placement.showCmd == SW_SHOWMINIMIZED) {
      ShowWindow(w->window, SW_RESTORE);
      RECT client{};
      GetClientRect(w->window, &client);
      ShowWindow(w->window, SW_MINIMIZE);
      *width = client.right - client.left;
      *height = client.bottom - client.top;
    } else {
      const RECT& r = placement.rcNormalPosition;
      *width = r.right - r.left;
      *height = r.bottom - r.top;
      // The normal rectangle includes the frame, which is taken off unless the device is in full
      // screen.
      if (!device_full_screen()) {
        i32 frame_w = 0;
        i32 frame_h = 0;
        frame_size(window_style(w), &frame_w, &frame_h);
        *width -= frame_w;
        *height -= frame_h;
      }
    }
    return 1;
  }
  RECT client{};
  GetClientRect(w->window, &client);
  *width = client.right - client.left;
  *height = client.bottom - client.top;
  return IsZoomed(w->window) ? 2 : 0;
}

void win_set_client_size(i32 width, i32 height, MainWindow* w) {
  // SetWindowPos sends WM_SIZE before it returns, and this bit stops win_notify_size_changed from
  // reporting the program's own change to the listener. The bit is simply cleared afterwards, so
  // placements must not be nested.
  w->state |= kWinPlacing;
  RECT r{0, 0, width, height};
  AdjustWindowRect(&r, window_style(w), FALSE);
  SetWindowPos(w->window, nullptr, 0, 0, r.right - r.left, r.bottom - r.top, SWP_NOZORDER | SWP_NOMOVE);
  w->state &= ~kWinPlacing;
}

void win_fit_to_work_area(MainWindow* w, i32 width, i32 height, i32 area_left, i32 area_top, i32 area_width,
                          i32 area_height) {
  w->state |= kWinPlacing;
  RECT current{};
  GetWindowRect(w->window, &current);
  i32 frame_w = 0;
  i32 frame_h = 0;
  frame_size(window_style(w), &frame_w, &frame_h);
  const i32 outer_w = width + frame_w < area_width ? width + frame_w : area_width;
  const i32 outer_h = height + frame_h < area_height ? height + frame_h : area_height;
  // Moves the window only as far as needed to fit. In an area from 0 to 1920 with an outer width
  // of 1000, a left of 1500 becomes 920 and a left of -50 becomes 0. The size is limited first, so
  // the upper bound cannot fall below the area's start.
  const i32 x = std::max(area_left, std::min(static_cast<i32>(current.left), area_left + area_width - outer_w));
  const i32 y = std::max(area_top, std::min(static_cast<i32>(current.top), area_top + area_height - outer_h));
  SetWindowPos(w->window, nullptr, x, y, outer_w, outer_h, SWP_NOZORDER);
  w->state &= ~kWinPlacing;
}

void win_set_mode(MainWindow* w, i32 width, i32 height, HMONITOR monitor) {
  w->state |= kWinPlacing;
  // Restored first, so that the size below applies to a normal window. The placing bit keeps the
  // restore itself from being announced, and the functions below set it again for themselves.
  if (IsIconic(w->window) || IsZoomed(w->window)) ShowWindow(w->window, SW_RESTORE);
  w->state &= ~kWinPlacing;
  if (monitor != nullptr) {
    RECT area{};
    win_monitor_work_area(monitor, &area);
    win_fit_to_work_area(w, width, height, area.left, area.top, area.right - area.left, area.bottom - area.top);
  } else {
    win_set_client_size(width, height, w);
  }
}

void win_store_client_size(MainWindow* w, u16* width, u16* height) {
  RECT client{};
  GetClientRect(w->window, &client);
  *width = static_cast<u16>(client.right - client.left);
  *height = static_cast<u16>(client.bottom - client.top);
}

void win_notify_size_changed(MainWindow* w) {
  if ((w->state & kWinPlacing) != 0 || w->listener == nullptr) return;
  w->listener->ops->moved_or_resized(w->listener);
}

void win_save_settings(MainWindow* w, const char* label, i32 x, i32 y, i32 width, i32 height, u8 full_screen) {
  g_window_host->write_settings(w, x, y, static_cast<u16>(width), static_cast<u16>(height), full_screen, label,
                                w->display_flags);
}

void win_set_input_flags(u8 flags) { g_window_host->set_display_flags(flags); }

// ---- Keys and mouse -----------------------------------------------------------------------------

u32 win_modifier_keys() {
  // GetKeyState follows the messages taken from the queue, so the modifiers belong to the message
  // being handled rather than to the keyboard at this instant.
  auto held = [](int vk) { return (GetKeyState(vk) & 0x80) != 0; };
  return (held(VK_SHIFT) ? kModShift : 0) | (held(VK_CONTROL) ? kModControl : 0) | (held(VK_MENU) ? kModAlt : 0) |
         (held(VK_CAPITAL) ? kModCapsLock : 0) | (held(VK_NUMLOCK) ? kModNumLock : 0);
}

namespace {

// The virtual key of a key message: the number pad's Enter (Enter with the
// extended-key bit) is told apart as VK_SEPARATOR.
u32 message_key(WPARAM wparam, LPARAM lparam) {
  const u32 vk = static_cast<u32>(wparam & 0xFF);
  return (vk == VK_RETURN && (lparam & (LPARAM{1} << 24)) != 0) ? VK_SEPARATOR : vk;
}

}  // namespace

bool win_key_down(WindowListener* listener, WPARAM wparam, LPARAM lparam) {
  const u32 vk = message_key(wparam, lparam);
  const u32 modifiers = win_modifier_keys();
  const u32 code = g_window_host->key_code(vk, modifiers);
  // A key without a code, or a missing listener, returns false, so the message goes on to
  // DefWindowProc.
  if (code == 0 || listener == nullptr) return false;
  return listener->ops->key_down(listener, code, vk, modifiers);
}

bool win_key_up(WindowListener* listener, WPARAM wparam, LPARAM lparam) {
  const u32 vk = message_key(wparam, lparam);
  // These are the modifiers at the release, which may differ from those at the press; the virtual
  // key is passed along as well.
  const u32 modifiers = win_modifier_keys();
  const u32 code = g_window_host->key_code(vk, modifiers);
  if (code == 0 || listener == nullptr) return false;
  return listener->ops->key_up(listener, code, vk, modifiers);
}

bool win_mouse_move(MainWindow* w, WindowListener* listener, LPARAM position) {
  // Checked on each move too, because full screen can begin or end without a button event.
  update_capture(w);
  if (listener == nullptr) return false;
  // Signed, because captured positions can lie left of or above the client area: 0xFFF6 is -10.
  const auto x = static_cast<i16>(position & 0xFFFF);
  const auto y = static_cast<i16>((position >> 16) & 0xFFFF);
  return listener->ops->mouse_move(listener, x, y);
}

bool win_mouse_button_down(MainWindow* w, u32 buttons) {
  w->mouse_buttons |= buttons;
  update_capture(w);
  return w->listener != nullptr && w->listener->ops->mouse_down(w->listener, buttons);
}

bool win_mouse_button_up(MainWindow* w, u32 buttons) {
  // The bits are cleared before the capture is reviewed, so the capture ends with the last held
  // button, not the first one released.
  w->mouse_buttons &= ~buttons;
  update_capture(w);
  return w->listener != nullptr && w->listener->ops->mouse_up(w->listener, buttons);
}

// ---- Streams ---------------------------------------------------------------------------------------

u64 core_stream_size(FILE* stream) {
  const long here = std::ftell(stream);
  if (here < 0) return 0;
  if (std::fseek(stream, 0, SEEK_END) != 0) return 0;
  const long end = std::ftell(stream);
  // The old position is restored before end is checked, so a failed ftell still leaves the stream
  // where it was.
  if (std::fseek(stream, here, SEEK_SET) != 0 || end < 0) return 0;
  return static_cast<u64>(end);
}
