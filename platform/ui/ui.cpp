/*
 * Imitates the window, message, input and monitor calls of the Windows user interface in memory,
 * drawing nothing. Nearly all mutable state sits in one UiState behind a recursive mutex.
 * PeekMessageA sets the pace: the first peek of a drain runs the input script and decides whether
 * to close, later ones hand out queued messages, and a peek that finds nothing or WM_QUIT ends the
 * drain and steps the clock. SendMessageA calls window procedures directly and records each
 * delivery. The harness functions feed the same queue and procedures and read the records back.
 */
#include "platform/ui/ui.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/clock.h"
#include "platform/common/run_outcome.h"
#include "platform/common/script.h"
#include "platform/common/settings.h"
#include "platform/common/violations.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/harness.h"

namespace {

// The value 0 means no end because begin_drain closes only for a positive count.
const bool kFramesRuleEntered [[maybe_unused]] = plat::setting_rule_add(
    {"ZORVANE_FRAMES", plat::SettingKind::kCount, "a frame count, 0-2147483647 (0: no end)", nullptr, 0, 2147483647});
// Dropping a word would move every later answer to the wrong box.
const bool kMsgboxRuleEntered [[maybe_unused]] = plat::setting_rule_add(
    {"ZORVANE_MSGBOX", plat::SettingKind::kList, "yes, no, ok or cancel (in any case), comma-separated",
     "yes|no|ok|cancel", 0, 0, nullptr, true});

// Set by the signal handler and polled and cleared by begin_drain. This type may be written from a
// handler while the program is running.
volatile sig_atomic_t g_signal_close = 0;

// A window copies both fields when it is created, so it does not depend on this entry staying
// where it is.
struct WindowClass {
  std::string name;
  WNDPROC proc;
};

// Independent of visibility: hiding a window keeps its state, so a maximised window is still
// maximised when it is shown again.
enum class Show { Normal, Minimised, Maximised };

// A destroyed window stays in the list with alive cleared. Handles are made from list positions,
// so removing an entry would make later handles name other windows.
struct Window {
  bool alive = false;
  std::string class_name;
  WNDPROC proc = nullptr;
  DWORD style = 0;
  RECT rect{};    // outer rectangle, screen coordinates
  RECT normal{};  // the rectangle of the normal state
  Show show = Show::Normal;
  bool restore_maximised = false;  // minimised from the maximised state
  bool size_sent = false;          // WM_SIZE delivered at least once
  bool visible = false;
  LONG_PTR user_data = 0;
  // The creating thread; check_thread reports calls that come from another one.
  long owner_thread = 0;
  bool message_only = false;
  // Filled by SendMessageA, and so by dispatched messages too. It survives the window's
  // destruction and grows until the harness clears it.
  std::vector<plat::harness::MessageRecord> delivered;
};

// Kept after removal with alive cleared, since a hook's handle is its position plus one.
struct Hook {
  HOOKPROC proc = nullptr;
  bool alive = false;
};

struct RawDevice {
  unsigned id;
  DWORD vendor;
  DWORD product;
  USHORT page;
  USHORT usage;
};

// One WM_INPUT's data, alive until its message was taken and a new drain
// began.
struct RawBlob {
  // Travels in the lParam of WM_INPUT and is what GetRawInputData searches for.
  uintptr_t handle;
  std::vector<uint8_t> bytes;
  bool taken;
  // The drain in which the message was removed from the queue; it means something only once taken
  // is set.
  unsigned taken_drain;
};

// Beyond this many stored inputs the oldest is dropped, even if its message was not taken yet.
constexpr size_t kRawBlobLimit = 1024;
// The bases keep input and device handles from being null: the first input is 0x10001, and device
// 3 is 0x20003.
constexpr uintptr_t kRawInputBase = 0x10000;
constexpr uintptr_t kRawDeviceBase = 0x20000;

// The lock is recursive because calls nest on one thread: DestroyWindow sends WM_DESTROY while
// holding it, and the script run by a peek calls harness functions that lock again.
struct UiState {
  std::recursive_mutex lock;
  std::vector<WindowClass> classes;
  std::vector<Window> windows;
  std::deque<MSG> queue;
  // A flag and not a queue entry, so WM_QUIT can wait until no posted message matches a peek.
  bool quit_pending = false;
  int quit_code = 0;
  // True from the first peek of a frame until a peek finds nothing or WM_QUIT. It keeps
  // begin_drain from running more than once per frame.
  bool in_drain = false;
  long close_at = -1;  // -1: not read yet
  bool close_requested = false;
  HWND focus = nullptr;
  HWND capture = nullptr;
  bool app_active = false;
  // The display count that ShowCursor raises and lowers; it may go below zero.
  int cursor = 0;
  int fail_creates = 0;
  // Keys: the thread's synchronous state (bit 7 down, bit 0 toggled), as of
  // the key messages it has taken; and the keyboard's own down state.
  uint8_t keys[256] = {};
  // Changed as soon as a key is posted, while keys waits until the message is taken. The two
  // differ while key messages are queued.
  bool keys_down[256] = {};
  // Pointer in screen coordinates and the buttons held (MK_* bits).
  POINT pointer{0, 0};
  WPARAM buttons = 0;
  // Message boxes.
  std::deque<int> answers;
  // Set once the setting was read, or by the harness to keep it from being read.
  bool answers_loaded = false;
  std::vector<plat::harness::MessageBoxRecord> boxes;
  // Monitors.
  std::vector<std::pair<RECT, RECT>> monitors{{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}};
  bool fail_monitor_info = false;
  // Low-level keyboard hooks (HHOOK = index + 1) and what they decided.
  std::vector<Hook> hooks;
  std::vector<plat::harness::HookDecision> hook_decisions;
  // Set when the exit check was entered, so that it is entered once however many hooks are
  // installed.
  bool hook_exit_check = false;
  bool fail_keyboard_state = false;
  // Raw input: devices, registrations and the inputs of WM_INPUT messages.
  std::vector<RawDevice> raw_devices;
  std::vector<RAWINPUTDEVICE> raw_registrations;
  std::deque<RawBlob> raw_blobs;
  uintptr_t next_raw = 1;
};

// The system's own classes, registered in every process.
void register_system_classes(UiState& s) { s.classes.push_back({"STATIC", DefWindowProcA}); }

// The drain index: written under the window lock by the pumping thread,
// read without it by every recorded call of the stand-ins (the frame a call
// belongs to), so it lives outside the state the lock guards.
std::atomic<unsigned> g_drain{0};

UiState& ui() {
  static UiState s;
  // Runs once, after s exists. ui_reset empties the class list and therefore has to register the
  // system classes itself.
  static const bool registered = (register_system_classes(s), true);
  (void)registered;
  return s;
}

// The kernel stand-in asks the system once per thread: the owner check
// runs on every window call.
long this_thread() { return static_cast<long>(GetCurrentThreadId()); }

// Adding one keeps the first handle from being null: position 0 gives 0x10 and position 2 gives
// 0x30. window_of reverses this.
HWND to_hwnd(size_t index) { return reinterpret_cast<HWND>(static_cast<uintptr_t>(index + 1) << 4); }

// Gives null for a null, unknown or destroyed handle. Call it with the lock held, and look the
// window up again after running a window procedure: a window created there may move the list and
// leave the pointer dangling.
Window* window_of(HWND hwnd) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(hwnd) >> 4;
  UiState& s = ui();
  if (v == 0 || v > s.windows.size() || !s.windows[v - 1].alive) return nullptr;
  return &s.windows[v - 1];
}

// Reports the violation; if that returns, the calling function carries on as usual.
void check_thread(const Window& w, const char* call) {
  if (w.owner_thread != this_thread()) plat::violation("ui.window.wrong_thread", call);
}

// Our own fixed frame: 8 pixels left, right and bottom, 31 on top for a
// captioned window; a sizable frame without caption is 8 all round.
RECT frame_margins(DWORD style) {
  // WS_CAPTION consists of two bits, one of them WS_BORDER, so the whole mask is compared. A
  // window with just a border has no caption.
  if ((style & WS_CAPTION) == WS_CAPTION) return RECT{8, 31, 8, 8};
  if ((style & WS_THICKFRAME) != 0) return RECT{8, 8, 8, 8};
  return RECT{0, 0, 0, 0};
}

// Each value is cut to 16 bits before joining, so a negative low part does not spill into the high
// one: (-1, 2) gives 0x0002FFFF.
LPARAM pack_points(int lo, int hi) {
  return static_cast<LPARAM>((static_cast<uint32_t>(static_cast<uint16_t>(lo))) |
                             (static_cast<uint32_t>(static_cast<uint16_t>(hi)) << 16));
}

// The client size as WM_SIZE carries it. A captioned window of 816 by 639 has 816 - 8 - 8 = 800 by
// 639 - 31 - 8 = 600. A minimised window gives 0, and a frame larger than the window clamps to 0.
LPARAM client_size_param(const Window& w) {
  if (w.show == Show::Minimised) return 0;
  const RECT m = frame_margins(w.style);
  const int cw = std::max(0, static_cast<int>(w.rect.right - w.rect.left - m.left - m.right));
  const int ch = std::max(0, static_cast<int>(w.rect.bottom - w.rect.top - m.top - m.bottom));
  return pack_points(cw, ch);
}

// The keys whose bit 0 in the key state flips with each fresh press.
bool is_toggle(UINT vk) { return vk == VK_CAPITAL || vk == VK_NUMLOCK || vk == VK_SCROLL; }

