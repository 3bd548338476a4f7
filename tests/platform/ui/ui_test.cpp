#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/common/harness.h"
#include "platform/ui/harness.h"
#include "platform/ui/ui.h"
#include "tests/support/child.h"

namespace {

std::vector<UINT> g_seen;
int g_sizing_width = 0;  // when set, WM_SIZING makes the rectangle this wide

// Posting quit on WM_DESTROY is what makes drain() return false once the window has been closed.
// For WM_SIZING, lParam points to the proposed rectangle; changing it in place and returning TRUE
// makes the drag use the changed one.
LRESULT recording_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  g_seen.push_back(msg);
  if (msg == WM_DESTROY) PostQuitMessage(0);
  if (msg == WM_SIZING && g_sizing_width != 0) {
    auto* r = reinterpret_cast<RECT*>(lparam);
    r->right = r->left + g_sizing_width;
    return TRUE;
  }
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

// Packs a client size the way WM_SIZE carries it, height in the high word and width in the low
// word: 800 by 600 gives 0x02580320. Both values must fit in 16 bits, or the width would spill
// into the height.
LPARAM size_param(int w, int h) {
  return static_cast<LPARAM>((static_cast<uint32_t>(h) << 16) | static_cast<uint32_t>(w));
}

// Creates the window but does not show it, so tests that need the focus or an active application
// must call ShowWindow or SetFocus themselves. The exact message lists in the tests count on
// creation alone sending nothing to the procedure.
class Ui : public testing::Test {
 protected:
  void SetUp() override {
    plat::harness::ui_reset();
    g_seen.clear();
    g_sizing_width = 0;
    WNDCLASSA cls{};
    cls.lpfnWndProc = recording_proc;
    cls.lpszClassName = "test";
    ASSERT_NE(RegisterClassA(&cls), 0);
    hwnd_ = CreateWindowExA(0, "test", "t", WS_OVERLAPPEDWINDOW, 0, 0, 640, 480, nullptr, nullptr, nullptr,
                            nullptr);
    ASSERT_NE(hwnd_, nullptr);
  }
  void TearDown() override { plat::harness::ui_reset(); }
  // One pump drain, as the engine's frame check runs it.
  bool drain() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      // False means the quit message was taken; true means the queue ran empty.
      if (msg.message == WM_QUIT) return false;
      DispatchMessageA(&msg);
    }
    return true;
  }
  HWND hwnd_ = nullptr;
};

TEST_F(Ui, CloseAtDrainNEndsThatDrainWithQuit) {
  // Counted from 1 after the reset: the first two drains pass quietly and the third one closes.
  plat::harness::close_at_drain(3);
  EXPECT_TRUE(drain());
  EXPECT_TRUE(drain());
  EXPECT_FALSE(drain());  // drain 3: close, destroy, quit
  EXPECT_EQ(plat::harness::drain_index(), 3u);
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_CLOSE, WM_DESTROY}));
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_EQ(plat::harness::live_windows(), 0);
}

TEST_F(Ui, RequestedCloseHappensAtTheNextDrain) {
  EXPECT_TRUE(drain());
  plat::harness::request_close();
  EXPECT_FALSE(drain());
}

