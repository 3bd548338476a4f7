// Rule "joke-block": the opening's joke block laid out as the game lays it
// out, with the baked slot-2 font bound as the archive binds it and the
// engine's own text layout, in every column of the table.
#include <cmath>
#include <cstdio>

#include "engine/text/canvas.h"
#include "engine/text/fonts.h"
#include "game/content/joke_credits.h"
#include "tools/fonts/font_bake.h"
#include "tools/strings/strings_table.h"

namespace strw {

namespace {

// The bound font's bytes and the made-up reference they stand at, for the
// binding's checks.
constexpr uint32_t kJokeFontReference = 0x10000u;
std::vector<uint8_t>& joke_font_bytes() {
  static std::vector<uint8_t> bytes;
  return bytes;
}
uint32_t joke_font_reference(const u8* r) { return r == joke_font_bytes().data() ? kJokeFontReference : 0; }
uint32_t joke_font_item_bytes(const u8* r) {
  return r == joke_font_bytes().data() ? static_cast<uint32_t>(joke_font_bytes().size()) : 0;
}

// Slot 2 holds the baked font on the headless canvas (1280 x 720), with
// the fixed-font list's snap flag, as the archive's loader binds it.
bool joke_font_bind() {
  const FontSlot* slot = text_font_slot_loaded(2);
  if (slot != nullptr && slot->resource == joke_font_bytes().data()) return true;
  ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
  const fontb::BakedFont font = fontb::bake_font(2, false);
  joke_font_bytes() = adbw::font_resource(font.desc, kJokeFontReference);
  text_font_ops_set(UiFontOps{joke_font_reference, joke_font_item_bytes});
  text_font_slot_set(2, font.name_hash, joke_font_bytes().data(), 1, kFontSnap, nullptr);
  return text_font_slot_loaded(2) != nullptr;
}

// The role texts of the column being laid out: the row named as the
// token, its column's text or else its English one, as Latin-1.
const Table* g_joke_table = nullptr;
uint32_t g_joke_column = 0;
std::string g_joke_role_text;

const char* joke_role_text(const char* name, u32 length) {
  const std::string key(name, length);
  for (uint32_t r = 1; r < kRows; ++r) {
    const Row& row = g_joke_table->rows[r];
    if (row.unused || row.name != key || !row.text[0].has_value()) continue;
    const std::string& utf8 = row.text[g_joke_column].has_value() ? *row.text[g_joke_column] : *row.text[0];
    return text_latin1(utf8, &g_joke_role_text) ? g_joke_role_text.c_str() : nullptr;
  }
  return nullptr;
}

}  // namespace

JokeBlockMeasure joke_block_measure(const Table& table, uint32_t column) {
  JokeBlockMeasure m{};
  if (column >= kColumns || !joke_font_bind()) return m;
  char markup[kJokeMarkupBytes];
  char text[kJokeMarkupBytes];
  const u32 n = joke_block_markup(markup, sizeof(markup));
  g_joke_table = &table;
  g_joke_column = column;
  const u32 length = n != 0 ? joke_block_expand(markup, joke_role_text, text, sizeof(text), &m.tokens) : 0;
  g_joke_table = nullptr;
  if (length == 0) return m;
  const JokeLayout laid = joke_block_lay_out(text, length);
  m.lines = laid.lines;
  m.height = laid.height;
  m.stop = laid.lines != 0 ? joke_block_stop_time(laid.height) : 0.0f;
  return m;
}

std::vector<Problem> table_joke_check(const Table& table) {
  std::vector<Problem> out;
  char detail[192];
  for (uint32_t c = 0; c < kColumns; ++c) {
    const JokeBlockMeasure m = joke_block_measure(table, c);
    if (m.lines == 0) {
      out.push_back(Problem{"joke-block", 0, static_cast<int>(c), "the block cannot be laid out in slot 2's font"});
      continue;
    }
    if (m.tokens != kJokeRoles) {
      std::snprintf(detail, sizeof(detail), "%u of the %u role tokens name a row with text", m.tokens, kJokeRoles);
      out.push_back(Problem{"joke-block", 0, static_cast<int>(c), detail});
    }
    // The heading, the role lines and the empty line after the last: a
    // role line that wraps makes the block taller.
    if (m.lines != kJokeLines + 2) {
      std::snprintf(detail, sizeof(detail), "the block lays out in %u lines, not %u (a role line wraps)", m.lines,
                    kJokeLines + 2);
      out.push_back(Problem{"joke-block", 0, static_cast<int>(c), detail});
    }
    if (!(std::fabs(m.stop - kJokeRollStop) <= kJokeRollStopSlack)) {
      std::snprintf(detail, sizeof(detail), "the block (height %.1f) stops rolling at %.3f s, not within %.2f s of %.2f s",
                    static_cast<double>(m.height), static_cast<double>(m.stop),
                    static_cast<double>(kJokeRollStopSlack), static_cast<double>(kJokeRollStop));
      out.push_back(Problem{"joke-block", 0, static_cast<int>(c), detail});
    }
    // The game times the roll by the estimate when it has no font.
    if (!(std::fabs(m.height - joke_block_height()) <= 0.5f)) {
      std::snprintf(detail, sizeof(detail), "the block lays out %.1f high, its estimate says %.1f",
                    static_cast<double>(m.height), static_cast<double>(joke_block_height()));
      out.push_back(Problem{"joke-block", 0, static_cast<int>(c), detail});
    }
  }
  return out;
}

}  // namespace strw