// The generic Shift, Ctrl and Alt keys and their left variants move together.
UINT key_partner(UINT vk) {
  // Consecutive generic keys map to every second code: 0x10 to 0xA0, 0x11 to 0xA2, 0x12 to 0xA4.
  if (vk >= VK_SHIFT && vk <= VK_MENU) return VK_LSHIFT + (vk - VK_SHIFT) * 2;
  // The division maps left and right to the same generic key: 0xA2 and 0xA3 both give 0x11. A
  // right key therefore moves the generic key but not the left one.
  if (vk >= VK_LSHIFT && vk <= 0xA5) return VK_SHIFT + (vk - VK_LSHIFT) / 2;
  return 0;
}

// A key message taken from the queue updates the thread's key state.
void take_key_message(UiState& s, const MSG& m) {
  if (m.message < WM_KEYDOWN || m.message > WM_SYSKEYUP) return;
  const UINT vk = static_cast<UINT>(m.wParam & 0xFF);
  const bool down = m.message == WM_KEYDOWN || m.message == WM_SYSKEYDOWN;
  // Bit 30 says the key was already down. A held Caps Lock that repeats must not flip its toggle
  // again.
  const bool repeat = (m.lParam & (LPARAM{1} << 30)) != 0;
  for (UINT k : {vk, key_partner(vk)}) {
    if (k == 0) continue;
    if (down) {
      // The toggle changes on the press; the release clears the down bit and leaves bit 0 alone.
      if (!repeat && is_toggle(k)) s.keys[k] ^= 1;
      s.keys[k] |= 0x80;
    } else {
      s.keys[k] &= static_cast<uint8_t>(~0x80);
    }
  }
}

struct AnswerWord {
  const char* word;
  int answer;
};
// Words are in lower case because parse_answer lowers the setting's word before comparing.
constexpr AnswerWord kAnswerWords[] = {{"yes", IDYES}, {"no", IDNO}, {"ok", IDOK}, {"cancel", IDCANCEL}};

// The answer a word names, in any case ("No", "NO", "no"); 0 for none.
int parse_answer(const std::string& word) {
  for (const AnswerWord& a : kAnswerWords) {
    const size_t n = std::strlen(a.word);
    // With the lengths compared first, the loop cannot read past the word; it stops at the first
    // differing letter.
    bool same = word.size() == n;
    for (size_t i = 0; same && i < n; ++i) {
      const char c = word[i] >= 'A' && word[i] <= 'Z' ? static_cast<char>(word[i] - 'A' + 'a') : word[i];
      same = c == a.word[i];
    }
    if (same) return a.answer;
  }
  return 0;
}

// Reads the setting at most once, at start-up or at the first message box, until
// msgbox_use_setting asks for it again. Call it with the lock held.
void load_scripted_answers(UiState& s) {
  if (s.answers_loaded) return;
  // Set before the setting is looked at, so an absent or empty one is not asked for again either.
  s.answers_loaded = true;
  const char* script = plat::setting("ZORVANE_MSGBOX");
  if (script == nullptr || *script == '\0') return;
  std::string word;
  // The terminating zero counts as a separator, so the last word is handled like the others.
  // "yes,no" queues two answers; "yes,,no" holds an empty word, which ends the program as an
  // unknown one does.
  for (const char* p = script;; ++p) {
    if (*p == ',' || *p == '\0') {
      const int a = parse_answer(word);
      if (a == 0) {
        // Dropping the word would move every later answer to the wrong box.
        std::fprintf(stderr,
                     "zorvane: ZORVANE_MSGBOX: unknown answer \"%s\"; the answers are yes, no, ok, cancel "
                     "(in any case)\n",
                     word.c_str());
        // _exit does not flush the C streams, so output still buffered is written out first.
        std::fflush(nullptr);
        _exit(255);
      }
      s.answers.push_back(a);
      word.clear();
      if (*p == '\0') break;
    } else {
      word += *p;
    }
  }
}

// Starts a frame; peek_message calls it with the lock held. The order matters: old inputs are
// freed, then the script's events are queued, and a close goes behind them.
void begin_drain(UiState& s) {
  // Set before the script runs, since the script may enter window procedures. A peek made from one
  // of them then joins this drain and does not start another.
  s.in_drain = true;
  ++g_drain;
  // Inputs whose messages were taken in an earlier drain are gone.
  while (!s.raw_blobs.empty() && s.raw_blobs.front().taken && s.raw_blobs.front().taken_drain < g_drain) {
    // An input taken in drain 5 stays readable for the rest of that drain and goes when drain 6
    // begins. Only the front is examined, so an input not yet taken holds back those behind it.
    s.raw_blobs.pop_front();
  }
  // This drain's scripted events come first, as if they happened just before.
  plat::script_run_frame(g_drain);
  // Read at the first drain unless the harness has set a value. With 3 the third drain closes; 0
  // means no limit.
  if (s.close_at < 0) s.close_at = plat::setting_int("ZORVANE_FRAMES", 0);
  // The test is for equality, so the frame count asks for a close in one drain and not in those
  // after it.
  const bool close_now = (s.close_at > 0 && g_drain == static_cast<unsigned long>(s.close_at)) ||
                         s.close_requested || g_signal_close != 0;
  // All requests are cleared together, so a signal and a harness request that arrive before the
  // same drain make one close.
  s.close_requested = false;
  g_signal_close = 0;
  if (!close_now) return;
  for (size_t i = 0; i < s.windows.size(); ++i) {
    if (s.windows[i].alive && !s.windows[i].message_only) {
      // The close goes to the oldest live window that is not message-only, as a posted message the
      // program may handle or ignore.
      s.queue.push_back(MSG{to_hwnd(i), WM_CLOSE, 0, 0, 0, {0, 0}});
      return;
    }
  }
  // No window to close: the quit request goes straight to the queue.
  s.quit_pending = true;
}

// A null window matches every message, and a range of 0 to 0 lets all message numbers through.
// Otherwise both ends of the range are included.
bool matches(const MSG& m, HWND hwnd, UINT lo, UINT hi) {
  if (hwnd != nullptr && m.hwnd != hwnd) return false;
  if (lo == 0 && hi == 0) return true;
  return m.message >= lo && m.message <= hi;
}

// Does no more than set the flag, because a handler may interrupt code that holds the lock. The
// next drain turns the flag into a close.
void on_signal(int) { g_signal_close = 1; }

}  // namespace

// Shows nothing and does not wait: it takes the next scripted answer, prints the text to stderr
// and records the box for the harness.
int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT type) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  load_scripted_answers(s);
  int answer;
  if (!s.answers.empty()) {
    answer = s.answers.front();
    s.answers.pop_front();
  } else {
    // The low four bits of the type hold the button set. With no answer queued, a yes/no box gets
    // IDYES and any other gets IDOK.
    answer = (type & 0xF) == MB_YESNO ? IDYES : IDOK;
  }
  std::fprintf(stderr, "[%s] %s\n", caption ? caption : "", text ? text : "");
  s.boxes.push_back({owner != nullptr, text ? text : "", caption ? caption : "", type, answer});
  return answer;
}

// Needs a name and a window procedure. Returns 0 for missing parts or a name already in the list.
ATOM RegisterClassA(const WNDCLASSA* cls) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (cls == nullptr || cls->lpszClassName == nullptr || cls->lpfnWndProc == nullptr) return 0;
  for (const auto& c : s.classes) {
    if (c.name == cls->lpszClassName) return 0;  // already registered
  }
  s.classes.push_back({cls->lpszClassName, cls->lpfnWndProc});
  // A nonzero value tells the caller it worked. With STATIC already listed, the first class added
  // gives 0xC002. Windows are created by class name, so the value is not stored.
  return static_cast<ATOM>(0xC000 + s.classes.size());
}

// Refused with a violation while a live window of the class exists. An unknown name just gives
// FALSE.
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

// Makes the window without sending it any message. The first WM_SIZE comes from ShowWindow or
// SetWindowPos. Returns null for an unknown class or a failure ordered by the harness.
HWND CreateWindowExA(DWORD, LPCSTR class_name, LPCSTR, DWORD style, int x, int y, int width,
                     int height, HWND parent, HMENU, HINSTANCE, LPVOID) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  const WindowClass* cls = nullptr;
  for (const auto& c : s.classes) {
    if (class_name != nullptr && c.name == class_name) cls = &c;
  }
  if (cls == nullptr) return nullptr;
  // Tested after the class lookup, so a call with an unknown class does not use up an ordered
  // failure.
  if (s.fail_creates > 0) {
    --s.fail_creates;
    return nullptr;
  }
  Window w;
  w.alive = true;
  w.class_name = cls->name;
  w.proc = cls->proc;
  w.style = style;
  // A default position becomes 100 on each axis separately.
  if (x == CW_USEDEFAULT) x = 100;
  if (y == CW_USEDEFAULT) y = 100;
  w.rect = RECT{x, y, x + width, y + height};
  w.normal = w.rect;
  w.visible = (style & WS_VISIBLE) != 0;
  w.owner_thread = this_thread();
  w.message_only = parent == HWND_MESSAGE;
  // A message-only window has no place on the screen: it starts hidden with an empty rectangle,
  // whatever the caller passed.
  if (w.message_only) {
    w.visible = false;
    w.rect = RECT{0, 0, 0, 0};
    w.normal = w.rect;
  }
  // Copied out because w is moved into the list on the next line.
  const bool message_only = w.message_only;
  // May move the whole list, which invalidates every Window pointer held at this moment.
  s.windows.push_back(std::move(w));
  HWND h = to_hwnd(s.windows.size() - 1);
  // The first ordinary window gets the focus silently. The application still counts as inactive
  // until ShowWindow or the harness activates it.
  if (s.focus == nullptr && !message_only) s.focus = h;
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
  // The window is still alive here, so its procedure can use the handle while it cleans up. The
  // lock stays held during the call.
  SendMessageA(hwnd, WM_DESTROY, 0, 0);
  // Looked up again because the procedure may have created windows, which can move the list, or
  // destroyed this one already.
  w = window_of(hwnd);
  if (w != nullptr) w->alive = false;
  for (auto it = s.queue.begin(); it != s.queue.end();) {
    // Messages still queued for the window go with it. A pending quit is kept apart from the queue
    // and is not affected.
    it = it->hwnd == hwnd ? s.queue.erase(it) : it + 1;
  }
  // The focus becomes empty and is not handed to another window; no message is sent about it.
  if (s.focus == hwnd) s.focus = nullptr;
  if (s.capture == hwnd) s.capture = nullptr;
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return window_of(hwnd) != nullptr ? TRUE : FALSE;
}

