// Level mode 1's creature in the generated archive: the body's solid is
// closed, convex and wound outwards (the rule refuses one that is not),
// the rows' name words are the game's, every row has a model and the body
// its spread node (the rule refuses a set without), and a level holding the
// description links with every row's model, the body's spread and the
// shapes checked and bound to every row, posed where the body is: the
// intro ray from the body meets its front, and a plain shot from every lane
// meets its solid where the body stands at the shot's step, before, while
// and after it moves back. Set-up reads the body's and the carriers' spinning groups
// and the light record from the level: the draw turns the spinning parts by
// their time in play and hands them to the mesh parts as part matrices, and
// lights 10-13 carry the record. Each row's pool flies its template's shell,
// the row's own model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/anim/collision.h"
#include "engine/assets/dtype.h"
#include "engine/assets/handles.h"
#include "engine/batches/batch_kinds.h"
#include "engine/batches/batch_lights.h"
#include "engine/batches/mesh_parts.h"
#include "engine/core/arena.h"
#include "engine/gfx/model.h"
#include "engine/fx/fx_pools.h"
#include "game/modes/kind1_creature.h"
#include "game/modes/posed_shapes.h"
#include "game/play/game_marks.h"
#include "game/ship/timed_items.h"
#include "game/play/play_view.h"
#include "game/play/song_play.h"
#include "game/ship/ship_host.h"
#include "tests/engine/assets/datatypes_fixture.h"
#include "tools/content/kind1_content.h"
#include "tools/database/adb_writer.h"

