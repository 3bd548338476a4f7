// Atmosphere presets (variant, derived block, the optical-depth tables and
// their users), value followers, band gains, the texture-scroll rows, the
// scattering constants, sky domes, ring copies and ground tiles.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>
#include <string>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/family.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/render/item_types.h"
#include "game/environments/atmosphere.h"
#include "game/environments/element_draw.h"
#include "game/environments/scene_host.h"
#include "game/environments/sky_domes.h"
#include "tests/engine/gfx/shader_programs.h"
#include "tests/engine/gfx/fixture.h"

namespace {

// Gives each test presets without users, zeroed counts and the arena as it was found. The scene
// host is a global that tests overwrite with their own functions, so it is saved here and put back
// afterwards.
class Atmosphere : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    while (g_atmo_counts.users != 0) atmo_presets_release();
    // The counts are cleared only after the releases. Clearing them first would zero the user
    // count, and the loop would end with presets still acquired.
    g_atmo_counts = AtmoCounts{};
    host_ = g_scene_host;
  }
  void TearDown() override {
    while (g_atmo_counts.users != 0) atmo_presets_release();
    g_scene_host = host_;
    // The arena goes back last, after the final release, so no preset still counts as in use when
    // memory taken since the mark is given up.
    mem_up_restore(&g_arena, mark_);
  }
  u8* mark_ = nullptr;
  SceneHostOps host_{};
};

// Each index returns a different number, so a gathered value shows which band or song value was
// read and in what order.
f32 atmo_test_band(u32 band) { return 0.1f * static_cast<f32>(band + 1); }     // 0.1 .. 0.5
f32 atmo_test_value(u32 n) { return 0.7f + 0.01f * static_cast<f32>(n); }       // 0.70 .. 0.79
f32 atmo_test_tint(u32 n) { return n == 0 ? 0.5f : 0.0f; }

// The expected numbers come from scale over size, 2 / 4 = 0.5 and 3 / 8 = 0.375, and from speed
// times time, 0.25 × 3 = 0.75.
TEST_F(Atmosphere, ScrollRows) {
  UvScroll p{2.0f, 3.0f, 0.0f, 0.0f, 0.25f};
  f32 rows[2][3];
  // Rotation 0: the scales on the diagonal; the speed along u only.
  env_uv_scroll_rows(p, 3.0f, 4.0f, 8.0f, rows);
  EXPECT_FLOAT_EQ(rows[0][0], 0.5f);
  EXPECT_FLOAT_EQ(rows[0][1], 0.0f);
  EXPECT_FLOAT_EQ(rows[0][2], 0.75f);
  EXPECT_FLOAT_EQ(rows[1][0], 0.0f);
  EXPECT_FLOAT_EQ(rows[1][1], 0.375f);
  EXPECT_FLOAT_EQ(rows[1][2], 0.0f);
  // Rotation π/2: the scales swap sides, u's negated.
  p.rotation = std::numbers::pi_v<f32> / 2.0f;
  // Time 0 removes the scroll, leaving only the rotation. The diagonal is compared with a
  // tolerance because the cosine of a float π/2 is not exactly 0.
  env_uv_scroll_rows(p, 0.0f, 4.0f, 8.0f, rows);
  EXPECT_NEAR(rows[0][0], 0.0f, 1e-6f);
  EXPECT_FLOAT_EQ(rows[0][1], -0.375f);
  EXPECT_FLOAT_EQ(rows[1][0], 0.5f);
  // A negative product wraps into [0, 1).
  p.rotation = 0.0f;
  p.direction = std::numbers::pi_v<f32>;
  // Direction π turns the scroll of 0.75 into -0.75, and adding 1 brings it to 0.25.
  env_uv_scroll_rows(p, 3.0f, 4.0f, 8.0f, rows);
  EXPECT_NEAR(rows[0][2], 0.25f, 1e-5f);
  // Sizes of 0 and below 2^-16 give zero scale rows, not infinities.
  env_uv_scroll_rows(p, 1.0f, 0.0f, 1e-6f, rows);
  // Dividing by these sizes would give infinity for 2 / 0 and three million for 3 / 1e-6. Both
  // scales become 0 instead, in the diagonal and the off-diagonal places.
  EXPECT_EQ(rows[0][0], 0.0f);
  EXPECT_EQ(rows[1][0], 0.0f);
  EXPECT_EQ(rows[0][1], 0.0f);
  EXPECT_EQ(rows[1][1], 0.0f);
}

