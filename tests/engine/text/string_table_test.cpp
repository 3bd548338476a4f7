// The localized string table: columns, loads, refusals, the fallback, the
// missing-glyph filter and the checked row formatter.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/core/name_hash.h"
#include "engine/text/fonts.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/row_format.h"
#include "engine/text/text.h"
#include "engine/text/tokens.h"
#include "tests/engine/text/font_fixture.h"
#include "tools/database/adb_strings.h"

namespace {

u32 name(const char* n) { return core_name_hash_cstr(n); }

// A string resource: per row a hash and up to five column texts; a column
// given for no row is absent (0xFFFFFFFF).
struct StringsBlob {
  struct Row {
    u32 hash;
    std::optional<std::string> text[kStringColumns];
  };
  std::vector<Row> rows;
  bool present[kStringColumns] = {true, false, false, false, false};

  StringsBlob& row(u32 hash, const char* english, const char* french = nullptr) {
    Row r{hash, {}};
    r.text[0] = english;
    if (french != nullptr) {
      r.text[1] = french;
      present[1] = true;
    }
    rows.push_back(r);
    return *this;
  }
  // Through the database writer's string-resource builder.
  std::vector<u8> bytes() const {
    std::vector<adbw::StringRowTexts> out;
    u32 columns = 0;
    for (u32 c = 0; c < kStringColumns; ++c) columns |= present[c] ? 1u << c : 0u;
    for (const Row& r : rows) {
      adbw::StringRowTexts t;
      t.hash = r.hash;
      for (u32 c = 0; c < kStringColumns; ++c) t.text[c] = r.text[c];
      out.push_back(t);
    }
    return adbw::string_resource(out, columns);
  }
};

class StringTableTest : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    text_tables_init();
  }
  void TearDown() override {
    text_index_lookup_set(nullptr, nullptr);
    g_string_table = StringTable{};
    mem_up_restore(&g_arena, mark_);
  }
  bool build(const std::vector<std::vector<u8>>& blobs, i32 language = 0) {
    blobs_ = blobs;
    std::vector<StringResource> list;
    for (u32 i = 0; i < blobs_.size(); ++i) {
      list.push_back(StringResource{blobs_[i].data(), static_cast<u32>(blobs_[i].size()), i});
    }
    return text_strings_build_from(list.data(), static_cast<u32>(list.size()), language);
  }
  std::string expand(const char* text) {
    u32 length = 0;
    const char* out = text_expand_tokens(&g_text_context, &length, text, static_cast<u32>(std::strlen(text)), nullptr,
                                         0, kTextExpandDepth);
    std::string s(out, length);
    mem_up_restore(&g_arena, reinterpret_cast<u8*>(const_cast<char*>(out)));
    return s;
  }
  std::vector<std::vector<u8>> blobs_;
  u8* mark_ = nullptr;
};

// The storefront's language position chooses the column; unlisted
// languages read English.
TEST_F(StringTableTest, TheLanguageChoosesTheColumn) {
  struct Case {
    i32 position;
    u8 column;
  };
  const Case cases[] = {{0, 0}, {2, 1}, {3, 4}, {4, 3}, {5, 2}, {1, 0}, {6, 0}, {15, 0}, {-1, 0}, {16, 0}};
  for (const Case& c : cases) {
    ASSERT_TRUE(build({}, c.position));
    EXPECT_EQ(g_string_table.startup_column, c.column) << c.position;
    EXPECT_EQ(g_string_table.current_column, c.column) << c.position;
    text_strings_report();
  }
  EXPECT_STREQ(kStringLanguageNames[3], "spanish");
  StringsBlob b;
  b.row(kStringBuiltinHashes[5], "Five", "Cinq");
  b.present[4] = true;
  b.rows[0].text[4] = "Cinco";
  ASSERT_TRUE(build({b.bytes()}, 3));
  EXPECT_STREQ(text_string_get(5), "Cinco");
  ASSERT_TRUE(build({b.bytes()}, 1));  // japanese
  EXPECT_STREQ(text_string_get(5), "Five");
}

