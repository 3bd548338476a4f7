// The level-group and ship-model controls over a writer-built archive whose
// vertex items (a recording data type) form three level groups and two
// ship models, read through the file device with reads held where a test
// needs them in flight: the level state machine as one script of frames,
// requests and finishes (the preload, its adoption and cancel, the
// transition's writes of 3 and 7, a staging switch that drops the level
// before it), the cursors after a staging finish, an abandon and twenty
// switches, groups over their slot, requests on a busy channel, the ship
// model's staged swap, the held first swap and the level-switch hooks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/assets/dtype_records.h"
#include "engine/assets/stream.h"
#include "engine/core/arena.h"
#include "game/play/game_module.h"
#include "game/play/game_services.h"
#include "game/play/group_control.h"
#include "game/play/ship_catalogue.h"
#include "game/ship/ship_model.h"
#include "game/progress/play_progress.h"
#include "game/screens/screen_managers.h"
#include "game/screens/hud_viewer.h"
#include "game/screens/screen_services.h"
#include "platform/common/calllog.h"
#include "platform/common/harness.h"
#include "tests/engine/assets/adb_fixture.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tests/engine/assets/io_fixture.h"
#include "tests/game/progress/save_fixture.h"

namespace {

using zvtest::Bytes;
using Log = std::vector<std::string>;

constexpr u16 kTypeVertices = 12;
constexpr u32 kItems = 9;
constexpr u32 kItemBytes = 16;
// Items 0-1 level 0, 2-3 level 1, 4-6 level 2, 7 ship model 0, 8 ship
// model 1: each group one run of the pieces entry.
constexpr u32 kMasks[kItems] = {2, 2, 4, 4, 8, 8, 8, 1u << 11, 1u << 12};
constexpr GroupCapacity kSmallLevel = {16, 64, 4, 4};
constexpr GroupCapacity kSmallShip = {4, 32, 2, 2};

Bytes pattern(u8 seed) {
  Bytes b(kItemBytes);
  for (u32 i = 0; i < kItemBytes; ++i) b[i] = static_cast<u8>(seed * 37 + i * 5 + 1);
  return b;
}

Bytes build_archive() {
  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  const int pcs = w.add_entry({"pcs", kWadEntryPieces, 0, 0, 16, 0});
  const u32 level = c.data_file("level.bin");
  const u32 pieces = c.data_file("pieces.bin", pcs);
  c.add_records(zvtest::kHashRoot, level, {0x5200000001ull}, {Bytes(224, 0)});
  std::vector<u64> keys;
  std::vector<Bytes> items;
  for (u32 i = 0; i < kItems; ++i) {
    keys.push_back(0x10 + i);
    items.push_back(pattern(static_cast<u8>(i)));
  }
  c.add_records(zvtest::kHashVertices, pieces, keys, items, false, 4);
  Bytes archive;
  EXPECT_TRUE(c.finish()) << c.error();
  EXPECT_TRUE(w.build(&archive)) << w.error();
  return archive;
}

// What the recording data type and hooks saw.
Log& calls() {
  static Log l;
  return l;
}

std::string range(const char* what, u32 first, u32 count) {
  return std::string(what) + " " + std::to_string(first) + "+" + std::to_string(count);
}

void install_recording_type() {
  DataTypeEntry* e = dtype_entry(kTypeVertices);
  e->acquire = [](DataTypeEntry*, TypeTable*, u32 first, u32 count, const u32*) {
    calls().push_back(range("acquire", first, count));
  };
  e->release = [](DataTypeEntry*, TypeTable*, u32 first, u32 count, const u32*) {
    calls().push_back(range("release", first, count));
  };
  e->instantiate = [](DataTypeEntry*, AssetScope*, AdbHeader*, TypeTable*, u32 first, u32 count, const u32*) {
    calls().push_back(range("instantiate", first, count));
  };
  e->uninstantiate = [](DataTypeEntry*, AssetScope*, AdbHeader*, TypeTable*, u32 first, u32 count, const u32*) {
    calls().push_back(range("uninstantiate", first, count));
  };
}

class GroupControl : public zvtest::FileLayer {
 protected:
  void SetUp() override {
    zvtest::FileLayer::SetUp();
    g_app_ops = nullptr;
    g_level_stream_flags = 0;
    g_level_scope = AssetScope{};
    asset_handler_registrations_clear();
    asset_handler_stack_clear();
    asset_handler_register(&zvtest::kRecordingRegistration);
    zvtest::Recorder::log().clear();
    zvtest::script() = zvtest::HookScript{};
    calls().clear();
    dtype_registry_build();
    install_recording_type();
    asset_stream_reset();
    const Bytes archive = build_archive();
    zvtest::spill(path("zorva.wad"), std::string(archive.begin(), archive.end()));
    g_level_slot_capacity = kSmallLevel;
    g_ship_slot_capacity = kSmallShip;
    g_group_counts = GroupControlCounts{};
    save_test_clear();
  }
  void TearDown() override {
    plat::harness::file_release();
    asset_stream_shutdown();
    asset_level_shutdown();
    wad_wait_io();
    g_level_slot_capacity = kLevelSlotCapacity;
    g_ship_slot_capacity = kShipSlotCapacity;
    g_level_groups = LevelGroupControl{};
    g_ship_groups = ShipGroupControl{};
    save_test_clear();
    g_app_ops = nullptr;
    g_wad = WadArchive{};
    g_level_scope = AssetScope{};
    g_asset_stream = AssetStreamState{};
    asset_handler_registrations_clear();
    asset_handler_stack_clear();
    dtype_registry_build();
    zvtest::FileLayer::TearDown();
  }

