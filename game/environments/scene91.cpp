/*
 * Runs one background scene through a table of callbacks that share a Scene91 instance. Create
 * takes the instance from the level arena and picks its environment; enter saves the renderer
 * state it is about to change and then builds the graph, markers, particles, sky and volumes.
 * Start moves those parts to the current scene clock, update advances them from that clock and
 * refreshes the gains, and draw writes the renderer settings before it queues anything. Leave
 * folds the last counts into the totals and restores the saved state, so enter and leave must come
 * in pairs. Between them the entered flag lets start, update and draw do their full work.
 */
#include "game/environments/scene91.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/anim/camera.h"
#include "engine/assets/adb.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/level.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_glare.h"
#include "engine/render/colour_layers.h"
#include "engine/render/items.h"
#include "engine/render/screen_effects.h"
#include "game/environments/env_presets.h"
#include "game/environments/scene91_marks.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_lights.h"

// Totals that enter, update and draw add to. Leave does not reset them, and the environment field
// is overwritten by each enter.
Scene91Counts g_scene91_counts = {};

namespace {

constexpr f32 kS91Pi = 3.14159265f;
// This is 2^-16, used both as the smallest fog distance that counts as present and as the
// tolerance for brightness and scene time.
constexpr f32 kS91Epsilon = 1.0f / 65536.0f;
// The marker frame rate without a scene file: the files' own rate.
constexpr f32 kS91MarkerFps = 15.0f;
// The shell and stream seeds: the environment key mixed in.
constexpr u32 kS91ShellSeed = 0x5747A91u;

Scene91* s91(void* instance) { return static_cast<Scene91*>(instance); }

// The remainder keeps the sign of its input, so a negative one is moved up a full turn before pi
// is taken off again. For 4 the steps are 7.1416, 0.8584, -2.2832; for -4 they are -0.8584,
// 5.4248, 2.2832. Infinity and NaN give 0, so they cannot reach a matrix.
f32 s91_wrap_pi(f32 a) {
  if (!std::isfinite(a)) return 0.0f;
  a = std::fmod(a + kS91Pi, 2.0f * kS91Pi);
  if (a < 0.0f) a += 2.0f * kS91Pi;
  return a - kS91Pi;
}

// The scene resource's two keys (property resource, scene model); zero
// when the item is shorter.
void s91_resource_keys(ItemHandle resource, u64* first, u64* second) {
  *first = 0;
  *second = 0;
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  // Only handles of set 0 are looked up here, and both indices are checked against the tables
  // before a record is read. A handle that fails a check leaves both keys at zero.
  if (tables == nullptr || resource == 0 || asset_handle_set(resource) != 0) return;
  const u32 t = asset_handle_table_index(resource);
  const u32 i = asset_handle_item_index(resource);
  if (t >= db->table_count || i >= tables[t].item_count) return;
  RecordRef r;
  if (!dtype_record(&tables[t], 0, i, &r)) return;
  if (r.has(0, 8)) *first = r.get<u64>(0);
  if (r.has(8, 8)) *second = r.get<u64>(8);
}

// Can be null, so callers test the result before they count.
SceneTypeCounts* s91_type_counts() { return scene_type_counts(91); }

// The shell and the stream keep running totals, so only the growth since the last look is added:
// 500 seen and 800 drawn adds 300. The seen value moves even when there is nowhere to count, or
// when the total has dropped, so a restarted counter adds nothing until it grows again. Draw calls
// this ahead of its own queueing, and leave picks up the remainder.
void s91_take_points(Scene91* s) {
  SceneTypeCounts* c = s91_type_counts();
  const u64 drawn = s->shell.points_drawn;
  if (c != nullptr && drawn > s->points_seen) c->points += drawn - s->points_seen;
  s->points_seen = drawn;
  if (s->stream != nullptr) {
    const u64 sd = s->stream->points_drawn;
    if (c != nullptr && sd > s->stream_points_seen) c->points += sd - s->stream_points_seen;
    s->stream_points_seen = sd;
  }
}

// Adds the frames the graph's scene file walked since the last look.
void s91_take_frames(Scene91* s) {
  if (s->graph == nullptr) return;
  const u64 walked = s->graph->graph.frames.frames_walked;
  SceneTypeCounts* c = s91_type_counts();
  if (c != nullptr && walked > s->frames_seen) c->scene_frames += walked - s->frames_seen;
  s->frames_seen = walked;
}

// The markers' sampler: the graph at time t, clamped into the clip.
bool s91_marker_sample(void* user, u32 node, f32 t, Mat34* node_matrix, Mat34* camera) {
  const SceneGraph* g = static_cast<const SceneGraph*>(user);
  f32 time = t;
  // A marker frame beyond the end of the clip takes the clip's last pose and is counted. A clip
  // length of zero or less turns the clamp off, and times below zero pass through unchanged.
  if (g->clip_length > 0.0f && time > g->clip_length) {
    ++g_scene_volume_counts.clamped;
    time = g->clip_length;
  }
  return scene_graph_sample_node(g, node, node_matrix, camera, time);
}

// The marker items of the key space: their count, and with `out` their
// records in key order.
u32 s91_marker_records(u32 space, SceneMarkerRecord* out, u32 room) {
  // The count includes records that did not fit in the room given, so a first call with a null
  // output gives the size to allocate and a second call fills it. Records too short for the
  // structure are neither copied nor counted, which keeps the two passes in step.
  u32 n = 0;
  level_each_item(kSceneMarkerType, space, [&](const RecordRef& r, u32) {
    if (!r.has(0, sizeof(SceneMarkerRecord))) return;
    if (out != nullptr && n < room) std::memcpy(&out[n], r.data, sizeof(SceneMarkerRecord));
    ++n;
  });
  return n;
}

// A node's world matrix after the graph's first pose; identity for a
// node the graph does not have.
Mat34 s91_node_matrix(const Scene91Graph* g, const SceneVolumeSource& v) {
  Mat34 m = math_mat34_identity();
  if (g != nullptr && g->graph.world != nullptr && v.node < g->graph.nodes.count) m = g->graph.world[v.node];
  // An extent that is zero, negative or not finite counts as 1. A zero scale would leave the
  // matrix without an inverse, and the volume needs that inverse.
  const f32 k = std::isfinite(v.extent) && v.extent > 0.0f ? v.extent : 1.0f;
  // Scales the three axis columns and leaves the translation in w alone, so the volume grows about
  // the node's origin. An extent of 5 turns the unit sphere into one with a radius of 5 node
  // units.
  for (u32 r = 0; r < 3; ++r) {
    m.r[r].x *= k;
    m.r[r].y *= k;
    m.r[r].z *= k;
  }
  return m;
}

// Works in two passes, because the arena block needs its size first: count the usable records,
// then build them. Both volume counts must be zero on entry, since building appends at the count.
// With no records or no memory the array stays null and its count stays 0.
void s91_build_volumes(Scene91* s, u32 space) {
  u32 fogs = 0, colours = 0;
  level_each_item(kSceneFogVolumeType, space, [&](const RecordRef& r, u32) { fogs += r.has(0, sizeof(SceneFogSource)) ? 1 : 0; });
  level_each_item(kSceneColourVolumeType, space, [&](const RecordRef& r, u32) { colours += r.has(0, sizeof(SceneVolumeSource)) ? 1 : 0; });
  s->fogs = fogs > 0 ? static_cast<SceneFogVolume*>(mem_up_try(&g_arena, sizeof(SceneFogVolume) * u64{fogs}, 16))
                     : nullptr;
  s->colours = colours > 0 ? static_cast<SceneColourVolume*>(
                                 mem_up_try(&g_arena, sizeof(SceneColourVolume) * u64{colours}, 16))
                           : nullptr;
  u32 index = 0;
  if (s->fogs != nullptr) {
    level_each_item(kSceneFogVolumeType, space, [&](const RecordRef& r, u32) {
      if (!r.has(0, sizeof(SceneFogSource)) || s->fog_count >= fogs) return;
      SceneFogSource src{};
      std::memcpy(&src, r.data, sizeof(src));
      SceneFogVolume& v = s->fogs[s->fog_count];
      v = SceneFogVolume{};
      // The index advances before the build is tried, so a volume that is skipped still uses up
      // its number. The surviving volumes therefore keep their record order when they are sorted
      // by kind and index.
      const u32 at = index++;
      // A failed build leaves the count alone, so the next record reuses this slot; that is why
      // the slot is cleared just above. The flags below are added after the build because it fills
      // the head.
      if (!scene91_volume_build(src.head, at, s91_node_matrix(s->graph, src.head), &v.head)) return;
      v.values[0] = src.values[0];
      v.values[1] = src.values[1];
      // Each distance is blended only when its flag is set. Values 0 and 300 set just the end
      // flag; 200 and 100 set just the start flag, since an end before the start is not usable.
      if (src.values[0] > kS91Epsilon) v.head.flags |= kSceneVolumeStart;
      if (src.values[1] > src.values[0] + kS91Epsilon) v.head.flags |= kSceneVolumeEnd;
      for (u32 c = 0; c < 3; ++c) v.colour[c] = static_cast<f32>(src.head.colour[c]) / 255.0f;
      ++s->fog_count;
    });
    scene91_fog_volumes_sort(s->fogs, s->fog_count);
  }
  index = 0;
  if (s->colours != nullptr) {
    level_each_item(kSceneColourVolumeType, space, [&](const RecordRef& r, u32) {
      if (!r.has(0, sizeof(SceneVolumeSource)) || s->colour_count >= colours) return;
      SceneVolumeSource src{};
      std::memcpy(&src, r.data, sizeof(src));
      if (scene91_volume_build(src, index++, s91_node_matrix(s->graph, src), &s->colours[s->colour_count])) {
        ++s->colour_count;
      }
    });
    scene91_volumes_sort(s->colours, s->colour_count);
  }
}

// The environment's default camera: the first three values are the
// angles (roll, pitch, yaw), the next three the position. Every record
// stands the camera about 30 units in front of the play field's plane
// (z = 0) turned half a turn and a little more about y, so it looks back
// down -z at the field (30 tan 0.4 is the field's half height) and the
// solid-coloured models, which face +z, read the right way round.
Mat34 s91_environment_pose(const SceneEnvironment& e) {
  const f32* v = e.camera->values;
  return cam_matrix_from_euler(Vec4{v[3], v[4], v[5], 1.0f}, v[2], v[1], v[0]);
}

// The scene camera at the pose. The game camera's controller rewrites the
// scene camera every frame (and the renderer's default camera from it),
// so while the scene graph does not drive the camera the pose is put back
// each update, as the other scene types do with theirs.
void s91_hold_camera(const Scene91& s) {
  CameraRecord* camera = scene_host_scene_camera();
  if (camera == nullptr) return;
  camera->world = s.pose;
  camera->view = cam_view_matrix(s.pose, camera->eye_offset, math_mat34_identity());
  // The previous pose is made equal to the current one, so a comparison of the two finds a camera
  // at rest, with no jump from the pose the controller wrote.
  camera->previous.world = camera->world;
  camera->previous.view = camera->view;
}

// Enter uses this to set both cameras at once. The renderer's default camera gets no eye offset,
// while the scene camera keeps its own offset in its view matrix.
void s91_place_camera(const Scene91& s) {
  RenderCamera& c = g_default_camera;
  c.camera = s.pose;
  c.view = cam_view_matrix(s.pose, Vec4{}, math_mat34_identity());
  gfx_camera_update_matrices(&c);
  s91_hold_camera(s);
}

// Prefers the scene camera and falls back to the renderer's default camera when there is none. The
// position is the w column of the three matrix rows.
Vec4 s91_camera_position() {
  const Mat34& m = g_default_camera.camera;
  if (const CameraRecord* camera = scene_host_scene_camera()) {
    return Vec4{camera->world.r[0].w, camera->world.r[1].w, camera->world.r[2].w, 1.0f};
  }
  return Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f};
}

}  // namespace

