// Song play's readers of the live save image: the calibration offsets, the
// option and settings words and the ship variant with their values while
// the save still loads, and the level the run remembers.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "game/progress/play_progress.h"
#include "game/progress/save_image.h"
#include "game/progress/storefront.h"
#include "platform/input/harness.h"
#include "tests/engine/input/fixture.h"
#include "tests/game/progress/save_fixture.h"

namespace {

class SaveReaders : public testing::Test {
 protected:
  void SetUp() override { save_test_clear(); }
  void TearDown() override { save_test_clear(); }
};

TEST_F(SaveReaders, SongPlayReadsTheLiveImageOnceLoaded) {
  g_save.live.audio_offset = 0.05f;
  g_save.live.visual_offset = __builtin_nanf("");
  g_save.live.option_flags = 0x152C;
  g_save.live_options.extras_toggles = 0xF00100u;
  g_save.live_options.ship_variant = 3;
  for (u8 state : {kSaveLoadNone, kSaveLoadInFlight, kSaveLoadDone, kSaveLoadFailed}) {
    SCOPED_TRACE(int(state));
    g_save.load_state = state;
    const bool live = state == kSaveLoadDone || state == kSaveLoadFailed;
    EXPECT_EQ(save_audio_offset(), live ? 0.05f : kDefaultCalibration);
    EXPECT_EQ(save_visual_offset(), kDefaultCalibration) << "a stored value that is not finite reads as the default";
    EXPECT_EQ(save_option_word(), live ? 0x152Cu : 0u);
    EXPECT_EQ(save_settings_word(), live ? 0xF00100u : 0u);
    EXPECT_EQ(save_ship_variant(), live ? 3 : 0);
  }
}

TEST_F(SaveReaders, TheRunRemembersItsLevelInTheLiveOptions) {
  g_save.load_state = kSaveLoadInFlight;
  save_remember_level(1, 4, 7);
  save_remember_play_kind(1);
  EXPECT_EQ(g_save.live_options.last_level[1][4], 0) << "nothing while the save loads";
  g_save.load_state = kSaveLoadDone;
  save_remember_level(1, 4, 7);
  save_remember_level(2, 0, 7);  // kind 2 keeps no level
  save_remember_level(0, 6, 7);  // no such difficulty
  save_remember_play_kind(1);
  EXPECT_EQ(g_save.live_options.last_level[1][4], 7);
  EXPECT_EQ(g_save.live_options.last_difficulty[1], 4);
  EXPECT_EQ(g_save.live_options.last_difficulty[0], 0);
  EXPECT_EQ(g_save.live_options.last_play_mode, 1);
  // The options block reaches the image with the next save.
  save_store_options_block();
  EXPECT_EQ(g_save.live.options.last_level[1][4], 7);
}

// The first player's controller kind against the one play began with: a
// guitar pad whose profile's style flag flips, a pad that went away, and
// the keyboard, which never reports a change.
class SaveControllerKind : public inputtest::InputTest {
 protected:
  static void profile(u32 slot, bool guitar_flag) {
    ControllerProfile& p = g_input_key_bindings.profiles[0];
    std::memset(&p, 0, sizeof(p));
    std::snprintf(p.device_name, sizeof(p.device_name), "Guitar");
    p.guitar_flag = guitar_flag ? 1 : 0;
    g_input_key_bindings.profile_count = 1;
    g_input_slot_profile[slot] = 0;
  }
};

TEST_F(SaveControllerKind, APadReportsAChangedStyleUntilItIsBack) {
  namespace h = plat::harness;
  h::xinput_connect(0, h::PadKind::Guitar6);
  frame();
  profile(0, true);
  bind_player(0, {0, kSlotKeyboard});
  save_controller_kind_begin();
  EXPECT_EQ(g_save.kind_begin[0], 1);
  EXPECT_EQ(g_save.kind_begin[1], 1);
  EXPECT_FALSE(save_controller_kind_changed());
  g_input_key_bindings.profiles[0].guitar_flag = 0;
  EXPECT_TRUE(save_controller_kind_changed());
  h::xinput_disconnect(0);
  frame();
  EXPECT_TRUE(save_controller_kind_changed()) << "no device answers: the last pair stays";
  h::xinput_connect(0, h::PadKind::Guitar6);
  frame();
  profile(0, true);
  EXPECT_FALSE(save_controller_kind_changed());
}

// The playing screen's check tells a change once, and again only after
// the pair has been back; a new beginning forgets it.
TEST_F(SaveControllerKind, AChangeIsNoticedOnceUntilThePairIsBack) {
  namespace h = plat::harness;
  h::xinput_connect(0, h::PadKind::Guitar6);
  frame();
  profile(0, true);
  bind_player(0, {0, kSlotKeyboard});
  const SaveCounts before = g_save.counts;
  save_controller_kind_begin();
  EXPECT_FALSE(save_controller_kind_noticed());
  ControllerProfile& p = g_input_key_bindings.profiles[0];
  const u8 flags[] = {0, 0, 0, 1, 1, 0, 0};
  const bool noticed[] = {true, false, false, false, false, true, false};
  for (u32 i = 0; i < sizeof(flags); ++i) {
    p.guitar_flag = flags[i];
    EXPECT_EQ(save_controller_kind_noticed(), noticed[i]) << "check " << i;
  }
  // Begun again with the changed pair: nothing to notice.
  save_controller_kind_begin();
  EXPECT_FALSE(save_controller_kind_noticed());
  EXPECT_EQ(g_save.counts.kind_begins, before.kind_begins + 2);
  EXPECT_EQ(g_save.counts.kind_checks, before.kind_checks + 9);
  EXPECT_EQ(g_save.counts.kind_changes, before.kind_changes + 2);
}

TEST_F(SaveControllerKind, TheKeyboardNeverChanges) {
  bind_player(0, {kSlotKeyboard});
  inputtest::g_options = 0;
  save_controller_kind_begin();
  inputtest::g_options = 1u << 11;
  EXPECT_FALSE(save_controller_kind_changed());
}

}  // namespace
