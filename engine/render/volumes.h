#pragma once
// Light volumes and per-item light tests. Game code submits point lights,
// ground volumes and fade volumes during the frame into the renderer's
// submissions record; volumes outside the view planes are not kept. The
// frame turns the submissions into the volume lists and the frame light
// list; material batches then ask which ground and fade volume holds an
// item and which point lights touch it (interned as a light set of the
// frame list, so items lit by the same lights share one set).
//
// Full arrays and lists drop further entries. Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/camera.h"

// ---- Submissions ------------------------------------------------------------------------------------

struct PointLightSubmission {
  f32 x, y, z, radius;
  f32 r, g, b;
  u8 mask;
  u8 unused;
  u16 id;
};
static_assert(sizeof(PointLightSubmission) == 32);

// Ground-volume flags.
constexpr u8 kVolumeBox = 1u << 0;
constexpr u8 kVolumeWhole = 1u << 1;  // a box volume holds only items wholly inside
constexpr u8 kGroundNoId = 1u << 2;
constexpr u8 kGroundFog = 1u << 3;
constexpr u8 kGroundNoFogAlpha = 1u << 4;
constexpr u8 kFadeHasId = 1u << 2;

struct alignas(16) GroundSubmission {
  u8 flags;
  i8 priority;
  u16 marker;  // 0xFFFF
  u32 light[3];
  u8 colour[4];  // r, g, b, a
  f32 height_fraction;
  u8 unused[8];
  Mat34 box;  // columns the half-axes, translation the centre
};
static_assert(sizeof(GroundSubmission) == 80);

struct alignas(16) FadeSubmission {
  u8 flags;
  i8 priority;
  u8 unused[14];
  Mat34 box;
};
static_assert(sizeof(FadeSubmission) == 64);

constexpr u32 kPointLightCapacity = 512;
constexpr u32 kGroundCapacity = 16;
constexpr u32 kFadeCapacity = 8;
constexpr u32 kSubmissionBlockBytes = kPointLightCapacity * 32 + kGroundCapacity * 80 + kFadeCapacity * 64;
static_assert(kSubmissionBlockBytes == 18176);

struct alignas(16) LightSubmissions {
  u16 point_count;
  u8 ground_count;
  u8 fade_count;
  PointLightSubmission* points;
  GroundSubmission* grounds;
  FadeSubmission* fades;
  u16 point_capacity;
  u8 ground_capacity;
  u8 fade_capacity;
  f32 small_scale;  // 1/128
  f32 large_scale;  // 128
  Vec4 view_row;    // the last row of the default camera's view-projection
  FrustumPlanes planes;  // the view planes submitted volumes are culled against
};
extern LightSubmissions g_light_submissions;

// Takes the 18,176-byte block (16-byte aligned) from the arena's upward
// cursor and fills the header with every count 0. False when the arena
// cannot give it (nothing can be submitted then).
bool rend_light_submissions_init(LightSubmissions* s);

// Appends a submission unless the volume (its box's bounding sphere and the
// box) lies outside the record's view planes or the array is full.
void rend_submit_ground_volume(const u32 light[3], LightSubmissions* s, const Mat34& box, const u8 colour[4],
                               f32 height_fraction, u8 flags, i8 priority);
void rend_submit_fade_volume(const Mat34& box, LightSubmissions* s, u8 flags, i8 priority);

// ---- Volume lists -----------------------------------------------------------------------------------

struct alignas(16) GroundVolume {
  u8 id;  // 0: none
  u8 flags;
  i8 priority;
  u8 unused;
  u32 light[3];
  Vec4 fog_colour;
  Vec4 ground_plane;
  Mat34 inverse;
  Mat34 extra;  // box volumes: the inverse's row lengths in its first row; else the box
};
static_assert(sizeof(GroundVolume) == 144);

struct alignas(16) FadeVolume {
  u8 id;
  u8 flags;
  i8 priority;
  u8 unused;
  f32 zero;
  f32 distance_fade;
  u8 unused2[4];
  Mat34 inverse;
  Mat34 extra;
};
static_assert(sizeof(FadeVolume) == 112);