// A later resource overrides row by row and column by column; an absent
// column clears what an earlier one gave; new names take rows 601 up.
TEST_F(StringTableTest, LaterResourcesOverrideRowsAndColumns) {
  StringsBlob first;
  first.row(kStringBuiltinHashes[1], "One", "Un").row(kStringBuiltinHashes[2], "Two", "Deux");
  StringsBlob second;  // English only: French is absent
  second.row(kStringBuiltinHashes[2], "Second").row(name("Fresh_A"), "A").row(name("Fresh_B"), "B");
  ASSERT_TRUE(build({first.bytes(), second.bytes()}, 2));
  EXPECT_STREQ(text_string_get(1), "Un");
  EXPECT_STREQ(text_string_get(2), "Second");  // no French any more: English shows
  EXPECT_EQ(g_string_table.rows[2].text[1], nullptr);
  EXPECT_EQ(g_string_table.row_count, 603);
  EXPECT_EQ(g_string_table.added, 2u);
  EXPECT_EQ(g_string_table.rows[601].hash, name("Fresh_A"));
  EXPECT_EQ(g_string_table.rows[602].hash, name("Fresh_B"));
  EXPECT_EQ(expand("[{Fresh_B}] [{Advice_KeepGoing}] [{Nobody}]"), "[B] [Un] [{Nobody}]");
  for (u32 i = 1; i < g_string_table.row_count; ++i) {
    EXPECT_LE(g_string_table.index[i - 1].hash, g_string_table.index[i].hash);
  }
  // The current column for one drawing, then back.
  text_string_column_set(0);
  EXPECT_STREQ(text_string_get(1), "One");
  text_string_column_restore();
  EXPECT_STREQ(text_string_get(1), "Un");
}

// A name new to the table twice in one load gets two rows (the search
// covers only the pairs sorted before the load); the later one is kept by
// the token table. A later load finds it.
TEST_F(StringTableTest, ANewNameTwiceInOneLoadTakesTwoRows) {
  StringsBlob b;
  b.row(name("Twice"), "first").row(name("Twice"), "second");
  StringsBlob later;
  later.row(name("Twice"), "third");
  ASSERT_TRUE(build({b.bytes()}));
  EXPECT_EQ(g_string_table.row_count, 603);
  EXPECT_EQ(expand("{Twice}"), "second");
  ASSERT_TRUE(build({b.bytes(), later.bytes()}));
  EXPECT_EQ(g_string_table.row_count, 603);
}

// A damaged resource reads as a changed name: a name the game's table does
// not know takes a new row, named on a line (the row it should have filled
// keeps no text; built-in rows without a text are usual, and not named).
TEST_F(StringTableTest, ANameTheTableDoesNotKnowIsNamed) {
  StringsBlob b;
  b.row(kStringBuiltinHashes[6], "six").row(kStringBuiltinHashes[7] ^ 0x00010000u, "seven");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(build({b.bytes()}));
  const std::string err = testing::internal::GetCapturedStderr();
  char brings[160];
  std::snprintf(brings, sizeof(brings),
                "zorvane: strings: string resource 0 brings name 0x%08X, not a row of the game's table; added as row %u\n",
                kStringBuiltinHashes[7] ^ 0x00010000u, kStringBuiltinRows);
  EXPECT_NE(err.find(brings), std::string::npos) << err;
  EXPECT_EQ(g_string_table.added, 1u);
  EXPECT_STREQ(text_string_get(7), "");
}

// Beyond 64 new names the rest are dropped and their tokens stay visible.
TEST_F(StringTableTest, NamesBeyondTheNewRowsAreDropped) {
  StringsBlob b;
  std::vector<std::string> names;
  for (u32 i = 0; i < kStringNewRows + 1; ++i) names.push_back("New_" + std::to_string(i));
  for (const std::string& n : names) b.row(name(n.c_str()), n.c_str());
  ASSERT_TRUE(build({b.bytes()}));
  EXPECT_EQ(g_string_table.row_count, kStringRows);
  EXPECT_EQ(g_string_table.dropped, 1u);
  EXPECT_EQ(expand("{New_63}"), "New_63");
  EXPECT_EQ(expand("{New_64}"), "{New_64}");
}

