/*
 * Runs a scene in which a sky mesh, a grid of cells and a field of scattered models surround one
 * camera and follow one scene clock. Set-up compiles a single parameter record for the fields;
 * after that enter builds the three parts, start gives them fresh random words, update moves them
 * and draw queues them. Each part has its own readiness test, so one that could not be set up is
 * skipped while the others go on. The camera has to be placed before a view is taken, because the
 * view reads the pose stored in the instance.
 */
#include "game/environments/scene132.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/anim/camera.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_preset.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "game/environments/env_presets.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_lights.h"
#include "game/environments/scene_types.h"

// The w of each row is the translation, so this camera stands at about (33.4, 20.4, 62.3).
const Mat34 kScene132Pose = {{Vec4{-0.990992f, -0.0037324f, 0.1338694f, 33.4282036f},
                              Vec4{0.0f, 0.9996116f, 0.02787f, 20.4386311f},
                              Vec4{-0.1339215f, 0.0276189f, -0.990607f, 62.2622871f}}};
const ProcMeshParams kScene132Sky = {1500.0f, 0.0087266f, -3.1415927f, 3.1415927f, 1};

// Shared by the fields of this type and kept across enters, so draw works with differences and not
// with the totals.
ScatterCounts g_scene132_counts = {};
u32 g_scene132_params_refused = 0;

