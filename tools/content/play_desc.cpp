/*
 * Parses one number and gives each word kind its byte width; the header's layout walk sums these
 * widths into offsets.
 */
#include "tools/content/play_desc.h"

#include <cstdlib>

bool desc_number(const std::string& s, u64* out) {
  if (s.empty() || s[0] == '-') return false;
  char* end = nullptr;
  *out = std::strtoull(s.c_str(), &end, 0);
  // Text left over, as in "12ab", refuses the number, though *out already holds 12.
  return end != nullptr && *end == '\0';
}

i64 desc_word_width(const DescWord& w) {
  const std::string& k = w.kind;
  if (k == "u64" || k == "tex") return 8;
  if (k == "u8" || k == "i8") return 1;
  if (k == "u16" || k == "i16") return 2;
  if (k == "u32" || k == "i32" || k == "f32" || k == "ref") return 4;
  if (k == "zero" && w.number) return static_cast<i64>(w.v);
  if (k == "mark") return 0;
  return -1;
}