// Works out the same preset in two forms: the 15 floats made from ScatterParams and the derived
// AtmoConstants block. Thickness 0.025 gives the inverse 40, and the wavelengths enter by their
// fourth power, so blue's factor of 19.64 is about 3.5 times red's 5.60.
TEST_F(Atmosphere, PresetZerosScatteringConstantsAndDerivedBlockByHand) {
  const AtmospherePreset& p = kAtmoPresetTable[0];
  ScatterParams s{p.kr, p.km, p.sun_strength, p.g, p.thickness, 0, p.scale_depth, {0.65f, 0.57f, 0.475f}};
  f32 c[15];
  env_scatter_constants(s, 2.0f, c);
  EXPECT_NEAR(c[0], 1.0f / (0.65f * 0.65f * 0.65f * 0.65f), 1e-4f);  // 5.6016
  EXPECT_NEAR(c[2], 19.6438f, 1e-3f);
  EXPECT_FLOAT_EQ(c[3], 40.0f);
  EXPECT_FLOAT_EQ(c[4], 0.25f);
  EXPECT_FLOAT_EQ(c[5], 160.0f);
  // The last factor is the 2.0 passed to the call, which scales the sun terms: 0.0025 × 15 × 2 =
  // 0.075 here and 0.0015 × 15 × 2 = 0.045 for Mie. The 4π term in c[8] does not take it.
  EXPECT_FLOAT_EQ(c[6], 0.0025f * 15.0f * 2.0f);
  EXPECT_FLOAT_EQ(c[7], 0.0015f * 15.0f * 2.0f);
  EXPECT_FLOAT_EQ(c[8], 0.0025f * 12.566371f);
  EXPECT_FLOAT_EQ(c[10], 1.7f);
  EXPECT_FLOAT_EQ(c[11], 1.7225f);
  // (Km / 0.75 Kr) λ^4 · 1.5 (1 − g²) / (2 + g²): 0.8 · 0.17850625 · 0.40618 for red.
  EXPECT_NEAR(c[12], 0.8f * 0.17850625f * (1.5f * 0.2775f / 2.7225f), 1e-6f);

  AtmoConstants k;
  atmo_preset_constants(p, &k);
  EXPECT_EQ(k.variant, 1);
  EXPECT_EQ(k.count, 24);
  EXPECT_FLOAT_EQ(k.inv_thickness, 40.0f);
  EXPECT_FLOAT_EQ(k.inv_samples, 0.25f);
  EXPECT_FLOAT_EQ(k.outer, 1.025f);
  EXPECT_FLOAT_EQ(k.outer2, 1.025f * 1.025f);
  EXPECT_FLOAT_EQ(k.kr_4pi, 0.0025f * 4.0f * std::numbers::pi_v<f32>);
  // The sign is the opposite of c[10] above, which holds +1.7 for the same preset. Code that moves
  // between the two forms must allow for that.
  EXPECT_FLOAT_EQ(k.two_g, -1.7f);
  EXPECT_FLOAT_EQ(k.g2_plus_1, 1.7225f);
  EXPECT_NEAR(k.channel[0][0], 0.17850625f, 1e-7f);
  // The second channel entry is the negated 4π Kr over λ^4, for red -0.0314159 / 0.1785 = -0.176.
  EXPECT_NEAR(k.channel[0][1], -0.0314159f / 0.17850625f, 1e-5f);
  EXPECT_NEAR(k.rayleigh_sun[2], 0.75f * 0.0025f * 15.0f / (0.475f * 0.475f * 0.475f * 0.475f), 1e-5f);
  EXPECT_NEAR(k.mie_sun[1], 0.0015f * 15.0f * 1.5f * 0.2775f / 2.7225f, 1e-7f);
}

// Follows one ray from a point on the unit-radius ground straight up. Blue must exceed red because
// its weight carries the larger inverse fourth power of wavelength.
TEST_F(Atmosphere, SkyColourRisesWithPathAndCompressesBelowOne) {
  const AtmospherePreset& p = kAtmoPresetTable[0];
  ScatterParams s{p.kr, p.km, p.sun_strength, p.g, p.thickness, 0, p.scale_depth, {0.65f, 0.57f, 0.475f}};
  f32 c[15];
  env_scatter_constants(s, 1.0f, c);
  // From the ground straight up, through part of the shell.
  const Vec4 at{0.0f, 1.0f, 0.0f, 0.0f};
  const Vec4 across{0.0f, 1.0f, 0.0f, 0.0f};
  const Vec4 ones{1.0f, 1.0f, 1.0f, 1.0f};
  // The caller's factors: each channel's Rayleigh weight, Mie's in w.
  const Vec4 weights{c[0] * c[6], c[1] * c[6], c[2] * c[6], c[7]};
  f32 last = 0.0f;
  // All four lengths stay under the shell's thickness of 0.025, so each longer path adds more
  // scattering air and the blue value must keep rising.
  for (f32 length : {0.0025f, 0.005f, 0.01f, 0.02f}) {
    const Vec4 v = env_scatter_colour(at, across, length, c, weights, 1.0f, false);
    EXPECT_GT(v.z, last) << length;
    EXPECT_GT(v.z, v.x) << "blue scatters more than red";
    last = v.z;
  }
  // Weights of 10000 would carry the plain sum far beyond 1. With the last argument true the
  // result is squeezed to below 1 yet stays bright, hence the two bounds.
  const Vec4 big = env_scatter_colour(at, across, 0.02f, c, Vec4{1e4f, 1e4f, 1e4f, 1e4f}, 1.0f, true);
  EXPECT_LT(big.x, 1.0f);
  EXPECT_GT(big.x, 0.5f);
  // An infinite path length gives a colour of 0, so no infinity or NaN spreads into the vertices.
  EXPECT_EQ(env_scatter_colour(at, across, INFINITY, c, ones, 1.0f, false).x, 0.0f);
}

// The word is a sum of separate bits, so each case can be added up by hand: 64 + 256 + 512 + 8192
// = 9024, and 64 + 256 + 2048 + 16384 = 18752. The preset is zeroed between cases so that no flag
// or texture carries over.
TEST_F(Atmosphere, ShaderVariantWords) {
  AtmospherePreset p{};
  p.flags = 4;
  p.textures[0] = 1;
  p.textures[1] = 2;  // 64 | 0x100 | 0x200 | 0x2000
  EXPECT_EQ(atmo_preset_variant_word(p), 9024u);
  EXPECT_EQ(atmo_preset_shader_index(p), 3u);
  p = AtmospherePreset{};
  p.flags = 8;
  p.textures[0] = 1;
  p.textures[2] = 3;  // 64 | 0x100 | 0x800 | 0x4000
  EXPECT_EQ(atmo_preset_variant_word(p), 18752u);
  EXPECT_EQ(atmo_preset_shader_index(p), 2u);
  p = AtmospherePreset{};
  p.flags = 2;
  p.textures[0] = 1;  // id 2 absent: flags bit 1 gives 0x400
  EXPECT_EQ(atmo_preset_variant_word(p), 64u | 0x100u | 0x400u);
  EXPECT_EQ(atmo_preset_shader_index(kAtmoPresetTable[0]), 1u);
  for (const AtmospherePreset& q : kAtmoPresetTable) {
    // The 16 heights and 32 angles are also the fixed size of the entry array in the depth table
    // test. A preset with a larger grid would need a larger array there.
    EXPECT_EQ(q.steps, 50);
    EXPECT_EQ(q.heights, 16);
    EXPECT_EQ(q.angles, 32);
    EXPECT_EQ(q.samples, 4);
  }
  for (u32 i = 0; i < kAtmoPresets; ++i) {
    EXPECT_EQ(kAtmoSamplingTable[i].anisotropy, 2);
    EXPECT_EQ(kAtmoSamplingTable[i].lod_bias, i < 5 ? -1.5f : -1.0f);
  }
}

