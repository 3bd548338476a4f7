// The split scene pass: split plan, light-camera fit, tile matrix,
// occupancy, caster volume and caster lists.
#include "engine/render/splits.h"

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/math/bounds.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/lanes.h"
#include "engine/core/math/rotation.h"
#include "engine/gfx/state.h"
#include "engine/render/volumes.h"

namespace {

// Cuts the view range into depth splits, fits an orthographic light camera around a slice and
// lists the casters for each split worth drawing. The stages share the SplitPlan: planning zeroes
// it and marks the range past the shadow distance excluded, occupancy sets kSplitRender on splits
// that hold something visible, and list building reads that bit and clears it again where no
// caster is left. List building also needs light cameras that are already fitted, because it takes
// their side planes, depth range and matrices, and it then narrows their depth range. Collected
// items live in downward scratch memory and finished lists in upward memory.
constexpr f32 kFar = 1e30f;
constexpr f32 kEdgeOn = 1.0f / 1024.0f;
constexpr u8 kNoFace = 0xFF;

f32 plane_at(Vec4 plane, Vec4 p) { return math_vec3_dot(plane, p) + plane.w; }
Vec4 scale(Vec4 a, f32 s) { return Vec4{a.x * s, a.y * s, a.z * s, a.w * s}; }
Vec4 cross3(Vec4 a, Vec4 b) { return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f}; }
f32 minf(f32 a, f32 b) { return b < a ? b : a; }
f32 maxf(f32 a, f32 b) { return b > a ? b : a; }
Vec4 position(const RenderCamera* c) { return Vec4{c->camera.r[0].w, c->camera.r[1].w, c->camera.r[2].w, 1.0f}; }

Mat44 transpose(const Mat44& m) {
  const f32* a = &m.r[0].x;
  Mat44 t;
  f32* o = &t.r[0].x;
  for (u32 i = 0; i < 4; ++i) {
    for (u32 j = 0; j < 4; ++j) o[i * 4 + j] = a[j * 4 + i];
  }
  return t;
}

// v as a row vector times m.
Vec4 row_times(Vec4 v, const Mat44& m) {
  Vec4 r{0, 0, 0, 0};
  const f32 s[4] = {v.x, v.y, v.z, v.w};
  for (u32 k = 0; k < 4; ++k) {
    r.x += s[k] * m.r[k].x;
    r.y += s[k] * m.r[k].y;
    r.z += s[k] * m.r[k].z;
    r.w += s[k] * m.r[k].w;
  }
  return r;
}

// A zero-length vector, or one whose length is not a number, comes back unchanged, w included, so
// there is no division by zero. Callers get a unit vector only for usable input.
Vec4 normalize3(Vec4 v) {
  const f32 l = std::sqrt(math_vec3_dot(v, v));
  return l > 0.0f ? Vec4{v.x / l, v.y / l, v.z / l, 0.0f} : v;
}

// The camera set to an orthographic projection with these parameters and
// the light rotation, its applied copy saved.
void set_light_camera(RenderCamera* light, const Mat34& rotation, const ProjectionParams& p) {
  light->kind = kCameraOrthographic;
  light->camera = rotation;
  light->params = p;
  gfx_camera_update_matrices(light);
  gfx_camera_save_applied(light);
}

// ---- Caster volume -----------------------------------------------------------------------------

// Per face: state, four corners in winding order, the faces across the
// edges corner k to corner k + 1.
struct VolumeRecord {
  u8 state;
  u8 corners[4];
  u8 neighbours[4];
};
// The volume code copies kBoxFaces over an array of these records with memcpy, so the struct must
// stay nine packed bytes in the table's order: state, corners, neighbours.
static_assert(sizeof(VolumeRecord) == 9);

constexpr u8 kBoxFaces[6][9] = {
    {0, 0, 2, 6, 4, 4, 2, 5, 3}, {0, 1, 5, 7, 3, 3, 5, 2, 4}, {0, 2, 3, 7, 6, 4, 1, 5, 0},
    {0, 0, 4, 5, 1, 0, 5, 1, 4}, {0, 0, 1, 3, 2, 3, 1, 2, 0}, {0, 4, 6, 7, 5, 0, 2, 1, 3},
};

// ---- Occupancy ----------------------------------------------------------------------------------

struct OccupancyQuery {
  Vec4 axis;  // the view camera's forward axis
  f32 bounds[kSplitRecords + 1];
  u32 count;
  Vec4 sides[4];  // left, right, bottom, top, positive inside
  u32 candidates;
  u32 result;
};

