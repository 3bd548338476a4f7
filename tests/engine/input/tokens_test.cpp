// The input layer's tokens expanded through the text layer: the key-name
// tokens read the forced row's or the menu slot's prompt map, and an
// action token becomes the bound button's mark-up.
#include <gtest/gtest.h>

#include <string>

#include "engine/core/arena.h"
#include "engine/text/icons.h"
#include "engine/text/tokens.h"
#include "platform/input/harness.h"
#include "tests/engine/input/fixture.h"

namespace {

using inputtest::InputTest;
namespace h = plat::harness;

class InputTokenTest : public InputTest {
 protected:
  void SetUp() override {
    InputTest::SetUp();
    text_cache_init();
    for (u32 n = 1; n < kIconBuiltinRecords; ++n) text_icon_record(n)->name_hash = 0x1000u + n;
  }
  void TearDown() override {
    text_cache_reset();
    InputTest::TearDown();
  }
  static std::string expand(const std::string& text) {
    u32 length = 0;
    const char* out =
        text_expand_tokens(&g_text_context, &length, text.data(), static_cast<u32>(text.size()), nullptr, 0, 4);
    std::string r(out, length);
    mem_up_restore(&g_arena, reinterpret_cast<u8*>(const_cast<char*>(out)));
    return r;
  }
};

TEST_F(InputTokenTest, KeyNameTokensFollowTheForcedRowOrTheMenuSlot) {
  const std::string keys = "{0xFCE71C01}|{0xF8AB60B2}|{0xF8AB60B8}";
  EXPECT_EQ(expand(keys), "||") << "no device on the menu slot";
  h::xinput_connect(0, h::PadKind::Gamepad);
  frames(2);
  // An XInput pad's map: entries 32, 33 and 34.
  EXPECT_EQ(expand(keys), "<icon=#38>|<icon=#43>|<icon=#44>");
  g_input_prompt_override = 1;  // the forced row wins over the pad
  EXPECT_EQ(expand(keys), "<icon=#20>|<icon=#25>|<icon=#26>");
  g_input_prompt_override = 255;
  text_icon_record(43)->name_hash = 0;  // an icon the table lacks shows nothing
  EXPECT_EQ(expand(keys), "<icon=#38>||<icon=#44>");
}

TEST_F(InputTokenTest, AnActionTokenExpandsToTheBoundButton) {
  input_game_actions_init();
  h::xinput_connect(0, h::PadKind::Gamepad);
  frames(2);
  bind_player(0, {0});
  EXPECT_EQ(expand("Select: {0x114D5B1D}"), "Select: <icon=#27>") << "menu select is A on the pad";
  h::xinput_disconnect(0);
  input_receivers_reset();
  frames(1);
  EXPECT_EQ(expand("Select: {0x114D5B1D}"), "Select: <icon=key_num_enter>");
}

}  // namespace