namespace {

TEST(Kind1ContentRule, TheSolidIsClosedConvexAndWoundOutwards) {
  std::string error;
  EXPECT_TRUE(content::check_kind1_content(content::kind1_body_mesh(), &error)) << error;
  struct Case {
    void (*mend)(adbw::CollPolygonMesh*);
    const char* why;
  };
  const Case cases[] = {
      {[](adbw::CollPolygonMesh* m) { m->polygons.pop_back(); }, "open"},
      {[](adbw::CollPolygonMesh* m) {
         std::reverse(m->polygons[20].indices.begin(), m->polygons[20].indices.end());
       },
       "winds inwards"},
      {[](adbw::CollPolygonMesh* m) { m->polygons[3].indices[1] = 999; }, "past the solid's"},
      {[](adbw::CollPolygonMesh* m) { m->polygons[3].indices.resize(2); }, "fewer than three"},
      // A quad's second corner moved inside it, half way from its first
      // and third corners' midpoint towards its fourth: a reflex corner.
      {[](adbw::CollPolygonMesh* m) {
         const std::vector<uint16_t>& q = m->polygons[30].indices;
         for (uint32_t k = 0; k < 3; ++k) {
           const float mid = 0.5f * (m->vertices[3u * q[0] + k] + m->vertices[3u * q[2] + k]);
           m->vertices[3u * q[1] + k] = mid + 0.5f * (m->vertices[3u * q[3] + k] - mid);
         }
       },
       "not convex"},
  };
  for (const Case& c : cases) {
    adbw::CollPolygonMesh m = content::kind1_body_mesh();
    c.mend(&m);
    error.clear();
    EXPECT_FALSE(content::check_kind1_content(m, &error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
}

TEST(Kind1ContentRule, TheRowsAreTheGamesRows) {
  for (u32 r = 0; r < kKind1ModelRows; ++r) {
    EXPECT_EQ(kKind1ModelTable[r].group, content::kKind1Group) << r;
    EXPECT_EQ(kKind1ModelTable[r].name, content::kKind1RowNames[r]) << r;
  }
}

class Kind1ContentLevel : public dttest::DataTypes {
 protected:
  void install() override {
    anim_dtype_install();  // the shape lists' check at instantiation
    saved_ = g_ship_host;
    lanes_ = g_play.lane_count;
    g_ship_host = ShipHostOps{};
    g_ship_host.pick_field_point = game_pick_field_point;
    g_ship_host.steps_per_second = [] { return 8.0f; };
    g_ship_host.display_aspect = [] { return 16.0f / 9.0f; };
    g_play.lane_count = 5;
    play_view_defaults();
    game_setup_view_projection();
  }
  void TearDown() override {
    g_ship_host = saved_;
    g_play.lane_count = lanes_;
    dttest::DataTypes::TearDown();
  }
  ShipHostOps saved_{};
  u32 lanes_ = 0;
};

TEST(Kind1ContentRule, EveryRowHasAModelAndTheBodyItsSpreadNode) {
  std::string error;
  EXPECT_TRUE(content::check_kind1_models(content::kind1_model_content(), &error)) << error;
  struct Case {
    void (*change)(content::ModelContentSet*);
    const char* why;
  };
  const Case cases[] = {
      {[](content::ModelContentSet* s) { s->models.pop_back(); }, "row 8: no model"},
      {[](content::ModelContentSet* s) { s->models[0].nodes.pop_back(); }, "spread node"},
      {[](content::ModelContentSet* s) { s->models[0].nodes.back().at[1] = 9.0f; }, "spread node"},
      {[](content::ModelContentSet* s) { s->models.push_back(s->models[1]); }, "given twice"},
      {[](content::ModelContentSet* s) { s->models[0].groups.pop_back(); }, "row 0: no spinning group"},
      {[](content::ModelContentSet* s) { s->models[1].groups[1].bit = 2; }, "row 1: no spinning group"},
  };
  for (const Case& c : cases) {
    content::ModelContentSet set = content::kind1_model_content();
    c.change(&set);
    error.clear();
    EXPECT_FALSE(content::check_kind1_models(set, &error)) << c.why;
    EXPECT_NE(error.find(c.why), std::string::npos) << error;
  }
  EXPECT_EQ(content::kKind1SpreadNode, kKind1SpreadNode);
  EXPECT_EQ(content::kKind1PartIndexWord, kKind1PartIndexWord);
  EXPECT_EQ(content::kKind1LightWord, kKind1LightWord);
}

TEST_F(Kind1ContentLevel, TheCreatureBindsItsModelsSpreadAndShapesWhereTheBodyIs) {
  // The models' palette material comes first, as in the game's description.
  dttest::Level level;
  adbw::MaterialDesc material;
  material.kind = 7;
  level.table2(10, {content::kPaletteMaterial}, {adbw::material(material)}, false, false, 16);
  const content::ModelContentSet models = content::kind1_model_content();
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::kind1_description(models)));
  ASSERT_TRUE(link(level));
  EXPECT_EQ(g_dtype_tally[15].refused, 0u);
  auto* p = static_cast<Kind1SetPiece*>(mem_up_try(&g_arena, sizeof(Kind1SetPiece), 16));
  ASSERT_NE(p, nullptr);
  kind1_setpiece_init(p, nullptr, 0, nullptr, 0);
  const auto* shapes = static_cast<const CollShapeList*>(p->rows[kKind1RowBody].shapes);
  ASSERT_NE(shapes, nullptr);
  EXPECT_EQ(shapes->check, kCollPassed);
  for (u32 r = 0; r < kKind1ModelRows; ++r) EXPECT_EQ(p->rows[r].shapes, shapes) << "one key space, one list: row " << r;
  // Every row's model through its link, and the spread from the body's node.
  for (u32 r = 0; r < kKind1ModelRows; ++r) {
    const u64 key = content::kind1_model_key(content::kKind1RowNames[r]);
    EXPECT_NE(p->rows[r].model, 0u) << r;
    EXPECT_EQ(p->rows[r].model, asset_find_handle(&g_level_scope, static_cast<u32>(key), static_cast<u32>(key >> 32), 15)) << r;
  }
  EXPECT_FLOAT_EQ(p->spread, content::kKind1SpreadHeight);
  // Every row's template is there, and its pool flies the template's shell:
  // the row's own model, along its up axis.
  for (u32 r = 0; r < kKind1ModelRows; ++r) {
    EXPECT_NE(asset_find_handle(&g_level_scope, content::kKind1RowNames[r], content::kKind1TemplateWord, 24), 0u) << r;
    const u8* shells = p->rows[r].pool.shells;
    ASSERT_EQ(fx_shell_count(shells), content::kKind1TemplateShells) << r;
    EXPECT_NE(fx_shell_model(shells, 0), nullptr) << r;
    EXPECT_EQ(static_cast<const void*>(fx_shell_model(shells, 0)), asset_handle_item(p->rows[r].model, 0, &g_level_scope))
        << r;
    EXPECT_EQ(fx_shell_direction(shells, 0).y, content::kKind1ShellSphere[1]) << r;
  }
  EXPECT_EQ(p->shells_bound, kKind1ModelRows * content::kKind1TemplateShells);

  // The intro ray, as a track casts it: from body point (u, 0, 10) along
  // the body's -z, against the shapes posed by the body's frame. At rest it
  // meets the solid's front: at body x = u the surface stands z = 5.5
  // sqrt(1 - (u / 5)^2) before the body's centre (x 1.6 in the view), which
  // is at the far edge of the field (depth 24, view x 22.549): field depth
  // (1 - 1.6 z / 22.549) x 18 + 6 (16.975 at u = 0). The faces cut inside
  // the surface by at most 6 % of its reach (0.45 in depth) and the body
  // wobbles by at most 0.4 body units (0.6).
  const Mat34 body = kind1_body_frame(p, 0.0f);
  const Mat34 ray = math_mat34_mul(body, Mat34{{Vec4{0, 0, 1, 0}, Vec4{0, 1, 0, 0}, Vec4{-1, 0, 0, 0}}});
  u8* const mark = mem_scratch_mark(&g_arena);
  const CollShapeList* posed = setpiece_posed_shapes(shapes, body);
  ASSERT_NE(posed, nullptr);
  for (const f32 u : {0.0f, -3.0f, 3.0f}) {
    f32 depth = 0.0f;
    ASSERT_TRUE(game_pick_field_point(ray, Vec4{-10.0f, 0.0f, u, 1.0f}, &depth, 0, posed)) << u;
    const f32 z = 5.5f * std::sqrt(1.0f - (u / 5.0f) * (u / 5.0f));
    const f32 surface = (1.0f - 1.6f * z / 22.549f) * 18.0f + 6.0f;
    EXPECT_GT(depth, surface - 0.6f) << u;
    EXPECT_LT(depth, surface + 1.05f) << u;
  }
  mem_scratch_restore(&g_arena, mark);
  // Plain shots from every lane meet the body where it is at their step:
  // wobbling at rest (100), on its way back (360) and moved back (600, four
  // steps deeper and 4.5 aside). The hit lies on the body's solid in the
  // body's frame at that step: (x/5)^2 + (y/7.5)^2 + (z/5.5)^2 between the
  // faces' cut (0.94^2) and 1. Shapes left where the body rests would put
  // the later hits far off it.
  for (const f32 step : {100.0f, 360.0f, 600.0f}) {
    for (u32 lane = 0; lane < 5; ++lane) {
      const f32 d = kind1_shot_distance(p, lane, step);
      ASSERT_LT(d, 100.0f) << lane << " at " << step;
      const Mat34 f = kind1_body_frame(p, step);
      const Vec4 hit = stdmode_layout_point(0, d, static_cast<f32>(lane));
      const Vec4 rel{hit.x - f.r[0].w, hit.y - f.r[1].w, hit.z - f.r[2].w, 0.0f};
      // The frame is a rotation times a uniform scale: its inverse is its
      // transpose over the scale squared.
      const Vec4 c0 = math_mat34_column(f, 0);
      const f32 s2 = c0.x * c0.x + c0.y * c0.y + c0.z * c0.z;
      f32 local[3];
      for (u32 i = 0; i < 3; ++i) {
        const Vec4 ci = math_mat34_column(f, i);
        local[i] = (ci.x * rel.x + ci.y * rel.y + ci.z * rel.z) / s2;
      }
      const f32 e = local[0] * local[0] / 25.0f + local[1] * local[1] / 56.25f + local[2] * local[2] / 30.25f;
      EXPECT_GT(e, 0.87f) << lane << " at " << step;
      EXPECT_LT(e, 1.002f) << lane << " at " << step;
    }
  }
}

TEST_F(Kind1ContentLevel, TheSpinningPartsAndTheLightComeFromTheLevel) {
  dttest::Level level;
  adbw::MaterialDesc material;
  material.kind = 7;
  level.table2(10, {content::kPaletteMaterial}, {adbw::material(material)}, false, false, 16);
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::kind1_description(content::kind1_model_content())));
  ASSERT_TRUE(link(level));
  auto* p = static_cast<Kind1SetPiece*>(mem_up_try(&g_arena, sizeof(Kind1SetPiece), 16));
  ASSERT_NE(p, nullptr);
  kind1_setpiece_init(p, nullptr, 0, nullptr, 0);
  EXPECT_EQ(p->body_part, content::kKind1SpinGroup);
  EXPECT_EQ(p->carrier_part, content::kKind1SpinGroup);
  ASSERT_EQ(p->light_from_level, 1u);