template <class E, u32 N>
struct alignas(16) VolumeList {
  u16 count;
  u16 capacity;
  u8 unused[12];
  E entries[N];
};
using GroundList = VolumeList<GroundVolume, kGroundCapacity>;
using FadeList = VolumeList<FadeVolume, kFadeCapacity>;

void rend_build_ground_list(GroundList* list, const GroundSubmission* submissions, u32 count);
void rend_build_fade_list(FadeList* list, Vec4 camera_position, f32 fade_scale, f32 fade_bias,
                          const FadeSubmission* submissions, u32 count);

// The id of the volume that holds an item (sphere, box matrix), 0 for none:
// of the entries holding it, the first of the highest priority.
u8 rend_ground_volume_at(const GroundList* list, Vec4 sphere, u8* fog, const Mat34& box);
u8 rend_fade_volume_at(const FadeList* list, Vec4 sphere, const Mat34& box);
// True when the matrix maps the box [-1, 1]^3 into itself.
bool rend_box_in_unit_box(const Mat34& m);

// ---- Frame light list and light sets ------------------------------------------------------------------

struct FrameLight {
  f32 x, y, z;  // centre
  f32 inverse_radius;
  f32 r, g, b;
  f32 radius_squared;
};
static_assert(sizeof(FrameLight) == 32);

constexpr u32 kMaxSetLights = 7;
constexpr u32 kSetsPerTable = 32;
// Table n: a count byte, then up to 32 sets of n light indices.
constexpr u32 rend_light_table_bytes(u32 n) { return 1 + kSetsPerTable * n; }

struct FrameLightList {
  u16 count;
  u16 capacity;  // 512
  FrameLight* lights;
  u8* tables[kMaxSetLights + 1];  // back to back after the array
  Mat34 view;  // the default camera's view matrix of the frame
};
// Takes the array and the eight tables from the arena's upward cursor.
bool rend_light_list_init(FrameLightList* list);
// Every table's count to 0 (each frame, when the list is rebuilt).
void rend_light_tables_clear(FrameLightList* list);

// A coarse cull of a frame light list for many items, built once per
// list: along each axis the lights' bounds are cut into kLightCullSlabs
// slabs, each holding the mask of the lights whose sphere reaches into it.
// An item then tests only the lights its bounds share on all three axes,
// in index order and with the same test as the walk over every light, so
// both give the same lights. Lights with a value that is not finite are
// tested for every item.
constexpr u32 kLightCullSlabs = 64;
constexpr u32 kLightCullWords = 4;  // 256 lights: the ones a set byte can name
struct LightCull {
  u32 count;     // lights covered: the list's first min(count, 256)
  f32 low[3];    // where slab 0 starts on each axis
  f32 scale[3];  // slabs per unit (0: every light in slab 0)
  u64 always[kLightCullWords];
  u64 slabs[3][kLightCullSlabs][kLightCullWords];
};
void rend_light_cull_build(LightCull* cull, const FrameLightList* list);

// The lights that touch the item (its sphere and box), in index order, at
// most seven, into `found`; their count. A null cull walks every light;
// else the cull must have been built from the list as it stands.
u32 rend_point_lights_touching(Vec4 sphere, const FrameLightList* list, const Mat34& box, const LightCull* cull,
                               u8 found[kMaxSetLights]);

// (light count << 5) | set index of the lights that touch the item, 0 for
// none. At most seven lights; a light whose index does not fit a byte is
// left out, so an item gets fewer lights, never a wrong one. The cull, when
// given, only saves the tests of lights that cannot reach the item.
u8 rend_point_light_set(Vec4 sphere, FrameLightList* list, const Mat34& box, const LightCull* cull = nullptr);

// True when no group of four planes culls the sphere and box; true for 0
// groups.
bool rend_sphere_box_in_planes(Vec4 sphere, Vec4 centre, Vec4 axis_x, Vec4 axis_y, Vec4 axis_z,
                               const FrustumPlanes* groups, u32 group_count);
