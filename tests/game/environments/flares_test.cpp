// Light-point flares and occlusion-tested sky sprites: the queue and its
// three draw calls, the projection, halo and ghost discs, the disc fan, the
// hue-to-colour table, sprite placement and margins, and on the stand-in
// device the drawn bytes and the sprite's query history.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/math/colour.h"
#include "engine/core/math/elem.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/render/item_types.h"
#include "engine/render/pools.h"
#include "game/environments/flares.h"
#include "game/environments/scene_colour.h"
#include "game/environments/sky_sprites.h"
#include "tests/engine/gfx/fixture.h"

namespace {

namespace shh = plat::harness;

constexpr f32 kPi = 3.14159265f;

// A camera at the origin looking down +Z (y up), 90 degrees high, square.
RenderCamera camera_at(Vec4 eye) {
  RenderCamera c{};
  // The height of 90 degrees gives a scale of 1 / tan 45 = 1 on both axes, so projected
  // coordinates can be worked out by hand: a point 5 up at depth 10 lands at 5 / 10 = 0.5.
  const ProjectionParams pp{kPi / 2.0f, 1.0f, 0.5f, 2000.0f, -1, -1, 1, 1, 1, 0, 0};
  gfx_camera_set(math_mat34_from_translation(eye), &c, pp);
  return c;
}

FlareRequest request_at(Vec4 p, f32 intensity) {
  // The values are given in field order, so reordering FlareRequest would break this. The style
  // and ghost table are passed as pointers to shared constants. A test that needs other rows
  // points r.ghosts at its own copy, which must outlive the calls that read it.
  return FlareRequest{p.x, p.y, p.z, intensity, &kFlareStyle, kFlareGhostTable, kFlareGhosts};
}

// ---- Pure parts ------------------------------------------------------------------------------------

TEST(FlareDiscs, TheFanClosesOnItsFirstRimVertexAndCircumscribesTheEllipse) {
  ScreenColourVertex v[kFlareDiscVertices];
  // The two radii differ (2 and 1), and so do the two texture radii (0.5 and 0.25), so a fan that
  // mixed up its axes would fail below.
  scene_disc_fan(v, 0x11223344u, 0.25f, -0.5f, 2.0f, 1.0f, 0.5f, 0.5f, 0.5f, 0.25f);
  // The closing vertex is compared by bytes and not within a tolerance, because even a last-bit
  // difference would leave a crack at the seam between the last and first triangles.
  EXPECT_EQ(std::memcmp(&v[13], &v[1], sizeof(v[0])), 0) << "the 14th vertex repeats the 2nd";
  EXPECT_EQ(v[0].x, 0.25f);
  EXPECT_EQ(v[0].y, -0.5f);
  EXPECT_EQ(v[0].u, 0.5f);
  // A twelve-sided rim placed on the ellipse itself would cut inside it. Pushing the corners out
  // by 1 / cos 15 = 1.0353 brings the middle of each edge back onto the ellipse, since an edge
  // spans 30 degrees and its middle is 15 degrees from either corner.
  const f32 k = 1.0f / std::cos(15.0f * kPi / 180.0f);
  for (u32 i = 1; i <= 12; ++i) {
    // Vertex 0 is the centre, so the rim counts from 1: vertex 1 is at 15 degrees, vertex 4 at 105
    // and vertex 12 at 345.
    const f32 a = (15.0f + 30.0f * static_cast<f32>(i - 1)) * kPi / 180.0f;
    EXPECT_NEAR(v[i].x, 0.25f + 2.0f * k * std::cos(a), 1e-4f) << i;
    EXPECT_NEAR(v[i].y, -0.5f + 1.0f * k * std::sin(a), 1e-4f) << i;
    EXPECT_NEAR(v[i].u, 0.5f + 0.5f * k * std::cos(a), 1e-4f) << i;
    EXPECT_NEAR(v[i].v, 0.5f + 0.25f * k * std::sin(a), 1e-4f) << i;
    EXPECT_EQ(v[i].colour, 0x11223344u);
    // Rim vertices 7-12 (195 to 345 degrees) lie below the centre.
    if (i >= 7) {
      EXPECT_LT(v[i].y, -0.5f) << i;
    } else {
      EXPECT_GT(v[i].y, -0.5f) << i;
    }
  }
  // The rim's edge midpoints touch the ellipse: (rx cos 0, 0) lies on the
  // first edge's middle.
  EXPECT_NEAR((v[12].x + v[1].x) * 0.5f, 0.25f + 2.0f, 1e-4f);
}

TEST(FlareDiscs, TheHueTableGivesItsBytes) {
  // The expected word holds alpha, red, green and blue from the top byte down. For hue pi at
  // saturation 1, red and green are 127.5 x 2/3 + 128 = 213 = 0xd5, and blue is 127.5 x (-1/3) +
  // 128 = 85.5, cut to 85 = 0x55. The value goes into alpha alone: the rows with value 0.5 and 0
  // keep the colour bytes of the row with value 1.
  struct Row {
    f32 hue, saturation, value;
    u32 want;
  };
  const Row rows[] = {
      {0.0f, 1.0f, 1.0f, 0xff8080ffu},
      {kPi, 1.0f, 1.0f, 0xffd5d555u},
      {1.0f, 0.0f, 1.0f, 0xff808080u},
      {0.0f, 2.0f, 1.0f, 0xff8080ffu},  // blue held at the edge, not carried into green
      {0.0f, 1.0f, 0.5f, 0x808080ffu},  // alpha round(0.5 x 255) = 128
      {0.0f, 1.0f, 0.0f, 0x008080ffu},
      {0.0f, 1.0f, 3.0f, 0xff8080ffu},  // alpha held at 255
  };
  for (const Row& r : rows) {
    EXPECT_EQ(scene_hsv_to_argb(r.hue, r.saturation, r.value), r.want) << r.hue << " " << r.saturation << " " << r.value;
  }
  // At the hue whose blue is lowest, saturation 2 gives blue 127.5 x 2 x
  // (-1/3) + 128 = 43 and red 298, held at 255; saturation 4 puts blue
  // below 0, held at 0, and nothing borrows from green.
  EXPECT_EQ(scene_hsv_to_argb(kPi, 2.0f, 1.0f), 0xffffff2bu);
  EXPECT_EQ(scene_hsv_to_argb(kPi, 4.0f, 1.0f), 0xffffff00u);
}

TEST(FlareDiscs, TheProjectionDividesByWAndNothingBehindTheCamera) {
  const RenderCamera c = camera_at(Vec4{0.0f, 0.0f, 0.0f, 1.0f});
  FlareProjection p{};
  ASSERT_TRUE(scene_flare_project(c, Vec4{0.0f, 0.0f, 10.0f, 1.0f}, &p));
  EXPECT_NEAR(p.x, 0.0f, 1e-6f);
  EXPECT_NEAR(p.y, 0.0f, 1e-6f);
  // The scales are 1 although the point is 10 away, so they carry the shape of the view and are
  // not divided by w. A disc built from them keeps its screen size at any distance.
  EXPECT_NEAR(p.sx, 1.0f, 1e-5f) << "90 degrees high, square";
  EXPECT_NEAR(p.sy, 1.0f, 1e-5f);
  ASSERT_TRUE(scene_flare_project(c, Vec4{0.0f, 5.0f, 10.0f, 1.0f}, &p));
  EXPECT_NEAR(p.y, 0.5f, 1e-5f) << "up is up";
  ASSERT_TRUE(scene_flare_project(c, Vec4{5.0f, 0.0f, 10.0f, 1.0f}, &p));
  // Only the size of x is compared, so the test does not fix which way the camera's x axis runs.
  EXPECT_NEAR(std::fabs(p.x), 0.5f, 1e-5f);
  EXPECT_FALSE(scene_flare_project(c, Vec4{0.0f, 0.0f, -10.0f, 1.0f}, &p)) << "behind";
  // This point is in front of the eye, with w = 0.00049. A check for w > 0 alone would accept it,
  // and the divide would then multiply its x and y by 2048.
  EXPECT_FALSE(scene_flare_project(c, Vec4{0.0f, 0.0f, 1.0f / 2048.0f, 1.0f}, &p)) << "w below 1/1024";
}

TEST(FlareDiscs, TheHaloShrinksOffAxisAndDimsWithIntensity) {
  const RenderCamera c = camera_at(Vec4{0.0f, 0.0f, 0.0f, 1.0f});
  FlareDisc d{};
  ASSERT_TRUE(scene_flare_halo_disc(request_at(Vec4{0.0f, 0.0f, 50.0f, 1.0f}, 1.0f), c, &d));
  // The intensity weight here would be 0.6 x 1 + 0.5 = 1.1, yet the radius is 0.3 and not 0.33, so
  // the weight is held at 1.
  EXPECT_NEAR(d.rx, 0.3f, 1e-5f) << "straight ahead at full intensity";
  EXPECT_NEAR(d.ry, 0.3f, 1e-5f);
  EXPECT_EQ(d.colour, 0xff9b9b9bu);
  // A centre of 0.5 with a radius of 0.5 lets the halo use the whole texture, unlike the ghosts,
  // which each take one tile of an atlas.
  EXPECT_EQ(d.u, 0.5f);
  EXPECT_EQ(d.ru, 0.5f);
  // At d = 0.7 (half-way from the threshold) the radius halves.
  const f32 angle = std::acos(0.7f);
  ASSERT_TRUE(scene_flare_halo_disc(
      request_at(Vec4{50.0f * std::sin(angle), 0.0f, 50.0f * std::cos(angle), 1.0f}, 1.0f), c, &d));
  EXPECT_NEAR(d.rx, 0.15f, 1e-4f);
  // Half intensity: radius (0.6 x 0.5 + 0.5) x 0.3, colour scaled by 0.5.
  ASSERT_TRUE(scene_flare_halo_disc(request_at(Vec4{0.0f, 0.0f, 50.0f, 1.0f}, 0.5f), c, &d));
  EXPECT_NEAR(d.rx, 0.8f * 0.3f, 1e-5f);
  EXPECT_EQ(d.colour, hud_color_scale(0xff9b9b9bu, 0.5f));
  // The check above takes its expected colour from the scaling function itself. This one shows
  // that the scaling changes the colour, so a halo that ignored intensity can't pass both.
  EXPECT_NE(d.colour, 0xff9b9b9bu);
  EXPECT_FALSE(scene_flare_halo_disc(request_at(Vec4{0.0f, 0.0f, -50.0f, 1.0f}, 1.0f), c, &d)) << "behind";
  // A light at the eye is ahead (d = 1): only its projection can stop it.
  // The camera looks from z = -10; the light sits 1e-4 from the eye.
  const RenderCamera near = camera_at(Vec4{0.0f, 0.0f, -10.0f, 1.0f});
  // Floats near -10 are about 1e-6 apart, so the offset of 1e-4 survives the addition and the
  // light doesn't fall exactly on the eye.
  FlareRequest at_eye = request_at(Vec4{0.0f, 0.0f, -10.0f + 1e-4f, 1.0f}, 1.0f);
  // With the real matrix w would be about 1e-4, below the projection's limit of 1/1024, and the
  // halo would be refused before its radius could be seen. Only the copy's last row is changed, so
  // the eye and view direction stay those of the real camera.
  RenderCamera no_near = near;
  no_near.view_projection.r[3] = Vec4{0.0f, 0.0f, 0.0f, 1.0f};  // w = 1 wherever the light is
  ASSERT_TRUE(scene_flare_halo_disc(at_eye, no_near, &d));
  EXPECT_NEAR(d.rx, 0.3f, 1e-5f) << "d = 1 at the eye";
  // The true direction would give d = 0.707 and a radius near 0.3 x 0.51 = 0.15. The expected 0.3
  // shows that a light this close counts as straight ahead: its distance of 1.4e-4 is under 2^-10
  // = 9.8e-4, where a normalised direction means little.
  at_eye.x = 1e-4f;  // off the axis by 45 degrees, but still within 2^-10 of the eye
  ASSERT_TRUE(scene_flare_halo_disc(at_eye, no_near, &d));
  EXPECT_NEAR(d.rx, 0.3f, 1e-5f);
}

TEST(FlareDiscs, GhostsSplitByPassWithTheirSizesColoursAndTiles) {
  const RenderCamera c = camera_at(Vec4{0.0f, 0.0f, 0.0f, 1.0f});
  // The light lies off both axes by different amounts, projecting to 0.5 and 0.25 in size, so
  // swapped or missing coordinates show up in the ghost positions.
  const FlareRequest r = request_at(Vec4{5.0f, 2.5f, 10.0f, 1.0f}, 1.0f);
  FlareProjection p{};
  ASSERT_TRUE(scene_flare_project(c, Vec4{5.0f, 2.5f, 10.0f, 1.0f}, &p));
  FlareDisc d0[kFlareGhosts], d1[kFlareGhosts];
  // Each call writes only the ghosts of its own pass, packed from index 0 in table order. The two
  // counts must add up to the 16 rows, or a row has been lost or drawn twice.
  ASSERT_EQ(scene_flare_ghost_discs(r, c, 0, d0), 12u);
  ASSERT_EQ(scene_flare_ghost_discs(r, c, 1, d1), 4u);
  const u32 pass1_rows[4] = {0, 1, 14, 15};
  for (u32 k = 0; k < 4; ++k) {
    const FlareGhostRow& row = kFlareGhostTable[pass1_rows[k]];
    EXPECT_NEAR(d1[k].rx, row.size * 0.35f, 1e-6f) << "size factor 0.35 at intensity 1";
    // The minus sign puts a ghost with a positive position on the far side of the screen centre
    // from the light. A row at position 1 would sit at 1.2 x 0.5 = 0.6 from the centre in x.
    EXPECT_NEAR(d1[k].x, -row.position * 1.2f * p.x, 1e-5f);
    EXPECT_NEAR(d1[k].y, -row.position * 1.2f * p.y, 1e-5f);
    EXPECT_EQ(d1[k].colour >> 24, 0xffu) << "full value";
    // The hue is passed as it stands in the table, so this holds only while these four rows have
    // hues that wrapping leaves alone. The loop for pass 0 wraps first.
    EXPECT_EQ(d1[k].colour, scene_hsv_to_argb(row.hue, row.saturation, 1.0f));
  }
  for (u32 k = 0; k < 12; ++k) {
    // Rows 2 to 13 belong to pass 0 without a gap, so disc k comes from row k + 2. Moving a row to
    // the other pass breaks this offset and the row list above.
    const FlareGhostRow& row = kFlareGhostTable[k + 2];
    EXPECT_EQ(d0[k].colour, scene_hsv_to_argb(math_wrap_angle(row.hue), row.saturation, 1.0f)) << k;
  }
  // Tiles 0-3 of the 2 x 2 atlas: rows 7 (0), 3 (1), 2 (2) and 15 (3).
  const auto tile_of = [&](u32 row) -> const FlareDisc& {
    u32 n0 = 0, n1 = 0;
    for (u32 k = 0; k < row; ++k) ++(kFlareGhostTable[k].pass == 0 ? n0 : n1);
    return kFlareGhostTable[row].pass == 0 ? d0[n0] : d1[n1];
  };
  // Tile t has its centre at u = 0.25 + 0.5 x (t mod 2) and v = 0.25 + 0.5 x (t / 2, rounded
  // down), so tile 2 is at (0.25, 0.75). The radius of 0.25 is half a tile.
  const struct {
    u32 row;
    f32 u, v;
  } tiles[] = {{7, 0.25f, 0.25f}, {3, 0.75f, 0.25f}, {2, 0.25f, 0.75f}, {15, 0.75f, 0.75f}};
  for (const auto& t : tiles) {
    EXPECT_FLOAT_EQ(tile_of(t.row).u, t.u) << t.row;
    EXPECT_FLOAT_EQ(tile_of(t.row).v, t.v) << t.row;
    EXPECT_FLOAT_EQ(tile_of(t.row).ru, 0.25f);
    EXPECT_FLOAT_EQ(tile_of(t.row).rv, 0.25f);
  }
  // A dim light: smaller discs and darker, less saturated colours.
  FlareDisc dim[kFlareGhosts];
  ASSERT_EQ(scene_flare_ghost_discs(request_at(Vec4{5.0f, 2.5f, 10.0f, 1.0f}, 0.25f), c, 1, dim), 4u);
  EXPECT_NEAR(dim[0].rx, kFlareGhostTable[0].size * 0.35f, 1e-6f) << "the low-intensity size weight is 1";
  // Alpha is 0.25 x 255 = 63.75, rounded to 64.
  EXPECT_EQ(dim[0].colour >> 24, 64u) << "value 0.25";
  EXPECT_EQ(scene_flare_ghost_discs(request_at(Vec4{0.0f, 0.0f, -10.0f, 1.0f}, 1.0f), c, 0, d0), 0u);
}

TEST(FlareDiscs, AHueBeyondPiIsWrappedBeforeItsSignIsTaken) {
  // A turning angle of 2 pi - 1 is the hue -1: its sine is negative, but the
  // raw angle is positive, and taking the sign from it would swap the red
  // and green channels.
  FlareGhostRow rows[kFlareGhosts];
  std::memcpy(rows, kFlareGhostTable, sizeof(rows));
  // Row 0 is the first row of pass 1, so its colour comes out as d[0]. The angle is about 5.28,
  // and its sine is -0.84.
  rows[0].hue = 2.0f * kPi - 1.0f;
  FlareRequest r = request_at(Vec4{0.0f, 0.0f, 10.0f, 1.0f}, 1.0f);
  r.ghosts = rows;
  FlareDisc d[kFlareGhosts];
  ASSERT_EQ(scene_flare_ghost_discs(r, camera_at(Vec4{0.0f, 0.0f, 0.0f, 1.0f}), 1, d), 4u);
  EXPECT_EQ(d[0].colour, scene_hsv_to_argb(-1.0f, rows[0].saturation, 1.0f));
  // If hues 1 and -1 gave one colour, as they would at saturation 0, the check above would prove
  // nothing. This shows that row 0 is saturated enough to tell them apart.
  EXPECT_NE(d[0].colour, scene_hsv_to_argb(1.0f, rows[0].saturation, 1.0f));
}

TEST(SkySpritePlacement, OneSeedOnePlacementInsideTheCones) {
  // The structs are compared as raw bytes, so they start zeroed: anything the placement leaves
  // unwritten is then equal in both.
  SkySpritePlacement a{}, b{}, other{};
  scene_sprite_place(1234, kSkySpriteSun, &a);
  scene_sprite_place(1234, kSkySpriteSun, &b);
  scene_sprite_place(1235, kSkySpriteSun, &other);
  EXPECT_EQ(std::memcmp(&a, &b, sizeof(a)), 0);
  EXPECT_NE(std::memcmp(&a, &other, sizeof(a)), 0);
  EXPECT_NEAR(a.sine * a.sine + a.cosine * a.cosine, 1.0f, 1e-5f);
  const Vec4 axis = scene_sprite_direction(kSkySpriteSun.elevation1, kSkySpriteSun.heading1);
  const Vec4 axis2 = scene_sprite_direction(kSkySpriteSun.elevation2, kSkySpriteSun.heading2);
  const f32 between = std::acos(math_vec3_dot(axis, axis2));
  f32 widest = 0.0f;
  for (u32 seed = 1; seed <= 500; ++seed) {
    SkySpritePlacement p{};
    // The multiplier is odd, so the product, which wraps at 32 bits, is different for each of the
    // 500 seeds while spreading them over the whole range.
    scene_sprite_place(seed * 2654435761u, kSkySpriteSun, &p);
    const Vec4 d1 = math_mat34_column(p.orientation, 2);
    EXPECT_NEAR(math_vec3_dot(d1, d1), 1.0f, 1e-4f);
    // Rounding can lift the dot product of two unit vectors slightly above 1, where acos gives
    // NaN, so it is held at 1 first.
    const f32 off = std::acos(std::fmin(1.0f, math_vec3_dot(d1, axis)));
    EXPECT_LE(off, kSkySpriteSun.cone1 + 1e-3f) << seed;
    widest = std::fmax(widest, off);
    // The ratio stays within the two cones of the axes' angle.
    EXPECT_NEAR(p.angle_ratio, between, kSkySpriteSun.cone1 + kSkySpriteSun.cone2 + 1e-3f);
  }
  EXPECT_GT(widest, 0.5f * kSkySpriteSun.cone1) << "the cone is filled, not only its axis";
}

TEST(SkySpritePlacement, TwoEqualDirectionsGiveRatioZeroAndTheFixedAxis) {
  SkySpriteDef d = kSkySpriteSun;
  d.elevation2 = d.elevation1;
  d.heading2 = d.heading1;
  // With both cones at 0 there is no random tilt left, and the two directions are the same vector.
  // Their cross product is then zero and can't supply an axis, which is the case this test forces.
  d.cone1 = 0.0f;
  d.cone2 = 0.0f;
  SkySpritePlacement p{};
  scene_sprite_place(99, d, &p);
  EXPECT_NEAR(p.angle_ratio, 0.0f, 1e-3f);
  const Vec4 d1 = math_mat34_column(p.orientation, 2);
  const Vec4 want = scene_sprite_direction(d.elevation1, d.heading1);
  EXPECT_NEAR(math_vec3_dot(d1, want), 1.0f, 1e-5f);
  // X comes from world Z x d1.
  const Vec4 x = math_mat34_column(p.orientation, 0);
  EXPECT_NEAR(x.z, 0.0f, 1e-5f);
  // World Z x d is (-d.y, d.x, 0), and h is its length. The expected axis therefore needs a
  // direction that isn't vertical, or h would be 0.
  const f32 h = std::sqrt(want.x * want.x + want.y * want.y);
  EXPECT_NEAR(x.x, -want.y / h, 1e-4f);
  EXPECT_NEAR(x.y, want.x / h, 1e-4f);
}

TEST(SkySpritePlacement, TheQuadFacesTheEyeTurnedBySineAndCosine) {
  SkySpritePlacement p{};
  p.orientation = math_mat34_identity();
  p.sine = 0.0f;
  p.cosine = 1.0f;
  SkySpriteRecord r{};
  r.params = &kSkySpriteSun;
  r.placement = &p;
  r.matrix = math_mat34_from_translation(Vec4{0.0f, 0.0f, 100.0f, 1.0f});
  SkySpriteVertex v[6];
  ASSERT_TRUE(scene_sprite_quad(r, Vec4{0.0f, 0.0f, 0.0f, 1.0f}, 0x12345678u, v));
  // The six vertices are two triangles over the corners 0, 1, 2 and 2, 3, 0, so entries 2 and 3
  // repeat, as do 0 and 5. Corner 3 is therefore v[4], which the quarter-turn check below uses.
  const u32 words[6] = {0u, 0x7fffu, 0xffffffffu, 0xffffffffu, 0x7fff0000u, 0u};
  // The quad's side is 0.04 of its distance from the eye, here 4 units at a distance of 100, so
  // the sprite keeps the same apparent size wherever it is placed.
  const f32 half = 0.5f * 0.04f * 100.0f;
  for (u32 i = 0; i < 6; ++i) {
    EXPECT_EQ(v[i].texture, words[i]) << i;
    EXPECT_EQ(v[i].colour, 0x12345678u);
    EXPECT_NEAR(v[i].z, 100.0f, 1e-4f) << "in the plane facing the eye";
    EXPECT_NEAR(std::fabs(v[i].x), half, 1e-4f);
    EXPECT_NEAR(std::fabs(v[i].y), half, 1e-4f);
  }
  // A quarter turn moves corner 0 to where corner 1 (or 3) was.
  SkySpriteVertex t[6];
  // The record holds a pointer to p, so this change reaches the next quad without rebuilding the
  // record.
  p.sine = 1.0f;
  p.cosine = 0.0f;
  ASSERT_TRUE(scene_sprite_quad(r, Vec4{0.0f, 0.0f, 0.0f, 1.0f}, 0u, t));
  const bool to1 = std::fabs(t[0].x - v[1].x) < 1e-4f && std::fabs(t[0].y - v[1].y) < 1e-4f;
  const bool to3 = std::fabs(t[0].x - v[4].x) < 1e-4f && std::fabs(t[0].y - v[4].y) < 1e-4f;
  EXPECT_TRUE(to1 || to3);
  // With the centre on the eye there is no direction to face and the distance-based size is 0, so
  // no quad is made.
  EXPECT_FALSE(scene_sprite_quad(r, Vec4{0.0f, 0.0f, 100.0f, 1.0f}, 0u, t)) << "the centre on the eye";
}

// ---- On the stand-in device ------------------------------------------------------------------------

class FlareDeviceTest : public gfxtest::FormatsTest {
 protected:
  // The order matters: the arena mark comes before the allocations, the white texture exists
  // before the slots are given copies of it, and the frame opens last. The counters are globals
  // that tests compare with absolute values, so they are zeroed here.
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    g_flare_counts = FlareCounts{};
    g_sky_sprite_counts = SkySpriteCounts{};
    gfx_pass_stack_init();
    gfx_state_caches_init();
    gfx_item_types_clear();
    rend_register_item_types();
    gfx_command_arena_init();
    tex_slots_init(kFirstDynamicSlot);
    perm_register_proshade();
    tex_builtin_white_create();
    // The sun's, halo's and ghosts' slots hold the white texture.
    for (u32 i = 0; i < 4; ++i) {
      // Each slot is bound to its own copy, kept in the fixture so that it lives through the test.
      // TearDown clears the slots before the fixture goes.
      white_[i] = g_builtin_white_entry;
      tex_slot_bind(kSlots[i], &white_[i], 0, 0);
    }
    rend_query_pool_init();
    // The scripted query reports 300 pixels; the history test reads it back as 300 x 1/600 = 0.5.
    shh::gfx_script_queries(1, [](const shh::GfxQueryDraws&) { return DWORD{300}; });
    camera_ = camera_at(Vec4{0.0f, 0.0f, 0.0f, 1.0f});
    // The set is static and outlives a single test, so open_frame has to clear its bins before a
    // test queues anything. The layer count of 24 covers layer 19, the highest one used here.
    static DrawListSet set;
    set.layer_count = 24;
    set_ = &set;
    open_frame();
    shh::violations_reset();
  }
  void TearDown() override {
    close_frame();
    rend_query_pool_shutdown();
    gfx_command_arena_reset();
    gfx_item_types_clear();
    for (const u16 slot : kSlots) tex_slot_clear(slot);
    g_builtin_white_entry = TextureEntry{};
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  void open_frame() {
    // The stack is given the address of camera_. The sun test rewrites camera_ after this call and
    // expects its draw to use the new matrix.
    gfx_camera_stack_begin(&camera_);
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(set_);
    gfx_dev()->BeginScene();
  }
  void close_frame() {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    gfx_camera_stack_end();
  }
  // One presented frame: the query pool's end-of-frame compaction, then a
  // new frame open.
  void next_frame() {
    close_frame();
    // The compaction comes after the scene has ended and before the present, so the query results
    // are ready to be read when the next frame opens.
    rend_query_pool_compact();
    frame();
    open_frame();
  }
  // The nodes of a layer's bin, in order.
  std::vector<u32> refs(u32 layer, u32 bin) const {
    std::vector<u32> out;
    for (u32 ref = set_->layers[layer].bins[bin].head; ref != 0; ref = gfx_node_at<DrawNodeHead>(ref)->next) {
      out.push_back(ref);
    }
    return out;
  }
  // The compact commands of a layer's bin 6, in order.
  std::vector<const CompactCommand*> calls(u32 layer) const {
    std::vector<const CompactCommand*> out;
    for (const u32 ref : refs(layer, kItemTypeCompact)) {
      // A bin's reference points at the node, which sits 8 bytes into a compact command, so the
      // command itself starts 8 bytes earlier. Full draw commands, read in commands() below, begin
      // with their node and need no step back.
      out.push_back(reinterpret_cast<const CompactCommand*>(reinterpret_cast<const u8*>(gfx_node_at(ref)) - 8));
    }
    return out;
  }
  std::vector<const DrawCommand*> commands(u32 layer) const {
    std::vector<const DrawCommand*> out;
    for (u32 ref = set_->layers[layer].bins[kItemTypeCommand].head; ref != 0;) {
      const auto* c = gfx_node_at<DrawCommand>(ref);
      out.push_back(c);
      ref = c->node.head.next;
    }
    return out;
  }
  // Draws the nodes as the renderer's item type does (state words applied,
  // then the callback); the draws made.
  std::vector<shh::GfxSnapshot> run(u32 bin, const std::vector<u32>& nodes) {
    // The device keeps its snapshots for the whole test, so only those added after this count
    // belong to the nodes run here.
    const size_t before = shh::gfx_snapshot_count(0);
    for (const u32 ref : nodes) {
      DrawItem item{ref, bin << kCommandTypeShift, 0, 0, 0, 0};
      gfx_item_type_at(bin)->draw[0](bin, 0, &item, 1);
    }
    const auto all = shh::gfx_snapshot_view(0);
    return std::vector<shh::GfxSnapshot>(all.begin() + static_cast<long>(before), all.end());
  }
  static constexpr u16 kSlots[4] = {207, 208, 237, 238};
  TextureEntry white_[4]{};
  u8* mark_ = nullptr;
  RenderCamera camera_{};
  DrawListSet* set_ = nullptr;
};

TEST_F(FlareDeviceTest, TheQueueSkipsDimLightsAndPushesThreeCalls) {
  // The limit is 1/65536 = 1.526e-5, so 1.5e-5 falls just below it and the call further down, at
  // exactly the limit, is accepted. NaN is false in any ordered comparison, so a check written as
  // "intensity below the limit" would let it through.
  for (const f32 dim : {0.0f, 1.5e-5f, -1.0f, std::nanf("")}) {
    EXPECT_FALSE(scene_flare_queue(Vec4{0.0f, 0.0f, 10.0f, 1.0f}, dim, &set_->layers[19], &set_->layers[18]));
  }
  EXPECT_TRUE(calls(19).empty());
  EXPECT_TRUE(calls(18).empty());
  EXPECT_EQ(g_flare_counts.dim, 4u);
  ASSERT_TRUE(scene_flare_queue(Vec4{1.0f, 2.0f, 10.0f, 1.0f}, 1.0f / 65536.0f, &set_->layers[19], &set_->layers[18]));
  const auto first = calls(19), second = calls(18);
  ASSERT_EQ(first.size(), 2u);
  ASSERT_EQ(second.size(), 1u);
  const CompactCommand* halo = first[0];
  const CompactCommand* pass0 = second[0];
  const CompactCommand* pass1 = first[1];
  for (const CompactCommand* c : {halo, pass0, pass1}) {
    EXPECT_EQ(c->a, 0x114u);
    EXPECT_EQ(c->head.order, 255);
    EXPECT_EQ(c->head.flags, 5);
  }
  EXPECT_EQ(halo->b, 0x047828eeu);
  EXPECT_EQ(halo->callback, &scene_flare_halo_draw);
  EXPECT_EQ(pass0->b, 0x048028edu);
  EXPECT_EQ(pass1->b, 0x048028edu);
  EXPECT_EQ(pass0->callback, &scene_flare_ghosts_draw);
  EXPECT_EQ(pass1->callback, &scene_flare_ghosts_draw);
  const auto request = reinterpret_cast<uintptr_t>(halo->user);
  EXPECT_EQ(request % alignof(FlareRequest), 0u);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pass0->user), request);
  // The three calls share one request. The pass number travels in bit 0 of the pointer, which is
  // free because the request is aligned; the callback must mask it off before using the address.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(pass1->user), request | 1u);
  const auto* r = static_cast<const FlareRequest*>(halo->user);
  EXPECT_EQ(r->x, 1.0f);
  EXPECT_EQ(r->z, 10.0f);
  EXPECT_EQ(r->intensity, 1.0f / 65536.0f);
  EXPECT_EQ(r->ghost_count, 16);
  EXPECT_EQ(g_flare_counts.queued, 1u);
}

