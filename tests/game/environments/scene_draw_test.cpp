// The scene draw emitters: what each queues (a pass-variant node of kind 6
// or 22 at its layer, with its callback), the turn and quarter turn of the
// placement, the model nodes' words and the cursor they give back, the
// band's columns and strip, and each callback's call stream on the stand-in
// device, register by register against its ProShade manifest row
// (shaders/proshade.fam), in the colour pass and under a depth pass's pair.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "engine/batches/material_item.h"
#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/family.h"
#include "engine/gfx/gfx.h"
#include "engine/gfx/model.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/item_types.h"
#include "engine/render/procedural.h"
#include "game/environments/scene_draw.h"
#include "tests/engine/gfx/fixture.h"
#include "tests/engine/gfx/model_fixture.h"
#include "tests/support/manifest_rows.h"

namespace {

namespace shh = plat::harness;

testfam::ManifestRow scene_draw_row(u32 perm) {
  return testfam::manifest_row(std::string(ZV_SHADERS_DIR) + "/proshade.fam", perm);
}

// The registers a draw's snapshot shows, vertex or pixel.
std::set<u32> scene_draw_shown(const shh::GfxSnapshot& s, bool vertex) {
  std::set<u32> out;
  for (const auto& c : s.constants) {
    if (c.vertex != vertex) continue;
    for (u32 r = 0; r < c.count; ++r) out.insert(c.first + r);
  }
  return out;
}

const f32* scene_draw_reg(const shh::GfxSnapshot& s, bool vertex, u32 r) {
  for (const auto& c : s.constants) {
    if (c.vertex == vertex && c.first <= r && r < c.first + c.count) return &c.values[4 * (r - c.first)];
  }
  return nullptr;
}

class SceneDrawTest : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    g_scene_draw_counts = SceneDrawCounts{};
    gfx_pass_stack_init();
    gfx_state_caches_init();
    gfx_command_arena_init();
    tex_slots_init(kFirstDynamicSlot);
    perm_register_proshade();
    tex_builtin_white_create();
    ProjectionParams pp{1.0f, 16.0f / 9.0f, 0.5f, 2000.0f, 0, 0, 1, 1, 1, 0, 0};
    gfx_camera_set(math_mat34_identity(), &camera_, pp);
    gfx_camera_stack_begin(&camera_);
    set_.layer_count = 8;
    gfx_layer_bins_clear(&set_);
    gfx_command_arena_begin(0);
    gfx_dev()->BeginScene();
    shh::violations_reset();
  }
  void TearDown() override {
    EXPECT_TRUE(shh::undeclared_violations().empty());
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    for (GpuBuffer* b : vbs_) gfx_vb_release(b);
    for (GpuBuffer* b : ibs_) gfx_ib_release(b);
    gfx_camera_stack_end();
    gfx_command_arena_reset();
    g_builtin_white_entry = TextureEntry{};
    gfx_families_clear();
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  DrawListLayer* layer() { return &set_.layers[7]; }
  // The commands of the layer's bin 5, in queueing order.
  std::vector<const SceneDrawCommand*> commands() {
    std::vector<const SceneDrawCommand*> out;
    for (u32 ref = layer()->bins[kItemTypePassVariant].head; ref != 0;) {
      const auto* c = gfx_node_at<SceneDrawCommand>(ref);
      out.push_back(c);
      ref = c->node.head.next;
    }
    return out;
  }
  // A geometry record of one triangle of `format` (its stride), indexed or
  // not, written into the model's first geometry.
  void give_mesh(ModelAsset* model, u32 format, u32 stride, bool indexed) {
    auto* v = static_cast<u8*>(mem_up_take(&g_arena, 3 * stride, 4));
    std::memset(v, 0, 3 * stride);
    auto* source = static_cast<BufferCopySource*>(mem_up_take(&g_arena, sizeof(BufferCopySource), 4));
    *source = BufferCopySource{{0}, ArenaRef<u8>::of(v), 3 * stride};
    GpuBuffer* vb = gfx_vb_create(3 * stride, gfx_restore_from_copy, source);
    ASSERT_NE(vb, nullptr);
    vbs_.push_back(vb);
    auto* streams = static_cast<u32*>(mem_up_take(&g_arena, 20, 4));
    std::memset(streams, 0, 20);
    streams[0] = 1;
    streams[1] = static_cast<u32>(reinterpret_cast<u8*>(vb) - g_arena.base);
    const u32 list = static_cast<u32>(reinterpret_cast<u8*>(streams) - g_arena.base);
    auto* m = reinterpret_cast<BatchMesh*>(model->geometries.get(1)[0].get(sizeof(BatchMesh)));
    *m = BatchMesh{};
    m->primitive_count = 1;
    m->primitive_type = D3DPT_TRIANGLELIST;
    m->vertex_format = static_cast<u8>(format);
    m->flags = indexed ? 1 : 0;
    for (f32& s : m->scale) s = 1.0f;
    std::memcpy(m->links, &list, 4);
    if (indexed) {
      GpuBuffer* ib = gfx_ib_create(3, nullptr, nullptr);
      ASSERT_NE(ib, nullptr);
      ibs_.push_back(ib);
      void* data = nullptr;
      ASSERT_TRUE(ib->ib->Lock(0, 6, &data, 0) >= 0 && data != nullptr);
      const u16 tri[3] = {0, 1, 2};
      std::memcpy(data, tri, sizeof(tri));
      ib->ib->Unlock();
      const u32 ref = static_cast<u32>(reinterpret_cast<u8*>(ib) - g_arena.base);
      std::memcpy(m->links + 8, &ref, 4);
    }
  }
  // A model of one mesh and one material whose bytes 4 and 5 are the
  // vertex formats.
  ModelAsset* model(u32 word0, u8 format4, u8 format5) {
    modeltest::Desc d;
    d.meshes = {ModelMesh{0, 0, 0, -1, 0}};
    d.materials = {modeltest::Material{1, 0, word0}};
    ModelAsset* m = modeltest::build(d);
    u8* material = m->materials.get(1)[0].get(kModelMaterialBytes);
    material[4] = format4;
    material[5] = format5;
    return m;
  }
  // Runs a command's callback as type 5's draw does under a pass kind: the
  // pair the pass makes, its permutation's shaders and declaration, then
  // the callback; the draw's snapshot (empty when it drew nothing).
  shh::GfxSnapshot run(const SceneDrawCommand* c, u32 pass_kind) {
    u32 a = 0, b = 0;
    rend_pass_variant_pair(c, pass_kind, &a, &b);
    const ShaderFamily* family = gfx_family(1);
    EXPECT_NE(family, nullptr);
    const u32 perm = scene_word_permutation(b);
    if (family == nullptr || perm >= family->permutation_count) return {};
    const ShaderPermutation* p = &family->permutations[perm];
    IDirect3DVertexDeclaration9** decl = gfx_perm_slot_of(p, scene_word_format(b));
    EXPECT_TRUE(decl != nullptr && *decl != nullptr) << "permutation " << perm << " format " << scene_word_format(b);
    if (decl == nullptr || *decl == nullptr) return {};
    gfx_dev()->SetVertexDeclaration(*decl);
    gfx_bind_shader_pair(p);
    const size_t before = shh::gfx_snapshot_count(0);
    c->callback(p, decl, a, b, c->user);
    const auto shots = shh::gfx_snapshot_view(0);
    return shots.size() > before ? shots.back() : shh::GfxSnapshot{};
  }
  // Every register the row declares was sent and nothing else.
  static void expect_row(const shh::GfxSnapshot& s, u32 perm, const char* what) {
    const testfam::ManifestRow row = scene_draw_row(perm);
    EXPECT_TRUE(s.undeclared_vs.empty()) << what << ": " << s.undeclared_vs.size() << " undeclared vertex registers";
    EXPECT_TRUE(s.undeclared_ps.empty()) << what << ": " << s.undeclared_ps.size() << " undeclared pixel registers";
    EXPECT_EQ(scene_draw_shown(s, true), row.vs) << what;
    EXPECT_EQ(scene_draw_shown(s, false), row.ps) << what;
  }

  u8* mark_ = nullptr;
  RenderCamera camera_{};
  DrawListSet set_{};
  std::vector<GpuBuffer*> vbs_, ibs_;
};

