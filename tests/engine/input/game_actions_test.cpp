// The gameplay actions over the default keys of the working key block,
// driven by an input script as a player at the keyboard would.
#include <gtest/gtest.h>

#include <string>

#include "engine/text/tokens.h"
#include "platform/common/script.h"
#include "platform/ui/harness.h"
#include "tests/engine/input/fixture.h"

namespace {

using inputtest::InputTest;

constexpr u32 kFire = 19;

class GameActionTest : public InputTest {};

// A scripted key held for several frames is one press of each action whose
// control holds it among the default keys, and of no other gameplay action
// (Space and Enter are fire; N is control 3 and 19, M control 4 and 20).
TEST_F(GameActionTest, ScriptedKeyHeldIsOnePressOfItsAction) {
  input_game_actions_init();
  bind_player(0, {kSlotKeyboard});
  struct Case {
    const char* key;
    u32 action;
    u32 also;  // 0: none
  };
  const Case cases[] = {{"SPACE", kFire, 0}, {"RETURN", kFire, 0}, {"N", 20, 29},
                        {"M", 21, 30},       {"UP", 17, 0},        {"ESCAPE", 28, 0}};
  for (const Case& c : cases) {
    u32 reader = 0;
    u32 presses[kInputActions + 1] = {};
    u32 held_frames = 0;
    auto reads = [&] {
      for (u32 a = 17; a <= 30; ++a) presses[a] += input_action_value(&reader, g_input_game_claim, a, 0);
      if (input_action_pressed(c.action, &reader, g_input_game_claim, 0)) ++held_frames;
    };
    frames(2, reads);  // every code asked for once
    plat::ScriptBuilder s;
    const u32 now = plat::harness::drain_index();
    s.at(now + 2).key_down(c.key);
    s.at(now + 8).key_up(c.key);
    ASSERT_TRUE(s.install());
    frames(12, reads);
    EXPECT_EQ(held_frames, 6u) << c.key;
    for (u32 a = 17; a <= 30; ++a) {
      EXPECT_EQ(presses[a], a == c.action || a == c.also ? 1u : 0u) << c.key << " action " << a;
    }
    plat::script_clear();
  }
}

// Each control binding with a token enters it with control | fixed keys
// << 8; the axis bindings and actions 13..16 enter none.
TEST_F(GameActionTest, ControlBindingsEnterTheirTokens) {
  text_symtab_reset(text_call_table());
  input_game_actions_init();
  struct Case {
    u32 key;
    u32 user;
  };
  const Case cases[] = {
      {0xD203C24Eu, 17 | 1u << 8},  // action 6, fixed keys
      {0x1D190489u, 3},             // action 20, saved keys
      {0x818B82D1u, 20},            // action 30
  };
  for (const Case& c : cases) {
    const TextTokenCallbacks* cb = text_symtab_find_callbacks(text_call_table(), c.key);
    ASSERT_NE(cb, nullptr) << std::hex << c.key;
    EXPECT_EQ(cb->user, c.user) << std::hex << c.key;
  }
  // Icon_Shoot names fire.
  u32 h = 0;
  for (const char* p = "Icon_Shoot"; *p != 0; ++p) h = h * 33u + static_cast<u8>(*p);
  const TextTokenCallbacks* shoot = text_symtab_find_callbacks(text_call_table(), h);
  ASSERT_NE(shoot, nullptr);
  EXPECT_EQ(shoot->user, 2u);
  EXPECT_EQ(g_input_actions[11].bindings[0].evaluator, kEvalAxis);
  EXPECT_EQ(g_input_actions[11].bindings[0].axis.scale, -1.0f);
  EXPECT_EQ(g_input_actions[32].bindings[0].axis.claim_value, 1);
  EXPECT_EQ(g_input_actions[31].bindings[0].evaluator, kEvalExtraAxis);
  EXPECT_EQ(g_input_actions[13].bindings[0].control.sticks_allowed, 0);
}

}  // namespace