TEST_F(FlareDeviceTest, TheCallsDrawFansOfTheirDiscsIntoTheRing) {
  ASSERT_TRUE(scene_flare_queue(Vec4{2.0f, 1.0f, 10.0f, 1.0f}, 1.0f, &set_->layers[19], &set_->layers[18]));
  const auto first = calls(19);
  const std::vector<u32> first_refs = refs(19, kItemTypeCompact), second_refs = refs(18, kItemTypeCompact);
  const auto halo = run(kItemTypeCompact, {first_refs[0]});
  ASSERT_EQ(halo.size(), 1u);
  EXPECT_EQ(halo[0].primitive, D3DPT_TRIANGLEFAN);
  // A fan of n vertices makes n - 2 triangles, so the 14 vertices give 12.
  EXPECT_EQ(halo[0].primitives, 12u);
  ASSERT_FALSE(halo[0].streams.empty());
  EXPECT_EQ(halo[0].streams[0].stride, 20u);
  // The ring holds the fan the halo's disc gives.
  FlareDisc d{};
  ASSERT_TRUE(scene_flare_halo_disc(*static_cast<const FlareRequest*>(first[0]->user), camera_, &d));
  ScreenColourVertex want[kFlareDiscVertices];
  scene_disc_fan(want, d.colour, d.x, d.y, d.rx, d.ry, d.u, d.v, d.ru, d.rv);
  const std::span<const u8> vb = shh::gfx_buffer_view(g_dynamic_rings.vb);
  // The ring is shared by successive draws, so the fan is looked up at the offset its own draw was
  // given and not at the start of the buffer.
  const u32 offset = halo[0].streams[0].offset;
  ASSERT_GE(vb.size(), offset + sizeof(want));
  EXPECT_EQ(std::memcmp(vb.data() + offset, want, sizeof(want)), 0);
  EXPECT_EQ(run(kItemTypeCompact, {second_refs[0]}).size(), 12u);
  EXPECT_EQ(run(kItemTypeCompact, {first_refs[1]}).size(), 4u);
  EXPECT_EQ(g_flare_counts.halos, 1u);
  EXPECT_EQ(g_flare_counts.ghosts, 16u);
  // Behind the camera the callbacks draw nothing.
  gfx_layer_bins_clear(set_);
  ASSERT_TRUE(scene_flare_queue(Vec4{2.0f, 1.0f, -10.0f, 1.0f}, 1.0f, &set_->layers[19], &set_->layers[18]));
  EXPECT_TRUE(run(kItemTypeCompact, refs(19, kItemTypeCompact)).empty());
  EXPECT_TRUE(run(kItemTypeCompact, refs(18, kItemTypeCompact)).empty());
  // Each of the three calls finds the light behind the camera by itself, so one light adds 3 here.
  // The queue doesn't test for this.
  EXPECT_EQ(g_flare_counts.behind, 3u);
  EXPECT_TRUE(shh::undeclared_violations().empty());
}

