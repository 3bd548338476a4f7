/*
 * Places random, non-overlapping decals on a unit sphere and cuts the sphere's triangles along
 * their borders, so that each remaining triangle belongs to one decal or to none.
 * env_procmesh_build runs the steps in a fixed order: place the decals, make the plain sphere, cut
 * it decal by decal, repair sides that gained points, then weld equal vertices. All steps share
 * one ProcMeshBuild, whose fixed-size arrays come from g_arena. When a step would pass a limit,
 * the sphere is made again with fewer decals. The random draws come from one seeded stream, so
 * changing the number or order of draws changes each later placement.
 */
#include "game/environments/procmesh.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/camera.h"
#include "game/common/random_draws.h"

// ---- Program data -------------------------------------------------------------------------------

const ProcMeshUvAnim kProcMeshUvAnimA = {{0.25f, 0.25f, -0.002f, 0.001f, 0.5f, 3}, {0.5f, 0.5f, -0.008f, 0.004f, 0.75f, 3}};
const ProcMeshUvAnim kProcMeshUvAnimB = {{0.25f, 0.25f, -0.03125f, 0.015625f, 0.5f, 3},
                                         {0.5f, 0.5f, -0.0625f, 0.03125f, 1.0f, 3}};

// Texture, group, mode, weight, aspect c ± s, size a-b, hue a-b (radians),
// saturation c ± s, brightness a-b, scroll chance, layer animation.
const ProcMeshElement kProcMeshElementTable[kProcMeshElements] = {
    {319, 1, 0, 10, 2.0f, 0.25f, 3.5f, 4.5f, -1.2217305f, 0.34906584f, 1.0f, 0.25f, 0.5f, 0.8f, 1.0f, &kProcMeshUvAnimA},
    {320, 1, 0, 10, 0.85f, 0.25f, 4.5f, 5.5f, -0.34906585f, 0.0f, 1.0f, 0.25f, 0.5f, 0.7f, 1.0f, &kProcMeshUvAnimA},
    {321, 1, 0, 10, 1.58f, 0.25f, 4.5f, 5.5f, 0.0f, 0.34906585f, 1.25f, 0.5f, 0.6f, 0.8f, 1.0f, &kProcMeshUvAnimA},
    {322, 1, 0, 10, 0.96f, 0.25f, 3.5f, 5.0f, -0.17453293f, 0.17453293f, 1.0f, 0.25f, 0.5f, 0.8f, 1.0f, &kProcMeshUvAnimA},
    {323, 1, 0, 10, 1.03f, 0.25f, 4.0f, 6.0f, -0.34906585f, 0.52359878f, 1.0f, 0.25f, 0.6f, 0.8f, 1.0f, &kProcMeshUvAnimA},
    {324, 1, 0, 10, 0.64f, 0.15f, 4.5f, 5.5f, -0.17453293f, 0.87266463f, 1.0f, 0.25f, 0.6f, 0.8f, 1.0f, &kProcMeshUvAnimA},
    {325, 1, 0, 10, 1.0f, 0.25f, 5.5f, 7.0f, -0.17453293f, 0.52359878f, 1.25f, 0.5f, 0.4f, 0.7f, 1.0f, &kProcMeshUvAnimA},
    {326, 1, 1, 10, 1.0f, 0.25f, 4.5f, 5.5f, -0.34906585f, 0.6981317f, 1.0f, 0.25f, 0.4f, 0.7f, 1.0f, &kProcMeshUvAnimA},
    {327, 1, 2, 5, 1.0f, 0.15f, 3.5f, 5.0f, -0.17453293f, 0.17453293f, 1.0f, 0.25f, 0.4f, 0.8f, 1.0f, &kProcMeshUvAnimA},
    {328, 0, 1, 8, 1.0f, 0.6f, 0.3f, 0.6f, -3.1415927f, 3.1415927f, 1.0f, 0.25f, 0.7f, 1.0f, 1.0f, &kProcMeshUvAnimB},
    {329, 0, 1, 10, 1.65f, 0.75f, 0.3f, 0.6f, -0.34906585f, 0.34906585f, 1.0f, 0.5f, 0.7f, 1.0f, 1.0f, &kProcMeshUvAnimB},
    {330, 0, 1, 5, 1.91f, 0.75f, 0.3f, 0.6f, -0.17453293f, 0.34906585f, 1.25f, 0.5f, 0.6f, 0.9f, 1.0f, &kProcMeshUvAnimB},
    {331, 0, 1, 5, 1.61f, 0.0f, 0.15f, 0.3f, -0.52359878f, 0.52359878f, 1.0f, 0.5f, 0.5f, 0.8f, 1.0f, &kProcMeshUvAnimB},
    {332, 0, 1, 7, 4.0f, 1.5f, 0.15f, 0.3f, -0.34906585f, 0.34906585f, 1.0f, 1.0f, 0.7f, 1.0f, 0.0f, &kProcMeshUvAnimB},
    {333, 0, 1, 10, 0.82f, 0.3f, 0.45f, 0.65f, -0.6981317f, 0.34906585f, 1.0f, 0.5f, 0.6f, 0.9f, 1.0f, &kProcMeshUvAnimB},
    {334, 0, 1, 10, 1.0f, 0.5f, 0.3f, 0.6f, -0.52359878f, 0.52359878f, 1.0f, 0.25f, 0.7f, 1.0f, 1.0f, &kProcMeshUvAnimB},
    {335, 0, 1, 10, 1.0f, 0.5f, 0.4f, 0.8f, -3.1415927f, 3.1415927f, 1.0f, 0.5f, 0.8f, 1.0f, 1.0f, &kProcMeshUvAnimB},
    {336, 0, 1, 10, 1.0f, 0.5f, 0.4f, 0.7f, -3.1415927f, 3.1415927f, 1.0f, 0.5f, 0.7f, 1.0f, 1.0f, &kProcMeshUvAnimB},
    {319, 1, 0, 10, 2.0f, 0.25f, 3.5f, 4.5f, -2.443461f, -1.0471976f, 0.75f, 0.25f, 0.5f, 0.8f, 1.0f, &kProcMeshUvAnimA},
    {320, 1, 0, 10, 0.85f, 0.25f, 4.5f, 5.5f, -0.87266463f, -0.34906585f, 0.5f, 0.25f, 0.5f, 0.7f, 1.0f, &kProcMeshUvAnimA},
    {321, 1, 0, 10, 1.58f, 0.25f, 4.5f, 5.5f, -0.34906585f, 0.34906585f, 1.0f, 0.5f, 0.6f, 0.8f, 1.0f, &kProcMeshUvAnimA},
    {322, 1, 0, 10, 0.96f, 0.25f, 3.5f, 5.0f, -0.6981317f, 0.17453293f, 0.75f, 0.25f, 0.5f, 0.8f, 1.0f, &kProcMeshUvAnimA},
    {323, 1, 0, 10, 1.03f, 0.25f, 4.0f, 6.0f, -1.7453293f, -0.34906585f, 0.4f, 0.15f, 0.6f, 0.8f, 1.0f, &kProcMeshUvAnimA},
    {325, 1, 0, 10, 1.0f, 0.25f, 5.5f, 7.0f, -1.0471976f, 0.34906585f, 0.75f, 0.5f, 0.4f, 0.7f, 1.0f, &kProcMeshUvAnimA},
    {326, 1, 1, 10, 1.0f, 0.25f, 4.5f, 5.5f, -0.17453293f, 1.2217305f, 1.0f, 0.25f, 0.6f, 0.9f, 1.0f, &kProcMeshUvAnimA},
    {327, 1, 2, 5, 1.0f, 0.15f, 3.5f, 5.0f, -0.17453293f, 0.17453293f, 0.75f, 0.25f, 0.4f, 0.8f, 1.0f, &kProcMeshUvAnimA},
};

