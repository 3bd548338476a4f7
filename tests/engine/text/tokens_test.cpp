// Symbol tables, token expansion at the arena cursor, and the key-name
// tokens.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/name_hash.h"
#include "engine/text/icons.h"
#include "engine/text/text.h"
#include "engine/text/tokens.h"

namespace {

// Rows, arguments and callbacks in these tests get their keys here, with the hash that expansion
// must apply to a name between braces. If the two differed, tokens would stay as written.
u32 hash_of(const std::string& s) { return core_name_hash(s.data(), s.size()); }

// ---- Symbol tables ---------------------------------------------------------------------------

struct CallTable {
  // The table points into the two arrays beside it, so a copied CallTable would still use the
  // storage of the first one.
  SymbolTable table{};
  u16 buckets[4];
  SymbolCallbackEntry entries[3];
  CallTable() {
    table.kind = kSymbolCallbacks;
    table.entries = entries;
    // Four buckets give a mask of 3, and the low two bits of a key pick its bucket. There is one
    // entry fewer than buckets, so a table can fill up while three chains are still empty.
    text_symtab_create("call", &table, buckets, 4, 3);
  }
};

// These two callbacks announce and write an empty text. The table tests tell registrations apart
// by the user number, the last argument of the insert.
u32 no_length(u32, u32) { return 0; }
u32 no_write(char* out, u32, u32, u32) {
  out[0] = '\0';
  return 0;
}

TEST(SymbolTables, ChainsAppendAtTheTailTakingFreeEntriesInArrayOrder) {
  CallTable t;
  EXPECT_STREQ(t.table.name, "call");
  EXPECT_EQ(t.table.name_length, 4);
  EXPECT_EQ(t.table.mask, 3);
  // Keys 1, 5 and 9 share bucket 1.
  EXPECT_FALSE(text_symtab_insert(&t.table, 5, nullptr, no_length, no_write, 50));
  // Key 5 went in first and took entry 0, so key 1 takes entry 1 although it is the smaller:
  // chains follow the order of insertion and are not sorted.
  EXPECT_FALSE(text_symtab_insert(&t.table, 1, nullptr, no_length, no_write, 10));
  EXPECT_EQ(t.buckets[1], 0) << "the first key heads its chain";
  EXPECT_EQ(t.entries[0].next, &t.entries[1]) << "the second is appended";
  EXPECT_EQ(t.entries[1].key, 1u);
  // Registering a key again replaces its triple in place.
  TextTokenCallbacks previous{};
  // Insert returns true when the key was already there, and the old triple goes to previous. A
  // null previous, as in the other calls, means the caller doesn't want it.
  EXPECT_TRUE(text_symtab_insert(&t.table, 5, &previous, no_length, no_write, 51));
  EXPECT_EQ(previous.user, 50u);
  EXPECT_EQ(text_symtab_find_callbacks(&t.table, 5)->user, 51u);
  // Replacing takes no entry, so two keys after three inserts still count as two.
  EXPECT_EQ(t.table.used, 2);
  // The third entry fills the table; a fourth key is refused and counted,
  // and nothing registered is lost.
  EXPECT_FALSE(text_symtab_insert(&t.table, 9, nullptr, no_length, no_write, 90));
  EXPECT_EQ(t.entries[1].next, &t.entries[2]);
  // 13 & 3 is 1, the same full chain. False is the answer for a new key and for a refused one
  // alike, so the refused count is what tells them apart.
  EXPECT_FALSE(text_symtab_insert(&t.table, 13, nullptr, no_length, no_write, 130));
  EXPECT_EQ(t.table.refused, 1u);
  EXPECT_EQ(text_symtab_find_callbacks(&t.table, 13), nullptr);
  for (u32 key : {1u, 5u, 9u}) EXPECT_NE(text_symtab_find_callbacks(&t.table, key), nullptr) << key;
  EXPECT_TRUE(text_symtab_insert(&t.table, 9, nullptr, no_length, no_write, 91)) << "a full table still replaces";
  // A reset empties it.
  text_symtab_reset(&t.table);
  EXPECT_EQ(text_symtab_find_callbacks(&t.table, 1), nullptr);
  EXPECT_FALSE(text_symtab_insert(&t.table, 2, nullptr, no_length, no_write, 20));
  // Key 2 lands in bucket 2 and gets entry 0 again, which key 5 held before the reset.
  EXPECT_EQ(t.buckets[2], 0) << "the free list starts again at the first entry";
}

TEST(SymbolTables, IndexTableReturnsThePreviousIndex) {
  SymbolTable table{};
  u16 buckets[2];
  SymbolIndexEntry entries[2];
  table.kind = kSymbolIndex;
  table.entries = entries;
  // Two buckets give a mask of 1, so the even keys 4, 6 and 8 share bucket 0.
  text_symtab_create("global", &table, buckets, 2, 2);
  // -1 means that the key had no index before.
  EXPECT_EQ(text_symtab_set_index(&table, 4, 40), -1);
  EXPECT_EQ(text_symtab_set_index(&table, 6, 60), -1);
  // Index entries are linked by their number in the array, while the callback entries above are
  // linked by pointer.
  EXPECT_EQ(entries[0].next, 1) << "6 follows 4 in bucket 0";
  EXPECT_EQ(text_symtab_set_index(&table, 4, 41), 40);
  EXPECT_EQ(text_symtab_find_index(&table, 4), 41);
  EXPECT_EQ(text_symtab_find_index(&table, 6), 60);
  EXPECT_EQ(text_symtab_find_index(&table, 8), -1);
  // Both entries are taken, so key 8 is refused. The result is -1 as for a new key, and the
  // refused count makes the difference visible.
  EXPECT_EQ(text_symtab_set_index(&table, 8, 80), -1);
  EXPECT_EQ(table.refused, 1u);
  EXPECT_EQ(text_symtab_find_index(&table, 8), -1);
  u32 length = 0;
  EXPECT_EQ(text_symtab_find_string(&table, 4, &length), nullptr) << "a kind-2 table holds no strings";
}

// ---- Expansion -------------------------------------------------------------------------------

// A context shaped like the system's: "global" kind 0 (empty), "global"
// kind 2 over a list of rows, "call" kind 1.
struct Rows {
  std::vector<std::string> texts;
  // The context carries this as a plain function pointer, hence static, with the Rows object
  // passed as user. The pointer returned is into the string itself, so a row must not change while
  // an expansion reads it.
  static const char* lookup(u32* length, u32 index, void* user) {
    auto* self = static_cast<Rows*>(user);
    // An index past the list gives null and leaves length unwritten.
    if (index >= self->texts.size()) return nullptr;
    *length = static_cast<u32>(self->texts[index].size());
    return self->texts[index].data();
  }
};

class ExpandTest : public testing::Test {
 protected:
  void SetUp() override {
    // The mark is taken before anything else, so that TearDown gives back whatever the test left
    // in the arena.
    mark_ = mem_up_mark(&g_arena);
    const u16 caps[3] = {16, 256, 16};
    const u8 kinds[3] = {kSymbolString, kSymbolIndex, kSymbolCallbacks};
    // Two tables are called "global". A scoped name goes to the first one with that name, which is
    // empty here, so rows are reached by unscoped names.
    const char* names[3] = {"global", "global", "call"};
    void* entries[3] = {strings_, index_, calls_};
    for (u32 i = 0; i < 3; ++i) {
      tables_[i].kind = kinds[i];
      tables_[i].entries = entries[i];
      text_symtab_create(names[i], &tables_[i], buckets_[i], 64, caps[i]);
    }
    // With the three tables as defaults, an unscoped name is looked up in them and the arguments
    // are reached by number or through "arg:". The context points at the fixture's own tables, so
    // a test may change them after SetUp.
    context_ = TokenContext{tables_, 3, 3, 3, "arg", Rows::lookup, &rows_};
  }
  void TearDown() override { mem_up_restore(&g_arena, mark_); }

