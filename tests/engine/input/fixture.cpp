#include "tests/engine/input/fixture.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/progress_link.h"
#include "engine/text/text.h"
#include "platform/common/harness.h"
#include "platform/common/script.h"
#include "platform/input/harness.h"
#include "platform/kernel/harness.h"
#include "platform/ui/harness.h"

namespace inputtest {

DisplayCalls g_display;
u16 g_options = 0;

namespace {

// The window's listener, as the graphics device's hands keys and the mouse
// to input.
void enter_state(u32 vk, u8 down) {
  // 13 is the main Enter; 108 is 0x6C, the code the keyboard tests read for the number pad's
  // Enter. The changed flag tells a released key (down 0) from one no message has touched.
  if (vk == 13) {
    input_enter_state.enter_changed = 1;
    input_enter_state.enter_down = down;
  } else if (vk == 108) {
    input_enter_state.separator_changed = 1;
    input_enter_state.separator_down = down;
  }
}
void op_constrain(WindowListener*, i32*, i32*, i32, i32, bool, bool) {}
void op_moved(WindowListener*) {}
bool op_key_down(WindowListener*, u32 code, u32 vk, u32 mods) {
  // Recorded before the dispatch, so the Enter state changes whatever the dispatcher returns.
  enter_state(vk, 1);
  return input_dispatch_key_down(mods, vk, code);
}
bool op_key_up(WindowListener*, u32 code, u32 vk, u32 mods) {
  enter_state(vk, 0);
  return input_dispatch_key_up(mods, vk, code);
}
bool op_mouse_move(WindowListener*, i16 x, i16 y) {
  input_mouse_raw.x = x;
  input_mouse_raw.y = y;
  return true;
}
bool op_down(WindowListener*, u32 b) {
  input_mouse_raw.buttons = static_cast<u16>(input_mouse_raw.buttons | b);
  return true;
}
bool op_up(WindowListener*, u32 b) {
  input_mouse_raw.buttons = static_cast<u16>(input_mouse_raw.buttons & ~b);
  return true;
}
bool op_wheel(WindowListener*, f32 steps) {
  // Assigned, not added: steps of 2 and then -1 before one update leave -1.
  input_mouse_raw.wheel = steps;
  return true;
}
void op_empty(WindowListener*) {}
const WindowListenerOps kOps = {op_constrain, op_moved, op_key_down, op_key_up,           op_mouse_move,
                                op_down,      op_up,    op_wheel,    {op_empty, op_empty}};
WindowListener g_listener = {&kOps};

WindowHost make_host() {
  WindowHost h = kWindowHostDefaults;
  h.key_code = input_vk_to_char;
  h.keyboard_focus = [](u8 focused) { input_keyboard_focus = focused; };
  h.raw_input = [](LPARAM handle) { input_raw_input_message(handle); };
  return h;
}
// Lives as long as the program, because g_window_host keeps a pointer to it during a test.
const WindowHost kHost = make_host();

const InputDisplayOps kDisplay = {
    [] { return g_display.full_screen; },
    [](bool full_screen, bool) {
      ++g_display.switches;
      g_display.full_screen = full_screen;
    },
};

}  // namespace

void InputTest::SetUp() {
  plat::harness::clock_set_mode(plat::ClockMode::Virtual);
  plat::harness::ui_reset();
  plat::harness::input_reset();
  plat::script_clear();
  arena_mark_ = mem_up_mark(&g_arena);
  core_progress_link_defaults();
  g_options = 0;
  // Reads g_options at each call, so a test may change the word after SetUp.
  g_progress_link.input_options = [] { return g_options; };
  g_display = DisplayCalls{0, false};
  g_frame.quit_request = 0;
  g_frame.overlay_open = 0;
  g_window_host = &kHost;
  g_input_display = &kDisplay;
  std::memset(&g_main_window, 0, sizeof(g_main_window));
  ASSERT_TRUE(win_create_window(&g_listener, &g_main_window));
  ShowWindow(g_main_window.window, SW_SHOW);
  // The window is already up here, so anything its callbacks wrote meanwhile is wiped before input
  // starts.
  input_enter_state = InputEnterState{};
  input_mouse_raw = InputMouseRaw{};
  input_keyboard_focus = 0;
  text_.take();  // the token tables input start-up enters its tokens into
  input_init();
  input_receivers_reset();
}

void InputTest::stop_input() {
  input_claims_reset_lists();
  input_keyboard_unhook();
  input_wmi_release();
  input_dinput_release();
  input_pad_window_destroy();
}

void InputTest::restart_input() {
  stop_input();
  input_init();
  input_receivers_reset();
}

void InputTest::TearDown() {
  stop_input();
  EXPECT_EQ(plat::harness::live_hooks(), 0);
  EXPECT_EQ(plat::harness::input_live_objects(), 0);
  EXPECT_EQ(plat::harness::com_balance(), 0);
  EXPECT_EQ(plat::harness::message_only_windows(), 0);
  // When window creation fails, SetUp stops early but googletest still runs TearDown, so the
  // handle can be null. The window must go before its class, which cannot be unregistered while a
  // window uses it.
  if (g_main_window.window != nullptr) DestroyWindow(g_main_window.window);
  UnregisterClassA(kWindowClassName, nullptr);
  g_window_host = &kWindowHostDefaults;
  core_progress_link_defaults();
  plat::script_clear();
  plat::harness::ui_reset();
  plat::harness::input_reset();
  input_claims_release();
  text_.put_back();
  // Comes last, so the steps above still find their arena memory intact.
  mem_up_restore(&g_arena, arena_mark_);
}

void InputTest::frame(const std::function<void()>& reads) {
  input_dispatch_mark = 1;
  input_receivers_sort();
  // Posted keys arrive here, so the pump must precede the update that samples them.
  win_pump_messages(&g_main_window);
  input_frame_update();
  if (reads) reads();
  input_claims_frame_release();
}

void InputTest::frames(int n, const std::function<void()>& reads) {
  for (int i = 0; i < n; ++i) frame(reads);
}

void InputTest::bind_player(u32 player, std::initializer_list<u8> slots) {
  PlayerDevices& p = g_input_players[player];
  // Starts from an empty record, so earlier slots do not linger. Slots {0, 8} give mask 0x0101 and
  // count 2. The slots must differ, as a repeat would add an entry without a new mask bit.
  p = PlayerDevices{};
  for (u8 s : slots) {
    p.mask = static_cast<u16>(p.mask | (1u << s));
    p.slots[p.count++] = s;
  }
}

void InputTest::key_down(UINT vk, bool extended) { plat::harness::key_down(vk, extended); }
void InputTest::key_up(UINT vk, bool extended) { plat::harness::key_up(vk, extended); }

plat::harness::DiDeviceDesc di_device(unsigned id, WORD vendor, WORD product, const std::string& name) {
  plat::harness::DiDeviceDesc d;
  d.id = id;
  d.guid = GUID{0x2000u + id, 1, 2, {3, 4, 5, 6, 7, 8, 9, static_cast<uint8_t>(id)}};
  d.vendor = vendor;
  d.product = product;
  d.name = name;
  d.axes = {"x", "y", "z"};
  d.buttons = 13;
  return d;
}

}  // namespace inputtest
