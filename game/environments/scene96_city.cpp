#include "game/environments/scene96_city.h"

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <numbers>

#include "engine/anim/camera.h"
#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "engine/batches/building_batch.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/core/math/rotation.h"
#include "engine/fx/fx_glare.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/device.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/texture.h"
#include "engine/render/capture.h"
#include "engine/render/colour_layers.h"
#include "engine/render/items.h"
#include "engine/render/pending.h"
#include "engine/render/radial.h"
#include "engine/render/render.h"
#include "game/environments/atmosphere.h"
#include "game/environments/element_pass.h"
#include "game/environments/env_presets.h"
#include "game/environments/flares.h"
#include "game/environments/scene_bodies.h"
#include "game/environments/scene_elements.h"
#include "game/environments/scene_host.h"
#include "game/environments/scene_lights.h"
#include "game/environments/scene_types.h"
#include "game/environments/sky_sample.h"

Scene96Counts g_scene96_counts = {};

namespace {

constexpr f32 kCityPi = std::numbers::pi_v<f32>;
// Every object of the scene goes to the scene layer (its order byte the
// object's place: 248 band, 249 lit model, 250 sky, 251 stars, 253 clouds,
// 254 ground).
constexpr u32 kCityLayer = kSceneDrawLayer;
constexpr u8 kCityStarOrder = 251;
constexpr u8 kCityBillboardOrder = 252;
// The moon's caller word (its order byte) and state word A.
constexpr u32 kCityMoonWord = 252;
constexpr u32 kCityMoonWordA = 0x00028984u;
constexpr u32 kCityMoonWordB = 0x04048000u;
// Seeds of the shell, the stream and the billboards: the front end's demo
// seed with the type mixed in, as the other types' shells.
constexpr u32 kCityShellSeed = 0x5747A11u ^ 96u;
constexpr u32 kCityStreamSeed = 0x5747A96u ^ 96u;
// The colour layers: 0 the look-up of entry 338, 1 the frame's grading.
constexpr u32 kCityLookupLayer = 0;
constexpr u32 kCityGradingLayer = 1;
constexpr u16 kCityLookupEntry = 338;
// The level table's entry the scene marks.
constexpr u32 kCityAssetEntry = 338;
// The bodies' path (ours): the path frame is the base (the sun's placement
// laid onto the horizon of the Y-up world, ahead of the camera) turned
// about its horizontal X axis; the turn's angle (pi/2)(1 - m) is taken onto
// elevations from kCityDuskElevation at m = 1 to kCityDayElevation at
// m = 0, so the sun climbs from the horizon at dusk to a day height that
// keeps it inside the view (a full quarter turn would stand it at the
// zenith, out of the frame for most of the day). Each body's frame is the
// path frame turned about its Y axis by the body's yaw: the sun none, the
// moon kCityMoonYaw, beside the sun at its height.
constexpr f32 kCityDuskElevation = 0.02f;
constexpr f32 kCityDayElevation = 0.35f;
constexpr f32 kCityMoonYaw = 0.6f;
constexpr f32 kCityFarW = 1.0f / 1024.0f;
constexpr f32 kCityTiny = 1.0f / 65536.0f;
// The radial effect's style (ours).
const RadialParams kCityRadialStyle{8, 0.9f, 0.5f, 0.92f, 1.0f};
// The tracks' users: no gains or offsets, a fade of 2 s at either end.
const CameraTrackParams kCityTrackParams = {{0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
                                            {0.0f, 0.0f, 0.0f, 0.0f}, {1.0f, 1.0f, 1.0f, 1.0f},
                                            {0.0f, 0.0f, 0.0f, 0.0f}, 2.0f,
                                            2.0f,                     nullptr};
// The sky lights' states {turn, hue, saturation, red, green, blue}.
constexpr SkyLightState kCityLitDay{kCityPi / 6.0f, 0.0f, 1.0f, {0.5f, 0.5f, 0.7f}};
constexpr SkyLightState kCityLitNight{kCityPi / 6.0f, 0.0f, 1.0f, {0.15f, 0.05f, 1.0f}};
constexpr SkyLightState kCityGroundDay{kCityPi / 18.0f, 0.0f, 1.0f, {0.5f, 0.5f, 0.5f}};
constexpr SkyLightState kCityGroundNight{0.0698132f, 0.0f, 1.0f, {1.0f, 1.0f, 1.0f}};
constexpr SkyLightState kCitySun{kCityPi / 18.0f, 0.0f, 1.0f, {1.0f, 1.0f, 1.0f}};
constexpr SkyLightState kCityFogDay{kCityPi / 18.0f, 0.0f, 3.0f, {1.0f, 1.0f, 1.0f}};
constexpr SkyLightState kCityFogNight{0.0698132f, 0.0f, 1.0f, {1.5f, 1.5f, 1.5f}};
constexpr f32 kCitySkyTurn = 0.5235988f;

Scene96* city_of(void* instance) { return static_cast<Scene96*>(instance); }

f32 city_clamp01(f32 x) { return std::clamp(std::isfinite(x) ? x : 0.0f, 0.0f, 1.0f); }

Vec4 city_scaled(Vec4 v, f32 k) { return Vec4{v.x * k, v.y * k, v.z * k, v.w * k}; }
Vec4 city_plus(Vec4 a, Vec4 b) { return Vec4{a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }

// The texture slot a key names, 0xffff (counted) when none does.
u16 city_slot(u64 key) {
  const i32 slot = key != 0 ? tex_slot_find(asset_key_low(key), asset_key_high(key)) : -1;
  if (slot < 0 || slot >= 0xFFFF) {
    ++g_scene96_counts.missing_textures;
    return kScene96NoSlot;
  }
  return static_cast<u16>(slot);
}

const TextureEntry* city_entry(u16 slot) { return slot != kScene96NoSlot ? tex_slot_entry(slot) : nullptr; }

// The camera the frame's draws are queued against (the renderer's current,
// else its default camera), and its eye.
const RenderCamera* city_queue_camera() {
  const RenderCamera* c = gfx_camera_current();
  return c != nullptr ? c : &g_default_camera;
}

Vec4 city_eye() { return math_mat34_column(city_queue_camera()->camera, 3); }

// Adds the points the shell and the stream drew since the last look.
void city_take_points(Scene96* s) {
  SceneTypeCounts* c = scene_type_counts(96);
  const u32 drawn = s->shell.points_drawn;
  const u32 stream_drawn = s->stream.points_drawn;
  if (c != nullptr && drawn > s->points_seen) c->points += drawn - s->points_seen;
  if (c != nullptr && stream_drawn > s->stream_points_seen) c->points += stream_drawn - s->stream_points_seen;
  s->points_seen = drawn;
  s->stream_points_seen = stream_drawn;
}

// A turn state's start angle from a random word: an angle in [-pi, pi).
SceneTurnState city_turn(u32 word, f32 clock) {
  const f32 pm = rand_park_miller(static_cast<f32>(word % 2147483646u + 1u));
  return SceneTurnState{pm * 2.925836e-9f - kCityPi, clock};
}

// The track blended at max(0, clock + the visual offset) (counted); its
// pose placed into the scene camera while the tracks place it
// (scene_host_tracks_place_camera).
void city_track_sample(Scene96* s, bool with_last) {
  if (s->track.track.keys == nullptr) return;
  const f32 at = std::max(0.0f, g_scene_clock + scene_host_visual_offset());
  camera_track_blend(&s->track, at);
  if (SceneTypeCounts* c = scene_type_counts(96)) ++c->track_samples;
  CameraRecord* camera = scene_host_scene_camera();
  if (camera == nullptr || !scene_host_tracks_place_camera()) return;
  camera_track_apply(s->track, camera);
  if (with_last) {
    camera->previous.world = camera->world;
    camera->previous.view = camera->view;
  }
}

// The renderer's bloom flag and factor from game option bit 2.
void city_bloom(bool option) {
  g_post_scene.bloom_flags = static_cast<u8>((g_post_scene.bloom_flags & ~1u) | (option ? 0u : 1u));
  g_post_scene.bloom_factor = option ? 1.0f : 0.0f;
}

}  // namespace

// ---- Static data ----------------------------------------------------------------------------------

const Scene96Preset kScene96PresetA = {{0, 0, 0, 0, 0, 0, 0, 20, 20, 1, 0.23f, 0.2f, 0.31f, 0, 12, 0.8f, 0.5f, 0.5f,
                                        0, 0, 0, 0, 0, 0.2f, 0.4f, 3, 0}};
const Scene96Preset kScene96PresetB = {{0, 0, 0, 0, 0, 0, 0, 20, 20, 1, 0.18f, 0.24f, 0.61f, 0, 15, 1, 1, 1, 0, 0.06f,
                                        0.08f, 0.19f, 0, 0.5f, 1, 2.5f, 0}};
const Scene96Preset kScene96PresetC = {{0.25f, 0.1f, 0, 0, 0, 0, 0, 20, 20, 1, 0.25f, 0.16f, 0.1f, 0, 10, 1, 1, 1, 0,
                                        0.22f, 0.15f, 0.07f, 0, 0.15f, 0.4f, 4, 0}};

// The moon: the sun's definition with its own directions and a plain
// colour (no occlusion test reads it).
const SkySpriteDef kScene96MoonSprite = {0.03f,        -3.14159265f, 3.14159265f, 510.0f,      -0.9f, 0.2f,
                                         0.034906585f, 0.3f,         0.4f,        0.034906585f, 1.0f,  34.0f,
                                         0xffe0e0ffu,  2.0f,         0x30283020u, 1.0f};

ScatterParams scene96_sky_blend(f32 t) {
  const ScatterParams& a = kSceneSkyShell.set_a;
  const ScatterParams& b = kSceneSkyShell.set_b;
  f32 av[10], bv[10], out[10];
  std::memcpy(av, &a, sizeof(av));
  std::memcpy(bv, &b, sizeof(bv));
  for (u32 i = 0; i < 10; ++i) out[i] = (1.0f - t) * av[i] + t * bv[i];
  ScatterParams p{};
  std::memcpy(&p, out, sizeof(out));
  // Word 5 is a flag word, not a value: it is the day set's.
  p.unused = a.unused;
  return p;
}

Scene96Preset scene96_preset_blend(const Scene96Preset& a, const Scene96Preset& b, f32 t) {
  Scene96Preset out{};
  for (u32 i = 0; i < 27; ++i) out.v[i] = a.v[i] * (1.0f - t) + b.v[i] * t;
  return out;
}

// ---- Steps ------------------------------------------------------------------------------------------

f32 scene96_day_progress(f32 t, f32 remaining) {
  if (remaining > 0.0f) return 1.0f - t / remaining;
  const f32 cycles = t * 0.004166667f;
  return cycles - std::floor(cycles);
}

f32 scene96_daylight(Vec4 sky) {
  const f32 l = 0.3f * sky.x + 0.59f * sky.y + 0.11f * sky.z;
  return city_clamp01((l - 0.005f) * 28.571428f);
}

Mat34 scene96_camera_centred(Vec4 eye) {
  return Mat34{{Vec4{4.0f, 0.0f, 0.0f, eye.x}, Vec4{0.0f, 4.0f, 0.0f, eye.y}, Vec4{0.0f, 0.0f, 4.0f, eye.z}}};
}

Mat34 scene96_body_frame(const SkySpritePlacement& placement, f32 path_angle, f32 yaw) {
  // The fixed base: the placement turned about world X onto the Y-up world
  // (as the least scene's sun), its Z column laid onto the horizon.
  const f32 c = std::cos(kSkySunTurnX);
  const f32 s = std::sin(kSkySunTurnX);
  const Mat34& o = placement.orientation;
  Mat34 m{};
  m.r[0] = o.r[0];
  for (u32 col = 0; col < 4; ++col) {
    const f32 y = (&o.r[1].x)[col];
    const f32 z = (&o.r[2].x)[col];
    (&m.r[1].x)[col] = y * c - z * s;
    (&m.r[2].x)[col] = y * s + z * c;
  }
  const Vec4 z = math_mat34_column(m, 2);
  Vec4 ahead{};
  if (!math_vec3_normalize(&ahead, Vec4{z.x, 0.0f, z.z, 0.0f})) ahead = Vec4{0.0f, 0.0f, 1.0f, 0.0f};
  // X: horizontal, across the path (up x ahead, so X, up and ahead are a
  // right-handed frame).
  const Vec4 x{ahead.z, 0.0f, -ahead.x, 0.0f};
  const Vec4 up{0.0f, 1.0f, 0.0f, 0.0f};
  // The turn about X raises Z towards Y.
  const f32 a = city_clamp01(math_wrap_angle4(math_vec4_splat(path_angle)).x / (0.5f * kCityPi));
  const f32 e = kCityDuskElevation + (kCityDayElevation - kCityDuskElevation) * a;
  const f32 ce = std::cos(e), se = std::sin(e);
  const Vec4 pz{ahead.x * ce + up.x * se, ahead.y * ce + up.y * se, ahead.z * ce + up.z * se, 0.0f};
  const Vec4 py{up.x * ce - ahead.x * se, up.y * ce - ahead.y * se, up.z * ce - ahead.z * se, 0.0f};
  // The body's yaw about the path frame's Y.
  const f32 cy = std::cos(yaw), sy = std::sin(yaw);
  const Vec4 bz{pz.x * cy + x.x * sy, pz.y * cy + x.y * sy, pz.z * cy + x.z * sy, 0.0f};
  const Vec4 bx{x.x * cy - pz.x * sy, x.y * cy - pz.y * sy, x.z * cy - pz.z * sy, 0.0f};
  Mat34 out{};
  for (u32 r = 0; r < 3; ++r) {
    (&out.r[r].x)[0] = (&bx.x)[r];
    (&out.r[r].x)[1] = (&py.x)[r];
    (&out.r[r].x)[2] = (&bz.x)[r];
  }
  return out;
}

Vec4 scene96_body_direction(const Mat34& frame) {
  Vec4 d = math_mat34_column(frame, 2);
  d.w = 0.0f;
  Vec4 n{};
  return math_vec3_normalize(&n, d) ? n : Vec4{0.0f, 1.0f, 0.0f, 0.0f};
}

Vec4 scene96_sky_local_dir(const Mat34& sky_frame, const SceneTurnState& turn, Vec4 light) {
  const Mat34 sky = scene_quarter_turn(scene_turn_scale(kSceneSkyShell.turn, turn, sky_frame));
  return scene_sky_frame_direction(sky, light);
}

f32 scene96_sun_area(const RenderCamera& camera, Vec4 centre, f32 size, f32 width, f32 height) {
  const Mat44& vp = camera.view_projection;
  const f32 w = vp.r[3].x * centre.x + vp.r[3].y * centre.y + vp.r[3].z * centre.z + vp.r[3].w;
  if (!(w >= kCityFarW)) return 0.0f;
  const f32 px = std::fabs(size * camera.projection.r[0].x / w) * width;
  const f32 py = std::fabs(size * camera.projection.r[1].y / w) * height;
  const f32 area = kCityPi * 0.25f * px * py;
  return std::isfinite(area) ? area : 0.0f;
}

void scene96_reset_query(Scene96SunState* sun) {
  for (u32& h : sun->history.handles) {
    if (h != 0) rend_handle_free(h);
    h = 0;
  }
  sun->history.last = 0.0f;
  sun->history.miss = 255;
}

f32 scene96_sun_fraction(Scene96SunState* sun, bool queried, f32 area) {
  if (queried) {
    const f32 factor = area > kCityTiny ? 1.0f / area : 0.0f;
    const bool asked = sun->history.handles[0] != 0 || sun->history.handles[1] != 0 || sun->history.handles[2] != 0;
    const f32 v = rend_handle_scaled_value(&sun->history, factor);
    if (asked && sun->history.miss == 0) ++g_sky_sprite_counts.queries_answered;
    sun->held = v;
    sun->hold = 3;
    return v;
  }
  scene96_reset_query(sun);
  const f32 v = sun->hold > 0 ? sun->held : 0.0f;
  if (sun->hold > 0) --sun->hold;
  return v;
}

f32 scene96_flare_strength(f32 v) {
  if (!(v > 0.25001526f)) return 0.0f;
  if (v >= 0.6499847f) return 1.0f;
  return (v - 0.25f) * 2.5000002f;
}

f32 scene96_radial_strength(f32 v, f32 h_local, f32 progress) {
  const f32 a = v <= kCityTiny ? 0.0f : v >= 0.09998474f ? 1.0f : city_clamp01(10.0f * v);
  const f32 b = h_local < 0.07001526f ? 0.0f : h_local > 0.07998474f ? 1.0f : city_clamp01((h_local - 0.07f) * 100.00002f);
  return a * b * (1.0f - progress);
}

namespace {

ColourCorrection city_grading_record(f32 saturation) {
  ColourCorrection c = kColourCorrectionNeutral;
  c.saturation = saturation;
  return c;
}

}  // namespace

ColourLook scene96_grading(f32 h, f32 daylight) {
  const ColourCorrection r0 = city_grading_record(0.75f);
  const ColourCorrection r1 = city_grading_record(1.0f);
  const ColourCorrection r2 = city_grading_record(1.2f);
  ColourCorrection m1{}, m2{}, m{};
  math_colour_correction_blend(r1, r0, h, &m1);
  math_colour_correction_blend(r2, r0, h, &m2);
  math_colour_correction_blend(m2, m1, daylight, &m);
  const f32 low = 1.4f - 0.2f * h;
  const f32 high = 1.4f - 0.6f * h;
  ColourLook look{};
  look.input_scale = 1.0f;
  look.output_scale = low + daylight * (high - low);
  look.correction = m;
  return look;
}

bool scene96_apply_grading(const ColourLook& look) {
  if (rend_color_layer_is_neutral(look)) {
    rend_color_layer_remove(kCityGradingLayer);
    return false;
  }
  ColourMatrixData data{};
  math_colour_correction_matrix_full(look.correction, &data.matrix);
  data.input_scale = look.input_scale;
  data.output_scale = look.output_scale;
  const f32 global = g_colour_layer_state.brightness;
  rend_color_layer_set(ColourLayerDesc{1.0f, 1.0f, {0.0f, global}, {0, 0}}, kCityGradingLayer, 1, &data,
                       sizeof(data));
  ++g_scene96_counts.grading_frames;
  return true;
}

f32 scene96_exposure(f32 n, f32 gain) { return (1.0f - (1.0f - n) * 0.7f) * (1.0f - gain * 0.5f) * 1.2f; }

void scene96_set_building(u16 slot_x, u16 slot_y, const Scene96Preset& x, const Scene96Preset& y, f32 blend,
                          const Scene96Preset& p) {
  const TextureEntry* tx = city_entry(slot_x);
  const TextureEntry* ty = city_entry(slot_y);
  // A missing texture draws with the other one, or the white texture.
  if (tx == nullptr) tx = ty;
  if (ty == nullptr) ty = tx;
  if (tx == nullptr) tx = ty = &g_builtin_white_entry;
  // The colours: each preset's sun colour; the third (ours) their
  // difference from the ambient, which the batch adds as its offset.
  const Vec4 cx{x.v[15], x.v[16], x.v[17], 1.0f};
  const Vec4 cy{y.v[15], y.v[16], y.v[17], 1.0f};
  const Vec4 fx{x.v[10], x.v[11], x.v[12], 0.0f};
  const Vec4 fy{y.v[10], y.v[11], y.v[12], 0.0f};
  scene96_building_constants(tx, cx, fx, ty, cy, fy, blend, p.v[23], p.v[24], p.v[25], p.v[26]);
}

// ---- Operations ------------------------------------------------------------------------------------

void* scene96_create(u32 resource) {
  auto* s = static_cast<Scene96*>(mem_up_try(&g_arena, sizeof(Scene96), 16));
  if (s == nullptr) return nullptr;
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->resource = resource;
  s->element_models = scene_elements_resolve(96, resource);
  s->building_x = s->building_y = kScene96NoSlot;
  for (f32& g : s->gains) g = 1.0f;
  for (f32& g : s->stream_gains) g = 1.0f;
  s->moon_words[0] = kCityMoonWordA;
  s->moon_words[1] = kCityMoonWordB | kScene96NoSlot;
  scene_fade_set_mode(0, &s->latch);
  RecordRef r;
  if (resource != 0 && dtype_handle_record(&g_level_scope, resource, 0, &r) && r.has(0, kScene96RecordBytes)) {
    const auto key = [&](u32 at) { return r.get<u64>(at); };
    if (key(kScene96CloudModel) != 0) s->cloud_model = elemset_resolve_model(key(kScene96CloudModel));
    if (key(kScene96GroundModel) != 0) s->ground_model = elemset_resolve_model(key(kScene96GroundModel));
    if (key(kScene96LitModel) != 0) s->lit_model = elemset_resolve_model(key(kScene96LitModel));
    scene_prepare_perms_cloud(s->cloud_model);
    scene_prepare_perms_ground(s->ground_model);
    scene_prepare_perms_model(s->lit_model);
    s->building_x = city_slot(key(kScene96BuildingX));
    s->building_y = city_slot(key(kScene96BuildingY));
    s->moon_words[1] = kCityMoonWordB | city_slot(key(kScene96MoonTexture));
    s->cloud_texture = city_slot(key(kScene96CloudTexture));
    scene_props_load_pair(&g_level_scope, &s->props, key(kScene96Property));
  }
  // The billboard atlas: its words stay 0 without a key; a key that names
  // no slot makes no shell either (the all-ones word never reaches a draw).
  scene96_billboards_create(&s->billboards, resource);
  if (s->billboards.atlas.b != 0 && (s->billboards.atlas.b & 0xFFFFu) == 0xFFFFu) {
    ++g_scene96_counts.missing_textures;
    s->billboards.atlas.a = 0;
    s->billboards.atlas.b = 0;
  }
  if (SceneTypeCounts* c = scene_type_counts(96)) ++c->instances;
  return s;
}

void scene96_mark_groups(void* instance, GroupLayoutMasks* masks, i32 level) {
  Scene96* s = city_of(instance);
  if (s == nullptr) return;
  {
    UpwardScope keep;
    u32 n = 0;
    const ItemHandle* items = s->resource != 0 ? dtype_gather_by_type(1, &s->resource, &n) : nullptr;
    for (u32 i = 0; items != nullptr && i < n; ++i) scene_mark_item(items[i], masks, level);
  }
  scene_mark_item(s->resource, masks, level);
  camera_track_mark(masks, level, kScene96TrackKey);
  scene_host_mark_asset_ids(kCityAssetEntry, masks, level);
}

void scene96_enter(void* instance, f32 clock, f32 remaining) {
  Scene96* s = city_of(instance);
  if (s == nullptr) return;
  s->remaining = remaining;
  s->entered = 1;
  // The camera: the track when the game asks for the scene's camera or song
  // play has camera tracks; else the renderer keeps the camera it has (the
  // front end's).
  s->track = CameraTrackState{};
  s->track.track = camera_track_load(kScene96TrackKey);
  s->track.params = &kCityTrackParams;
  s->track.kick.shake = &kCameraTrackShake;
  city_track_sample(s, true);
  // Ten words of the global generator: the element set's seed, the turns
  // of the sky shell, the cloud and the lit model, the ground's, the sun's
  // and the moon's placements and the billboard shell's seed.
  u32 words[10];
  for (u32& w : words) w = rand_next_u32(&g_frame.random);
  scene_elements_enter(&s->elements, 96, s->element_models, clock, words[0]);
  // The first time: the cloud's texture slot samples with wrapping filters.
  if (s->converted == 0) {
    s->converted = 1;
    if (TextureEntry* e = s->cloud_texture != kScene96NoSlot ? tex_slot_entry(s->cloud_texture) : nullptr) {
      e->sampler.word = (e->sampler.word & 0xfffffe19u) | 0x19u;
    }
    s->ground_texture = s->cloud_texture;
  }
  s->sky_turn = city_turn(words[1], clock);
  s->cloud_turn = city_turn(words[2], clock);
  s->lit_turn = city_turn(words[3], clock);
  scene_ground_init(&s->ground, kSceneGround, clock, words[4]);
  s->shell_ready = env_shell_init(&s->shell, kCityShellSeed, &kShellDefCity) ? 1 : 0;
  s->points_seen = s->shell.points_drawn;
  s->stream_ready = env_stream_init(&s->stream, kCityStreamSeed, &kStreamDefCity, &fxdef_env96_drift, clock) ? 1 : 0;
  s->stream_points_seen = s->stream.points_drawn;
  scene_sprite_place(words[5], kSkySpriteSun, &s->sun_placement);
  scene_sprite_place(words[6], kScene96MoonSprite, &s->moon_placement);
  s->sun = Scene96SunState{0.0f, 255, VisibilityRecord{0.0f, 255, {0, 0, 0}}, 0};
  scene96_billboards_enter(&s->billboards, words[7]);
  scene_light_reset();
  if (SceneTypeCounts* c = scene_type_counts(96)) ++c->entered;
}

void scene96_leave(void* instance) {
  Scene96* s = city_of(instance);
  if (s == nullptr) return;
  if (s->shell_ready != 0 || s->stream_ready != 0) city_take_points(s);
  city_bloom(false);
  g_post_scene.scene_byte = 0;
  rend_color_layer_remove(kCityLookupLayer);
  rend_color_layer_remove(kCityGradingLayer);
  scene96_reset_query(&s->sun);
  s->entered = 0;
  // What enter took from the arena lies above the caller's mark.
  s->shell_ready = 0;
  s->stream_ready = 0;
  s->elements.ready = 0;
  scene96_billboards_leave(&s->billboards);
  s->track = CameraTrackState{};
}

void scene96_start(void* instance) {
  Scene96* s = city_of(instance);
  if (s == nullptr) return;
  if (s->entered != 0 && scene_host_tracks_place_camera()) {
    camera_track_reset(&s->track);
    city_track_sample(s, true);
    scene_host_set_player_time_offsets(kScene96PlayerOffset + g_scene_clock);
  }
  s->latch = SceneFadeLatch{};
  s->latch.state = 0;
  s->latch.value = kSceneFadeFull;
}

void scene96_update(void* instance) {
  Scene96* s = city_of(instance);
  if (s == nullptr) return;
  if (s->entered != 0) {
    const f32 clock = g_scene_clock;
    city_track_sample(s, false);
    scene_elements_update(&s->elements, 96, clock);
    if (s->shell_ready != 0) band_gains_from_song(s->gains, kShellDefCity.gain, kShellDefCity.cluster_kinds);
    s->lit_turn.clock = clock;
    s->ground.clock = clock;
    s->sky_turn.clock = clock;
    s->cloud_turn.clock = clock;
    if (s->stream_ready != 0) {
      const PointStreamDef* def = env_stream_def(s->stream);
      band_gains_from_song(s->stream_gains, def->gain, def->band_count);
      s->stream.driving = clock;
      env_stream_advance(&s->stream);
    }
  }
  scene_fade_update(&s->latch);
}

void scene96_draw(void* instance) {
  Scene96* s = city_of(instance);
  if (s == nullptr || s->entered == 0) return;
  const f32 level = scene_fade_brightness(s->latch);
  const f32 t = g_scene_clock;
  DrawListLayer* layer = rend_layer(kCityLayer);
  // 1. Bloom, the look-up layer and the lights' intensities.
  city_bloom((scene_host_option_flags() & (1u << 2)) != 0);
  const u16 lookup = kCityLookupEntry;
  rend_color_layer_set(ColourLayerDesc{1.0f, 1.0f, {0.0f, g_colour_layer_state.brightness}, {0, 0}},
                       kCityLookupLayer, kColourLayerLookup, &lookup, sizeof(lookup));
  if (RenderFrameRecord* frame = rend_get_frame_record()) {
    frame->light_sets[0].factor_a = level;
    frame->light_sets[2].factor_a = level;
  }
  // 3-4. The day, the sky frame and the bodies.
  const f32 m = scene96_day_progress(t, s->remaining);
  s->day = m;
  const Vec4 eye = city_eye();
  const Mat34 sky_frame = scene96_camera_centred(eye);
  const f32 path = 0.5f * kCityPi * (1.0f - m);
  const Mat34 sun_frame = scene96_body_frame(s->sun_placement, path, 0.0f);
  const Mat34 moon_frame = scene96_body_frame(s->sun_placement, path, kCityMoonYaw);
  const Vec4 sun_dir = scene96_body_direction(sun_frame);
  const Vec4 moon_dir = scene96_body_direction(moon_frame);
  // 5. One sample of the sky: daylight, the frame's set, the light.
  Vec4 sample{};
  scene_sky_samples(kSceneSkyShell, s->sky_turn, sky_frame, kSceneSkyShell.set_a, sun_dir, level, 1, 0.0f, 0.0f,
                    kCitySkyTurn, false, &sample);
  const f32 d = scene96_daylight(sample);
  s->daylight = d;
  const ScatterParams sky = scene96_sky_blend(1.0f - d);
  const Vec4 light = math_rotate_toward(sun_dir, moon_dir, 1.0f - d);
  const Vec4 local = scene96_sky_local_dir(sky_frame, s->sky_turn, light);
  // 6. The sun's height and the grading.
  const f32 h = city_clamp01(6.6666665f * local.z);
  s->sun_height = h;
  scene96_apply_grading(scene96_grading(h, d));
  // 7. The sky shell and the lit model.
  scene_sky_emit(sky_frame, s->sky_turn, layer, kSceneSkyLayer, &kSceneSkyShell, sky, level, light);
  f32 lit[3];
  scene_sky_light(lit, kCityLitDay, kCityLitNight, sky_frame, level, 0.1f, d, s->sky_turn, sky, light);
  const Mat34 lit_place = scene_turn_scale(kSceneLitModel.turn, s->lit_turn, sky_frame);
  scene_model_emit(lit_place, layer, kSceneModelLayer, s->lit_model, Vec4{lit[0], lit[1], lit[2], 1.0f},
                   kSceneLitModel.a, kSceneLitModel.b);
  // 8. Nothing more while the scene is dark.
  if (level < kCityTiny) return;
  // 9. The ground and the clouds.
  Vec4 horizon{};
  scene_sky_samples(kSceneSkyShell, s->sky_turn, sky_frame, sky, light, level, 1, 0.05f, 0.0f, kCitySkyTurn, true,
                    &horizon);
  f32 gl[3];
  scene_sky_light(gl, kCityGroundDay, kCityGroundNight, sky_frame, level, local.z, d, s->sky_turn, sky, light);
  f32 block[13];
  block[0] = 0.1f * d * level;
  block[1] = (0.15f * d + 0.05f * (1.0f - d)) * level;
  block[2] = (0.2f * d + 0.1f * (1.0f - d)) * level;
  for (u32 i = 0; i < 3; ++i) block[3 + i] = gl[i] * level;
  const f32 hl[3] = {1.5f, 1.5f, 1.5f * d + 1.8f * (1.0f - d)};
  for (u32 i = 0; i < 3; ++i) block[6 + i] = ((1.0f - h) * gl[i] + h * hl[i]) * level;
  block[9] = (2.0f - d) * 20.0f;
  block[10] = horizon.x;
  block[11] = horizon.y;
  block[12] = horizon.z;
  u32 words[13];
  std::memcpy(words, block, sizeof(words));
  scene_ground_emit(s->ground, sky_frame, s->sky_turn, layer, kSceneGroundLayer, &kSceneGround, s->ground_model,
                    words, city_entry(s->ground_texture));
  const TextureEntry* clouds[2] = {city_entry(s->cloud_texture), city_entry(s->cloud_texture)};
  scene_cloud_emit(sky_frame, s->cloud_turn, layer, kSceneCloudLayer, &kSceneCloudRing, s->cloud_model, clouds,
                   h * d * level, t, city_entry(s->cloud_texture));
  // 10. The sun with its query history when queries can run.
  const RenderCamera& camera = *city_queue_camera();
  const Vec4 sun_at = city_plus(eye, city_scaled(sun_dir, kSkySpriteSun.distance));
  const bool queries = g_query_pool.linked != 0;
  const f32 size = kSkySpriteSun.size_scale * kSkySpriteSun.distance;
  const f32 area = scene96_sun_area(camera, sun_at, size, static_cast<f32>(g_gfx.params.BackBufferWidth) * 0.5f,
                                    static_cast<f32>(g_gfx.params.BackBufferHeight) * 0.5f);
  const f32 v = scene96_sun_fraction(&s->sun, queries, area);
  scene_sprite_queue(kSkySunWord, kSkySunA, kSkySunB, 0, rend_layer(kSkySunLayer), &kSkySpriteSun, &s->sun_placement,
                     queries ? &s->sun.history : nullptr, math_mat34_set_translation(sun_frame, sun_at));
  // 11. The lens flare.
  s->flare = scene96_flare_strength(v);
  if (s->flare > 0.0f) {
    ++g_scene96_counts.flare_frames;
    scene_flare_queue(sun_at, s->flare, rend_layer(kSkyFlareFirstLayer), rend_layer(kSkyFlareSecondLayer));
  }
  // 12. The radial effect.
  s->radial = scene96_radial_strength(v, local.z, rend_effect_progress());
  if (s->radial > 1.0f / 510.0f) {
    const Vec4 to = math_vec3_sub(sun_at, eye);
    const f32 distance = std::sqrt(math_vec3_dot(to, to));
    rend_set_radial_effect(&kCityRadialStyle, -1, sun_at, distance, distance * size, s->radial);
    ++g_scene96_counts.radial_frames;
  }
  // 13. The moon, when its texture is there.
  if ((s->moon_words[1] & 0xFFFFu) != kScene96NoSlot) {
    const Vec4 moon_at = city_plus(eye, city_scaled(moon_dir, kScene96MoonSprite.distance));
    if (scene_sprite_queue(kCityMoonWord, s->moon_words[0], s->moon_words[1], 0, rend_layer(kSkySunLayer),
                           &kScene96MoonSprite, &s->moon_placement, nullptr,
                           math_mat34_set_translation(moon_frame, moon_at)) > 0) {
      ++g_scene96_counts.moon_sprites;
    }
  }
  // 14. The stars, the stream and the billboards.
  if (s->shell_ready != 0 || s->stream_ready != 0) city_take_points(s);
  if (s->shell_ready != 0) {
    const f32 r = std::min(kShellDefCity.radius[0], kShellDefCity.radius[1]);
    const Vec4 curve = scene_sky_curve(s->sky_turn, kSceneSkyShell, r, sky_frame, level, kCitySkyTurn, 0.0f, 0.1f,
                                       kShellDefCity, kSceneSkyShell.set_a, sun_dir);
    for (u32 i = 0; i < kShellMultipliers; ++i) s->shell.multipliers[i] = level * s->gains[i];
    env_shell_queue(math_mat34_identity(), Vec4{0.0f, 1.0f, 0.0f, 0.0f}, curve, &s->shell, layer, kCityStarOrder, t,
                    1.0f);
  }
  if (s->stream_ready != 0) {
    for (u32 i = 0; i < kShellMultipliers; ++i) s->stream.multipliers[i] = level * s->stream_gains[i];
    const u64 before = s->stream.trail_packets;
    env_stream_queue(math_mat34_identity(), Vec4{0.0f, 1.0f, 0.0f, 0.0f}, Vec4{0.0f, 0.0f, 0.0f, level}, &s->stream,
                     layer, kCityStarOrder);
    if (SceneTypeCounts* c = scene_type_counts(96)) c->particles += s->stream.trail_packets - before;
  }
  scene96_billboards_draw(&s->billboards, layer, kCityBillboardOrder);
  // 15-16. The set's frame, the building brightness and the exposure.
  Mat34 set_frame = math_mat34_identity();
  if (s->elements.ready != 0) elemset_frame_at_clock(s->elements, &set_frame);
  const ElementLevelDef* lv = kElementSet96.level;
  const f32 low = lv != nullptr ? lv->bright_low : 0.6f;
  const f32 high = lv != nullptr ? lv->bright_high : 1.0f;
  const f32 n = low + (high - low) * d;
  const f32 gain = scene_host_light_gain();
  g_post_scene.exposure = scene96_exposure(n, gain);
  // 17. The frame's preset.
  Scene96Preset x = scene96_preset_blend(kScene96PresetA, kScene96PresetB, h);
  Scene96Preset y = scene96_preset_blend(kScene96PresetA, kScene96PresetC, h);
  for (Scene96Preset* p : {&x, &y}) {
    for (u32 i = 9; i <= 12; ++i) p->v[i] *= 1.0f - 0.85f * gain;
    for (u32 i = 15; i <= 17; ++i) p->v[i] *= 1.0f - 0.75f * gain;
  }
  const Scene96Preset p = scene96_preset_blend(x, y, d);
  // 18. Sun, ambient and fog; the light record; the triple; the fog ramp.
  f32 sun_colour[3], fog_colour[3];
  scene_sky_light(sun_colour, kCitySun, kCitySun, sky_frame, level, local.z, d, s->sky_turn, sky, light);
  scene_sky_light(fog_colour, kCityFogDay, kCityFogNight, sky_frame, level, local.z, d, s->sky_turn, sky, light);
  BuildingState& b = g_building_state;
  b.sun_colour = Vec4{sun_colour[0] * p.v[9] * p.v[15], sun_colour[1] * p.v[9] * p.v[16],
                      sun_colour[2] * p.v[9] * p.v[17], 0.0f};
  b.neg_sun_direction = Vec4{-light.x, -light.y, -light.z, 0.0f};
  b.ambient_colour = Vec4{p.v[10], p.v[11], p.v[12], 0.0f};
  if (RenderFrameRecord* frame = rend_get_frame_record()) {
    frame->light_sets[0].colours_a[0] = Vec4{fog_colour[0] + p.v[19], fog_colour[1] + p.v[20],
                                             fog_colour[2] + p.v[21], 1.0f};
  }
  LightDesc desc{};
  desc.type = 3;
  std::memcpy(&desc.values[0], &sun_colour[0], sizeof(f32));
  std::memcpy(&desc.values[1], &sun_colour[1], sizeof(f32));
  std::memcpy(&desc.values[2], &sun_colour[2], sizeof(f32));
  desc.inner = 40.0f;
  desc.outer = 880.0f;
  // In the front end (T = 0) its own stand-in lights and row of buildings
  // keep the light records and the building constants (their fog and maps
  // show every distance level); in a level the city sets them.
  const bool level_owned = s->remaining > 0.0f;
  if (level_owned) rend_expand_light_params(&desc, 3);
  g_post_scene.params[0] = 0.4f;
  g_post_scene.params[1] = 0.2f;
  g_post_scene.params[2] = 32.0f;
  // The fog ramp (ours): from the preset's near to its far (x 40 each).
  const f32 fog_near = p.v[7] * 40.0f;
  const f32 fog_far = p.v[8] * 40.0f + 40.0f;
  g_post_scene.fog_ramp[0] = 1.0f / (fog_far - fog_near);
  g_post_scene.fog_ramp[1] = -fog_near / (fog_far - fog_near);
  // 19. The building constants.
  if (level_owned) scene96_set_building(s->building_x, s->building_y, x, y, d, p);
  // 20. The element set's pass.
  scene_elements_draw_city(&s->elements, n, level);
  // 21. The planet's surface under the city.
  if (s->elements.ready != 0) {
    const ElementDerived& dv = s->elements.derived;
    const SceneBandDef band{dv.wrapped[0], dv.wrapped[1], dv.polar[0], dv.polar[1]};
    const f32 r = kElementSet96.radius;
    const Mat34 parent = math_mat34_scale_translate(4.0f, Vec4{});
    const Mat34 at = elemset_quarter_scale_mul(parent, Vec4{r, r, r, 0.0f}, set_frame);
    scene_band_emit(at, layer, kSceneBandLayer, Vec4{b.ambient_colour.x + 0.2f, b.ambient_colour.y + 0.2f,
                                                      b.ambient_colour.z + 0.2f, level},
                    band);
  }
  // 22. Particle bursts.
  if (SceneTypeCounts* c = scene_type_counts(96)) {
    c->particles += fx_kind_emit(layer, level, static_cast<f64>(t) + 100.0);
  }
}

u8 scene96_fade_state(void* instance) { return instance != nullptr ? city_of(instance)->latch.state : 1; }

void scene96_set_fade_mode(void* instance, u32 mode) {
  if (instance != nullptr) scene_fade_set_mode(mode, &city_of(instance)->latch);
}

namespace {
const LevelSceneTypeOps kScene96Ops = {scene96_create, scene96_mark_groups, scene96_enter,        scene96_leave,
                                       scene96_start,  scene96_update,      nullptr,              scene96_draw,
                                       scene96_fade_state, scene96_set_fade_mode, nullptr,         nullptr};
}  // namespace

const LevelSceneTypeOps* scene96_ops() { return &kScene96Ops; }

void scene96_line_append(u32 type, char* out, u32 size) {
  if (type != 96 || size == 0) return;
  const size_t used = std::strlen(out);
  if (used + 1 >= size) return;
  const Scene96Counts& c = g_scene96_counts;
  std::snprintf(out + used, size - used,
                ", moon sprites %" PRIu64 ", flare frames %" PRIu64 ", radial frames %" PRIu64
                ", grading frames %" PRIu64 ", missing textures %u",
                c.moon_sprites, c.flare_frames, c.radial_frames, c.grading_frames, c.missing_textures);
}