  void row(const std::string& name, const std::string& text) { row_key(hash_of(name), text); }
  // A key that already has a row keeps its index and gets a new text. The random test depends on
  // this: it sets four names 300 times, and the index table has 256 entries.
  void row_key(u32 key, const std::string& text) {
    const i32 old = text_symtab_find_index(&tables_[1], key);
    if (old >= 0) {
      rows_.texts[static_cast<size_t>(old)] = text;
      return;
    }
    // The index is the size of the list before the push, which is the place the new text is about
    // to take. Pushing first would make it one too high.
    text_symtab_set_index(&tables_[1], key, static_cast<u16>(rows_.texts.size()));
    rows_.texts.push_back(text);
  }

  // Expands at the cursor and checks that measure, write and the result
  // agree and that the cursor ends just past the NUL.
  std::string expand(const std::string& text, const std::vector<TokenArg>& args = {}, u32 depth = 4) {
    const TokenArg* a = args.empty() ? nullptr : args.data();
    const u32 n = static_cast<u32>(args.size());
    const u32 measured = text_expand_measure(&context_, text.data(), static_cast<u32>(text.size()), a, n, depth);
    // One byte more than measured, for the NUL. The '#' filling makes bytes that the write skipped
    // show up in the comparison below.
    std::vector<char> written(measured + 1, '#');
    const u32 wrote =
        text_expand_write(&context_, written.data(), text.data(), static_cast<u32>(text.size()), a, n, depth);
    u32 length = 0;
    // This third pass does the same work at the arena cursor, so its text and length must match
    // those of the separate measure and write.
    const char* out = text_expand_tokens(&context_, &length, text.data(), static_cast<u32>(text.size()), a, n, depth);
    EXPECT_NE(out, nullptr);
    // EXPECT lets the function go on, so a null result has to leave here before it is read.
    if (out == nullptr) return "(none)";
    EXPECT_EQ(measured, wrote) << text;
    EXPECT_EQ(length, wrote) << text;
    EXPECT_EQ(std::string(written.data(), wrote), std::string(out, length)) << text;
    EXPECT_EQ(out[length], '\0');
    // The result takes exactly length + 1 bytes of the arena. Text of 5 bytes moves the cursor by
    // 6.
    EXPECT_EQ(mem_up_mark(&g_arena), reinterpret_cast<const u8*>(out) + length + 1) << text;
    // The text is copied out first, because the restore on the next line hands its bytes back to
    // the arena.
    std::string result(out, length);
    // Going back to the start of the result puts the cursor where it was before the call, so many
    // expansions in one test don't use up the arena.
    mem_up_restore(&g_arena, reinterpret_cast<u8*>(const_cast<char*>(out)));
    return result;
  }

