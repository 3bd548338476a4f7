// String resources from the fuzzer, loaded after a valid one: the input
// splits at the four bytes "STR!" into resources. Whatever they hold, the
// build must stay inside them, keep the index sorted and the row count
// within the table, and every row's text must be readable.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool tables = false;
  if (!tables) {
    text_tables_init();
    tables = true;
  }
  // A valid resource first: rows 1 and 2 in English.
  static const u8 kValid[] = {2, 0, 0, 0, 8, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
                              0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0,
                              'a', 0, 'b', 0};
  std::vector<std::vector<u8>> blobs(1);
  for (size_t i = 0; i < size; ++i) {
    if (i + 4 <= size && std::memcmp(data + i, "STR!", 4) == 0) {
      blobs.emplace_back();
      i += 3;
      continue;
    }
    blobs.back().push_back(data[i]);
  }
  std::vector<u8> valid(kValid, kValid + sizeof(kValid));
  const u32 one = kStringBuiltinHashes[1];
  const u32 two = kStringBuiltinHashes[2];
  std::memcpy(valid.data() + 24, &one, 4);
  std::memcpy(valid.data() + 28, &two, 4);
  std::vector<StringResource> list{{valid.data(), static_cast<u32>(valid.size()), 0}};
  for (u32 i = 0; i < blobs.size(); ++i) {
    // Each blob in its own allocation, so a read past it is seen.
    list.push_back(StringResource{blobs[i].data(), static_cast<u32>(blobs[i].size()), i + 1});
  }
  u8* mark = mem_up_mark(&g_arena);
  if (text_strings_build_from(list.data(), static_cast<u32>(list.size()), data != nullptr && size > 0 ? data[0] % 17 : 0)) {
    const StringTable& t = g_string_table;
    if (t.row_count > kStringRows) std::abort();
    for (u32 i = 1; i < t.row_count; ++i) {
      if (t.index[i - 1].hash > t.index[i].hash) std::abort();
    }
    for (u32 r = 0; r < t.row_count; ++r) {
      for (u8 c = 0; c < kStringColumns; ++c) {
        text_string_column_set(c);
        u32 length = 0;
        const char* text = text_string_get(r, &length);
        if (text == nullptr || std::strlen(text) != length) std::abort();
      }
    }
    text_string_column_restore();
  }
  g_string_table = StringTable{};
  mem_up_restore(&g_arena, mark);
  return 0;
}
