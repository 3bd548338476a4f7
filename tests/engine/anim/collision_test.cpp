// Collision queries over data laid out by the database writer and placed
// in the arena: spheres and polygons, the scaled and turned instance, the
// grid walk against brute force, and every corruption the check refuses.
#include "engine/anim/collision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <cstring>
#include <functional>

#include "engine/core/arena.h"
#include "tools/database/adb_collision.h"

namespace {

using adbw::CollBytes;

// One block of the arena holding every record of a test: the import span.
class CollisionTest : public ::testing::Test {
 protected:
  UpwardScope scope_;
  u8* block_ = nullptr;
  u32 used_ = 0;
  u32 size_ = 0;
  void SetUp() override {
    g_coll_checks = CollCheckCounts{};
    size_ = 4u << 20;
    block_ = static_cast<u8*>(mem_up_try(&g_arena, size_, 16));
    ASSERT_NE(block_, nullptr);
  }
  // The records placed so far: the import's data.
  ArenaSpan span() const { return arena_span_of(block_, used_); }
  // Places the bytes a writer makes for a final address.
  u8* place(const std::function<CollBytes(u32)>& make) {
    const u32 at = arena_offset_of(block_) + used_;
    const CollBytes b = make(at);
    EXPECT_LE(used_ + b.size(), size_);
    std::memcpy(block_ + used_, b.data(), b.size());
    u8* p = block_ + used_;
    used_ += static_cast<u32>((b.size() + 15) & ~size_t{15});
    return p;
  }
  CollMesh* mesh(const adbw::CollPolygonMesh& m) {
    return reinterpret_cast<CollMesh*>(place([&](u32 a) { return adbw::collision_polygon_mesh(m, a); }));
  }
  CollMesh* grid(const adbw::CollGridMesh& g) {
    return reinterpret_cast<CollMesh*>(place([&](u32 a) { return adbw::collision_grid_mesh(g, a); }));
  }
  CollShapeList* shapes(const std::vector<adbw::CollShape>& s) {
    return reinterpret_cast<CollShapeList*>(place([&](u32 a) { return adbw::collision_shape_list(s, {0}, a); }));
  }
  CollShapeList* checked(const std::vector<adbw::CollShape>& s) {
    CollShapeList* l = shapes(s);
    EXPECT_TRUE(coll_shapes_check(l, span()));
    return l;
  }
};

adbw::CollShape sphere(f32 x, f32 y, f32 z, f32 r) {
  adbw::CollShape s;
  s.kind = 0;
  s.sphere = {x, y, z, r};
  return s;
}
adbw::CollShape instance(const CollMesh* m, const Mat34& w) {
  adbw::CollShape s;
  s.kind = 4;
  s.mesh = arena_offset_of(m);
  for (u32 r = 0; r < 3; ++r) {
    s.world[4 * r + 0] = w.r[r].x;
    s.world[4 * r + 1] = w.r[r].y;
    s.world[4 * r + 2] = w.r[r].z;
    s.world[4 * r + 3] = w.r[r].w;
  }
  return s;
}
// A square at height y over x, z in [-1, 1], split along its diagonal into
// two triangles (normal +y), of one layer.
void square(adbw::CollPolygonMesh* m, f32 y, u8 layer, bool split) {
  const u16 b = static_cast<u16>(m->vertices.size() / 3);
  for (f32 v : {-1.f, y, -1.f, -1.f, y, 1.f, 1.f, y, 1.f, 1.f, y, -1.f}) m->vertices.push_back(v);
  if (split) {
    m->polygons.push_back({layer, {b, static_cast<u16>(b + 1), static_cast<u16>(b + 2)}});
    m->polygons.push_back({layer, {b, static_cast<u16>(b + 2), static_cast<u16>(b + 3)}});
  } else {
    m->polygons.push_back({layer, {b, static_cast<u16>(b + 1), static_cast<u16>(b + 2), static_cast<u16>(b + 3)}});
  }
}

TEST_F(CollisionTest, RaysAgainstSpheresPolygonsAndLayers) {
  adbw::CollPolygonMesh layers;
  square(&layers, 0.0f, 2, true);    // layer 2
  square(&layers, 1.0f, 5, false);   // layer 5, nearer from above
  square(&layers, 2.0f, 62, false);  // a slot number, as the slot relocation leaves it
  CollMesh* lm = mesh(layers);
  adbw::CollPolygonMesh edge;
  square(&edge, 0.0f, 0, true);
  CollMesh* em = mesh(edge);
  const CollShapeList* balls = checked({sphere(0, 0, 0, 2), sphere(0, 0, -10, 1)});
  const CollShapeList* layered = checked({instance(lm, math_mat34_identity())});
  const CollShapeList* shared = checked({instance(em, math_mat34_identity())});
  struct Case {
    const char* name;
    const CollShapeList* list;
    Vec4 origin;
    Vec4 direction;
    u32 query;
    bool hit;
    f32 distance;
  };
  const Case cases[] = {
      {"inside a sphere gives 0", balls, {0.5f, 0, 0, 100}, {1, 0, 0, 0}, 0, true, 0.0f},
      {"a sphere ahead", balls, {0, 0, 5, 100}, {0, 0, -1, 0}, 0, true, 3.0f},
      {"a sphere behind the origin", balls, {0, 0, -20, 100}, {0, 0, -1, 0}, 0, false, 0},
      {"beyond the maximum", balls, {0, 0, 5, 2.5f}, {0, 0, -1, 0}, 0, false, 0},
      {"parallel to a polygon", shared, {-2, 0.0005f, 0, 100}, {1, 0, 0, 0}, 0, false, 0},
      {"a shared edge", shared, {0.25f, 5, 0.25f, 100}, {0, -1, 0, 0}, 0, true, 5.0f},
      {"the diagonal itself", shared, {0, 5, 0, 100}, {0, -1, 0, 0}, 0, true, 5.0f},
      {"just outside", shared, {1.01f, 5, 0, 100}, {0, -1, 0, 0}, 0, false, 0},
      {"query {0, 0} takes all", layered, {0.5f, 5, 0.5f, 100}, {0, -1, 0, 0}, 0x00000000u, true, 3.0f},
      {"query {4, 4}: layer 2 only", layered, {0.5f, 5, 0.5f, 100}, {0, -1, 0, 0}, 0x00040004u, true, 5.0f},
      {"query {0, 4}: the slot layer passes", layered, {0.5f, 5, 0.5f, 100}, {0, -1, 0, 0}, 0x00040000u, true, 3.0f},
      {"query {32, 32}: layer 5", layered, {0.5f, 5, 0.5f, 100}, {0, -1, 0, 0}, 0x00200020u, true, 4.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec4 d{};
    Vec4 n{};
    const u8* shape = coll_ray_cast_shapes(c.list, c.origin, c.direction, &d, &n, c.query);
    EXPECT_EQ(shape != nullptr, c.hit);
    if (shape != nullptr) {
      EXPECT_NEAR(d.x, c.distance, 1e-5f);
      EXPECT_EQ(d.x, d.w) << "splatted";
      EXPECT_NEAR(math_vec3_dot(n, n), 1.0f, 1e-4f);
    }
  }
  // The shared edge is found in one polygon and counted once as the hit.
  g_coll_walk = CollWalkCounts{};
  Vec4 d{};
  Vec4 n{};
  EXPECT_NE(coll_ray_cast_shapes(shared, {0, 5, 0, 100}, {0, -1, 0, 0}, &d, &n), nullptr);
  EXPECT_EQ(g_coll_walk.polygons, 2u);
  EXPECT_NEAR(n.y, 1.0f, 1e-6f);
}

TEST_F(CollisionTest, AScaledTurnedInstanceGivesTheAnalyticDistanceAndNormal) {
  adbw::CollPolygonMesh m;
  square(&m, 0.0f, 0, false);
  CollMesh* sq = mesh(m);
  // Local +y turned onto world -x, scale 2, moved to x = 10: the face is
  // the plane x = 10 over y, z in [-2, 2].
  Mat34 w = math_mat34_identity();
  w.r[0] = Vec4{0, -2, 0, 10};
  w.r[1] = Vec4{2, 0, 0, 0};
  w.r[2] = Vec4{0, 0, 2, 0};
  const CollShapeList* l = checked({instance(sq, w)});
  Vec4 d{};
  Vec4 n{};
  ASSERT_NE(coll_ray_cast_shapes(l, {0, 1.5f, -1.5f, 100}, {1, 0, 0, 0}, &d, &n), nullptr);
  EXPECT_NEAR(d.x, 10.0f, 1e-4f);
  EXPECT_NEAR(n.x, -1.0f, 1e-5f);
  EXPECT_NEAR(n.y, 0.0f, 1e-5f);
  const f32 s = std::sqrt(0.5f);
  ASSERT_NE(coll_ray_cast_shapes(l, {4, 0, -6, 100}, {s, 0, s, 0}, &d, &n), nullptr);
  EXPECT_NEAR(d.x, 6.0f / s, 1e-4f);
  EXPECT_EQ(coll_ray_cast_shapes(l, {0, 1.5f, 0, 9.5f}, {1, 0, 0, 0}, &d, &n), nullptr) << "the maximum holds";
  EXPECT_EQ(coll_ray_cast_shapes(l, {0, 2.5f, 0, 100}, {1, 0, 0, 0}, &d, &n), nullptr) << "outside the scaled face";
}

class CollisionGridTest : public CollisionTest {
 protected:
  adbw::CollGridMesh desc_;
  CollMesh* grid_ = nullptr;
  CollMesh* brute_ = nullptr;
  void make(u16 n, u32 k, f32 amplitude, u32 seed) {
    desc_ = adbw::collision_height_grid(n, 1.0f, k, amplitude, seed);
    grid_ = grid(desc_);
    brute_ = mesh(adbw::collision_grid_polygons(desc_));
    ASSERT_TRUE(coll_mesh_check(grid_, span()));
    ASSERT_TRUE(coll_mesh_check(brute_, span()));
  }
  // The grid's and brute force's answers for one ray; both must agree.
  void agree(Vec4 o, Vec4 d, u32* hits) {
    f32 tg = o.w;
    f32 tb = o.w;
    Vec4 ng{};
    Vec4 nb{};
    const bool g = coll_ray_mesh(grid_, o, d, &tg, &ng);
    const bool b = coll_ray_mesh(brute_, o, d, &tb, &nb);
    ASSERT_EQ(g, b) << o.x << " " << o.y << " " << o.z << " dir " << d.x << " " << d.y << " " << d.z;
    if (g) {
      EXPECT_NEAR(tg, tb, 1e-4f);
      ++*hits;
    }
  }
};

TEST_F(CollisionGridTest, SeededRandomRaysMatchBruteForce) {
  make(8, 3, 2.0f, 7);
  u32 state = 12345;
  auto next = [&] {
    state = state * 1664525u + 1013904223u;
    return static_cast<f32>(state >> 8) / 16777216.0f;
  };
  u32 hits = 0;
  for (u32 i = 0; i < 400; ++i) {
    const Vec4 o{next() * 12 - 2, 0.5f + next() * 4, next() * 12 - 2, 40};
    Vec4 d{next() * 2 - 1, -next(), next() * 2 - 1, 0};
    ASSERT_TRUE(math_vec3_normalize(&d, d));
    agree(o, d, &hits);
  }
  EXPECT_GT(hits, 100u);
  // Vertical and axis-parallel rays.
  for (u32 i = 0; i < 64; ++i) {
    const f32 a = 0.05f + 7.9f * next();
    const f32 b = 0.05f + 7.9f * next();
    agree({a, 5, b, 40}, {0, -1, 0, 0}, &hits);
    agree({-1, 0.2f + next() * 1.6f, b, 40}, {1, 0, 0, 0}, &hits);
    agree({9, 0.2f + next() * 1.6f, b, 40}, {-1, 0, 0, 0}, &hits);
    agree({a, 0.2f + next() * 1.6f, -1, 40}, {0, 0, 1, 0}, &hits);
    agree({a, 0.2f + next() * 1.6f, 9, 40}, {0, 0, -1, 0}, &hits);
  }
}

TEST_F(CollisionGridTest, TheWalkStaysInsideSkipsMissedClustersAndStopsAfterTheHitCell) {
  make(8, 2, 1.0f, 3);
  f32 t = 100;
  Vec4 n{};
  // Above every box, crossing the grid diagonally and leaving it: at most
  // the cells of its path, none outside.
  g_coll_walk = CollWalkCounts{};
  EXPECT_FALSE(coll_ray_mesh(grid_, {-3, 0.999f, -3, 100}, {0.7071068f, 0, 0.7071068f, 0}, &t, &n));
  EXPECT_LE(g_coll_walk.cells, 15u);
  EXPECT_EQ(g_coll_walk.polygons, 0u);
  // Above the grid box: no cell at all.
  g_coll_walk = CollWalkCounts{};
  t = 100;
  EXPECT_FALSE(coll_ray_mesh(grid_, {5.5f, 1.5f, 2.5f, 100}, {1, 0, 0, 0}, &t, &n));
  EXPECT_EQ(g_coll_walk.cells, 0u);
  // Starting inside at the box's top and leaving through the side: cells
  // 5, 6 and 7 of its row at most.
  g_coll_walk = CollWalkCounts{};
  t = 100;
  coll_ray_mesh(grid_, {5.5f, grid_->box_top - 1e-3f, 2.5f, 100}, {1, 0, 0, 0}, &t, &n);
  EXPECT_LE(g_coll_walk.cells, 3u);
  // Straight down into one cell: that cell only, and no more than its
  // eight polygons.
  g_coll_walk = CollWalkCounts{};
  t = 100;
  EXPECT_TRUE(coll_ray_mesh(grid_, {3.25f, 5, 4.25f, 100}, {0, -1, 0, 0}, &t, &n));
  EXPECT_EQ(g_coll_walk.cells, 1u);
  EXPECT_LE(g_coll_walk.polygons, 8u);
  // A grazing ray passes over cells whose boxes it misses, then stops in
  // the cell of its hit.
  g_coll_walk = CollWalkCounts{};
  t = 100;
  const bool hit = coll_ray_mesh(grid_, {0.1f, 1.2f, 0.5f, 100}, {0.995037f, -0.0995037f, 0, 0}, &t, &n);
  ASSERT_TRUE(hit);
  const f32 x = 0.1f + 0.995037f * t;
  const f32 entry = 0.1f + 0.995037f * (1.2f - grid_->box_top) / 0.0995037f;
  EXPECT_EQ(g_coll_walk.cells, static_cast<u64>(std::floor(x)) - static_cast<u64>(std::floor(entry)) + 1)
      << "from the cell where it enters the box to the one of its hit";
  EXPECT_GT(g_coll_walk.clusters_skipped, 0u);
}

TEST_F(CollisionTest, EveryCorruptionIsRefusedWithItsReason) {
  adbw::CollPolygonMesh poly;
  square(&poly, 0.0f, 0, true);
  adbw::CollGridMesh g = adbw::collision_height_grid(4, 1.0f, 1, 1.0f, 1);
  struct Case {
    const char* name;
    bool is_grid;
    std::function<void(CollMesh*)> spoil;
    CollRefusal reason;
  };
  const Case cases[] = {
      {"two vertices", false, [](CollMesh* m) { reinterpret_cast<u16*>(g_arena.base + m->first_polygon.offset)[0] = 2 << 8; }, kCollRefusePolygon},
      {"past the range's end", false, [](CollMesh* m) { m->end_polygons.offset -= 2; }, kCollRefusePolygon},
      {"a vertex outside the data", false, [](CollMesh* m) { reinterpret_cast<u16*>(g_arena.base + m->first_polygon.offset)[2] = 0xFFF0; }, kCollRefuseVertex},
      {"a reference outside", false, [](CollMesh* m) { m->vertices.offset = 0xFFFFFF00u; }, kCollRefuseReference},
      {"an unknown kind", false, [](CollMesh* m) { m->kind = 7; }, kCollRefuseKind},
      {"a sphere not finite", false, [](CollMesh* m) { m->sphere.w = NAN; }, kCollRefuseNumber},
      {"no cells", true, [](CollMesh* m) { m->cells_x = 0; }, kCollRefuseGrid},
      {"a mask not 2^k - 1", true, [](CollMesh* m) { m->tile_mask = 2; }, kCollRefuseGrid},
      {"a slot beyond the table", true, [](CollMesh* m) { m->tile_mask = 1; m->tile_shift = 3; }, kCollRefuseSlot},
      {"offsets descending", true, [](CollMesh* m) {
         u32* t = reinterpret_cast<u32*>(g_arena.base + m->cells.offset);
         std::swap(t[1], t[2]);
       }, kCollRefuseSlot},
      {"a cluster past its slot", true, [](CollMesh* m) {
         u32* t = reinterpret_cast<u32*>(g_arena.base + m->cells.offset);
         reinterpret_cast<u16*>(g_arena.base + t[5])[3] = 400;
       }, kCollRefuseCluster},
      {"polygon words past the slot", true, [](CollMesh* m) {
         u32* t = reinterpret_cast<u32*>(g_arena.base + m->cells.offset);
         reinterpret_cast<u16*>(g_arena.base + t[5])[2] = 400;
       }, kCollRefuseCluster},
  };
  u32 expected[kCollRefusalCount] = {};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollMesh* m = c.is_grid ? grid(g) : mesh(poly);
    c.spoil(m);
    EXPECT_FALSE(coll_mesh_check(m, span()));
    ++expected[c.reason];
    EXPECT_EQ(g_coll_checks.refused[c.reason], expected[c.reason]);
    // A shape list holding it passes, and the mesh is never hit.
    const CollShapeList* l = checked({instance(m, math_mat34_identity())});
    Vec4 d{};
    Vec4 n{};
    EXPECT_EQ(coll_ray_cast_shapes(l, {0.5f, 5, 0.5f, 100}, {0, -1, 0, 0}, &d, &n), nullptr);
  }
  // Shape lists: a sphere or a matrix not finite, a scale at 2^-20, a list
  // running out of its import.
  Mat34 tiny = math_mat34_identity();
  tiny.r[0].x = tiny.r[1].y = tiny.r[2].z = 1.0f / 1048576.0f;
  Mat34 nan = math_mat34_identity();
  nan.r[1].w = NAN;
  CollMesh* ok = mesh(poly);
  for (const auto& s : {sphere(0, INFINITY, 0, 1), instance(ok, tiny), instance(ok, nan)}) {
    CollShapeList* l = shapes({sphere(0, 0, 0, 1), s});
    EXPECT_FALSE(coll_shapes_check(l, span()));
    Vec4 d{};
    Vec4 n{};
    EXPECT_EQ(coll_ray_cast_shapes(l, {0, 0, 5, 100}, {0, 0, -1, 0}, &d, &n), nullptr) << "a refused list is never cast";
  }
  EXPECT_EQ(g_coll_checks.refused[kCollRefuseNumber], expected[kCollRefuseNumber] + 3);
  CollShapeList* runs_out = shapes({sphere(0, 0, 0, 1)});
  runs_out->count = 60000;
  EXPECT_FALSE(coll_shapes_check(runs_out, span()));
  // Unknown shape kinds step 48 bytes.
  adbw::CollShape odd;
  odd.kind = 9;
  const CollShapeList* mixed = checked({odd, sphere(0, 0, 0, 1)});
  Vec4 d{};
  Vec4 n{};
  EXPECT_NE(coll_ray_cast_shapes(mixed, {0, 0, 5, 100}, {0, 0, -1, 0}, &d, &n), nullptr);
}

// What the fuzz target found after the list check had passed it: a sphere
// at an address that is not a 16-byte boundary (read as an aligned vector),
// and a mesh whose own state byte said "passed" although no check had seen
// it (its polygon names a vertex far outside the import). Both are refused
// by the check, and no cast reads them.
TEST_F(CollisionTest, AShapeOrMeshTheCheckCannotTrustIsRefusedBeforeAnyCast) {
  // The list names its first sphere's bytes 8 further on, where the words
  // read as a sphere are all finite (the next shape's slot name is 0).
  adbw::CollShape next = sphere(0, 0, 0, 1);
  next.name = 0;
  CollShapeList* shifted = shapes({sphere(0, 0, 0, 1), next});
  shifted->shapes.offset += 8;
  shifted->count = 1;
  EXPECT_FALSE(coll_shapes_check(shifted, span()));
  Vec4 d{};
  Vec4 n{};
  EXPECT_EQ(coll_ray_cast_shapes(shifted, {0, 0, 5, 100}, {0, 0, -1, 0}, &d, &n), nullptr);

  adbw::CollPolygonMesh poly;
  square(&poly, 0.0f, 0, true);
  CollMesh* forged = mesh(poly);
  reinterpret_cast<u16*>(g_arena.base + forged->first_polygon.offset)[2] = 0xFFF0;
  forged->check = kCollPassed;  // as the loaded bytes say
  const u32 before = g_coll_checks.refused[kCollRefuseVertex];
  const CollShapeList* l = checked({instance(forged, math_mat34_identity())});
  EXPECT_EQ(forged->check, kCollRefused) << "the list check walks the mesh whatever its state byte says";
  EXPECT_EQ(g_coll_checks.refused[kCollRefuseVertex], before + 1);
  EXPECT_EQ(coll_ray_cast_shapes(l, {0.5f, 5, 0.5f, 100}, {0, -1, 0, 0}, &d, &n), nullptr);

  // A sound mesh marked passed is walked again but counted once.
  CollMesh* sound = mesh(poly);
  ASSERT_TRUE(coll_mesh_check(sound, span()));
  const u32 meshes = g_coll_checks.meshes;
  const CollShapeList* again = checked({instance(sound, math_mat34_identity())});
  EXPECT_EQ(g_coll_checks.meshes, meshes);
  EXPECT_NE(coll_ray_cast_shapes(again, {0.5f, 5, 0.5f, 100}, {0, -1, 0, 0}, &d, &n), nullptr);
}

// Inputs the collision fuzz target stopped on, replayed as it places them:
// the first 112 bytes a mesh, the next 16 a shape list, every address
// counting from the input's start. In the first the list's shapes start on
// the mesh itself, so the mesh check's state byte changed a shape the walk
// had measured, and the cast read past the input.
TEST(CollisionFuzzInputs, NoCastReadsOutsideItsInput) {
  for (const char* name : {"shapes-over-a-mesh-state.bin"}) {
    SCOPED_TRACE(name);
    std::ifstream in(std::filesystem::path(ZORVANE_FIXTURES) / "collision" / name, std::ios::binary);
    const std::vector<u8> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_GE(data.size(), 128u);
    UpwardScope scope;
    // Exactly the input's bytes: AddressSanitizer sees a read past them.
    u8* block = static_cast<u8*>(mem_up_try(&g_arena, data.size(), 16));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, data.data(), data.size());
    const u32 base = arena_offset_of(block);
    auto rebase = [&](u64 at) {
      if (at + 4 > data.size()) return;
      u32 v = 0;
      std::memcpy(&v, block + at, 4);
      v += base;
      std::memcpy(block + at, &v, 4);
    };
    for (u32 at : {24u, 32u, 36u, 40u, 88u, 104u, 112u, 120u}) rebase(at);
    auto* mesh = reinterpret_cast<CollMesh*>(block);
    mesh->check = kCollUnchecked;
    if (mesh->kind == kCollMeshGrid && mesh->cells.offset >= base) {
      const u64 words = u64{mesh->cells_x} * mesh->cells_z + 1;
      const u64 table = mesh->cells.offset - base;
      for (u64 i = 0; i < words && table + 4 * i + 4 <= data.size(); ++i) rebase(table + 4 * i);
    }
    auto* list = reinterpret_cast<CollShapeList*>(block + 112);
    list->check = kCollUnchecked;
    u64 at = list->shapes.offset - base;
    for (u32 i = 0; i < list->count && at + 8 <= data.size(); ++i) {
      if (block[at] == kCollMeshInstance) rebase(at + 4);
      at += coll_shape_bytes(block[at]);
    }
    const ArenaSpan span = arena_span_of(block, data.size());
    coll_mesh_check(mesh, span);
    coll_shapes_check(list, span);
    for (u32 k = 0; k < 16; ++k) {
      const f32 a = static_cast<f32>(k) * 0.3926991f;
      Vec4 dir{std::cos(a) * 0.6f, -0.8f, std::sin(a) * 0.6f, 0};
      if (k == 15) dir = Vec4{0, -1, 0, 0};
      if (k == 14) dir = Vec4{1, 0, 0, 0};
      const Vec4 origin{static_cast<f32>(k) - 4.0f, 8.0f, 2.0f, 100.0f};
      Vec4 d{};
      Vec4 n{};
      coll_ray_cast_shapes(list, origin, dir, &d, &n);
      f32 t = 100;
      coll_ray_mesh(mesh, origin, dir, &t, &n);
    }
  }
}

}  // namespace
