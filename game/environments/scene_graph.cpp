/*
 * Turns a scene's node table, animation clip, model links, particles, lights, beams and quads into
 * one SceneGraph, then poses, lights and draws it for a given time. Creation checks the sources,
 * takes the arrays from the global arena and derives the frame-image layout that the scene file
 * has to match. An update seeks the frame image and runs curve values into local matrices and
 * those into world matrices, from which lights, quads and camera follow. Drawing shows the pose
 * the last update left and reads the image bytes to decide which instances, particles and point
 * lights are submitted. A null world pointer marks a graph that failed or was released, and
 * update, reset, sampling and drawing return early on it.
 */
#include "game/environments/scene_graph.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "engine/anim/anim.h"
#include "engine/anim/camera.h"
#include "engine/anim/curves.h"
#include "engine/batches/batch_lights.h"
#include "engine/batches/lit_batch.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/rotation.h"
#include "engine/core/sort.h"
#include "engine/gfx/draw_items.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "engine/render/screen_effects.h"
#include "engine/render/volumes.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_lights.h"

ScenePointLightList g_scene_point_lights = {100.0f, -3.0f, 1.0f, 1.0f / 256.0f, 3};
SceneGraphRunCounts g_scene_graph_counts = {};

namespace {

// Used for two comparisons in scene_graph_update: how far the time may drift and still count as
// unchanged, and how far the blend may lie from 1 and still count as unblended.
constexpr f32 kGraphTimeEpsilon = 1.0f / 65536.0f;
constexpr u32 kGraphLitLayer = 127;
constexpr u8 kGraphLitPass = 6;
// A record whose byte9 is 30 or more belongs to no variant slot and is drawn for every instance of
// its link; lower values name the slot.
constexpr u32 kGraphSlotLimit = 30;
// Bytes per light in the frame image. It enters the image size through scene_image_layout, so
// changing it makes existing scene files fail the size check.
constexpr u32 kGraphLightStride = 1;
constexpr u32 kGraphBeamSeed = 0xdf68e61u;
constexpr u32 kVariantOffsets[3] = {1285438434u, 437686853u, 1706038883u};

Vec4 graph_cross(Vec4 a, Vec4 b) {
  return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}

// Rows of a rotation from its three columns, with a translation.
Mat34 graph_from_columns(Vec4 x, Vec4 y, Vec4 z, Vec4 t) {
  Mat34 m{};
  m.r[0] = Vec4{x.x, y.x, z.x, t.x};
  m.r[1] = Vec4{x.y, y.y, z.y, t.y};
  m.r[2] = Vec4{x.z, y.z, z.z, t.z};
  return m;
}

Mat34 graph_translation(Vec4 t) { return math_mat34_from_translation(Vec4{t.x, t.y, t.z, 0.0f}); }

// Rz · Ry · Rx: x turns first.
Mat34 graph_rotation_xyz(f32 rx, f32 ry, f32 rz) {
  const f32 cx = std::cos(rx), sx = std::sin(rx), cy = std::cos(ry), sy = std::sin(ry), cz = std::cos(rz),
            sz = std::sin(rz);
  Mat34 m{};
  m.r[0] = Vec4{cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx, 0.0f};
  m.r[1] = Vec4{sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx, 0.0f};
  m.r[2] = Vec4{-sy, cy * sx, cy * cx, 0.0f};
  return m;
}

// Expects a unit quaternion and does not normalise. scene_channel_decode rebuilds w from the
// stored x, y and z for this reason.
Mat34 graph_quaternion(Vec4 q) {
  const f32 x = q.x, y = q.y, z = q.z, w = q.w;
  Mat34 m{};
  m.r[0] = Vec4{1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), 0.0f};
  m.r[1] = Vec4{2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w), 0.0f};
  m.r[2] = Vec4{2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y), 0.0f};
  return m;
}

// Copied with memcpy because the record is a plain byte stream: a cast pointer would need an
// aligned address and would break the aliasing rules.
f32 graph_read_f32(const u8* p) {
  f32 v;
  std::memcpy(&v, p, 4);
  return v;
}
u16 graph_read_u16(const u8* p) {
  u16 v;
  std::memcpy(&v, p, 2);
  return v;
}

// The point and the direction of a path at fraction x of its length.
Vec4 graph_path_point(const SplineTrack& track, f32 x, Vec4* tangent) {
  // The fraction is clamped to 0..1, then turned into a distance using the last entry of lengths
  // as the total, so lengths must hold segments + 1 entries. The lookup finds the segment by
  // distance, while math_spline_eval gives the curve parameter, which keeps x proportional to the
  // distance travelled and not to the knots.
  const f32 f = x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x;
  const f32* lengths = track.lengths;
  const f32 d = f * lengths[track.segments];
  const u32 s = math_grid_lookup(lengths, lengths + track.segments + 1, d, track.length_grid, track.length_cells,
                                 track.length_scale);
  const f32 t = math_spline_eval(track, f);
  return math_curve_eval(t, 1.0f, track.knots, s, track.kind, track.points, track.dims, tangent);
}

// The channels of every record at the given curve values into `local`
// (which holds the rest pose for the nodes no record writes).
void graph_eval_into(const SceneGraph* g, const f32* curves, Mat34* local, u32* orders) {
  // Walks variable-length records, so the layout of each one gives the address of the next. There
  // are no bounds checks here: the clip must have passed scene_graph_check_clip. Nodes without a
  // record keep whatever `local` held on entry.
  const SceneClipSource* clip = g->clip;
  if (clip == nullptr) return;
  const u8* at = clip->records;
  for (u32 r = 0; r < clip->record_count; ++r) {
    SceneChannelRecord head;
    std::memcpy(&head, at, sizeof(head));
    const SceneChannelLayout layout = scene_channel_layout(head.codes, head.flags);
    SceneChannelValues v;
    scene_channel_decode(at, curves, &v);
    // Only the count of records with a rotation order is kept. graph_pose_at passes no counter, so
    // its extra evaluations do not inflate the graph's tally.
    if (head.rotation_order != 0 && orders != nullptr) ++*orders;
    Mat34 m = scene_channel_local(v);
    if ((head.flags & kChannelFlagPath) != 0) {
      // The path index is the u16 directly after the curve indices. scene_channel_layout makes
      // room for it when flag bit 0 is set, which is why the floats start later in such records.
      const u16 binding = graph_read_u16(at + sizeof(head) + 2 * layout.curves);
      const SceneMotionPath& path = clip->paths[binding];
      v.path_value = curves[path.curve];
      Vec4 tangent{};
      const Vec4 p = graph_path_point(path.track, v.path_value, &tangent);
      if ((head.flags & kChannelFlagNoOrient) == 0) {
        // Forward along the path, up from the node's rest pose.
        const Mat34& rest = g->nodes.rest[head.node];
        Vec4 up = math_mat34_column(rest, 1);
        Vec4 x{};
        // A path point with no usable tangent falls back to the x axis, so a stretch of zero
        // length does not put invalid numbers into the matrix.
        if (!math_vec3_normalize(&x, tangent)) x = Vec4{1.0f, 0.0f, 0.0f, 0.0f};
        Vec4 z{};
        // The cross product vanishes when the path runs along the node's up vector, hence the
        // second fallback. y is then taken from z and x, so it is square to both, and the up
        // vector only steers the roll.
        if (!math_vec3_normalize(&z, graph_cross(x, up))) z = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
        const Vec4 y = graph_cross(z, x);
        const Mat34 orient = graph_from_columns(x, y, z, Vec4{});
        // The record's own translation is cleared before the turn, leaving its rotation, scale and
        // shear to act inside the path's frame. Otherwise the offset would be swung round by the
        // path direction.
        m = math_mat34_mul(orient, math_mat34_set_translation(m, Vec4{0.0f, 0.0f, 0.0f, 0.0f}));
      }
      // The path point replaces the translation whether or not the node was oriented, so translate
      // channels have no effect on a path record.
      m = math_mat34_set_translation(m, Vec4{p.x, p.y, p.z, 0.0f});
    }
    local[head.node] = m;
    at += layout.bytes;
  }
}

