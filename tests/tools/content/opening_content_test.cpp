// The opening credits' content: rule "opening" holds for the generated set
// and refuses a rig of too few parts, a missing path object, a solid that
// does not cover the hull and a camera track whose words are cut short; the
// joke block's roles are the string table's rows and its height stops the
// roll as the clock stops; linked in a level, the
// opening's keys find the rig with its eight parts and its shape list, the
// path object, and the camera track's 80 keys (not the default track).
#include <gtest/gtest.h>

#include <string>

#include "engine/anim/anim.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/core/name_hash.h"
#include "engine/ui/level/string_table.h"
#include "engine/gfx/model.h"
#include "game/content/joke_credits.h"
#include "game/environments/camera_tracks.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/content/opening_content.h"
#include "tools/database/adb_writer.h"

namespace {

using dttest::Level;

TEST(OpeningContentRule, TheContentPassesAndBrokenPiecesAreRefused) {
  std::string error;
  EXPECT_TRUE(content::check_opening_content(content::opening_model_content(), content::opening_rig_collision(),
                                             content::opening_track(), &error))
      << error;
  struct Case {
    void (*change)(content::ModelContentSet*, content::CollisionContent*, content::CameraTrackContent*);
    const char* why;
  };
  const Case cases[] = {
      {[](content::ModelContentSet* s, content::CollisionContent*, content::CameraTrackContent*) {
         s->models[0].parts.resize(7);
         s->models[0].groups.resize(7);
       },
       "fewer than eight parts"},
      {[](content::ModelContentSet* s, content::CollisionContent*, content::CameraTrackContent*) {
         s->models.pop_back();
       },
       "no path object"},
      {[](content::ModelContentSet*, content::CollisionContent* c, content::CameraTrackContent*) {
         c->mesh = content::collision_box_mesh({3.0f, 2.0f, 4.0f});
       },
       "does not cover the hull"},
      {[](content::ModelContentSet*, content::CollisionContent*, content::CameraTrackContent* t) {
         t->words.pop_back();
       },
       "words do not hold its keys"},
      {[](content::ModelContentSet* s, content::CollisionContent*, content::CameraTrackContent*) { s->family ^= 1u; },
       "no rig under the opening's key space"},
  };
  for (const Case& c : cases) {
    content::ModelContentSet set = content::opening_model_content();
    content::CollisionContent rig = content::opening_rig_collision();
    content::CameraTrackContent track = content::opening_track();
    c.change(&set, &rig, &track);
    error.clear();
    EXPECT_FALSE(content::check_opening_content(set, rig, track, &error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

TEST(OpeningContentRule, TheJokeBlockStopsAsTheClockStops) {
  // 47 roles on 41 lines under the heading: 792 units in slot 2's font,
  // stopping about 13.72 s into the roll, after act 6 begins and before it
  // brings the clock to rest; a block of 30 more lines would roll on past
  // act 6. (The string generator's rule
  // holds the estimate to the real layout.)
  EXPECT_NEAR(joke_block_height(), 70.4f + 41.0f * 17.6f, 0.01f);
  u32 shared = 0;
  for (const JokeRole& r : kJokeRoleTable) shared += r.shares_line ? 1u : 0u;
  EXPECT_EQ(kJokeRoles - shared, kJokeLines) << "a line a role, or two";
  EXPECT_FALSE(kJokeRoleTable[0].shares_line);
  EXPECT_NEAR(joke_block_stop_time(joke_block_height()), content::kJokeStopWanted, content::kJokeStopSlack);
  EXPECT_GT(joke_block_stop_time(joke_block_height(kJokeRoles + 30)), 16.0f);
  EXPECT_EQ(joke_block_stop_time(1400.0f), 1e30f) << "a block this tall never stops";
  char markup[kJokeMarkupBytes];
  char text[kJokeMarkupBytes];
  u32 tokens = 0;
  // Every role is a row of the string table, named as its token.
  for (const JokeRole& r : kJokeRoleTable) {
    const u32 hash = core_name_hash_cstr(r.key);
    bool found = false;
    for (u32 row = 1; row < kStringBuiltinRows; ++row) found = found || kStringBuiltinHashes[row] == hash;
    EXPECT_TRUE(found) << r.key;
  }
  const auto role_text = [](const char* name, u32 length) -> const char* {
    return std::string(name, length) == "Fake_President" ? "President of Everything" : "a role";
  };
  ASSERT_GT(joke_block_markup(markup, sizeof(markup)), 0u);
  ASSERT_GT(joke_block_expand(markup, role_text, text, sizeof(text), &tokens), 0u);
  EXPECT_EQ(tokens, kJokeRoles) << "every role token resolves";
  EXPECT_NE(std::string(text).find("President of Everything</color>  Odalys Quenneford\n"), std::string::npos);
  EXPECT_EQ(std::string(text).find("{Fake_"), std::string::npos);
  EXPECT_EQ(joke_block_markup(markup, 64), 0u) << "too small: nothing usable";
  const char unknown[] = "{Fake_Nobody} {Fake_President}";
  ASSERT_GT(joke_block_expand(unknown, role_text, text, sizeof(text), &tokens), 0u);
  EXPECT_EQ(tokens, 1u);
  EXPECT_EQ(std::string(text), "{Fake_Nobody} President of Everything") << "an unknown token stays as written";
  EXPECT_EQ(joke_block_expand(unknown, role_text, text, 20, &tokens), 0u) << "too small";
}

class OpeningContent : public dttest::DataTypes {
 protected:
  void install() override { anim_dtype_install(); }  // the shape lists' check too
};

TEST_F(OpeningContent, TheOpeningsKeysFindTheRigItsShapeTheObjectAndTheTrack) {
  Level level;
  level.one_mesh_models(0x4D41544C00000001ull, 0x47454F4D00000001ull, {0x4D4F444C00000001ull});
  const std::string desc = content::opening_content_description(
      content::opening_model_content(), content::opening_rig_collision(), content::opening_track());
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, desc));
  ASSERT_TRUE(link(level));
  const ItemHandle rig = asset_find_linked_type15(kOpeningRigKey);
  ASSERT_NE(rig, 0u);
  RecordRef record;
  ASSERT_TRUE(dtype_record(dttest::table_at(asset_handle_table_index(rig)), 0, asset_handle_item_index(rig), &record));
  const auto* model = reinterpret_cast<const ModelAsset*>(record.data);
  ASSERT_EQ(model->part_count, 8u);
  for (u32 p = 0; p < 8; ++p) EXPECT_GT(gfx_model_part_meshes(model, p), 0u) << "part " << p;
  EXPECT_NE(asset_find_linked_type23(kOpeningRigKey), 0u) << "the rig's shape list";
  EXPECT_NE(asset_find_linked_type15(kOpeningObjectKey), 0u);
  EXPECT_NE(asset_find_linked_type15(kOpeningObjectKey), rig);
  const u32 loads = g_camera_track_stats.loads;
  const CameraTrack t = camera_track_load(kOpeningTrackKey);
  EXPECT_EQ(g_camera_track_stats.loads, loads + 1);
  ASSERT_EQ(t.count, 80u);
  EXPECT_EQ(t.rate, 2u);
  // The ship climbs 18 units by 9 s: the pivot height of key 18 and on.
  EXPECT_NEAR(t.keys[0], 0.0f, 0.01f);
  EXPECT_NEAR(t.keys[18 * kCameraTrackKeyFloats], 18.0f, 0.01f);
  EXPECT_NEAR(t.keys[4], 34.0f, 0.01f) << "the camera starts 34 away";
}

}  // namespace
