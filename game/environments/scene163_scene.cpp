// Scene type 163, the small planet: its operations (see scene163.h).
#include <algorithm>
#include <bit>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/anim/camera.h"
#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/core/arena_ref.h"
#include "engine/core/bits.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/curves.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_glare.h"
#include "engine/gfx/state.h"
#include "engine/render/colour_layers.h"
#include "engine/render/pending.h"
#include "engine/render/render.h"
#include "game/common/display_routines.h"
#include "game/environments/scene163.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_elements.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_lights.h"
#include "game/environments/scene_types.h"
#include "game/environments/sky_domes.h"

Scene163Counts g_scene163_counts = {};

// {flags | splits << 8 | caster mode << 16, map size, distance, caster
// margin, split blend, three override distances, depth and slope bias,
// the five further words}.
const ShadowSettings kScene163Shadows = {0x15, 3, 1, 1024, 288.0f, 100.0f, 0.55f, {0.0f, 0.0f, 0.0f}, 0.0004f, 1.0f,
                                         {1.0f / 32768.0f, 0.2f, 1.0f, 0.125f, 1.0f}};
const FollowerDef kScene163DomeFollower = {0x60, 10, 1.0f / 720.0f};
const f32 kScene163DomeEffect[5] = {-1.5707964f, 0.42f, 1.0f, -25.0f, 1.0f};
// The sky of the scene types without a space sky: radius 1500, a turn
// every 12 minutes, any starting yaw, animated layers.
const ProcMeshParams kScene163SkyParams = {1500.0f, 0.00872665f, -3.1415927f, 3.1415927f, 1};
// The camera without its track: at the origin (the planet's top), looking
// down 15°.
const Mat34 kScene163CameraMatrix = {{Vec4{1.0f, 0.0f, 0.0f, 0.0f}, Vec4{0.0f, 0.9659258f, 0.2588190f, 0.0f},
                                      Vec4{0.0f, -0.2588190f, 0.9659258f, 0.0f}}};
