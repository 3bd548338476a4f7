// The save image's input fields as song play and input read them: the
// input options (the keyboard's guitar remap in bit 11) and each player's
// direct-lane option, with their values while the save still loads.
#include "game/progress/play_progress.h"

#include <gtest/gtest.h>

#include "game/progress/save_image.h"

#include "engine/core/progress_link.h"
#include "game/progress/storefront.h"
#include "tests/game/progress/save_fixture.h"

namespace {

class SaveInputTest : public testing::Test {
 protected:
  void SetUp() override {
    save_test_clear();
    g_save.live.option_flags = 1u << 11;
    g_save_direct_lane[1] = 1;
    progress_link_install();
  }
  void TearDown() override {
    save_test_clear();
    core_progress_link_defaults();
  }
};

TEST_F(SaveInputTest, InputFieldsReadTheirDefaultsUntilTheSaveHasLoaded) {
  struct Case {
    u8 loaded;
    u16 options;
    bool direct[3];  // players 0, 1 and one past them
  };
  const Case cases[] = {{0, 0, {false, false, false}}, {1, 1u << 11, {false, true, false}}};
  for (const Case& c : cases) {
    // Input reads the save image's option flags through its link.
    save_test_loaded(c.loaded);
    g_save.live.option_flags = c.options;
    EXPECT_EQ(save_input_options(), c.options) << int(c.loaded);
    EXPECT_EQ(g_progress_link.input_options(), c.options) << "input reads them through its link";
    for (u32 player = 0; player < 3; ++player) {
      EXPECT_EQ(save_direct_lane(player), c.direct[player]) << int(c.loaded) << " player " << player;
    }
  }
  g_save.load_state = kSaveLoadNone;
  g_save.live.option_flags = 0;
}

}  // namespace
