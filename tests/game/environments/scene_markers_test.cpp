// Type 91's markers at the layout hook: a linked level whose database holds
// a type-91 scene resource, its markers (type 122) and the texture names
// the atmosphere presets draw with; the marking sets the level's bit on the
// names of the presets its own markers name, and nothing for a marker of
// another scene or a preset out of range.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <vector>

#include "engine/assets/adb.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/core/arena.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/slots.h"
#include "engine/render/items.h"
#include "game/environments/atmosphere.h"
#include "game/environments/scene91_markers.h"
#include "game/environments/scene91_marks.h"
#include "game/environments/sky_domes.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_host.h"
#include "tests/engine/assets/adb_fixture.h"

namespace {

constexpr u32 kHashMarker = 0xA5BFD7D7u;  // data type 122
constexpr u64 kScene = 0x1D145DC053434E45ull;
constexpr u64 kOtherScene = 0x21280E3053434E45ull;

zvtest::Bytes marker(u32 frame, u8 preset) {
  SceneMarkerRecord m{frame, 0x1234u, 1, preset, 1, 0};
  zvtest::Bytes b(sizeof(m));
  std::memcpy(b.data(), &m, sizeof(m));
  return b;
}

u64 name_key(u16 id) { return kTexNamesB[id - 207]; }

class SceneMarkers : public zvtest::LevelLink {
 protected:
  void link() {
    wadw::ArchiveWriter w;
    adbw::Content c(&w);
    const u32 file = c.data_file("level.bin");
    scenes_ = c.add_records(zvtest::kHashUnknown, file, {kScene, kOtherScene},
                            {zvtest::Bytes(24, 0), zvtest::Bytes(24, 0)});
    // Preset 0 twice in the scene's key space, preset 12 (none) once; the
    // other scene's marker names preset 0 as well.
    c.add_records(kHashMarker, file,
                  {0x1D145DC04D524B30ull, 0x1D145DC04D524B31ull, 0x1D145DC04D524B32ull, 0x21280E304D524B30ull},
                  {marker(0, 0), marker(120, 0), marker(240, kAtmoPresets), marker(0, 0)}, true, 4);
    names_ = c.add_records(zvtest::kHashUnknown + 1, file, {name_key(295), name_key(296), name_key(297)},
                           {zvtest::u64_bytes(1), zvtest::u64_bytes(2), zvtest::u64_bytes(3)});
    // The sky style type 91 draws with: its sphere (291) and a decal (319);
    // the scene file of the first scene's environment (not the other's).
    c.add_records(zvtest::kHashUnknown + 2, file, {name_key(291), name_key(319), name_key(290)},
                  {zvtest::u64_bytes(4), zvtest::u64_bytes(5), zvtest::u64_bytes(6)});
    c.resource("background/mining_station/Mining_Station.ma.pvs_pc", zvtest::Bytes(64, 1));
    ASSERT_TRUE(c.finish()) << c.error();
    ASSERT_TRUE(mount(w));
    asset_link_level();
    ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);
    const AdbHeader* db = g_level_database;
    ASSERT_NE(db, nullptr);
    const TypeTable* tables = db->tables.get(db->table_count);
    bits_.assign(db->table_count, {});
    pointers_.assign(db->table_count, nullptr);
    for (u32 t = 0; t < db->table_count; ++t) {
      bits_[t].assign(tables[t].item_count, 0);
      pointers_[t] = bits_[t].data();
    }
    resource_bits_.assign(g_resource_table.count, 0);
    masks_ = GroupLayoutMasks{pointers_.data(), resource_bits_.data()};
  }
  static ItemHandle handle(u64 key) {
    const AssetHashNode* n = asset_hash_find(key, g_level_scope.hash, &g_level_scope);
    return n != nullptr ? n->handle : 0;
  }
  u32 bits_of(u64 key) {
    const ItemHandle h = handle(key);
    return h != 0 ? bits_[asset_handle_table_index(h)][asset_handle_item_index(h)] : 0xFFFFFFFFu;
  }

