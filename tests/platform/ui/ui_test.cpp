#include <gtest/gtest.h>

#include <vector>

#include "platform/common/harness.h"
#include "platform/ui/harness.h"
#include "platform/ui/ui.h"

namespace {

std::vector<UINT> g_seen;

LRESULT recording_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  g_seen.push_back(msg);
  if (msg == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcA(hwnd, msg, wparam, lparam);
}

class Ui : public testing::Test {
 protected:
  void SetUp() override {
    plat::harness::ui_reset();
    g_seen.clear();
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
      if (msg.message == WM_QUIT) return false;
      DispatchMessageA(&msg);
    }
    return true;
  }
  HWND hwnd_ = nullptr;
};

TEST_F(Ui, CloseAtDrainNEndsThatDrainWithQuit) {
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
  SendMessageA(hwnd_, WM_SYSKEYDOWN, 0x12, 0);
  EXPECT_EQ(g_seen, (std::vector<UINT>{WM_SYSKEYDOWN, WM_SYSCOMMAND}));
  SendMessageA(hwnd_, WM_SYSCOMMAND, SC_CLOSE, 0);
  EXPECT_FALSE(IsWindow(hwnd_));
}

TEST_F(Ui, ClassWithLiveWindowsCannotBeUnregistered) {
  plat::harness::expect_violation("ui.class.unregister_with_windows");
  EXPECT_FALSE(UnregisterClassA("test", nullptr));
  DestroyWindow(hwnd_);
  EXPECT_TRUE(UnregisterClassA("test", nullptr));
  plat::harness::expect_violation("ui.window.destroy_dead");
  EXPECT_FALSE(DestroyWindow(hwnd_));
}

TEST_F(Ui, MessageBoxesTakeScriptedAnswersThenTheFirstButton) {
  plat::harness::msgbox_reset();
  plat::harness::msgbox_push_answer(IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "q?", "cap", MB_YESNO), IDNO);
  EXPECT_EQ(MessageBoxA(nullptr, "q?", "cap", MB_YESNO), IDYES);
  EXPECT_EQ(MessageBoxA(hwnd_, "fatal", "Zorvane", MB_OK | MB_ICONERROR), IDOK);
  const auto boxes = plat::harness::msgbox_records();
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_TRUE(boxes[2].has_owner);
  EXPECT_EQ(boxes[2].text, "fatal");
}

TEST_F(Ui, PeekFiltersByWindowAndQuitComesLast) {
  PostMessageA(hwnd_, WM_NULL, 1, 0);
  PostQuitMessage(5);
  MSG msg;
  ASSERT_TRUE(PeekMessageA(&msg, hwnd_, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_NULL);
  ASSERT_TRUE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
  EXPECT_EQ(msg.message, WM_QUIT);
  EXPECT_EQ(msg.wParam, 5u);
  EXPECT_FALSE(PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE));
}

}  // namespace