// Returns false when every split is excluded, and then leaves the axis, bounds, sides and result
// unset, so the caller must not read them. distances must hold one entry more than the clamped
// count.
bool rend_split_occupancy_query(u32 count, const SplitPlan* splits, const RenderCamera* view, const f32* distances,
                                OccupancyQuery* q) {
  q->candidates = 0;
  q->count = count < kSplitRecords ? count : kSplitRecords;
  for (u32 i = 0; i < q->count; ++i) {
    if ((splits->records[i].split_flags & kSplitExcluded) == 0) q->candidates |= 1u << i;
  }
  if (q->candidates == 0) return false;
  q->axis = math_mat34_column(view->camera, 2);
  const f32 eye = math_vec3_dot(position(view), q->axis);
  // The eye's own position along the axis is added once here, so a sphere centre's dot product
  // with the axis compares directly with the bounds, without a subtraction per object.
  for (u32 i = 0; i <= q->count; ++i) q->bounds[i] = eye + distances[i];
  for (u32 i = 0; i < 4; ++i) q->sides[i] = view->planes.planes[i];
  q->result = 0;
  return true;
}

// True when the sphere reaches inside every side plane and some corner of
// the box lies inside each.
bool inside_sides(const OccupancyQuery& q, const DrawNode* n) {
  const Vec4 c = n->sphere;
  const Mat34& b = n->box;
  const Vec4 x = math_mat34_column(b, 0), y = math_mat34_column(b, 1), z = math_mat34_column(b, 2), t = math_mat34_column(b, 3);
  for (const Vec4& plane : q.sides) {
    // The comparisons are written as negated "greater than" so that a term that is not a number
    // rejects the object instead of letting it through.
    if (!(plane_at(plane, c) > -c.w)) return false;
    const f32 centre = plane_at(plane, t);
    const f32 dx = math_vec3_dot(plane, x), dy = math_vec3_dot(plane, y), dz = math_vec3_dot(plane, z);
    // The best corner along the plane's normal.
    if (!(centre + std::fabs(dx) + std::fabs(dy) + std::fabs(dz) > 0.0f)) return false;
  }
  return true;
}

// False once every candidate is occupied (the scan ends).
bool rend_split_occupancy_objects(OccupancyQuery* q, const DrawListLayer& layer) {
  for (u32 b = 0; b < kDrawBins; ++b) {
    for (u32 ref = layer.bins[b].head; ref != 0;) {
      const DrawNodeHead* head = gfx_node_at(ref);
      ref = head->next;
      // Bits 2 and 3 must both be set and kNodeFixedDepth clear; a single masked comparison checks
      // all three.
      if ((head->flags & (kNodeFixedDepth | 0xC)) != 0xC) continue;
      const auto* n = reinterpret_cast<const DrawNode*>(head);
      const f32 s = math_vec3_dot(q->axis, n->sphere);
      const f32 r = n->sphere.w;
      u32 bits = 0;
      // Bounds rise with j, so the first split that starts beyond the sphere ends the loop. With
      // bounds 10, 20, 40, 80 and a sphere at 19 of radius 3, the sphere spans 16 to 22: it
      // reaches splits 0 and 1, and the loop stops at split 2 because 22 < 40, giving bits 3.
      for (u32 j = 0; j < q->count; ++j) {
        if (s + r < q->bounds[j]) break;
        if (s - r <= q->bounds[j + 1]) bits |= 1u << j;
      }
      const u32 widened = q->result | (bits & q->candidates);
      // The side-plane test is the costly part, so it runs only for an object that would add a
      // candidate split not yet occupied.
      if (widened == q->result || !inside_sides(*q, n)) continue;
      q->result = widened;
      if (q->result == q->candidates) return false;
    }
  }
  return true;
}

void rend_split_occupancy_layers(OccupancyQuery* q, const DrawListSet* layers) {
  for (u32 l = 0; l < kDrawListLayers && l < layers->layer_count; ++l) {
    if (((0xCu >> l) & 1) == 0) continue;
    if (!rend_split_occupancy_objects(q, layers->layers[l])) return;
  }
}

// ---- Caster lists -------------------------------------------------------------------------------

