#pragma once
// The program's one window: created hidden, pumped once per frame by the
// graphics device's frame check, closed at shut-down.
#include "engine/core/types.h"
#include "platform/ui/ui.h"

// Receives the window's events; slots in this order.
struct WindowListener;
struct WindowListenerOps {
  void (*constrain_size)(WindowListener*, i32* width, i32* height, i32 ref_width, i32 ref_height,
                         bool width_dragged, bool height_dragged);
  void (*moved_or_resized)(WindowListener*);
  bool (*key_down)(WindowListener*, u32 key_code, u32 virtual_key, u32 modifiers);
  bool (*key_up)(WindowListener*, u32 key_code, u32 virtual_key, u32 modifiers);
  bool (*mouse_move)(WindowListener*, i16 x, i16 y);
  bool (*mouse_down)(WindowListener*, u32 buttons);
  bool (*mouse_up)(WindowListener*, u32 buttons);
  bool (*mouse_wheel)(WindowListener*, f32 steps);
};
struct WindowListener {
  const WindowListenerOps* ops;
};

// State flags of MainWindow.
constexpr u32 kWinActive = 1u << 0;
constexpr u32 kWinMinimised = 1u << 1;
constexpr u32 kWinMaximised = 1u << 2;
constexpr u32 kWinSizeMove = 1u << 3;
constexpr u32 kWinClosed = 1u << 4;
constexpr u32 kWinPlacing = 1u << 5;
constexpr u32 kWinFirstRestore = 1u << 6;

struct MainWindow {
  WindowListener* listener;
  HWND window;  // null after the window has been destroyed
  HINSTANCE instance;
  u32 state;
  u16 move_start_width;
  u16 move_start_height;
  u8 settings_loaded;
  u32 mouse_buttons;
  u8 captured;
  i32 x;
  i32 y;
  u16 width;
  u16 height;
  char mode_label[65];
  u8 full_screen;
  u8 display_flags;
};

extern MainWindow g_main_window;

constexpr const char* kWindowClassName = "Zorvane Window";

// Creates the window, hidden. False when it cannot be created.
bool win_create_window(WindowListener* listener, MainWindow* w);
// Pumps the window's messages; sets the closed bit on WM_QUIT.
void win_pump_messages(MainWindow* w);
LRESULT win_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