  u8* mark_ = nullptr;
  SymbolTable tables_[3] = {};
  u16 buckets_[3][64];
  SymbolStringEntry strings_[16];
  SymbolIndexEntry index_[256];
  SymbolCallbackEntry calls_[16];
  Rows rows_;
  TokenContext context_{};
};

// The name survives just as its hash, while the text is passed on by pointer and must outlive the
// argument. The tests use literals.
TokenArg arg(const char* name, const char* text) {
  return TokenArg{hash_of(name), text, static_cast<u32>(std::strlen(text))};
}

// A callback token whose text holds braces: it is never expanded again.
u32 braces_length(u32, u32) { return 6; }
// The copy of 7 bytes takes the NUL along with the 6 announced characters.
u32 braces_write(char* out, u32, u32, u32) {
  std::memcpy(out, "{Name}", 7);
  return 6;
}
// One that writes past what it announced (3 of 6 bytes are kept).
u32 greedy_length(u32, u32) { return 3; }
u32 greedy_write(char* out, u32 room, u32, u32) {
  // The room includes the NUL. With a room of 4, n is 3: "abc" and a NUL are written, yet the
  // return value still claims 6, and the expansion must not trust it.
  const u32 n = room - 1 < 6 ? room - 1 : 6;
  std::memcpy(out, "abcdef", n);
  out[n] = '\0';
  return 6;
}

TEST_F(ExpandTest, TheGrammarCaseByCase) {
  row("Name", "table");
  // "0x" without digits and "0xZZ" are no hex keys, so such tokens are hashed like ordinary names
  // and find these rows.
  row("0x", "hashed 0x");
  row("0xZZ", "hashed 0xZZ");
  // This key is given as a number, and no name is hashed for it. The tokens that spell it in hex
  // reach it in either letter case.
  row_key(0xFCE71C01u, "by hex");
  // Each row from L1 to L5 names the next. At depth 4, L1 to L5 are replaced, but the text of L5
  // is no longer scanned, so its {L6} stays in the output.
  row("L1", "1{L2}");
  row("L2", "2{L3}");
  row("L3", "3{L4}");
  row("L4", "4{L5}");
  row("L5", "5{L6}");
  row("L6", "6");
  text_symtab_insert(&tables_[2], hash_of("Braces"), nullptr, braces_length, braces_write, 0);
  text_symtab_insert(&tables_[2], hash_of("Greedy"), nullptr, greedy_length, greedy_write, 0);
  // The order counts: {3} picks the fourth argument and {arg:1} the second. The fourth is also
  // called Name, like a row, so the cases show which of the two wins.
  const std::vector<TokenArg> four = {arg("a", "zero"), arg("b", "one"), arg("c", "two"), arg("Name", "arg")};
  struct Case {
    const char* text;
    bool four_args;
    const char* expanded;
  };
  const Case cases[] = {
      {"{{A}}", false, "{A}"},
      {"a}b", false, "a}b"},
      {"ab{", false, "ab{"},
      {"x{Name", false, "x{Name"},
      {"{Missing_Name}", false, "{Missing_Name}"},
      {"{3}", false, "{3}"},
      {"{3}", true, "arg"},
      {"{0x}", false, "hashed 0x"},
      {"{0xZZ}", false, "hashed 0xZZ"},
      {"{0xfce71c01}", false, "by hex"},
      {"{0XFCE71C01}", false, "by hex"},
      {"{Name}", true, "table"},
      {"{:Name}", false, "table"},
      {"{arg:Name}", true, "arg"},
      {"{arg:Name}", false, "{arg:Name}"},
      {"{arg:1}", true, "one"},
      {"{global:Name}", false, "{global:Name}"},  // the first "global" is the empty kind-0 table
      {"{a:b:c}", false, "{a:b:c}"},
      {"{}", false, "{}"},
      {"{x:}", false, "{x:}"},
      {"<{L1}>", false, "<12345{L6}>"},  // four levels expanded; the fifth copied as written
      {"{Braces}", false, "{Name}"},
      {"[{Greedy}]", false, "[abc]"},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    // Besides the expected text, expand checks measure, write and the cursor for each case.
    EXPECT_EQ(expand(c.text, c.four_args ? four : std::vector<TokenArg>{}), c.expanded) << c.text;
  }
}

TEST_F(ExpandTest, WithoutDefaultTablesUnscopedNamesSearchTheArguments) {
  row("Name", "table");
  // With no default table an unscoped name falls to the arguments. A scoped one still finds its
  // table by name, but that is the empty "global", so the token is copied as written.
  context_.default_count = 0;
  EXPECT_EQ(expand("{Name}", {arg("Name", "arg")}), "arg");
  EXPECT_EQ(expand("{global:Name}"), "{global:Name}");
  context_.default_count = 3;
  // The search goes on to the next table, where the row is found.
  tables_[0].kind = 7;  // an unknown kind is passed over
  EXPECT_EQ(expand("{Name}"), "table");
}

// Random rows that name each other, random texts: measure, write and the
// result agree for every one, and the cursor ends past the NUL.
TEST_F(ExpandTest, RandomTablesAndTextsAgree) {
  // The seed is fixed, so a failing round comes back on the next run.
  std::mt19937 random(1234);
  // "0x41" reads as a hex key, "7" as the number of an argument that isn't there, and the empty
  // name makes {}.
  const std::vector<std::string> names = {"A", "B", "C", "D", "E", "0x41", "7", ""};
  const std::vector<std::string> pieces = {"{", "}", "{{", "}}", "x", ":", "arg:", "global:", "call:", "0x", "1"};
  auto text = [&](u32 max_pieces) {
    std::string t;
    // The count stays below max_pieces: rows get 0 to 5 pieces and the expanded text 0 to 11.
    const u32 n = random() % max_pieces;
    for (u32 i = 0; i < n; ++i) {
      switch (random() % 3) {
        case 0: t += pieces[random() % pieces.size()]; break;
        case 1: t += "{" + names[random() % names.size()] + "}"; break;
        default:
          t += 'w';
          t += std::to_string(random() % 100);
          break;
      }
    }
    return t;
  };
  text_symtab_insert(&tables_[2], hash_of("E"), nullptr, braces_length, braces_write, 0);
  for (int round = 0; round < 300; ++round) {
    // Rows can name each other or themselves, so nothing but the depth ends a loop of rows.
    for (const char* n : {"A", "B", "C", "D"}) row(n, text(6));
    const std::vector<TokenArg> args = {arg("A", "argA{B}"), arg("x", "{C}")};
    const std::string t = text(12);
    // The returned text is dropped, as the checks inside expand are the test. Depth runs from 0 to
    // 5.
    expand(t, args, static_cast<u32>(random() % 6));
  }
}

// An expansion never passes the cap: a replacement that would take it
// further is copied as written and counted, and the rest still shows.
TEST_F(ExpandTest, TheCapCopiesAReplacementAsWritten) {
  row("K", std::string(1000, 'k'));
  std::string big;
  for (int i = 0; i < 70; ++i) big += "{K}";
  row("Big", big);
  // The counters are global and keep running across tests, so the checks compare against this
  // copy.
  const TextExpandCounts before = g_text_expand_counts;
  u32 length = 0;
  const std::string text = "<{Big}>";
  const char* out = text_expand_tokens(&context_, &length, text.data(), static_cast<u32>(text.size()), nullptr, 0, 4);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, length), "<{Big}>") << "70,000 bytes would pass the cap";
  // {Big} itself is within the allowed depth, but its text would be too long. It is left whole as
  // a token and not filled up to the cap.
  EXPECT_EQ(g_text_expand_counts.cut, before.cut + 1);
  mem_up_restore(&g_arena, reinterpret_cast<u8*>(const_cast<char*>(out)));
  // Seventy tokens at the top level: the first 65 fit, the rest stay.
  out = text_expand_tokens(&context_, &length, big.data(), static_cast<u32>(big.size()), nullptr, 0, 4);
  ASSERT_NE(out, nullptr);
  EXPECT_LT(length, kTextExpandCap);
  EXPECT_EQ(std::string(out, 65000), std::string(65000, 'k'));
  // What remains is five tokens of 3 characters, so the length is 65,000 + 15 = 65,015.
  EXPECT_EQ(std::string(out + 65000, length - 65000), std::string(big.begin() + 65 * 3, big.end()));
  // The second expansion adds one to the count, although five tokens stayed as written.
  EXPECT_EQ(g_text_expand_counts.cut, before.cut + 2);
  EXPECT_EQ(g_text_expand_counts.expansions, before.expansions + 2);
  mem_up_restore(&g_arena, reinterpret_cast<u8*>(const_cast<char*>(out)));
}