f32 scene91_shell_scale(const PointShellDef& def, f32 scene_near) {
  // The smaller of the two radii is the shell's inner edge. With an inner radius of 500 and a near
  // plane of 800 the scale is 1.25 * 800 / 500 = 2; with a near plane of 100 the quotient is 0.25
  // and the scale stays at 1. The negated tests also turn NaN away.
  const f32 inner = std::fmin(def.radius[0], def.radius[1]);
  if (!(inner > 0.0f) || !(scene_near > 0.0f)) return 1.0f;
  return std::fmax(1.0f, kScene91ShellNearMargin * scene_near / inner);
}

f32 scene91_sky_object_scale(f32 radius, f32 distance, f32 scene_near) {
  // The eye is taken to be inside the sphere, where the nearest surface lies at scaled radius
  // minus distance. For radius 400, distance 100 and near plane 400 the factor is (500 + 100) /
  // 400 = 1.5, and 600 - 100 = 500 is 1.25 near planes away. A distance of 0 is valid; a negative
  // one or NaN gives 1.
  if (!(radius > 0.0f) || !(scene_near > 0.0f) || !(distance >= 0.0f)) return 1.0f;
  return std::fmax(1.0f, (kScene91ShellNearMargin * scene_near + distance) / radius);
}

namespace {

// The factor dims the three colour lanes and the scale stretches the two ranges, so fading a light
// does not change its reach. The fourth lane is held at 0.
LightDesc s91_light_desc(const SceneListLight& l, f32 factor, f32 scale) {
  LightDesc d{};
  d.type = static_cast<u16>(l.type);
  const f32 rgba[4] = {l.colour[0] * factor, l.colour[1] * factor, l.colour[2] * factor, 0.0f};
  std::memcpy(d.values, rgba, sizeof(rgba));
  d.inner = l.near_range * scale;
  d.outer = l.far_range * scale;
  return d;
}

// Step 5 of the draw: the texture layers over the renderer's defaults.
void s91_texture_layers(const Scene91& s) {
  // Each draw merges the scene's records over the constant defaults, not over the last result, so
  // overrides do not pile up from frame to frame.
  for (u32 i = 0; i < 2; ++i) {
    ScenePropertyRecord base{};
    static_assert(sizeof(ScenePropertyRecord) == sizeof(MaterialScrollDefaults));
    std::memcpy(&base, &kMaterialScrollDefaults[i], sizeof(base));
    const ScenePropertyRecord merged = scene_props_merge(base, s.props.records[i]);
    MaterialScroll& m = g_material_scroll[i];
    std::memcpy(&m.defaults, &merged, sizeof(merged));
    const f32 t = m.time;
    const f32 a = t * merged.values[2], b = merged.values[3] * t;
    m.derived[0] = merged.values[0];
    m.derived[1] = merged.values[1];
    // Only the fraction of the scrolled distance is kept, so the offset stays in one texture
    // repeat however long the time runs. With floor, 3.3 gives 0.3 and -3.3 gives 0.7, so a
    // negative rate scrolls on without a jump at zero. A product that is not finite gives 0.
    m.derived[2] = std::isfinite(a) ? a - std::floor(a) : 0.0f;
    m.derived[3] = std::isfinite(b) ? b - std::floor(b) : 0.0f;
  }
}

}  // namespace

