// The demo content's environments: the root record's level keys lead
// through their type-71 records to scene resources of the mapped types
// (type-91 resources carrying their environment's key word), the main key
// to a type-96 resource, and that one's property resource reads as its
// values were written. The tables come from the demo description itself.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/core/math/curves.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_props.h"
#include "game/environments/scene_starfield.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/texnames/texnames.h"

namespace {

std::string demo_read_file(const char* path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The description's table blocks whose type-name hash is one of `keep`
// (the table line and its item lines, continuations joined).
std::string demo_blocks(const std::string& text, const std::set<std::string>& keep) {
  std::istringstream lines(text);
  std::string line;
  std::string out;
  bool in_kept = false;
  std::string pending;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\\') {
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    line = pending + line;
    pending.clear();
    if (line.rfind("table ", 0) == 0) {
      in_kept = keep.count(line.substr(6, line.find(' ', 6) - 6)) != 0;
    } else if (line.rfind("item ", 0) != 0 && line.rfind("second ", 0) != 0) {
      if (!line.empty() && line[0] != '#') in_kept = false;
      continue;
    }
    if (in_kept) out += line + "\n";
  }
  return out;
}

class DemoScenes : public dttest::DataTypes {};

u16 demo_item_type(u64 key) {
  const ItemHandle h = dtype_resolve(&g_level_scope, key, kAnyType);
  const TypeTable* t = h != 0 ? asset_handle_type_table(&g_level_scope, h) : nullptr;
  return t != nullptr ? t->type_id : 0;
}

TEST_F(DemoScenes, EveryLevelAndTheMainKeyNameTheirMappedSceneTypes) {
  const std::set<std::string> tables = {"0xDD5D961C", "0x4E8CE661", "0x6978177F", "0xC45244D8", "0x15883A09",
                                        "0xEF34F66B", "0x08C50ACC", "0x7A27CD5B", "0xC0CA9157", "0xCF819CF9",
                                        "0x7CE78358", "0x673F713C"};
  const std::string text = demo_blocks(demo_read_file(ZORVANE_DEMO_DESC), tables);
  ASSERT_NE(text.find("table 0xCF819CF9"), std::string::npos);
  texn::Manifest names;
  std::string error;
  ASSERT_TRUE(texn::read(ZORVANE_TEXTURE_NAMES, &names, &error)) << error;
  dttest::Level level;
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, text, &names)) << level.c.error();
  ASSERT_TRUE(load(level));

  RecordRef root;
  ASSERT_TRUE(dtype_resolve_record(&g_level_scope, 0x524F4F5400000001ull, kTypeGameRoot, &root));
  ASSERT_TRUE(root.has(0, 218));
  ASSERT_EQ(root.get<u8>(216), 10);
  const u16 mapped[10] = {131, 91, 120, 91, 115, 96, 163, 132, 91, 91};
  const std::set<u16> seven(kSceneTypeIds, kSceneTypeIds + kSceneTypes);
  std::set<u32> environments;
  for (u32 i = 0; i < 10; ++i) {
    RecordRef scene;
    ASSERT_TRUE(dtype_resolve_record(&g_level_scope, root.get<u64>(8 * i), 71, &scene)) << i;
    const u64 key = scene.get<u64>(0);
    EXPECT_EQ(demo_item_type(key), mapped[i]) << "level " << i;
    if (mapped[i] == 91) environments.insert(static_cast<u32>(key >> 32));
  }
  EXPECT_EQ(environments, (std::set<u32>{0x1d145dc0u, 0x21280e30u, 0x6b09c8d7u, 0x6fbb86f8u}));
  const u64 main_key = root.get<u64>(80);
  ASSERT_EQ(demo_item_type(main_key), 96);
  EXPECT_EQ(seven.count(demo_item_type(main_key)), 1u);

  // The main scene's property resource (its key at +40): both texture
  // names lead to the gradient entry; the second record is the first
  // with the second laid over it.
  RecordRef main;
  ASSERT_TRUE(dtype_resolve_record(&g_level_scope, main_key, 96, &main));
  ScenePropertyPair pair{};
  scene_props_load_pair(&g_level_scope, &pair, main.get<u64>(40));
  EXPECT_EQ(pair.records[0].set_mask, 0x77);
  EXPECT_EQ(pair.records[0].second_mask, 0x40) << "value 5 at the floor sets no second bit";
  EXPECT_EQ(pair.records[0].values[4], -0.99998474f);
  EXPECT_EQ(pair.records[1].set_mask, 0xFF);
  EXPECT_EQ(pair.records[1].second_mask, 0xC0);
  const f32 merged[7] = {1.0f, 0.5f, -0.5f, 2.0f, -0.99998474f, 0.5f, 0.75f};
  for (u32 v = 0; v < 7; ++v) EXPECT_EQ(pair.records[1].values[v], merged[v]) << v;

  // An environment marks its scene resource's item: the main one bit 0, a
  // level's bit 1 << (level + 1).
  const ItemHandle h = dtype_resolve(&g_level_scope, main_key, 96);
  const LevelSceneTypeOps* ops = scene_body_ops(96);
  void* instance = ops->create(h);
  ASSERT_NE(instance, nullptr);
  const AdbHeader* db = g_level_database;
  std::vector<std::vector<u32>> table_masks(db->table_count);
  std::vector<u32*> rows(db->table_count);
  const TypeTable* all = db->tables.get(db->table_count);
  for (u32 t = 0; t < db->table_count; ++t) {
    table_masks[t].assign(all[t].item_count + 1, 0);
    rows[t] = table_masks[t].data();
  }
  GroupLayoutMasks masks{rows.data(), nullptr};
  ops->mark_groups(instance, &masks, -1);
  ops->mark_groups(instance, &masks, 4);
  EXPECT_EQ(table_masks[asset_handle_table_index(h)][asset_handle_item_index(h)], 1u | (1u << 5));
}