  // Lights 10-13: the level's record at the four band levels.
  static f32 bands[4] = {0.125f, 0.25f, 0.5f, 1.0f};
  g_ship_host.spectrum_band = [](u32 i) { return i < 4 ? bands[i] : 0.0f; };
  batch_lights_clear();
  kind1_setpiece_update(p);
  for (u32 i = 0; i < 4; ++i) {
    const LightSource& l = g_batch_lights.source[10 + i];
    EXPECT_EQ(g_batch_lights.level[10 + i], bands[i]) << i;
    const f32 got[19] = {l.colour[0].x, l.colour[0].y, l.colour[0].z, l.colour[0].w, l.colour[1].x,
                         l.colour[1].y, l.colour[1].z, l.colour[1].w, l.colour[2].x, l.colour[2].y,
                         l.colour[2].z, l.colour[2].w, l.colour[3].x, l.colour[3].y, l.colour[3].z,
                         l.colour[3].w, l.t0,          l.t1,          l.width};
    for (u32 v = 0; v < 19; ++v) EXPECT_EQ(got[v], content::kKind1Light[v]) << "light " << 10 + i << " value " << v;
    EXPECT_EQ(l.flag, content::kKind1LightFlag);
  }

  // The body in play since 1 s and carrier 0 since 4 s, drawn at step 80
  // (10 s): each spinning part turned about its z axis by its time in play
  // times its spin rate; carrier 1 is not in play and ends the carriers.
  p->body_trigger.state = kTriggerDone;
  p->body_trigger.time = 1.0f;
  p->carriers[0].trigger.state = kTriggerDone;
  p->carriers[0].trigger.time = 4.0f;
  g_ship_host.song_position = [] { return 80.0f; };
  // Each draw's part matrices as the mesh parts receive them.
  static std::vector<std::vector<Mat34>> parts_seen;
  parts_seen.clear();
  g_kind1_emit = [](u32, u32, const MeshPartsDraw* d) -> u32 {
    parts_seen.emplace_back(d->parts, d->parts + (d->parts != nullptr ? d->part_count : 0));
    return 0;
  };
  kind1_setpiece_draw(p, nullptr);
  g_kind1_emit = batch_emit_mesh_parts;
  EXPECT_EQ(p->counts.spins_turned, 2u);
  EXPECT_EQ(p->counts.parts_posed, 2u);
  // The body's and carrier 0's draws: the hull at rest, the spinning part
  // (group 1) at the draw's turn.
  ASSERT_EQ(parts_seen.size(), 2u);
  const Mat34* spins[2] = {&p->body_spin, &p->carrier_spin[0]};
  const Mat34 rest = math_mat34_identity();
  for (u32 i = 0; i < 2; ++i) {
    ASSERT_EQ(parts_seen[i].size(), content::kKind1SpinGroup + 1u) << i;
    EXPECT_EQ(std::memcmp(&parts_seen[i][0], &rest, sizeof(Mat34)), 0) << i;
    EXPECT_EQ(std::memcmp(&parts_seen[i][content::kKind1SpinGroup], spins[i], sizeof(Mat34)), 0) << i;
  }
  const struct {
    const Mat34* spin;
    f32 angle;
  } turns[] = {{&p->body_spin, 9.0f * p->body_spin_rate}, {&p->carrier_spin[0], 6.0f * p->carriers[0].spin_rate}};
  for (const auto& t : turns) {
    EXPECT_NE(t.angle, 0.0f);
    EXPECT_NEAR(t.spin->r[0].x, std::cos(t.angle), 1e-6f);
    EXPECT_NEAR(t.spin->r[0].y, -std::sin(t.angle), 1e-6f);
    EXPECT_NEAR(t.spin->r[1].x, std::sin(t.angle), 1e-6f);
    EXPECT_NEAR(t.spin->r[1].y, std::cos(t.angle), 1e-6f);
    EXPECT_EQ(t.spin->r[2].z, 1.0f);
  }
  EXPECT_EQ(p->carrier_spin[1].r[0].x, 1.0f) << "carrier 1 is not in play: no turn";

