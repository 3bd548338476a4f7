// Generated geometry and effect constants: the bands and their strip, the
// atmosphere block, the rim dome, the adaptive cap through an installed
// vertex writer, the ribbon, the disc, the patch bounds, the scaled copy,
// the skinning palettes with animation's blend installed, and the suck,
// fossil and marker blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/anim/pose.h"
#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/core/math/bounds.h"
#include "engine/gfx/draw_lists.h"
#include "engine/render/capture.h"
#include "engine/render/procedural.h"
#include "tools/database/adb_records.h"

namespace {

constexpr f32 kPi = 3.1415927f;

// Components are signed 16-bit fractions in which 32767 stands for 1.0.
Vec4 unpack(const SkyVertex& v) {
  return Vec4{v.x / 32767.0f, v.y / 32767.0f, v.z / 32767.0f, v.w / 32767.0f};
}
void expect_near3(Vec4 got, f32 x, f32 y, f32 z, f32 tol, const char* what) {
  EXPECT_NEAR(got.x, x, tol) << what;
  EXPECT_NEAR(got.y, y, tol) << what;
  EXPECT_NEAR(got.z, z, tol) << what;
}
// The comparison is bitwise over the whole vertex, so a closing vertex must be an exact copy and
// not just a close one.
bool same(const SkyVertex& a, const SkyVertex& b) { return std::memcmp(&a, &b, sizeof(a)) == 0; }

// ---- Bands and grid -------------------------------------------------------------------------------

TEST(SkyBands, AFullRingClosesEveryRowWithItsFirstVertex) {
  // Three rows from the pole to the equator, 4 segments: 5 vertices a row.
  SkyVertex v[16];
  // The fill turns an untouched component into 0x5555, which shows where writing stopped.
  std::memset(v, 0x55, sizeof(v));
  // The three rows lie at 0, 45 and 90 degrees from the pole. Vertex j of row r is at r * 5 + j,
  // so v[6] is row 1 at longitude 90 degrees and v[12] is row 2 at 180.
  rend_ring_vertices(v, 3, 15, 4, 0.0f, kPi / 2.0f);
  for (u32 r = 0; r < 3; ++r) {
    SCOPED_TRACE(r);
    EXPECT_TRUE(same(v[r * 5 + 4], v[r * 5])) << "the fifth vertex repeats the first";
    for (u32 j = 0; j < 5; ++j) EXPECT_EQ(v[r * 5 + j].w, 32767);
  }
  expect_near3(unpack(v[0]), 0.0f, 0.0f, 1.0f, 1e-4f, "row 0 is the pole");
  const f32 s = std::sin(kPi / 4.0f);
  expect_near3(unpack(v[6]), 0.0f, s, s, 1e-3f, "row 1, 90 degrees");
  expect_near3(unpack(v[12]), -1.0f, 0.0f, 0.0f, 1e-3f, "equator, 180 degrees");
  EXPECT_EQ(v[15].x, 0x5555) << "nothing beyond the total";
  // A total that ends inside a row stops there.
  SkyVertex cut[8];
  std::memset(cut, 0x55, sizeof(cut));
  // Seven vertices are the five of row 0 and two of row 1, so index 6 is the last one written.
  rend_ring_vertices(cut, 3, 7, 4, 0.0f, kPi / 2.0f);
  EXPECT_TRUE(same(cut[6], v[6]));
  EXPECT_EQ(cut[7].x, 0x5555);
}

TEST(SkyBands, APartialBandEndsAtItsLastLongitude) {
  // One row on the equator from longitude 0 to π in 2 segments.
  SkyVertex v[6];
  // Both rows get the same latitude, so the six vertices are the same three points twice. Unlike a
  // full ring, the last column is a point of its own at π and does not repeat the first.
  rend_sphere_band_vertices(v, 2, 6, 2, kPi / 2.0f, kPi / 2.0f, 0.0f, kPi);
  expect_near3(unpack(v[0]), 1.0f, 0.0f, 0.0f, 1e-3f, "0");
  expect_near3(unpack(v[1]), 0.0f, 1.0f, 0.0f, 1e-3f, "π/2");
  expect_near3(unpack(v[2]), -1.0f, 0.0f, 0.0f, 1e-3f, "π");
  EXPECT_TRUE(same(v[3], v[0])) << "the second row at the same latitude";
}

// Each pair of rows takes 2 * (segments + 1) indices, alternating between the upper and the lower
// row. Two more join one pair to the next by repeating the last index and the next first one. For
// 3 rows and 2 segments that is 6 + 2 + 6 = 14, with 5, 3 as the join.
TEST(SkyBands, GridIndicesJoinRowPairsWithDegeneratePairs) {
  struct Case {
    u32 rows, segments;
    std::vector<u16> expected;
  };
  const Case cases[] = {
      {2, 1, {0, 2, 1, 3}},
      {3, 1, {0, 2, 1, 3, 3, 2, 2, 4, 3, 5}},
      {3, 2, {0, 3, 1, 4, 2, 5, 5, 3, 3, 6, 4, 7, 5, 8}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.rows << " rows, n = " << c.segments);
    const u32 count = rend_grid_index_count(c.rows, c.segments);
    ASSERT_EQ(count, c.expected.size());
    // Two spare elements behind the count catch a write that runs too far.
    std::vector<u16> got(count + 2, 0xEEEE);
    rend_grid_indices(got.data(), count, c.segments);
    EXPECT_EQ(std::vector<u16>(got.begin(), got.begin() + count), c.expected);
    EXPECT_EQ(got[count], 0xEEEE) << "nothing beyond the count";
  }
}

TEST(SkyBands, AtmosphereBlockFromThicknessAndHeight) {
  AtmoDescription d{};
  // The ten inputs are the distinct values 1 to 10, so a value that lands in the wrong lane shows
  // up at once.
  for (u32 i = 0; i < 10; ++i) d.q[i] = static_cast<f32>(i + 1);
  const AtmoBody body{0.1f, 0.5f};
  Vec4 block[kAtmoRegisters];
  // Element k of the block stands for register c33 + k. The fill of -7 marks lanes that the
  // function leaves to its caller.
  for (Vec4& b : block) b = math_vec4_splat(-7.0f);
  Vec4 c33{};
  f32 h = 0.0f;
  rend_atmo_constants(&d, &body, Vec4{0.0f, 0.6f, 0.8f, 0.0f}, math_vec4_splat(1.1f), block, &c33, &h);
  // The expected height agrees with 1 + 0.1 · 0.5, from the two numbers of the body.
  EXPECT_FLOAT_EQ(h, 1.05f);
  EXPECT_NEAR(block[6].x, 0.1075f, 1e-6f) << "1.21 - 1.1025";
  EXPECT_EQ(block[6].y, -7.0f) << "c39.yzw not written";
  EXPECT_EQ(block[0].x, -7.0f) << "c33 is the caller's";
  EXPECT_EQ(c33.z, 1.0f);
  EXPECT_FLOAT_EQ(block[1].z, 1.05f);
  EXPECT_EQ(block[2].y, 0.6f);
  EXPECT_EQ(block[3].z, 3.0f);
  EXPECT_EQ(block[3].w, -7.0f);
  EXPECT_EQ(block[4].x, -7.0f) << "c37.x is completed by the caller";
  EXPECT_EQ(block[4].w, 6.0f);
  EXPECT_EQ(block[5].x, 7.0f);
  EXPECT_EQ(block[5].w, 10.0f);
}

// ---- Dome ------------------------------------------------------------------------------------------

TEST(RimDome, ThePoleFacesTheEyeAndTheRimGlows) {
  std::vector<DomeVertex> v(kDomeVertices);
  rend_gen_rim_dome(v.data());
  // The eye is on the z axis at distance 10, so the pole points straight at it: w is 1 and the
  // glow (1 - w)³ is 0. Every column of row 0 collapses into that one point.
  for (u32 k = 0; k < kDomeRowVertices; ++k) {
    EXPECT_NEAR(v[k].position[2], 1.0f, 1e-6f);
    EXPECT_NEAR(v[k].position[0], 0.0f, 1e-6f);
    EXPECT_EQ(v[k].colour, 0x00FFFFFFu) << "alpha 0 at the pole, vertex " << k;
  }
  for (u32 r = 0; r < kDomeRows; ++r) {
    const DomeVertex& first = v[r * kDomeRowVertices];
    // Column 40 closes the row: it has the position and colour of column 0 but u = 1 instead of
    // starting over, so a texture runs once around without a jump. The v step is 1/19, which puts
    // v = 1 on row 19.
    const DomeVertex& last = v[r * kDomeRowVertices + 40];
    EXPECT_EQ(last.u, 1.0f);
    EXPECT_EQ(std::memcmp(last.position, first.position, sizeof(first.position)), 0) << r;
    EXPECT_EQ(last.colour, first.colour);
    EXPECT_FLOAT_EQ(first.v, r * 0.05263158f);
  }
  // Row 19 is the equator: at p = (1, 0, 0) the eye direction is
  // (-1, 0, 10)/sqrt(101), w = -1/sqrt(101) < 0, so alpha 1.
  const DomeVertex& eq = v[19 * kDomeRowVertices];
  EXPECT_NEAR(eq.position[2], 0.0f, 1e-5f);
  EXPECT_NEAR(eq.position[0], 1.0f, 1e-5f);
  EXPECT_EQ(eq.colour, 0xFFFFFFFFu);
  // Row 10, column 0: the rim term computed here.
  const DomeVertex& mid = v[10 * kDomeRowVertices + 5];
  const f32 px = mid.position[0], py = mid.position[1], pz = mid.position[2];
  // With the eye on the z axis the dot product depends on the height alone, so the same rim value
  // holds around the whole row.
  const f32 ex = -px, ey = -py, ez = 10.0f - pz;
  const f32 el = std::sqrt(ex * ex + ey * ey + ez * ez);
  const f32 w = std::fmax(0.0f, (px * ex + py * ey + pz * ez) / el);
  // The factor 255.9 lets the truncated result reach 255 at full glow without ever becoming 256,
  // which would not fit in the alpha byte.
  const u32 a = static_cast<u32>(255.9f * (1.0f - w) * (1.0f - w) * (1.0f - w));
  EXPECT_NEAR(static_cast<f64>(mid.colour >> 24), a, 1.0);
  EXPECT_EQ(mid.colour & 0xFFFFFFu, 0xFFFFFFu);
  EXPECT_FLOAT_EQ(mid.u, 5 * 0.025f);
}

// ---- Adaptive cap ------------------------------------------------------------------------------

struct WriterLog {
  std::vector<Vec4> positions;
};
// The writer gets its context as const, but the tests pass a log that is not const, so casting
// that away and appending is allowed. The colour bytes 0xAB prove that a vertex came through here.
void test_writer(Vec4 p, CapVertex* out, const void* context) {
  auto* log = static_cast<WriterLog*>(const_cast<void*>(context));
  log->positions.push_back(p);
  out->position[0] = static_cast<i16>(p.x * 32767.0f);
  out->position[1] = static_cast<i16>(p.y * 32767.0f);
  out->position[2] = static_cast<i16>(p.z * 32767.0f);
  out->position[3] = 32767;
  std::memset(out->colour, 0xAB, 4);
}

// The writer is installed for the whole program, so the fixture puts one in before each test and
// takes it out afterwards. Otherwise it would stay in place for later tests.
class Cap : public testing::Test {
 protected:
  void SetUp() override { rend_glow_vertex_install(test_writer); }
  void TearDown() override { rend_glow_vertex_install(nullptr); }
  // Both buffers are refilled with marker values before each call, so leftovers of an earlier run
  // cannot pass for output. They hold 600 elements; a test that asks for more relies on the
  // generator refusing before it writes.
  bool run(u32 rings, f32 density, f32 last = kPi / 2.0f) {
    vertices_.assign(600, CapVertex{{0x5555, 0x5555, 0x5555, 0x5555}, {0, 0, 0, 0}});
    indices_.assign(600, 0xEEEE);
    log_.positions.clear();
    return rend_gen_segment_geometry(&nv_, &ni_, vertices_.data(), indices_.data(), rings, &log_, 0.0f, last,
                                     density);
  }
  std::vector<u16> indices() const { return std::vector<u16>(indices_.begin(), indices_.begin() + ni_); }
  std::vector<CapVertex> vertices_;
  std::vector<u16> indices_;
  WriterLog log_;
  u32 nv_ = 0, ni_ = 0;
};

TEST_F(Cap, DensityZeroGivesRingsOfThreeStitchedWithoutFractionalSteps) {
  ASSERT_TRUE(run(3, 0.0f));
  EXPECT_EQ(nv_, 7u) << "the pole and two rings of 3";
  ASSERT_EQ(log_.positions.size(), 7u) << "each vertex through the writer";
  EXPECT_EQ(log_.positions[0].z, 1.0f) << "the first vertex is the pole";
  // Pole to ring 1: three steps (the pole's position moves by 1/3 and
  // stays 0), closing pair, degenerate pair; ring 1 to ring 2: equal rings
  // step one by one, then the closing pair.
  EXPECT_EQ(indices(), (std::vector<u16>{0, 1, 0, 2, 0, 3, 0, 1, 1, 1, 1, 4, 2, 5, 3, 6, 1, 4}));
  EXPECT_EQ(indices_[ni_], 0xEEEE);
  for (u32 i = 1; i < 7; ++i) {
    const Vec4 p = log_.positions[i];
    EXPECT_NEAR(p.x * p.x + p.y * p.y + p.z * p.z, 1.0f, 1e-5f) << "unit positions";
  }
  // Ring 2 lies at the last angle (π/2 from the pole).
  EXPECT_NEAR(log_.positions[4].z, 0.0f, 1e-6f);
  // Positions are logged in vertex order: 0 is the pole, 1 to 3 are ring 1 and 4 to 6 are ring 2.
  // Ring 1 lies halfway to the last angle, at 45 degrees.
  EXPECT_NEAR(log_.positions[2].z, std::cos(kPi / 4.0f), 1e-6f);
  EXPECT_EQ(vertices_[6].colour[0], 0xAB);
}

TEST_F(Cap, RingSizesFollowTheDensityAndUnequalRingsStepInFixedPoint) {
  // S = 8: ring 1 at 45 degrees has floor(8·0.7071 + 0.5) = 6, ring 2 at 90
  // degrees 8.
  ASSERT_TRUE(run(3, 8.0f));
  EXPECT_EQ(nv_, 15u);
  u32 expected_ni = 0;
  u32 expected_nv = 0;
  // The size function has to agree with what the generator really emits. Here that is 16 indices
  // for the pole and its join, then 2 · 8 + 2 = 18, so 34 in all.
  ASSERT_TRUE(rend_segment_geometry_size(3, 0.0f, kPi / 2.0f, 8.0f, &expected_nv, &expected_ni));
  EXPECT_EQ(ni_, expected_ni);
  const std::vector<u16> got = indices();
  // Ring 1 (6 from index 1) to ring 2 (8 from index 7): 8 steps, ring 1
  // stepping by 6/8 = 0xC000 in 16.16.
  const std::vector<u16> second(got.begin() + 16, got.end());
  // The fixed-point position on ring 1 is cut to a whole step: 0, 0.75, 1.5, 2.25, 3, 3.75, 4.5,
  // 5.25 become 0, 0, 1, 2, 3, 3, 4, 5. Adding the ring's first index 1 gives 1, 1, 2, 3, 4, 4, 5,
  // 6, and the pair 1, 7 closes the ring.
  EXPECT_EQ(second, (std::vector<u16>{1, 7, 1, 8, 2, 9, 3, 10, 4, 11, 4, 12, 5, 13, 6, 14, 1, 7}));
  EXPECT_EQ(std::vector<u16>(got.begin(), got.begin() + 16),
            (std::vector<u16>{0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 1, 1, 1}));
}

// Too few rings is a success and not a refusal: the call returns true with one vertex and no
// indices.
TEST_F(Cap, ARingCountBelowTwoWritesThePoleOnly) {
  for (u32 rings : {0u, 1u}) {
    SCOPED_TRACE(rings);
    ASSERT_TRUE(run(rings, 8.0f));
    EXPECT_EQ(nv_, 1u);
    EXPECT_EQ(ni_, 0u);
    ASSERT_EQ(log_.positions.size(), 1u);
    EXPECT_EQ(log_.positions[0].z, 1.0f);
    EXPECT_EQ(vertices_[1].position[0], 0x5555);
  }
}

TEST_F(Cap, MoreVerticesThanSixteenBitIndicesReachAreRefusedBeforeWriting) {
  // 3 rings of about 70,000 at the equator.
  EXPECT_FALSE(run(3, 70000.0f));
  EXPECT_EQ(nv_, 0u);
  EXPECT_EQ(ni_, 0u);
  EXPECT_TRUE(log_.positions.empty()) << "the writer never ran";
  EXPECT_EQ(vertices_[0].position[0], 0x5555);
  EXPECT_EQ(indices_[0], 0xEEEE);
  // Exactly 65,536 still fits: the pole and one ring of 65,535.
  u32 nv = 0, ni = 0;
  // With 65,536 vertices the highest index is 65,535, the last one a u16 can hold. One more vertex
  // in the ring is one too many.
  EXPECT_TRUE(rend_segment_geometry_size(2, 0.0f, kPi / 2.0f, 65535.0f, &nv, &ni));
  EXPECT_EQ(nv, 65536u);
  EXPECT_FALSE(rend_segment_geometry_size(2, 0.0f, kPi / 2.0f, 65536.0f, &nv, &ni));
}

TEST_F(Cap, WithoutAnInstalledWriterNothingIsWritten) {
  // Takes out the writer that SetUp put in. The generator then reports failure with both counts at
  // 0 instead of calling through null.
  rend_glow_vertex_install(nullptr);
  EXPECT_FALSE(run(3, 0.0f));
  EXPECT_EQ(nv_, 0u);
  EXPECT_EQ(indices_[0], 0xEEEE);
}

// ---- Ribbon, disc, bounds, scaled copy ---------------------------------------------------------------

TEST(Ribbon, FourteenRecordsAroundTwoEllipses) {
  RibbonRecord r[kRibbonRecords + 1];
  // The array has one record more than the ribbon, and the fill 0x77 shows whether that extra one
  // was touched.
  std::memset(r, 0x77, sizeof(r));
  const f32 step = kPi / 6.0f;
  // The start angle is passed as its sine and cosine (0 and 1), and so is the step of 30 degrees.
  // Twelve such steps make the full turn.
  rend_set_ribbon_params(r, 0xC0FFEE, Ellipse{1.0f, 2.0f, 3.0f, 4.0f}, Ellipse{-1.0f, -2.0f, 5.0f, 6.0f}, 0.0f, 1.0f,
                         std::sin(step), std::cos(step));
  // Record 0 holds the two centres, (1, 2) and (-1, -2). Records 1 to 12 go around the ellipses.
  EXPECT_EQ(r[0].inner[0], 1.0f);
  EXPECT_EQ(r[0].outer[1], -2.0f);
  EXPECT_EQ(r[1].inner[0], 4.0f) << "start angle: a + c";
  EXPECT_EQ(r[1].outer[1], -2.0f);
  EXPECT_NEAR(r[4].inner[1], 2.0f + 4.0f, 1e-5f) << "three steps: 90 degrees";
  EXPECT_NEAR(r[4].outer[0], -1.0f, 1e-5f);
  // The closing record equals the first point bit for bit, so the ribbon meets itself without a
  // gap from rounding.
  EXPECT_EQ(std::memcmp(&r[13], &r[1], sizeof(RibbonRecord)), 0);
  for (u32 i = 0; i < kRibbonRecords; ++i) EXPECT_EQ(r[i].value, 0xC0FFEEu) << i;
  EXPECT_EQ(r[kRibbonRecords].value, 0x77777777u);
}

TEST(DiscStrip, EndsAtThePolesAndPairsAreMirrored) {
  u32 s[kDiscCorners + 1];
  s[kDiscCorners] = 0xDEADBEEF;
  rend_gen_disc_strip(s);
  // Each corner packs x into the low and y into the high 16 bits, both signed. 0x80010000 is x = 0
  // and y = -32767, and 0x7FFF0000 is y = +32767. Between these two ends lie five left and right
  // pairs.
  EXPECT_EQ(s[0], 0x80010000u);
  EXPECT_EQ(s[11], 0x7FFF0000u);
  EXPECT_EQ(s[kDiscCorners], 0xDEADBEEFu);
  // The cast to i16 brings back the sign that the unsigned word hides.
  const auto x = [](u32 w) { return static_cast<i16>(w & 0xFFFF); };
  const auto y = [](u32 w) { return static_cast<i16>(w >> 16); };
  const f32 angles[5] = {-60.0f, -30.0f, 0.0f, 30.0f, 60.0f};
  for (u32 i = 0; i < 5; ++i) {
    SCOPED_TRACE(angles[i]);
    const u32 left = s[1 + 2 * i];
    const u32 right = s[2 + 2 * i];
    EXPECT_EQ(x(left), -x(right));
    EXPECT_EQ(y(left), y(right));
    const f32 a = angles[i] * kPi / 180.0f;
    EXPECT_NEAR(x(right), std::cos(a) * 32767.0f, 2.0f);
    EXPECT_NEAR(y(right), std::sin(a) * 32767.0f, 2.0f);
  }
}

TEST(ArcBounds, ARangeOfPiUsesTheWholeSphereAndSmallerPatchesTheirCorners) {
  // The matrix scales evenly by 2 and moves by 5 along x, so the unit sphere becomes one of radius
  // 2 around (5, 0, 0).
  Mat34 m = math_mat34_identity();
  m.r[0] = Vec4{2.0f, 0.0f, 0.0f, 5.0f};
  m.r[1] = Vec4{0.0f, 2.0f, 0.0f, 0.0f};
  m.r[2] = Vec4{0.0f, 0.0f, 2.0f, 0.0f};
  Vec4 s{};
  // The first range covers π and the second only 0.1. One wide range is enough to select the whole
  // sphere, even for a thin strip.
  rend_arc_bounds(m, &s, 0.0f, kPi, 0.0f, 0.1f);
  EXPECT_FLOAT_EQ(s.x, 5.0f);
  EXPECT_FLOAT_EQ(s.w, 2.0f) << "the transformed unit sphere";
  // The extra 0.001 keeps the range above π whatever the rounding of the two halves does.
  rend_arc_bounds(m, &s, 0.2f, 0.3f, -kPi / 2.0f, kPi / 2.0f + 0.001f);
  EXPECT_FLOAT_EQ(s.w, 2.0f) << "the second range spanning π";
  rend_arc_bounds(m, &s, 0.5f, 0.7f, 0.1f, 0.4f);
  EXPECT_LT(s.w, 1.0f) << "a small patch gets a small sphere";
  Vec4 c[4];
  math_sphere_patch_corners(c, 0.5f, 0.7f, 0.1f, 0.4f);
  f32 farthest = 0.0f;
  for (const Vec4& p : c) {
    const Vec4 q = math_mat34_transform_point(m, p);
    const f32 d = std::sqrt((q.x - s.x) * (q.x - s.x) + (q.y - s.y) * (q.y - s.y) + (q.z - s.z) * (q.z - s.z));
    farthest = std::fmax(farthest, d);
  }
  // The distance to the farthest corner equals the radius, so the sphere is tight as well as large
  // enough.
  EXPECT_NEAR(farthest, s.w, 1e-4f) << "the transformed corners bound it";
}

TEST(ScaledParams, EachFieldTakesItsScaleAndTheRestIsCopied) {
  ScaledParams t{};
  for (u32 i = 0; i < 7; ++i) t.f[i] = static_cast<f32>(i + 1);
  t.value = 0x1234;
  t.pad0 = 0xABCD;
  t.g[0] = 8.0f;
  t.g[1] = 9.0f;
  t.words[0] = 0xAAAA5555;
  t.words[1] = 7;
  t.last = 0x4321;
  t.pad1 = 0x9999;
  ScaledParams out{};
  // The first vector scales only with x and y; its zeros in z and w would wipe out any field that
  // used them by mistake. The second scales with all four lanes.
  rend_scale_params(&out, &t, Vec4{10.0f, 100.0f, 0.0f, 0.0f}, Vec4{2.0f, 3.0f, 4.0f, 5.0f});
  // In order: 1 · 10, 2 · 100, 3 · 2, 4 · 2, 5 · 3, 6 · 3 and 7 · 4. The last lane, 5, gives the
  // 40 and 45 below.
  const f32 expected[7] = {10.0f, 200.0f, 6.0f, 8.0f, 15.0f, 18.0f, 28.0f};
  for (u32 i = 0; i < 7; ++i) EXPECT_EQ(out.f[i], expected[i]) << i;
  EXPECT_EQ(out.g[0], 40.0f);
  EXPECT_EQ(out.g[1], 45.0f);
  EXPECT_EQ(out.value, 0x1234);
  EXPECT_EQ(out.pad0, 0xABCD);
  EXPECT_EQ(out.words[0], 0xAAAA5555u);
  EXPECT_EQ(out.words[1], 7u);
  EXPECT_EQ(out.last, 0x4321);
  EXPECT_EQ(out.pad1, 0x9999);
}

// ---- Palettes ----------------------------------------------------------------------------------------

// A layer callback that writes node i as a translation by (i + 1) · time
// along x and records the context word.
u32 g_seen_context = 0;
// The skeleton starts with its bone count as a u16, read by copy because the pointer is untyped.
// The layer argument is ignored, so the result depends on the time alone.
void translating_layer(Mat34* bones, const void* skeleton, const AnimLayer*, f32 time, u32 context) {
  u16 n = 0;
  std::memcpy(&n, skeleton, 2);
  for (u32 i = 0; i < n; ++i) {
    bones[i] = math_mat34_identity();
    bones[i].r[0].w = static_cast<f32>(i + 1) * time;
  }
  // The callback has no return value, so a global carries the context word back to the test.
  g_seen_context = context;
}

// A skin description: n, n node indices, then at the next 16-byte boundary
// n inverse binds.
struct alignas(16) Skin {
  u16 n;
  u16 nodes[3];
  u8 pad[8];
  Mat34 inverse[2];
};
// The code under test finds the matrices by address arithmetic, not through this struct, so the
// layout has to match: 2 + 6 + 8 bytes put them at offset 16. There are only two matrices, so n
// must stay at 2 or below.
static_assert(offsetof(Skin, inverse) == 16);

// A skeleton of n root bones as the load leaves one: written by the
// database writer, placed in the arena (above the fixture's mark),
// relocated and checked.
const u8* palette_skeleton(u32 bones) {
  adbw::SkeletonDesc d;
  d.bones.resize(bones);
  const std::vector<uint8_t> bytes = adbw::skeleton(d);
  auto* at = static_cast<u8*>(mem_up_try(&g_arena, bytes.size(), 16));
  // A full arena gives null here, as does a record that is refused below, so callers must check
  // before use.
  if (at == nullptr) return nullptr;
  std::memcpy(at, bytes.data(), bytes.size());
  RecordRef r;
  r.data = at;
  r.span = arena_span_of(at, bytes.size());
  r.bytes = static_cast<u32>(bytes.size());
  // The record is relocated first and checked afterwards; if relocation fails, the check does not
  // run at all.
  if (!dtype_relocate_record(16, r) || anim_skeleton_accept(at, bytes.size()) != PoseRefusal::kNone) return nullptr;
  return at;
}

class Palettes : public testing::Test {
 protected:
  // The arena mark is taken before a test allocates anything, so restoring it in TearDown gives
  // back the skeletons and skins placed above it.
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    gfx_command_arena_init();
    rend_blend_layers_install(anim_blend_layers);
  }
  void TearDown() override {
    rend_blend_layers_install(nullptr);
    gfx_command_arena_reset();
    mem_up_restore(&g_arena, mark_);
  }
  u8* mark_ = nullptr;
};

