// The environment cell grid: the definitions and the view fit, the
// wrapped coordinates, the lists' pool blocks, the window kept through
// random walks of the time against fresh rebuilds, the drops, the flares'
// geometry and the draw on the stand-in device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <tuple>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "game/environments/cell_grid.h"
#include "game/environments/dyngeo.h"
#include "game/environments/star_shells.h"
#include "tests/engine/gfx/fixture.h"

namespace {

namespace shh = plat::harness;

// The hand-worked numbers below belong to type 131 and rely on it being entry 0 of the table. The
// first test pins that through env_grid_def_of(131), so a reordered table fails there first.
const EnvCellGridDef& def131() { return kEnvCellGridDefs[0]; }

// A camera turned half a turn about y, so it looks down world -z: with
// aspect 2 and tan 0.5 every corner ray has |x| = |z| at the far plane and
// the view's numbers come out round.
EnvGridCamera round_camera() {
  EnvGridCamera c{};
  c.matrix = math_mat34_identity();
  c.matrix.r[0].x = -1.0f;
  c.matrix.r[2].z = -1.0f;
  c.aspect = 2.0f;
  c.tan_half_fov = 0.5f;
  return c;
}

// The camera with uneven numbers, for tests that compare two grids or check relations instead of
// hand-worked values. Its half angle of 0.4 matches the 0.8 field of view the cull and draw tests
// give their render cameras, so the fitted view and the frustum agree.
EnvGridCamera pose_camera() {
  EnvGridCamera c{};
  c.matrix = kScene131FirstPose;
  c.aspect = 16.0f / 9.0f;
  c.tan_half_fov = std::tan(0.4f);
  return c;
}

// Whatever a test takes from g_arena is given back by restoring the mark, so tests need no cleanup
// of their own. No pointer into the arena may outlive the test that got it.
class CellGridTest : public testing::Test {
 protected:
  void SetUp() override { mark_ = mem_up_mark(&g_arena); }
  void TearDown() override { mem_up_restore(&g_arena, mark_); }
  u8* mark_ = nullptr;
};

// ---- Definitions and the view ----

TEST_F(CellGridTest, TypeOneThirtyOnesSlicesAndTheRoundCamerasViewByHand) {
  EXPECT_EQ(env_grid_def_of(131), &kEnvCellGridDefs[0]);
  EXPECT_EQ(env_grid_def_of(132)->points_per_window, 10000u);
  EXPECT_EQ(env_grid_def_of(96), nullptr);
  EnvCellGridView v{};
  // The view is fitted on its own first, with no storage involved, so a wrong number here is not
  // confused with a fault in env_grid_init, which is checked with the same camera further down.
  ASSERT_TRUE(env_grid_fit_view(&v, def131(), round_camera()));
  EXPECT_EQ(v.points_per_slice, 2556u) << "(23000 + 4) / 9";
  EXPECT_EQ(v.clusters_per_slice, 2u) << "(15 + 4) / 9";
  // The corners meet the far plane at x = -700 (+AT) and 700 (-AT).
  EXPECT_NEAR(v.visible_width, 1408.8f, 1e-2f);
  // The window is centred on the view: half of 1408.8 is 704.4, which is the 700 of the corner
  // plus 4.4 to spare on each side.
  EXPECT_NEAR(v.window_start, -704.4f, 1e-2f);
  EXPECT_NEAR(v.slice_length, 1408.8f / 9.0f, 1e-3f);
  // Eleven slices of 156.53 are spread over twelve columns, so a column is 143.49 long, slightly
  // shorter than a slice. Slices and columns therefore do not line up, and one cell can hold
  // points of several slices.
  EXPECT_NEAR(v.column_length, 11.0f * 1408.8f / 9.0f / 12.0f, 1e-3f);
  EXPECT_EQ(v.half_window, 5.0f);
  EXPECT_EQ(v.half_ring, 7.0f);
  // Slopes -0.5 (up) and 0.5 (down): the narrow lines pass (-100, +-50) and
  // (-700, +-350); the wide ones are 1.4 times as wide.
  EXPECT_NEAR(v.narrow.upper_slope, -0.5f, 1e-6f);
  EXPECT_NEAR(v.narrow.lower_slope, 0.5f, 1e-6f);
  EXPECT_NEAR(v.narrow.upper_icpt, 0.0f, 1e-4f);
  EXPECT_NEAR(v.wide.upper_slope, -0.7f, 1e-6f);
  EXPECT_NEAR(v.wide.lower_slope, 0.7f, 1e-6f);
  // a, b and c form the quadratic for the area between the wide lines from the far plane up to z.
  // At z = -700 it gives -0.7 * 490000 + 343000 = 0, and at z = -100 it gives -7000 + 343000 =
  // 336000.
  EXPECT_NEAR(v.a, -0.7f, 1e-6f);
  EXPECT_NEAR(v.b, 0.0f, 1e-3f);
  EXPECT_NEAR(v.c, 343000.0f, 1.0f);
  // The whole area of 336000 divided by 2^32, so that a random 32-bit word scales straight to an
  // area. Solving the quadratic for that area then spreads the points evenly over the trapezoid
  // instead of evenly in depth.
  EXPECT_NEAR(v.area_scale, 336000.0f / 4294967296.0f, 1e-9f);
  // The far plane's narrow lines are 700 apart, at -350 and 350. Eight lanes share that, 87.5
  // each, counted up from the lattice floor at -350.
  EXPECT_NEAR(v.lane_width, 87.5f, 1e-3f);
  EXPECT_NEAR(v.lattice_floor, -350.0f, 1e-3f);
  EXPECT_NEAR(v.row_depth, 600.0f / 7.0f, 1e-4f);
  EXPECT_EQ(v.far_plane, -700.0f);
  // The extreme words sample the far and near planes, at the edges.
  const Vec4 far_lo = env_grid_sample_point(v, 0, 0, 0);
  // Word 0 means area 0, which is the far plane, and y lands on the lower wide line there: -0.7 *
  // 700 = -490. The greatest word means nearly the full area, hence the near plane at -100.
  EXPECT_NEAR(far_lo.z, -700.0f, 1e-2f);
  EXPECT_NEAR(far_lo.y, -490.0f, 1e-2f);
  const Vec4 near_hi = env_grid_sample_point(v, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu);
  EXPECT_NEAR(near_hi.z, -100.0f, 0.5f);
  EXPECT_NEAR(near_hi.x, v.slice_length, 1e-2f);
  // The storage: the far row spans every lane, the nearest lanes 2-5.
  EnvCellGrid g;
  ASSERT_TRUE(env_grid_init(&g, &def131(), round_camera(), 0.0, 0));
  EXPECT_EQ(g.window_slices, 11u);
  EXPECT_EQ(g.rows[0].first_lane, 0);
  EXPECT_EQ(g.rows[0].end_lane, 8);
  // Row 6 reaches from depth 100 to 185.7, where the narrow lines lie at +-92.9. Counted from the
  // floor, (350 - 92.9) / 87.5 = 2.9 and (350 + 92.9) / 87.5 = 5.06, so lanes 2 to 5 are needed
  // and end_lane is one past the last.
  EXPECT_EQ(g.rows[6].first_lane, 2);
  EXPECT_EQ(g.rows[6].end_lane, 6);
  // List references count in blocks of 256 bytes from this base, so the base itself has to be
  // aligned to 256.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(g.pool_base) % 256u, 0u);
  EXPECT_EQ(g.pool_bytes, env_grid_pool_bytes(g));
  EXPECT_EQ(g.pool.size_shift, static_cast<u8>(__builtin_ctz(g.pool_bytes)));
}

TEST_F(CellGridTest, TheFirstPoseAndTheRootsAndAViewThatCannotBeFitted) {
  EnvCellGridView v{};
  ASSERT_TRUE(env_grid_fit_view(&v, def131(), pose_camera()));
  EXPECT_GT(v.visible_width, 0.0f);
  EXPECT_GT(v.lane_width, 0.0f);
  // Parallel edges: the linear root, not a division by zero.
  f32 r[2];
  // With a = 0 the equation is 2x - 8 = 0 and has the single root 4. The other two cases fix the
  // ascending order of two roots and a count of 0 when the discriminant is negative.
  ASSERT_EQ(env_quadratic_roots(0.0f, 2.0f, -8.0f, r), 1u);
  EXPECT_EQ(r[0], 4.0f);
  ASSERT_EQ(env_quadratic_roots(1.0f, -3.0f, 2.0f, r), 2u);
  EXPECT_FLOAT_EQ(r[0], 1.0f);
  EXPECT_FLOAT_EQ(r[1], 2.0f);
  EXPECT_EQ(env_quadratic_roots(1.0f, 0.0f, 1.0f, r), 0u);
  // A camera looking along the far plane gives no view and no grid.
  EnvGridCamera sideways = round_camera();
  sideways.matrix = math_mat34_identity();
  // With the z row cleared no corner ray changes depth, so none can meet the near or far plane.
  sideways.matrix.r[2] = Vec4{0.0f, 0.0f, 0.0f, 0.0f};
  EnvCellGrid g;
  // The seed is 7, not 0, so the empty grid comes from the view that failed and not from the rule
  // that an unseeded grid stays empty. The counters must still be readable afterwards, and an
  // update must leave such a grid alone.
  EXPECT_FALSE(env_grid_init(&g, &def131(), sideways, 0.0, 7));
  EXPECT_EQ(g.allocated, 0u);
  env_grid_update(&g);
  EXPECT_EQ(g.counts->rebuilds, 0u);
}

// ---- Coordinates ----

TEST_F(CellGridTest, WrappedDifferencesAndTheFirstSliceAtTimeZero) {
  // Differences of 16-bit indices are taken the short way round and lie in -32767 to 32768.
  // Exactly half the ring is positive in both directions, while one step further, 0 to 32769,
  // becomes -32767.
  const struct {
    u16 from, to;
    i32 want;
  } cases[] = {{65535, 0, 1}, {0, 65535, -1}, {0, 32768, 32768}, {32768, 0, 32768},
               {0, 32769, -32767}, {100, 90, -10}, {65530, 4, 10}};
  for (const auto& c : cases) EXPECT_EQ(env_grid_wrap_delta(c.from, c.to), c.want) << c.from << " -> " << c.to;
  EnvCellGrid g;
  ASSERT_TRUE(env_grid_init(&g, &def131(), round_camera(), 0.0, 0));
  const EnvGridCoords at0 = env_grid_coords_at(g, 0.0);
  // The unwrapped index is kept as a double and may be negative. Only its 16-bit form wraps, so -1
  // is stored as 65535, and window arithmetic has to go through env_grid_wrap_delta instead of a
  // plain subtraction.
  EXPECT_EQ(at0.first_slice_index, -1.0);
  EXPECT_EQ(at0.first_slice, 65535u);
  // One slice of travel later the window starts at slice 0.
  const EnvGridCoords at1 = env_grid_coords_at(g, g.view.slice_length / 2.0 + 0.01);
  EXPECT_EQ(at1.first_slice, 0u);
  EXPECT_EQ(env_grid_wrap_delta(at0.first_slice, at1.first_slice), 1);
}

// ---- The lists' blocks ----

// The field of a block's node: full when the block is taken whole.
u32 node_field(const EnvCellGrid& g, u32 ref, u32 shift) {
  const u32 offset = (ref - 1u) << 8;
  return mem_bitpool_field_get(g.pool.levels, g.pool.n - (shift - 8u), offset >> shift, g.pool.n);
}
// The value of a wholly taken node is all ones over a width that grows with its size: 1 at shift
// 8, 3 at shift 9, 7 at shift 10.
u32 full(u32 shift) { return (2u << (shift - 8u)) - 1u; }

// Reserving comes first because it may move the list, and the pointer is fetched only afterwards.
// Each item's x is its index at the time of the append, so a later check can tell whether a move
// or a removal kept the order.
void append(EnvCellGrid* g, EnvCell* cell, u32 k, u16 slice) {
  ASSERT_TRUE(env_grid_list_reserve(g, cell, k));
  EnvCellItem it{};
  it.x = static_cast<f32>(cell->counts[k]);
  it.slice = slice;
  env_grid_list(*g, *cell, k)[cell->counts[k]++] = it;
}

TEST_F(CellGridTest, AListDoublesInPlaceOrMovesAndShrinksBackAndIsFreed) {
  EnvCellGrid g;
  ASSERT_TRUE(env_grid_init(&g, &def131(), round_camera(), 0.0, 0));
  // Items take 24 bytes: 10 need 240 and fit a 256-byte block, 11 need 264 and take 512, 21 need
  // 504 and still fit. The largest list has 1365 items, 32760 bytes out of 32768.
  EXPECT_EQ(env_grid_block_shift(10), 8u);
  EXPECT_EQ(env_grid_block_shift(11), 9u);
  EXPECT_EQ(env_grid_block_shift(21), 9u);
  EXPECT_EQ(kGridMaxListItems, 1365u);
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked ? "moved" : "in place");
    // Both passes must start with an empty pool, because the moved case counts on the second list
    // being handed the block right after the first.
    mem_bitpool_clear(&g.pool);
    EnvCell a{}, b{};
    for (u16 i = 0; i < 10; ++i) append(&g, &a, 0, i);
    const u32 first = a.lists[0];
    EXPECT_EQ(node_field(g, first, 8), full(8));
    // The buddy taken by another list makes the eleventh item move.
    if (blocked) {
      append(&g, &b, 0, 0);
      ASSERT_EQ(b.lists[0], first + 1u) << "the buddy block";
    }
    // The eleventh item needs 264 bytes. With the buddy free the list takes it over and keeps its
    // reference; with the buddy taken it must go to a new 512-byte block, copy its ten items and
    // free the old one.
    append(&g, &a, 0, 10);
    EXPECT_EQ(a.lists[0] == first, !blocked);
    EXPECT_EQ(node_field(g, a.lists[0], 9), full(9)) << "a 512-byte block";
    if (blocked) {
      EXPECT_EQ(node_field(g, first, 8), 0u) << "the old block freed";
    }
    for (u32 i = 0; i < 11; ++i) EXPECT_EQ(env_grid_list(g, a, 0)[i].x, static_cast<f32>(i)) << "copied in order";
    for (u16 i = 11; i < 21; ++i) append(&g, &a, 0, i);
    EXPECT_EQ(node_field(g, a.lists[0], 9), full(9)) << "21 items still fit";
    // Slices 0 and 12-21 leave: ten items remain, in order, in 256 bytes.
    const u32 grown = a.lists[0];
    // The arguments are a first slice and a count. Taking out slices 11 to 20 leaves eleven items,
    // which still need 512 bytes; taking out slice 0 leaves ten, which fit 256. False is returned
    // as long as the cell holds anything.
    EXPECT_FALSE(env_grid_cell_remove_slices(&g, &a, 11, 10));
    EXPECT_FALSE(env_grid_cell_remove_slices(&g, &a, 0, 1));
    ASSERT_EQ(a.counts[0], 10u);
    EXPECT_EQ(a.lists[0], grown) << "shrunk in place";
    EXPECT_EQ(node_field(g, grown, 8), full(8));
    // The upper half of the old block has to be free again after the shrink, so the 512-byte node
    // may no longer read as full.
    EXPECT_NE(node_field(g, grown, 9), full(9));
    for (u32 i = 0; i < 10; ++i) EXPECT_EQ(env_grid_list(g, a, 0)[i].slice, i + 1u);
    // Twenty slices from 65535 are 65535 and then 0 to 18, which covers the remaining 1 to 10. The
    // range test must wrap for this to work. The result is true because the cell is now empty, and
    // its reference goes back to 0.
    EXPECT_TRUE(env_grid_cell_remove_slices(&g, &a, 65535, 20)) << "the rest leave (through 65535)";
    EXPECT_EQ(a.lists[0], 0u);
    EXPECT_EQ(node_field(g, grown, 8), 0u);
  }
}

