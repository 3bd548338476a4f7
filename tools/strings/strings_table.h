#pragma once
// The string generator: reads the authored source table of the string
// table's rows (game/content/strings.table), checks it, and writes the
// built-in row names' hashes for the engine, the game's row constants with
// their argument signatures, and the string resource (type 32) with its
// database description.
//
// Source lines: "row | name | signature | where | English" and optional
// "| fr=TEXT", "| it=TEXT", "| de=TEXT", "| es=TEXT"; "#" starts a comment
// line. The signature is one letter per conversion (i, f, s) or "-"; the
// place "unused" marks a row nothing shows, which has no text. "\n" is a
// line feed and "\\" a backslash. Rows 1-600 not listed are unused and
// named "Unused_" and the row number.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/database/adb_writer.h"

namespace strw {

constexpr uint32_t kRows = 601;     // the built-in rows 0-600
constexpr uint32_t kColumns = 5;    // english, french, italian, german, spanish

struct Row {
  uint32_t number = 0;
  std::string name;
  std::string signature;  // "" for none
  std::string where;
  bool listed = false;    // given by the source (else a generated unused row)
  bool unused = false;
  std::optional<std::string> text[kColumns];  // UTF-8 as written, escapes resolved
  uint32_t line = 0;
};

struct Table {
  Row rows[kRows];  // row 0 is the empty row
};

// A broken rule: its id, the row (0 when none), the column (-1 when none).
struct Problem {
  std::string rule;
  uint32_t row = 0;
  int column = -1;
  std::string detail;
};
std::string problem_text(const Problem& p);

// The rule ids.
//   syntax        a malformed line, a row number outside 1-600, a row twice
//   name          a duplicate name (or an empty one)
//   hash          a duplicate name hash, or a hash 0 outside row 0
//   key-token     a name whose hash is one of the three key-name tokens' keys
//   action-token  a name whose hash is an input action token's key
//   english       a used row without English text, or an unused row with text
//   signature     a column's conversions differ from the row's signature
//   conversion    "%n" or "*" in a text
//   braces        unbalanced braces
//   token         a token that no table resolves
//   latin1        text that is not Latin-1 (or not UTF-8)
//   control       a control byte other than line feed
//   sign-row      a text longer than a sign's line shows (sign_line_chars) in a
//                 row whose place names a sign
//   glyph         a byte the texts' font has no glyph for (table_glyph_check)
//   markup        a tag the mark-up compiler shows as plain text (table_markup_check)
//   joke-block    the opening's joke block, laid out in slot 2's font, stops
//                 rolling away from the clock's stop or wraps (table_joke_check)
bool table_parse(const std::string& source, Table* out, std::vector<Problem>* problems);

// The keys the tokens of the texts may name besides the rows.
struct TokenKeys {
  std::vector<uint32_t> key_tokens;     // the three key-name tokens
  std::vector<uint32_t> action_tokens;  // the input layer's action tokens
};
// The engine's own lists.
TokenKeys token_keys_engine();

std::vector<Problem> table_check(const Table& table, const TokenKeys& keys);
// Rule "glyph": a byte of a text (line feeds aside) that the font the
// texts are drawn in has no glyph for; one problem per text, naming the
// first such byte.
std::vector<Problem> table_glyph_check(const Table& table, bool (*has_glyph)(uint8_t code));
// Rule "markup": every text goes through the mark-up compiler as the game
// compiles it; a "<" that does not open a valid tag (and is not written
// "<<") would show as typed. One problem per text.
std::vector<Problem> table_markup_check(const Table& table);
// Rule "joke-block": in every column, the opening's joke block
// (game/content/joke_credits.h) with its role tokens expanded from the
// table is laid out by the engine's text layout with the baked slot-2
// font bound into slot 2; it must resolve every role, keep one line a role
// line, stop rolling within kJokeRollStopSlack of kJokeRollStop and agree
// with the estimate the game falls back to within half a unit.
struct JokeBlockMeasure {
  uint32_t tokens = 0;  // role tokens resolved
  uint32_t lines = 0;   // 0: could not be laid out
  float height = 0.0f;
  float stop = 0.0f;    // when the roll comes to rest, seconds into it
};
JokeBlockMeasure joke_block_measure(const Table& table, uint32_t column);
std::vector<Problem> table_joke_check(const Table& table);
// Whether fixed-font slot 2, the font the string table is drawn in, has
// a glyph for the byte.
bool slot2_has_glyph(uint8_t code);
// The characters a title sign's line shows: the sign (kind 0) lights a
// grid of kTitleSignColumns columns in LED font slot 4, whose fixed
// advance is 6 cells (a 5 x 7 glyph and a column of space), so 14 of the
// 18 a line holds fit; the rows that sign shows are kept to that.
constexpr uint32_t kTitleSignColumns = 84;
constexpr uint32_t kSignLineHolds = 18;
uint32_t sign_line_chars();

// A text as Latin-1 bytes (false when it is not UTF-8 of code points up to
// 0xFF).
bool text_latin1(const std::string& utf8, std::string* out);
// The row's name hash.
uint32_t row_hash(const Row& row);

// engine/ui/level/string_names.cpp
std::string emit_names_source(const Table& table);
// game/content/string_rows.h
std::string emit_rows_header(const Table& table);
// The string resource: every row with text, in row order; English and
// every column some row gives (a row without that column's text gets its
// English one).
adbw::Bytes emit_resource(const Table& table);
// The database description of the resource (one type-32 item).
std::string emit_description(const Table& table);

// Every command checks the table, then its bytes against slot 2's glyphs.
// zv-strings check TABLE
// zv-strings names TABLE -o FILE | rows TABLE -o FILE | desc TABLE -o FILE
int tool_main(int argc, char** argv);

}  // namespace strw
