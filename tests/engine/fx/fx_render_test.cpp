// The particle renderer on the stand-in device: windows cut into index
// ranges and calls, the constants each permutation declares, constants
// only on a change of definition, the same particles whichever way time
// went, the guarded inputs, and the buffers after a device reset.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <vector>

#include "engine/core/arena.h"
#include "engine/fx/fx_family.h"
#include "engine/fx/fx_keys.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_packets.h"
#include "tests/engine/fx/fx_test_presets.h"
#include "engine/fx/fx_render.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "tests/engine/gfx/fixture.h"

namespace {

namespace fxh = plat::harness;
constexpr f64 kFxRenderInf = std::numeric_limits<f64>::infinity();

// The drawn record of one call: its primitive count and the registers the
// window sets (c7, c9, c10).
struct FxDrawnCall {
  u32 primitives;
  bool indexed;
  Vec4 seed, batch, emit;
};

class FxRenderTest : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    g_fx_buffers = FxBuffers{};
    gfx_pass_stack_init();
    gfx_state_caches_init();
    gfx_item_types_clear();
    gfx_command_arena_init();
    tex_slots_init(kFirstDynamicSlot);
    ASSERT_NE(fx_family_register(), nullptr);
    fx_buffers_create();
    fx_noise_init(7);
    fx_formats_create();
    ASSERT_TRUE(fx_list_register());
    fxtest_presets_init();
    ProjectionParams pp{1.0f, 4.0f / 3.0f, 0.5f, 500.0f, 0, 0, 1, 1, 1, 0, 0};
    Mat34 eye = math_mat34_identity();
    eye.r[2].w = -20.0f;
    gfx_camera_set(eye, &camera_, pp);
    gfx_camera_stack_begin(&camera_);
    GpuTexture* t = tex_create_from_rows(TextureDescription{4, 4, 1, 16, D3DFMT_A8R8G8B8}, texels_);
    ASSERT_NE(t, nullptr);
    entry_ = TextureEntry{0xFFFF, kNoSlot, ArenaRef<TextureHead>::of(&t->head), SamplerWord{kDefaultSamplerWord, 0, 4, 4, 1, 0}};
    // A stream of points with its own rate block.
    def_ = fxtest_lane_b;
    def_.bytes[kEmitPacketBlocks] = kEmitBlockRate;
    emit_def_compile(&def_);
    bind(def_);
    gfx_dev()->BeginScene();
    fxh::violations_reset();
    counts_ = g_fx_render_counts;
  }
  void TearDown() override {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    gfx_camera_stack_end();
    gfx_command_arena_reset();
    gfx_item_types_clear();
    g_fx_buffers = FxBuffers{};
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  void bind(const EmitterDef& d) { tex_slot_bind(emit_def_u32(&d, offsetof(EmitterFields, texture_out)) & 0x7FF, &entry_, 0, 0); }
  EmitPacketNode* packet(const EmitterDef& d, f64 time, f64 start = -1.0) {
    EmitPacketNode* p = emit_packet_begin(math_mat34_identity(), &d, 5, time);
    if (p != nullptr && start >= 0.0) p->window_start = start;
    return p;
  }
  // Draws the records as one run of the permutation; the calls it made.
  std::vector<FxDrawnCall> draw(u32 perm, std::initializer_list<const void*> records) {
    std::vector<DrawItem> items;
    for (const void* r : records) items.push_back(DrawItem{gfx_node_ref(r), perm, 0, 0, 0, 0});
    const size_t before = fxh::gfx_snapshot_count(0);
    fx_render_callback(fx_list_bin(), perm, items.data(), static_cast<u32>(items.size()));
    std::vector<FxDrawnCall> calls;
    const auto snaps = fxh::gfx_snapshot_view(0);
    for (size_t i = before; i < snaps.size(); ++i) {
      FxDrawnCall c{snaps[i].primitives, snaps[i].indexed, {}, {}, {}};
      for (const auto& k : snaps[i].constants) {
        if (!k.vertex) continue;
        auto at = [&](u32 reg, Vec4* out) {
          if (reg >= k.first && reg < k.first + k.count) std::memcpy(out, &k.values[4 * (reg - k.first)], 16);
        };
        at(kFxRegSeed, &c.seed);
        at(kFxRegBatch, &c.batch);
        at(kFxRegEmit, &c.emit);
      }
      calls.push_back(c);
    }
    return calls;
  }
  static u8 perm_of(const EmitterDef& d) { return d.bytes[offsetof(EmitterFields, perm_base)]; }
  static EmitterFields fields(const EmitterDef& d) { return emit_def_load(&d); }
  void set_rate(EmitterDef* d, f32 rate) {
    emit_def_set_f32(d, kEmitRate, rate);
    emit_def_compile(d);
  }

  u8* mark_ = nullptr;
  u32 texels_[16] = {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                     0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                     0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu};
  RenderCamera camera_{};
  TextureEntry entry_{};
  EmitterDef def_{};
  FxRenderCounts counts_{};
};