TEST_F(Palettes, EachPaletteIsTheBoneTimesItsInverseBindScaledLaneWise) {
  const u8* skeleton = palette_skeleton(3);
  ASSERT_NE(skeleton, nullptr);
  const void* callbacks[2] = {nullptr, reinterpret_cast<const void*>(&translating_layer)};
  AnimLayer layer{};
  math_playback_init(&layer, callbacks, nullptr);
  // The layer's time 0.5 times this scale of 2 makes the callback see time 1, so bone i is moved
  // by i + 1 along x.
  layer.time_scale = 2.0f;
  AnimState state{1, {{&layer, 0.5f, 1.0f}}};

  Skin skin{};
  // The node list is out of order on purpose: palette 0 comes from node 2 and palette 1 from node
  // 0, so a mix-up of palette and bone index changes the numbers.
  skin.n = 2;
  skin.nodes[0] = 2;
  skin.nodes[1] = 0;
  skin.inverse[0] = math_mat34_identity();
  skin.inverse[0].r[1].w = 3.0f;
  skin.inverse[1] = math_mat34_identity();
  skin.inverse[1].r[0].x = 2.0f;
  Skin empty{};
  const void* skins[2] = {&skin, &empty};
  ASSERT_EQ(rend_skin_inverse_binds(&skin), &skin.inverse[0]);

  const f32 a = 1.0f / 255.0f;
  // The mark is read after the skeleton is in place, so the comparison below measures only what
  // the call itself leaves behind.
  u8* const up = mem_up_mark(&g_arena);
  const PaletteEntry* list = rend_draw_model_layers(skeleton, &state, math_vec4_splat(a), skins, 2, 0xBEEF);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(mem_up_mark(&g_arena), up) << "the scratch bones are given back";
  EXPECT_EQ(g_seen_context, 0xBEEFu);
  ASSERT_EQ(list[0].count, 2u);
  ASSERT_NE(list[0].matrices, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(list[0].matrices) % 16, 0u);
  const u8* arena_start = g_command_arena.start;
  EXPECT_GE(reinterpret_cast<const u8*>(list[0].matrices), arena_start) << "palettes in the command arena";
  EXPECT_LT(reinterpret_cast<const u8*>(list[0].matrices), g_command_arena.end);
  // Palette 0: node 2 translated by 3 · (2 · 0.5) along x, times the
  // inverse bind's translation of 3 along y; everything divided by 255.
  const Mat34& p0 = list[0].matrices[0];
  EXPECT_FLOAT_EQ(p0.r[0].x, a);
  EXPECT_FLOAT_EQ(p0.r[0].w, 3.0f * a);
  EXPECT_FLOAT_EQ(p0.r[1].w, 3.0f * a);
  EXPECT_FLOAT_EQ(p0.r[2].z, a);
  // Palette 1: node 0 (translation 1) after a stretch of 2 in x.
  const Mat34& p1 = list[0].matrices[1];
  EXPECT_FLOAT_EQ(p1.r[0].x, 2.0f * a);
  // The translation stays 1 because the inverse bind acts first and the bone second. In the
  // opposite order the stretch would double it to 2.
  EXPECT_FLOAT_EQ(p1.r[0].w, 1.0f * a);
  EXPECT_FLOAT_EQ(p1.r[1].y, a);
  EXPECT_EQ(list[1].count, 0u) << "an empty skin gets an empty entry";
  EXPECT_EQ(list[1].matrices, nullptr);
}

