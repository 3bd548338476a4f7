#include "game/environments/scene_bodies.h"

#include <cstddef>
#include <cstring>

#include "engine/assets/adb.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/assets/type_handler.h"
#include "engine/core/arena.h"
#include "engine/core/math/vec.h"
#include "engine/fx/fx_kinds.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "game/environments/atmosphere.h"
#include "game/environments/cell_grid.h"
#include "game/environments/dyngeo.h"
#include "game/environments/element_pass.h"
#include "game/environments/env_presets.h"
#include "game/environments/scene91.h"
#include "game/environments/scene163.h"
#include "game/environments/scene91_marks.h"
#include "game/environments/scene96_city.h"
#include "game/environments/scene_draw.h"
#include "game/environments/scene_elements.h"
#include "game/environments/scene_graph_level.h"
#include "game/environments/scene132.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_lights.h"
#include "game/environments/scene_starfield.h"
#include "game/environments/scene115_type.h"
#include "game/environments/sky_mesh.h"
#include "game/environments/sky_domes.h"

SceneRegistration g_scene_registration = {};

namespace {

// The shells' seed: the front end's demo seed with the type mixed in.
constexpr u32 kSceneBodyShellSeed = 0x5747A11u;
constexpr u32 kSceneBodyShellLayer = 7;
constexpr u8 kSceneBodyShellOrder = 251;
// The stream: its own seed, drawn before the shell (order 250) in its layer.
constexpr u32 kSceneBodyStreamSeed = 0x5747A96u;
constexpr u8 kSceneBodyStreamOrder = 250;
// Type 96's sun: a fixed seed of its own rather than a word of the global
// generator, so placing it moves nothing else that draws from that stream
// (the attract run's misses among them).
constexpr u32 kSceneBodySunSeed = 0x5747A5Au;
// Type 163: one sky dome of preset 0 inside the star shell, added
// to what lies behind it (the stars show through), drawn before the shell.
constexpr u8 kSceneBodyDomeOrder = 250;
constexpr f32 kSceneBodyDomeRadius = 440.0f;
const SkyDomeMaterial kSceneBodyDome{gfx_state_word(1, 1, 0, kWordDepthLessEqual) | gfx_word_cull(1),
                                     1u << 26 | 8u << 18 | 11u << 11, 0, 0, 0};

void scene_reg_note(u32 type, SceneRegistrationStep step) {
  SceneRegistration& r = g_scene_registration;
  if (r.step_count < kSceneRegistrationLog) r.steps[r.step_count] = (type << 8) | step;
  ++r.step_count;
}

// The set-up every type shares, once per link behind one flag.
void scene_reg_shared() {
  SceneRegistration& r = g_scene_registration;
  if (r.shared_done != 0) return;
  r.shared_done = 1;
  ++r.shared_setups;
  env_dyngeo_register();
  scene_reg_note(0, kSceneRegShared);
}

SceneBodyInstance* scene_body(void* instance) { return static_cast<SceneBodyInstance*>(instance); }

// Adds the points the shell drew since the last look to the type's count.
void scene_body_take_points(SceneBodyInstance* s) {
  const u64 drawn = s->shell.points_drawn;
  if (drawn > s->points_seen) {
    if (SceneTypeCounts* c = scene_type_counts(s->type)) c->points += drawn - s->points_seen;
  }
  s->points_seen = drawn;
  const u64 stream_drawn = s->stream.points_drawn;
  if (stream_drawn > s->stream_points_seen) {
    if (SceneTypeCounts* c = scene_type_counts(s->type)) c->points += stream_drawn - s->stream_points_seen;
  }
  s->stream_points_seen = stream_drawn;
}

// Adds the frames the scene file walked since the last look.
void scene_body_take_frames(SceneBodyInstance* s) {
  const u64 walked = s->frames.frames_walked;
  if (walked > s->frames_seen) {
    if (SceneTypeCounts* c = scene_type_counts(s->type)) c->scene_frames += walked - s->frames_seen;
  }
  s->frames_seen = walked;
}

// The tracks' users: no gains or offsets, a fade of 2 s at either end.
const CameraTrackParams kSceneBodyTrackParams = {{0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
                                                 {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
                                                 {0.0f, 0.0f, 0.0f, 0.0f}, 2.0f,
                                                 2.0f,                     nullptr};

bool scene_body_has_track(u32 type) { return type == 96 || type == 163; }
// The types whose shell follows the song's band levels.
bool scene_body_has_gains(u32 type) { return type == 96 || type == 163; }

template <u32 Id>
void* scene_body_create(u32 resource) {
  auto* s = static_cast<SceneBodyInstance*>(mem_up_take(&g_arena, sizeof(SceneBodyInstance), 16));
  if (s == nullptr) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->type = Id;
  s->resource = resource;
  s->element_models = scene_elements_resolve(Id, resource);
  for (f32& g : s->gains) g = 1.0f;
  for (f32& g : s->stream_gains) g = 1.0f;
  scene_fade_set_mode(0, &s->latch);
  s->sky = scene_sky_create(Id);
  s->grid = scene_grid_create(Id);
  if (Id == 96) scene96_billboards_create(&s->billboards, resource);
  if (SceneTypeCounts* c = scene_type_counts(Id)) ++c->instances;
  return s;
}

void scene_body_mark_groups(void* instance, GroupLayoutMasks* masks, i32 level) {
  if (instance != nullptr) scene_mark_item(scene_body(instance)->resource, masks, level);
}

// Types 131 and 120 mark their resource, then their sky's textures.
void scene_sky_body_mark_groups(void* instance, GroupLayoutMasks* masks, i32 level) {
  scene_body_mark_groups(instance, masks, level);
  env_procmesh_mark_groups(1, masks, level);
}

void scene_body_enter(void* instance, f32 clock, f32 remaining) {
  SceneBodyInstance* s = scene_body(instance);
  if (s == nullptr) return;
  scene_light_reset();
  s->clock_at_entry = clock;
  s->remaining_at_entry = remaining;
  s->entered = 1;
  s->follower = kFollowerReset;
  const PointShellDef* def = s->type == 96 ? &kShellDefCity : &kShellDefSmallPlanet;
  s->shell_ready = env_shell_init(&s->shell, kSceneBodyShellSeed ^ s->type, def) ? 1 : 0;
  s->points_seen = s->shell.points_drawn;
  s->stream_ready =
      env_stream_init(&s->stream, kSceneBodyStreamSeed ^ s->type, &kStreamDefCity, &fxdef_env96_drift, clock) ? 1 : 0;
  s->stream_points_seen = s->stream.points_drawn;
  if (scene_has_elements(s->type)) scene_elements_enter(&s->elements, s->type, s->element_models, clock);
  if (s->type == 96) scene96_billboards_enter(&s->billboards, kScene96BillboardSeed);
  if (s->type == 96) sky_sun_enter(&s->sun, kSceneBodySunSeed);
  if (scene_body_has_track(s->type)) {
    s->track = CameraTrackState{};
    s->track.track = camera_track_load(s->type == 96 ? kScene96TrackKey : kScene163TrackKey);
    s->track.params = &kSceneBodyTrackParams;
    s->track.kick.shake = &kCameraTrackShake;
  }
  scene_sky_enter(s->sky, scene_type_counts(s->type));
  scene_grid_enter(s->grid, s->type, clock);
  if (SceneTypeCounts* c = scene_type_counts(s->type)) ++c->entered;
}

void scene_body_leave(void* instance) {
  SceneBodyInstance* s = scene_body(instance);
  if (s == nullptr) return;
  if (s->shell_ready != 0 || s->stream_ready != 0) scene_body_take_points(s);
  scene_body_take_frames(s);
  s->shell_ready = 0;
  // The ring lies above the caller's mark: gone with it.
  s->stream_ready = 0;
  scene96_billboards_leave(&s->billboards);
  scene_elements_leave(&s->elements);
  s->entered = 0;
  // The state and the keys lie above the caller's mark: gone with it.
  s->frames = SceneFrames{};
  s->frames_seen = 0;
  s->track = CameraTrackState{};
  scene_sky_leave(s->sky, scene_type_counts(s->type));
  scene_grid_leave(s->grid);
}

void scene_body_start(void* instance) {
  SceneBodyInstance* s = scene_body(instance);
  if (s == nullptr) return;
  scene_fade_set_mode(0, &s->latch);
  if (s->entered == 0) return;
  scene_sky_start(s->sky, scene_type_counts(s->type));
  if (s->sky != nullptr) scene_grid_start(s->grid, s->sky->grid_seed);
  scene_frames_reset(&s->frames, g_scene_clock);
  scene_body_take_frames(s);
  camera_track_reset(&s->track);
}

// The latch moves; type 91's frames follow the scene clock; types 96 and
// 163 blend their track at it and, while the game asks for the scene's
// camera, place the scene camera with it.
void scene_body_update(void* instance) {
  SceneBodyInstance* s = scene_body(instance);
  if (s == nullptr) return;
  scene_fade_update(&s->latch);
  if (s->entered == 0) return;
  scene_elements_update(&s->elements, s->type, g_scene_clock);
  if (scene_body_has_gains(s->type) && s->shell_ready != 0) {
    const auto* def = static_cast<const PointShellDef*>(s->shell.owner.definition);
    if (def != nullptr) band_gains_from_song(s->gains, def->gain, def->cluster_kinds);
  }
  if (s->stream_ready != 0) {
    if (scene_body_has_gains(s->type)) {
      const PointStreamDef* def = env_stream_def(s->stream);
      band_gains_from_song(s->stream_gains, def->gain, def->band_count);
    }
    s->stream.driving = g_scene_clock;
    env_stream_advance(&s->stream);
  }
  scene_sky_update(s->sky, g_scene_clock, scene_type_counts(s->type));
  scene_grid_update(s->grid, g_scene_clock);
  if (s->frames.file != nullptr) {
    scene_frames_seek_time(&s->frames, g_scene_clock);
    scene_body_take_frames(s);
  }
  if (scene_body_has_track(s->type) && s->track.track.keys != nullptr) {
    camera_track_blend(&s->track, g_scene_clock);
    if (SceneTypeCounts* c = scene_type_counts(s->type)) ++c->track_samples;
    if ((scene_host_camera_flags() & kSceneCameraFlag) != 0) camera_track_apply(s->track, scene_host_scene_camera());
  }
}

// Preset 0's dome around the origin: 24 segments a unit of ring radius,
// 8 rings down to the horizon, the eye just above the ground, the sun
// high in the sky; as bright as the latch.
void scene_body_queue_dome(SceneBodyInstance* s, f32 brightness) {
  const AtmoConstants* k = atmo_preset_get(0);
  if (k == nullptr) return;
  Mat34 m = math_mat34_identity();
  for (u32 r = 0; r < 3; ++r) (&m.r[r].x)[r] = kSceneBodyDomeRadius;
  SceneTypeCounts* c = scene_type_counts(s->type);
  sky_dome_queue(m, Vec4{24.0f, 8.0f, 0.0f, 0.0f}, Vec4{0.0f, 1.0f + 0.1f * (k->outer - 1.0f), 0.0f, 0.0f},
                 Vec4{0.3f, 0.8f, 0.2f, 0.0f}, rend_layer(kSceneBodyShellLayer), kSceneBodyDomeOrder, nullptr, 0, k,
                 &kSceneBodyDome, c != nullptr ? &c->domes : nullptr, Vec4{brightness, brightness, brightness, 1.0f});
}

// The stream around the origin, faded with the latch through its fade
// cubic, its trails counted as the type's particles.
void scene_body_draw_stream(SceneBodyInstance* s, f32 brightness) {
  for (u32 i = 0; i < kShellMultipliers; ++i) s->stream.multipliers[i] = brightness * s->stream_gains[i];
  const u64 before = s->stream.trail_packets;
  env_stream_queue(math_mat34_identity(), Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{0.0f, 0.0f, 0.0f, brightness}, &s->stream,
                   rend_layer(kSceneBodyShellLayer), kSceneBodyStreamOrder);
  if (SceneTypeCounts* c = scene_type_counts(s->type)) c->particles += s->stream.trail_packets - before;
}

// The shell around the origin, its points as bright as the latch, the
// scene clock as its twinkle; the stream before it.
void scene_body_draw(void* instance) {
  SceneBodyInstance* s = scene_body(instance);
  if (s != nullptr) scene_sky_draw(s->sky, rend_layer(kSceneBodyShellLayer), scene_fade_brightness(s->latch));
  if (s != nullptr) scene_grid_draw(s->grid, rend_layer(kSceneBodyShellLayer), scene_fade_brightness(s->latch), g_scene_clock);
  // Types 96 and 163: their element sets, until their own scenes draw them.
  if (s != nullptr && scene_has_elements(s->type)) {
    scene_elements_draw(&s->elements, s->type, scene_fade_brightness(s->latch));
  }
  if (s == nullptr || (s->shell_ready == 0 && s->stream_ready == 0)) return;
  scene_body_take_points(s);
  const f32 brightness = scene_fade_brightness(s->latch);
  if (s->type == 96) scene96_sky_shell_draw(brightness);
  if (s->type == 96) {
    sky_sun_draw(&s->sun, rend_layer(kSkySunLayer), rend_layer(kSkyFlareFirstLayer), rend_layer(kSkyFlareSecondLayer));
  }
  if (s->stream_ready != 0) scene_body_draw_stream(s, brightness);
  if (s->shell_ready == 0) return;
  for (u32 i = 0; i < kShellMultipliers; ++i) s->shell.multipliers[i] = brightness * s->gains[i];
  if (s->type == 163) scene_body_queue_dome(s, brightness);
  env_shell_queue(math_mat34_identity(), Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{0.0f, 0.0f, 0.0f, 1.0f}, &s->shell,
                  rend_layer(kSceneBodyShellLayer), kSceneBodyShellOrder, g_scene_clock, 1.0f);
  if (s->type == 96) scene96_billboards_draw(&s->billboards, rend_layer(kSceneBodyShellLayer), kSceneBodyShellOrder + 1);
}

u8 scene_body_fade_state(void* instance) { return instance != nullptr ? scene_body(instance)->latch.state : 1; }

void scene_body_set_fade_mode(void* instance, u32 mode) {
  if (instance != nullptr) scene_fade_set_mode(mode, &scene_body(instance)->latch);
}

template <u32 Id>
constexpr LevelSceneTypeOps kSceneBodyOps = {scene_body_create<Id>,
                                             scene_type_has_sky(Id) ? scene_sky_body_mark_groups
                                                                    : scene_body_mark_groups,
                                             scene_body_enter,
                                             scene_body_leave,      scene_body_start,       scene_body_update,
                                             nullptr,               scene_body_draw,        scene_body_fade_state,
                                             scene_body_set_fade_mode, nullptr,             nullptr};

// Appends the pair; false when the byte is zero or the type is in already.
bool scene_reg_append(u32 id, u32 flag) {
  if ((flag & 0xFF) == 0) return false;
  return scene_type_register(id, scene_body_ops(id));
}

}  // namespace

const LevelSceneTypeOps* scene_body_ops(u32 id) {
  switch (id) {
    case 91: return scene91_ops();
    case 96: return scene96_ops();
    case 163: return scene163_ops();
    case 131: return scene_starfield_ops(131);
    case 120: return scene_starfield_ops(120);
    case 115: return scene115_ops();
    case 132: return scene132_ops();
    default: return nullptr;
  }
}

// ---- Registration ----

namespace {
// The types that hold an atmosphere user (their acquire found arena room).
u32 g_scene_atmo_users = 0;
}  // namespace

// The extras' bodies (atmosphere users, particle kinds, permutations,
// render hooks, procedural meshes) come with each type; here their places.

void scene91_register(TypeHandler*, u32 flag) {
  if (!scene_reg_append(91, flag)) return;
  scene_reg_shared();
  if (atmo_presets_acquire()) g_scene_atmo_users |= kSceneFlag91;
  scene91_particles_init();
  fx_kinds_init();
  env_procmesh_register();
  scene_reg_note(91, kSceneRegExtrasAfter);
  g_scene_registration.flags |= kSceneFlag91;
  scene_reg_note(91, kSceneRegFlag);
}

void scene96_register(TypeHandler*, u32 flag) {
  if (!scene_reg_append(96, flag)) return;
  scene_reg_note(96, kSceneRegExtrasBefore);
  scene96_hook_register();
  scene96_sky_register();
  scene_reg_shared();
  scene_reg_note(96, kSceneRegExtrasAfter);
}

void scene163_register(TypeHandler*, u32 flag) {
  if (!scene_reg_append(163, flag)) return;
  scene_reg_shared();
  env_procmesh_register();
  if (atmo_presets_acquire()) g_scene_atmo_users |= kSceneFlag163;
  scene_reg_note(163, kSceneRegExtrasAfter);
  g_scene_registration.flags |= kSceneFlag163;
  scene_reg_note(163, kSceneRegFlag);
}

void scene131_register(TypeHandler*, u32 flag) {
  if (!scene_reg_append(131, flag)) return;
  scene_reg_shared();
  env_procmesh_register();
  scene_reg_note(131, kSceneRegExtrasAfter);
}

void scene120_register(TypeHandler*, u32 flag) {
  if (!scene_reg_append(120, flag)) return;
  scene_reg_shared();
  env_procmesh_register();
  scene_reg_note(120, kSceneRegExtrasAfter);
}

void scene115_register(TypeHandler*, u32 flag) {
  if (!scene_reg_append(115, flag)) return;
  scene115_register_extras();
  scene_reg_note(115, kSceneRegExtrasBefore);
  scene_reg_shared();
  g_scene_registration.flags |= kSceneFlag115;
  scene_reg_note(115, kSceneRegFlag);
}

void scene132_register(TypeHandler*, u32 flag) {
  if (!scene_reg_append(132, flag)) return;
  scene_reg_note(132, kSceneRegExtrasBefore);
  scene132_setup();
  scene_reg_shared();
}

void scene91_unregister(TypeHandler*) {
  if ((g_scene_registration.flags & kSceneFlag91) == 0) return;
  g_scene_registration.flags &= ~kSceneFlag91;
  if ((g_scene_atmo_users & kSceneFlag91) != 0) atmo_presets_release();
  g_scene_atmo_users &= ~kSceneFlag91;
  ++g_scene_registration.releases;
  scene_reg_note(91, kSceneRegRelease);
}

void scene163_unregister(TypeHandler*) {
  if ((g_scene_registration.flags & kSceneFlag163) == 0) return;
  g_scene_registration.flags &= ~kSceneFlag163;
  if ((g_scene_atmo_users & kSceneFlag163) != 0) atmo_presets_release();
  g_scene_atmo_users &= ~kSceneFlag163;
  ++g_scene_registration.releases;
  scene_reg_note(163, kSceneRegRelease);
}

// Type 115's flag is read by its own environment; its shutdown does nothing.
void scene115_unregister(TypeHandler*) {}

void scene91_bind(TypeHandler* h) {
  h->start = scene91_register;
  h->shutdown = scene91_unregister;
}
void scene96_bind(TypeHandler* h) { h->start = scene96_register; }
void scene163_bind(TypeHandler* h) {
  h->start = scene163_register;
  h->shutdown = scene163_unregister;
}
void scene131_bind(TypeHandler* h) { h->start = scene131_register; }
void scene120_bind(TypeHandler* h) { h->start = scene120_register; }
void scene115_bind(TypeHandler* h) {
  h->start = scene115_register;
  h->shutdown = scene115_unregister;
}
void scene132_bind(TypeHandler* h) { h->start = scene132_register; }

void scene_registration_reset() {
  scene_types_reset();
  const u32 flags = g_scene_registration.flags;
  const u32 shared = g_scene_registration.shared_setups;
  const u32 releases = g_scene_registration.releases;
  g_scene_registration = SceneRegistration{};
  g_scene_registration.flags = flags;
  g_scene_registration.shared_setups = shared;
  g_scene_registration.releases = releases;
}

SceneMarkerCounts g_scene_marker_counts = {};

u32 scene91_mark_markers(ItemHandle resource, GroupLayoutMasks* masks, i32 level) {
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  if (tables == nullptr || resource == 0 || asset_handle_set(resource) != 0) return 0;
  const u32 rt = asset_handle_table_index(resource);
  const u32 ri = asset_handle_item_index(resource);
  if (rt >= db->table_count || ri >= tables[rt].item_count) return 0;
  const u32* resource_keys = tables[rt].keys.get(2 * u64{tables[rt].item_count});
  if (resource_keys == nullptr) return 0;
  const u32 space = resource_keys[2 * ri + 1];
  u32 marked = 0;
  for (u32 t = 0; t < db->table_count; ++t) {
    const TypeTable& table = tables[t];
    if (table.type_id != kSceneMarkerType) continue;
    const u32* keys = table.keys.get(2 * u64{table.item_count});
    for (u32 k = 0; keys != nullptr && k < table.item_count; ++k) {
      if (keys[2 * k + 1] != space) continue;
      ++g_scene_marker_counts.markers;
      RecordRef r;
      if (!dtype_record(&table, 0, k, &r) || !r.has(0, sizeof(SceneMarkerRecord))) {
        ++g_scene_marker_counts.refused;
        continue;
      }
      const u8 preset = r.get<u8>(offsetof(SceneMarkerRecord, preset));
      if (preset >= kAtmoPresets) {
        ++g_scene_marker_counts.refused;
        continue;
      }
      marked += atmo_preset_mark(preset, masks, level);
    }
  }
  return marked;
}

void scene_mark_item(ItemHandle item, GroupLayoutMasks* masks, i32 level) {
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  if (tables == nullptr || masks == nullptr || masks->table_masks == nullptr || item == 0 || level < -1 ||
      level > 30) {
    return;
  }
  const u32 table = asset_handle_table_index(item);
  const u32 index = asset_handle_item_index(item);
  if (asset_handle_set(item) != 0 || table >= db->table_count || index >= tables[table].item_count) return;
  if (masks->table_masks[table] == nullptr) return;
  masks->table_masks[table][index] |= 1u << (level + 1);
}
