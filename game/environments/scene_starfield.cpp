/*
 * Runs two environments that show a procedural sky and a cell grid and differ in how the scene
 * camera is placed. One holds the camera at fixed poses; the other finds a spline at create, turns
 * it into evenly timed samples at enter, and blends the samples around the song clock at update.
 * Create comes first, then enter, which sets the active flag that lets update step the sky and the
 * grid; leave clears it. The fade latch moves at update whether or not the instance is active, and
 * its level scales the brightness of the draws.
 */
#include "game/environments/scene_starfield.h"
#include "game/environments/scene_types.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/anim/camera.h"
#include "engine/anim/pose.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/level.h"
#include "engine/core/arena.h"
#include "engine/gfx/model.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_lights.h"

// Shared by both types and not cleared here, so the figures run on across instances; path_samples
// alone is overwritten, by each path built.
SceneStarfieldCounts g_scene_starfield_counts = {};

namespace {

// The layer the sky and the grid are queued in, as the other scene types'.
constexpr u32 kStarfieldLayer = kSceneDrawLayer;
// The data types the path resource names: the entry naming the curve, and
// the curve.
constexpr u32 kStarfieldEntryType = 7;
constexpr u32 kStarfieldCurveType = 4;
// Turns a latch level into a brightness factor: 0x8000 gives 1.0, 0x4000 gives 0.5.
constexpr f32 kStarfieldFullInv = 1.0f / 32768.0f;

Mat34 starfield_second_pose() {
  return cam_matrix_from_euler(Vec4{-20.0f, 1.0f, 30.0f, 1.0f}, 0.0f, 0.0f, 2.7f);
}

// Indexes from each row's x, so it relies on x, y, z and w lying next to each other; c must be 0
// to 3. The result's w is 0, which makes it a direction.
Vec4 starfield_column(const Mat34& m, u32 c) {
  return Vec4{(&m.r[0].x)[c], (&m.r[1].x)[c], (&m.r[2].x)[c], 0.0f};
}

// The unit direction of v, or null when v has no usable length.
bool starfield_normalise(Vec4 v, Vec4* out) {
  const f32 l2 = v.x * v.x + v.y * v.y + v.z * v.z;
  // Written as a negated test so that a NaN length fails too. On failure *out stays untouched, and
  // scene120_path_fill relies on that to keep its previous axis.
  if (!(l2 > 1e-24f) || !std::isfinite(l2)) return false;
  const f32 inv = 1.0f / std::sqrt(l2);
  *out = Vec4{v.x * inv, v.y * inv, v.z * inv, 0.0f};
  return true;
}

// Only the axis goes into the orientation, so the roll about it is whatever
// math_mat34_from_direction settles on.
ScenePathSample starfield_sample(Vec4 position, Vec4 axis) {
  const Quat q = math_mat34_to_quat(math_mat34_from_direction(axis));
  return ScenePathSample{{position.x, position.y, position.z}, {q.x, q.y, q.z, q.w}};
}

// The item of the key in the level scope if its table has the type; its
// record in r.
bool starfield_record(u64 key, u32 type, RecordRef* r) {
  // Key 0 means no reference. The record in r may be used only after a true result.
  if (key == 0) return false;
  const ItemHandle h = asset_find_handle(&g_level_scope, asset_key_low(key), asset_key_high(key), type);
  return h != 0 && dtype_handle_record(&g_level_scope, h, 0, r);
}

// The base transform: node 0 of the model the key names through its link;
// identity for key 0 or a model without that node.
Mat34 starfield_base(u64 model_key) {
  Mat34 base = math_mat34_identity();
  if (model_key == 0) return base;
  const ItemHandle h = asset_find_linked_type15(model_key);
  RecordRef r;
  // The record is read in place as a ModelAsset, so it must be long enough and suitably aligned
  // before the cast; a record failing either test yields the identity.
  if (h == 0 || !dtype_handle_record(&g_level_scope, h, 0, &r) || !r.has(0, sizeof(ModelAsset)) ||
      reinterpret_cast<uintptr_t>(r.data) % alignof(ModelAsset) != 0) {
    return base;
  }
  // The matrix goes to a local first, so a failed lookup cannot disturb the identity held in base.
  Mat34 node;
  if (anim_node_model_matrix(0, reinterpret_cast<const ModelAsset*>(r.data), &node)) base = node;
  return base;
}

// The curve the entry names: its record viewed in place; false (count 0)
// when the entry, the curve or its keys are missing.
bool starfield_curve(u64 entry_key, SplineTrack* out) {
  *out = SplineTrack{};
  RecordRef entry;
  // Two steps lead to the curve: the first 8 bytes of the entry's record are the key of the
  // curve's own record.
  if (!starfield_record(entry_key, kStarfieldEntryType, &entry) || !entry.has(0, 8)) return false;
  RecordRef curve;
  if (!starfield_record(entry.get<u64>(0), kStarfieldCurveType, &curve)) return false;
  // The view points into the level's record and copies no keys, so it is good only while that
  // record stays loaded. A track without segments is cleared as well, because scene120_path_build
  // tells a missing curve by count 0 alone.
  if (!math_spline_track_view(out, curve.data, curve.bytes) || out->segments == 0) {
    *out = SplineTrack{};
    return false;
  }
  return true;
}

// The sky flag set here is what lets scene_type_line print the sky figures and
// scene_starfield_line_append add its own part. With the counts table full there is no record and
// the instance goes uncounted.
void starfield_count_instance(u32 type) {
  if (SceneTypeCounts* c = scene_type_counts(type)) {
    ++c->instances;
    c->sky = 1;
    c->grid = 1;
  }
}

// The scene camera's world and view, and the previous-frame copy of both.
void starfield_place_camera(CameraRecord* camera, const Mat34& world, const Mat34& local_pose) {
  // The world must be set before the view is worked out, and both before the copy. The previous
  // frame then equals the current one, so the camera shows no motion between frames.
  camera->world = world;
  camera->view = cam_view_matrix(world, camera->eye_offset, local_pose);
  camera->previous.world = camera->world;
  camera->previous.view = camera->view;
  camera->previous.fov = camera->fov;
}

// ---- Type 131 ----

Scene131* scene131(void* instance) { return static_cast<Scene131*>(instance); }

void* scene131_create(u32 resource) {
  auto* s = static_cast<Scene131*>(mem_up_try(&g_arena, sizeof(Scene131), 16));
  if (s == nullptr) return nullptr;
  // Zeroing leaves active at 0, so updates before enter move only the latch. The identity pose has
  // to be written afterwards, since an all-zero matrix is not one.
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->grid_def = env_grid_def_of(131);
  s->resource = resource;
  s->local_pose = math_mat34_identity();
  scene_fade_set_mode(1, &s->latch);
  starfield_count_instance(131);
  return s;
}

void scene131_enter(void* instance, f32 clock, f32) {
  Scene131* s = scene131(instance);
  if (s == nullptr) return;
  scene_light_reset();
  if (CameraRecord* camera = scene_host_scene_camera()) {
    // The first call sets the world with a neutral local pose; the second keeps that world and
    // changes only the view. As each call also rewrites the previous-frame copy, both frames end
    // at the second pose.
    starfield_place_camera(camera, kScene131FirstPose, math_mat34_identity());
    s->local_pose = starfield_second_pose();
    starfield_place_camera(camera, camera->world, s->local_pose);
  }
  scene_sky_enter(&s->sky, scene_type_counts(131));
  // The grid is fitted to the camera's world pose alone, without the local pose.
  scene_grid_enter_at(&s->grid, 131, kScene131FirstPose, clock);
  s->active = 1;
  if (SceneTypeCounts* c = scene_type_counts(131)) ++c->entered;
}

void scene131_update(void* instance) {
  Scene131* s = scene131(instance);
  if (s == nullptr) return;
  if (s->active != 0) {
    // The poses stay placed: the game camera's controller places the scene
    // camera anew every frame before the environment updates, so poses
    // placed at enter alone would hold for one frame and the grid fitted to
    // them would lie behind the view.
    if (CameraRecord* camera = scene_host_scene_camera()) starfield_place_camera(camera, kScene131FirstPose, s->local_pose);
    scene_grid_update(&s->grid, g_scene_clock);
    scene_sky_update(&s->sky, g_scene_clock, scene_type_counts(131));
  }
  // Outside the active test, so a fade keeps running before enter and after leave.
  scene_fade_update(&s->latch);
}

void scene131_draw(void* instance) {
  Scene131* s = scene131(instance);
  if (s == nullptr) return;
  // Light slots 0 and 1 unlit: type 0, colour 0, unbounded.
  LightDesc none{};
  none.outer = 1e30f;
  rend_expand_light_params(&none, 3);
  ++g_scene_starfield_counts.light_resets;
  // The latch level is read at every draw, so a fade shows without the sky or the grid being
  // rebuilt for it.
  const f32 brightness = static_cast<f32>(s->latch.value) * kStarfieldFullInv;
  scene_sky_draw(&s->sky, rend_layer(kStarfieldLayer), brightness);
  scene_grid_draw(&s->grid, rend_layer(kStarfieldLayer), brightness, g_scene_clock);
}

// ---- Type 120 ----

Scene120* scene120(void* instance) { return static_cast<Scene120*>(instance); }

void* scene120_create(u32 resource) {
  auto* s = static_cast<Scene120*>(mem_up_try(&g_arena, sizeof(Scene120), 16));
  if (s == nullptr) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->grid_def = env_grid_def_of(120);
  s->resource = resource;
  s->base = math_mat34_identity();
  scene_fade_set_mode(1, &s->latch);
  // The resource's record starts with two 8-byte keys: the model giving the base transform, then
  // the path entry. Each is checked for size by itself, so a short record can still supply the
  // first. Whatever is absent leaves the identity base or an empty curve, and the instance is
  // still made.
  RecordRef r;
  if (resource != 0 && dtype_handle_record(&g_level_scope, resource, 0, &r)) {
    if (r.has(0, 8)) s->base = starfield_base(r.get<u64>(0));
    if (r.has(8, 8)) starfield_curve(r.get<u64>(8), &s->curve);
  }
  starfield_count_instance(120);
  return s;
}

void scene120_enter(void* instance, f32 clock, f32) {
  Scene120* s = scene120(instance);
  if (s == nullptr) return;
  scene_light_reset();
  // The samples must exist before scene120_path_camera reads them below. Each enter takes a new
  // array from the arena, sized by the current song length.
  scene120_path_build(s, scene_host_song_length());
  // Makes the first update after enter count as a move, whatever last_place still holds.
  s->placed = 0;
  scene_sky_enter(&s->sky, scene_type_counts(120));
  // The path is flown by the song clock; the grid keeps the scene time.
  const f32 song = g_scene_host.song_time != nullptr ? scene_host_song_clock_or_scene() : clock;
  // Two clocks go in: the song clock picks the camera pose the grid is fitted to, the scene clock
  // starts the grid. The scene camera itself is first moved by the next update.
  scene_grid_enter_at(&s->grid, 120, scene120_path_camera(s->samples, s->sample_count, song), clock);
  s->active = 1;
  if (SceneTypeCounts* c = scene_type_counts(120)) ++c->entered;
}

void scene120_update(void* instance) {
  Scene120* s = scene120(instance);
  if (s == nullptr) return;
  if (s->active != 0) {
    // The camera and the sky's scrolling follow the song clock; the grid
    // the scene time (the song clock less the visual offset).
    const f32 song = scene_host_song_clock_or_scene();
    if (CameraRecord* camera = scene_host_scene_camera()) {
      const Mat34 world = scene120_path_camera(s->samples, s->sample_count, song);
      // Column w holds the position. The comparison is exact and leaves out the rotation, so a
      // camera that only turns counts as a frame but not as a move.
      const bool moved = s->placed == 0 || world.r[0].w != s->last_place[0] || world.r[1].w != s->last_place[1] ||
                         world.r[2].w != s->last_place[2];
      camera->world = world;
      // Unlike starfield_place_camera, this does not write camera->previous.
      camera->view = cam_view_matrix(camera->world, camera->eye_offset, math_mat34_identity());
      ++g_scene_starfield_counts.camera_frames;
      if (moved) ++g_scene_starfield_counts.camera_moves;
      for (u32 k = 0; k < 3; ++k) s->last_place[k] = world.r[k].w;
      s->placed = 1;
    }
    scene_grid_update(&s->grid, g_scene_clock);
    scene_sky_update(&s->sky, song, scene_type_counts(120));
  }
  scene_fade_update(&s->latch);
}

void scene120_draw(void* instance) {
  Scene120* s = scene120(instance);
  if (s == nullptr) return;
  // No light slots are cleared here, unlike in scene131_draw; this type resets the lights only at
  // enter.
  const f32 brightness = static_cast<f32>(s->latch.value) * kStarfieldFullInv;
  scene_sky_draw(&s->sky, rend_layer(kStarfieldLayer), brightness);
  scene_grid_draw(&s->grid, rend_layer(kStarfieldLayer), brightness, g_scene_clock);
}

// ---- Shared rows ----

// The types' sky, grid and latch sit at different places of the two
// instances; these rows reach them through the type.
template <class T, u32 Id>
void starfield_mark_groups(void* instance, GroupLayoutMasks* masks, i32 level) {
  if (instance == nullptr) return;
  scene_mark_item(static_cast<T*>(instance)->resource, masks, level);
  env_procmesh_mark_groups(1, masks, level);
}

// Frees nothing: the instance and the path samples are arena memory, which the arena's owner takes
// back. Clearing active stops later updates from stepping the sky and the grid.
template <class T, u32 Id>
void starfield_leave(void* instance) {
  T* s = static_cast<T*>(instance);
  if (s == nullptr) return;
  s->active = 0;
  scene_sky_leave(&s->sky, scene_type_counts(Id));
  scene_grid_leave(&s->grid);
}

// The grid is given the seed the sky holds after its own start; swapping the two calls would pass
// the seed from before it. The latch jumps to full and settled, cutting short any fade under way.
template <class T, u32 Id>
void starfield_start(void* instance) {
  T* s = static_cast<T*>(instance);
  if (s == nullptr) return;
  if (s->active != 0) {
    scene_sky_start(&s->sky, scene_type_counts(Id));
    scene_grid_start(&s->grid, s->sky.grid_seed);
  }
  s->latch.state = 0;
  s->latch.value = kSceneFadeFull;
}

// A null instance answers 1, dark and settled, so a caller does not see a fade still running on
// something that was never made.
template <class T>
u8 starfield_fade_state(void* instance) {
  return instance != nullptr ? static_cast<T*>(instance)->latch.state : 1;
}

template <class T>
void starfield_set_fade_mode(void* instance, u32 mode) {
  if (instance != nullptr) scene_fade_set_mode(mode, &static_cast<T*>(instance)->latch);
}

// The entries are positional and must follow the member order of LevelSceneTypeOps. The three
// nulls are camera, save_checkpoint and restore_checkpoint.
constexpr LevelSceneTypeOps kScene131Ops = {scene131_create,
                                            starfield_mark_groups<Scene131, 131>,
                                            scene131_enter,
                                            starfield_leave<Scene131, 131>,
                                            starfield_start<Scene131, 131>,
                                            scene131_update,
                                            nullptr,
                                            scene131_draw,
                                            starfield_fade_state<Scene131>,
                                            starfield_set_fade_mode<Scene131>,
                                            nullptr,
                                            nullptr};
// The instance type and the id given to each template must belong together: the type fixes the
// layout the pointer is read with, the id picks the counts record.
constexpr LevelSceneTypeOps kScene120Ops = {scene120_create,
                                            starfield_mark_groups<Scene120, 120>,
                                            scene120_enter,
                                            starfield_leave<Scene120, 120>,
                                            starfield_start<Scene120, 120>,
                                            scene120_update,
                                            nullptr,
                                            scene120_draw,
                                            starfield_fade_state<Scene120>,
                                            starfield_set_fade_mode<Scene120>,
                                            nullptr,
                                            nullptr};

}  // namespace

