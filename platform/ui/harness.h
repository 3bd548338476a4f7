#pragma once
// User-interface stand-in harness. Tests only.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace plat::harness {

// Message boxes: scripted answers are used in order; without one the first
// button answers (OK or Yes). ZORVANE_MSGBOX=yes,no,... scripts them too,
// in any case; a word that is no answer ends the process with 255.
void msgbox_push_answer(int answer);
struct MessageBoxRecord {
  bool has_owner;
  std::string text;
  std::string caption;
  UINT type;
  int answer;
};
std::vector<MessageBoxRecord> msgbox_records();
void msgbox_reset();
// The answers come from ZORVANE_MSGBOX again, read at the next box.
void msgbox_use_setting();

// Pump drains: a drain ends when PeekMessageA finds nothing or returns
// WM_QUIT. ZORVANE_FRAMES=N posts WM_CLOSE at the start of drain N.
unsigned drain_index();
void close_at_drain(unsigned n);  // 0: never
void request_close();             // as SIGINT/SIGTERM: close at the next drain

// Windows and messages.
int live_windows();
struct MessageRecord {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};
std::vector<MessageRecord> window_message_records(HWND hwnd);  // delivered, in order
std::vector<UINT> window_messages(HWND hwnd);                  // the same, messages only
void clear_window_messages(HWND hwnd);
int cursor_counter();
void set_cursor_counter(int value);
void fail_window_create(int n);  // the next n CreateWindowExA calls fail

// Gestures of the user, as the system's own message sequences.
// Dragging an edge or corner: WM_ENTERSIZEMOVE, WM_SIZING with the proposed
// outer rectangle (the procedure may adjust it; the adjusted one is
// applied), WM_SIZE, WM_EXITSIZEMOVE. Moving: WM_ENTERSIZEMOVE, WM_MOVING,
// WM_MOVE, WM_EXITSIZEMOVE.
void drag_edge(HWND hwnd, WPARAM edge, int dx, int dy);
void drag_move(HWND hwnd, int dx, int dy);
// The caption buttons (WM_SYSCOMMAND, handled by the default procedure).
void minimize(HWND hwnd);
void maximize(HWND hwnd);
void restore(HWND hwnd);
// The application gains or loses the activation and the window the focus
// (WM_ACTIVATEAPP, WM_SETFOCUS, WM_KILLFOCUS).
void focus(HWND hwnd, bool on);
bool app_active();

// Keys, posted to the focus window as WM_(SYS)KEYDOWN/UP (extended: bit 24,
// as for the number pad's Enter); GetKeyState follows when the message is
// taken from the queue. Alt held makes system keys.
void key_down(UINT virtual_key, bool extended = false);
void key_up(UINT virtual_key, bool extended = false);

// Sets a lock key's toggled state (CAPS, NUM, SCROLL: VK_CAPITAL,
// VK_NUMLOCK, VK_SCROLL) without a key message, as if it had been switched
// before the program started.
void key_toggle(UINT virtual_key, bool on);
// Sets a key's down state in the thread's key state without a message, as
// the system does when a window gains the focus while the key is held.
void key_sync(UINT virtual_key, bool down);

// Low-level keyboard hooks: how many are installed, and for every key that
// met one, whether the newest hook swallowed it.
int live_hooks();
struct HookDecision {
  UINT virtual_key;
  UINT message;  // WM_KEYDOWN, WM_SYSKEYUP, ...
  bool swallowed;
};
std::vector<HookDecision> hook_decisions();
void fail_keyboard_state(bool fail);  // GetKeyboardState answers FALSE

// Windows by kind: the live message-only windows; the first live window of a
// class; the first live window that is not message-only (the game's).
int message_only_windows();
HWND find_window(const char* class_name);
HWND main_window();

// Raw input: HID devices by a small id (their handles come from
// raw_device_handle_of), and their reports. A report is posted as WM_INPUT
// to every window registered for the device's usage page and usage (an
// input sink always, otherwise only while it is the focus of the active
// application), holding `count` copies of the report; returns how many
// messages were posted.
void raw_device_add(unsigned id, DWORD vendor, DWORD product, USHORT page, USHORT usage);
void raw_device_remove(unsigned id);
HANDLE raw_device_handle_of(unsigned id);
int raw_report(unsigned id, const std::vector<uint8_t>& report, unsigned count = 1);
std::vector<RAWINPUTDEVICE> raw_registrations();
// An input made of the given bytes as they are (header included), for
// messages a test sends itself; its handle lives like a posted one.
HRAWINPUT raw_input_make(const std::vector<uint8_t>& bytes);

// The mouse: positions in the client coordinates of the given window.
// Messages go to the capture window, else to the window under the pointer
// (none when it is outside every window).
enum class MouseButton { Left, Middle, Right, X1, X2 };
void mouse_move(HWND hwnd, int x, int y);
void mouse_down(MouseButton button);
void mouse_up(MouseButton button);
void mouse_wheel(int steps);  // to the focus window

// Monitors: rectangle and work area; the first is primary. Default: one
// 1920x1080 monitor with a 1920x1040 work area.
void monitors_set(const std::vector<std::pair<RECT, RECT>>& monitors);
void monitors_reset();
void fail_monitor_info(bool fail);

// Everything back to its start state (windows, queue, boxes, drains).
void ui_reset();

}  // namespace plat::harness
