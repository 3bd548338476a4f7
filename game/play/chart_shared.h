#pragma once
// Pieces the chart objects' draws share: the two-vertex strip piece and the
// box item every strip, ribbon and trail is queued as, the particle trail
// with its colour range, a projected point and the camera-facing panel's
// jitter.
//
// The one rule: geometry goes into the dynamic vertex buffer first and is
// queued afterwards as one item bounded by the box it grew; a draw that
// wrote no vertex, or whose reservation was refused, queues nothing and
// counts the refusal (g_chart_render_counts).
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/items.h"
#include "game/common/field_view.h"

// ---- Strip pieces --------------------------------------------------------------------------

// One vertex of a strip piece, particle triangle or ribbon: position, the
// texture coordinates v then u, and the colour word (or the caller's value).
struct StripVertex {
  f32 x, y, z;
  f32 v;
  f32 u;
  u32 value;
};
static_assert(sizeof(StripVertex) == 24);
constexpr u32 kStripPieceBytes = 2 * sizeof(StripVertex);
static_assert(kStripPieceBytes == 48);

// The bounds a draw grows as it writes; an empty box has min +1e30 and
// max -1e30 so that the first point sets both.
struct DrawBox {
  Vec4 min;
  Vec4 max;
};
DrawBox game_draw_box_empty();
bool game_draw_box_is_empty(const DrawBox& box);
// Inline: every vertex of every draw passes through it.
inline void game_draw_box_grow(DrawBox* box, Vec4 p) {
  box->min = Vec4{p.x < box->min.x ? p.x : box->min.x, p.y < box->min.y ? p.y : box->min.y,
                  p.z < box->min.z ? p.z : box->min.z, 0.0f};
  box->max = Vec4{p.x > box->max.x ? p.x : box->max.x, p.y > box->max.y ? p.y : box->max.y,
                  p.z > box->max.z ? p.z : box->max.z, 0.0f};
}

// Writes centre - d (u 0) and centre + d (u 1) with d = normalise(axis x
// view) x width, both with texture coordinate v and the value, grows the
// box by both and advances the cursor by one piece. Writes nothing and
// returns false when axis x view cannot be normalised.
bool stdmode_strip_add_segment(Vec4* box_max, u32 value, Vec4* box_min, f32 width, Vec4 axis, Vec4 centre,
                               Vec4 view, StripVertex** cursor, f32 v);

// ---- Box items ------------------------------------------------------------------------------

// The camera the play field is seen through while a layer draws: the
// current camera, except under the near camera (draw-list camera 1, the
// UI's fixed identity view), where the frame's camera stands in; the view
// camera outside a frame. Every draw callback of an item placed at field
// positions uploads this one.
const RenderCamera* game_field_camera();
// kFieldLayer (game/common/field_view.h): the layer these items go on.

// The box draw callback: vertex-shader constants 0-3 = the current
// camera's view-projection x the item's matrix.
void game_box_draw_callback(const ShaderPermutation* permutation, const Mat34* transform, u32 a, u32 b,
                            void* user);

// Draw callback: vertex-shader constants 0-3 = the current camera's 4x4,
// for items whose vertices are placed in the world already.
void game_camera_consts_callback(const ShaderPermutation* permutation, const Mat34* transform, u32 a, u32 b,
                                 void* user);

// A render item on order 127 of the layer between corners a and b: sphere
// centre (a + b) / 2 with radius |(b - a) / 2|, matrix mapping the unit box
// onto the box (game_mat34_box_between), the given draw callback, the
// vertices at `vertex_offset` of the dynamic buffer. Null when refused.
RenderItem* stdmode_box_item(DrawListLayer* layer, Vec4 a, Vec4 b, u32 key, u32 state, ItemFn draw,
                             u32 vertex_offset, u32 vertex_bytes, u16 vertex_count);
// The same with game_box_draw_callback.
RenderItem* game_box_item_queue(Vec4 a, Vec4 b, DrawListLayer* layer, u32 key, u32 state, u32 vertex_offset,
                                u32 vertex_bytes, u16 vertex_count);