// ---- Small pieces ---------------------------------------------------------------------------------------

void scene91_particles_init() {
  g_scene_point_lights.scale = 100.0f;
  g_scene_point_lights.bias = -3.0f;
}

void scene91_colour_layer(u32 grading_id) {
  if (grading_id == 0) {
    rend_color_layer_remove(kScene91ColourLayer);
    return;
  }
  const u16 slot = static_cast<u16>(grading_id);
  // Draw sets the layer anew each frame, so it follows changes of the renderer's brightness. Leave
  // takes it away again by passing id 0.
  rend_color_layer_set(ColourLayerDesc{1.0f, 1.0f, {0.0f, g_colour_layer_state.brightness}, {0, 0}},
                       kScene91ColourLayer, kColourLayerLookup, &slot, sizeof(slot));
}

f32 scene91_scene_time(f32 clock, f32 song_length, f32 clip_length) {
  // The clip is stretched over the song: at clock 60 of a 240 second song, a clip of 100 stands at
  // 25. A clock below zero holds the first frame and one past the song's end holds the last. A
  // missing clip, or a clock that is not finite, gives 0.
  if (!(clip_length > 0.0f) || !std::isfinite(clock)) return 0.0f;
  if (song_length > 0.0f && std::isfinite(song_length)) {
    f32 p = clock / song_length;
    p = p < 0.0f ? 0.0f : p > 1.0f ? 1.0f : p;
    return p * clip_length;
  }
  // No song (the front end, or an enter before one): the clock wrapped.
  f32 t = std::fmod(clock, clip_length);
  // The remainder of a negative clock is negative: -30 in a clip of 100 becomes 70, so the loop
  // runs on smoothly through zero.
  if (t < 0.0f) t += clip_length;
  return t;
}