// ---- The command and the placement ----------------------------------------------------------------

void scene_draw_noop(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void*) {}

TEST_F(SceneDrawTest, TheCommandIsATypeFiveNodeOfKindSixOrTwentyTwo) {
  struct Case {
    u8 two;
    u16 kind;
  };
  int user = 0;
  const Vec4 sphere{1.0f, 2.0f, 3.0f, 40.0f};
  const Mat34 box = modeltest::translation(5.0f, 6.0f, 7.0f);
  for (const Case c : {Case{255, 6}, Case{0, 22}, Case{12, 22}}) {
    gfx_layer_bins_clear(&set_);
    const SceneDrawCommand* cmd =
        scene_push_draw_cmd(layer(), sphere, 249, 0x11u, 0x22u, 10, 7, c.two, scene_draw_noop, &user, box);
    ASSERT_NE(cmd, nullptr);
    EXPECT_EQ(layer()->bins[kItemTypePassVariant].count, 1u) << "bin 5 only";
    EXPECT_EQ(layer()->bins[kItemTypeCommand].count, 0u);
    EXPECT_EQ(cmd->node.head.flags, c.kind) << "second byte " << u32{c.two};
    EXPECT_EQ(cmd->node.head.order, 249);
    EXPECT_EQ(cmd->node.head.depth, 16);
    EXPECT_EQ(cmd->a, 0x11u);
    EXPECT_EQ(cmd->b, 0x22u);
    EXPECT_EQ(cmd->format, 10);
    EXPECT_EQ(cmd->permutation_odd, 7);
    EXPECT_EQ(cmd->permutation_two, c.two);
    EXPECT_EQ(cmd->callback, &scene_draw_noop);
    EXPECT_EQ(cmd->user, &user);
    EXPECT_EQ(0, std::memcmp(&cmd->node.sphere, &sphere, sizeof(sphere)));
    EXPECT_EQ(0, std::memcmp(&cmd->node.box, &box, sizeof(box)));
  }
  EXPECT_EQ(scene_push_draw_cmd(nullptr, sphere, 249, 0, 0, 0, 0, 255, scene_draw_noop, nullptr, box), nullptr);
  EXPECT_EQ(g_scene_draw_counts.refused, 1u);
}