namespace {

// Picks the monitor nearest the centre of the normal rectangle, so a window maximises on the
// screen it was on. The monitor calls take the lock again, which its recursion allows.
RECT maximised_rect(const Window& w) {
  const POINT centre{(w.normal.left + w.normal.right) / 2, (w.normal.top + w.normal.bottom) / 2};
  MONITORINFO info{};
  info.cbSize = sizeof(info);
  // Used when no monitor information can be had, for instance when the harness makes that call
  // fail.
  RECT work{0, 0, 1920, 1040};
  if (GetMonitorInfoA(MonitorFromPoint(centre, MONITOR_DEFAULTTONEAREST), &info)) work = info.rcWork;
  // The sizing border hangs off the work area, as a maximised window's does.
  const RECT m = frame_margins(w.style);
  // The top moves out by the bottom margin, 8, and not by the 31 of a caption, so the title bar
  // stays inside the work area. A work area of 1920 by 1040 gives -8, -8, 1928, 1048 for a
  // captioned window.
  return RECT{work.left - m.left, work.top - m.bottom, work.right + m.right, work.bottom + m.bottom};
}

// Where minimised windows are put, far outside the monitors set up by default.
constexpr RECT kIconicRect{-32000, -32000, -32000 + 160, -32000 + 28};

}  // namespace

// Changes state and rectangle under the lock, then sends the messages without it. The result tells
// whether the window was visible before, not whether the call worked.
BOOL ShowWindow(HWND hwnd, int command) {
  UiState& s = ui();
  std::unique_lock<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  if (w == nullptr) return FALSE;
  check_thread(*w, "ShowWindow");
  const BOOL was_visible = w->visible ? TRUE : FALSE;
  w->visible = command != SW_HIDE;
  WPARAM size_kind = SIZE_RESTORED;
  bool send_size = false;
  bool activate = false;
  switch (command) {
    case SW_MINIMIZE:
    case SW_SHOWMINIMIZED:
      if (w->show != Show::Minimised) {
        // Remembered so that SW_RESTORE can bring the window back maximised.
        w->restore_maximised = w->show == Show::Maximised;
        // Saved only from the normal state. A maximised window has its normal rectangle stored
        // already, and saving here would overwrite it with the maximised one.
        if (w->show == Show::Normal) w->normal = w->rect;
        w->show = Show::Minimised;
        w->rect = kIconicRect;
        size_kind = SIZE_MINIMIZED;
        send_size = true;
      }
      break;
    case SW_MAXIMIZE:
      if (w->show != Show::Maximised) {
        if (w->show == Show::Normal) w->normal = w->rect;
        w->show = Show::Maximised;
        // Needs the normal rectangle, which the line above has just saved or an earlier change of
        // state left in place.
        w->rect = maximised_rect(*w);
        size_kind = SIZE_MAXIMIZED;
        send_size = true;
      }
      activate = true;
      break;
    case SW_RESTORE:
    case SW_SHOWNORMAL:
      // A window minimised while maximised returns to maximised for SW_RESTORE; SW_SHOWNORMAL goes
      // straight to the normal rectangle.
      if (w->show == Show::Minimised && w->restore_maximised && command == SW_RESTORE) {
        w->show = Show::Maximised;
        w->rect = maximised_rect(*w);
        size_kind = SIZE_MAXIMIZED;
        send_size = true;
      } else if (w->show != Show::Normal) {
        w->show = Show::Normal;
        w->rect = w->normal;
        send_size = true;
      }
      activate = true;
      break;
    case SW_SHOW:
      activate = true;
      break;
    default:
      break;
  }
  // A window that was never sized gets its first WM_SIZE when first shown.
  if (command != SW_HIDE && !w->size_sent) {
    send_size = true;
    // The kind follows the present state, since the first size may be sent by a command such as
    // SW_SHOW that changes no state.
    size_kind = w->show == Show::Maximised   ? SIZE_MAXIMIZED
                : w->show == Show::Minimised ? SIZE_MINIMIZED
                                             : SIZE_RESTORED;
  }
  // Marked before the message goes out, so a ShowWindow call made while handling it does not send
  // a first size again.
  if (send_size) w->size_sent = true;
  // Taken while the lock is held; after the unlock w may no longer be valid.
  const LPARAM size = client_size_param(*w);
  // An application that is already active gets no second WM_ACTIVATEAPP, and the focus stays where
  // it is.
  activate = activate && !s.app_active;
  if (activate) {
    s.app_active = true;
    s.focus = hwnd;
  }
  // Window procedures may call back into these functions or wait for other threads, so this call
  // gives up its hold before sending.
  guard.unlock();
  // Activation goes first, so the program knows it is active when the size arrives.
  if (activate) SendMessageA(hwnd, WM_ACTIVATEAPP, TRUE, 0);
  if (send_size) SendMessageA(hwnd, WM_SIZE, size_kind, size);
  return was_visible;
}

BOOL IsWindowVisible(HWND hwnd) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  return (w != nullptr && w->visible) ? TRUE : FALSE;
}

// Only the user data can be set. Any other index and a dead window give 0, which is also what a
// window with no data yet returns.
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
  if (w == nullptr) return 0;
  // Visibility is kept apart from the style, so the flag is merged in when the style is asked for.
  if (index == GWL_STYLE) return static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0));
  return index == GWLP_USERDATA ? w->user_data : 0;
}

// The default reactions that the rest of the code counts on: WM_CLOSE destroys, system commands
// change the show state, and Alt+F4 becomes a close command.
LRESULT DefWindowProcA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  switch (msg) {
    case WM_CLOSE:
      DestroyWindow(hwnd);
      return 0;
    case WM_SYSCOMMAND:
      // The low four bits of a system command are reserved for the system and have to be masked
      // off before comparing.
      switch (wparam & 0xFFF0) {
        // Sent to the window's own procedure, so the program can still refuse to close.
        case SC_CLOSE: SendMessageA(hwnd, WM_CLOSE, 0, 0); break;
        case SC_MINIMIZE: ShowWindow(hwnd, SW_MINIMIZE); break;
        case SC_MAXIMIZE: ShowWindow(hwnd, SW_MAXIMIZE); break;
        case SC_RESTORE: ShowWindow(hwnd, SW_RESTORE); break;
        default: break;
      }
      return 0;
    case WM_SYSKEYDOWN:
      // Alt (0x12) or F10 (0x79) alone ask for the window menu; Alt+F4
      // closes the window.
      if (wparam == VK_MENU || wparam == VK_F10) SendMessageA(hwnd, WM_SYSCOMMAND, SC_KEYMENU, 0);
      // Bit 29 is set when Alt is held; post_key sets it for keys other than Alt itself. F4
      // without it does nothing here.
      if (wparam == VK_F4 && (lparam & (LPARAM{1} << 29)) != 0) SendMessageA(hwnd, WM_SYSCOMMAND, SC_CLOSE, 0);
      return 0;
    case WM_SIZING:
      return TRUE;
    default:
      return 0;
  }
}

// Runs the window procedure at once on the calling thread, past the queue. A dead or null window
// gives 0 and nothing is recorded.
LRESULT SendMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  WNDPROC proc;
  {
    UiState& s = ui();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    Window* w = window_of(hwnd);
    if (w == nullptr) return 0;
    // Recorded before the call, so a message sent from inside the procedure is listed after the
    // one that caused it.
    w->delivered.push_back({msg, wparam, lparam});
    // Copied because the call is made after this block's lock is released, when w may no longer be
    // valid.
    proc = w->proc;
  }
  return proc(hwnd, msg, wparam, lparam);
}

// Refuses a dead window. A null window is allowed: the message is queued and can be peeked, but
// DispatchMessageA drops it.
BOOL PostMessageA(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (hwnd != nullptr && window_of(hwnd) == nullptr) return FALSE;
  s.queue.push_back(MSG{hwnd, msg, wparam, lparam, 0, {0, 0}});
  return TRUE;
}

// A later call before WM_QUIT is taken replaces the exit code.
void PostQuitMessage(int exit_code) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.quit_pending = true;
  s.quit_code = exit_code;
}