// Entries lie row by row, e[height * 32 + angle], with angle 0 straight up and angles from 16 on
// below the horizon. The whole table is scaled so that its largest value, Rayleigh or Mie, equals
// kAtmoTableTop.
TEST_F(Atmosphere, DepthTableTopAndRaysThroughThePlanet) {
  const AtmospherePreset& p = kAtmoPresetTable[0];
  AtmoDepthEntry e[16 * 32];
  const f32 scale = atmo_preset_depth_table(p, e);
  EXPECT_GT(scale, 0.0f);
  f32 top = 0.0f;
  for (const AtmoDepthEntry& x : e) top = std::fmax(top, std::fmax(x.rayleigh, x.mie));
  EXPECT_FLOAT_EQ(top, kAtmoTableTop);
  // Row 0 is on the ground: every ray below the horizon (cosine < 0) meets
  // the planet and holds zeros; the straight-up ray crosses the thickness.
  for (u32 j = 16; j < 32; ++j) {
    EXPECT_EQ(e[j].rayleigh, 0.0f) << j;
    EXPECT_EQ(e[j].length, 0.0f) << j;
  }
  EXPECT_NEAR(e[0].length, 0.025f, 1e-5f);
  // A level ray from the ground to the outer radius 1.025 runs √(1.025² - 1) = 0.225, nine times
  // the straight-up 0.025. Angle 15 is the last one above the horizon and so comes close to that.
  EXPECT_GT(e[15].rayleigh, e[0].rayleigh) << "the grazing ray passes through more air";
  // The top row: every ray leaves at once or soon; none meets the planet
  // as steeply as the ground's.
  EXPECT_LT(e[15 * 32].rayleigh, e[0].rayleigh);
  // Mie falls faster with height than Rayleigh.
  EXPECT_GT(e[8 * 32 + 1].mie, 0.0f);
  EXPECT_LT(e[8 * 32 + 1].mie, e[8 * 32 + 1].rayleigh);
}

// Acquire and release count users. The first acquire builds, further ones share the result, and
// the last release makes the getter return null until a new acquire builds again.
TEST_F(Atmosphere, UsersBuildOnceAndRebuildAfterTheLastRelease) {
  ASSERT_TRUE(atmo_presets_acquire());
  EXPECT_EQ(g_atmo_counts.builds, 1u);
  EXPECT_EQ(g_atmo_counts.tables, 12u);
  const AtmoConstants* k = atmo_preset_get(0);
  ASSERT_NE(k, nullptr);
  ASSERT_NE(k->table, nullptr);
  EXPECT_EQ(k->count, 24);
  u8* after_first = mem_up_mark(&g_arena);
  ASSERT_TRUE(atmo_presets_acquire());
  EXPECT_EQ(g_atmo_counts.builds, 1u) << "a second user builds nothing";
  // An unmoved arena mark shows that the second acquire took no memory, which the build count
  // alone would not prove.
  EXPECT_EQ(mem_up_mark(&g_arena), after_first);
  atmo_presets_release();
  EXPECT_NE(atmo_preset_get(0), nullptr);
  atmo_presets_release();
  EXPECT_EQ(atmo_preset_get(0), nullptr) << "no table is read after the last release";
  atmo_presets_release();  // one too many: nothing
  // The surplus release must leave the count at 0, since the acquire that follows has to be seen
  // as the first user and build again.
  EXPECT_EQ(g_atmo_counts.users, 0u);
  ASSERT_TRUE(atmo_presets_acquire());
  EXPECT_EQ(g_atmo_counts.builds, 2u);
  // Tables are counted over all builds, 12 for each, so the second build brings the total to 24.
  EXPECT_EQ(g_atmo_counts.tables, 24u);
  // The index one past the last preset returns null even while the tables are built.
  EXPECT_EQ(atmo_preset_get(kAtmoPresets), nullptr);
}