TEST_F(Ui, AltAloneAsksForTheMenuAndAltF4Closes) {
  // SendMessageA calls the procedure without the queue. The default handling then sends
  // WM_SYSCOMMAND from inside that call, so both are recorded before it returns, and SC_CLOSE
  // below destroys the window without a drain.
  SendMessageA(hwnd_, WM_SYSKEYDOWN, 0x12, 0);
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSCOMMAND}));
  SendMessageA(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(Ui, ClassWithLiveWindowsCannotBeUnregistered) {
  // The expected violation is named before the call that commits it.
  plat::harness::expect_violation("ui.class.unregister_with_windows");
  EXPECT_FALSE(UnregisterClassA("test", nullptr));
  DestroyWindow(hwnd_);
  EXPECT_TRUE(UnregisterClassA("test", nullptr));
  plat::harness::expect_violation("ui.window.destroy_dead");
  EXPECT_FALSE(DestroyWindow(hwnd_));
}

TEST_F(Ui, MessageBoxesTakeScriptedAnswersThenTheFirstButton) {
  plat::harness::msgbox_reset();
  // One answer for three boxes: the first box uses it up, and the others return their first
  // button, Yes for MB_YESNO and OK for MB_OK.
  plat::harness::msgbox_push_answer(IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "q?", "cap", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "q?", "cap", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBoxA(hwnd_, "fatal", "Zorvane", MB_OK | MB_ICONERROR), IDOK);
  const auto boxes = plat::harness::msgbox_records();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_TRUE(boxes[2].has_owner);
  EXPECT_EQ(boxes[2].text, "fatal");
}

// ZORVANE_MSGBOX answers are words in any case, used in order.
TEST_F(Ui, ScriptedAnswersAreWordsInAnyCase) {
  plat::harness::setting_override("ZORVANE_MSGBOX", "No,YES,ok,Cancel,nO");
  plat::harness::msgbox_use_setting();
  std::vector<int> answers;
  // Six boxes for five words, so the sixth gets the first button, Yes. OK and Cancel come back
  // even though the box offers only Yes and No: an answer is not matched against the buttons.
  for (int i = 0; i < 6; ++i) answers.push_back(MessageBoxA(nullptr, "q?", "cap", MB_YESNO));
  plat::harness::setting_override("ZORVANE_MSGBOX", nullptr);
  EXPECT_EQ(answers, (std::vector<int>{IDNO, IDYES, IDOK, IDCANCEL, IDNO, IDYES}));
}

// A word that is no answer would move every later answer to the wrong box,
// so it stops the program at start-up or at the first box, naming the word
// and the answers there are, with exit code -1.
TEST_F(Ui, AnUnknownScriptedAnswerStopsTheProgramNamingIt) {
  // With at_start set the child goes through ui_start and shows no box; otherwise the first box
  // has to find the bad word.
  struct Case {
    const char* setting;
    bool at_start;
    const char* named;
  };
  // In the first case the bad word is second, yet the first box already stops, so the whole list
  // is checked and not just the next answer. An empty word between two commas counts as unknown
  // and is not skipped.
  const Case cases[] = {
      {"yes,maybe", false, "\"maybe\""},
      {"Oui", true, "\"Oui\""},
      {"yes,,no", false, "\"\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.setting);
    const zvtest::ChildResult r = zvtest::run_in_child([&] {
      plat::harness::setting_override("ZORVANE_MSGBOX", c.setting);
      plat::harness::msgbox_use_setting();
      if (c.at_start) {
        plat::ui_start();
      } else {
        MessageBoxA(nullptr, "q?", "cap", MB_YESNO);
      }
      // Reached only if the program was not stopped; the exit code of 0 then fails the check for
      // 255.
      return 0;
    });
    EXPECT_TRUE(r.exited);
    // An exit code of -1 keeps only its low eight bits on the way to the parent, which makes 255.
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find(std::string("ZORVANE_MSGBOX: unknown answer ") + c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("yes, no, ok, cancel"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[cap]"), std::string::npos) << "no box is shown";
  }
}

TEST_F(Ui, PeekFiltersByWindowAndQuitComesLast) {
  PostMessageA(hwnd_, WM_NULL, 1, 0);
  PostQuitMessage(5);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, hwnd_, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_NULL);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  // The value given to PostQuitMessage comes back in wParam. Taking the quit uses it up, so the
  // next peek finds nothing.
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Ui, OurFixedFrameAroundTheClientArea) {
  RECT r{0, 0, 800, 600};
  ASSERT_TRUE(AdjustWindowRect(&r, WS_OVERLAPPEDWINDOW, FALSE));
  // The frame takes 8 pixels left, right and below and 31 above, so 16 in width and 39 in height.
  // The 640 by 480 window therefore has a client area of 624 by 441.
  EXPECT_EQ(r.left, -8);
  EXPECT_EQ(r.top, -31);
  EXPECT_EQ(r.right, 808);
  EXPECT_EQ(r.bottom, 608);
  RECT client{};
  GetClientRect(hwnd_, &client);
  EXPECT_EQ(client.right, 640 - 16);
  EXPECT_EQ(client.bottom, 480 - 39);

  plat::harness::clear_window_messages(hwnd_);
  // 816 by 639 less the frame is a client area of 800 by 600. SWP_NOMOVE makes the two zeros
  // before the size meaningless, so no WM_MOVE follows; SWP_NOSIZE does the same for the zero size
  // further down.
  ASSERT_TRUE(SetWindowPos(hwnd_, nullptr, 0, 0, 816, 639, SWP_NOZORDER | SWP_NOMOVE));
  auto records = plat::harness::window_message_records(hwnd_);
  ASSERT_EQ(records.size(), 1u);  // resized only
  EXPECT_EQ(records[0].message, WM_SIZE);
  EXPECT_EQ(records[0].wparam, SIZE_RESTORED);
  EXPECT_EQ(records[0].lparam, size_param(800, 600));
  ASSERT_TRUE(SetWindowPos(hwnd_, nullptr, 50, 60, 0, 0, SWP_NOZORDER | SWP_NOSIZE));
  EXPECT_EQ(plat::harness::window_messages(hwnd_), (std::vector<UINT>{WM_SIZE, WM_MOVE}));
  RECT outer{};
  GetWindowRect(hwnd_, &outer);
  EXPECT_EQ(outer.left, 50);
  EXPECT_EQ(outer.right, 50 + 816);
}

TEST_F(Ui, MinimiseMaximiseAndRestoreKeepThePlacement) {
  ShowWindow(hwnd_, SW_SHOW);
  const RECT normal{0, 0, 640, 480};
  plat::harness::clear_window_messages(hwnd_);
  plat::harness::maximize(hwnd_);
  EXPECT_TRUE(IsZoomed(hwnd_));
  auto records = plat::harness::window_message_records(hwnd_);
  ASSERT_FALSE(records.empty());
  EXPECT_EQ(records.back().message, WM_SIZE);
  EXPECT_EQ(records.back().wparam, SIZE_MAXIMIZED);
  EXPECT_EQ(records.back().lparam, size_param(1920, 1017));  // the work area less the caption

  // Minimised while maximised: the placement has to remember both the flag that leads back to
  // maximised and the normal rectangle, so getting back to normal takes two restores.
  plat::harness::minimize(hwnd_);
  EXPECT_TRUE(IsIconic(hwnd_));
  RECT client{};
  GetClientRect(hwnd_, &client);
  EXPECT_EQ(client.bottom, 0);
  WINDOWPLACEMENT p{};
  p.length = sizeof(p);
  ASSERT_TRUE(GetWindowPlacement(hwnd_, &p));
  EXPECT_EQ(p.flags, WPF_RESTORETOMAXIMIZED);
  EXPECT_EQ(p.showCmd, static_cast<UINT>(SW_SHOWMINIMIZED));
  EXPECT_EQ(p.rcNormalPosition.right, normal.right);

  plat::harness::restore(hwnd_);  // back to maximised
  EXPECT_TRUE(IsZoomed(hwnd_));
  plat::harness::restore(hwnd_);  // then normal
  EXPECT_FALSE(IsZoomed(hwnd_));
  RECT outer{};
  GetWindowRect(hwnd_, &outer);
  EXPECT_EQ(outer.right, normal.right);
  EXPECT_EQ(outer.bottom, normal.bottom);
  std::vector<WPARAM> kinds;
  for (const auto& r : plat::harness::window_message_records(hwnd_)) {
    if (r.message == WM_SIZE) kinds.push_back(r.wparam);
  }
  EXPECT_EQ(kinds, (std::vector<WPARAM>{SIZE_MAXIMIZED, SIZE_MINIMIZED, SIZE_MAXIMIZED, SIZE_RESTORED}));
}

TEST_F(Ui, TheFirstShowSizesAWindowNeverSizedAndActivatesTheApplication) {
  EXPECT_FALSE(plat::harness::app_active());
  ShowWindow(hwnd_, SW_SHOW);
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_ACTIVATEAPP, WM_SIZE}));
  EXPECT_TRUE(plat::harness::app_active());
  // The window is visible and the application active by now, so a second show adds nothing and the
  // count stays at 2.
  ShowWindow(hwnd_, SW_SHOW);
  EXPECT_EQ(g_seen.size(), 2u);

  // A window the program sized before showing it is not sized again.
  HWND other = CreateWindowExA(0, "test", "t", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100, nullptr, nullptr, nullptr, nullptr);
  SetWindowPos(other, nullptr, 0, 0, 200, 200, SWP_NOMOVE | SWP_NOZORDER);
  // Drops the WM_SIZE caused by SetWindowPos. The application is already active too, so showing
  // this window should send nothing.
  g_seen.clear();
  ShowWindow(other, SW_SHOW);
  EXPECT_TRUE(g_seen.empty());
}