  u32 scenes_ = 0, names_ = 0;
  std::vector<std::vector<u32>> bits_;
  std::vector<u32*> pointers_;
  std::vector<u32> resource_bits_;
  GroupLayoutMasks masks_{};
};

TEST_F(SceneMarkers, AScenesMarkersMarkTheirPresetsTexturesForTheLevel) {
  link();
  const SceneMarkerCounts before = g_scene_marker_counts;
  const u32 marked = g_atmo_counts.marked;
  ASSERT_NE(handle(kScene), 0u);
  // Two markers of preset 0 mark its two textures twice; the one past the
  // table is refused; the other scene's marker is not read.
  EXPECT_EQ(scene91_mark_markers(handle(kScene), &masks_, 2), 4u);
  EXPECT_EQ(g_scene_marker_counts.markers, before.markers + 3);
  EXPECT_EQ(g_scene_marker_counts.refused, before.refused + 1);
  EXPECT_EQ(g_atmo_counts.marked, marked + 4);
  EXPECT_EQ(bits_of(name_key(295)), 1u << 3);
  EXPECT_EQ(bits_of(name_key(296)), 1u << 3);
  EXPECT_EQ(bits_of(name_key(297)), 0u) << "no preset names it";
  // The main environment's bit is bit 0; no handle marks nothing.
  EXPECT_EQ(scene91_mark_markers(handle(kOtherScene), &masks_, -1), 2u);
  EXPECT_EQ(bits_of(name_key(295)), (1u << 3) | 1u);
  EXPECT_EQ(scene91_mark_markers(0, &masks_, 2), 0u);
}

// Type 91's further marks: the environment's scene file in the resource
// masks (an environment whose file the archive lacks is counted), the sky
// style's sphere and decal names, and the environment's grading id given
// to the host's asset-id marking.
std::vector<u32> g_graded;
void record_grading(u32 entry, GroupLayoutMasks*, i32 level) {
  g_graded.push_back(entry << 8 | static_cast<u32>(level + 1));
}

TEST_F(SceneMarkers, TypeNinetyOneMarksItsSceneFileSkyStyleAndGrading) {
  link();
  const SceneHostOps saved = g_scene_host;
  g_scene_host.mark_asset_ids = record_grading;
  g_graded.clear();
  const Scene91MarkCounts before = g_scene91_mark_counts;
  const i32 file = asset_resource_id("background", "mining_station/Mining_Station", ".ma.pvs_pc");
  ASSERT_GE(file, 0);
  scene91_mark_extras(handle(kScene), &masks_, 2);
  EXPECT_EQ(resource_bits_[static_cast<u32>(file)], 1u << 3);
  EXPECT_EQ(bits_of(name_key(291)), 1u << 3) << "the style's sphere";
  EXPECT_EQ(bits_of(name_key(319)), 1u << 3) << "a decal of the style";
  EXPECT_EQ(bits_of(name_key(290)), 0u) << "another style's sphere";
  // Singularity: no scene file in the archive, grading 343; the main
  // environment's bit 0.
  scene91_mark_extras(handle(kOtherScene), &masks_, -1);
  EXPECT_EQ(resource_bits_[static_cast<u32>(file)], 1u << 3);
  EXPECT_EQ(bits_of(name_key(291)), (1u << 3) | 1u);
  EXPECT_EQ(g_graded, (std::vector<u32>{340u << 8 | 3u, 343u << 8 | 0u}));
  EXPECT_EQ(g_scene91_mark_counts.scene_files, before.scene_files + 1);
  EXPECT_EQ(g_scene91_mark_counts.missing, before.missing + 1);
  EXPECT_EQ(g_scene91_mark_counts.sky_styles, before.sky_styles + 2);
  EXPECT_EQ(g_scene91_mark_counts.gradings, before.gradings + 2);
  // No resource marks nothing.
  scene91_mark_extras(0, &masks_, 2);
  EXPECT_EQ(g_graded.size(), 2u);
  g_scene_host = saved;
}

// ---- Built markers and their domes --------------------------------------------------------------