namespace {

// Indices into kProcMeshElementTable. Placing reads as many entries as the style's element count
// says, so a list and the count beside it in kProcMeshStyleTable must change together (15, 16 and
// 11 here). The order matters too: weighted choices walk the list in order, so moving an entry
// changes what a seed produces.
const u8 kPmStyle0Elements[] = {18, 19, 20, 21, 22, 23, 24, 25, 9, 10, 13, 11, 14, 15, 12};
const u8 kPmStyle1Elements[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 11, 14, 15, 12};
const u8 kPmStyle2Elements[] = {7, 8, 16, 17, 9, 10, 13, 11, 14, 15, 12};

// Multiplying a 32-bit word by 2^-32 gives 0 to 1, and by 2^-31 gives 0 to 2. The upper end can be
// reached exactly, because the largest words round up to 2^32 when converted to f32.
constexpr f32 kPmTwoPow32Inv = 1.0f / 4294967296.0f;
constexpr f32 kPmTwoPow31Inv = 1.0f / 2147483648.0f;
constexpr f32 kPmHalfPi = 1.5707963f;

}  // namespace

const ProcMeshStyle kProcMeshStyleTable[kProcMeshStyles] = {
    {8, 12, 15, kPmStyle0Elements, 3, 2, 0.08f, 0x247a0014u, 0x04384000u, Vec4{0.8f, 0.8f, 0.8f, 1.0f},
     Vec4{0.6f, 0.6f, 0.6f, 1.0f}, {0.3086f, 0.6094f, 0.082f}, 0.1f, 0.5f},
    {8, 12, 16, kPmStyle1Elements, 3, 2, 0.08f, 0x245a0014u, 0x04384000u, Vec4{1.0f, 1.0f, 1.0f, 1.0f},
     Vec4{0.5f, 0.5f, 0.5f, 1.0f}, {0.3086f, 0.6094f, 0.082f}, 0.0f, 0.35f},
    {8, 12, 11, kPmStyle2Elements, 3, 2, 0.08f, 0x249a0014u, 0x04384000u, Vec4{1.0f, 1.0f, 1.0f, 1.0f},
     Vec4{0.5f, 0.5f, 0.5f, 1.0f}, {0.3086f, 0.6094f, 0.082f}, 0.0f, 0.35f},
};

// Turns each element's limits into a base and a step, so that a draw is just base + word × step.
// Centre and spread pairs start at centre - spread and use the 2^-31 scale: an aspect of 2.0 ±
// 0.25 has base 1.75, word 2^31 gives 2.0 and the largest word 2.25. Placing indexes elements and
// ranges with the same number, so out must run parallel to the element table.
void env_procmesh_fill_ranges(const ProcMeshElement* elements, u32 n, ProcMeshElementRange* out) {
  for (u32 i = 0; i < n; ++i) {
    const ProcMeshElement& e = elements[i];
    out[i] = ProcMeshElementRange{e.aspect_centre - e.aspect_spread,
                                  e.aspect_spread * kPmTwoPow31Inv,
                                  e.size_min,
                                  (e.size_max - e.size_min) * kPmTwoPow32Inv,
                                  e.hue_min,
                                  (e.hue_max - e.hue_min) * kPmTwoPow32Inv,
                                  e.saturation_centre - e.saturation_spread,
                                  e.saturation_spread * kPmTwoPow31Inv,
                                  e.brightness_min,
                                  (e.brightness_max - e.brightness_min) * kPmTwoPow32Inv};
  }
}

// Takes the build header and its four arrays from the arena's upward cursor, and returns null as
// soon as the set is incomplete. Nothing is given back here, so the memory lives as long as the
// caller keeps the cursor where it is.
ProcMeshBuild* env_procmesh_build_take() {
  auto* b = static_cast<ProcMeshBuild*>(mem_up_try(&g_arena, sizeof(ProcMeshBuild), 16));
  if (b == nullptr) return nullptr;
  // Clears the header alone. The arrays hold whatever the arena had there, and a record means
  // something only once its count has grown past it.
  std::memset(static_cast<void*>(b), 0, sizeof(*b));
  b->vertices = static_cast<f32(*)[3]>(mem_up_try(&g_arena, sizeof(f32[3]) * kProcMeshMaxVertices, 16));
  b->triangles = static_cast<ProcMeshTriangle*>(mem_up_try(&g_arena, sizeof(ProcMeshTriangle) * kProcMeshMaxTriangles, 16));
  b->edges = static_cast<ProcMeshEdge*>(mem_up_try(&g_arena, sizeof(ProcMeshEdge) * kProcMeshMaxEdges, 16));
  b->decals = static_cast<ProcMeshDecal*>(mem_up_try(&g_arena, sizeof(ProcMeshDecal) * kProcMeshMaxDecals, 16));
  if (b->vertices == nullptr || b->triangles == nullptr || b->edges == nullptr || b->decals == nullptr) return nullptr;
  // The limit checks for vertices, edges, triangles and splits read these copies, not the
  // constants. They may be lowered, but a value above the size taken above would let writes run
  // past an array.
  b->max_vertices = kProcMeshMaxVertices;
  b->max_edges = kProcMeshMaxEdges;
  b->max_triangles = kProcMeshMaxTriangles;
  b->max_splits = kProcMeshEdgeSplits;
  return b;
}

// ---- Random draws -------------------------------------------------------------------------------

Vec4 env_octant_signs(u32 o) {
  // Bit 2 negates x, bit 1 y and bit 0 z. Octant 5 (binary 101) gives (-1, 1, -1), and 5 ^ 7 = 2
  // gives (1, -1, 1), the opposite octant; the dealing of group 1 relies on that relation.
  return Vec4{(o & 4u) != 0 ? -1.0f : 1.0f, (o & 2u) != 0 ? -1.0f : 1.0f, (o & 1u) != 0 ? -1.0f : 1.0f, 0.0f};
}

// Maps the word to an angle from 0 to a quarter turn; word 2^31 gives 45 degrees. The absolute
// values matter at the far end, where the rounded half pi makes the cosine slightly negative and
// the direction would leave the quarter.
Vec4 env_rand_quarter_dir(u32 word) {
  const f32 a = static_cast<f32>(word) * kPmHalfPi * kPmTwoPow32Inv;
  return Vec4{std::fabs(std::cos(a)), std::fabs(std::sin(a)), 0.0f, 0.0f};
}

// Drawing the height z evenly and taking the radius from it spreads directions evenly over the
// octant's area, which two even angles would not do. For w0 = 2^31, z is 0.5 and the radius about
// 0.866. The signs then mirror the result into the wanted octant.
Vec4 env_rand_octant_dir(u32 w0, u32 w1, Vec4 signs) {
  const f32 z = static_cast<f32>(w0) * kPmTwoPow32Inv;
  const f32 r = std::sqrt(std::fmax(0.0f, 1.0f - z * z));
  const Vec4 q = env_rand_quarter_dir(w1);
  return Vec4{q.x * r * signs.x, q.y * r * signs.y, z * signs.z, 0.0f};
}

