/*
 * Turns the source table into a Table of rows, checks it, and writes generated C++ or a database
 * description from it. tool_main drives the path: table_parse fills the rows, then the checks run
 * in turn, each only when nothing before it found a Problem, and last one emitter builds the
 * output text. Problems are collected rather than thrown, so one run can report many lines at
 * once. The emitters make no checks of their own and count on a table that passed. Texts stay
 * UTF-8 in the rows and are converted to Latin-1 wherever bytes matter.
 */
#include "tools/strings/strings_table.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>

#include "engine/core/name_hash.h"
#include "engine/input/input.h"
#include "engine/core/arena.h"
#include "engine/text/markup.h"
#include "engine/text/row_format.h"
#include "engine/text/tokens.h"
#include "tools/common/files.h"
#include "tools/database/adb_strings.h"
#include "tools/fonts/font_bake.h"

namespace strw {

namespace {

// The index is the column number in Row::text, so the order here decides where a parsed text
// lands. table_parse also requires tags of exactly two characters.
const char* const kColumnTags[kColumns] = {"en", "fr", "it", "de", "es"};

// Only the end drops a carriage return, which lets files with CRLF line ends parse. A string of
// blanks gives an empty one.
std::string trim(const std::string& s) {
  size_t a = 0;
  size_t b = s.size();
  while (a < b && (s[a] == ' ' || s[a] == '\t')) ++a;
  while (b > a && (s[b - 1] == ' ' || s[b - 1] == '\t' || s[b - 1] == '\r')) --b;
  return s.substr(a, b - a);
}

// n bars give n + 1 fields, empty ones included: "7 | A | - | x |" gives five, the last empty. No
// escape exists for a bar, so a text cannot contain one.
std::vector<std::string> split_fields(const std::string& line) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    const size_t bar = line.find('|', start);
    out.push_back(trim(line.substr(start, bar == std::string::npos ? std::string::npos : bar - start)));
    if (bar == std::string::npos) return out;
    start = bar + 1;
  }
}

// "\n" and "\\"; false on any other escape.
bool unescape(const std::string& in, std::string* out) {
  out->clear();
  for (size_t i = 0; i < in.size(); ++i) {
    if (in[i] != '\\') {
      out->push_back(in[i]);
      continue;
    }
    // A lone backslash at the end has nothing to escape and fails. On failure out keeps what was
    // decoded before it.
    if (i + 1 >= in.size()) return false;
    const char e = in[++i];
    if (e == 'n') {
      out->push_back('\n');
    } else if (e == '\\') {
      out->push_back('\\');
    } else {
      return false;
    }
  }
  return true;
}

// The emitters paste names unescaped into a quoted literal and into a C++ declaration, so quotes,
// blanks and backslashes must be kept out here.
bool name_chars_valid(const std::string& name) {
  if (name.empty()) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// An empty signature passes: it stands for a text without conversions, written "-" in the source.
bool signature_valid(const std::string& sig) {
  for (char c : sig) {
    if (c != 'i' && c != 'f' && c != 's') return false;
  }
  return true;
}

// Row 7 gives "Unused_007". Row numbers end at 600, so the result takes 10 characters and the
// buffer is large enough.
std::string unused_name(uint32_t row) {
  char name[16];
  std::snprintf(name, sizeof(name), "Unused_%03u", row);
  return name;
}

// The conversions of a text as a signature; false with the rule and detail
// for "%n", "*" or a conversion of no kind.
bool strings_conversions(const std::string& text, std::string* signature, std::string* rule, std::string* detail) {
  // Each "%" is read in printf order: flags, width, precision, then the letter. "%-5.2f of %s"
  // gives "fs", while "%%" adds nothing. Length modifiers are not skipped, so "%ld" is refused at
  // its "l".
  signature->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    size_t j = i + 1;
    if (j < text.size() && text[j] == '%') {
      i = j;
      continue;
    }
    while (j < text.size() && std::string("-+ #0").find(text[j]) != std::string::npos) ++j;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    // The digits after the point may be missing, so "%.f" passes as "f".
    if (j < text.size() && text[j] == '.') {
      ++j;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    }
    if (j < text.size() && text[j] == '*') {
      *rule = "conversion";
      *detail = "\"*\" takes its width or precision from an argument";
      return false;
    }
    // A text that ends inside a conversion yields a zero byte here, which no branch accepts, so a
    // trailing "%" is refused as well.
    const char c = j < text.size() ? text[j] : '\0';
    if (c == 'n') {
      *rule = "conversion";
      *detail = "\"%n\" writes through an argument";
      return false;
    }
    if (c == 'd' || c == 'i' || c == 'u' || c == 'x') {
      signature->push_back('i');
    } else if (c == 'f' || c == 'g') {
      signature->push_back('f');
    } else if (c == 's') {
      signature->push_back('s');
    } else {
      *rule = "signature";
      *detail = std::string("a conversion of no known kind (\"%") + text.substr(i + 1, j - i) + "\")";
      return false;
    }
    // Resume at the conversion letter; the loop's increment then steps past it.
    i = j;
  }
  return true;
}

