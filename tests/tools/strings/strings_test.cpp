// The string generator: each rule trips on a table that breaks it alone;
// the shipped table passes, its generated files are current, and the
// resource it writes gives every used row its text in each language with
// every token expanding; the opening's joke block, laid out in the baked slot-2
// font, stops rolling as the clock stops, and a role that wraps or a role
// row gone trips rule "joke-block".
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/input/input.h"
#include "engine/text/canvas.h"
#include "engine/text/fonts.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/text.h"
#include "engine/text/tokens.h"
#include "game/content/joke_credits.h"
#include "tools/database/adb_strings.h"
#include "tools/strings/strings_table.h"

namespace {

std::string read_source(const char* relative) {
  std::ifstream in(std::string(ZORVANE_SOURCE_ROOT) + "/" + relative, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<strw::Problem> problems_of(const std::string& source) {
  auto table = std::make_unique<strw::Table>();
  std::vector<strw::Problem> problems;
  if (!strw::table_parse(source, table.get(), &problems)) return problems;
  problems = strw::table_check(*table, strw::token_keys_engine());
  if (problems.empty()) problems = strw::table_glyph_check(*table, strw::slot2_has_glyph);
  return problems.empty() ? strw::table_markup_check(*table) : problems;
}

std::string rules_of(const std::vector<strw::Problem>& problems) {
  std::string s;
  for (const strw::Problem& p : problems) s += (s.empty() ? "" : "; ") + strw::problem_text(p);
  return s;
}

TEST(StringGenerator, EachRuleTripsAlone) {
  const std::string base =
      "# a small table\n"
      "1 | Alpha | - | menu | Alpha text\n"
      "2 | Beta | i | menu | %d beta\n"
      "3 | Gamma | - | menu | see {Alpha} and {0xfce71c01}\n"
      "4 | Delta | - | unused |\n";
  ASSERT_TRUE(problems_of(base).empty()) << rules_of(problems_of(base));
  EXPECT_EQ(strw::sign_line_chars(), 14u) << "84 columns at the LED font's 6-cell advance";
  // Latin-1's letters build in every column.
  const std::string accented = base + "9 | Epsilon | - | title sign | Caf\xC3\xA9 | fr=\xC3\x80 bient\xC3\xB4t | "
                                      "de=Gr\xC3\xB6\xC3\x9F" "e | es=\xC2\xBFS\xC3\xAD? \xC2\xA1" "Ma\xC3\xB1" "ana!\n";
  EXPECT_TRUE(problems_of(accented).empty()) << rules_of(problems_of(accented));
  struct Case {
    const char* line;
    const char* rule;
    u32 row;
    int column;
  };
  const Case cases[] = {
      {"9 | Alpha | - | menu | again", "name", 9, -1},
      {"9 | Ab | - | menu | x\n10 | BA | - | menu | y", "hash", 10, -1},  // h x 33 + c collides
      {"9 | AA0kbr9V | - | menu | x", "hash", 9, -1},                     // hashes to 0
      {"9 | AFepqfGG | - | menu | x", "key-token", 9, -1},                // hashes to 0xFCE71C01
      {"9 | Icon_Select | - | menu | x", "action-token", 9, -1},
      {"9 | Epsilon | - | menu |", "english", 9, 0},
      {"9 | Epsilon | - | unused | shown anyway", "english", 9, 0},
      {"9 | Epsilon | i | menu | %s here", "signature", 9, 0},
      {"9 | Epsilon | i | menu | %d here | fr=%d ici %d", "signature", 9, 1},
      {"9 | Epsilon | - | menu | 50% done", "signature", 9, 0},
      {"9 | Epsilon | i | menu | %n%d", "conversion", 9, 0},
      {"9 | Epsilon | i | menu | %*d", "conversion", 9, 0},
      {"9 | Epsilon | - | menu | {Alpha", "braces", 9, 0},
      {"9 | Epsilon | - | menu | Alpha} | de={{Alpha}}", "braces", 9, 0},
      {"9 | Epsilon | - | menu | {Nowhere}", "token", 9, 0},
      {"9 | Epsilon | - | menu | {0x12345678}", "token", 9, 0},
      {"9 | Epsilon | - | menu | caf\xC3\xA9 \xE2\x82\xAC", "latin1", 9, 0},
      {"9 | Epsilon | - | menu | bad \xE9 byte", "latin1", 9, 0},
      {"9 | Epsilon | - | menu | tab\there", "control", 9, 0},
      {"9 | Epsilon | - | menu | 5 \xC2\xA4 | fr=ok\\nok", "glyph", 9, 0},  // no glyph for 0xA4
      {"9 | Epsilon | - | menu | ok\\nok | es=\xC2\xA2ok?", "glyph", 9, 4},  // nor for 0xA2
      {"9 | Epsilon | - | menu | a <b> c", "markup", 9, 0},
      {"9 | Epsilon | - | menu | ok | de=a < b", "markup", 9, 3},
      // A title sign's line shows 14 characters of the 18 it holds.
      {"9 | Epsilon | - | title sign | FOURTEEN CHARS | it=FIFTEEN CHARACT", "sign-row", 9, 2},
      {"9 | Epsilon | - | title sign | EIGHTEEN CHARACTER", "sign-row", 9, 0},
      {"9 | Epsilon | - | menu", "syntax", 0, -1},
      {"601 | Epsilon | - | menu | x", "syntax", 0, -1},
      {"1 | Epsilon | - | menu | x", "syntax", 1, -1},
  };
  for (const Case& c : cases) {
    const std::string source = base + c.line + "\n";
    const std::vector<strw::Problem> problems = problems_of(source);
    ASSERT_FALSE(problems.empty()) << c.line;
    bool all_this_rule = true;
    for (const strw::Problem& p : problems) all_this_rule = all_this_rule && p.rule == c.rule;
    EXPECT_TRUE(all_this_rule) << c.line << ": " << rules_of(problems);
    EXPECT_EQ(problems[0].row, c.row) << c.line << ": " << rules_of(problems);
    EXPECT_EQ(problems[0].column, c.column) << c.line << ": " << rules_of(problems);
  }
}

class ShippedStringTable : public testing::Test {
 protected:
  void SetUp() override {
    source_ = read_source("game/content/strings.table");
    ASSERT_FALSE(source_.empty());
    std::vector<strw::Problem> problems;
    ASSERT_TRUE(strw::table_parse(source_, table_.get(), &problems)) << rules_of(problems);
    problems = strw::table_check(*table_, strw::token_keys_engine());
    ASSERT_TRUE(problems.empty()) << rules_of(problems);
    // Font slot 2 has a glyph for every byte the texts show.
    problems = strw::table_glyph_check(*table_, strw::slot2_has_glyph);
    ASSERT_TRUE(problems.empty()) << rules_of(problems);
    // No tag of the texts falls back to plain text.
    problems = strw::table_markup_check(*table_);
    ASSERT_TRUE(problems.empty()) << rules_of(problems);
  }
  std::string source_;
  std::unique_ptr<strw::Table> table_ = std::make_unique<strw::Table>();
};

TEST_F(ShippedStringTable, PassesAndItsGeneratedFilesAreCurrent) {
  // The rows the program's code names with fixed numbers keep them.
  EXPECT_EQ(table_->rows[97].name, "Prompt_DeviceButton");
  EXPECT_EQ(table_->rows[97].signature, "i");
  EXPECT_EQ(table_->rows[73].signature, "f");
  EXPECT_EQ(table_->rows[441].signature, "ii");
  for (const char* name : {"Stat_Score", "BestMedal", "Stat_Catch", "Fake_President"}) {
    bool found = false;
    for (const strw::Row& r : table_->rows) found = found || r.name == name;
    EXPECT_TRUE(found) << name;
  }
  EXPECT_EQ(strw::emit_names_source(*table_), read_source("engine/ui/level/string_names.cpp"))
      << "run zv-strings names game/content/strings.table -o engine/ui/level/string_names.cpp";
  EXPECT_EQ(strw::emit_rows_header(*table_), read_source("game/content/string_rows.h"))
      << "run zv-strings rows game/content/strings.table -o game/content/string_rows.h";
  // The engine's built-in hashes are the table's names.
  for (u32 r = 0; r < strw::kRows; ++r) EXPECT_EQ(kStringBuiltinHashes[r], strw::row_hash(table_->rows[r])) << r;
}

// Action tokens stand in with a fixed text: the test asks only that each
// token resolves.
u32 strings_test_action_length(u32, u32) { return 1; }
u32 strings_test_action_write(char* out, u32 room, u32, u32) {
  if (room < 2) return 0;
  out[0] = 'A';
  out[1] = '\0';
  return 1;
}

// Every used row has a text in every column; the resource the generator
// writes shows each column's text when the storefront names that column's
// language (English for the languages without a column), and every token
// of every text expands.
TEST_F(ShippedStringTable, EveryUsedRowShowsItsLanguagesTextAndEveryTokenExpands) {
  u8* mark = mem_up_mark(&g_arena);
  text_tables_init();
  text_key_tokens_register(nullptr);
  u32 keys[128];
  const u32 n = input_action_token_keys(keys, 128);
  for (u32 i = 0; i < n; ++i) {
    text_symtab_insert(text_call_table(), keys[i], nullptr, strings_test_action_length, strings_test_action_write, 0);
  }
  const adbw::Bytes resource = strw::emit_resource(*table_);
  const StringResource r{resource.data(), static_cast<u32>(resource.size()), 0};
  // The storefront's language positions: english, french, italian, german,
  // spanish, and japanese (no column of its own).
  const struct {
    i32 language;
    u32 column;
  } languages[] = {{0, 0}, {2, 1}, {5, 2}, {4, 3}, {3, 4}, {1, 0}};
  for (const auto& l : languages) {
    ASSERT_TRUE(text_strings_build_from(&r, 1, l.language));
    EXPECT_EQ(g_string_table.row_count, kStringBuiltinRows);
    EXPECT_EQ(g_string_table.added, 0u);
    EXPECT_EQ(g_string_table.refused, 0u);
    EXPECT_EQ(g_string_table.startup_column, l.column);
    u32 used = 0;
    for (u32 row = 1; row < strw::kRows; ++row) {
      const strw::Row& src = table_->rows[row];
      const char* text = text_string_get(row);
      if (src.unused) {
        EXPECT_STREQ(text, "") << row;
        continue;
      }
      ++used;
      ASSERT_TRUE(src.text[l.column].has_value()) << "row " << row << " has no text in column " << l.column;
      std::string own;
      ASSERT_TRUE(strw::text_latin1(*src.text[l.column], &own));
      EXPECT_EQ(std::string(text), own) << row << " column " << l.column;
      u32 length = 0;
      const char* out = text_expand_tokens(&g_text_context, &length, text, static_cast<u32>(std::strlen(text)), nullptr,
                                           0, kTextExpandDepth);
      ASSERT_NE(out, nullptr);
      const std::string expanded(out, length);
      EXPECT_EQ(expanded.find('{'), std::string::npos) << row << ": " << out;
      mem_up_restore(&g_arena, reinterpret_cast<u8*>(const_cast<char*>(out)));
      // Its name is a token for its text.
      const std::string token = "{" + src.name + "}";
      out = text_expand_tokens(&g_text_context, &length, token.c_str(), static_cast<u32>(token.size()), nullptr, 0,
                               kTextExpandDepth + 1);
      EXPECT_EQ(std::string(out, length), expanded) << row;
      mem_up_restore(&g_arena, reinterpret_cast<u8*>(const_cast<char*>(out)));
    }
    EXPECT_GT(used, 500u);
    text_index_lookup_set(nullptr, nullptr);
  }
  // A French row resolves to its own Latin-1 bytes, marks and all.
  ASSERT_TRUE(text_strings_build_from(&r, 1, 2));
  EXPECT_STREQ(text_string_get(24), "Pr\xE9" "cision");
  EXPECT_STREQ(text_string_get(335), "Jouer");
  text_index_lookup_set(nullptr, nullptr);
  g_string_table = StringTable{};
  mem_up_restore(&g_arena, mark);
}

// The rule binds the baked font into slot 2 on the headless canvas; the
// slots, the canvas and the font ops are given back after.
class StringsJokeBlock : public ShippedStringTable {
 protected:
  void SetUp() override {
    ShippedStringTable::SetUp();
    std::memcpy(slots_, g_font_slots, sizeof(slots_));
    slot_count_ = g_font_slot_count;
    ops_ = g_ui_font_ops;
    canvas_ = g_ui_canvas;
  }
  void TearDown() override {
    std::memcpy(g_font_slots, slots_, sizeof(slots_));
    g_font_slot_count = slot_count_;
    g_ui_font_ops = ops_;
    g_ui_canvas = canvas_;
  }
  FontSlot slots_[kFontSlots]{};
  u8 slot_count_ = 0;
  UiFontOps ops_{};
  UiCanvas canvas_{};
};

TEST_F(StringsJokeBlock, TheBlockInTheBakedFontStopsRollingAsTheClockStops) {
  // The heading (48 units drawn, 70.4 high), 41 role lines (size 16 drawn
  // from the 12 step, 17.6 each) and the empty line after the last.
  const strw::JokeBlockMeasure m = strw::joke_block_measure(*table_, 0);
  EXPECT_EQ(m.tokens, kJokeRoles);
  EXPECT_EQ(m.lines, kJokeLines + 2);
  EXPECT_NEAR(m.height, 70.4f + 41.0f * 17.6f, 0.01f);
  EXPECT_NEAR(m.height, joke_block_height(), 0.01f) << "the game's estimate without a font";
  EXPECT_NEAR(m.stop, kJokeRollStop, kJokeRollStopSlack);
  const std::vector<strw::Problem> problems = strw::table_joke_check(*table_);
  EXPECT_TRUE(problems.empty()) << rules_of(problems);
  // Every column lays out alike: no translated role wraps.
  for (u32 c = 1; c < strw::kColumns; ++c) EXPECT_FLOAT_EQ(strw::joke_block_measure(*table_, c).height, m.height) << c;
}

TEST_F(StringsJokeBlock, ARoleThatWrapsOrIsGoneBreaksTheRule) {
  strw::Row& president = table_->rows[497];
  ASSERT_EQ(president.name, "Fake_President");
  const strw::Row kept = president;
  struct Case {
    void (*change)(strw::Row* row);
    int column;
    const char* detail;
  };
  const Case cases[] = {
      // Past the 800-unit column in German alone: one more line, a block
      // taller than its estimate, a roll that stops late.
      {[](strw::Row* r) { r->text[3] = std::string(60, 'W') + " " + std::string(60, 'W'); }, 3, "wraps"},
      {[](strw::Row* r) { r->text[3] = std::string(60, 'W') + " " + std::string(60, 'W'); }, 3, "estimate says"},
      {[](strw::Row* r) { r->text[3] = std::string(60, 'W') + " " + std::string(60, 'W'); }, 3, "stops rolling at"},
      {[](strw::Row* r) { r->name = "Fake_Nobody"; }, 0, "46 of the 47 role tokens"},
  };
  for (const Case& c : cases) {
    c.change(&president);
    const std::vector<strw::Problem> problems = strw::table_joke_check(*table_);
    president = kept;
    bool found = false;
    for (const strw::Problem& p : problems) {
      EXPECT_EQ(p.rule, "joke-block");
      found = found || (p.column == c.column && p.detail.find(c.detail) != std::string::npos);
    }
    EXPECT_TRUE(found) << c.detail << ": " << rules_of(problems);
  }
  EXPECT_TRUE(strw::table_joke_check(*table_).empty());
}

}  // namespace