// A resource whose hashes or texts leave its item is refused whole;
// earlier resources keep their rows.
TEST_F(StringTableTest, AResourceLeavingItsItemIsRefusedWhole) {
  StringsBlob good;
  good.row(kStringBuiltinHashes[3], "Three");
  StringsBlob bad;
  bad.row(kStringBuiltinHashes[3], "Bad").row(name("Bad_New"), "X");
  const std::vector<u8> base = bad.bytes();
  auto with = [&](u32 at, u32 value) {
    std::vector<u8> b = base;
    std::memcpy(b.data() + at, &value, 4);
    return b;
  };
  const std::vector<u8> unterminated(base.begin(), base.end() - 1);
  const std::vector<std::vector<u8>> cases = {
      with(0, 1000),                  // N hashes leave the item
      with(0, 0xFFFFFFFFu),           // N overflows
      with(4, 0x7FFFFFF0u),           // a column offset leaves the item
      with(8, 4),                     // French reads the English strings: valid
      with(8, 0),                     // French begins among the names
      unterminated,                   // the last string is not terminated
      std::vector<u8>(10, 0),         // shorter than the header
  };
  u32 refused_expected[] = {1, 1, 1, 0, 1, 1, 1};
  for (u32 i = 0; i < cases.size(); ++i) {
    ASSERT_TRUE(build({good.bytes(), cases[i]}));
    EXPECT_EQ(g_string_table.refused, refused_expected[i]) << i;
    if (refused_expected[i] != 0) {
      EXPECT_STREQ(text_string_get(3), "Three") << i;
      EXPECT_EQ(g_string_table.row_count, kStringBuiltinRows) << i;
    }
  }
}

// A byte gained, lost or turned into a NUL leaves a column with more or
// fewer texts than names, and every later row would show another row's
// text (level 0 at Beginner read back as "Hard"): the present columns must
// tile the texts exactly, or the resource is refused whole and named.
TEST_F(StringTableTest, TextsThatDoNotMatchTheirNamesAreRefusedWhole) {
  StringsBlob good;
  good.row(kStringBuiltinHashes[3], "Three");
  StringsBlob two;
  two.row(kStringBuiltinHashes[3], "Beginner", "Debutant")
      .row(kStringBuiltinHashes[4], "Casual", "Amateur")
      .row(kStringBuiltinHashes[5], "Hard", "Dur");
  const std::vector<u8> base = two.bytes();
  // English begins right after the three names, at byte 36; French at 57.
  const u32 english = 24 + 4 * 3;
  const u32 french = 28 + core_load<u32>(base.data() + 8);
  ASSERT_EQ(french, english + sizeof("Beginner") + sizeof("Casual") + sizeof("Hard"));
  auto set = [&](u32 at, u8 value) {
    std::vector<u8> b = base;
    b[at] = value;
    return b;
  };
  auto word = [&](u32 at, u32 value) {
    std::vector<u8> b = base;
    std::memcpy(b.data() + at, &value, 4);
    return b;
  };
  struct Case {
    std::vector<u8> bytes;
    const char* why;
  };
  const Case cases[] = {
      {set(english + 3, 0), "its 3 english texts end at byte 52, its french texts begin at byte 57"},  // "Beg" NUL
      {set(english + 8, 'x'), "its 3 english texts end at byte 66, its french texts begin at byte 57"},  // a NUL lost
      {set(french + 2, 0), "its 3 french texts end at byte 74 of its 78"},
      {word(0, 2), "its texts begin at byte 36, its 2 names end at byte 32"},
      {word(8, french - 28 + 1), "its 3 english texts end at byte 57, its french texts begin at byte 58"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    ASSERT_TRUE(build({good.bytes(), c.bytes}, 2));
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_string_table.refused, 1u) << c.why;
    EXPECT_EQ(g_string_table.resources, 1u) << c.why;
    EXPECT_NE(err.find(std::string("zorvane: strings: string resource 1 refused: ") + c.why + "\n"), std::string::npos)
        << err;
    // The earlier resource's rows stand; the damaged one gave none.
    EXPECT_STREQ(text_string_get(3), "Three") << c.why;
    EXPECT_STREQ(text_string_get(5), "") << c.why;
  }
  ASSERT_TRUE(build({good.bytes(), base}, 2));
  EXPECT_EQ(g_string_table.refused, 0u);
  EXPECT_STREQ(text_string_get(5), "Dur");
}