TEST_F(Palettes, LanesScaleTheirColumnsAndUnknownNodesTakeTheIdentity) {
  const u8* skeleton = palette_skeleton(1);
  ASSERT_NE(skeleton, nullptr);
  // With no layers the one bone stays at the identity, so the palettes show the inverse binds and
  // the scale alone.
  AnimState state{0, {{nullptr, 0.0f, 0.0f}}};
  Skin skin{};
  skin.n = 2;
  skin.nodes[0] = 0;
  // The skeleton has a single bone, so index 9 is out of range.
  skin.nodes[1] = 9;
  for (Mat34& m : skin.inverse) {
    // Matrices of ones make each lane of the scale visible by itself: column x is multiplied by 1,
    // y by 2, z by 3 and w by 4.
    for (u32 r = 0; r < 3; ++r) m.r[r] = Vec4{1.0f, 1.0f, 1.0f, 1.0f};
  }
  const void* skins[1] = {&skin};
  // The counter is global and keeps its value from earlier tests, so only the difference is
  // compared.
  const u64 unknown = g_palette_stats.unknown_nodes;
  const PaletteEntry* list = rend_draw_model_layers(skeleton, &state, Vec4{1.0f, 2.0f, 3.0f, 4.0f}, skins, 1, 0);
  ASSERT_NE(list, nullptr);
  for (u32 j = 0; j < 2; ++j) {
    for (u32 r = 0; r < 3; ++r) {
      const Vec4 row = list[0].matrices[j].r[r];
      EXPECT_EQ(row.x, 1.0f);
      EXPECT_EQ(row.y, 2.0f);
      EXPECT_EQ(row.z, 3.0f);
      EXPECT_EQ(row.w, 4.0f);
    }
  }
  EXPECT_EQ(g_palette_stats.unknown_nodes, unknown + 1);
}