  // Mounts and links (only the resident group streams, and the hold keeps
  // the engine's swap back), lets the engine swap that in, then sets the
  // controls up as hook 4 does.
  void link(const std::vector<u32>& masks = std::vector<u32>(std::begin(kMasks), std::end(kMasks)),
            const std::vector<u32>& third = {}) {
    zvtest::script().table_masks = {{1}, masks, third};
    zvtest::script().layout_mask = 1;
    g_app_phase = kAppPhaseBeforeMount;
    wad_mount();
    asset_link_level();
    ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked) << adb_check_text(g_adb_check);
    for (u32 i = 0; i < 10000 && g_app_phase != kAppPhaseGroupIn; ++i) {
      if (g_level_stream_flags & kStreamComplete) g_level_stream_flags &= static_cast<u8>(~kStreamHold);
      asset_stream_update();
      Sleep(0);
    }
    ASSERT_EQ(g_app_phase, kAppPhaseGroupIn);
    game_ship_group_init();
    game_level_group_init();
    calls().clear();
    plat::harness::file_log_clear();
  }

  // Frames of the level control until the engine rests with the read in
  // flight complete or stopped (and the control took it when it owns it).
  void frames_until_rest() {
    for (u32 i = 0; i < 20000; ++i) {
      const u8 s = g_level_groups.state;
      if (g_level_groups.loading == kNoGroup && s != kLevelReading && s != kLevelStopping) return;
      if ((s == kLevelReading || s == kLevelStopping) &&
          (g_asset_stream.state == kStreamDone || g_asset_stream.state == kStreamStopped)) {
        return;
      }
      game_level_group_update();
      Sleep(0);
    }
    FAIL() << "the read never came to rest";
  }

  void frames(u32 n) {
    for (u32 i = 0; i < n; ++i) game_level_group_update();
  }

  void want(i8 g) {
    g_level_groups.wanted = g;
    g_level_groups.preload_delay = 0;
  }

  u32 reads_logged() {
    u32 n = 0;
    for (const std::string& line : plat::harness::file_log()) n += line.rfind("read ", 0) == 0 ? 1 : 0;
    return n;
  }

  TypeTable& vertices() { return g_level_database->tables.get(g_level_database->table_count)[1]; }

  // An item's record as the data types see it; empty while unavailable.
  Bytes record(u32 item) {
    RecordRef r;
    if (!dtype_record(&vertices(), 0, item, &r) || !r.has(0, kItemBytes)) return {};
    return Bytes(r.data, r.data + kItemBytes);
  }
  bool linked(u32 first, u32 count) {
    for (u32 i = first; i < first + count; ++i) {
      if (record(i) != pattern(static_cast<u8>(i))) return false;
    }
    return true;
  }
};

// ---- The level state machine ----------------------------------------------------------------

struct Expect {
  u8 state;
  i8 loading, preloaded, current;
};

