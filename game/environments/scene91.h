#pragma once
// Level scene type 91: one of eight background environments
// (scene91_env.h) around an animated scene graph stretched over the whole
// song. While it shows, it sets up the renderer for its environment (view
// and shadow settings, the grading layer, two scene lights, the scrolling
// texture layers), turns a sky object or a procedural sky with the song's
// progress, blends fog and colour volumes around the camera, draws its
// point shell and stream, its scene model and a glare burst, and glows a
// dome around each marker its frame images switch on; all faded by the
// brightness latch. `leave` puts back everything it changed in the
// renderer.
//
// Everything enter builds comes from the arena's upward cursor, which the
// caller gives back after leave; update and draw take only scratch.
#include <cstddef>

#include "engine/assets/handles.h"
#include "engine/anim/camera.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/camera.h"
#include "engine/render/render.h"
#include "engine/render/shadows.h"
#include "game/common/display_routines.h"
#include "game/environments/atmosphere.h"
#include "game/environments/point_streams.h"
#include "game/environments/scene91_env.h"
#include "game/environments/scene91_markers.h"
#include "game/environments/scene_draw.h"
#include "game/environments/scene_graph_level.h"
#include "game/environments/scene_props.h"
#include "game/environments/scene_types.h"
#include "game/environments/sky_mesh.h"
#include "game/environments/star_shells.h"

struct ModelAsset;

// ---- Volumes ----------------------------------------------------------------------------------------

// Level data (ours): a fog volume (data type 111, 24 bytes) and a colour
// volume (data type 121, 16 bytes) in the scene's key space, each the unit
// sphere or cube scaled by its extent under a node's matrix (0xffff: the
// world's origin).
constexpr u32 kSceneFogVolumeType = 111;
constexpr u32 kSceneColourVolumeType = 121;
struct SceneVolumeSource {
  u16 node;
  u8 kind;     // bit 0: a box (else a sphere)
  u8 flags;    // bit 0: the colour fades in over the edge
  f32 size;    // the edge width as a fraction of the volume; 0: not set
  u8 colour[4];
  f32 extent;  // the radius or half-side in the node's units (0: 1)
};
static_assert(sizeof(SceneVolumeSource) == 16);
struct SceneFogSource {
  SceneVolumeSource head;
  f32 values[2];  // the two fog distances it blends towards
};
static_assert(sizeof(SceneFogSource) == 24);

constexpr u8 kSceneVolumeBox = 1u << 0;
constexpr u8 kSceneVolumeEdgeFade = 1u << 0;
constexpr u8 kSceneVolumeColour = 1u << 1;
constexpr u8 kSceneVolumeStart = 1u << 2;
constexpr u8 kSceneVolumeEnd = 1u << 3;

// The built records: kind, whether the size is set, the index, 1 / size,
// flags (bit 0 edge fade, 1 colour present, 2 start value above 2^-16, 3
// end value above start + 2^-16), the colour word and the inverse of the
// node's matrix; a fog volume adds its two values and colour lanes.
struct alignas(16) SceneColourVolume {
  u8 kind;
  u8 sized;
  u8 flags;
  u8 unused;
  u32 index;
  f32 inverse_size;
  u32 colour;  // R, G, B, A bytes
  Mat34 inverse;
};
static_assert(sizeof(SceneColourVolume) == 64);
struct alignas(16) SceneFogVolume {
  SceneColourVolume head;
  f32 values[2];
  f32 colour[3];  // bytes / 255
  f32 unused;
};
static_assert(sizeof(SceneFogVolume) == 96);

struct SceneVolumeCounts {
  u64 hit;           // volumes that held the camera in a draw
  u32 built;
  u32 unsized;       // built without a size (weight 1)
  u32 singular;      // skipped: the node matrix has no inverse
  u32 clamped;       // marker frames past the clip
};
extern SceneVolumeCounts g_scene_volume_counts;

// The volume's weight for a point in world space: 0 outside; inside
// (sphere: length below 1 in volume space, box: largest coordinate below
// 1), 1, or with edge fading min(w - w d, 1), w = 1 / size.
f32 scene91_volume_weight(const SceneColourVolume& v, Vec4 point);
// Builds a volume record from a node matrix; false (counted) when the
// matrix cannot be inverted.
bool scene91_volume_build(const SceneVolumeSource& s, u32 index, const Mat34& node, SceneColourVolume* out);
// Sorts by (kind, index).
void scene91_volumes_sort(SceneColourVolume* v, u32 n);
void scene91_fog_volumes_sort(SceneFogVolume* v, u32 n);
// Fog volumes holding the point blend the two distances (values present
// by flags 2 and 3) and the colour (flag 1) into the settings and view
// settings by their weight; returns the volumes that held the point.
u32 scene91_apply_fog_volumes(const SceneFogVolume* v, u32 n, Vec4 point, ShadowSettings* settings,
                              ViewSettings* view);
// Colour volumes holding the point blend their colour (alpha 1) over
// clear by their weight and set the renderer's fade colour with the
// result (clear, the fade off, when none holds it); with `enabled` 0 the
// fade colour is not touched. Returns the volumes that held the point.
u32 scene91_apply_colour_volumes(const SceneColourVolume* v, u32 n, Vec4 point, u8 enabled);