TEST_F(FlareDeviceTest, SpriteMarginsPickTheTestedAndTheDisplayDraws) {
  SkySpritePlacement p{};
  scene_sprite_place(7, kSkySpriteSun, &p);
  VisibilityRecord history{};
  // A centre moved out of the left side plane by a signed distance, from
  // the point of the plane straight across from (0, 0, 100).
  const Vec4 base{0.0f, 0.0f, 100.0f, 1.0f};
  const Vec4& plane = camera_.planes.planes[0];
  const f32 inside = plane.x * base.x + plane.y * base.y + plane.z * base.z + plane.w;
  ASSERT_GT(inside, 0.0f);
  const auto point = [&](f32 outside) {
    // The point moves against the plane's unit normal by the inside distance plus the wanted one,
    // which leaves its signed distance at inside - (inside + outside) = -outside. A negative
    // argument therefore stays inside.
    const f32 k = inside + outside;
    return Vec4{base.x - plane.x * k, base.y - plane.y * k, base.z - plane.z * k, 1.0f};
  };
  const Vec4 edge = point(0.0f);
  // The edge point is about 70.7 from the eye, so s is about 0.04 x 70.7 = 2.83. Moving outwards
  // changes the distance, and s with it, by only about 1%, so the factors 0.5, 2 and 4 stay clear
  // of the limits at 1 and 3.
  const f32 s_at_edge = 0.04f * std::sqrt(math_vec3_dot(edge, edge));
  const auto queue_at = [&](f32 outside) {
    gfx_layer_bins_clear(set_);
    return scene_sprite_queue(kSkySunWord, kSkySunA, kSkySunB, 0, &set_->layers[7], &kSkySpriteSun, &p, &history,
                              math_mat34_set_translation(p.orientation, point(outside)));
  };
  EXPECT_EQ(queue_at(-1.0f), 2u) << "inside";
  {
    const auto cs = commands(7);
    ASSERT_EQ(cs.size(), 2u);
    EXPECT_EQ(cs[0]->a, kSkySunA);
    EXPECT_EQ(cs[0]->b, kSkySunB);
    EXPECT_EQ(cs[0]->callback, &scene_sprite_tested_draw);
    EXPECT_EQ(static_cast<const SkySpriteRecord*>(cs[0]->user)->history, &history);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(cs[0]->user) % 16, 0u);
    EXPECT_EQ(cs[0]->node.head.order, kSkySunWord);
    EXPECT_EQ(cs[1]->a, 0x24114u);
    EXPECT_EQ(cs[1]->b, 0x040480d0u);
    EXPECT_EQ(cs[1]->callback, &scene_sprite_draw);
    // Only the first record carries the history. The display draw has none, so it can't start a
    // query or shift the handles.
    EXPECT_EQ(static_cast<const SkySpriteRecord*>(cs[1]->user)->history, nullptr);
  }
  EXPECT_EQ(queue_at(0.5f * s_at_edge), 2u) << "outside by less than s";
  EXPECT_EQ(queue_at(2.0f * s_at_edge), 1u) << "outside by between s and 3s";
  ASSERT_EQ(commands(7).size(), 1u);
  EXPECT_EQ(commands(7)[0]->callback, &scene_sprite_draw);
  EXPECT_EQ(queue_at(4.0f * s_at_edge), 0u) << "further";
  EXPECT_TRUE(commands(7).empty());
  // A sprite counts as culled only when neither draw is queued. The case at 2s, which lost just
  // its tested draw, adds nothing.
  EXPECT_EQ(g_sky_sprite_counts.culled, 1u);
}

