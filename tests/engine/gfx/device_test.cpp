// The device's life: start-up from the saved settings, requirement checks,
// the loss machine, hooks, pacing, the frame check and the listener.
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/frame_globals.h"
#include "engine/gfx/resource.h"
#include "platform/common/clock.h"
#include "tests/engine/gfx/fixture.h"
#include "tests/support/child.h"
#include "tests/support/numbered.h"

namespace {

using gfxtest::DeviceTest;
using gfxtest::read_settings;
using gfxtest::write_settings;
using plat::harness::GfxCall;
using plat::harness::GfxDeviceState;

// A saved label is made of the mode's size, the monitor and the adapter. Full-screen saves append
// it after the flags, while windowed saves end in a bare space.
const std::string kKey = "1280x720, Monitor 1 (Adapter 56524f5a4e4148454541444c45535331)";
using gfxtest::kWindowed;

// The division rounds down to whole milliseconds. Tests that compare a difference exactly, such as
// 2000 or 3100, therefore count on waits that move this clock in exact steps.
u64 now_ms() { return plat::clock_now_ns() / 1000000; }

// GetWindowRect includes the borders and the title bar, so these sizes are larger than the saved
// ones, which are client sizes.
RECT outer_rect() {
  RECT r{};
  GetWindowRect(g_main_window.window, &r);
  return r;
}

// Hooks and resources that record the device events they receive.
std::vector<std::string> g_events;
// The recorded text is the hook's letter and the event number: a device being lost gives "a1", a
// restored one "a0".
void hook_a(u32 event, void*) { g_events.push_back(zvtest::numbered("a", event)); }
void hook_recreate_only(u32 event, void*) { g_events.push_back(zvtest::numbered("r", event)); }

// The table is filled by position, so the order destroyed, created, lost, reset must match the
// struct. Each entry logs into the same list as the hooks, which lets a test check how hook and
// resource calls interleave.
const GpuResourceOps kRecordingResourceOps = {
    [](GpuResource*) { g_events.push_back("destroyed"); }, [](GpuResource*) { g_events.push_back("created"); },
    [](GpuResource*) { g_events.push_back("lost"); }, [](GpuResource*) { g_events.push_back("reset"); }, nullptr};

// Adds one recording resource to the shared fixture. The event list is a global, so the fixture
// clears it for each test, and linked_ tracks whether the device's resource list still points into
// this object.
class Device : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    g_events.clear();
    resource_ = GpuResource{&kRecordingResourceOps, nullptr, nullptr};
  }
  // The last argument is the recreate-only flag: 0 for the ordinary hook, 1 for the one that
  // should hear about recreations but not plain resets.
  void add_recorders() {
    gfx_device_hook_add(hook_a, nullptr, 0);
    gfx_device_hook_add(hook_recreate_only, nullptr, 1);
    gfx_resource_link(&resource_);
    linked_ = true;
  }
  // The flag makes a second call do nothing, so a test can unlink before stop() and TearDown can
  // still call this.
  void unlink() {
    if (linked_) gfx_resource_unlink(&resource_);
    linked_ = false;
  }
  // resource_ is a member of the fixture, so it must leave the device's list before the fixture is
  // destroyed, or the list would keep a pointer to a dead object.
  void TearDown() override {
    unlink();
    DeviceTest::TearDown();
  }
  static u32 calls(GfxCall c) { return plat::harness::gfx_count(c); }
  GpuResource resource_{};
  bool linked_ = false;
};

