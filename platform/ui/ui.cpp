#include "platform/ui/ui.h"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/settings.h"
#include "platform/common/violations.h"
#include "platform/ui/harness.h"

namespace {

volatile sig_atomic_t g_signal_close = 0;

struct WindowClass {
  std::string name;
  WNDPROC proc;
};

struct Window {
  bool alive = false;
  std::string class_name;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  RECT rect{};
  bool visible = false;
  LONG_PTR user_data = 0;
  long owner_thread = 0;
  std::vector<UINT> delivered;
};

struct UiState {
  std::recursive_mutex lock;
  std::vector<WindowClass> classes;
  std::vector<Window> windows;
  std::deque<MSG> queue;
  bool quit_pending = false;
  int quit_code = 0;
  bool in_drain = false;
  unsigned drain = 0;
  long close_at = -1;  // -1: not read yet
  bool close_requested = false;
  HWND focus = nullptr;
  int cursor = 0;
  // Message boxes.
  std::deque<int> answers;
  bool answers_loaded = false;
  std::vector<plat::harness::MessageBoxRecord> boxes;
  // Monitors.
  std::vector<std::pair<RECT, RECT>> monitors{{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}};
  bool fail_monitor_info = false;
};

UiState& ui() {
  static UiState s;
  return s;
}

long this_thread() { return static_cast<long>(syscall(SYS_gettid)); }

HWND to_hwnd(size_t index) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(index + 1) << 4); }

Window* window_of(HWND hwnd) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(hwnd) >> 4;
  UiState& s = ui();
  if (v == 0 || v > s.windows.size() || !s.windows[v - 1].alive) return nullptr;
  return &s.windows[v - 1];
}

void check_thread(const Window& w, const char* call) {
  if (w.owner_thread != this_thread()) plat::violation("ui.window.wrong_thread", call);
}

int parse_answer(const std::string& word) {
  if (word == "yes") return IDYES;
  if (word == "no") return IDNO;
  if (word == "ok") return IDOK;
  if (word == "cancel") return IDCANCEL;
  return 0;
}

void load_scripted_answers(UiState& s) {
  if (s.answers_loaded) return;
  s.answers_loaded = true;
  const char* script = plat::setting("ZORVANE_MSGBOX");
  if (script == nullptr) return;
  std::string word;
  for (const char* p = script;; ++p) {
    if (*p == ',' || *p == '\0') {
      const int a = parse_answer(word);
      if (a != 0) s.answers.push_back(a);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
}

void begin_drain(UiState& s) {
  s.in_drain = true;
  ++s.drain;
  if (s.close_at < 0) s.close_at = plat::setting_int("ZORVANE_FRAMES", 0);
  const bool close_now = (s.close_at > 0 && s.drain == static_cast<unsigned long>(s.close_at)) ||
                         s.close_requested || g_signal_close != 0;
  s.close_requested = false;
  g_signal_close = 0;
  if (!close_now) return;
  for (size_t i = 0; i < s.windows.size(); ++i) {
    if (s.windows[i].alive) {
      s.queue.push_back(MSG{to_hwnd(i), WM_CLOSE, 0, 0, 0, {0, 0}});
      return;
    }
  }
  // No window to close: the quit request goes straight to the queue.
  s.quit_pending = true;
}

bool matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd != nullptr && m.hwnd != hwnd) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

void on_signal(int) { g_signal_close = 1; }

}  // namespace

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  load_scripted_answers(s);
  int answer;
  if (!s.answers.empty()) {
    answer = s.answers.front();
    s.answers.pop_front();
  } else {
    answer = (type & 0xF) == MB_YESNO ? IDYES : IDOK;
  }
  std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
  s.boxes.push_back({owner != nullptr, text ? text : "", caption ? caption : "", type, answer});
  return answer;
}

ATOM RegisterClassA(const WNDCLASSA* cls) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (cls == nullptr || cls->lpszClassName == nullptr || cls->lpfnWndProc == nullptr) return 0;
  for (const auto& c : s.classes) {
    if (c.name == cls->lpszClassName) return 0;  // already registered
  }
  s.classes.push_back({cls->lpszClassName, cls->lpfnWndProc});
  return static_cast<ATOM>(0xC000 + s.classes.size());
}

BOOL UnregisterClassA(LPCSTR name, HINSTANCE) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  for (size_t i = 0; i < s.classes.size(); ++i) {
    if (s.classes[i].name != name) continue;
    for (const auto& w : s.windows) {
      if (w.alive && w.class_name == name) {
        plat::violation("ui.class.unregister_with_windows", name);
        return FALSE;
      }
    }
    s.classes.erase(s.classes.begin() + static_cast<long>(i));
    return TRUE;
  }
  return FALSE;
}