namespace {

constexpr u32 kScene132SkyStyle = 0;
constexpr u32 kScene132Layer = kSceneDrawLayer;
constexpr u8 kScene132SkyOrder = kSkyFirstOrder;
// About 0.000015. Draw tests it as a negated >=, so a brightness that is not a number skips the
// grid and the field too.
constexpr f32 kScene132MinBrightness = 1.0f / 65536.0f;
// The full vertical angle in radians, for when the scene camera is absent or its own angle is not
// positive.
constexpr f32 kScene132Fov = 0.8f;
// The word of the field's first reset at enter (start draws a fresh one).
constexpr u32 kScene132EnterWord = 0x13210AB5u;

// ---- The type's data ----

// The bursts are the parameter record's two presets, made from the
// environments' library rows of `fxdef_env132_emitter_a` and `_b` (rows 0
// and 1); the trails are the library's layer presets themselves.
constexpr u32 kScene132BurstRow = 0;

// The models, through their links in the content: a plain triangle with
// two burst channels, the three-kind model with a trail, and the model of
// three LOD levels.
constexpr ScatterModelEntry kScene132Entries[3] = {
    {0x5343415400000001ull, 3.0f, {0.0f, 0.0f},
     {{4.0f, 0.25f, 0.3f, 0.8f, 0.5f, {0.0f, 1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
      {6.0f, 0.1f, 0.5f, 1.0f, 1.0f, {0.0f, -1.0f, 0.0f}, {0.0f, -1.0f, 0.0f}}},
     1.0f, 0.0f, {}},
    {0x5343415400000002ull, 2.0f, {0.0f, 0.0f},
     {{5.0f, 0.2f, 0.4f, 0.6f, 0.5f, {0.0f, 0.5f, 0.0f}, {1.0f, 0.0f, 0.0f}}, {}},
     1.5f, 0.5f, {}},
    {0x5343415400000003ull, 2.0f, {0.09f, 0.06f}, {{}, {}}, 1.0f, 0.0f, {}},
};
// The layer list: two equally likely entries, each a soft streak in order
// 126 and embers in order 127.
const ScatterTrailChoice kScene132Trails[2] = {
    {&fxdef_env132_layer0_a, &fxdef_env132_layer0_b, 1.0f, {126, 127}, {0, 0}},
    {&fxdef_env132_layer1_a, &fxdef_env132_layer1_b, 1.0f, {126, 127}, {0, 0}},
};

// The record starts zeroed, so compiled is 0 and the set-up will work on it. The entry and trail
// counts must match the lengths of the arrays they go with. Those arrays are static, so the stored
// pointers stay valid for the whole run.
ScatterFieldParams scene132_default_params() {
  ScatterFieldParams p{};
  p.lead = 8.0f;
  p.spacing = 0.25f;
  p.skip_chance = 0.3f;
  p.column_count = 8;
  p.lookahead_divisor = 4.0f;
  p.entry_count = 3;
  p.entries = kScene132Entries;
  p.trail_count = 2;
  p.trails = kScene132Trails;
  p.lod_factor[0] = 1.0f;
  p.lod_factor[1] = 1.0f;
  p.spin_min = -0.8f;
  p.spin_max = 0.8f;
  p.scale_min = 2.0f;
  p.scale_max = 5.0f;
  p.offset_min[0] = 0.0f;
  p.offset_min[1] = -5.0f;
  p.offset_min[2] = 5.0f;
  p.offset_max[0] = 20.0f;
  p.offset_max[1] = 5.0f;
  p.offset_max[2] = 30.0f;
  p.speed = 12.0f;
  p.column_height = 20.0f;
  return p;
}

Scene132* scene132(void* instance) { return static_cast<Scene132*>(instance); }

// Can be null, so callers test the result before counting.
SceneTypeCounts* scene132_counts() { return scene_type_counts(132); }

// The sky's rebuilds, cuts and parts into the type's counts.
void scene132_take_sky(Scene132* s) {
  SceneTypeCounts* c = scene132_counts();
  if (c == nullptr) return;
  // The mesh counts up by itself, so only the growth since the last look is added: with 5 rebuilds
  // now and 3 seen, 2 are added and 5 becomes the new mark. Without moving the marks the same
  // rebuilds would be counted again at the next call.
  c->sky_rebuilds += s->sky.rebuilds - s->rebuilds_seen;
  c->sky_recuts += s->sky.recuts - s->recuts_seen;
  s->rebuilds_seen = s->sky.rebuilds;
  s->recuts_seen = s->sky.recuts;
  // A mesh without parts leaves the last known number standing.
  if (s->sky.part_count != 0) c->sky_parts = s->sky.part_count;
}

// The tracks' user: no gains or offsets, a fade of 2 s at either end.
const CameraTrackParams kScene132TrackParams = {{0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
                                                {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
                                                {0.0f, 0.0f, 0.0f, 0.0f}, 2.0f,
                                                2.0f,                     nullptr};

f32 scene132_fov() {
  const CameraRecord* camera = scene_host_scene_camera();
  return camera != nullptr && camera->fov > 0.0f ? camera->fov : kScene132Fov;
}

f32 scene132_aspect() {
  const f32 a = gfx_backbuffer_aspect().x;
  return a > 0.0f ? a : 16.0f / 9.0f;
}

// The view the field places against: the pose when the scene camera takes
// it, else the camera song play draws from.
ScatterView scene132_view(const Scene132& s) {
  ScatterView v{};
  const CameraRecord* camera = scene_host_scene_camera();
  // The stored pose wins once the scene camera has taken it, and also when there is no scene
  // camera. The camera's own matrix is used only if a camera has appeared since the last placing.
  v.camera = s.written != 0 || camera == nullptr ? s.pose : camera->world;
  v.frame = v.camera;
  // Half angles: a field of view of 0.8 gives tan 0.4, about 0.423, and at 16:9 the horizontal
  // value is about 0.752.
  v.tan_half_v = std::tan(0.5f * scene132_fov());
  v.tan_half_h = v.tan_half_v * scene132_aspect();
  return v;
}

// The pose for the scene time, which the scene camera takes.
void scene132_place_camera(Scene132* s, f32 t, bool first) {
  // The pose is worked out even without a scene camera, since the view then falls back on it.
  s->pose = scene132_camera_at(s, t);
  s->written = 0;
  CameraRecord* camera = scene_host_scene_camera();
  if (camera == nullptr) return;
  s->written = 1;
  camera->world = s->pose;
  // The view matrix is derived from the world matrix, so both must change together.
  camera->view = cam_view_matrix(s->pose, camera->eye_offset, math_mat34_identity());
  if (first) {
    // At enter the last frame's values are made equal to the new ones; otherwise they would still
    // describe the camera from before the scene, and a comparison of the two frames would show a
    // jump.
    camera->previous.world = camera->world;
    camera->previous.view = camera->view;
    camera->previous.fov = camera->fov;
  }
}

// Each call advances the frame's shared generator, so the order of the calls in start decides
// which part gets which word, and a skipped part shifts the words of those after it.
u32 scene132_word() { return rand_next_u32(&g_frame.random); }

// Placing in the field runs on the calibrated time, while its columns and its drawing take the
// plain clock. With a clock of 10 and an offset of 0.05 the field is placed up to 10.05.
f32 scene132_until(f32 clock) { return clock + scene_host_calibration_offset(); }

u8 scene132_fade_state(void* instance) { return instance != nullptr ? scene132(instance)->latch.state : 1; }

void scene132_set_fade_mode(void* instance, u32 mode) {
  if (instance != nullptr) scene_fade_set_mode(mode, &scene132(instance)->latch);
}

// Filled by position, so the order must follow the members of LevelSceneTypeOps; the null is an
// operation this type does not provide.
constexpr LevelSceneTypeOps kScene132Ops = {scene132_create, scene132_mark_groups, scene132_enter,
                                            scene132_leave,  scene132_start,       scene132_update,
                                            nullptr,         scene132_draw,        scene132_fade_state,
                                            scene132_set_fade_mode, scene132_save, scene132_restore};

}  // namespace

ScatterFieldParams g_scene132_params = scene132_default_params();

const LevelSceneTypeOps* scene132_ops() { return &kScene132Ops; }

void scene132_setup() {
  scene132_params_setup();
  env_procmesh_register();
}

void scene132_params_setup() {
  ScatterFieldParams& p = g_scene132_params;
  // A compiled record is left alone, so a repeated call does not make the bursts again.
  if (p.compiled == 0) {
    for (u32 i = 0; i < 2; ++i) {
      // Defaults go in first so that the preset's values land on top of them.
      emit_def_defaults(&p.bursts[i]);
      fx_preset_make(&p.bursts[i], g_env_presets.rows[kScene132BurstRow + i]);
    }
    // Compiled last, because the bursts are part of the record being checked.
    scatter_compile(&p);
    if (p.refused != 0) ++g_scene132_params_refused;
  }
}

Mat34 scene132_camera_at(Scene132* s, f32 t) {
  if ((scene_host_camera_flags() & kSceneCameraTrackFlag) == 0 || s->track.track.keys == nullptr) {
    return kScene132Pose;
  }
  const f32 at = scene_host_calibration_offset() + t;
  // Times before the track's start are held at 0: t = 0.02 with an offset of -0.05 gives -0.03,
  // which samples the first moment. The blend works on the instance's track state, so this is not
  // a pure lookup.
  const Mat34 m = camera_track_blend(&s->track, at > 0.0f ? at : 0.0f);
  if (SceneTypeCounts* c = scene132_counts()) ++c->track_samples;
  return m;
}

void* scene132_create(u32 resource) {
  (void)resource;
  auto* s = static_cast<Scene132*>(mem_up_try(&g_arena, sizeof(Scene132), 16));
  if (s == nullptr) return nullptr;
  // Zeroing matters beyond tidiness: enter reads the sky's hooked flag, and the other operations
  // read the entered and ready flags, before anything else has set them.
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->grid_def = env_grid_def_of(132);
  s->pose = kScene132Pose;
  scene_fade_set_mode(0, &s->latch);
  if (SceneTypeCounts* c = scene132_counts()) {
    ++c->instances;
    c->sky = 1;
    c->grid = 1;
  }
  return s;
}

// What is marked depends on the type's constants alone; the instance is only tested for null.
void scene132_mark_groups(void* instance, GroupLayoutMasks* masks, i32 level) {
  if (instance == nullptr) return;
  env_procmesh_mark_groups(kScene132SkyStyle, masks, level);
  camera_track_mark(masks, level, kScene132TrackKey);
}

// May be called again without a leave in between: a sky that is still hooked is let go before it
// is initialised anew.
void scene132_enter(void* instance, f32 clock, f32 remaining) {
  Scene132* s = scene132(instance);
  if (s == nullptr) return;
  scene_light_reset();
  SceneTypeCounts* c = scene132_counts();
  // The sky.
  if (s->sky.hooked != 0) env_procmesh_leave(&s->sky);
  env_procmesh_init(&s->sky, &kScene132Sky, &kProcMeshStyleTable[kScene132SkyStyle]);
  s->sky.draw_counter = c != nullptr ? &c->sky_draws : nullptr;
  s->sky.decal_counter = c != nullptr ? &c->sky_decals : nullptr;
  // Taken after init, so only rebuilds and recuts that come later reach the type's counts.
  s->rebuilds_seen = s->sky.rebuilds;
  s->recuts_seen = s->sky.recuts;
  // The camera.
  s->track = CameraTrackState{};
  s->track.track = camera_track_load(kScene132TrackKey);
  s->track.params = &kScene132TrackParams;
  s->track.kick.shake = &kCameraTrackShake;
  // Must come before the view below, which reads the pose and the written flag set here.
  scene132_place_camera(s, clock, true);
  const ScatterView view = scene132_view(*s);
  // The grid, fitted to that camera (the pose when it gives no view).
  EnvGridCamera gc{};
  gc.matrix = view.camera;
  gc.tan_half_fov = view.tan_half_v;
  gc.aspect = scene132_aspect();
  s->grid_ready = env_grid_init(&s->grid, s->grid_def, gc, clock, 0) ? 1 : 0;
  // The second try changes only the matrix and keeps the angle and aspect. If it fails as well,
  // the flag stays 0 and start, update and draw pass over the grid.
  if (s->grid_ready == 0) {
    gc.matrix = kScene132Pose;
    s->grid_ready = env_grid_init(&s->grid, s->grid_def, gc, clock, 0) ? 1 : 0;
  }
  if (c != nullptr) s->grid.counts = &c->grid_counts;
  // The field.
  s->field.counts = &g_scene132_counts;
  s->field_ready = scatter_init(&s->field, &g_scene132_params, remaining, view, kScene132EnterWord, clock) ? 1 : 0;
  s->last_clock = clock;
  s->entered = 1;
  if (c != nullptr) ++c->entered;
}

void scene132_leave(void* instance) {
  Scene132* s = scene132(instance);
  if (s == nullptr) return;
  // Counted before the mesh is let go, so that its last rebuilds are not lost.
  scene132_take_sky(s);
  env_procmesh_leave(&s->sky);
  // The grid's and the field's storage lie above the caller's mark: gone
  // with it.
  s->grid_ready = 0;
  // Save and restore test this flag and not the entered one, so it has to drop here or they would
  // reach into storage that is gone.
  s->field_ready = 0;
  s->field.params = nullptr;
  s->field.capacity = 0;
  s->entered = 0;
  s->track = CameraTrackState{};
}

void scene132_start(void* instance) {
  Scene132* s = scene132(instance);
  if (s == nullptr) return;
  // The latch is reset even when the scene has not been entered; everything after the next test
  // needs what enter built.
  scene_fade_set_mode(0, &s->latch);
  if (s->entered == 0) return;
  if (s->sky.params != nullptr) {
    env_procmesh_reseed(&s->sky, 0.0f, scene132_word());
    // Collected at once, so that a rebuild caused by the new seed is counted.
    scene132_take_sky(s);
  }
  // Reset before the camera is placed, so the first sample does not blend from the state of an
  // earlier run.
  camera_track_reset(&s->track);
  scene132_place_camera(s, g_scene_clock, false);
  if (s->grid_ready != 0) {
    // The seed must be in place before the rebuild that uses it.
    s->grid.owner.seed = scene132_word();
    env_grid_rebuild(&s->grid);
  }
  if (s->field_ready != 0) {
    // The path starts from the camera play starts with.
    s->field.view = scene132_view(*s);
    scatter_reset(&s->field, scene132_word(), scene132_until(g_scene_clock));
  }
  s->last_clock = g_scene_clock;
}

void scene132_update(void* instance) {
  Scene132* s = scene132(instance);
  if (s == nullptr) return;
  // The fade moves on even while the scene is not entered.
  scene_fade_update(&s->latch);
  if (s->entered == 0) return;
  const f32 clock = g_scene_clock;
  scene132_place_camera(s, clock, false);
  if (s->sky.params != nullptr) {
    env_procmesh_set_time(&s->sky, clock);
    scene132_take_sky(s);
  }
  if (s->field_ready != 0) {
    const ScatterView view = scene132_view(*s);
    // Copied member by member so that the view's frame keeps the matrix given at enter or start;
    // assigning the whole view would make the frame follow the camera.
    s->field.view.camera = view.camera;
    s->field.view.tan_half_h = view.tan_half_h;
    s->field.view.tan_half_v = view.tan_half_v;
    scatter_columns_update(&s->field, scene_host_spectrum_file(), clock, scene_host_song_length());
    // A clock that ran back, say from 12.0 to 11.5, takes instances away; an unchanged clock
    // counts as forward.
    if (clock < s->last_clock) {
      scatter_retreat(&s->field, scene132_until(clock));
    } else {
      scatter_advance(&s->field, scene132_until(clock));
    }
  }
  // Stored only after the comparison above, which needs the previous update's time.
  s->last_clock = clock;
  if (s->grid_ready != 0) {
    env_grid_kind_scales(&s->grid);
    // The grid gets its time before its update, which works from it.
    s->grid.time = clock;
    env_grid_update(&s->grid);
  }
}

void scene132_draw(void* instance) {
  Scene132* s = scene132(instance);
  if (s == nullptr || s->entered == 0) return;
  // The scene lights into light sets 0 and 1.
  LightDesc light{};
  // Both distances are put far beyond the scene, whose sky has a radius of 1500.
  light.inner = 1e30f;
  light.outer = 1e30f;
  rend_expand_light_params(&light, 3);
  const f32 brightness = scene_fade_brightness(s->latch);
  DrawListLayer* layer = rend_layer(kScene132Layer);
  const Mat34 eye = scene132_view(*s).camera;
  // Only the camera's position is passed on, not its rotation, so the sky travels with the eye
  // without turning with it. The sky is queued at whatever brightness the latch gives, ahead of
  // the test that can end the draw.
  const Vec4 at{eye.r[0].w, eye.r[1].w, eye.r[2].w, 1.0f};
  if (s->sky.params != nullptr && layer != nullptr) {
    env_procmesh_draw(layer, &s->sky, layer, kScene132SkyOrder, math_mat34_from_translation(at), brightness);
  }
  // The grid and the field only once the latch has brightened.
  if (!(brightness >= kScene132MinBrightness)) return;
  if (s->grid_ready != 0 && layer != nullptr) {
    env_grid_queue_with_bursts(layer, &s->grid, at, brightness, g_scene_clock);
  }
  if (s->field_ready != 0) {
    // The counts cover the whole run, so the packets of this draw are the difference: 1000 before
    // and 1012 after add 12.
    const u64 before = g_scene132_counts.burst_packets + g_scene132_counts.trail_packets;
    scatter_draw(&s->field, g_scene_clock, layer);
    if (SceneTypeCounts* c = scene132_counts()) {
      c->particles += g_scene132_counts.burst_packets + g_scene132_counts.trail_packets - before;
    }
  }
}

// Only the field goes into a checkpoint; the sky, the grid and the camera are given their time
// from the clock at each update.
void scene132_save(void* instance) {
  Scene132* s = scene132(instance);
  if (s != nullptr && s->field_ready != 0) scatter_save(&s->field);
}

void scene132_restore(void* instance) {
  Scene132* s = scene132(instance);
  if (s != nullptr && s->field_ready != 0) {
    // The new word comes from the field's own state and takes none from the shared generator: seed
    // 0x13210AB5 with 5 placed gives 0x13210AB0. It is computed before the call, so it uses the
    // number placed before the rollback.
    scatter_restore(&s->field, scene132_until(g_scene_clock), s->field.seed ^ static_cast<u32>(s->field.placed));
  }
}

// The buffer must already hold a terminated string, and size is its full length, not the room
// left.
void scene132_line_append(char* out, u32 size) {
  const size_t used = std::strlen(out);
  // Returns when not even one character fits, as with 63 used of 64, and keeps the subtraction
  // below from wrapping. A text that is too long is cut and still terminated.
  if (used + 1 >= size) return;
  const ScatterCounts& c = g_scene132_counts;
  std::snprintf(out + used, size - used,
                ", instances placed %" PRIu64 ", drawn %" PRIu64 ", removed %" PRIu64 ", model draws %" PRIu64
                ", burst packets %" PRIu64 ", trail packets %" PRIu64 ", checkpoints %u/%u, params refused %u",
                c.placed, c.drawn, c.removed, c.model_draws, c.burst_packets, c.trail_packets, c.saved, c.restored,
                g_scene132_params_refused);
}