// The models' evaluation reads the skins from their clip table, which is
// level data: a skin is used only when all of its bytes lie in the arena.
TEST_F(Palettes, TheModelsEvaluationTakesOnlySkinsInsideTheArena) {
  const u8* skeleton = palette_skeleton(1);
  ASSERT_NE(skeleton, nullptr);
  // The skin has to live in the arena, because the evaluation refers to it by an arena reference
  // and checks its bytes against the arena's bounds.
  auto* skin = static_cast<Skin*>(mem_up_try(&g_arena, sizeof(Skin), 16));
  ASSERT_NE(skin, nullptr);
  *skin = Skin{};
  skin->n = 1;
  skin->inverse[0] = math_mat34_identity();
  skin->inverse[0].r[0].w = 5.0f;
  // A header at the arena's last bytes claims binds that run past its end.
  const u32 tail = static_cast<u32>(g_arena.size) - 2;
  const ArenaRef<u8> clips[3] = {ArenaRef<u8>::of(reinterpret_cast<const u8*>(skin)), ArenaRef<u8>{0},
                                 ArenaRef<u8>{tail}};
  // Two bytes of 1 read as a count of 0x0101 = 257. Only the count itself fits in the arena; the
  // node list would already start at its end.
  std::memset(g_arena.base + tail, 1, 2);
  AnimState state{0, {{nullptr, 0.0f, 0.0f}}};
  const u64 bad = g_palette_stats.bad_skins;
  const auto* list = static_cast<const PaletteEntry*>(
      rend_model_layers(&state, 0, reinterpret_cast<const u8*>(skeleton), clips, 3, math_vec4_splat(1.0f)));
  ASSERT_NE(list, nullptr);
  ASSERT_EQ(list[0].count, 1u);
  EXPECT_EQ(list[0].matrices[0].r[0].w, 5.0f);
  EXPECT_EQ(list[1].count, 0u);
  EXPECT_EQ(list[2].count, 0u) << "binds outside the arena are not read";
  // Both the zero reference and the one at the tail are counted as bad, yet each keeps an empty
  // entry so that the list still lines up with the clips.
  EXPECT_EQ(g_palette_stats.bad_skins, bad + 2);
  EXPECT_EQ(rend_model_layers(&state, 0, nullptr, clips, 3, math_vec4_splat(1.0f)), nullptr);
}