// Reads a token name written as a number. is_hex must be looked at, not the result, because "0x0"
// is a valid key of 0 and a failure returns 0 too.
uint32_t strings_hex_key(const std::string& name, bool* is_hex) {
  *is_hex = false;
  // At least one digit and at most eight: 10 characters with the prefix, which is all that 32 bits
  // hold.
  if (name.size() < 3 || name[0] != '0' || (name[1] != 'x' && name[1] != 'X') || name.size() > 10) return 0;
  uint32_t v = 0;
  for (size_t i = 2; i < name.size(); ++i) {
    const char c = name[i];
    uint32_t d = 0;
    if (c >= '0' && c <= '9') {
      d = static_cast<uint32_t>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      d = static_cast<uint32_t>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      d = static_cast<uint32_t>(c - 'A' + 10);
    } else {
      return 0;
    }
    // The shift binds tighter than the or: "0x1F" goes from 1 to 1 << 4 | 15 = 31.
    v = v << 4 | d;
  }
  *is_hex = true;
  return v;
}

void add(std::vector<Problem>* out, const char* rule, uint32_t row, int column, const std::string& detail) {
  out->push_back(Problem{rule, row, column, detail});
}

}  // namespace

// Row 0 and a negative column mean "none" and are left out. An English problem in row 12 reads
// "rule english, row 12, column en: ...".
std::string problem_text(const Problem& p) {
  std::string s = "rule " + p.rule;
  if (p.row != 0) s += ", row " + std::to_string(p.row);
  if (p.column >= 0) s += std::string(", column ") + kColumnTags[p.column];
  if (!p.detail.empty()) s += ": " + p.detail;
  return s;
}

// Hash 0 is reserved for the empty row; table_check reports any other row whose name hashes to 0.
uint32_t row_hash(const Row& row) {
  return row.number == 0 ? 0u : core_name_hash(row.name.data(), row.name.size());
}

// Gives one byte per character, so later checks can use byte counts as character counts. On
// failure out holds only the part converted so far.
bool text_latin1(const std::string& utf8, std::string* out) {
  out->clear();
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    if (b < 0x80) {
      out->push_back(static_cast<char>(b));
      ++i;
      continue;
    }
    // Two-byte sequences C2 80 - C3 BF are the code points 0x80-0xFF; any
    // other sequence lies beyond Latin-1 or is not UTF-8.
    if ((b == 0xC2 || b == 0xC3) && i + 1 < utf8.size()) {
      const auto c = static_cast<unsigned char>(utf8[i + 1]);
      if ((c & 0xC0) == 0x80) {
        // The lead byte gives the top bits and the second the low six: C3 A9 becomes 3 << 6 | 0x29
        // = 0xE9.
        out->push_back(static_cast<char>(((b & 0x1F) << 6) | (c & 0x3F)));
        i += 2;
        continue;
      }
    }
    return false;
  }
  return true;
}