// The projected area of the box [-1, 1]^3 under M (box) and VP: a quarter
// of the summed cross products of each face's diagonals.
f32 projected_box_area(const Mat44& vp, const Mat34& box) {
  Vec4 p[8];
  for (u32 k = 0; k < 8; ++k) {
    const Vec4 local{(k & 1) != 0 ? 1.0f : -1.0f, (k & 2) != 0 ? 1.0f : -1.0f, (k & 4) != 0 ? 1.0f : -1.0f, 1.0f};
    const Vec4 w = math_mat34_transform_point(box, local);
    const Vec4 c = math_mat44_transform_point(vp, w);
    const f32 inv = 1.0f / c.w;
    p[k] = Vec4{c.x * inv, c.y * inv, 0.0f, 0.0f};
  }
  // Each face by its corners in order around it.
  constexpr u8 kFaces[6][4] = {{0, 2, 6, 4}, {1, 5, 7, 3}, {2, 3, 7, 6}, {0, 4, 5, 1}, {0, 1, 3, 2}, {4, 6, 7, 5}};
  f32 area = 0.0f;
  for (const auto& f : kFaces) {
    const Vec4 d1 = math_vec3_sub(p[f[2]], p[f[0]]);
    const Vec4 d2 = math_vec3_sub(p[f[3]], p[f[1]]);
    area += std::fabs(d1.x * d2.y - d1.y * d2.x);
  }
  return area * 0.25f;
}

void clear_render_bits(SplitPlan* splits, u32 count) {
  for (u32 i = 0; i < count && i < kSplitRecords; ++i) splits->records[i].split_flags &= ~kSplitRender;
}

// The light camera's four side planes and the slice's caster volume as
// groups of four (each group's six planes pad with its last plane).
u32 caster_plane_groups(const RenderCamera* light, const RenderCamera* slice, const Mat34& light_rows, f32 extension,
                        FrustumPlanes groups[4]) {
  Vec4 planes[4 + kMaxCasterPlanes];
  for (u32 k = 0; k < 4; ++k) planes[k] = light->planes.planes[k];
  const u32 n = 4 + rend_split_caster_volume(slice->planes.planes, light_rows, extension, planes + 4);
  // The volume adds at most kMaxCasterPlanes planes to the light's four, so the sum never exceeds
  // 16 and fits the four groups. With 14 planes there are four groups, the last holding two.
  const u32 group_count = (n + 3) / 4;
  for (u32 g = 0; g < group_count; ++g) {
    FrustumPlanes& out = groups[g];
    const u32 first = g * 4;
    const u32 in_group = n - first < 4 ? n - first : 4;
    math_aos_to_soa_negated(planes + first, &out.sides[0].x, in_group);
    for (u32 k = 0; k < 6; ++k) out.planes[k] = planes[first + (k < in_group ? k : in_group - 1)];
    for (Vec4& v : out.near_far) v = Vec4{0, 0, 0, 0};
  }
  return group_count;
}

// True when every plane of the groups keeps both the sphere and the box
// (centre and half-axes the box's columns): per plane, positive outside,
// the sphere's term p(centre) - radius and the box's nearest corner
// p(centre) - sum of |n . half-axis| both below 0. Four planes a step from
// the groups' negated side lanes, which hold every plane of a caster
// group (its two padding planes repeat the last); the terms are the single
// float operations of the six-plane box test in the same order, so the
// answer is the same, and the first group that culls ends the test.
bool caster_kept(const FrustumPlanes* groups, u32 group_count, Vec4 sphere, const Mat34& box) {
  using math_lanes::F4;
  // The box's half-axes are the matrix columns, so xx, xy, xz are the components of the first
  // axis, read down column 0. The centre is the fourth column.
  const F4 sx = F4::splat(sphere.x), sy = F4::splat(sphere.y), sz = F4::splat(sphere.z), sw = F4::splat(sphere.w);
  const F4 cx = F4::splat(box.r[0].w), cy = F4::splat(box.r[1].w), cz = F4::splat(box.r[2].w);
  const F4 xx = F4::splat(box.r[0].x), xy = F4::splat(box.r[1].x), xz = F4::splat(box.r[2].x);
  const F4 yx = F4::splat(box.r[0].y), yy = F4::splat(box.r[1].y), yz = F4::splat(box.r[2].y);
  const F4 zx = F4::splat(box.r[0].z), zy = F4::splat(box.r[1].z), zz = F4::splat(box.r[2].z);
  const F4 zero = F4::splat(0.0f);
  for (u32 g = 0; g < group_count; ++g) {
    const Vec4* lanes = groups[g].sides;
    // These aligned loads need the side lanes on 16-byte boundaries, so FrustumPlanes must keep
    // that alignment.
    const F4 a{_mm_load_ps(&lanes[0].x)}, b{_mm_load_ps(&lanes[1].x)}, c{_mm_load_ps(&lanes[2].x)};
    const F4 d{_mm_load_ps(&lanes[3].x)};
    const F4 sphere_term = a * sx + b * sy + c * sz + d - sw;
    const F4 reach = math_lanes::vabs(a * xx + b * xy + c * xz) + math_lanes::vabs(a * yx + b * yy + c * yz) +
                     math_lanes::vabs(a * zx + b * zy + c * zz);
    const F4 box_term = a * cx + b * cy + c * cz + d - reach;
    const __m128 kept = _mm_and_ps(_mm_cmplt_ps(sphere_term.v, zero.v), _mm_cmplt_ps(box_term.v, zero.v));
    if (_mm_movemask_ps(kept) != 0xF) return false;
  }
  return true;
}

}  // namespace

