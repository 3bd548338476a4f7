#pragma once
// Scene type 96, the planet city: a city on a small planet under a sky
// that passes from day to dusk over the song (in the front end, a day
// every 240 s of scene clock). One day-progress value and one sample of
// the sky's colour drive the frame: the sky shell's scattering set, the
// sun and moon, the sun's occlusion-tested visibility with its lens flare
// and radial effect, the colour grading, the lights, fog and building
// constants, and the element set's pass around the planet.
//
// Main thread only.
#include <cstddef>

#include "engine/assets/handles.h"
#include "engine/core/math/colour.h"
#include "engine/render/colour_layers.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/pools.h"
#include "game/environments/billboard_scene96.h"
#include "game/environments/camera_tracks.h"
#include "game/environments/element_set.h"
#include "game/environments/point_streams.h"
#include "game/environments/scene_draw.h"
#include "game/environments/scene_props.h"
#include "game/environments/scene_types.h"
#include "game/environments/sky_sprites.h"
#include "game/environments/star_shells.h"

struct TextureEntry;

// ---- The scene resource (data type 96), laid out by its key list --------------------------------

// Offsets of the record's fields. The key list holds one key more than the
// fields the scene reads by name: the key at +72 is the cloud texture.
// The steps from its start during which the city holds the players' lane
// and fire input (while it flies the camera in).
constexpr f32 kScene96PlayerOffset = 24.0f;
constexpr u32 kScene96CloudModel = 0;
constexpr u32 kScene96BillboardTexture = 8;
constexpr u32 kScene96BillboardSize = 16;
constexpr u32 kScene96BillboardBytes = 20;
constexpr u32 kScene96GroundModel = 24;
constexpr u32 kScene96BuildingY = 32;
constexpr u32 kScene96Property = 40;
constexpr u32 kScene96MoonTexture = 48;
constexpr u32 kScene96BuildingX = 56;
constexpr u32 kScene96LitModel = 64;
constexpr u32 kScene96CloudTexture = 72;
constexpr u32 kScene96ElementList = 80;   // u32 address of the element keys
constexpr u32 kScene96ElementCount = 84;  // u8
constexpr u32 kScene96RecordBytes = 88;

// A texture slot the named slot table does not hold.
constexpr u16 kScene96NoSlot = 0xFFFF;

// ---- Static data ----------------------------------------------------------------------------------

// The sky's scattering set at t: each of the ten values (1 - t) A + t B of
// the sky shell's day and dusk sets.
ScatterParams scene96_sky_blend(f32 t);

// A lighting preset: 27 values. Ours: 0-2 a sun tint, 7-8 the fog's near
// and far (x 40), 9 the sun's strength, 10-12 the ambient colour, 14 the
// sun's height scale, 15-17 the sun colour, 19-21 the fog colour, 23-26
// the building batch's four range values.
struct Scene96Preset {
  f32 v[27];
};
extern const Scene96Preset kScene96PresetA;  // base
extern const Scene96Preset kScene96PresetB;  // sun high
extern const Scene96Preset kScene96PresetC;  // sun high at dusk
// a (1 - t) + b t over the 27 values.
Scene96Preset scene96_preset_blend(const Scene96Preset& a, const Scene96Preset& b, f32 t);

// The moon's sprite definition (the sun's is kSkySpriteSun).
extern const SkySpriteDef kScene96MoonSprite;

// ---- The instance ----------------------------------------------------------------------------------

// The sun's visibility: the held fraction, the state byte, the query
// history and the hold count.
struct Scene96SunState {
  f32 held;
  u8 state;
  VisibilityRecord history;
  u8 hold;
};

struct Scene96 {
  ElementSet elements;
  SceneTurnState sky_turn;
  SceneGroundState ground;
  const ModelAsset* ground_model;
  u16 ground_texture;
  SceneTurnState lit_turn;
  const ModelAsset* lit_model;
  PointShell shell;
  PointStream stream;
  SceneTurnState cloud_turn;
  const ModelAsset* cloud_model;
  u16 cloud_texture;
  SkySpritePlacement sun_placement;
  Scene96SunState sun;
  SkySpritePlacement moon_placement;
  u32 moon_words[2];
  Scene96Billboards billboards;  // its atlas words, size and bytes; the shell
  u16 building_x;
  u16 building_y;
  u8 entered;
  f32 remaining;  // T
  const ModelAsset** element_models;
  CameraTrackState track;
  ScenePropertyPair props;
  SceneFadeLatch latch;
  ItemHandle resource;
  // Ours: what enter made, and what the run's counts have taken.
  u8 shell_ready;
  u8 stream_ready;
  u8 converted;  // the cloud and ground entries took their texture ids
  f32 gains[kShellMultipliers];  // the shell's and the stream's from the song's bands
  f32 stream_gains[kShellMultipliers];
  u32 points_seen;
  u32 stream_points_seen;
  f32 day;  // the last draw's values, for the tests
  f32 daylight;
  f32 sun_height;
  f32 flare;
  f32 radial;
};