f32 scene91_sky_progress(f32 clock, f32 length) {
  // With a length the progress falls from 1 to 0: clock 60 of 240 gives 0.75, and past the end it
  // goes below 0, since it is not clamped. Without a length it rises and wraps: clock 300 is 1.25
  // turns and gives 0.25.
  if (!std::isfinite(clock)) return 0.0f;
  if (length <= 0.0f || !std::isfinite(length)) {
    const f32 turns = clock / kScene91SkyTurn;
    return turns - std::floor(turns);
  }
  return 1.0f - clock / length;
}

f32 scene91_sky_rotation(const SceneEnvironment& e, f32 p) {
  // With a song length, progress starts at 1, so the sky begins at the second angle and ends at
  // the first. Progress outside 0 to 1 carries on along the same line, and the wrap brings the
  // angle back into range.
  return s91_wrap_pi(e.sky_angles[0] + (e.sky_angles[1] - e.sky_angles[0]) * p);
}

// ---- Operations ---------------------------------------------------------------------------------------

void* scene91_create(u32 resource) {
  // The block is cleared below, so pointers start out null and entered starts at 0. When the arena
  // is full the result is null, and the other operations accept a null instance.
  auto* s = static_cast<Scene91*>(mem_up_take(&g_arena, sizeof(Scene91), 16));
  if (s == nullptr) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->resource = resource;
  // The high half of the resource's key names the key space in which the scene's links, clip,
  // markers and volumes are found. It also picks the environment and seeds the particles.
  s->key = resource != 0 ? asset_key_high(asset_handle_key(&g_level_scope, resource)) : 0;
  s->env = scene91_environment_of(s->key);
  s->environment = &kScene91EnvironmentTable[s->env];
  u64 first = 0, second = 0;
  s91_resource_keys(resource, &first, &second);
  scene_props_load_pair(&g_level_scope, &s->props, first);
  // Decides for the life of the instance between the sky object and the procedural mesh. Later
  // code reads the environment's sky object without a null test on the strength of this flag.
  s->has_sky_object = s->environment->sky_object != nullptr ? 1 : 0;
  if (second != 0) {
    const ItemHandle model = asset_find_linked_type15(second);
    // Points straight at the level item and is not a copy, so the level data must outlive the
    // instance. Null means that draw leaves the model out.
    s->model = model != 0 ? reinterpret_cast<const ModelAsset*>(asset_handle_item(model, 0, &g_level_scope)) : nullptr;
    if (s->model != nullptr) scene_prepare_perms_model(s->model);
  }
  // Gains of 1 let a draw that comes before the first update show the points at the plain fade
  // brightness.
  for (f32& g : s->gains) g = 1.0f;
  for (f32& g : s->stream_gains) g = 1.0f;
  scene_fade_set_mode(0, &s->latch);
  if (SceneTypeCounts* c = s91_type_counts()) ++c->instances;
  return s;
}

void scene91_mark_groups(void* instance, GroupLayoutMasks* masks, i32 level) {
  if (instance == nullptr) return;
  Scene91* s = s91(instance);
  scene_mark_item(s->resource, masks, level);
  // The scene's model links and their models, its clip and its camera
  // track (the scene file itself with the extras below).
  const u32 space = s->key;
  // Marks both the link item, found by its own low key in this space, and the model the link
  // names. The two are independent: a link missing from the hash still gets its model marked.
  level_each_item(kSceneLinkType, space, [&](const RecordRef& r, u32 low) {
    const AssetHashNode* link = asset_hash_find(asset_key(low, space), g_level_scope.hash, &g_level_scope);
    if (link != nullptr) scene_mark_item(link->handle, masks, level);
    if (r.has(0, 8)) scene_mark_item(asset_find_linked_type15(r.get<u64>(0)), masks, level);
  });
  const AssetHashNode* clip = asset_hash_find(asset_key(kSceneClipKeyLow, space), g_level_scope.hash, &g_level_scope);
  if (clip != nullptr) scene_mark_item(clip->handle, masks, level);
  // The camera track is named by the environment's description and not by the scene's key space,
  // so it has to be marked through its own key.
  const SceneDescription* d = s->environment->description;
  if (d != nullptr && d->track_key != 0) camera_track_mark(masks, level, d->track_key);
  scene91_mark_markers(s->resource, masks, level);
  scene91_mark_extras(s->resource, masks, level);
}