// ---- Split plan ---------------------------------------------------------------------------------------

void rend_split_plan(u32 count, SplitPlan* plan, const RenderCamera* view, f32 n, f32 s, f32 far_distance, f32 lambda,
                     const f32* lengths) {
  const u32 wanted = count < 1 ? 1 : count > kMaxSplits ? kMaxSplits : count;
  std::memset(static_cast<void*>(plan), 0, sizeof(*plan));
  // The negated comparisons also send distances that are not numbers into this branch. It leaves
  // one excluded split covering the whole range, so occupancy finds no candidate and no shadow map
  // is drawn.
  if (!(n > kSplitGiven) || !(s > n + kSplitGiven)) {
    plan->split_count = 1;
    plan->records[0].split_flags = kSplitExcluded;
    plan->distances[0] = n;
    plan->distances[1] = far_distance;
  } else {
    const bool excluded = far_distance > s + kSplitGiven;
    const f32 g = excluded ? s : far_distance;
    const f32 nf = static_cast<f32>(wanted);
    // The uniform boundary grows by step and the logarithmic one by ratio. With n = 1, g = 16,
    // four splits and lambda 0.5, step is 3.75 and ratio 2: the blends 3.375, 6.25 and 10.125
    // round to 3, 6 and 10, so the splits are 1-3, 3-6, 6-10 and 10-16.
    const f32 ratio = math_powf(g / n, 1.0f / nf);
    const f32 step = (g - n) / nf;
    plan->distances[0] = n;
    f32 u = n;
    f32 l = n;
    for (u32 i = 1; i < wanted; ++i) {
      u += step;
      l *= ratio;
      // A given length is the split's own depth, counted from the previous boundary, not a
      // distance from the eye. An entry at or below kSplitGiven falls back to the computed blend
      // for that boundary alone.
      const f32 given = lengths != nullptr ? lengths[i - 1] : 0.0f;
      f32 h = given > kSplitGiven ? plan->distances[i - 1] + given : u + lambda * (l - u);
      h = n * math_rintf(h / n);
      // The first clamp leaves room for a depth of n in each later split and the second keeps the
      // inner boundaries rising by at least n. The second is applied last and wins when the two
      // disagree.
      h = minf(h, g - n * static_cast<f32>(wanted - i));
      h = maxf(h, plan->distances[i - 1] + n);
      plan->distances[i] = h;
    }
    plan->distances[wanted] = g;
    plan->split_count = static_cast<u8>(wanted);
    // The excluded split sits after the requested ones, so the plan needs room for one record and
    // one distance beyond kMaxSplits. With a shadow distance of 16 and a far distance of 100, four
    // requested splits become five, the last running from 16 to 100.
    if (excluded) {
      plan->records[wanted].split_flags = kSplitExcluded;
      plan->distances[wanted + 1] = far_distance;
      plan->split_count = static_cast<u8>(wanted + 1);
    }
  }
  Mat44 inverse{};
  math_mat44_inverse(&inverse, view->projection);
  for (u32 i = 0; i < plan->split_count; ++i) {
    SplitRecord& r = plan->records[i];
    r.caster_items = nullptr;
    r.caster_count = 0;
    // Minimum above maximum marks an empty caster range, so the first real caster replaces both
    // values.
    r.caster_min = kFar;
    r.caster_max = -kFar;
    // In view space the near plane is z - d and the far plane d - z, both positive inside the
    // split. Multiplying by the inverse projection gives planes that can be tested against
    // clip-space points.
    r.near_plane = row_times(Vec4{0, 0, 1, -plan->distances[i]}, inverse);
    r.far_plane = row_times(Vec4{0, 0, -1, plan->distances[i + 1]}, inverse);
  }
}

// ---- Light camera -------------------------------------------------------------------------------