// ---- Effect constants ------------------------------------------------------------------------------

TEST(SuckConstants, TheTimeDrivesTheSqueezeAndTheFlash) {
  struct Case {
    f32 time;
    f32 t;
    Vec4 c10;
    f32 c11;
  };
  // The squeeze has reached its end by time 1.2 and stays there. The flash is 2 at 1.2 and at 1.6
  // but 0 again at 1.7, so the last two cases lie on either side of its end.
  const Case cases[] = {
      {0.0f, 0.0f, {-20.0f, 11.0f, -1.0f, 1.0f}, 0.0f},
      {1.2f, 1.0f, {0.0f, 0.0f, -200.0f, 1.0f}, 2.0f},
      {1.6f, 1.0f, {0.0f, 0.0f, -200.0f, 1.0f}, 2.0f},
      {1.7f, 1.0f, {0.0f, 0.0f, -200.0f, 1.0f}, 0.0f},
  };
  const Vec4 b{1.5f, 1.0f, -0.75f, -0.5f};
  const Vec4 c{0.25f, 0.75f, 0.0f, 0.0f};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.time);
    Vec4 block[kSuckRegisters];
    rend_suck_constant_block(math_vec4_splat(k.time), b, c, math_vec4_splat(1.5f), block);
    EXPECT_NEAR(block[7].x, k.c10.x, 1e-4f);
    EXPECT_NEAR(block[7].y, k.c10.y, 1e-4f);
    EXPECT_NEAR(block[7].z, k.c10.z, 0.01f);
    EXPECT_EQ(block[7].w, 1.0f);
    for (f32 v : {block[8].x, block[8].y, block[8].z, block[8].w}) EXPECT_EQ(v, k.c11);
    EXPECT_FLOAT_EQ(block[6].y, 0.5f + 0.5f * k.t);
    EXPECT_FLOAT_EQ(block[6].w, 2.0f * k.t * 1.5f);
    EXPECT_EQ(block[3].x, 1.5f) << "c6 = B";
    // These lanes undo the scale and offset in b: from y = 1.5x - 0.75 follows x = y / 1.5 + 0.5,
    // and the other axis gives 0.5 / 1 = 0.5.
    EXPECT_FLOAT_EQ(block[4].x, 1.0f / 1.5f);
    EXPECT_FLOAT_EQ(block[4].z, 0.5f);
    EXPECT_FLOAT_EQ(block[4].w, 0.5f);
    // The scroll keeps only the fraction: at time 0 it is 0.75, and at 1.2 it is 0.3 + 0.75 =
    // 1.05, which wraps to 0.05.
    const f32 gx = 0.25f * k.time + 0.25f + 0.5f;
    EXPECT_FLOAT_EQ(block[5].z, gx - std::floor(gx));
  }
  // The fixed colour record: saturation 0.5, tint 4, contrast 1.3 first.
  Vec4 block[kSuckRegisters];
  rend_suck_constant_block(math_vec4_splat(0.0f), b, c, math_vec4_splat(1.0f), block);
  ColourCorrection fixed = kColourCorrectionNeutral;
  fixed.saturation = 0.5f;
  fixed.contrast_in = 1.3f;
  fixed.tint[0] = fixed.tint[1] = fixed.tint[2] = 4.0f;
  Mat34 m;
  math_colour_correction_matrix_full(fixed, &m);
  // The expected rows come from the same matrix function, so they can be compared bit for bit
  // without a tolerance.
  for (u32 r = 0; r < 3; ++r) EXPECT_EQ(std::memcmp(&block[r], &m.r[r], sizeof(Vec4)), 0) << r;
}