// The turn's rotation-and-scale has no translation, so the product that
// keeps the placement's translation equals the full product at every
// definition and clock; the quarter turn sends y to -z and z to y.
TEST_F(SceneDrawTest, TheTurnCarriesNoTranslationAndTheQuarterTurnLiftsZ) {
  const SceneTurnHeader* defs[] = {&kSceneSkyShell.turn, &kSceneLitModel.turn, &kSceneCloudRing.turn,
                                   &kSceneGround.turn};
  Mat34 placement = modeltest::translation(10.0f, -20.0f, 30.0f);
  placement.r[0].y = 0.25f;
  for (const SceneTurnHeader* d : defs) {
    for (f32 clock : {0.0f, 17.0f, 2400.0f}) {
      const SceneTurnState turn{0.5f, clock};
      const Mat34 t = scene_turn_matrix(*d, turn);
      EXPECT_EQ(t.r[0].w, 0.0f);
      EXPECT_EQ(t.r[1].w, 0.0f);
      EXPECT_EQ(t.r[2].w, 0.0f);
      const Mat34 got = scene_turn_scale(*d, turn, placement);
      const Mat34 want = math_mat34_mul(placement, t);
      for (u32 r = 0; r < 3; ++r) {
        EXPECT_NEAR(got.r[r].x, want.r[r].x, 1e-3f);
        EXPECT_NEAR(got.r[r].y, want.r[r].y, 1e-3f);
        EXPECT_NEAR(got.r[r].z, want.r[r].z, 1e-3f);
        EXPECT_NEAR(got.r[r].w, want.r[r].w, 1e-3f);
      }
      // The angle is wrapped: k cos a and k sin a of a in [-pi, pi].
      const f32 a = std::atan2(t.r[0].z, t.r[0].x);
      EXPECT_NEAR(std::remainder(a - (0.5f + d->rate * clock), 2.0f * 3.14159265f), 0.0f, 1e-3f);
    }
  }
  const Mat34 q = scene_quarter_turn(math_mat34_identity());
  const Vec4 y = math_mat34_transform_vector(q, Vec4{0.0f, 1.0f, 0.0f, 0.0f});
  const Vec4 z = math_mat34_transform_vector(q, Vec4{0.0f, 0.0f, 1.0f, 0.0f});
  EXPECT_NEAR(y.z, -1.0f, 1e-6f);
  EXPECT_NEAR(z.y, 1.0f, 1e-6f);
}