// A scene graph stand-in: each node sits at a fixed place with a fixed
// scale, the camera at the origin looking down z; the times asked are kept.
struct MarkerScene {
  std::map<u32, Vec4> nodes;  // xyz and the scale
  std::vector<f32> times;
};
bool marker_sample(void* user, u32 node, f32 t, Mat34* node_matrix, Mat34* camera) {
  auto* scene = static_cast<MarkerScene*>(user);
  scene->times.push_back(t);
  const auto n = scene->nodes.find(node);
  if (n == scene->nodes.end()) return false;
  *node_matrix = math_mat34_identity();
  for (u32 r = 0; r < 3; ++r) {
    (&node_matrix->r[r].x)[r] = n->second.w;
    node_matrix->r[r].w = (&n->second.x)[r];
  }
  *camera = math_mat34_identity();
  return true;
}

class SceneMarkerDomes : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    ASSERT_TRUE(atmo_presets_acquire());
    gfx_command_arena_init();
    set_ = &gfx_get_draw_lists()->set;
    set_->layer_count = kDrawListLayers;
    gfx_layer_bins_clear(set_);
    gfx_command_arena_begin(0);
    g_scene91_marker_counts = Scene91MarkerBuildCounts{};
  }
  void TearDown() override {
    gfx_layer_bins_clear(set_);
    gfx_command_arena_reset();
    atmo_presets_release();
    mem_up_restore(&g_arena, mark_);
  }
  // The domes the layer holds: each payload, in queue order.
  std::vector<const SkyDomePayload*> domes() const {
    std::vector<const SkyDomePayload*> out;
    const DrawListLayer& layer = set_->layers[7];
    for (u32 ref = layer.bins[kItemTypeCommand].head; ref != 0;) {
      const auto* c = gfx_node_at<DrawCommand>(ref);
      ref = c->node.head.next;
      out.push_back(static_cast<const SkyDomePayload*>(c->user));
    }
    return out;
  }
  u8* mark_ = nullptr;
  DrawListSet* set_ = nullptr;
};

// Building: each marker sampled at (frame + 1) / fps, its place, distance,
// direction and apparent size from the sampled matrices; a node the graph
// cannot place and a preset past the table are left out; of two
// overlapping markers the smaller-looking one is marked with the pair's
// reach + 1.
TEST_F(SceneMarkerDomes, MarkersAreSampledAtTheirFramesAndTheSmallerOfAnOverlapIsMarked) {
  MarkerScene scene;
  scene.nodes[1] = Vec4{0.0f, 0.0f, 10.0f, 2.0f};   // value 0.2
  scene.nodes[2] = Vec4{0.0f, 2.0f, 10.0f, 1.0f};   // 0.098: overlaps node 1 (2² × 1.21 < 3²)
  scene.nodes[3] = Vec4{0.0f, 0.0f, -40.0f, 4.0f};  // alone, behind the camera
  const SceneMarkerRecord records[5] = {{29, 1, 1, 0, 0, 0},
                                        {59, 2, 2, 3, 0, 0},
                                        {0, 9, 1, 0, 0, 0},  // no such node
                                        {0, 1, 1, kAtmoPresets, 0, 0},
                                        {119, 3, 3, 5, 0, 0}};
  Scene91Marker out[5];
  ASSERT_EQ(scene91_markers_build(records, 5, 30.0f, marker_sample, &scene, out), 3u);
  EXPECT_EQ(scene.times, (std::vector<f32>{1.0f, 2.0f, 1.0f / 30.0f, 4.0f})) << "the bad preset is never sampled";
  EXPECT_EQ(g_scene91_marker_counts.unplaced, 1u);
  EXPECT_EQ(g_scene91_marker_counts.bad_preset, 1u);
  EXPECT_EQ(out[0].kind, 1u);
  EXPECT_FLOAT_EQ(out[0].centre.z, 10.0f);
  EXPECT_FLOAT_EQ(out[0].centre.w, 2.0f);
  EXPECT_FLOAT_EQ(out[0].direction.z, 1.0f);
  EXPECT_FLOAT_EQ(out[0].direction.w, 10.0f);
  EXPECT_FLOAT_EQ(out[0].value, 0.2f);
  EXPECT_EQ(out[0].overlapped, 0u);
  EXPECT_EQ(out[1].preset, 3u);
  EXPECT_FLOAT_EQ(out[1].direction.w, std::sqrt(104.0f));
  EXPECT_EQ(out[1].overlapped, 1u) << "the smaller-looking of the pair";
  EXPECT_FLOAT_EQ(out[1].overlap, 4.0f);
  EXPECT_EQ(out[2].overlapped, 0u);
  EXPECT_FLOAT_EQ(out[2].direction.z, -1.0f);
  EXPECT_EQ(g_scene91_marker_counts.overlapped, 1u);
  // Just apart: 2.8² × 1.21 = 9.49 is not below 3² = 9.
  scene.nodes[2] = Vec4{0.0f, 2.8f, 10.0f, 1.0f};
  ASSERT_EQ(scene91_markers_build(records, 2, 30.0f, marker_sample, &scene, out), 2u);
  EXPECT_EQ(out[1].overlapped, 0u);
}

