#pragma once
// The split scene pass: the view range cut into up to four depth splits
// (and an excluded split beyond the shadow distance), an orthographic light
// camera fitted to each split's slice, the occupancy test that finds the
// splits worth a shadow map, the caster volume of a slice and the sorted
// caster list of every rendered split. The plan and records are the gfx
// layer's SplitPlan (engine/gfx/draw_items.h), which the collectors and the
// block dispatcher read.
//
// Scratch memory comes from the arena's cursors only: the collected items
// from the downward cursor (given back before returning), the caster lists
// from the upward cursor (kept until the frame puts the cursor back).
// Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/draw_lists.h"

// A length or distance at most this counts as not given.
constexpr f32 kSplitGiven = 1.0f / 65536.0f;
// A caster is small when its estimated projected area times its size factor
// stays below this.
constexpr f32 kSmallCasterArea = 800000.0f;
constexpr u32 kMaxCasterPlanes = 12;

// The layers whose casters throw shadows into the first `split_limit`
// splits.
struct CasterSet {
  u32 split_limit;
  u64 layer_mask;
};

// Fills the plan for the requested count (clamped to 1..4) between the near
// distance and the far distance; a shadow distance not beyond the near
// distance, or a near distance of at most 2^-16, gives one excluded split.
// lengths (three floats, may be null) replace computed inner boundaries.
void rend_split_plan(u32 count, SplitPlan* plan, const RenderCamera* view, f32 near_distance, f32 shadow_distance,
                     f32 far_distance, f32 lambda, const f32* lengths);

// Fits the light camera of one slice: the sphere through four slice
// corners (sphere mode) or the light-space box of all eight with a two-texel
// margin (box mode); light depth from near_l to far_l along the light
// rotation's Z. size holds the map size S in every lane.
void rend_split_fit_camera(const RenderCamera* slice, Vec4 size, RenderCamera* light, const Mat34& light_rotation,
                           f32 near_l, f32 far_l, bool sphere_mode);

// World to the light camera's map coordinates (u, v in [0, 1], v down, half
// a texel of a width x height map added; depth passed through).
void rend_split_tile_matrix(const Mat44& light_view_projection, f32 width, f32 height, Mat34* out);

// Sets bit 0 of every split that is not excluded and holds an object of
// layers 2 or 3 (flags bits 2 and 3 set, bit 0 clear) inside the view
// camera's side planes.
void rend_split_occupancy(u32 count, SplitPlan* splits, DrawListSet* layers, const RenderCamera* view,
                          const f32* distances);

// The planes (positive inside, at most 12) of the volume that holds every
// point that can throw a shadow into the slice bounded by the six world
// planes: the slice's corner box extruded by `extension` towards the light.
// light_rows holds the light's axes X, Y, Z as its rows. Returns the count.
u32 rend_split_caster_volume(const Vec4 slice_planes[6], const Mat34& light_rows, f32 extension,
                             Vec4 out_planes[kMaxCasterPlanes]);

// Builds the sorted caster list of every rendered split; a split left
// without casters loses bit 0, and so does every split when no caster was
// collected or the arena cannot hold the lists.
void rend_split_caster_lists(f32 extension, SplitPlan* splits, DrawListSet* layers, const RenderCamera* view,
                             const f32* distances, const Mat34& light_rotation, RenderCamera* light_cameras, u32 count,
                             u32 size, const CasterSet* sets, u32 set_count);