void scene91_enter(void* instance, f32 clock, f32 length) {
  Scene91* s = s91(instance);
  if (s == nullptr) return;
  const SceneEnvironment& e = *s->environment;
  // What the scene changes in the renderer, put back at leave.
  s->saved_shadows = g_shadow_settings;
  // These copies must be taken before the steps below change the originals. A second enter without
  // a leave would save the scene's own settings as the ones to put back.
  s->saved_view = g_view_settings;
  s->saved_camera = g_default_camera;
  // The scene camera may be absent, so the flag records whether there is a pose to restore; leave
  // writes nothing back without it.
  s->saved_scene_camera.saved = 0;
  if (const CameraRecord* camera = scene_host_scene_camera()) {
    s->saved_scene_camera.world = camera->world;
    s->saved_scene_camera.view = camera->view;
    s->saved_scene_camera.previous_world = camera->previous.world;
    s->saved_scene_camera.previous_view = camera->previous.view;
    s->saved_scene_camera.saved = 1;
  }
  const RenderFrameRecord* record = rend_get_frame_record();
  // Sets 1 and 2 are the ones draw replaces. The copy of set 2 is also read by draw, for
  // environments that keep the light found at enter.
  s->saved_lights[0] = record->light_sets[1].desc;
  s->saved_lights[1] = record->light_sets[2].desc;
  for (u32 i = 0; i < 2; ++i) {
    s->saved_scroll[i] = g_material_scroll[i].defaults;
    std::memcpy(s->saved_derived[i], g_material_scroll[i].derived, sizeof(s->saved_derived[i]));
  }
  // 1.
  s->length = length;
  s->entered = 1;
  // All four values are drawn here, whether or not this environment uses them, so the shared
  // generator moves by the same four steps for each. In order they serve the sky angle, the second
  // angle, the mesh seed at enter and the restart in start.
  for (u32& d : s->draws) d = rand_next_u32(&g_frame.random);
  // 2.
  const u32 space = s->key;
  // Only counts the markers, since the graph is given the number before it is entered. The records
  // themselves are read in step 3.
  const u32 n = s91_marker_records(space, nullptr, 0);
  s->graph = scene91_graph_enter(s->resource, e.name, e.description, n + 1);
  // Frames walked before this point are taken as already counted, so the totals include only what
  // this run walks.
  s->frames_seen = s->graph != nullptr ? s->graph->graph.frames.frames_walked : 0;
  // 3.
  s->marker_count = 0;
  s->markers = nullptr;
  if (n > 0 && s->graph != nullptr) {
    // The source records are scratch and go back at the end of this block. The built markers come
    // from the upward cursor and last until the caller takes the memory back after leave.
    ScratchScope keep;
    auto* records = static_cast<SceneMarkerRecord*>(mem_scratch_try(&g_arena, sizeof(SceneMarkerRecord) * n, 4));
    s->markers = static_cast<Scene91Marker*>(mem_up_try(&g_arena, sizeof(Scene91Marker) * u64{n}, 16));
    if (records != nullptr && s->markers != nullptr) {
      s91_marker_records(space, records, n);
      const f32 fps = s->graph->graph.frames.file != nullptr && s->graph->graph.frames.fps > 0.0f
                          ? s->graph->graph.frames.fps
                          : kS91MarkerFps;
      s->marker_count = scene91_markers_build(records, n, fps, s91_marker_sample, &s->graph->graph, s->markers);
      g_scene91_counts.markers += s->marker_count;
    }
  }
  // 4.
  s->sky_angle = rand_park_miller(static_cast<f32>(s->draws[0] & 0x7FFFFFFFu)) * 2.9258362e-9f - kS91Pi;
  // The scale above is 2 pi / 2^31, which spreads a 31-bit generator value over -pi to pi; 2^30
  // gives 0. The mask keeps the seed positive.
  s->clock_at_entry = clock;
  // 5.
  s->shell_ready = env_shell_init(&s->shell, kS91ShellSeed ^ s->key, e.shell) ? 1 : 0;
  // Takes the shell's current total as the starting point, as with the frames above.
  s->points_seen = s->shell.points_drawn;
  s->stream = nullptr;
  if (e.stream != nullptr) {
    s->stream = static_cast<PointStream*>(mem_up_try(&g_arena, sizeof(PointStream), 16));
    if (s->stream != nullptr) {
      std::memset(static_cast<void*>(s->stream), 0, sizeof(PointStream));
      // The stream's seed uses the complement of the key, so it differs from the shell's for any
      // key, and both repeat on a later enter. On failure only the pointer is dropped; the block
      // stays in the arena until the caller gives it back.
      if (!env_stream_init(s->stream, kS91ShellSeed ^ ~s->key, e.stream, &fxdef_env91_drift, clock)) s->stream = nullptr;
    }
    s->stream_points_seen = s->stream != nullptr ? s->stream->points_drawn : 0;
  }
  // 6.
  SceneTypeCounts* counts = s91_type_counts();
  s->mesh = nullptr;
  if (s->has_sky_object != 0) {
    s->sky = SceneTurnState{s->sky_angle, clock};
    // The definition is copied into the instance because draw rewrites its scale each frame; the
    // shared constant must stay as it is.
    s->sky_def = kSceneSkyShell;
    const SceneSkyObject& o = *e.sky_object;
    s->sky_def.turn = SceneTurnHeader{o.scale, o.rate, o.angle_low, o.angle_high};
  } else {
    s->mesh = static_cast<ProceduralMesh*>(mem_up_try(&g_arena, sizeof(ProceduralMesh), 16));
    if (s->mesh != nullptr) {
      std::memset(static_cast<void*>(s->mesh), 0, sizeof(ProceduralMesh));
      if (env_procmesh_init(s->mesh, &kScene91MeshParams, scene91_mesh_style(e.mesh_preset))) {
        s->mesh->draw_counter = counts != nullptr ? &counts->sky_draws : nullptr;
        s->mesh->decal_counter = counts != nullptr ? &counts->sky_decals : nullptr;
        // The seed drawn at enter sets the first shape of the sky; start seeds the mesh again with
        // another of the four values.
        env_procmesh_reseed(s->mesh, clock, s->draws[2]);
        if (counts != nullptr) {
          counts->sky = 1;
          counts->sky_parts = s->mesh->part_count;
        }
      } else {
        s->mesh = nullptr;
      }
    }
  }
  // 7.
  s->fog_count = 0;
  s->colour_count = 0;
  s->fogs = nullptr;
  s->colours = nullptr;
  // Has to follow step 2, because the volumes are placed by node matrices from the graph's first
  // pose, and follow the resets above, because it appends at the counts.
  s91_build_volumes(s, space);
  // 8.
  s->second_angle = static_cast<f32>(s->draws[1]) * 1.4629181e-9f - kS91Pi;
  // The scale above is 2 pi / 2^32, half the one used for the sky angle, because this draw keeps
  // all 32 bits: 2^31 gives 0.
  scene_light_reset();
  // 9.
  s->pose = s91_environment_pose(e);
  s91_place_camera(*s);
  s->follower = kFollowerReset;
  g_scene91_counts.environment = s->env;
  if (counts != nullptr) ++counts->entered;
}

