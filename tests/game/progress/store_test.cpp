// The storefront over the local store: the language, the user's identity
// kept across runs, one game per store, an unreadable profile, callbacks
// only inside the frame pump, the overlay blocking input, persona names.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "engine/core/frame_globals.h"
#include "game/progress/storefront.h"
#include "platform/common/harness.h"
#include "platform/common/script.h"
#include "platform/input/harness.h"
#include "platform/store/harness.h"
#include "platform/ui/harness.h"
#include "tests/engine/input/fixture.h"
#include "tests/game/progress/store_home.h"
#include "tests/support/child.h"

namespace {

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class StoreTest : public testing::Test {
 protected:
  void SetUp() override {
    home_ = storetest::fresh_home("store");
    plat::harness::store_reset();
    plat::harness::msgbox_reset();
    g_frame.overlay_open = 0;
  }
  void TearDown() override {
    plat::harness::store_reset();
    plat::harness::setting_override("ZORVANE_LANGUAGE", nullptr);
    plat::harness::setting_override("LC_ALL", nullptr);
    storetest::drop_home(home_);
  }
  std::string profile() const { return home_ + "/Zorvane/store/profile"; }
  std::string home_;
};

TEST_F(StoreTest, TheLanguageIsMatchedExactlyAgainstTheSixteenNames) {
  EXPECT_EQ(steam_language_index("english"), 0);
  EXPECT_EQ(steam_language_index("polish"), 15);
  EXPECT_EQ(steam_language_index("French"), 0) << "the match is case-sensitive";
  EXPECT_EQ(steam_language_index("klingon"), 0);
  struct Case {
    const char* setting;
    const char* locale;
    i32 index;
    const char* name;
  };
  const Case cases[] = {
      {"polish", nullptr, 15, "polish"},
      {"French", nullptr, 0, "French"},
      {nullptr, "de_DE.UTF-8", 4, "german"},
      {nullptr, "pt_BR.UTF-8", 0, "english"},
  };
  for (const Case& c : cases) {
    plat::harness::setting_override("ZORVANE_LANGUAGE", c.setting);
    plat::harness::setting_override("LC_ALL", c.locale != nullptr ? c.locale : "C");
    ASSERT_TRUE(steam_startup());
    EXPECT_EQ(g_steam.language, c.index) << c.name;
    EXPECT_STREQ(g_steam.language_name, c.name);
    SteamAPI_Shutdown();
  }
}

TEST_F(StoreTest, TheUserIdIsMadeOnceAndKept) {
  ASSERT_TRUE(steam_startup());
  const u64 first = g_steam.user_id;
  EXPECT_EQ(first >> 32, 0x01100001u) << "universe 1, individual, instance 1";
  const std::string made = read_file(profile());
  SteamAPI_Shutdown();
  plat::harness::store_reset();
  g_steam.user_id = 0;
  ASSERT_TRUE(steam_startup());
  EXPECT_EQ(g_steam.user_id, first);
  EXPECT_EQ(read_file(profile()), made);
  SteamAPI_Shutdown();
}

TEST_F(StoreTest, ASecondGameOnTheSameStoreIsRefused) {
  ASSERT_TRUE(SteamAPI_Init());
  const auto second = zvtest::run_in_child([] {
    plat::harness::store_reset();  // the child's own state; the parent keeps its lock
    return SteamAPI_Init() ? 0 : 3;
  });
  EXPECT_EQ(second.exit_code, 3) << second.err;
  EXPECT_NE(second.err.find("another game holds the store"), std::string::npos) << second.err;
  SteamAPI_Shutdown();
  const auto after = zvtest::run_in_child([] {
    plat::harness::store_reset();
    return SteamAPI_Init() ? 0 : 3;
  });
  EXPECT_EQ(after.exit_code, 0) << "the lock goes with shut-down: " << after.err;
}

TEST_F(StoreTest, AnUnreadableProfileStopsStartUpAndIsKept) {
  ASSERT_TRUE(SteamAPI_Init());
  SteamAPI_Shutdown();
  plat::harness::store_reset();
  {
    std::ofstream out(profile(), std::ios::binary | std::ios::trunc);
    out << "universe 1\naccount twelve\n";
  }
  const std::string broken = read_file(profile());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(steam_startup());
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_NE(printed.find("cannot read the profile " + profile()), std::string::npos) << printed;
  ASSERT_EQ(plat::harness::msgbox_records().size(), 1u);
  EXPECT_EQ(read_file(profile()), broken) << "never replaced";
}

// A data home whose folders do not exist yet (a fresh machine without
// ~/.local) is made with every folder above the store; a store that truly
// cannot be made names the folder and why before the start-up message.
TEST_F(StoreTest, TheStoreFolderIsMadeWithItsParents) {
  const std::string deep = home_ + "/no/local/share";
  plat::harness::setting_override("XDG_DATA_HOME", deep.c_str());
  ASSERT_TRUE(steam_startup());
  SteamAPI_Shutdown();
  EXPECT_FALSE(read_file(deep + "/Zorvane/store/profile").empty());
  plat::harness::store_reset();
  {
    std::ofstream out(home_ + "/file", std::ios::binary);
    out << "not a folder";
  }
  const std::string blocked = home_ + "/file/share";
  plat::harness::setting_override("XDG_DATA_HOME", blocked.c_str());
  testing::internal::CaptureStderr();
  EXPECT_FALSE(steam_startup());
  const std::string printed = testing::internal::GetCapturedStderr();
  plat::harness::setting_override("XDG_DATA_HOME", home_.c_str());
  EXPECT_NE(printed.find("zorvane: store: cannot make the folder " + blocked + "/Zorvane/store (at " + home_ +
                         "/file): Not a directory"),
            std::string::npos)
      << printed;
  EXPECT_LT(printed.find("zorvane: store: "), printed.find("Steam must be running")) << printed;
}

// The overlay callback runs inside steam_frame only, one call after the
// overlay opened, and shows in the overlay-active flag.
TEST_F(StoreTest, TheOverlayCallbackArrivesOnlyInsideTheFramePump) {
  ASSERT_TRUE(steam_startup());
  steam_overlay_register();
  EXPECT_EQ(g_steam.ready, 1);
  EXPECT_EQ(g_steam.logged_on, 1u);
  const GameOverlayActivated open{1};
  plat::harness::store_post_event(kCallbackGameOverlayActivated, &open, sizeof(open));
  EXPECT_EQ(g_frame.overlay_open, 0);
  SteamAPI_RunCallbacks();
  EXPECT_EQ(g_frame.overlay_open, 0) << "one call later";
  EXPECT_EQ(plat::harness::store_callbacks_delivered(), 0);
  SteamAPI_RunCallbacks();
  EXPECT_EQ(g_frame.overlay_open, 1);
  EXPECT_EQ(g_steam.overlay_opened, 1u);
  EXPECT_EQ(plat::harness::store_callbacks_delivered(), 1);
  // Logged off: only the flag changes.
  plat::ScriptBuilder script;
  script.at(0).line("store", "logoff");
  ASSERT_TRUE(script.install());
  plat::script_run_frame(0);
  g_frame.overlay_open = 0;  // nothing installs a blocker without the input layer's claims here
  steam_frame();
  EXPECT_EQ(g_steam.logged_on, 0u);
  testing::internal::CaptureStderr();
  steam_callbacks_unregister();
  const std::string line = testing::internal::GetCapturedStderr();
  EXPECT_NE(line.find("zorvane: store: language english (index 0), user "), std::string::npos) << line;
  EXPECT_NE(line.find("overlay opened 1, blocker installed 0 and removed 0, callbacks delivered 1"),
            std::string::npos)
      << line;
  plat::script_clear();
  SteamAPI_Shutdown();
}

TEST(StorePersona, NamesBecomeSixteenLatin1Characters) {
  struct Case {
    const char* name;
    const char* shown;
  };
  const Case cases[] = {
      {"Ren\xC3\xA9", "Ren\xE9"},
      {"a\xC2\xB0", "a\xB0"},
      {"x\xE2\x82\xACy", "x_y"},                    // a three-byte character
      {"abcdefghijklmnopqrst", "abcdefghijklmnop"},  // 20 bytes, 16 kept
      {"ab\xE2\x82", "ab"},                         // a sequence cut by the end
      {"a\x80\xBF" "b", "ab"},                      // stray continuation bytes
      {"a\xFE\xFF" "b", "ab"},
      {"\xD0\x96z", "_z"},                          // another two-byte sequence
      {"\xF0\x9F\x8E\xB8!", "_!"},
      {"", ""},
  };
  for (const Case& c : cases) {
    char out[kSteamPersonaBytes + 4];
    std::memset(out, '#', sizeof(out));
    char* end = steam_persona_to_ascii(out, c.name);
    EXPECT_STREQ(out, c.shown) << c.name;
    EXPECT_EQ(end, out + std::strlen(c.shown));
    EXPECT_EQ(out[kSteamPersonaBytes], '#') << "never past 17 bytes";
  }
}

// ---- The overlay during play -------------------------------------------------------------------

using inputtest::InputTest;
namespace h = plat::harness;

class OverlayTest : public InputTest {
 protected:
  void SetUp() override {
    home_ = storetest::fresh_home("overlay");
    plat::harness::store_reset();
    InputTest::SetUp();
    input_game_actions_init();
    ASSERT_TRUE(steam_startup());
    steam_overlay_register();
  }
  void TearDown() override {
    steam_callbacks_unregister();
    SteamAPI_Shutdown();
    InputTest::TearDown();
    plat::harness::store_reset();
    storetest::drop_home(home_);
  }
  // A frame in the spine's order, the storefront's pump after input
  // sampling; the number of the player's actions that read anything.
  u32 play_frame() {
    input_dispatch_mark = 1;
    input_receivers_sort();
    win_pump_messages(&g_main_window);
    input_frame_update();
    steam_frame();
    u32 live = 0;
    for (u32 a = 1; a <= kInputActions; ++a) {
      const bool pressed = input_action_pressed(a, &reader_, g_input_game_claim, 0);
      const u32 value = input_action_value(&reader_, g_input_game_claim, a, 0);
      const f32 axis = input_action_axis_sum(&reader_, g_input_game_claim, a, 0);
      live += pressed || value != 0 || axis != 0.0f ? 1 : 0;
    }
    input_claims_frame_release();
    return live;
  }
  std::string home_;
  u32 reader_ = 0;
};

TEST_F(OverlayTest, EveryActionReadsNothingWhileTheOverlayIsOpen) {
  h::xinput_connect(0, h::PadKind::Gamepad);
  h::xinput_hold(0, XINPUT_GAMEPAD_A | XINPUT_GAMEPAD_DPAD_LEFT, true);
  h::xinput_axis(0, h::PadAxis::LX, 30000);
  bind_player(0, {0});
  plat::ScriptBuilder script;
  script.at(10).line("store", "overlay", {"open"}).at(30).line("store", "overlay", {"close"});
  ASSERT_TRUE(script.install());
  std::vector<u32> live;  // live[i]: the frame of drain i + 1
  for (int f = 0; f < 40; ++f) live.push_back(play_frame());
  // Opened at drain 10 (live[9]): the callback arrives in the next frame's
  // pump, the blocker goes in the frame after and empties the pads from
  // the one after that.
  for (int i = 3; i <= 11; ++i) EXPECT_GT(live[i], 0u) << "drain " << i + 1;
  for (int i = 12; i <= 31; ++i) EXPECT_EQ(live[i], 0u) << "drain " << i + 1;
  // Closed at drain 30 (live[29]): the flag drops in the next pump, the
  // blocker leaves in the one after, and input is back the frame after.
  for (int i = 32; i < 40; ++i) EXPECT_GT(live[i], 0u) << "drain " << i + 1;
  EXPECT_EQ(g_steam.blockers_installed, 1u);
  EXPECT_EQ(g_steam.blockers_removed, 1u);
  EXPECT_EQ(g_steam.overlay_opened, 1u);
  plat::script_clear();
}

}  // namespace