// Three levels through every state: the control's edge cases in order, each
// row an action and the control's fields after it.
TEST_F(GroupControl, TheLevelControlFollowsItsScriptOfFramesRequestsAndFinishes) {
  link();
  const LevelGroupControl& c = g_level_groups;
  u8* const down = mem_scratch_mark(&g_arena);
  u32 reads_before = 0;
  auto hold = [] { plat::harness::file_hold("*zorva.wad"); };
  auto release = [] { plat::harness::file_release(); };
  struct Row {
    const char* what;
    std::function<void()> act;
    Expect expect;
  };
  const Row rows[] = {
      {"three frames of a wanted group start nothing", [&] { hold(); want(0); frames(3); }, {1, -1, -1, -1}},
      {"the fourth starts the preload", [&] { frames(1); }, {4, 0, -1, -1}},
      {"wanted elsewhere for three frames, then back: no stop",
       [&] { want(1); frames(3); want(0); frames(2); }, {4, 0, -1, -1}},
      {"the preload completes", [&] { release(); frames_until_rest(); }, {1, -1, 0, -1}},
      {"the wanted group preloaded: nothing starts", [&] { reads_before = reads_logged(); frames(6); }, {1, -1, 0, -1}},
      {"a request of the preloaded group reads nothing",
       [&] {
         g_asset_stream.state = kStreamIdle;
         EXPECT_TRUE(game_level_group_request(0, false));
       },
       {6, -1, 0, -1}},
      {"its finish links the resident data without the engine",
       [&] {
         g_asset_stream.state = kStreamReadsDone;  // a finish of state 6 neither waits nor resets it
         game_level_group_finish_switch(0);
         EXPECT_EQ(g_asset_stream.state, kStreamReadsDone);
         g_asset_stream.state = kStreamIdle;
         EXPECT_EQ(reads_logged(), reads_before);
         EXPECT_TRUE(linked(0, 2));
       },
       {1, -1, -1, 0}},
      {"with a group current nothing starts", [&] { want(1); frames(8); }, {1, -1, -1, 0}},
      {"a resident read would overwrite the linked level: refused",
       [&] {
         testing::internal::CaptureStderr();
         EXPECT_FALSE(game_level_group_request(1, false));
         testing::internal::GetCapturedStderr();
         EXPECT_TRUE(linked(0, 2));
       },
       {1, -1, -1, 0}},
      {"a staging request reads while the level is linked",
       [&] {
         hold();
         EXPECT_TRUE(game_level_group_request(1, true));
         EXPECT_LT(mem_scratch_mark(&g_arena), down);
         EXPECT_TRUE(linked(0, 2));
       },
       {2, 1, -1, 0}},
      {"a request or a finish of another group in state 2 changes nothing",
       [&] {
         EXPECT_FALSE(game_level_group_request(2, true));
         game_level_group_finish_switch(2);
       },
       {2, 1, -1, 0}},
      {"the transition stops it (3) and abandons it once stopped",
       [&] {
         g_level_groups.state = kLevelStopping;
         asset_stream_stop();
         release();
         frames_until_rest();
         EXPECT_EQ(g_asset_stream.state, kStreamStopped);
         game_level_group_abandon();
         EXPECT_EQ(mem_scratch_mark(&g_arena), down);
       },
       {1, -1, -1, 0}},
      {"a staging switch drops the level first and moves the group in",
       [&] {
         EXPECT_TRUE(game_level_group_request(2, true));
         asset_stream_wait();
         game_level_group_finish_switch(2);
         EXPECT_EQ(mem_scratch_mark(&g_arena), down);
         EXPECT_TRUE(linked(4, 3));
         EXPECT_TRUE(record(0).empty()) << "level 0 released";
         EXPECT_NE(std::find(calls().begin(), calls().end(), "release 0+2"), calls().end());
         EXPECT_NE(std::find(calls().begin(), calls().end(), "uninstantiate 0+2"), calls().end());
       },
       {1, -1, -1, 2}},
      {"dropped", [&] { game_level_group_drop(); }, {1, -1, -1, -1}},
      {"a request in state 4 adopts the preload of its group",
       [&] {
         hold();
         want(1);
         frames(4);
         EXPECT_EQ(c.state, kLevelPreloading);
         EXPECT_TRUE(game_level_group_request(1, false));
         EXPECT_EQ(c.loading, 1);
         release();
         asset_stream_wait();
         game_level_group_finish_switch(1);
         EXPECT_TRUE(linked(2, 2));
         game_level_group_drop();
       },
       {1, -1, -1, -1}},
      {"wanted elsewhere for four frames stops the preload (5)",
       [&] {
         hold();
         want(2);
         frames(4);
         want(0);
         frames(4);
       },
       {5, 2, -1, -1}},
      {"then idle once the engine reports it stopped", [&] { release(); frames_until_rest(); }, {1, -1, -1, -1}},
      {"a resident request of another group clears the preloaded one",
       [&] {
         frames(4);
         frames_until_rest();
         EXPECT_EQ(c.preloaded, 0);
         EXPECT_TRUE(game_level_group_request(2, false));
       },
       {2, 2, -1, -1}},
      {"finished", [&] { game_level_group_finish_switch(2); }, {1, -1, -1, 2}},
      {"the transition drops a ready switch (7), then sets 1",
       [&] {
         game_level_group_drop();
         want(1);
         frames(4);
         frames_until_rest();
         EXPECT_TRUE(game_level_group_request(1, false));
         EXPECT_EQ(c.state, kLevelReady);
         g_level_groups.state = kLevelDropped;
         frames(2);
         EXPECT_EQ(c.state, kLevelDropped);
         g_level_groups.state = kLevelIdle;
       },
       {1, -1, 1, -1}},
      {"shut-down during a preload stops the read, waits and keeps the state",
       [&] {
         want(0);
         frames(4);
         EXPECT_EQ(c.state, kLevelPreloading);
         game_level_group_shutdown_stop();
         EXPECT_EQ(g_asset_stream.state, kStreamIdle);
         EXPECT_EQ(g_asset_stream.request, nullptr);
       },
       {4, 0, -1, -1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    r.act();
    EXPECT_EQ(c.state, r.expect.state);
    EXPECT_EQ(c.loading, r.expect.loading);
    EXPECT_EQ(c.preloaded, r.expect.preloaded);
    EXPECT_EQ(c.current, r.expect.current);
  }
  const GroupControlCounts& n = g_group_counts;
  EXPECT_EQ(n.taken_preloaded, 2u);
  EXPECT_EQ(n.adopted, 1u);
  EXPECT_EQ(n.staging_switches, 1u);
  EXPECT_EQ(n.cancelled, 2u);  // the transition's stop and the unwanted preload
  EXPECT_EQ(n.refused, 3u);    // the resident read, the request and the finish in state 2
  EXPECT_EQ(n.failed, 0u);
  EXPECT_EQ(mem_scratch_mark(&g_arena), down);
}

// ---- Memory ------------------------------------------------------------------------------------

TEST_F(GroupControl, SwitchesGiveTheirMemoryBackExactly) {
  link();
  u8* const down = mem_scratch_mark(&g_arena);
  // Twenty switches as the song screen makes them: a mark before each
  // finish, restored after the drop; the upward cursor ends each one where
  // the first left it.
  ASSERT_TRUE(game_level_group_request(0, false));
  u8* mark = mem_up_mark(&g_arena);
  game_level_group_finish_switch(0);
  u8* after_first = nullptr;
  for (u32 i = 0; i < 20; ++i) {
    SCOPED_TRACE(i);
    const i8 next = static_cast<i8>((i + 1) % 3);
    ASSERT_TRUE(game_level_group_request(next, true));
    game_level_group_drop();
    mem_up_restore(&g_arena, mark);
    mark = mem_up_mark(&g_arena);
    if (after_first == nullptr) after_first = mark;
    EXPECT_EQ(mark, after_first);
    game_level_group_finish_switch(next);
    ASSERT_EQ(g_level_groups.current, next);
    EXPECT_EQ(mem_scratch_mark(&g_arena), down);
  }
  EXPECT_EQ(g_group_counts.staging_switches, 20u);
  // An abandoned staging read gives its slot back to the byte, and the
  // given-back slot is poisoned in sanitizer builds.
  plat::harness::file_hold("*zorva.wad");
  ASSERT_TRUE(game_level_group_request(1, true));
  volatile u8* staged = g_level_groups.staging.data;
  ASSERT_NE(staged, nullptr);
  g_level_groups.state = kLevelStopping;
  asset_stream_stop();
  plat::harness::file_release();
  asset_stream_wait();
  game_level_group_abandon();
  EXPECT_EQ(mem_scratch_mark(&g_arena), down);
#if defined(__SANITIZE_ADDRESS__)
  EXPECT_DEATH((void)staged[0], "use-after-poison");
#endif
}

// A group one piece or one byte over the slot is never read: the request
// refuses it, the preload is not tried again, nothing is written.
TEST_F(GroupControl, AGroupOverItsSlotIsRefusedAndNotRetried) {
  struct Case {
    const char* what;
    GroupCapacity capacity;
  } cases[] = {{"one piece over", {16, 64, 4, 2}}, {"one byte over", {16, 3 * kItemBytes - 1, 4, 4}}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    g_level_slot_capacity = k.capacity;
    link();
    std::memset(g_level_groups.resident.data, 0xA5, k.capacity.size);
    plat::harness::file_log_clear();
    testing::internal::CaptureStderr();
    want(2);
    frames(20);
    EXPECT_EQ(g_group_counts.refused, 1u) << "one preload, never tried again";
    EXPECT_FALSE(game_level_group_request(2, false));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_level_groups.state, kLevelIdle);
    EXPECT_EQ(reads_logged(), 0u);
    EXPECT_EQ(g_group_counts.refused, 2u);
    EXPECT_NE(err.find("zorvane: game: level group 2 refused (it does not fit a level slot): 48 bytes"),
              std::string::npos)
        << err;
    for (u32 i = 0; i < k.capacity.size; ++i) ASSERT_EQ(g_level_groups.resident.data[i], 0xA5) << i;
    // A group that fits still reads.
    EXPECT_TRUE(game_level_group_request(1, false));
    asset_stream_wait();
    game_level_group_finish_switch(1);
    EXPECT_TRUE(linked(2, 2));
    asset_stream_shutdown();
    asset_level_shutdown();
    wad_wait_io();
    asset_stream_reset();
    g_wad = WadArchive{};
    g_group_counts = GroupControlCounts{};
  }
}

// The channel is shared: a request while a ship model or a cancelled
// preload is read stops that read and waits for it first.
TEST_F(GroupControl, ARequestOnABusyChannelStopsTheOtherReadFirst) {
  link();
  plat::harness::file_hold("*zorva.wad");
  g_ship_groups.flags |= kShipEnabled;
  game_ship_group_update();
  ASSERT_EQ(g_ship_groups.loading, 0);
  // (Held reads would never end: a stop waits for the reads in flight.)
  plat::harness::file_release();
  EXPECT_TRUE(game_level_group_request(0, false));
  EXPECT_EQ(g_ship_groups.loading, kNoGroup) << "the ship read was stopped";
  EXPECT_EQ(g_level_groups.loading, 0);
  asset_stream_wait();
  game_level_group_finish_switch(0);
  EXPECT_TRUE(linked(0, 2));
  game_level_group_drop();

  plat::harness::file_hold("*zorva.wad");
  want(1);
  frames(4);
  want(2);
  frames(4);
  ASSERT_EQ(g_level_groups.state, kLevelCancelling);
  plat::harness::file_release();
  EXPECT_TRUE(game_level_group_request(2, true));
  EXPECT_EQ(g_level_groups.loading, 2);
  asset_stream_wait();
  game_level_group_finish_switch(2);
  EXPECT_TRUE(linked(4, 3));
  EXPECT_EQ(g_group_counts.cancelled, 2u);
}

// A read that fails finishes its group with its items unavailable,
// counted; the next group reads as usual.
TEST_F(GroupControl, AGroupWhoseReadFailedIsFinishedWithItsItemsUnavailable) {
  link();
  plat::harness::FileFault f;
  f.pattern = "*zorva.wad";
  f.call = plat::harness::FileCall::Read;
  f.short_bytes = 3;
  plat::harness::file_fault(f);
  testing::internal::CaptureStderr();
  ASSERT_TRUE(game_level_group_request(1, false));
  asset_stream_wait();
  game_level_group_finish_switch(1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_level_groups.current, 1);
  EXPECT_EQ(g_group_counts.failed, 1u);
  EXPECT_TRUE(record(2).empty());
  EXPECT_TRUE(record(3).empty());
  ASSERT_TRUE(game_level_group_request(0, true));
  asset_stream_wait();
  game_level_group_finish_switch(0);
  EXPECT_TRUE(linked(0, 2));
  EXPECT_EQ(g_group_counts.failed, 1u);
}

// ---- Ship models -------------------------------------------------------------------------------

// An archive that streams no ship model keeps the ships' data resident from
// the link: the saved model has nothing to read, and that is no refusal.
TEST_F(GroupControl, ResidentShipModelsAreNotRefused) {
  std::vector<u32> masks(std::begin(kMasks), std::end(kMasks));
  masks[7] = masks[8] = 1;
  link(masks);
  save_test_loaded(1);
  // The catalogue holds ship 1's model, not ship 0's.
  ShipModelRecord records[2] = {};
  const int model = 0;
  records[1].model = reinterpret_cast<const ModelAsset*>(&model);
  const ShipCatalogue kept = g_ship_catalogue;
  g_ship_catalogue.records = records;
  g_ship_catalogue.count = 2;
  g_ship_groups.flags |= kShipEnabled;
  struct Case {
    u8 variant;
    const char* line;
    u32 refused;
  };
  const Case cases[] = {
      {1, "zorvane: game: ship model 1 is resident (the archive streams no ship model)\n", 0},
      {0, "zorvane: game: ship model 0 refused (the archive holds no such ship); nothing read\n", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variant);
    g_ship_groups.absent_counted = 0;
    g_group_counts.refused = 0;
    g_save.live_options.ship_variant = c.variant;
    testing::internal::CaptureStderr();
    for (u32 i = 0; i < 5; ++i) game_ship_group_update();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.line);
    EXPECT_EQ(reads_logged(), 0u);
    EXPECT_EQ(g_group_counts.refused, c.refused);
  }
  g_ship_catalogue = kept;
}