// Locals, then world matrices, at time t into `world`, in scratch.
void graph_pose_at(const SceneGraph* g, f64 t, Mat34* world) {
  // Poses the nodes at another time without touching the graph: curve values, locals and a freshly
  // initialised curve state all live in scratch, so the graph's own state keeps its place for the
  // next update. When scratch runs out, the graph's current world matrices are copied instead and
  // the caller still gets a full array.
  ScratchScope keep;
  const u32 n = g->nodes.count;
  auto* local = static_cast<Mat34*>(mem_scratch_try(&g_arena, sizeof(Mat34) * u64{n}, 16));
  auto* curves = static_cast<f32*>(mem_scratch_try(&g_arena, 4 * u64{g->curve_value_count} + 4, 16));
  const u32 state_bytes = g->clip != nullptr ? anim_curve_state_size(g->clip->curves) : 0;
  void* state = mem_scratch_try(&g_arena, state_bytes + 16u, 16);
  if (local == nullptr || curves == nullptr || state == nullptr) {
    std::memcpy(static_cast<void*>(world), g->world, sizeof(Mat34) * u64{n});
    return;
  }
  // Starting from the graph's locals gives nodes without a record their rest pose, since
  // scene_graph_create put it there and evaluation writes only the recorded nodes.
  std::memcpy(static_cast<void*>(local), g->local, sizeof(Mat34) * u64{n});
  if (g->clip != nullptr) {
    anim_curve_state_init(g->clip->curves, state);
    anim_eval_channel_blocks(g->clip->curves, curves, state, static_cast<f32>(t));
    graph_eval_into(g, curves, local, nullptr);
  }
  math_bones_to_world(local, world, g->nodes.parents, n);
}

// Without an image the byte reads as 0, which means hidden or off to the callers.
u8 graph_image_byte(const u8* image, u32 at) { return image != nullptr ? image[at] : 0; }

}  // namespace

// ---- Channel records ---------------------------------------------------------------------------

SceneChannelLayout scene_channel_layout(u32 codes, u8 flags) {
  // A record is an 8-byte head, the u16 indices, padding to a multiple of 4, the floats, then
  // vectors of 12 bytes. With two curves and a path index there are three u16: 3 * 2 + 11 = 17,
  // rounded down to 16. Two floats put the vectors at 24, and one vector ends the record at 36.
  // Decoder, checker and walkers share this function, so they agree on the size.
  const MaskFieldCounts c = anim_mask_field_counts(codes);
  SceneChannelLayout l{};
  l.curves = c.a;
  l.floats = c.b;
  l.vectors = c.c;
  l.floats_at = (((flags & 1u) + c.a) * 2 + 11) & ~3u;
  l.vectors_at = l.floats_at + 4 * c.b;
  l.bytes = l.vectors_at + 12 * c.c;
  return l;
}

// Fills in all channels of one record, with defaults for those it does not store. The curve array
// must already hold the values for the wanted time, and the indices must have been checked.
void scene_channel_decode(const u8* record, const f32* curves, SceneChannelValues* out) {
  SceneChannelRecord head;
  std::memcpy(&head, record, sizeof(head));
  const SceneChannelLayout l = scene_channel_layout(head.codes, head.flags);
  u32 curve = 0;
  u32 inline_float = 0;
  for (u32 ch = 0; ch < kSceneChannels; ++ch) {
    const u32 code = scene_channel_code(head.codes, ch);
    // A code of 0 leaves the default: 1 for the three scale channels, so that an unwritten scale
    // does not collapse the node, and 0 for the others.
    f32 v = ch < 3 ? 1.0f : 0.0f;
    if (code >= 2) v = curves[graph_read_u16(record + 8 + 2 * curve++)];
    if (code == 1) v = graph_read_f32(record + l.floats_at + 4 * inline_float);
    // An odd code means a float is stored. With code 3 the value comes from the curve, yet the
    // stored float still has to be stepped over, or each later inline channel would read its
    // neighbour's value.
    if ((code & 1u) != 0) ++inline_float;
    out->scalar[ch] = v;
  }
  u32 stored = 0;
  for (u32 k = 0; k < kSceneVectors; ++k) {
    const u32 code = scene_vector_code(head.codes, k);
    Vec4 v{};
    if ((code & 1u) != 0) {
      const u8* p = record + l.vectors_at + 12 * stored++;
      v = Vec4{graph_read_f32(p), graph_read_f32(p + 4), graph_read_f32(p + 8), 0.0f};
    }
    if (k == 2) {
      // Vector 2 is a quaternion stored without w, which is rebuilt as the non-negative root: (0,
      // 0.6, 0) leaves 1 - 0.36 = 0.64 and gives w = 0.8. Rounding can push the sum above 1, so a
      // remainder of 0 or less gives w = 0 and not the root of a negative number. Code 0 gives the
      // identity.
      const f32 r = 1.0f - v.x * v.x - v.y * v.y - v.z * v.z;
      v.w = code != 0 && r > 0.0f ? std::sqrt(r) : (code != 0 ? 0.0f : 1.0f);
    }
    // With a code of 2 or more, vector 0 is taken off here because scene_channel_local adds it
    // back in its last translation, so the stored vector counts as it stands. This needs vector 0
    // to be decoded before vector 3, as the loop order ensures.
    if (k == 3 && code >= 2) v = Vec4{v.x - out->vector[0].x, v.y - out->vector[0].y, v.z - out->vector[0].z, 0.0f};
    out->vector[k] = v;
  }
  // Set by graph_eval_into for records that follow a path; it plays no part in
  // scene_channel_local.
  out->path_value = 0.0f;
}

// Ours: T(translate + V3 + V0) · Q(V2) · R · T(-V0) · T(V1) · Shear ·
// Scale · T(-V1): scale and shear about the scale pivot V1, the rotation
// and the V2 orientation about the rotate pivot V0, V3 the pivot's own
// offset.
Mat34 scene_channel_local(const SceneChannelValues& v) {
  // The product is built from the right, each new factor multiplied on the left, so the order of
  // these statements is the order in which a point is moved.
  const f32* s = v.scalar;
  Mat34 scale{};
  // The off-diagonal terms carry the row's scale as well: with s[0] = 2 and s[9] = 0.5 the row
  // starts 2, 1, so the point (0, 1, 0) lands at x = 1.
  scale.r[0] = Vec4{s[0], s[0] * s[9], s[0] * s[10], 0.0f};
  scale.r[1] = Vec4{0.0f, s[1], s[1] * s[11], 0.0f};
  scale.r[2] = Vec4{0.0f, 0.0f, s[2], 0.0f};
  const Vec4 v0 = v.vector[0], v1 = v.vector[1], v3 = v.vector[3];
  Mat34 m = math_mat34_mul(scale, graph_translation(Vec4{-v1.x, -v1.y, -v1.z, 0.0f}));
  // Two neighbouring translations folded into one: back from the scale pivot and on to the rotate
  // pivot, V1 - V0. The last translation below likewise folds the move back from V0 with V3 and
  // the translate channels.
  m = math_mat34_mul(graph_translation(Vec4{v1.x - v0.x, v1.y - v0.y, v1.z - v0.z, 0.0f}), m);
  m = math_mat34_mul(graph_rotation_xyz(s[3], s[4], s[5]), m);
  m = math_mat34_mul(graph_quaternion(v.vector[2]), m);
  return math_mat34_mul(graph_translation(Vec4{s[6] + v3.x + v0.x, s[7] + v3.y + v0.y, s[8] + v3.z + v0.z, 0.0f}),
                        m);
}