TEST_F(Device, OpensWindowedFromTheSavedSettingsAndClosesClean) {
  write_settings(kWindowed);
  start();
  EXPECT_EQ(g_main_window.settings_loaded, 1);
  const RECT r = outer_rect();
  EXPECT_EQ(r.left, 100);
  // The frame adds 16 to the width and 39 to the height: 800 + 16 = 816 and 600 + 39 = 639. The
  // recentring and maximizing tests rest on the same two numbers.
  EXPECT_EQ(r.right - r.left, 816);
  EXPECT_EQ(r.bottom - r.top, 639);
  EXPECT_FALSE(IsWindowVisible(g_main_window.window));  // start-up shows it later
  const auto d = device();
  EXPECT_EQ(d.state, GfxDeviceState::Live);
  EXPECT_TRUE(d.ex);
  EXPECT_EQ(d.params.Windowed, TRUE);
  EXPECT_EQ(d.params.BackBufferWidth, 800u);
  EXPECT_EQ(d.params.BackBufferHeight, 600u);
  EXPECT_EQ(d.params.BackBufferCount, 2u);
  // The saved flags are 0, so the vsync bit is clear and presents do not wait.
  EXPECT_EQ(d.params.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
  EXPECT_EQ(d.behavior, D3DCREATE_HARDWARE_VERTEXPROCESSING);
  EXPECT_EQ(read_settings(), kWindowed);
  EXPECT_EQ(g_gfx.current_mode->width, 1280);  // the first choice for 888x486
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(frame());
  EXPECT_EQ(plat::harness::gfx_presents(), 3u);
  stop();
  // stop() has to release every object it or the frames created; one leaked reference would leave
  // this count above zero.
  EXPECT_EQ(plat::harness::gfx_live_objects(), 0);
  EXPECT_EQ(g_main_window.window, nullptr);
  EXPECT_NE(g_main_window.state & kWinClosed, 0u);
}

TEST_F(Device, ASavedWindowOffTheMonitorsIsRecentredAndSavedSo) {
  struct Case {
    const char* saved;
    const char* after;
  };
  // The position is that of the outer frame, the size that of the client area, and the work area
  // is 1920x1040. A 1000x700 window is 1016x739 outside, so it is centred at (1920 - 1016) / 2 =
  // 452 and (1040 - 739) / 2 = 150. The largest client height is 1040 - 39 = 1001, whose 16:9
  // width is 1780. The last case keeps its position, because that value is Win32's CW_USEDEFAULT
  // and not a real coordinate.
  const Case cases[] = {
      {"100 100 800 600 0 0 ", "100 100 800 600 0 0 "},
      {"-5000 -5000 1000 700 0 0 ", "452 150 1000 700 0 0 "},
      {"1500 100 800 600 0 0 ", "552 200 800 600 0 0 "},     // across the right edge
      // Shrunk to the work area, then to 16:9, and centred at that size.
      {"-100 0 3000 2000 0 0 ", "62 0 1780 1001 0 0 "},
      {"9999 9999 9999 9999 0 0 ", "62 0 1780 1001 0 0 "},
      {"1000 800 1200 500 0 0 ", "507 250 889 500 0 0 "},  // narrowed to 16:9, centred at the new width
      {"-2147483648 -2147483648 1000 700 0 0 ", "-2147483648 -2147483648 1000 700 0 0 "},
  };
  for (const Case& c : cases) {
    write_settings(c.saved);
    start();
    EXPECT_EQ(read_settings(), c.after) << c.saved;
    stop();
    // Each pass starts the engine anew, so the window state of the previous case must be gone
    // first.
    plat::harness::ui_reset();
  }
}

TEST_F(Device, AFirstRunGoesFullScreenAtThePresetsMode) {
  // No settings are written beforehand, which is what makes this a first run.
  start();
  EXPECT_EQ(g_main_window.settings_loaded, 0);
  const auto d = device();
  EXPECT_EQ(d.params.Windowed, FALSE);
  EXPECT_EQ(d.params.BackBufferWidth, 1280u);
  EXPECT_EQ(d.params.BackBufferHeight, 720u);
  EXPECT_EQ(d.params.FullScreen_RefreshRateInHz, 60u);
  EXPECT_EQ(g_gfx.display_flags, 0x18);  // an unlisted adapter: quality 1
  // The defaults are written out at once: an unset position, an 800x600 window for later, full
  // screen on, and flags 24, which is 0x18 in decimal.
  EXPECT_EQ(read_settings(), "-2147483648 -2147483648 800 600 1 24 " + kKey);
  // Full screen with the window active and focused hides the cursor.
  ShowWindow(g_main_window.window, SW_SHOW);
  frame();
  // ShowCursor works with a counter, and the cursor is hidden while it is below zero. The frame
  // takes it down by one and, after the focus is lost, must give exactly that one back.
  EXPECT_EQ(plat::harness::cursor_counter(), -1);
  plat::harness::focus(g_main_window.window, false);
  frame();
  EXPECT_EQ(plat::harness::cursor_counter(), 0);
}

TEST_F(Device, UnsuitableHardwareEndsWithTheRequirementsMessage) {
  struct Case {
    const char* name;
    void (*setup)();
  };
  // Each case breaks one requirement. The creation failure count of 100 is large enough to outlast
  // the fallback attempts, so no device can be made at all.
  const Case cases[] = {
      {"shader model 2", [] { plat::harness::gfx_caps().VertexShaderVersion = D3DVS_VERSION(2, 0); }},
      {"plain path, pixel shader 2",
       [] {
         // Without the Ex entry point start-up falls back to Direct3DCreate9, so the shader check
         // is exercised on that path too.
         plat::harness::remove_entry("d3d9.dll", "Direct3DCreate9Ex");
         plat::harness::gfx_caps().PixelShaderVersion = D3DPS_VERSION(2, 0);
       }},
      {"power-of-two textures", [] { plat::harness::gfx_caps().TextureCaps |= D3DPTEXTURECAPS_POW2; }},
      {"no volume textures", [] { plat::harness::gfx_caps().TextureCaps &= ~D3DPTEXTURECAPS_VOLUMEMAP; }},
      {"no d3d9.dll", [] { plat::harness::remove_module("d3d9.dll"); }},
      {"no creation function",
       [] {
         plat::harness::remove_entry("d3d9.dll", "Direct3DCreate9Ex");
         plat::harness::remove_entry("d3d9.dll", "Direct3DCreate9");
       }},
      {"no device", [] { plat::harness::gfx_fail_creates(100, D3DERR_NOTAVAILABLE); }},
  };
  for (const Case& c : cases) {
    // A failed requirement ends the process, so each case runs in a child. The setup runs there as
    // well, which keeps its changed capabilities and removed modules out of the next case. If the
    // init returned, the exit code would be 0 and not 255.
    const auto r = zvtest::run_in_child([&c] {
      c.setup();
      gfx_device_init(D3DFMT_A8R8G8B8, D3DFMT_D24S8, nullptr);
      return 0;
    });
    EXPECT_TRUE(r.exited) << c.name;
    EXPECT_EQ(r.exit_code, 255) << c.name;
    EXPECT_NE(r.err.find(std::string("[Zorvane] ") + kRequirementsMessage), std::string::npos) << c.name << r.err;
  }
}

TEST_F(Device, ALostDeviceIsResetAtTheNextFrameWithoutWaiting) {
  // The Ex pass comes first, since the plain pass removes the Ex entry point.
  for (bool ex : {true, false}) {
    SCOPED_TRACE(ex ? "Ex" : "plain");
    if (!ex) plat::harness::remove_entry("d3d9.dll", "Direct3DCreate9Ex");
    write_settings(kWindowed);
    start();
    add_recorders();
    EXPECT_EQ(device().ex, ex);
    // Counted from the presents made so far, so the first frame below succeeds and the second one
    // finds the loss.
    plat::harness::gfx_lose_at_present(plat::harness::gfx_presents() + 2);
    EXPECT_TRUE(frame());
    EXPECT_TRUE(frame());  // its present fails
    // The failing frame still returns true and only sets the flag; the recovery belongs to the
    // check at the start of the next frame.
    EXPECT_EQ(g_gfx.lost, 1);
    const u64 t0 = now_ms();
    EXPECT_TRUE(frame());
    // A wait before the first attempt would add 100 ms, so this bound shows that the reset was
    // tried at once.
    EXPECT_LT(now_ms() - t0, 20u);  // pacing only
    EXPECT_EQ(g_gfx.lost, 0);
    EXPECT_EQ(device().state, GfxDeviceState::Live);
    EXPECT_EQ(device().resets, 1u);
    // Recreate-only hooks are not told of plain resets.
    EXPECT_EQ(g_events, (std::vector<std::string>{"a1", "lost", "reset", "a0"}));
    // Besides taking the resource off the list before the device goes, this clears linked_ so that
    // the second pass can link it again.
    unlink();
    stop();
    g_events.clear();
    plat::harness::gfx_reset();
    plat::harness::ui_reset();
  }
}

TEST_F(Device, FailingResetsRetryEvery100msUntilRetry20RecreatesTheDevice) {
  write_settings(kWindowed);
  start();
  add_recorders();
  plat::harness::gfx_fail_resets(1000, D3DERR_DEVICELOST);
  plat::harness::gfx_lose_now();
  // No present runs after the loss, so nothing would notice it; the flag is set by hand to send
  // the check into recovery.
  g_gfx.lost = 1;
  const u32 creates = calls(GfxCall::CreateDeviceEx);
  const u64 t0 = now_ms();
  EXPECT_TRUE(gfx_device_frame_check());
  // Twenty failed resets are each followed by a 100 ms wait. The recreation that comes next
  // succeeds and adds no time, all inside this single call.
  EXPECT_EQ(now_ms() - t0, 2000u);
  EXPECT_EQ(calls(GfxCall::ResetEx), 20u);
  EXPECT_EQ(calls(GfxCall::CreateDeviceEx), creates + 1);
  EXPECT_EQ(device().state, GfxDeviceState::Live);
  EXPECT_EQ(g_gfx.removed, 0);
  // Twenty resets told the ordinary hook; the recreation told every hook.
  std::vector<std::string> expected(20, "a1");
  // The resource hears of the loss once, after the first "a1"; the nineteen retries that follow
  // repeat the hook call but not this one. No "a0" appears until a device is really back.
  expected.insert(expected.begin() + 1, "lost");
  // A recreation fires both hooks, destroys and creates the resource, and then also resets it
  // before the hooks hear that the device is restored.
  expected.insert(expected.end(), {"a1", "r1", "destroyed", "created", "reset", "a0", "r0"});
  EXPECT_EQ(g_events, expected);
}

TEST_F(Device, ARemovedDeviceIsMadeAgain) {
  write_settings(kWindowed);
  start();
  plat::harness::gfx_remove_now();
  EXPECT_TRUE(frame());
  // The frame that meets the removal only records it, as with a loss; the new device is made by
  // the next frame.
  EXPECT_EQ(g_gfx.removed, 1);
  const u64 t0 = now_ms();
  EXPECT_TRUE(frame());
  EXPECT_LT(now_ms() - t0, 20u);
  // One creation at start-up and one for the replacement.
  EXPECT_EQ(calls(GfxCall::CreateDeviceEx), 2u);
  EXPECT_EQ(device().state, GfxDeviceState::Live);
  // The old device must have been released, or two would be alive here.
  EXPECT_EQ(plat::harness::gfx_live_objects("device"), 1);
}

TEST_F(Device, AFullScreenThatWillNotComeBackFallsBackToAWindow) {
  start();  // a first run: full screen 1280x720
  ASSERT_EQ(device().params.Windowed, FALSE);
  // With the mode gone from the adapter, every attempt to return to full screen at this size
  // fails, while a windowed device can still be made.
  plat::harness::gfx_vanish_mode(0, 1280, 720);
  plat::harness::expect_violation("gfx.params.mode_not_enumerated");
  plat::harness::gfx_lose_now();
  g_gfx.lost = 1;
  const u64 t0 = now_ms();
  EXPECT_TRUE(gfx_device_frame_check());
  EXPECT_EQ(now_ms() - t0, 3100u);  // 31 failed attempts
  EXPECT_EQ(calls(GfxCall::ResetEx), 20u);
  // The attempts from 21 to 31 fail in full screen, and attempt 32 succeeds as a window.
  EXPECT_EQ(calls(GfxCall::CreateDeviceEx), 1u + 12u);  // attempts 21 to 32
  // Attempt 32 succeeds through Ex, so only the eleven before it reach the plain creation.
  EXPECT_EQ(calls(GfxCall::CreateDevice), 11u);         // each failed Ex creation tried the plain one
  EXPECT_EQ(g_gfx.full_screen, 0);
  const auto d = device();
  EXPECT_EQ(d.params.Windowed, TRUE);
  // The size is the default window size that the first run stored beside its full-screen mode.
  EXPECT_EQ(d.params.BackBufferWidth, 800u);
  EXPECT_EQ(d.params.BackBufferHeight, 600u);
}

// The whole machine: fifty attempts 100 ms apart, recreation from retry 20,
// the window from retry 31, then the fatal message.
u64 g_t0 = 0;
void print_attempt(u32 event, void*) {
  // Restored events are ignored, so each attempt that announces a loss gives exactly one line.
  if (event != kDeviceEventLosing) return;
  i32 w = 0;
  i32 h = 0;
  win_get_window_rect(&g_main_window, &w, &h);
  // Written to stderr because the parent reads the child's attempts from there, along with the
  // fatal message.
  std::fprintf(stderr, "attempt %llu %d %dx%d\n", static_cast<unsigned long long>(now_ms() - g_t0), g_gfx.full_screen,
               w, h);
}

TEST_F(Device, TheFiftiethFailureEndsWithTheRecreateMessage) {
  const auto r = zvtest::run_in_child([this] {
    start();
    gfx_device_hook_add(print_attempt, nullptr, 0);
    // The device stays lost for good, so the check can leave its loop only through the fatal exit;
    // the return below would give exit code 0.
    plat::harness::gfx_hold_lost(true);
    g_gfx.lost = 1;
    g_t0 = now_ms();
    gfx_device_frame_check();
    return 0;
  });
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find(std::string("[Zorvane] ") + kRecreateMessage), std::string::npos) << r.err;
  std::vector<std::string> lines;
  std::istringstream in(r.err);
  for (std::string line; std::getline(in, line);) {
    // Keeps the lines that begin with the prefix and drops the other stderr output, such as the
    // fatal message.
    if (line.rfind("attempt ", 0) == 0) lines.push_back(line);
  }
  std::vector<std::string> expected;
  // While the device is held lost, the first twenty attempts do not call the hook, so the lines
  // begin with the first recreation.
  for (int attempt = 21; attempt <= 50; ++attempt) {
    const int ms = (attempt - 1) * 100;
    // Attempt n starts after n - 1 waits: 21 is at 2000 ms and 50 at 4900 ms. Attempts up to 31
    // are still full screen at 1280x720, and from 32 on the window is 800x600.
    expected.push_back("attempt " + std::to_string(ms) + (attempt <= 31 ? " 1 1280x720" : " 0 800x600"));
  }
  EXPECT_EQ(lines, expected);
}