Mat34 scene131_second_pose() { return starfield_second_pose(); }

Mat34 scene120_camera_offset() {
  return math_mat34_orbit(Vec4{0.0f, 0.0f, 0.0f, 1.0f}, Vec4{0.441568f, 0.0f, 33.183f, 0.0f});
}

// The two directions treat a time that equals a key differently. With times 0, 0.25, 0.5, 1 and
// end 3, t 0.25 from hint 0 walks forward to 1, but from hint 2 it walks back past the equal key
// to 0.
u32 env_curve_find_key(const f32* times, u32 hint, f32 t, u32 end) {
  if (end == 0) return 0;
  // A hint out of range starts at the last interval, so a stale one costs steps but never reads
  // past the keys.
  u32 i = hint < end ? hint : end - 1;
  if (t < times[i]) {
    while (i > 0 && !(times[i] < t)) --i;
    return i;
  }
  while (i + 1 < end && !(times[i + 1] > t)) ++i;
  return i;
}

// A 10 s song gives 15 * 10 + 1 = 151 samples, so index 150 falls on its end; 10.02 s gives 151.3,
// rounded up to 152. The limit is tested before the cast, which keeps the value within u32.
u32 scene120_sample_count(f32 length) {
  if (!(length > 0.0f) || !std::isfinite(length)) return 1;
  const f64 n = std::ceil(static_cast<f64>(length) * kScenePathRate + 1.0);
  return n > kScenePathMaxSamples ? 0 : static_cast<u32>(n);
}