Mat34 env_rand_decal_frame(u32 w0, u32 w1, u32 w2, Vec4 signs) {
  const Mat34 frame = math_mat34_from_direction(env_rand_octant_dir(w0, w1, signs));
  // The angle of the word table's draws, from this stream's word: π - w × 2π × 2^-32.
  f32 angle = 3.1415927f - static_cast<f32>(w2) * (6.2831853f * kPmTwoPow32Inv);
  // Word 0 gives π and word 2^31 gives 0. The largest words round to a full turn and give -π, the
  // same rotation as π, so they are folded to keep the angle above -π.
  if (angle <= -3.1415927f) angle = 3.1415927f;
  return math_mat34_rotate_z(frame, std::sin(angle), std::cos(angle));
}

// ---- Decals -------------------------------------------------------------------------------------

namespace {

Vec4 pm_v3(const f32* p) { return Vec4{p[0], p[1], p[2], 0.0f}; }
f32 pm_dot3(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
f32 pm_plane_distance(Vec4 plane, Vec4 p) { return pm_dot3(plane, p) + plane.w; }

// The polygon of up to 16 points clipped by a plane (inside: distance >= 0).
u32 pm_clip_polygon(const Vec4* in, u32 n, Vec4 plane, Vec4* out) {
  // One round can add two points, so stopping at 15 keeps the output within 16. A convex polygon
  // gains at most one point per plane: a quad clipped by four planes ends with at most 8.
  u32 m = 0;
  for (u32 i = 0; i < n && m < 15; ++i) {
    const Vec4 a = in[i];
    const Vec4 b = in[(i + 1) % n];
    const f32 da = pm_plane_distance(plane, a);
    const f32 db = pm_plane_distance(plane, b);
    if (da >= 0.0f) out[m++] = a;
    // The two distances lie on different sides here, so da - db cannot be 0. With da = 1 and db =
    // -3 the crossing lies at s = 0.25. A corner exactly on the plane counts as inside and may
    // come out twice, which adds no area.
    if ((da >= 0.0f) != (db >= 0.0f)) {
      const f32 s = da / (da - db);
      out[m++] = Vec4{a.x + s * (b.x - a.x), a.y + s * (b.y - a.y), a.z + s * (b.z - a.z), 0.0f};
    }
  }
  return m;
}

// Sums the cross products of a fan from point 0 and takes half the length of the sum. This works
// for a flat convex polygon facing any way; repeated points add nothing, and fewer than three
// points give 0.
f32 pm_polygon_area(const Vec4* p, u32 n) {
  Vec4 sum{0.0f, 0.0f, 0.0f, 0.0f};
  for (u32 i = 1; i + 1 < n; ++i) {
    const Vec4 a{p[i].x - p[0].x, p[i].y - p[0].y, p[i].z - p[0].z, 0.0f};
    const Vec4 b{p[i + 1].x - p[0].x, p[i + 1].y - p[0].y, p[i + 1].z - p[0].z, 0.0f};
    sum.x += a.y * b.z - a.z * b.y;
    sum.y += a.z * b.x - a.x * b.z;
    sum.z += a.x * b.y - a.y * b.x;
  }
  return 0.5f * std::sqrt(pm_dot3(sum, sum));
}

// What a polygon keeps inside all four side planes; its area.
f32 pm_area_inside(const Vec4* polygon, u32 n, const Vec4 planes[4]) {
  Vec4 a[16];
  Vec4 b[16];
  for (u32 i = 0; i < n; ++i) a[i] = polygon[i];
  for (u32 k = 0; k < 4 && n >= 3; ++k) {
    n = pm_clip_polygon(a, n, planes[k], b);
    for (u32 i = 0; i < n; ++i) a[i] = b[i];
  }
  return n >= 3 ? pm_polygon_area(a, n) : 0.0f;
}

// Clipped areas below this share of the whole count as nothing.
constexpr f32 kPmAreaEpsilon = 1e-6f;

// Boxes that just touch count as meeting. This is a cheap first test: false rules out contact
// between the contents, while true still needs the exact area test.
bool pm_boxes_meet(Vec4 ca, Vec4 ha, Vec4 cb, Vec4 hb) {
  return std::fabs(ca.x - cb.x) <= ha.x + hb.x && std::fabs(ca.y - cb.y) <= ha.y + hb.y &&
         std::fabs(ca.z - cb.z) <= ha.z + hb.z;
}

}  // namespace

// Builds the decal's volume: a four-sided pyramid with its tip at the sphere's centre, opening
// along the frame's z axis. At unit distance its half height is tan_theta and its half width
// aspect × tan_theta. The planes, corners and box written here are what the overlap test and the
// cutting use later.
void env_decal_volume(ProcMeshDecal* d, const Mat34& frame, f32 aspect, f32 tan_theta) {
  const Mat44 p = gfx_perspective_matrix(tan_theta, aspect, 1.0f / 128.0f, 1.0f, Vec4{-1.0f, -1.0f, 1.0f, 1.0f}, 1.0f,
                                         Vec4{0.0f, 0.0f, 0.0f, 0.0f});
  d->projector = math_mat44_mul_mat34(p, math_mat34_invert_ortho(frame));
  const Vec4 x = d->projector.r[0];
  const Vec4 y = d->projector.r[1];
  const Vec4 w = d->projector.r[3];
  // A projected point is inside when -w <= x <= w and -w <= y <= w, so the rows w ± x and w ± y
  // are the side planes with their inner side positive. Adding a pair gives 2w >= 0, which already
  // excludes the far side of the sphere without a near plane. The offset is 0 because the planes
  // pass through the centre.
  const Vec4 raw[4] = {Vec4{w.x + x.x, w.y + x.y, w.z + x.z, 0.0f}, Vec4{w.x - x.x, w.y - x.y, w.z - x.z, 0.0f},
                       Vec4{w.x + y.x, w.y + y.y, w.z + y.z, 0.0f}, Vec4{w.x - y.x, w.y - y.y, w.z - y.z, 0.0f}};
  for (u32 k = 0; k < 4; ++k) {
    const f32 len = std::sqrt(pm_dot3(raw[k], raw[k]));
    // Unit normals make pm_plane_distance a true distance. A normal of length 0 is left as it is,
    // which avoids a division by 0.
    d->planes[k] = len > 0.0f ? Vec4{raw[k].x / len, raw[k].y / len, raw[k].z / len, 0.0f} : raw[k];
  }
  // Corners in order round the quad, in the frame's axes at unit distance.
  const f32 sx[4] = {-1.0f, 1.0f, 1.0f, -1.0f};
  const f32 sy[4] = {-1.0f, -1.0f, 1.0f, 1.0f};
  Vec4 lo{1e30f, 1e30f, 1e30f, 0.0f};
  Vec4 hi{-1e30f, -1e30f, -1e30f, 0.0f};
  // The distance of a corner from the centre. With aspect 2 and tan_theta 0.5 it is 1.5, so the
  // near scale becomes 0.8 / 1.5, about 0.53, instead of 0.6.
  const f32 length = std::sqrt(1.0f + (aspect * aspect + 1.0f) * tan_theta * tan_theta);
  // The box spans 0.6 to 1.1 of each corner direction, reaching nearer when
  // the corners lie so far out that the sphere's triangles (no nearer the
  // centre than 0.8) meet the volume below 0.6 of them.
  const f32 near_scale = std::fmin(0.6f, 0.8f / length);
  for (u32 i = 0; i < 4; ++i) {
    const Vec4 local{sx[i] * aspect * tan_theta, sy[i] * tan_theta, 1.0f, 0.0f};
    const Vec4 c = math_mat34_transform_vector(frame, local);
    d->corners[i][0] = c.x;
    d->corners[i][1] = c.y;
    d->corners[i][2] = c.z;
    // The box covers the four corners at both scales, eight points in all. The far scale of 1.1
    // clears the sphere, as no point of a unit sphere lies more than 1 along the decal's axis.
    for (const f32 s : {near_scale, 1.1f}) {
      lo = Vec4{std::fmin(lo.x, c.x * s), std::fmin(lo.y, c.y * s), std::fmin(lo.z, c.z * s), 0.0f};
      hi = Vec4{std::fmax(hi.x, c.x * s), std::fmax(hi.y, c.y * s), std::fmax(hi.z, c.z * s), 0.0f};
    }
  }
  d->box_centre = Vec4{0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y), 0.5f * (lo.z + hi.z), 0.0f};
  d->box_half = Vec4{0.5f * (hi.x - lo.x), 0.5f * (hi.y - lo.y), 0.5f * (hi.z - lo.z), 0.0f};
}

