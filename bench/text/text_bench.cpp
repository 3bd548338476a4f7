// Token expansion against copying its output (the floor), the index
// table's find against the standard library's hash map over the same keys,
// and the string table's build from the demo's string resource against the
// same build written plainly with the standard library (rows in a vector,
// the name index and the token names in hash maps), checked to give the
// same rows.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <memory>
#include <sstream>
#include <cstring>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/name_hash.h"
#include "engine/text/icons.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/text.h"
#include "engine/text/tokens.h"
#include "tools/strings/strings_table.h"

namespace {

// Three function-static worlds build the test data when first asked for, before any timed loop
// starts. Expansions and string-table builds take memory from g_arena and rewind it after each
// result, so a long run keeps reusing the same stretch. The floors copy texts that were expanded
// ahead of timing, which leaves only the memcpy to measure. The text tables, g_text_context and
// g_string_table are shared program state, so the string-table benches save the installed row
// lookup, build, then put it back for whatever runs next.
u32 bench_hash(const std::string& s) { return core_name_hash(s.data(), s.size()); }

// The system's tables with 64 string rows (a third of them holding a
// nested token), the key-name tokens on a device map with icons, and 100
// short menu strings.
struct TextWorld {
  std::vector<std::string> rows;
  std::string long_text;
  std::vector<std::string> menu;
  u8 map[36] = {};

  // Returns null past the last row and leaves the length unwritten. The pointer aims into the
  // row's own string, so rows must not change while this lookup is installed.
  static const char* row_text(u32* length, u32 index, void* user) {
    auto* w = static_cast<TextWorld*>(user);
    if (index >= w->rows.size()) return nullptr;
    *length = static_cast<u32>(w->rows[index].size());
    return w->rows[index].data();
  }