// ---- Emitters -------------------------------------------------------------------------------------

TEST_F(SceneDrawTest, EachEmitterQueuesAtItsLayerWithItsCallback) {
  ModelAsset* m = model(0, 10, 10);
  give_mesh(m, 10, 8, false);
  const SceneTurnState turn{0.0f, 1.0f};
  const TextureEntry* textures[2] = {&g_builtin_white_entry, &g_builtin_white_entry};
  const u32 words[13] = {};
  SceneGroundState ground{};
  scene_ground_init(&ground, kSceneGround, 1.0f, 12345u);
  const Mat34 id = math_mat34_identity();
  scene_sky_emit(id, turn, layer(), kSceneSkyLayer, &kSceneSkyShell, kSceneSkyShell.set_a, 1.0f,
                 Vec4{0.0f, 1.0f, 0.0f, 0.0f});
  scene_cloud_emit(id, turn, layer(), kSceneCloudLayer, &kSceneCloudRing, m, textures, 0.5f, 1.0f);
  scene_ground_emit(ground, id, turn, layer(), kSceneGroundLayer, &kSceneGround, m, words);
  EXPECT_EQ(scene_model_emit(id, layer(), kSceneModelLayer, m, Vec4{1, 1, 1, 1}, kSceneLitModel.a, kSceneLitModel.b),
            1u);
  scene_band_emit(id, layer(), kSceneBandLayer, Vec4{1, 1, 1, 1}, SceneBandDef{0.0f, 1.0f, 0.5f, 1.0f});
  const auto got = commands();
  ASSERT_EQ(got.size(), 5u);
  const DrawCommandFn sky = scene_sky_draw;
  const struct {
    u8 order;
    DrawCommandFn callback;
    u32 permutation;
  } want[5] = {{250, sky, 11}, {253, scene_cloud_draw, 13}, {254, scene_ground_draw, 12},
               {249, scene_model_draw, 9}, {248, scene_band_draw, 10}};
  for (u32 i = 0; i < 5; ++i) {
    EXPECT_EQ(got[i]->node.head.order, want[i].order) << i;
    EXPECT_EQ(got[i]->callback, want[i].callback) << i;
    EXPECT_EQ(scene_word_permutation(got[i]->b), want[i].permutation) << i;
    EXPECT_EQ(got[i]->b & (1u << 26), 1u << 26) << i;
    EXPECT_EQ(got[i]->node.box.r[0].x, 1e30f) << "unbounded";
    EXPECT_EQ(got[i]->node.box.r[2].z, 1e30f);
  }
  EXPECT_EQ(got[4]->format, kSceneBandPermutationByte);
  // Nothing at an intensity not above 0, nor for a model without nodes.
  gfx_layer_bins_clear(&set_);
  EXPECT_EQ(scene_cloud_emit(id, turn, layer(), 253, &kSceneCloudRing, m, textures, 0.0f, 1.0f), nullptr);
  EXPECT_EQ(scene_cloud_emit(id, turn, layer(), 253, &kSceneCloudRing, m, textures, -1.0f, 1.0f), nullptr);
  modeltest::Desc empty;
  EXPECT_EQ(scene_model_emit(id, layer(), 249, modeltest::build(empty), Vec4{}, 0, 0), 0u);
  EXPECT_EQ(layer()->bins[kItemTypePassVariant].count, 0u);
}

