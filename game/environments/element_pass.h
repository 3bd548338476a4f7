#pragma once
// The element-set pass: every frame, after the scene camera is final, the
// owning scene type's draw turns the placements in its set's cell windows
// into drawing. It sets the set's coloured lights, places each window cell
// on the turning sphere, culls whole cells against the view, and queues
// each placed element's nodes by material batch kind: building nodes
// (kind 158) as building render items, lit nodes (kinds 165 and 166) as
// one-instance runs of the lit batch, other nodes as item runs of their
// own kinds (an element without motion once a frame with all its
// instances). Nothing is drawn here; everything goes to the view's draw
// lists. Scratch comes from the arena's downward cursor and is given back
// before the pass returns. Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"
#include "game/environments/element_set.h"

struct RenderCamera;

// Where the pass queues and what it culls against: the draw-list set and
// the camera (null: nothing is culled).
struct ElementPassView {
  DrawListSet* set;
  const RenderCamera* camera;
};

// Where submissions go; the real routines by default, recording ones in
// tests.
struct ElementPassSinks {
  void (*instance_runs)(const ModelDrawRecord* requests, u32 request_count, DrawListLayer* layer, u8 order,
                        const ModelRecordInstance* instances, u32 instance_count, u8 light);
  void (*dispatch)(u32 count, ModelDrawRecord* records, u32 a, void* context, u32 b);
};
extern ElementPassSinks g_elemset_pass_sinks;
// Back to batch_emit_instance_runs and gfx_dispatch_item_runs.
void elemset_pass_sinks_reset();

// What a pass did (one call's, or summed).
struct ElementPassCounts {
  u64 building_items;   // building render items appended to kind 158's bin
  u64 lit_runs;         // instance runs handed to the lit batch (kinds 165 and 166)
  u64 dispatches;       // item runs dispatched (motion elements per placement, still ones per frame)
  u64 cells_drawn;
  u64 cells_culled;     // outside the view or beyond the horizon
  u64 refusals;         // passes that drew nothing: scratch did not fit
  u64 lights_set;
  u64 lights_ignored;   // lights of a list past the fourth
  u64 unlit_buildings;  // building nodes under a set without a level block
  u64 bad_layers;       // lit nodes whose band layer + 6 names no draw-list layer
  u64 skipped_nodes;    // building nodes without a mesh or block
  u64 peak_scratch;     // bytes, the largest one pass took
};
extern ElementPassCounts g_elemset_pass_totals;
void elemset_pass_counts_add(ElementPassCounts* to, const ElementPassCounts& c);

// Light slots 6-9 belong to a set's light list.
constexpr u32 kElementLightFirst = 6;
constexpr u32 kElementLightsMax = 4;
// Lit nodes go to their band's layer byte + 6.
constexpr i32 kElementLitLayerBase = 6;
// The building brightness of a set without a level block.
constexpr f32 kElementDefaultBright = 1.0f;

// Runs the pass (see the file comment); returns what this call did (also
// added to g_elemset_pass_totals). `brightness` pulls the building nodes'
// brightness (through the channel followers), `s` scales the lights'
// colours, `no_cull` draws every window cell.
ElementPassCounts elemset_pass(ElementSet* set, f32 brightness, const Mat34& parent, const ElementPassView& view, f32 s,
                               bool no_cull);

// ---- Steps, exposed for the tests and the benchmark ---------------------------------------------

