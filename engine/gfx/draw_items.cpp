// Collection, culling, sorting and dispatch of draw items.
#include "engine/gfx/draw_items.h"

#include <xmmintrin.h>

#include <cmath>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/sort.h"
#include "engine/core/sort_inline.h"
#include "engine/gfx/counters.h"
#include "engine/gfx/device.h"
#include "engine/gfx/state.h"

ShadowConstantBlock g_current_constant_block;

namespace {

const u8* g_layer_modes = nullptr;

constexpr f32 kPi = 3.14159265358979f;

// The plane terms of one box and sphere against a plane (a, b, c, d) that
// is positive outside: the sphere term p(centre) - radius and the smallest
// p over the eight corners, p(centre) - sum of |n . half-axis|.
struct PlaneTerms {
  f32 sphere;
  f32 box;
};

inline f32 dot3(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

inline Vec4 box_centre(const Mat34& m) { return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f}; }
inline Vec4 box_axis(const Mat34& m, u32 j) {
  const f32* r0 = &m.r[0].x;
  const f32* r1 = &m.r[1].x;
  const f32* r2 = &m.r[2].x;
  return Vec4{r0[j], r1[j], r2[j], 0.0f};
}

inline PlaneTerms plane_terms(Vec4 n, f32 d, const Mat34& box, Vec4 sphere) {
  const Vec4 c = box_centre(box);
  const f32 reach = std::fabs(dot3(n, box_axis(box, 0))) + std::fabs(dot3(n, box_axis(box, 1))) +
                    std::fabs(dot3(n, box_axis(box, 2)));
  return PlaneTerms{dot3(n, sphere) + d - sphere.w, dot3(n, c) + d - reach};
}

// Six planes positive outside, four to a group in lanes: all a, all b,
// all c, all d. The second group holds planes 4 and 5 twice (a plane
// tested twice gives the same answer).
struct OutsidePlanes {
  __m128 a[2], b[2], c[2], d[2];
};

OutsidePlanes outside_planes(const FrustumPlanes& f) {
  alignas(16) f32 lanes[4][8];
  for (u32 i = 0; i < 8; ++i) {
    const Vec4 q = f.planes[i < 6 ? i : i - 2];
    lanes[0][i] = -q.x;
    lanes[1][i] = -q.y;
    lanes[2][i] = -q.z;
    lanes[3][i] = -q.w;
  }
  OutsidePlanes o;
  for (u32 g = 0; g < 2; ++g) {
    o.a[g] = _mm_load_ps(&lanes[0][4 * g]);
    o.b[g] = _mm_load_ps(&lanes[1][4 * g]);
    o.c[g] = _mm_load_ps(&lanes[2][4 * g]);
    o.d[g] = _mm_load_ps(&lanes[3][4 * g]);
  }
  return o;
}

// dot3 of four planes with one vector, each lane summed as dot3 sums.
inline __m128 dot3_lanes(__m128 a, __m128 b, __m128 c, f32 x, f32 y, f32 z) {
  const __m128 s = _mm_add_ps(_mm_mul_ps(a, _mm_set1_ps(x)), _mm_mul_ps(b, _mm_set1_ps(y)));
  return _mm_add_ps(s, _mm_mul_ps(c, _mm_set1_ps(z)));
}

inline __m128 abs_lanes(__m128 v) { return _mm_andnot_ps(_mm_set1_ps(-0.0f), v); }

// Every term must be below 0: plane_terms for four planes a group, lane by
// lane in its order of operations. The sphere terms of both groups come
// first, as most nodes left out fail one of them; the first group with a
// term not below 0 decides.
bool kept_by(const OutsidePlanes& o, const Mat34& box, Vec4 sphere) {
  const __m128 zero = _mm_setzero_ps();
  const __m128 radius = _mm_set1_ps(sphere.w);
  for (u32 g = 0; g < 2; ++g) {
    const __m128 sphere_term =
        _mm_sub_ps(_mm_add_ps(dot3_lanes(o.a[g], o.b[g], o.c[g], sphere.x, sphere.y, sphere.z), o.d[g]), radius);
    if (_mm_movemask_ps(_mm_cmplt_ps(sphere_term, zero)) != 0xF) return false;
  }
  const f32* r0 = &box.r[0].x;
  const f32* r1 = &box.r[1].x;
  const f32* r2 = &box.r[2].x;
  for (u32 g = 0; g < 2; ++g) {
    const __m128 a = o.a[g], b = o.b[g], c = o.c[g];
    const __m128 reach = _mm_add_ps(_mm_add_ps(abs_lanes(dot3_lanes(a, b, c, r0[0], r1[0], r2[0])),
                                               abs_lanes(dot3_lanes(a, b, c, r0[1], r1[1], r2[1]))),
                                    abs_lanes(dot3_lanes(a, b, c, r0[2], r1[2], r2[2])));
    const __m128 box_term = _mm_sub_ps(_mm_add_ps(dot3_lanes(a, b, c, r0[3], r1[3], r2[3]), o.d[g]), reach);
    if (_mm_movemask_ps(_mm_cmplt_ps(box_term, zero)) != 0xF) return false;
  }
  return true;
}

struct Collector {
  OutsidePlanes planes;
  Vec4 position;  // the camera's
  Vec4 forward;   // the camera's view direction
  DepthKeyLine line;
  u16 priority;  // P
  bool reverse;
  bool large_mode;
  f32 area_factor;  // F
  Vec4 clip_w;      // the view-projection's w row
  Vec4 pixel_x;     // the pixel matrix's x and y rows
  Vec4 pixel_y;
  u32 select_mask;
  u32 select_value;
  u32 low_hash;  // (flags >> 3) & 1 is taken when the pass receives shadows
};

Collector collector_setup(const RenderCamera* camera, u32 mode, u32 width, u32 height, u32 mask, u32 value) {
  Collector c{};
  c.planes = outside_planes(camera->planes);
  c.position = Vec4{camera->camera.r[0].w, camera->camera.r[1].w, camera->camera.r[2].w, 1.0f};
  c.forward = Vec4{camera->camera.r[0].z, camera->camera.r[1].z, camera->camera.r[2].z, 0.0f};
  c.reverse = (mode & kCollectReverse) != 0;
  c.large_mode = (mode & kCollectLargeTest) != 0;
  c.line = gfx_depth_key_params(camera, c.reverse);
  c.priority = c.reverse ? 0 : 0x8000;
  const f32 w = static_cast<f32>(width);
  const f32 h = static_cast<f32>(height);
  c.area_factor = kPi / 4.0f * std::fabs(camera->projection.r[0].x) * w * std::fabs(camera->projection.r[1].y) * h;
  const Mat44& vp = camera->view_projection;
  c.clip_w = vp.r[3];
  c.pixel_x = Vec4{vp.r[0].x * w / 2, vp.r[0].y * w / 2, vp.r[0].z * w / 2, vp.r[0].w * w / 2};
  c.pixel_y = Vec4{vp.r[1].x * h / 2, vp.r[1].y * h / 2, vp.r[1].z * h / 2, vp.r[1].w * h / 2};
  c.select_mask = mask;
  c.select_value = value;
  c.low_hash = gfx_get_pass_state()->shadow_receive == 1 ? 1 : 0;
  return c;
}

inline f32 row_dot(Vec4 row, Vec4 p) { return row.x * p.x + row.y * p.y + row.z * p.z + row.w; }

// Newton-refined reciprocal, as the projection of the corners uses.
inline f32 reciprocal(f32 w) {
  const f32 r = 1.0f / w;
  return r * (2.0f - w * r);
}

// The large-object test: true when the node covers at least T pixels.
bool is_large(const Collector& c, const DrawNode* n) {
  const f32 s = static_cast<f32>(n->head.depth);
  const Vec4 centre{n->sphere.x, n->sphere.y, n->sphere.z, 1.0f};
  const f32 w = std::fmax(row_dot(c.clip_w, centre), 1.0f / 1024.0f);
  const f32 q = n->sphere.w / w;
  if (s * c.area_factor * q * q < static_cast<f32>(kLargeObjectThreshold)) return false;
  // The eight corners in pixels; corner k takes +axis j when bit j is set.
  const Vec4 bc = box_centre(n->box);
  const Vec4 a[3] = {box_axis(n->box, 0), box_axis(n->box, 1), box_axis(n->box, 2)};
  f32 px[8], py[8];
  for (u32 k = 0; k < 8; ++k) {
    Vec4 p = bc;
    for (u32 j = 0; j < 3; ++j) {
      const f32 sign = ((k >> j) & 1) != 0 ? 1.0f : -1.0f;
      p.x += sign * a[j].x;
      p.y += sign * a[j].y;
      p.z += sign * a[j].z;
    }
    const f32 r = reciprocal(row_dot(c.clip_w, p));
    px[k] = row_dot(c.pixel_x, p) * r;
    py[k] = row_dot(c.pixel_y, p) * r;
  }
  // Each face's quadrilateral in cyclic order over its two other axes; the
  // cross product of its diagonals is twice its area.
  f32 sum = 0.0f;
  for (u32 i = 0; i < 3; ++i) {
    const u32 j = (i + 1) % 3;
    const u32 k = (i + 2) % 3;
    for (u32 side = 0; side < 2; ++side) {
      const u32 base = side << i;
      const u32 q0 = base;
      const u32 q1 = base | (1u << j);
      const u32 q2 = base | (1u << j) | (1u << k);
      const u32 q3 = base | (1u << k);
      const f32 ux = px[q2] - px[q0], uy = py[q2] - py[q0];
      const f32 vx = px[q3] - px[q1], vy = py[q3] - py[q1];
      sum += std::fabs(ux * vy - uy * vx);
    }
  }
  return static_cast<f32>(kLargeObjectThreshold) <= s * 0.25f * sum;
}

// Steps 1 to 6 for one node: false when the node gives no item, else its
// depth key.
inline bool node_key(const Collector& c, DrawNodeHead* head, u16* key) {
  if ((head->flags & c.select_mask) != c.select_value) return false;
  if ((head->flags & kNodeFixedDepth) != 0) {
    const u32 e = c.reverse ? 255u - head->depth : head->depth;
    *key = static_cast<u16>((e << 7) | (e >> 1) | c.priority);
    return true;
  }
  const auto* n = reinterpret_cast<const DrawNode*>(head);
  if ((n->bounds & kBoundsNone) != 0) {
    if ((n->visibility & kVisibleUnbounded) == 0) return false;
  } else if (!kept_by(c.planes, n->box, n->sphere)) {
    return false;
  }
  bool large = false;
  if (c.large_mode && (head->flags & 6) == 6) large = is_large(c, n);
  const f32 dx = c.position.x - n->sphere.x;
  const f32 dy = c.position.y - n->sphere.y;
  const f32 dz = c.position.z - n->sphere.z;
  f32 d = std::sqrt(dx * dx + dy * dy + dz * dz) * c.line.scale + c.line.bias;
  d = std::fmin(std::fmax(d, 0.0f), 32767.0f);
  *key = static_cast<u16>(static_cast<u32>(d) | (large ? 0u : c.priority));
  return true;
}

inline void emit(DrawItem* out, u32 ref, const DrawNodeHead* head, u32 bin, u16 key, u32 selector, u32 low_hash) {
  out->node = ref;
  out->command = (selector << kCommandSplitShift) | (u32{head->order} << kCommandOrderShift) | (bin << 8);
  out->depth_key = key;
  out->flags = head->flags;
  out->state_key = 0;
  out->hash_key = low_hash;
}

// The prepare callback of the bin's type over its items; the count kept.
u32 prepare_bin(const RenderItemType* type, u32 bin, DrawItem* first, u32 n) {
  if (n == 0) return 0;
  if (type->prepare == nullptr) return n;
  const u32 kept = type->prepare(bin, first, n);
  return kept < n ? kept : n;
}

// Whether a split's near and far boundary planes leave the node in it.
bool in_split(const Collector& c, const DrawNode* n, f32 t_near, f32 t_far) {
  const f32 base = dot3(c.forward, c.position);
  // Near: outside when s < t_near; far: outside when s > t_far.
  const Vec4 back{-c.forward.x, -c.forward.y, -c.forward.z, 0.0f};
  const PlaneTerms a = plane_terms(back, base + t_near, n->box, n->sphere);
  const PlaneTerms b = plane_terms(c.forward, -base - t_far, n->box, n->sphere);
  return (a.sphere < 0.0f) & (a.box < 0.0f) & (b.sphere < 0.0f) & (b.box < 0.0f);
}

}  // namespace