// Both volumes are pyramids from the same centre, so clipping the candidate's unit-distance quad
// by the placed decal's planes is enough to find a shared part, including one decal lying wholly
// within the other. Shared borders and slivers below a millionth of the quad's area do not count
// as overlap.
bool env_decal_overlap(const ProcMeshDecal& candidate, const ProcMeshDecal& placed) {
  if (!pm_boxes_meet(candidate.box_centre, candidate.box_half, placed.box_centre, placed.box_half)) return false;
  const Vec4 quad[4] = {pm_v3(candidate.corners[0]), pm_v3(candidate.corners[1]), pm_v3(candidate.corners[2]),
                        pm_v3(candidate.corners[3])};
  return pm_area_inside(quad, 4, placed.planes) > kPmAreaEpsilon * pm_polygon_area(quad, 4);
}

// ---- Placing ------------------------------------------------------------------------------------

namespace {

// The octants 0-7 shuffled: position i swaps with i + (word mod (8 - i)).
void pm_shuffle_octants(RandState* r, u8 order[8]) {
  for (u32 i = 0; i < 8; ++i) order[i] = static_cast<u8>(i);
  // Seven words are drawn each time, as the last position has nothing left to swap with. A
  // remainder of 0 leaves the entry where it is but has still used its word.
  for (u32 i = 0; i < 7; ++i) {
    const u32 j = rand_next_u32(r) % (8u - i);
    if (j == 0) continue;
    const u8 t = order[i];
    order[i] = order[i + j];
    order[i + j] = t;
  }
}

// A weighted choice among n candidates; n when their weights sum to 0
// (no word drawn).
u32 pm_choose_by_weight(RandState* r, const ProcMeshElement* elements, const u8* candidates, u32 n) {
  // With weights 10, 10 and 5 the total is 25; a pick of 22 drops to 12, then to 2, which is below
  // 5, so index 2 wins. A weight of 0 cannot be chosen. An empty list also sums to 0 and returns
  // n, so callers can test for n alone.
  u64 total = 0;
  for (u32 i = 0; i < n; ++i) total += elements[candidates[i]].weight;
  if (total == 0 || total > 0xFFFFFFFFull) return n;
  u32 pick = rand_next_u32(r) % static_cast<u32>(total);
  for (u32 i = 0; i < n; ++i) {
    const u32 w = elements[candidates[i]].weight;
    if (pick < w) return i;
    pick -= w;
  }
  return n;
}

// Appends to the octant's list for one group slot: slot 0 holds group 1 and slot 1 holds group 0.
// A full list drops the element and counts it in list_refused, while the callers still count it as
// assigned; the assigned totals are therefore elements dealt, not elements stored.
void pm_list_push(ProcMeshPlaceCounts* c, u32 group_slot, u32 octant, u8 element) {
  u8& len = c->list_lengths[group_slot][octant];
  if (len >= kProcMeshOctantList) {
    ++c->list_refused;
    return;
  }
  c->lists[group_slot][octant][len++] = element;
}

}  // namespace

// Works in two stages: first it deals elements into per-octant lists, then it tries to place what
// the lists hold. The counts may be null, in which case a local copy serves, because the lists
// themselves live in that structure. Returns the number of decals placed.
u32 env_procmesh_place_decals(ProcMeshBuild* build, const ProcMeshElement* elements,
                              const ProcMeshElementRange* ranges, const ProcMeshStyle& style, u32 seed,
                              ProcMeshPlaceCounts* counts) {
  ProcMeshPlaceCounts local{};
  ProcMeshPlaceCounts& c = counts != nullptr ? *counts : local;
  c = ProcMeshPlaceCounts{};
  build->decal_count = 0;
  RandState r;
  rand_state_from_seed(&r, seed);
  // Split the list by group, in list order.
  u8 group1[256];
  u8 group0[256];
  u32 n1 = 0;
  u32 n0 = 0;
  for (u32 i = 0; i < style.element_count && style.elements != nullptr; ++i) {
    const u8 e = style.elements[i];
    // Entries with the top bit set or beyond the element table are skipped, which keeps the table
    // lookups below in range.
    if ((e & 0x80u) != 0 || e >= kProcMeshElements) continue;
    if (elements[e].group == 1) {
      group1[n1++] = e;
    } else {
      group0[n0++] = e;
    }
  }
  // Group 1: sweeps until one deals nothing; an element goes to an octant
  // while its mask is empty or holds exactly the opposite octant.
  u8 masks[256] = {};
  // Each element can be dealt at most twice, to two opposite octants, so the sweeps must end. A
  // sweep in which no octant finds a candidate is the last one.
  for (bool dealt = n1 != 0; dealt;) {
    dealt = false;
    u8 order[8];
    pm_shuffle_octants(&r, order);
    for (const u8 o : order) {
      u8 candidates[256];
      u8 slots[256];
      u32 n = 0;
      for (u32 i = 0; i < n1; ++i) {
        // Dealt to octant 5, an element has mask 0x20 and from then on fits only octant 2. After
        // that its mask is 0x24, which matches no octant. The slots array leads back from the
        // chosen candidate to its mask.
        if (masks[i] == 0 || masks[i] == (1u << (o ^ 7u))) {
          slots[n] = static_cast<u8>(i);
          candidates[n++] = group1[i];
        }
      }
      const u32 k = pm_choose_by_weight(&r, elements, candidates, n);
      if (k == n) continue;
      pm_list_push(&c, 0, o, candidates[k]);
      masks[slots[k]] = static_cast<u8>(masks[slots[k]] | (1u << o));
      ++c.group1_assigned;
      dealt = true;
    }
  }
  // Group 0: a count per octant, chosen by weight with repetition.
  {
    u32 words[8];
    rand_fill_u32(words, &r, 8);
    const i32 a = i32{style.count_centre} - i32{style.count_spread};
    const i32 b = i32{style.count_centre} + i32{style.count_spread};
    // The ends are put in order and the lower one is kept from going below 0. A centre of 3 and
    // spread of 2 give 1 to 5, and a word of 13 then gives 1 + 13 mod 5 = 4.
    const u32 lo = static_cast<u32>(a < b ? (a < 0 ? 0 : a) : (b < 0 ? 0 : b));
    const u32 hi = static_cast<u32>(a < b ? b : a);
    for (u32 o = 0; o < 8; ++o) {
      const u32 count = lo + words[o] % (hi - lo + 1u);
      c.octant_counts[o] = count;
      for (u32 k = 0; k < count && n0 != 0; ++k) {
        const u32 pick = pm_choose_by_weight(&r, elements, group0, n0);
        if (pick == n0) break;  // the group's weights sum to 0: nothing placed
        pm_list_push(&c, 1, o, group0[pick]);
        ++c.group0_assigned;
      }
    }
  }
  // Placing: sweeps over the shuffled octants, one element of each list per
  // sweep, the group-1 lists first.
  u8 next[8] = {};
  bool abandoned[8] = {};
  u32 group_slot = 0;
  // Group 1 is worked through completely before group 0 starts, so group 0 has to fit into the
  // gaps left. In a sweep, each octant either places an element, gives up, or has nothing left; a
  // sweep that stores nothing therefore means that the group is finished.
  while (build->decal_count < kProcMeshMaxDecals) {
    u8 order[8];
    pm_shuffle_octants(&r, order);
    bool stored = false;
    for (const u8 o : order) {
      if (build->decal_count >= kProcMeshMaxDecals) break;
      if (abandoned[o] || next[o] >= c.list_lengths[group_slot][o]) continue;
      // The position advances before the tries, so an element that finds no room is not taken up
      // again.
      const u8 e = c.lists[group_slot][o][next[o]++];
      const ProcMeshElement& element = elements[e];
      const ProcMeshElementRange& range = ranges[e];
      const Vec4 signs = env_octant_signs(o);
      bool placed = false;
      for (u32 t = 0; t < kProcMeshPlaceTries && !placed; ++t) {
        u32 w[5];
        // Each try draws its five words at once, even when it is rejected before using its result,
        // so a try costs the stream the same whatever its outcome.
        rand_fill_u32(w, &r, 5);
        ++c.tries;
        const Mat34 frame = env_rand_decal_frame(w[0], w[1], w[2], signs);
        const f32 aspect = range.aspect_base + static_cast<f32>(w[3]) * range.aspect_step;
        const f32 s = (range.size_base + static_cast<f32>(w[4]) * range.size_step) * style.angular_scale;
        // s is the sine of the decal's half angle, so it must lie strictly between 0 and 1 for the
        // tangent below: 0.6 gives 0.6 / 0.8 = 0.75. The negated form also rejects values that are
        // not numbers.
        if (!(s > 0.0f && s < 1.0f) || !(aspect > 0.0f)) continue;
        const f32 tan_theta = s / std::sqrt(1.0f - s * s);
        // The candidate is built in the next free record and becomes a decal only when decal_count
        // goes up. A rejected one is simply overwritten by the next try.
        ProcMeshDecal& d = build->decals[build->decal_count];
        env_decal_volume(&d, frame, aspect, tan_theta);
        bool overlaps = false;
        for (u32 k = 0; k < build->decal_count && !overlaps; ++k) overlaps = env_decal_overlap(d, build->decals[k]);
        if (overlaps) continue;
        // The decal keeps pointers into the caller's element and range arrays, so both must
        // outlive the build's decals.
        d.element = &element;
        d.range = &range;
        ++build->decal_count;
        placed = true;
      }
      if (placed) {
        stored = true;
      } else {
        // An octant where one element used up all its tries is taken as full and skipped for the
        // rest of this group, even if its list holds more. Changing to group 0 clears the mark,
        // since other elements may still fit.
        abandoned[o] = true;
        ++c.abandoned;
      }
    }
    if (!stored) {
      if (group_slot == 1) break;
      group_slot = 1;
      for (u32 o = 0; o < 8; ++o) {
        next[o] = 0;
        abandoned[o] = false;
      }
    }
  }
  // Keeps the number placed, because env_procmesh_build may lower decal_count afterwards when it
  // drops decals to stay within a limit.
  build->placed = build->decal_count;
  return build->decal_count;
}