HWND CreateWindowExA(DWORD, LPCSTR class_name, LPCSTR, DWORD style, int x, int y, int width,
                     int height, HWND, HMENU, HINSTANCE, LPVOID) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  const WindowClass* cls = nullptr;
  for (const auto& c : s.classes) {
    if (class_name != nullptr && c.name == class_name) cls = &c;
  }
  if (cls == nullptr) return nullptr;
  Window w;
  w.alive = true;
  w.class_name = cls->name;
  w.proc = cls->proc;
  w.style = style;
  if (x == CW_USEDEFAULT) x = 100;
  if (y == CW_USEDEFAULT) y = 100;
  w.rect = RECT{x, y, x + width, y + height};
  w.visible = (style & WS_VISIBLE) != 0;
  w.owner_thread = this_thread();
  s.windows.push_back(std::move(w));
  HWND h = to_hwnd(s.windows.size() - 1);
  if (s.focus == nullptr) s.focus = h;
  return h;
}

BOOL DestroyWindow(HWND hwnd) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  if (w == nullptr) {
    plat::violation("ui.window.destroy_dead", "DestroyWindow on a dead window");
    return FALSE;
  }
  check_thread(*w, "DestroyWindow");
  SendMessageA(hwnd, WM_DESTROY, 0, 0);
  w = window_of(hwnd);
  if (w != nullptr) w->alive = false;
  for (auto it = s.queue.begin(); it != s.queue.end();) {
    it = it->hwnd == hwnd ? s.queue.erase(it) : it + 1;
  }
  if (s.focus == hwnd) s.focus = nullptr;
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return window_of(hwnd) != nullptr ? TRUE : FALSE;
}

BOOL ShowWindow(HWND hwnd, int command) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  if (w == nullptr) return FALSE;
  const BOOL was_visible = w->visible ? TRUE : FALSE;
  w->visible = command != SW_HIDE;
  return was_visible;
}

BOOL IsWindowVisible(HWND hwnd) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  return (w != nullptr && w->visible) ? TRUE : FALSE;
}

LONG_PTR SetWindowLongPtrA(HWND hwnd, int index, LONG_PTR value) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  if (w == nullptr || index != GWLP_USERDATA) return 0;
  const LONG_PTR previous = w->user_data;
  w->user_data = value;
  return previous;
}

LONG_PTR GetWindowLongPtrA(HWND hwnd, int index) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  return (w == nullptr || index != GWLP_USERDATA) ? 0 : w->user_data;
}

LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM) {
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      if ((wparam & 0xFFF0) == SC_CLOSE) SendMessageA(hwnd, WM_CLOSE, 0, 0);
      return 0;
    case WM_SYSKEYDOWN:
      // Alt (0x12) or F10 (0x79) alone ask for the window menu.
      if (wparam == 0x12 || wparam == 0x79) SendMessageA(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
      return 0;
    default:
      return 0;
  }
}

LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc;
  {
    UiState& s = ui();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    Window* w = window_of(hwnd);
    if (w == nullptr) return 0;
    w->delivered.push_back(msg);
    proc = w->proc;
  }
  return proc(hwnd, msg, wparam, lparam);
}

BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (hwnd != nullptr && window_of(hwnd) == nullptr) return FALSE;
  s.queue.push_back(MSG{hwnd, msg, wparam, lparam, 0, {0, 0}});
  return TRUE;
}

void PostQuitMessage(int exit_code) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.quit_pending = true;
  s.quit_code = exit_code;
}

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (!s.in_drain) begin_drain(s);
  for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
    if (!matches(*it, hwnd, filter_min, filter_max)) continue;
    *msg = *it;
    if (remove & PM_REMOVE) s.queue.erase(it);
    return TRUE;
  }
  // WM_QUIT comes once no other posted message is waiting.
  if (s.quit_pending) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(s.quit_code), 0, 0, {0, 0}};
    if (remove & PM_REMOVE) s.quit_pending = false;
    s.in_drain = false;
    return TRUE;
  }
  s.in_drain = false;
  return FALSE;
}

BOOL TranslateMessage(const MSG*) { return FALSE; }

LRESULT DispatchMessageA(const MSG* msg) {
  if (msg->hwnd == nullptr) return 0;
  return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

HWND GetFocus() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.focus;
}

HWND SetFocus(HWND hwnd) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  HWND previous = s.focus;
  if (hwnd == nullptr || window_of(hwnd) != nullptr) s.focus = hwnd;
  return previous;
}

HMENU GetMenu(HWND) { return nullptr; }
BOOL DestroyMenu(HMENU menu) { return menu != nullptr ? TRUE : FALSE; }
HICON LoadIconA(HINSTANCE, LPCSTR name) { return const_cast<char*>(name); }
HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) { return const_cast<char*>(name); }