DepthKeyLine gfx_depth_key_params(const RenderCamera* camera, bool reverse) {
  const f32 near_distance = camera->params.near_distance;
  const f32 far_distance = camera->params.far_distance;
  const f32 c = 32767.0f / (far_distance - near_distance);
  return reverse ? DepthKeyLine{-c, c * far_distance} : DepthKeyLine{c, -c * near_distance};
}

DrawItem* gfx_collect_draw_items(const RenderCamera* camera, DrawItem* out, u16* flags_result, DrawListLayer* layer,
                                 u32 mode, u32 width, u32 height, u32 select_mask, u32 select_value) {
  if (layer == nullptr || layer->total == 0) return out;
  const Collector c = collector_setup(camera, mode, width, height, select_mask, select_value);
  const DrawItem* const start = out;
  u16 flags = 0;
  for (u32 b = 0; b < kDrawBins; ++b) {
    const RenderItemType* type = gfx_item_type_at(b);
    if (type == nullptr) continue;
    DrawItem* first = out;
    for (u32 ref = layer->bins[b].head; ref != 0;) {
      DrawNodeHead* head = gfx_node_at(ref);
      u16 key = 0;
      if (node_key(c, head, &key)) {
        emit(out++, ref, head, b, key, 0, c.low_hash & ((head->flags >> 3) & 1));
        flags = static_cast<u16>(flags | head->flags);
      }
      ref = head->next;
    }
    out = first + prepare_bin(type, b, first, static_cast<u32>(out - first));
  }
  if (flags_result != nullptr) *flags_result = flags;
  g_render_counters.items_collected += static_cast<u64>(out - start);
  return out;
}