TEST_F(FlareDeviceTest, TheTestedDrawShiftsItsHistoryAndTheCountComesBackNextFrame) {
  SkySun sun{};
  sky_sun_enter(&sun, 42);
  // Point the camera at the sun so both draws are queued.
  camera_ = RenderCamera{};
  const ProjectionParams pp{kPi / 2.0f, 1.0f, 0.5f, 2000.0f, -1, -1, 1, 1, 1, 0, 0};
  gfx_camera_set(math_mat34_set_translation(sun.placement.orientation, Vec4{0.0f, 0.0f, 0.0f, 1.0f}), &camera_, pp);
  sun.visibility.handles[0] = 0x11u;  // stale words the shift moves along
  sun.visibility.handles[1] = 0x22u;
  sun.visibility.handles[2] = 0x33u;
  ASSERT_EQ(scene_sprite_queue(kSkySunWord, kSkySunA, kSkySunB, 0, &set_->layers[7], &kSkySpriteSun,
                               &sun.placement, &sun.visibility,
                               math_mat34_set_translation(sun.placement.orientation,
                                                          sky_sun_centre(sun, camera_))),
            2u);
  const std::vector<u32> nodes = refs(7, kItemTypeCommand);
  const auto tested = run(kItemTypeCommand, {nodes[0]});
  const u32 h = sun.visibility.handles[0];
  EXPECT_NE(h, 0u);
  // The shift runs from the oldest entry to the newest: 0x22 moves to place 2, 0x11 to place 1,
  // the new handle takes place 0 and 0x33 drops out.
  EXPECT_EQ(sun.visibility.handles[1], 0x11u);
  EXPECT_EQ(sun.visibility.handles[2], 0x22u);
  EXPECT_EQ(g_sky_sprite_counts.queries_begun, 1u);
  EXPECT_EQ(g_sky_sprite_counts.tested_draws, 1u);
  ASSERT_EQ(tested.size(), 1u);
  EXPECT_EQ(tested[0].primitive, D3DPT_TRIANGLELIST);
  EXPECT_EQ(tested[0].primitives, 2u);
  ASSERT_FALSE(tested[0].streams.empty());
  EXPECT_EQ(tested[0].streams[0].stride, 20u);
  // VS c0-c3: the camera's view-projection.
  bool vp = false;
  for (const auto& k : tested[0].constants) {
    // Constants may be recorded in several uploads, and a later match replaces an earlier result,
    // so the last upload that covers c0-c3 decides. 64 bytes are four registers of four floats.
    if (k.vertex && k.first == 0 && k.count >= 4) {
      vp = std::memcmp(k.values.data(), &camera_.view_projection, 64) == 0;
    }
  }
  EXPECT_TRUE(vp);
  EXPECT_EQ(run(kItemTypeCommand, {nodes[1]}).size(), 1u);
  EXPECT_EQ(g_sky_sprite_counts.shown_draws, 1u);
  EXPECT_EQ(g_sky_sprite_counts.queries_begun, 1u) << "the display draw asks nothing";
  // The next frame the scripted count comes back through the scaled value.
  sun.visibility.handles[1] = 0;
  sun.visibility.handles[2] = 0;
  next_frame();
  EXPECT_FLOAT_EQ(rend_handle_scaled_value(&sun.visibility, 1.0f / 600.0f), 0.5f);
  EXPECT_EQ(sun.visibility.miss, 0);
  EXPECT_EQ(sun.visibility.handles[0], 0u) << "read and freed";
  EXPECT_TRUE(shh::undeclared_violations().empty());
}