void scene120_path_fill(ScenePathSample* out, u32 count, f32 length, const Mat34& base, const SplineTrack* curve) {
  const Vec4 origin{base.r[0].w, base.r[1].w, base.r[2].w, 1.0f};
  Vec4 axis{0.0f, 0.0f, 1.0f, 0.0f};
  // The path's starting direction is the base's third column.
  if (!starfield_normalise(starfield_column(base, 2), &axis)) axis = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  const bool have = curve != nullptr && curve->count != 0 && curve->segments != 0;
  const f64 span = static_cast<f64>(length) * kScenePathRate;
  // With a single sample there is nothing to travel between, so even a valid curve is then held at
  // the base's position and axis.
  const bool moves = have && count > 1 && span > 0.0 && std::isfinite(span);
  u32 hint = 0;
  for (u32 i = 0; i < count; ++i) {
    if (!moves) {
      out[i] = starfield_sample(origin, axis);
      continue;
    }
    const f64 ud = static_cast<f64>(i) / span;
    // The last sample may lie past the end because the count is rounded up: for 10.02 s, 151 /
    // 150.3 exceeds 1 and is held at 1.
    const f32 u = ud < 1.0 ? static_cast<f32>(ud) : 1.0f;
    // The search starts at knots[degree], so hint counts intervals from there. As u never falls
    // from one sample to the next, carrying hint along means the search does not start over each
    // time.
    hint = env_curve_find_key(curve->knots + curve->degree, hint, u, curve->segments);
    Vec4 d{};
    const Vec4 v = math_curve_eval(u, 1.0f, curve->knots, hint, curve->kind, curve->points, curve->dims, &d);
    // The position takes w 1 and so the base's translation; the derivative below takes w 0 and is
    // only turned and scaled.
    const Vec4 p = math_mat34_transform_point(base, Vec4{v.x, v.y, v.z, 1.0f});
    // A point where the curve stands still keeps the direction it had.
    starfield_normalise(math_mat34_transform_vector(base, Vec4{d.x, d.y, d.z, 0.0f}), &axis);
    out[i] = starfield_sample(p, axis);
  }
}