TEST_F(GroupControl, TheShipModelIsLinkedThenSwappedOnlyThroughTheHeldStagingSlot) {
  link();
  ShipGroupControl& s = g_ship_groups;
  for (u32 i = 0; i < 5; ++i) game_ship_group_update();
  EXPECT_EQ(s.loading, kNoGroup) << "nothing before the save record is known";
  EXPECT_EQ(reads_logged(), 0u);
  save_test_loaded(1);
  // A saved model without a group reads nothing, counted once and named.
  g_save.live_options.ship_variant = 5;
  s.flags |= kShipEnabled;
  testing::internal::CaptureStderr();
  for (u32 i = 0; i < 5; ++i) game_ship_group_update();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "zorvane: game: ship model 5 refused (the archive streams no group for it); nothing read\n");
  EXPECT_EQ(reads_logged(), 0u);
  EXPECT_EQ(g_group_counts.refused, 1u);
  g_save.live_options.ship_variant = 0;
  for (u32 i = 0; i < 20000 && s.current == kNoGroup; ++i) {
    game_ship_group_update();
    Sleep(0);
  }
  ASSERT_EQ(s.current, 0);
  EXPECT_TRUE(linked(7, 1));
  // A new choice waits for the staging slot.
  g_save.live_options.ship_variant = 1;
  for (u32 i = 0; i < 10; ++i) game_ship_group_update();
  EXPECT_EQ(s.loading, kNoGroup);
  EXPECT_EQ(s.current, 0);
  game_ship_group_alloc_staging();
  ASSERT_NE(s.flags & kShipStagingHeld, 0);
  calls().clear();
  for (u32 i = 0; i < 20000 && s.current != 1; ++i) {
    game_ship_group_update();
    Sleep(0);
  }
  ASSERT_EQ(s.current, 1);
  EXPECT_TRUE(linked(8, 1));
  EXPECT_TRUE(record(7).empty()) << "the old model's data went";
  EXPECT_NE(std::find(calls().begin(), calls().end(), "uninstantiate 7+1"), calls().end());
  EXPECT_EQ(g_group_counts.ship_linked, 1u);
  EXPECT_EQ(g_group_counts.ship_staged, 1u);
  EXPECT_EQ(g_group_counts.ship_swaps, 1u);
  // The screen's close gives the slot back only when nothing lies above
  // it.
  u8* above = mem_up_mark(&g_arena);
  mem_up_take(&g_arena, 64, 4);
  EXPECT_FALSE(game_ship_group_free_staging());
  EXPECT_NE(s.flags & kShipStagingHeld, 0);
  mem_up_restore(&g_arena, above);
  EXPECT_TRUE(game_ship_group_free_staging());
  EXPECT_EQ(s.flags & kShipStagingHeld, 0);
}

