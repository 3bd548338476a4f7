#pragma once
// LED-matrix panels: grids of light cells on a rectangle in the world.
// Text, 1-bit images, a ten-step level bar and fills are written into the
// cells as colours; every cell is also a small body that springs towards
// its rest place on the panel, may be let go to drift, is pulled by an
// attractor and fades out by its own countdown. The LED pass
// (engine/ui/led_pass.h) draws them.
//
// Panels live packed in fixed pools (one per kind of panel) and are named
// by handles: slot << 16 | generation. A freed slot goes to the tail of
// the free list, so it comes back as late as possible, and its generation
// steps down (1 becomes 0xFFFF, so a handle is never 0). Every operation
// that takes a handle looks it up first; a stale handle names no panel and
// the operation does nothing. The owner re-arms a panel every frame; a
// panel that was not re-armed is released by the next pool update.
//
// Cells come from a shared free list of equal blocks (LedCellBlockPool).
// Random effects draw words from one seeded three-word stream per call
// (rand_state_from_seed): the stream's words are drawn in a fixed order,
// so a seed gives the same cells on every machine.
//
// Main thread only. Nothing here allocates; scratch comes from the arena's
// upward cursor and is given back before each call returns.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// ---- Cells and grids ------------------------------------------------------------------------------

struct LedCell {
  f32 x, y, z;     // world units
  f32 vx, vy, vz;  // world units per frame
  u32 colour;      // 0xAARRGGBB
  u8 hold;     // springs home while non-zero; 255 for ever, else counts down
  u8 bright;   // 0 draws dimmed; 255 for ever, else counts down
  u8 twinkle;  // counts down; non-zero cells draw in the twinkle mode
  u8 life;     // 0 dead; 255 for ever, else counts down (fades from 5)
};
static_assert(sizeof(LedCell) == 32);

// The cell bytes the value fields write, by number.
constexpr i32 kLedByteHold = 0;
constexpr i32 kLedByteBright = 1;
constexpr i32 kLedByteTwinkle = 2;
constexpr i32 kLedByteLife = 3;
constexpr u8 kLedForever = 255;
constexpr u32 kLedUnlitColour = 0xFF000000u;

struct LedGridSize {
  u16 columns;
  u16 rows;
};

// A free list of equal cell blocks: a free block's first word names the
// next free block (null ends the list).
struct LedCellBlockPool {
  u32 block_bytes;
  u32 block_count;
  u8* first;
  u8* free_head;
  u32 free_count;
};
// Threads `count` blocks of `block_bytes` (a multiple of 16, at least 16)
// through `memory` (16-aligned, count x block_bytes bytes).
void led_cell_blocks_init(LedCellBlockPool* pool, void* memory, u32 block_bytes, u32 count);
// A free block, or null.
void* led_cell_block_take(LedCellBlockPool* pool);
// Back to the head of the free list (null and blocks outside the pool are
// ignored).
void led_cell_block_give(LedCellBlockPool* pool, void* block);

// ---- Static descriptors ----------------------------------------------------------------------------

// One spring parameter set (the first for unlit cells, the second for lit).
struct LedMotionSet {
  f32 k;   // stiffness per frame
  f32 g1;  // edge gain
  f32 g2;  // row gain
  u8 ramps;
  f32 ramp_start[2];  // u, v
  f32 ramp_range[2];
  f32 ramp_target[2];
};
struct LedMotion {
  LedMotionSet sets[2];
  u8 row_mode;  // row weight: 0 v^2, 255 ((v + 1) / 2)^2, else (1 - v / 2)^2
};

struct LedStyle;
struct LedReflection;
struct LedPanelDesc {
  f32 cell_size;
  f32 reference_size;  // the point-size limit the draws set (256)
  u8 threshold;        // lit when red | green | blue exceeds it
  const LedMotion* motion;
  const LedStyle* style;
  const LedReflection* reflection;
};

// Random fields: coefficients in (low, high) pairs c0/c1 ... c38/c39.
struct LedF3 {
  f32 x, y, z;
};
struct LedKickField {
  LedF3 box_low, box_high;
  LedF3 g0, g1;
  LedF3 c[40];
};
struct LedValueField {
  f32 scale_low, scale_high, offset_low, offset_high;
  f32 c[40];
};
struct LedSparkleField {
  f32 scale_low, scale_high, offset_low, offset_high;
  f32 c[22];
};
// A leave pattern: drift and drag, a kick, and three value-field entries
// (an entry whose first byte is -1 is skipped).
struct LedLeaveEntry {
  i32 first;
  i32 second;  // -1: the first byte only
  const LedValueField* field;
};
struct LedLeavePattern {
  LedF3 drift;
  f32 drag;  // per frame, > 0
  const LedKickField* kick;  // null: none
  LedLeaveEntry entries[3];
};