void scene91_leave(void* instance) {
  Scene91* s = s91(instance);
  // A leave without an enter, or a second leave, does nothing; otherwise stale saved settings
  // would overwrite the renderer's current ones.
  if (s == nullptr || s->entered == 0) return;
  // The last counts are taken while the stream and the graph still exist, since their pointers are
  // cleared further down.
  s91_take_points(s);
  s91_take_frames(s);
  g_shadow_settings = s->saved_shadows;
  g_view_settings = s->saved_view;
  s->entered = 0;
  if (s->mesh != nullptr) {
    if (SceneTypeCounts* c = s91_type_counts()) {
      c->sky_rebuilds += s->mesh->rebuilds;
      c->sky_recuts += s->mesh->recuts;
    }
    env_procmesh_leave(s->mesh);
  }
  s->mesh = nullptr;
  scene91_graph_leave(s->graph);
  s->graph = nullptr;
  g_default_camera = s->saved_camera;
  // Restores the pose only when enter saved one and the scene camera still exists.
  CameraRecord* camera = s->saved_scene_camera.saved != 0 ? scene_host_scene_camera() : nullptr;
  if (camera != nullptr) {
    camera->world = s->saved_scene_camera.world;
    camera->view = s->saved_scene_camera.view;
    camera->previous.world = s->saved_scene_camera.previous_world;
    camera->previous.view = s->saved_scene_camera.previous_view;
  }
  RenderFrameRecord* record = rend_get_frame_record();
  record->light_sets[1].desc = s->saved_lights[0];
  record->light_sets[2].desc = s->saved_lights[1];
  for (u32 i = 0; i < 2; ++i) {
    g_material_scroll[i].defaults = s->saved_scroll[i];
    std::memcpy(g_material_scroll[i].derived, s->saved_derived[i], sizeof(s->saved_derived[i]));
  }
  scene91_colour_layer(0);
  // The colour volumes may have left a fade colour set, so it is cleared here along with the
  // grading layer.
  rend_set_fade_colour(Vec4{});
  // The rest lies above the caller's mark: gone with it.
  s->stream = nullptr;
  s->markers = nullptr;
  s->marker_count = 0;
  s->fogs = nullptr;
  s->colours = nullptr;
  s->fog_count = 0;
  s->colour_count = 0;
  s->shell_ready = 0;
}

void scene91_start(void* instance) {
  Scene91* s = s91(instance);
  if (s == nullptr) return;
  scene_fade_set_mode(0, &s->latch);
  // The fade mode is reset even for a scene that has not been entered; the rest needs what enter
  // builds.
  if (s->entered == 0) return;
  const f32 c = g_scene_clock;
  if (s->graph != nullptr) {
    // The graph goes straight to the pose for the current clock, so a start in the middle of a
    // song does not play from the first frame.
    const f32 t = scene91_scene_time(c, scene_host_song_length(), s->graph->graph.clip_length);
    scene91_graph_start(s->graph, t);
    s91_take_frames(s);
  }
  if (s->has_sky_object != 0) {
    const SceneSkyObject& o = *s->environment->sky_object;
    // The generator value is divided by 2^31 and spread between the object's two angles: with 1
    // and 3, a value of 2^30 gives 2. The draw made at enter is reused, so repeated starts before
    // the next enter give the same angle.
    const f32 r = rand_park_miller(static_cast<f32>(s->draws[3] & 0x7FFFFFFFu));
    s->sky = SceneTurnState{r * (1.0f / 2147483648.0f) * (o.angle_high - o.angle_low) + o.angle_low, c};
  } else if (s->mesh != nullptr) {
    env_procmesh_reseed(s->mesh, c, s->draws[3]);
  }
  s->follower = kFollowerReset;
  // Written after the mode call at the top, so the scene starts at full brightness with no fade
  // in.
  s->latch = SceneFadeLatch{0, kSceneFadeFull};
  scene_host_set_player_time_offsets(s->environment->player_time_offset);
}

void scene91_update(void* instance) {
  Scene91* s = s91(instance);
  if (s == nullptr) return;
  // 1.
  scene_fade_update(&s->latch);
  // The latch has already advanced by this point, so a fade goes on running for an instance that
  // is not entered.
  if (s->entered == 0) return;
  const f32 c = g_scene_clock;
  const f32 f = scene_fade_brightness(s->latch);
  const SceneEnvironment& e = *s->environment;
  if ((scene_host_camera_flags() & kSceneCameraFlag) == 0) s91_hold_camera(*s);
  if (s->graph != nullptr) {
    SceneGraph& g = s->graph->graph;
    // 2.
    const f32 t = scene91_scene_time(c, scene_host_song_length(), g.clip_length);
    // 3.
    if (std::fabs(f - 1.0f) <= kS91Epsilon && std::fabs(t - g.time) <= kS91Epsilon) {
      // At full brightness, with the scene time within 2^-16 of the graph's own, as when the clock
      // stands still, only the camera is placed. During a fade the graph is updated in full even
      // if the time has not moved.
      ++g_scene91_counts.camera_only;
      scene_graph_camera(&g, false);
    } else {
      scene91_graph_update(s->graph, t);
    }
    s91_take_frames(s);
    // 4. The light list's followers.
    const SceneDescription* d = g.description;
    // A follower definition in the graph's description takes precedence over the environment's.
    // The scene's own follower further down uses the environment's in either case.
    const FollowerDef& def = d != nullptr && d->follower != nullptr ? *d->follower : e.follower;
    for (u32 i = 0; d != nullptr && g.followers != nullptr && i < d->light_count; ++i) {
      follower_update(&g.followers[i], def);
    }
  }
  // The gains are only stored here; draw multiplies them by the fade, so the fade does not build
  // up in them.
  if (s->shell_ready != 0 && e.shell != nullptr) band_gains_from_song(s->gains, e.shell->gain, e.shell->cluster_kinds);
  if (s->stream != nullptr) {
    const PointStreamDef* def = env_stream_def(*s->stream);
    band_gains_from_song(s->stream_gains, def->gain, def->band_count);
  }
  follower_update(&s->follower, e.follower);
  // 5.
  if (s->has_sky_object != 0) {
    s->sky.clock = c;
  } else if (s->mesh != nullptr) {
    env_procmesh_set_time(s->mesh, c);
  }
  if (s->stream != nullptr) {
    // The clock must be set before the advance, which would otherwise work from the time of the
    // last update.
    s->stream->driving = c;
    env_stream_advance(s->stream);
  }
}

