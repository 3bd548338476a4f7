// Generated models with geometry of their own: the writer's solids, its
// checks, and level mode 3's set piece in the generated archive. Its model
// tables join a level's own, every model links and binds there (none
// refused) to its own geometry, whose index and vertex data hold what the
// geometry names; a skeleton's nodes are found by key at their places;
// song play's set-piece host finds each model by its key, and the arrival
// model's four named parts take the four arrival events' times.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/anim/pose.h"
#include "engine/assets/handles.h"
#include "engine/batches/batch_kinds.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_pools.h"
#include "engine/gfx/dtype_gfx.h"
#include "engine/gfx/model.h"
#include "game/modes/arrival_sequence.h"
#include "game/modes/kind3_assets.h"
#include "game/modes/kind3_figure.h"
#include "game/modes/kind3_parts.h"
#include "game/modes/mode_markers.h"
#include "game/play/arrival_host.h"
#include "game/play/play_view.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/content/credits_glyphs.h"
#include "tools/content/kind1_content.h"
#include "tools/content/kind3_models.h"
#include "tools/content/model_content.h"
#include "tools/content/tutor_models.h"
#include "tools/database/adb_records.h"
#include "tools/database/adb_writer.h"
#include "tools/dds/dds_writer.h"

namespace {

using dttest::Level;

class Kind3Models : public dttest::DataTypes {
 protected:
  void TearDown() override {
    g_setpiece_ops = SetPieceOps{};
    dttest::DataTypes::TearDown();
  }
};

content::Solid solid(content::SolidShape shape, float s0, float s1, float s2, uint8_t axis = 1) {
  content::Solid s;
  s.shape = shape;
  s.size[0] = s0;
  s.size[1] = s1;
  s.size[2] = s2;
  s.at[0] = 1.0f;
  s.at[1] = -2.0f;
  s.at[2] = 0.5f;
  s.axis = axis;
  return s;
}

// Each solid's box about its place, its triangles closed (every index a
// vertex), and in the lit format every normal of unit length.
TEST(ModelContentSolids, EachSolidFillsItsBoxWithUnitNormals) {
  using content::SolidShape;
  struct Case {
    content::Solid s;
    float half[3];
  };
  const Case cases[] = {
      {solid(SolidShape::Box, 0.5f, 1.0f, 2.0f), {0.5f, 1.0f, 2.0f}},
      {solid(SolidShape::Sphere, 0.75f, 0, 0), {0.75f, 0.75f, 0.75f}},
      {solid(SolidShape::Capsule, 0.5f, 1.5f, 0, 2), {0.5f, 0.5f, 2.0f}},
      {solid(SolidShape::Cylinder, 1.0f, 0.25f, 0, 0), {0.25f, 1.0f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.s.shape));
    content::BuiltGeometry lit, coloured;
    ASSERT_TRUE(content::model_content_build({c.s}, content::VertexFormat::Lit, &lit));
    ASSERT_TRUE(content::model_content_build({c.s}, content::VertexFormat::Coloured, &coloured));
    EXPECT_EQ(lit.vertices.size(), 44u * lit.vertex_count);
    EXPECT_EQ(coloured.vertices.size(), 16u * coloured.vertex_count);
    ASSERT_EQ(lit.indices.size() % 3, 0u);
    for (uint16_t i : lit.indices) EXPECT_LT(i, lit.vertex_count);
    for (int k = 0; k < 3; ++k) {
      EXPECT_NEAR(lit.box_centre[k], c.s.at[k], 1e-5f);
      EXPECT_NEAR(lit.box_half[k], c.half[k], 1e-5f);
    }
    for (uint32_t v = 0; v < lit.vertex_count; ++v) {
      float n[3];
      std::memcpy(n, lit.vertices.data() + 44 * v + 12, 12);
      EXPECT_NEAR(n[0] * n[0] + n[1] * n[1] + n[2] * n[2], 1.0f, 1e-5f);
    }
  }
  content::BuiltGeometry none;
  EXPECT_FALSE(content::model_content_build({}, content::VertexFormat::Lit, &none));
}

// The solid-coloured sets (the credits' glyphs, level modes 1 and 3) are
// written in the palette format with the palette material, whose source the
// uber kind serves: no vertex colour element. Every vertex of every solid
// reads, at its texture coordinates, texels of the solid's own colour in
// the palette texture, whichever of the four texels a filtered read takes;
// a colour missing from the palette refuses the set.
TEST(ModelContentPalette, SolidColouredSetsReadTheirColoursFromThePalette) {
  ddsw::Bytes palette;
  std::string error;
  ASSERT_TRUE(ddsw::palette(&palette, &error)) << error;
  uint32_t width = 0, height = 0;
  std::memcpy(&height, palette.data() + 12, 4);
  std::memcpy(&width, palette.data() + 16, 4);
  ASSERT_EQ(palette.size(), ddsw::kHeaderBytes + 4u * width * height);
  auto texel = [&](int x, int y) {
    const uint8_t* t = palette.data() + ddsw::kHeaderBytes + 4 * (static_cast<uint32_t>(y) * width + static_cast<uint32_t>(x));
    return uint32_t{t[0]} | uint32_t{t[1]} << 8 | uint32_t{t[2]} << 16 | uint32_t{t[3]} << 24;
  };
  struct Case {
    const char* what;
    content::ModelContentSet set;
  };
  const Case cases[] = {
      {"credits glyphs", content::credits_glyph_models()},
      {"level mode 1", content::kind1_model_content()},
      {"level mode 3", content::kind3_model_content()},
      {"tutorial pointers", content::tutor_model_content()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.set.format, content::VertexFormat::Palette);
    EXPECT_EQ(c.set.material, content::kPaletteMaterial);
    EXPECT_TRUE(content::check_model_content(c.set, "palette", &error)) << error;
    uint32_t solids = 0;
    for (const content::ModelContent& m : c.set.models) {
      for (const content::ModelGroup& g : m.groups) {
        for (const content::Solid& s : g.solids) {
          content::BuiltGeometry b;
          ASSERT_TRUE(content::model_content_build({s}, c.set.format, &b));
          ASSERT_EQ(b.vertices.size(), 20u * b.vertex_count);
          for (uint32_t v = 0; v < b.vertex_count; ++v) {
            float uv[2];
            std::memcpy(uv, b.vertices.data() + 20 * v + 12, 8);
            const int x = static_cast<int>(std::floor(uv[0] * static_cast<float>(width) - 0.5f));
            const int y = static_cast<int>(std::floor(uv[1] * static_cast<float>(height) - 0.5f));
            ASSERT_TRUE(x >= 0 && y >= 0 && x + 1 < static_cast<int>(width) && y + 1 < static_cast<int>(height));
            for (int k = 0; k < 4; ++k) ASSERT_EQ(texel(x + (k & 1), y + (k >> 1)), s.colour) << std::hex << s.colour;
          }
          ++solids;
        }
      }
    }
    EXPECT_GT(solids, 0u);
  }
  content::ModelContentSet off = content::kind3_model_content();
  off.models[0].groups[0].solids[0].colour = 0xFF123456u;
  EXPECT_FALSE(content::check_model_content(off, "palette", &error));
  EXPECT_NE(error.find("0xFF123456 is not in the model palette"), std::string::npos) << error;
  content::BuiltGeometry refused;
  EXPECT_FALSE(content::model_content_build(off.models[0].groups[0].solids, off.format, &refused));
}

TEST(ModelContentRule, TwiceGivenKeysEmptyModelsBadNodesAndUnmatchedPartsAreRefused) {
  using content::ModelContent;
  using content::ModelContentSet;
  std::string error;
  EXPECT_TRUE(content::check_kind3_models(content::kind3_model_content(), &error)) << error;
  const content::Solid box = solid(content::SolidShape::Box, 1, 1, 1);
  struct Case {
    void (*change)(ModelContentSet*, const content::Solid&);
    const char* why;
  };
  const Case cases[] = {
      {[](ModelContentSet* s, const content::Solid&) { s->models.push_back(s->models[0]); }, "given twice"},
      {[](ModelContentSet* s, const content::Solid&) { s->models.push_back(ModelContent{0x12345678u, {}, {}, 0}); },
       "no mesh"},
      {[](ModelContentSet* s, const content::Solid&) { s->models[0].groups.push_back(content::ModelGroup{}); },
       "has no solid"},
      {[](ModelContentSet* s, const content::Solid& b) { s->models[0].groups.push_back(content::ModelGroup{32, {b}, {}, 0}); },
       "switch bit 32"},
      {[](ModelContentSet* s, const content::Solid&) { s->models[0].nodes = {{7, 0, {0, 0, 0}}}; },
       "has no earlier parent"},
      {[](ModelContentSet* s, const content::Solid&) { s->models[0].nodes = {{7, -1, {0, 0, 0}}, {7, 0, {0, 0, 0}}}; },
       "node 0x7 given twice"},
      {[](ModelContentSet* s, const content::Solid&) { s->models.back().groups[1].bit = 4; }, "arrival parts"},
  };
  for (const Case& c : cases) {
    ModelContentSet set = content::kind3_model_content();
    c.change(&set, box);
    error.clear();
    EXPECT_FALSE(content::check_kind3_models(set, &error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

// A model's own geometry, as the model's bind left it: the geometry record
// that its table names is the item of its own key, and that item's index
// and vertex data hold the sizes it gives.
void expect_own_geometry(const ModelAsset* model, const content::ModelContentSet& set, const content::ModelContent& m) {
  ASSERT_NE(model, nullptr);
  ASSERT_EQ(model->geometry_count, m.groups.size());
  const ArenaRef<u8>* table = model->geometries.get(model->geometry_count);
  ASSERT_NE(table, nullptr);
  for (u32 g = 0; g < model->geometry_count; ++g) {
    RecordRef geometry, second, data;
    ASSERT_TRUE(dtype_resolve_record(&g_level_scope, content::model_content_geometry_key(m.name, set.family, g), 14, &geometry));
    EXPECT_EQ(table[g].get(1), geometry.data) << "the model's geometry " << g << " is its own";
    const ItemHandle h = dtype_resolve(&g_level_scope, content::model_content_geometry_key(m.name, set.family, g), 14);
    ASSERT_TRUE(dtype_record(dttest::table_at(asset_handle_table_index(h)), 1, asset_handle_item_index(h), &second));
    EXPECT_EQ(second.get<u64>(0), content::model_content_declaration_key(set.family, set.format));
    EXPECT_TRUE(dtype_resolve_record(&g_level_scope, second.get<u64>(0), kDtypeDeclaration, &data));
    content::BuiltGeometry built;
    ASSERT_TRUE(content::model_content_build(m.groups[g].solids, set.format, &built));
    const u32 index_bytes = geometry.get<u32>(28);
    EXPECT_EQ(index_bytes, 2u * built.indices.size());
    EXPECT_EQ(index_bytes, 6u * geometry.get<u16>(0)) << "three indices per triangle";
    ASSERT_TRUE(dtype_resolve_record(&g_level_scope, second.get<u64>(16), 13, &data));
    ASSERT_TRUE(data.has(0, index_bytes));
    EXPECT_EQ(std::memcmp(data.data, built.indices.data(), index_bytes), 0);
    ASSERT_TRUE(dtype_resolve_record(&g_level_scope, content::model_content_vertices_key(m.name, set.family, g), 12, &data));
    ASSERT_TRUE(data.has(0, built.vertices.size()));
    EXPECT_EQ(std::memcmp(data.data, built.vertices.data(), built.vertices.size()), 0);
  }
}

// The level's own triangle model comes first, as the game's description's
// does; the generated tables join it.
TEST_F(Kind3Models, EveryModelOfTheJoinedTablesLinksToItsOwnGeometryAndTheSetPieceFindsIt) {
  Level level;
  adbw::MaterialDesc m;
  m.kind = 7;
  level.table2(10, {content::kKind3ModelMaterial}, {adbw::material(m)}, false, false, 16);
  const u64 triangle_geometry = 0x47454F4D00000001ull;
  adbw::GeometryDesc g;
  g.bounds = {1, 1, 1, 1};
  level.table2(14, {triangle_geometry}, {adbw::geometry(g)}, false, false, 16);
  adbw::ModelDesc own;
  own.materials = {content::kKind3ModelMaterial};
  own.geometries = {triangle_geometry};
  own.meshes = {{0, 0, 0, -1}};
  level.table2(15, {0x4D4F444C00000001ull}, {adbw::model(own)}, false, false, 16);
  // A named entry of the level's own, so that the generated hierarchy's
  // index is not the first.
  level.c.database().add_named(0x44454D4F, {1, 2, 3, 4});

  // A rigged model of the writer beside the set piece's: a root, two
  // numbered nodes hashed from a seed under it, and one under the second.
  content::ModelContentSet set = content::kind3_model_content();
  content::ModelContent rigged;
  rigged.name = 0x52494731u;
  rigged.groups.push_back(content::ModelGroup{0, {solid(content::SolidShape::Capsule, 0.5f, 1.0f, 0, 2)}, {}, 0});
  const u32 seed = 0x5EED0001u;
  rigged.nodes = {{0x424F4459u, -1, {0.0f, 0.5f, 0.0f}},
                  {content::model_node_hash("01", seed), 0, {1.0f, 0.5f, 2.0f}},
                  {content::model_node_hash("02", seed), 0, {-1.0f, 0.5f, 2.0f}},
                  {0xCE76C999u, 2, {-1.0f, 1.5f, 4.0f}, 0.5f},
                  {0xDF0EC91Du, 3, {-1.0f, 2.5f, 5.0f}, 0.25f}};
  set.models.push_back(rigged);
  std::string error;
  ASSERT_TRUE(content::check_model_content(set, "test", &error)) << error;
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::kind3_model_description(set)));
  ASSERT_TRUE(link(level));
  EXPECT_EQ(g_dtype_tally[15].refused, 0u);
  EXPECT_EQ(g_dtype_tally[15].done, 1u + set.models.size());

  play_arrival_host_install();
  for (const content::ModelContent& d : set.models) {
    SCOPED_TRACE(d.name);
    u32 item = 0;
    const ModelAsset* model = play_setpiece_model(content::kind3_model_key(d.name), &item);
    expect_own_geometry(model, set, d);
  }
  // The skeleton: each node by its key {hash, model name}, at its place.
  u32 item = 0;
  const ModelAsset* model = play_setpiece_model(content::kind3_model_key(rigged.name), &item);
  ASSERT_NE(model, nullptr);
  for (const content::ModelNode& n : rigged.nodes) {
    const ItemHandle h = dtype_resolve(&g_level_scope, content::model_content_node_key(rigged.name, n.hash), kAnyType);
    ASSERT_NE(h, 0u) << std::hex << n.hash;
    Mat34 at;
    ASSERT_TRUE(anim_node_model_matrix(dtype_aux_index(&g_level_scope, h), model, &at));
    EXPECT_NEAR(at.r[0].w, n.at[0], 1e-5f);
    EXPECT_NEAR(at.r[1].w, n.at[1], 1e-5f);
    EXPECT_NEAR(at.r[2].w, n.at[2], 1e-5f);
    EXPECT_NEAR(at.r[1].y, std::cos(n.turn), 1e-6f);
    EXPECT_NEAR(at.r[2].y, std::sin(n.turn), 1e-6f) << "turned about the first axis";
  }
  EXPECT_EQ(dtype_resolve(&g_level_scope, content::model_content_node_key(rigged.name, content::model_node_hash("03", seed)), kAnyType),
            0u);

  // Every model the draw and the marker name is there.
  for (const u64 key : kKind3PreloadKeyList) {
    if (static_cast<u32>(key >> 32) == kKind3ExtraItem || static_cast<u32>(key) != content::kKind3Family) continue;
    EXPECT_NE(play_setpiece_model(key, &item), nullptr) << std::hex << key;
  }
  for (const Kind3LimbRow& row : kKind3LimbTable) {
    EXPECT_NE(play_setpiece_model(asset_key(row.model_key[0], row.model_key[1]), &item), nullptr);
  }

  // The arrival events' first bits 0, 3, 5 and 2 are the parts "000" to
  // "003": each part shows at its event's lead before the arrival.
  rand_state_fixed_start(&g_frame.random);
  UpwardScope keep;
  ArrivalSequence seq{};
  seq_build(&kMode3ArrivalSequence, &seq, math_mat34_identity(), 10.0f);
  EXPECT_EQ(seq.model, play_setpiece_model(kMode3ArrivalModelKey, &item));
  ASSERT_EQ(seq.part_count, 4);
  const f32 times[4] = {9.9f, 9.8f, 9.7f, 9.6f};
  for (u32 p = 0; p < 4; ++p) EXPECT_FLOAT_EQ(seq.parts[p].time, times[p]) << "part " << p;
}

// Level mode 3's asset block measured on the generated skeletons and
// boxes: every node found, and each measure the one the content gives.
TEST_F(Kind3Models, TheSetPieceMeasuresItsNodesLengthsAndBoxesOnTheGeneratedModels) {
  Level level;
  adbw::MaterialDesc m;
  m.kind = 7;
  level.table2(10, {content::kKind3ModelMaterial}, {adbw::material(m)}, false, false, 16);
  const content::ModelContentSet set = content::kind3_model_content();
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::kind3_model_description(set)));
  ASSERT_TRUE(link(level));
  // Every key the preload marker names is an item of the level.
  for (const u64 key : kKind3PreloadKeyList) EXPECT_NE(dtype_resolve(&g_level_scope, key, kAnyType), 0u) << std::hex << key;
  play_arrival_host_install();
  kind3_assets_resolve();
  const Kind3Assets& a = kind3_assets();
  EXPECT_EQ(a.nodes_missing, 0u);
  EXPECT_EQ(a.nodes_found, 1u + 1u + 4u * 4u + 13u - 1u + 36u + 2u);
  for (u32 i = 0; i < 13; ++i) EXPECT_STREQ(kKind3PartNodeNames[i], content::kKind3PartNodeNames[i]);
  const Kind3Tuning& t = a.measures;
  EXPECT_FLOAT_EQ(t.body_node[1], 1.5f);
  EXPECT_NEAR(t.body_throw, 3.0f, 1e-5f);
  for (u32 i = 0; i < kKind3Limbs; ++i) {
    SCOPED_TRACE(i);
    EXPECT_FLOAT_EQ(t.hang[i][0], kKind3Tuning.hang[i][0]);
    EXPECT_FLOAT_EQ(t.hang[i][2], kKind3Tuning.hang[i][2]);
    EXPECT_FLOAT_EQ(t.q3[i][2], kKind3Tuning.q3[i][2]);
    EXPECT_NEAR(t.reach[i], std::hypot(t.q3[i][1], t.q3[i][2]), 1e-5f) << "R = |Q3|";
    EXPECT_NEAR(t.throw_length[i], kKind3Tuning.throw_length[i], 1e-5f);
    EXPECT_NEAR(t.q2[i][1], kKind3Tuning.q2[i][1], 1e-5f);
    EXPECT_NEAR(t.stowed[i], kKind3Tuning.stowed[i], 1e-5f) << "the bind turn of Q2";
  }
  const Kind3PartNodes& p = a.parts;
  EXPECT_NEAR(p.chain_lengths[0], 0.9f, 1e-5f);
  EXPECT_NEAR(p.chain_lengths[1], 0.7f, 1e-5f);
  EXPECT_FLOAT_EQ(p.mid[3][1], -1.2f);
  EXPECT_FLOAT_EQ(p.spin[4][0], -0.6f);
  EXPECT_FLOAT_EQ(p.spin[4][2], 2.4f);
  EXPECT_FLOAT_EQ(a.shapes.body_half[2], 2.5f);
  EXPECT_FLOAT_EQ(a.shapes.small_half[0], 0.4f);
  // Without the host's lookups every measure keeps its stand-in, counted.
  g_setpiece_ops = SetPieceOps{};
  kind3_assets_resolve();
  EXPECT_EQ(kind3_assets().nodes_found, 0u);
  EXPECT_EQ(kind3_assets().nodes_missing, 1u + 1u + 4u * 4u + 13u - 1u + 36u + 2u);
  EXPECT_FLOAT_EQ(kind3_assets().measures.reach[0], kKind3Tuning.reach[0]);
}

// What the host's mesh-parts draw handed the batch kinds.
struct Kind3MeshSeen {
  std::vector<Mat34> worlds;  // each record's matrix, in record order
  Mat34 current{};
  Mat34 previous{};
  u32 instances = 0;
};
Kind3MeshSeen g_kind3_mesh_seen;
BatchKind g_kind3_mesh_kind;

// The host draws a generated model's mesh parts for one instance at the
// current and previous transforms, each part at its node's pose: the named
// nodes at the matrices given (the spin part's vanes on its twelve numbered
// nodes, a limb's outer part on its Q3 node), the others at rest; a name
// the model lacks is counted and its node stays at rest.
TEST_F(Kind3Models, TheHostDrawsTheMeshPartsWithTheirNamedNodesPosed) {
  Level level;
  adbw::MaterialDesc m;
  m.kind = 7;
  level.table2(10, {content::kKind3ModelMaterial}, {adbw::material(m)}, false, false, 16);
  const content::ModelContentSet set = content::kind3_model_content();
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::kind3_model_description(set)));
  ASSERT_TRUE(link(level));
  static const ModelKindOps kSeen = {
      .find = [](u32) { return &g_kind3_mesh_kind; },
      .draw_plain = nullptr,
      .draw_animated = nullptr,
      .draw_records =
          [](BatchKind*, void* context, ModelDrawRecord* first, u32 count, u32, u32) {
            const auto* c = static_cast<const ModelDrawContext*>(context);
            if (c != nullptr && c->count > 0) {
              g_kind3_mesh_seen.current = c->instances[0].current;
              g_kind3_mesh_seen.previous = c->instances[0].previous;
              g_kind3_mesh_seen.instances = c->count;
            }
            for (u32 i = 0; i < count; ++i) g_kind3_mesh_seen.worlds.push_back(first[i].world);
          },
  };
  const ModelKindOps* saved = g_model_kind_ops;
  g_model_kind_ops = &kSeen;
  play_arrival_host_install();
  Mat34 current = math_mat34_identity();
  current.r[0].w = 5.0f;
  Mat34 previous = math_mat34_identity();
  previous.r[0].w = 4.0f;
  auto same = [](const Mat34& a, const Mat34& b) {
    for (u32 r = 0; r < 3; ++r) {
      for (f32 d : {a.r[r].x - b.r[r].x, a.r[r].y - b.r[r].y, a.r[r].z - b.r[r].z, a.r[r].w - b.r[r].w}) {
        if (std::fabs(d) > 1e-5f) return false;
      }
    }
    return true;
  };
  // The spin part: the disc at the root, a vane on each numbered node.
  u32 item = 0;
  const ModelAsset* spin = play_setpiece_model(content::kind3_model_key(kKind3SpinModel), &item);
  ASSERT_NE(spin, nullptr);
  u32 hashes[kKind3SpinNodes + 1];
  Mat34 nodes[kKind3SpinNodes + 1];
  for (u32 n = 0; n < kKind3SpinNodes; ++n) {
    const char name[3] = {static_cast<char>('0' + (n + 1) / 10), static_cast<char>('0' + (n + 1) % 10), 0};
    hashes[n] = kind3_node_hash(name, kKind3SpinModel);
    nodes[n] = math_mat34_mul(math_mat34_from_translation(math_vec4(kKind3PartNodes.spin[n][0], kKind3PartNodes.spin[n][1],
                                                                    kKind3PartNodes.spin[n][2], 1.0f)),
                              math_mat34_from_angle(0.1f * static_cast<f32>(n + 1)));
  }
  hashes[kKind3SpinNodes] = 0x12345678u;  // a node it lacks
  nodes[kKind3SpinNodes] = math_mat34_identity();
  g_kind3_mesh_seen = Kind3MeshSeen{};
  const u32 missing = g_setpiece_counts.nodes_missing;
  const u32 queued = g_setpiece_ops.draw_mesh_parts(nullptr, spin, current, previous, hashes, nodes, kKind3SpinNodes + 1);
  EXPECT_EQ(g_setpiece_counts.nodes_missing, missing + 1);
  ASSERT_EQ(queued, 1u + kKind3SpinNodes);
  ASSERT_EQ(g_kind3_mesh_seen.worlds.size(), 1u + kKind3SpinNodes);
  EXPECT_EQ(g_kind3_mesh_seen.instances, 1u);
  EXPECT_TRUE(same(g_kind3_mesh_seen.current, current));
  EXPECT_TRUE(same(g_kind3_mesh_seen.previous, previous));
  EXPECT_TRUE(same(g_kind3_mesh_seen.worlds[0], math_mat34_identity())) << "the disc at the root";
  for (u32 n = 0; n < kKind3SpinNodes; ++n) EXPECT_TRUE(same(g_kind3_mesh_seen.worlds[1 + n], nodes[n])) << n;
  // Without named nodes every part stands at its rest.
  g_kind3_mesh_seen = Kind3MeshSeen{};
  g_setpiece_ops.draw_mesh_parts(nullptr, spin, current, previous, nullptr, nullptr, 0);
  ASSERT_EQ(g_kind3_mesh_seen.worlds.size(), 1u + kKind3SpinNodes);
  EXPECT_NEAR(g_kind3_mesh_seen.worlds[1].r[0].w, kKind3PartNodes.spin[0][0], 1e-5f);
  EXPECT_NEAR(g_kind3_mesh_seen.worlds[1].r[0].x, 1.0f, 1e-6f) << "unturned";
  // A limb: the capsule at the root, its outer part on the Q3 node.
  const ModelAsset* limb = play_setpiece_model(content::kind3_model_key(0x655CB05Du), &item);
  ASSERT_NE(limb, nullptr);
  const u32 q3 = kKind3LimbQ3Node;
  const Mat34 second = math_mat34_rotation_x_offset(std::sin(0.7f), std::cos(0.7f), math_vec4(0.0f, 1.0f, 5.9f, 1.0f));
  g_kind3_mesh_seen = Kind3MeshSeen{};
  EXPECT_EQ(g_setpiece_ops.draw_mesh_parts(nullptr, limb, current, previous, &q3, &second, 1), 2u);
  ASSERT_EQ(g_kind3_mesh_seen.worlds.size(), 2u);
  EXPECT_TRUE(same(g_kind3_mesh_seen.worlds[1], second));
  g_model_kind_ops = saved;
}