namespace {

// Finds the oldest message that passes the filter; the caller, PeekMessageA, adds the frame step.
// WM_QUIT is offered last, whatever the filter says.
BOOL peek_message(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (!s.in_drain) begin_drain(s);
  for (auto it = s.queue.begin(); it != s.queue.end(); ++it) {
    if (!matches(*it, hwnd, filter_min, filter_max)) continue;
    *msg = *it;
    // Without PM_REMOVE the message stays queued, the next peek finds it again, and neither the
    // key state nor the raw input is touched.
    if (remove & PM_REMOVE) {
      s.queue.erase(it);
      // The key state moves with the messages, so GetKeyState tells how the keys stood at the
      // message just taken, even if later ones are queued.
      take_key_message(s, *msg);
      if (msg->message == WM_INPUT) {
        for (RawBlob& b : s.raw_blobs) {
          if (b.handle == static_cast<uintptr_t>(msg->lParam)) {
            // Marks the input for release but keeps it readable, since the program fetches it
            // while handling this message. begin_drain frees it in a later drain.
            b.taken = true;
            b.taken_drain = g_drain;
          }
        }
      }
    }
    return TRUE;
  }
  // WM_QUIT comes once no other posted message is waiting.
  if (s.quit_pending) {
    *msg = MSG{nullptr, WM_QUIT, static_cast<WPARAM>(s.quit_code), 0, 0, {0, 0}};
    // A peek that only looks leaves the quit pending, so WM_QUIT is offered again.
    if (remove & PM_REMOVE) s.quit_pending = false;
    s.in_drain = false;
    return TRUE;
  }
  // Finding no match ends the drain even if messages outside the filter are waiting; the next peek
  // then starts a new frame.
  s.in_drain = false;
  return FALSE;
}

}  // namespace

BOOL PeekMessageA(MSG* msg, HWND hwnd, UINT filter_min, UINT filter_max, UINT remove) {
  const BOOL got = peek_message(msg, hwnd, filter_min, filter_max, remove);
  // A drain ends when nothing is left or WM_QUIT comes: a frame boundary,
  // taken outside the window lock because the step waits for the workers.
  if (!got || msg->message == WM_QUIT) plat::clock_frame_boundary();
  return got;
}

// Makes no WM_CHAR from key messages and reports that nothing was translated.
BOOL TranslateMessage(const MSG*) { return FALSE; }

// Goes through SendMessageA, so dispatched messages are recorded too, and one for a window that
// has died since is dropped with 0.
LRESULT DispatchMessageA(const MSG* msg) {
  if (msg->hwnd == nullptr) return 0;
  return SendMessageA(msg->hwnd, msg->message, msg->wParam, msg->lParam);
}

HWND GetFocus() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.focus;
}

// Moves the focus without sending messages, unlike the harness's focus. A dead handle leaves it
// unchanged; null clears it.
HWND SetFocus(HWND hwnd) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  HWND previous = s.focus;
  if (hwnd == nullptr || window_of(hwnd) != nullptr) s.focus = hwnd;
  return previous;
}

HMENU GetMenu(HWND) { return nullptr; }
BOOL DestroyMenu(HMENU menu) { return menu != nullptr ? TRUE : FALSE; }
// Loads nothing: the name or resource number itself serves as the handle, so a non-null name gives
// a non-null handle.
HICON LoadIconA(HINSTANCE, LPCSTR name) { return const_cast<char*>(name); }
HCURSOR LoadCursorA(HINSTANCE, LPCSTR name) { return const_cast<char*>(name); }

// ---- Geometry ---------------------------------------------------------------------

BOOL AdjustWindowRect(RECT* rect, DWORD style, BOOL menu) {
  if (rect == nullptr) return FALSE;
  // Uses the same margins as windows do, so the client size comes out as asked: 0, 0, 800, 600
  // with a caption becomes -8, -31, 808, 608.
  const RECT m = frame_margins(style);
  rect->left -= m.left;
  rect->top -= m.top + (menu ? 20 : 0);
  rect->right += m.right;
  rect->bottom += m.bottom;
  return TRUE;
}

// Moves and sizes under the lock, then sends WM_SIZE and WM_MOVE for what changed. Stacking order
// is not kept, so the second handle is ignored.
BOOL SetWindowPos(HWND hwnd, HWND, int x, int y, int cx, int cy, UINT flags) {
  UiState& s = ui();
  std::unique_lock<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  if (w == nullptr) return FALSE;
  check_thread(*w, "SetWindowPos");
  // A minimised window keeps its place off the screen; the change goes to the rectangle it will be
  // restored to.
  RECT& target = w->show == Show::Minimised ? w->normal : w->rect;
  const RECT old = target;
  if ((flags & SWP_NOMOVE) == 0) {
    // Right and bottom are shifted first because they need the old left and top. Moving 100..400
    // to 150 gives right 450, then left 150.
    target.right += x - target.left;
    target.bottom += y - target.top;
    target.left = x;
    target.top = y;
  }
  if ((flags & SWP_NOSIZE) == 0) {
    // Measured from the left and top just set. Negative sizes become 0.
    target.right = target.left + std::max(0, cx);
    target.bottom = target.top + std::max(0, cy);
  }
  if (w->show == Show::Minimised) return TRUE;  // only the restored place changes
  // A maximised window keeps its saved normal rectangle; only rect changes.
  if (w->show == Show::Normal) w->normal = w->rect;
  // A window that never had a WM_SIZE gets one now, even if its size stays the same.
  const bool resized = (old.right - old.left) != (w->rect.right - w->rect.left) ||
                       (old.bottom - old.top) != (w->rect.bottom - w->rect.top) || !w->size_sent;
  const bool moved = old.left != w->rect.left || old.top != w->rect.top;
  const WPARAM kind = w->show == Show::Maximised ? SIZE_MAXIMIZED : SIZE_RESTORED;
  const LPARAM size = client_size_param(*w);
  const RECT m = frame_margins(w->style);
  // WM_MOVE carries the corner of the client area: a captioned window at 100, 100 reports 108,
  // 131.
  const LPARAM origin = pack_points(w->rect.left + m.left, w->rect.top + m.top);
  if (resized) w->size_sent = true;
  // Everything the messages need was copied above, so w and target are not used past this point.
  guard.unlock();
  // What the default handling of the position change sends.
  if (resized) SendMessageA(hwnd, WM_SIZE, kind, size);
  if (moved) SendMessageA(hwnd, WM_MOVE, 0, origin);
  return TRUE;
}

BOOL GetWindowRect(HWND hwnd, RECT* rect) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  if (w == nullptr || rect == nullptr) return FALSE;
  *rect = w->rect;
  return TRUE;
}

BOOL GetClientRect(HWND hwnd, RECT* rect) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  if (w == nullptr || rect == nullptr) return FALSE;
  // Unpacks the size WM_SIZE would carry, so the two agree. Left and top are 0, and a minimised
  // window gives an empty rectangle.
  const LPARAM size = client_size_param(*w);
  *rect = RECT{0, 0, static_cast<LONG>(size & 0xFFFF), static_cast<LONG>((size >> 16) & 0xFFFF)};
  return TRUE;
}

BOOL GetWindowPlacement(HWND hwnd, WINDOWPLACEMENT* placement) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  if (w == nullptr || placement == nullptr) return FALSE;
  placement->flags = (w->show == Show::Minimised && w->restore_maximised) ? WPF_RESTORETOMAXIMIZED : 0;
  placement->showCmd = w->show == Show::Minimised   ? SW_SHOWMINIMIZED
                       : w->show == Show::Maximised ? SW_SHOWMAXIMIZED
                                                    : SW_SHOWNORMAL;
  placement->ptMinPosition = POINT{kIconicRect.left, kIconicRect.top};
  placement->ptMaxPosition = POINT{-1, -1};
  // In the normal state the current rectangle is the truth; otherwise it is the one saved when
  // that state was left.
  placement->rcNormalPosition = w->show == Show::Normal ? w->rect : w->normal;
  return TRUE;
}

BOOL IsZoomed(HWND hwnd) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  return (w != nullptr && w->show == Show::Maximised) ? TRUE : FALSE;
}

BOOL IsIconic(HWND hwnd) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  return (w != nullptr && w->show == Show::Minimised) ? TRUE : FALSE;
}

// ---- Mouse capture and keys --------------------------------------------------------

HWND SetCapture(HWND hwnd) {
  UiState& s = ui();
  std::unique_lock<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  if (w == nullptr) return nullptr;
  check_thread(*w, "SetCapture");
  const HWND previous = s.capture;
  // Stored before the old window is told, so GetCapture in its handler already gives the new one.
  s.capture = hwnd;
  guard.unlock();
  // A window that takes the capture it already has gets no message.
  if (previous != nullptr && previous != hwnd) {
    SendMessageA(previous, WM_CAPTURECHANGED, 0, reinterpret_cast<LPARAM>(hwnd));
  }
  return previous;
}

// Succeeds even when nothing was captured; then no message is sent.
BOOL ReleaseCapture() {
  UiState& s = ui();
  std::unique_lock<std::recursive_mutex> guard(s.lock);
  const HWND previous = s.capture;
  s.capture = nullptr;
  guard.unlock();
  if (previous != nullptr) SendMessageA(previous, WM_CAPTURECHANGED, 0, 0);
  return TRUE;
}

HWND GetCapture() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.capture;
}

SHORT GetKeyState(int virtual_key) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (virtual_key < 0 || virtual_key > 255) return 0;
  const uint8_t k = s.keys[virtual_key];
  // The high bits make the SHORT negative while the key is down: down gives 0xFF80, down and
  // toggled 0xFF81, toggled alone 1.
  return static_cast<SHORT>(((k & 0x80) != 0 ? 0xFF80 : 0) | (k & 1));
}

