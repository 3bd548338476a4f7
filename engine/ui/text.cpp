/*
 * Parses integers and formats text within fixed bounds, both reporting failure through the return
 * value, and provides the text layer's start-up steps, which record their calls. Registering the
 * font pass also clears the font slots.
 */
#include "engine/ui/text.h"

#include <cstdio>

#include "engine/ui/fonts.h"
#include "platform/common/calllog.h"

void text_pools_reset() { plat::calllog_record("text_pools_reset"); }
void text_tables_init() { plat::calllog_record("text_tables_init"); }
void text_font_pass_register() {
  plat::calllog_record("text_font_pass_register");
  text_font_slots_clear();
}
void text_pools_init(const u32*) { plat::calllog_record("text_pools_init"); }
void text_glyph_cache_seed() { plat::calllog_record("text_glyph_cache_seed"); }

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

const char* text_parse_int(const char* start, const char* end, i32* value) {
  if (start >= end) return nullptr;
  const char* p = start;
  const bool negative = *p == '-';
  if (negative && ++p == end) return nullptr;
  // A value that does not fit the signed 32 bits is refused, not wrapped:
  // the reader of a settings file then rejects the whole file.
  const u64 limit = negative ? u64{1} << 31 : (u64{1} << 31) - 1;
  u64 v = 0;
  if (p[0] == '0' && p + 1 < end && (p[1] == 'x' || p[1] == 'X')) {
    p += 2;
    const char* digits = p;
    for (int d; p < end && (d = hex_digit(*p)) >= 0; ++p) {
      v = v * 16 + static_cast<u64>(d);
      // Checking after each digit keeps v at or below 2^31 before the next multiplication, so a
      // digit string of any length cannot overflow the 64 bits.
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
  // vsnprintf returns the length the full text needs, without the terminator, so a length equal to
  // size is already cut: with size 4, "abc" returns 3 and "abcd" returns -1.
  return static_cast<u32>(n) >= size ? -1 : n;
}