// A fixture node's words: A drops bits 4-18 of the material's word 0 for the
// caller's; B puts byte 4 in the format field and selects ProShade
// permutation 9, the format bytes landing nowhere else (no texture slot). Its pass bytes: byte 5 as the other
// passes' format, permutation 0 for depth, no shadow pass (kind 6).
TEST_F(SceneDrawTest, AModelNodesWordsAndPassBytes) {
  ModelAsset* m = model(0xFFFFFFFFu, 0x0A, 0x08);
  u8* material = m->materials.get(1)[0].get(kModelMaterialBytes);
  material[6] = 0x33;
  material[7] = 0x12;
  give_mesh(m, 10, 8, false);
  ASSERT_EQ(scene_model_emit(math_mat34_identity(), layer(), 249, m, Vec4{}, 0x00030010u, 0u), 1u);
  const SceneDrawCommand* c = commands().front();
  EXPECT_EQ(c->a, 0xFFFB001Fu);
  EXPECT_EQ(c->b, 0x04245000u);
  EXPECT_EQ(scene_word_permutation(c->b), 9u);
  EXPECT_EQ(scene_word_format(c->b), 0x0Au);
  EXPECT_EQ(c->format, 0x08);
  EXPECT_EQ(c->permutation_odd, 0);
  EXPECT_EQ(c->permutation_two, 255);
  EXPECT_EQ(c->node.head.flags, kSceneCmdKind);
}

// The node records are scratch above the upward cursor: every emit gives
// the cursor back, with or without room for the commands.
TEST_F(SceneDrawTest, TheUpwardCursorIsBackAfterEveryModelEmit) {
  modeltest::Desc d;
  d.meshes = {ModelMesh{0, 0, 0, -1, 0}, ModelMesh{0, 0, 0, -1, 0}, ModelMesh{0, 0, 0, -1, 0}};
  ModelAsset* m = modeltest::build(d);
  const u8* up = g_arena.up;
  u64 queued = 0;
  for (u32 frame = 0; frame < 1000; ++frame) {
    gfx_command_arena_begin(frame);
    gfx_layer_bins_clear(&set_);
    queued += scene_model_emit(math_mat34_identity(), layer(), 249, m, Vec4{}, 0, 0);
    ASSERT_EQ(g_arena.up, up) << "frame " << frame;
  }
  EXPECT_EQ(queued, 3000u);
  // A full command arena refuses the records; the cursor still comes back.
  while (gfx_command_take(4096, 16) != nullptr) {
  }
  while (gfx_command_take(16, 16) != nullptr) {
  }
  EXPECT_EQ(scene_model_emit(math_mat34_identity(), layer(), 249, m, Vec4{}, 0, 0), 0u);
  EXPECT_EQ(g_arena.up, up);
}

TEST_F(SceneDrawTest, TheGroundStartsFromOneParkMillerStep) {
  SceneGroundState s{};
  SceneGroundDef d = kSceneGround;
  d.start_low = 2.0f;
  d.start_high = 6.0f;
  scene_ground_init(&s, d, 33.0f, 1000u);
  EXPECT_NEAR(s.start, rand_park_miller(1001.0f) * 4.0f * 4.656612873e-10f + 2.0f, 1e-5f);
  EXPECT_EQ(s.clock, 33.0f);
  RandState rs;
  rand_state_from_seed(&rs, 1000u);
  u32 w[2];
  rand_fill_u32(w, &rs, 2);
  EXPECT_FLOAT_EQ(s.fraction[0], static_cast<f32>(w[0]) * 2.3283064e-10f);
  EXPECT_FLOAT_EQ(s.fraction[1], static_cast<f32>(w[1]) * 2.3283064e-10f);
}

// ---- Band columns and strip ---------------------------------------------------------------------------