// A new peak is taken at once and resets the hold. After the hold, n falling frames at
// acceleration a take away a × n² / 2, and the value stops at 0.
TEST_F(Atmosphere, FollowersHoldThenFallAlongAParabola) {
  ValueFollower s = kFollowerReset;
  follower_step(&s, 1.0f, 10, 1.0f / 720.0f);
  EXPECT_EQ(s.hold, 0);
  EXPECT_EQ(s.value, 1.0f);
  u32 held = 0;
  // The loop ends on the step where the value first drops, so that step is not counted as held.
  // The limit of 20 keeps a follower that never falls from hanging the test.
  while (s.value == 1.0f && held < 20) {
    follower_step(&s, 0.0f, 10, 1.0f / 720.0f);
    if (s.value == 1.0f) ++held;
  }
  EXPECT_EQ(held, 9u) << "hold 10 keeps the peak nine further frames";
  // Starts at 1 because the loop above already made the first fall. With a = 1/720 the loss after
  // 37 falls is 1369 / 1440, still short of the whole peak, and after 38 it is 1444 / 1440, so the
  // value is clamped to 0.
  u32 falls = 1;
  while (s.value > 0.0f && falls < 100) {
    follower_step(&s, 0.0f, 10, 1.0f / 720.0f);
    EXPECT_GE(s.value, 0.0f);
    ++falls;
  }
  EXPECT_EQ(falls, 38u);
  // A reset state falls at once (255 + 1 is past any hold).
  ValueFollower r{255, 0.5f, 0.0f};
  follower_step(&r, 0.0f, 10, 0.1f);
  // The first falling frame takes half the acceleration, 0.1 / 2 = 0.05, from 0.5.
  EXPECT_FLOAT_EQ(r.value, 0.45f);
  // The direct form: the states past the count are reset.
  ValueFollower row[4] = {kFollowerReset, kFollowerReset, {3, 0.5f, -0.1f}, {0, 0.2f, 0.0f}};
  const f32 values[2] = {0.25f, 0.75f};
  // Four states but only two values: rows 2 and 3 start with leftover hold, value and speed, and
  // all three fields must go back to the reset state.
  followers_update_direct(4, 2, row, values, 10, 0.1f);
  EXPECT_EQ(row[0].value, 0.25f);
  EXPECT_EQ(row[1].value, 0.75f);
  for (u32 i = 2; i < 4; ++i) {
    EXPECT_EQ(row[i].hold, 255);
    EXPECT_EQ(row[i].value, 0.0f);
    EXPECT_EQ(row[i].speed, 0.0f);
  }
}

// Source masks hold the five bands in bits 0 to 4 and the further song values from bit 5 up. 0x60
// therefore picks values 0 and 1, and 0x21 picks band 0 and value 0, packed without gaps in bit
// order.
TEST_F(Atmosphere, SongValuesAndBandGains) {
  g_scene_host.band_level = atmo_test_band;
  g_scene_host.song_value = atmo_test_value;
  g_scene_host.screen_tint = atmo_test_tint;
  f32 out[15];
  ASSERT_EQ(song_values_gather(0x60, out), 2u);
  EXPECT_FLOAT_EQ(out[0], 0.70f);
  EXPECT_FLOAT_EQ(out[1], 0.71f);
  ASSERT_EQ(song_values_gather(0x21, out), 2u) << "bands first";
  EXPECT_FLOAT_EQ(out[0], 0.1f);
  EXPECT_FLOAT_EQ(out[1], 0.70f);
  ValueFollower s = kFollowerReset;
  follower_update(&s, FollowerDef{0x1F, 10, 0.01f});
  // Mask 0x1F selects all five bands, 0.1 to 0.5, and the follower takes the largest.
  EXPECT_FLOAT_EQ(s.value, 0.5f);
  follower_update_trigger(&s, FollowerDef{0x1F, 10, 0.01f}, 0.6f);
  EXPECT_FLOAT_EQ(s.value, 0.5f) << "0 below the threshold: held";
  ValueFollower t = kFollowerReset;
  follower_update_trigger(&t, FollowerDef{0x1F, 10, 0.01f}, 0.5f);
  // The level 0.5 equals the threshold and already triggers, so the comparison includes equality.
  // A trigger feeds the follower 1, not the level itself.
  EXPECT_EQ(t.value, 1.0f);

  // t1 0.5: tint 1.25; peak 3.
  f32 g[6];
  // Each gain is tint × ((peak - 1) × level + 1). Band 0 gives 1.25 × (2 × 0.1 + 1) = 1.5 and band
  // 1 gives 1.75. Gains past the count of 2 use level 0, which leaves the tint alone.
  band_gains_from_song(g, 3.0f, 2);
  EXPECT_FLOAT_EQ(g[0], 1.25f * (2.0f * 0.1f + 1.0f));
  EXPECT_FLOAT_EQ(g[1], 1.25f * (2.0f * 0.2f + 1.0f));
  for (u32 i = 2; i < 6; ++i) EXPECT_FLOAT_EQ(g[i], 1.25f) << i;
  band_gains_from_song(g, 3.0f, 6);
  EXPECT_FLOAT_EQ(g[4], 1.25f * (2.0f * 0.5f + 1.0f));
  EXPECT_FLOAT_EQ(g[5], 1.25f * (2.0f * 0.70f + 1.0f)) << "the sixth is the first further value";
  const f32 bands[6] = {1, 1, 1, 1, 1, 1};
  // Both arrays hold six floats, so a count of 9 taken as it is would run past their ends. Tint 0
  // leaves the gain unscaled: (2 - 1) × 1 + 1 = 2.
  band_gains_update(g, 2.0f, 9, bands, 0.0f);
  for (f32 v : g) EXPECT_FLOAT_EQ(v, 2.0f) << "a count above 6 uses 6";
}

TEST_F(Atmosphere, SkyShellConstants) {
  f32 r[17] = {2.0f, 4.0f, 2.0f, 0, 0, 10.0f, 30.0f};
  env_sky_constants(r);
  EXPECT_FLOAT_EQ(r[8], 3.0f);
  EXPECT_FLOAT_EQ(r[9], 1.0f / std::sqrt(3.0f));
  EXPECT_FLOAT_EQ(r[10], 2.0f / std::sqrt(3.0f));
  EXPECT_FLOAT_EQ(r[13], std::sqrt(3.0f) / 4.0f);
  EXPECT_EQ(r[14], 0.0f);
  // r[15] and r[16] form a ramp between 10 and 30: the factor is 1 / 20 = 0.05 and the offset -10
  // / 20 = -0.5. An input of 10 then gives 0 and an input of 30 gives 1.
  EXPECT_FLOAT_EQ(r[15], 0.05f);
  EXPECT_FLOAT_EQ(r[16], -0.5f);
  // Start and end are both 5 here, so the ramp would divide by 0. Factor and offset become 0
  // instead.
  f32 flat[17] = {1.0f, 1.0f, 2.0f, 0, 0, 5.0f, 5.0f};
  env_sky_constants(flat);
  EXPECT_EQ(flat[15], 0.0f);
  EXPECT_EQ(flat[16], 0.0f);
}

