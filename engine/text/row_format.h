#pragma once
// The checked row formatter. A string-table row is archive data and is
// never handed to printf as a format: the caller names the row with its
// constant, which carries the row's argument signature, and the row's
// text is filled only when its conversions are exactly that signature.
// Any other text (a conversion of another kind, a count that differs,
// "%n", "*", an unknown conversion) is shown as it stands, and the
// refusal is counted once per row.
#include "engine/core/types.h"

// A row number and its argument signature: one letter per conversion in
// order, 'i' for an integer (d, i, u, x), 'f' for a double (f, g), 's' for
// a string.
struct TextRowId {
  u16 row;
  const char* signature;
};

struct TextRowArg {
  char kind;  // 'i', 'f' or 's'
  i64 i;
  double f;
  const char* s;
};
inline TextRowArg text_arg_int(i64 v) { return TextRowArg{'i', v, 0.0, nullptr}; }
inline TextRowArg text_arg_double(double v) { return TextRowArg{'f', 0, v, nullptr}; }
inline TextRowArg text_arg_text(const char* v) { return TextRowArg{'s', 0, 0.0, v}; }

// True when the text's conversions (flags "-+ #0", width and precision
// digits, then d, i, u, x, f, g or s; "%%" is a percent sign) are exactly
// the signature.
bool text_row_matches(const char* text, const char* signature);

// Fills `out` (capacity bytes, NUL included, at least 1) from the row's
// text and the arguments, or copies the text unformatted when it does not
// match the signature or the arguments do not match it. The length
// written, or -1 when the output was cut to fit (still NUL-terminated). A
// null text writes "".
i32 text_format_row(char* out, u32 capacity, TextRowId row, const char* text, const TextRowArg* args, u32 arg_count);

// Counts a row whose text a caller refused on its own (once per row).
void text_format_row_refused(TextRowId row);

constexpr u32 kTextFormatRows = 1024;
struct TextFormatCounts {
  u32 refused_rows;  // distinct rows shown unformatted
  u32 cut;           // outputs cut to fit
  u8 refused[kTextFormatRows / 8];
};
extern TextFormatCounts g_text_format_counts;
