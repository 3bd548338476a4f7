#pragma once
// The input tests' world: a focused game window made by the engine's own
// window code (keys reach input through its procedure, as in the game), the
// stand-ins emptied, input started and reset as the spine does, and frames
// run in the spine's order.
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>

#include "engine/core/frame_globals.h"
#include "engine/core/window.h"
#include "engine/input/input.h"
#include "platform/input/harness.h"
#include "tests/support/text_tables_scope.h"

namespace inputtest {

// What the engine receiver asked of the display.
struct DisplayCalls {
  int switches;
  bool full_screen;
};
extern DisplayCalls g_display;
// The input options word the progress link answers.
extern u16 g_options;

// A DirectInput device with three axes and 13 buttons; its GUID follows its id.
plat::harness::DiDeviceDesc di_device(unsigned id, WORD vendor, WORD product, const std::string& name);

class InputTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // One frame: the receiver sort, the pump (key events arrive), the input
  // step, the game's reads, the release of what was not renewed.
  void frame(const std::function<void()>& reads = nullptr);
  void frames(int n, const std::function<void()>& reads = nullptr);

  // Player record `player` holds these slots (8: the keyboard).
  static void bind_player(u32 player, std::initializer_list<u8> slots);

  // Key gestures through the stand-in (posted; they arrive at the next pump).
  static void key_down(UINT vk, bool extended = false);
  static void key_up(UINT vk, bool extended = false);

  HWND window() const { return g_main_window.window; }

  // Input's teardown and start-up again (after a test changed what start-up
  // meets); then the post-link reset.
  static void restart_input();
  static void stop_input();

 private:
  u8* arena_mark_ = nullptr;
  TextTablesScope text_;
};

}  // namespace inputtest
