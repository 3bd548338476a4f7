// A level environment's attachments built from their type-60 records: a
// record whose scale is no number within range (NaN, an infinity, past
// 1/1024 to 1024) is refused by its key and left out, so that no depth,
// lead or item end made from it is NaN or infinite (a drawn item turns them
// into integers); so is one whose flag byte is neither 0 nor 1, and one
// whose model link names no model is named.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "engine/assets/level.h"
#include "game/environments/scene_attachments.h"
#include "tests/engine/assets/adb_fixture.h"

namespace {

constexpr u32 kHashAttachment = 0xC1A3B2DBu;  // data type 60

zvtest::Bytes attachment(f32 scale) {
  zvtest::Bytes b(24, 0);
  std::memcpy(b.data() + 8, &scale, 4);
  b[17] = 7;  // the particle preset
  return b;
}

class SceneAttachments : public zvtest::LevelLink {};

TEST_F(SceneAttachments, ARecordWhoseScaleIsNoNumberInRangeIsRefusedByName) {
  const std::vector<u64> keys = {0x4143543100000A01ull, 0x4143543100000A02ull, 0x4143543100000A03ull,
                                 0x4143543100000A04ull};
  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  const u32 file = c.data_file("level/attachments.bin");
  c.add_records(kHashAttachment, file, keys,
                {attachment(0.5f), attachment(std::numeric_limits<f32>::quiet_NaN()),
                 attachment(std::numeric_limits<f32>::infinity()), attachment(2.0e6f)},
                true, 8);
  ASSERT_TRUE(c.finish()) << c.error();
  ASSERT_TRUE(mount(w));
  asset_link_level();
  ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);
  const u32 refused = g_scene_attachments_refused;
  LevelSceneEntry entry{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(scene_attachments_build(&entry, keys.data(), 4), 1u);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(entry.count, 1u);
  EXPECT_EQ(entry.entries[0].scale, 0.5f);
  EXPECT_EQ(entry.entries[0].preset, 7u);
  EXPECT_EQ(g_scene_attachments_refused, refused + 3);
  EXPECT_EQ(printed,
            "zorvane: game: scene attachment 4143543100000a02 refused: its scale (nan) is not a number from "
            "0.000976562 to 1024; it is left out\n"
            "zorvane: game: scene attachment 4143543100000a03 refused: its scale (inf) is not a number from "
            "0.000976562 to 1024; it is left out\n"
            "zorvane: game: scene attachment 4143543100000a04 refused: its scale (2e+06) is not a number from "
            "0.000976562 to 1024; it is left out\n");
}

// Damage that keeps a record readable but changes what its actors do: a
// scale that sizes nothing, a flag byte that is neither 0 nor 1 (it would
// set the flag) refuse the record; a model link that names no model keeps
// it without emission points, and each is named.
TEST_F(SceneAttachments, DamageThatChangesTheActorsIsNamed) {
  const std::vector<u64> keys = {0x4143543100000A01ull, 0x4143543100000A02ull, 0x4143543100000A03ull,
                                 0x4143543100000A04ull};
  zvtest::Bytes tiny = attachment(0.5f);
  tiny[11] = 0x10;  // the scale's high byte: 2.5e-29
  zvtest::Bytes flag = attachment(0.5f);
  flag[15] = 0x80;
  zvtest::Bytes unlinked = attachment(0.5f);
  const u64 link = 0x4C4E4B0041435499ull;  // names nothing
  std::memcpy(unlinked.data(), &link, 8);
  wadw::ArchiveWriter w;
  adbw::Content c(&w);
  const u32 file = c.data_file("level/attachments.bin");
  c.add_records(kHashAttachment, file, keys, {attachment(0.5f), tiny, flag, unlinked}, true, 8);
  ASSERT_TRUE(c.finish()) << c.error();
  ASSERT_TRUE(mount(w));
  asset_link_level();
  ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);
  const u32 refused = g_scene_attachments_refused;
  const u32 unmodelled = g_scene_attachments_unmodelled;
  LevelSceneEntry entry{};
  testing::internal::CaptureStderr();
  EXPECT_EQ(scene_attachments_build(&entry, keys.data(), 4), 2u);
  const std::string printed = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_scene_attachments_refused, refused + 2);
  EXPECT_EQ(g_scene_attachments_unmodelled, unmodelled + 1);
  EXPECT_EQ(entry.entries[1].point_count, 0u);
  EXPECT_EQ(entry.entries[1].actor_model, nullptr);
  EXPECT_EQ(printed,
            "zorvane: game: scene attachment 4143543100000a02 refused: its scale (2.52435e-29) is not a number from "
            "0.000976562 to 1024; it is left out\n"
            "zorvane: game: scene attachment 4143543100000a03 refused: its byte 15 (0x80) is a flag, 0 or 1; it is "
            "left out\n"
            "zorvane: game: scene attachment 4143543100000a04's model link 4c4e4b0041435499 names no model; it has "
            "no emission points and draws nothing\n");
}

}  // namespace