// ---- Windows -----------------------------------------------------------------------------------

TEST(FxWindowTable, CutsWindowsIntoIndexRanges) {
  // r = 10 per second over a ring of 4 seconds (n = 40), budget 64.
  const f32 rate[5] = {10.0f, 4.0f, 0.1f, 0.0f, 1.0f};
  const f32 zero_rate[5] = {0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
  const f32 nan_rate[5] = {NAN, NAN, NAN, 0.0f, 1.0f};
  struct Case {
    const char* what;
    f64 start, end, time;
    const f32* rate;
    f32 budget;
    bool drawable;
    f64 base;
    u32 first, last, seed;
  };
  const Case cases[] = {
      {"2.5 periods back: from the period holding the start", 10.0, kFxRenderInf, 20.0, rate, 64, true, 8.0, 20, 120, 80 % 64},
      {"a start on a boundary", 8.0, kFxRenderInf, 9.05, rate, 64, true, 8.0, 0, 11, 16},
      {"the window end cuts the span", 8.0, 8.5, 9.0, rate, 64, true, 8.0, 0, 5, 16},
      {"first below 1 starts at 0", 8.05, kFxRenderInf, 9.0, rate, 64, true, 8.0, 0, 10, 16},
      {"first >= last draws nothing", 9.0, 9.0, 9.0, rate, 64, false, 8.0, 0, 0, 0},
      {"negative start wraps into the period below", -1.0, kFxRenderInf, 1.0, rate, 64, true, -4.0, 30, 50, 24},
      {"rate 0", 8.0, kFxRenderInf, 9.0, zero_rate, 64, false, 0, 0, 0, 0},
      {"rate not a number", 8.0, kFxRenderInf, 9.0, nan_rate, 64, false, 0, 0, 0, 0},
      {"budget 0", 8.0, kFxRenderInf, 9.0, rate, 0, false, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FxWindow w = fx_window(c.start, c.end, c.time, c.rate, c.budget);
    EXPECT_EQ(w.drawable, c.drawable);
    if (!c.drawable) continue;
    EXPECT_DOUBLE_EQ(w.base, c.base);
    EXPECT_EQ(w.first, c.first);
    EXPECT_EQ(w.last, c.last);
    EXPECT_EQ(w.seed_base, c.seed);
  }
}

TEST_F(FxRenderTest, CallsCarryAtMostOneBatchEach) {
  // 40000 points in one window: rate 40000 per second for one second.
  EmitterDef d = def_;
  set_rate(&d, 40000.0f);
  EmitPacketNode* p = packet(d, 1.0, 0.0);
  ASSERT_NE(p, nullptr);
  emit_packet_set_rate(p, 40000.0f);
  const auto calls = draw(perm_of(d), {p});
  ASSERT_EQ(calls.size(), 3u);
  const u32 sizes[3] = {16384, 16384, 7232};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(calls[i].primitives, sizes[i]);
    EXPECT_EQ(calls[i].batch.y, 16384.0f * static_cast<f32>(i)) << "c9 carries the call's first index";
  }
  EXPECT_EQ(g_fx_render_counts.indices - counts_.indices, 40000u);
  EXPECT_TRUE(fxh::undeclared_violations().empty());
}

TEST_F(FxRenderTest, QuadsDrawInRunsOf256) {
  // The first quad permutation of the key table.
  u32 quad_perm = kParticlePermutations;
  for (u32 i = 0; i < kParticlePermutations && quad_perm == kParticlePermutations; ++i) {
    const FxKeyPlan plan = fx_key_plan(kParticleKeyTable.rows[i].low, kParticleKeyTable.rows[i].high);
    if (plan.quads != 0 && plan.path_layout == 0) quad_perm = i;
  }
  ASSERT_LT(quad_perm, kParticlePermutations);
  EmitterDef d = def_;
  set_rate(&d, 600.0f);
  EmitPacketNode* p = packet(d, 1.0, 0.0);
  emit_packet_set_rate(p, 600.0f);
  const auto calls = draw(quad_perm, {p});
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(calls[0].indexed);
  EXPECT_EQ(calls[0].primitives, 512u) << "256 quads, two triangles each";
  EXPECT_EQ(calls[2].primitives, 2u * (600u - 512u));
}

// ---- Constants ---------------------------------------------------------------------------------

TEST_F(FxRenderTest, EveryPermutationWritesWhatItDeclaresAndNothingElse) {
  u32 drawn = 0;
  for (u32 perm = 0; perm < kParticlePermutations; ++perm) {
    SCOPED_TRACE(perm);
    // Own-vertex permutations draw only packets that bring vertices.
    if (fx_key_plan(kParticleKeyTable.rows[perm].low, kParticleKeyTable.rows[perm].high).own_vertices != 0) continue;
    EmitPacketNode* p = packet(def_, 1.0, 0.0);
    ASSERT_NE(p, nullptr);
    const size_t before = fxh::gfx_snapshot_count(0);
    draw(perm, {p});
    const auto snaps = fxh::gfx_snapshot_view(0);
    for (size_t i = before; i < snaps.size(); ++i) {
      EXPECT_TRUE(snaps[i].undeclared_vs.empty()) << "first undeclared c" << snaps[i].undeclared_vs[0];
      EXPECT_TRUE(snaps[i].undeclared_ps.empty());
      ++drawn;
    }
    gfx_command_arena_begin(0);
  }
  EXPECT_GT(drawn, 130u) << "every permutation with a stream draws";
  EXPECT_TRUE(fxh::undeclared_violations().empty()) << fxh::undeclared_violations()[0];
}

TEST_F(FxRenderTest, DefinitionConstantsGoOnlyWhenTheDefinitionChanges) {
  EmitterDef a = def_;
  EmitterDef b = def_;
  emit_def_set_u32(&a, kEmitRenderState, emit_def_u32(&a, kEmitRenderState));
  a.bytes[kEmitAlphaRef] = 0;
  a.bytes[kEmitAlphaRef + 1] = 0;
  emit_def_compile(&a);
  b.bytes[kEmitAlphaRef] = 0xFF;
  b.bytes[kEmitAlphaRef + 1] = 0xFF;
  emit_def_compile(&b);
  const u8 perm = perm_of(a);
  ASSERT_EQ(perm, perm_of(b));
  EmitPacketNode* pa1 = packet(a, 1.0, 0.0);
  EmitPacketNode* pa2 = packet(a, 0.8, 0.0);
  EmitPacketNode* pb = packet(b, 1.0, 0.0);
  const u64 defs = g_fx_render_counts.definitions;
  const size_t before = fxh::gfx_snapshot_count(0);
  draw(perm, {pa1, pa2, pb});
  EXPECT_EQ(g_fx_render_counts.definitions - defs, 2u) << "a, then b";
  const auto snaps = fxh::gfx_snapshot_view(0);
  ASSERT_GE(snaps.size(), before + 3);
  EXPECT_EQ(snaps[before].rs[D3DRS_ALPHAFUNC], static_cast<DWORD>(D3DCMP_GREATER));
  EXPECT_EQ(snaps[before].rs[D3DRS_ALPHAREF], 0u);
  EXPECT_EQ(snaps[before].rs[D3DRS_POINTSPRITEENABLE], 1u);
  const PassState& pass = *gfx_current_pass();
  EXPECT_EQ(snaps.back().rs[D3DRS_ALPHAFUNC], gfx_pass_alpha_func(pass)) << "-1: the pass's own test";
  EXPECT_EQ(snaps.back().rs[D3DRS_ALPHAREF], pass.alpha_ref);
  EXPECT_EQ(fxh::gfx_render_state(D3DRS_POINTSPRITEENABLE), 0u) << "point sprites off after the run";
}

// ---- Time in both directions -------------------------------------------------------------------

// Emissions k at k / r: each drawn index i of a call maps to k = round((H +
// i c10.x) r) with H = t - c9.x, under the key (c7.x / c7.y + i) mod c7.z.
TEST_F(FxRenderTest, EveryLiveEmissionDrawsOncePerFrameUnderOneKey) {
  EmitterDef d = def_;
  set_rate(&d, 97.0f);
  const EmitterFields f = fields(d);
  const f64 r = f.rate[0];
  const f64 life = f.max_life;
  std::mt19937 rng(11);
  std::uniform_real_distribution<f64> step(-3.0 * f.rate[1], 3.0 * f.rate[1]);
  f64 t = 5.0;
  std::map<i64, i64> keys;  // emission -> key, over every frame
  for (u32 frame = 0; frame < 60; ++frame) {
    t = std::fabs(t + step(rng)) + 0.01;
    gfx_command_arena_begin(0);
    EmitPacketNode* p = packet(d, t);
    ASSERT_NE(p, nullptr);
    const auto calls = draw(perm_of(d), {p});
    std::map<i64, u32> seen;
    for (const FxDrawnCall& c : calls) {
      const f64 base = t - static_cast<f64>(c.batch.x);
      for (u32 i = 0; i < c.primitives; ++i) {
        const f64 idx = c.batch.y + static_cast<f64>(i);
        const i64 k = std::llround((base + idx * static_cast<f64>(c.emit.x)) * r);
        const i64 key = (std::llround(c.seed.x / c.seed.y) + static_cast<i64>(idx)) % std::llround(c.seed.z);
        ++seen[k];
        auto [it, fresh] = keys.emplace(k, key);
        ASSERT_EQ(it->second, key) << "emission " << k << " changed its key";
        (void)fresh;
      }
    }
    const f64 s = std::fmax(0.0, t - life);
    for (i64 k = static_cast<i64>(std::ceil(s * r + 1e-6)); static_cast<f64>(k) < t * r - 1e-6; ++k) {
      ASSERT_EQ(seen[k], 1u) << "frame " << frame << " time " << t << " emission " << k;
    }
  }
}

TEST_F(FxRenderTest, ATimeDrawsTheSameStreamsForwardsBackwardsAndByAJump) {
  // Fixtures: points with their own rate block, quads, an oscillating
  // definition, a path emitter.
  EmitterDef osc = def_;
  osc.bytes[kEmitOscMode] = 1;
  emit_def_set_f32(&osc, kEmitOscPeriod, 0.7f);
  emit_def_set_f32(&osc, kEmitOscMin, 0.5f);
  emit_def_set_f32(&osc, kEmitOscMax, 1.5f);
  emit_def_compile(&osc);
  bind(osc);
  const Vec4 points[3] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 1, 0, 1}};
  const EmitterDef* defs[3] = {&def_, &osc, &fxtest_lane_a};
  bind(fxtest_lane_a);
  auto frame_at = [&](const EmitterDef& d, f64 t) {
    gfx_command_arena_begin(0);
    EmitPacketNode* p = nullptr;
    if (fields(d).packet_type == 1) {
      p = emit_packet_begin_xform(&d, 5, points, 3, 0.25f, t, t, math_mat34_identity(), Vec4{0, 0, 0, 0});
    } else {
      p = packet(d, t);
    }
    EXPECT_NE(p, nullptr);
    const size_t before = fxh::gfx_snapshot_count(0);
    draw(perm_of(d), {p});
    const auto snaps = fxh::gfx_snapshot_view(0);
    std::vector<std::vector<float>> out;
    for (size_t i = before; i < snaps.size(); ++i) {
      std::vector<float> v{static_cast<float>(snaps[i].primitives)};
      for (const auto& k : snaps[i].constants) v.insert(v.end(), k.values.begin(), k.values.end());
      out.push_back(v);
    }
    return out;
  };
  for (const EmitterDef* d : defs) {
    SCOPED_TRACE(fields(*d).packet_type);
    const f64 t = 3.3;
    std::vector<std::vector<float>> forwards, backwards, jump;
    for (f64 x = 0.1; x < t; x += 0.4) frame_at(*d, x);
    forwards = frame_at(*d, t);
    for (f64 x = t + 4.0; x > t; x -= 0.4) frame_at(*d, x);
    backwards = frame_at(*d, t);
    frame_at(*d, 40.0);
    jump = frame_at(*d, t);
    ASSERT_FALSE(forwards.empty());
    EXPECT_EQ(forwards, backwards);
    EXPECT_EQ(forwards, jump);
  }
  EXPECT_TRUE(fxh::undeclared_violations().empty());
}

