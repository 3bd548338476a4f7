#pragma once
// Text and UI toolkit: the services teardown calls, and the text helpers
// the display settings and the mode list use. The rest is not built yet.
#include <cstdarg>

#include "engine/core/types.h"

void text_pools_reset();
// The text layer's start-up steps that the renderer's UI start-up runs in
// order; until the text layer is built each only records its call.
void text_tables_init();
void text_font_pass_register();
// The pool sizes {3, 16, 32}.
void text_pools_init(const u32 sizes[3]);
void text_glyph_cache_seed();
// Empties the text icon table (engine/ui/icons.h).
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