// Appends to problems and returns whether this call added none, so entries already there do not
// count. A bad line does not stop the parse; the following lines are still read.
bool table_parse(const std::string& source, Table* out, std::vector<Problem>* problems) {
  const size_t before = problems->size();
  // Reset every row first, so rows the source never lists come out as unused rows with generated
  // names, and nothing from an earlier parse is left.
  for (uint32_t r = 0; r < kRows; ++r) {
    Row& row = out->rows[r];
    row = Row{};
    row.number = r;
    row.unused = true;
    row.name = r == 0 ? std::string() : unused_name(r);
  }
  uint32_t line_number = 0;
  size_t start = 0;
  // The bound includes the size so that a last line without a line feed is read. That line sets
  // start one past the size, which ends the loop even where a bad line skips the break below.
  while (start <= source.size()) {
    size_t end = source.find('\n', start);
    if (end == std::string::npos) end = source.size();
    const std::string line = trim(source.substr(start, end - start));
    start = end + 1;
    ++line_number;
    // Tested after trimming, so an indented "#" also starts a comment. A "#" further along a line
    // is ordinary text.
    if (line.empty() || line[0] == '#') {
      if (end == source.size()) break;
      continue;
    }
    const std::string where = "line " + std::to_string(line_number);
    const std::vector<std::string> f = split_fields(line);
    if (f.size() < 5) {
      add(problems, "syntax", 0, -1, where + ": fewer than five fields");
      continue;
    }
    char* stop = nullptr;
    const unsigned long number = std::strtoul(f[0].c_str(), &stop, 10);
    // The stop test refuses trailing characters such as "12x". Row 0 cannot be listed, because it
    // is the fixed empty row.
    if (f[0].empty() || *stop != '\0' || number < 1 || number >= kRows) {
      add(problems, "syntax", 0, -1, where + ": row \"" + f[0] + "\" is not 1-600");
      continue;
    }
    Row& row = out->rows[number];
    // The first listing stands; the second is reported and skipped whole.
    if (row.listed) {
      add(problems, "syntax", static_cast<uint32_t>(number), -1, where + ": the row is listed twice");
      continue;
    }
    row.listed = true;
    row.line = line_number;
    row.name = f[1];
    if (!name_chars_valid(row.name)) {
      add(problems, "name", row.number, -1, where + ": \"" + row.name + "\" is not a name (letters, digits, _)");
    }
    row.signature = f[2] == "-" ? std::string() : f[2];
    if (!signature_valid(row.signature)) {
      add(problems, "syntax", row.number, -1, where + ": signature \"" + f[2] + "\" (letters i, f, s, or -)");
    }
    row.where = f[3];
    // A row can be listed and still unused: it then keeps the name the source gives it but may
    // carry no text.
    row.unused = row.where == "unused";
    std::string text;
    // An empty English field leaves the text without a value instead of storing an empty string,
    // which is what lets a listed unused row pass table_check.
    if (!f[4].empty()) {
      if (!unescape(f[4], &text)) add(problems, "syntax", row.number, 0, where + ": an unknown escape");
      row.text[0] = text;
    }
    for (size_t k = 5; k < f.size(); ++k) {
      // Only the first "=" splits the field, so "fr=a=b" is French "a=b".
      const size_t eq = f[k].find('=');
      int column = -1;
      // Starts at 1 because English is given by position, in the fifth field, and has no tag of
      // its own.
      for (uint32_t c = 1; c < kColumns; ++c) {
        if (eq != std::string::npos && f[k].compare(0, eq, kColumnTags[c]) == 0 && eq == 2) column = static_cast<int>(c);
      }
      if (column < 0) {
        add(problems, "syntax", row.number, -1, where + ": \"" + f[k] + "\" is not fr=, it=, de= or es=");
        continue;
      }
      if (!unescape(f[k].substr(eq + 1), &text)) add(problems, "syntax", row.number, column, where + ": an unknown escape");
      // "fr=" with nothing after it still sets the column, to an empty text, so emit_resource does
      // not put the English there. A tag given twice keeps the later text.
      row.text[column] = text;
    }
    if (end == source.size()) break;
  }
  return problems->size() == before;
}

