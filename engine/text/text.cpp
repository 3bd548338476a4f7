/*
 * Turns bounded byte ranges into numbers, and numbers into text. The exact and prefix parsers each
 * share one digit loop that takes the base as a parameter, while text_parse_int and
 * text_parse_float have their own loops because they also handle a sign and limit the size. The
 * state kept here is the render-type hook, which has to be installed before
 * text_font_pass_register runs, and two count blocks that are only defined here.
 */
#include "engine/text/text.h"

#include <cstdio>
#include <cstring>

#include "engine/core/name_hash.h"
#include "engine/text/fonts.h"
#include "platform/common/calllog.h"

TextGlyphCounts g_text_glyph_counts = {};
TextLedCounts g_text_led_counts = {};

namespace {
void (*g_text_render_type_hook)() = nullptr;
}  // namespace

void text_render_type_hook_set(void (*registration)()) { g_text_render_type_hook = registration; }

void text_font_pass_register() {
  plat::calllog_record("text_font_pass_register");
  text_font_slots_clear();
  if (g_text_render_type_hook != nullptr) g_text_render_type_hook();
}

namespace {

int textnum_hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// Builds the magnitude unsigned and applies the sign last, as 0u - v. For "-2147483648" the
// magnitude is 0x80000000, whose u32 negation has the same bits, so the minimum is reached without
// signed overflow.
const char* text_parse_int(const char* start, const char* end, i32* value) {
  if (start >= end) return nullptr;
  const char* p = start;
  const bool negative = *p == '-';
  // Steps past the sign; a lone "-" leaves here, before p[0] is read below.
  if (negative && ++p == end) return nullptr;
  // A value that does not fit the signed 32 bits is refused, not wrapped:
  // the reader of a settings file then rejects the whole file.
  const u64 limit = negative ? u64{1} << 31 : (u64{1} << 31) - 1;
  // v is at most 2^31 before each step, so v * 16 + 15 cannot wrap 64 bits before the limit test
  // sees it.
  u64 v = 0;
  if (p[0] == '0' && p + 1 < end && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    const char* digits = p;
    for (int d; p < end && (d = textnum_hex_digit(*p)) >= 0; ++p) {
      v = v * 16 + static_cast<u64>(d);
      if (v > limit) return nullptr;
    }
    if (p == digits) return nullptr;
  } else {
    const char* digits = p;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
      v = v * 10 + static_cast<u64>(*p - '0');
      if (v > limit) return nullptr;
    }
    if (p == digits) return nullptr;
  }
  *value = static_cast<i32>(negative ? 0u - static_cast<u32>(v) : static_cast<u32>(v));
  return p;
}

int text_vsnprintf(char* out, u32 size, const char* format, va_list args) {
  if (size == 0) return -1;
  const int n = std::vsnprintf(out, size, format, args);
  if (n < 0) {
    out[0] = '\0';
    return -1;
  }
  // vsnprintf returns the length the whole text needs, without the NUL, so n == size is already a
  // cut: "abcd" into 4 bytes gives 4 and keeps "abc".
  return static_cast<u32>(n) >= size ? -1 : n;
}

// The length test comes first, so null pointers with a length of 0 do not reach memcmp.
bool text_bytes_equal(const char* a, const char* b, size_t length) { return length == 0 || std::memcmp(a, b, length) == 0; }

const char* text_find_brace(const char* start, size_t length) {
  for (size_t i = 0; i < length; ++i) {
    if (start[i] == '{' || start[i] == '}') return start + i;
  }
  return nullptr;
}

u32 text_name_hash(const char* start, size_t length) { return core_name_hash(start, length); }

namespace {

template <typename T>
bool textnum_exact(const char* start, size_t length, u32 base, T* value) {
  if (length == 0) return false;
  T v = 0;
  for (size_t i = 0; i < length; ++i) {
    // One decoder serves both bases: "a" decodes to 10, which the base test then refuses in
    // decimal.
    const int d = textnum_hex_digit(start[i]);
    if (d < 0 || static_cast<u32>(d) >= base) return false;
    // The cast wraps at T's width: "4294967296" succeeds as a u32 with the value 0.
    v = static_cast<T>(v * base + static_cast<T>(d));
  }
  *value = v;
  return true;
}

const char* textnum_prefix(const char* start, const char* end, u32 base, u32* value) {
  if (start >= end) return nullptr;
  u32 v = 0;
  const char* p = start;
  for (int d; p < end && (d = textnum_hex_digit(*p)) >= 0 && static_cast<u32>(d) < base; ++p) {
    v = v * base + static_cast<u32>(d);
  }
  if (p == start) return nullptr;
  *value = v;
  return p;
}

}  // namespace