// The words of the description's line that starts with `head` (its
// continuations joined), after the head.
std::vector<std::string> demo_line_words(const std::string& text, const std::string& head) {
  std::istringstream lines(text);
  std::string line;
  std::string pending;
  while (std::getline(lines, line)) {
    if (!line.empty() && line.back() == '\\') {
      pending += line.substr(0, line.size() - 1);
      continue;
    }
    line = pending + line;
    pending.clear();
    if (line.rfind(head, 0) != 0) continue;
    std::istringstream w(line.substr(head.size()));
    std::vector<std::string> out;
    for (std::string x; w >> x;) out.push_back(x);
    return out;
  }
  return {};
}

// The bytes of u8, u16, u32 and f32 words (zero:N as N zero bytes), little
// endian as the writer packs them; other words are skipped.
std::vector<u8> demo_pack(const std::vector<std::string>& words) {
  std::vector<u8> out;
  auto put = [&](u64 v, u32 n) {
    for (u32 i = 0; i < n; ++i) out.push_back(static_cast<u8>(v >> (8 * i)));
  };
  for (const std::string& w : words) {
    const size_t colon = w.find(':');
    if (colon == std::string::npos) continue;
    const std::string kind = w.substr(0, colon);
    const std::string value = w.substr(colon + 1);
    if (kind == "u8") put(std::stoull(value, nullptr, 0), 1);
    if (kind == "u16") put(std::stoull(value, nullptr, 0), 2);
    if (kind == "u32") put(std::stoull(value, nullptr, 0), 4);
    if (kind == "zero") put(0, static_cast<u32>(std::stoul(value)));
    if (kind == "f32") {
      const f32 f = std::stof(value);
      u32 bits = 0;
      std::memcpy(&bits, &f, 4);
      put(bits, 4);
    }
  }
  return out;
}

// Level 2 flies its scene camera along the curve its resource names, the
// camera orbiting the path's frame (type 120); the play field lies on the
// plane z = 0 about the origin. The field's centre stays in the middle of
// the view from the song's start to its end: a flight that leaves the
// field behind shows no ship and no lane.
TEST(DemoFlight, LevelTwosCurveKeepsThePlayFieldInTheMiddleOfTheView) {
  const std::string text = demo_read_file(ZORVANE_DEMO_DESC);
  const std::vector<u8> curve = demo_pack(demo_line_words(text, "item 0x5354524300000001 "));
  ASSERT_GT(curve.size(), 100u);
  SplineTrack track{};
  ASSERT_TRUE(math_spline_track_view(&track, curve.data(), curve.size()));
  // The frame's node: the hierarchy's twelve floats, rows with the
  // translation last.
  std::vector<f32> node;
  for (const std::string& w : demo_line_words(text, "named 0x53544648 ")) {
    if (w.rfind("f32:", 0) == 0) node.push_back(std::stof(w.substr(4)));
  }
  ASSERT_EQ(node.size(), 12u);
  Mat34 base{};
  for (u32 r = 0; r < 3; ++r) base.r[r] = Vec4{node[4 * r], node[4 * r + 1], node[4 * r + 2], node[4 * r + 3]};
  const f32 tan_half = std::tan(0.4f);
  const f32 aspect = 16.0f / 9.0f;
  for (const f32 length : {90.0f, 180.0f, 300.0f}) {
    const u32 n = scene120_sample_count(length);
    std::vector<ScenePathSample> samples(n);
    scene120_path_fill(samples.data(), n, length, base, &track);
    for (f32 t = 0.0f; t <= length; t += 1.0f) {
      const Mat34 view = math_mat34_invert_ortho(scene120_path_camera(samples.data(), n, t));
      const Vec4 p = math_mat34_transform_point(view, Vec4{0.0f, 0.0f, 0.0f, 1.0f});
      ASSERT_GT(p.z, 1.0f) << "length " << length << " at " << t << " s: the field is behind the camera";
      EXPECT_LT(std::fabs(p.x / (p.z * tan_half * aspect)), 0.5f) << "length " << length << " at " << t << " s";
      EXPECT_LT(std::fabs(p.y / (p.z * tan_half)), 0.5f) << "length " << length << " at " << t << " s";
    }
  }
}

}  // namespace