// ---- Checks ------------------------------------------------------------------------------------

bool scene_graph_check_nodes(const SceneNodeTable& nodes) {
  // The upper limit keeps node indices within a u16 and below 0xFFFF, the value lights and beams
  // use for no node at all.
  if (nodes.count == 0 || nodes.count > 0xFFFF || nodes.parents == nullptr || nodes.rest == nullptr) return false;
  for (u32 i = 0; i < nodes.count; ++i) {
    // The entry is one-based, with 0 for a root: node 3 may hold 0 to 3, where 3 means node 2.
    // This order lets scene_graph_mark_animated reach all descendants in one upward pass.
    if (nodes.parents[i] > i) return false;  // parent p names node p - 1, which must come first
  }
  return true;
}

// The gate for the later walks over the records, which trust counts, sizes and indices. It proves
// that each record lies inside the buffer and that its node, curve and path indices are in range.
// Bytes left over after the last record are accepted.
bool scene_graph_check_clip(const SceneClipSource& clip, u32 node_count) {
  if (clip.curves == nullptr || clip.records == nullptr) return false;
  if (anim_curve_clip_check(clip.curves, clip.curve_bytes) != CurveRefusal::kNone) return false;
  const u32 values = anim_curve_value_count(clip.curves);
  u64 at = 0;
  for (u32 r = 0; r < clip.record_count; ++r) {
    // The check comes in two stages: the head has to fit before its codes can be read, and only
    // those codes tell how long the whole record is. The 64-bit offset keeps the sums from
    // wrapping.
    if (at + sizeof(SceneChannelRecord) > clip.record_bytes) return false;
    const u8* p = clip.records + at;
    SceneChannelRecord head;
    std::memcpy(&head, p, sizeof(head));
    const SceneChannelLayout l = scene_channel_layout(head.codes, head.flags);
    if (at + l.bytes > clip.record_bytes || head.node >= node_count) return false;
    for (u32 c = 0; c < l.curves; ++c) {
      if (graph_read_u16(p + 8 + 2 * c) >= values) return false;
    }
    if ((head.flags & kChannelFlagPath) != 0) {
      const u16 b = graph_read_u16(p + 8 + 2 * l.curves);
      if (b >= clip.path_count || clip.paths == nullptr || clip.paths[b].curve >= values) return false;
    }
    at += l.bytes;
  }
  return true;
}

// Needs a checked clip and `words` large enough for one bit per node. Nodes with a record are
// marked first; then a child whose parent is marked is marked too, because it moves with the
// parent even if it has no channels of its own.
void scene_graph_mark_animated(const SceneNodeTable& nodes, const SceneClipSource& clip, u64* set, u32 words) {
  std::memset(set, 0, 8 * u64{words});
  const u8* at = clip.records;
  for (u32 r = 0; r < clip.record_count; ++r) {
    SceneChannelRecord head;
    std::memcpy(&head, at, sizeof(head));
    scene_node_set_add(set, head.node);
    at += scene_channel_layout(head.codes, head.flags).bytes;
  }
  for (u32 i = 0; i < nodes.count; ++i) {
    const u16 p = nodes.parents[i];
    if (p != 0 && scene_node_set_has(set, p - 1u)) scene_node_set_add(set, i);
  }
}

// ---- Layout --------------------------------------------------------------------------------------

SceneImageLayout scene_image_layout(u32 instances, u32 particle_bits, u32 lights, f32 mask_scale, u32 cut_count) {
  // Places the regions one after another: a byte per instance, a bit per particle, a byte per
  // light, one flag byte, the mask, a bit per cut. With 20 instances, 10 particle bits, 3 lights,
  // no mask and 9 cuts, they start at 0, 20, 22, 25, 26 and 26, and the image has 28 bytes. Bit
  // regions round up to whole bytes.
  SceneImageLayout l{};
  l.instances_at = 0;
  l.particles_at = instances;
  l.lights_at = l.particles_at + (particle_bits + 7) / 8;
  l.light_stride = kGraphLightStride;
  l.flag_at = l.lights_at + lights * l.light_stride;
  l.mask_at = l.flag_at + 1;
  // A scale that is 0, negative or not finite means no mask: its region is empty and the cuts
  // follow the flag byte directly.
  if (mask_scale > 0.0f && std::isfinite(mask_scale)) {
    // Rows of 13.5 units of the 16:9 screen's height; the width follows.
    const f32 cell = mask_scale / 256.0f;
    // A scale of 256 gives cells of 1 unit: 13.5 rounds up to 14 rows, and 24 units make 24
    // columns. Both counts stop at 255 because scene_graph_draw hands them on as single bytes.
    const f32 rows = std::ceil(13.5f / cell);
    const f32 columns = std::ceil(13.5f * 16.0f / 9.0f / cell);
    l.mask_rows = rows > 255.0f ? 255u : static_cast<u32>(rows);
    l.mask_columns = columns > 255.0f ? 255u : static_cast<u32>(columns);
    l.mask_bytes = rend_mask_bytes_needed(l.mask_columns, l.mask_rows);
  }
  l.cuts_at = l.mask_at + l.mask_bytes;
  l.cut_bytes = (cut_count + 7) / 8;
  l.bytes = l.cuts_at + l.cut_bytes;
  return l;
}

// Turns an image byte into the passes an instance is drawn in. 0 hides it; an even byte such as
// 0x02 gives 0xF3; an odd byte without high bits, such as 0x01, gives 0xEF; an odd byte with some,
// such as 0x11, gives 0xFF.
u8 scene_instance_pass_mask(u8 b) {
  if (b == 0) return 0;
  if ((b & 1u) == 0) return 0xF3;
  return (b & 0xF0u) == 0 ? 0xEF : 0xFF;
}

// Derives the three state words from one seed by a linear step in wrapping 32-bit arithmetic. The
// offset goes into the stored word but not into x. The same seed gives the same stream, so a scene
// picks the same variants and beam blends each time it is built.
RandState scene_variant_stream(u32 seed) {
  u32 x = seed;
  RandState s{};
  u32* w[3] = {&s.s1, &s.s2, &s.s3};
  for (u32 i = 0; i < 3; ++i) {
    x = x * 1664525u + 1013904223u;
    *w[i] = x + kVariantOffsets[i];
  }
  return s;
}

// ---- Create ------------------------------------------------------------------------------------