// ---- The sphere ---------------------------------------------------------------------------------

namespace {

bool pm_fail(ProcMeshBuild* b, ProcMeshFailure f) {
  // The first cause is kept; later failures in the same attempt do not replace it.
  // env_procmesh_build_sphere clears it at the start of each attempt.
  if (b->failure == kProcMeshFailNone) b->failure = f;
  return false;
}

// A new vertex; kProcMeshNoOwner (0xFFFF) when the limit is reached.
u16 pm_add_vertex(ProcMeshBuild* b, f32 x, f32 y, f32 z) {
  // Indices are 16 bits wide and 0xFFFF means no vertex, so the count must stop there even if the
  // build's own limit is higher.
  if (b->vertex_count >= b->max_vertices || b->vertex_count >= 0xFFFFu) return 0xFFFF;
  f32* v = b->vertices[b->vertex_count];
  v[0] = x;
  v[1] = y;
  v[2] = z;
  return static_cast<u16>(b->vertex_count++);
}

// A new edge record from a to b; 0xFFFF at the limit.
u16 pm_add_edge(ProcMeshBuild* b, u16 from, u16 to) {
  if (b->edge_count >= b->max_edges || b->edge_count >= 0x7FFFu) return 0xFFFF;
  ProcMeshEdge& e = b->edges[b->edge_count];
  // An edge record is a list of points in order of t, starting with its two ends at 0 and 1. Later
  // points go in between, so the first and last entries remain the ends, which pm_split_at relies
  // on. The two ends count towards max_splits.
  e.splits[0] = ProcMeshSplit{0.0f, from, 0, 0};
  e.splits[1] = ProcMeshSplit{1.0f, to, 0, 0};
  e.count = 2;
  e.link = 0xFFFF;
  return static_cast<u16>(b->edge_count++);
}

void pm_triangle_box(const ProcMeshBuild* b, ProcMeshTriangle* t) {
  Vec4 lo{1e30f, 1e30f, 1e30f, 0.0f};
  Vec4 hi{-1e30f, -1e30f, -1e30f, 0.0f};
  for (const u16 i : t->v) {
    const f32* p = b->vertices[i];
    lo = Vec4{std::fmin(lo.x, p[0]), std::fmin(lo.y, p[1]), std::fmin(lo.z, p[2]), 0.0f};
    hi = Vec4{std::fmax(hi.x, p[0]), std::fmax(hi.y, p[1]), std::fmax(hi.z, p[2]), 0.0f};
  }
  t->box_centre = Vec4{0.5f * (lo.x + hi.x), 0.5f * (lo.y + hi.y), 0.5f * (lo.z + hi.z), 0.0f};
  t->box_half = Vec4{0.5f * (hi.x - lo.x), 0.5f * (hi.y - lo.y), 0.5f * (hi.z - lo.z), 0.0f};
}

// Writes a triangle into record i (i == count appends); false at the limit.
bool pm_put_triangle(ProcMeshBuild* b, u32 i, u16 v0, u16 v1, u16 v2, u16 e0, u16 e1, u16 e2, u16 owner) {
  if (i == b->triangle_count) {
    if (b->triangle_count >= b->max_triangles) return pm_fail(b, kProcMeshFailTriangles);
    ++b->triangle_count;
  }
  ProcMeshTriangle& t = b->triangles[i];
  t.v[0] = v0;
  t.v[1] = v1;
  t.v[2] = v2;
  t.e[0] = e0;
  t.e[1] = e1;
  t.e[2] = e2;
  t.owner = owner;
  t.unused = 0;
  pm_triangle_box(b, &t);
  return true;
}

}  // namespace