TokenKeys token_keys_engine() {
  TokenKeys k;
  k.key_tokens.assign(kTextKeyTokenKeys, kTextKeyTokenKeys + kTextKeyTokens);
  u32 keys[128];
  const u32 n = input_action_token_keys(keys, 128);
  // The count is held to the buffer's 128 entries, so the end of the range never passes the array.
  k.action_tokens.assign(keys, keys + (n < 128 ? n : 128));
  return k;
}

// The font is reached only through has_glyph, so the check works with any glyph test. Texts that
// are not Latin-1 are passed over here; table_check reports them for used rows.
std::vector<Problem> table_glyph_check(const Table& table, bool (*has_glyph)(uint8_t code)) {
  std::vector<Problem> out;
  for (uint32_t r = 1; r < kRows; ++r) {
    for (uint32_t c = 0; c < kColumns; ++c) {
      std::string text;
      if (!table.rows[r].text[c].has_value() || !text_latin1(*table.rows[r].text[c], &text)) continue;
      for (char ch : text) {
        const auto b = static_cast<uint8_t>(ch);
        if (b == '\n' || has_glyph(b)) continue;
        char detail[64];
        std::snprintf(detail, sizeof(detail), "byte 0x%02x has no glyph in font slot 2", b);
        add(&out, "glyph", r, static_cast<int>(c), detail);
        break;
      }
    }
  }
  return out;
}

std::vector<Problem> table_markup_check(const Table& table) {
  std::vector<Problem> out;
  for (uint32_t r = 1; r < kRows; ++r) {
    for (uint32_t c = 0; c < kColumns; ++c) {
      std::string text;
      if (!table.rows[r].text[c].has_value() || !text_latin1(*table.rows[r].text[c], &text)) continue;
      UpwardScope scope;
      // The compiler's result is not used. A tag shown as text is noticed by the rise of this
      // global counter across the call, so it has to be read just before compiling each text.
      const u32 shown = g_markup_counts.shown_as_text;
      u32 bytes = 0;
      text_markup_compile(text.data(), static_cast<u32>(text.size()), &bytes);
      if (g_markup_counts.shown_as_text != shown) {
        add(&out, "markup", r, static_cast<int>(c), "a tag is shown as plain text (write \"<<\" for a \"<\")");
      }
    }
  }
  return out;
}

bool slot2_has_glyph(uint8_t code) { return fontb::fixed_font_has_glyph(2, code); }

uint32_t sign_line_chars() {
  // The title sign draws its line in LED font slot 4, one grid column a
  // texel, every character at the font's fixed advance.
  static const uint32_t fit = [] {
    const fontb::BakedFont f = fontb::bake_font(4, false);
    // A fixed_advance of 96 gives 96 / 16 = 6, and 84 / 6 = 14 characters. A font without steps,
    // or an advance under 16, gives 0; the next line then uses kSignLineHolds instead of dividing
    // by it.
    const uint32_t advance = f.desc.steps.empty() ? 0 : f.desc.steps[0].fixed_advance / 16u;
    return advance == 0 ? kSignLineHolds : std::min(kSignLineHolds, kTitleSignColumns / advance);
  }();
  return fit;
}