void scene120_path_build(Scene120* s, f32 length) {
  SceneStarfieldCounts& c = g_scene_starfield_counts;
  const bool have = s->curve.count != 0;
  if (!have) ++c.missing_curves;
  u32 n = scene120_sample_count(length);
  // A count of 0, meaning a song too long, skips the arena and joins the path of a failed
  // allocation. A 180 s song needs 2701 samples of 28 bytes, 75,628 bytes.
  ScenePathSample* samples = n != 0 ? static_cast<ScenePathSample*>(mem_up_try(&g_arena, sizeof(ScenePathSample) * n, 16))
                                    : nullptr;
  if (samples == nullptr) {
    ++c.path_refusals;
    // The pointer now leads into the instance itself, so the instance must not be copied or moved
    // while it is in use. With n at 1 the fill holds the base pose and the camera stands still.
    samples = &s->fallback;
    n = 1;
  }
  scene120_path_fill(samples, n, length, s->base, have ? &s->curve : nullptr);
  s->samples = samples;
  s->sample_count = n;
  c.path_samples = n;
}

Mat34 scene120_path_camera(const ScenePathSample* samples, u32 count, f32 t) {
  const Mat34 offset = scene120_camera_offset();
  // Without samples the offset stands alone, as if the path frame were the identity.
  if (samples == nullptr || count == 0) return offset;
  const f32 a = t * kScenePathRate;
  ScenePathSample at;
  // Before time 0 (and for a time that is no number) the first sample.
  if (!(a >= 0.0f)) {
    at = samples[0];
  } else if (a >= static_cast<f32>(count - 1)) {
    at = samples[count - 1];
  } else {
    // Here a lies below count - 1, so i + 1 is still a valid index.
    const u32 i = static_cast<u32>(a);
    const f32 f = a - static_cast<f32>(i);
    const ScenePathSample& p = samples[i];
    const ScenePathSample& q = samples[i + 1];
    for (u32 k = 0; k < 3; ++k) at.position[k] = p.position[k] + (q.position[k] - p.position[k]) * f;
    const Quat r = math_quat_slerp(Quat{p.q[0], p.q[1], p.q[2], p.q[3]}, Quat{q.q[0], q.q[1], q.q[2], q.q[3]}, f);
    at.q[0] = r.x;
    at.q[1] = r.y;
    at.q[2] = r.z;
    at.q[3] = r.w;
  }
  const Mat34 frame = math_mat34_from_quat_pos(Quat{at.q[0], at.q[1], at.q[2], at.q[3]},
                                               Vec4{at.position[0], at.position[1], at.position[2], 1.0f});
  // The offset is on the right, so it is measured in the path's frame and turns with it.
  return math_mat34_mul(frame, offset);
}