TEST_F(Ui, DraggingAnEdgeAppliesTheRectangleTheProcedureAdjusted) {
  ShowWindow(hwnd_, SW_SHOW);
  g_seen.clear();
  g_sizing_width = 500;
  // The drag proposes 640 + 300 = 940 pixels, but the procedure cuts the rectangle to 500 and the
  // window must take that width.
  plat::harness::drag_edge(hwnd_, WMSZ_RIGHT, 300, 0);
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_ENTERSIZEMOVE, WM_SIZING, WM_SIZE, WM_EXITSIZEMOVE}));
  RECT outer{};
  GetWindowRect(hwnd_, &outer);
  EXPECT_EQ(outer.right - outer.left, 500);
  g_seen.clear();
  plat::harness::drag_move(hwnd_, 10, 20);
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_ENTERSIZEMOVE, WM_MOVING, WM_MOVE, WM_EXITSIZEMOVE}));
}

TEST_F(Ui, KeyStateFollowsTheMessagesTaken) {
  SetFocus(hwnd_);
  plat::harness::key_down(VK_SHIFT);
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);  // not taken yet
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_KEYDOWN);
  // The result is a signed 16-bit value: 0xFF80 has the top bit set for a key that is down and a
  // clear low bit, as Shift is no toggle key.
  EXPECT_EQ(static_cast<uint16_t>(GetKeyState(VK_SHIFT)), 0xFF80);
  EXPECT_EQ(static_cast<uint16_t>(GetKeyState(VK_LSHIFT)), 0xFF80);
  plat::harness::key_up(VK_SHIFT);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(GetKeyState(VK_SHIFT), 0);

  // A toggle key: the low bit flips on each press.
  plat::harness::key_down(VK_CAPITAL);
  plat::harness::key_up(VK_CAPITAL);
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  EXPECT_EQ(GetKeyState(VK_CAPITAL), 1);

  // The number pad's Enter carries the extended-key bit.
  plat::harness::key_down(VK_RETURN, true);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_NE(msg.lParam & (LPARAM{1} << 24), 0);
  plat::harness::key_up(VK_RETURN, true);

  // Without the focus, keys reach no window.
  SetFocus(nullptr);
  // Takes the Enter release that is still queued. Left there, it would satisfy the last peek and
  // hide whether the A was dropped.
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
  }
  plat::harness::key_down('A');
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