// ---- Guarded inputs ----------------------------------------------------------------------------

TEST_F(FxRenderTest, GuardedInputsDrawSafely) {
  // A second scale sends the point sizes again.
  {
    EmitPacketNode* a = packet(def_, 1.0, 0.0);
    EmitPacketNode* b = packet(def_, 1.0, 0.0);
    b->scale = 2.0f;
    const u64 resends = g_fx_render_counts.size_resends;
    draw(perm_of(def_), {a, b});
    EXPECT_EQ(g_fx_render_counts.size_resends - resends, 1u);
  }
  // A path of 50 matrices keeps its newest points below the noise table.
  {
    u32 mat_perm = kParticlePermutations;
    for (u32 i = 0; i < kParticlePermutations && mat_perm == kParticlePermutations; ++i) {
      if (fx_key_plan(kParticleKeyTable.rows[i].low, kParticleKeyTable.rows[i].high).path_layout == 2) mat_perm = i;
    }
    ASSERT_LT(mat_perm, kParticlePermutations);
    EmitterDef path = fxtest_lane_a;
    path.bytes[kEmitPacketType] = 2;
    emit_def_compile(&path);
    bind(path);
    std::vector<Vec4> mats(150);
    for (u32 i = 0; i < 50; ++i) {
      const Mat34 m = math_mat34_from_translation(Vec4{static_cast<f32>(i), 0, 0, 1});
      for (u32 r = 0; r < 3; ++r) mats[3 * i + r] = m.r[r];
    }
    EmitPacketNode* p = emit_packet_begin_xform(&path, 5, mats.data(), 50, 0.01f, 1.0, 1.0, math_mat34_identity(),
                                                Vec4{0, 0, 0, 0});
    ASSERT_NE(p, nullptr);
    p->window_start = 0.0;
    const u64 cut = g_fx_render_counts.path_cut;
    draw(mat_perm, {p});
    EXPECT_EQ(g_fx_render_counts.path_cut - cut, 1u);
    EXPECT_EQ(fxh::gfx_vs_constant(kFxRegNoise)[0], g_fx_noise[0].x) << "the noise table stays";
    EXPECT_EQ(fxh::gfx_vs_constant(kFxRegNoise - 3)[3], 49.0f) << "the newest matrix ends at c188";
  }
  // An empty texture slot draws nothing.
  {
    tex_slot_clear(emit_def_u32(&def_, offsetof(EmitterFields, texture_out)) & 0x7FF);
    EmitPacketNode* p = packet(def_, 1.0, 0.0);
    const u64 skipped = g_fx_render_counts.no_texture;
    EXPECT_TRUE(draw(perm_of(def_), {p}).empty());
    EXPECT_EQ(g_fx_render_counts.no_texture - skipped, 1u);
    bind(def_);
  }
  // Own-vertex permutations find both declarations.
  {
    ShaderFamily* family = gfx_family(kParticleFamilySlot);
    u32 own = 0;
    for (u32 i = 0; i < kParticlePermutations; ++i) {
      if (fx_key_plan(kParticleKeyTable.rows[i].low, kParticleKeyTable.rows[i].high).own_vertices == 0) continue;
      ++own;
      EXPECT_NE(*gfx_perm_slot_of(&family->permutations[i], kFxFormatOwn), nullptr) << i;
      EXPECT_NE(*gfx_perm_slot_of(&family->permutations[i], kFxFormatOwnSeed), nullptr) << i;
    }
    EXPECT_GT(own, 0u);
  }
  // Rate 0 and budget 0 draw nothing.
  {
    EmitPacketNode* p = packet(def_, 1.0, 0.0);
    emit_packet_set_rate(p, 0.0f);
    EmitterDef no_budget = def_;
    emit_def_set_f32(&no_budget, offsetof(EmitterFields, budget), 0.0f);
    EmitPacketNode* q = packet(no_budget, 1.0, 0.0);
    const u64 empty = g_fx_render_counts.empty;
    EXPECT_TRUE(draw(perm_of(def_), {p, q}).empty());
    EXPECT_EQ(g_fx_render_counts.empty - empty, 2u);
  }
  EXPECT_TRUE(fxh::undeclared_violations().empty());
}

