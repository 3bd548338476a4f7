// The window stand-in's input side: the low-level keyboard hook, the key
// states, the foreground, message-only windows, raw input and the key,
// mouse, window and hid script targets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/common/harness.h"
#include "platform/common/script.h"
#include "platform/kernel/kernel.h"
#include "platform/ui/harness.h"
#include "platform/ui/ui.h"

namespace {

namespace h = plat::harness;

// Holds what the window procedure receives, in order of arrival. It lives outside the fixture
// because a window procedure is a plain function with no fixture to write to.
std::vector<UINT> g_input_seen;
std::vector<MSG> g_inputs;

// Records the message before the default handling, so anything that handling sends in turn is
// listed after the message that caused it. For WM_INPUT the parameters are kept as well, since
// lParam is the handle the raw input test reads from later.
LRESULT input_recording_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  g_input_seen.push_back(msg);
  if (msg == WM_INPUT) g_inputs.push_back(MSG{hwnd, msg, wparam, lparam, 0, {0, 0}});
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

class UiInput : public testing::Test {
 protected:
  void SetUp() override {
    h::ui_reset();
    plat::script_clear();
    g_input_seen.clear();
    g_inputs.clear();
    WNDCLASSA cls{};
    cls.lpfnWndProc = input_recording_proc;
    cls.lpszClassName = "test";
    ASSERT_NE(RegisterClassA(&cls), 0);
    hwnd_ = CreateWindowExA(0, "test", "t", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(hwnd_, nullptr);
    ShowWindow(hwnd_, SW_SHOW);
  }
  void TearDown() override {
    plat::script_clear();
    h::ui_reset();
  }
  // One pump drain: the messages taken and dispatched.
  std::vector<UINT> drain() {
    // Clearing here drops whatever was sent between two drains. The result holds what reached the
    // procedure during this drain, including messages sent to it directly while the pump ran.
    g_input_seen.clear();
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // The quit message belongs to no window, so it ends the loop without being dispatched and
      // does not show in the returned list.
      if (msg.message == WM_QUIT) break;
      DispatchMessageA(&msg);
    }
    return g_input_seen;
  }
  HWND hwnd_ = nullptr;
};

// ---- The hook ----------------------------------------------------------------------------------

HHOOK g_hook = nullptr;
std::vector<UINT> g_hooked;

// Notes the key before deciding, so a swallowed A is still listed in g_hooked. The nonzero return
// ends the chain: neither the older hook nor the queue gets the key. The test looks at the key
// code alone, so presses and releases of A are treated alike.
LRESULT swallow_a(int code, WPARAM wparam, LPARAM lparam) {
  const auto* k = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lparam);
  g_hooked.push_back(k->vkCode);
  if (code == HC_ACTION && k->vkCode == 'A') return 1;
  return CallNextHookEx(g_hook, code, wparam, lparam);
}

// The older hook only counts its calls and passes the key on, which shows how far down the chain a
// key came.
HHOOK g_older = nullptr;
int g_older_calls = 0;
LRESULT older_hook(int code, WPARAM wparam, LPARAM lparam) {
  ++g_older_calls;
  return CallNextHookEx(g_older, code, wparam, lparam);
}