// With the arena nearly full the text itself still comes out; a
// replacement that does not fit is copied as written.
TEST_F(ExpandTest, AReplacementTheArenaCannotHoldIsCopiedAsWritten) {
  row("K", std::string(200, 'k'));
  const size_t free_bytes = mem_arena_free_bytes(&g_arena);
  // This leaves 64 bytes: enough for "a{K}b" and its NUL, too few for 200 times 'k'. The alignment
  // of 1 keeps padding from changing that number. TearDown gives the block back.
  ASSERT_NE(mem_up_try(&g_arena, free_bytes - 64, 1), nullptr);
  u32 length = 0;
  const std::string text = "a{K}b";
  const char* out = text_expand_tokens(&context_, &length, text.data(), static_cast<u32>(text.size()), nullptr, 0, 4);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(std::string(out, length), "a{K}b");
  mem_up_restore(&g_arena, reinterpret_cast<u8*>(const_cast<char*>(out)));
  const std::string huge(100, 'x');  // not even the text fits
  EXPECT_EQ(text_expand_tokens(&context_, &length, huge.data(), 100, nullptr, 0, 4), nullptr);
  // A failed expansion also clears the length, which still held 5 from the call before.
  EXPECT_EQ(length, 0u);
}

// ---- The system's tables and the key-name tokens ---------------------------------------------