// Handles two of the mappings, key to character and key to scan code. Other map types and unlisted
// keys give 0.
UINT MapVirtualKeyA(UINT code, UINT map_type) {
  if (map_type == MAPVK_VK_TO_CHAR) {
    if ((code >= '0' && code <= '9') || (code >= 'A' && code <= 'Z')) return code;
    if (code >= 0x60 && code <= 0x69) return '0' + (code - 0x60);  // number pad digits
    switch (code) {
      case VK_BACK: return 8;
      case VK_TAB: return 9;
      case VK_RETURN: return 13;
      case VK_ESCAPE: return 27;
      case VK_SPACE: return ' ';
      case 0x6A: return '*';
      case 0x6B: return '+';
      case 0x6D: return '-';
      case 0x6E: return '.';
      case 0x6F: return '/';
      case 0xBA: return ';';
      case 0xBB: return '=';
      case 0xBC: return ',';
      case 0xBD: return '-';
      case 0xBE: return '.';
      case 0xBF: return '/';
      case 0xC0: return '`';
      case 0xDB: return '[';
      case 0xDC: return '\\';
      case 0xDD: return ']';
      case 0xDE: return '\'';
      default: return 0;
    }
  }
  if (map_type == MAPVK_VK_TO_VSC) {
    // Set-1 scan codes of the keys the stand-in types.
    static const char kRow1[] = "QWERTYUIOP";
    static const char kRow2[] = "ASDFGHJKL";
    static const char kRow3[] = "ZXCVBNM";
    // Scan codes run along each row of the keyboard, so the position is the offset: E is third in
    // its row and gives 0x10 + 2 = 0x12.
    for (UINT i = 0; i < 10; ++i) if (code == static_cast<UINT>(kRow1[i])) return 0x10 + i;
    for (UINT i = 0; i < 9; ++i) if (code == static_cast<UINT>(kRow2[i])) return 0x1E + i;
    for (UINT i = 0; i < 7; ++i) if (code == static_cast<UINT>(kRow3[i])) return 0x2C + i;
    // 1 to 9 are consecutive from 0x02. 0 sits after 9 on the keyboard and gets 0x0B below.
    if (code >= '1' && code <= '9') return 0x02 + (code - '1');
    switch (code) {
      case '0': return 0x0B;
      case VK_ESCAPE: return 0x01;
      case VK_BACK: return 0x0E;
      case VK_TAB: return 0x0F;
      case VK_RETURN: return 0x1C;
      case VK_CONTROL: case VK_LCONTROL: return 0x1D;
      case VK_SHIFT: case VK_LSHIFT: return 0x2A;
      case VK_MENU: case VK_LMENU: return 0x38;
      case VK_SPACE: return 0x39;
      case VK_CAPITAL: return 0x3A;
      case VK_NUMLOCK: return 0x45;
      case VK_SCROLL: return 0x46;
      default: break;
    }
    if (code >= 0x70 && code <= 0x79) return 0x3B + (code - 0x70);  // F1..F10
  }
  return 0;
}

// ---- Keyboard hook, keyboard state and the foreground ---------------------------------

namespace {

// Adding one keeps the first hook's handle from being null, which callers take as failure.
HHOOK to_hook(size_t index) { return reinterpret_cast<HHOOK>(static_cast<uintptr_t>(index + 1)); }

// Gives null for a null, unknown or removed handle. The index is written only on success and may
// be left out.
Hook* hook_of(UiState& s, HHOOK hook, size_t* index) {
  const uintptr_t v = reinterpret_cast<uintptr_t>(hook);
  if (v == 0 || v > s.hooks.size() || !s.hooks[v - 1].alive) return nullptr;
  if (index != nullptr) *index = v - 1;
  return &s.hooks[v - 1];
}

// The newest live hook below `below` (hooks.size() for the newest of all).
bool next_hook(const UiState& s, size_t below, size_t* index) {
  // The test comes before the decrement, so the unsigned counter stops cleanly at zero and below
  // itself is excluded: with 2 it looks at 1, then 0.
  for (size_t i = below; i-- > 0;) {
    if (s.hooks[i].alive) {
      *index = i;
      return true;
    }
  }
  return false;
}

// Reports each hook still installed when the program ends. SetWindowsHookExA enters it at the
// first hook.
void hooks_at_exit() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  for (const Hook& h : s.hooks) {
    if (h.alive) plat::violation("ui.hook.left_at_exit", "a low-level keyboard hook is still installed at exit");
  }
}

}  // namespace

// Takes only system-wide low-level keyboard hooks; another kind, no procedure or a thread id fails
// with the last error set.
HHOOK SetWindowsHookExA(int id, HOOKPROC proc, HINSTANCE, DWORD thread_id) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (id != WH_KEYBOARD_LL || proc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (thread_id != 0) {
    SetLastError(ERROR_GLOBAL_ONLY_HOOK);
    return nullptr;
  }
  // Added at the end, which makes it the newest and the first to see a key.
  s.hooks.push_back(Hook{proc, true});
  if (!s.hook_exit_check) {
    s.hook_exit_check = true;
    plat::run_at_exit(hooks_at_exit);
  }
  return to_hook(s.hooks.size() - 1);
}

BOOL UnhookWindowsHookEx(HHOOK hook) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Hook* h = hook_of(s, hook, nullptr);
  if (h == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  // The entry stays in the list so that the handles and the order of the other hooks do not
  // change.
  h->alive = false;
  return TRUE;
}

// Called by a hook to pass the key to the next older live one. Returns 0, meaning not swallowed,
// when there is none or the handle is not live.
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam) {
  UiState& s = ui();
  std::unique_lock<std::recursive_mutex> guard(s.lock);
  size_t at = s.hooks.size();
  if (hook_of(s, hook, &at) == nullptr) return 0;
  size_t next = 0;
  if (!next_hook(s, at, &next)) return 0;
  // Copied so that the call below does not touch the list after the unlock. While post_key runs
  // the hooks its own hold on the lock remains.
  const HOOKPROC proc = s.hooks[next].proc;
  guard.unlock();
  return proc(code, wparam, lparam);
}

BOOL GetKeyboardState(BYTE state[256]) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  // The harness can make this call fail, so the program's handling of the failure can be tried.
  if (state == nullptr || s.fail_keyboard_state) return FALSE;
  std::memcpy(state, s.keys, 256);
  return TRUE;
}

HWND GetForegroundWindow() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  // With the application inactive nobody here is in the foreground, even if a window was given the
  // focus at its creation.
  return s.app_active ? s.focus : nullptr;
}

DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  Window* w = window_of(hwnd);
  if (w == nullptr) return 0;
  if (process_id != nullptr) *process_id = static_cast<DWORD>(getpid());
  return static_cast<DWORD>(w->owner_thread);
}

BOOL GetGUIThreadInfo(DWORD thread_id, GUITHREADINFO* info) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (info == nullptr || info->cbSize != sizeof(GUITHREADINFO)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Kept aside because the next line clears the whole structure, size included.
  const DWORD size = info->cbSize;
  *info = GUITHREADINFO{};
  info->cbSize = size;
  // Only our own windows exist: while the application is active its
  // focus thread is the foreground thread.
  Window* w = s.app_active ? window_of(s.focus) : nullptr;
  // Thread 0 asks for the foreground thread. Any other thread gets TRUE with empty handles, so the
  // caller has to look at the fields.
  if (w != nullptr && (thread_id == 0 || static_cast<DWORD>(w->owner_thread) == thread_id)) {
    info->hwndActive = s.focus;
    info->hwndFocus = s.focus;
    info->hwndCapture = s.capture;
  }
  return TRUE;
}

// ---- Raw input -------------------------------------------------------------------------

namespace {

HANDLE raw_device_handle(unsigned id) { return reinterpret_cast<HANDLE>(kRawDeviceBase + id); }

// Compares handles rather than ids, so a null or foreign handle simply matches nothing.
RawDevice* raw_device_of(UiState& s, HANDLE h) {
  for (RawDevice& d : s.raw_devices) {
    if (raw_device_handle(d.id) == h) return &d;
  }
  return nullptr;
}

}  // namespace

// Meant to be called twice: with no list it writes the number of devices to count and returns 0,
// with a list it fills it and returns how many entries were written. Errors give UINT -1.
UINT GetRawInputDeviceList(RAWINPUTDEVICELIST* list, UINT* count, UINT entry_size) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (count == nullptr || entry_size != sizeof(RAWINPUTDEVICELIST)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<UINT>(-1);
  }
  const UINT n = static_cast<UINT>(s.raw_devices.size());
  if (list == nullptr) {
    *count = n;
    return 0;
  }
  // The needed number is written back before failing, so the caller can enlarge its list and try
  // again.
  if (*count < n) {
    *count = n;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<UINT>(-1);
  }
  for (UINT i = 0; i < n; ++i) list[i] = RAWINPUTDEVICELIST{raw_device_handle(s.raw_devices[i].id), RIM_TYPEHID};
  return n;
}