void rend_split_fit_camera(const RenderCamera* slice, Vec4 size, RenderCamera* light, const Mat34& light_rotation,
                           f32 near_l, f32 far_l, bool sphere_mode) {
  FrustumPlanes view_planes;
  gfx_frustum_from_matrix(transpose(slice->projection), &view_planes);
  const f32 s = size.x;
  Mat34 rotation = light_rotation;
  f32 min_x, min_y, max_x, max_y;
  bool unusable = false;  // a corner that is not a number
  if (sphere_mode) {
    Vec4 c4[4];
    gfx_frustum_corners_split(view_planes.planes, c4);
    // The sphere is built in view space, so its radius depends on the slice's projection and not
    // on where the view stands or turns. The covered area therefore keeps its size, which the
    // texel snapping further down needs.
    const Vec4 sphere = math_sphere_circum4(c4[0], c4[1], c4[2], c4[3]);
    const Vec4 c = math_mat34_transform_point(slice->camera, sphere);
    // The map's x runs against the rotation's X axis, hence the minus sign. The box branch uses
    // the same sign, and the two must agree.
    const f32 x = -math_vec3_dot(math_mat34_column(rotation, 0), c);
    const f32 y = math_vec3_dot(math_mat34_column(rotation, 1), c);
    min_x = x - sphere.w;
    min_y = y - sphere.w;
    max_x = x + sphere.w;
    max_y = y + sphere.w;
  } else {
    Vec4 corners[8];
    gfx_frustum_corners(view_planes.planes, corners);
    const Vec4 e1 = math_mat34_transform_vector(slice->camera, normalize3(math_vec3_sub(corners[5], corners[4])));
    const Vec4 e2 = math_mat34_transform_vector(slice->camera, normalize3(math_vec3_sub(corners[6], corners[4])));
    // The light's Z direction is passed on with two slice edges in world space as hints for the
    // other axes, so the box can follow the slice's shape. The frame thus changes as the view
    // turns, and this result, not light_rotation, becomes the light camera's rotation.
    rotation = math_mat34_frame_z_hints(math_mat34_column(light_rotation, 2), e1, e2);
    const Vec4 ax = math_mat34_column(rotation, 0);
    const Vec4 ay = math_mat34_column(rotation, 1);
    min_x = min_y = kFar;
    max_x = max_y = -kFar;
    for (const Vec4& corner : corners) {
      const Vec4 p = math_mat34_transform_point(slice->camera, corner);
      const f32 x = -math_vec3_dot(ax, p);
      const f32 y = math_vec3_dot(ay, p);
      // minf and maxf keep their first argument when the second is not a number, so a bad corner
      // would leave no trace in the extents. The flag records it.
      if (std::isnan(x) || std::isnan(y)) unusable = true;
      min_x = minf(min_x, x);
      min_y = minf(min_y, y);
      max_x = maxf(max_x, x);
      max_y = maxf(max_y, y);
    }
  }
  // The rectangle is measured from the world origin and already holds the slice's position, so a
  // translation left in the rotation would be counted twice.
  for (Vec4& r : rotation.r) r.w = 0.0f;
  f32 offset_x = 0.0f;
  f32 offset_y = 0.0f;
  if (!sphere_mode) {
    const f32 ex = max_x - min_x;
    const f32 ey = max_y - min_y;
    const f32 extent = maxf(ex, ey);
    if (unusable || !(extent < kFar)) {
      // Slice corners that are not finite: an empty projection.
      min_x = min_y = max_x = max_y = s * 0.5f;
    } else {
      // Two texels' worth of the unwidened extent go on each side. For a 1024 map over 512 units a
      // texel is 0.5, the margin is 2 / 1024, and each side grows by 1 unit.
      const f32 margin = 2.0f / s;
      min_x -= ex * margin;
      max_x += ex * margin;
      min_y -= ey * margin;
      max_y += ey * margin;
    }
  }
  ProjectionParams p{1.0f, 1.0f, near_l, far_l, min_x, min_y, max_x, max_y, 1.0f, 0.0f, 0.0f};
  if (sphere_mode) {
    // The world origin on a whole texel, so the map does not shimmer as the
    // view moves by less than a texel.
    const Mat44 projection = gfx_projection_orthographic(p);
    const Mat44 vp = math_mat44_mul_mat34(projection, math_mat34_invert_ortho(rotation));
    // Clip space spans 2 across s texels, so half converts clip units to texels. With s = 1024 and
    // the origin at 0.3, ex is 153.6, the nearest whole texel is 154, and the offset is 0.4 * 2 /
    // 1024 = 0.00078125.
    const f32 half = s * 0.5f;
    const f32 ex = vp.r[0].w * half;
    const f32 ey = vp.r[1].w * half;
    offset_x = (std::floor(ex + 0.5f) - ex) * (2.0f / s);
    offset_y = (std::floor(ey + 0.5f) - ey) * (2.0f / s);
  }
  p.offset_x = offset_x;
  p.offset_y = offset_y;
  set_light_camera(light, rotation, p);
}