TEST_F(CellGridTest, AListStopsAtTheLargestBlockAndAFailedFlareGivesBackItsGrowth) {
  EnvCellGrid g;
  ASSERT_TRUE(env_grid_init(&g, &def131(), round_camera(), 0.0, 0));
  EnvCell a{};
  for (u32 i = 0; i < kGridMaxListItems; ++i) append(&g, &a, 1, 0);
  // A 1366th item would need 32784 bytes, more than the largest block of 32768, so the reserve
  // must refuse and leave the caller to drop the item.
  EXPECT_FALSE(env_grid_list_reserve(&g, &a, 1)) << "past 32 KiB no list grows";
  // A list that grew for an item then dropped goes back to its block.
  EnvCell b{};
  for (u16 i = 0; i < 10; ++i) append(&g, &b, 2, i);
  // Ten items fill the 256-byte block, so this reserve grows the list to 512 while the count stays
  // at ten. Settling sizes the block by the count again, which is how an append that is given up
  // leaves no trace in the pool.
  ASSERT_TRUE(env_grid_list_reserve(&g, &b, 2));
  EXPECT_EQ(node_field(g, b.lists[2], 9), full(9));
  env_grid_list_settle(&g, &b, 2);
  EXPECT_EQ(node_field(g, b.lists[2], 8), full(8));
  EnvCell c{};
  ASSERT_TRUE(env_grid_list_reserve(&g, &c, 3));
  env_grid_list_settle(&g, &c, 3);
  EXPECT_EQ(c.lists[3], 0u) << "an empty list's first block given back";
}