TEST_F(FxRenderTest, OwnVertexPacketsDrawTheirPointsFromTheRing) {
  ASSERT_NE(g_dynamic_rings.vb, nullptr) << "the device start makes the rings";
  EmitterDef own = def_;
  own.bytes[kEmitPacketType] = 3;
  emit_def_compile(&own);
  ASSERT_NE(perm_of(own), kEmitNoPermutation);
  bind(own);
  const Vec4 vertices[5] = {{0, 0, 0, 1}, {1, 0, 0, 1}, {2, 0, 0, 1}, {3, 0, 0, 1}, {4, 0, 0, 1}};
  const RingRange range = gfx_dynvb_reserve(sizeof(vertices));
  const u8* bytes = reinterpret_cast<const u8*>(vertices);
  EmitPacketNode* drawn = emit_packet_begin_vertices(&own, math_mat34_identity(), 3);
  ASSERT_NE(drawn, nullptr);
  EXPECT_EQ(drawn->node.sphere.w, 1.0e30f) << "unbounded until the vertices are set";
  drawn->time = 1.0;
  emit_packet_set_vertices(drawn, Vec4{}, StagedRange{const_cast<u8*>(bytes), const_cast<u8*>(bytes) + sizeof(vertices), range.offset}, 5);
  EmitPacketNode* refused = emit_packet_begin_vertices(&own, math_mat34_identity(), 3);
  refused->time = 1.0;
  emit_packet_set_vertices(refused, Vec4{}, StagedRange{const_cast<u8*>(bytes), const_cast<u8*>(bytes) + sizeof(vertices), kRingRefused}, 5);
  EXPECT_EQ(emit_packet_vertices(refused)->vertex_offset, -1);
  const size_t before = fxh::gfx_snapshot_count(0);
  const auto calls = draw(perm_of(own), {drawn, refused});
  ASSERT_EQ(calls.size(), 1u) << "the packet without room draws nothing";
  EXPECT_EQ(calls[0].primitives, 5u);
  const auto snap = fxh::gfx_snapshot_view(0)[before];
  ASSERT_FALSE(snap.streams.empty());
  EXPECT_EQ(snap.streams[0].offset, range.offset);
  EXPECT_TRUE(fxh::undeclared_violations().empty());
}