// The buffers are sized from sky_dome_counts, so the tessellation has to write exactly as many
// vertices and indices as that function foretells. A buffer one vertex short must be refused.
TEST_F(Atmosphere, DomeRingsStitchedWithEveryIndexInRange) {
  for (u8 shape_byte : {u8{0}, u8{0x80}, u8{1}}) {
    SkyDomeShape shape;
    ASSERT_TRUE(sky_dome_shape(Vec4{10.0f, 16.0f, 0.2f, 0.0f}, shape_byte, &shape));
    u32 nv = 0, ni = 0;
    sky_dome_counts(shape, &nv, &ni);
    std::vector<Vec4> d(nv);
    std::vector<u16> ix(ni);
    u32 wv = 0, wi = 0;
    ASSERT_TRUE(sky_dome_tessellate(shape, d.data(), nv, ix.data(), ni, &wv, &wi));
    EXPECT_EQ(wv, nv);
    ASSERT_EQ(wi, ni);
    EXPECT_FALSE(sky_dome_tessellate(shape, d.data(), nv - 1, ix.data(), ni, &wv, &wi)) << "too little room";
    // Every index names a vertex, and no triangle collapses: a triangle
    // list needs no joins between the bands.
    std::vector<u32> uses(nv, 0);
    for (u32 t = 0; t < ni; t += 3) {
      ASSERT_LT(ix[t], nv);
      ASSERT_LT(ix[t + 1], nv);
      ASSERT_LT(ix[t + 2], nv);
      const Vec4 a = d[ix[t]], b = d[ix[t + 1]], c = d[ix[t + 2]];
      const Vec4 u{b.x - a.x, b.y - a.y, b.z - a.z, 0}, v{c.x - a.x, c.y - a.y, c.z - a.z, 0};
      // The cross product of two edges. Its squared length is 0 when two corners coincide or all
      // three lie on a line, which is how a collapsed triangle shows up.
      const Vec4 n{u.y * v.z - u.z * v.y, u.z * v.x - u.x * v.z, u.x * v.y - u.y * v.x, 0};
      EXPECT_GT(math_vec3_dot(n, n), 0.0f) << "triangle " << t / 3 << " of shape " << int{shape_byte};
      for (u32 k = 0; k < 3; ++k) ++uses[ix[t + k]];
    }
    // A vertex left out of the mesh, or touched by a single triangle only, would point to a gap in
    // the stitching between two rings.
    for (u32 k = 0; k < nv; ++k) EXPECT_GE(uses[k], 2u) << k;
    // The vertices are unit directions; a dome's size comes from its world matrix.
    for (const Vec4& x : d) EXPECT_NEAR(math_vec3_dot(x, x), 1.0f, 1e-4f);
  }
  // The first ring's radius × base rounds to 1: still 3 segments.
  SkyDomeShape shape;
  ASSERT_TRUE(sky_dome_shape(Vec4{10.0f, 16.0f, 0.0f, 0.0f}, 0, &shape));
  Vec4 d[4096];
  u16 ix[16384];
  u32 wv = 0, wi = 0;
  ASSERT_TRUE(sky_dome_tessellate(shape, d, 4096, ix, 16384, &wv, &wi));
  // Vertex 0 is the pole, 1 to 3 form the first ring at one height, and vertex 4 opens the next
  // ring lower down.
  EXPECT_NEAR(d[1].y, d[3].y, 1e-6f);
  EXPECT_NE(d[4].y, d[1].y) << "the second ring starts after three";
  EXPECT_LT(std::fabs(d[1].x) * 10.0f, 1.5f);
  // Counts from floats: not finite or out of range draws nothing.
  EXPECT_FALSE(sky_dome_shape(Vec4{NAN, 8.0f, 0.0f, 0.0f}, 0, &shape));
  EXPECT_FALSE(sky_dome_shape(Vec4{24.0f, INFINITY, 0.0f, 0.0f}, 0, &shape));
  EXPECT_FALSE(sky_dome_shape(Vec4{1e9f, 8.0f, 0.0f, 0.0f}, 0, &shape));
  EXPECT_FALSE(sky_dome_shape(Vec4{24.0f, 0.0f, 0.0f, 0.0f}, 0, &shape));
}