// ---- The streamed ships' records -------------------------------------------------------------

constexpr u32 kStreamShip = 0x53484950;  // the definitions' key hash
constexpr u32 kStreamNs[2] = {0x53545230, 0x53545231};
constexpr u64 kStreamItems[2] = {0x10, 0x11};  // resident items the definitions name

// Two ships whose definitions (type 85) lie in the streamed pieces entry,
// each naming the two resident vertex items as its items A and B in its
// own order, and a root record whose entries name both.
Bytes build_ship_archive() {
  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  const int pcs = w.add_entry({"pcs", kWadEntryPieces, 0, 0, 16, 0});
  const u32 level = c.data_file("level.bin");
  const u32 pieces = c.data_file("pieces.bin", pcs);
  Bytes root(224, 0);
  for (u32 i = 0; i < 2; ++i) {
    const u64 key = asset_key(kStreamShip, kStreamNs[i]);
    std::memcpy(root.data() + 88 + 16 * i, &key, 8);
  }
  root[217] = 2;
  c.add_records(zvtest::kHashRoot, level, {0x5200000001ull}, {root});
  c.add_records(zvtest::kHashVertices, level, {kStreamItems[0], kStreamItems[1]}, {pattern(0), pattern(1)}, false, 4);
  std::vector<u64> keys;
  std::vector<Bytes> definitions;
  for (u32 i = 0; i < 2; ++i) {
    keys.push_back(asset_key(kStreamShip, kStreamNs[i]));
    Bytes d(40, 0);
    std::memcpy(d.data() + 16, &kStreamItems[i], 8);
    std::memcpy(d.data() + 24, &kStreamItems[1 - i], 8);
    definitions.push_back(d);
  }
  c.add_records(dttest::type_hash(kTypeShipDefinition), pieces, keys, definitions, false, 8);
  Bytes archive;
  EXPECT_TRUE(c.finish()) << c.error();
  EXPECT_TRUE(w.build(&archive)) << w.error();
  return archive;
}