  // The mesh parts by handle: the body row's model resolves in the level
  // and its records reach their kind for one instance at the draw's
  // matrices, the spinning group's record turned about its rest place and
  // the hull's left at rest; a handle that is no model queues nothing.
  struct Seen {
    u16 kind;
    Mat34 world;
    Mat34 current;
    u8 pass_mask;
  };
  static std::vector<Seen> seen;
  static BatchKind any_kind{};
  static const ModelKindOps ops{
      [](u32) { return &any_kind; }, nullptr, nullptr,
      [](BatchKind*, void* context, ModelDrawRecord* first, u32 count, u32, u32) {
        const auto* c = static_cast<const ModelDrawContext*>(context);
        for (u32 i = 0; i < count; ++i)
          seen.push_back({first[i].kind, first[i].world, c->instances[0].current, c->instances[0].pass_mask});
      }};
  const ModelKindOps* kept_ops = g_model_kind_ops;
  g_model_kind_ops = &ops;
  g_mesh_parts = MeshPartsRecord{};
  Mat34 at = math_mat34_identity();
  at.r[0].w = 3.0f;
  at.r[2].w = -7.0f;
  MeshPartsDraw draw{};
  draw.count = 1;
  draw.layer = 247;
  draw.current = draw.previous = at;
  const u32 model = p->rows[kKind1RowBody].model;
  seen.clear();
  const u32 rest_records = batch_emit_mesh_parts(model, 0, &draw);
  const std::vector<Seen> rest_seen = seen;
  ASSERT_GT(rest_records, content::kKind1SpinGroup) << "the hull and the spinning group";
  ASSERT_EQ(rest_seen.size(), rest_records);
  const Mat34 parts[2] = {math_mat34_identity(), p->body_spin};
  draw.parts = parts;
  draw.part_count = 2;
  seen.clear();
  EXPECT_EQ(batch_emit_mesh_parts(model, 0, &draw), rest_records);
  ASSERT_EQ(seen.size(), rest_records);
  for (u32 i = 0; i < rest_records; ++i) {
    EXPECT_EQ(seen[i].kind, 7u) << i;
    EXPECT_EQ(seen[i].pass_mask, 247u) << i;
    EXPECT_EQ(std::memcmp(&seen[i].current, &at, sizeof(Mat34)), 0) << i;
    const Mat34 want = i == content::kKind1SpinGroup ? math_mat34_mul(rest_seen[i].world, p->body_spin) : rest_seen[i].world;
    EXPECT_EQ(std::memcmp(&seen[i].world, &want, sizeof(Mat34)), 0) << i;
  }
  EXPECT_EQ(batch_emit_mesh_parts(p->rows[kKind1RowBody].model + 0x10000u, 0, &draw), 0u) << "not a model item";
  EXPECT_EQ(batch_emit_mesh_parts(model, 99, &draw), 0u) << "no such detail level";
  EXPECT_EQ(g_mesh_parts.calls, 4u);
  EXPECT_EQ(g_mesh_parts.drawn, 2u);
  EXPECT_EQ(g_mesh_parts.empty, 1u);
  EXPECT_EQ(g_mesh_parts.unresolved, 1u);
  EXPECT_EQ(g_mesh_parts.records, 2u * rest_records);
  g_model_kind_ops = kept_ops;
}

}  // namespace