// Queueing: a dome per marker whose camera-cut bit (i + 1) is set, around
// the marker with its preset's constants, an overlapped marker's radius
// grown to the pair's; the counter is the draw's.
TEST_F(SceneMarkerDomes, MarkersWhoseBitIsSetQueueTheirPresetsDome) {
  Scene91Marker m[3] = {};
  m[0].centre = Vec4{1.0f, 2.0f, 3.0f, 5.0f};
  m[0].preset = 0;
  m[1].centre = Vec4{-4.0f, 0.0f, 8.0f, 1.0f};
  m[1].preset = 3;
  m[1].overlapped = 1;
  m[1].overlap = 7.0f;
  m[2].centre = Vec4{0.0f, 0.0f, 0.0f, 2.0f};
  u64 drawn = 0;
  DrawListLayer* layer = &set_->layers[7];
  const u8 cut_bits[1] = {0x0B};  // the cut itself, markers 0 and 2
  ASSERT_EQ(scene91_markers_queue_domes(m, 2, cut_bits, layer, 0.5f, &drawn), 1u) << "marker 2 is past n";
  u8 all[1] = {0x0E};  // markers 0, 1 and 2, not the cut
  ASSERT_EQ(scene91_markers_queue_domes(m, 3, all, layer, 0.5f, &drawn), 3u);
  const auto d = domes();
  ASSERT_EQ(d.size(), 4u);
  EXPECT_EQ(d[0]->constants, atmo_preset_get(0));
  EXPECT_FLOAT_EQ(d[0]->matrix.r[0].w, 1.0f);
  EXPECT_FLOAT_EQ(d[0]->matrix.r[1].w, 2.0f);
  EXPECT_FLOAT_EQ(d[0]->matrix.r[2].w, 3.0f);
  EXPECT_FLOAT_EQ(d[0]->matrix.r[1].y, 5.0f);
  EXPECT_FLOAT_EQ(d[0]->colour.x, 0.5f);
  EXPECT_EQ(d[0]->data, &drawn);
  EXPECT_EQ(d[2]->constants, atmo_preset_get(3));
  EXPECT_FLOAT_EQ(d[2]->matrix.r[0].x, 7.0f) << "the overlapped marker's grown radius";
  EXPECT_FLOAT_EQ(d[2]->matrix.r[0].w, -4.0f);
  EXPECT_EQ(g_scene91_marker_counts.domes, 4u);
  // No bits, no domes; a marker of radius 0 queues none.
  const u8 none[1] = {0};
  EXPECT_EQ(scene91_markers_queue_domes(m, 3, none, layer, 1.0f, nullptr), 0u);
  m[0].centre.w = 0.0f;
  EXPECT_EQ(scene91_markers_queue_domes(m, 1, all, layer, 1.0f, nullptr), 0u);
}

}  // namespace