// Makes a sphere of unit radius from a top pole, rings - 2 circles of vertices and a bottom pole,
// and resets the counts and the failure. The decals are left alone, so the same placement can be
// cut into a fresh sphere repeatedly.
bool env_procmesh_build_sphere(ProcMeshBuild* b, u32 rings, u32 segments) {
  b->vertex_count = 0;
  b->triangle_count = 0;
  b->edge_count = 0;
  b->failure = kProcMeshFailNone;
  if (rings < 3 || segments < 3) return pm_fail(b, kProcMeshFailVertices);
  // The ring count includes both poles: 8 rings of 12 segments give 2 + 6 × 12 = 74 vertices.
  const u32 nv = 2 + (rings - 2) * segments;
  if (nv > b->max_vertices) return pm_fail(b, kProcMeshFailVertices);
  pm_add_vertex(b, 0.0f, 1.0f, 0.0f);
  // The first ring's first vertex, turned down ring by ring and round each
  // ring by the segment step.
  const f32 polar = 3.1415927f / static_cast<f32>(rings - 1);
  const f32 cp = std::cos(polar);
  const f32 sp = std::sin(polar);
  const f32 step = -6.2831853f / static_cast<f32>(segments);
  const f32 cs = std::cos(step);
  const f32 ss = std::sin(step);
  f32 ry = cp;  // the ring's height and radius
  f32 rr = sp;
  for (u32 k = 0; k + 2 < rings; ++k) {
    f32 x = rr;
    f32 z = 0.0f;
    for (u32 i = 0; i < segments; ++i) {
      pm_add_vertex(b, x, ry, z);
      // Angle a → a + step with x = r cos a, z = r sin a: round the ring
      // from +x towards -z, so that every triangle below faces away from
      // the centre by the right-hand rule: seen from within, facing away
      // from the eye, they show clockwise on screen, which the
      // counter-clockwise cull of the sky's state word keeps.
      const f32 nx = x * cs - z * ss;
      const f32 nz = z * cs + x * ss;
      x = nx;
      z = nz;
    }
    // The angle-sum formulas for cosine and sine turn height and radius one polar step further
    // down, so no trigonometric call is needed per ring.
    const f32 ny = ry * cp - rr * sp;
    const f32 nr = rr * cp + ry * sp;
    ry = ny;
    rr = nr;
  }
  const u16 last = pm_add_vertex(b, 0.0f, -1.0f, 0.0f);
  // The sphere's edges through a table of ordered pairs (given back below).
  UpwardScope keep;
  auto* table = static_cast<u16*>(mem_up_try(&g_arena, sizeof(u16) * nv * nv, 16));
  if (table == nullptr) return pm_fail(b, kProcMeshFailEdges);
  // Filling with 0xFF bytes sets every entry to 0xFFFF, the mark for a pair that has no edge yet.
  std::memset(table, 0xFF, sizeof(u16) * nv * nv);
  auto edge = [&](u16 a, u16 c) -> u16 {
    // Putting the smaller index first gives the two triangles at a side the same edge record.
    // Cutting depends on this: a point added through one triangle must be visible to its
    // neighbour.
    u16& slot = table[a < c ? a * nv + c : c * nv + a];
    if (slot == 0xFFFF) slot = pm_add_edge(b, a, c);
    return slot;
  };
  auto tri = [&](u16 v0, u16 v1, u16 v2) -> bool {
    const u16 e0 = edge(v0, v1);
    const u16 e1 = edge(v1, v2);
    const u16 e2 = edge(v2, v0);
    if (e0 == 0xFFFF || e1 == 0xFFFF || e2 == 0xFFFF) return pm_fail(b, kProcMeshFailEdges);
    return pm_put_triangle(b, b->triangle_count, v0, v1, v2, e0, e1, e2, kProcMeshNoOwner);
  };
  // The remainder closes the ring: with 12 segments, ring(1, 12) is vertex 13, the same as ring(1,
  // 0). Vertex 0 is the top pole, hence the 1.
  auto ring = [&](u32 k, u32 i) { return static_cast<u16>(1 + k * segments + i % segments); };
  for (u32 i = 0; i < segments; ++i) {
    if (!tri(0, ring(0, i), ring(0, i + 1))) return false;
  }
  for (u32 k = 0; k + 3 < rings; ++k) {
    for (u32 i = 0; i < segments; ++i) {
      const u16 a = ring(k, i);
      const u16 c = ring(k, i + 1);
      const u16 d = ring(k + 1, i);
      const u16 e = ring(k + 1, i + 1);
      if (!tri(c, a, d) || !tri(c, d, e)) return false;
    }
  }
  // The bottom cap wound as the rest (every triangle faces outwards).
  for (u32 i = 0; i < segments; ++i) {
    if (!tri(ring(rings - 3, i + 1), ring(rings - 3, i), last)) return false;
  }
  return true;
}

// ---- Cutting ------------------------------------------------------------------------------------