// Runs in two passes. The first checks names and gathers all row hashes; the second checks texts
// and needs the full set, because a token in row 3 may name row 500.
std::vector<Problem> table_check(const Table& table, const TokenKeys& keys) {
  std::vector<Problem> out;
  std::map<std::string, uint32_t> names;
  std::map<uint32_t, uint32_t> hashes;
  std::set<uint32_t> row_hashes;
  const std::set<uint32_t> key_tokens(keys.key_tokens.begin(), keys.key_tokens.end());
  const std::set<uint32_t> action_tokens(keys.action_tokens.begin(), keys.action_tokens.end());
  for (uint32_t r = 1; r < kRows; ++r) {
    const Row& row = table.rows[r];
    const uint32_t h = row_hash(row);
    row_hashes.insert(h);
    if (row.name.empty()) add(&out, "name", r, -1, "the row has no name");
    // A repeated name skips the hash tests: equal names have equal hashes, so the same mistake
    // would be reported twice.
    const auto name_seen = names.find(row.name);
    if (name_seen != names.end()) {
      add(&out, "name", r, -1, "\"" + row.name + "\" names row " + std::to_string(name_seen->second) + " too");
    } else {
      names[row.name] = r;
      const auto hash_seen = hashes.find(h);
      if (h == 0) {
        add(&out, "hash", r, -1, "\"" + row.name + "\" hashes to 0, the empty row's hash");
      } else if (hash_seen != hashes.end()) {
        char hex[16];
        std::snprintf(hex, sizeof(hex), "0x%08x", h);
        add(&out, "hash", r, -1,
            "\"" + row.name + "\" has the hash " + hex + " of row " + std::to_string(hash_seen->second));
      } else {
        // Only the first row with a hash is stored, so a later clash names that row.
        hashes[h] = r;
      }
    }
    // Tokens are looked up by hash alone, so a row whose name shares a hash with one of these keys
    // would be ambiguous with it.
    if (key_tokens.count(h) != 0) add(&out, "key-token", r, -1, "\"" + row.name + "\" hides a key-name token");
    if (action_tokens.count(h) != 0) add(&out, "action-token", r, -1, "\"" + row.name + "\" hides an action token");
  }
  for (uint32_t r = 1; r < kRows; ++r) {
    const Row& row = table.rows[r];
    // For an unused row the only rule on texts is that there are none; its name was still checked
    // in the first pass.
    if (row.unused) {
      for (uint32_t c = 0; c < kColumns; ++c) {
        if (row.text[c].has_value()) add(&out, "english", r, static_cast<int>(c), "an unused row has a text");
      }
      continue;
    }
    if (!row.text[0].has_value() || row.text[0]->empty()) add(&out, "english", r, 0, "a used row without English text");
    for (uint32_t c = 0; c < kColumns; ++c) {
      if (!row.text[c].has_value()) continue;
      const int column = static_cast<int>(c);
      std::string text;
      if (!text_latin1(*row.text[c], &text)) {
        add(&out, "latin1", r, column, "the text is not Latin-1");
        // The remaining checks read Latin-1 bytes, so a text that did not convert is left after
        // this one problem.
        continue;
      }
      for (char ch : text) {
        // The unsigned cast matters: where char is signed, 0xE9 would be negative and count as
        // below 0x20.
        const auto b = static_cast<unsigned char>(ch);
        if (b != '\n' && (b < 0x20 || b == 0x7F || (b >= 0x80 && b < 0xA0))) {
          char detail[48];
          std::snprintf(detail, sizeof(detail), "control byte 0x%02x", b);
          add(&out, "control", r, column, detail);
          break;
        }
      }
      std::string sig;
      std::string rule;
      std::string detail;
      if (!strings_conversions(text, &sig, &rule, &detail)) {
        add(&out, rule.c_str(), r, column, detail);
      } else if (sig != row.signature || !text_row_matches(text.c_str(), row.signature.c_str())) {
        add(&out, "signature", r, column,
            "conversions \"" + sig + "\" where the row's signature is \"" + row.signature + "\"");
      }
      // Braces: "{" opens a token that the next "}" closes; no nesting.
      size_t open = std::string::npos;
      bool balanced = true;
      for (size_t i = 0; i < text.size() && balanced; ++i) {
        if (text[i] == '{') {
          if (open != std::string::npos) balanced = false;
          open = i;
        } else if (text[i] == '}') {
          if (open == std::string::npos) {
            balanced = false;
            break;
          }
          const std::string name = text.substr(open + 1, i - open - 1);
          open = std::string::npos;
          bool is_hex = false;
          const uint32_t hex = strings_hex_key(name, &is_hex);
          // A token is a key in hex or a name to hash: "{0x1F}" looks up key 31 as it is. An empty
          // "{}" is refused whatever it hashes to.
          const uint32_t key = is_hex ? hex : core_name_hash(name.data(), name.size());
          if (name.empty() || (row_hashes.count(key) == 0 && key_tokens.count(key) == 0 && action_tokens.count(key) == 0)) {
            add(&out, "token", r, column, "no table resolves \"{" + name + "}\"");
          }
        }
      }
      if (!balanced || open != std::string::npos) add(&out, "braces", r, column, "unbalanced braces");
      // A sign's line shows what fits its grid (at most the 18 it holds).
      if (row.where.find("sign") != std::string::npos && text.size() > sign_line_chars()) {
        add(&out, "sign-row", r, column,
            "a sign's row longer than the " + std::to_string(sign_line_chars()) + " characters its line shows");
      }
    }
  }
  return out;
}

