#pragma once
// Screen effects: full-screen passes over the scene target.
//
// The cell-mask effect redraws the scene cell by cell over a grid of screen
// cells: cells whose mask bit is set through the effect shader, which also
// reads the effect-mask target the depth pre-pass wrote, the others through
// a plain copy. Game code hands over the mask (it lasts one frame) and the
// effect level (it stays until changed). Besides it the frame has four
// screen-effect slots at fixed points, drawn through the general
// screen-effect draw that the colour-cube pass uses with type 4.
//
// Mask bits: the grid has C columns and R rows; bits come in 32-bit blocks
// of 8 columns by 4 rows, blocks row-major with ceil(C / 8) blocks per
// block row; inside a block cell (j, i) is bit j0 | i0 << 1 | j1 << 2 |
// i1 << 3 | j2 << 4 (Z order of the low column and row bits).
//
// Main thread only, inside the render frame (the setters between frames).
#include "engine/core/math/colour.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/frame.h"

// The screen-effect hook: its first operation returns a feature word for
// slot 0's draw. Nothing in the program installs one.
struct ScreenEffectHook {
  u32 (*feature_word)(const ScreenEffectHook* self);
};

struct alignas(16) ScreenEffectSlot {
  u8 type;  // 0 none, 1 colour correction, 2, 3, 4 the colour cube
  ColourCorrection correction;
  f32 level;
};

constexpr u8 kEffectLevelIdle = 1u << 0;
constexpr u8 kEffectMaskEmpty = 1u << 1;

// The grid the mask pass drew this frame: its size and the transform from
// cell coordinates to clip space (x scale, y scale, x offset, y offset).
struct MaskGrid {
  u8 columns;
  u8 rows;
  f32 cell_size;
  Vec4 transform;
};

struct ScreenEffects {
  u8 idle;  // bit 0 the level is idle, bit 1 the last cell mask was all zero
  f32 level;
  // The cell mask record: the bits (none when no mask), their length, the
  // cell size in the grid's height units and the grid's size.
  const u8* mask;
  u16 mask_bytes;
  f32 cell_size;
  u8 columns;
  u8 rows;
  MaskGrid grid;
  RenderTarget* mask_target;  // the effect-mask target of the frame
  const ScreenEffectHook* hook;  // none
  ScreenEffectSlot slots[4];
};
extern ScreenEffects g_screen_effects;

struct ScreenEffectStats {
  u64 refused_masks;  // masks shorter than their grid needs
};
extern ScreenEffectStats g_screen_effect_stats;

// The grid without a mask: cells of 11.25 height units, 20 by 12 at 16:9.
constexpr f32 kDefaultCellSize = 11.25f;

// One rectangle of cells {x0, y0, x1, y1}, x1 and y1 exclusive.
struct CellRect {
  u8 x0;
  u8 y0;
  u8 x1;
  u8 y1;
};
static_assert(sizeof(CellRect) == 4);

// The bytes a C x R grid's mask takes: whole 32-bit blocks.
u32 rend_mask_bytes_needed(u32 columns, u32 rows);
// The bit index of cell (column j, row i).
u32 rend_mask_bit_index(u32 columns, u32 column, u32 row);

// Stores the mask for this frame; idle bit 1 = every byte zero. A mask
// shorter than its grid needs is refused (counted): it reads as all zero,
// so the effect stays off for its frame.
void rend_set_effect_mask(const u8* mask, u16 bytes, f32 cell_size, u8 columns, u8 rows);
// With engine flag bit 2 and every lane above 1/255: level = lane x and
// idle bit 0 cleared; otherwise level 0 and bit 0 set.
void rend_set_fade_colour(Vec4 colour);

// Copies slot k into the record and returns its type; 0 (nothing copied)
// while a captured-frame mode is current. A type-1 slot at level 1 (within
// 2^-16) whose colour transform is the identity reads as type 0.
u8 rend_get_effect_slot(u32 index, ScreenEffectSlot* out);
// Slot 0's level when its type is 1, else 1.
f32 rend_effect_level();

// The grid transform for cells of size s on a camera of aspect a, centred.
Vec4 rend_mask_grid_transform(f32 cell_size, f32 aspect, u32 columns, u32 rows);
// The cells whose bit differs from the polarity as rectangles: row by row,
// neighbours in a row merged, then rectangles of equal x range stacked
// merged; one {0, 0, C, R} when every cell came out; mirrored in x while
// the game's mirror flag is set. `out` holds C x R entries; returns the
// count.
u32 rend_mask_cells_to_rects(CellRect* out, const u8* mask, u32 columns, u32 rows, u32 polarity);
// Two triangles per rectangle through the grid transform, position only.
void rend_draw_cell_rects(Vec4 transform, u32 count, const CellRect* rects);

// The grid pass over the previous scene target, which it releases.
void rend_mask_effect_pass(const RenderCamera* camera, RenderTarget* source);
void rend_draw_screen_effect_slot(u32 slot);
// The feature word of a slot record: 0x800 for a type-1 colour transform
// that is not the identity, 0x1000 for a type-1 level other than 1, 0x4000
// for type 2, 5 for type 3, 0x12 for type 4; ORed with the hook's word.
u32 rend_screen_effect_word(const ScreenEffectSlot& record, u32 hook_word);
// The source through the record's permutation into the current target, one
// screen-covering triangle with the depth test off and no culling; type 4
// reads the colour cube at stage 1. A word without a permutation draws
// nothing (counted as a missing permutation).
void rend_draw_screen_effect(RenderTarget* source, const ScreenEffectSlot* record, u32 hook_word);