// The set's lights into slots 6 + i (a set without a light list sets
// none); returns the lights set.
u32 elemset_pass_lights(const ElementSet& set, f32 s, ElementPassCounts* counts);
// Angle a wrapped to [-π, π] as a - 2π round(a / 2π).
f32 elemset_wrap_round(f32 a);
// The sine from the cosine: √(1 - c²) with the angle's sign.
f32 elemset_sine_of(f32 angle, f32 c);
// The angle of a band's first window cell at a clock: a × clock - m × w -
// (1.5 L - V) / R, wrapped.
f32 elemset_band_angle(const ElementSet& set, u32 band, f32 clock);
// The frame of window cell i of a band at a clock: the world frame turned
// about its Y axis by the band angle - i × w.
Mat34 elemset_cell_frame(const ElementSet& set, const Mat34& world, u32 band, u32 i, f32 clock);
// From a cell frame to the frame the placements of cell j are written in
// (the sphere's own coordinates, the cell at its own angle).
Mat34 elemset_cell_placement_frame(const ElementSet& set, const Mat34& cell_frame, u32 band, i32 j);
// The bytes of scratch a pass takes for the set's current windows; the
// largest element instance array is each element's own placements.
u64 elemset_pass_scratch_bytes(const ElementSet& set);

// The view block: the camera's offset from the sphere centre.
struct ElementViewBlock {
  Vec4 eye;        // world
  Vec4 direction;  // unit, from the centre to the eye, in the set frame
  f32 distance;    // from the centre, world units
  f32 radius;      // the sphere's, world units
  f32 horizon;     // distance from the eye to its horizon (0 inside the sphere)
  f32 reach;       // how far past the horizon the tallest element still shows
};
ElementViewBlock elemset_view_block(const ElementSet& set, const Mat34& world, const RenderCamera& camera);
// The band's cell box in the frame of elemset_cell_placement_frame at
// angle 0: the patch the cell covers, from its lanes' cross offsets and
// lift, grown by the tallest element. Half-extents in columns, centre in
// the translation.
Mat34 elemset_cell_box(const ElementSet& set, u32 band);

// ---- Matrix builders ----------------------------------------------------------------------------

// m × Q(s), Q with rows (s.x, 0, 0), (0, 0, -s.z), (0, s.y, 0): a quarter
// turn about X with a scale on each axis.
Mat34 elemset_quarter_scale(const Mat34& m, Vec4 s);
// (m × Q(s)) × b.
Mat34 elemset_quarter_scale_mul(const Mat34& m, Vec4 s, const Mat34& b);
// A turn about X (sine s, cosine c) at each listed bone's own rest offset
// (the rest pose's translation) into bones[list[i]]; list entries at or
// beyond bone_count are skipped. Returns the bones written.
u32 elemset_bone_swing2(Mat34* bones, u32 bone_count, const u8* list, const Mat34* rest, f32 s, f32 c);
u32 elemset_bone_swing4(Mat34* bones, u32 bone_count, const u8* list, const Mat34* rest, f32 s, f32 c);
// Sines and cosines of four angles.
void elemset_sincos(Vec4 angles, Vec4* s, Vec4* c);
// Rows 0 and 1 turned: (row0 c - row1 s, row0 s + row1 c) on their x, y, z;
// row 2 and the translation kept.
Mat34 elemset_rotate_z(const Mat34& m, f32 s, f32 c);
// Rows 1 and 2 combined as (row1 t - row2, row1 + row2 t) on x, y, z; row 0
// and the translation kept (the caller normalises the axes).
Mat34 elemset_rotate_rows(const Mat34& m, f32 t);

// ---- The scene types' use -----------------------------------------------------------------------

// Types 96 and 163 until their own scenes: diag(4, 4, 4) as the parent,
// the latch level as s; type 96 with brightness 1 and culling on, type 163
// with brightness 0 and culling off; into the renderer's lists, culled
// against the current camera.
void scene_elements_draw(ElementSet* set, u32 type, f32 latch_level);
ElementPassCounts scene_elements_pass_counts(u32 type);
// Type 96's pass: diag(4, 4, 4) as the parent, the building brightness and
// s the scene's, culling on; counted as type 96's.
void scene_elements_draw_city(ElementSet* set, f32 brightness, f32 s);
// Appends ", building items B, lit runs L, element dispatches D, cells
// culled C, pass refusals R" for types 96 and 163.
void scene_elements_pass_line_append(u32 type, char* out, u32 size);