// Clip x from -1 to 1 becomes u from 0 to 1, and y is negated because v runs down. The half texel
// matches Direct3D 9's pixel centres: for a width of 1024, x = -1 gives u = 0.5 / 1024. The fourth
// row is dropped, which is exact only while w stays 1, as with an orthographic light.
void rend_split_tile_matrix(const Mat44& vp, f32 width, f32 height, Mat34* out) {
  out->r[0] = scale(vp.r[0], 0.5f);
  out->r[0].w += 0.5f + 0.5f / width;
  out->r[1] = scale(vp.r[1], -0.5f);
  out->r[1].w += 0.5f + 0.5f / height;
  out->r[2] = vp.r[2];
}

// ---- Occupancy ----------------------------------------------------------------------------------

void rend_split_occupancy(u32 count, SplitPlan* splits, DrawListSet* layers, const RenderCamera* view,
                          const f32* distances) {
  OccupancyQuery q;
  if (!rend_split_occupancy_query(count, splits, view, distances, &q)) return;
  rend_split_occupancy_layers(&q, layers);
  for (u32 i = 0; i < q.count; ++i) {
    // Bits are only added, so a stale kSplitRender would survive; the flags must come fresh from
    // rend_split_plan.
    if (((q.result >> i) & 1) != 0) splits->records[i].split_flags |= kSplitRender;
  }
}

// ---- Caster volume ------------------------------------------------------------------------------

u32 rend_split_caster_volume(const Vec4 slice_planes[6], const Mat34& light_rows, f32 extension,
                             Vec4 out_planes[kMaxCasterPlanes]) {
  Vec4 p[16];
  gfx_frustum_corners(slice_planes, p);
  const Vec4 z = Vec4{light_rows.r[2].x, light_rows.r[2].y, light_rows.r[2].z, 0.0f};
  Vec4 t[8];
  for (u32 k = 0; k < 8; ++k) {
    // Corners 8 to 15 are corners 0 to 7 moved against the light's Z, so flipping bit 3 of an
    // index switches between a corner and its moved copy. t holds the unmoved corners in light
    // space, for the facing test alone.
    p[k + 8] = math_vec3_sub(p[k], scale(z, extension));
    t[k] = Vec4{math_vec3_dot(light_rows.r[0], p[k]), math_vec3_dot(light_rows.r[1], p[k]), math_vec3_dot(light_rows.r[2], p[k]), 0.0f};
  }
  VolumeRecord rec[kMaxCasterPlanes];
  std::memcpy(rec, kBoxFaces, sizeof(kBoxFaces));
  for (u32 f = 0; f < 6; ++f) {
    VolumeRecord& r = rec[f];
    const Vec4 a = math_vec3_sub(t[r.corners[1]], t[r.corners[0]]);
    const Vec4 b = math_vec3_sub(t[r.corners[2]], t[r.corners[1]]);
    // The sign of the light-space normal's z tells which way a face looks. Faces with a positive
    // value move to the shifted copy and those with a negative value stay. A nearly edge-on face
    // runs along the light direction, so its plane bounds the stretched volume without moving.
    const f32 cz = a.x * b.y - a.y * b.x;
    if (cz < -kEdgeOn) {
      r.state = 0;
    } else if (cz > kEdgeOn) {
      r.state = 1;
      for (u8& c : r.corners) c = static_cast<u8>(c + 8);
    } else {
      r.state = 2;
    }
  }
  u32 n = 6;
  for (u32 f = 0; f < 6; ++f) {
    VolumeRecord& face = rec[f];
    if (face.state > 1) continue;
    for (u32 k = 0; k < 4; ++k) {
      const u8 g = face.neighbours[k];
      // Only an edge between a moved face and an unmoved one has opened into a gap. The index
      // check also skips kNoFace, and a bridge has state 2, so an edge already joined is not
      // joined again from its other side.
      if (g >= n || rec[g].state > 1 || rec[g].state == face.state) continue;
      const u8 a = face.corners[k];
      const u8 b = face.corners[(k + 1) & 3];
      u32 c = 0;
      while (c < 4 && rec[g].corners[c] != (b ^ 8)) ++c;
      if (c == 4 || n >= kMaxCasterPlanes) continue;
      rec[n] = VolumeRecord{2, {b, a, static_cast<u8>(a ^ 8), static_cast<u8>(b ^ 8)},
                            {static_cast<u8>(f), kNoFace, g, kNoFace}};
      face.neighbours[k] = static_cast<u8>(n);
      rec[g].neighbours[c] = static_cast<u8>(n);
      ++n;
    }
  }
  for (u32 k = 0; k < n; ++k) {
    const VolumeRecord& r = rec[k];
    const Vec4 p0 = p[r.corners[0]], p1 = p[r.corners[1]], p2 = p[r.corners[2]];
    // The first three corners in winding order fix the plane, so the order of corners in the
    // records decides which side counts as inside.
    const Vec4 normal = normalize3(cross3(math_vec3_sub(p1, p0), math_vec3_sub(p2, p1)));
    out_planes[k] = Vec4{normal.x, normal.y, normal.z, -math_vec3_dot(normal, p0)};
  }
  return n;
}