TEST_F(Atmosphere, DomeColoursFromThePresetAndDarkDomesDrawNothing) {
  AtmoConstants k;
  atmo_preset_constants(kAtmoPresetTable[0], &k);
  // Ground level is radius 1, so the eye stands 0.0025 up, a tenth of the shell's thickness. One
  // direction looks straight up and the other level.
  const Vec4 eye{0.0f, 1.0025f, 0.0f, 0.0f};
  const Vec4 sun{0.0f, 1.0f, 0.0f, 0.0f};
  const Vec4 dirs[2] = {{0.0f, 1.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f, 0.0f}};
  SkyDomeVertex v[2];
  sky_dome_vertices(k, eye, sun, Vec4{1.0f, 1.0f, 1.0f, 1.0f}, dirs, 2, v);
  // Directions are packed as signed 16-bit numbers in which 32767 stands for 1.0; colours are
  // packed as bytes with 255 for 1.0.
  EXPECT_EQ(v[0].direction[1], 32767);
  EXPECT_EQ(v[1].direction[0], 32767);
  EXPECT_GT(v[0].colour[2], v[0].colour[0]) << "the zenith is blue";
  EXPECT_GT(v[1].colour[0], v[0].colour[0]) << "the horizon's longer path gathers more light";
  EXPECT_EQ(v[0].colour[3], 255);
  sky_dome_vertices(k, eye, sun, Vec4{NAN, -1.0f, 1e9f, NAN}, dirs, 2, v);
  // Bad colour factors have to be clamped before they become bytes: NaN and the negative factor
  // end as 0, and the huge one as 255.
  EXPECT_EQ(v[1].colour[0], 0);
  EXPECT_EQ(v[1].colour[1], 0);
  EXPECT_EQ(v[1].colour[2], 255);
  EXPECT_EQ(v[1].colour[3], 0);

  g_sky_dome_counts = SkyDomeCounts{};
  const SkyDomeMaterial material{0, 0, 0, 0, 0};
  // A factor of 0.0005 is about 0.13 of one step in 255. The dome counts as dark and is dropped
  // before any drawing, which this fixture needs because it sets up no device.
  SkyDomePayload p{&material, &k, nullptr, 0, 0, math_mat34_identity(), Vec4{24.0f, 8.0f, 0.0f, 0.0f}, eye, sun,
                   Vec4{0.0005f, 0.0005f, 0.0005f, 0.0005f}};
  sky_dome_draw_payload(p);
  EXPECT_EQ(g_sky_dome_counts.dark, 1u);
  EXPECT_EQ(g_sky_dome_counts.drawn, 0u);
}

TEST_F(Atmosphere, RingCopiesAndTheirConstants) {
  constexpr f32 k2pi = 2.0f * std::numbers::pi_v<f32>;
  const EnvRing ring{2.5f, 1.0f, 3.0f, 1.0f, 4.0f};
  // The first field, 2.5, rounds up to three copies.
  ASSERT_EQ(env_ring_copies(ring), 3u);
  for (u32 i = 0; i < 3; ++i) {
    Vec4 c[2];
    env_ring_constants(ring, i, c);
    EXPECT_EQ(c[0].x, 1.0f);
    EXPECT_EQ(c[0].y, 1.0f);
    EXPECT_EQ(c[0].z, static_cast<f32>(i));
    EXPECT_EQ(c[0].w, 0.0f);
    EXPECT_FLOAT_EQ(c[1].x, -k2pi / 2.5f);
    EXPECT_FLOAT_EQ(c[1].y, -0.5f);
    // Copy 1 gives (1 - 6.2832) / 2.5 = -2.113. The slope in c[1].x is the same for every copy, so
    // only this offset sets the copies apart.
    EXPECT_FLOAT_EQ(c[1].z, (1.0f - k2pi * static_cast<f32>(i)) / 2.5f) << "the angle falls by 2 pi a copy";
    EXPECT_FLOAT_EQ(c[1].w, 0.75f);
  }
  EXPECT_EQ(env_ring_copies(EnvRing{0.0f, 0.0f, 0.0f, 0.0f, 1.0f}), 0u);
  EXPECT_EQ(env_ring_copies(EnvRing{NAN, 0.0f, 0.0f, 0.0f, 1.0f}), 0u);
  // A huge count is turned into no copies at all, not cut down to some maximum.
  EXPECT_EQ(env_ring_copies(EnvRing{1e9f, 0.0f, 0.0f, 0.0f, 1.0f}), 0u);
  EXPECT_EQ(env_ring_copies(EnvRing{2.0f, 0.0f, 0.0f, 0.0f, 0.0f}), 0u) << "no length";
  g_env_draw_counts = EnvDrawCounts{};
  EXPECT_EQ(env_ring_draw(nullptr, nullptr, EnvRing{0.0f, 0.0f, 0.0f, 0.0f, 1.0f}), 0u);
  // A ring without copies returns before it needs the two null pointers, and is kept apart from
  // draws that were refused.
  EXPECT_EQ(g_env_draw_counts.refused, 0u) << "no copies is not a refusal";
}