// ---- Pictures ----------------------------------------------------------------------------------

// What the particles look like through the stand-in's reference programs:
// the camera sits 20 units before the emitter's plane, looking along +z.
class FxPictures : public FxRenderTest {
 protected:
  void SetUp() override {
    FxRenderTest::SetUp();
    // A symmetric view: the screen's centre on the camera's axis.
    gfx_camera_stack_end();
    Mat34 eye = math_mat34_identity();
    eye.r[2].w = -20.0f;
    gfx_camera_set(eye, &camera_, ProjectionParams{1.0f, 4.0f / 3.0f, 0.5f, 500.0f, -1, -1, 1, 1, 1, 0, 0});
    gfx_camera_stack_begin(&camera_);
    plat::harness::gfx_pictures(true);
    IDirect3DSurface9* back = fxh::gfx_back_buffer();
    D3DSURFACE_DESC desc{};
    back->GetDesc(&desc);
    width_ = desc.Width;
    height_ = desc.Height;
  }
  void TearDown() override {
    plat::harness::gfx_pictures(false);
    FxRenderTest::TearDown();
  }
  // A definition drawing red particles of a fixed life, speed and size
  // along its axis (cone 1 to 1), at its own rate.
  EmitterDef stream(f32 rate, f32 life, f32 speed, f32 size, u8 style = 0) {
    EmitterDef d{};
    emit_def_defaults(&d);
    emit_def_set_u32(&d, kEmitRenderState, 0x24114);  // ONE + ONE, depth test
    emit_def_set_u32(&d, kEmitTextureWord, emit_def_u32(&def_, kEmitTextureWord));
    d.bytes[kEmitStyleFlags] = style;
    d.bytes[kEmitPacketBlocks] = kEmitBlockRate;
    emit_def_set_f32(&d, kEmitRate, rate);
    emit_def_set_f32(&d, kEmitPhase, 0.0f);
    emit_def_set_f32(&d, kEmitLife, life);
    emit_def_set_f32(&d, kEmitLife + 4, life);
    emit_def_set_f32(&d, kEmitSize, size);
    emit_def_set_f32(&d, kEmitSize + 4, size);
    emit_def_set_f32(&d, kEmitSpeed, speed);
    emit_def_set_f32(&d, kEmitSpeed + 4, speed);
    emit_def_set_f32(&d, kEmitCone, 1.0f);
    emit_def_set_f32(&d, kEmitCone + 4, 1.0f);
    for (u32 key = 0; key < 4; ++key) {
      const f32 red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
      for (u32 c = 0; c < 4; ++c) emit_def_set_f32(&d, kEmitColourKeys + 16 * key + 4 * c, red[c]);
    }
    emit_def_compile(&d);
    bind(d);
    return d;
  }
  // A packet at `time` whose window opened at 0, its axis along world +x
  // and its origin at (x, 0, 0).
  EmitPacketNode* along_x(const EmitterDef& d, f64 time, f32 x, f32 rate) {
    EmitPacketNode* p = packet(d, time, 0.0);
    if (p == nullptr) return nullptr;
    const f32 rows[3][4] = {{0, 0, 1, x}, {0, 1, 0, 0}, {-1, 0, 0, 0}};
    std::memcpy(p->transform, rows, sizeof(rows));
    emit_packet_set_rate(p, rate);
    return p;
  }
  // Draws the records on a black screen; its pixels (B G R A rows).
  std::vector<u8> picture(u32 perm, std::initializer_list<const void*> records) {
    const DWORD flags = fxh::gfx_depth_surface() != nullptr ? D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER : D3DCLEAR_TARGET;
    gfx_dev()->Clear(0, nullptr, flags, 0xFF000000u, 1.0f, 0);
    draw(perm, records);
    return fxh::gfx_surface_bytes(fxh::gfx_back_buffer(), &pitch_);
  }
  const u8* at(const std::vector<u8>& px, u32 x, u32 y) const { return px.data() + static_cast<size_t>(y) * pitch_ + 4u * x; }
  bool lit(const std::vector<u8>& px, u32 x, u32 y) const {
    const u8* p = at(px, x, y);
    return p[0] > 40 || p[1] > 40 || p[2] > 40;
  }
  // The screen column of a world x on the emitters' plane (z 0) and
  // which way world x runs across the screen.
  f32 column(f32 x) const {
    const Mat44& m = camera_.view_projection;
    const f32 cx = m.r[0].x * x + m.r[0].w;
    const f32 cw = m.r[3].x * x + m.r[3].w;
    return (cx / cw * 0.5f + 0.5f) * static_cast<f32>(width_);
  }
  f32 pixels_per_unit() const { return static_cast<f32>(height_) * 0.5f * std::fabs(camera_.projection.r[1].y) / 20.0f; }

