#pragma once
// User-interface stand-in harness. Tests only.
#include <string>
#include <vector>

#include "platform/ui/ui.h"

namespace plat::harness {

// Message boxes: scripted answers are used in order; without one the first
// button answers (OK or Yes). ZORVANE_MSGBOX=yes,no,... scripts them too.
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

// Pump drains: a drain ends when PeekMessageA finds nothing or returns
// WM_QUIT. ZORVANE_FRAMES=N posts WM_CLOSE at the start of drain N.
unsigned drain_index();
void close_at_drain(unsigned n);  // 0: never
void request_close();             // as SIGINT/SIGTERM: close at the next drain

// Windows and messages.
int live_windows();
std::vector<UINT> window_messages(HWND hwnd);  // messages delivered, in order
int cursor_counter();
void set_cursor_counter(int value);

// Monitors: rectangle and work area; the first is primary. Default: one
// 1920x1080 monitor with a 1920x1040 work area.
void monitors_set(const std::vector<std::pair<RECT, RECT>>& monitors);
void monitors_reset();
void fail_monitor_info(bool fail);

// Everything back to its start state (windows, queue, boxes, drains).
void ui_reset();

}  // namespace plat::harness