TEST(DeviceHooks, FireInOrderAndASelfRemovalSkipsNothing) {
  std::memset(&g_gfx, 0, sizeof(g_gfx));
  // -1 means that no walk is running. The zero left by the memset would claim that entry 0 is
  // being called.
  g_gfx.hook_walk = -1;
  static std::vector<std::string> order;
  order.clear();
  static int contexts[5];
  auto record = [](u32 event, void* context) {
    // The context's place in the array identifies the hook, 0 to 4 becoming A to E, so one
    // function can serve as four different entries.
    const int i = static_cast<int>(static_cast<int*>(context) - contexts);
    const char letter[2] = {static_cast<char>('A' + i), '\0'};
    order.push_back(zvtest::numbered(letter, event));
  };
  auto remove_self = [](u32 event, void* context) {
    order.push_back(zvtest::numbered("B", event));
    // An entry is matched by callback and context together, so the right context with another
    // callback removes nothing. The plus sign turns the lambda into a plain function pointer.
    gfx_device_hook_remove(+[](u32, void*) {}, context);  // not present: nothing happens
    // A lambda cannot name itself, so it takes its own callback from the list. This relies on
    // hook_walk being the index of the entry now being called.
    gfx_device_hook_remove(g_gfx.hooks[g_gfx.hook_walk].callback, context);
  };
  gfx_device_hook_add(record, &contexts[0], 0);
  gfx_device_hook_add(remove_self, &contexts[1], 0);
  gfx_device_hook_add(record, &contexts[2], 1);  // recreate-only
  gfx_device_hook_add(record, &contexts[3], 0);
  gfx_device_hook_add(record, &contexts[4], 0);
  // True leaves out the recreate-only hooks, as for a plain reset. Slot 1 is visited again after
  // the removal, because E now sits there.
  gfx_device_hooks_fire(kDeviceEventLosing, true);
  // E moved into B's place and was still called; C was skipped.
  EXPECT_EQ(order, (std::vector<std::string>{"A1", "B1", "E1", "D1"}));
  EXPECT_EQ(g_gfx.hook_count, 4);
  EXPECT_EQ(g_gfx.hook_walk, -1);
  order.clear();
  // False includes the recreate-only hooks, so C is called this time. The order follows the slots
  // as the removal left them: A, E, C, D.
  gfx_device_hooks_fire(kDeviceEventRestored, false);
  EXPECT_EQ(order, (std::vector<std::string>{"A0", "E0", "C0", "D0"}));
  // Outside a walk the last entry takes the removed one's place.
  gfx_device_hook_remove(record, &contexts[0]);
  EXPECT_EQ(g_gfx.hook_count, 3);
  // D was last in A, E, C, D, so it now fills slot 0.
  EXPECT_EQ(g_gfx.hooks[0].context, &contexts[3]);
}