TEST_F(SceneDrawTest, BandColumnsAreHeldBetweenThreeAnd255) {
  const f32 step = kSceneBandStep;
  struct Case {
    f32 span;
    u32 columns;
  } cases[] = {{0.0f, 3}, {0.5f * step, 3}, {step, 3}, {9.8f * step, 10}, {10.4f * step, 11},
               {253.8f * step, 254}, {255.0f * step, 255}, {300.0f * step, 255}, {1e9f, 255}};
  for (const Case& c : cases) EXPECT_EQ(scene_band_columns(1.0f, 1.0f + c.span, step), c.columns) << c.span / step;
  EXPECT_EQ(scene_band_columns(0.0f, NAN, step), 3u);
}

// The strip's indices: 2(n + 1)(R - 1) + 2(R - 2); the draw is a strip of
// count - 2 triangles whose last index is the grid's last vertex.
TEST_F(SceneDrawTest, TheBandStripCoversItsGridToTheLastVertex) {
  const SceneBandDef def{0.0f, 11.7f * kSceneBandStep, 0.2f, 0.2f + 6.6f * kSceneBandStep};
  ASSERT_NE(scene_band_emit(math_mat34_identity(), layer(), 248, Vec4{1, 0.5f, 0.25f, 1}, def), nullptr);
  const u32 n = scene_band_columns(def.longitude_low, def.longitude_high, kSceneBandStep);
  const u32 rows = scene_band_columns(def.latitude_low, def.latitude_high, kSceneBandStep);
  ASSERT_EQ(n, 12u);
  ASSERT_EQ(rows, 7u);
  const SceneGridCounts counts = scene_grid_counts(rows, n);
  EXPECT_EQ(counts.vertices, 7u * 13u);
  EXPECT_EQ(counts.indices, 2u * 13u * 6u + 2u * 5u);
  EXPECT_EQ(counts.indices, (n + 2) * (rows - 1) * 2 - 2);
  const shh::GfxSnapshot s = run(commands().front(), 0);
  EXPECT_EQ(s.primitive, D3DPT_TRIANGLESTRIP);
  EXPECT_TRUE(s.indexed);
  EXPECT_EQ(s.primitives, counts.indices - 2);
  EXPECT_EQ(s.vertices, counts.vertices);
  const std::span<const u8> ib = shh::gfx_buffer_view(g_dynamic_rings.ib);
  u16 last = 0;
  ASSERT_GE(ib.size(), 2u * (s.start_index + counts.indices));
  std::memcpy(&last, ib.data() + 2u * (s.start_index + counts.indices - 1), 2);
  EXPECT_EQ(last, counts.vertices - 1);
  EXPECT_EQ(g_scene_draw_counts.bands, 1u);
}

// ---- Call streams --------------------------------------------------------------------------------------

