// The level link with a recording game: the hooks in their order with the
// instance-layout masks and the layout mask, no hooks without root items,
// level shut-down, the named-handler stack, and the link on a real mount.
#include <filesystem>
#include <functional>

#include "tests/engine/assets/adb_fixture.h"
#include "tests/engine/assets/io_fixture.h"

namespace {

using zvtest::Bytes;
using zvtest::LevelLink;
using zvtest::Recorder;
using Log = std::vector<std::string>;

// A root record (when asked), a table of four items in a piece entry (not
// resident) and two resources.
void level_content(wadw::ArchiveWriter& w, bool root) {
  adbw::Content c(&w);
  const int pcs = w.add_entry({"pcs", kWadEntryPieces, 0, 0, 16, 0});
  const u32 level = c.data_file("level.bin");
  const u32 pieces = c.data_file("pieces.bin", pcs);
  if (root) c.add_records(zvtest::kHashRoot, level, {0x5200000001ull}, {Bytes(224, 0)});
  c.add_records(zvtest::kHashVertices, pieces, {1, 2, 3, 4}, {Bytes(16, 1), Bytes(16, 2), Bytes(16, 3), Bytes(16, 4)});
  c.resource("music/a.ana", Bytes(8, 7));
  c.resource("music/b.ana", Bytes(8, 8));
  ASSERT_TRUE(c.finish()) << c.error();
}

TEST_F(LevelLink, HooksRunInOrderWithTheLayoutMasksAndShutDownStopsTheHandler) {
  wadw::ArchiveWriter w;
  level_content(w, true);
  ASSERT_TRUE(mount(w));
  zvtest::script().table_masks = {{1}, {1, 2, 4, 2}};
  zvtest::script().resource_masks = {2, 8};
  zvtest::script().layout_mask = 6;
  asset_link_level();
  ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);
  EXPECT_TRUE(g_link_report.game_attached);
  EXPECT_EQ(g_link_report.hooks_called, 0x3Fu);
  EXPECT_EQ(Recorder::log(), (Log{"start", "install", "hook0", "hook1", "hook2", "hook3", "hook4", "hook5"}));
  EXPECT_TRUE(zvtest::script().masks_were_zero);
  EXPECT_EQ(zvtest::script().mask_sizes, (std::vector<u32>{1, 4}));
  EXPECT_EQ(g_app_phase, kAppPhaseLinked);
  EXPECT_EQ(g_level_stream_flags & kStreamHold, kStreamHold);

  // One group per distinct mask, each with its items that are not resident
  // and its resources; hook 4's mask selects those to stream now.
  const AssetStreamState& st = g_asset_stream;
  struct G {
    u32 mask, items, resources;
  };
  const G expect[] = {{1, 1, 0}, {2, 2, 1}, {4, 1, 0}, {8, 0, 1}};
  ASSERT_EQ(st.group_count, 4u);
  for (u32 g = 0; g < 4; ++g) {
    EXPECT_EQ(st.groups[g].mask, expect[g].mask) << g;
    EXPECT_EQ(st.groups[g].items, expect[g].items) << g;
    EXPECT_EQ(st.groups[g].resources, expect[g].resources) << g;
  }
  EXPECT_EQ(st.link_mask, 6u);
  EXPECT_EQ(st.selected, 2u);

  // A handler pushed after the level's takes its place when it goes.
  LevelHandler other = {&zvtest::kRecordingHandlerOps};
  ASSERT_TRUE(asset_named_handler_push("other", &other));
  Recorder::log().clear();
  asset_level_shutdown();
  EXPECT_EQ(Recorder::log(), (Log{"hook11", "stop"}));
  ASSERT_EQ(g_named_handlers.count, 1u);
  EXPECT_STREQ(g_named_handlers.entries[0].name, "other");
  EXPECT_EQ(asset_find_named_handler(), nullptr);
}

TEST_F(LevelLink, WithoutHooks3And4EverythingIsOneGroupLaidOutAtLink) {
  wadw::ArchiveWriter w;
  level_content(w, true);
  ASSERT_TRUE(mount(w));
  asset_link_level();
  // The recording game has both hooks; take them away and lay out again.
  zvtest::test_ops().instance_layout = nullptr;
  zvtest::test_ops().groups_to_stream = nullptr;
  g_link_report = LinkReport{};
  asset_group_layout_build();
  EXPECT_EQ(g_link_report.hooks_called, 0u);
  ASSERT_EQ(g_asset_stream.group_count, 1u);
  EXPECT_EQ(g_asset_stream.groups[0].mask, 1u);
  EXPECT_EQ(g_asset_stream.groups[0].items, 4u);
  EXPECT_EQ(g_asset_stream.groups[0].resources, 2u);
}

