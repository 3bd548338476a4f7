#pragma once
// Text and UI toolkit: the services teardown calls, and the string and
// number helpers the text layer and the screens share. Every helper that
// reads text takes a bounded range: none needs a NUL, none reads outside
// its range, and a parser writes its value only on success.
#include <cstdarg>
#include <cstddef>

#include "engine/core/types.h"

void text_pools_reset();
// The text layer's start-up steps that the renderer's UI start-up runs in
// order. text_tables_init makes the token tables (engine/text/tokens.h); the
// others only record their call until the text layer is built.
void text_tables_init();
// Shut-down: prints the token tables' exit line.
void text_tables_shutdown();
// Empties the font slots and registers the text render type through the
// hook the drawing library (above the renderer) installs.
void text_font_pass_register();
void text_render_type_hook_set(void (*registration)());
// The pool sizes {3, 16, 32}.
void text_pools_init(const u32 sizes[3]);
void text_glyph_cache_seed();
// Empties the text icon table (engine/text/icons.h).
void text_cache_reset();

// Signed integer at the start of [start, end): an optional "-", then "0x"
// (either case) and hexadecimal digits, or decimal digits. Returns the
// position after the last digit and writes the value, or returns null
// (value untouched) when the range is empty, holds only the sign, has no
// digit ("0x" alone fails) or holds a value outside the signed 32-bit range
// (-2147483648 to 2147483647, hexadecimal alike).
const char* text_parse_int(const char* start, const char* end, i32* value);

// printf-style formatting that never writes more than size bytes including
// the terminator. Returns the count written, or -1 when the text was cut
// (the output then holds the cut text, terminated).
int text_vsnprintf(char* out, u32 size, const char* format, va_list args) __attribute__((format(printf, 3, 0)));

// ---- Bytes and the name hash ----------------------------------------------------------------

// True when the `length` bytes at a and b are equal (a length of 0 is).
bool text_bytes_equal(const char* a, const char* b, size_t length);
// The first "{" or "}" of the range, or null.
const char* text_find_brace(const char* start, size_t length);
// The system's name hash (engine/core/name_hash.h) of the range.
u32 text_name_hash(const char* start, size_t length);

// ---- Parsers ---------------------------------------------------------------------------------

// Exact parsers: true when length >= 1 and every byte is a digit of the
// base; values wrap silently at their width.
bool text_parse_dec_exact(const char* start, size_t length, u32* value);
bool text_parse_dec64_exact(const char* start, size_t length, u64* value);
bool text_parse_hex_exact(const char* start, size_t length, u32* value);
bool text_parse_hex64_exact(const char* start, size_t length, u64* value);
// Prefix parsers: the digits from start up to the first other byte or the
// end; the position after them, or null when there is no first digit.
const char* text_parse_dec_prefix(const char* start, const char* end, u32* value);
const char* text_parse_hex_prefix(const char* start, const char* end, u32* value);
// [ "-" ] digits [ "." digits ], every byte of the range taking part. The
// integer part may not pass 268,435,456; at most nine fraction digits are
// read (bytes after the ninth are not examined).
bool text_parse_float(const char* start, size_t length, f32* value);

// ---- Writers ---------------------------------------------------------------------------------

// The decimal digits of value just before `end` (last digit at end - 1); the
// digit count. No NUL.
u32 text_utoa(u32 value, char* end);
// "0x" and eight lower-case hexadecimal digits and a NUL (11 bytes).
void text_hex32(u32 value, char out[11]);
// text_vsnprintf into a 260-byte buffer.
constexpr u32 kTextFormat260 = 260;
int text_format260(char out[kTextFormat260], const char* format, ...) __attribute__((format(printf, 2, 3)));

// ---- Random ranges ---------------------------------------------------------------------------

struct TextVec4 {
  f32 v[4];
};
// Four floats lo + r x (hi - lo), r in [0, 1) from four words at the cursor;
// the cursor moves on three words, so the fourth word is the next call's
// first.
TextVec4 ui_rand_range(const u32** cursor, const TextVec4& lo, const TextVec4& hi);

// ---- Glyph-run counts (the drawing library above the renderer keeps them) ----------------------------

struct TextGlyphCounts {
  u32 items;          // glyph-run items submitted, shadow passes included
  u32 shadows;        // shadow-pass items
  u32 glyphs;         // glyphs drawn
  u32 drawn;          // items drawn
  u32 variants_used;  // bit per variant drawn
  u32 skipped;        // items not drawn: no permutation, short grant, no device
  u32 bad_glyphs;     // glyph indices past the step's count
  u32 pages_missing;  // draws whose step page had no image (the white texture stands in)
  u32 element_shading;  // element-shaded draws (their shading is not built: neutral constants)
  u32 constant_sets;    // header or pass changes that set the shader constants
  u32 texture_binds;    // slot or step changes that bound a page
};
extern TextGlyphCounts g_text_glyph_counts;

// ---- LED panels and their pass (kept by the drawing library and the level data) ------------------------

struct TextLedCounts {
  u32 registered;   // the LED pass is in the renderer's type table
  u32 images;       // LED images found at the last link
  u32 images_bad;   // LED images left out: not format 0, no bit depth, or bits past their item
  u32 panels;       // panels created
  u32 items;        // render items queued
  u32 drawn;        // items drawn
  u32 cells_drawn;  // points drawn
  u32 skipped;      // items not drawn: no room for their points, or no shaders for their key
  u32 point_lists;  // point lists the device drew
  u32 maps_missing; // samplers given the white texture: their slot was empty
};
extern TextLedCounts g_text_led_counts;