// Each callback's permutation: every register its row declares and nothing
// else, in the colour pass (9-13) and under a depth pass's pair (the model
// and the band: the plain branch, permutation 0).
TEST_F(SceneDrawTest, EachPermutationSendsOnlyWhatItsRowDeclares) {
  ModelAsset* lit = model(0, 10, 10);
  give_mesh(lit, 10, 8, true);
  ModelAsset* clouds = model(0, 12, 12);
  give_mesh(clouds, 12, 12, true);
  ModelAsset* ground = model(0, 10, 10);
  give_mesh(ground, 10, 8, true);
  scene_prepare_perms_model(lit);
  EXPECT_GE(scene_prepare_perms_cloud(clouds), 1u) << "permutation 13 has no slot for format 12 until prepared";
  EXPECT_EQ(scene_prepare_perms_cloud(clouds), 0u) << "only empty slots are filled";
  scene_prepare_perms_ground(ground);
  // The textures the callers' materials bind before the callbacks.
  for (u32 stage = 0; stage < 3; ++stage) gfx_bind_texture_stage(&g_builtin_white_entry, stage);
  const TextureEntry* textures[2] = {&g_builtin_white_entry, &g_builtin_white_entry};
  const u32 words[13] = {};
  // A tile's corner under the camera, which looks along the ground.
  const SceneGroundState gs{0.0f, 0.0f, {0.0f, 0.0f}};
  const SceneTurnState turn{0.0f, 3.0f};
  const Mat34 id = math_mat34_identity();
  scene_sky_emit(id, turn, layer(), 250, &kSceneSkyShell, kSceneSkyShell.set_a, 1.0f, Vec4{0.3f, 0.8f, 0.2f, 0.0f});
  scene_cloud_emit(id, turn, layer(), 253, &kSceneCloudRing, clouds, textures, 1.0f, 2.0f);
  scene_ground_emit(gs, id, turn, layer(), 254, &kSceneGround, ground, words);
  scene_model_emit(id, layer(), 249, lit, Vec4{0.5f, 0.25f, 1.0f, 1.0f}, kSceneLitModel.a, kSceneLitModel.b);
  scene_band_emit(id, layer(), 248, Vec4{1, 1, 1, 1}, SceneBandDef{0.0f, 1.0f, 0.5f, 1.0f});
  const auto c = commands();
  ASSERT_EQ(c.size(), 5u);
  const char* names[5] = {"sky", "clouds", "ground", "model", "band"};
  for (u32 i = 0; i < 5; ++i) {
    const u32 perm = scene_word_permutation(c[i]->b);
    const shh::GfxSnapshot s = run(c[i], 0);
    ASSERT_NE(s.primitives, 0u) << names[i] << " drew nothing";
    expect_row(s, perm, names[i]);
  }
  // The model's colour and the band's world rows where the rows name them.
  const shh::GfxSnapshot model_shot = run(c[3], 0);
  const f32* colour = scene_draw_reg(model_shot, false, 2);
  ASSERT_NE(colour, nullptr);
  EXPECT_EQ(colour[1], 0.25f);
  // Under a depth pass the pair selects permutation 0: c0-c3 and c224 only.
  for (u32 i : {3u, 4u}) {
    u32 a = 0, b = 0;
    rend_pass_variant_pair(c[i], 1, &a, &b);
    EXPECT_EQ(scene_word_permutation(b), 0u) << names[i];
    const shh::GfxSnapshot s = run(c[i], 1);
    ASSERT_NE(s.primitives, 0u) << names[i];
    expect_row(s, 0, names[i]);
    EXPECT_EQ(scene_draw_shown(s, true), (std::set<u32>{0, 1, 2, 3, 224})) << names[i];
    EXPECT_TRUE(scene_draw_shown(s, false).empty()) << names[i];
  }
  EXPECT_EQ(g_scene_draw_counts.sky_shells, 1u);
  EXPECT_EQ(g_scene_draw_counts.clouds, 1u);
  EXPECT_EQ(g_scene_draw_counts.grounds, 1u);
  EXPECT_EQ(g_scene_draw_counts.model_nodes, 3u);
  EXPECT_EQ(g_scene_draw_counts.bands, 2u);
}

// The sky shell's ring mesh: segments vertex rows of rings + 1 vertices, a
// strip over (rings + 2)(segments - 1) 2 - 2 indices; PS c2 white.
TEST_F(SceneDrawTest, TheSkyShellDrawsItsRingMeshAsOneStrip) {
  ASSERT_NE(scene_sky_emit(math_mat34_identity(), SceneTurnState{}, layer(), 250, &kSceneSkyShell,
                           kSceneSkyShell.set_a, 0.5f, Vec4{0.0f, 1.0f, 0.0f, 0.0f}),
            nullptr);
  const shh::GfxSnapshot s = run(commands().front(), 0);
  EXPECT_EQ(s.primitive, D3DPT_TRIANGLESTRIP);
  EXPECT_EQ(s.vertices, 24u * 19u);
  EXPECT_EQ(s.primitives, (18u + 2u) * (24u - 1u) * 2u - 2u - 2u);
  const f32* white = scene_draw_reg(s, false, 2);
  ASSERT_NE(white, nullptr);
  for (u32 k = 0; k < 4; ++k) EXPECT_EQ(white[k], 1.0f);
  // The shell's record for the ground tiles, filled at registration.
  scene96_sky_register();
  EXPECT_FLOAT_EQ(g_scene96_sky_record[8], 1.0015f * 1.0015f - 1.0f);
  EXPECT_FLOAT_EQ(g_scene96_sky_record[15], 1.0f / 1.5f);
}

}  // namespace