// ---- The window through random walks of the time ----

// One stored item as a 64-bit digest of where it is filed (row, column,
// lane, list) and its bytes.
u64 filed_digest(u32 row, u32 column, i32 lane, u32 list, const EnvCellItem& item) {
  u64 words[4];
  // The item's 24 bytes fill the first three words and its place goes into the fourth. Hashing
  // bytes instead of comparing values means that even a last-bit difference between a kept and a
  // rebuilt point shows up.
  std::memcpy(words, &item, 24);
  words[3] = (u64{row} << 48) ^ (u64{column} << 32) ^ (static_cast<u64>(static_cast<u32>(lane)) << 8) ^ list;
  u64 h = 0x9E3779B97F4A7C15ull;
  for (const u64 w : words) {
    h ^= w;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 31;
  }
  return h;
}

// Every item of every list as sorted digests; counts the cells whose
// sphere, radius or column is wrong on the way.
std::vector<u64> snapshot(const EnvCellGrid& g, u32* bad_cells) {
  std::vector<u64> out;
  const f32 margin = env_grid_def(g)->size_max;
  for (u32 r = 0; r < g.row_count; ++r) {
    for (u32 j = 0; j < 14; ++j) {
      for (u32 l = 0; l < env_grid_row_cells(g, r); ++l) {
        const EnvCell& cell = g.rows[r].slots[j][l];
        // Slot j holds column first_column + j, wrapped to 16 bits. A radius of -1 may not be left
        // in any cell once an update or a rebuild is done.
        bool bad = cell.column != static_cast<u16>(g.first_column + j) || cell.radius == -1.0f;
        u32 n = 0;
        for (u32 k = 0; k < kGridLists; ++k) {
          const EnvCellItem* items = env_grid_list(g, cell, k);
          for (u32 i = 0; i < cell.counts[k]; ++i) {
            out.push_back(filed_digest(r, cell.column, g.rows[r].first_lane + static_cast<i32>(l), k, items[i]));
            const f32 dx = items[i].x - cell.centre[0], dy = items[i].y - cell.centre[1];
            const f32 dz = items[i].z - cell.centre[2];
            // A sphere has to enclose whole sprites, so each item's centre must lie inside the
            // radius by at least the greatest size. The 0.01 allows for rounding.
            bad = bad || std::sqrt(dx * dx + dy * dy + dz * dz) > cell.radius - margin + 1e-2f;
            ++n;
          }
        }
        // Radius 0 and an empty cell must go together, since the cull uses the radius to tell
        // whether there is anything to draw.
        bad = bad || (n == 0) != (cell.radius == 0.0f);
        *bad_cells += bad ? 1u : 0u;
      }
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

TEST_F(CellGridTest, RandomWalksOfTheTimeKeepTheWindowAFreshRebuildGives) {
  EnvCellGrid g, fresh;
  ASSERT_TRUE(env_grid_init(&g, &def131(), pose_camera(), 0.0, 0x5eed0131u));
  const f64 slice_time = g.view.slice_length / def131().speed;
  // The same seed, camera and definition make both grids produce the same points for a slice. Any
  // difference later on can then only come from how the window was moved.
  ASSERT_TRUE(env_grid_init(&fresh, &def131(), pose_camera(), 0.0, 0x5eed0131u));
  EXPECT_GT(env_grid_stored(g), 20000u);
  EXPECT_LT(env_grid_stored(g), 11u * 2556u);
  RandState rs{};
  // A fixed seed gives the same walk on each run, so a failing step can be reproduced from its
  // number.
  rand_state_from_seed(&rs, 117);
  f64 t = 0.0;
  u32 scrolls = 0, rebuilds_before = g.counts->rebuilds;
  for (u32 step = 0; step < 26; ++step) {
    // One random word decides the whole step: bit 0 the direction, the bits above it the kind of
    // move, and the bits from 8 up a length of one to three slices.
    const u32 w = rand_next_u32(&rs);
    const f64 sign = (w & 1u) != 0 ? 1.0 : -1.0;
    switch ((w >> 1) % 5) {
      case 0: t += sign * slice_time * 0.3; break;                       // a fraction of a slice
      case 1: t += sign * slice_time * static_cast<f64>(1 + (w >> 8) % 3); break;  // a few slices
      case 2: t += sign * slice_time * 12.5; break;                      // W or more: rebuilt
      // This case sets the time instead of adding to it, which brings the walk back to where the
      // 16-bit slice numbers wrap. A walk that drifted away from 0 would seldom test that.
      case 3: t = sign * slice_time * 0.5; break;                        // about time 0, slice 65535
      default: t += sign * slice_time * 5.2; break;
    }
    const u32 before = g.counts->rebuilds;
    g.time = t;
    env_grid_update(&g);
    if (g.counts->rebuilds == before) ++scrolls;
    fresh.time = t;
    // The second grid is rebuilt from scratch at each step, so it carries nothing over and serves
    // as the reference for the one that is updated.
    env_grid_rebuild(&fresh);
    char what[64];
    std::snprintf(what, sizeof(what), "step %u at %.3f", step, t);
    EXPECT_EQ(g.first_slice, fresh.first_slice) << what;
    EXPECT_EQ(g.first_column, fresh.first_column) << what;
    u32 bad = 0;
    const std::vector<u64> kept = snapshot(g, &bad), rebuilt = snapshot(fresh, &bad);
    EXPECT_EQ(bad, 0u) << what << ": cells with a wrong column, sphere or radius";
    ASSERT_EQ(kept.size(), rebuilt.size()) << what;
    ASSERT_TRUE(kept == rebuilt) << what;
  }
  // These make sure the walk really took both paths, scrolling and rebuilding. No point may be
  // dropped either, since what fits a full pool can depend on the order of allocation and the two
  // grids could then differ for that reason.
  EXPECT_GT(scrolls, 10u);
  EXPECT_GT(g.counts->rebuilds, rebuilds_before);
  EXPECT_EQ(g.counts->dropped, 0u);
}

TEST_F(CellGridTest, KindsZeroGiveKindFiveAndClusterKindsGiveTheNearest) {
  EnvCellGrid g;
  ASSERT_TRUE(env_grid_init(&g, &def131(), pose_camera(), 40.0, 99));
  u64 items = 0;
  for (u32 i = 0; i < g.cell_count; ++i) {
    for (u32 k = 0; k < kGridLists; ++k) {
      for (u32 n = 0; n < g.cells[i].counts[k]; ++n) {
        // Each stored item of type 131 has kind 5 and so takes the sixth entry of kind_scales,
        // which the draw test below relies on.
        ASSERT_EQ(env_grid_list(g, g.cells[i], k)[n].kind, 5u);
        ++items;
      }
    }
  }
  EXPECT_GT(items, 0u);
  // Type 115's five kinds: large points take their nearest cluster's kind.
  EnvCellGrid h;
  ASSERT_TRUE(env_grid_init(&h, env_grid_def_of(115), pose_camera(), 40.0, 99));
  u32 kinds[6] = {};
  for (u32 i = 0; i < h.cell_count; ++i) {
    // List 4 holds the flares, which only points above the flare threshold get, so counting its
    // kinds looks at the large points alone. Kinds 0 to 4 are clusters' kinds; 5 is left out of
    // the sum.
    for (u32 n = 0; n < h.cells[i].counts[4]; ++n) ++kinds[env_grid_list(h, h.cells[i], 4)[n].kind];
  }
  EXPECT_GT(kinds[0] + kinds[1] + kinds[2] + kinds[3] + kinds[4], 0u);
}

TEST_F(CellGridTest, ASeedOfZeroStaysEmptyUntilSeededAndRebuilt) {
  EnvCellGrid g;
  ASSERT_TRUE(env_grid_init(&g, &def131(), pose_camera(), 10.0, 0));
  env_grid_rebuild(&g);
  g.time = 500.0;
  env_grid_update(&g);
  EXPECT_EQ(env_grid_stored(g), 0u);
  // The explicit rebuild and the update both return before counting, so the count of 1 at the end
  // belongs to the rebuild made after the seed was set.
  EXPECT_EQ(g.counts->rebuilds, 0u);
  g.owner.seed = 4;
  env_grid_rebuild(&g);
  EXPECT_GT(env_grid_stored(g), 0u);
  EXPECT_EQ(g.counts->rebuilds, 1u);
}

TEST_F(CellGridTest, ATinyPoolDropsPointsFromEveryListAndBuildsTheRest) {
  EnvCellGrid g;
  // The grid starts with seed 0 so that no list exists yet when the pool is replaced below. Lists
  // built before that would hold references into the larger pool.
  ASSERT_TRUE(env_grid_init(&g, &def131(), pose_camera(), 0.0, 0));
  // The same levels over 16 KiB: 64 blocks of 256 bytes.
  mem_bitpool_init(g.pool.levels, 16384, &g.pool, 0, 0);
  g.owner.seed = 21;
  env_grid_rebuild(&g);
  EXPECT_GT(g.counts->dropped, 0u);
  EXPECT_GT(env_grid_stored(g), 0u);
  EXPECT_EQ(g.counts->points, env_grid_stored(g));
  const EnvCellGridDef& d = def131();
  for (u32 i = 0; i < g.cell_count; ++i) {
    const EnvCell& cell = g.cells[i];
    // Running out of blocks halfway through a build must still leave each cell with a finished
    // sphere.
    ASSERT_NE(cell.radius, -1.0f);
    std::vector<std::vector<u8>> kept;
    for (u32 k = 0; k < 4; ++k) {
      for (u32 n = 0; n < cell.counts[k]; ++n) {
        const EnvCellItem& it = env_grid_list(g, cell, k)[n];
        kept.emplace_back(reinterpret_cast<const u8*>(&it), reinterpret_cast<const u8*>(&it) + 24);
        // A point kept with a size clearly above the flare threshold kept its flare.
        const f32 size0 = it.size / (1.0f + d.size_depth_gain * (-it.z - d.near_depth) / d.near_depth);
        if (size0 > d.flare_threshold * 1.001f) {
          bool found = false;
          // A point and its flare are kept or dropped together. The flare in list 4 is a
          // byte-for-byte copy of the point, so memcmp finds it; the loop after this one checks
          // the other direction.
          for (u32 f = 0; f < cell.counts[4] && !found; ++f) {
            found = std::memcmp(&env_grid_list(g, cell, 4)[f], &it, 24) == 0;
          }
          EXPECT_TRUE(found) << "cell " << i;
        }
      }
    }
    // Every flare's point is in the cell's lists too.
    for (u32 f = 0; f < cell.counts[4]; ++f) {
      const u8* b = reinterpret_cast<const u8*>(&env_grid_list(g, cell, 4)[f]);
      EXPECT_NE(std::find(kept.begin(), kept.end(), std::vector<u8>(b, b + 24)), kept.end()) << "cell " << i;
    }
  }
}

// An emptied cell gets radius 0 and leaves the cull; one that keeps items
// keeps its sphere.
TEST_F(CellGridTest, LeavingSlicesEmptyCellsAndKeepOtherSpheres) {
  EnvCellGrid g;
  ASSERT_TRUE(env_grid_init(&g, &def131(), pose_camera(), 30.0, 77));
  const u16 leaving = g.first_slice;
  std::vector<EnvCell*> emptied, mixed;
  // The cells are copied because the scroll changes them in place, while the pointers in mixed go
  // on naming the same storage.
  std::vector<EnvCell> mixed_before;
  for (u32 i = 0; i < g.cell_count; ++i) {
    EnvCell& cell = g.cells[i];
    u32 gone = 0, all = 0;
    for (u32 k = 0; k < kGridLists; ++k) {
      for (u32 n = 0; n < cell.counts[k]; ++n) {
        gone += env_grid_list(g, cell, k)[n].slice == leaving ? 1u : 0u;
        ++all;
      }
    }
    if (all != 0 && gone == all) emptied.push_back(&cell);
    // Mixed cells hold the leaving slice along with others, so they lose items without becoming
    // empty.
    if (gone != 0 && gone < all) {
      mixed.push_back(&cell);
      mixed_before.push_back(cell);
    }
  }
  ASSERT_FALSE(emptied.empty());
  ASSERT_FALSE(mixed.empty());
  // One slice later: the first slice leaves, nothing is rebuilt.
  const u32 rebuilds = g.counts->rebuilds;
  g.time += g.view.slice_length / def131().speed;
  env_grid_update(&g);
  ASSERT_EQ(g.counts->rebuilds, rebuilds);
  // A camera whose planes pass everything.
  RenderCamera all{};
  // With a zero normal the plane value is 1 at any position, so position cannot exclude a cell and
  // only the radius of 0 can.
  for (Vec4& p : all.planes.planes) p = Vec4{0.0f, 0.0f, 0.0f, 1.0f};
  // The cull writes up to one entry per cell, so both arrays are sized for all of them and cut to
  // the returned count afterwards.
  std::vector<EnvCell*> visible(g.cell_count);
  std::vector<f32> offsets(g.cell_count);
  u32 sums[kGridLists];
  const u32 n = env_grid_cull(g, all, Vec4{}, visible.data(), offsets.data(), sums);
  visible.resize(n);
  for (EnvCell* c : emptied) {
    if (c->column != emptied.front()->column && c->radius != 0.0f) continue;  // refilled by the entering slice
    EXPECT_EQ(std::count(visible.begin(), visible.end(), c), c->radius == 0.0f ? 0 : 1);
  }
  u32 zeroed = 0;
  for (EnvCell* c : emptied) zeroed += c->radius == 0.0f ? 1u : 0u;
  // Without at least one cell that stayed empty, the loop above would not have tested the
  // exclusion at all.
  EXPECT_GT(zeroed, 0u);
  for (size_t i = 0; i < mixed.size(); ++i) {
    if (mixed[i]->column != mixed_before[i].column) continue;  // scrolled away
    // The sphere is compared exactly: removing items does not recompute it. It may then be larger
    // than needed, but it still encloses what is left.
    EXPECT_EQ(mixed[i]->radius, mixed_before[i].radius);
    EXPECT_EQ(mixed[i]->centre[0], mixed_before[i].centre[0]);
  }
}

// The grid lies 100 to 700 ahead: the scene camera's range (far 2048), with
// which the scene layer is drawn, keeps what is ahead and drops it all
// behind the camera; the play view's (far 64) would keep none of it.
TEST_F(CellGridTest, TheCullKeepsTheCellsAheadWithinTheSceneCamerasRange) {
  EnvCellGrid g{};
  ASSERT_TRUE(env_grid_init(&g, &def131(), pose_camera(), 0.0, 0x5eed0131u));
  const Mat34 pose = kScene131FirstPose;
  const Vec4 eye = math_mat34_column(pose, 3);
  std::vector<EnvCell*> visible(g.cell_count);
  std::vector<f32> offsets(g.cell_count);
  u32 sums[kGridLists];
  const auto cull = [&](const Mat34& m, f32 near_distance, f32 far_distance) {
    RenderCamera cam{};
    // The first two numbers are the field of view and aspect that pose_camera was fitted with, so
    // only the near and far distances vary between the calls.
    const ProjectionParams pp{0.8f, 16.0f / 9.0f, near_distance, far_distance, 0, 0, 1, 1, 1, 0, 0};
    gfx_camera_set(m, &cam, pp);
    return env_grid_cull(g, cam, eye, visible.data(), offsets.data(), sums);
  };
  const u32 scene_view = cull(pose, 32.0f, 2048.0f);
  EXPECT_GT(scene_view, g.cell_count / 8) << "the cells ahead";
  EXPECT_EQ(cull(pose, 0.125f, 64.0f), 0u) << "every row lies past the play view's far plane";
  Mat34 back = pose;
  // Negating the x and z columns turns the camera half a turn about its own y axis. The fourth
  // column, the eye, stays as it is, so only the direction changes.
  for (u32 r = 0; r < 3; ++r) {
    back.r[r].x = -back.r[r].x;
    back.r[r].z = -back.r[r].z;
  }
  EXPECT_EQ(cull(back, 32.0f, 2048.0f), 0u) << "the grid behind the camera";
}

// ---- Flares ----

TEST_F(CellGridTest, FlaresSkipSmallAndBehindAndGrowToFullLength) {
  Mat44 vp{};
  vp.r[3] = Vec4{0.0f, 0.0f, 1.0f, 0.0f};  // clip w = z
  RenderCamera cam{};
  cam.camera = math_mat34_identity();
  const EnvGridFlareAxes axes = env_grid_flare_axes(cam);
  // The flare's axes are the camera's turned by 20 degrees: cos 20 = 0.9397 and sin 20 = 0.3420,
  // with the second axis at right angles to the first.
  EXPECT_NEAR(axes.x.x, 0.9396926f, 1e-6f);
  EXPECT_NEAR(axes.x.y, 0.34202015f, 1e-6f);
  EXPECT_NEAR(axes.y.x, -0.34202015f, 1e-6f);
  FlareVertex v[12];
  const Vec4 eye{0.0f, 0.0f, 0.0f, 1.0f};
  // f = (256 s / w - 1) / 31 x 32, g = 5.0000005 f - 4.0000005.
  EXPECT_EQ(env_grid_flare(vp, eye, Vec4{0, 0, 100, 1}, 0.5f, 0xFF204060u, axes, v), 0u) << "g <= 0";
  EXPECT_EQ(env_grid_flare(vp, eye, Vec4{0, 0, 1.0f / 131072.0f, 1}, 0.5f, 0, axes, v), 0u) << "w at most 2^-16";
  EXPECT_EQ(env_grid_flare(vp, eye, Vec4{0, 0, -50, 1}, 0.5f, 0, axes, v), 0u) << "behind";
  // NaN compares false with everything, so a guard that only asks whether w is too small would let
  // it through.
  EXPECT_EQ(env_grid_flare(vp, eye, Vec4{0, 0, NAN, 1}, 0.5f, 0, axes, v), 0u);
  const Vec4 p{1.0f, 2.0f, 100.0f, 1.0f};
  ASSERT_EQ(env_grid_flare(vp, eye, p, 1.0f, 0xFF204060u, axes, v), 12u);
  // 256 * 1 / 100 = 2.56 gives f = 1.61 and g = 4.05. As g is above 1 the length is not faded, and
  // h = f * size is the full half length; s is the fixed half width.
  const f32 f = (2.56f - 1.0f) / 31.0f * 32.0f, h = f * 1.0f, s = 0.09375f;
  const Vec4 X = axes.x, Y = axes.y;
  // Two triangles per quad, with the corners (-1, -1) and (1, 1) repeated. The upper half of the
  // texture word follows the side across the width and the lower half the side along the length.
  const struct {
    f32 sx, hy;
    u32 uv;
  } corners[6] = {{-1, -1, 0u}, {-1, 1, 32767u}, {1, 1, 0x7FFF7FFFu}, {1, 1, 0x7FFF7FFFu}, {1, -1, 0x7FFF0000u},
                  {-1, -1, 0u}};
  for (u32 quad = 0; quad < 2; ++quad) {
    // The second quad swaps the axes, so the two thin quads cross at the point.
    const Vec4& a = quad == 0 ? X : Y;
    const Vec4& b = quad == 0 ? Y : X;
    for (u32 i = 0; i < 6; ++i) {
      const FlareVertex& fv = v[quad * 6 + i];
      EXPECT_NEAR(fv.x, p.x + corners[i].sx * s * a.x + corners[i].hy * h * b.x, 1e-4f) << quad << " " << i;
      EXPECT_NEAR(fv.y, p.y + corners[i].sx * s * a.y + corners[i].hy * h * b.y, 1e-4f) << quad << " " << i;
      EXPECT_NEAR(fv.z, p.z, 1e-4f);
      EXPECT_EQ(fv.texture, corners[i].uv) << quad << " " << i;
      // For 0x20 this is 0x10 + 0x41 = 0x51, for 0x40 it is 0x61 and for 0x60 it is 0x71. The
      // alpha of 0xFF is passed through unchanged.
      EXPECT_EQ(fv.colour, 0xFF516171u) << "half of each channel plus 65";
    }
  }
  // Between g = 0 and 1 the length fades with g.
  const f32 s2 = 0.007f * 100.0f, f2 = (256.0f * s2 / 100.0f - 1.0f) / 31.0f * 32.0f;
  const f32 g2 = 5.0000005f * f2 - 4.0000005f;
  ASSERT_GT(g2, 0.0f);
  ASSERT_LT(g2, 1.0f);
  ASSERT_EQ(env_grid_flare(vp, eye, Vec4{0, 0, 100, 1}, s2, 0, axes, v), 12u);
  // Vertices 0 and 1 share a side and differ only along the length, so their distance is the whole
  // faded length, 2 * f2 * s2 * g2, along the Y axis.
  EXPECT_NEAR(v[1].y - v[0].y, 2.0f * f2 * s2 * g2 * axes.y.y, 1e-4f);
}

// ---- The draw on the stand-in device ----

class CellGridDrawTest : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    g_dyngeo_counts = DynGeoCounts{};
    gfx_pass_stack_init();
    gfx_state_caches_init();
    gfx_item_types_clear();
    env_dyngeo_forget();
    gfx_command_arena_init();
    tex_slots_init(kFirstDynamicSlot);
    perm_register_proshade();
    tex_builtin_white_create();
    ASSERT_TRUE(env_dyngeo_register());
    ProjectionParams pp{std::atan(std::tan(0.4f)) * 2.0f, 16.0f / 9.0f, 0.5f, 2000.0f, 0, 0, 1, 1, 1, 0, 0};
    Mat34 pose = kScene131FirstPose;
    gfx_camera_set(pose, &camera_, pp);
    gfx_camera_stack_begin(&camera_);
    static DrawListSet set;
    set.layer_count = 8;
    gfx_layer_bins_clear(&set);
    set_ = &set;
    // The top target entry is shared by other tests, so it is saved before its height and depth
    // range are changed and written back in TearDown.
    target_ = g_target_stack.entries[g_target_stack.top];
    RenderTargetEntry& t = g_target_stack.entries[g_target_stack.top];
    t.rect.height = 720;
    t.minimum[1] = -1.0f;
    t.maximum[1] = 1.0f;
    gfx_dev()->BeginScene();
    // Whatever the setup itself reported is cleared, so a test sees only the violations of its own
    // draws.
    shh::violations_reset();
  }
  void TearDown() override {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    g_target_stack.entries[g_target_stack.top] = target_;
    gfx_camera_stack_end();
    gfx_command_arena_reset();
    gfx_item_types_clear();
    env_dyngeo_forget();
    g_builtin_white_entry = TextureEntry{};
    // One test lowers this global limit; resetting it here keeps that from reaching the tests that
    // follow, even when the test stops early on a failed assertion.
    g_shell_vertex_limit = kShellFrameVertexLimit;
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  // Queues the grids at the pose's eye and draws the run as the renderer
  // would; the draws made.
  std::vector<shh::GfxSnapshot> draw(std::vector<EnvCellGrid*> grids, f32 scale = 1.0f) {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(set_);
    DrawListLayer* layer = &set_->layers[7];
    const Vec4 eye{kScene131FirstPose.r[0].w, kScene131FirstPose.r[1].w, kScene131FirstPose.r[2].w, 1.0f};
    std::vector<DrawItem> items;
    for (EnvCellGrid* g : grids) {
      DynGeomItem* node = env_grid_queue_draw(layer, g, eye, scale);
      // ASSERT macros return without a value and cannot be used in a function that returns a
      // vector, so the checks in here are EXPECTs.
      EXPECT_NE(node, nullptr);
      EXPECT_EQ(node->node.head.order, 127u);
      EXPECT_EQ(node->node.sphere.w, g->view.visible_width);
      items.push_back(DrawItem{gfx_node_ref(node), env_dyngeo_bin() << kCommandTypeShift, 0, 0, 0, 0});
    }
    // The items are queued with only the bin in their command word. Preparing them fills in the
    // kind in the low byte, which is what selects the draw function below.
    EXPECT_EQ(env_dyngeo_prepare(env_dyngeo_bin(), items.data(), static_cast<u32>(items.size())), items.size());
    EXPECT_EQ(items[0].command & 0xFFu, kDynGeoCellGrid);
    // The snapshots accumulate over the test, so the count is taken first and only the calls made
    // after it are returned.
    const size_t before = shh::gfx_snapshot_count(0);
    gfx_item_type_at(env_dyngeo_bin())->draw[kDynGeoCellGrid](env_dyngeo_bin(), kDynGeoCellGrid, items.data(),
                                                             static_cast<u32>(items.size()));
    const auto all = shh::gfx_snapshot_view(0);
    return std::vector<shh::GfxSnapshot>(all.begin() + static_cast<long>(before), all.end());
  }
  u8* mark_ = nullptr;
  RenderCamera camera_{};
  DrawListSet* set_ = nullptr;
  RenderTargetEntry target_{};
};

TEST_F(CellGridDrawTest, PointListsThenFlaresUnderTheirWordsAndTheStateBack) {
  EnvCellGrid g;
  ASSERT_TRUE(env_grid_init(&g, &def131(), pose_camera(), 20.0, 0x131u));
  const DWORD blend = shh::gfx_render_state(D3DRS_ALPHABLENDENABLE);
  const DWORD zwrite = shh::gfx_render_state(D3DRS_ZWRITEENABLE);
  // Only the sixth scale is used by kind-5 points.
  for (f32& s : g.kind_scales) s = 0.0f;
  g.kind_scales[5] = 2.0f;
  // The scale of 0.5 cancels the kind scale of 2, so the vertex sizes should equal the stored item
  // sizes and can be searched for exactly below.
  const auto calls = draw({&g, &g}, 0.5f);
  ASSERT_EQ(calls.size(), 10u) << "two records: four point lists and the flares each";
  u32 points = 0;
  for (size_t i = 0; i < calls.size(); ++i) {
    // Each grid makes five calls in a row, four point lists and then the flares, so the fifth of
    // each group is the triangle list.
    const bool flare = i % 5 == 4;
    EXPECT_EQ(calls[i].primitive, flare ? D3DPT_TRIANGLELIST : D3DPT_POINTLIST) << i;
    if (!flare) points += calls[i].primitives;
  }
  EXPECT_EQ(points, g.counts->points_drawn);
  EXPECT_GT(g.counts->flares, 0u);
  EXPECT_EQ(g.counts->draws, 2u);
  EXPECT_EQ(shh::gfx_render_state(D3DRS_ALPHABLENDENABLE), blend) << "the pass state put back";
  EXPECT_EQ(shh::gfx_render_state(D3DRS_ZWRITEENABLE), zwrite);
  EXPECT_EQ(shh::gfx_render_state(D3DRS_POINTSPRITEENABLE), 0u);
  EXPECT_TRUE(shh::undeclared_violations().empty());
  // The first list's vertices: sizes at twice the item's times the scale.
  const std::span<const u8> vb = shh::gfx_buffer_view(g_dynamic_rings.vb);
  const auto* pv = reinterpret_cast<const PointVertex*>(vb.data() + calls[0].streams[0].offset);
  std::vector<f32> sizes;
  for (u32 i = 0; i < g.cell_count; ++i) {
    for (u32 n = 0; n < g.cells[i].counts[0]; ++n) sizes.push_back(env_grid_list(g, g.cells[i], 0)[n].size);
  }
  // The order of the cells after the cull is not assumed: a vertex only has to match the size of
  // some item in list 0 of any cell. Any other kind scale would have made it 0.
  for (u32 i = 0; i < std::min<u32>(calls[0].primitives, 50); ++i) {
    EXPECT_NE(std::find(sizes.begin(), sizes.end(), pv[i].size), sizes.end()) << i;
  }
}

TEST_F(CellGridDrawTest, ASeedOfZeroDrawsNothingAndAShortGrantDrawsFewer) {
  EnvCellGrid g;
  ASSERT_TRUE(env_grid_init(&g, &def131(), pose_camera(), 20.0, 0));
  EXPECT_TRUE(draw({&g}).empty());
  g.owner.seed = 9;
  env_grid_rebuild(&g);
  draw({&g});
  const u64 full = g.counts->points_drawn;
  // The unlimited draw has to exceed 400 points, or the shorter one below would prove nothing.
  ASSERT_GT(full, 400u);
  // The limit is in bytes, a hundred vertices of kDynGeoStride each. The draw above has already
  // used the rings, so they are discarded before the limit is tried.
  g_shell_vertex_limit = 100u * kDynGeoStride;
  gfx_dynamic_rings_discard();
  const auto calls = draw({&g});
  // points_drawn adds up over draws, so the first draw's total is subtracted. The four point lists
  // get 100 each, which shows the limit holds for each grant and not for the sum.
  EXPECT_EQ(g.counts->points_drawn - full, 400u) << "a hundred points a list";
  EXPECT_GT(g.counts->short_grants, 0u);
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls[0].primitives, 100u);
}

// A grid item whose owner names no grid draws nothing.
TEST_F(CellGridDrawTest, AnOwnerWithoutAGridDrawsNothing) {
  EnvCellGrid g;
  ASSERT_TRUE(env_grid_init(&g, &def131(), pose_camera(), 20.0, 3));
  gfx_command_arena_begin(0);
  DynGeomItem* node = env_grid_queue_draw(&set_->layers[7], &g, Vec4{}, 1.0f);
  ASSERT_NE(node, nullptr);
  // The owner carries the grid's kind but a null pointer, so the item still reaches the grid
  // callback. It lives on the stack and is only valid because the callback runs before the test
  // returns.
  DynGeomOwner bare{nullptr, 0, kDynGeoCellGrid};
  node->owner = &bare;
  DrawItem item{gfx_node_ref(node), env_dyngeo_bin() << kCommandTypeShift, 0, 0, 0, 0};
  const size_t before = shh::gfx_snapshot_count(0);
  env_grid_draw_callback(&item, 1);
  EXPECT_EQ(shh::gfx_snapshot_count(0), before);
  // The skipped item is still counted; SetUp cleared the counters, so exactly 1 is expected.
  EXPECT_EQ(g_dyngeo_counts.empty_callbacks, 1u);
}

}  // namespace