DrawItem* gfx_collect_draw_items_planar(const RenderCamera* camera, DrawItem* out, DrawListLayer* layer, u32 mode,
                                        u32 width, u32 height, const SplitPlan* splits, const ShadowReceive* receive,
                                        u32 select_mask, u32 select_value) {
  if (layer == nullptr || layer->total == 0) return out;
  const Collector c = collector_setup(camera, mode, width, height, select_mask, select_value);
  const DrawItem* const start = out;
  const u32 count =
      splits != nullptr ? (splits->split_count < kSplitRecords ? splits->split_count : kSplitRecords) : 0;
  const bool only_casting = (select_mask & select_value & 8) != 0;
  for (u32 b = 0; b < kDrawBins; ++b) {
    const RenderItemType* type = gfx_item_type_at(b);
    if (type == nullptr) continue;
    DrawItem* first = out;
    for (u32 ref = layer->bins[b].head; ref != 0;) {
      DrawNodeHead* head = gfx_node_at(ref);
      const u32 next = head->next;
      u16 key = 0;
      if (!node_key(c, head, &key)) {
        ref = next;
        continue;
      }
      if ((head->flags & kNodeReceiver) == 0 || (head->flags & kNodeFixedDepth) != 0) {
        emit(out++, ref, head, b, key, kSplitNone, 0);
        ref = next;
        continue;
      }
      const auto* n = reinterpret_cast<const DrawNode*>(head);
      const bool unbounded = (n->bounds & kBoundsNone) != 0;
      const f32 s = dot3(c.forward, n->sphere) - dot3(c.forward, c.position);
      const f32 r = n->sphere.w;
      for (u32 k = 0; k < count; ++k) {
        if (only_casting && (splits->records[k].split_flags & kSplitRender) == 0) continue;
        const f32 t0 = splits->distances[k];
        const f32 t1 = splits->distances[k + 1];
        if (!unbounded && s + r < t0) break;
        if (!unbounded && !in_split(c, n, t0, t1)) continue;
        const u32 near_plane = (!unbounded && k > 0 && s - r < t0) ? 1 : 0;
        const u32 far_plane = (!unbounded && k + 1 < count && t1 < s + r) ? 1 : 0;
        const u32 present =
            receive != nullptr && k < receive->split_count && k < kShadowBlocks && receive->blocks[k].binding != nullptr
                ? 1
                : 0;
        emit(out++, ref, head, b, key, (k << 2) | (far_plane << 1) | near_plane, present);
      }
      ref = next;
    }
    out = first + prepare_bin(type, b, first, static_cast<u32>(out - first));
  }
  g_render_counters.items_collected += static_cast<u64>(out - start);
  return out;
}