// Covers two steps: the range of tiles the view can reach on the plane, and the test of each
// single tile against the limit and the camera's side planes.
TEST_F(Atmosphere, GroundTileRangesAndSidePlanes) {
  const EnvGround g{4.0f, 4.0f, 0.0f, 0.0f, 100.0f, 1.0f};
  const Mat34 world = math_mat34_identity();
  // Straight down from 10 above the plane, a 90-degree square view: the
  // footprint is x and z in [-10, 10], tiles -3 to 3 each way.
  RenderCamera down{};
  // The matrix columns are right, up and forward, with the eye in w. Here the eye is at y = 10 and
  // forward is -y. Half of 90 degrees reaches 10 × tan 45° = 10 units, and 10 / 4 = 2.5 tiles
  // widens to 3.
  down.camera = Mat34{{Vec4{1, 0, 0, 0}, Vec4{0, 0, -1, 10}, Vec4{0, 1, 0, 0}}};
  down.params.field = std::numbers::pi_v<f32> / 2.0f;
  down.params.aspect = 1.0f;
  i32 r[4];
  ASSERT_TRUE(env_ground_tile_range(g, world, down, r));
  EXPECT_EQ(r[0], -3);
  EXPECT_EQ(r[1], 3);
  EXPECT_EQ(r[2], -3);
  EXPECT_EQ(r[3], 3);
  // Level with the horizon: the upper rays miss the plane and stop at the
  // limit, so the range stays finite.
  RenderCamera level{};
  level.camera = Mat34{{Vec4{1, 0, 0, 0}, Vec4{0, 1, 0, 1}, Vec4{0, 0, 1, 0}}};
  level.params.field = 1.0f;
  level.params.aspect = 16.0f / 9.0f;
  ASSERT_TRUE(env_ground_tile_range(g, world, level, r));
  // The limit of 100 is 25 tiles of size 4, and one more is allowed for rounding outwards.
  EXPECT_LE(r[3], 26);
  EXPECT_GE(r[0], -30);
  // An infinite limit would leave the horizon rays unbounded. In the next call tiles of 0.01
  // within a limit of 100 would mean about 10000 tiles in each direction. Both calls return false.
  EXPECT_FALSE(env_ground_tile_range(EnvGround{4.0f, 4.0f, 0.0f, 0.0f, INFINITY, 1.0f}, world, level, r));
  EXPECT_FALSE(env_ground_tile_range(EnvGround{0.01f, 0.01f, 0.0f, 0.0f, 100.0f, 1.0f}, world, level, r))
      << "too many tiles";
  // The side planes: a tile far to the side is not drawn, one ahead is.
  RenderCamera cam{};
  ProjectionParams pp{1.0f, 16.0f / 9.0f, 0.5f, 2000.0f, 0, 0, 1, 1, 1, 0, 0};
  gfx_camera_set(math_mat34_identity(), &cam, pp);
  // Tile 250 lies about 1000 units to the side. A limit of 5000 keeps it in reach, so only the
  // side planes can turn it down.
  const EnvGround far_limit{4.0f, 4.0f, 0.0f, 0.0f, 5000.0f, 1.0f};
  EXPECT_FALSE(env_ground_tile_visible(far_limit, world, cam, 250, 2));
  EXPECT_FALSE(env_ground_tile_visible(far_limit, world, cam, -250, 2));
  EXPECT_NE(env_ground_tile_visible(far_limit, world, cam, -1, 25), env_ground_tile_visible(far_limit, world, cam, -1, -26))
      << "the tile ahead is drawn, the one behind is not";
  EXPECT_FALSE(env_ground_tile_visible(g, world, cam, -1, 400)) << "beyond the limit";
  // The tile under the eye, whose corners all lie beyond a short limit,
  // is drawn; its neighbour ahead, as far, is not.
  const EnvGround short_limit{3.0f, 3.0f, 0.8f, 0.8f, 1.01f, -0.5f};
  EXPECT_TRUE(env_ground_tile_visible(short_limit, world, cam, -1, -1)) << "the tile under the eye";
  // Being under the eye is what keeps the first tile; a tile elsewhere still has to come within
  // the limit.
  EXPECT_FALSE(env_ground_tile_visible(short_limit, world, cam, -1, -3));
}


// ---- A dome through the layer pass on the stand-in device ----

