// The uber executor's lighting groups, read from a recording of the
// device operations: sun and ambient, specular, fog, ground light, point
// lights and shadow receiving.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "engine/gfx/draw_items.h"
#include "engine/render/lights.h"

#include "tests/engine/gfx/permdraw_fixture.h"

namespace {

// Each test sets up globals and fixture state, finds an executor position whose plan contains the
// lighting group under test, runs a short item list there and reads back the recorded operations.
// The checks cover the values sent and, just as much, how often and in which order they went. The
// recording holds one run at a time, so counts are per run, while the refusal counters are globals
// that tests reset themselves. Tests publish pointers to their own lists and textures through
// globals, so the fixture saves those globals after the base set-up and restores them before the
// base tear-down.
class PermDrawLighting : public PermDraw {
 protected:
  void SetUp() override {
    PermDraw::SetUp();
    saved_lists_ = g_light_lists;
    saved_block_ = g_current_constant_block;
  }
  void TearDown() override {
    g_light_lists = saved_lists_;
    g_current_constant_block = saved_block_;
    PermDraw::TearDown();
  }
  LightLists saved_lists_{};
  ShadowConstantBlock saved_block_{};
  // The first kind-47 colour-pass position whose plan runs `group` and
  // satisfies `want`.
  template <class Want>
  static u32 lighting_position(u32 group, Want want) {
    // Scans in ascending order and takes the first match, so a test depends on the plan's
    // properties and not on a fixed number. Depth-velocity plans are skipped even when they
    // contain the group.
    for (u32 pos = 0; pos < 192; ++pos) {
      const UberPlan& p = *permdraw_plan_of(47, pos);
      if ((p.groups & group) != 0 && (p.groups & permdraw::kGroupDepthVelocity) == 0 && want(p)) return pos;
    }
    // The failure is not fatal: the caller carries on with position 0, so later failures in the
    // same test may only follow from this one.
    ADD_FAILURE() << "no position";
    return 0;
  }
  // Gives the values only when exactly one call hit the register. None or several give an empty
  // vector, so comparing with a non-empty expectation also checks that the constant was sent once.
  static std::vector<f32> values_of(const char* op, u32 reg) {
    const auto c = calls_of(op, reg);
    return c.size() == 1 ? c[0]->values : std::vector<f32>{};
  }
};

std::vector<f32> lighting_v4(Vec4 v) { return {v.x, v.y, v.z, v.w}; }
// Drops the fourth component where a test makes no claim about it. Short input gives an empty
// vector, which the callers' size checks catch before they index.
std::vector<f32> lighting_xyz(const std::vector<f32>& v) {
  return v.size() >= 3 ? std::vector<f32>{v[0], v[1], v[2]} : std::vector<f32>{};
}

// ---- Sun and ambient ----

TEST_F(PermDrawLighting, SunColoursAndDirectionBySpace) {
  const BatchMesh a = mesh(5, true);
  K47MaterialBlock x = block(&tex_a_);
  LightSet& ls = light_set();
  ls.colours_a[0] = Vec4{0.1f, 0.2f, 0.3f, 0.4f};
  ls.colours_b[0] = Vec4{0.7f, 0.8f, 0.9f, 0.5f};
  // Third column (-1, 0, 0): D = (1, 0, 0).
  ls.basis = Mat34{{{0, 0, -1, 0}, {0, 1, 0, 0}, {1, 0, 0, 0}}};
  // The camera turned 90 degrees about y: x goes to -z.
  camera_.view = Mat34{{{0, 0, 1, 5}, {0, 1, 0, 6}, {-1, 0, 0, 7}}};
  using permdraw::kGroupSun;
  struct Case {
    const char* what;
    u32 position;
    const char* op;
    u32 reg;
    std::vector<f32> want;
  };
  // The view's rotation takes (1, 0, 0) to its first column, (0, 0, -1). Adding the translation 5,
  // 6, 7 would give (5, 6, 6), so the first case also shows that a direction is rotated only. The
  // other two cases expect D unchanged and differ in the register that receives it.
  const Case cases[] = {
      {"point lights: view space", lighting_position(kGroupSun, [](const UberPlan& p) { return p.point_lights != 0; }),
       "p", 13, {0, 0, -1}},
      {"no lights, no normal map: world space",
       lighting_position(kGroupSun, [](const UberPlan& p) { return p.point_lights == 0 && p.ps.has(13); }), "p", 13,
       {1, 0, 0}},
      {"no lights, a normal map: the vertex shader's",
       lighting_position(kGroupSun, [](const UberPlan& p) { return p.point_lights == 0 && p.vs.has(18); }), "v", 18,
       {1, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(run(k47, k.position, {{&a, &x}, {&a, &x}}, true));
    // Once per run, before the first item's streams.
    const std::string head = std::string("D VS PS p15 p14 ") + k.op + std::to_string(k.reg) + " S I";
    // Only the start of the trace is compared, so what follows the first item's draw set-up is
    // left open. Two items are run so that a constant sent per item would show up in the
    // single-call checks below.
    EXPECT_EQ(trace().substr(0, head.size()), head);
    EXPECT_EQ(values_of("p", 15), lighting_v4(ls.colours_a[0]));
    EXPECT_EQ(values_of("p", 14), lighting_v4(ls.colours_b[0]));
    const std::vector<f32> d = lighting_xyz(values_of(k.op, k.reg));
    ASSERT_EQ(d.size(), 3u);
    for (u32 i = 0; i < 3; ++i) EXPECT_NEAR(d[i], k.want[i], 1e-6f) << i;
    // Only one of the three direction registers.
    EXPECT_EQ(calls_of("p", 13).size() + calls_of("v", 18).size(), 1u);
  }
}

// ---- Specular ----

TEST_F(PermDrawLighting, SpecularSentByTheCacheRule) {
  const BatchMesh a = mesh(5, true);
  light_set();
  const u32 pos = lighting_position(permdraw::kGroupSpecular, [](const UberPlan&) { return true; });
  ASSERT_TRUE(permdraw_plan_of(47, pos)->live());
  struct Spec {
    f32 r, power;
  };
  struct Case {
    const char* what;
    std::vector<Spec> blocks;
    std::vector<f32> sent_powers;
  };
  // A power is compared with the last one sent, not with the previous item's. With 16.0, 16.003
  // and 16.006, the second differs from the sent 16.0 by 0.003 and is skipped; the third differs
  // by 0.006 and is sent, though it is only 0.003 from its neighbour. A colour change alone also
  // sends, and so does a power that is not a number.
  const Case cases[] = {
      {"16.0, 16.003: once", {{0.5f, 16.0f}, {0.5f, 16.003f}}, {16.0f}},
      {"16.0, 17.0: twice", {{0.5f, 16.0f}, {0.5f, 17.0f}}, {16.0f, 17.0f}},
      {"same power, another colour: twice", {{0.5f, 16.0f}, {0.7f, 16.0f}}, {16.0f, 16.0f}},
      {"steps of 0.003: the first and the third",
       {{0.5f, 16.0f}, {0.5f, 16.003f}, {0.5f, 16.006f}},
       {16.0f, 16.006f}},
      {"not a number: sent", {{0.5f, 16.0f}, {0.5f, std::nanf("")}}, {16.0f, std::nanf("")}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::vector<K47MaterialBlock> blocks;
    for (const Spec& b : k.blocks) {
      K47MaterialBlock m = block(&tex_a_);
      m.specular_colour[0] = b.r;
      m.specular_power = b.power;
      blocks.push_back(m);
    }
    std::vector<ItemDesc> items;
    // Items keep pointers into the vector of blocks, so this loop must come after the last
    // push_back; a reallocation in between would leave earlier pointers dangling.
    for (const K47MaterialBlock& m : blocks) items.push_back(ItemDesc{&a, &m});
    ASSERT_TRUE(run(k47, pos, items));
    const auto sent = calls_of("p", 10);
    ASSERT_EQ(sent.size(), k.sent_powers.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      // NaN compares unequal to itself, so the float comparison below could not pass for it.
      if (std::isnan(k.sent_powers[i])) {
        EXPECT_TRUE(std::isnan(sent[i]->values[3]));
      } else {
        EXPECT_FLOAT_EQ(sent[i]->values[3], k.sent_powers[i]);
      }
    }
    // Every block change binds its stages, before the constant.
    EXPECT_EQ(calls_of("T", 0).size(), blocks.size());
    const std::string t = trace();
    EXPECT_LT(t.find("T0"), t.find("p10"));
  }
}

// ---- Fog ----

TEST_F(PermDrawLighting, FogPairsByIndexAndTheFadeToTransparent) {
  const BatchMesh a = mesh(5, true);
  K47MaterialBlock x = block(&tex_a_);
  LightSet& ls = light_set();
  ls.falloff_scale = -0.5f;
  ls.falloff_bias = 2.0f;
  // The description stores its floats as raw bits. The four values become 0.25, 0.5, 0.75 and 1.0,
  // which are exact in binary, so the colours can be compared for equality further down.
  for (u32 c = 0; c < 4; ++c) ls.desc.values[c] = std::bit_cast<u32>(0.25f * static_cast<f32>(c + 1));
  // Static because a global will hold its address; it is cleared on the next line so that a
  // repeated test starts from an empty list.
  static FadeList s_fades;
  s_fades = FadeList{};
  s_fades.count = 1;
  s_fades.entries[0].distance_fade = 0.75f;
  g_light_lists.published_b = &s_fades;
  const u32 opaque = lighting_position(permdraw::kGroupFog, [](const UberPlan& p) {
    return p.state == permdraw::kStateFogBlend && p.live();
  });
  const u32 transparent = lighting_position(permdraw::kGroupFog, [](const UberPlan& p) {
    return p.state != permdraw::kStateFogBlend && p.live() && (p.groups & permdraw::kGroupGround) == 0;
  });
  constexpr u64 kFog = 0x8000;
  auto at = [&](u32 index, u64 features) {
    ItemDesc d{&a, &x};
    // The fog volume index sits in the mode from bit 3 up. Index 0 means outside every volume and
    // index n means entries[n - 1], so with a count of 1 only index 1 is listed.
    d.mode = index << 3;
    d.features = features;
    return d;
  };
  auto pair = [](const Call* c) { return std::vector<f32>{c->values[0], c->values[1]}; };
  // The entry's pair is the falloff scale and bias set above; the volume's pair is 0 and its
  // distance_fade of 0.75.
  const std::vector<f32> none{-1.0f, 1.0e30f}, entry{-0.5f, 2.0f}, volume{0.0f, 0.75f};
  struct Case {
    const char* what;
    std::vector<ItemDesc> items;
    std::vector<std::vector<f32>> pairs;
    u64 unlisted;
  };
  // When the first item has the flag, the entry's pair goes out first even if that item lies in a
  // volume. One volume twice therefore gives two sends, entry and volume, and nothing for the
  // second item. When the first item has no flag, the no-fog pair goes first instead.
  const Case cases[] = {
      {"outside every volume: once", {at(0, kFog), at(0, kFog), at(0, kFog)}, {entry}, 0},
      {"no flag, then index 0", {at(0, 0), at(0, kFog)}, {none, entry}, 0},
      {"one volume twice", {at(1, kFog), at(1, kFog)}, {entry, volume}, 0},
      {"a volume, then no flag", {at(1, kFog), at(1, 0)}, {entry, volume, none}, 0},
      {"an index beyond the list: the entry's pair", {at(1, kFog), at(5, kFog)}, {entry, volume, entry}, 1},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    g_permdraw_counts.fog_unlisted = 0;
    ASSERT_TRUE(run(k47, opaque, k.items));
    const auto sent = calls_of("v", 20);
    // A fatal check, since the loop below indexes the expected pairs by the number of calls.
    ASSERT_EQ(sent.size(), k.pairs.size());
    for (size_t i = 0; i < sent.size(); ++i) EXPECT_EQ(pair(sent[i]), k.pairs[i]) << i;
    EXPECT_EQ(g_permdraw_counts.fog_unlisted, k.unlisted);
  }
  // No published list: the entry's pair, counted.
  g_light_lists.published_b = nullptr;
  g_permdraw_counts.fog_unlisted = 0;
  ASSERT_TRUE(run(k47, opaque, {at(0, kFog), at(1, kFog)}));
  // Both sends carry the same pair: moving from index 0 to an index that can't be looked up sends
  // again. Index 0 needs no lookup, so only the second item is counted.
  ASSERT_EQ(calls_of("v", 20).size(), 2u);
  EXPECT_EQ(pair(calls_of("v", 20)[1]), entry);
  EXPECT_EQ(g_permdraw_counts.fog_unlisted, 1u);
  // The colour: alpha 1 and bit 14 cleared; with the fade to transparent
  // alpha 0 and bit 14 kept.
  ItemDesc w = at(0, kFog);
  // 0x4050 is bit 14 (0x4000) plus 0x50, so clearing the bit leaves 0x50 and keeping it leaves
  // 0x4050. The recorder files the operation under that value.
  w.low = 0x4050;
  ASSERT_TRUE(run(k47, opaque, {w}));
  EXPECT_EQ(values_of("p", 23), (std::vector<f32>{0.25f, 0.5f, 0.75f, 1.0f}));
  EXPECT_EQ(calls_of("A", 0x50).size(), 1u);
  ASSERT_TRUE(run(k47, transparent, {w}));
  EXPECT_EQ(values_of("p", 23), (std::vector<f32>{0.25f, 0.5f, 0.75f, 0.0f}));
  EXPECT_EQ(calls_of("A", 0x4050).size(), 1u);
}

// ---- Ground light ----

TEST_F(PermDrawLighting, GroundColoursOnAChangeAndThePlaneEveryItem) {
  const BatchMesh a = mesh(5, true, 2.0f, Vec4{1, 2, 3, 0});
  K47MaterialBlock x = block(&tex_a_);
  LightSet& ls = light_set();
  const f32 fog[4] = {0.2f, 0.4f, 0.6f, 0.8f};
  for (u32 c = 0; c < 4; ++c) ls.desc.values[c] = std::bit_cast<u32>(fog[c]);
  static GroundList s_grounds;
  s_grounds = GroundList{};
  s_grounds.count = 3;
  // Each volume's light is a different unit axis, so the colour that arrives tells which entry was
  // used.
  const f32 lights[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  for (u32 v = 0; v < 3; ++v) {
    for (u32 c = 0; c < 3; ++c) s_grounds.entries[v].light[c] = std::bit_cast<u32>(lights[v][c]);
    s_grounds.entries[v].ground_plane = Vec4{0.0f, 1.0f, 0.0f, -static_cast<f32>(v)};
  }
  s_grounds.entries[0].fog_colour = Vec4{0.25f, 0.25f, 0.25f, 0.5f};  // blends towards its own colour
  s_grounds.entries[1].fog_colour = Vec4{0.0f, 0.0f, 0.0f, 0.0f};     // alpha 0
  s_grounds.entries[2].fog_colour = Vec4{0.1f, 0.2f, 0.3f, 0.0f};     // premultiplied, adds to the fog
  g_light_lists.published_a = &s_grounds;
  // A ground-fog position (PS c11 and c21).
  const u32 pos = lighting_position(permdraw::kGroupGround, [](const UberPlan& p) {
    return p.ps.has(11) && p.ps.has(21) && (p.groups & permdraw::kGroupSkin) == 0;
  });
  auto at = [&](u32 index) {
    ItemDesc d{&a, &x};
    // The ground index sits in the mode from bit 11 up and counts from 1, like the fog index, but
    // here index 0 is looked up too and counts as unlisted.
    d.mode = index << 11;
    return d;
  };
  struct Case {
    const char* what;
    std::vector<u32> volumes;
    size_t colours;  // PS c21 and c11 each
    u64 unlisted;
  };
  // Only the last volume is remembered: 1, 2, 1, 2 sends the colours four times although just two
  // volumes are involved. Indices 0 and 9 both resolve to zeros, yet as the index changes the
  // colours are sent for each.
  const Case cases[] = {
      {"one volume twice", {1, 1}, 1, 0},
      {"alternating", {1, 2, 1, 2}, 4, 0},
      {"index 0 and beyond the list: zeros", {0, 9}, 2, 2},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    g_permdraw_counts.ground_unlisted = 0;
    std::vector<ItemDesc> items;
    for (u32 v : k.volumes) items.push_back(at(v));
    ASSERT_TRUE(run(k47, pos, items, true));
    EXPECT_EQ(calls_of("p", 21).size(), k.colours);
    EXPECT_EQ(calls_of("p", 11).size(), k.colours);
    EXPECT_EQ(calls_of("v", 24).size(), k.volumes.size());
    EXPECT_EQ(g_permdraw_counts.ground_unlisted, k.unlisted);
    if (k.unlisted != 0) {
      for (const Call* c : calls_of("p", 11)) EXPECT_EQ(c->values, (std::vector<f32>{0, 0, 0, 0}));
      for (const Call* c : calls_of("v", 24)) EXPECT_EQ(c->values, (std::vector<f32>{0, 0, 0, 0}));
    }
  }
  // The colours: G - G.w F.
  struct Colour {
    u32 volume;
    std::vector<f32> light, delta;
  };
  // For volume 1, G is 0.25 with alpha 0.5 and F is (0.2, 0.4, 0.6), so the result is 0.25 - 0.1,
  // 0.25 - 0.2 and 0.25 - 0.3. With alpha 0, volumes 2 and 3 keep their own colour unchanged.
  for (const Colour& k : {Colour{1, {1, 0, 0}, {0.15f, 0.05f, -0.05f}}, Colour{2, {0, 1, 0}, {0, 0, 0}},
                          Colour{3, {0, 0, 1}, {0.1f, 0.2f, 0.3f}}}) {
    SCOPED_TRACE(k.volume);
    ASSERT_TRUE(run(k47, pos, {at(k.volume)}, true));
    EXPECT_EQ(lighting_xyz(values_of("p", 21)), k.light);
    const std::vector<f32> d = lighting_xyz(values_of("p", 11));
    ASSERT_EQ(d.size(), 3u);
    for (u32 c = 0; c < 3; ++c) EXPECT_NEAR(d[c], k.delta[c], 1e-6f) << c;
  }
  // VS c24 . (p, 1) = P . (W (p, 1), 1), W folded from the mesh (unskinned)
  // or the instance matrix (skinned).
  const u32 skinned_pos = lighting_position(permdraw::kGroupGround, [](const UberPlan& p) {
    return (p.groups & permdraw::kGroupSkin) != 0;
  });
  // Identity bones leave positions as they are, so the expected value needs the instance matrix
  // alone. The palette points into this vector, which must outlive the runs and keep its size.
  std::vector<Mat34> bones(4, identity());
  const PaletteEntry palette{bones.data(), 4};
  // A fixed seed gives the same test points on every run.
  std::mt19937 rng(7);
  std::uniform_real_distribution<f32> u(-3.0f, 3.0f);
  for (const u32 p : {pos, skinned_pos}) {
    const bool skinned = p == skinned_pos;
    SCOPED_TRACE(skinned ? "skinned" : "folded");
    s_grounds.entries[0].ground_plane = Vec4{0.3f, 0.8f, -0.5f, 1.5f};
    ItemDesc d = at(1);
    // A quarter turn about z plus a translation. The rotation is not symmetric, so using its
    // transpose would change the result.
    d.local = Mat34{{{0, -1, 0, 4}, {1, 0, 0, -2}, {0, 0, 1, 0.5f}}};
    if (skinned) d.palette = &palette;
    ASSERT_TRUE(run(k47, p, {d}, true));
    const std::vector<f32> l = values_of("v", 24);
    ASSERT_EQ(l.size(), 4u);
    const Vec4 P = s_grounds.entries[0].ground_plane;
    for (u32 n = 0; n < 8; ++n) {
      const Vec4 q{u(rng), u(rng), u(rng), 1.0f};
      // W (q, 1): the fold scales by 2 after moving to the offset.
      Vec4 s = q;
      if (!skinned) s = Vec4{2.0f * q.x + 1.0f, 2.0f * q.y + 2.0f, 2.0f * q.z + 3.0f, 1.0f};
      const Mat34& m = d.local;
      const Vec4 w{m.r[0].x * s.x + m.r[0].y * s.y + m.r[0].z * s.z + m.r[0].w,
                   m.r[1].x * s.x + m.r[1].y * s.y + m.r[1].z * s.z + m.r[1].w,
                   m.r[2].x * s.x + m.r[2].y * s.y + m.r[2].z * s.z + m.r[2].w, 1.0f};
      // For q = (0, 0, 0) in the folded case, s is (1, 2, 3), w is (2, -1, 3.5) and the result is
      // 0.6 - 0.8 - 1.75 + 1.5 = -0.45, which the sent fourth component must match. Skinned, w is
      // (4, -2, 0.5) and the result is 0.85.
      const f32 want = P.x * w.x + P.y * w.y + P.z * w.z + P.w;
      EXPECT_NEAR(l[0] * q.x + l[1] * q.y + l[2] * q.z + l[3], want, 1e-4f);
    }
  }
}

// ---- Point lights ----

TEST_F(PermDrawLighting, PointLightSelectionsLoadOnAChange) {
  const BatchMesh a = mesh(5, true);
  K47MaterialBlock x = block(&tex_a_);
  light_set();
  // Eight lights, light j at (j, 0, 0) with 1/r = j + 1; table k holds one
  // selection (lights 0 to k - 1) and, for k = 2, a second (lights 3, 5).
  static FrameLight s_lights[8];
  // In table k, byte 0 is the number of selections and selection s starts at byte 1 + s * k, with
  // one light index per byte. The size allows for 32 selections of seven lights.
  static u8 s_tables[8][1 + 32 * 7];
  static FrameLightList s_list;
  s_list = FrameLightList{};
  s_list.count = 8;
  s_list.lights = s_lights;
  for (u32 j = 0; j < 8; ++j) {
    s_lights[j] = FrameLight{static_cast<f32>(j), 0, 0, static_cast<f32>(j + 1), 1, 1, 1, 4};
  }
  for (u32 k = 1; k <= 7; ++k) {
    s_tables[k][0] = 1;
    for (u32 i = 0; i < k; ++i) s_tables[k][1 + i] = static_cast<u8>(i);
    s_list.tables[k] = s_tables[k];
  }
  s_tables[2][0] = 2;
  // The second selection of table 2 starts at byte 1 + 1 * 2 = 3. The count in byte 0 has to be
  // raised to 2 as well, or it would be refused.
  s_tables[2][3] = 3, s_tables[2][4] = 5;
  g_light_lists.published_frame = &s_list;
  auto with_lights = [](u32 n) {
    return lighting_position(permdraw::kGroupPointLights, [n](const UberPlan& p) { return p.point_lights == n; });
  };
  auto sel = [&](u32 k, u32 s) {
    ItemDesc d{&a, &x};
    // The low five bits hold the selection and the bits above them the table, all moved up by 19.
    // A table number of 0 means no lights.
    d.mode = (k << 5 | s) << 19;
    return d;
  };
  // The lights each load sent, by their first register's x (the centre).
  auto loaded = [] {
    std::string out;
    for (const Call& c : g_calls) {
      // Registers from c43 up belong to the point lights. A write to c43 or c44 closes a load and
      // prints the separator, so the number of bars is the number of loads.
      if (c.op != "p" || c.reg < 43) continue;
      char b[96];
      if (c.reg <= 44) {
        std::snprintf(b, sizeof(b), "r%u(%g %g %g %g)", c.count, c.values[0], c.values[1], c.values[2], c.values[3]);
      } else if (c.values[0] == 0.0f && c.values[3] == 0.0f && c.count != 2) {
        std::snprintf(b, sizeof(b), "z%u/%u ", c.reg, c.count);
      } else {
        std::snprintf(b, sizeof(b), "c%u=L%g ", c.reg, c.values[0]);
      }
      out += b;
      if (c.reg <= 44) out += "|";
    }
    return out;
  };
  struct Case {
    const char* what;
    u32 lights;
    std::vector<ItemDesc> items;
    const char* want;
  };
  // Light i of a load goes to c45 + 2i, and the 1/r values are packed four to a register from c43.
  // Four lights with selection (3, 5) give c45 and c47, a zero fill of four registers from c49 for
  // the two unused lights, and 1/r of 4, 6, 0, 0. Seven lights need two registers of 1/r, of which
  // only the first four values are printed.
  const Case cases[] = {
      {"one-light permutation, two selected: the lower", 1, {sel(2, 0)}, "c45=L0 r1(1 0 0 0)|"},
      {"seven and seven", 7, {sel(7, 0)},
       "c45=L0 c47=L1 c49=L2 c51=L3 c53=L4 c55=L5 c57=L6 r2(1 2 3 4)|"},
      {"four and four: c43 only", 4, {sel(4, 0)}, "c45=L0 c47=L1 c49=L2 c51=L3 r1(1 2 3 4)|"},
      {"four with two: the rest zero", 4, {sel(2, 1)}, "c45=L3 c47=L5 z49/4 r1(4 6 0 0)|"},
      {"A, A, B, A: three loads", 2, {sel(2, 0), sel(2, 0), sel(2, 1), sel(2, 0)},
       "c45=L0 c47=L1 r1(1 2 0 0)|c45=L3 c47=L5 r1(4 6 0 0)|c45=L0 c47=L1 r1(1 2 0 0)|"},
      {"a first selection 0 zeroes, a second loads nothing", 2, {sel(0, 0), sel(0, 0)}, "z45/4 r1(0 0 0 0)|"},
      {"a selection beyond the table's count: none", 2, {sel(2, 2)}, "z45/4 r1(0 0 0 0)|"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ASSERT_TRUE(run(k47, with_lights(k.lights), k.items, true));
    EXPECT_EQ(loaded(), k.want);
  }
  // Light pairs go in one call of two registers: centre and 1/r, colour
  // and r^2.
  ASSERT_TRUE(run(k47, with_lights(1), {sel(1, 0)}, true));
  EXPECT_EQ(values_of("p", 45), (std::vector<f32>{0, 0, 0, 1, 1, 1, 1, 4}));
  // Two runs with the same first selection load once each.
  for (u32 r = 0; r < 2; ++r) {
    ASSERT_TRUE(run(k47, with_lights(2), {sel(2, 0), sel(2, 0)}, true));
    EXPECT_EQ(calls_of("p", 43).size(), 1u);
  }
  // A refused byte is counted: beyond the count, an index beyond the list,
  // no published list.
  g_permdraw_counts.lights_refused = 0;
  ASSERT_TRUE(run(k47, with_lights(2), {sel(2, 5)}, true));
  // Index 9 lies beyond the eight lights and is the second of its selection. The whole selection
  // is dropped, so light 0, which is valid, is not loaded either.
  s_tables[3][2] = 9;
  ASSERT_TRUE(run(k47, with_lights(2), {sel(3, 0)}, true));
  EXPECT_EQ(loaded(), "z45/4 r1(0 0 0 0)|");
  g_light_lists.published_frame = nullptr;
  ASSERT_TRUE(run(k47, with_lights(2), {sel(2, 0)}, true));
  EXPECT_EQ(g_permdraw_counts.lights_refused, 3u);
}

// ---- Shadow receiving ----

TEST_F(PermDrawLighting, ShadowSplitsMapsAndTheWhiteBorder) {
  const BatchMesh a = mesh(5, true);
  K47MaterialBlock x = block(&tex_a_);
  light_set();
  const u32 pos = lighting_position(permdraw::kGroupShadow, [](const UberPlan& p) {
    return (p.groups & permdraw::kGroupSkin) == 0;
  });
  ItemDesc item{&a, &x};
  // Moves the item by 2 in x, so that its own matrix shows up in the product with the shadow
  // matrix.
  item.local.r[0].w = 2.0f;
  struct Split {
    const TextureEntry* map;
    f32 shift;  // M: the identity moved by (shift, 0, 0)
  };
  // Two splits in a row: each run its own map, arguments and matrices.
  std::vector<std::vector<f32>> c0, c25;
  for (const Split& k : {Split{&tex_b_, 1.0f}, Split{&tex_c_, 3.0f}}) {
    g_current_constant_block.matrix = identity();
    g_current_constant_block.matrix.r[0].w = k.shift;
    g_current_constant_block.size = Vec4{1024, 1024, 1.0f / 1024, k.shift};
    g_current_constant_block.binding = k.map;
    // Two identical items separate what is sent per run (map, border, PS c25) from what is sent
    // per item (VS c25).
    ASSERT_TRUE(run(k47, pos, {item, item}));
    ASSERT_EQ(calls_of("T", 3).size(), 1u);
    EXPECT_EQ(calls_of("T", 3)[0]->what, k.map);
    ASSERT_EQ(calls_of("B", 3).size(), 1u);
    EXPECT_EQ(calls_of("B", 3)[0]->count, 0xFFFFFFFFu);
    EXPECT_EQ(values_of("p", 25)[3], k.shift);
    ASSERT_EQ(calls_of("v", 25).size(), 2u);
    EXPECT_EQ(calls_of("v", 25)[0]->count, 3u);
    // The shadow matrix is applied after the item's, so the x translations add up: 2 + 1 = 3 for
    // the first split and 2 + 3 = 5 for the second.
    EXPECT_FLOAT_EQ(calls_of("v", 25)[0]->values[3], 2.0f + k.shift);
    // Copied by value, because the next run replaces the recording that these calls live in.
    c0.push_back(calls_of("v", 0)[0]->values);
    c25.push_back(calls_of("v", 25)[0]->values);
  }
  // The split changes only the shadow matrices; VS c0 must come out the same for the same item.
  EXPECT_EQ(c0[0], c0[1]);
  EXPECT_NE(c25[0], c25[1]);
  // A light-colour-map run after it rebinds stage 3 and PS c25 and leaves
  // the border as it is.
  ASSERT_TRUE(run(k47, 190, {item}));
  EXPECT_EQ(calls_of("T", 3).size(), 1u);
  EXPECT_EQ(calls_of("p", 25).size(), 1u);
  EXPECT_TRUE(calls_of("B", 3).empty());
  // No map in the block: the white texture, the border and PS c25 still.
  g_current_constant_block.binding = nullptr;
  g_permdraw_counts.shadow_no_map = 0;
  ASSERT_TRUE(run(k47, pos, {item}));
  // The entry's address is compared, so another white texture would not do.
  EXPECT_EQ(calls_of("T", 3)[0]->what, &g_builtin_white_entry);
  EXPECT_EQ(calls_of("B", 3).size(), 1u);
  EXPECT_EQ(calls_of("p", 25).size(), 1u);
  EXPECT_EQ(g_permdraw_counts.shadow_no_map, 1u);
}

}  // namespace