// The load hook finds neither streamed definition; each record is built
// when the control links its ship's group and emptied before the group
// goes, in one room that a rebuild reuses.
TEST_F(GroupControl, AStreamedShipsRecordIsBuiltWhenItsGroupLinksAndEmptiedWhenItGoes) {
  const Bytes archive = build_ship_archive();
  zvtest::spill(path("zorva.wad"), std::string(archive.begin(), archive.end()));
  g_ship_slot_capacity = GroupCapacity{16, 256, 4, 4};
  link({1, 1}, {1u << 11, 1u << 12});
  ASSERT_EQ(g_level_database->table_count, 3u);
  ASSERT_EQ(zvtest::script().mask_sizes, (std::vector<u32>{1, 2, 2})) << "root, items, definitions";
  game_ship_catalogue_load();
  ShipCatalogue& cat = g_ship_catalogue;
  ASSERT_EQ(cat.count, 2u);
  EXPECT_EQ(cat.counts.definitions_missing, 2u) << "both definitions stream";
  for (u32 i = 0; i < 2; ++i) EXPECT_EQ(cat.records[i].item_a, 0u) << i;
  const ItemHandle items[2] = {dtype_resolve(&g_level_scope, kStreamItems[0], kAnyType),
                               dtype_resolve(&g_level_scope, kStreamItems[1], kAnyType)};
  ASSERT_NE(items[0], 0u);
  ASSERT_NE(items[1], 0u);
  save_test_loaded(1);
  g_save.live_options.ship_variant = 0;
  ShipGroupControl& s = g_ship_groups;
  s.flags |= kShipEnabled;
  for (u32 i = 0; i < 20000 && s.current == kNoGroup; ++i) {
    game_ship_group_update();
    Sleep(0);
  }
  ASSERT_EQ(s.current, 0);
  EXPECT_EQ(cat.rebuilt, 1u);
  EXPECT_EQ(cat.room_model, 0);
  EXPECT_EQ(cat.records[0].item_b, items[0]) << "ship 0's definition read from its linked group";
  EXPECT_EQ(cat.records[0].item_a, items[1]);
  EXPECT_EQ(cat.records[1].item_a, 0u) << "ship 1's group is not linked";
  // The swap to ship 1 through the staging slot.
  g_save.live_options.ship_variant = 1;
  game_ship_group_alloc_staging();
  ASSERT_NE(s.flags & kShipStagingHeld, 0);
  u8* const up = mem_up_mark(&g_arena);
  for (u32 i = 0; i < 20000 && s.current != 1; ++i) {
    game_ship_group_update();
    Sleep(0);
  }
  ASSERT_EQ(s.current, 1);
  EXPECT_EQ(mem_up_mark(&g_arena), up) << "the rebuild takes nothing from the arena's cursor";
  EXPECT_EQ(cat.records[0].item_a, 0u) << "ship 0's record was emptied with its group";
  EXPECT_EQ(cat.records[0].item_b, 0u);
  EXPECT_EQ(cat.records[1].item_b, items[1]);
  EXPECT_EQ(cat.records[1].item_a, items[0]);
  EXPECT_EQ(cat.room_model, 1);
  EXPECT_EQ(cat.rebuilt, 2u);
  EXPECT_EQ(cat.cleared, 1u);
  EXPECT_EQ(cat.rebuilds_refused, 0u);
  g_ship_catalogue = ShipCatalogue{};
}