  u32 width_ = 0;
  u32 height_ = 0;
  UINT pitch_ = 0;
};

// A stream of point sprites: each particle leaves the emitter along its
// axis at its speed and is drawn where its age has taken it, in its own
// colour and at its size over its distance, until its life ends. Emitted
// at 50 a second from x = -5 for 3 s at 4 units a second with a life of
// 2 s, the live ones lie from x = -5 to x = 3; those past their life
// would lie beyond.
TEST_F(FxPictures, PointSpritesLieWhereTheirMotionTakesThemForTheirLife) {
  const EmitterDef d = stream(50.0f, 2.0f, 4.0f, 0.25f);
  ASSERT_NE(perm_of(d), kEmitNoPermutation);
  const FxKeyPlan plan = fx_key_plan(kParticleKeyTable.rows[perm_of(d)].low, kParticleKeyTable.rows[perm_of(d)].high);
  ASSERT_EQ(plan.quads, 0) << "point sprites";
  EmitPacketNode* p = along_x(d, 3.0, -5.0f, 50.0f);
  ASSERT_NE(p, nullptr);
  const std::vector<u8> px = picture(perm_of(d), {p});
  const u32 row = height_ / 2;
  // Along the row through the emitter: lit from the emitter to where the
  // oldest live particle is, every column (the sprites overlap).
  const f32 step = column(1.0f) > column(0.0f) ? 1.0f : -1.0f;  // screen columns per world x's sign
  const u32 from = static_cast<u32>(std::min(column(-5.0f), column(3.0f)) + 3.0f);
  const u32 to = static_cast<u32>(std::max(column(-5.0f), column(3.0f)) - 3.0f);
  u32 lit_columns = 0;
  for (u32 x = from; x <= to; ++x) lit_columns += lit(px, x, row) ? 1 : 0;
  EXPECT_EQ(lit_columns, to - from + 1) << "of columns " << from << "-" << to;
  // Nothing past the live ones' end (those emitted in the first second
  // would lie up to x = 7), nor off the row by more than a sprite.
  u32 beyond = 0;
  const f32 near_end = column(3.0f) + 8.0f * step;
  const f32 far_end = column(7.5f);
  const u32 b0 = static_cast<u32>(std::max(0.0f, std::min(near_end, far_end)));
  const u32 b1 = std::min(width_, static_cast<u32>(std::max(near_end, far_end)));
  ASSERT_GT(b1, b0 + 50u);
  for (u32 x = b0; x < b1; ++x) {
    for (u32 y = 0; y < height_; ++y) beyond += lit(px, x, y) ? 1 : 0;
  }
  EXPECT_EQ(beyond, 0u) << "particles past their life are drawn";
  // A sprite's height: 0.25 units at distance 20.
  const f32 size = 0.25f * pixels_per_unit();
  u32 rows = 0;
  const u32 mid = static_cast<u32>(column(-1.0f));
  for (u32 y = 0; y < height_; ++y) rows += lit(px, mid, y) ? 1 : 0;
  EXPECT_NEAR(static_cast<f32>(rows), size, 2.0f);
  // Red, as its colour keys say.
  const u8* c = at(px, mid, row);
  EXPECT_GT(c[2], 200) << "red";
  EXPECT_LT(c[1], 20) << "green";
  EXPECT_LT(c[0], 20) << "blue";
}