TEST_F(LevelLink, WithoutRootItemsTheHandlerStartsButNoHookRuns) {
  wadw::ArchiveWriter w;
  level_content(w, false);
  ASSERT_TRUE(mount(w));
  asset_link_level();
  ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);
  EXPECT_FALSE(g_link_report.game_attached);
  EXPECT_EQ(g_link_report.hooks_called, 0u);
  EXPECT_EQ(g_app_ops, nullptr);
  EXPECT_EQ(g_app_phase, kAppPhaseLinked);
  asset_level_shutdown();
  EXPECT_EQ(Recorder::log(), (Log{"start", "install", "stop"}));
  EXPECT_EQ(g_named_handlers.count, 0u);
}

TEST_F(LevelLink, ShutDownWithoutAPushedHandlerOrWithoutAnArchiveReturnsCleanly) {
  zvtest::fill_test_ops();
  struct Case {
    const char* name;
    u8 phase;
    bool hook11;
  };
  // An unusable archive skips every hook; a link that stopped early still
  // lets an installed game shut down, then finds no handler to remove.
  const Case cases[] = {{"no archive", kAppPhaseNoArchive, false}, {"stopped early", kAppPhaseMounting, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recorder::log().clear();
    g_app_phase = c.phase;
    g_app_ops = &zvtest::test_ops();
    asset_link_level();
    EXPECT_NE(g_link_report.outcome, LinkOutcome::Linked);
    asset_level_shutdown();
    EXPECT_EQ(Recorder::log(), c.hook11 ? Log{"hook11"} : Log{});
    EXPECT_EQ(g_named_handlers.count, 0u);
  }
}

TEST_F(LevelLink, NoRegisteredHandlerLinksTheDatabaseWithoutAGame) {
  asset_handler_registrations_clear();
  wadw::ArchiveWriter w;
  level_content(w, true);
  ASSERT_TRUE(mount(w));
  asset_link_level();
  EXPECT_EQ(g_link_report.outcome, LinkOutcome::Linked);
  EXPECT_FALSE(g_link_report.game_attached);
  EXPECT_EQ(g_named_handlers.count, 0u);
  asset_level_shutdown();
  EXPECT_TRUE(Recorder::log().empty());
}

// The link on a real mount: it waits for the preload reads, and a failed
// read leaves nothing linked.
class FileIoLink : public zvtest::FileLayer {
 protected:
  void SetUp() override {
    zvtest::FileLayer::SetUp();
    g_app_ops = nullptr;
    g_level_stream_flags = 0;
    asset_handler_registrations_clear();
    asset_handler_stack_clear();
    asset_handler_register(&zvtest::kRecordingRegistration);
    Recorder::log().clear();
    zvtest::script() = zvtest::HookScript{};
    dtype_registry_build();
    wadw::ArchiveWriter w;
    level_content(w, true);
    ASSERT_TRUE(w.build(&archive_));
    zvtest::spill(path("zorva.wad"), std::string(archive_.begin(), archive_.end()));
  }
  void TearDown() override {
    g_app_ops = nullptr;
    g_wad = WadArchive{};
    g_level_scope = AssetScope{};
    g_asset_stream = AssetStreamState{};
    asset_handler_registrations_clear();
    asset_handler_stack_clear();
    zvtest::FileLayer::TearDown();
  }

  Bytes archive_;
};

TEST_F(FileIoLink, TheLinkWaitsForThePreloadAndHandsTheRequestToStreaming) {
  g_app_phase = kAppPhaseBeforeMount;
  wad_mount();
  ASSERT_EQ(g_app_phase, kAppPhaseMounting);
  asset_link_level();
  ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked) << adb_check_text(g_adb_check);
  EXPECT_TRUE(g_link_report.game_attached);
  EXPECT_EQ(g_wad.request, nullptr);
  // Streaming holds the request until it has released it itself.
  EXPECT_TRUE(g_asset_stream.request != nullptr || g_asset_stream.state >= kStreamReadsDone);
  // Hook 4 selects no group: the link's one streaming step has nothing to
  // read and commits the request (and may see the close complete at once);
  // the steps after it release it.
  EXPECT_GE(g_asset_stream.state, kStreamIssued);
  asset_stream_wait();
  EXPECT_EQ(g_asset_stream.state, kStreamDone);
  EXPECT_EQ(g_asset_stream.request, nullptr);
  asset_level_shutdown();
  wad_wait_io();
  EXPECT_EQ(g_asset_stream.request, nullptr);
  EXPECT_EQ(open_files(), 0);
}

