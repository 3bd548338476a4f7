/*
 * Packs rows of texts into one string resource in a single growing buffer: the row count and
 * hashes go in first, then the text columns are appended and their offsets patched back into the
 * header.
 */
#include "tools/database/adb_strings.h"

#include <cstring>

namespace adbw {

namespace {

void strings_put_u32(Bytes* out, size_t at, uint32_t v) {
  for (uint32_t i = 0; i < 4; ++i) (*out)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

Bytes string_resource(const std::vector<StringRowTexts>& rows, uint32_t columns) {
  if (columns == 0) {
    for (const StringRowTexts& r : rows) {
      for (uint32_t c = 0; c < kStringResourceColumns; ++c) {
        if (r.text[c].has_value()) columns |= 1u << c;
      }
    }
  }
  const uint32_t n = static_cast<uint32_t>(rows.size());
  // Column offsets count from byte 28, which a resource of no rows does not
  // reach: its columns are absent.
  if (n == 0) columns = 0;
  Bytes out(kStringHeaderBytes + 4 * size_t{n}, 0);
  strings_put_u32(&out, 0, n);
  for (uint32_t i = 0; i < n; ++i) strings_put_u32(&out, kStringHeaderBytes + 4 * size_t{i}, rows[i].hash);
  for (uint32_t c = 0; c < kStringResourceColumns; ++c) {
    uint32_t offset = kStringColumnAbsentWord;
    if ((columns >> c & 1u) != 0) {
      // With two rows the hashes end at 24 + 4 * 2 = 32, so the first present column gets 32 - 28
      // = 4. It is taken before the texts are appended, since it marks where they start.
      offset = static_cast<uint32_t>(out.size() - kStringTextBase);
      for (const StringRowTexts& r : rows) {
        const std::string& t = r.text[c].has_value() ? *r.text[c] : std::string();
        out.insert(out.end(), t.begin(), t.end());
        out.push_back(0);
      }
    }
    strings_put_u32(&out, 4 + 4 * c, offset);
  }
  return out;
}

}  // namespace adbw
