#pragma once
// The string resource (type 32) the string table loads: its row count,
// five column offsets (0xFFFFFFFF: the column is absent), the rows' name
// hashes, then each present column's texts, one NUL-terminated text per
// row in row order. Column offsets count from byte 28.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/database/adb_writer.h"

namespace adbw {

constexpr uint32_t kStringTypeHash = 0x5C6E89B8u;
constexpr uint32_t kStringResourceColumns = 5;  // english, french, italian, german, spanish
constexpr uint32_t kStringColumnAbsentWord = 0xFFFFFFFFu;
constexpr uint32_t kStringHeaderBytes = 24;
constexpr uint32_t kStringTextBase = 28;

struct StringRowTexts {
  uint32_t hash = 0;
  std::optional<std::string> text[kStringResourceColumns];
};

// The resource of the rows in order. A column is written when its bit of
// `columns` is set (bit c: column c), or, with columns = 0, when any row
// gives it a text; a row without a text in a written column gets "".
Bytes string_resource(const std::vector<StringRowTexts>& rows, uint32_t columns = 0);

}  // namespace adbw