void scene91_camera(void* instance) {
  Scene91* s = s91(instance);
  // Needs no test of entered, because the graph is null before enter and again after leave.
  if (s != nullptr && s->graph != nullptr) scene_graph_camera(&s->graph->graph, false);
}

void scene91_draw(void* instance) {
  Scene91* s = s91(instance);
  if (s == nullptr || s->entered == 0) return;
  const SceneEnvironment& e = *s->environment;
  const f32 f = scene_fade_brightness(s->latch);
  const f32 c = g_scene_clock;
  SceneTypeCounts* counts = s91_type_counts();
  DrawListLayer* layer = rend_layer(kScene91Layer);
  // 1. The frame flag (no scene file: everything shows).
  const SceneGraph* g = s->graph != nullptr ? &s->graph->graph : nullptr;
  const u8* image = g != nullptr && g->frames.file != nullptr ? scene_frames_image(&g->frames) : nullptr;
  // Bit 0 of the flag byte switches the backdrop in step 9: sky, model, points and glare. The
  // settings, the lights, the graph and the marker domes do not depend on it.
  const bool flag = image == nullptr || (image[g->layout.flag_at] & 1u) != 0;
  // 2.
  scene91_colour_layer(e.grading_id);
  // 3.
  scene_effect_apply(e.effect, e.light_scale, &g_view_settings);
  rend_camera_setup_default(false);
  scene_settings_apply(e.settings != nullptr ? *e.settings : kSceneSettingsDefault, e.light_scale, e.flags[0],
                       &g_shadow_settings);
  // 4.
  for (u32 i = 0; i < kLightColorSets; ++i) g_light_color_sets[i].a_intensity = f;
  scene_light_rebuild_a(3);
  for (u32 i = 0; i < kLightColorSets; ++i) g_light_color_sets[i].b_intensity = f;
  scene_light_rebuild_b(3);
  // 5.
  s91_texture_layers(*s);
  // 6.
  const f32 p = scene91_sky_progress(c, s->length);
  const f32 rotation = scene91_sky_rotation(e, p);
  // Both turns are about y, so their angles add up: a fixed one chosen at enter and one that
  // follows the progress. The axes are then brought back to unit length, so rounding does not
  // scale the sky.
  const Mat34 turn = math_mat34_mul(math_mat34_rotation_y(std::sin(s->sky_angle), std::cos(s->sky_angle)),
                                    math_mat34_rotation_y(std::sin(rotation), std::cos(rotation)));
  s->sky_matrix = math_mat34_normalize_axes(turn);
  // Straight up is the fallback when the environment wants no sun or the graph has none. With a
  // sun, three light sets are aimed along the same direction.
  Vec4 sun{0.0f, 1.0f, 0.0f, 0.0f};
  if (e.sun != 0 && g != nullptr && g->has_sun != 0) {
    sun = g->sun_direction;
    RenderFrameRecord* record = rend_get_frame_record();
    const Mat34 basis = math_mat34_from_direction(sun);
    for (u32 i = 0; i < 3; ++i) record->light_sets[i].basis = basis;
  }
  // 7.
  const f32 tint = scene_host_screen_tint(1);
  // A full screen tint takes away half of the light. With tint 0.5 and brightness 0.8 the factor
  // is 0.75 * 0.8 = 0.6.
  const LightDesc own = s91_light_desc(e.light, (1.0f - 0.5f * tint) * f, e.light_scale);
  rend_expand_light_params(&own, 1u << 1);
  rend_expand_light_params(e.flags[2] != 0 ? &own : &s->saved_lights[1], 1u << 2);
  const Vec4 eye = s91_camera_position();
  // Must follow step 3, which writes the same shadow and view settings; applied earlier, the blend
  // would be overwritten.
  u32 hit = scene91_apply_fog_volumes(s->fogs, s->fog_count, eye, &g_shadow_settings, &g_view_settings);
  hit += scene91_apply_colour_volumes(s->colours, s->colour_count, eye, e.flags[1]);
  g_scene91_counts.volumes_hit += hit;
  g_scene_volume_counts.hit += hit;
  // 8.
  if (f >= kS91Epsilon && s->graph != nullptr) {
    // Skipped once the fade is practically black, since the graph's models would add nothing to
    // the picture.
    scene91_graph_draw(s->graph, f);
    ++g_scene91_counts.graph_draws;
  }
  // 9.
  if (flag) {
    if (s->has_sky_object != 0) {
      const SceneSkyObject& o = *e.sky_object;
      const Mat34 at = math_mat34_set_translation(s->sky_matrix, Vec4{o.position[0], o.position[1], o.position[2], 1.0f});
      // Grown about its own centre until its nearest point from the eye
      // lies beyond the scene camera's near plane: inside it the whole
      // object would be culled (and clipped) away.
      const Vec4 d{o.position[0] - eye.x, o.position[1] - eye.y, o.position[2] - eye.z, 0.0f};
      // The object's own scale serves as the radius of its sphere, and the factor is applied to
      // that original value and not to last frame's result: 400 with a factor of 1.5 gives 600.
      // The near plane is the one step 3 set.
      s->sky_def.turn.scale =
          o.scale * scene91_sky_object_scale(o.scale, std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z),
                                             g_view_settings.scene_near);
      if (scene_sky_emit(at, s->sky, layer, kScene91SkyOrder, &s->sky_def, s->sky_def.set_a, f, sun) != nullptr) {
        ++g_scene91_counts.sky_objects;
      }
    } else if (s->mesh != nullptr) {
      // The mesh is centred on the eye, so the camera cannot move closer to the sky or out of it.
      env_procmesh_draw(layer, s->mesh, layer, kScene91SkyOrder, math_mat34_from_translation(eye), f);
      ++g_scene91_counts.mesh_draws;
      if (counts != nullptr) counts->sky_parts = s->mesh->part_count;
    }
    if (s->model != nullptr) {
      // The model stands at the world's origin. The fade dims its colour while alpha stays 1, so
      // it goes dark and does not turn transparent.
      scene_model_emit(math_mat34_identity(), layer, kScene91ModelOrder, s->model, Vec4{f, f, f, 1.0f},
                       kSceneLitModel.a, kSceneLitModel.b);
    }
    s91_take_points(s);
    // The shell and the stream stand around the scene camera, as the sky
    // does: backdrops hundreds of units out, whichever camera shows them,
    // grown so that the shell's inner radius lies beyond the near plane the
    // environment gave the scene camera (step 3).
    Mat34 around_eye = math_mat34_from_translation(eye);
    if (s->shell_ready != 0) {
      const f32 k = scene91_shell_scale(*static_cast<const PointShellDef*>(s->shell.owner.definition),
                                        g_view_settings.scene_near);
      // Writes the scale on the diagonal, x of row 0, y of row 1 and z of row 2, and leaves the
      // eye position in w as it is. The stream uses this matrix too and grows with the shell;
      // without a shell it keeps scale 1.
      for (u32 r = 0; r < 3; ++r) (&around_eye.r[r].x)[r] = k;
    }
    if (s->shell_ready != 0) {
      // Fade and song gain multiply for each band: brightness 0.5 with gain 1.2 gives 0.6.
      for (u32 i = 0; i < kShellMultipliers; ++i) s->shell.multipliers[i] = f * s->gains[i];
      env_shell_queue(around_eye, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{0.0f, 0.0f, 0.0f, 1.0f}, &s->shell, layer,
                      kScene91ShellOrder, c, 1.0f);
    }
    if (s->stream != nullptr) {
      for (u32 i = 0; i < kShellMultipliers; ++i) s->stream->multipliers[i] = f * s->stream_gains[i];
      // The packet counter is a running total, so the difference around the call is what this draw
      // added.
      const u64 before = s->stream->trail_packets;
      env_stream_queue(around_eye, Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{0.0f, 0.0f, 0.0f, f}, s->stream, layer,
                       kScene91StreamOrder);
      if (counts != nullptr) counts->particles += s->stream->trail_packets - before;
    }
    g_scene91_counts.glare += fx_kind_emit(layer, f, c);
  }
  // 10.
  if (image != nullptr && s->marker_count > 0 && g->layout.cut_bytes > 0) {
    // An image exists only with a graph and its scene file, so the graph can be read here without
    // another test. The cut bytes that switch the markers come from the current frame's image.
    g_scene91_counts.domes += scene91_markers_queue_domes(s->markers, s->marker_count, image + g->layout.cuts_at,
                                                          rend_layer(kScene91GraphLayer), f,
                                                          counts != nullptr ? &counts->domes : nullptr);
  }
}