// ---- Hooks ------------------------------------------------------------------------------------

// The game holds the engine's swap until the loading overlay ends: the
// link's groups are complete long before its show has run, and the hold
// stays until then; the engine then swaps once, with hooks 6 to 8.
TEST_F(GroupControl, NothingSwapsWhileHeldAndTheOverlaysReleaseSwapsOnce) {
  zvtest::script().table_masks = {{1}, std::vector<u32>(kItems, 1)};
  zvtest::script().layout_mask = 1;
  g_app_phase = kAppPhaseBeforeMount;
  wad_mount();
  asset_link_level();
  ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);
  static Log* hooks = &calls();
  zvtest::test_ops().swap_begin = [] { hooks->push_back("hook6"); };
  zvtest::test_ops().swap_instantiated = [] { hooks->push_back("hook7"); };
  zvtest::test_ops().swap_end = [] { hooks->push_back("hook8"); };
  g_loading_overlay = LoadingOverlay{};
  hud_viewer_reset();
  const HudViewerPictureOps* pictures = g_hud_viewer_picture_ops;
  g_hud_viewer_picture_ops = nullptr;
  loading_overlay_start();
  loading_overlay_panel_update();
  for (u32 i = 0; i < 20000 && !(g_level_stream_flags & kStreamComplete); ++i) {
    asset_stream_update();
    Sleep(0);
  }
  for (u32 i = 0; i < 5; ++i) asset_stream_update();
  EXPECT_EQ(g_asset_stream.swaps, 0u);
  u32 updates = 0;
  while ((g_level_stream_flags & kStreamHold) != 0 && updates < 400) {
    EXPECT_TRUE(loading_overlay_update()) << "the overlay still owns the frame";
    ++updates;
  }
  EXPECT_GE(updates, 210u) << "the show's 3.5 s first";
  EXPECT_EQ(g_asset_stream.swaps, 0u);
  EXPECT_EQ(g_level_stream_flags & kStreamHold, 0);
  calls().clear();
  for (u32 i = 0; i < 5; ++i) asset_stream_update();
  EXPECT_EQ(g_asset_stream.swaps, 1u);
  // The group applied, then hook 6, the instantiate pass, hooks 7 and 8.
  EXPECT_EQ(calls(), (Log{"acquire 0+9", "hook6", "instantiate 0+9", "hook7", "hook8"}));
  g_hud_viewer_picture_ops = pictures;
  hud_viewer_reset();
  EXPECT_FALSE(loading_overlay_update());
  g_loading_overlay = LoadingOverlay{};
}

}  // namespace