u8 g_map[36];
// What key_map returns. A test sets it to null to play a missing device.
const u8* g_map_answer = nullptr;
const u8* key_map() { return g_map_answer; }

class KeyTokenTest : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    // The tables come first, since registering the key tokens below puts them into the call table.
    text_tables_init();
    text_cache_init();
    text_icon_record(17)->name_hash = 0x1234;
    std::memset(g_map, 0, sizeof(g_map));
    g_map_answer = g_map;
    text_key_tokens_register(key_map);
  }
  // This undoes SetUp backwards, and the arena goes last because it releases what was taken since
  // the mark.
  void TearDown() override {
    text_cache_reset();
    text_tables_shutdown();
    mem_up_restore(&g_arena, mark_);
  }
  // Expands through the global context with depth 4 and no arguments, and copies the text before
  // its arena bytes are given back.
  static std::string expand(const std::string& text) {
    u32 length = 0;
    const char* out =
        text_expand_tokens(&g_text_context, &length, text.data(), static_cast<u32>(text.size()), nullptr, 0, 4);
    std::string r(out, length);
    mem_up_restore(&g_arena, reinterpret_cast<u8*>(const_cast<char*>(out)));
    return r;
  }
  u8* mark_ = nullptr;
};

TEST_F(KeyTokenTest, TheSystemTablesAreMadeInOrder) {
  EXPECT_EQ(g_text_context.table_count, 3);
  EXPECT_EQ(g_text_context.default_count, 3);
  EXPECT_STREQ(g_text_context.scope, "arg");
  const u8 kinds[3] = {kSymbolString, kSymbolIndex, kSymbolCallbacks};
  const u16 capacities[3] = {1024, 1024, 256};
  // Each table has two buckets per entry: 2048 for 1024 entries and 512 for 256.
  const u16 masks[3] = {2047, 2047, 511};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(g_text_tables[i].kind, kinds[i]);
    EXPECT_EQ(g_text_tables[i].capacity, capacities[i]);
    EXPECT_EQ(g_text_tables[i].mask, masks[i]);
  }
  EXPECT_STREQ(text_call_table()->name, "call");
  EXPECT_EQ(text_call_table()->used, 3) << "the three key-name tokens";
  EXPECT_EQ(expand("{Anything}"), "{Anything}") << "no index has a text until the string table";
}