// Copies `count` staged vertices (from the arena's upward cursor at
// `staged`, given back here) into the dynamic vertex buffer and queues them
// as one box item whose draw uploads the camera alone (the pieces are
// placed where they are seen). Nothing is queued, and the count says why, when there
// is no vertex or the reservation is refused. Returns the item or null.
RenderItem* game_staged_box_item(u8* staged, u32 count, const DrawBox& box, DrawListLayer* layer, u32 key,
                                 u32 state);

// ---- Particle trails ----------------------------------------------------------------------------

// A trail's particle descriptor. Colours are 0-1 RGBA; sizes, lifetimes
// and speeds are {min, max}; `falloff` is the rate of the exponential
// fade of colour and size over a particle's age (per second).
struct TrailDesc {
  u16 particles;
  u16 unused;
  Vec4 colour_start;
  Vec4 colour_end;
  f32 size[2];
  f32 life[2];
  f32 speed[2];
  f32 falloff;
};

// The prepared form: colours x 255 and per-word steps (end - start) x 255 x
// 2^-32, the further ranges as {start, step = (max - min) x 2^-32}, and the
// reciprocal of the particle count.
struct ColourRange {
  Vec4 start;
  Vec4 step;
  f32 size_start, size_step;
  f32 life_start, life_step;
  f32 speed_start, speed_step;
  f32 falloff;
  f32 inverse_count;
};
void game_colour_range_init(ColourRange* out, const TrailDesc* desc);

// The draw words of a trail: draw key, state word, the layer (effect-pool
// slot) and the order byte.
struct TrailDrawRecord {
  u32 key;
  u32 state;
  u8 slot;
  u8 parameter;
};

// Particle i's position in the trail's frame at time t (seconds), from its
// four words: a direction in the frame's plane times speed x age, the age
// wrapping at the particle's lifetime.
Vec4 game_particle_trail_position(const ColourRange* range, const u32* words, f32 t);
// Particle i's colour (ARGB, times the colour factor) and size at time t.
void game_particle_trail_vertex(const ColourRange* range, const u32* words, f32 t, Vec4 colour_factor, u32* colour,
                                f32* size);
// One triangle per particle into out (3 x particles vertices), placed by
// the frame, growing the box; returns the triangles written.
u32 game_particle_trail_fill(StripVertex* out, Vec4 time, Vec4 colour_factor, const TrailDesc* desc,
                             const ColourRange* range, const Mat34& frame, u32 seed, DrawBox* box);
// Fills the trail into the dynamic vertex buffer and queues it as one box
// item; nothing is queued without a triangle. Returns the triangles.
u32 game_particle_trail_draw(Vec4 time, Vec4 colour_factor, const TrailDrawRecord* record, const TrailDesc* desc,
                             const ColourRange* range, const Mat34& frame, u32 seed);

// ---- Small routines --------------------------------------------------------------------------------

// The point through the 4x4 (row-major, column vectors), divided by w.
Vec4 game_project_point(const Mat44& view_projection, Vec4 point);
// The point moved along the camera's up axis (its second column) by
// step = 0.1 x distance(camera, point) / height: + on even frames, - on odd.
Vec4 game_jitter_panel(u32 frame_counter, const Mat34& camera, Vec4 point, f32 backbuffer_height);

// ---- Counts --------------------------------------------------------------------------------------

struct ChartRenderCounts {
  u64 pieces_refused;    // strip pieces whose direction could not be normalised
  u64 empty_draws;       // draws that had no vertex to queue
  u64 arena_refused;     // frame-arena or upward-cursor reservations refused
  u64 ring_refused;      // dynamic-buffer reservations refused
  u64 items_refused;     // items the command arena refused
  u64 domes_unbuilt;     // dome draws skipped for want of buffers
  u64 items_queued;      // box items queued
  u64 sprites_queued;    // sprites and glow lines queued
};
extern ChartRenderCounts g_chart_render_counts;
