/*
 * Tests the main window on a simulated desktop: a test creates it through win_create_window, feeds
 * it synthetic input and compares the listener's calls and the settings file with literal values.
 * Recorder is that listener; its callbacks add one short string per call to a log reached through
 * g_rec. The Window fixture resets the shared globals g_gfx and g_main_window before a test and
 * closes the window after it. Simulated keys, buttons and mouse moves are queued, so a test pumps
 * before it looks at the log, while drags, size changes and sent messages act at once.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/thread.h"
#include "engine/core/window.h"
#include "engine/gfx/device.h"
#include "engine/input/input.h"
#include "platform/common/harness.h"
#include "platform/ui/harness.h"
#include "tests/engine/gfx/fixture.h"

namespace {

// A listener that records every call; sizes go through the device's rule
// and keys are consumed when `consume` says so.
struct Recorder {
  WindowListener base;
  std::vector<std::string> calls;
  bool consume = false;
};
// The callbacks dereference this without a check, so it must point at a live Recorder for as long
// as the window can receive messages.
Recorder* g_rec = nullptr;

// Joins the numbers with single spaces, so {1600, 600, true} gives "1600 600 1". The element type
// must be able to hold every u32, because a braced list does not allow narrowing.
std::string args(std::initializer_list<long> v) {
  std::string s;
  for (long x : v) {
    if (!s.empty()) s += ' ';
    s += std::to_string(x);
  }
  return s;
}

// The entries are positional and must stay in the order of the struct's members. Lambdas without
// captures convert to plain function pointers, which is why they reach the log through a global.
const WindowListenerOps kRecorderOps = {
    [](WindowListener*, i32* w, i32* h, i32 rw, i32 rh, bool wd, bool hd) {
      // Logged before the constraint below changes *w and *h, so the first pair in the log is the
      // size asked for, not the size granted.
      g_rec->calls.push_back("size " + args({*w, *h, rw, rh, wd, hd}));
      gfx_window_constrain_size(w, h, rw, rh, wd, hd);
    },
    [](WindowListener*) { g_rec->calls.push_back("moved"); },
    [](WindowListener*, u32 code, u32 vk, u32 mods) {
      g_rec->calls.push_back("down " + args({code, vk, mods}));
      return g_rec->consume;
    },
    [](WindowListener*, u32 code, u32 vk, u32 mods) {
      g_rec->calls.push_back("up " + args({code, vk, mods}));
      return g_rec->consume;
    },
    [](WindowListener*, i16 x, i16 y) {
      g_rec->calls.push_back("move " + args({x, y}));
      return true;
    },
    [](WindowListener*, u32 b) {
      g_rec->calls.push_back("press " + args({b}));
      return true;
    },
    [](WindowListener*, u32 b) {
      g_rec->calls.push_back("release " + args({b}));
      return true;
    },
    [](WindowListener*, f32 steps) {
      // std::to_string prints six decimals; the first four characters turn 1.000000 into "1.00".
      g_rec->calls.push_back("wheel " + std::to_string(steps).substr(0, 4));
      return true;
    },
    {nullptr, nullptr}};

class Window : public testing::Test {
 protected:
  void SetUp() override {
    plat::harness::clock_set_mode(plat::ClockMode::Virtual);
    plat::harness::ui_reset();
    core_platform_init();
    // A file left by an earlier test would be loaded as a saved placement, and the tests that
    // expect no settings would fail.
    std::filesystem::remove(gfxtest::settings_file());
    std::memset(&g_gfx, 0, sizeof(g_gfx));
    // With support on, the display flags pass unchanged; the test that needs the multisample flag
    // dropped turns this off itself.
    g_gfx.multisample_supported = 1;
    std::memset(&g_main_window, 0, sizeof(g_main_window));
    // The window as the device creates it: the device is its host.
    g_window_host = &g_gfx_window_host;
    rec_ = Recorder{{&kRecorderOps}, {}, false};
    g_rec = &rec_;
  }
  void TearDown() override {
    // WM_CLOSE is handled inside this call and sets the window pointer to null. The check covers
    // tests that have already closed their window.
    if (g_main_window.window != nullptr) SendMessageA(g_main_window.window, WM_CLOSE, 0, 0);
    // Messages still queued may call the listener, so the pump has to run before g_rec is cleared.
    win_pump_messages(&g_main_window);
    plat::harness::ui_reset();
    g_rec = nullptr;
  }
  static void save(const std::string& text) { gfxtest::write_settings(text); }
  static std::string saved() { return gfxtest::read_settings(); }
  // Returns a visible window with an empty log. The settings line holds left, top, client width
  // and client height, and its last field is the display flags. An empty string leaves the
  // settings file as it is.
  HWND create(const std::string& settings = "100 100 800 600 0 0 ") {
    if (!settings.empty()) save(settings);
    // An ASSERT here would not compile, since it returns without a value and this method has to
    // return a handle.
    EXPECT_TRUE(win_create_window(&rec_.base, &g_main_window));
    ShowWindow(g_main_window.window, SW_SHOW);
    // Drops the size negotiation that a saved placement causes during creation, so tests see just
    // the calls they provoke.
    rec_.calls.clear();
    return g_main_window.window;
  }
  void pump() { win_pump_messages(&g_main_window); }
  static RECT outer() {
    RECT r{};
    GetWindowRect(g_main_window.window, &r);
    return r;
  }

  Recorder rec_;
};

TEST_F(Window, WithoutSettingsItOpensHiddenAt800x600WhereTheSystemChooses) {
  ASSERT_TRUE(win_create_window(&rec_.base, &g_main_window));
  const HWND hwnd = g_main_window.window;
  EXPECT_FALSE(IsWindowVisible(hwnd));
  EXPECT_EQ(g_main_window.settings_loaded, 0);
  EXPECT_EQ(g_main_window.state, kWinActive);
  RECT client{};
  GetClientRect(hwnd, &client);
  EXPECT_EQ(client.right, 800);
  EXPECT_EQ(client.bottom, 600);
  EXPECT_TRUE(rec_.calls.empty());  // nothing to negotiate without a saved position
  // Creation itself writes the file. The position is CW_USEDEFAULT, 0x80000000, which reads as
  // -2147483648 when signed.
  EXPECT_EQ(saved(), "-2147483648 -2147483648 800 600 0 0 ");
  EXPECT_EQ(GetWindowLongPtrA(hwnd, GWL_STYLE) & WS_OVERLAPPEDWINDOW, static_cast<LONG_PTR>(WS_OVERLAPPEDWINDOW));
}

TEST_F(Window, ASavedPlacementIsNegotiatedOnceAndDisplayFlagsReachTheDevice) {
  save("300 200 1000 800 0 3 ");
  g_gfx.multisample_supported = 0;
  ASSERT_TRUE(win_create_window(&rec_.base, &g_main_window));
  // The log shows the saved 800 as height because it is taken before the constraint; the window
  // then gets 1000 * 3 / 4 = 750, the height found in the file below.
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"size 1000 800 1000 800 1 1"}));
  EXPECT_EQ(outer().left, 300);
  // 3 is made of the bits 2 and 1; without multisample support bit 1 is cleared in the device's
  // copy, which leaves 2.
  EXPECT_EQ(g_gfx.display_flags, 2);  // multisampling dropped: the device cannot
  EXPECT_EQ(g_main_window.display_flags, 3);  // the saved copy keeps it
  EXPECT_EQ(saved(), "300 200 1000 750 0 3 ");  // held to 4:3
}

TEST_F(Window, SizingNegotiatesTheDraggedEdges) {
  struct Case {
    const char* name;
    WPARAM edge;
    int dx, dy;
    const char* call;  // "" when the listener is not asked
    LONG left, top, right, bottom;  // edge offsets from the start rectangle
  };
  // The start is 800x600 and the shape is held between 4:3 and 16:9. Dragging the right edge asks
  // for 1600x600, but 600 * 16 / 9 is 1067, so it moves by 267. The top edge asks for 800x700,
  // taller than 4:3, and springs back to 600. The corner asks for 1600x700; 700 * 16 / 9 is 1244,
  // so the left edge moves by -444 while the bottom keeps its 100.
  const Case cases[] = {
      {"right edge", WMSZ_RIGHT, 800, 0, "size 1600 600 800 600 1 0", 0, 0, 267, 0},
      {"top edge", WMSZ_TOP, 0, -100, "size 800 700 800 600 0 1", 0, 0, 0, 0},
      {"bottom-left corner", WMSZ_BOTTOMLEFT, -800, 100, "size 1600 700 800 600 1 1", -444, 0, 0, 100},
      {"no change", WMSZ_RIGHT, 0, 0, "", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    // Writes the default settings again, so the placement saved at the end of the previous drag
    // does not become the start of this one.
    create();
    const RECT start = outer();
    plat::harness::drag_edge(g_main_window.window, c.edge, c.dx, c.dy);
    const RECT r = outer();
    std::vector<std::string> expected;
    if (*c.call != '\0') expected.push_back(c.call);
    expected.push_back("moved");  // the end of every user size/move
    EXPECT_EQ(rec_.calls, expected) << c.name;
    EXPECT_EQ(r.left - start.left, c.left) << c.name;
    EXPECT_EQ(r.top - start.top, c.top) << c.name;
    EXPECT_EQ(r.right - start.right, c.right) << c.name;
    EXPECT_EQ(r.bottom - start.bottom, c.bottom) << c.name;
    SendMessageA(g_main_window.window, WM_CLOSE, 0, 0);
    pump();
    plat::harness::ui_reset();
    // The closed window leaves kWinClosed in the state; each case has to begin from a zeroed
    // structure, as SetUp provides for the first.
    std::memset(&g_main_window, 0, sizeof(g_main_window));
  }
}

TEST_F(Window, TheSettingsAreWrittenAtTheEndOfAMoveAndWhenMaximised) {
  const HWND hwnd = create();
  plat::harness::drag_move(hwnd, 20, 30);
  EXPECT_EQ(saved(), "120 130 800 600 0 0 ");
  plat::harness::maximize(hwnd);
  // Position and size measure different things: the outer frame begins at -8 -8, off the screen,
  // while 1920 x 1017 is the client area.
  EXPECT_EQ(saved(), "-8 -8 1920 1017 0 0 ");
  EXPECT_NE(g_main_window.state & kWinMaximised, 0u);
  // One call comes from the drag and one from maximising. The log is compared here, before the
  // second drag adds to it.
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"moved", "moved"}));
  // A size/move ending while maximised saves nothing.
  plat::harness::drag_move(hwnd, 5, 5);
  EXPECT_EQ(saved(), "-8 -8 1920 1017 0 0 ");
}

TEST_F(Window, TheFirstRestoreIsSilentAndProgramPlacementTellsNobody) {
  // Calls win_create_window directly because create() clears the log after showing the window and
  // would hide a call made by the first restore.
  ASSERT_TRUE(win_create_window(&rec_.base, &g_main_window));
  ShowWindow(g_main_window.window, SW_SHOW);  // the first SIZE_RESTORED
  EXPECT_NE(g_main_window.state & kWinFirstRestore, 0u);
  EXPECT_TRUE(rec_.calls.empty());
  win_set_client_size(1024, 768, &g_main_window);
  EXPECT_TRUE(rec_.calls.empty());
  i32 w = 0;
  i32 h = 0;
  // The result is 0 for a window that is not minimised and 1 for a minimised one; the size is
  // filled in either way.
  EXPECT_EQ(win_get_window_rect(&g_main_window, &w, &h), 0);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);

  // Minimised, the size is the normal place's client area.
  plat::harness::minimize(g_main_window.window);
  EXPECT_NE(g_main_window.state & kWinMinimised, 0u);
  EXPECT_EQ(win_get_window_rect(&g_main_window, &w, &h), 1);
  EXPECT_EQ(w, 1024);
  EXPECT_EQ(h, 768);
  plat::harness::restore(g_main_window.window);
  // The log has not been cleared since creation, so this single entry also shows that minimising
  // told the listener nothing.
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"moved"}));  // leaving the minimised state
  EXPECT_EQ(g_main_window.state & kWinMinimised, 0u);

  // Minimised from maximised, the size is the maximised one.
  plat::harness::maximize(g_main_window.window);
  plat::harness::minimize(g_main_window.window);
  EXPECT_EQ(win_get_window_rect(&g_main_window, &w, &h), 1);
  EXPECT_EQ(w, 1920);
  EXPECT_EQ(h, 1017);
  // Asking for the size must not restore the window as a side effect.
  EXPECT_TRUE(IsIconic(g_main_window.window));
}

TEST_F(Window, KeysReachTheListenerWithTheirCodes) {
  create();
  struct Case {
    std::vector<std::pair<UINT, bool>> down;  // keys pressed in order (key, number-pad Enter)
    std::string call;                          // the listener's call for the last key, "" for none
  };
  // The three numbers are code, virtual key and modifiers. Both Enter keys give code 10 and differ
  // in the key, 13 against 108. Letters give their character, so A is 97 alone and 65 with Shift
  // (modifier 1) or Caps Lock (modifier 8).
  const Case cases[] = {
      {{{VK_RETURN, false}}, "down 10 13 0"},
      {{{VK_RETURN, true}}, "down 10 108 0"},  // the number pad's Enter is told apart
      {{{VK_SHIFT, false}, {'A', false}}, "down 65 65 1"},
      {{{'A', false}}, "down 97 65 0"},
      {{{VK_CAPITAL, false}, {'A', false}}, "down 65 65 8"},  // Caps Lock held
      {{{0x07, false}}, ""},  // no code: not passed on
  };
  for (const Case& c : cases) {
    for (const auto& [vk, ext] : c.down) plat::harness::key_down(vk, ext);
    rec_.calls.clear();
    pump();
    // A modifier pressed first makes a call of its own, so just the last call is compared. An
    // empty log gives "", which is how the key without a code is checked.
    const std::string last = rec_.calls.empty() ? "" : rec_.calls.back();
    EXPECT_EQ(last, c.call);
    for (const auto& [vk, ext] : c.down) plat::harness::key_up(vk, ext);
    pump();
  }
  // Alt alone is offered, not consumed, and opens no menu.
  plat::harness::key_down(VK_MENU);
  rec_.calls.clear();
  pump();
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"down 164 18 4"}));
  EXPECT_EQ(SendMessageA(g_main_window.window, WM_SYSCOMMAND, SC_KEYMENU, 0), 0);
  EXPECT_TRUE(IsWindow(g_main_window.window));
  plat::harness::key_up(VK_MENU);
  pump();
}

TEST_F(Window, TheCaptureFollowsTheButtonsAndFullScreen) {
  const HWND hwnd = create();
  plat::harness::mouse_move(hwnd, 10, 10);
  plat::harness::mouse_down(plat::harness::MouseButton::Left);
  pump();
  EXPECT_EQ(GetCapture(), hwnd);
  rec_.calls.clear();
  // Client coordinates: -30 is left of the client area and 700 is below its height of 600, so only
  // the capture brings this move to the window.
  plat::harness::mouse_move(hwnd, -30, 700);  // outside: still ours while held
  plat::harness::mouse_up(plat::harness::MouseButton::Left);
  pump();
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"move -30 700", "release 1"}));
  EXPECT_EQ(GetCapture(), nullptr);  // windowed: given back after the last button
  plat::harness::mouse_move(hwnd, -30, 700);
  pump();
  EXPECT_EQ(rec_.calls.size(), 2u);  // outside and not captured: not ours

  g_gfx.full_screen = 1;
  // In full screen a plain move inside the window is enough to take the capture; no button is held
  // here.
  plat::harness::mouse_move(hwnd, 5, 5);
  pump();
  EXPECT_EQ(GetCapture(), hwnd);
  EXPECT_EQ(g_main_window.captured, 1);
  g_gfx.full_screen = 0;
}

TEST_F(Window, ExtraButtonsReportWhatTheMessageNoLongerHolds) {
  const HWND hwnd = create();
  plat::harness::mouse_move(hwnd, 10, 10);
  pump();
  using B = plat::harness::MouseButton;
  plat::harness::mouse_down(B::X1);
  plat::harness::mouse_down(B::X2);
  plat::harness::mouse_up(B::X1);
  plat::harness::mouse_up(B::X2);
  plat::harness::mouse_down(B::X1);
  plat::harness::mouse_up(B::X1);
  plat::harness::mouse_wheel(1);
  rec_.calls.clear();
  pump();
  // X1 is 8 and X2 is 16. A press reports the extra buttons the message holds, so the second gives
  // 8 + 16 = 24. A release reports those it no longer holds: with X2 still down that is 8, and
  // with neither down it is 24, even when X1 alone had been pressed.
  EXPECT_EQ(rec_.calls, (std::vector<std::string>{"press 8", "press 24", "release 8", "release 24", "press 8",
                                                  "release 24", "wheel 1.00"}));
  EXPECT_EQ(g_main_window.mouse_buttons, 0u);
}

TEST_F(Window, ClosingEndsThePumpAndTheKeyboardFocusFollowsTheState) {
  const HWND hwnd = create();
  pump();
  EXPECT_EQ(input_keyboard_focus, 1);
  plat::harness::minimize(hwnd);
  plat::harness::key_down('A');  // a message, so the pump looks again
  pump();
  // The pump is what updates the focus flag; minimising alone is not enough, hence the key press
  // queued before it.
  EXPECT_EQ(input_keyboard_focus, 0);
  plat::harness::restore(hwnd);
  SendMessageA(hwnd, WM_CLOSE, 0, 0);
  EXPECT_EQ(g_main_window.window, nullptr);
  pump();
  EXPECT_NE(g_main_window.state & kWinClosed, 0u);
  // The class went with the window.
  WNDCLASSA cls{};
  cls.lpfnWndProc = win_window_proc;
  cls.lpszClassName = kWindowClassName;
  // Registering a class name that is already taken fails, so success proves that closing
  // unregistered it. The line after removes it again, because the next window has to register the
  // same name.
  EXPECT_NE(RegisterClassA(&cls), 0);
  UnregisterClassA(kWindowClassName, nullptr);
}

}  // namespace
