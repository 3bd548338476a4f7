#include "engine/ui/level/string_table.h"

#include <emmintrin.h>

#include <cstdio>
#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/core/name_hash.h"
#include "engine/core/progress_link.h"
#include "engine/core/sort.h"
#include "engine/text/fonts.h"
#include "engine/ui/level/text_level.h"
#include "engine/text/tokens.h"

StringTable g_string_table = {};

const char* const kStringLanguageNames[kStringLanguages] = {
    "english", "japanese", "french",  "spanish", "german",  "italian", "dutch",  "portuguese",
    "russian", "koreana",  "tchinese", "finnish", "swedish", "danish",  "norwegian", "polish"};
const u32 kStringLanguageColumns[kStringLanguages] = {0, 0, 1, 4, 3, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

namespace {

constexpr u32 kStringHeader = 24;    // row count, five column offsets
constexpr u32 kStringTextBase = 28;  // column offsets count from here

const char* const kStringColumnNames[kStringColumns] = {"english", "french", "italian", "german", "spanish"};

// A resource checked whole before anything of it loads: its hashes and
// every column's N strings lie inside the item, and the present columns
// tile its texts exactly: the first begins where the N names end, each
// column's N strings end where the next column begins, the last at the
// item's end (columns may share their texts). A byte inserted, lost or
// turned into a NUL leaves a column with more or fewer texts than names,
// and every row after it would show another row's text: such a resource
// is refused whole, the reason written to `why`.
// Each present column's texts end at column_ends[c] (one past the last
// text's NUL).
bool strings_resource_valid(const StringResource& r, const char* columns[kStringColumns],
                            const char* column_ends[kStringColumns], char* why, u32 why_size) {
  why[0] = '\0';
  if (r.data == nullptr || r.bytes < kStringHeader) {
    std::snprintf(why, why_size, "shorter than its header");
    return false;
  }
  const u32 n = core_load<u32>(r.data);
  if (n > (r.bytes - kStringHeader) / 4) {
    std::snprintf(why, why_size, "its %u names leave the item of %u bytes", n, r.bytes);
    return false;
  }
  u64 starts[kStringColumns];
  u64 ends[kStringColumns];
  for (u32 c = 0; c < kStringColumns; ++c) {
    columns[c] = nullptr;
    column_ends[c] = nullptr;
    const u32 offset = core_load<u32>(r.data + 4 + 4 * c);
    if (offset == kStringColumnAbsent) continue;
    const u64 start = u64{kStringTextBase} + offset;
    if (start > r.bytes) {
      std::snprintf(why, why_size, "its %s texts begin past the item", kStringColumnNames[c]);
      return false;
    }
    const char* p = reinterpret_cast<const char*>(r.data + start);
    const char* end = reinterpret_cast<const char*>(r.data + r.bytes);
    for (u32 i = 0; i < n; ++i) {
      const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
      if (nul == nullptr) {
        std::snprintf(why, why_size, "its %s texts leave the item after %u of %u", kStringColumnNames[c], i, n);
        return false;
      }
      p = static_cast<const char*>(nul) + 1;
    }
    columns[c] = reinterpret_cast<const char*>(r.data + start);
    column_ends[c] = p;
    starts[c] = start;
    ends[c] = static_cast<u64>(p - reinterpret_cast<const char*>(r.data));
  }
  const u64 names_end = u64{kStringHeader} + 4 * u64{n};
  u64 first = r.bytes;
  for (u32 c = 0; c < kStringColumns; ++c) {
    if (columns[c] != nullptr && starts[c] < first) first = starts[c];
  }
  if (first != names_end && n != 0) {
    std::snprintf(why, why_size, "its texts begin at byte %llu, its %u names end at byte %llu",
                  static_cast<unsigned long long>(first), n, static_cast<unsigned long long>(names_end));
    return false;
  }
  for (u32 c = 0; c < kStringColumns; ++c) {
    if (columns[c] == nullptr) continue;
    // Where this column's texts must end: the next column's start above
    // its own, else the item's end.
    u64 next = r.bytes;
    u32 next_column = kStringColumns;
    for (u32 d = 0; d < kStringColumns; ++d) {
      if (columns[d] != nullptr && starts[d] > starts[c] && starts[d] < next) {
        next = starts[d];
        next_column = d;
      }
    }
    if (ends[c] != next) {
      if (next_column < kStringColumns) {
        std::snprintf(why, why_size, "its %u %s texts end at byte %llu, its %s texts begin at byte %llu", n,
                      kStringColumnNames[c], static_cast<unsigned long long>(ends[c]), kStringColumnNames[next_column],
                      static_cast<unsigned long long>(next));
      } else {
        std::snprintf(why, why_size, "its %u %s texts end at byte %llu of its %u", n, kStringColumnNames[c],
                      static_cast<unsigned long long>(ends[c]), r.bytes);
      }
      return false;
    }
  }
  return true;
}

// A byte no text of the table holds: a control byte other than the line
// feed (C0, DEL and C1). Such a text does not decode as the table's text.
bool strings_byte_decodes(u8 b) { return !((b < 0x20 && b != '\n') || b == 0x7F || (b >= 0x80 && b < 0xA0)); }

// The offset of the first byte of the text that does not decode, or -1.
i32 strings_text_fault(const char* text) {
  for (const char* p = text; *p != '\0'; ++p) {
    if (!strings_byte_decodes(static_cast<u8>(*p))) return static_cast<i32>(p - text);
  }
  return -1;
}

// Whether every byte of [p, end) decodes or ends a text (NUL): a column
// whose texts all decode needs no text-by-text look. Sixteen bytes at a
// time while they lie inside the span, the rest one by one.
bool strings_span_decodes(const char* p, const char* end) {
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i minus_one = _mm_set1_epi8(-1);
  const __m128i zero = _mm_setzero_si128();
  const __m128i line_feed = _mm_set1_epi8('\n');
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i c1_end = _mm_set1_epi8(static_cast<char>(0xA0));
  for (; end - p >= 16; p += 16) {
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    // As signed bytes: C0 is 0 to 31, C1 (0x80 to 0x9F) is below -96.
    const __m128i c0 = _mm_and_si128(_mm_cmpgt_epi8(b, minus_one), _mm_cmplt_epi8(b, space));
    const __m128i allowed = _mm_or_si128(_mm_cmpeq_epi8(b, zero), _mm_cmpeq_epi8(b, line_feed));
    const __m128i fault = _mm_or_si128(_mm_andnot_si128(allowed, c0),
                                       _mm_or_si128(_mm_cmpeq_epi8(b, del), _mm_cmplt_epi8(b, c1_end)));
    if (_mm_movemask_epi8(fault) != 0) return false;
  }
  for (; p < end; ++p) {
    if (*p != '\0' && !strings_byte_decodes(static_cast<u8>(*p))) return false;
  }
  return true;
}

// The texts refused a run names; past it they are counted.
constexpr u32 kStringTextsNamed = 8;

void strings_load(StringTable* t, const StringResource& r, u32 sorted, u32* pairs) {
  const char* columns[kStringColumns];
  const char* column_ends[kStringColumns];
  char why[160];
  if (!strings_resource_valid(r, columns, column_ends, why, sizeof(why))) {
    ++t->refused;
    std::fprintf(stderr, "zorvane: strings: string resource %u refused: %s\n", r.item, why);
    return;
  }
  ++t->resources;
  const u32 n = core_load<u32>(r.data);
  // Only a column holding a byte that does not decode has its texts looked
  // at one by one.
  bool decodes[kStringColumns];
  for (u32 c = 0; c < kStringColumns; ++c) {
    decodes[c] = columns[c] == nullptr || strings_span_decodes(columns[c], column_ends[c]);
  }
  bool told = false;
  for (u32 i = 0; i < n; ++i) {
    const u32 hash = core_load<u32>(r.data + kStringHeader + 4 * i);
    const TextHashPair* found = text_string_find(t->index, t->index + sorted, hash);
    u32 row = 0;
    if (found != t->index + sorted) {
      row = found->value;
    } else if (*pairs < kStringRows) {
      row = t->row_count++;
      t->index[(*pairs)++] = TextHashPair{hash, static_cast<u16>(row), 0};
      ++t->added;
      // A name the game's table does not know: named, for a damaged or
      // mismatched resource reads the same way.
      std::fprintf(stderr, "zorvane: strings: string resource %u brings name 0x%08X, not a row of the game's table; "
                   "added as row %u\n", r.item, hash, row);
    } else {
      // No room: the name is dropped and its tokens stay in braces.
      ++t->dropped;
      if (!told) {
        std::fprintf(stderr, "zorvane: strings: string resource %u brings more than %u new names; the rest are dropped\n",
                     r.item, kStringNewRows);
        told = true;
      }
      row = kStringRows;
    }
    StringRow* target = row < kStringRows ? &t->rows[row] : nullptr;
    if (target != nullptr) target->hash = hash;
    for (u32 c = 0; c < kStringColumns; ++c) {
      const char* text = columns[c];
      // A text that does not decode is refused: the row reads as without
      // that column's text (English, else "").
      const i32 fault = text != nullptr && !decodes[c] ? strings_text_fault(text) : -1;
      if (fault >= 0) {
        if (t->texts_refused++ < kStringTextsNamed) {
          std::fprintf(stderr, "zorvane: strings: string resource %u refused the %s text of row %u (name 0x%08X): "
                       "byte %d is 0x%02X, a control byte\n",
                       r.item, kStringColumnNames[c], row, hash, fault, static_cast<u8>(text[fault]));
        }
        text = nullptr;
      }
      if (target != nullptr) target->text[c] = text;
      if (columns[c] != nullptr) columns[c] += std::strlen(columns[c]) + 1;
    }
  }
}

const char* strings_empty(u32* length) {
  if (length != nullptr) *length = 0;
  return "";
}

}  // namespace

bool text_strings_build_from(const StringResource* resources, u32 count, i32 language) {
  StringTable& t = g_string_table;
  t = StringTable{};
  const u32 position = language >= 0 && static_cast<u32>(language) < kStringLanguages ? static_cast<u32>(language) : 0;
  t.startup_column = static_cast<u8>(kStringLanguageColumns[position]);
  t.current_column = t.startup_column;
  auto* rows = static_cast<StringRow*>(mem_up_try(&g_arena, sizeof(StringRow) * kStringRows, alignof(StringRow)));
  auto* index = rows != nullptr ? static_cast<TextHashPair*>(
                                     mem_up_try(&g_arena, sizeof(TextHashPair) * kStringRows, alignof(TextHashPair)))
                                : nullptr;
  if (index == nullptr) {
    std::fprintf(stderr, "zorvane: strings: the string table cannot be carved; every text is empty\n");
    return false;
  }
  std::memset(rows, 0, sizeof(StringRow) * kStringRows);
  for (u32 r = 0; r < kStringBuiltinRows; ++r) {
    index[r] = TextHashPair{kStringBuiltinHashes[r], static_cast<u16>(r), 0};
    rows[r].hash = kStringBuiltinHashes[r];
  }
  t.rows = rows;
  t.index = index;
  t.row_count = kStringBuiltinRows;
  sort_u32_link(index + kStringBuiltinRows, index, sizeof(TextHashPair), 0);
  u32 pairs = kStringBuiltinRows;
  for (u32 i = 0; i < count; ++i) {
    // The search covers only the pairs sorted before this load began.
    const u32 sorted = pairs;
    strings_load(&t, resources[i], sorted, &pairs);
    if (pairs != sorted) sort_u32_link(index + pairs, index, sizeof(TextHashPair), 0);
  }
  text_strings_register();
  text_index_lookup_set(text_string_token_text, nullptr);
  return true;
}

bool text_strings_build() {
  const i32 language = g_progress_link.language_index != nullptr ? g_progress_link.language_index() : 0;
  const TypeTable* table = g_text_string_items.table;
  const u32 count = table != nullptr ? g_text_string_items.count : 0;
  ScratchScope keep;
  StringResource* list = count != 0 ? static_cast<StringResource*>(mem_scratch_try(&g_arena, sizeof(StringResource) * count, 8))
                                    : nullptr;
  u32 n = 0;
  if (list != nullptr) {
    const ColumnView items = dtype_column_view(table, 0);
    for (u32 i = 0; i < count; ++i) {
      RecordRef r;
      if (dtype_refused(table, i) || !items.record(i, &r)) continue;
      list[n++] = StringResource{r.data, r.bytes, i};
    }
  }
  return text_strings_build_from(list, n, language);
}

void text_strings_register() {
  const StringTable& t = g_string_table;
  if (t.rows == nullptr) return;
  for (u32 r = 1; r < t.row_count; ++r) {
    const u32 hash = r < kStringBuiltinRows ? kStringBuiltinHashes[r] : t.rows[r].hash;
    text_symtab_set_index(text_index_table(), hash, static_cast<u16>(r));
  }
}

const char* text_string_get(u32 row, u32* length) {
  const StringTable& t = g_string_table;
  if (t.rows == nullptr || row >= t.row_count) return strings_empty(length);
  const StringRow& r = t.rows[row];
  const char* text = r.text[t.current_column < kStringColumns ? t.current_column : 0];
  if (text == nullptr) text = r.text[0];
  if (text == nullptr) return strings_empty(length);
  if (length != nullptr) *length = static_cast<u32>(std::strlen(text));
  return text;
}

const char* text_string_token_text(u32* length, u32 row, void*) { return text_string_get(row, length); }

void text_string_column_set(u8 column) {
  g_string_table.current_column = column < kStringColumns ? column : 0;
}

void text_string_column_restore() { g_string_table.current_column = g_string_table.startup_column; }

void text_filter_missing_glyphs(char* text) {
  const FontSlot* slot = text_font_slot(2);
  if (text == nullptr || slot == nullptr || slot->resource == nullptr || slot->resource_bytes < 8) return;
  const u8* font = slot->resource;
  const u32 steps = font[2];
  const u32 first = core_load<u16>(font + 4);
  const u32 count = core_load<u16>(font + 6);
  const u64 map = 8 + 4 * u64{steps};
  if (map + 2 * u64{count} > slot->resource_bytes) return;
  for (char* p = text; *p != '\0'; ++p) {
    const u32 c = static_cast<u8>(*p);
    if (c == 10) continue;
    if (c < first || c - first >= count || core_load<u16>(font + map + 2 * (c - first)) == 0xFFFF) *p = '_';
  }
}

void text_strings_report() {
  const StringTable& t = g_string_table;
  const i32 language = g_progress_link.language_index != nullptr ? g_progress_link.language_index() : 0;
  const u32 position = language >= 0 && static_cast<u32>(language) < kStringLanguages ? static_cast<u32>(language) : 0;
  std::fprintf(stderr, "zorvane: strings: %u rows (%u new, %u dropped) from %u resource(s), column %u (language %s), %u "
               "resource(s) refused, %u text(s) refused\n",
               t.row_count, t.added, t.dropped, t.resources, t.startup_column, kStringLanguageNames[position], t.refused,
               t.texts_refused);
}