// ---- The instance -------------------------------------------------------------------------------------

struct alignas(16) Scene91 {
  u32 key;
  u32 env;
  const SceneEnvironment* environment;
  Scene91Graph* graph;
  f32 sky_angle;
  f32 clock_at_entry;
  const ModelAsset* model;
  PointStream* stream;
  u8 entered;
  u8 has_sky_object;
  u8 shell_ready;
  f32 length;  // given to enter
  u32 marker_count;
  Scene91Marker* markers;
  f32 second_angle;
  ValueFollower follower;
  u32 fog_count;
  SceneFogVolume* fogs;
  u32 colour_count;
  SceneColourVolume* colours;
  ScenePropertyPair props;
  SceneTurnState sky;     // the sky object's {angle, time}
  SceneSkyDef sky_def;    // the shell definition under the object's turn header
  ProceduralMesh* mesh;   // without a sky object
  SceneFadeLatch latch;
  ItemHandle resource;
  // Beside the record: the shell, the gains, the counts already taken.
  PointShell shell;
  f32 gains[kShellMultipliers];
  f32 stream_gains[kShellMultipliers];
  u64 points_seen;
  u64 stream_points_seen;
  u64 frames_seen;  // the scene file's walked frames already counted
  u32 draws[4];  // the four values drawn at enter
  Mat34 sky_matrix;
  // What enter found and leave puts back.
  ShadowSettings saved_shadows;
  ViewSettings saved_view;
  RenderCamera saved_camera;
  // The scene camera's pose (the renderer's default camera is rewritten
  // from it every frame); its providers and listeners are not ours.
  struct {
    Mat34 world;
    Mat34 view;
    Mat34 previous_world;
    Mat34 previous_view;
    u8 saved;
  } saved_scene_camera;
  Mat34 pose;  // the environment's default camera
  LightDesc saved_lights[2];
  MaterialScrollDefaults saved_scroll[2];
  f32 saved_derived[2][4];
};

constexpr u32 kScene91ColourLayer = 8;   // the grading layer's id (the renderer's ids stop at 31)
constexpr u8 kScene91SkyOrder = 249;
constexpr u8 kScene91ModelOrder = 248;
constexpr u8 kScene91ShellOrder = 252;
constexpr u8 kScene91StreamOrder = 250;
constexpr u32 kScene91Layer = kSceneDrawLayer;
// The markers' domes stand among the scene graph's nodes, whose models,
// lights and beams the play view's range draws (the scenes are built a few
// units around the graph camera, inside the scene layer's near plane): a
// transparent layer collected with the view's camera.
constexpr u32 kScene91GraphLayer = 7;
constexpr f32 kScene91SkyTurn = 240.0f;  // seconds a turn without a song

// The scale of the shell (and the stream) around the scene camera: 1, or
// more so that the shell's inner radius stands this far beyond the scene
// camera's near plane (the environments set near planes of up to 800).
constexpr f32 kScene91ShellNearMargin = 1.25f;
f32 scene91_shell_scale(const PointShellDef& def, f32 scene_near);
// The sky object's scale factor: 1, or more so that the nearest point of
// a sphere of the radius whose centre lies the distance from the eye
// stands the same margin beyond the scene camera's near plane.
f32 scene91_sky_object_scale(f32 radius, f32 distance, f32 scene_near);

// The operations.
const LevelSceneTypeOps* scene91_ops();
void* scene91_create(u32 resource);
void scene91_mark_groups(void* instance, GroupLayoutMasks* masks, i32 level);
void scene91_enter(void* instance, f32 clock, f32 length);
void scene91_leave(void* instance);
void scene91_start(void* instance);
void scene91_update(void* instance);
void scene91_camera(void* instance);
void scene91_draw(void* instance);

// The grading layer: weights 1, 1, 0 and the renderer's brightness, the
// grading id the layer's look-up slot; id 0 removes it.
void scene91_colour_layer(u32 grading_id);
// The scene time of a clock: clamp(c / song length, 0, 1) × clip length;
// with no song length the clock wrapped into the clip.
f32 scene91_scene_time(f32 clock, f32 song_length, f32 clip_length);
// The sky's progress: frac(clock / 240) without a length, else
// 1 - clock / length; and the rotation it gives, wrapped to [-pi, pi].
f32 scene91_sky_progress(f32 clock, f32 length);
f32 scene91_sky_rotation(const SceneEnvironment& e, f32 progress);
// The point-light list's constants (100, -3), set at registration.
void scene91_particles_init();

struct Scene91Counts {
  u32 environment;  // the last entered
  u64 sky_objects;  // sky objects queued
  u64 mesh_draws;   // procedural skies queued
  u64 volumes_hit;
  u64 graph_draws;
  u64 camera_only;  // updates that only placed the camera
  u64 glare;        // glare records queued
  u32 markers;      // markers built over the run
  u64 domes;        // marker domes queued
};
extern Scene91Counts g_scene91_counts;
// ", scene environment E, sky objects O, mesh draws M, volumes hit V".
void scene91_line_append(char* out, u32 size);