namespace {

// The index of the vertex in the edge's split list; count when absent.
u32 pm_split_index(const ProcMeshEdge& e, u16 vertex) {
  for (u32 i = 0; i < e.count; ++i) {
    if (e.splits[i].vertex == vertex) return i;
  }
  return e.count;
}

// The split point within the reuse tolerance of t nearest to it; count when none.
u32 pm_split_near(const ProcMeshEdge& e, f32 t) {
  u32 best = e.count;
  // The tolerance is measured in t, so its real length grows with the edge. The ends are
  // candidates as well, so a crossing close to an end returns that corner instead of making a new
  // vertex.
  f32 best_d = kProcMeshReuseTolerance;
  for (u32 i = 0; i < e.count; ++i) {
    const f32 d = std::fabs(e.splits[i].t - t);
    if (d <= best_d) {
      best_d = d;
      best = i;
    }
  }
  return best;
}

// The vertex at t on the edge: a split point near it, else a new point
// inserted in t order. 0xFFFF at a limit.
u16 pm_split_at(ProcMeshBuild* b, u16 edge, f32 t) {
  ProcMeshEdge& e = b->edges[edge];
  const u32 near = pm_split_near(e, t);
  if (near != e.count) return e.splits[near].vertex;
  if (e.count >= b->max_splits) {
    pm_fail(b, kProcMeshFailSplits);
    return 0xFFFF;
  }
  // The new point is interpolated between the record's ends, not between the corners of the
  // triangle being cut. Triangles that use different parts of one edge thus place a point at the
  // same t identically.
  const f32* a = b->vertices[e.splits[0].vertex];
  const f32* c = b->vertices[e.splits[e.count - 1].vertex];
  const u16 v = pm_add_vertex(b, a[0] + t * (c[0] - a[0]), a[1] + t * (c[1] - a[1]), a[2] + t * (c[2] - a[2]));
  if (v == 0xFFFF) {
    pm_fail(b, kProcMeshFailVertices);
    return 0xFFFF;
  }
  u32 at = e.count;
  // Moves later points up to keep the list ordered: adding 0.2 to 0, 0.3, 1 gives 0, 0.2, 0.3, 1.
  // env_procmesh_fix_tjunctions steps from neighbour to neighbour and needs this order.
  while (at > 0 && e.splits[at - 1].t > t) {
    e.splits[at] = e.splits[at - 1];
    --at;
  }
  e.splits[at] = ProcMeshSplit{t, v, 0, 0};
  ++e.count;
  return v;
}

// The t of a side's crossing at s from its first corner to its second.
bool pm_side_t(const ProcMeshBuild* b, const ProcMeshTriangle& t, u32 side, f32 s, f32* out) {
  // After cuts a side may cover just part of its edge record, and may run against it. With corners
  // at t 0.75 and 0.25, s = 0.2 gives 0.65. A corner that is not in the record means the side and
  // the record disagree, and the result is false.
  const ProcMeshEdge& e = b->edges[t.e[side]];
  const u32 ia = pm_split_index(e, t.v[side]);
  const u32 ib = pm_split_index(e, t.v[(side + 1) % 3]);
  if (ia == e.count || ib == e.count) return false;
  *out = e.splits[ia].t + s * (e.splits[ib].t - e.splits[ia].t);
  return true;
}

struct PmPiece {
  u32 record;
  bool inside;
};

// Splits record i by the plane; the pieces (the first in record i, the
// others appended) with their sides. False at a limit.
bool pm_split_by_plane(ProcMeshBuild* b, u32 i, Vec4 plane, PmPiece* out, u32* n) {
  // A copy is needed, since the first piece overwrites record i while the old corners and edges
  // are still being read.
  const ProcMeshTriangle t = b->triangles[i];
  f32 d[3];
  bool on[3];
  for (u32 k = 0; k < 3; ++k) {
    d[k] = pm_plane_distance(plane, pm_v3(b->vertices[t.v[k]]));
    on[k] = d[k] == 0.0f;
  }
  // A crossing within the tolerance of a corner, or at a split point that is
  // the corner, puts the plane through that corner.
  for (u32 pass = 0; pass < 4; ++pass) {
    // Putting one corner on the plane can settle another side, so the sides are checked again.
    // Each pass that changes something marks at least one of three corners, so the fourth pass at
    // the latest finds nothing to do.
    bool changed = false;
    for (u32 k = 0; k < 3; ++k) {
      const u32 a = k;
      const u32 c = (k + 1) % 3;
      if (on[a] || on[c] || (d[a] > 0.0f) == (d[c] > 0.0f)) continue;
      const f32 s = d[a] / (d[a] - d[c]);
      if (s <= kProcMeshPlaneTolerance) {
        on[a] = true;
      } else if (s >= 1.0f - kProcMeshPlaneTolerance) {
        on[c] = true;
      } else {
        f32 te;
        if (!pm_side_t(b, t, k, s, &te)) return pm_fail(b, kProcMeshFailRecord);
        const ProcMeshEdge& e = b->edges[t.e[k]];
        const u32 near = pm_split_near(e, te);
        if (near == e.count) continue;
        // pm_split_at would return this corner as the crossing point, and the resulting piece
        // would have the same vertex twice. Marking the corner as on the plane avoids that.
        if (e.splits[near].vertex == t.v[a]) {
          on[a] = true;
        } else if (e.splits[near].vertex == t.v[c]) {
          on[c] = true;
        } else {
          continue;
        }
      }
      changed = true;
    }
    if (!changed) break;
  }
  i32 sign[3];
  u32 pos = 0;
  u32 neg = 0;
  for (u32 k = 0; k < 3; ++k) {
    sign[k] = on[k] ? 0 : (d[k] > 0.0f ? 1 : -1);
    pos += sign[k] > 0 ? 1u : 0u;
    neg += sign[k] < 0 ? 1u : 0u;
  }
  // Without corners on both sides there is nothing to cut. Corners on the plane do not count
  // against the inside, so a triangle lying in the plane is inside.
  if (neg == 0 || pos == 0) {
    out[0] = PmPiece{i, neg == 0};
    *n = 1;
    return true;
  }
  const u16 owner = t.owner;
  auto cross = [&](u32 side) -> u16 {
    const u32 a = side;
    const u32 c = (side + 1) % 3;
    const f32 s = d[a] / (d[a] - d[c]);
    f32 te;
    if (!pm_side_t(b, t, side, s, &te)) {
      pm_fail(b, kProcMeshFailRecord);
      return 0xFFFF;
    }
    return pm_split_at(b, t.e[side], te);
  };
  if (pos + neg == 2) {
    // Through corner z: the opposite side is cut once.
    u32 z = 0;
    while (sign[z] != 0) ++z;
    // Going round from z in the triangle's own order keeps the facing of both pieces. The side
    // from p to q has index p, which is why the crossing is asked for with p.
    const u32 p = (z + 1) % 3;
    const u32 q = (z + 2) % 3;
    const u16 x = cross(p);
    if (x == 0xFFFF) return false;
    const u16 cut = pm_add_edge(b, t.v[z], x);
    if (cut == 0xFFFF) return pm_fail(b, kProcMeshFailEdges);
    const u32 second = b->triangle_count;
    // Both halves of the cut side keep the edge t.e[p]; their corners tell which part of it they
    // use, and the neighbour finds the new point there. If the second piece hits the limit, record
    // i has already changed, so a failed mesh must be rebuilt rather than used.
    if (!pm_put_triangle(b, i, t.v[z], t.v[p], x, t.e[z], t.e[p], cut, owner) ||
        !pm_put_triangle(b, second, t.v[z], x, t.v[q], cut, t.e[p], t.e[q], owner)) {
      return false;
    }
    out[0] = PmPiece{i, sign[p] > 0};
    out[1] = PmPiece{second, sign[q] > 0};
    *n = 2;
    return true;
  }
  // One corner alone on its side: a triangle there and a quad of two.
  u32 lone = 0;
  // With no corner on the plane and both sides present, exactly one corner differs from the other
  // two. For signs +, -, - it is corner 0.
  for (u32 k = 0; k < 3; ++k) {
    const u32 same = (sign[k] == sign[(k + 1) % 3] ? 1u : 0u) + (sign[k] == sign[(k + 2) % 3] ? 1u : 0u);
    if (same == 0) lone = k;
  }
  const u32 m = (lone + 1) % 3;
  const u32 nn = (lone + 2) % 3;
  const u16 x = cross(lone);  // on the side lone → m
  if (x == 0xFFFF) return false;
  const u16 y = cross(nn);  // on the side nn → lone
  if (y == 0xFFFF) return false;
  const u16 cut = pm_add_edge(b, x, y);
  const u16 diagonal = cut != 0xFFFF ? pm_add_edge(b, x, t.v[nn]) : 0xFFFF;
  if (diagonal == 0xFFFF) return pm_fail(b, kProcMeshFailEdges);
  const u32 second = b->triangle_count;
  const u32 third = second + 1;
  if (!pm_put_triangle(b, i, t.v[lone], x, y, t.e[lone], cut, t.e[nn], owner) ||
      !pm_put_triangle(b, second, x, t.v[m], t.v[nn], t.e[lone], t.e[m], diagonal, owner) ||
      !pm_put_triangle(b, third, x, t.v[nn], y, diagonal, t.e[nn], cut, owner)) {
    return false;
  }
  const bool lone_inside = sign[lone] > 0;
  out[0] = PmPiece{i, lone_inside};
  out[1] = PmPiece{second, !lone_inside};
  out[2] = PmPiece{third, !lone_inside};
  *n = 3;
  return true;
}

}  // namespace

bool env_procmesh_cut_by_decal(ProcMeshBuild* b, u32 decal) {
  if (decal >= b->decal_count) return true;
  const ProcMeshDecal& d = b->decals[decal];
  // The count is fixed before cutting. Pieces appended during this call come from triangles
  // already handled for this decal, while the next decal's call will see them.
  const u32 count = b->triangle_count;
  for (u32 i = 0; i < count; ++i) {
    const ProcMeshTriangle& t = b->triangles[i];
    // Triangles that already belong to a decal are passed over, so an earlier decal keeps its
    // area.
    if (t.owner != kProcMeshNoOwner || !pm_boxes_meet(t.box_centre, t.box_half, d.box_centre, d.box_half)) continue;
    const Vec4 corners[3] = {pm_v3(b->vertices[t.v[0]]), pm_v3(b->vertices[t.v[1]]), pm_v3(b->vertices[t.v[2]])};
    // Wholly outside (nothing of it, relative to its size, inside all four
    // planes): left as it was. A triangle with every corner inside is cut
    // (it becomes the decal's) however small.
    bool all_inside = true;
    for (const Vec4& c : corners) {
      for (const Vec4& plane : d.planes) all_inside = all_inside && pm_plane_distance(plane, c) >= 0.0f;
    }
    // The limit is a millionth of the triangle's area, but at least 1e-12, so that rounding on
    // tiny triangles is not taken for a real overlap.
    if (!all_inside &&
        pm_area_inside(corners, 3, d.planes) <= kPmAreaEpsilon * std::fmax(pm_polygon_area(corners, 3), 1e-6f)) {
      continue;
    }
    // Clip plane by plane: pieces outside one are done; pieces inside all
    // four become the decal's.
    u32 inside[64];
    // One plane leaves at most two inside pieces of a triangle, so four planes leave at most 16
    // and the 64 entries suffice. Pieces dropped on the way keep kProcMeshNoOwner and stay open to
    // later decals.
    u32 n_inside = 1;
    inside[0] = i;
    for (u32 k = 0; k < 4 && n_inside != 0; ++k) {
      u32 next[64];
      u32 n_next = 0;
      for (u32 p = 0; p < n_inside; ++p) {
        PmPiece pieces[3];
        u32 n = 0;
        if (!pm_split_by_plane(b, inside[p], d.planes[k], pieces, &n)) return false;
        for (u32 q = 0; q < n; ++q) {
          if (pieces[q].inside && n_next < 64) next[n_next++] = pieces[q].record;
        }
      }
      n_inside = n_next;
      for (u32 p = 0; p < n_next; ++p) inside[p] = next[p];
    }
    for (u32 p = 0; p < n_inside; ++p) b->triangles[inside[p]].owner = static_cast<u16>(decal);
  }
  return true;
}