DrawItem* gfx_collect_flagged_items(DrawListLayer* layer, DrawItem* out) {
  if (layer == nullptr || layer->total == 0) return out;
  const DrawItem* const start = out;
  for (u32 b = 0; b < kDrawBins; ++b) {
    const RenderItemType* type = gfx_item_type_at(b);
    if (type == nullptr) continue;
    DrawItem* first = out;
    for (u32 ref = layer->bins[b].head; ref != 0;) {
      DrawNodeHead* head = gfx_node_at(ref);
      if ((head->flags & 0x11) == 0x10) emit(out++, ref, head, b, 0, 0, 0);
      ref = head->next;
    }
    out = first + prepare_bin(type, b, first, static_cast<u32>(out - first));
  }
  g_render_counters.items_collected += static_cast<u64>(out - start);
  return out;
}

// ---- Sorting -------------------------------------------------------------------------------------

namespace {

// The grouping sort's record: the three keys and the item's index, which
// is kept whole beside them so any number of items sorts.
struct GroupKeys {
  u64 k1;
  u64 k2;
  u64 k3;
  u32 index;
  u32 unused;
};

struct GroupRecord {
  u64 k1;
  u64 k2;
  u32 first;  // position of its first member among the sorted keys
  u32 count;
};

// Both orders tell every two records apart (the keys' index, the groups'
// first position), so the sort leaves the one ordered array. Compared
// inline and without branches: many items share their first keys, and a
// branch per field would be a guess per comparison.
template <class T>
bool lexically_after(T a1, T b1, u64 a2, u64 b2, u64 a3, u64 b3, u32 a4, u32 b4) {
  return (a1 > b1) | ((a1 == b1) & ((a2 > b2) | ((a2 == b2) & ((a3 > b3) | ((a3 == b3) & (a4 > b4))))));
}

bool keys_after(const GroupKeys& a, const GroupKeys& b) {
  return lexically_after(a.k1, b.k1, a.k2, b.k2, a.k3, b.k3, a.index, b.index);
}

bool groups_after(const GroupRecord& a, const GroupRecord& b) {
  return lexically_after(a.k1, b.k1, a.k2, b.k2, u64{a.first}, u64{b.first}, a.count, b.count);
}

constexpr u64 kGroupDepthField = u64{0x7FFF} << 24;

void sort_grouped(DrawItem* first, u32 n, u32 mode) {
  UpwardScope scope;
  auto* keys = static_cast<GroupKeys*>(mem_up_try(&g_arena, sizeof(GroupKeys) * n, 8));
  auto* groups = static_cast<GroupRecord*>(mem_up_try(&g_arena, sizeof(GroupRecord) * n, 8));
  auto* copy = static_cast<DrawItem*>(mem_up_try(&g_arena, sizeof(DrawItem) * n, 8));
  if (keys == nullptr || groups == nullptr || copy == nullptr) {
    // Without room for the groups the items still come out in key order.
    sort_rec24_four_keys(first + n, first);
    return;
  }
  const bool by_depth = (mode & kCollectGroupDepth) != 0;
  for (u32 i = 0; i < n; ++i) {
    const DrawItem& it = first[i];
    const u64 d = it.depth_key & 0x7FFFu;
    const u64 l = (it.depth_key >> 15) & 1u;
    const u64 x = by_depth ? d : 0;
    const u64 y = by_depth ? 0 : l;
    const u64 z = by_depth ? 0 : d;
    keys[i].k1 = (u64{it.command >> 15} << 40) | (x << 24) | (y << 16) | (it.command & kCommandRunMask);
    keys[i].k2 = it.hash_key;
    keys[i].k3 = (z << 48) | (u64{it.state_key} << 16);
    keys[i].index = i;
    keys[i].unused = 0;
  }
  sort_inline(keys, keys + n, [](const GroupKeys& a, const GroupKeys& b) { return keys_after(a, b); });
  u32 group_count = 0;
  u64 sum = 0;
  auto close_group = [&]() {
    GroupRecord& g = groups[group_count - 1];
    const u64 mean = (sum + g.count / 2) / g.count;
    g.k1 = (g.k1 & ~kGroupDepthField) | ((mean & 0x7FFF) << 24);
  };
  for (u32 i = 0; i < n; ++i) {
    const GroupKeys& k = keys[i];
    const bool joins = ((k.k1 >> 16) & 1) != 0 && group_count > 0 &&
                       (k.k1 & ~kGroupDepthField) == (groups[group_count - 1].k1 & ~kGroupDepthField) &&
                       k.k2 == groups[group_count - 1].k2;
    const u64 d = first[k.index].depth_key & 0x7FFFu;
    if (joins) {
      ++groups[group_count - 1].count;
      sum += d;
      continue;
    }
    if (group_count > 0) close_group();
    groups[group_count++] = GroupRecord{k.k1, k.k2, i, 1};
    sum = d;
  }
  if (group_count > 0) close_group();
  sort_inline(groups, groups + group_count,
              [](const GroupRecord& a, const GroupRecord& b) { return groups_after(a, b); });
  std::memcpy(static_cast<void*>(copy), first, sizeof(DrawItem) * n);
  DrawItem* out = first;
  for (u32 g = 0; g < group_count; ++g) {
    for (u32 m = 0; m < groups[g].count; ++m) *out++ = copy[keys[groups[g].first + m].index];
  }
}

}  // namespace

