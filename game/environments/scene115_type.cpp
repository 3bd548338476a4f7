// Scene type 115's operations, registration extras and run line.
#include "game/environments/scene115_type.h"

#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/anim/camera.h"
#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/core/bits.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_glare.h"
#include "engine/gfx/family.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "game/environments/element_set.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_lights.h"
#include "game/environments/scene_types.h"

// Runs one scene by joining a sky mesh, a cell grid and a ring corridor around a single camera,
// and hands the host a table of operations to drive them. Create reserves and zeroes the instance
// and resolves its models; enter sets up the three parts, start reseeds the grid and the sky,
// update moves everything to the scene clock, and draw queues it at the brightness of the fade
// latch. The active flag set by enter and cleared by leave gates start, update and draw, though
// the fade latch is handled without it. Work done by the parts is collected as differences against
// remembered counters, so the run's totals outlive an instance.
const Mat34 kScene115Pose = {{Vec4{-0.990992f, -0.0037324f, 0.133869f, 33.4282f},
                              Vec4{0.0f, 0.999612f, 0.02787f, 20.4386f},
                              Vec4{-0.133921f, 0.0276189f, -0.990607f, 62.2623f}}};
const ProcMeshParams kScene115SkyParams = {1500.0f, 0.00872665f, -3.1415927f, 3.1415927f, 1};
Scene115Counts g_scene115_counts = {};

