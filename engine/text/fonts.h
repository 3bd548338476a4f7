#pragma once
// Font slots: the text layer's 16 numbered slots, each binding one font
// resource with its default draw parameters and, per size step, the area
// the font binding fills with the step's page records (three records of
// 24 bytes: a copy of a texture entry with its sampler word set for glyph
// drawing, or an 8-byte data pair), the step's glyph records and the values
// derived from the back-buffer size.
//
// A font resource is loaded data: +2 u8 step count N (1-16), +3 u8 flags
// (bit 0: every glyph advances by its step's fixed advance), +4 u16 first
// character code, +6 u16 character count, +8 N u32 references to the size
// steps (largest first), then the u16 character map (0xFFFF: no glyph). A
// size step: +0 f32 line height, +4 f32 nominal size, +8 f32 descent, +24
// u16 texture width, +26 u16 texture height, +29 u8 kind, +30 u16 fixed
// advance, +32 the 20-byte glyph records. A glyph: +2 u16 texture x, +4 y,
// +6 width, +8 height, +10 i16 x offset, +12 y offset, +14 u16 advance,
// +16 u32 kerning table reference (0: none); offsets, advances and kerning
// in 1/16 font units. A kerning table: +0 u16 first glyph, +2 u16 count,
// +4 one i16 per following glyph.
//
// The 32-bit references inside a resource are offsets of the loaded data,
// which only the asset layer can place: it fills UiFontOps, and binding
// resolves every reference against the resource's own reference once,
// refusing a font whose records leave its item.
#include "engine/core/types.h"
#include "engine/text/anchors.h"

constexpr u32 kFontSlots = 16;
constexpr u32 kFontSteps = 16;
constexpr u32 kFontStepPages = 3;
constexpr u32 kFontPageBytes = 24;
constexpr u32 kFontParamsBytes = 44;  // a TextParams block
constexpr u32 kFontHeaderBytes = 8;
constexpr u32 kFontStepBytes = 32;
constexpr u32 kFontGlyphBytes = 20;
constexpr u16 kFontNoGlyph = 0xFFFF;
constexpr u8 kFontFixedAdvance = 1;  // resource flag bit 0
constexpr u8 kFontSnap = 1;  // slot flag bit 0

// Filled by the asset layer: where a resource lies among the loaded data.
struct UiFontOps {
  // The 32-bit reference that names the resource's first byte.
  u32 (*reference_of)(const u8* resource);
  // The bytes from the resource to the end of the item that holds it (0:
  // not known, and the font is refused).
  u32 (*item_bytes)(const u8* resource);
};
extern UiFontOps g_ui_font_ops;
void text_font_ops_set(const UiFontOps& ops);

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
  f32 ascent_ratio;  // the largest nominal / (nominal + descent) over the steps
  f32 ascent_ratio_inv;
  f32 descent_ratio;  // the largest descent / nominal over the steps
  u8 params[kFontParamsBytes];
  FontStep steps[kFontSteps];
  u8 step_count;
  FontStepShape shapes[kFontSteps];
  FontStepValues values[kFontSteps];
  // What binding resolved: the resource's reference and its bytes to the
  // end of its item, its flags, character range and map, the glyph count
  // every step holds (the largest map entry + 1) and each step's record.
  u32 resource_ref;
  u32 resource_bytes;
  u8 font_flags;
  u16 first_code;
  u16 char_count;
  u32 glyph_count;
  const u8* map;
  const u8* step_records[kFontSteps];
};

extern FontSlot g_font_slots[kFontSlots];
extern u8 g_font_slot_count;  // highest bound slot + 1

// What binding did since start-up (or the last clear of the counts).
struct FontBindCounts {
  u32 bound;
  u32 refused;  // fonts checked and left out of their slot, one message each
  u32 steps;  // size steps of the bound fonts
  u32 glyphs;  // glyph records of the bound fonts, over their steps
};
extern FontBindCounts g_font_bind_counts;