bool text_parse_dec_exact(const char* start, size_t length, u32* value) {
  return textnum_exact(start, length, 10, value);
}
bool text_parse_dec64_exact(const char* start, size_t length, u64* value) {
  return textnum_exact(start, length, 10, value);
}
bool text_parse_hex_exact(const char* start, size_t length, u32* value) {
  return textnum_exact(start, length, 16, value);
}
bool text_parse_hex64_exact(const char* start, size_t length, u64* value) {
  return textnum_exact(start, length, 16, value);
}
const char* text_parse_dec_prefix(const char* start, const char* end, u32* value) {
  return textnum_prefix(start, end, 10, value);
}
const char* text_parse_hex_prefix(const char* start, const char* end, u32* value) {
  return textnum_prefix(start, end, 16, value);
}

bool text_parse_float(const char* start, size_t length, f32* value) {
  if (length == 0) return false;
  size_t i = 0;
  long double sign = 1.0L;
  if (start[0] == '-') {
    sign = -1.0L;
    if (++i == length) return false;
  }
  u32 whole = 0;
  for (; i < length && start[i] != '.'; ++i) {
    const char c = start[i];
    if (c < '0' || c > '9') return false;
    whole = whole * 10 + static_cast<u32>(c - '0');
    // Testing after every digit keeps whole at 268,435,456 or less before the next step, whose
    // largest result, 2,684,354,569, still fits a u32.
    if (whole > 0x10000000u) return false;
  }
  u32 fraction = 0;
  u32 digits = 0;
  if (i < length) {  // at the "."
    ++i;
    // Nine digits hold the fraction to 999,999,999, which fits a u32.
    const size_t count = length - i < 9 ? length - i : 9;
    for (; digits < count; ++digits) {
      const char c = start[i + digits];
      if (c < '0' || c > '9') return false;
      fraction = fraction * 10 + static_cast<u32>(c - '0');
    }
  }
  // For "-1.25", whole is 1, fraction 25 and digits 2, so scale becomes 0.01 and the result is -(1
  // + 0.25).
  long double scale = 1.0L;
  for (u32 k = 0; k < digits; ++k) scale *= 0.1L;
  *value = static_cast<f32>(sign * (static_cast<long double>(whole) + static_cast<long double>(fraction) * scale));
  return true;
}

u32 text_utoa(u32 value, char* end) {
  u32 n = 0;
  // The test comes after the digit, so 0 still writes one "0". The caller needs 10 bytes before
  // end for the largest value.
  do {
    *--end = static_cast<char>('0' + value % 10);
    value /= 10;
    ++n;
  } while (value != 0);
  return n;
}

void text_hex32(u32 value, char out[11]) {
  static const char kDigits[] = "0123456789abcdef";
  out[0] = '0';
  out[1] = 'x';
  for (u32 i = 0; i < 8; ++i) out[2 + i] = kDigits[(value >> (28 - 4 * i)) & 0xF];
  out[10] = '\0';
}

int text_format260(char out[kTextFormat260], const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int n = text_vsnprintf(out, kTextFormat260, format, args);
  va_end(args);
  return n;
}

TextVec4 ui_rand_range(const u32** cursor, const TextVec4& lo, const TextVec4& hi) {
  // Four words must be readable at the cursor, although it moves on only three.
  const u32* w = *cursor;
  TextVec4 out;
  for (u32 i = 0; i < 4; ++i) {
    // Both halves go through float so the whole unsigned word survives to
    // float precision.
    const f32 word = static_cast<f32>(w[i] >> 16) * 65536.0f + static_cast<f32>(w[i] & 0xFFFFu);
    const f32 r = word * 0x1p-32f;
    out.v[i] = lo.v[i] + r * (hi.v[i] - lo.v[i]);
  }
  *cursor = w + 3;
  return out;
}