// Row 0 is written as a plain 0 and the others follow in order, so the array index is the row
// number. The hashes are left as calls in a constexpr array, so the compiler works them out.
std::string emit_names_source(const Table& table) {
  std::string s =
      "// The built-in row names' hashes, in row order. Written by zv-strings\n"
      "// from game/content/strings.table (the rows' names and texts); change\n"
      "// the table and write this again, never this file alone.\n"
      "#include \"engine/core/name_hash.h\"\n"
      "#include \"engine/ui/level/string_table.h\"\n\n"
      "namespace {\n\n"
      "constexpr u32 kStringNamesBuiltin[kStringBuiltinRows] = {\n"
      "    0u,  // 0: the empty row\n";
  for (uint32_t r = 1; r < kRows; ++r) {
    s += "    core_name_hash_cstr(\"" + table.rows[r].name + "\"),  // " + std::to_string(r) + "\n";
  }
  s += "};\n\n}  // namespace\n\nconst u32 (&kStringBuiltinHashes)[kStringBuiltinRows] = kStringNamesBuiltin;\n";
  return s;
}

// Unused rows get a constant too, so names must be unique over the whole table or the header would
// define one twice. A line looks like "inline constexpr TextRowId Name = {12, "is"};".
std::string emit_rows_header(const Table& table) {
  std::string s =
      "#pragma once\n"
      "// The string table's rows by name, each with its argument signature (one\n"
      "// letter per conversion: i an integer, f a double, s a text): code names\n"
      "// every row through these, and formats a row only through the checked\n"
      "// row formatter with its constant. Written by zv-strings from\n"
      "// game/content/strings.table; change the table and write this again.\n"
      "#include \"engine/text/row_format.h\"\n\n"
      "namespace text_rows {\n\n";
  for (uint32_t r = 1; r < kRows; ++r) {
    const Row& row = table.rows[r];
    s += "inline constexpr TextRowId " + row.name + " = {" + std::to_string(r) + ", \"" + row.signature + "\"};";
    s += row.unused ? "  // unused\n" : "\n";
  }
  s += "\n}  // namespace text_rows\n";
  return s;
}

adbw::Bytes emit_resource(const Table& table) {
  // Bit c stands for column c, and bit 0, English, is always set. French and Spanish texts give 1
  // | 2 | 16 = 19. The mask has to be complete before any row is built, since every row fills the
  // same columns.
  uint32_t columns = 1;
  for (uint32_t r = 1; r < kRows; ++r) {
    for (uint32_t c = 1; c < kColumns; ++c) {
      if (table.rows[r].text[c].has_value()) columns |= 1u << c;
    }
  }
  std::vector<adbw::StringRowTexts> rows;
  for (uint32_t r = 1; r < kRows; ++r) {
    const Row& row = table.rows[r];
    if (row.unused || !row.text[0].has_value()) continue;
    adbw::StringRowTexts t;
    t.hash = row_hash(row);
    std::string english;
    // The result is not tested, because table_check has already refused texts that do not convert.
    text_latin1(*row.text[0], &english);
    for (uint32_t c = 0; c < kColumns; ++c) {
      if ((columns >> c & 1u) == 0) continue;
      std::string text;
      if (row.text[c].has_value() && text_latin1(*row.text[c], &text)) {
        t.text[c] = text;
      } else {
        t.text[c] = english;  // a row not translated shows its English text
      }
    }
    rows.push_back(t);
  }
  return adbw::string_resource(rows, columns);
}