// The tables last as long as the program, which matters because scene_type_register keeps the
// pointer and copies nothing.
const LevelSceneTypeOps* scene_starfield_ops(u32 id) {
  if (id == 131) return &kScene131Ops;
  if (id == 120) return &kScene120Ops;
  return nullptr;
}

void scene_starfield_line_append(u32 type, char* out, u32 size) {
  if (type != 131 && type != 120) return;
  // Only the types' own tables count (they show a sky).
  bool shown = false;
  // Walks the records directly, because scene_type_counts would add one for an id not seen yet.
  for (u32 i = 0; i < g_scene_run_counts.count; ++i) {
    if (g_scene_run_counts.types[i].id == type) shown = g_scene_run_counts.types[i].sky != 0;
  }
  if (!shown) return;
  const size_t used = std::strlen(out);
  // Needs out to be a terminated string already; with room for nothing but the terminator, the
  // line is left as it is.
  if (used + 1 >= size) return;
  const SceneStarfieldCounts& c = g_scene_starfield_counts;
  if (type == 120) {
    std::snprintf(out + used, size - used,
                  ", path samples %u, camera frames %" PRIu64 ", camera moves %" PRIu64 ", path refusals %u",
                  c.path_samples, c.camera_frames, c.camera_moves, c.path_refusals);
  } else {
    std::snprintf(out + used, size - used, ", light resets %" PRIu64, c.light_resets);
  }
}