// The collision models: the body's key and the small parts' key each lead,
// through their shape links, to a checked shape list whose solid is the
// model's box; a pick along the view's depth meets its near face, and one
// that passes above it misses.
class Kind3Collision : public Kind3Models {
 protected:
  void install() override {
    anim_dtype_install();  // the shape lists' check at instantiation
    play_view_defaults();
    game_setup_view_projection();
  }
};

// The arrival effect's pool is made on the main model's effect item: its
// shell flies the main model; the record names the item.
TEST_F(Kind3Collision, TheArrivalPoolFliesTheMainModelsEffectItemShell) {
  Level level;
  adbw::MaterialDesc m;
  m.kind = 7;
  level.table2(10, {content::kKind3ModelMaterial}, {adbw::material(m)}, false, false, 16);
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::kind3_model_description(content::kind3_model_content())));
  ASSERT_TRUE(link(level));
  EXPECT_EQ(g_dtype_tally[24].refused, 0u);
  play_arrival_host_install();
  auto* sp3 = static_cast<SetPiece3*>(mem_up_try(&g_arena, sizeof(SetPiece3), 16));
  ASSERT_NE(sp3, nullptr);
  std::memset(static_cast<void*>(sp3), 0, sizeof(*sp3));
  kind3_modifiers_construct(sp3);
  kind3_setpiece_setup(sp3, 0.0f, 5, 0);
  EXPECT_EQ(g_kind3_effects.definition, kKind3ArrivalEffectKey);
  EXPECT_EQ(g_kind3_effects.found, 1u);
  EXPECT_EQ(g_kind3_effects.shells, 1u);
  const u8* shells = sp3->entity.arrival_pool.shells;
  ASSERT_EQ(fx_shell_count(shells), 1u);
  u32 item = 0;
  const ModelAsset* main_model = play_setpiece_model(content::kind3_model_key(kKind3MainModel), &item);
  ASSERT_NE(main_model, nullptr);
  EXPECT_EQ(fx_shell_model(shells, 0), main_model);
  EXPECT_EQ(fx_shell_direction(shells, 0).y, 1.0f);
}