// A text holding a control byte (other than the line feed) does not decode:
// that row's text in that column is refused and named, and the row reads as
// without it (English, else ""); past the first eight refusals they are
// counted on the strings line only.
TEST_F(StringTableTest, ATextThatDoesNotDecodeIsRefusedAndNamed) {
  StringsBlob b;
  b.row(kStringBuiltinHashes[3], "Th\x07" "ree", "Trois")
      .row(kStringBuiltinHashes[4], "Four", "Qu\x85" "atre")
      .row(kStringBuiltinHashes[5], "Five\nlines", "Cinq\x7f");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(build({b.bytes()}, 2));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_string_table.texts_refused, 3u);
  EXPECT_STREQ(text_string_get(3), "Trois");
  EXPECT_STREQ(text_string_get(4), "Four");  // French refused: English shows
  EXPECT_STREQ(text_string_get(5), "Five\nlines");
  text_string_column_set(0);
  EXPECT_STREQ(text_string_get(3), "");
  text_string_column_restore();
  char line[200];
  std::snprintf(line, sizeof(line),
                "zorvane: strings: string resource 0 refused the english text of row 3 (name 0x%08X): byte 2 is 0x07, "
                "a control byte\n",
                kStringBuiltinHashes[3]);
  EXPECT_NE(err.find(line), std::string::npos) << err;
  EXPECT_NE(err.find("refused the french text of row 4"), std::string::npos) << err;
  testing::internal::CaptureStderr();
  text_strings_report();
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(", 0 resource(s) refused, 3 text(s) refused\n"), std::string::npos) << err;

  StringsBlob many;
  for (u32 i = 0; i < 12; ++i) many.row(kStringBuiltinHashes[10 + i], "bad\x01");
  testing::internal::CaptureStderr();
  ASSERT_TRUE(build({many.bytes()}));
  err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_string_table.texts_refused, 12u);
  u32 named = 0;
  for (size_t at = err.find("refused the english text"); at != std::string::npos;
       at = err.find("refused the english text", at + 1)) {
    ++named;
  }
  EXPECT_EQ(named, 8u);
}

// Every byte value at places a column's check reads differently (a text's
// start, inside and at the edges of sixteen-byte blocks, the column's
// tail): a row's text is refused exactly when the byte is a control byte
// other than the line feed (C0, DEL, C1), and the rows around it stay.
TEST_F(StringTableTest, EveryByteValueDecodesOrNotWhereverItLies) {
  const std::string filler(40, 'x');
  for (const u32 at : {0u, 15u, 16u, 17u, 31u, 39u}) {
    for (u32 value = 1; value < 256; ++value) {
      const bool control = (value < 0x20 && value != '\n') || value == 0x7F || (value >= 0x80 && value < 0xA0);
      std::string text = filler;
      text[at] = static_cast<char>(value);
      StringsBlob b;
      b.row(kStringBuiltinHashes[3], "Three").row(kStringBuiltinHashes[4], text.c_str()).row(kStringBuiltinHashes[5], "Five");
      testing::internal::CaptureStderr();
      ASSERT_TRUE(build({b.bytes()}));
      testing::internal::GetCapturedStderr();
      const std::string why = "byte " + std::to_string(value) + " at " + std::to_string(at);
      EXPECT_EQ(g_string_table.texts_refused, control ? 1u : 0u) << why;
      EXPECT_EQ(text_string_get(4), control ? std::string() : text) << why;
      EXPECT_STREQ(text_string_get(3), "Three") << why;
      EXPECT_STREQ(text_string_get(5), "Five") << why;
      mem_up_restore(&g_arena, mark_);
      text_tables_init();
    }
  }
}

// Text id 0 and rows the resources left out give "", never null; a row
// without the current column's text falls back to English.
TEST_F(StringTableTest, TextsFallBackToEnglishThenEmpty) {
  EXPECT_STREQ(text_string_get(7), "");  // before any build
  StringsBlob b;
  b.row(kStringBuiltinHashes[7], "Seven");
  ASSERT_TRUE(build({b.bytes()}, 2));
  u32 length = 99;
  EXPECT_STREQ(text_string_get(0, &length), "");
  EXPECT_EQ(length, 0u);
  EXPECT_STREQ(text_string_get(7, &length), "Seven");
  EXPECT_EQ(length, 5u);
  EXPECT_STREQ(text_string_get(8), "");
  EXPECT_STREQ(text_string_get(kStringRows + 5), "");
  EXPECT_STREQ(text_string_token_text(&length, 7, nullptr), "Seven");
}