class SkyDomeDrawTest : public gfxtest::FormatsTest {
 protected:
  // The mark is taken before anything is registered, so teardown can give it all back. Item types
  // are cleared before the renderer registers its own, and the shader family and the presets must
  // exist before a dome is queued.
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    while (g_atmo_counts.users != 0) atmo_presets_release();
    gfx_pass_stack_init();
    gfx_state_caches_init();
    gfx_item_types_clear();
    rend_register_item_types();
    gfx_command_arena_init();
    gfx_command_arena_begin(0);
    perm_register_proshade();
    ASSERT_TRUE(atmo_presets_acquire());
    // Eight layers make 7 the last valid index, the one the tests queue into and pass() draws.
    set_.layer_count = 8;
    gfx_layer_bins_clear(&set_);
    g_sky_dome_counts = SkyDomeCounts{};
    gfx_dev()->BeginScene();
  }
  void TearDown() override {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    // Only a test that called look() has pushed a camera, so the pop depends on the flag.
    if (camera_on_) gfx_camera_stack_end();
    while (g_atmo_counts.users != 0) atmo_presets_release();
    gfx_command_arena_reset();
    gfx_item_types_clear();
    gfx_families_clear();  // the family registered above lives in the arena given back below
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  // The camera at the origin looking along +Z with the given far plane,
  // current as it is while the layers are drawn.
  void look(f32 far_distance) {
    const ProjectionParams pp{0.8f, 16.0f / 9.0f, 0.125f, far_distance, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
    // The camera is filled in before it is pushed. It is a member, so the pointer on the stack
    // stays valid until teardown pops it.
    gfx_camera_set(math_mat34_identity(), &camera_, pp);
    gfx_camera_stack_begin(&camera_);
    camera_on_ = true;
  }
  // Layer 7 collected with the camera (its cull), sorted and dispatched as
  // the renderer's layer pass does; the draw calls made.
  std::vector<plat::harness::GfxSnapshot> pass(u32* collected) {
    // The total has to be worked out first because the item array is sized from it. The extra
    // element gives the array storage even when the layer is empty.
    gfx_layer_bins_total(&set_);
    std::vector<DrawItem> items(set_.layers[7].total + 1);
    DrawItem* end = gfx_collect_draw_items(&camera_, items.data(), nullptr, &set_.layers[7], 0, 1280, 720, 4, 4);
    *collected = static_cast<u32>(end - items.data());
    gfx_sort_draw_items(end, items.data(), 0);
    // Counted just before the dispatch, so the returned snapshots leave out draws made earlier.
    const size_t before = plat::harness::gfx_snapshot_count(0);
    gfx_dispatch_draw_items(items.data(), end);
    const auto all = plat::harness::gfx_snapshot_view(0);
    return std::vector<plat::harness::GfxSnapshot>(all.begin() + static_cast<long>(before), all.end());
  }
  static Mat34 dome_at(f32 z, f32 scale) {
    Mat34 m = math_mat34_identity();
    // Steps r components on from x in row r, which puts the scale on the diagonal. The w of the
    // third row is the position along z.
    for (u32 r = 0; r < 3; ++r) (&m.r[r].x)[r] = scale;
    m.r[2].w = z;
    return m;
  }
  u8* mark_ = nullptr;
  RenderCamera camera_{};
  DrawListSet set_{};
  bool camera_on_ = false;
};

// Queues three domes, runs the layer pass, and compares the two resulting draw calls with the
// tessellation's own counts and with the bytes in the vertex ring.
TEST_F(SkyDomeDrawTest, AQueuedDomeIsDrawnWithItsPermutationAndVertices) {
  // The scene camera's depth range (far 2048), with which the environments'
  // layer is collected.
  look(2048.0f);
  const AtmoConstants* k = atmo_preset_get(0);
  ASSERT_NE(k, nullptr);
  const u32 b = 1u << 26 | 8u << 18 | 11u << 11;
  const u32 a = gfx_state_word(1, 1, 0, kWordDepthLessEqual) | gfx_word_cull(1);
  const SkyDomeMaterial bounded{a, b, 0, 0, 0};
  const Vec4 shape{24.0f, 8.0f, 0.0f, 0.0f};
  const Vec4 eye{0.0f, 1.0025f, 0.0f, 0.0f};
  const Vec4 sun{0.3f, 0.8f, 0.2f, 0.0f};
  const Vec4 colour{0.5f, 0.5f, 0.5f, 1.0f};
  // Each dome gets a counter of its own, so the test can tell which of them was drawn and not just
  // how many.
  u64 drawn_far = 0, drawn_beyond = 0, drawn_near = 0;
  // 1200 units out (type 163's dome) lies inside the range and is kept; a
  // dome wholly past the far plane is culled like any bounded command.
  ASSERT_TRUE(sky_dome_queue(dome_at(1200.0f, 48.0f), shape, eye, sun, &set_.layers[7], 250, nullptr, 0, k, &bounded,
                             &drawn_far, colour));
  // The nearest point of this dome is 4000 - 48 = 3952, well past the far plane at 2048. The first
  // one spans 1152 to 1248 and fits.
  ASSERT_TRUE(sky_dome_queue(dome_at(4000.0f, 48.0f), shape, eye, sun, &set_.layers[7], 250, nullptr, 0, k, &bounded,
                             &drawn_beyond, colour));
  ASSERT_TRUE(sky_dome_queue(dome_at(30.0f, 4.0f), shape, eye, sun, &set_.layers[7], 250, nullptr, 0, k, &bounded,
                             &drawn_near, colour));
  // All three count as queued, because culling happens when the layer is collected and not when a
  // dome is queued.
  EXPECT_EQ(g_sky_dome_counts.queued, 3u);
  EXPECT_EQ(g_sky_dome_counts.drawn, 0u) << "queueing draws nothing";
  u32 collected = 0;
  const auto calls = pass(&collected);
  EXPECT_EQ(collected, 2u);
  EXPECT_EQ(drawn_far, 1u) << "the dome 1200 units out is drawn";
  EXPECT_EQ(drawn_beyond, 0u) << "a dome past the far plane is culled";
  EXPECT_EQ(drawn_near, 1u);
  EXPECT_EQ(g_sky_dome_counts.drawn, 2u);
  EXPECT_EQ(g_sky_dome_counts.refused, 0u);

  // Works out the shape again from the same vector to learn the vertex and index counts each draw
  // should have.
  SkyDomeShape s;
  ASSERT_TRUE(sky_dome_shape(shape, 0, &s));
  u32 nv = 0, ni = 0;
  sky_dome_counts(s, &nv, &ni);
  EXPECT_EQ(g_sky_dome_counts.vertices, 2u * nv);
  char name[40];
  // The permutation's name is its key as 16 hex digits with leading zeros. With the prefix and the
  // terminator that is 26 characters, within the 40 given.
  std::snprintf(name, sizeof(name), "ProShade:%016llx", static_cast<unsigned long long>(kProShadeKeys[8]));
  ASSERT_EQ(calls.size(), 2u);
  const std::vector<u8> vb = plat::harness::gfx_buffer_bytes(g_dynamic_rings.vb);
  // Both domes share material and shape, so the same checks fit each call whichever was drawn
  // first.
  for (const auto& c : calls) {
    EXPECT_EQ(c.family_slot, 1u);
    EXPECT_TRUE(shadertest::drew(c, std::string(name)));
    EXPECT_EQ(c.primitive, D3DPT_TRIANGLELIST);
    EXPECT_TRUE(c.indexed);
    EXPECT_EQ(c.vertices, nv);
    // A triangle list uses three indices for each triangle and has no joining ones.
    EXPECT_EQ(c.primitives, ni / 3);
    ASSERT_FALSE(c.streams.empty());
    EXPECT_EQ(c.streams[0].stride, sizeof(SkyDomeVertex));
    // The pole's vertex where the stream starts: straight up, lit.
    ASSERT_LE(c.streams[0].offset + sizeof(SkyDomeVertex), vb.size());
    SkyDomeVertex pole;
    // Copied out because the stream's bytes are a plain byte array, with no promise that the
    // offset is aligned for the vertex type.
    std::memcpy(&pole, vb.data() + c.streams[0].offset, sizeof(pole));
    EXPECT_EQ(pole.direction[0], 0);
    EXPECT_EQ(pole.direction[1], 32767);
    EXPECT_EQ(pole.direction[3], 32767);
    EXPECT_GT(pole.colour[2], 0) << "the zenith's blue";
    EXPECT_EQ(pole.colour[3], 255);
  }
}

}  // namespace