void gfx_sort_draw_items(DrawItem* end, DrawItem* first, u32 mode) {
  if (end <= first) return;
  if ((mode & (kCollectGroupDepth | kCollectGroupMean)) == 0) {
    sort_rec24_four_keys(end, first);
    return;
  }
  sort_grouped(first, static_cast<u32>(end - first), mode);
}

// ---- Dispatch ------------------------------------------------------------------------------------

namespace {

// The type's draw callback for a run, or null (the run is counted as
// skipped).
ItemDrawFn run_callback(u32 word, u32 run) {
  const RenderItemType* type = gfx_item_type_at((word >> kCommandTypeShift) & 0x7F);
  const u32 index = word & 0xFF;
  ItemDrawFn fn = nullptr;
  if (type != nullptr && type->draw != nullptr && index < type->draw_count) fn = type->draw[index];
  if (fn == nullptr) g_render_counters.items_skipped += run;
  return fn;
}

}  // namespace

void gfx_dispatch_draw_items(DrawItem* first, DrawItem* end) {
  for (DrawItem* run = first; run < end;) {
    const u32 key = run->command & kCommandRunMask;
    DrawItem* stop = run + 1;
    while (stop < end && (stop->command & kCommandRunMask) == key) ++stop;
    const u32 n = static_cast<u32>(stop - run);
    if (ItemDrawFn fn = run_callback(run->command, n)) {
      ++g_render_counters.dispatch_runs;
      fn((run->command >> kCommandTypeShift) & 0x7F, run->command & 0xFF, run, n);
    }
    run = stop;
  }
}