// Splits triangles whose sides gained points when a neighbour was cut, so that adjoining triangles
// share all their corners and no gaps show. It must run after the last cut, as any cut can add
// points. The loop reads triangle_count anew each time, so the triangles it appends are checked as
// well.
bool env_procmesh_fix_tjunctions(ProcMeshBuild* b) {
  for (u32 i = 0; i < b->triangle_count; ++i) {
    for (u32 side = 0; side < 3;) {
      const ProcMeshTriangle t = b->triangles[i];
      const ProcMeshEdge& e = b->edges[t.e[side]];
      const u32 ia = pm_split_index(e, t.v[side]);
      const u32 ib = pm_split_index(e, t.v[(side + 1) % 3]);
      if (ia == e.count || ib == e.count || ia == ib) return pm_fail(b, kProcMeshFailRecord);
      // Takes the next point from the side's first corner towards its second, in whichever
      // direction the side runs along the record. If that point is already the second corner, the
      // side is whole.
      const u32 step_to = ib > ia ? ia + 1 : ia - 1;
      if (step_to == ib) {
        ++side;
        continue;
      }
      // A point of the side's record lies between its corners: split there.
      const u16 s = e.splits[step_to].vertex;
      const u32 p = side;
      const u32 q = (side + 1) % 3;
      const u32 r = (side + 2) % 3;
      const u16 cut = pm_add_edge(b, s, t.v[r]);
      if (cut == 0xFFFF) return pm_fail(b, kProcMeshFailEdges);
      // With points A, S1, S2, B on a side and R opposite, this makes A S1 R and S1 B R; the
      // second is appended and split at S2 when the outer loop gets there. The points left between
      // corners become fewer each time, so the loop ends.
      if (!pm_put_triangle(b, i, t.v[p], s, t.v[r], t.e[p], cut, t.e[r], t.owner) ||
          !pm_put_triangle(b, b->triangle_count, s, t.v[q], t.v[r], t.e[p], t.e[q], cut, t.owner)) {
        return false;
      }
      // Record i's sides in its new corner order: look at them again.
      side = 0;
    }
  }
  return true;
}

// Merges vertices with exactly equal coordinates, which different edge records can produce, and
// removes the triangles that collapse. It must be the last step: the edge records keep the old
// vertex numbers, so looking up a renumbered corner in them could fail. Unused vertices stay in
// the array. A return of 0 means that nothing was dropped or that the arena refused, in which case
// the mesh is unchanged.
u32 env_procmesh_weld(ProcMeshBuild* b) {
  const u32 nv = b->vertex_count;
  UpwardScope keep;
  auto* order = static_cast<u16*>(mem_up_try(&g_arena, sizeof(u16) * nv * 2, 16));
  if (order == nullptr) return 0;
  u16* canonical = order + nv;
  for (u32 v = 0; v < nv; ++v) order[v] = static_cast<u16>(v);
  const f32(*p)[3] = b->vertices;
  // Equal points end up next to each other, and the final comparison by index puts the lowest one
  // first. That one becomes their common vertex, whatever the sorting method does with ties.
  std::sort(order, order + nv, [p](u16 x, u16 y) {
    if (p[x][0] != p[y][0]) return p[x][0] < p[y][0];
    if (p[x][1] != p[y][1]) return p[x][1] < p[y][1];
    if (p[x][2] != p[y][2]) return p[x][2] < p[y][2];
    return x < y;
  });
  for (u32 i = 0; i < nv; ++i) {
    const u16 v = order[i];
    const u16 prev = i > 0 ? order[i - 1] : v;
    const bool same = i > 0 && p[v][0] == p[prev][0] && p[v][1] == p[prev][1] && p[v][2] == p[prev][2];
    // The previous vertex in the order already has its final number, so copying it carries the
    // first vertex of a run through to the end.
    canonical[v] = same ? canonical[prev] : v;
  }
  u32 kept = 0;
  u32 dropped = 0;
  for (u32 i = 0; i < b->triangle_count; ++i) {
    ProcMeshTriangle t = b->triangles[i];
    for (u16& v : t.v) v = canonical[v];
    // If vertex 9 is replaced by 4, triangle 4, 9, 12 becomes 4, 4, 12, which has no area and is
    // dropped.
    if (t.v[0] == t.v[1] || t.v[1] == t.v[2] || t.v[2] == t.v[0]) {
      ++dropped;
      continue;
    }
    // Closes the gaps in place, which is possible because kept cannot pass i. Triangle indices
    // from before the weld are no longer valid.
    b->triangles[kept++] = t;
  }
  b->triangle_count = kept;
  b->welded += dropped;
  return dropped;
}

// Places the decals once and then retries only the mesh. Returns the number of decals cut in. A
// return of 0 can mean a finished plain sphere or a failure, and b->failure tells which: it is
// kProcMeshFailNone after success.
u32 env_procmesh_build(ProcMeshBuild* b, const ProcMeshElementRange* ranges, const ProcMeshElement* elements,
                       const ProcMeshStyle& style, u32 seed) {
  b->recuts = 0;
  b->welded = 0;
  env_procmesh_place_decals(b, elements, ranges, style, seed, nullptr);
  u32 use = b->decal_count;
  for (;;) {
    // Decals past this count stay in the array but are ignored. Dropping from the end removes the
    // decals placed last.
    b->decal_count = use;
    if (!env_procmesh_build_sphere(b, style.rings, style.segments)) {
      b->decal_count = 0;
      return 0;
    }
    u32 failed = use;  // the decal whose cut would pass a limit; use: the last step
    for (u32 k = 0; k < use; ++k) {
      if (!env_procmesh_cut_by_decal(b, k)) {
        failed = k;
        break;
      }
    }
    if (failed == use && env_procmesh_fix_tjunctions(b)) {
      env_procmesh_weld(b);
      b->failure = kProcMeshFailNone;
      return use;
    }
    // A limit would be passed: the plain sphere again, with the decals cut
    // before the one that failed (one fewer when the last step failed).
    ++b->recuts;
    if (use == 0) {
      b->decal_count = 0;
      return 0;
    }
    // If cutting decal 12 of 20 fails, decals 0 to 11 are tried next; if the repair then fails, 11
    // decals are used. The number falls on each retry, so the loop ends.
    use = failed < use ? failed : use - 1;
  }
}