TEST_F(KeyTokenTest, KeyTokensShowTheMapsIcons) {
  struct Case {
    u8 entry32, entry33, entry34;
    bool device;
    const char* expanded;
  };
  const Case cases[] = {
      {17, 17, 17, true, "<icon=#17>|<icon=#17>|<icon=#17>"},
      {17, 0, 201, true, "<icon=#17>||"},  // code 0, and a code no icon has
      {17, 17, 17, false, "||"},           // no device
  };
  for (const Case& c : cases) {
    g_map[32] = c.entry32;
    g_map[33] = c.entry33;
    g_map[34] = c.entry34;
    // The callback was registered once in SetUp. Changing the map and the answer here takes effect
    // because they are read at each expansion.
    g_map_answer = c.device ? g_map : nullptr;
    // A token without an icon still counts as found: it gives an empty text and is not copied as
    // written, so just the bars remain.
    EXPECT_EQ(expand("{0xFCE71C01}|{0xf8ab60b2}|{0xF8AB60B8}"), c.expanded);
  }
  char markup[kTextIconMarkupBytes];
  // The largest u32 makes the longest markup: 6 characters up to the equals sign, the '#', ten
  // digits and the closing bracket are 18, and the buffer also needs the NUL.
  EXPECT_EQ(text_key_icon_markup(4294967295u, markup), 18u);
  EXPECT_STREQ(markup, "<icon=#4294967295>");
}

}  // namespace
