// The validator's scene-type rows over the demo description and over
// copies of it broken one way each: the content passes every row, and each
// break fails its row with the line naming what broke.
#include "tools/content/env_models.h"
#include "tools/content/scene_rows.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/math/rotation.h"
#include "game/environments/camera_tracks.h"
#include "game/environments/cell_grid.h"
#include "game/environments/scene132.h"
#include "game/play/game_marks.h"
#include "tools/content/model_content.h"
#include "tools/content/scene_content.h"
#include "tools/texnames/texnames.h"

namespace {

std::string srow_read(const char* path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

const std::string& srow_demo() {
  static const std::string text = srow_read(ZORVANE_DEMO_DESC);
  return text;
}

const std::string& srow_manifest() {
  static const std::string text = srow_read(ZORVANE_TEXTURE_NAMES);
  return text;
}

// The demo description with every `from` replaced by `to` (a line whose
// start is `from` goes whole when `to` is empty).
std::string srow_broken(const std::string& from, const std::string& to) {
  std::string text = srow_demo();
  size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << "the fixture's text is not in the description: " << from;
  while (at != std::string::npos) {
    if (to.empty()) {
      const size_t end = text.find('\n', at);
      text.erase(at, end == std::string::npos ? std::string::npos : end - at + 1);
      at = text.find(from, at);
    } else {
      text.replace(at, from.size(), to);
      at = text.find(from, at + to.size());
    }
  }
  return text;
}

content::RowDesc srow_desc(const std::string& text) {
  content::RowDesc d;
  // The environments' own models join the demo description in every
  // archive (the small planet's tiles).
  const std::string env = content::env_model_description(content::env_model_content());
  EXPECT_TRUE(content::row_desc_read({text, env}, srow_manifest(), &d)) << d.error;
  return d;
}

bool srow_no_asset(u32, u64*) { return false; }
bool srow_missing_asset(u32, u64* key) {
  *key = 0x4752414400000152ull;
  return true;
}
bool srow_present_asset(u32, u64* key) {
  *key = 0x50524F5000000001ull;  // the property resource: an item the description holds
  return true;
}

struct SrowBreak {
  const char* name;
  const char* from;
  const char* to;
  const char* line;  // the failure line the break must give
};

content::SceneRowReport srow_run(const std::string& row, const content::RowDesc& d,
                                 const std::vector<content::SceneFileContent>& files) {
  if (row == "scene91") return content::scene91_row_check(d, files, srow_no_asset);
  if (row == "scene120") return content::scene120_row_check(d);
  if (row == "scene96") return content::scene96_row_check(d, srow_no_asset);
  return content::scene163_row_check(d, content::scene_content_tracks(), srow_no_asset);
}

}  // namespace

TEST(SceneRows, TheDemoContentPassesEveryRow) {
  const content::RowDesc d = srow_desc(srow_demo());
  const std::vector<content::SceneFileContent> files = content::scene_content_files();
  const content::SceneRowReport r91 = content::scene91_row_check(d, files, srow_no_asset);
  EXPECT_EQ(r91.failures, 0u) << r91.text;
  EXPECT_EQ(r91.checked, 4u);
  // Levels 1, 3, 8 and 9 on environments 0, 2, 1 and 6.
  for (const char* line : {"scene91: level 1: environment 0 ", "scene91: level 3: environment 2 ",
                           "scene91: level 8: environment 1 ", "scene91: level 9: environment 6 "}) {
    EXPECT_NE(r91.text.find(line), std::string::npos) << line << "\n" << r91.text;
  }
  const content::SceneRowReport r120 = content::scene120_row_check(d);
  EXPECT_EQ(r120.failures, 0u) << r120.text;
  EXPECT_NE(r120.text.find("scene120: 2 levels, 1 curves, 0 failures"), std::string::npos) << r120.text;
  const content::SceneRowReport r96 = content::scene96_row_check(d, srow_no_asset);
  EXPECT_EQ(r96.failures, 0u) << r96.text;
  EXPECT_EQ(r96.checked, 2u);
  EXPECT_NE(r96.text.find("entry 338's grading asset: the asset-id table has no row"), std::string::npos);
  // With song play's table every grading id's asset resolves.
  for (const content::SceneRowReport& r :
       {content::scene91_row_check(d, files, game_asset_id), content::scene96_row_check(d, game_asset_id),
        content::scene163_row_check(d, content::scene_content_tracks(), game_asset_id)}) {
    EXPECT_EQ(r.failures, 0u) << r.text;
    EXPECT_EQ(r.text.find("has no row"), std::string::npos) << r.text;
    EXPECT_NE(r.text.find("grading asset 0x54455854000000"), std::string::npos) << r.text;
  }
  const content::SceneRowReport r163 = content::scene163_row_check(d, content::scene_content_tracks(), srow_no_asset);
  EXPECT_EQ(r163.failures, 0u) << r163.text;
  EXPECT_NE(r163.text.find("groups of 2, 1, 2, 0, 0 keys (3 usable), 17 elements"), std::string::npos) << r163.text;
}

TEST(SceneRows, EachBreakFailsItsRowNamingWhatBroke) {
  const std::vector<content::SceneFileContent> files = content::scene_content_files();
  const SrowBreak cases[] = {
      // Type 91.
      {"scene91", "0x6FBB86F853434E45", "0x6FBB86F953434E45",
       "scene91: level 9: key 0x6FBB86F953434E45 names no environment (high word 0x6FBB86F9)"},
      {"scene91", "item 0x1D145DC04C4E4B01 u64:0x4C4E4B0000000003 u8:255 u8:0 u16:4 u16:3",
       "item 0x1D145DC04C4E4B01 u64:0x4C4E4B0000000003 u8:255 u8:0 u16:4 u16:99",
       "scene91: level 1: link 0x1D145DC04C4E4B01 names node 99 of 36"},
      {"scene91", "item 0x1D145DC04C4E4B02 u64:0x4C4E4B0000000004", "item 0x1D145DC04C4E4B02 u64:0x4C4E4B00DEADBEEF",
       "scene91: level 1: link 0x1D145DC04C4E4B02: 0x4C4E4B00DEADBEEF names no item of a known type"},
      {"scene91", "item 0x21280E30A3D4A76B zero:8 u32:3 u32:36 u32:72 f32:8 u32:1 u32:72 u32:0x200 u8:0 u8:0 u16:1",
       "item 0x21280E30A3D4A76B zero:8 u32:3 u32:36 u32:72 f32:8 u32:1 u32:72 u32:0x200 u8:0 u8:0 u16:900",
       "scene91: level 3: the clip's channel records do not pass the graph's check"},
      {"scene91", "item 0x21280E304C495434 ", "",
       "scene91: level 3: the scene file's images are 20 bytes, the layout of 12 instances, 4 particle bits, 4 lights "
       "and 3 cut bits gives 19"},
      {"scene91", "item 0x6FBB86F80A8465D2 ", "", "scene91: level 9: the key space holds no node table"},
      {"scene91", "item 0x6FBB86F8A3D4A76B ", "", "scene91: level 9: the key space holds no clip"},
      // Types 131 and 120.
      {"scene120", "  f32:0 f32:0 f32:-8 f32:0.3 f32:0 f32:-5.7143", "  f32:nan f32:0 f32:-8 f32:0.3 f32:0 f32:-5.7143",
       "scene120: level 2 (type 120): the curve is not finite at u = 0"},
      {"scene120", "  f32:0 f32:0 f32:-8 f32:0.3 f32:0 f32:-5.7143", "  f32:0 f32:0 f32:-8 f32:0 f32:0 f32:-8",
       "scene120: level 2 (type 120): the curve's derivative is zero at u = 0"},
      {"scene120", "item 0x53434E4500000002 u64:0x4C4E4B0053544631 u64:0x5354524600000001",
       "item 0x53434E4500000002 u64:0x4C4E4B0053544631 u64:0x5354524600000009",
       "scene120: level 2 (type 120): 0x5354524600000009 names no type-7 item"},
      {"scene120", "item 0x53434E4500000002 u64:0x4C4E4B0053544631", "item 0x53434E4500000002 u64:0x4C4E4B0053544639",
       "scene120: level 2 (type 120): the frame's model: 0x4C4E4B0053544639 names no item of a known type"},
      {"scene120", "item 0x5354524600000001 u64:0x5354524300000001", "item 0x5354524600000001 u64:0x5354524300000002",
       "scene120: level 2 (type 120): the type-7 item's key 0x5354524300000002 names no curve"},
      // Type 96.
      {"scene96", "item tex:env/sky/moon ", "", "scene96: 0x53434E4500000100: the moon texture: name 0x"},
      {"scene96", "item tex:env/city/lights ", "", "scene96: 0x53434E4500000100: the billboard atlas: name 0x"},
      {"scene96", "u64:0x4C4E4B0000000961", "u64:0x4C4E4B0000000969",
       "scene96: 0x53434E4500000005: the ground model: 0x4C4E4B0000000969 names no item of a known type"},
      {"scene96", "u64:0x454C393600000007", "u64:0x454C393600000027",
       "scene96: 0x53434E4500000100: element 6: 0x454C393600000027 names no item of a known type"},
      // Type 163.
      {"scene163", "f32:0.15 f32:0.15 f32:0 ref:tiles0", "f32:0 f32:0.15 f32:0 ref:tiles0",
       "scene163: 0x53434E4500000006: the tile row angle 0 is not a positive finite angle"},
      {"scene163", "u8:2 u8:1 u8:2 u8:0 u8:0", "u8:2 u8:0 u8:2 u8:0 u8:0",
       "scene163: 0x53434E4500000006: tile group 2 is filled after an empty group, which ends the usable ones"},
      {"scene163", "item 0x54494C4500000004 ", "",
       "scene163: 0x53434E4500000006: tile group 2 key 0: 0x54494C4500000004 names no item of a known type"},
  };
  for (const SrowBreak& c : cases) {
    SCOPED_TRACE(c.line);
    const content::SceneRowReport r = srow_run(c.name, srow_desc(srow_broken(c.from, c.to)), files);
    EXPECT_GE(r.failures, 1u);
    EXPECT_NE(r.text.find(c.line), std::string::npos) << r.text;
  }
}

TEST(SceneRows, AStoredImageTheChangeRecordsDoNotReachFailsTypeNinetyOne) {
  const content::RowDesc d = srow_desc(srow_demo());
  std::vector<content::SceneFileContent> files = content::scene_content_files();
  ASSERT_FALSE(files.empty());
  // The stored image of the last frame of the first environment's file: the
  // change records no longer end on it, which the game's check of the file
  // refuses before any walk.
  const content::SceneFileContent& f = files[0];
  const u32 w = static_cast<u32>(f.bytes[42]) | static_cast<u32>(f.bytes[43]) << 8;
  ASSERT_GT(w, 0u);
  files[0].bytes[52 + w] ^= 0x40;
  const content::SceneRowReport r = content::scene91_row_check(d, files, srow_no_asset);
  EXPECT_GE(r.failures, 1u);
  EXPECT_NE(r.text.find("scene91: level 1: the scene file: stream\n"), std::string::npos) << r.text;
}

TEST(SceneRows, TheCameraTrackAndTheGradingAssetsAreChecked) {
  const content::RowDesc d = srow_desc(srow_demo());
  const content::SceneRowReport no_track = content::scene163_row_check(d, {}, srow_no_asset);
  EXPECT_NE(no_track.text.find("scene163: camera track 0x6AA725C130084F53 is not generated"), std::string::npos)
      << no_track.text;
  EXPECT_EQ(no_track.failures, 1u);
  // An asset-id row naming a key no item has fails; one the description
  // holds passes.
  const content::SceneRowReport missing = content::scene96_row_check(d, srow_missing_asset);
  EXPECT_NE(missing.text.find("scene96: entry 338's grading asset 0x4752414400000152 names no item"), std::string::npos)
      << missing.text;
  EXPECT_EQ(missing.failures, 1u);
  const content::SceneRowReport present =
      content::scene163_row_check(d, content::scene_content_tracks(), srow_present_asset);
  EXPECT_NE(present.text.find("scene163: entry 341's grading asset 0x50524F5000000001 resolves"), std::string::npos);
  EXPECT_EQ(present.failures, 0u);
  // Type 91 asks for each level's environment's grading id (level 1's
  // environment 0: 340).
  const content::SceneRowReport graded =
      content::scene91_row_check(d, content::scene_content_files(), srow_missing_asset);
  EXPECT_NE(graded.text.find("scene91: entry 340's grading asset 0x4752414400000152 names no item"), std::string::npos)
      << graded.text;
  EXPECT_EQ(graded.failures, 4u);
}

// Song play's asset-id table names each grading id's look (entries
// 337-346): a texture entry whose image is the 16 KB cube of 32-bit texels
// the colour cube reads, and the same entry is what the named slot of that
// id holds, since the environments' look-up layers read the id as a slot.
// Named slot 222 holds the sun colour ramp, a 256 x 1 32-bit row.
TEST(SceneRows, TheGradingLooksAndTheSunRampAreInTheDemoContent) {
  const content::RowDesc d = srow_desc(srow_demo());
  auto image_of = [&](u64 entry_key, std::vector<u8>* dds) {
    std::vector<u8> second;
    if (!content::row_bytes(d, entry_key, &second, true) || second.size() < 8) return false;
    return content::row_bytes(d, content::row_get<u64>(second, 0), dds);
  };
  auto slot_entry = [&](u32 slot) -> u64 {
    for (const texn::Name& n : d.names.names) {
      if (n.id != slot) continue;
      std::vector<u8> name;
      return content::row_bytes(d, n.key, &name) && name.size() >= 8 ? content::row_get<u64>(name, 0) : 0;
    }
    return 0;
  };
  for (u32 entry = 337; entry <= 346; ++entry) {
    u64 key = 0;
    ASSERT_TRUE(game_asset_id(entry, &key)) << entry;
    ASSERT_NE(key, 0u) << "entry " << entry << " names no asset";
    EXPECT_EQ(content::row_type(d, key), 9u) << entry;
    EXPECT_EQ(slot_entry(entry), key) << "named slot " << entry << " holds another texture than the entry's";
    std::vector<u8> dds;
    ASSERT_TRUE(image_of(key, &dds)) << entry;
    ASSERT_EQ(dds.size(), 128u + 16384u) << entry;
    EXPECT_EQ(content::row_get<u32>(dds, 88), 32u) << entry;      // bits a texel
    EXPECT_NE(content::row_get<u32>(dds, 112) & 0x200000u, 0u);  // a volume
    EXPECT_EQ(content::row_get<u32>(dds, 24), 16u);
  }
  // Two looks differ: each environment grades its own way.
  std::vector<u8> a, b;
  u64 ka = 0, kb = 0;
  ASSERT_TRUE(game_asset_id(337, &ka) && game_asset_id(338, &kb));
  ASSERT_TRUE(image_of(ka, &a) && image_of(kb, &b));
  EXPECT_NE(a, b);
  // Rows other than the grading ids name nothing.
  u64 none = 1;
  EXPECT_TRUE(game_asset_id(336, &none));
  EXPECT_EQ(none, 0u);
  EXPECT_FALSE(game_asset_id(347, &none));

  const u64 ramp = slot_entry(222);
  ASSERT_NE(ramp, 0u) << "named slot 222 holds no texture";
  std::vector<u8> dds;
  ASSERT_TRUE(image_of(ramp, &dds));
  ASSERT_EQ(dds.size(), 128u + 256u * 4u);
  EXPECT_EQ(content::row_get<u32>(dds, 16), 256u);  // width
  EXPECT_EQ(content::row_get<u32>(dds, 12), 1u);    // height
  // Darker at the horizon than at the zenith.
  EXPECT_LT(dds[128 + 1], dds[128 + 255 * 4 + 1]);
}

// The small planet and the scattered field share the second generated
// track. The scattered field's star grid stands beyond a far plane along
// -z and is fitted to the camera it enters with: a heading that turns a
// corner of the view nearly along that plane stretches the grid over a
// width many times the frame's, so the stars thin out to nothing on one
// side of the horizon. Every pose of the track keeps the fitted width
// within twice that of the field's fixed pose.
TEST(SceneContentTracks, TheSharedTrackKeepsTheScatteredFieldsStarGridAcrossTheFrame) {
  const EnvCellGridDef* def = env_grid_def_of(132);
  ASSERT_NE(def, nullptr);
  EnvGridCamera cam{};
  cam.aspect = 16.0f / 9.0f;
  cam.tan_half_fov = std::tan(0.4f);
  cam.matrix = kScene132Pose;
  EnvCellGridView fixed{};
  ASSERT_TRUE(env_grid_fit_view(&fixed, *def, cam));
  bool found = false;
  for (const content::CameraTrackContent& c : content::scene_content_tracks()) {
    if (c.key != kScene132TrackKey) continue;
    found = true;
    u8* mark = mem_up_mark(&g_arena);
    CameraTrack track{};
    ASSERT_TRUE(camera_track_decode(&track, c.words.data(), static_cast<u32>(c.words.size())));
    const f32 seconds = static_cast<f32>(track.count) / static_cast<f32>(track.rate);
    for (f32 t = 0.0f; t <= seconds; t += 0.5f) {
      Vec4 value, value_velocity, orbit, orbit_velocity;
      camera_track_sample(track, t, &value, &value_velocity, &orbit, &orbit_velocity);
      cam.matrix = math_mat34_orbit(Vec4{0.0f, 0.0f, 0.0f, 0.0f}, Vec4{orbit.x, orbit.y, orbit.z, 0.0f});
      EnvCellGridView v{};
      ASSERT_TRUE(env_grid_fit_view(&v, *def, cam)) << "at " << t << " s";
      EXPECT_LE(v.visible_width, 2.0f * fixed.visible_width) << "at " << t << " s, heading " << orbit.x;
    }
    mem_up_restore(&g_arena, mark);
  }
  EXPECT_TRUE(found);
}


// The solid-coloured models (the closing credits' letters, level modes 1
// and 3, the tutorial's pointers) stand in the world: their material must
// send them to a layer the frame draws with its world camera, not to
// layer 1, whose near camera takes the screen's identity view (a model on
// the play field lands on its eye plane there and is clipped away). Read
// from the demo description the archive is built from.
TEST(SceneContentMaterials, TheSolidColouredModelsDrawInAWorldLayer) {
  std::istringstream in(srow_demo());
  std::string line;
  char key[32];
  std::snprintf(key, sizeof(key), "item 0x%016llX ", static_cast<unsigned long long>(content::kPaletteMaterial));
  bool found = false;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    found = true;
    unsigned low = 0, high = 0, layer_class = 0;
    ASSERT_EQ(std::sscanf(line.c_str() + std::strlen(key), "u32:%x u32:%x u8:%u", &low, &high, &layer_class), 3)
        << line;
    u8 record[16] = {};
    std::memcpy(record, &low, 4);
    std::memcpy(record + 4, &high, 4);
    record[8] = static_cast<u8>(layer_class);
    const u8 layer = batch_material_layer(record);
    EXPECT_NE(layer, 1u) << "the near camera's layer";
    // Layers 24 and 25 are the pass-state bytes: the pools' (2 and 6) and
    // the reset ones (3 and 5) are all layers the frame's camera draws.
    EXPECT_TRUE(layer == 24 || layer == 25 || (layer >= 2 && layer <= 9)) << "layer " << unsigned{layer};
  }
  EXPECT_TRUE(found);
}