namespace {

template <class T>
T* graph_take(u64 count, u32 align = 16) {
  // Null means either a count of 0 or a full arena, so callers that allow empty input have to tell
  // the two apart. No constructor runs: the caller must write the elements before reading them.
  if (count == 0) return nullptr;
  return static_cast<T*>(mem_up_try(&g_arena, sizeof(T) * count, align));
}

struct LinkOrder {
  u64 key;
  u32 index;
};

i32 graph_compare_links(const void* a, const void* b, void*) {
  const auto* x = static_cast<const LinkOrder*>(a);
  const auto* y = static_cast<const LinkOrder*>(b);
  if (x->key != y->key) return x->key < y->key ? -1 : 1;
  // The index settles equal keys, so the order is fixed whatever the sort does with ties. Instance
  // numbering, and with it the meaning of the image bytes, depends on this order.
  return x->index < y->index ? -1 : x->index > y->index ? 1 : 0;
}

i32 graph_compare_batches(const void* a, const void* b, void*) {
  const auto* x = static_cast<const SceneBatch*>(a);
  const auto* y = static_cast<const SceneBatch*>(b);
  if (x->record.draw_kind != y->record.draw_kind) return x->record.draw_kind < y->record.draw_kind ? -1 : 1;
  if (x->record.byte9 != y->record.byte9) return x->record.byte9 < y->record.byte9 ? -1 : 1;
  // Batches kept in the list hold at least one instance, so their first instances differ and the
  // order is total.
  return x->first_instance < y->first_instance ? -1 : x->first_instance > y->first_instance ? 1 : 0;
}

// Brings lights of one kind together, which scene_graph_build_lights relies on when it cuts the
// sorted array into runs.
i32 graph_compare_lights(const void* a, const void* b, void*) {
  const auto* x = static_cast<const SceneLightSource*>(a);
  const auto* y = static_cast<const SceneLightSource*>(b);
  if (x->kind != y->kind) return x->kind < y->kind ? -1 : 1;
  return x->index < y->index ? -1 : x->index > y->index ? 1 : 0;
}

// Batches: links in key order; each link's draw records with the variant
// each instance takes. One batch per (link, record) with instances.
void graph_build_batches(SceneGraph* g, const SceneGraphSource& src, bool nodes_ok) {
  // Leaves the graph without batches when there is nothing to link, the node table was refused or
  // memory ran out. The batch list is worked out in scratch and copied at its final size, whereas
  // the node list goes straight to the arena because its worst case is reserved up front.
  if (!nodes_ok || src.link_count == 0 || src.links == nullptr) return;
  ScratchScope keep;
  auto* order = static_cast<LinkOrder*>(mem_scratch_try(&g_arena, sizeof(LinkOrder) * u64{src.link_count}, 8));
  if (order == nullptr) return;
  u32 total_records = 0;
  u32 total_instances = 0;
  for (u32 i = 0; i < src.link_count; ++i) {
    order[i] = LinkOrder{src.links[i].key, i};
    total_records += gfx_model_part_meshes(src.links[i].model, 0);
    total_instances += src.links[i].instance_count;
  }
  if (total_records == 0 || total_instances == 0) return;
  sort_generic(order + src.link_count, order, sizeof(LinkOrder), graph_compare_links, nullptr);
  // At most one batch per record and instance.
  const u64 batch_cap = u64{total_records} * total_instances;
  auto* batches = static_cast<SceneBatch*>(mem_scratch_try(&g_arena, sizeof(SceneBatch) * batch_cap, 16));
  auto* nodes = graph_take<u16>(u64{total_records} * total_instances, 2);
  if (batches == nullptr || nodes == nullptr) {
    ++g->counts.refusals;
    return;
  }
  u32 batch_count = 0;
  u32 node_count = 0;
  for (u32 o = 0; o < src.link_count; ++o) {
    const SceneModelLink& link = src.links[order[o].index];
    const u32 meshes = gfx_model_part_meshes(link.model, 0);
    if (meshes == 0 || link.nodes == nullptr) continue;
    // The inner scope gives back the records and choices of one link before the next is handled,
    // so scratch has to hold the largest link and not the sum of them.
    ScratchScope inner;
    auto* records = static_cast<ModelDrawRecord*>(mem_scratch_try(&g_arena, sizeof(ModelDrawRecord) * u64{meshes}, 16));
    auto* choice = static_cast<i32*>(mem_scratch_try(&g_arena, 4 * u64{link.instance_count} + 4, 4));
    if (records == nullptr || choice == nullptr) {
      ++g->counts.refusals;
      continue;
    }
    // Tag 255: every pass may collect the records; the instances' own
    // masks (from the frame image) then choose the passes.
    const u32 count = gfx_model_emit_nodes(link.model, 0, records, math_mat34_identity(), nullptr, 0xFF);
    // The variants present: the distinct slots below 30, in record order.
    i32 variants[32];
    u32 variant_count = 0;
    for (u32 r = 0; r < count; ++r) {
      const i32 slot = records[r].byte9;
      if (slot >= static_cast<i32>(kGraphSlotLimit)) continue;
      bool seen = false;
      // Collects each slot once: byte9 values of 2, 5, 2 and 40 leave the variants 2 and 5.
      for (u32 k = 0; k < variant_count; ++k) seen = seen || variants[k] == slot;
      if (!seen && variant_count < 32) variants[variant_count++] = slot;
    }
    RandState stream = scene_variant_stream(static_cast<u32>(g->scene_key ^ link.key));
    for (u32 i = 0; i < link.instance_count; ++i) {
      // A variant of -2 asks for a random pick per instance, one word of the stream each, in
      // instance order. -1 takes the records of every slot, and other values fix the slot. A link
      // without slots falls back to -1, so the modulo never divides by zero.
      if (link.variant == -2) {
        choice[i] = variant_count > 0 ? variants[rand_next_u32(&stream) % variant_count] : -1;
      } else {
        choice[i] = link.variant;
      }
    }
    for (u32 r = 0; r < count; ++r) {
      const i32 slot = records[r].byte9 >= kGraphSlotLimit ? -1 : records[r].byte9;
      SceneBatch b{};
      b.slot = static_cast<i8>(slot);
      // Decides the route in scene_graph_draw: 0 goes to the lit batch, 2 to the general item
      // dispatch.
      b.kind = link.element_type >= kHandlerFirstType && link.element_type < kHandlerFirstType + kHandlerSlots ? 0 : 2;
      b.first_instance = node_count;
      b.record = records[r];
      // An instance is listed once for each record it draws. With choices 2, 5, 2 and two records,
      // one of slot 2 and one of no slot, the batches hold 2 and 3 entries, so three instances
      // take up five image bytes.
      for (u32 i = 0; i < link.instance_count; ++i) {
        // Records of no slot draw for every instance.
        if (choice[i] != -1 && slot != -1 && slot != choice[i]) continue;
        if (link.nodes[i] >= g->nodes.count) {
          // A dropped entry shortens the instance count, which changes the image size the scene
          // file is checked against.
          ++g->counts.refusals;
          continue;
        }
        nodes[node_count++] = link.nodes[i];
        ++b.instance_count;
      }
      if (b.instance_count > 0) batches[batch_count++] = b;
    }
  }
  // Only the batches move. The node list keeps its order and first_instance still points into it,
  // so the image byte of an instance stays the same after the sort.
  sort_generic(batches + batch_count, batches, sizeof(SceneBatch), graph_compare_batches, nullptr);
  g->batches = graph_take<SceneBatch>(batch_count);
  if (g->batches == nullptr && batch_count > 0) {
    ++g->counts.refusals;
    return;
  }
  if (batch_count > 0) std::memcpy(static_cast<void*>(g->batches), batches, sizeof(SceneBatch) * u64{batch_count});
  // Set only once the array exists; after a failure the count stays 0 and the draw loop has
  // nothing to walk.
  g->batch_count = batch_count;
  g->instance_nodes = nodes;
  g->instance_count = node_count;
}

// The particle elements: each at its node, its instance the element's own
// index, linked into runs.
void graph_link_particles(SceneGraph* g, const SceneGraphSource& src) {
  g->particles = ParticleRunSet{};
  if (src.element_count == 0 || src.elements == nullptr) return;
  g->elements = graph_take<SceneParticleElement>(src.element_count);
  g->particle_instances = graph_take<u32>(src.element_count, 4);
  g->element_nodes = graph_take<u16>(src.element_count, 2);
  if (g->elements == nullptr || g->particle_instances == nullptr || g->element_nodes == nullptr) {
    ++g->counts.refusals;
    return;
  }
  u32 n = 0;
  for (u32 i = 0; i < src.element_count; ++i) {
    const SceneElementSource& e = src.elements[i];
    if (e.node >= g->nodes.count) {
      ++g->counts.refusals;
      continue;
    }
    // Numbered by n and not i, so a refused element leaves no gap, and the three arrays stay
    // parallel. scene_graph_draw fills its matrices in this same order.
    g->particle_instances[n] = n;
    g->element_nodes[n] = e.node;
    SceneParticleElement& out = g->elements[n];
    out.type = e.type;
    out.instance_count = 1;
    // Points into the graph's own array, which therefore has to stay where it is for as long as
    // the elements are used.
    out.instances = &g->particle_instances[n];
    out.parameters = e.parameters;
    out.matrix = math_mat34_identity();
    ++n;
  }
  g->element_count = n;
  // Linked last, when the element list is complete. The seed folds the upper half of the scene key
  // into the lower.
  fx_kinds_link(n, &g->particles, src.colours, g->elements, static_cast<u32>(g->scene_key ^ (g->scene_key >> 32)));
}

void graph_build_beams(SceneGraph* g, const SceneGraphSource& src) {
  if (src.beam_count == 0 || src.beams == nullptr) return;
  g->beams = graph_take<SceneBeam>(src.beam_count);
  if (g->beams == nullptr) {
    ++g->counts.refusals;
    return;
  }
  // Only blended beams that pass the node check draw a word, so adding or removing one changes the
  // blend of those after it.
  RandState blend = scene_variant_stream(static_cast<u32>(g->scene_key) ^ kGraphBeamSeed);
  u32 n = 0;
  for (u32 i = 0; i < src.beam_count; ++i) {
    const SceneBeamSource& s = src.beams[i];
    if (s.node != 0xFFFF && s.node >= g->nodes.count) {
      ++g->counts.refusals;
      continue;
    }
    SceneBeam& b = g->beams[n++];
    b = SceneBeam{};
    f32 w = 0.0f;
    if (s.blended != 0) w = static_cast<f32>(rand_next_u32(&blend)) * (1.0f / 4294967296.0f);
    for (u32 c = 0; c < 4; ++c) {
      // One weight mixes colour, alpha and width alike. With w = 0.25, a channel of 200 and a
      // second of 100 give 175, stored as 175 / 255, about 0.69.
      b.colour[c] = (static_cast<f32>(s.colour[c]) * (1.0f - w) + static_cast<f32>(s.colour2[c]) * w) / 255.0f;
    }
    u8 bytes[4];
    for (u32 c = 0; c < 4; ++c) bytes[c] = static_cast<u8>(b.colour[c] * 255.0f + 0.5f);
    std::memcpy(&b.colour_word, bytes, 4);
    b.width = s.blended != 0 ? s.width * (1.0f - w) + s.width2 * w : s.width;
    b.intensity = s.intensity;
    b.node = s.node;
    b.flags = s.flags;
    // A box along the node's x axis: the beam's length by its width.
    Mat34 m = math_mat34_identity();
    // A length of 0 or less becomes 1, which keeps the box from being flat along x. The matrix is
    // relative to the node; drawing multiplies the node's world matrix in front.
    m.r[0].x = s.length > 0.0f ? s.length : 1.0f;
    m.r[1].y = b.width;
    m.r[2].z = b.width;
    b.matrix = m;
  }
  g->beam_count = static_cast<u16>(n);
}

void graph_build_quads(SceneGraph* g, const SceneGraphSource& src) {
  if (src.quad_count == 0 || src.quads == nullptr) return;
  g->quads = graph_take<SceneQuad>(src.quad_count);
  if (g->quads == nullptr) {
    ++g->counts.refusals;
    return;
  }
  u32 n = 0;
  for (u32 i = 0; i < src.quad_count; ++i) {
    const SceneQuadSource& s = src.quads[i];
    if (s.node >= g->nodes.count) {
      ++g->counts.refusals;
      continue;
    }
    g->quads[n++] = SceneQuad{s.node, s.flags, s.parameter, g->world[s.node]};
  }
  g->quad_count = static_cast<u16>(n);
}

// Quads hold a copy of their node's matrix, so this has to run after the world matrices change and
// before the quads are drawn.
void graph_quads_follow(SceneGraph* g) {
  for (u32 i = 0; i < g->quad_count; ++i) g->quads[i].matrix = g->world[g->quads[i].node];
}

}  // namespace