// A switch's hooks run once and leave what only the engine's swap-in
// prepares as it was.
TEST(LevelSwitchHooks, RunOnceAndLeaveScreensFlagsAndMusicAlone) {
  plat::harness::calllog_clear();
  plat::harness::calllog_enable(true);
  g_game_hooks = GameHookLog{};
  const GameApp before = GameApp{0x5A, kManagerSongPlay, 0, 1, 0, 0.25f, -1, 0, 0};
  g_game_app = before;
  g_game_app.menu_music = 77;
  g_player_shake[0] = 3.0f;
  game_level_switch_hooks();
  plat::harness::calllog_enable(false);
  const std::vector<std::string> log = plat::harness::calllog_entries();
  auto called = [&](const char* name) { return std::count(log.begin(), log.end(), name); };
  EXPECT_EQ(called("play_reset_systems"), 1);
  EXPECT_EQ(called("game_damage_records_reset"), 1);
  EXPECT_EQ(called("screen_managers_prepare"), 0);
  EXPECT_EQ(called("hint_text_reset"), 0);
  EXPECT_EQ(called("play_message_reset"), 0);
  EXPECT_EQ(called("game_ui_perm_slots_fetch"), 0);
  EXPECT_EQ(g_game_hooks.calls[6], 1u);
  EXPECT_EQ(g_game_hooks.level_switches, 1u);
  EXPECT_EQ(g_game_app.flags, before.flags);
  EXPECT_EQ(g_game_app.pending_screen, before.pending_screen);
  EXPECT_EQ(g_game_app.menu_volume, before.menu_volume);
  EXPECT_EQ(g_game_app.menu_music, 77u);
  EXPECT_EQ(g_player_shake[0], 0.0f);
  plat::harness::calllog_clear();
  g_game_app = GameApp{};
}