// ---- Panels and pools ------------------------------------------------------------------------------

struct LedLight {
  Vec4 position;  // xyz in the cells' space
  Vec4 colour;    // r, g, b, intensity
};

struct alignas(16) LedPanel {
  u8 laid_out;
  u8 slot;        // handle slot
  u8 keep_alive;  // set by the owner each frame
  u32 creation;   // the random word given at creation
  u32 active;     // cells with non-zero life at the last update
  LedCell* cells;  // columns x rows, row-major from the top; null until laid out
  LedCellBlockPool* blocks;
  f32 cell_size;
  const LedGridSize* grid;
  Mat34 transform;  // cell (c, r) rests at transform x (u, v, 0)
  Mat34 second;     // set by the owner each frame
  Vec4 centroid;
  Vec4 bounds_centre;
  Vec4 bounds_half;
  Vec4 reflect_uv;  // u scale, v scale, u offset, v offset
  Mat34 orb_matrix;
  u8 light_count;
  LedLight lights[2];
  Vec4 attractor;  // xyz and the strength in w
  Vec4 drift;      // xyz acceleration and the drag in w
  f32 mode_factor[4];
};

struct LedHandleEntry {
  u16 index;  // the panel's place, or the next free slot while free
  u16 generation;
};
constexpr u16 kLedNone = 0xFFFF;

struct LedPanelPool {
  u8 live;
  u8 capacity;
  LedPanel* panels;  // packed: the live panels first
  const LedPanelDesc* desc;
  u16 head;
  u16 tail;
  LedHandleEntry* handles;
};
// An empty pool over caller storage (capacity 1-255 panels and entries).
void led_panel_pool_init(LedPanelPool* pool, const LedPanelDesc* desc, LedPanel* panels, LedHandleEntry* handles,
                         u32 capacity);
// The live panel a handle names, or null.
LedPanel* led_panel_lookup(LedPanelPool* pool, u32 handle);

// Counts since start-up (or the last clear), for the exit line.
struct LedPanelCounts {
  u32 created;
  u32 refused;   // creations refused: pool full, grid under 2 x 2 or past a block
  u32 released;  // explicit and by the update
  u32 cells_stepped;
};
extern LedPanelCounts g_led_panel_counts;

// A new panel (keep-alive 1, not laid out, cell size = the descriptor's x
// scale, identity transforms, drift 0 and drag 1/60, bounds +-1e30, mode
// factors 1, the orb values when the descriptor's reflection has them), or
// 0 when the pool is full, the grid is under 2 x 2 or its cells do not fit
// a block.
u32 led_panel_create(LedPanelPool* pool, LedCellBlockPool* blocks, u32 creation, f32 scale, const LedGridSize* grid);
// Returns the cell block, frees the slot and moves the last panel into the
// gap.
void led_panel_release(LedPanelPool* pool, u32 handle);
// Takes a block and puts every cell at rest, black, held, bright, alive.
// False when no block is free.
bool led_panel_layout_cells(LedPanel* panel);
void led_panel_fill_colour(LedPanelPool* pool, u32 handle, u32 colour);
// Cells whose bright byte is 0 become black; how many.
u32 led_panel_clear_unlit(LedPanelPool* pool, u32 handle);
void led_panel_set_bright(LedPanelPool* pool, u32 handle);
void led_panel_arm_cells(LedPanelPool* pool, u32 handle);
void led_panel_arm_cells_lit(LedPanelPool* pool, u32 handle);
// The active cell count (0 for a stale handle).
u32 led_panel_active_count(u32 handle, LedPanelPool* pool);
// Cell (c, r)'s rest coordinates u, v in [-1, 1] (v = 1 at the top).
inline f32 led_cell_u(u32 c, u32 columns) { return -1.0f + 2.0f * static_cast<f32>(c) / static_cast<f32>(columns - 1); }
inline f32 led_cell_v(u32 r, u32 rows) { return 1.0f - 2.0f * static_cast<f32>(r) / static_cast<f32>(rows - 1); }
inline bool led_colour_lit(u32 colour, u8 threshold) {
  return ((colour | colour >> 8 | colour >> 16) & 0xFFu) > threshold;
}