// Quads: each particle is a square of its size facing the camera, its
// corners from the quad buffer's corner words (drawn without them, every
// corner lands on one point and the quad on no pixel).
TEST_F(FxPictures, QuadsAreSquaresOfTheirSizeFacingTheCamera) {
  // One particle at a time, still: a life longer than the window.
  const EmitterDef d = stream(0.5f, 10.0f, 0.0f, 2.0f, kEmitStyleVelocityA);
  ASSERT_NE(perm_of(d), kEmitNoPermutation);
  const FxKeyPlan plan = fx_key_plan(kParticleKeyTable.rows[perm_of(d)].low, kParticleKeyTable.rows[perm_of(d)].high);
  ASSERT_EQ(plan.quads, 1) << "quads";
  EmitPacketNode* p = along_x(d, 1.0, 0.0f, 0.5f);
  ASSERT_NE(p, nullptr);
  const std::vector<u8> px = picture(perm_of(d), {p});
  u32 x0 = width_, x1 = 0, y0 = height_, y1 = 0, count = 0;
  for (u32 y = 0; y < height_; ++y) {
    for (u32 x = 0; x < width_; ++x) {
      if (!lit(px, x, y)) continue;
      x0 = std::min(x0, x);
      x1 = std::max(x1, x);
      y0 = std::min(y0, y);
      y1 = std::max(y1, y);
      ++count;
    }
  }
  ASSERT_GT(count, 0u) << "the quad is drawn";
  // A square of 2 units at distance 20, turned in the view's plane (the
  // permutation may draw a random initial rotation): its area, and a
  // bounding box from its side to its diagonal.
  const f32 side = 2.0f * pixels_per_unit();
  EXPECT_GE(static_cast<f32>(x1 - x0 + 1), side - 2.0f);
  EXPECT_LE(static_cast<f32>(x1 - x0 + 1), side * 1.4143f + 2.0f);
  EXPECT_NEAR(static_cast<f32>(x1 - x0), static_cast<f32>(y1 - y0), 2.0f);
  EXPECT_NEAR(static_cast<f32>(count), side * side, 4.0f * side) << "a filled square";
  EXPECT_NEAR(0.5f * static_cast<f32>(x0 + x1), column(0.0f), 1.5f);
  EXPECT_NEAR(0.5f * static_cast<f32>(y0 + y1), 0.5f * static_cast<f32>(height_), 1.5f);
}