TEST_F(FileIoLink, AFailedPreloadReadLinksNothing) {
  plat::harness::FileFault f;
  f.pattern = "*zorva.wad";
  f.call = plat::harness::FileCall::Read;
  f.error = ERROR_ACCESS_DENIED;
  f.skip = 2;  // the two header reads succeed
  f.count = -1;
  plat::harness::file_fault(f);
  g_app_phase = kAppPhaseBeforeMount;
  wad_mount();
  ASSERT_EQ(g_app_phase, kAppPhaseMounting);
  asset_link_level();
  EXPECT_EQ(g_link_report.outcome, LinkOutcome::PreloadFailed);
  EXPECT_EQ(g_level_database, nullptr);
  EXPECT_EQ(g_app_phase, kAppPhaseMounting);
  asset_level_shutdown();
  EXPECT_TRUE(Recorder::log().empty());
  wad_wait_io();
  EXPECT_EQ(open_files(), 0);
}

// A preload read that brings fewer bytes than the entry stores leaves an
// archive of zeroes behind it: the archive is dropped as an invalid one
// would be, and nothing is linked.
TEST_F(FileIoLink, AShortPreloadReadDropsTheArchive) {
  plat::harness::FileFault f;
  f.pattern = "*zorva.wad";
  f.call = plat::harness::FileCall::Read;
  f.short_bytes = 1;
  f.skip = 2;  // the two header reads are whole
  f.count = -1;
  plat::harness::file_fault(f);
  g_app_phase = kAppPhaseBeforeMount;
  wad_mount();
  ASSERT_EQ(g_app_phase, kAppPhaseMounting);
  asset_link_level();
  EXPECT_NE(g_link_report.outcome, LinkOutcome::Linked);
  EXPECT_EQ(g_level_database, nullptr);
  EXPECT_EQ(g_app_phase, kAppPhaseNoArchive);
  EXPECT_EQ(g_wad.header, nullptr);
  EXPECT_EQ(g_wad.request, nullptr);
  asset_level_shutdown();
  EXPECT_TRUE(Recorder::log().empty());
  wad_wait_io();
  ASSERT_TRUE(zvtest::eventually([this] { return open_files() == 0; }));
}

// The link's one line tells a missing archive from one that was refused,
// and says why.
TEST_F(FileIoLink, TheLinkLineSaysWhyTheArchiveIsNotUsed) {
  struct Case {
    const char* name;
    std::function<void()> prepare;
    const char* line;
  };
  const Case cases[] = {
      {"missing", [this] { std::filesystem::remove(path("zorva.wad")); },
       "zorvane: link: no archive; running without a game\n"},
      {"foreign file", [this] { zvtest::spill(path("zorva.wad"), "PK\3\4 and more bytes"); },
       "zorvane: link: archive refused (not an archive); running without a game\n"},
      {"short preload read",
       [] {
         plat::harness::FileFault f;
         f.pattern = "*zorva.wad";
         f.call = plat::harness::FileCall::Read;
         f.short_bytes = 0;
         f.skip = 2;
         f.count = -1;
         plat::harness::file_fault(f);
       },
       "zorvane: link: archive refused (a preload read came back short); running without a game\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    plat::harness::files_reset();
    zvtest::spill(path("zorva.wad"), std::string(archive_.begin(), archive_.end()));
    c.prepare();
    g_app_phase = kAppPhaseBeforeMount;
    wad_mount();
    testing::internal::CaptureStderr();
    asset_link_level();
    const std::string out = testing::internal::GetCapturedStderr();
    EXPECT_EQ(out, c.line);
    EXPECT_EQ(g_app_phase, kAppPhaseNoArchive);
    asset_level_shutdown();
    wad_wait_io();
  }
}

}  // namespace