// The filter: line feeds stay, holes in the map and bytes outside the
// font's range become "_", the NUL ends it; a map leaving the resource
// changes nothing.
TEST_F(StringTableTest, TheFilterMarksBytesWithoutGlyphs) {
  // One size step; codes 'A' to 'E'; 'C' has no glyph.
  adbw::FontDesc desc;
  desc.first_code = 'A';
  desc.map = {0, 1, adbw::kFontMapNone, 2, 3};
  adbw::FontStepDesc step;
  step.nominal = 16.0f;
  step.texture_width = step.texture_height = 64;
  step.glyphs.resize(4);
  desc.steps.push_back(step);
  FontSlot saved = *text_font_slot(2);
  const UiFontOps ops = g_ui_font_ops;
  font_fixture::install();
  text_font_slot_set(2, 0, font_fixture::make(desc), 0, 0, nullptr);
  g_ui_font_ops = ops;
  ASSERT_NE(text_font_slot(2)->resource, nullptr);
  char text[] = "AB\nCDEF @\0A";
  text_filter_missing_glyphs(text);
  EXPECT_EQ(std::string(text, sizeof(text) - 1), std::string("AB\n_DE___\0A", sizeof(text) - 1));
  text_font_slot(2)->resource_bytes = 8 + 4 + 9;  // the map cut short
  char kept[] = "Z";
  text_filter_missing_glyphs(kept);
  EXPECT_STREQ(kept, "Z");
  *text_font_slot(2) = saved;
}

// The checked formatter fills a row only when its conversions are the
// row's signature; otherwise the text shows as it stands, counted once.
TEST(RowFormatTest, OnlyTheRowsSignatureIsFilled) {
  struct Case {
    const char* text;
    const char* signature;
    std::vector<TextRowArg> args;
    const char* shown;
    bool refused;
  };
  const Case cases[] = {
      {"Speed %.1fx", "f", {text_arg_double(1.25)}, "Speed 1.2x", false},
      {"%s, %s and %-4s!", "sss", {text_arg_text("a"), text_arg_text("b"), text_arg_text("c")}, "a, b and c   !", false},
      {"Button %03d %%", "i", {text_arg_int(7)}, "Button 007 %", false},
      {"%x/%u", "ii", {text_arg_int(255), text_arg_int(3)}, "ff/3", false},
      {"%g", "f", {text_arg_double(0.5)}, "0.5", false},
      {"Button %s", "i", {text_arg_int(7)}, "Button %s", true},
      {"%d %d", "i", {text_arg_int(7)}, "%d %d", true},
      {"%n%d", "i", {text_arg_int(7)}, "%n%d", true},
      {"%*d", "i", {text_arg_int(7)}, "%*d", true},
      {"%ld", "i", {text_arg_int(7)}, "%ld", true},
      {"%1234d", "i", {text_arg_int(7)}, "%1234d", true},
      {"%d", "i", {text_arg_text("7")}, "%d", true},  // the caller's arguments differ
      {"50%", "", {}, "50%", true},
  };
  u16 row = 900;
  for (const Case& c : cases) {
    const u32 before = g_text_format_counts.refused_rows;
    char out[64];
    const TextRowId id{row, c.signature};
    EXPECT_GE(text_format_row(out, sizeof(out), id, c.text, c.args.data(), static_cast<u32>(c.args.size())), 0);
    EXPECT_STREQ(out, c.shown) << c.text;
    EXPECT_EQ(g_text_format_counts.refused_rows - before, c.refused ? 1u : 0u) << c.text;
    // Counted once per row.
    text_format_row(out, sizeof(out), id, c.text, c.args.data(), static_cast<u32>(c.args.size()));
    EXPECT_EQ(g_text_format_counts.refused_rows - before, c.refused ? 1u : 0u) << c.text;
    ++row;
  }
  // A cut output: -1, still terminated, counted.
  char small[6];
  const u32 cut = g_text_format_counts.cut;
  const TextRowArg arg = text_arg_text("a long name");
  EXPECT_EQ(text_format_row(small, sizeof(small), TextRowId{950, "s"}, "Hi %s", &arg, 1), -1);
  EXPECT_STREQ(small, "Hi a ");
  EXPECT_EQ(g_text_format_counts.cut, cut + 1);
  EXPECT_EQ(text_format_row(small, sizeof(small), TextRowId{951, "s"}, nullptr, &arg, 1), 0);
  EXPECT_STREQ(small, "");
}

}  // namespace
