// The split scene pass: split plans, light-camera fits, caster volumes, the
// occupancy test and the caster lists over nodes queued in the command
// arena with a test item type that records what its prepare callback sees.
#include "engine/render/splits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/state.h"

namespace {

// Near and far arrive as view distances, and the window spans the full -1..1 on both axes. The
// camera goes through gfx_camera_set, so its matrices and planes are ready for the fits and culls
// that read them.
RenderCamera perspective(const Mat34& m, f32 fov, f32 near_distance, f32 far_distance) {
  RenderCamera c{};
  gfx_camera_set(m, &c,
                 ProjectionParams{fov, 1.0f, near_distance, far_distance, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f});
  return c;
}

// Built by hand instead of through gfx_camera_set. Kind, placement and projection must be in place
// before gfx_camera_update_matrices, which derives the matrices and planes from them.
RenderCamera orthographic(const Mat34& m, f32 half, f32 near_distance, f32 far_distance) {
  RenderCamera c{};
  c.kind = kCameraOrthographic;
  c.camera = m;
  c.params = ProjectionParams{half, 1.0f, near_distance, far_distance, -1.0f, -1.0f, 1.0f, 1.0f, 1.0f, 0.0f, 0.0f};
  gfx_camera_update_matrices(&c);
  gfx_camera_save_applied(&c);
  return c;
}

Mat34 at(Vec4 position) { return math_mat34_from_translation(position); }

f32 dot4(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z + a.w * b.w; }
f32 dot3(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// Reads a column by treating each row as an array of floats starting at x, so c must lie in 0..3.
// The w of the result is 0, which makes an axis taken from a rotation a pure direction.
Vec4 column(const Mat34& m, u32 c) {
  const f32* r0 = &m.r[0].x;
  const f32* r1 = &m.r[1].x;
  const f32* r2 = &m.r[2].x;
  return Vec4{r0[c], r1[c], r2[c], 0.0f};
}

// ---- Split plan --------------------------------------------------------------------------------------

struct PlanCase {
  const char* name;
  u32 count;
  f32 near_distance;
  f32 shadow_distance;
  f32 far_distance;
  f32 lambda;
  // An entry above 0 fixes the length of that split, and 0 leaves its end to the lambda blend.
  // With {10, 0, 0} over 1..64 the first split ends at 11, but the second still ends at 1 + 63 * 2
  // / 3 = 43, because the blend runs over the whole range.
  f32 lengths[3];
  u32 split_count;
  // Holds split_count + 1 values, since each split ends where the next one begins.
  f32 distances[6];
  // One entry per split. The value 2 marks the excluded split, the one from the shadow distance on
  // to the far distance.
  u32 flags[5];
};

// Lambda 0 spaces the ends evenly and 1 logarithmically. In the blend case the even end is 33 and
// the logarithmic one is sqrt(2 * 64) = 11.3; their mean 22.2 is 11.1 near distances, which snaps
// to 11, so 22. In the room clamp a length of 70 would end at 71, and is cut to 62 to leave one
// near distance for each of the two splits behind it. The minimum clamp works the other way:
// 5^(1/4) = 1.5 snaps to 1 and is raised to 2.
const PlanCase kPlans[] = {
    {"near equal to the shadow distance", 2, 1, 1, 100, 0.5f, {}, 1, {1, 100}, {2}},
    {"near 0", 2, 0, 64, 100, 0.5f, {}, 1, {0, 100}, {2}},
    {"far beyond: uniform splits and the excluded one", 2, 1, 65, 1000, 0, {}, 3, {1, 33, 65, 1000}, {0, 0, 2}},
    {"logarithmic", 3, 1, 64, 64, 1, {}, 3, {1, 4, 16, 64}, {0, 0, 0}},
    {"a blend snapped to whole near distances", 2, 2, 64, 64, 0.5f, {}, 2, {2, 22, 64}, {0, 0}},
    {"a tie snaps to even", 2, 1, 8, 8, 0, {}, 2, {1, 4, 8}, {0, 0}},
    {"an explicit length", 3, 1, 64, 64, 0, {10, 0, 0}, 3, {1, 11, 43, 64}, {0, 0, 0}},
    {"the room clamp", 3, 1, 64, 64, 0, {70, 0, 0}, 3, {1, 62, 63, 64}, {0, 0, 0}},
    {"the minimum-length clamp", 4, 1, 5, 5, 1, {}, 4, {1, 2, 3, 4, 5}, {0, 0, 0, 0}},
    {"count 0 gives one split", 0, 1, 64, 64, 0, {}, 1, {1, 64}, {0}},
    {"count 9 gives four", 9, 1, 65, 1000, 0, {}, 5, {1, 17, 33, 49, 65, 1000}, {0, 0, 0, 0, 2}},
};

TEST(SplitPlan, DistancesAndFlagsFollowTheCountsAndDistances) {
  for (const PlanCase& c : kPlans) {
    SCOPED_TRACE(c.name);
    // A perspective projection cannot have a near distance of 0, so the view camera takes 1 there
    // while the plan itself still receives the 0 under test.
    const RenderCamera view = perspective(math_mat34_identity(), 1.0f, c.near_distance > 0 ? c.near_distance : 1.0f,
                                          c.far_distance);
    SplitPlan plan;
    // The fill pattern makes a field that rend_split_plan leaves unwritten show up, so the null
    // list and zero count below prove that the records are really initialised.
    std::memset(static_cast<void*>(&plan), 0xCD, sizeof(plan));
    rend_split_plan(c.count, &plan, &view, c.near_distance, c.shadow_distance, c.far_distance, c.lambda, c.lengths);
    ASSERT_EQ(plan.split_count, c.split_count);
    // Exact float comparison works here because the expected ends are whole numbers.
    for (u32 i = 0; i <= c.split_count; ++i) EXPECT_EQ(plan.distances[i], c.distances[i]) << "distance " << i;
    for (u32 i = 0; i < c.split_count; ++i) {
      EXPECT_EQ(plan.records[i].split_flags, c.flags[i]) << "split " << i;
      EXPECT_EQ(plan.records[i].caster_items, nullptr);
      EXPECT_EQ(plan.records[i].caster_count, 0u);
    }
  }
}

// A clip-space point lies in split i exactly when both of its planes hold it.
TEST(SplitPlan, TheSlicePlanesHoldExactlyTheSlicesClipPoints) {
  const RenderCamera view = perspective(math_mat34_identity(), 1.2f, 0.5f, 300.0f);
  SplitPlan plan;
  // Null lengths leave every split end to the blend. The plan has four splits, three up to 100 and
  // the excluded one from 100 to 300.
  rend_split_plan(3, &plan, &view, 0.5f, 100.0f, 300.0f, 0.75f, nullptr);
  ASSERT_EQ(plan.split_count, 4);
  for (u32 i = 0; i < plan.split_count; ++i) {
    const f32 a = plan.distances[i];
    const f32 b = plan.distances[i + 1];
    // The samples keep 1 % of the slice's length away from its ends, so rounding in the projection
    // cannot move a point across a plane.
    const struct {
      f32 z;
      bool inside;
    } points[] = {{a + (b - a) * 0.01f, true}, {(a + b) * 0.5f, true},  {b - (b - a) * 0.01f, true},
                  {a - (b - a) * 0.01f, false}, {b + (b - a) * 0.01f, false}};
    for (const auto& p : points) {
      for (const f32 x : {-0.3f, 0.0f, 0.4f}) {
        // x and y grow with z, so each sample stays on the same ray from the eye at every depth.
        // The clip point is not divided by w, because the slice planes are dotted with the
        // homogeneous point.
        const Vec4 clip = math_mat44_transform_point(view.projection, Vec4{x * p.z, -0.2f * p.z, p.z, 1.0f});
        const bool in = dot4(plan.records[i].near_plane, clip) >= 0.0f && dot4(plan.records[i].far_plane, clip) >= 0.0f;
        EXPECT_EQ(in, p.inside) << "split " << i << " z " << p.z;
      }
    }
  }
}

// ---- Light-camera fits -----------------------------------------------------------------------------------

const Mat34 kLight = math_mat34_from_direction(Vec4{-0.57735f, -0.57735f, 0.57735f, 0.0f});

// Gives a point's place in the light's window coordinates, where x runs against the rotation's
// first column and y along its second. Translation is left out, so this holds only for a light
// camera placed at the world origin.
Vec4 light_xy(const Mat34& rotation, Vec4 p) {
  return Vec4{-dot3(column(rotation, 0), p), dot3(column(rotation, 1), p), 0, 0};
}

// The corners are recovered from the camera's planes, so the camera's matrices and planes must be
// up to date.
void world_corners(const RenderCamera& slice, Vec4 out[8]) { gfx_frustum_corners(slice.planes.planes, out); }

TEST(SplitFit, TheSphereFitIsTheSquareOfTheSphereThroughFourCorners) {
  const RenderCamera view = perspective(at(Vec4{3, 1, -2, 0}), 1.0f, 2.0f, 40.0f);
  RenderCamera light{};
  // The final true picks the sphere fit, and the box fit takes false. The two distances before it
  // become the light camera's depth range unchanged.
  rend_split_fit_camera(&view, math_vec4_splat(1024.0f), &light, kLight, -10.0f, 50.0f, true);
  EXPECT_EQ(light.kind, kCameraOrthographic);
  const ProjectionParams& p = light.params;
  const f32 r = (p.window_x1 - p.window_x0) * 0.5f;
  EXPECT_FLOAT_EQ(p.window_y1 - p.window_y0, 2.0f * r) << "a square";
  EXPECT_EQ(p.near_distance, -10.0f);
  EXPECT_EQ(p.far_distance, 50.0f);
  EXPECT_EQ(light.camera.r[0].w, 0.0f) << "light depth measured from the world origin";
  // The chosen corners (near left-top, near right-bottom, far right-top,
  // far left-bottom) lie on the sphere; every corner lies in the square.
  Vec4 c[8];
  world_corners(view, c);
  // The middle of the window is the sphere's centre in light coordinates, so each corner may lie
  // at most r from it on either axis. The factor 1.0001 allows for float rounding.
  const f32 cx = (p.window_x0 + p.window_x1) * 0.5f;
  const f32 cy = (p.window_y0 + p.window_y1) * 0.5f;
  for (u32 k = 0; k < 8; ++k) {
    const Vec4 q = light_xy(kLight, c[k]);
    EXPECT_LE(std::fabs(q.x - cx), r * 1.0001f) << k;
    EXPECT_LE(std::fabs(q.y - cy), r * 1.0001f) << k;
  }
}

TEST(SplitFit, TheBoxFitCarriesTwoTexelsOnEverySide) {
  const RenderCamera view = perspective(at(Vec4{0, 2, 0, 0}), 1.0f, 1.0f, 20.0f);
  RenderCamera light{};
  const f32 s = 512.0f;
  rend_split_fit_camera(&view, math_vec4_splat(s), &light, kLight, 0.0f, 30.0f, false);
  Vec4 c[8];
  world_corners(view, c);
  // Starts with the box turned inside out, so that the first corner sets all four limits.
  f32 lo_x = 1e30f, lo_y = 1e30f, hi_x = -1e30f, hi_y = -1e30f;
  for (const Vec4& corner : c) {
    // The corners are measured with the fitted camera's own axes and not with kLight, because the
    // box fit may turn the light about its Z axis. The last assertion therefore compares Z alone.
    const Vec4 q = light_xy(light.camera, corner);
    lo_x = std::fmin(lo_x, q.x);
    lo_y = std::fmin(lo_y, q.y);
    hi_x = std::fmax(hi_x, q.x);
    hi_y = std::fmax(hi_y, q.y);
  }
  const ProjectionParams& p = light.params;
  const f32 ex = hi_x - lo_x;
  const f32 ey = hi_y - lo_y;
  // Two texels of a 512 map are 2 / 512 of the extent. A box 10 units wide gains about 0.039 on
  // each side, which leaves a border of texels around the casters' outline.
  EXPECT_NEAR(p.window_x0, lo_x - ex * 2 / s, 1e-4f);
  EXPECT_NEAR(p.window_x1, hi_x + ex * 2 / s, 1e-4f);
  EXPECT_NEAR(p.window_y0, lo_y - ey * 2 / s, 1e-4f);
  EXPECT_NEAR(p.window_y1, hi_y + ey * 2 / s, 1e-4f);
  // The box fit does no texel snapping, so the projection's offset stays 0.
  EXPECT_EQ(p.offset_x, 0.0f);
  EXPECT_EQ(p.offset_y, 0.0f);
  const Vec4 z = column(light.camera, 2);
  EXPECT_NEAR(dot3(z, column(kLight, 2)), 1.0f, 1e-5f) << "the light still shines along Z";
}

TEST(SplitFit, ABoxOverCornersThatAreNotFiniteIsAbandoned) {
  const struct {
    const char* name;
    f32 near_distance;
    f32 far_distance;
  } cases[] = {{"far corners beyond 1e30", 1.0f, 1e35f}, {"near equal to far", 4.0f, 4.0f}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RenderCamera view = perspective(math_mat34_identity(), 1.0f, c.near_distance, c.far_distance);
    RenderCamera light{};
    rend_split_fit_camera(&view, math_vec4_splat(256.0f), &light, kLight, 0.0f, 1.0f, false);
    const ProjectionParams& p = light.params;
    // The abandoned fit leaves half the map size, 256 / 2 = 128, in all four window edges. The
    // window has no extent, so a caller must not expect a usable projection from it.
    EXPECT_EQ(p.window_x0, 128.0f);
    EXPECT_EQ(p.window_y0, 128.0f);
    EXPECT_EQ(p.window_x1, 128.0f);
    EXPECT_EQ(p.window_y1, 128.0f);
  }
}

// Moving the view by less than a texel: the world origin stays on a whole
// texel of the map, so a still world does not shimmer.
TEST(SplitFit, SubTexelMovesKeepTheWorldOriginOnAWholeTexel) {
  const f32 s = 1024.0f;
  // The steps run from no move at all to 5.5 units, so the snap is checked for small shifts as
  // well as for a jump across many texels.
  for (const f32 dx : {0.0f, 0.013f, 0.021f, 0.37f, 5.5f}) {
    const RenderCamera view = perspective(at(Vec4{dx, 0.5f * dx, 10.0f, 0}), 1.0f, 1.0f, 30.0f);
    RenderCamera light{};
    rend_split_fit_camera(&view, math_vec4_splat(s), &light, kLight, -5.0f, 60.0f, true);
    const Vec4 clip = math_mat44_transform_point(light.view_projection, Vec4{0, 0, 0, 1});
    // Clip space spans 2 units over s texels, so clip * s / 2 counts texels from the middle of the
    // map. A snapped origin gives a whole number, within the tolerance.
    const f32 tx = clip.x * s * 0.5f;
    const f32 ty = clip.y * s * 0.5f;
    EXPECT_NEAR(tx, std::round(tx), 2e-3f) << dx;
    EXPECT_NEAR(ty, std::round(ty), 2e-3f) << dx;
    // One texel is 2 / s in clip units, so the snap may shift the projection by less than about a
    // texel.
    EXPECT_LT(std::fabs(light.params.offset_x), 2.0f / s + 1e-6f);
  }
}

TEST(SplitFit, TheTileMatrixMapsClipCornersToTexelCentresOfTheMap) {
  const RenderCamera light = orthographic(math_mat34_identity(), 4.0f, 0.0f, 10.0f);
  Mat34 tile;
  rend_split_tile_matrix(light.view_projection, 64.0f, 32.0f, &tile);
  // Clip (-1, 1) is the map's top-left corner; half a texel further in.
  Mat44 inverse;
  math_mat44_inverse(&inverse, light.view_projection);
  // The inverse projection carries the clip corner back to a world point, which the tile matrix
  // takes as input. The camera is orthographic, so w stays 1 and no divide is needed.
  const Vec4 corner = math_mat44_transform_point(inverse, Vec4{-1, 1, 0.5f, 1});
  const Vec4 uv = math_mat34_transform_point(tile, corner);
  // The centre of the first texel lies at 0.5 / 64 = 0.0078125 across and 0.5 / 32 = 0.015625
  // down. Different width and height would reveal swapped axes.
  EXPECT_NEAR(uv.x, 0.5f / 64.0f, 1e-6f);
  EXPECT_NEAR(uv.y, 0.5f / 32.0f, 1e-6f);
  EXPECT_NEAR(uv.z, 0.5f, 1e-6f) << "depth passes through";
}

// ---- Caster volume ------------------------------------------------------------------------------------

struct VolumeCase {
  const char* name;
  Vec4 light;  // the direction the light shines in
  // A box drawn out along one of its own axes is still a box with 6 planes. Along a diagonal it
  // keeps 3 faces, gains 3 moved ones and a side for each of the 6 silhouette edges, which makes
  // 12.
  u32 planes;
};

TEST(CasterVolume, TheSliceBoxExtrudedTowardsTheLightHoldsItsSixteenCorners) {
  const VolumeCase cases[] = {{"lit along the slice's depth", Vec4{0, 0, 1, 0}, 6},
                              {"lit along the depth, backwards", Vec4{0, 0, -1, 0}, 6},
                              {"lit obliquely", Vec4{0.57735f, 0.57735f, 0.57735f, 0}, 12},
                              {"lit from the side", Vec4{1, 0, 0, 0}, 6}};
  const RenderCamera slice = orthographic(at(Vec4{2, -1, 3, 0}), 2.0f, 1.0f, 6.0f);
  const f32 extension = 5.0f;
  for (const VolumeCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Mat34 rotation = math_mat34_from_direction(c.light);
    Mat34 rows{};
    // The caster volume takes the light's axes as rows, while the rotation holds them as columns,
    // so the matrix is transposed here.
    for (u32 r = 0; r < 3; ++r) rows.r[r] = column(rotation, r);
    Vec4 planes[kMaxCasterPlanes];
    const u32 n = rend_split_caster_volume(slice.planes.planes, rows, extension, planes);
    EXPECT_EQ(n, c.planes);
    Vec4 corners[16];
    gfx_frustum_corners(slice.planes.planes, corners);
    Vec4 centre{0, 0, 0, 0};
    // The second eight corners are the slice's own moved by the extension against the light,
    // towards where casters may stand. w must be 1, or the planes' constant terms would drop out
    // of the dot products.
    for (u32 k = 0; k < 8; ++k) {
      corners[k + 8] = Vec4{corners[k].x - c.light.x * extension, corners[k].y - c.light.y * extension,
                            corners[k].z - c.light.z * extension, 1};
      corners[k].w = 1;
      centre = Vec4{centre.x + corners[k].x / 8, centre.y + corners[k].y / 8, centre.z + corners[k].z / 8, 1};
    }
    for (u32 p = 0; p < n; ++p) {
      for (const Vec4& corner : corners) EXPECT_GE(dot4(planes[p], corner), -1e-3f) << "plane " << p;
    }
    // Beyond the slice away from the light, and sideways past the slice: out.
    const Vec4 outside[] = {
        Vec4{centre.x + c.light.x * 20, centre.y + c.light.y * 20, centre.z + c.light.z * 20, 1},
        Vec4{centre.x - c.light.x * 40, centre.y - c.light.y * 40, centre.z - c.light.z * 40, 1},
    };
    for (const Vec4& q : outside) {
      bool in = true;
      for (u32 p = 0; p < n; ++p) in &= dot4(planes[p], q) >= 0.0f;
      EXPECT_FALSE(in) << q.x << " " << q.y << " " << q.z;
    }
    // The comparison is strict, so a plane left at zero, which would pass the corner checks above,
    // fails here.
    bool centre_in = true;
    for (u32 p = 0; p < n; ++p) centre_in &= dot4(planes[p], centre) > 0.0f;
    EXPECT_TRUE(centre_in);
  }
}

// ---- Occupancy and caster lists over queued nodes --------------------------------------------------------

struct SplitSeen {
  u32 type;
  u32 count;
  u8 pass_kind;
};
// A global, because the prepare callback is a plain function with no context to carry results.
// SetUp empties it for every test.
std::vector<SplitSeen> g_split_seen;

// Records the pass kind at the moment of the call, since the list build puts it back before
// returning. The keys from 0x5000 up let a test see that the prepared words reach the final lists,
// and returning count keeps every item.
u32 record_prepare(u32 type, DrawItem* first, u32 count) {
  g_split_seen.push_back({type, count, gfx_get_pass_state()->pass_kind});
  for (u32 k = 0; k < count; ++k) first[k].state_key = 0x5000 + k;
  return count;
}
void no_draw(u32, u32, DrawItem*, u32) {}
const ItemDrawFn kDraws[1] = {no_draw};

// A view camera at the origin looking along +z, splits [1, 10, 30, 60]
// and (excluded) [60, 200]; the light shines straight down (-y).
class SplitCasters : public testing::Test {
 protected:
  // Both arena cursors are marked before anything is taken, so TearDown can check and restore
  // them. The command arena must be up before node() takes memory from it, and the item type
  // registered before lists are prepared.
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    down_ = mem_scratch_mark(&g_arena);
    gfx_command_arena_init();
    gfx_item_types_clear();
    type_ = RenderItemType{record_prepare, 0, 1, kDraws};
    gfx_item_type_register(&type_);
    std::memset(&set_, 0, sizeof(set_));
    set_.layer_count = kDrawListLayers;
    view_ = perspective(math_mat34_identity(), 1.2f, 1.0f, 200.0f);
    rend_split_plan(3, &plan_, &view_, 1.0f, 60.0f, 200.0f, 0.0f, kLengths);
    rotation_ = math_mat34_from_direction(Vec4{0, -1, 0, 0});
    for (u32 i = 0; i < plan_.split_count; ++i) {
      RenderCamera slice;
      gfx_camera_set_depth_range(&view_, &slice, plan_.distances[i], plan_.distances[i + 1]);
      // Every split gets a light camera, the excluded one too. The range of -100..100 is
      // deliberately wide, so that narrowing it to the casters can be seen.
      rend_split_fit_camera(&slice, math_vec4_splat(kSize), &lights_[i], rotation_, -100.0f, 100.0f, true);
    }
    g_split_seen.clear();
    gfx_get_pass_state()->pass_kind = 0;
  }
  // The command arena is reset before the downward cursor is compared, so a mismatch points at
  // scratch that was taken and not given back.
  void TearDown() override {
    gfx_item_types_clear();
    gfx_command_arena_reset();
    EXPECT_EQ(mem_scratch_mark(&g_arena), down_) << "the downward cursor restored";
    mem_up_restore(&g_arena, mark_);
  }
  // A node of layer `layer` with its sphere and a cube box of half-size r.
  DrawNode* node(u32 layer, u16 flags, Vec4 sphere, u8 size = 255) {
    auto* n = static_cast<DrawNode*>(gfx_command_take(sizeof(DrawNode), 16));
    // Zeroing leaves the bounds and visibility masks at 0, meaning nothing is known about the node
    // in any split, so it is culled by the plane test unless a test sets them.
    std::memset(static_cast<void*>(n), 0, sizeof(*n));
    n->head = DrawNodeHead{0, flags, 10, size};
    n->sphere = sphere;
    // 0.57 is just under 1 / sqrt(3) = 0.577, so the cube's corners lie at 0.987 of the radius,
    // inside the sphere.
    const f32 h = sphere.w * 0.57f;
    n->box = Mat34{{Vec4{h, 0, 0, sphere.x}, Vec4{0, h, 0, sphere.y}, Vec4{0, 0, h, sphere.z}}};
    EXPECT_TRUE(gfx_bin_append(&set_.layers[layer], 0, &n->head));
    return n;
  }
  // Each set pairs a limit on the splits it reaches with a mask of layers: layer 3 reaches every
  // split, layer 2 only the first two. Passing 1 leaves layer 2 out. The bins must be totalled
  // after the last node is added and before the lists are built.
  void lists(u32 set_count = 2) {
    gfx_layer_bins_total(&set_);
    const CasterSet sets[2] = {{plan_.split_count, u64{1} << 3}, {2, u64{1} << 2}};
    up_before_ = mem_up_mark(&g_arena);
    rend_split_caster_lists(10.0f, &plan_, &set_, &view_, plan_.distances, rotation_, lights_, plan_.split_count,
                            static_cast<u32>(kSize), sets, set_count);
  }
  u32 flags(u32 i) const { return plan_.records[i].split_flags; }
  std::vector<const DrawNode*> listed(u32 i) const {
    std::vector<const DrawNode*> out;
    const SplitRecord& r = plan_.records[i];
    for (u32 k = 0; k < r.caster_count; ++k) out.push_back(gfx_item_node<DrawNode>(r.caster_items[k]));
    return out;
  }

  // Starting at 1, the lengths 9 and 20 put the ends at 10 and 30. The 0 leaves the third split to
  // end at the shadow distance, 60.
  static constexpr f32 kLengths[3] = {9.0f, 20.0f, 0.0f};
  static constexpr f32 kSize = 1024.0f;
  u8* mark_ = nullptr;
  u8* down_ = nullptr;
  u8* up_before_ = nullptr;
  RenderItemType type_;
  DrawListSet set_;
  RenderCamera view_;
  SplitPlan plan_;
  Mat34 rotation_;
  RenderCamera lights_[kSplitRecords];
};

TEST_F(SplitCasters, ThePlanOfTheFixture) {
  ASSERT_EQ(plan_.split_count, 4);
  EXPECT_EQ(plan_.distances[1], 10.0f);
  EXPECT_EQ(plan_.distances[2], 30.0f);
  EXPECT_EQ(plan_.distances[3], 60.0f);
  EXPECT_EQ(flags(3), kSplitExcluded);
}

TEST_F(SplitCasters, OccupancyMarksTheSplitsThatHoldAReceiverInsideTheSidePlanes) {
  node(3, 0xC, Vec4{0, 0, 5, 1});           // split 0
  // The sphere spans depths 28.5 to 30.5, across the boundary at 30, so one node marks two splits.
  node(2, 0xC, Vec4{0, 0, 29.5f, 1});       // splits 1 and 2
  node(3, 0x4, Vec4{0, 0, 45, 1});          // not a receiver
  node(3, 0xD, Vec4{0, 0, 45, 1});          // fixed depth
  node(4, 0xC, Vec4{0, 0, 45, 1});          // layer 4 is not scanned
  node(3, 0xC, Vec4{0, 0, 100, 1});         // the excluded split
  // At depth 45 the view reaches 45 * tan(0.6) = 31 units to the side, so x = 200 is far out even
  // with the radius added.
  node(3, 0xC, Vec4{200, 0, 45, 1});        // split 2 but outside the side planes
  gfx_layer_bins_total(&set_);
  rend_split_occupancy(plan_.split_count, &plan_, &set_, &view_, plan_.distances);
  EXPECT_EQ(flags(0), kSplitRender);
  EXPECT_EQ(flags(1), kSplitRender);
  EXPECT_EQ(flags(2), kSplitRender);
  EXPECT_EQ(flags(3), kSplitExcluded) << "the excluded split is never a candidate";

  // A fresh plan clears the flags set by the first pass, which would otherwise hide whether split
  // 2 is marked by the new nodes alone.
  rend_split_plan(3, &plan_, &view_, 1.0f, 60.0f, 200.0f, 0.0f, kLengths);
  gfx_layer_bins_clear(&set_);
  node(3, 0xC, Vec4{0, 0, 45, 1});
  node(3, 0xC, Vec4{250, 0, 45, 1});
  gfx_layer_bins_total(&set_);
  rend_split_occupancy(plan_.split_count, &plan_, &set_, &view_, plan_.distances);
  EXPECT_EQ(flags(0), 0u);
  EXPECT_EQ(flags(1), 0u);
  EXPECT_EQ(flags(2), kSplitRender);
}

TEST_F(SplitCasters, EachRenderedSplitListsItsCastersWithKeysAndSizeFlags) {
  // Casters straight ahead at depths 5 (split 0), 20 (split 1), 45 (split 2).
  DrawNode* near_caster = node(3, 0x10 | 4, Vec4{0, 0, 5, 1});
  DrawNode* tiny = node(3, 0x10, Vec4{0.5f, 0, 20, 0.01f});
  DrawNode* big = node(3, 0x10, Vec4{0, 0, 45, 8});
  DrawNode* layer2 = node(2, 0x10, Vec4{0, 0, 45, 1});  // layer 2's set reaches splits 0 and 1 only
  node(3, 0x11, Vec4{0, 0, 5, 1});                     // fixed depth: not a caster
  node(3, 0x10, Vec4{0, 5000, 45, 1});                  // far outside every light camera
  // The render bit is set by hand, so this test does not depend on the occupancy pass. Splits
  // without it get no list.
  for (u32 i = 0; i < 3; ++i) plan_.records[i].split_flags |= kSplitRender;
  lists();

  ASSERT_EQ(g_split_seen.size(), 2u) << "one prepare per set and bin";
  for (const SplitSeen& s : g_split_seen) EXPECT_EQ(s.pass_kind, 2) << "the prepare callbacks see the caster pass";
  EXPECT_EQ(gfx_get_pass_state()->pass_kind, 0) << "restored";

  const std::vector<const DrawNode*> s0 = listed(0);
  const std::vector<const DrawNode*> s2 = listed(2);
  // A light camera fitted to a split slice reaches beyond it, so the
  // casters of nearby splits may be listed as well; each split holds its own.
  auto has = [](const std::vector<const DrawNode*>& v, const DrawNode* n) {
    return std::find(v.begin(), v.end(), n) != v.end();
  };
  EXPECT_TRUE(has(s0, near_caster));
  EXPECT_TRUE(has(listed(1), tiny));
  EXPECT_TRUE(has(s2, big));
  EXPECT_FALSE(has(s2, layer2)) << "layer 2's set stops at split 2";
  for (u32 i = 0; i < 3; ++i) {
    const SplitRecord& r = plan_.records[i];
    for (u32 k = 0; k < r.caster_count; ++k) {
      const DrawItem& it = r.caster_items[k];
      const DrawNode* n = gfx_item_node<DrawNode>(it);
      EXPECT_EQ(it.flags, n->head.flags);
      EXPECT_GE(it.state_key, 0x5000u) << "the collected item's words are kept";
      const bool small = (it.depth_key & 0x8000) != 0;
      EXPECT_EQ(small, n == tiny) << "split " << i << " node z " << n->sphere.z;
    }
    EXPECT_LE(r.caster_min, r.caster_max);
    EXPECT_GE(lights_[i].params.near_distance, -100.0f);
    EXPECT_LE(lights_[i].params.far_distance, 100.0f);
  }
  // The light shines down -y: light depth Z·c = -y; the big caster spans
  // -8..8 around 0.
  EXPECT_EQ(plan_.records[2].caster_min, -8.0f);
  EXPECT_EQ(plan_.records[2].caster_max, 8.0f);
  EXPECT_EQ(lights_[2].params.near_distance, -8.0f) << "the light range narrowed to the casters";
  EXPECT_EQ(lights_[2].params.far_distance, 8.0f);
  // The lists lie back to back on the upward cursor, which ends after them.
  EXPECT_EQ(plan_.records[1].caster_items, plan_.records[0].caster_items + plan_.records[0].caster_count);
  const SplitRecord& last = plan_.records[2];
  EXPECT_EQ(mem_up_mark(&g_arena), reinterpret_cast<u8*>(last.caster_items + last.caster_count));
  EXPECT_EQ(flags(3), kSplitExcluded);
}

// A caster is listed for a split exactly when every plane of the light
// camera's sides and of the slice's caster volume keeps both its sphere and
// its turned box: casters strewn across and beyond the slices, many cut by
// a volume plane of a later group of four or kept by the sphere alone.
TEST_F(SplitCasters, ACasterIsListedWhenEveryPlaneKeepsItsSphereAndItsBox) {
  std::vector<DrawNode*> casters;
  // A fixed seed gives the same casters on every run. The unsigned product wraps by design, and
  // the top 24 bits divided by 2^24 fit a float exactly, giving a fraction from 0 to just under 1.
  u32 seed = 12345;
  auto next = [&](f32 lo, f32 hi) {
    seed = seed * 1664525u + 1013904223u;
    return lo + (hi - lo) * static_cast<f32>(seed >> 8) / 16777216.0f;
  };
  for (u32 i = 0; i < 600; ++i) {
    const f32 z = next(-5.0f, 70.0f);
    // x widens with depth so that casters keep filling the view; at depth 1 or less the factor
    // stays 1. Braces evaluate their entries left to right, which keeps the order of the random
    // draws, and so the scene, the same everywhere.
    DrawNode* n = node(3, 0x10, Vec4{next(-1.2f, 1.2f) * (z > 1.0f ? z : 1.0f), next(-15.0f, 15.0f), z, next(0.1f, 4.0f)});
    // A box turned about two axes, thinner than the sphere along one.
    const Mat34 turn = math_mat34_from_direction(
        Vec4{next(-1.0f, 1.0f), next(-1.0f, 1.0f), next(0.2f, 1.0f), 0.0f});
    const f32 h = n->sphere.w * 0.57f;
    for (u32 r = 0; r < 3; ++r) {
      // The columns of the box matrix are its half axes, with the second cut to 0.3 of the others.
      // The row's w takes the matching coordinate of the sphere's centre, read by index from x on.
      n->box.r[r] = Vec4{turn.r[r].x * h, turn.r[r].y * h * 0.3f, turn.r[r].z * h, (&n->sphere.x)[r]};
    }
    casters.push_back(n);
  }
  for (u32 i = 0; i < 3; ++i) plan_.records[i].split_flags |= kSplitRender;
  // Copies are kept because lists() narrows the light cameras' depth ranges, and the expected set
  // has to be worked out from the cameras as they were before it.
  RenderCamera before[3];
  for (u32 i = 0; i < 3; ++i) before[i] = lights_[i];
  lists(1);

  Mat34 light_rows{};
  for (u32 r = 0; r < 3; ++r) light_rows.r[r] = math_mat34_column(rotation_, r);
  auto dot3 = [](Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; };
  u32 cut_by_volume = 0;
  for (u32 i = 0; i < 3; ++i) {
    RenderCamera slice;
    gfx_camera_set_depth_range(&view_, &slice, plan_.distances[i], plan_.distances[i + 1]);
    Vec4 planes[4 + kMaxCasterPlanes];
    // The first four planes are the light camera's sides. Its near and far planes are left out,
    // since the depth range is itself derived from the casters.
    for (u32 k = 0; k < 4; ++k) planes[k] = before[i].planes.planes[k];
    const u32 count = 4 + rend_split_caster_volume(slice.planes.planes, light_rows, 10.0f, planes + 4);
    ASSERT_GT(count, 8u) << "more than one group of four planes";
    std::vector<const DrawNode*> expected;
    for (const DrawNode* n : casters) {
      const Vec4 c = n->sphere;
      const Vec4 centre{n->box.r[0].w, n->box.r[1].w, n->box.r[2].w, 0.0f};
      bool kept = true;
      for (u32 p = 0; p < count && kept; ++p) {
        const Vec4 q = planes[p];
        f32 reach = 0.0f;
        // The box's reach along the plane normal is the sum of its half axes projected on it. An
        // untilted cube of half-size 0.57 reaches 0.57, against a radius of 1, so at 0.8 behind
        // the plane the sphere is kept and the box is not.
        for (u32 j = 0; j < 3; ++j) reach += std::fabs(dot3(q, math_mat34_column(n->box, j)));
        kept = dot3(q, c) + q.w + c.w > 0.0f && dot3(q, centre) + q.w + reach > 0.0f;
        // Planes from index 4 on belong to the caster volume. The loop stops at the first plane
        // that rejects, so a caster counts at most once per split.
        if (!kept && p >= 4) ++cut_by_volume;
      }
      if (kept) expected.push_back(n);
    }
    std::vector<const DrawNode*> got = listed(i);
    // Sorted by address, because the order of a list is not what is being tested.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_FALSE(expected.empty()) << "split " << i;
    EXPECT_EQ(got, expected) << "split " << i;
  }
  EXPECT_GT(cut_by_volume, 100u) << "the slice volumes cut casters the light cameras keep";
}

// Depth keys: k·|eye − c| − k·near clamped to 0..32767; bit 15 only for
// small casters, never overlapping the key.
TEST_F(SplitCasters, DepthKeysClampAndTheSmallBitStaysApart) {
  plan_.records[2].split_flags |= kSplitRender;
  lights_[2].params.near_distance = 40.0f;
  lights_[2].params.far_distance = 41.0f;  // k = 32767 per unit
  // The range was changed in the parameters alone, so the matrices and planes have to be derived
  // again before the camera is used.
  gfx_camera_update_matrices(&lights_[2]);
  const struct {
    Vec4 sphere;
    u8 size;
    u16 key;
  } cases[] = {
      {Vec4{0, 0, 45, 0.01f}, 1, 0x8000 | 32767},  // beyond far: clamped, small
      {Vec4{0, 0, 45, 8.0f}, 255, 32767},          // clamped, large
      {Vec4{0, 0, 35, 0.01f}, 1, 0x8000 | 0},      // before near: 0
  };
  // By the formula above, a centre at 45 gives 32767 * (45 - 40) = 163835, clamped to 32767, and
  // one at 35 gives -163835, clamped to 0.
  for (const auto& c : cases) node(3, 0x10, c.sphere, c.size);
  lists(1);
  const SplitRecord& r = plan_.records[2];
  ASSERT_EQ(r.caster_count, 3u);
  std::vector<u16> keys;
  for (u32 k = 0; k < r.caster_count; ++k) keys.push_back(r.caster_items[k].depth_key);
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<u16>{32767, 0x8000, 0x8000 | 32767}));
}