TEST_F(UiInput, ASwallowedKeyChangesNeitherStateNorQueue) {
  g_hooked.clear();
  g_older_calls = 0;
  // The order of installing matters: the newest hook is called first, so swallow_a has to come
  // second to stand in front of older_hook. Of the two keys pressed below, A stops at swallow_a
  // and only B goes on, hence one older call.
  g_older = SetWindowsHookExA(WH_KEYBOARD_LL, older_hook, nullptr, 0);
  g_hook = SetWindowsHookExA(WH_KEYBOARD_LL, swallow_a, nullptr, 0);
  ASSERT_NE(g_hook, nullptr);
  EXPECT_EQ(h::live_hooks(), 2);
  h::key_down('A');
  h::key_down('B');
  EXPECT_EQ(drain(), std::vector<UINT>{WM_KEYDOWN}) << "only B reached the queue";
  EXPECT_EQ((GetKeyState('A') & 0x80), 0);
  EXPECT_NE((GetKeyState('B') & 0x80), 0);
  // GetKeyboardState fills one byte for each of the 256 virtual keys, so the buffer must have this
  // size. Bit 0x80 says the key is down.
  BYTE keys[256];
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys[static_cast<int>('A')] & 0x80, 0);
  EXPECT_EQ(keys[static_cast<int>('B')] & 0x80, 0x80);
  EXPECT_EQ(g_hooked, (std::vector<UINT>{'A', 'B'}));
  EXPECT_EQ(g_older_calls, 1) << "the older hook hears what the newer passes on";
  const std::vector<h::HookDecision> d = h::hook_decisions();
  ASSERT_EQ(d.size(), 2u);
  EXPECT_TRUE(d[0].swallowed);
  EXPECT_FALSE(d[1].swallowed);
  h::key_up('A');  // the key-up of a swallowed key is swallowed too
  EXPECT_TRUE(drain().empty());
  EXPECT_TRUE(UnhookWindowsHookEx(g_hook));
  EXPECT_FALSE(UnhookWindowsHookEx(g_hook)) << "a hook goes once";
  EXPECT_TRUE(UnhookWindowsHookEx(g_older));
  EXPECT_EQ(h::live_hooks(), 0);
  // With both hooks gone the same key now arrives, so it was the hook that held it back before.
  h::key_down('A');
  EXPECT_EQ(drain(), std::vector<UINT>{WM_KEYDOWN});
}

TEST_F(UiInput, LowLevelHooksAreGlobalOnly) {
  // Cleared first so that the error read below can only come from the refused call. A thread id
  // other than 0 asks for a hook on one thread, which this kind of hook does not allow.
  SetLastError(0);
  EXPECT_EQ(SetWindowsHookExA(WH_KEYBOARD_LL, swallow_a, nullptr, GetCurrentThreadId()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_GLOBAL_ONLY_HOOK);
  EXPECT_EQ(SetWindowsHookExA(2, swallow_a, nullptr, 0), nullptr) << "only the low-level keyboard hook";
  EXPECT_EQ(h::live_hooks(), 0);
}

// ---- Key states and the foreground ---------------------------------------------------------------

TEST_F(UiInput, TheKeyboardStateFollowsTakenMessagesAndLocks) {
  h::key_down(VK_LSHIFT);
  BYTE keys[256];
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys[VK_LSHIFT], 0) << "not before the message is taken";
  drain();
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys[VK_LSHIFT] & 0x80, 0x80);
  EXPECT_EQ(keys[VK_SHIFT] & 0x80, 0x80) << "the generic key moves with it";
  // Press and release together leave the down bit clear and flip the toggle bit, so the whole byte
  // is 1 rather than 0x81.
  h::key_down(VK_CAPITAL);
  h::key_up(VK_CAPITAL);
  drain();
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys[VK_CAPITAL], 1) << "toggled on, up";
  // Sets the lock without a key message, so the new state is read back with no drain in between.
  h::key_toggle(VK_NUMLOCK, true);
  ASSERT_TRUE(GetKeyboardState(keys));
  EXPECT_EQ(keys[VK_NUMLOCK], 1);
  h::fail_keyboard_state(true);
  EXPECT_FALSE(GetKeyboardState(keys));
}

TEST_F(UiInput, TheForegroundThreadsFocusIsOurWindowWhileActive) {
  const HWND fg = GetForegroundWindow();
  ASSERT_EQ(fg, hwnd_);
  DWORD pid = 0;
  const DWORD thread = GetWindowThreadProcessId(fg, &pid);
  EXPECT_EQ(thread, GetCurrentThreadId());
  EXPECT_EQ(pid, static_cast<DWORD>(getpid()));
  GUITHREADINFO info{};
  // The caller states the structure's size before the call; the wrong size of 4 at the end of the
  // test makes the call fail.
  info.cbSize = sizeof(info);
  ASSERT_TRUE(GetGUIThreadInfo(thread, &info));
  EXPECT_EQ(info.hwndFocus, hwnd_);
  h::focus(hwnd_, false);
  EXPECT_EQ(GetForegroundWindow(), nullptr);
  // Thread 0 asks about the foreground thread. The structure still holds hwnd_ from the first
  // call, so the null focus below proves that this call wrote the field.
  ASSERT_TRUE(GetGUIThreadInfo(0, &info));
  EXPECT_EQ(info.hwndFocus, nullptr);
  info.cbSize = 4;
  EXPECT_FALSE(GetGUIThreadInfo(thread, &info));
}