UINT GetRawInputDeviceInfoA(HANDLE device, UINT command, void* data, UINT* size) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  RawDevice* d = raw_device_of(s, device);
  if (d == nullptr || size == nullptr || command != RIDI_DEVICEINFO) {
    // An unknown device is reported ahead of bad arguments.
    SetLastError(d == nullptr ? ERROR_INVALID_HANDLE : ERROR_INVALID_PARAMETER);
    return static_cast<UINT>(-1);
  }
  if (data == nullptr) {
    *size = sizeof(RID_DEVICE_INFO);
    return 0;
  }
  auto* info = static_cast<RID_DEVICE_INFO*>(data);
  // The caller has to set cbSize in the structure as well as pass a large enough size; either one
  // wrong gives the same error.
  if (*size < sizeof(RID_DEVICE_INFO) || info->cbSize != sizeof(RID_DEVICE_INFO)) {
    *size = sizeof(RID_DEVICE_INFO);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<UINT>(-1);
  }
  info->dwType = RIM_TYPEHID;
  info->hid = RID_DEVICE_INFO_HID{d->vendor, d->product, 1, d->page, d->usage};
  return sizeof(RID_DEVICE_INFO);
}

BOOL RegisterRawInputDevices(const RAWINPUTDEVICE* devices, UINT count, UINT entry_size) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (devices == nullptr || count == 0 || entry_size != sizeof(RAWINPUTDEVICE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // All or nothing: every entry is checked before any is applied.
  for (UINT i = 0; i < count; ++i) {
    const RAWINPUTDEVICE& d = devices[i];
    const bool remove = (d.dwFlags & RIDEV_REMOVE) != 0;
    // Removal must name no window, an input sink must name one, and any window named must be
    // alive.
    if ((remove && d.hwndTarget != nullptr) || ((d.dwFlags & RIDEV_INPUTSINK) != 0 && d.hwndTarget == nullptr) ||
        (d.hwndTarget != nullptr && window_of(d.hwndTarget) == nullptr)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  }
  for (UINT i = 0; i < count; ++i) {
    const RAWINPUTDEVICE& d = devices[i];
    // A page and usage pair has at most one registration: an earlier one is erased before the new
    // one is added, so the last entry wins, within one call too.
    auto same = [&d](const RAWINPUTDEVICE& r) { return r.usUsagePage == d.usUsagePage && r.usUsage == d.usUsage; };
    s.raw_registrations.erase(std::remove_if(s.raw_registrations.begin(), s.raw_registrations.end(), same),
                              s.raw_registrations.end());
    if ((d.dwFlags & RIDEV_REMOVE) == 0) s.raw_registrations.push_back(d);
  }
  return TRUE;
}

// With no buffer it reports the size needed and returns 0; with one it returns the bytes copied.
// An input freed by a later drain fails as an invalid handle.
UINT GetRawInputData(HRAWINPUT input, UINT command, void* data, UINT* size, UINT header_size) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (size == nullptr || header_size != sizeof(RAWINPUTHEADER) || (command != RID_INPUT && command != RID_HEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return static_cast<UINT>(-1);
  }
  const RawBlob* blob = nullptr;
  for (const RawBlob& b : s.raw_blobs) {
    if (b.handle == reinterpret_cast<uintptr_t>(input)) blob = &b;
  }
  if (blob == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return static_cast<UINT>(-1);
  }
  // The header alone or the whole input may be asked for. raw_report puts the header first, so one
  // copy from the start serves both.
  const UINT needed = command == RID_HEADER ? static_cast<UINT>(sizeof(RAWINPUTHEADER))
                                            : static_cast<UINT>(blob->bytes.size());
  if (data == nullptr) {
    *size = needed;
    return 0;
  }
  if (*size < needed) {
    *size = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return static_cast<UINT>(-1);
  }
  std::memcpy(data, blob->bytes.data(), needed);
  return needed;
}

// Counts like the Windows call and returns the new value: two hides from 0 give -2, and it then
// takes three shows to reach 1.
int ShowCursor(BOOL show) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.cursor += show ? 1 : -1;
  return s.cursor;
}

// ---- Monitors -------------------------------------------------------------------

namespace {

// Adding one keeps the first monitor's handle from being null, which stands for no monitor.
HMONITOR to_monitor(size_t index) { return reinterpret_cast<HMONITOR>(index + 1); }

// Right and bottom lie outside, so a point on the border between two adjoining monitors belongs to
// one of them.
bool contains(const RECT& r, POINT p) {
  return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom;
}

// Squared distance from the point to the nearest pixel of the rectangle, 0 inside. Right is the
// first column outside, hence the + 1: x = 1920 against a right of 1920 is 1 away.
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
  // The first monitor in the list is the primary one.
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
  // Reached when no monitor holds the point. The flags then choose between none, the primary one
  // and the nearest one.
  if (flags == MONITOR_DEFAULTTONULL || s.monitors.empty()) return nullptr;
  if (flags == MONITOR_DEFAULTTOPRIMARY) return to_monitor(0);
  size_t best = 0;
  for (size_t i = 1; i < s.monitors.size(); ++i) {
    // Only a smaller distance replaces the best, so of two equally near monitors the earlier is
    // taken.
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
    // Without a live window there is no place to measure from, so the primary monitor is given
    // unless the caller asked for null.
    if (w == nullptr) return flags == MONITOR_DEFAULTTONULL ? nullptr : to_monitor(0);
    centre = POINT{(w->rect.left + w->rect.right) / 2, (w->rect.top + w->rect.bottom) / 2};
  }
  return MonitorFromPoint(centre, flags);
}

BOOL GetMonitorInfoA(HMONITOR monitor, MONITORINFO* info) { return monitor_info(monitor, info); }
BOOL GetMonitorInfoW(HMONITOR monitor, MONITORINFO* info) { return monitor_info(monitor, info); }

BOOL EnumDisplayMonitors(HDC, const RECT*, MONITORENUMPROC fn, LPARAM data) {
  // Copied so that the callback runs without this function's lock and the list may change
  // meanwhile. The callback gets a pointer into this copy, valid for the length of the
  // enumeration.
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

// Answers one question, the work area of the primary monitor, and refuses everything else.
BOOL SystemParametersInfoA(UINT action, UINT, LPVOID out, UINT) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (action != SPI_GETWORKAREA || out == nullptr || s.monitors.empty()) return FALSE;
  *static_cast<RECT*>(out) = s.monitors[0].second;
  return TRUE;
}

int plat::ui_hooks_alive() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int n = 0;
  for (const Hook& h : s.hooks) n += h.alive ? 1 : 0;
  return n;
}

int plat::ui_windows_alive() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int n = 0;
  for (const auto& w : s.windows) n += w.alive ? 1 : 0;
  return n;
}

// Reads the counter without the lock, so recorded calls on any thread can ask cheaply. Relaxed
// order is enough, as no other data is read on the strength of this number.
uint32_t plat::ui_frame_index() { return g_drain.load(std::memory_order_relaxed); }

// Prepares a run: the answers and the input script are read first, then signals are redirected,
// and last the clock takes its first step.
void plat::ui_start() {
  {
    // A bad answer script stops the run before it starts.
    UiState& s = ui();
    std::lock_guard<std::recursive_mutex> guard(s.lock);
    load_scripted_answers(s);
  }
  // So is a bad input script.
  plat::script_start();
  // From here on an interrupt or termination signal no longer ends the process at once; the next
  // drain turns it into a WM_CLOSE or a quit.
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  // The program's start is the boundary before its first frame: on the
  // virtual clock, start-up's loads and waits step as the frames do.
  plat::clock_frame_boundary();
}

// ---- Harness ----------------------------------------------------------------------

namespace plat::harness {

// Goes behind the answers already waiting.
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

// Drops the answers queued so far and has the setting read afresh at the next message box.
void msgbox_use_setting() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.answers.clear();
  s.answers_loaded = false;
}

unsigned drain_index() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return g_drain;
}

// Replaces the frame setting: 0 turns the limit off, and a number already passed has no effect.
void close_at_drain(unsigned n) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.close_at = n;
}

void request_close() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  // Acted on and cleared by the next drain that begins, not by one already running.
  s.close_requested = true;
}

int live_windows() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int n = 0;
  for (const auto& w : s.windows) n += w.alive ? 1 : 0;
  return n;
}

std::vector<MessageRecord> window_message_records(HWND hwnd) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  // Decodes the handle by itself because window_of refuses dead windows; the record of a destroyed
  // window, WM_DESTROY included, can still be read.
  const uintptr_t v = reinterpret_cast<uintptr_t>(hwnd) >> 4;
  if (v == 0 || v > s.windows.size()) return {};
  return s.windows[v - 1].delivered;
}

std::vector<UINT> window_messages(HWND hwnd) {
  std::vector<UINT> out;
  for (const MessageRecord& r : window_message_records(hwnd)) out.push_back(r.message);
  return out;
}

void clear_window_messages(HWND hwnd) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  if (Window* w = window_of(hwnd)) w->delivered.clear();
}

// The next n creations with a known class fail; 0 ends it.
void fail_window_create(int n) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.fail_creates = n;
}

// ---- Gestures ------------------------------------------------------------------------