void scene_graph_build_lights(SceneGraph* g, const SceneLightSource* lights, u32 count) {
  for (u32 k = 0; k < kSceneLightKinds; ++k) {
    // Cleared before the early returns, so a failure leaves empty kinds and not stale pointers.
    g->lights[k] = nullptr;
    g->light_count[k] = 0;
  }
  if (lights == nullptr || count == 0) return;
  ScratchScope keep;
  auto* sorted = static_cast<SceneLightSource*>(mem_scratch_try(&g_arena, sizeof(SceneLightSource) * u64{count}, 8));
  if (sorted == nullptr) {
    ++g->counts.refusals;
    return;
  }
  u32 n = 0;
  for (u32 i = 0; i < count; ++i) {
    if (lights[i].kind >= kSceneLightKinds || (lights[i].node != 0xFFFF && lights[i].node >= g->nodes.count)) {
      ++g->counts.refusals;
      continue;
    }
    sorted[n++] = lights[i];
  }
  sort_generic(sorted + n, sorted, sizeof(SceneLightSource), graph_compare_lights, nullptr);
  // Kinds 2 and 3 turn by a random angle, one word of the global
  // generator each, in sorted order.
  u32 at = 0;
  for (u32 k = 0; k < kSceneLightKinds; ++k) {
    u32 c = 0;
    while (at + c < n && sorted[at + c].kind == k) ++c;
    if (c > 0) {
      g->lights[k] = graph_take<SceneLight>(c);
      if (g->lights[k] == nullptr) {
        // A kind that gets no memory is skipped with its whole run, keeping `at` in step for the
        // kinds after it. Its count stays 0.
        ++g->counts.refusals;
        at += c;
        continue;
      }
      for (u32 i = 0; i < c; ++i) {
        SceneLight& l = g->lights[k][i];
        l = SceneLight{};
        l.source = sorted[at + i];
        if (k == 2 || k == 3) {
          const u32 u = rand_next_u32(&g_frame.random);
          // Maps the 32-bit word onto -pi to pi: 0 gives -pi, half the range gives 0 and three
          // quarters give pi / 2.
          l.angle = static_cast<f32>(u) * (6.2831853f / 4294967296.0f) - 3.14159265f;
        }
      }
      g->light_count[k] = static_cast<u16>(c);
    }
    at += c;
  }
}

// Reads the world matrices, so it belongs after the pose. The angle is multiplied on the right and
// so turns the light about its node's own y axis.
void scene_graph_update_lights(SceneGraph* g) {
  for (u32 k = 0; k < kSceneLightKinds; ++k) {
    for (u32 i = 0; i < g->light_count[k]; ++i) {
      SceneLight& l = g->lights[k][i];
      const Mat34 node = l.source.node != 0xFFFF ? g->world[l.source.node] : math_mat34_identity();
      l.matrix = l.angle != 0.0f ? math_mat34_mul(node, graph_rotation_xyz(0.0f, l.angle, 0.0f)) : node;
    }
  }
}

void scene_graph_apply_lights(SceneGraph* g) {
  Vec4 ambient{};
  // Tells "no active light" from "active but black": the first takes the grey default below, the
  // second really gives black.
  bool any = false;
  for (u32 i = 0; i < g->light_count[0]; ++i) {
    const SceneLightSource& s = g->lights[0][i].source;
    if ((s.flags & kSceneLightActive) == 0) continue;
    any = true;
    ambient.x += s.colour[0] * s.intensity;
    ambient.y += s.colour[1] * s.intensity;
    ambient.z += s.colour[2] * s.intensity;
  }
  g->ambient = any ? Vec4{ambient.x, ambient.y, ambient.z, 1.0f} : Vec4{0.2f, 0.2f, 0.2f, 1.0f};
  scene_light_set_a_colours(g->ambient, g->ambient, g->ambient);
  g->has_sun = 0;
  // Later lights overwrite earlier ones, so the last active light with the direction flag sets the
  // sun. Colour needs its own flag and may therefore remain from an earlier light.
  for (u32 i = 0; i < g->light_count[1]; ++i) {
    const SceneLight& l = g->lights[1][i];
    const u8 f = l.source.flags;
    if ((f & kSceneLightActive) == 0 || (f & kSceneLightDirection) == 0) continue;
    Vec4 d{};
    if (!math_vec3_normalize(&d, math_mat34_column(l.matrix, 2))) d = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
    g->sun_direction = d;
    g->has_sun = 1;
    RenderFrameRecord* record = rend_get_frame_record();
    const Mat34 basis = math_mat34_from_direction(d);
    for (u32 e = 0; e < 3; ++e) record->light_sets[e].basis = basis;
    if ((f & kSceneLightColour) != 0) {
      g->sun_colour = Vec4{l.source.colour[0], l.source.colour[1], l.source.colour[2], 0.4f};
      scene_light_set_b_colours(g->sun_colour, g->sun_colour);
    }
  }
}