// ---- Message-only windows ----------------------------------------------------------------------

TEST_F(UiInput, MessageOnlyWindowsTakeNoFocusNoInputAndAreNotClosed) {
  // The focus is taken away first, so the null focus after the creation shows that the new window
  // did not claim it.
  h::focus(hwnd_, false);
  const HWND hidden = CreateWindowExA(0, "STATIC", "hidden", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(hidden, nullptr);
  EXPECT_EQ(GetFocus(), nullptr) << "a message-only window never takes the focus";
  EXPECT_FALSE(IsWindowVisible(hidden));
  EXPECT_EQ(h::message_only_windows(), 1);
  EXPECT_EQ(h::main_window(), hwnd_);
  EXPECT_EQ(h::find_window("STATIC"), hidden);
  // Drains are numbered from the reset, so the current index plus one names the very next drain.
  // This file's procedure posts no quit on WM_DESTROY, so that drain ends when its queue is empty.
  h::close_at_drain(h::drain_index() + 1);
  drain();
  EXPECT_TRUE(IsWindow(hidden));
  EXPECT_FALSE(IsWindow(hwnd_)) << "the close went to the real window";
  EXPECT_TRUE(DestroyWindow(hidden));
  EXPECT_EQ(h::message_only_windows(), 0);
}

// ---- Raw input -------------------------------------------------------------------------------------

TEST_F(UiInput, RawInputFollowsTheTwoCallSizeProtocol) {
  // The arguments are the test's own device number, vendor, product, usage page and usage. The
  // number 3 is how later lines find the device's handle and send its reports.
  h::raw_device_add(3, 0x12BA, 0x0100, 1, 5);
  h::raw_device_add(4, 0x2468, 0x1357, 1, 4);
  UINT n = 0;
  // With no buffer the call returns 0 and writes the number of devices to n, which then serves as
  // the capacity for the real call.
  ASSERT_EQ(GetRawInputDeviceList(nullptr, &n, sizeof(RAWINPUTDEVICELIST)), 0u);
  EXPECT_EQ(n, 2u);
  RAWINPUTDEVICELIST list[2];
  // Room for one device when there are two: the call fails and replaces the 1 with the 2 that are
  // needed.
  UINT small = 1;
  EXPECT_EQ(GetRawInputDeviceList(list, &small, sizeof(RAWINPUTDEVICELIST)), static_cast<UINT>(-1));
  EXPECT_EQ(small, 2u);
  ASSERT_EQ(GetRawInputDeviceList(list, &n, sizeof(RAWINPUTDEVICELIST)), 2u);
  EXPECT_EQ(list[0].hDevice, h::raw_device_handle_of(3));
  RID_DEVICE_INFO info{};
  info.cbSize = sizeof(info);
  UINT size = sizeof(info);
  ASSERT_EQ(GetRawInputDeviceInfoA(list[0].hDevice, RIDI_DEVICEINFO, &info, &size), sizeof(info));
  EXPECT_EQ(info.dwType, RIM_TYPEHID);
  EXPECT_EQ(info.hid.dwVendorId, 0x12BAu);
  EXPECT_EQ(info.hid.usUsage, 5);

  // No registration: the device's reports go nowhere.
  EXPECT_EQ(h::raw_report(3, std::vector<uint8_t>(8, 1)), 0);
  RAWINPUTDEVICE sink{1, 5, RIDEV_INPUTSINK, nullptr};
  EXPECT_FALSE(RegisterRawInputDevices(&sink, 1, sizeof(sink))) << "an input sink needs a window";
  RAWINPUTDEVICE removal{1, 5, RIDEV_REMOVE, hwnd_};
  EXPECT_FALSE(RegisterRawInputDevices(&removal, 1, sizeof(removal))) << "removal takes no window";
  sink.hwndTarget = hwnd_;
  ASSERT_TRUE(RegisterRawInputDevices(&sink, 1, sizeof(sink)));

  // A length of 300 does not fit in one byte, so a size cut to eight bits would show. The contents
  // wrap after 255: byte 299 holds 299 - 256 = 43.
  std::vector<uint8_t> report(300);
  for (size_t i = 0; i < report.size(); ++i) report[i] = static_cast<uint8_t>(i);
  // Two reports go out in one call and arrive as a single WM_INPUT, whose data block then states a
  // count of 2.
  ASSERT_EQ(h::raw_report(3, report, 2), 1);
  drain();
  ASSERT_EQ(g_inputs.size(), 1u);
  EXPECT_EQ(g_inputs[0].wParam, RIM_INPUT) << "in the foreground";
  const auto input = reinterpret_cast<HRAWINPUT>(g_inputs[0].lParam);
  UINT needed = 0;
  ASSERT_EQ(GetRawInputData(input, RID_INPUT, nullptr, &needed, sizeof(RAWINPUTHEADER)), 0u);
  // The block is the header, then two 4-byte numbers (bytes per report and report count), then 2 x
  // 300 = 600 bytes of reports.
  EXPECT_EQ(needed, sizeof(RAWINPUTHEADER) + 8 + 600);
  EXPECT_EQ(GetRawInputData(input, RID_INPUT, nullptr, &needed, 16), static_cast<UINT>(-1)) << "header size";
  std::vector<uint8_t> bytes(needed);
  // One byte too few: the call must fail and write the full size back, so that a caller can
  // allocate and try again.
  UINT short_size = needed - 1;
  SetLastError(0);
  EXPECT_EQ(GetRawInputData(input, RID_INPUT, bytes.data(), &short_size, sizeof(RAWINPUTHEADER)),
            static_cast<UINT>(-1));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(short_size, needed);
  ASSERT_EQ(GetRawInputData(input, RID_INPUT, bytes.data(), &needed, sizeof(RAWINPUTHEADER)), needed);
  RAWINPUTHEADER header;
  // Copied out rather than read through a cast, because the byte vector holds no object of the
  // header's type.
  std::memcpy(&header, bytes.data(), sizeof(header));
  EXPECT_EQ(header.dwType, RIM_TYPEHID);
  EXPECT_EQ(header.dwSize, needed);
  EXPECT_EQ(header.hDevice, h::raw_device_handle_of(3));
  uint32_t size_hid = 0;
  uint32_t count = 0;
  std::memcpy(&size_hid, bytes.data() + sizeof(header), 4);
  std::memcpy(&count, bytes.data() + sizeof(header) + 4, 4);
  EXPECT_EQ(size_hid, 300u) << "reports of any length arrive";
  EXPECT_EQ(count, 2u);
  // The last byte of the second report: past the header and the two numbers, past the 300 bytes of
  // the first report, then index 299.
  EXPECT_EQ(bytes[sizeof(header) + 8 + 300 + 299], 299 & 0xFF);
  // The input lives until the next drain begins.
  drain();
  EXPECT_EQ(GetRawInputData(input, RID_INPUT, nullptr, &needed, sizeof(RAWINPUTHEADER)), static_cast<UINT>(-1));
  // In the background only an input sink hears its devices.
  h::focus(hwnd_, false);
  EXPECT_EQ(h::raw_report(3, report), 1);
  // The same kind of registration without the sink flag, so device 4's report reaches nobody while
  // the window is in the background.
  RAWINPUTDEVICE plain{1, 4, 0, hwnd_};
  ASSERT_TRUE(RegisterRawInputDevices(&plain, 1, sizeof(plain)));
  EXPECT_EQ(h::raw_report(4, report), 0);
  EXPECT_EQ(h::raw_registrations().size(), 2u);
  // Removal names the usage page and usage only; the sink for usage 5 stays registered.
  RAWINPUTDEVICE drop{1, 4, RIDEV_REMOVE, nullptr};
  ASSERT_TRUE(RegisterRawInputDevices(&drop, 1, sizeof(drop)));
  EXPECT_EQ(h::raw_registrations().size(), 1u);
}

// ---- Script targets ---------------------------------------------------------------------------------

TEST_F(UiInput, KeyMouseAndWindowLinesHappenAtTheirDrains) {
  plat::ScriptBuilder s;
  // Only the first line names a drain by number. Each after(1) moves one drain on from the line
  // before, so the four lines fall on next, next + 1, next + 2 and next + 3, one for each drain()
  // call below.
  const unsigned next = h::drain_index() + 1;
  s.at(next).key_down("LSHIFT").key_tap("a").mouse_move(10, 20).mouse_down("R");
  s.after(1).window("focus", {"off"});
  s.after(1).window("focus", {"on"}).key_toggle("CAPS", true).mouse_wheel(-2);
  s.after(1).window("close");
  std::string error;
  ASSERT_TRUE(s.install(&error)) << error;
  EXPECT_EQ(drain(), (std::vector<UINT>{WM_KEYDOWN, WM_KEYDOWN, WM_KEYUP, WM_MOUSEMOVE, WM_RBUTTONDOWN}));
  // The script never releases LSHIFT, so the generic shift key still reads as down after the
  // drain.
  EXPECT_NE(GetKeyState(VK_SHIFT) & 0x80, 0);
  drain();
  EXPECT_EQ(GetFocus(), nullptr);
  // Getting the focus back calls the procedure directly, ahead of the posted wheel message. The
  // CAPS toggle adds no message and shows only in the key state.
  EXPECT_EQ(drain(), (std::vector<UINT>{WM_ACTIVATEAPP, WM_SETFOCUS, WM_MOUSEWHEEL})) << "sent at once, then posted";
  EXPECT_EQ(GetKeyState(VK_CAPITAL) & 1, 1);
  drain();
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(UiInput, UiTargetsCheckTheirLines) {
  // One script line and a piece of the error it must give. The lines are only parsed and never
  // installed, so none of them acts on the window.
  struct Case {
    const char* line;
    const char* error;  // null: well formed
  };
  const Case cases[] = {
      {"1 key down RETURN ext", nullptr},
      {"1 key down 0x0D", nullptr},
      {"1 key down F24", nullptr},
      {"1 key down NUMPAD7", nullptr},
      {"1 key down F25", "\"F25\" is no key"},
      {"1 key down RETURN extended", "only \"ext\" may follow the key"},
      {"1 key press A", "key has no command \"press\""},
      {"1 key toggle CAPS maybe", "key toggle takes CAPS, NUM or SCROLL and on or off"},
      {"1 mouse down X3", "mouse down takes L, M, R, X1 or X2"},
      {"1 mouse move 1", "mouse move takes x and y"},
      {"1 window drag sideways 1 2", "window drag takes an edge"},
      {"1 window minimize now", "window minimize takes nothing"},
      {"1 hid device 2 vidpid=12ba:0100 page=1 usage=5", nullptr},
      {"1 hid device 2 vidpid=12ba0100 page=1 usage=5", "hid device needs vidpid=VVVV:PPPP"},
      {"1 hid report 2 0102 ff", nullptr},
      {"1 hid report 2 012", "hid report needs the report as pairs of hexadecimal digits"},
  };
  for (const Case& c : cases) {
    std::vector<plat::ScriptLine> lines;
    std::string error;
    const bool ok = plat::script_parse(c.line, "u", &lines, &error);
    if (c.error == nullptr) {
      EXPECT_TRUE(ok) << c.line << ": " << error;
    } else {
      EXPECT_FALSE(ok) << c.line;
      // Looks for the expected words anywhere in the message, so the parser may put more text
      // around them.
      EXPECT_NE(error.find(c.error), std::string::npos) << c.line << ": " << error;
    }
  }
}

}  // namespace