TEST(FossilConstants, TheDefaultsGiveTheirRangeAndWeights) {
  Vec4 block[kFossilRegisters];
  rend_fossil_constants(kEffectParamDefaults + 4, math_vec4_splat(2.5f), Vec4{0.25f, 0.5f, 0.0f, 0.0f}, block);
  // The pair maps the range to 0 to 1 as value · 1 + 0.5: -0.5 gives 0 and 0.5 gives 1.
  EXPECT_FLOAT_EQ(block[7].z, 1.0f) << "c10: range -0.5 to 0.5";
  EXPECT_FLOAT_EQ(block[7].w, 0.5f);
  EXPECT_EQ(block[7].x, -0.005f);
  EXPECT_EQ(block[7].y, -0.05f);
  EXPECT_EQ(block[8].x, 0.3333f);
  EXPECT_EQ(block[8].y, 0.3333f);
  EXPECT_EQ(block[8].z, 0.3333f);
  EXPECT_EQ(block[8].w, 0.0f);
  // c9: (P4, P5, frac(0.02 · 2.5), frac(0 · 2.5)).
  EXPECT_EQ(block[6].x, 1.0f);
  EXPECT_EQ(block[6].y, 5.0f);
  EXPECT_FLOAT_EQ(block[6].z, 0.05f);
  EXPECT_EQ(block[6].w, 0.0f);
  // c12, c13.
  EXPECT_FLOAT_EQ(block[9].x, 0.15f * 0.25f);
  EXPECT_FLOAT_EQ(block[9].w, -50.0f * 0.15f * 0.5f);
  EXPECT_FLOAT_EQ(block[10].x, 0.3333f * 2.0f);
  EXPECT_FLOAT_EQ(block[10].w, 0.0f);
  // c6..c8: the second record's matrix, rows doubled by P68..P70.
  ColourCorrection second;
  // The defaults are a flat table, so the colour record is copied out of it before its matrix is
  // built.
  std::memcpy(&second, kEffectParamDefaults + 44, sizeof(second));
  Mat34 m;
  math_colour_correction_matrix_full(second, &m);
  EXPECT_FLOAT_EQ(block[3].x, 2.0f * m.r[0].x);
  EXPECT_FLOAT_EQ(block[5].z, 2.0f * m.r[2].z);
  ColourCorrection first;
  std::memcpy(&first, kEffectParamDefaults + 12, sizeof(first));
  math_colour_correction_matrix_full(first, &m);
  // The first record's matrix is stored as it is, while the second one's rows are doubled.
  EXPECT_EQ(std::memcmp(&block[0], &m.r[0], sizeof(Vec4)), 0);
}