namespace {

// The texture names the front end's and the levels' scenes draw with name
// textures of their own, not the test fixtures' (the gradient, the 4 x 4
// solid, the noise tile and the two-channel gradient, entries 1-4): the
// generic models' colour map (the level's first own name), the planet
// city's billboards, facades, roofs, windows, moon and clouds, slot 247's
// name (the effects' puff), the cell grid's comets, the atmosphere's pair
// and the procedural sky's decals (some of them). (The particles', glows'
// and flares' textures are the effects'.)
TEST(SceneTextures, TheScenesNamesNameTexturesOfTheirOwn) {
  const char* const names[] = {"0x4E414D4500000001", "tex:env/city/lights", "tex:env/city/facade",
                               "tex:env/city/roof",  "tex:env/city/windows", "tex:env/sky/moon",
                               "tex:env/planet/clouds", "tex:env/sky/sun", "tex:env/space/comet",
                               "tex:env/atmosphere/sky_a", "tex:env/atmosphere/sky_b", "tex:ui/menu/logo",
                               "tex:ui/menu/background", "tex:ui/select/song_card_base", "tex:ui/select/panel"};
  std::istringstream lines(srow_demo());
  std::string line;
  std::vector<std::string> found;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string head, key, entry;
    if (!(words >> head >> key >> entry) || head != "item") continue;
    for (const char* n : names) {
      if (key != n) continue;
      found.push_back(key);
      ASSERT_EQ(entry.rfind("u64:0x54455854", 0), 0u) << line;
      const uint64_t id = std::stoull(entry.substr(4), nullptr, 16) & 0xFFFFFFFFu;
      EXPECT_GT(id, 4u) << key << " names a test fixture's texture (entry " << id << ")";
    }
  }
  EXPECT_EQ(found.size(), std::size(names));
}

}  // namespace