// Takes the world matrices as an argument so that it serves the current pose, the previous one and
// a scratch pose alike. It falls back to the identity without a valid node, and to the node's own
// matrix without a target or when target and camera coincide.
Mat34 scene_graph_camera_matrix(const SceneGraph* g, const Mat34* world) {
  if (g->camera.node < 0 || static_cast<u32>(g->camera.node) >= g->nodes.count) return math_mat34_identity();
  const Mat34& m = world[g->camera.node];
  if (g->camera.target < 0) return m;
  // Looking from the camera node at its target.
  const Vec4 eye = math_mat34_column(m, 3);
  const Vec4 at = math_mat34_column(world[g->camera.target], 3);
  Vec4 f{};
  if (!math_vec3_normalize(&f, Vec4{at.x - eye.x, at.y - eye.y, at.z - eye.z, 0.0f})) return m;
  Mat34 r = math_mat34_from_direction(f);
  return math_mat34_set_translation(r, Vec4{eye.x, eye.y, eye.z, 0.0f});
}

void scene_graph_camera(SceneGraph* g, bool snap) {
  Mat34 m = scene_graph_camera_matrix(g, g->world);
  // A track overrides the camera node altogether. It is read at the graph's stored time, so that
  // time has to be set before this call.
  if (g->has_track != 0) m = camera_track_blend(&g->track, static_cast<f32>(g->time));
  g->camera.matrix = m;
  // The matrix is stored in the graph in either case; the flag only decides whether the host's
  // camera takes it.
  if ((scene_host_camera_flags() & kSceneCameraFlag) != 0) {
    if (CameraRecord* c = scene_host_scene_camera()) cam_set_view(c, m, snap);
  }
}

void scene_graph_eval_channels(SceneGraph* g, const f32* curves, Mat34* local) {
  graph_eval_into(g, curves, local, &g->counts.orders);
}

// Returns false only when the basic matrix and set arrays get no memory. Other bad or oversized
// input is counted as a refusal and left out. The node table and clip are kept by pointer, so they
// must outlive the graph.
bool scene_graph_create(SceneGraph* g, const SceneDescription* description, const SceneGraphSource& src,
                        u64 scene_key, u32 cut_count, const char* name) {
  *g = SceneGraph{};
  g->time = kSceneNoTime;
  g->time_before = kSceneNoTime;
  g->time_previous = kSceneNoTime;
  g->scene_key = scene_key;
  g->description = description;
  g->camera.node = -1;
  g->camera.target = -1;
  g->camera_previous.node = 0xFFFF;
  // 1. The node table, followers and clip.
  const bool nodes_ok = scene_graph_check_nodes(src.nodes);
  if (!nodes_ok) {
    ++g->counts.refusals;
    // One root at the origin keeps every later step in range.
    static const u16 kRootParent = 0;
    // Static because the graph keeps these pointers after the call returns.
    static const Mat34 kRootPose = math_mat34_identity();
    g->nodes = SceneNodeTable{1, &kRootParent, &kRootPose};
  } else {
    g->nodes = src.nodes;
  }
  const u32 n = g->nodes.count;
  if (description != nullptr && description->light_count > 0) {
    g->followers = graph_take<ValueFollower>(description->light_count, 4);
    for (u32 i = 0; g->followers != nullptr && i < description->light_count; ++i) g->followers[i] = kFollowerReset;
  }
  if (nodes_ok && src.clip != nullptr) {
    if (scene_graph_check_clip(*src.clip, n)) {
      g->clip = src.clip;
      g->clip_length = src.clip->length;
    } else {
      ++g->counts.refusals;  // dropped: the rest pose stays
    }
  }
  // 2. The animated set.
  g->set_words = (n + 63) / 64;
  g->animated = graph_take<u64>(g->set_words, 8);
  g->local = graph_take<Mat34>(n);
  g->world = graph_take<Mat34>(n);
  g->world_previous = graph_take<Mat34>(n);
  if (g->animated == nullptr || g->local == nullptr || g->world == nullptr || g->world_previous == nullptr) {
    ++g->counts.refusals;
    *g = SceneGraph{};
    return false;
  }
  std::memset(g->animated, 0, 8 * u64{g->set_words});
  if (g->clip != nullptr) {
    scene_graph_mark_animated(g->nodes, *g->clip, g->animated, g->set_words);
    g->curve_value_count = anim_curve_value_count(g->clip->curves);
    // One value more than needed: graph_take returns null for a count of 0, which would look like
    // a failure for a clip without curve values.
    g->curve_values = graph_take<f32>(g->curve_value_count + 1u, 16);
    g->curve_state = mem_up_try(&g_arena, anim_curve_state_size(g->clip->curves) + 16u, 16);
    if (g->curve_values == nullptr || g->curve_state == nullptr) {
      ++g->counts.refusals;
      // Without the clip pointer, updates skip evaluation and the rest pose stays.
      g->clip = nullptr;
    } else {
      anim_curve_state_init(g->clip->curves, g->curve_state);
    }
  }
  // 3. Rest pose and world matrices.
  std::memcpy(static_cast<void*>(g->local), g->nodes.rest, sizeof(Mat34) * u64{n});
  math_bones_to_world(g->local, g->world, g->nodes.parents, n);
  // Both poses start equal, so a draw before the first update shows no motion.
  std::memcpy(static_cast<void*>(g->world_previous), g->world, sizeof(Mat34) * u64{n});
  // 4. The camera: its node and a target up the parents.
  if (src.camera_node >= 0 && static_cast<u32>(src.camera_node) < n) {
    g->camera.node = src.camera_node;
    i32 t = src.camera_target;
    if (t >= 0 && src.node_attributes != nullptr) {
      while (t >= 0 && (src.node_attributes[t] & 1u) == 0) t = static_cast<i32>(g->nodes.parents[t]) - 1;
    }
    g->camera.target = t >= 0 && static_cast<u32>(t) < n ? t : -1;
  } else if (src.camera_node >= 0) {
    ++g->counts.refusals;
  }
  // 5. Batches and particles.
  graph_build_batches(g, src, nodes_ok);
  graph_link_particles(g, src);
  // 6. Lights and beams; 7. quads.
  scene_graph_build_lights(g, src.lights, src.light_count);
  graph_build_beams(g, src);
  graph_build_quads(g, src);
  // 8. The image's regions, the track, the file, the camera and the lights.
  u32 image_lights = 0;
  // Lights of all kinds get a byte in the image, including those scene_graph_draw does not look
  // up.
  for (u32 k = 0; k < kSceneLightKinds; ++k) image_lights += g->light_count[k];
  // Comes after batches, particles and lights because their counts size the regions, and before
  // the file is opened because the file is checked against the resulting byte total.
  g->layout = scene_image_layout(g->instance_count, g->particles.total, image_lights,
                                 description != nullptr ? description->mask_scale : 0.0f, cut_count);
  if (description != nullptr && description->track_key != 0) {
    g->track.track = camera_track_load(description->track_key);
    g->has_track = 1;
  }
  if (src.scene_file != nullptr) {
    // The caller's bytes are taken over (checked, then read in place).
    auto* copy = static_cast<u8*>(mem_up_try(&g_arena, src.scene_file_bytes, 16));
    if (copy != nullptr) {
      std::memcpy(copy, src.scene_file, src.scene_file_bytes);
      scene_frames_open(&g->frames, copy, src.scene_file_bytes, g->layout.bytes, g->clip_length);
    }
  } else {
    scene_file_load(name, &g->frames, g->layout.bytes, g->clip_length);
  }
  scene_graph_update_lights(g);
  scene_graph_camera(g, true);
  graph_quads_follow(g);
  return true;
}