// From 2^23 = 8,388,608 on, an f32 has no bits left for a fraction, so 9e6 can only give 0. The
// value 8388607.5 is the last one below that limit that still has a fraction. Negative input
// counts up from the floor: -0.25 gives 0.75.
TEST(FossilConstants, FractionsOfHugeProductsAreZero) {
  EXPECT_EQ(rend_effect_frac(9e6f), 0.0f);
  EXPECT_EQ(rend_effect_frac(-9e6f), 0.0f);
  EXPECT_FLOAT_EQ(rend_effect_frac(-0.25f), 0.75f);
  EXPECT_FLOAT_EQ(rend_effect_frac(8388607.5f), 0.5f);
}

TEST(MarkerConstants, ZeroRadiiTakeTheSmallestRing) {
  const ColourCorrection cc = kColourCorrectionNeutral;
  const MarkerRecord marker{&cc, Vec4{0.25f, 0.5f, 0.0f, 0.0f}};
  HaloConstants h{};
  rend_halo_constant_block(&marker, 2.0f, &h);
  // Zero radii become 1/1024 and 2/1024. The difference of squares is then 3/1024² instead of 0,
  // so the division below stays finite, and k · ro² is 4/3.
  const f32 ri = 1.0f / 1024.0f;
  const f32 ro = 2.0f / 1024.0f;
  const f32 k = 1.0f / (ro * ro - ri * ri);
  const f32 sk = std::sqrt(k);
  EXPECT_FLOAT_EQ(h.vertex_c10.x, 2.0f * sk);
  EXPECT_FLOAT_EQ(h.vertex_c10.y, sk);
  // The offsets are the negated centre (0.25, 0.5) times the scale of its axis, so the centre of
  // the marker maps to 0.
  EXPECT_FLOAT_EQ(h.vertex_c10.z, -2.0f * sk * 0.25f);
  EXPECT_FLOAT_EQ(h.vertex_c10.w, -sk * 0.5f);
  EXPECT_FLOAT_EQ(h.pixel_c19.x, 4.0f / 3.0f) << "k·ro² with ro = 2 ri";
  EXPECT_EQ(h.pixel_c19.y, 0.0f);
  EXPECT_TRUE(math_mat34_is_identity(h.pixel_c22));
  // An outer radius inside the inner one is pushed out by 1/1024.
  const MarkerRecord inside{&cc, Vec4{0.0f, 0.0f, 0.5f, 0.25f}};
  rend_halo_constant_block(&inside, 1.0f, &h);
  // The outer radius 0.25 lies inside the inner 0.5. Used directly it would make the difference of
  // squares negative and its root undefined; pushed out to just above 0.5 it gives a finite value
  // of about 257.
  const f32 o = 0.5f + 1.0f / 1024.0f;
  EXPECT_FLOAT_EQ(h.pixel_c19.x, o * o / (o * o - 0.25f));
}

}  // namespace