void drag_edge(HWND hwnd, WPARAM edge, int dx, int dy) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return;
  // A corner belongs to two sides: WMSZ_TOPLEFT sets both left and top, so dx moves one and dy the
  // other.
  const bool left = edge == WMSZ_LEFT || edge == WMSZ_TOPLEFT || edge == WMSZ_BOTTOMLEFT;
  const bool right = edge == WMSZ_RIGHT || edge == WMSZ_TOPRIGHT || edge == WMSZ_BOTTOMRIGHT;
  const bool top = edge == WMSZ_TOP || edge == WMSZ_TOPLEFT || edge == WMSZ_TOPRIGHT;
  const bool bottom = edge == WMSZ_BOTTOM || edge == WMSZ_BOTTOMLEFT || edge == WMSZ_BOTTOMRIGHT;
  SendMessageA(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  RECT proposed = r;
  // The distance moves the side itself, so dragging the left side by 10 makes the window 10
  // narrower while the same drag on the right makes it 10 wider.
  if (left) proposed.left += dx;
  if (right) proposed.right += dx;
  if (top) proposed.top += dy;
  if (bottom) proposed.bottom += dy;
  // The procedure may adjust the rectangle; the adjusted one is applied.
  SendMessageA(hwnd, WM_SIZING, edge, reinterpret_cast<LPARAM>(&proposed));
  // Sends WM_SIZE and WM_MOVE as needed, so both arrive between the enter and exit messages as in
  // a real drag.
  SetWindowPos(hwnd, nullptr, proposed.left, proposed.top, proposed.right - proposed.left,
               proposed.bottom - proposed.top, SWP_NOZORDER | SWP_NOACTIVATE);
  SendMessageA(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

void drag_move(HWND hwnd, int dx, int dy) {
  RECT r{};
  if (!GetWindowRect(hwnd, &r)) return;
  SendMessageA(hwnd, WM_ENTERSIZEMOVE, 0, 0);
  RECT proposed{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
  // The procedure may change the rectangle. Its corner is used afterwards; a changed size is
  // ignored because of SWP_NOSIZE.
  SendMessageA(hwnd, WM_MOVING, 0, reinterpret_cast<LPARAM>(&proposed));
  SetWindowPos(hwnd, nullptr, proposed.left, proposed.top, 0, 0, SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
  SendMessageA(hwnd, WM_EXITSIZEMOVE, 0, 0);
}

// Goes through the window procedure as a system command, so the program can intercept it before
// DefWindowProcA calls ShowWindow.
void minimize(HWND hwnd) { SendMessageA(hwnd, WM_SYSCOMMAND, SC_MINIMIZE, 0); }
void maximize(HWND hwnd) { SendMessageA(hwnd, WM_SYSCOMMAND, SC_MAXIMIZE, 0); }
void restore(HWND hwnd) { SendMessageA(hwnd, WM_SYSCOMMAND, SC_RESTORE, 0); }

// Gaining the focus sends WM_ACTIVATEAPP and then WM_SETFOCUS; losing it sends WM_KILLFOCUS and
// then WM_ACTIVATEAPP. State changes first and messages follow unlocked, so handlers see the new
// state.
void focus(HWND hwnd, bool on) {
  UiState& s = ui();
  std::unique_lock<std::recursive_mutex> guard(s.lock);
  if (on) {
    const bool activate = !s.app_active;
    const HWND before = s.focus;
    s.app_active = true;
    s.focus = hwnd;
    guard.unlock();
    if (activate) SendMessageA(hwnd, WM_ACTIVATEAPP, TRUE, 0);
    // A window that already had the focus, for instance from its creation, gets no WM_SETFOCUS.
    if (before != hwnd) SendMessageA(hwnd, WM_SETFOCUS, 0, 0);
    return;
  }
  const HWND before = s.focus;
  const bool deactivate = s.app_active;
  s.focus = nullptr;
  s.app_active = false;
  guard.unlock();
  if (before != nullptr) SendMessageA(before, WM_KILLFOCUS, 0, 0);
  // Goes to the window passed in, while WM_KILLFOCUS went to the one that had the focus.
  if (deactivate) SendMessageA(hwnd, WM_ACTIVATEAPP, FALSE, 0);
}

namespace {

// Offers a key to the low-level hooks, newest first; true when one
// swallowed it.
bool run_hooks(UiState& s, UINT message, UINT vk, UINT scan, bool extended, bool alt, bool down) {
  size_t newest = 0;
  if (!next_hook(s, s.hooks.size(), &newest)) return false;
  KBDLLHOOKSTRUCT k{};
  k.vkCode = vk;
  k.scanCode = scan;
  k.flags = (extended ? LLKHF_EXTENDED : 0) | (alt ? LLKHF_ALTDOWN : 0) | (down ? 0 : LLKHF_UP);
  // Only the newest hook is called from here; older ones see the key if it calls CallNextHookEx.
  // The answer recorded is therefore that of the whole chain.
  const LRESULT answer = s.hooks[newest].proc(HC_ACTION, message, reinterpret_cast<LPARAM>(&k));
  s.hook_decisions.push_back({vk, message, answer != 0});
  return answer != 0;
}

// Turns a key event into a message for the focus window: update the down state, ask the hooks,
// then queue. The thread's key state changes later, when the message is taken.
void post_key(UINT vk, bool extended, bool down) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  vk &= 0xFF;
  // Kept to undo the change if a hook swallows the key, and to mark a repeat in bit 30.
  const bool was_down = s.keys_down[vk];
  const UINT partner = key_partner(vk);
  const bool partner_was_down = partner != 0 && s.keys_down[partner];
  // Updated before Alt and Ctrl are read, so the key's own event counts: pressing Alt already has
  // Alt down, releasing it has not.
  s.keys_down[vk] = down;
  if (partner != 0) s.keys_down[partner] = down;
  const bool alt = s.keys_down[VK_MENU] || s.keys_down[VK_LMENU] || s.keys_down[0xA5];
  const bool alt_key = vk == VK_MENU || vk == VK_LMENU || vk == 0xA5;
  const bool ctrl = s.keys_down[VK_CONTROL];
  // Alt (without Ctrl), the Alt keys themselves and F10 make system keys.
  const bool system = (alt && !ctrl) || alt_key || vk == VK_F10;
  UINT message = down ? (system ? WM_SYSKEYDOWN : WM_KEYDOWN) : (system ? WM_SYSKEYUP : WM_KEYUP);
  const UINT scan = MapVirtualKeyA(vk, MAPVK_VK_TO_VSC);
  if (run_hooks(s, message, vk, scan, extended, alt, down)) {
    // Swallowed before the system saw it: the keyboard state stays as it was.
    s.keys_down[vk] = was_down;
    if (partner != 0) s.keys_down[partner] = partner_was_down;
    return;
  }
  // Repeat count 1 in the low word, scan code from bit 16. Return has scan code 0x1C: a first
  // press gives 0x001C0001, and its release adds bits 30 and 31 for 0xC01C0001.
  LPARAM lparam = 1 | (static_cast<LPARAM>(scan) << 16);
  if (extended) lparam |= LPARAM{1} << 24;
  // Marks that Alt was held with another key; DefWindowProcA needs it to recognise Alt+F4.
  if (alt && !alt_key) lparam |= LPARAM{1} << 29;
  if (was_down) lparam |= LPARAM{1} << 30;
  if (!down) lparam |= LPARAM{1} << 31;
  // Keys go to the focus window; without one nobody gets them.
  if (s.focus != nullptr) s.queue.push_back(MSG{s.focus, message, vk, lparam, 0, {0, 0}});
}

// Leaves origin untouched when there is no such window, so callers set it to 0, 0 beforehand.
bool client_origin(HWND hwnd, POINT* origin) {
  Window* w = window_of(hwnd);
  if (w == nullptr) return false;
  const RECT m = frame_margins(w->style);
  *origin = POINT{w->rect.left + m.left, w->rect.top + m.top};
  return true;
}

WPARAM mouse_key_bits(const UiState& s) {
  WPARAM bits = s.buttons;
  // Shift and Ctrl come from the key messages taken so far, while the buttons are those held at
  // this moment.
  if ((s.keys[VK_SHIFT] & 0x80) != 0) bits |= MK_SHIFT;
  if ((s.keys[VK_CONTROL] & 0x80) != 0) bits |= MK_CONTROL;
  return bits;
}

// The window that gets a mouse message at the pointer: the capture window,
// else the window whose client area holds the pointer.
HWND mouse_target(UiState& s, POINT* client) {
  HWND target = s.capture;
  for (size_t i = 0; target == nullptr && i < s.windows.size(); ++i) {
    const Window& w = s.windows[i];
    // Hidden and minimised windows cannot be hit. Among the others the earliest created wins, as
    // no stacking order is kept.
    if (!w.alive || !w.visible || w.show == Show::Minimised) continue;
    const RECT m = frame_margins(w.style);
    const RECT c{w.rect.left + m.left, w.rect.top + m.top, w.rect.right - m.right, w.rect.bottom - m.bottom};
    if (s.pointer.x >= c.left && s.pointer.x < c.right && s.pointer.y >= c.top && s.pointer.y < c.bottom) {
      target = to_hwnd(i);
    }
  }
  POINT origin{0, 0};
  // With no target the origin stays 0, 0 and client holds the screen position.
  if (target != nullptr) client_origin(target, &origin);
  *client = POINT{s.pointer.x - origin.x, s.pointer.y - origin.y};
  return target;
}

// Call it with the lock held and pointer and buttons already updated. A message with no target is
// dropped. Positions are in client pixels in lParam and in screen pixels in the message's point.
void post_mouse(UINT message, WPARAM high_word) {
  UiState& s = ui();
  POINT client{};
  const HWND target = mouse_target(s, &client);
  if (target == nullptr) return;
  s.queue.push_back(MSG{target, message, mouse_key_bits(s) | (high_word << 16), pack_points(client.x, client.y), 0,
                        s.pointer});
}

// The two X buttons share their messages and are told apart by x, which post_mouse puts into the
// high word of wParam.
struct ButtonInfo {
  WPARAM bit;
  UINT down;
  UINT up;
  WPARAM x;
};

ButtonInfo button_info(MouseButton b) {
  switch (b) {
    case MouseButton::Left: return {MK_LBUTTON, WM_LBUTTONDOWN, WM_LBUTTONUP, 0};
    case MouseButton::Middle: return {MK_MBUTTON, WM_MBUTTONDOWN, WM_MBUTTONUP, 0};
    case MouseButton::Right: return {MK_RBUTTON, WM_RBUTTONDOWN, WM_RBUTTONUP, 0};
    case MouseButton::X1: return {MK_XBUTTON1, WM_XBUTTONDOWN, WM_XBUTTONUP, XBUTTON1};
    case MouseButton::X2: return {MK_XBUTTON2, WM_XBUTTONDOWN, WM_XBUTTONUP, XBUTTON2};
  }
  return {0, 0, 0, 0};
}

}  // namespace

void key_down(UINT vk, bool extended) { post_key(vk, extended, true); }
void key_up(UINT vk, bool extended) { post_key(vk, extended, false); }

// Sets the toggle directly in the thread's state, without a message or a hook call, and leaves the
// down bit alone.
void key_toggle(UINT vk, bool on) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  vk &= 0xFF;
  s.keys[vk] = static_cast<uint8_t>((s.keys[vk] & 0x80) | (on ? 1 : 0));
}

// Sets both the keyboard's and the thread's down state with no message. The toggle is kept, and a
// partner key is not moved along.
void key_sync(UINT vk, bool down) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  vk &= 0xFF;
  s.keys_down[vk] = down;
  s.keys[vk] = static_cast<uint8_t>((s.keys[vk] & 1) | (down ? 0x80 : 0));
}

int live_hooks() { return plat::ui_hooks_alive(); }

std::vector<HookDecision> hook_decisions() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.hook_decisions;
}