// A small sphere estimate decides alone: a node with a huge box but a tiny
// sphere is small; a big sphere with a tiny box is decided by the box.
TEST_F(SplitCasters, TheSphereEstimateDecidesFirstAndTheProjectedBoxOnlyWhenNeeded) {
  plan_.records[2].split_flags |= kSplitRender;
  DrawNode* tiny_sphere = node(3, 0x10, Vec4{0, 0, 45, 0.001f});
  // The diagonal holds the half-sizes, so this box reaches 20 units to each side while the
  // sphere's radius stays at 0.001.
  tiny_sphere->box.r[0].x = tiny_sphere->box.r[1].y = tiny_sphere->box.r[2].z = 20.0f;
  DrawNode* tiny_box = node(3, 0x10, Vec4{0, 0, 45, 6.0f});
  tiny_box->box.r[0].x = tiny_box->box.r[1].y = tiny_box->box.r[2].z = 0.001f;
  lists(1);
  const SplitRecord& r = plan_.records[2];
  ASSERT_EQ(r.caster_count, 2u);
  for (u32 k = 0; k < 2; ++k) {
    EXPECT_NE(r.caster_items[k].depth_key & 0x8000, 0) << "both small";
  }
}

// Known and visible masks (bit 4 + i) skip the plane test: known and not
// visible drops even a caster in view; known and visible keeps even one out
// of view.
TEST_F(SplitCasters, KnownAndVisibleMasksDecideWithoutCulling) {
  plan_.records[2].split_flags |= kSplitRender;
  DrawNode* hidden = node(3, 0x10, Vec4{0, 0, 45, 1});
  // Split 2 owns bit 4 + 2 = 6. Known without the matching visibility bit means hidden, so the
  // node is dropped although it stands in the slice.
  hidden->bounds = 1u << 6;
  // 5000 units up is straight against the light, so the node still falls within the light camera's
  // sides. The caster volume, extended by just 10, is what would reject it.
  DrawNode* kept = node(3, 0x10, Vec4{0, 5000, 45, 1});
  kept->bounds = 1u << 6;
  kept->visibility = 1u << 6;
  DrawNode* other_split = node(3, 0x10, Vec4{0, 0, 45, 1});
  other_split->bounds = 1u << 5;  // known for split 1 only: culled here
  lists(1);
  const std::vector<const DrawNode*> s2 = listed(2);
  // Two of the three nodes remain: the hidden one is gone.
  EXPECT_EQ(s2.size(), 2u);
  EXPECT_NE(std::find(s2.begin(), s2.end(), kept), s2.end());
  EXPECT_NE(std::find(s2.begin(), s2.end(), other_split), s2.end());
}