// The track's user: no gains or offsets, a fade of 2 s at either end.
const CameraTrackParams kScene163TrackParams = {{0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
                                                {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
                                                {0.0f, 0.0f, 0.0f, 0.0f}, 2.0f,
                                                2.0f,                     nullptr};

namespace {

constexpr f32 kS163Pi = 3.14159265358979f;
constexpr f32 kS163TwoPi = 6.28318530717959f;
constexpr f32 kS163Quiet = 1.0f / 65536.0f;
constexpr u32 kS163Layer = kSceneDrawLayer;
constexpr u8 kS163DomeOrder = 250;
constexpr u16 kS163TypeLink = 44;
constexpr u16 kS163TypeMarked = 18;
// The light's fixed direction and the light record's colour (a cool
// haze from 400 to 2400 units).
constexpr Vec4 kS163LightDirection{0.45785487f, -0.83138996f, -0.51489598f, 0.0f};
constexpr f32 kS163HazeColour[4] = {0.35f, 0.4f, 0.55f, 1.0f};
constexpr f32 kS163HazeNear = 400.0f;
constexpr f32 kS163HazeFar = 2400.0f;
// The stars' fade over the shell's cut height: a third of the way up
// 0.35, two thirds 0.8, at the top 1.
constexpr f32 kS163StarCurve[3] = {0.35f, 0.8f, 1.0f};
// The dome: 1200 units from the camera, ahead of its view (its Z) and a
// little up and to the side, inside the view's cone (about 14° above its
// axis, which leaves room within the 0.4 rad half-angle), scale 48, its
// axis along (0.3, 1.0, -0.1); its follower's value turns it by up to half
// a turn from its start angle.
constexpr Vec4 kS163DomePlace{0.2f, 0.25f, 1.0f, 0.0f};
constexpr Vec4 kS163DomeAxis{0.3f, 1.0f, -0.1f, 0.0f};
constexpr f32 kS163DomeDistance = 1200.0f;
constexpr f32 kS163DomeScale = 48.0f;
// The dome's colour at rest: the song values its follower reads are 0
// while song play does not keep them, and the dome would never show.
constexpr f32 kS163DomeRest = 0.25f;
const SkyDomeMaterial kS163DomeMaterial{gfx_state_word(1, 1, 0, kWordDepthLessEqual) | gfx_word_cull(1),
                                        1u << 26 | 8u << 18 | 11u << 11, 0, 0, 0};

Scene163* s163(void* instance) { return static_cast<Scene163*>(instance); }

Vec4 s163_normalised(Vec4 v) {
  Vec4 out{};
  if (!math_vec3_normalize(&out, v)) out = Vec4{0.0f, 1.0f, 0.0f, 0.0f};
  return out;
}

f32 s163_wrap(f32 a) {
  a = std::fmod(a + kS163Pi, kS163TwoPi);
  if (a < 0.0f) a += kS163TwoPi;
  return a - kS163Pi;
}

// The points the shell drew since the last look, and the sky's builds.
void s163_take_counts(Scene163* s) {
  SceneTypeCounts* c = scene_type_counts(163);
  if (c == nullptr) return;
  const u64 drawn = s->shell.points_drawn;
  if (drawn > s->points_seen) c->points += drawn - s->points_seen;
  s->points_seen = drawn;
  c->sky_rebuilds += s->sky.rebuilds - s->rebuilds_seen;
  c->sky_recuts += s->sky.recuts - s->recuts_seen;
  s->rebuilds_seen = s->sky.rebuilds;
  s->recuts_seen = s->sky.recuts;
  if (s->sky.part_count != 0) c->sky_parts = s->sky.part_count;
}

// The scene camera at the fixed matrix (world, view and last frame's).
void s163_fixed_camera(CameraRecord* camera) {
  camera->world = kScene163CameraMatrix;
  camera->view = cam_view_matrix(camera->world, camera->eye_offset, math_mat34_identity());
  camera->previous.world = camera->world;
  camera->previous.view = camera->view;
}

void s163_track_camera(Scene163* s, CameraRecord* camera, f32 t) {
  camera_track_blend(&s->track, std::max(0.0f, t));
  if (SceneTypeCounts* c = scene_type_counts(163)) ++c->track_samples;
  if (camera == nullptr) return;
  camera_track_apply(s->track, camera);
}

// The group key lists of the resource: null where a list lies outside the
// resource's import.
void s163_read_record(ItemHandle resource, Scene163Record* record, const u64* keys[kScene163TileGroups]) {
  *record = Scene163Record{};
  for (u32 g = 0; g < kScene163TileGroups; ++g) keys[g] = nullptr;
  RecordRef r;
  if (resource == 0 || !dtype_handle_record(&g_level_scope, resource, 0, &r) || !r.has(0, sizeof(Scene163Record))) return;
  std::memcpy(record, r.data, sizeof(Scene163Record));
  for (u32 g = 0; g < kScene163TileGroups; ++g) {
    const ArenaRef<u64> list{record->group_keys[g]};
    const u32 n = record->group_counts[g];
    if (n == 0 || list.none() || !r.in_import(list.offset, u64{n} * 8)) continue;
    keys[g] = list.get(n);
  }
}

// The view the passes queue into and the camera the tiles face.
struct S163View {
  ElementPassView view;
  RenderCamera eye;
};
void s163_view(S163View* v) {
  DrawLists* draw_lists = gfx_get_draw_lists();
  v->view.set = g_renderer.current_layers != nullptr ? g_renderer.current_layers : &draw_lists->set;
  v->view.camera = nullptr;
  if (const CameraRecord* scene = scene_host_scene_camera()) {
    v->eye = RenderCamera{};
    v->eye.camera = scene->world;
    v->view.camera = &v->eye;
  } else if (draw_lists->cameras[0].params.far_distance > draw_lists->cameras[0].params.near_distance) {
    v->view.camera = &draw_lists->cameras[0];
  }
}

// The two scrolling texture layers over the renderer's defaults, at each
// layer's time.
void s163_texture_layers(const Scene163& s) {
  for (u32 i = 0; i < 2; ++i) {
    MaterialScroll& scroll = g_material_scroll[i];
    const auto base = std::bit_cast<ScenePropertyRecord>(kMaterialScrollDefaults[i]);
    const ScenePropertyRecord merged = scene_props_merge(base, s.props.records[i]);
    scroll.defaults = std::bit_cast<MaterialScrollDefaults>(merged);
    const f32 t = scroll.time;
    const f32* v = merged.values;
    scroll.derived[0] = v[0];
    scroll.derived[1] = v[1];
    scroll.derived[2] = t * v[2] - std::floor(t * v[2]);
    scroll.derived[3] = v[3] * t - std::floor(v[3] * t);
  }
}

// The dome up and ahead of the camera, turned by the follower from its
// start angle, coloured by the follower and the brightness, dimmed by the
// light gain.
void s163_queue_dome(Scene163* s, f32 brightness, const Mat34& sky_frame) {
  const AtmoConstants* k = atmo_preset_get(0);
  if (k == nullptr) return;
  const f32 angle = s163_wrap(s->dome_start + kS163Pi * s->dome_follower.value);
  Mat34 m = math_mat34_from_direction(s163_normalised(kS163DomeAxis));
  m = math_mat34_rotate_z(m, std::sin(angle), std::cos(angle));
  for (Vec4& row : m.r) row = Vec4{row.x * kS163DomeScale, row.y * kS163DomeScale, row.z * kS163DomeScale, 0.0f};
  // Up and ahead in the camera's own frame (its Z looks ahead).
  Mat34 eye = math_mat34_identity();
  if (const CameraRecord* camera = scene_host_scene_camera()) eye = camera->world;
  const Vec4 place = s163_normalised(math_mat34_transform_vector(eye, s163_normalised(kS163DomePlace)));
  m.r[0].w = sky_frame.r[0].w + kS163DomeDistance * place.x;
  m.r[1].w = sky_frame.r[1].w + kS163DomeDistance * place.y;
  m.r[2].w = sky_frame.r[2].w + kS163DomeDistance * place.z;
  const f32 g = scene_host_light_gain();
  const f32 v = (kS163DomeRest + (1.0f - kS163DomeRest) * s->dome_follower.value) * brightness;
  const Vec4 colour{v * (1.0f - 0.2f * g), v * (1.0f - 0.2f * g), v * (1.0f - 0.5f * g), 1.0f};
  SceneTypeCounts* c = scene_type_counts(163);
  sky_dome_queue(m, Vec4{24.0f, 8.0f, 0.0f, 0.0f}, Vec4{0.0f, 1.0f + 0.1f * (k->outer - 1.0f), 0.0f, 0.0f},
                 Vec4{0.3f, 0.8f, 0.2f, 0.0f}, rend_layer(kS163Layer), kS163DomeOrder, nullptr, 0, k,
                 &kS163DomeMaterial, c != nullptr ? &c->domes : nullptr, colour);
}

constexpr LevelSceneTypeOps kScene163Ops = {scene163_create, scene163_mark_groups, scene163_enter,
                                            scene163_leave,  scene163_start,       scene163_update,
                                            nullptr,         scene163_draw,        scene163_fade_state,
                                            scene163_set_fade_mode, nullptr,       nullptr};

}  // namespace

const LevelSceneTypeOps* scene163_ops() { return &kScene163Ops; }

f32 scene163_shadow_value() { return 10.0f * scene_host_light_gain(); }

f32 scene163_day_progress(f32 t, f32 remaining) {
  if (remaining > 0.0f) return 1.0f - t / remaining;
  const f32 x = t / 240.0f;
  return x - std::floor(x);
}

f32 scene163_day_angle(f32 m) { return s163_wrap(0.2617994f - 1.6580627f * m); }

Mat34 scene163_light_frame(const ElementSet& set, const Mat34& sky_frame) {
  const Mat34 turned = math_mat34_rotate_z(set.derived.base, 0.25881904f, 0.96592583f);
  return math_mat34_invert_similarity(math_mat34_mul(sky_frame, turned));
}

Mat34 scene163_light_matrix(const Mat34& light_frame) {
  const Mat34 d = math_mat34_from_direction(s163_normalised(kS163LightDirection));
  Mat34 m = math_mat34_normalize_axes(math_mat34_mul(light_frame, d));
  return math_mat34_set_translation(m, Vec4{0.0f, 0.0f, 0.0f, 1.0f});
}

void* scene163_create(u32 resource) {
  auto* s = static_cast<Scene163*>(mem_up_try(&g_arena, sizeof(Scene163), 16));
  if (s == nullptr) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->resource = resource;
  s->element_models = scene_elements_resolve(163, resource);
  Scene163Record record{};
  const u64* keys[kScene163TileGroups] = {};
  s163_read_record(resource, &record, keys);
  scene163_tiles_resolve(&s->tiles, keys, record.group_counts, record.row_angle, record.column_angle, record.third);
  scene_props_load_pair(&g_level_scope, &s->props, record.property_key);
  scene_fade_set_mode(0, &s->latch);
  if (SceneTypeCounts* c = scene_type_counts(163)) {
    ++c->instances;
    c->sky = 1;
  }
  return s;
}

void scene163_mark_groups(void* instance, GroupLayoutMasks* masks, i32 level) {
  Scene163* s = s163(instance);
  if (s == nullptr) return;
  scene_mark_item(s->resource, masks, level);
  {
    UpwardScope scope(&g_arena);
    ItemHandle list[1 + kElementCount163] = {};
    list[0] = s->resource;
    for (u32 e = 0; e < kElementCount163; ++e) {
      const u64 key = kElements163[e].model_key;
      const AssetHashNode* node = asset_hash_find(key, g_level_scope.hash, &g_level_scope);
      const TypeTable* t = node != nullptr ? asset_handle_type_table(&g_level_scope, node->handle) : nullptr;
      if (t == nullptr || t->type_id != kS163TypeLink || asset_find_linked_type15(key) == 0) continue;
      list[1 + e] = node->handle;
      ++g_scene163_counts.link_items;
    }
    u32 count = 0;
    const ItemHandle* gathered = dtype_gather_by_type(1 + kElementCount163, list, &count);
    for (u32 i = 0; gathered != nullptr && i < count; ++i) {
      const TypeTable* t = asset_handle_type_table(&g_level_scope, gathered[i]);
      if (t == nullptr || t->type_id != kS163TypeMarked) continue;
      scene_mark_item(gathered[i], masks, level);
      ++g_scene163_counts.marked;
    }
  }
  for (u32 p = 0; p < kAtmoPresets; ++p) atmo_preset_mark(p, masks, level);
  env_procmesh_mark_groups(kScene163SkyStyle, masks, level);
  camera_track_mark(masks, level, kScene163TrackKey);
  scene_host_mark_asset_ids(kScene163GradingEntry, masks, level);
  ++g_scene163_counts.gradings;
}

void scene163_enter(void* instance, f32 clock, f32 remaining) {
  Scene163* s = s163(instance);
  if (s == nullptr) return;
  scene_light_reset();
  s->remaining = remaining;
  s->entered = 1;
  // The camera: its track while the tracks place it (the game asks for the
  // scene's camera, or song play has a song loaded), else the fixed matrix.
  s->track = CameraTrackState{};
  s->track.track = camera_track_load(kScene163TrackKey);
  s->track.params = &kScene163TrackParams;
  s->track.kick.shake = &kCameraTrackShake;
  CameraRecord* camera = scene_host_scene_camera();
  if (scene_host_tracks_place_camera()) {
    s163_track_camera(s, camera, clock + scene_host_visual_offset());
    if (camera != nullptr) {
      camera->previous.world = camera->world;
      camera->previous.view = camera->view;
    }
    ++g_scene163_counts.camera_tracks;
  } else if (camera != nullptr) {
    s163_fixed_camera(camera);
    ++g_scene163_counts.camera_fixed;
  }
  // Word 0 builds the element set, word 1 seeds the stars, word 2 places
  // the dome.
  const u32 first = rand_next_u32(&g_frame.random);
  scene_elements_enter(&s->elements, 163, s->element_models, clock, first);
  const u32 stars = rand_next_u32(&g_frame.random);
  const u32 dome = rand_next_u32(&g_frame.random);
  s->shell_ready = env_shell_init(&s->shell, stars, &kShellDefSmallPlanet) ? 1 : 0;
  s->points_seen = s->shell.points_drawn;
  for (f32& g : s->shell.multipliers) g = 1.0f;
  s->sky_ready = env_procmesh_init(&s->sky, &kScene163SkyParams, &kProcMeshStyleTable[kScene163SkyStyle]) ? 1 : 0;
  SceneTypeCounts* c = scene_type_counts(163);
  s->sky.draw_counter = c != nullptr ? &c->sky_draws : nullptr;
  s->sky.decal_counter = c != nullptr ? &c->sky_decals : nullptr;
  s->rebuilds_seen = s->sky.rebuilds;
  s->recuts_seen = s->sky.recuts;
  s->dome_start = static_cast<f32>(dome) * 1.4629181e-9f - kS163Pi;
  s->dome_follower = kFollowerReset;
  scene163_tile_nodes_prepare(s->tiles, kElementSet163.node_layer, kElementSet163.node_flags, s->tile_nodes);
  if (c != nullptr) ++c->entered;
}

void scene163_leave(void* instance) {
  Scene163* s = s163(instance);
  if (s == nullptr) return;
  g_post_scene.bloom_flags = static_cast<u8>(g_post_scene.bloom_flags | 1u);
  g_post_scene.bloom_factor = 0.0f;
  rend_shadow_settings_defaults(&g_shadow_settings);
  rend_color_layer_remove(0);
  g_post_scene.dome_effect = nullptr;
  s->entered = 0;
  s163_take_counts(s);
  if (s->sky_ready != 0) env_procmesh_leave(&s->sky);
  s->sky_ready = 0;
  s->shell_ready = 0;
  scene_elements_leave(&s->elements);
  // The records above the caller's mark go with it.
  for (TileNodes& n : s->tile_nodes) n = TileNodes{};
  s->track = CameraTrackState{};
}

void scene163_start(void* instance) {
  Scene163* s = s163(instance);
  if (s == nullptr) return;
  scene_fade_set_mode(0, &s->latch);
  if (s->entered == 0) return;
  camera_track_reset(&s->track);
  if (scene_host_tracks_place_camera()) {
    CameraRecord* camera = scene_host_scene_camera();
    s163_track_camera(s, camera, g_scene_clock + scene_host_visual_offset());
    if (camera != nullptr) {
      camera->previous.world = camera->world;
      camera->previous.view = camera->view;
    }
  }
  if (s->sky_ready != 0) env_procmesh_reseed(&s->sky, 0.0f, rand_next_u32(&g_frame.random));
  s163_take_counts(s);
  s->dome_follower = kFollowerReset;
}

void scene163_update(void* instance) {
  Scene163* s = s163(instance);
  if (s == nullptr) return;
  if (s->entered != 0) {
    // 1. The camera, while the tracks place it (in song play: a song is loaded).
    if (scene_host_tracks_place_camera() && s->track.track.keys != nullptr) {
      s163_track_camera(s, scene_host_scene_camera(), g_scene_clock + scene_host_visual_offset());
    }
    // 2. Followers, the stars' gains, the dome, the windows, the sky.
    scene_elements_update(&s->elements, 163, g_scene_clock);
    if (s->shell_ready != 0) {
      const auto* def = static_cast<const PointShellDef*>(s->shell.owner.definition);
      if (def != nullptr) band_gains_from_song(s->shell.multipliers, def->gain, def->cluster_kinds);
    }
    follower_update(&s->dome_follower, kScene163DomeFollower);
    if (s->sky_ready != 0) env_procmesh_set_time(&s->sky, g_scene_clock);
    s163_take_counts(s);
  }
  // 3. The latch.
  scene_fade_update(&s->latch);
  // 4. The dome effect while its fourth value is not 0.
  if (s->entered != 0 && std::fabs(kScene163DomeEffect[3]) > kS163Quiet) g_post_scene.dome_effect = kScene163DomeEffect;
}

void scene163_draw(void* instance) {
  Scene163* s = s163(instance);
  if (s == nullptr || s->entered == 0) return;
  const f32 level = scene_fade_brightness(s->latch);
  const f32 t = g_scene_clock;
  // 1. The renderer block, bloom, colour layer 0, the lights' intensities.
  ShadowSettings block = kScene163Shadows;
  if (scene163_shadow_value() < kScene163ShadowValueLimit) {
    block.flags = static_cast<u8>(block.flags | kShadowsOn);
  } else {
    block.flags = static_cast<u8>(block.flags & ~kShadowsOn);
  }
  g_shadow_settings = block;
  ++g_scene163_counts.blocks;
  const bool option = (scene_host_option_flags() & 4u) != 0;
  g_post_scene.bloom_flags = static_cast<u8>((g_post_scene.bloom_flags & ~1u) | (option ? 0u : 1u));
  g_post_scene.bloom_factor = option ? 1.0f : 0.0f;
  const u16 grading = kScene163GradingEntry;
  rend_color_layer_set(ColourLayerDesc{1.0f, 1.0f, {0.0f, g_colour_layer_state.brightness}, {0, 0}}, 0,
                       kColourLayerLookup, &grading, sizeof(grading));
  scene_light_set_a_intensity(level);
  scene_light_set_b_intensity(level);
  RenderFrameRecord* record = rend_get_frame_record();
  record->light_sets[0].factor_b = level;
  record->light_sets[2].factor_b = level;
  // 2. The texture layers.
  s163_texture_layers(*s);
  // 3. Day progress, the day angle and the frames.
  const f32 m = scene163_day_progress(t, s->remaining);
  const f32 a = scene163_day_angle(m);
  Mat34 sky_frame = math_mat34_identity();
  for (u32 r = 0; r < 3; ++r) (&sky_frame.r[r].x)[r] = 4.0f;
  if (const CameraRecord* camera = scene_host_scene_camera()) {
    sky_frame.r[0].w = camera->world.r[0].w;
    sky_frame.r[1].w = camera->world.r[1].w;
    sky_frame.r[2].w = camera->world.r[2].w;
  }
  const Mat34 sky_mesh_frame = math_mat34_mul(sky_frame, math_mat34_rotate_z(s->elements.derived.base, std::sin(a), std::cos(a)));
  const Mat34 light_frame = scene163_light_frame(s->elements, sky_frame);
  // 4. The sky mesh.
  DrawListLayer* layer = rend_layer(kS163Layer);
  if (s->sky_ready != 0 && layer != nullptr) {
    env_procmesh_draw(layer, &s->sky, layer, kScene163SkyOrder, sky_mesh_frame, level);
  }
  // 5.
  if (level < kS163Quiet) return;
  // 6. The stars.
  if (s->shell_ready != 0) {
    f32 ca = 0.0f, cb = 0.0f, cc = 0.0f;
    math_cubic_fit_thirds(&ca, &cb, &cc, kS163StarCurve[0], kS163StarCurve[1], kS163StarCurve[2]);
    env_shell_queue(math_mat34_identity(), Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{ca, cb, cc, 0.0f}, &s->shell, layer,
                    kScene163ShellOrder, t, level);
    s163_take_counts(s);
  }
  // 7. The lights.
  const Mat34 light = scene163_light_matrix(light_frame);
  for (u32 e = 0; e < 3; ++e) record->light_sets[e].basis = light;
  scene_light_set_a_colours(Vec4{0.2f, 0.2f, 0.2f, 1.0f}, Vec4{0.2f, 0.2f, 0.2f, 1.0f}, Vec4{0.1f, 0.2f, 0.3f, 0.0f});
  scene_light_set_b_colours(Vec4{0.9f, 0.9f, 0.9f, 0.4f}, Vec4{1.0f, 0.9f, 0.8f, 0.4f});
  LightDesc haze{};
  haze.type = 3;
  for (u32 i = 0; i < 4; ++i) haze.values[i] = std::bit_cast<u32>(kS163HazeColour[i] * (i < 3 ? level : 1.0f));
  haze.inner = kS163HazeNear;
  haze.outer = kS163HazeFar;
  rend_expand_light_params(&haze, 3);
  // 8. The element set.
  scene_elements_draw(&s->elements, 163, level);
  // 9. The tiles.
  S163View v{};
  s163_view(&v);
  Mat34 parent = math_mat34_identity();
  for (u32 r = 0; r < 3; ++r) (&parent.r[r].x)[r] = 4.0f;
  scene163_tiles_pass(s->elements, s->tiles, s->tile_nodes, parent, v.view, kScene163TileLayers);
  // 10. Bursts.
  const u32 bursts = layer != nullptr ? fx_kind_emit(layer, level, static_cast<f64>(t) + 100.0) : 0;
  if (SceneTypeCounts* c = scene_type_counts(163)) c->particles += bursts;
  // 11. The dome.
  s163_queue_dome(s, level, sky_frame);
}

u8 scene163_fade_state(void* instance) { return instance != nullptr ? s163(instance)->latch.state : 1; }

void scene163_set_fade_mode(void* instance, u32 mode) {
  if (instance != nullptr) scene_fade_set_mode(mode, &s163(instance)->latch);
}

void scene163_line_append(char* out, u32 size) {
  if (size == 0) return;
  const size_t used = std::strlen(out);
  if (used + 1 >= size) return;
  const TilePassCounts& t = g_scene163_tile_totals;
  std::snprintf(out + used, size - used, ", tile rows %" PRIu64 ", tiles %" PRIu64 ", tile refusals %" PRIu64, t.rows,
                t.tiles, t.refusals);
}
