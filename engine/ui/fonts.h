#pragma once
// Font slots: the text layer's 16 numbered slots, each binding one font
// resource with its default draw parameters and, per size step, the area
// the font binding fills with the step's page records (three records of
// 24 bytes: a copy of a texture entry with its sampler word set for glyph
// drawing, or an 8-byte data pair). Until the text layer draws, binding
// stores what it is given and counts the slots in use; the per-step values
// derived from the back-buffer size come with the text engine.
#include "engine/core/types.h"

constexpr u32 kFontSlots = 16;
constexpr u32 kFontSteps = 16;
constexpr u32 kFontStepPages = 3;
constexpr u32 kFontPageBytes = 24;
constexpr u32 kFontParamsBytes = 44;  // a TextParams block

struct FontPage {
  u8 bytes[kFontPageBytes];
};
struct FontStep {
  FontPage pages[kFontStepPages];
};
static_assert(sizeof(FontStep) == 72);

// What a size step's derived values are made from: its nominal size (the
// em, in texels at the step's own size), its glyph texture's sides and its
// kind (2: a scalable step that is never quantised).
struct FontStepShape {
  f32 nominal;
  u16 texture_width;
  u16 texture_height;
  u8 kind;
};
constexpr u8 kFontStepScalable = 2;

// A step's values derived from the back buffer (C x H pixels), in the
// order the glyph quads read them.
struct FontStepValues {
  f32 inv_eighths_x;  // 1 / (4C)
  f32 inv_eighths_y;  // 1 / (4H)
  f32 texel_x;  // 1 / (texture width x 2^shift_x): glyph rectangles are integers in these units
  f32 texel_y;
  f32 threshold;  // R = nominal x H / 720; 0 for the last step
  f32 inv_nominal;
  f32 neg_scale;  // -1024 x H / nominal
  f32 neg_scale_inv;
  f32 metric_scale;  // K = 1024 x H / (360 x nominal)
  f32 units_per_texel;  // 720 / (H x nominal)
  f32 reference;  // P = H x nominal / 720
  u8 shift_x;  // ceil(log2(16384 / texture width))
  u8 shift_y;
};

struct FontSlot {
  const u8* resource;  // null: the slot is empty
  u8 selection_key;    // 0: mark-up may select the font by name
  u8 flags;            // bit 0: snap advances to whole pixels
  u32 name_hash;
  u32 resource_bytes;  // the resource's bytes inside the level data (0: not known, nothing reads it)
  u8 params[kFontParamsBytes];
  FontStep steps[kFontSteps];
  u8 step_count;  // steps with shapes (0: no step values yet)
  FontStepShape shapes[kFontSteps];
  FontStepValues values[kFontSteps];
};

extern FontSlot g_font_slots[kFontSlots];
extern u8 g_font_slot_count;  // highest bound slot + 1

// Binds a slot: stores the fields, copies the 44-byte parameter block and
// raises the count to slot + 1 when lower. A slot number of 16 or more
// binds nothing.
void text_font_slot_set(u32 slot, u32 name_hash, const u8* resource, u8 selection_key, u8 flags, const void* params);
// Slot n, or null beyond the slots.
FontSlot* text_font_slot(u32 n);
// Empties every slot and the count.
void text_font_slots_clear();

// Canvas factors kept with the slots, from the back-buffer height H in
// pixels (engine/ui/canvas.h).
struct FontCanvasFactors {
  f32 sixteenth_pixels_per_unit;  // H x 0.0625 / 720
  f32 units_per_pixel;  // 720 / H
  f32 units_per_grid;  // 720 / (2048 x H): one step of the glyph-metric grid
};
extern FontCanvasFactors g_font_canvas;
// Recomputes the canvas factors; the canvas set-up calls it.
void text_font_canvas_changed();

// Derives one step's values for a back buffer of width x height pixels.
// Sides of 0 or above 16384 give shift 0 and a texel factor of 0 (a side
// the shift cannot reach); a nominal size that is not finite and above 0
// gives all-zero values.
void text_font_step_derive(const FontStepShape& shape, bool last, u16 width, u16 height, FontStepValues* out);
// Gives a bound slot its step shapes (at most 16, largest first) and
// derives their values for the current canvas. False for a slot number of
// 16 or more, an empty slot or a count outside 1-16.
bool text_font_slot_steps_set(u32 slot, u32 count, const FontStepShape* shapes);

// The slot in use with this selection key and name hash, or -1.
i32 text_font_slot_find(u8 selection_key, u32 name_hash);
// Exact choice: with one step, step 0; else the first step (0 to count - 2)
// whose threshold is not above the size, else the last step.
u32 text_font_step_find(u32 count, const FontStepValues* steps, f32 size);
// Quantised choice: a bitmap step drawn at an integer multiple or a
// power-of-two fraction of its reference size, preferring a larger step
// once a multiple of a smaller one would reach it; a scalable step raises
// the size to its own. Writes the size drawn; a slot without steps keeps
// the size and answers step 0.
u32 text_font_size_step(u32 slot, f32 size, f32* out_size);
// The quantised choice when asked, else the exact one with the size kept.
u32 text_font_step_for(u32 slot, f32 size, bool quantised, f32* out_size);
