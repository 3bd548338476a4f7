/*
 * Tests steam_startup with the store failing and running, and the table g_progress_link through
 * which the engine calls the storefront. The store harness decides whether a start works, and the
 * message box harness records what the player would have seen. Both harnesses and the link table
 * are global, so the tests reset what they use.
 */
#include <gtest/gtest.h>

#include "engine/core/progress_link.h"
#include "game/progress/storefront.h"
#include "platform/kernel/harness.h"
#include "platform/store/harness.h"
#include "platform/ui/harness.h"
#include "tests/game/progress/store_home.h"

namespace {

TEST(Storefront, StartupFailureShowsItsMessageAndFails) {
  plat::harness::msgbox_reset();
  plat::harness::store_fail_init(true);
  EXPECT_FALSE(steam_startup());
  const auto boxes = plat::harness::msgbox_records();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "Steam must be running to play Zorvane. Please start it.");
  EXPECT_EQ(boxes[0].caption, "Zorvane");
  EXPECT_EQ(boxes[0].type & MB_ICONERROR, MB_ICONERROR);
  // The forced failure lives in the global harness and would otherwise still be set for later
  // tests.
  plat::harness::store_reset();
}

TEST(Storefront, StartupSucceedsWithTheStoreRunning) {
  const std::string home = storetest::fresh_home("start");
  plat::harness::msgbox_reset();
  plat::harness::store_reset();
  EXPECT_TRUE(steam_startup());
  EXPECT_TRUE(plat::harness::store_running());
  EXPECT_TRUE(plat::harness::msgbox_records().empty());
  SteamAPI_Shutdown();
  storetest::drop_home(home);
}

TEST(Storefront, LinkInstallFillsTheEngineTable) {
  core_progress_link_defaults();
  progress_link_install();
  EXPECT_EQ(g_progress_link.steam_startup, &steam_startup);
  EXPECT_EQ(g_progress_link.save_io_stop, &save_io_stop);
  // No save image is loaded: the input options read 0.
  EXPECT_EQ(g_progress_link.input_options, &save_image_input_options);
  EXPECT_EQ(g_progress_link.input_options(), 0);
  core_progress_link_defaults();
  // The default entry must be callable too, not null.
  EXPECT_EQ(g_progress_link.input_options(), 0);
}

}  // namespace