void fail_keyboard_state(bool fail) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.fail_keyboard_state = fail;
}

int message_only_windows() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  int n = 0;
  for (const auto& w : s.windows) n += (w.alive && w.message_only) ? 1 : 0;
  return n;
}

HWND find_window(const char* class_name) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  for (size_t i = 0; i < s.windows.size(); ++i) {
    if (s.windows[i].alive && s.windows[i].class_name == class_name) return to_hwnd(i);
  }
  return nullptr;
}

// The oldest live window that is not message-only; the same choice begin_drain makes for its
// close.
HWND main_window() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  for (size_t i = 0; i < s.windows.size(); ++i) {
    if (s.windows[i].alive && !s.windows[i].message_only) return to_hwnd(i);
  }
  return nullptr;
}

void raw_device_add(unsigned id, DWORD vendor, DWORD product, USHORT page, USHORT usage) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  for (RawDevice& d : s.raw_devices) {
    if (d.id == id) {
      // Adding a known id again replaces its data in place, so the device keeps its handle and its
      // position in the list.
      d = RawDevice{id, vendor, product, page, usage};
      return;
    }
  }
  s.raw_devices.push_back(RawDevice{id, vendor, product, page, usage});
}

// Registrations stay, since they name a page and usage and not a device.
void raw_device_remove(unsigned id) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.raw_devices.erase(std::remove_if(s.raw_devices.begin(), s.raw_devices.end(),
                                     [id](const RawDevice& d) { return d.id == id; }),
                      s.raw_devices.end());
}

HANDLE raw_device_handle_of(unsigned id) { return raw_device_handle(id); }

// Posts one WM_INPUT to each window registered for the device's page and usage, holding the report
// count times over. Returns how many were posted; 0 for an unknown device or a count of 0.
int raw_report(unsigned id, const std::vector<uint8_t>& report, unsigned count) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  const RawDevice* d = nullptr;
  for (const RawDevice& r : s.raw_devices) {
    if (r.id == id) d = &r;
  }
  if (d == nullptr || count == 0) return 0;
  int posted = 0;
  for (const RAWINPUTDEVICE& r : s.raw_registrations) {
    if (r.usUsagePage != d->page || r.usUsage != d->usage) continue;
    // Without an input sink the target hears its devices only while it is
    // in the foreground.
    const bool foreground = s.app_active && s.focus == r.hwndTarget;
    if ((r.dwFlags & RIDEV_INPUTSINK) == 0 && !foreground) continue;
    // The window may have been destroyed since it registered. A registration without a window ends
    // here too.
    if (window_of(r.hwndTarget) == nullptr) continue;
    // Two 4-byte fields, report size and count, come before the reports: 3 bytes sent twice make 8
    // + 3 * 2 = 14.
    const size_t body = 8 + report.size() * count;
    RawBlob blob{kRawInputBase + s.next_raw++, std::vector<uint8_t>(sizeof(RAWINPUTHEADER) + body, 0), false, 0};
    RAWINPUTHEADER header{RIM_TYPEHID, static_cast<DWORD>(blob.bytes.size()), raw_device_handle(d->id),
                          foreground ? RIM_INPUT : RIM_INPUTSINK};
    std::memcpy(blob.bytes.data(), &header, sizeof(header));
    const DWORD size_hid = static_cast<DWORD>(report.size());
    std::memcpy(blob.bytes.data() + sizeof(header), &size_hid, 4);
    std::memcpy(blob.bytes.data() + sizeof(header) + 4, &count, 4);
    for (unsigned i = 0; i < count; ++i) {
      // An empty vector may give a null pointer, which memcpy must not be handed even for zero
      // bytes.
      if (!report.empty()) {
        std::memcpy(blob.bytes.data() + sizeof(header) + 8 + i * report.size(), report.data(), report.size());
      }
    }
    // Queued before the blob is moved away on the next line, since the message needs its handle.
    s.queue.push_back(MSG{r.hwndTarget, WM_INPUT, header.wParam, static_cast<LPARAM>(blob.handle), 0, {0, 0}});
    s.raw_blobs.push_back(std::move(blob));
    if (s.raw_blobs.size() > kRawBlobLimit) s.raw_blobs.pop_front();
    ++posted;
  }
  return posted;
}

std::vector<RAWINPUTDEVICE> raw_registrations() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.raw_registrations;
}

// Stores arbitrary bytes as an input without posting a message. It is released when the limit
// pushes it out, on a reset, or after a WM_INPUT carrying its handle was taken.
HRAWINPUT raw_input_make(const std::vector<uint8_t>& bytes) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  RawBlob blob{kRawInputBase + s.next_raw++, bytes, false, 0};
  const HRAWINPUT h = reinterpret_cast<HRAWINPUT>(blob.handle);
  s.raw_blobs.push_back(std::move(blob));
  if (s.raw_blobs.size() > kRawBlobLimit) s.raw_blobs.pop_front();
  return h;
}

void mouse_move(HWND hwnd, int x, int y) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  POINT origin{0, 0};
  // On failure the origin stays 0, 0, so with no live window x and y count as screen coordinates.
  client_origin(hwnd, &origin);
  s.pointer = POINT{origin.x + x, origin.y + y};
  post_mouse(WM_MOUSEMOVE, 0);
}

void mouse_down(MouseButton button) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  const ButtonInfo b = button_info(button);
  // Set before posting, so the press message lists its own button as held; mouse_up clears it
  // first, so the release does not.
  s.buttons |= b.bit;
  post_mouse(b.down, b.x);
}

void mouse_up(MouseButton button) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  const ButtonInfo b = button_info(button);
  s.buttons &= ~b.bit;
  post_mouse(b.up, b.x);
}

void mouse_wheel(int steps) {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  // The wheel goes to the focus window, not to the one under the pointer, and is lost when there
  // is none.
  if (s.focus == nullptr) return;
  // Cut to 16 bits so that a negative turn does not spread over the upper bits: -1 step is -120,
  // or 0xFF88.
  const WPARAM delta = static_cast<uint16_t>(static_cast<int16_t>(steps * WHEEL_DELTA));
  s.queue.push_back(MSG{s.focus, WM_MOUSEWHEEL, mouse_key_bits(s) | (delta << 16),
                        pack_points(s.pointer.x, s.pointer.y), 0, s.pointer});
}

bool app_active() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  return s.app_active;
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

// The first entry becomes the primary monitor. Each pair holds the full rectangle and then the
// work area.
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

// Returns to the starting state for a test, dropping windows and hooks without any message or
// violation. Handles made before must not be used afterwards, as positions are given out again
// from the start.
void ui_reset() {
  UiState& s = ui();
  std::lock_guard<std::recursive_mutex> guard(s.lock);
  s.classes.clear();
  s.windows.clear();
  s.queue.clear();
  s.quit_pending = false;
  s.in_drain = false;
  g_drain = 0;
  // Zero and not -1, so that the frame setting is not read after a reset; a limit then has to come
  // from close_at_drain.
  s.close_at = 0;
  s.close_requested = false;
  s.focus = nullptr;
  s.capture = nullptr;
  s.app_active = false;
  s.fail_creates = 0;
  std::fill(std::begin(s.keys), std::end(s.keys), uint8_t{0});
  std::fill(std::begin(s.keys_down), std::end(s.keys_down), false);
  s.pointer = POINT{0, 0};
  s.buttons = 0;
  s.cursor = 0;
  s.answers.clear();
  // Keeps the answer setting out as well, until msgbox_use_setting asks for it.
  s.answers_loaded = true;
  s.boxes.clear();
  s.monitors = {{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}}};
  s.fail_monitor_info = false;
  // Must follow the clearing above, because ui() enters the system classes only on its first call.
  register_system_classes(s);
  s.hooks.clear();
  s.hook_decisions.clear();
  s.fail_keyboard_state = false;
  s.raw_devices.clear();
  s.raw_registrations.clear();
  s.raw_blobs.clear();
}

}  // namespace plat::harness