// ---- Writers ------------------------------------------------------------------------------------

// The 16-byte header of a 1-bit image (type 20, column 0): +0 u8 format,
// +1 u8 bits per pixel, +2 u8 flags, +3 u8 palette count, +4 two u32
// palette colours, +12 u16 width, +14 u16 height.
constexpr u32 kLedImageHeaderBytes = 16;
struct LedImageView {
  u8 format;
  u8 bits_per_pixel;
  u8 flags;
  u8 palette_count;
  u32 palette[2];
  u16 width;
  u16 height;
  const u8* bits;
  u64 bits_bytes;  // bytes of bit data available
};
// The view of a header and its bits; false unless the image is format 0
// with a non-zero bit depth and stride x height bytes of bits.
bool led_image_view(const u8* header, const u8* bits, u64 bits_bytes, LedImageView* out);
// Row bytes: (width x bits + 7) / 8 raised to a multiple of 4.
u32 led_image_row_bytes(u32 width, u32 bits);

// Where a font step's 1-bit page lies: the page record holds two 32-bit
// references (header, bits); the resolver turns one into memory with the
// bytes available from it (null: not loaded). The default reads the
// level's data.
using LedRefResolve = const u8* (*)(u32 ref, u64* bytes);
void led_glyph_resolver_set(LedRefResolve resolve);

// Text: `text_line_rects` of the slot's step placed at x + margin (0),
// x + columns - margin (1, right-aligned) or x + columns / 2 (2, centred)
// on the baseline row rows / 2 + (ascent - descent) / 2 + y (rounded),
// clipped to the grid; set bits write S, clear bits C (see the definition).
// Only a format-0 page draws. The cells written.
u32 led_panel_text(u32 handle, u32 slot, u32 step, LedPanelPool* pool, const char* text, u32 length, i32 x, i32 y,
                   i32 margin, u32 alignment, Vec4 colour, u8 alpha);
// A 1-bit image centred on the grid (x, y moved), its middle cropped when
// larger; its bits take colours as text does, with the ARGB colour and its
// alpha. The cells written.
u32 led_panel_image(LedPanelPool* pool, u32 handle, const LedImageView& image, i32 x, i32 y, u32 colour);
// The ten-step level bar (39 x 8) with its top-left cell at (x0, y0).
constexpr u32 kLedBarColumns = 39;
constexpr u32 kLedBarRows = 8;
extern const u8 kLedBarHeights[10];
void led_panel_level_bar(u32 handle, LedPanelPool* pool, i32 x0, i32 y0, const u8* heights, const u32* row_colours,
                         i32 lit_count);
// The eight row colours of the three-key ramp, top row first (t = 1).
void led_bar_row_colours(u32 out[kLedBarRows]);
// The step under a value a in [-1, 1] across the panel: -1, or 0-9.
i32 led_bar_pick(f32 a, u32 columns, i32 margin);

// ---- Random effects -------------------------------------------------------------------------------

// Adds the kick field's vector to every cell's velocity, dead cells too.
void led_panel_kick(const LedKickField* field, LedPanelPool* pool, u32 handle, const Mat34& transform, u32 seed);
// Writes the value field (clamped to [0, 254], truncated) into a cell byte
// and, when `second` is not -1, into that one too.
void led_panel_field_pattern(u32 seed, u32 handle, LedPanelPool* pool, i32 first, i32 second,
                             const LedValueField* field);
// Twinkle values into `count` random cells of an area {x, y, w, h} (null:
// the grid), clipped to the grid.
void led_panel_sparkle(u32 seed, u32 handle, LedPanelPool* pool, const LedSparkleField* field, u32 count,
                       const i32* area);
// y += d.y / (1 + d.x^2 + d.z^2), d = (position - centre) x scale.
void led_panel_bulge(LedPanelPool* pool, u32 handle, Vec4 centre, Vec4 scale);
// The pattern's drift acceleration and the given drag.
void led_panel_set_drift(const LedLeavePattern* pattern, u32 handle, LedPanelPool* pool, f32 drag);
// Drift and drag, the kick and each value entry, each with a fresh seed
// from `seed`.
void led_panel_leave(LedPanelPool* pool, const LedLeavePattern* pattern, u32 handle, const Mat34& kick_transform,
                     u32 seed);

// ---- The frame's step ------------------------------------------------------------------------------

// Releases panels not re-armed, then steps the cells of every panel with
// live cells: attractor, spring or drift, countdowns, centroid and bounds.
void led_panel_pool_update(LedPanelPool* pool);
