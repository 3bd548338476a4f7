#include "engine/core/window.h"

#include "engine/input/input.h"
#include "platform/kernel/kernel.h"

MainWindow g_main_window;

bool win_create_window(WindowListener* listener, MainWindow* w) {
  w->listener = listener;
  w->state = kWinActive;
  w->mouse_buttons = 0;
  w->captured = 0;
  // Until the saved display settings are read, the window opens at the
  // default size where the system chooses.
  w->settings_loaded = 0;
  w->full_screen = 0;
  w->mode_label[0] = '\0';
  w->display_flags = 0;
  w->x = static_cast<i32>(0x80000000u);
  w->y = static_cast<i32>(0x80000000u);
  w->width = 800;
  w->height = 600;

  w->instance = reinterpret_cast<HINSTANCE>(GetModuleHandleA(nullptr));
  WNDCLASSA cls{};
  cls.lpfnWndProc = win_window_proc;
  cls.hInstance = w->instance;
  cls.hIcon = LoadIconA(w->instance, reinterpret_cast<LPCSTR>(uintptr_t{101}));
  cls.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  cls.lpszClassName = kWindowClassName;
  RegisterClassA(&cls);
  w->window = CreateWindowExA(0, kWindowClassName, "Zorvane", WS_OVERLAPPEDWINDOW, CW_USEDEFAULT,
                              CW_USEDEFAULT, w->width, w->height, nullptr, nullptr, w->instance, nullptr);
  if (w->window == nullptr) return false;
  SetWindowLongPtrA(w->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(w));
  return true;
}

void win_pump_messages(MainWindow* w) {
  for (;;) {
    const u32 only_active = w->state & (kWinActive | kWinMinimised | kWinClosed);
    input_keyboard_focus = (only_active == kWinActive && w->window != nullptr && GetFocus() == w->window) ? 1 : 0;
    MSG msg;
    if (!PeekMessageA(&msg, w->window, 0, 0, PM_REMOVE)) return;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
    if (msg.message == WM_QUIT) {
      w->state |= kWinClosed;
      return;
    }
  }
}

LRESULT win_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto* w = reinterpret_cast<MainWindow*>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
  if (w == nullptr) return DefWindowProcA(hwnd, msg, wparam, lparam);
  switch (msg) {
    case WM_DESTROY:
      PostQuitMessage(0);
      break;
    case WM_CLOSE:
      if (HMENU menu = GetMenu(hwnd)) DestroyMenu(menu);
      DestroyWindow(hwnd);
      UnregisterClassA(kWindowClassName, w->instance);
      w->window = nullptr;
      return 0;
    case WM_ACTIVATEAPP:
      w->state = wparam != 0 ? (w->state | kWinActive) : (w->state & ~kWinActive);
      break;
    case WM_SYSCOMMAND:
      // Alt and F10 do not open the window menu.
      if ((wparam & 0xFFF0) == SC_KEYMENU) return 0;
      break;
    default:
      break;
  }
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}