// ---- Caster lists -------------------------------------------------------------------------------

void rend_split_caster_lists(f32 extension, SplitPlan* splits, DrawListSet* layers, const RenderCamera* view,
                             const f32* distances, const Mat34& light_rotation, RenderCamera* light_cameras, u32 count,
                             u32 size, const CasterSet* sets, u32 set_count) {
  count = count < kSplitRecords ? count : kSplitRecords;
  bool any = false;
  for (u32 i = 0; i < count; ++i) any |= (splits->records[i].split_flags & kSplitRender) != 0;
  if (!any) return;

  // Collection, with the prepare callbacks seeing the shadow-caster pass.
  constexpr u32 kMaxSets = 2;
  set_count = set_count < kMaxSets ? set_count : kMaxSets;
  DrawItem* first[kMaxSets] = {};
  DrawItem* end[kMaxSets] = {};
  u8* const down_mark = mem_scratch_mark(&g_arena);
  PassBytes* pass = gfx_get_pass_state();
  const u8 pass_kind = pass->pass_kind;
  pass->pass_kind = 2;
  u64 demand = 0;
  bool refused = false;
  for (u32 k = 0; k < set_count; ++k) {
    const u32 n = sets[k].split_limit < count ? sets[k].split_limit : count;
    if (n == 0) continue;
    // This count sizes the buffer the collector fills, so it must never be lower than the number
    // of items collected for the same mask.
    const u32 items = gfx_layer_item_count(layers, sets[k].layer_mask);
    auto* out = static_cast<DrawItem*>(mem_scratch_try(&g_arena, static_cast<size_t>(items) * sizeof(DrawItem), 8));
    if (out == nullptr) {
      refused = true;
      break;
    }
    first[k] = end[k] = out;
    for (u32 l = 0; l < kDrawListLayers && l < layers->layer_count; ++l) {
      if (((sets[k].layer_mask >> l) & 1) != 0) end[k] = gfx_collect_flagged_items(&layers->layers[l], end[k]);
    }
    // Each set may be copied once into every split it serves. With 100 items for two splits and 30
    // for four, the demand is 200 + 120 = 320. The cast comes first so the product cannot wrap in
    // 32 bits.
    demand += static_cast<u64>(end[k] - first[k]) * n;
  }
  // A refused allocation leaves the loop by break rather than by returning, so the pass kind is
  // put back on that path too.
  pass->pass_kind = pass_kind;

  DrawItem* lists = nullptr;
  if (!refused && demand > 0) {
    lists = static_cast<DrawItem*>(mem_up_try(&g_arena, static_cast<size_t>(demand) * sizeof(DrawItem), 8));
  }
  if (lists == nullptr) {
    // Nothing collected, or no room: no split draws casters this frame.
    clear_render_bits(splits, count);
    mem_scratch_restore(&g_arena, down_mark);
    return;
  }

  Mat34 light_rows{};
  // The light's axes are the rotation's columns; laid out as rows, they let a dot product per row
  // take a world point into light space.
  for (u32 r = 0; r < 3; ++r) light_rows.r[r] = math_mat34_column(light_rotation, r);
  const Vec4 z = math_mat34_column(light_rotation, 2);
  const Vec4 eye = position(view);
  const f32 s = static_cast<f32>(size);
  DrawItem* write = lists;
  for (u32 i = 0; i < count; ++i) {
    SplitRecord& record = splits->records[i];
    if ((record.split_flags & kSplitRender) == 0) continue;
    // Splits 0 to 3 use bits 4 to 7 of the node's bounds and visibility bytes.
    const u8 bit = static_cast<u8>(16u << i);
    RenderCamera& light = light_cameras[i];
    RenderCamera slice;
    gfx_camera_set_depth_range(view, &slice, distances[i], distances[i + 1]);
    FrustumPlanes groups[4];
    const u32 group_count = caster_plane_groups(&light, &slice, light_rows, extension, groups);

    const f32 near_l = light.params.near_distance;
    const f32 far_l = light.params.far_distance;
    // Maps the light's depth range onto 15 bits, leaving bit 15 of the key for the small-caster
    // mark.
    const f32 k = 32767.0f / (far_l - near_l);
    // A sphere of radius r projects to an ellipse with half-axes r * |P00| * s / 2 and r * |P11| *
    // s / 2 texels, so its area is r * r times this value.
    const f32 quick = std::fabs(light.projection.r[0].x) * s * std::fabs(light.projection.r[1].y) * s * 0.7853982f;
    Mat44 vp_tex = light.view_projection;
    vp_tex.r[0] = scale(vp_tex.r[0], s * 0.5f);
    vp_tex.r[1] = scale(vp_tex.r[1], s * 0.5f);

    DrawItem* const list = write;
    f32 caster_min = kFar;
    f32 caster_max = -kFar;
    for (u32 set = 0; set < set_count; ++set) {
      if (sets[set].split_limit <= i) continue;
      for (const DrawItem* it = first[set]; it < end[set]; ++it) {
        if (it->node == 0) continue;
        const DrawNode* n = gfx_item_node<DrawNode>(*it);
        const Vec4 c = n->sphere;
        // A set bounds bit means this split's visibility bit already holds the answer, so the
        // plane test runs only for nodes without one.
        if ((n->bounds & bit) != 0) {
          if ((n->visibility & bit) == 0) continue;
        } else if (!caster_kept(groups, group_count, c, n->box)) {
          continue;
        }
        const f32 u = static_cast<f32>(n->head.depth);
        const f32 w = math_mat44_transform_point(vp_tex, Vec4{c.x, c.y, c.z, 1.0f}).w;
        const f32 rho = c.w / maxf(w, 1.0f / 1024.0f);
        bool small = rho * rho * u * quick < kSmallCasterArea;
        // The box estimate projects eight corners, so it runs only when the cheaper sphere
        // estimate has not already marked the caster small. Either estimate is enough to mark it.
        if (!small) small = projected_box_area(vp_tex, n->box) * u < kSmallCasterArea;
        const Vec4 d = math_vec3_sub(eye, c);
        // The key is the distance from the view's eye, rescaled by the light's range. With near
        // 100 and far 1100, k is 32.767 and a caster 600 away gets 16383; marked small it becomes
        // 0xBFFF, so small casters have higher keys than all others.
        const f32 key = k * std::sqrt(math_vec3_dot(d, d)) - k * near_l;
        const u16 depth = static_cast<u16>(key > 0.0f ? (key < 32767.0f ? key : 32767.0f) : 0.0f);
        DrawItem out = *it;
        out.flags = n->head.flags;
        out.depth_key = static_cast<u16>(depth | (small ? 0x8000u : 0u));
        *write++ = out;
        const f32 e = math_vec3_dot(z, c);
        caster_min = minf(caster_min, e - c.w);
        caster_max = maxf(caster_max, e + c.w);
      }
    }
    const u32 listed = static_cast<u32>(write - list);
    if (listed > 0) gfx_sort_draw_items(write, list, 2);
    record.caster_items = listed > 0 ? list : nullptr;
    record.caster_count = listed;
    record.caster_min = caster_min;
    record.caster_max = caster_max;
    if (listed == 0) {
      // Dropping the bit spares the split a shadow map with nothing in it, and its light camera
      // keeps the depth range it was fitted with.
      record.split_flags &= ~kSplitRender;
      continue;
    }
    // The light depth range narrowed to the casters actually listed.
    light.params.near_distance = maxf(caster_min, near_l);
    light.params.far_distance = minf(caster_max, far_l);
    // The range only shrinks, which spends the map's depth precision where casters are. The
    // light's matrices change here, so anything built from them, such as a tile matrix, has to be
    // computed afterwards.
    gfx_camera_update_matrices(&light);
  }
  // The lists were sized for the worst case; moving the upward cursor back to write returns the
  // unused tail while the records' caster_items pointers stay valid.
  mem_up_restore(&g_arena, reinterpret_cast<u8*>(write));
  mem_scratch_restore(&g_arena, down_mark);
}