namespace {

// A null instance reports state 1, since it has no latch to ask.
u8 s91_fade_state(void* instance) { return instance != nullptr ? s91(instance)->latch.state : 1; }
void s91_set_fade_mode(void* instance, u32 mode) {
  if (instance != nullptr) scene_fade_set_mode(mode, &s91(instance)->latch);
}

// The entries are positional, so their order must match the members of the table type. The last
// two operations are left null.
constexpr LevelSceneTypeOps kScene91Ops = {scene91_create, scene91_mark_groups, scene91_enter,  scene91_leave,
                                           scene91_start,  scene91_update,      scene91_camera, scene91_draw,
                                           s91_fade_state, s91_set_fade_mode,   nullptr,        nullptr};

}  // namespace

const LevelSceneTypeOps* scene91_ops() { return &kScene91Ops; }

void scene91_line_append(char* out, u32 size) {
  // The buffer must already hold a terminated string, and size is that of the whole buffer. With
  // 99 characters in a buffer of 100 there is no room and nothing is written; a line that fits
  // only in part is cut short and still terminated.
  const size_t used = std::strlen(out);
  if (used + 1 >= size) return;
  const Scene91Counts& c = g_scene91_counts;
  std::snprintf(out + used, size - used, ", scene environment %u, sky objects %llu, mesh draws %llu, volumes hit %llu",
                c.environment, static_cast<unsigned long long>(c.sky_objects),
                static_cast<unsigned long long>(c.mesh_draws), static_cast<unsigned long long>(c.volumes_hit));
}