void gfx_draw_items_with_blocks(DrawItem* first, const SplitPlan* splits, const ShadowReceive* receive,
                                DrawItem* end) {
  IDirect3DDevice9* d = g_gfx.device;
  PassBytes* pass = gfx_get_pass_state();
  u32 previous = kSplitNone;
  for (DrawItem* run = first; run < end;) {
    const u32 word = run->command;
    DrawItem* stop = run + 1;
    while (stop < end && stop->command == word) ++stop;
    const u32 n = static_cast<u32>(stop - run);
    const u32 sel = (word >> kCommandSplitShift) & 0xFF;
    const u32 e = sel >> 2;
    if (e != 4 && receive != nullptr && e < receive->split_count && e < kShadowBlocks &&
        receive->blocks[e].binding != nullptr) {
      g_current_constant_block = receive->blocks[e];
      pass->constant_block = &g_current_constant_block;
    } else {
      pass->constant_block = nullptr;
    }
    if (sel != previous && d != nullptr) {
      d->SetRenderState(D3DRS_CLIPPLANEENABLE, sel & 3);
      // The excluded split beyond the shadow distance (split 4) has no
      // block but is still clipped by its planes.
      if (splits != nullptr && e < kSplitRecords) {
        if ((sel & 1) != 0) d->SetClipPlane(0, &splits->records[e].near_plane.x);
        if ((sel & 2) != 0) d->SetClipPlane(1, &splits->records[e].far_plane.x);
      }
    }
    previous = sel;
    if (ItemDrawFn fn = run_callback(word, n)) {
      ++g_render_counters.dispatch_runs;
      fn((word >> kCommandTypeShift) & 0x7F, word & 0xFF, run, n);
    }
    run = stop;
  }
  pass->constant_block = nullptr;
  if (d != nullptr) d->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

// ---- Layer lists ---------------------------------------------------------------------------------

void gfx_set_layer_modes(const u8* modes) { g_layer_modes = modes; }

DrawItem* gfx_build_layer_lists(DrawListSet* set, DrawItem* out, u64 mask, const RenderCamera* camera, u32 width,
                                u32 height) {
  for (u32 l = 0; l < set->layer_count && l < kDrawListLayers; ++l) {
    if (((mask >> l) & 1) == 0) continue;
    const u32 mode = g_layer_modes != nullptr ? g_layer_modes[l] : 0;
    DrawItem* first = out;
    out = gfx_collect_draw_items(camera, out, nullptr, &set->layers[l], mode, width, height, kNodeColour,
                                 kNodeColour);
    gfx_sort_draw_items(out, first, mode);
  }
  return out;
}

// ---- Culling routines ---------------------------------------------------------------------------

bool gfx_box_in_frustum(const Mat34& box, Vec4 sphere, const FrustumPlanes& planes) {
  return kept_by(outside_planes(planes), box, sphere);
}

void gfx_aabb_transform(const Mat34& m, CentreBox* out, const CentreBox& box) {
  const Vec4 c = box.centre;
  const Vec4 h = box.half;
  Vec4 rc{}, rh{};
  f32* oc = &rc.x;
  f32* oh = &rh.x;
  for (u32 i = 0; i < 3; ++i) {
    const Vec4 r = m.r[i];
    oc[i] = r.x * c.x + r.y * c.y + r.z * c.z + r.w;
    oh[i] = std::fabs(r.x) * h.x + std::fabs(r.y) * h.y + std::fabs(r.z) * h.z;
  }
  rc.w = c.w;
  rh.w = h.w;
  out->centre = rc;
  out->half = rh;
}