TEST_F(FlareDeviceTest, AFullPoolStillDrawsTheQuadAndEndsNothing) {
  u32 live[kQuerySlots];
  for (u32& h : live) {
    h = rend_query_begin();
    ASSERT_NE(h, 0u);
    // Each query is ended but not read, so its slot stays taken. That fills the pool without
    // leaving a query open.
    rend_query_end(h);
  }
  SkySpritePlacement p{};
  p.orientation = math_mat34_identity();
  p.cosine = 1.0f;
  VisibilityRecord history{};
  history.handles[0] = live[0];
  SkySpriteRecord r{1, &kSkySpriteSun, &p, &history, math_mat34_from_translation(Vec4{0.0f, 0.0f, 100.0f, 1.0f})};
  const u64 ends_before = shh::gfx_count(shh::GfxCall::Issue);
  ASSERT_NE(rend_push_draw_cmd(&set_->layers[0], Vec4{0.0f, 0.0f, 100.0f, 1.0f}, 1, kSkySunA, kSkySunB,
                               scene_sprite_tested_draw, &r, kUnboundedBox),
            nullptr);
  EXPECT_EQ(run(kItemTypeCommand, refs(0, kItemTypeCommand)).size(), 1u);
  // The refused begin is still recorded as a 0 in place 0, and the older handle moves along, so
  // the history keeps one entry per tested draw.
  EXPECT_EQ(history.handles[0], 0u) << "the pool gave handle 0";
  EXPECT_EQ(history.handles[1], live[0]);
  EXPECT_EQ(g_query_pool.refused, 1u);
  EXPECT_EQ(g_sky_sprite_counts.queries_full, 1u);
  EXPECT_EQ(g_sky_sprite_counts.tested_draws, 1u) << "the quad is drawn";
  // In Direct3D 9 both the begin and the end of a query go through Issue, so an unchanged count
  // rules out either.
  EXPECT_EQ(shh::gfx_count(shh::GfxCall::Issue), ends_before) << "no begin, no end";
  EXPECT_TRUE(shh::undeclared_violations().empty()) << "no end without a begin";
}

}  // namespace
