// The procedural sky's geometry: the sphere, the placing of decals (one
// seed one result, opposite octants, counts, weights, the 50 tries), and
// the cut over many seeds of every style: welded and closed, the sphere's
// area kept, every triangle inside its own decal and outside the others,
// decals apart; a style whose decals pass the vertex limit cut again with
// fewer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <utility>
#include <tuple>
#include <vector>

#include "engine/core/arena.h"
#include "game/environments/procmesh.h"

namespace {

// Every test gets its own build from the arena, and ranges_ is filled from the shipped element
// table. A test that edits a copy of the table must fill ranges of its own and pass those, since
// ranges_ knows nothing of the edits.
class ProcMeshTest : public testing::Test {
 protected:
  void SetUp() override {
    // The mark is taken before the build, so restoring it in TearDown hands back the build and
    // whatever the test took from the arena after it.
    mark_ = mem_up_mark(&g_arena);
    build_ = env_procmesh_build_take();
    ASSERT_NE(build_, nullptr);
    env_procmesh_fill_ranges(kProcMeshElementTable, kProcMeshElements, ranges_);
  }
  void TearDown() override { mem_up_restore(&g_arena, mark_); }
  u8* mark_ = nullptr;
  ProcMeshBuild* build_ = nullptr;
  ProcMeshElementRange ranges_[kProcMeshElements];
};

using Key = std::tuple<f32, f32, f32>;
// Keys compare as float values rather than as bytes, so 0.0 and -0.0 at the same place count as
// one point.
Key key_of(const ProcMeshBuild& b, u16 v) { return Key{b.vertices[v][0], b.vertices[v][1], b.vertices[v][2]}; }

// Welded by exact position, every directed edge has exactly one reverse
// and no other copy: no crack and no T-junction.
::testing::AssertionResult closed(const ProcMeshBuild& b) {
  std::vector<std::pair<Key, u32>> points;
  for (u32 v = 0; v < b.vertex_count; ++v) points.emplace_back(key_of(b, static_cast<u16>(v)), v);
  std::sort(points.begin(), points.end());
  std::vector<u32> weld(b.vertex_count);
  for (u32 i = 0; i < points.size(); ++i) {
    // The points are sorted by position and then by vertex number, so equal positions stand side
    // by side and each takes the id its predecessor already has. Sorted positions A, A, B give the
    // ids 0, 0, 2: the ids have gaps, but vertices at one place share one.
    weld[points[i].second] = i > 0 && points[i].first == points[i - 1].first ? weld[points[i - 1].second] : i;
  }
  std::vector<u64> directed;
  for (u32 i = 0; i < b.triangle_count; ++i) {
    const ProcMeshTriangle& t = b.triangles[i];
    for (u32 k = 0; k < 3; ++k) {
      const u64 a = weld[t.v[k]];
      const u64 c = weld[t.v[(k + 1) % 3]];
      // A side with both ends welded together would be its own reverse and so pass the pairing
      // test below; it has to be caught here.
      if (a == c) return ::testing::AssertionFailure() << "triangle " << i << " has a collapsed side";
      // The start goes in the high half and the end in the low half, so the edge from 3 to 5 is
      // 0x0000000300000005 and swapping the halves gives its reverse.
      directed.push_back(a << 32 | c);
    }
  }
  std::sort(directed.begin(), directed.end());
  for (u32 i = 0; i < directed.size(); ++i) {
    const u64 e = directed[i];
    const u64 back = (e << 32) | (e >> 32);
    // After sorting, copies of an edge are neighbours, so looking one place to each side is enough
    // to find a duplicate. A duplicate means two triangles lie on the same side of one edge.
    const bool once = (i == 0 || directed[i - 1] != e) && (i + 1 == directed.size() || directed[i + 1] != e);
    const auto range = std::equal_range(directed.begin(), directed.end(), back);
    // No reverse means an open border or a T-junction, and more than one means that triangles
    // overlap or fold over each other.
    if (!once || range.second - range.first != 1) {
      return ::testing::AssertionFailure() << "edge " << (e >> 32) << "-" << (e & 0xFFFFFFFFu) << " has "
                                           << (range.second - range.first) << " reverse(s)";
    }
  }
  return ::testing::AssertionSuccess();
}

// Sums half the length of each triangle's cross product. Corners are widened to f64 before the
// subtraction so that rounding over many thin triangles stays well below the 1e-5 relative
// tolerance used on the sum. The length ignores the winding, so overlapping triangles add to the
// area instead of cancelling.
f64 area_of(const ProcMeshBuild& b) {
  f64 sum = 0.0;
  for (u32 i = 0; i < b.triangle_count; ++i) {
    const ProcMeshTriangle& t = b.triangles[i];
    const f32* p = b.vertices[t.v[0]];
    const f32* q = b.vertices[t.v[1]];
    const f32* r = b.vertices[t.v[2]];
    const f64 u[3] = {f64{q[0]} - p[0], f64{q[1]} - p[1], f64{q[2]} - p[2]};
    const f64 w[3] = {f64{r[0]} - p[0], f64{r[1]} - p[1], f64{r[2]} - p[2]};
    const f64 c[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    sum += 0.5 * std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
  }
  return sum;
}

// The centroid's smallest distance to the decal's side planes (positive inside).
f32 depth_in(const ProcMeshBuild& b, const ProcMeshTriangle& t, const ProcMeshDecal& d) {
  f32 c[3] = {0.0f, 0.0f, 0.0f};
  for (const u16 v : t.v) {
    for (u32 k = 0; k < 3; ++k) c[k] += b.vertices[v][k] / 3.0f;
  }
  f32 least = 1e30f;
  // Only x, y and z of a plane are used, which treats it as passing through the sphere's centre.
  // One negative side is enough to make the result negative, so a point is inside only when it is
  // on the inner side of all the planes.
  for (const Vec4& p : d.planes) least = std::fmin(least, p.x * c[0] + p.y * c[1] + p.z * c[2]);
  return least;
}

TEST_F(ProcMeshTest, TheSphereOfEightRingsAndTwelveSegmentsIsClosedAndFacesOutwards) {
  ASSERT_TRUE(env_procmesh_build_sphere(build_, 8, 12));
  // The two poles count as rings: 6 inner rings of 12 vertices and 2 poles make 74. The triangles
  // are 12 at each pole and 2 x 12 in each of the 5 bands between, 24 + 120 = 144.
  EXPECT_EQ(build_->vertex_count, 74u);
  EXPECT_EQ(build_->triangle_count, 144u);
  EXPECT_TRUE(closed(*build_));
  for (u32 v = 0; v < build_->vertex_count; ++v) {
    const f32* p = build_->vertices[v];
    EXPECT_NEAR(p[0] * p[0] + p[1] * p[1] + p[2] * p[2], 1.0f, 1e-5f) << "vertex " << v;
  }
  // Every triangle's normal points away from the centre: seen from within
  // they show clockwise on screen, which the sky's counter-clockwise cull
  // keeps (SkyMesh tests draw it).
  for (u32 i = 0; i < build_->triangle_count; ++i) {
    const ProcMeshTriangle& t = build_->triangles[i];
    const f32* p = build_->vertices[t.v[0]];
    const f32* q = build_->vertices[t.v[1]];
    const f32* r = build_->vertices[t.v[2]];
    const f32 u[3] = {q[0] - p[0], q[1] - p[1], q[2] - p[2]};
    const f32 w[3] = {r[0] - p[0], r[1] - p[1], r[2] - p[2]};
    const f32 n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
    // The dot product of the normal with a corner is the same for all three corners, so testing p
    // alone settles the side for the whole triangle.
    EXPECT_GT(n[0] * p[0] + n[1] * p[1] + n[2] * p[2], 0.0f) << "triangle " << i;
  }
  // Limits: too few rings or segments, or more vertices than fit.
  EXPECT_FALSE(env_procmesh_build_sphere(build_, 2, 12));
  // By the count above this sphere would need 198 x 200 + 2 = 39602 vertices.
  EXPECT_FALSE(env_procmesh_build_sphere(build_, 200, 200));
}

TEST_F(ProcMeshTest, PlacingIsAFunctionOfTheSeedAndKeepsItsRules) {
  for (u32 style = 0; style < kProcMeshStyles; ++style) {
    for (u32 seed : {1u, 77u, 0xdeadbeefu, 123456u}) {
      ProcMeshPlaceCounts c1;
      const u32 n = env_procmesh_place_decals(build_, kProcMeshElementTable, ranges_, kProcMeshStyleTable[style], seed, &c1);
      ASSERT_GT(n, 0u);
      // Both calls write to build_->decals, so the first result must be copied out before the
      // second call replaces it.
      std::vector<u8> first(reinterpret_cast<const u8*>(build_->decals),
                            reinterpret_cast<const u8*>(build_->decals + n));
      ProcMeshPlaceCounts c2;
      ASSERT_EQ(env_procmesh_place_decals(build_, kProcMeshElementTable, ranges_, kProcMeshStyleTable[style], seed, &c2), n);
      // The comparison covers whole records, element pointers included, which works because both
      // calls were given the same table.
      EXPECT_EQ(0, std::memcmp(first.data(), build_->decals, first.size()));
      // Group 1: an element in at most two octant lists, and those opposite.
      std::map<u8, std::vector<u32>> octants;
      // The list index runs opposite to the group number: lists[0] holds the elements of group 1
      // and list_lengths[1] belongs to group 0.
      for (u32 o = 0; o < 8; ++o) {
        for (u32 k = 0; k < c1.list_lengths[0][o]; ++k) octants[c1.lists[0][o][k]].push_back(o);
      }
      for (const auto& [element, list] : octants) {
        EXPECT_EQ(kProcMeshElementTable[element].group, 1);
        ASSERT_LE(list.size(), 2u) << "element " << int{element};
        if (list.size() == 2) {
          // An octant number has three bits, and opposite octants differ in all of them, as 1 and
          // 6 or 2 and 5 do, so their exclusive or is 7.
          EXPECT_EQ(list[0] ^ list[1], 7u) << "element " << int{element};
        }
      }
      // Group 0: 1 to 5 per octant, all dealt.
      u32 dealt = 0;
      for (u32 o = 0; o < 8; ++o) {
        EXPECT_GE(c1.octant_counts[o], 1u);
        EXPECT_LE(c1.octant_counts[o], 5u);
        EXPECT_EQ(c1.list_lengths[1][o], c1.octant_counts[o]);
        dealt += c1.octant_counts[o];
      }
      EXPECT_EQ(dealt, c1.group0_assigned);
      // No two decals overlap.
      for (u32 i = 0; i < n; ++i) {
        for (u32 j = 0; j < i; ++j) EXPECT_FALSE(env_decal_overlap(build_->decals[i], build_->decals[j])) << i << " " << j;
      }
    }
  }
}

// A fixture table: element 0 (group 1) and 1 (group 0) of weight 0 beside
// weighted ones.
ProcMeshElement fixture_element(u8 group, u32 weight, f32 size) {
  // The group argument only picks which shipped row to copy, 0 or 9; e.group is whatever that row
  // holds. The copy supplies the fields not set here, while equal size limits and a spread of 0
  // leave size and aspect nothing to vary by.
  ProcMeshElement e = kProcMeshElementTable[group == 1 ? 0 : 9];
  e.weight = weight;
  e.size_min = size;
  e.size_max = size;
  e.aspect_centre = 1.0f;
  e.aspect_spread = 0.0f;
  return e;
}

TEST_F(ProcMeshTest, WeightsDecideTheChoiceAndAZeroSumPlacesNothing) {
  ProcMeshElement table[kProcMeshElements];
  for (u32 i = 0; i < kProcMeshElements; ++i) table[i] = kProcMeshElementTable[i];
  table[0] = fixture_element(1, 0, 1.0f);
  table[1] = fixture_element(1, 10, 1.0f);
  table[9] = fixture_element(0, 0, 0.3f);
  table[10] = fixture_element(0, 5, 0.3f);
  ProcMeshElementRange ranges[kProcMeshElements];
  // The ranges are filled after the rows are changed, because they belong to this table and not to
  // the shipped one.
  env_procmesh_fill_ranges(table, kProcMeshElements, ranges);
  const u8 list[] = {0, 1, 9, 10};
  ProcMeshStyle style = kProcMeshStyleTable[1];
  // The style keeps a pointer to the list, whose values are indices into the table, so the list
  // must live as long as the style is used.
  style.elements = list;
  style.element_count = 4;
  for (u32 seed = 1; seed < 40; ++seed) {
    ProcMeshPlaceCounts c;
    const u32 n = env_procmesh_place_decals(build_, table, ranges, style, seed, &c);
    for (u32 i = 0; i < n; ++i) {
      // A decal points at its row in the table that was passed in, so the addresses tell which
      // elements were chosen.
      EXPECT_NE(build_->decals[i].element, &table[0]);
      EXPECT_NE(build_->decals[i].element, &table[9]);
    }
  }
  // Group 0 alone, all weights 0: nothing dealt, nothing placed.
  const u8 zero[] = {9};
  style.elements = zero;
  style.element_count = 1;
  ProcMeshPlaceCounts c;
  EXPECT_EQ(env_procmesh_place_decals(build_, table, ranges, style, 5, &c), 0u);
  EXPECT_EQ(c.group0_assigned, 0u);
  EXPECT_EQ(c.tries, 0u);
}

TEST_F(ProcMeshTest, AnElementTooLargeToFitTwiceIsGivenUpAfterFiftyTries) {
  // One group-1 element whose decal covers most of a hemisphere: it takes
  // one octant and then cannot fit in the opposite one.
  ProcMeshElement table[kProcMeshElements];
  for (u32 i = 0; i < kProcMeshElements; ++i) table[i] = kProcMeshElementTable[i];
  // 12.4999 / 12.5 gives that sine, a half angle of about 89.8 degrees, so two such decals have
  // almost no room to lie apart.
  table[0] = fixture_element(1, 10, 12.4999f);  // sine of the half angle 0.999992
  ProcMeshElementRange ranges[kProcMeshElements];
  env_procmesh_fill_ranges(table, kProcMeshElements, ranges);
  const u8 list[] = {0};
  ProcMeshStyle style = kProcMeshStyleTable[1];
  style.elements = list;
  style.element_count = 1;
  ProcMeshPlaceCounts c;
  EXPECT_EQ(env_procmesh_place_decals(build_, table, ranges, style, 99, &c), 1u);
  // The element is given to an octant and to its opposite, which makes two assignments although
  // only one decal is placed.
  EXPECT_EQ(c.group1_assigned, 2u);
  EXPECT_EQ(c.abandoned, 1u);
  // The first assignment succeeds at its first try and the second uses up all its tries, so with
  // 50 tries the total is 51.
  EXPECT_EQ(c.tries, 1u + kProcMeshPlaceTries);
}

// Split points within the reuse tolerance of a cut are taken for it, so a
// piece may reach past its plane by that much of an edge.
constexpr f32 kSlack = 2e-4f;

// One set is kept for each style. The largest values are only printed, to show how near the limits
// a style comes, while recuts is a sum over the seeds and must stay 0.
struct CutStats {
  u32 largest_vertices = 0;
  u32 largest_splits = 0;
  u32 largest_decals = 0;
  u32 recuts = 0;
};

TEST_F(ProcMeshTest, EverySeedOfEveryStyleCutsTheSphereWithoutCracks) {
  ASSERT_TRUE(env_procmesh_build_sphere(build_, 8, 12));
  // The reference is the area of the flat-faced sphere, not 4 pi: cutting a flat triangle keeps
  // its area exactly. It must be measured now, since env_procmesh_build puts its own mesh in the
  // same build.
  const f64 sphere_area = area_of(*build_);
  for (u32 style = 0; style < kProcMeshStyles; ++style) {
    CutStats stats;
    for (u32 seed = 0; seed < 200; ++seed) {
      // The multiplier is odd and the product wraps at 32 bits, so the 200 seeds of a style are
      // all different and spread widely. Seed 0 of style 0 also tries the value 0 itself.
      const u32 n = env_procmesh_build(build_, ranges_, kProcMeshElementTable, kProcMeshStyleTable[style],
                                       seed * 2654435761u + style);
      ASSERT_GT(n, 0u) << "seed " << seed;
      ASSERT_TRUE(closed(*build_)) << "style " << style << " seed " << seed;
      ASSERT_NEAR(area_of(*build_), sphere_area, 1e-5 * sphere_area) << "style " << style << " seed " << seed;
      for (u32 i = 0; i < build_->triangle_count; ++i) {
        const ProcMeshTriangle& t = build_->triangles[i];
        // Each triangle is held against each decal, so one whose owner is none of these indices
        // must lie outside them all.
        for (u32 d = 0; d < n; ++d) {
          const f32 depth = depth_in(*build_, t, build_->decals[d]);
          // Within the reuse tolerance's reach of the planes either way.
          if (t.owner == d) {
            ASSERT_GE(depth, -kSlack) << "style " << style << " seed " << seed << " triangle " << i;
          } else {
            ASSERT_LE(depth, kSlack) << "style " << style << " seed " << seed << " triangle " << i << " decal " << d;
          }
        }
      }
      for (u32 i = 0; i < n; ++i) {
        for (u32 j = 0; j < i; ++j) ASSERT_FALSE(env_decal_overlap(build_->decals[i], build_->decals[j]));
      }
      stats.largest_vertices = std::max(stats.largest_vertices, build_->vertex_count);
      stats.largest_decals = std::max(stats.largest_decals, n);
      stats.recuts += build_->recuts;
      for (u32 e = 0; e < build_->edge_count; ++e) stats.largest_splits = std::max(stats.largest_splits, build_->edges[e].count);
    }
    EXPECT_EQ(stats.recuts, 0u) << "the styles in use stay within the limits";
    std::printf("style %u: largest vertex count %u, largest split count %u, most decals %u\n", style,
                stats.largest_vertices, stats.largest_splits, stats.largest_decals);
  }
}

TEST_F(ProcMeshTest, OneSeedOneMeshByteForByte) {
  for (u32 style = 0; style < kProcMeshStyles; ++style) {
    env_procmesh_build(build_, ranges_, kProcMeshElementTable, kProcMeshStyleTable[style], 4242);
    const std::vector<u8> v(reinterpret_cast<const u8*>(build_->vertices),
                            reinterpret_cast<const u8*>(build_->vertices + build_->vertex_count));
    const std::vector<u8> t(reinterpret_cast<const u8*>(build_->triangles),
                            reinterpret_cast<const u8*>(build_->triangles + build_->triangle_count));
    // Building another seed in between overwrites the buffers, so the match below can't come from
    // data left over from the first build.
    env_procmesh_build(build_, ranges_, kProcMeshElementTable, kProcMeshStyleTable[style], 4243);
    env_procmesh_build(build_, ranges_, kProcMeshElementTable, kProcMeshStyleTable[style], 4242);
    // The sizes are checked first because the comparisons read as many bytes as the first build
    // had, which must not exceed what the third one wrote.
    ASSERT_EQ(v.size(), sizeof(f32[3]) * build_->vertex_count);
    ASSERT_EQ(t.size(), sizeof(ProcMeshTriangle) * build_->triangle_count);
    EXPECT_EQ(0, std::memcmp(v.data(), build_->vertices, v.size()));
    EXPECT_EQ(0, std::memcmp(t.data(), build_->triangles, t.size()));
  }
}

TEST_F(ProcMeshTest, ManyTinyDecalsPastTheVertexLimitAreCutAgainWithFewer) {
  ProcMeshElement table[kProcMeshElements];
  for (u32 i = 0; i < kProcMeshElements; ++i) table[i] = kProcMeshElementTable[i];
  table[9] = fixture_element(0, 10, 0.25f);
  // This replaces the aspect of 1 that fixture_element sets, so the decals are small and long.
  table[9].aspect_centre = 3.0f;
  ProcMeshElementRange ranges[kProcMeshElements];
  env_procmesh_fill_ranges(table, kProcMeshElements, ranges);
  const u8 list[] = {9};
  ProcMeshStyle style = kProcMeshStyleTable[1];
  style.elements = list;
  style.element_count = 1;
  style.count_centre = 16;
  style.count_spread = 0;
  const u32 n = env_procmesh_build(build_, ranges, table, style, 7);
  EXPECT_GT(build_->recuts, 0u);
  // placed keeps the number of decals before any were dropped, while the return value is the
  // number left in the final cut.
  EXPECT_LT(n, build_->placed);
  EXPECT_LE(build_->vertex_count, kProcMeshMaxVertices);
  EXPECT_TRUE(closed(*build_));
  const u32 vertices = build_->vertex_count;
  const u32 triangles = build_->triangle_count;
  // Building again from the same seed must start from the full count and drop the same decals, so
  // no reduced count may carry over from the call before.
  EXPECT_EQ(env_procmesh_build(build_, ranges, table, style, 7), n);
  EXPECT_EQ(build_->vertex_count, vertices);
  EXPECT_EQ(build_->triangle_count, triangles);
  std::printf("tiny decals: %u placed, %u kept after %u re-cut(s), %u vertices\n", build_->placed, n, build_->recuts,
              vertices);
}

}  // namespace