namespace {

// The level modes' marking operation marks the item a key names and
// everything it reaches for the level's group: a row's model key marks
// the model with its geometry and material, each once, with bit level + 1
// and no other bit; a key of nothing marks nothing.
TEST_F(Kind1ContentLevel, TheModesMarkerMarksAKeysItemAndWhatItReaches) {
  dttest::Level level;
  adbw::MaterialDesc material;
  material.kind = 7;
  level.table2(10, {content::kPaletteMaterial}, {adbw::material(material)}, false, false, 16);
  ASSERT_TRUE(adbw::add_description(&level.w, &level.c, content::kind1_description(content::kind1_model_content())));
  ASSERT_TRUE(link(level));
  const AdbHeader* db = g_level_database;
  ASSERT_NE(db, nullptr);
  TypeTable* tables = db->tables.get(db->table_count);
  std::vector<std::vector<u32>> store(db->table_count);
  std::vector<u32*> rows(db->table_count);
  for (u32 t = 0; t < db->table_count; ++t) {
    store[t].assign(tables[t].item_count + 1, 0);
    rows[t] = store[t].data();
  }
  GroupLayoutMasks masks{rows.data(), nullptr};
  const u64 key = content::kind1_model_key(content::kKind1RowNames[kKind1RowBody]);
  const ItemHandle model = asset_find_handle(&g_level_scope, static_cast<u32>(key), static_cast<u32>(key >> 32), 15);
  ASSERT_NE(model, 0u);
  const u64 model_key = asset_handle_key(&g_level_scope, model);
  const u32 marked = game_mark_mode_key(model_key, &masks, 4);
  EXPECT_GT(marked, 1u) << "the model reaches its geometry and material";
  EXPECT_EQ(store[asset_handle_table_index(model)][asset_handle_item_index(model)], 1u << 5);
  u32 set = 0;
  for (const auto& t : store)
    for (const u32 m : t) {
      EXPECT_TRUE(m == 0 || m == 1u << 5) << m;
      set += m != 0 ? 1u : 0u;
    }
  EXPECT_EQ(set, marked);
  EXPECT_EQ(game_mark_mode_key(0x1234567800000000ull, &masks, 4), 0u) << "a key of nothing";
  EXPECT_EQ(game_mark_mode_key(model_key, &masks, 26), 0u) << "past the groups";
}

}  // namespace
