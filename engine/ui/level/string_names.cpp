// The built-in row names' hashes. Until the authored table names every
// row, row r (1 to 600) is named "Text_" and its number in three digits;
// row 0 is the empty row with hash 0.
#include "engine/core/name_hash.h"
#include "engine/ui/level/string_table.h"

namespace {

struct StringNamesBuiltin {
  u32 hash[kStringBuiltinRows];
};

constexpr StringNamesBuiltin string_names_make() {
  StringNamesBuiltin out{};
  for (u32 r = 1; r < kStringBuiltinRows; ++r) {
    const char name[8] = {'T', 'e', 'x', 't', '_', static_cast<char>('0' + r / 100), static_cast<char>('0' + r / 10 % 10),
                          static_cast<char>('0' + r % 10)};
    out.hash[r] = core_name_hash(name, 8);
  }
  return out;
}

constexpr StringNamesBuiltin kStringNamesBuiltin = string_names_make();

}  // namespace

const u32 (&kStringBuiltinHashes)[kStringBuiltinRows] = kStringNamesBuiltin.hash;