namespace {

constexpr u32 kScene115Style = 0;
constexpr u8 kScene115SkyOrder = kSkyFirstOrder;
constexpr u32 kScene115Layer = kSceneDrawLayer;
// 2^-16. Below this draw skips the grid, the corridor and the particles, but still passes the sky
// its brightness.
constexpr f32 kScene115MinBrightness = 1.0f / 65536.0f;
constexpr f32 kScene115ViewNear = 0.1f;
constexpr f32 kScene115ViewFar = 10000.0f;
// The grid is fitted to the camera of its own orbit.
constexpr Vec4 kScene115GridTarget{0.0f, 8.7f, 48.7f, 1.0f};
constexpr Vec4 kScene115GridOrbit{-1.0471976f, 0.0f, 33.183f, 0.0f};
// The track's user: no gains or offsets, no fades.
const CameraTrackParams kScene115TrackParams = {{0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
                                                {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
                                                {0.0f, 0.0f, 0.0f, 0.0f}, 0.0f,
                                                0.0f,                     nullptr};

Scene115Instance* scene115(void* instance) { return static_cast<Scene115Instance*>(instance); }

// Asked afresh at each call and not stored in the instance, so camera placement, start and update
// follow whatever the host's flags say at that moment.
bool scene115_track_mode() { return (scene_host_camera_flags() & kSceneCameraTrackFlag) != 0; }

// The sky's and the corridor's news since the last look into the type's
// counts.
void scene115_take_counts(Scene115Instance* s) {
  // Only the difference since the last look is added: with 5 rebuilds now and 3 seen, the total
  // grows by 2. Calling this again without new work therefore adds nothing.
  SceneTypeCounts* c = scene_type_counts(115);
  if (c != nullptr) {
    c->sky_rebuilds += s->sky.rebuilds - s->sky_rebuilds_seen;
    c->sky_recuts += s->sky.recuts - s->sky_recuts_seen;
    // A latest value, not a sum; a sky without parts leaves the last non-zero figure standing.
    if (s->sky.part_count != 0) c->sky_parts = s->sky.part_count;
  }
  // The marks move even when the type has no counts record, so sky news from such a call is
  // dropped and not added later.
  s->sky_rebuilds_seen = s->sky.rebuilds;
  s->sky_recuts_seen = s->sky.recuts;
  const RingCounts& now = s->corridor.counts;
  RingCounts& seen = s->counts_seen;
  g_scene115_counts.segments_built += now.segments_built - seen.segments_built;
  g_scene115_counts.instances_drawn += now.instances_drawn - seen.instances_drawn;
  g_scene115_counts.model_draws += now.model_draws - seen.model_draws;
  seen = now;
}

// With snap the previous world, view and field of view are made equal to the current ones, so a
// jump to a new pose does not show as movement between two frames. Without it the previous values
// are left alone. The view is derived from the same matrix as the world and must be rewritten with
// it.
void scene115_place_camera(Scene115Instance* s, bool snap) {
  CameraRecord* camera = scene_host_scene_camera();
  if (camera == nullptr) return;
  const Mat34 m = scene115_camera_matrix(s);
  camera->world = m;
  camera->view = cam_view_matrix(m, camera->eye_offset, math_mat34_identity());
  if (snap) {
    camera->previous.world = camera->world;
    camera->previous.view = camera->view;
    camera->previous.fov = camera->fov;
  }
}

// The view the corridor is culled against: the renderer's current camera
// inside a frame, else the scene camera as the renderer will take it
// (its field of view, the back buffer's aspect, the default camera's depth
// range). False without either.
bool scene115_view_planes(FrustumPlanes* out) {
  if (const RenderCamera* current = gfx_camera_current()) {
    *out = current->planes;
    return true;
  }
  const CameraRecord* camera = scene_host_scene_camera();
  if (camera == nullptr) return false;
  const f32 aspect = gfx_backbuffer_aspect().x;
  f32 near_distance = g_default_camera.params.near_distance;
  f32 far_distance = g_default_camera.params.far_distance;
  // Written as a negated test so that a NaN distance also fails it and takes the fallback. Both
  // distances are replaced together, which keeps near below far.
  if (!(near_distance > 0.0f && far_distance > near_distance)) {
    near_distance = kScene115ViewNear;
    far_distance = kScene115ViewFar;
  }
  const ProjectionParams params{camera->fov > 0.0f ? camera->fov : kSceneCameraFov,
                                aspect > 0.0f ? aspect : 16.0f / 9.0f,
                                near_distance,
                                far_distance,
                                -1.0f,
                                -1.0f,
                                1.0f,
                                1.0f,
                                1.0f,
                                0.0f,
                                0.0f};
  // A local camera filled only to obtain its planes; nothing else of it is kept.
  RenderCamera view{};
  gfx_camera_set(camera->world, &view, params);
  *out = view.planes;
  return true;
}

// Returns null when the arena has no room. The zeroing must come before any field is set: later
// calls rely on zero for active, grid_ready, sky.params and sky.hooked to mean that enter has not
// run yet.
void* scene115_create(u32 resource) {
  auto* s = static_cast<Scene115Instance*>(mem_up_try(&g_arena, sizeof(Scene115Instance), 16));
  if (s == nullptr) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->models = scene115_resolve_models(resource, &s->track_key);
  s->grid_def = env_grid_def_of(115);
  scene_fade_set_mode(0, &s->latch);
  if (SceneTypeCounts* c = scene_type_counts(115)) {
    ++c->instances;
    c->sky = 1;
    c->grid = 1;
  }
  return s;
}

void scene115_mark_groups(void*, GroupLayoutMasks* masks, i32 level) {
  env_procmesh_mark_groups(kScene115Style, masks, level);
}

void scene115_enter(void* instance, f32 clock, f32) {
  Scene115Instance* s = scene115(instance);
  if (s == nullptr) return;
  scene_light_reset();
  SceneTypeCounts* c = scene_type_counts(115);
  s->enter_clock = clock;
  s->active = 1;
  s->track = CameraTrackState{};
  s->track.track = camera_track_load(s->track_key);
  s->track.params = &kScene115TrackParams;
  s->track.kick.shake = &kCameraTrackShake;
  scene115_place_camera(s, true);
  // One random word serves both the corridor and the grid, each mixing in its own constant so that
  // their seeds differ. Drawing more or fewer words here would shift every later user of the
  // frame's random stream.
  const u32 w = rand_next_u32(&g_frame.random);
  env_rings_init(&s->corridor, &kRingCorridorParams, kRingModelTable, s->models, w ^ kRingInitSeedMix, clock);
  // Starting from zero lets the segments built by the corridor's first update, made inside the
  // init, reach the totals through scene115_take_counts below.
  s->counts_seen = RingCounts{};
  // The grid: built at once from the enter word.
  EnvGridCamera camera{};
  camera.matrix = math_mat34_orbit(kScene115GridTarget, kScene115GridOrbit);
  const CameraRecord* scene_camera = scene_host_scene_camera();
  const f32 fov = scene_camera != nullptr && scene_camera->fov > 0.0f ? scene_camera->fov : kSceneCameraFov;
  // The grid camera takes the tangent of half the angle, hence the 0.5; the field of view itself
  // is in radians.
  camera.tan_half_fov = std::tan(0.5f * fov);
  const f32 aspect = gfx_backbuffer_aspect().x;
  camera.aspect = aspect > 0.0f ? aspect : 16.0f / 9.0f;
  s->grid_ready = env_grid_init(&s->grid, s->grid_def, camera, clock, w ^ kScene115GridSeedMix) ? 1 : 0;
  if (c != nullptr) s->grid.counts = &c->grid_counts;
  // The sky: set up now, built at start.
  if (s->sky.hooked != 0) env_procmesh_leave(&s->sky);
  env_procmesh_init(&s->sky, &kScene115SkyParams, &kProcMeshStyleTable[kScene115Style]);
  s->sky.draw_counter = c != nullptr ? &c->sky_draws : nullptr;
  s->sky.decal_counter = c != nullptr ? &c->sky_decals : nullptr;
  // Read after the init, so whatever the sky's counters hold at this point is not taken as news.
  s->sky_rebuilds_seen = s->sky.rebuilds;
  s->sky_recuts_seen = s->sky.recuts;
  scene115_take_counts(s);
  if (c != nullptr) ++c->entered;
}

void scene115_leave(void* instance) {
  Scene115Instance* s = scene115(instance);
  if (s == nullptr) return;
  // Collected before anything is shut down, so the last frame's work still reaches the totals.
  scene115_take_counts(s);
  s->active = 0;
  env_procmesh_leave(&s->sky);
  // The corridor's and the grid's storage lie above the caller's mark.
  s->corridor.ready = 0;
  // No storage is given back here. The ready flags are cleared because the caller may rewind the
  // arena to its mark, after which the grid's pointers would lead into reused memory.
  s->grid_ready = 0;
}

void scene115_start(void* instance) {
  Scene115Instance* s = scene115(instance);
  if (s == nullptr) return;
  // The latch is reset ahead of the active test, so start brings back full brightness even for an
  // instance that was not entered.
  s->latch.state = 0;
  s->latch.value = kSceneFadeFull;
  if (s->active == 0) return;
  if (scene115_track_mode()) {
    // The track is reset before the camera is placed, so the snapped pose comes from the restarted
    // track.
    camera_track_reset(&s->track);
    scene115_place_camera(s, true);
    scene_host_set_player_time_offsets(kScene115PlayerOffset);
  }
  // Drawn even when the grid is not ready, so the sky's seed below does not depend on whether the
  // grid found storage.
  const u32 grid_seed = rand_next_u32(&g_frame.random);
  if (s->grid_ready != 0) {
    s->grid.owner.seed = grid_seed;
    env_grid_rebuild(&s->grid);
  }
  if (s->sky.params != nullptr) env_procmesh_reseed(&s->sky, 0.0f, rand_next_u32(&g_frame.random));
  scene115_take_counts(s);
}

void scene115_update(void* instance) {
  Scene115Instance* s = scene115(instance);
  if (s == nullptr) return;
  if (s->active != 0) {
    if (scene115_track_mode()) scene115_place_camera(s, false);
    if (s->grid_ready != 0) {
      env_grid_kind_scales(&s->grid);
      // The time must be stored before env_grid_update, which is given only the grid. The corridor
      // and the sky get the same clock below, which keeps the three parts in step.
      s->grid.time = g_scene_clock;
      env_grid_update(&s->grid);
    }
    env_rings_update(&s->corridor, g_scene_clock);
    if (s->sky.params != nullptr) env_procmesh_set_time(&s->sky, g_scene_clock);
    scene115_take_counts(s);
  }
  // Outside the active test, so a fade keeps advancing for an inactive instance.
  scene_fade_update(&s->latch);
}

void scene115_draw(void* instance) {
  Scene115Instance* s = scene115(instance);
  if (s == nullptr || s->active == 0) return;
  LightDesc light{};
  light.type = 3;
  // The values are stored as u32 words holding the float's bits. A plain conversion would truncate
  // 0.094 to 0, where the cast keeps it exactly.
  for (u32 i = 0; i < 3; ++i) light.values[i] = std::bit_cast<u32>(kScene115LightColour[i]);
  light.values[3] = std::bit_cast<u32>(1.0f);
  light.inner = kScene115LightNear;
  light.outer = kScene115LightFar;
  rend_expand_light_params(&light, 3);
  const f32 brightness = scene_fade_brightness(s->latch);
  DrawListLayer* layer = rend_layer(kScene115Layer);
  Vec4 eye{0.0f, 0.0f, 0.0f, 1.0f};
  if (const CameraRecord* camera = scene_host_scene_camera()) {
    eye = Vec4{camera->world.r[0].w, camera->world.r[1].w, camera->world.r[2].w, 1.0f};
  }
  // The sky is placed at the camera's position without any rotation, so it moves along with the
  // eye and its surface never comes nearer. It is drawn before the brightness test.
  if (s->sky.params != nullptr && layer != nullptr) {
    env_procmesh_draw(layer, &s->sky, layer, kScene115SkyOrder, math_mat34_set_translation(math_mat34_identity(), eye),
                      brightness);
  }
  if (brightness >= kScene115MinBrightness) {
    if (s->grid_ready != 0) env_grid_queue_with_bursts(layer, &s->grid, eye, brightness, g_scene_clock);
    FrustumPlanes planes;
    if (scene115_view_planes(&planes)) env_rings_draw(&s->corridor, &planes);
    fx_kind_emit(layer, brightness, static_cast<f64>(g_scene_clock) + 100.0);
  }
  // Called after the draws, so this frame's drawn instances and model draws are included.
  scene115_take_counts(s);
}

u8 scene115_fade_state(void* instance) { return instance != nullptr ? scene115(instance)->latch.state : 1; }

void scene115_set_fade_mode(void* instance, u32 mode) {
  if (instance != nullptr) scene_fade_set_mode(mode, &scene115(instance)->latch);
}

// The entries are matched to the operations by position. Leave, start, update and draw share one
// signature, so swapping two of them would still compile; a null marks an operation this scene
// does not supply.
constexpr LevelSceneTypeOps kScene115Ops = {scene115_create, scene115_mark_groups,   scene115_enter,
                                            scene115_leave,  scene115_start,         scene115_update,
                                            nullptr,         scene115_draw,          scene115_fade_state,
                                            scene115_set_fade_mode, nullptr,         nullptr};

}  // namespace

const LevelSceneTypeOps* scene115_ops() { return &kScene115Ops; }

void scene115_register_extras() {
  const ShaderFamily* family = gfx_family(kScene115ProShadeSlot);
  // Index 10 needs a family of at least 11 permutations; a missing or smaller family skips the
  // slot, while the particle flag below is set regardless.
  if (family != nullptr && family->permutation_count > kScene115Permutation) {
    gfx_perm_slot_get(&family->permutations[kScene115Permutation], kScene115PermutationFormat);
  }
  g_fx_kind_skip = 1;
}

Mat34 scene115_camera_matrix(Scene115Instance* s) {
  if (!scene115_track_mode()) return kScene115Pose;
  // Both host offsets are added to the scene clock and the sum is held at 0 or above: a clock of
  // 1.5 with offsets of -2.0 and 0 gives -0.5, so the track is sampled at 0.
  const f32 t = g_scene_clock + scene_host_visual_offset() + scene_host_calibration_offset();
  return camera_track_blend(&s->track, t > 0.0f ? t : 0.0f);
}

// Returns null only when the arena has no room. Otherwise there are always 14 entries, and an
// unreadable resource leaves them all null and the track key 0.
const ModelAsset** scene115_resolve_models(ItemHandle resource, u64* track_key) {
  *track_key = 0;
  auto** models = static_cast<const ModelAsset**>(mem_up_try(&g_arena, kRingModels * sizeof(ModelAsset*), 16));
  if (models == nullptr) return nullptr;
  u64 keys[kRingModels] = {};
  RecordRef r;
  if (resource != 0 && dtype_handle_record(&g_level_scope, resource, 0, &r) && r.has(0, kScene115KeyCount + 1)) {
    *track_key = r.get<u64>(kScene115TrackKey);
    // A count of 20 is cut to 14; a count of 3 leaves entries 3 to 13 with key 0, which the loop
    // below reports as missing. Position matters, since entry i goes with row i of
    // kRingModelTable.
    const u32 n = std::min<u32>(r.get<u8>(kScene115KeyCount), kRingModels);
    const ArenaRef<u8> list{r.get<u32>(kScene115KeyList)};
    // The whole list, 8 bytes a key, must lie inside the import before any key is read. If it does
    // not, the track key already read is kept.
    if (n != 0 && !list.none() && r.in_import(list.offset, u64{n} * 8)) {
      for (u32 i = 0; i < n; ++i) keys[i] = core_load<u64>(g_arena.base + list.offset + 8 * i);
    }
  }
  for (u32 i = 0; i < kRingModels; ++i) {
    models[i] = keys[i] != 0 ? elemset_resolve_model(keys[i]) : nullptr;
    if (models[i] == nullptr) {
      ++g_scene115_counts.missing_models;
      std::fprintf(stderr, "zorvane: environment 115: ring model %u (key %016llx) %s; its slot draws nothing\n", i,
                   static_cast<unsigned long long>(keys[i]), keys[i] != 0 ? "names no model" : "has no key");
    }
  }
  return models;
}

void scene115_line_append(char* out, u32 size) {
  const size_t used = std::strlen(out);
  // Stops when not even one character fits before the terminator. With size 64 and 60 characters
  // used, snprintf adds 3 more and the terminator, so a long line is cut but stays terminated.
  if (used + 1 >= size) return;
  const Scene115Counts& c = g_scene115_counts;
  std::snprintf(out + used, size - used,
                ", segments built %" PRIu64 ", instances drawn %" PRIu64 ", model draws %" PRIu64
                ", missing models %u",
                c.segments_built, c.instances_drawn, c.model_draws, c.missing_models);
}