std::string emit_description(const Table& table) {
  const adbw::Bytes bytes = emit_resource(table);
  std::string s =
      "# The string table's texts (type 32): one string resource of every used\n"
      "# row. Written by zv-strings from game/content/strings.table.\n";
  char head[96];
  std::snprintf(head, sizeof(head), "table 0x%08X form=per-item data=level/strings.bin align=4\n", adbw::kStringTypeHash);
  s += head;
  s += "item 0x5354524E00000001 hex:";
  static const char kHex[] = "0123456789abcdef";
  for (uint8_t b : bytes) {
    // High half first, so 0x2F is written "2f".
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  s += "\n";
  return s;
}

// Returns 0 on success, 1 for a file that cannot be read or written or a table with problems, and
// 2 for wrong usage.
int tool_main(int argc, char** argv) {
  const char* usage = "usage: zv-strings check TABLE | (names|rows|desc) TABLE -o FILE\n";
  if (argc < 3) {
    std::fputs(usage, stderr);
    return 2;
  }
  const std::string command = argv[1];
  std::string output;
  // "-o" is accepted only as the third argument with the file right after it; every command but
  // check needs it.
  if (argc == 5 && std::string(argv[3]) == "-o") output = argv[4];
  if (command != "check" && output.empty()) {
    std::fputs(usage, stderr);
    return 2;
  }
  std::string source;
  if (!tools::read_text(argv[2], &source)) {
    std::fprintf(stderr, "zv-strings: cannot read %s\n", argv[2]);
    return 1;
  }
  // Kept on the heap: 601 rows with several strings each would take much of a stack.
  const auto table = std::make_unique<Table>();
  std::vector<Problem> problems;
  table_parse(source, table.get(), &problems);
  // The order matters: the texts are checked only if every line parsed, and the glyph and mark-up
  // checks skip texts that do not convert, relying on table_check to have reported them.
  if (problems.empty()) problems = table_check(*table, token_keys_engine());
  if (problems.empty()) problems = table_glyph_check(*table, slot2_has_glyph);
  if (problems.empty()) problems = table_markup_check(*table);
  if (problems.empty()) problems = table_joke_check(*table);
  for (const Problem& p : problems) std::fprintf(stderr, "zv-strings: %s: %s\n", argv[2], problem_text(p).c_str());
  int rc = problems.empty() ? 0 : 1;
  if (rc == 0 && command != "check") {
    std::string text;
    if (command == "names") {
      text = emit_names_source(*table);
    } else if (command == "rows") {
      text = emit_rows_header(*table);
    } else if (command == "desc") {
      text = emit_description(*table);
    } else {
      // An unknown command gets this far only with a table that passed; otherwise the problems are
      // reported and the code is 1.
      std::fputs(usage, stderr);
      rc = 2;
    }
    std::string error;
    if (rc == 0 && !tools::write_file_if_changed(output, text, &error)) {
      std::fprintf(stderr, "zv-strings: cannot write %s: %s\n", output.c_str(), error.c_str());
      rc = 1;
    }
  }
  if (rc == 0) {
    uint32_t used = 0;
    for (uint32_t r = 1; r < kRows; ++r) used += table->rows[r].unused ? 0 : 1;
    // The summary goes to stderr and comes after check as well as after a write. Rows the source
    // does not list count as unused.
    std::fprintf(stderr, "zv-strings: %u rows, %u used, %u unused\n", kRows - 1, used, kRows - 1 - used);
  }
  return rc;
}

}  // namespace strw