// ---- Update --------------------------------------------------------------------------------------

void scene_graph_update(SceneGraph* g, f32 blend, bool force, bool snap, f64 t) {
  // Brings the graph to time t. The steps depend on each other: curves, locals, world matrices,
  // then whatever is attached to nodes, and the camera after the new time is stored.
  if (g->world == nullptr) return;
  ++g->counts.updates;
  const bool blended = std::fabs(blend - 1.0f) > kGraphTimeEpsilon;
  // 1.
  if (!force && !blended && std::fabs(t - g->time) <= kGraphTimeEpsilon) {
    // The pose is still right, but the camera is submitted again, since the host's flags or the
    // snap request may have changed.
    ++g->counts.camera_only;
    scene_graph_camera(g, snap);
    return;
  }
  // 2.
  const f64 last = g->time;
  scene_frames_seek_time(&g->frames, static_cast<f32>(t));
  const u32 n = g->nodes.count;
  // 3.
  if (g->clip != nullptr) {
    // Swapping pointers turns the last pose into the previous one without a copy. The buffer now
    // in `world` holds an older pose, and math_bones_to_world has to rewrite it completely below.
    Mat34* swap = g->world;
    g->world = g->world_previous;
    g->world_previous = swap;
    // Marked as having no previous camera until the block below, or the snap step, supplies one.
    g->camera_previous.node = 0xFFFF;
    // Fails on the first update after creation, when there is no earlier time to compare with.
    if (!snap && last > kSceneNoTime) {
      g->time_previous = last;
      g->camera_previous = g->camera;
      // After a seek the last pose is unrelated, and motion taken from it would span the whole
      // jump. The previous pose is therefore evaluated one frame step away: from 10 to 30 it is
      // taken just before 30, from 30 back to 10 just after 10.
      if (std::fabs(t - last) > kSceneJump) {
        ++g->counts.jumps;
        g->time_previous = t < last ? t + kSceneFrameStep : t - kSceneFrameStep;
        graph_pose_at(g, g->time_previous, g->world_previous);
        g->camera_previous.matrix = scene_graph_camera_matrix(g, g->world_previous);
      }
    }
    // 4.
    anim_eval_channel_blocks(g->clip->curves, g->curve_values, g->curve_state, static_cast<f32>(t));
    scene_graph_eval_channels(g, g->curve_values, g->local);
    math_bones_to_world(g->local, g->world, g->nodes.parents, n);
  }
  scene_graph_update_lights(g);
  graph_quads_follow(g);
  // 5.
  if (snap) {
    // A snap makes both poses equal, so a cut shows no motion between the old place and the new.
    g->time_previous = t;
    std::memcpy(static_cast<void*>(g->world_previous), g->world, sizeof(Mat34) * u64{n});
  }
  g->time_before = last;
  // Has to precede the camera step, which reads this time for the track.
  g->time = t;
  // 6.
  scene_graph_camera(g, snap);
  // A graph without a clip does not swap poses above, so its previous camera is simply the current
  // one.
  if (snap || g->clip == nullptr) g->camera_previous = g->camera;
  scene_graph_apply_lights(g);
}

void scene_graph_reset(SceneGraph* g, bool force, bool snap, f64 t) {
  if (g->world == nullptr) return;
  const u32 count = g->description != nullptr ? g->description->light_count : 0;
  for (u32 i = 0; g->followers != nullptr && i < count; ++i) g->followers[i] = kFollowerReset;
  if (g->has_track != 0) camera_track_reset(&g->track);
  // Placed before the update, so the frame image is right even if the update finds the time
  // unchanged and returns early.
  scene_frames_reset(&g->frames, static_cast<f32>(t));
  scene_graph_update(g, 1.0f, force, snap, t);
}

// Leaves the graph as it is: the whole node table is posed in scratch and the results are copied
// out before the scope ends. False means no graph, a node out of range or no scratch.
bool scene_graph_sample_node(const SceneGraph* g, u32 node, Mat34* out, Mat34* camera_out, f64 t) {
  if (g->world == nullptr || node >= g->nodes.count) return false;
  ScratchScope keep;
  auto* world = static_cast<Mat34*>(mem_scratch_try(&g_arena, sizeof(Mat34) * u64{g->nodes.count}, 16));
  if (world == nullptr) return false;
  graph_pose_at(g, t, world);
  *out = world[node];
  if (camera_out != nullptr) *camera_out = scene_graph_camera_matrix(g, world);
  return true;
}

// ---- Draw ----------------------------------------------------------------------------------------

bool scene_graph_push_point_light(Vec4 colour, f32 intensity, Vec4 position, f32 radius) {
  // Returns true only if the light was added. It is left out when outside the view, too dim after
  // the distance fade, or when the list is full.
  LightSubmissions* s = &g_light_submissions;
  const ScenePointLightList& list = g_scene_point_lights;
  // A point: a box of no size at the centre against all eight planes.
  if (!gfx_box_in_frustum(math_mat34_set_translation(Mat34{}, position), Vec4{position.x, position.y, position.z, 0.0f},
                          s->planes)) {
    return false;
  }
  const f32 luma = (0.3086f * colour.x + 0.6094f * colour.y + 0.082f * colour.z) * list.luma_factor * intensity;
  const Vec4 v = s->view_row;
  // Depth along the view row. It is held at 1/1024 or more in the division, so a light at or
  // behind the eye plane gets a huge value that the clamp turns into 1.
  const f32 d = v.x * position.x + v.y * position.y + v.z * position.z + v.w;
  // Brightness relative to depth, shifted and clamped. With a scale of 100, a bias of -3 and a
  // luma of 0.5, depth 10 gives 2, clamped to 1; depth 15 gives about 0.33; depth 20 gives -0.5,
  // clamped to 0.
  f32 k = list.scale * luma / (d > 1.0f / 1024.0f ? d : 1.0f / 1024.0f) + list.bias;
  k = k < 0.0f ? 0.0f : k > 1.0f ? 1.0f : k;
  const Vec4 c{colour.x * k * intensity, colour.y * k * intensity, colour.z * k * intensity, 0.0f};
  if (0.3086f * c.x + 0.6094f * c.y + 0.082f * c.z <= list.threshold) return false;
  if (s->points == nullptr || s->point_count >= s->point_capacity) return false;
  PointLightSubmission& p = s->points[s->point_count++];
  p = PointLightSubmission{position.x, position.y, position.z, radius, c.x, c.y, c.z, 0xFF, 0, list.type};
  return true;
}

void scene_graph_draw_beams(SceneGraph* g, f32 factor) {
  for (u32 i = 0; i < g->beam_count; ++i) {
    const SceneBeam& b = g->beams[i];
    const Mat34 node = b.node != 0xFFFF ? g->world[b.node] : math_mat34_identity();
    // The bytes saturate but the light words do not: a channel of 0.5 with f = 3 gives the byte
    // 255 and a light value of 1.5. Alpha ignores f.
    const f32 f = b.intensity * factor;
    u8 colour[4];
    for (u32 c = 0; c < 3; ++c) {
      const f32 v = b.colour[c] * f * 255.0f;
      colour[c] = static_cast<u8>(v < 0.0f ? 0.0f : v > 255.0f ? 255.0f : v + 0.5f);
    }
    colour[3] = static_cast<u8>(b.colour[3] * 255.0f + 0.5f);
    // The light words are the beam's scaled colour as three floats (the
    // ground light the lit batches add inside its volume); the colour
    // bytes go with them.
    const u32 light[3] = {std::bit_cast<u32>(b.colour[0] * f), std::bit_cast<u32>(b.colour[1] * f),
                          std::bit_cast<u32>(b.colour[2] * f)};
    rend_submit_ground_volume(light, &g_light_submissions, math_mat34_mul(node, b.matrix), colour, b.width, b.flags, 0);
  }
}

