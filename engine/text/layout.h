#pragma once
// Text layout: a compiled text (engine/text/markup.h) and a TextStyle become
// lines. Every character and inline image is measured into a flat array of
// segments on the fonts' glyph grid, so a line is as wide as emission will
// draw it; the segments are then broken into lines against a width in one
// of four wrap modes (none, char, word, line). Also the entry points that
// measure a text, test whether it fits a rectangle or shrink it until it
// does. Segment scratch comes from the arena's downward cursor and is given
// back; lines stay at the upward cursor.
#include "engine/core/arena.h"
#include "engine/core/types.h"
#include "engine/text/anchors.h"
#include "engine/text/text_style.h"

// Segment flags.
constexpr u16 kSegWhite = 1u << 0;
constexpr u16 kSegForced = 1u << 1;
constexpr u16 kSegTab = 1u << 2;
constexpr u16 kSegTabStop = 1u << 3;
constexpr u16 kSegBreak = 1u << 4;  // a line may break before it
constexpr u16 kSegChar = 1u << 5;
constexpr u16 kSegWrapShift = 6;
constexpr u16 kSegTerminator = 0x100;

struct TextSegment {
  u32 position;  // the record's byte offset
  u16 char_index;  // within a text run
  u16 flags;
  f32 advance;
  f32 ink;
  f32 spacing;  // kerning from the glyph before
  f32 ascent;
  f32 descent;
  f32 gap;
};
static_assert(sizeof(TextSegment) == 32);

struct TextLine {
  u32 start;  // record offsets
  u32 end;  // just after the last run drawn, or the record that ends the line
  u16 first_char;  // in the start run
  u16 end_count;  // characters of the run that ends exactly at `end`
  u8 reserved0;  // 0
  u8 reserved3;  // 3
  f32 width;  // the right edge
  f32 ink;  // the right edge less the last segment's advance beyond its ink
  f32 leading;  // leading whitespace
  f32 ascent;
  f32 descent;
  f32 gap;
};

// Our bounds on sizes and spacing factors, applied before any step choice
// or grid scale: a size beyond them fills no screen, and an infinite one
// would make the grid scale undefined.
constexpr f32 kTextSizeMax = 4096.0f;
constexpr f32 kTextSpacingMax = 64.0f;

// What an icon or font record of compiled mark-up names: by number (form 1)
// or by name hash. The icon is null and the font slot -1 when it names
// nothing loaded.
struct IconRecord;
const IconRecord* markup_record_icon(const u8* record);
i32 markup_record_font_slot(const u8* record);

// The segments of a compiled text into `scratch` (room for `capacity`);
// the count, the first segment and the terminator included.
u32 text_measure_segments(TextSegment* scratch, u32 capacity, const u8* records, u32 bytes, const char* text,
                          u32 text_length, const TextStyle& style);
// Lines at the arena's upward cursor (the cursor after them), their count
// and the total height; null (nothing kept, counted) when the arena has no
// room for the segments or the lines. No records (bytes 0) give one empty
// line. out_cut (may be null): whether the layout ended before the text's
// end (wrap mode none).
const TextLine* text_layout(const u8* records, u32 bytes, const char* text, u32 text_length, f32 width,
                            const TextStyle& style, u32* out_count, f32* out_height, MemoryArena* arena = &g_arena,
                            bool* out_cut = nullptr);

// The box of a text placed at a point by the style's horizontal alignment,
// both codes 0; the arena restored. False (an empty box) when nothing could
// be laid out.
bool ui_text_measure(const char* text, u32 length, const TextStyle& style, const UiPoint& point, UiRect* out);
// Whether the text laid out at the rectangle's width is lower than the
// rectangle and nothing was cut off.
bool ui_text_fits(const char* text, u32 length, const UiRect& rect, const TextStyle& style);

struct TextFitResult {
  u16 lines;
  f32 height;
  f32 scale;  // final size / first size
};
// Lays out; while the height exceeds `height` and the size is above
// 4.0000153, multiplies the size by 0.75 (never below 4) and lays out again.
const TextLine* text_layout_shrink_to_fit(const u8* records, u32 bytes, const char* text, u32 text_length, f32 width,
                                          f32 height, const TextStyle& style, TextFitResult* out,
                                          MemoryArena* arena = &g_arena);
// Expands, compiles and shrinks to the rectangle; the arena given back.
void ui_text_fit_scale(const char* text, u32 length, const UiRect& rect, TextFitResult* out, const TextStyle& style);