  TextWorld() {
    text_tables_init();
    text_cache_init();
    text_icon_record(17)->name_hash = 1;
    map[32] = map[33] = map[34] = 17;
    // The registered callback is a plain function pointer and so can capture nothing; it reaches
    // the map through this static. The initializer runs once only, hence the separate assignment
    // for a later construction.
    static TextWorld* self = this;
    self = this;
    text_key_tokens_register([] { return static_cast<const u8*>(self->map); });
    for (u32 i = 0; i < 64; ++i) {
      const std::string name = "Row_" + std::to_string(i);
      // Row 3 becomes "Press {Row_4} to go on". The row named after a multiple of three is not
      // itself one, so nesting stops after one level.
      rows.push_back(i % 3 == 0 ? "Press {Row_" + std::to_string(i + 1) + "} to go on" : "Text number " + name);
      text_symtab_set_index(text_index_table(), bench_hash(name), static_cast<u16>(i));
    }
    text_index_lookup_set(row_text, this);
    std::mt19937 random(5);
    // The fixed seed gives the same text on each run. Two of the four cases add plain words, and
    // the last piece may carry the length past 2048.
    while (long_text.size() < 2048) {
      switch (random() % 4) {
        case 0: long_text += "{Row_" + std::to_string(random() % 64) + "} "; break;
        case 1: long_text += "{0xFCE71C01} "; break;
        default: long_text += "plain words of a long help page "; break;
      }
    }
    for (u32 i = 0; i < 100; ++i) {
      // Indexes wrap at the 64 rows: entry 64 asks for Row_0 again. Half of the entries are a lone
      // row token and half are plain text followed by a key-name token.
      menu.push_back(i % 2 == 0 ? "{Row_" + std::to_string(i % 64) + "}" : "Back {0xF8AB60B2}");
    }
  }
};

TextWorld& world() {
  static TextWorld w;
  return w;
}

u32 expand_into_arena(const std::string& text) {
  u32 length = 0;
  const char* out = text_expand_tokens(&g_text_context, &length, text.data(), static_cast<u32>(text.size()),
                                       nullptr, 0, kTextExpandDepth);
  benchmark::DoNotOptimize(out);
  // Rewinding to the start of the output releases it, so each call begins at the same arena
  // position. The text is gone after this; only its length leaves the function.
  mem_up_restore(&g_arena, reinterpret_cast<u8*>(const_cast<char*>(out)));
  return length;
}

std::vector<std::string> expanded(const std::vector<std::string>& texts) {
  std::vector<std::string> out;
  for (const std::string& t : texts) {
    u32 length = 0;
    const char* e = text_expand_tokens(&g_text_context, &length, t.data(), static_cast<u32>(t.size()), nullptr, 0,
                                       kTextExpandDepth);
    // The copy must come before the rewind below, because the expanded text lives in the arena.
    out.emplace_back(e, length);
    mem_up_restore(&g_arena, reinterpret_cast<u8*>(const_cast<char*>(e)));
  }
  return out;
}

void BM_ExpandLong(benchmark::State& state) {
  const std::string& text = world().long_text;
  u64 bytes = 0;
  for (auto _ : state) bytes += expand_into_arena(text);
  // Counts output bytes, not input bytes, so the throughput compares directly with the copy floor.
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ExpandLong)->Name("BM_Expand2K/ours");

void BM_CopyLong(benchmark::State& state) {
  const std::string out = expanded({world().long_text})[0];
  std::vector<char> dst(out.size() + 1);
  for (auto _ : state) {
    // The extra byte is the string's terminating null; it is copied but left out of the byte
    // count.
    std::memcpy(dst.data(), out.data(), out.size() + 1);
    benchmark::DoNotOptimize(dst.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * out.size()));
}
BENCHMARK(BM_CopyLong)->Name("BM_Expand2K/floor");

void BM_ExpandMenu(benchmark::State& state) {
  const std::vector<std::string>& menu = world().menu;
  u64 bytes = 0;
  for (auto _ : state) {
    for (const std::string& t : menu) bytes += expand_into_arena(t);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_ExpandMenu)->Name("BM_Expand100Menu/ours");

void BM_CopyMenu(benchmark::State& state) {
  const std::vector<std::string> out = expanded(world().menu);
  // Each expanded menu text must fit here with its null, so at most 255 characters.
  char dst[256];
  u64 bytes = 0;
  for (auto _ : state) {
    for (const std::string& t : out) {
      std::memcpy(dst, t.data(), t.size() + 1);
      benchmark::DoNotOptimize(dst);
      benchmark::ClobberMemory();
      bytes += t.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_CopyMenu)->Name("BM_Expand100Menu/floor");

// 1000 keys in a table shaped like the index table (2048 buckets, 1024
// entries); finds of present keys in a shuffled order.
struct FindWorld {
  std::vector<u32> keys;
  std::unordered_map<u32, u16> map;
  // The table points at the entry array inside this same object, so a FindWorld must stay where it
  // was built; finds() keeps it in a static.
  SymbolTable table{};
  u16 buckets[2048];
  SymbolIndexEntry entries[1024];
  FindWorld() {
    table.kind = kSymbolIndex;
    table.entries = entries;
    text_symtab_create("global", &table, buckets, 2048, 1024);
    std::mt19937 random(9);
    for (u16 i = 0; i < 1000; ++i) {
      const u32 key = random();
      keys.push_back(key);
      text_symtab_set_index(&table, key, i);
      map.emplace(key, i);
    }
    // Without the shuffle both finds would walk their entries in insertion order, which favours
    // the caches.
    std::shuffle(keys.begin(), keys.end(), random);
  }
};

FindWorld& finds() {
  static FindWorld f;
  return f;
}

void BM_SymtabFind(benchmark::State& state) {
  const FindWorld& f = finds();
  for (auto _ : state) {
    i32 sum = 0;
    // Adding up the results keeps the finds from being optimised away. With distinct keys the
    // values 0 to 999 sum to 499500, well inside an i32.
    for (u32 k : f.keys) sum += text_symtab_find_index(&f.table, k);
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.keys.size()));
}
BENCHMARK(BM_SymtabFind)->Name("BM_IndexFind1000/ours");

void BM_UnorderedFind(benchmark::State& state) {
  const FindWorld& f = finds();
  for (auto _ : state) {
    i32 sum = 0;
    for (u32 k : f.keys) {
      const auto it = f.map.find(k);
      sum += it != f.map.end() ? it->second : -1;
    }
    benchmark::DoNotOptimize(sum);
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * f.keys.size()));
}
BENCHMARK(BM_UnorderedFind)->Name("BM_IndexFind1000/peer");

// The demo's string resource, written from the authored table as the
// generator writes it for the archive.
struct StringsWorld {
  adbw::Bytes resource;

  StringsWorld() {
    std::ifstream in(std::string(ZORVANE_SOURCE_ROOT) + "/game/content/strings.table", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto table = std::make_unique<strw::Table>();
    std::vector<strw::Problem> problems;
    strw::table_parse(text.str(), table.get(), &problems);
    resource = strw::emit_resource(*table);
    // Tables that TextWorld has already filled are kept; they are set up here only when this world
    // comes first.
    if (g_text_tables[1].capacity == 0) text_tables_init();
  }
};

StringsWorld& strings_world() {
  static StringsWorld w;
  return w;
}

// Once per level link: the rows and index carved, the 601 pairs sorted,
// the resource loaded, the names registered.
void BM_StringsBuild(benchmark::State& state) {
  StringsWorld& w = strings_world();
  const StringResource r{w.resource.data(), static_cast<u32>(w.resource.size()), 0};
  // Taken before the first build so that the lookup and its user pointer can be reinstated after
  // the loop.
  const TextIndexLookup lookup = g_text_context.index_text;
  void* user = g_text_context.index_user;
  for (auto _ : state) {
    u8* mark = mem_up_mark(&g_arena);
    benchmark::DoNotOptimize(text_strings_build_from(&r, 1, 0));
    mem_up_restore(&g_arena, mark);
  }
  // The last build's rows were in arena memory that has been rewound, so the global table must not
  // keep pointing at them.
  g_string_table = StringTable{};
  text_index_lookup_set(lookup, user);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStringBuiltinRows));
}
BENCHMARK(BM_StringsBuild)->Name("BM_StringTableBuild601/ours");

// The plain build: the rows in a vector, the built-in names and then the
// resource's rows found through a hash map, each text's end found by
// strlen, the resource checked whole first as ours checks it, and the row
// names entered into a second map (the token names).
constexpr u32 kPlainStringHeader = 24;
// Text offsets count from byte 28, while the name hashes start at byte 24. With 10 names the
// hashes fill bytes 24 to 63, and a column offset of 36 lands on byte 64, just after them.
constexpr u32 kPlainStringTextBase = 28;

struct PlainStrings {
  std::vector<StringRow> rows;
  u32 row_count = 0;
  std::unordered_map<u32, u16> index;
  std::unordered_map<u32, u16> tokens;
};

bool plain_strings_build(const StringResource& r, PlainStrings* t) {
  // Assigning and clearing lets a reused PlainStrings keep its row storage between builds while
  // dropping the old contents.
  t->rows.assign(kStringRows, StringRow{});
  t->index.clear();
  t->tokens.clear();
  for (u32 row = 0; row < kStringBuiltinRows; ++row) {
    t->rows[row].hash = kStringBuiltinHashes[row];
    // emplace keeps the first row for a repeated hash.
    t->index.emplace(kStringBuiltinHashes[row], static_cast<u16>(row));
  }
  t->row_count = kStringBuiltinRows;
  if (r.bytes < kPlainStringHeader) return false;
  u32 n = 0;
  std::memcpy(&n, r.data, 4);
  // Dividing the space left avoids overflow in 4 * n. A resource of 124 bytes has room for (124 -
  // 24) / 4 = 25 names. The size check above keeps the subtraction from wrapping.
  if (n > (r.bytes - kPlainStringHeader) / 4) return false;
  const char* columns[kStringColumns];
  const char* end = reinterpret_cast<const char*>(r.data + r.bytes);
  for (u32 c = 0; c < kStringColumns; ++c) {
    u32 offset = 0;
    std::memcpy(&offset, r.data + 4 + 4 * c, 4);
    columns[c] = nullptr;
    if (offset == kStringColumnAbsent) continue;
    // The sum is made in 64 bits: in 32 bits an offset of 0xFFFFFFF0 would wrap to 12 and pass.
    if (u64{kPlainStringTextBase} + offset > r.bytes) return false;
    const char* p = reinterpret_cast<const char*>(r.data + kPlainStringTextBase + offset);
    columns[c] = p;
    for (u32 i = 0; i < n; ++i) {
      // Bounded by the end of the resource. Once each of the n texts is known to have its null,
      // the strlen walk below cannot run past the end. When p has reached the end the length is
      // zero and the build fails.
      const void* nul = std::memchr(p, 0, static_cast<size_t>(end - p));
      if (nul == nullptr) return false;
      p = static_cast<const char*>(nul) + 1;
    }
  }
  for (u32 i = 0; i < n; ++i) {
    u32 hash = 0;
    std::memcpy(&hash, r.data + kPlainStringHeader + 4 * i, 4);
    const auto found = t->index.find(hash);
    // kStringRows means no row: a new name that arrives when the table is full keeps this value
    // and is dropped.
    u32 row = kStringRows;
    if (found != t->index.end()) {
      row = found->second;
    } else if (t->row_count < kStringRows) {
      row = t->row_count++;
      t->index.emplace(hash, static_cast<u16>(row));
    }
    StringRow* target = row < kStringRows ? &t->rows[row] : nullptr;
    if (target != nullptr) target->hash = hash;
    for (u32 c = 0; c < kStringColumns; ++c) {
      // The row points into the resource instead of copying, so the resource must outlive the
      // table. A repeated name lands on its earlier row and replaces its texts.
      if (target != nullptr) target->text[c] = columns[c];
      // Columns advance even for a dropped name; otherwise the following names would be given the
      // wrong texts.
      if (columns[c] != nullptr) columns[c] += std::strlen(columns[c]) + 1;
    }
  }
  // Row 0 gets no token name. Assignment lets a later row win a repeated hash, unlike the emplace
  // used for the index.
  for (u32 row = 1; row < t->row_count; ++row) t->tokens[t->rows[row].hash] = static_cast<u16>(row);
  return true;
}

void BM_StringsBuildPlain(benchmark::State& state) {
  StringsWorld& w = strings_world();
  const StringResource r{w.resource.data(), static_cast<u32>(w.resource.size()), 0};
  PlainStrings plain;
  bool same = plain_strings_build(r, &plain);
  {
    // Ours's rows, the same texts and names, or the two do not do one job.
    const TextIndexLookup lookup = g_text_context.index_text;
    void* user = g_text_context.index_user;
    u8* mark = mem_up_mark(&g_arena);
    // Short-circuiting skips our build when the plain one failed, and the row comparison when the
    // counts differ.
    same = same && text_strings_build_from(&r, 1, 0) && g_string_table.row_count == plain.row_count;
    for (u32 row = 0; same && row < plain.row_count; ++row) {
      const StringRow& a = g_string_table.rows[row];
      const StringRow& b = plain.rows[row];
      same = a.hash == b.hash && std::equal(a.text, a.text + kStringColumns, b.text);
    }
    // Rewound only after the comparison, which reads our rows out of the arena.
    mem_up_restore(&g_arena, mark);
    g_string_table = StringTable{};
    text_index_lookup_set(lookup, user);
  }
  if (!same) {
    state.SkipWithError("the plain build's rows differ from ours's");
    return;
  }
  for (auto _ : state) {
    // The same object is filled again on each pass, so the row vector's allocation is paid before
    // timing.
    benchmark::DoNotOptimize(plain_strings_build(r, &plain));
    benchmark::DoNotOptimize(plain.rows.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kStringBuiltinRows));
}
BENCHMARK(BM_StringsBuildPlain)->Name("BM_StringTableBuild601/peer");

}  // namespace