TEST_F(SplitCasters, SplitsWithoutCastersLoseTheirBitAndNothingCollectedTakesNoMemory) {
  for (u32 i = 0; i < 3; ++i) plan_.records[i].split_flags |= kSplitRender;
  node(3, 0x10, Vec4{0, 0, 45, 1});
  node(3, 0x10, Vec4{0, 0, 45, 1});
  lists(1);
  EXPECT_EQ(flags(0) & kSplitRender, 0u) << "nothing near: bit 0 lost";
  EXPECT_EQ(lights_[0].params.near_distance, -100.0f) << "an empty split keeps its light range";
  EXPECT_EQ(lights_[0].params.far_distance, 100.0f);
  EXPECT_EQ(flags(2) & kSplitRender, kSplitRender);
  EXPECT_EQ(plan_.records[2].caster_count, 2u);

  // No caster at all: every split loses bit 0 and the cursor stays.
  rend_split_plan(3, &plan_, &view_, 1.0f, 60.0f, 200.0f, 0.0f, kLengths);
  for (u32 i = 0; i < 3; ++i) plan_.records[i].split_flags |= kSplitRender;
  gfx_layer_bins_clear(&set_);
  node(3, 0x4, Vec4{0, 0, 45, 1});
  lists();
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(flags(i) & kSplitRender, 0u);
  EXPECT_EQ(mem_up_mark(&g_arena), up_before_);
}

// A downward reservation that does not fit: no casters this frame.
TEST_F(SplitCasters, ScratchThatDoesNotFitGivesNoCasters) {
  for (u32 i = 0; i < 3; ++i) plan_.records[i].split_flags |= kSplitRender;
  node(3, 0x10, Vec4{0, 0, 45, 1});
  u8* const down = mem_scratch_mark(&g_arena);
  const size_t free_bytes = mem_arena_free_bytes(&g_arena);
  // Takes nearly all the remaining space, leaving at most 16 bytes, so the reservation made inside
  // the list build must fail.
  ASSERT_NE(mem_scratch_try(&g_arena, free_bytes - 16, 8), nullptr);
  lists(1);
  // Given back here because TearDown expects the downward cursor where SetUp found it.
  mem_scratch_restore(&g_arena, down);
  for (u32 i = 0; i < 3; ++i) EXPECT_EQ(flags(i) & kSplitRender, 0u);
  EXPECT_EQ(plan_.records[2].caster_count, 0u);
}

}  // namespace