TEST_F(Kind3Collision, TheBodyAndTheSmallPartsPickAgainstTheirCollisionModels) {
  Level level;
  adbw::MaterialDesc m;
  m.kind = 7;
  level.table2(10, {content::kKind3ModelMaterial}, {adbw::material(m)}, false, false, 16);
  const content::ModelContentSet set = content::kind3_model_content();
  std::string error;
  ASSERT_TRUE(content::check_kind3_models(set, &error)) << error;
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::kind3_model_description(set)));
  ASSERT_TRUE(link(level));
  play_arrival_host_install();
  kind3_assets_resolve();
  const Kind3Assets& a = kind3_assets();
  EXPECT_EQ(a.shapes_found, 2u);
  EXPECT_EQ(a.shapes_missing, 0u);
  ASSERT_NE(a.body_shapes, nullptr);
  ASSERT_NE(a.part_shapes, nullptr);
  EXPECT_EQ(kind3_body_shapes(), a.body_shapes);
  struct Case {
    const void* shapes;
    float y;      // the ray's height over the model's centre
    bool hit;
    float front;  // the near face's view depth
  };
  const Case cases[] = {
      {a.body_shapes, 0.0f, true, -content::kKind3BodyHalf[0]},
      {a.body_shapes, 0.9f * content::kKind3BodyHalf[1], true, -content::kKind3BodyHalf[0]},
      {a.body_shapes, 1.1f * content::kKind3BodyHalf[1], false, 0.0f},
      {a.part_shapes, 0.0f, true, -content::kKind3PartHalf[0]},
      {a.part_shapes, 0.5f, false, 0.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.y);
    // From farther along the view's depth the hit stays on the face.
    for (const float shift : {0.0f, 7.5f}) {
      Mat34 ray = math_mat34_identity();
      ray.r[0].w = -20.0f - shift;
      ray.r[1].w = c.y;
      f32 depth = -1.0f;
      EXPECT_EQ(game_pick_field_point(ray, Vec4{0, 0, 0, 1}, &depth, 0, c.shapes), c.hit);
      if (c.hit) {
        EXPECT_NEAR(depth, game_view_to_field(0, c.front), 1e-3f);
      }
    }
  }
}

}  // namespace