TEST(DeviceHooks, ANinthHookIsAProgrammingError) {
  const auto r = zvtest::run_in_child([] {
    std::memset(&g_gfx, 0, sizeof(g_gfx));
    g_gfx.hook_walk = -1;
    // The same callback and context are added again and again, and each takes a slot of its own;
    // duplicates are not merged.
    for (u32 i = 0; i < kDeviceHookCapacity; ++i) gfx_device_hook_add(hook_a, nullptr, 0);
    // This line in the output proves that the child got through the full list and ended on the one
    // hook too many.
    std::fprintf(stderr, "eight hooks in\n");
    gfx_device_hook_add(hook_a, nullptr, 0);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("eight hooks in"), std::string::npos);
  EXPECT_NE(r.err.find("device hook list is full"), std::string::npos);
}

TEST(DeviceListener, SizesKeepBetween4To3And16To9) {
  struct Case {
    i32 w, h, ref_w, ref_h;
    bool wd, hd;
    i32 out_w, out_h;
  };
  // The columns are the wanted size, the size before the drag, which dimensions may change, and
  // the result. At height 600 the width may run from 600 * 4 / 3 = 800 to 600 * 16 / 9 = 1067,
  // rounded. A corner drag cuts the dimension that is too large and does not grow the other. The
  // last case has no reference size and already is exactly 4:3, so it passes unchanged.
  const Case cases[] = {
      {1600, 600, 800, 600, true, false, 1067, 600},   // right edge: 16:9 from the reference width
      {700, 600, 1067, 600, true, false, 800, 600},    // narrower: stops at 4:3
      {1150, 600, 1100, 600, true, false, 1100, 600},  // target on the other side: the reference stays
      {800, 1200, 800, 600, false, true, 800, 600},    // bottom edge: the reference height stays
      {800, 500, 800, 600, false, true, 800, 500},     // inside the range: unchanged
      {1600, 600, 800, 600, true, true, 1067, 600},    // corner, too wide
      {800, 1200, 800, 600, true, true, 800, 600},     // corner, too tall
      {100, 50, 800, 600, true, true, 200, 150},       // the smallest size
      {1024, 768, 0, 0, true, true, 1024, 768},
  };
  for (const Case& c : cases) {
    // The function changes both values in place, so it works on copies and the failure message can
    // still show the input.
    i32 w = c.w;
    i32 h = c.h;
    gfx_window_constrain_size(&w, &h, c.ref_w, c.ref_h, c.wd, c.hd);
    EXPECT_EQ(w, c.out_w) << c.w << "x" << c.h;
    EXPECT_EQ(h, c.out_h) << c.w << "x" << c.h;
  }
}

TEST_F(Device, KeysAndMouseReachInputsState) {
  write_settings(kWindowed);
  start();
  ShowWindow(g_main_window.window, SW_SHOW);
  const HWND hwnd = g_main_window.window;
  // The second argument marks an extended key, which is how Windows tells the two Enter keys
  // apart; they share VK_RETURN. The number pad's one lands in the separator fields.
  plat::harness::key_down(VK_RETURN, true);  // the number pad's Enter
  frame();
  EXPECT_EQ(input_enter_state.separator_changed, 1);
  EXPECT_EQ(input_enter_state.separator_down, 1);
  EXPECT_EQ(input_enter_state.enter_changed, 0);
  plat::harness::key_up(VK_RETURN, true);
  plat::harness::key_down(VK_RETURN);
  frame();
  EXPECT_EQ(input_enter_state.separator_down, 0);
  // The release of one Enter and the press of the other fall in the same frame, and each must
  // reach its own fields.
  EXPECT_EQ(input_enter_state.enter_changed, 1);
  EXPECT_EQ(input_enter_state.enter_down, 1);
  plat::harness::mouse_move(hwnd, 10, 20);
  plat::harness::mouse_down(plat::harness::MouseButton::Right);
  plat::harness::mouse_wheel(-2);
  frame();
  EXPECT_EQ(input_mouse_raw.x, 10);
  EXPECT_EQ(input_mouse_raw.y, 20);
  // The value is a bit mask in which the right button is 4.
  EXPECT_EQ(input_mouse_raw.buttons, 4);
  EXPECT_NEAR(input_mouse_raw.wheel, -2.0f, 1e-5f);
  plat::harness::mouse_up(plat::harness::MouseButton::Right);
  frame();
  EXPECT_EQ(input_mouse_raw.buttons, 0);
}

TEST_F(Device, PresentsAreAtLeast10msApart) {
  write_settings(kWindowed);
  start();
  // One frame runs before the clock is read, so both measured frames have an earlier present to
  // keep their distance from.
  frame();
  const u64 t0 = plat::clock_now_ns();
  frame();
  frame();
  const u64 elapsed = plat::clock_now_ns() - t0;
  // Two intervals of 10 ms each, compared in nanoseconds because now_ms() would round away the
  // part that matters. The upper bound allows less than 1 ms of extra waiting over both.
  EXPECT_GE(elapsed, 20000000u);
  EXPECT_LT(elapsed, 21000000u);
  EXPECT_EQ(plat::harness::gfx_presents(), 3u);
  EXPECT_EQ(calls(GfxCall::WaitForVBlank), 0u);  // fast frames are not paced
}

TEST(DevicePacing, TheSwitchWatchesTheMeasuredRate) {
  std::memset(&g_gfx, 0, sizeof(g_gfx));
  struct Step {
    f32 frame_time;
    u8 pace;
  };
  // Reference 60 Hz: on below 55 Hz, off again from 66 Hz.
  const Step steps[] = {{0.0f, 0},         {1.0f / 100, 0},    {1.0f / 56, 0}, {1.0f / 54, 1},
                        {1.0f / 60, 1},    {1.0f / 65.5f, 1},  {1.0f / 67, 0}, {1.0f / 50, 1},
                        {0.0f, 0}};
  for (const Step& s : steps) {
    gfx_pace_switch(s.frame_time, 60.0f);
    EXPECT_EQ(g_gfx.pace, s.pace) << 1.0f / s.frame_time;
  }
}

TEST_F(Device, ASlowFrameWaitsForTheVerticalBlank) {
  for (bool ex : {true, false}) {
    SCOPED_TRACE(ex ? "Ex" : "plain");
    if (!ex) plat::harness::remove_entry("d3d9.dll", "Direct3DCreate9Ex");
    write_settings(kWindowed);
    start();
    g_frame.frame_time = 1.0f / 40;  // 40 Hz
    // The frame end is called directly, so the pacing sees the frame time set above. 40 Hz is
    // below the 55 Hz limit and turns the waiting on at the first call, which is why two calls
    // give two waits.
    gfx_frame_end();
    gfx_frame_end();
    // The frame globals outlive this test, and a slow time left here would pace later frames.
    g_frame.frame_time = 0.0f;
    EXPECT_EQ(g_gfx.pace, 1);
    if (ex) {
      // Ex has a blocking call, used once per frame. The plain device polls the raster status
      // instead, so only a lower bound can be given for it.
      EXPECT_EQ(calls(GfxCall::WaitForVBlank), 2u);
    } else {
      EXPECT_GE(calls(GfxCall::GetRasterStatus), 2u);
    }
    if (ex) {
      // The present came in the vertical blank.
      D3DRASTER_STATUS s{};
      g_gfx.device->GetRasterStatus(0, &s);
      EXPECT_TRUE(s.InVBlank);
    }
    stop();
    plat::harness::gfx_reset();
    plat::harness::ui_reset();
  }
}

TEST_F(Device, TheFrameCheckAppliesPostedSettingsAndSavesTheEffectiveFlags) {
  write_settings(kWindowed);
  start();
  const u32 four_samples[3] = {0, D3DMULTISAMPLE_4_SAMPLES, 0};
  // Posting only stores the request; the next frame check applies it with a reset and saves flag
  // bit 0 for antialiasing.
  gfx_post_render_settings(four_samples);
  EXPECT_TRUE(gfx_device_frame_check());
  EXPECT_EQ(device().params.MultiSampleType, D3DMULTISAMPLE_4_SAMPLES);
  EXPECT_EQ(read_settings(), "100 100 800 600 0 1 ");
  // A flag changed directly is noticed as well: bit 0 is already set, and vsync makes the saved
  // value 1 + 2 = 3.
  g_gfx.display_flags |= kDisplayVsync;
  EXPECT_TRUE(gfx_device_frame_check());
  EXPECT_EQ(device().params.PresentationInterval, D3DPRESENT_INTERVAL_ONE);
  EXPECT_EQ(read_settings(), "100 100 800 600 0 3 ");
  // One reset for each of the two changes.
  EXPECT_EQ(device().resets, 2u);
  EXPECT_TRUE(gfx_device_frame_check());
  EXPECT_EQ(device().resets, 2u);  // nothing more to apply
}

// The effective flags carry what the device really does (bits 0 and 1)
// and the renderer's quality options (bits 2-4); the undefined high bits
// are dropped, and the file follows.
TEST_F(Device, TheEffectiveFlagsKeepTheQualityOptionsOnly) {
  struct Case {
    const char* saved;
    u8 effective;
    const char* after;
  };
  // 28 is 0x1C, the three quality bits, and stays. 224 is 0xE0, only undefined bits, and becomes
  // 0. 254 is 0xFE, which loses 0xE0 and keeps 0x1E: vsync plus the quality bits, saved as 30.
  const Case cases[] = {
      {"100 100 800 600 0 28 ", 0x1C, "100 100 800 600 0 28 "},
      {"100 100 800 600 0 224 ", 0x00, "100 100 800 600 0 0 "},
      {"100 100 800 600 0 254 ", 0x1E, "100 100 800 600 0 30 "},
  };
  for (const Case& c : cases) {
    write_settings(c.saved);
    start();
    EXPECT_TRUE(gfx_device_frame_check()) << c.saved;
    EXPECT_EQ(g_gfx.effective_flags, c.effective) << c.saved;
    EXPECT_EQ(read_settings(), c.after) << c.saved;
    stop();
    plat::harness::ui_reset();
  }
}

TEST_F(Device, UserSizingAndMovingAreSavedAndResizeTheBackBuffer) {
  write_settings(kWindowed);
  start();
  ShowWindow(g_main_window.window, SW_SHOW);
  const HWND hwnd = g_main_window.window;
  plat::harness::drag_move(hwnd, 50, 0);
  EXPECT_EQ(read_settings(), "150 100 800 600 0 0 ");
  EXPECT_EQ(g_gfx.mode_change, 0);  // same size, same monitor
  // The drag asks for 1600x600, and the sizing limit holds it to the 16:9 width of 1067.
  plat::harness::drag_edge(hwnd, WMSZ_RIGHT, 800, 0);
  EXPECT_EQ(read_settings(), "150 100 1067 600 0 0 ");
  // The drag only asks for the change; the back buffer keeps its size until the next frame resets
  // the device.
  EXPECT_EQ(g_gfx.mode_change, 1);
  frame();
  EXPECT_EQ(device().params.BackBufferWidth, 1067u);
  EXPECT_EQ(device().params.BackBufferHeight, 600u);
  plat::harness::maximize(hwnd);
  // The maximized frame reaches 8 pixels past each side of the work area, 1936x1056 outside, which
  // leaves 1936 - 16 = 1920 by 1056 - 39 = 1017 for the client area.
  EXPECT_EQ(read_settings(), "-8 -8 1920 1017 0 0 ");
  frame();
  // Maximizing bypasses the sizing limit, so the window keeps its full width and the back buffer
  // alone is narrowed: 1017 * 16 / 9 = 1808.
  EXPECT_EQ(device().params.BackBufferWidth, 1808u);  // 1920x1017 held to 16:9
}

TEST_F(Device, SelectingAModeSavesItsKeyAndAsksForAModeChange) {
  write_settings(kWindowed);
  start();
  const int i = gfx_find_mode_by_label("1024x768, Monitor 1 (Adapter 56524f5a4e4148454541444c45535331)");
  // The index is used on the mode table further down, so a failed search must stop the test here.
  ASSERT_GE(i, 0);
  gfx_select_display_mode(i, true);
  EXPECT_EQ(g_gfx.mode_change, 1);
  // The window's place and size stay in the file for a later return to windowed mode; only the
  // full-screen field changes and the label is added.
  EXPECT_EQ(read_settings(), "100 100 800 600 1 0 1024x768, Monitor 1 (Adapter 56524f5a4e4148454541444c45535331)");
  frame();
  EXPECT_EQ(device().params.Windowed, FALSE);
  EXPECT_EQ(device().params.BackBufferWidth, 1024u);
  // The saved full-screen mode is chosen again at the next start.
  stop();
  plat::harness::ui_reset();
  start();
  // Comparing addresses works because the second start lists the same modes in the same order, so
  // the index found earlier still means the same mode.
  EXPECT_EQ(g_gfx.current_mode, &g_gfx.modes[i]);
  EXPECT_EQ(device().params.Windowed, FALSE);
  EXPECT_EQ(device().params.BackBufferWidth, 1024u);
}

}  // namespace