TEST_F(FxRenderTest, TheBuffersRefillAfterAReset) {
  const auto quads = fxh::gfx_buffer_bytes(g_fx_buffers.quads->vb);
  ASSERT_EQ(quads.size(), 4096u);
  u32 w = 0;
  std::memcpy(&w, quads.data() + 16 * 3 + 4, 4);
  EXPECT_EQ(w, (3u << 16) | 0xFF00u);
  const auto idx = fxh::gfx_buffer_bytes(g_fx_buffers.quad_indices->ib);
  u16 i5 = 0;
  std::memcpy(&i5, idx.data() + 2 * (6 * 2 + 5), 2);
  EXPECT_EQ(i5, 8u);
  const u32 fills[3] = {g_fx_buffers.fills[0], g_fx_buffers.fills[1], g_fx_buffers.fills[2]};
  gfx_dev()->EndScene();
  gfx_resources_lost();
  gfx_resources_restored();
  gfx_dev()->BeginScene();
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(g_fx_buffers.fills[i], fills[i] + 1) << i;
  EXPECT_EQ(fxh::gfx_buffer_bytes(g_fx_buffers.quads->vb), quads);
  const auto points = fxh::gfx_buffer_bytes(g_fx_buffers.indices->vb);
  f32 last = 0;
  std::memcpy(&last, points.data() + 4 * 16383, 4);
  EXPECT_EQ(last, 16383.0f);
}

}  // namespace