int ShowCursor(BOOL show) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.cursor += show ? 1 : -1;
  return s.cursor;
}

// ---- Monitors -------------------------------------------------------------------

namespace {

HMONITOR to_monitor(size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }

bool contains(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

long long distance2(const RECT& r, POINT p) {
  const long long dx = p.x < r.left ? r.left - p.x : (p.x >= r.right ? p.x - r.right + 1 : 0);
  const long long dy = p.y < r.top ? r.top - p.y : (p.y >= r.bottom ? p.y - r.bottom + 1 : 0);
  return dx * dx + dy * dy;
}

BOOL monitor_info(HMONITOR monitor, MONITORINFO* info) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  const uintptr_t v = reinterpret_cast<uintptr_t>(monitor);
  if (s.fail_monitor_info || info == nullptr || info->cbSize != sizeof(MONITORINFO) || v == 0 ||
      v > s.monitors.size()) {
    return FALSE;
  }
  info->rcMonitor = s.monitors[v - 1].first;
  info->rcWork = s.monitors[v - 1].second;
  info->dwFlags = v == 1 ? MONITORINFOF_PRIMARY : 0;
  return TRUE;
}

}  // namespace

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  for (size_t i = 0; i < s.monitors.size(); ++i) {
    if (contains(s.monitors[i].first, pt)) return to_monitor(i);
  }
  if (flags == MONITOR_DEFAULTTONULL || s.monitors.empty()) return nullptr;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return to_monitor(0);
  size_t best = 0;
  for (size_t i = 1; i < s.monitors.size(); ++i) {
    if (distance2(s.monitors[i].first, pt) < distance2(s.monitors[best].first, pt)) best = i;
  }
  return to_monitor(best);
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
  POINT centre{0, 0};
  {
    UiState& s = ui();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    Window* w = window_of(hwnd);
    if (w == nullptr) return flags == MONITOR_DEFAULTTONULL ? nullptr : to_monitor(0);
    centre = POINT{(w->rect.left + w->rect.right) / 2, (w->rect.top + w->rect.bottom) / 2};
  }
  return MonitorFromPoint(centre, flags);
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) { return monitor_info(monitor, info); }
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) { return monitor_info(monitor, info); }

BOOL EnumDisplayMonitors(HDC, const RECT*, MONITORENUMPROC fn, LPARAM data) {
  std::vector<RECT> rects;
  {
    UiState& s = ui();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    for (const auto& m : s.monitors) rects.push_back(m.first);
  }
  for (size_t i = 0; i < rects.size(); ++i) {
    if (!fn(to_monitor(i), nullptr, &rects[i], data)) break;
  }
  return TRUE;
}

BOOL SystemParametersInfoA(UINT action, UINT, LPVOID out, UINT) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (action != SPI_GETWORKAREA || out == nullptr || s.monitors.empty()) return FALSE;
  *static_cast<RECT*>(out) = s.monitors[0].second;
  return TRUE;
}

void plat::ui_start() {
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

// ---- Harness ----------------------------------------------------------------------

namespace plat::harness {

void msgbox_push_answer(int answer) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.answers.push_back(answer);
}

std::vector<MessageBoxRecord> msgbox_records() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.boxes;
}

void msgbox_reset() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.answers.clear();
  s.answers_loaded = true;  // tests script answers explicitly
  s.boxes.clear();
}

unsigned drain_index() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.drain;
}

void close_at_drain(unsigned n) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.close_at = n;
}

void request_close() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.close_requested = true;
}

int live_windows() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int n = 0;
  for (const auto& w : s.windows) n += w.alive ? 1 : 0;
  return n;
}

std::vector<UINT> window_messages(HWND hwnd) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  const uintptr_t v = reinterpret_cast<uintptr_t>(hwnd) >> 4;
  if (v == 0 || v > s.windows.size()) return {};
  return s.windows[v - 1].delivered;
}

int cursor_counter() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.cursor;
}

void set_cursor_counter(int value) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.cursor = value;
}

void monitors_set(const std::vector<std::pair<RECT, RECT>>& monitors) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.monitors = monitors;
}

void monitors_reset() {
  monitors_set({{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}});
  fail_monitor_info(false);
}

void fail_monitor_info(bool fail) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.fail_monitor_info = fail;
}

void ui_reset() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.classes.clear();
  s.windows.clear();
  s.queue.clear();
  s.quit_pending = false;
  s.in_drain = false;
  s.drain = 0;
  s.close_at = 0;
  s.close_requested = false;
  s.focus = nullptr;
  s.cursor = 0;
  s.answers.clear();
  s.answers_loaded = true;
  s.boxes.clear();
  s.monitors = {{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}};
  s.fail_monitor_info = false;
}

}  // namespace plat::harness
