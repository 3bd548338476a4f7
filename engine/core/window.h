#pragma once
// The program's one window: created hidden from the saved display settings
// (re-centred when it would lie across or outside the monitors), pumped
// once per frame by the graphics device's frame check, and turned into
// calls on a listener: size negotiation while the user drags the frame,
// moves, keys and mouse. Placement for windowed, maximised and
// monitor-fitted modes is done here for the graphics device.
#include <cstdio>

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
  void (*reserved[2])(WindowListener*);  // the window never calls these
};
struct WindowListener {
  const WindowListenerOps* ops;
};

struct MainWindow;

// The window's services from the layers above it; slots in this order.
struct WindowHost {
  // Reads and validates the saved display settings; false when there are none.
  bool (*read_settings)(i32* x, i32* y, u16* width, u16* height, u8* full_screen, char label[65],
                        u8* display_flags);
  // Writes the settings and stores the same values in the window record.
  void (*write_settings)(MainWindow* w, i32 x, i32 y, u16 width, u16 height, u8 full_screen, const char* label,
                         u8 display_flags);
  // Enters full screen in the mode saved under this label (empty: the default mode).
  void (*select_saved_mode)(const char* label);
  // The display flags for the graphics device.
  void (*set_display_flags)(u8 flags);
  // True while the graphics device is in full screen.
  bool (*full_screen)();
  // The key code of a virtual key under the modifier bits; 0: not a key to pass on.
  u32 (*key_code)(u32 virtual_key, u32 modifiers);
  // The keyboard-focus byte, written on every pump step.
  void (*keyboard_focus)(u8 focused);
  // A raw-input message's handle.
  void (*raw_input)(LPARAM handle);
};

// Every slot filled; the default answers "no settings", "windowed", "no
// key" and drops the rest.
extern const WindowHost kWindowHostDefaults;
extern const WindowHost* g_window_host;

// Saved position that lets the system choose.
constexpr i32 kNoPosition = static_cast<i32>(0x80000000u);

// State flags of MainWindow.
constexpr u32 kWinActive = 1u << 0;
constexpr u32 kWinMinimised = 1u << 1;
constexpr u32 kWinMaximised = 1u << 2;
constexpr u32 kWinSizeMove = 1u << 3;
constexpr u32 kWinClosed = 1u << 4;
constexpr u32 kWinPlacing = 1u << 5;  // placement by the program in progress
constexpr u32 kWinFirstRestore = 1u << 6;

// Modifier bits of key events: Shift, Control, Alt, Caps Lock key, Num
// Lock key (each held down).
constexpr u32 kModShift = 1u << 0;
constexpr u32 kModControl = 1u << 1;
constexpr u32 kModAlt = 1u << 2;
constexpr u32 kModCapsLock = 1u << 3;
constexpr u32 kModNumLock = 1u << 4;

// Mouse buttons.
constexpr u32 kMouseLeft = 1;
constexpr u32 kMouseMiddle = 2;
constexpr u32 kMouseRight = 4;
constexpr u32 kMouseExtra1 = 8;
constexpr u32 kMouseExtra2 = 16;

struct MainWindow {
  WindowListener* listener;
  HWND window;  // null after the window has been destroyed
  HINSTANCE instance;
  u32 state;
  u16 move_start_width;  // client size when the user began a size/move
  u16 move_start_height;
  u8 settings_loaded;
  u32 mouse_buttons;
  u8 captured;
  // The saved settings record.
  i32 x;  // 0x80000000: none (the system chooses)
  i32 y;
  u16 width;  // client size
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

// The client size; 0 normal, 1 minimised (size estimated), 2 maximised.
int win_get_window_rect(MainWindow* w, i32* width, i32* height);
void win_set_client_size(i32 width, i32 height, MainWindow* w);
void win_fit_to_work_area(MainWindow* w, i32 width, i32 height, i32 area_left, i32 area_top, i32 area_width,
                          i32 area_height);
void win_set_mode(MainWindow* w, i32 width, i32 height, HMONITOR monitor);
void win_store_client_size(MainWindow* w, u16* width, u16* height);
void win_notify_size_changed(MainWindow* w);
void win_save_settings(MainWindow* w, const char* label, i32 x, i32 y, i32 width, i32 height, u8 full_screen);
void win_set_input_flags(u8 flags);

u32 win_modifier_keys();
bool win_key_down(WindowListener* listener, WPARAM wparam, LPARAM lparam);
bool win_key_up(WindowListener* listener, WPARAM wparam, LPARAM lparam);
bool win_mouse_move(MainWindow* w, WindowListener* listener, LPARAM position);
bool win_mouse_button_down(MainWindow* w, u32 buttons);
bool win_mouse_button_up(MainWindow* w, u32 buttons);

// The stream's size (seeking to its end and back); 0 when the position
// cannot be read or the seek fails.
u64 core_stream_size(FILE* stream);