TEST_F(Ui, AltF4ClosesThroughTheDefaultProcedure) {
  SetFocus(hwnd_);
  plat::harness::key_down(VK_MENU);
  plat::harness::key_down(VK_F4);
  // No key is released: F4 arrives while Alt is still down, so it too comes as WM_SYSKEYDOWN, and
  // the default procedure goes from there to the close.
  EXPECT_FALSE(drain());  // Alt: window menu; Alt+F4: close, destroy, quit
  EXPECT_FALSE(IsWindow(hwnd_));
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_SYSKEYDOWN, WM_SYSCOMMAND, WM_CLOSE,
                                       WM_DESTROY}));
}

TEST_F(Ui, MouseMessagesGoToTheCaptureWindowOutsideTheClientArea) {
  ShowWindow(hwnd_, SW_SHOW);
  MSG msg;
  // The client area is 640 - 16 = 624 pixels wide, so x = 700 lies outside and without capture no
  // message comes.
  plat::harness::mouse_move(hwnd_, 700, 20);  // right of the client area
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(SetCapture(hwnd_), nullptr);
  EXPECT_EQ(GetCapture(), hwnd_);
  plat::harness::mouse_move(hwnd_, -5, 20);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_MOUSEMOVE);
  // The low word holds -5 as 0xFFFB; without the signed cast it would read as 65531.
  EXPECT_EQ(static_cast<int16_t>(msg.lParam & 0xFFFF), -5);

  plat::harness::mouse_down(plat::harness::MouseButton::X1);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_XBUTTONDOWN);
  // The low word lists the buttons held and the high word names the one that changed. On release
  // only the high word remains.
  EXPECT_EQ(msg.wParam, MK_XBUTTON1 | (WPARAM{XBUTTON1} << 16));
  plat::harness::mouse_up(plat::harness::MouseButton::X1);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.wParam, WPARAM{XBUTTON1} << 16);  // no longer held

  ReleaseCapture();
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(plat::harness::window_messages(hwnd_).back(), WM_CAPTURECHANGED);
  plat::harness::mouse_wheel(-2);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_MOUSEWHEEL);
  // One wheel step counts 120, so two steps back give -240 in the high word.
  EXPECT_EQ(static_cast<int16_t>(msg.wParam >> 16), -240);
}

TEST(UiKeys, VirtualKeysMapToAUsLayout) {
  // Pairs of virtual key and expected character, where 0 stands for a key that produces none.
  const std::pair<UINT, UINT> cases[] = {{'A', 'A'},    {'7', '7'},   {VK_RETURN, 13}, {VK_SPACE, ' '}, {0x66, '6'},
                                         {0x6B, '+'},   {0xBA, ';'},  {0xDE, '\''},  {0xDC, '\\'},   {0x70, 0},
                                         {VK_SHIFT, 0}, {VK_SEPARATOR, 0}};
  for (const auto& [vk, c] : cases) EXPECT_EQ(MapVirtualKeyA(vk, MAPVK_VK_TO_CHAR), c) << vk;
}

}  // namespace