// The operations registered for type 96.
const LevelSceneTypeOps* scene96_ops();

void* scene96_create(u32 resource);
void scene96_mark_groups(void* instance, GroupLayoutMasks* masks, i32 level);
void scene96_enter(void* instance, f32 clock, f32 remaining);
void scene96_leave(void* instance);
void scene96_start(void* instance);
void scene96_update(void* instance);
void scene96_draw(void* instance);
u8 scene96_fade_state(void* instance);
void scene96_set_fade_mode(void* instance, u32 mode);

// ---- Steps, exposed for the tests -------------------------------------------------------------------

// m = 1 - t / T when T > 0, else fract(t / 240).
f32 scene96_day_progress(f32 t, f32 remaining);
// Daylight from the sky's luminance: clamp((L - 0.005) x 28.571428, 0, 1).
f32 scene96_daylight(Vec4 sky);
// diag(4, 4, 4) with its translation at the eye.
Mat34 scene96_camera_centred(Vec4 eye);
// A body's frame: the path frame (the placement's orientation laid onto
// the horizon, turned about its X axis by the path angle taken onto the
// day's elevations) turned about its Y axis by the body's yaw; its
// direction is the Z column.
Mat34 scene96_body_frame(const SkySpritePlacement& placement, f32 path_angle, f32 yaw);
Vec4 scene96_body_direction(const Mat34& frame);
// The light direction taken into the sky shell's turned frame, normalised.
Vec4 scene96_sky_local_dir(const Mat34& sky_frame, const SceneTurnState& turn, Vec4 light);
// pi/4 x the sprite's projected width x height in pixels; 0 behind the
// camera (clip w below 1/1024).
f32 scene96_sun_area(const RenderCamera& camera, Vec4 centre, f32 size, f32 width, f32 height);
// The history's handles freed and emptied.
void scene96_reset_query(Scene96SunState* sun);
// The frame's visible fraction: read from the history when queried, else
// the history reset and the last fraction held for 3 frames (then 0).
f32 scene96_sun_fraction(Scene96SunState* sun, bool queried, f32 area);
// 0 at or below 0.25001526, 1 at or above 0.6499847, else (v - 0.25) x 2.5000002.
f32 scene96_flare_strength(f32 v);
// clamp(10 v) x clamp((h' - 0.07) x 100.00002), times 1 - the running
// effect's progress.
f32 scene96_radial_strength(f32 v, f32 h_local, f32 progress);
// The grading look of the frame: M and k from the sun's height and daylight.
ColourLook scene96_grading(f32 h, f32 daylight);
// Layer 1 set from the look, or removed when it is neutral; true when set.
bool scene96_apply_grading(const ColourLook& look);
// The exposure: (1 - (1 - n) x 0.7) x (1 - G / 2) x 1.2.
f32 scene96_exposure(f32 n, f32 gain);
// The building constants from the textures (slots, 0xffff none), the
// presets' colours, the blend and the frame preset's four range values. A
// missing texture draws with the other one, or the white texture.
void scene96_set_building(u16 slot_x, u16 slot_y, const Scene96Preset& x, const Scene96Preset& y, f32 blend,
                          const Scene96Preset& p);

// ---- Counts and the line ------------------------------------------------------------------------------

struct Scene96Counts {
  u64 moon_sprites;    // moon sprites queued
  u64 flare_frames;    // frames whose flare strength was above 0
  u64 radial_frames;   // frames that set the radial effect
  u64 grading_frames;  // frames that set colour layer 1
  u32 missing_textures;  // texture keys that named no slot at create
};
extern Scene96Counts g_scene96_counts;
// ", moon sprites N, flare frames F, radial frames R, grading frames G,
// missing textures X" appended to type 96's environment line.
void scene96_line_append(u32 type, char* out, u32 size);