void scene_graph_draw_quads(SceneGraph* g) {
  for (u32 i = 0; i < g->quad_count; ++i) {
    const SceneQuad& q = g->quads[i];
    rend_submit_fade_volume(q.matrix, &g_light_submissions, q.flags, static_cast<i8>(q.parameter));
  }
}

void scene_graph_draw(SceneGraph* g, f32 b) {
  if (g->world == nullptr) return;
  const f32 tint = scene_host_screen_tint(1);
  // At a tint of 1 the colours are halved and the alpha falls to a quarter; at 0 both equal b.
  const f32 colour_factor = (1.0f - 0.5f * tint) * b;
  const f32 alpha_factor = (1.0f - 0.75f * tint) * b;
  const u8* image = scene_frames_image(&g->frames);
  // Both tests are needed: without an accepted file there can still be a zero image, and reading
  // it would hide every instance.
  const bool has_file = g->frames.file != nullptr && image != nullptr;
  // 1. The description's lights to the lit batch's scene sources.
  const SceneDescription* d = g->description;
  for (u32 i = 0; d != nullptr && i < d->light_count; ++i) {
    if (i + kSceneLightSourceFirst > kSceneLightSourceLast) {
      ++g->counts.sources_dropped;
      continue;
    }
    const SceneListLight& l = d->lights[i];
    const f32 level = g->followers != nullptr ? g->followers[i].value : 0.0f;
    LightSource src{};
    const Vec4 c{l.colour[0] * colour_factor, l.colour[1] * colour_factor, l.colour[2] * colour_factor, alpha_factor};
    src.colour[0] = c;
    src.colour[1] = c;
    src.t0 = l.near_range;
    // Stored as a start and a span: a near range of 2 and a far range of 10 give 2 and 8.
    src.t1 = l.far_range - l.near_range;
    src.width = l.far_range;
    batch_light_set_source(i + kSceneLightSourceFirst, graph_rotation_xyz(0.0f, l.angle, 0.0f), src, level + 1.0f,
                           Vec4{1.0f, 1.0f, 1.0f, 1.0f});
  }
  // Then the intensity of the main passes' and the scene camera's light
  // sets (0 and 2) follows the first light's follower, so the scene's
  // reflections swell and fade with the music the lights follow.
  if (d != nullptr && d->light_count > 0 && g->followers != nullptr) {
    if (RenderFrameRecord* frame = rend_get_frame_record()) {
      frame->light_sets[0].factor_a = g->followers[0].value;
      frame->light_sets[2].factor_a = g->followers[0].value;
      ++g->counts.intensity_sets;
    }
  }
  // 2. Instances by their image bytes; no file draws them all.
  {
    ScratchScope keep;
    for (u32 bi = 0; bi < g->batch_count; ++bi) {
      SceneBatch& batch = g->batches[bi];
      auto* inst = static_cast<ModelRecordInstance*>(
          mem_scratch_try(&g_arena, sizeof(ModelRecordInstance) * u64{batch.instance_count}, 16));
      if (inst == nullptr) {
        ++g->counts.refusals;
        continue;
      }
      u32 shown = 0;
      for (u32 i = 0; i < batch.instance_count; ++i) {
        const u32 index = batch.first_instance + i;
        // The index is the position in instance_nodes, which is also the byte's position in the
        // image region.
        const u8 mask = has_file ? scene_instance_pass_mask(graph_image_byte(image, g->layout.instances_at + index)) : 0xFF;
        if (mask == 0) continue;
        // Hidden instances leave no holes: the visible ones are packed at the front, and `shown`
        // is the length passed on.
        ModelRecordInstance& r = inst[shown++];
        r = ModelRecordInstance{};
        r.pass_mask = mask;
        const u16 node = g->instance_nodes[index];
        r.current = g->world[node];
        // The previous matrix goes with the current one so that motion can be derived per
        // instance; after a snap the two are equal.
        r.previous = g->world_previous[node];
      }
      if (shown == 0) continue;
      batch.flags = 0xFF;
      g->counts.instances_drawn += shown;
      ++g->counts.batches_drawn;
      if (batch.kind <= 1) {
        batch_emit_instance_runs(&batch.record, 1, rend_layer(kGraphLitLayer), kGraphLitPass, inst, shown, 0);
      } else {
        ModelDrawContext context{nullptr, inst, shown};
        gfx_dispatch_item_runs(1, &batch.record, kGraphLitLayer, &context, 0);
      }
    }
  }
  // 3. Particles from their bits; the screen-effect mask.
  if (has_file && g->particles.run_count > 0 && g->element_count > 0) {
    ScratchScope keep;
    auto* m = static_cast<Mat34*>(mem_scratch_try(&g_arena, sizeof(Mat34) * u64{g->element_count}, 16));
    if (m != nullptr) {
      // One matrix per element, in the order graph_link_particles numbered them. Unlike instances,
      // particles are not drawn at all without a file.
      for (u32 i = 0; i < g->element_count; ++i) m[i] = g->world[g->element_nodes[i]];
      fx_kinds_draw(&g->particles, image + g->layout.particles_at, m, g->time, Vec4{b, b, b, b},
                    Vec4{0.01f, 0.01f, 0.01f, 0.01f});
    }
  }
  if (has_file && g->layout.mask_bytes > 0 && d != nullptr) {
    rend_set_effect_mask(image + g->layout.mask_at, static_cast<u16>(g->layout.mask_bytes), d->mask_scale / 256.0f,
                         static_cast<u8>(g->layout.mask_columns), static_cast<u8>(g->layout.mask_rows));
  }
  // 4. Point lights the image switches on.
  if (has_file) {
    // Light bytes run through the kinds in order, so kind 2 starts after kinds 0 and 1. The slot
    // advances for lights that are off as well: with 2, 1 and 4 lights of kinds 0, 1 and 2, the
    // first of kind 3 is slot 7.
    u32 slot = g->light_count[0] + g->light_count[1];
    for (u32 k = 2; k <= 3; ++k) {
      for (u32 i = 0; i < g->light_count[k]; ++i, ++slot) {
        if ((graph_image_byte(image, g->layout.lights_at + slot * g->layout.light_stride) & 1u) == 0) continue;
        const SceneLight& l = g->lights[k][i];
        const SceneLightSource& s = l.source;
        ++g->counts.lights_offered;
        // A kind 3 radius grows with the scale of its node; a kind 2 radius is used as given.
        const f32 radius = k == 3 ? s.radius * math_mat34_axis_length(l.matrix, 1.0f) : s.radius;
        if (scene_graph_push_point_light(Vec4{s.colour[0] * b, s.colour[1] * b, s.colour[2] * b, 0.0f},
                                         s.intensity * (1.0f - 0.5f * tint) * b, math_mat34_column(l.matrix, 3),
                                         radius)) {
          ++g->counts.lights_added;
        }
      }
    }
  }
  // 5. Beams; 6. quads.
  scene_graph_draw_beams(g, colour_factor);
  scene_graph_draw_quads(g);
}

void scene_graph_release(SceneGraph* g) {
  // The arrays lie above the caller's mark: gone with it.
  g->frames = SceneFrames{};
  // Turns later updates, resets, samples and draws into early returns, so the pointers left in the
  // graph are not followed by them.
  g->world = nullptr;
  g->batch_count = 0;
  fx_kinds_release(&g->particles);
}