// Binds a slot: checks the resource once through UiFontOps, stores the
// fields, copies the 44-byte parameter block (when given), derives the
// ratios and every step's values and raises the count to slot + 1 when
// lower. A font is refused (the slot left empty, counted, one message
// naming it) when its step count is outside 1-16; a step, the map, a glyph
// record or a kerning table leaves its item; a texture side is 0 or above
// 16384; or a nominal size is not finite and above 0. A slot number of 16
// or more binds nothing. Text in an empty slot measures 0.
void text_font_slot_set(u32 slot, u32 name_hash, const u8* resource, u8 selection_key, u8 flags, const void* params);
// Slot n, or null beyond the slots.
FontSlot* text_font_slot(u32 n);
// Slot n when it holds a font, else null.
FontSlot* text_font_slot_loaded(u32 n);
// Empties every slot and the count.
void text_font_slots_clear();

// Canvas factors kept with the slots, from the back-buffer height H in
// pixels (engine/text/canvas.h).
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
// The exact or quantised choice for an anchored size (converted to canvas
// units first); the quantised size comes back with both codes 0, the exact
// one as given.
u32 text_font_step_for_anchor(u32 slot, const UiLength& size, bool quantised, UiLength* out_size);

// ---- Glyphs and widths ------------------------------------------------------------------------

// Maps bytes to glyph indices through a bound resource's map, dropping
// bytes outside its range and those without a glyph; out holds length
// entries. The count written.
u32 text_glyphs_from_text(const u8* resource, const char* text, u32 length, u16* out);

// One step's glyphs as the width routines read them.
struct FontGlyphTable {
  const u8* records;  // the step's glyph records
  const u8* resource;  // kerning references resolve against it
  u32 resource_ref;
  u32 glyph_count;  // indices at or above it add nothing
  u16 fixed_advance;  // 1/16 units; 0: each glyph's own advance
};
// The table of a bound slot's step; false (an empty table) otherwise.
bool text_font_glyph_table(u32 slot, u32 step, FontGlyphTable* out);
// The grid scale g = nint(K x size x spacing) of a slot's step (0 for an
// empty slot or a step it lacks).
i32 text_font_grid_scale(u32 slot, u32 step, f32 size, f32 spacing);

// Widths in canvas units on the glyph-metric grid of scale g: a metric m16
// (1/16 units) becomes nint(m16 x g / (16 f)) x f x 720 / (2048 H), f =
// 2048 when snapping (whole pixels), else 1. text_glyphs_width adds every
// glyph's kerning from the one before and its advance, the last glyph
// giving the smaller of its advance and its ink (width x g on the grid);
// text_text_width reads bytes through the map and adds full advances.
f32 text_glyphs_width(u32 count, const u16* glyphs, bool snap, const FontGlyphTable& table, i32 scale);
f32 text_text_width(u32 length, const char* text, bool snap, const FontGlyphTable& table, i32 scale, const u8* map,
                    u16 first_code, u16 char_count);
// text_glyphs_width at a slot's step for an anchored size and a letter
// spacing factor.
f32 text_glyphs_width_at(u32 slot, const UiLength& size, u32 step, const u16* glyphs, u32 count, bool snap,
                         f32 spacing);
// The integer width in font units: (advance16 + kerning to the next + 8)
// >> 4 per glyph, the last giving min(ink, (advance16 + 8) >> 4).
i32 text_glyphs_width_units(u32 count, const u16* glyphs, u32 slot, u32 step);
// The size at which a one-line text exactly fills a target width, with the
// target's codes: measured at step max(step, 0); with no step given (-1)
// the step for that size is chosen and, when not 0, measured again there.
// False when the text measures under 1/65536.
bool text_font_fit_width(const char* text, u32 length, u32 slot, bool quantised, const UiLength& target, f32 scale,
                         i32 step, UiLength* out_size, u32* out_step);

// ---- One glyph at a time (layout) -------------------------------------------------------------

// The glyph of a byte in a bound slot, or kFontNoGlyph.
u16 text_font_glyph_of(const FontSlot& slot, u8 c);
// A glyph's advance (the step's fixed advance in a fixed-advance font) and
// the kerning from one glyph to the next, in 1/16 units; its ink width in
// texels. Glyphs at or past the table's count give 0.
i32 text_font_advance16(const FontGlyphTable& table, u32 glyph);
i32 text_font_kerning16(const FontGlyphTable& table, u32 glyph, u32 next);
u32 text_font_ink_texels(const FontGlyphTable& table, u32 glyph);
// A 1/16-unit metric on the grid of scale g, in canvas units (the width
// routines' rule).
f32 text_font_grid_units(i32 m16, i32 scale, bool snap);
