// The opening credits' title and joke block through the text layer (see
// credits_opening_text.h).
#include "game/screens/credits_opening_text.h"

#include "engine/core/arena.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "engine/ui/text_emit.h"
#include "engine/text/layout.h"
#include "engine/ui/level/string_table.h"
#include "engine/text/markup.h"
#include "engine/text/tokens.h"
#include "game/content/joke_credits.h"

OpeningTextStats g_open_text_stats = {};

static_assert(kOpenJokeRight - kOpenJokeLeft == kJokeColumnWidth, "the block is drawn in the column it is sized in");

namespace {

constexpr u8 kAlignCentre = 2;
constexpr u8 kOpenTabSize = 4;
// The language the string table reads while game option bit 5 is on (its
// column by the table's language map).
constexpr u32 kForcedLanguage = 1;
// What the texts may show: the whole canvas.
constexpr UiRect kCanvas = {0.0f, 0.0f, 1280.0f, 720.0f, 0, 0};

TextStyle base_style(f32 size, u8 layout) {
  TextStyle s{};
  ui_text_style_defaults(&s);
  s.draw_state = kTextBlendPrenormal;
  s.font_slot = 2;
  s.layout = layout;
  s.tab_size = kOpenTabSize;
  s.size = UiLength{size, 0, 0};
  s.params.flags |= kTextParamShadow;
  return s;
}

// The laid-out lines of a text at the arena's upward cursor (the caller's
// scope gives them back) and what they need to be drawn.
struct Laid {
  const TextLine* lines;
  u32 count;
  f32 height;
  const u8* records;
  u32 bytes;
  const char* text;
  u32 length;
};

bool lay_out(const char* text, u32 length, f32 width, const TextStyle& style, i32 forced_column, Laid* out) {
  if (text == nullptr || length == 0) return false;
  if (forced_column >= 0) text_string_column_set(static_cast<u8>(forced_column));
  u32 expanded_length = 0;
  const char* expanded =
      text_expand_tokens(&g_text_context, &expanded_length, text, length, nullptr, 0, kTextExpandDepth);
  if (forced_column >= 0) text_string_column_restore();
  if (expanded == nullptr) return false;
  u32 bytes = 0;
  const u8* records = text_markup_compile(expanded, expanded_length, &bytes);
  u32 count = 0;
  f32 height = 0.0f;
  const TextLine* lines = text_layout(records, bytes, expanded, expanded_length, width, style, &count, &height);
  if (lines == nullptr || count == 0) return false;
  *out = Laid{lines, count, height, records, bytes, expanded, expanded_length};
  return true;
}

}  // namespace

TextStyle credits_open_title_style() {
  return base_style(kOpenTitleSize, static_cast<u8>(kAlignCentre | kAlignCentre << kTextAlignVShift));
}

TextStyle credits_open_joke_style() { return joke_block_style(); }

OpenTextResult credits_open_text_draw(const char* text, u32 length, const UiRect& rect, const TextStyle& style,
                                      i32 forced_column) {
  OpenTextResult r{};
  UpwardScope scope;
  Laid laid{};
  if (!lay_out(text, length, rect.x1 - rect.x0, style, forced_column, &laid)) return r;
  r.lines = laid.count;
  r.height = laid.height;
  DrawListLayer* list = g_renderer.current_layers != nullptr ? rend_layer(kOpenTextLayer) : nullptr;
  if (list != nullptr) {
    r.items = text_emit(list, kOpenTextOrder, laid.lines, laid.count, laid.height, laid.records, laid.bytes, laid.text,
                        laid.length, rect, kCanvas, style, nullptr);
  }
  g_open_text_stats.items += r.items;
  return r;
}

f32 credits_open_joke_measure(const char* markup, u32 length) {
  // The same layout the string generator's rule sizes the block by.
  if (markup == nullptr || length == 0) return 0.0f;
  UpwardScope scope;
  u32 expanded_length = 0;
  const char* expanded =
      text_expand_tokens(&g_text_context, &expanded_length, markup, length, nullptr, 0, kTextExpandDepth);
  return expanded != nullptr ? joke_block_lay_out(expanded, expanded_length).height : 0.0f;
}

OpenTextResult credits_open_title_draw(u32 row) {
  u32 length = 0;
  const char* text = text_string_get(row, &length);
  const OpenTextResult r = credits_open_text_draw(
      text, length, UiRect{kCanvas.x0, kOpenTitleTop, kCanvas.x1, kOpenTitleBottom, 0, 0}, credits_open_title_style(), -1);
  if (r.items > 0) ++g_open_text_stats.title_draws;
  return r;
}

OpenTextResult credits_open_joke_draw(const char* markup, u32 length, f32 top, bool forced_language) {
  const TextStyle style = credits_open_joke_style();
  // The block's rectangle is as tall as the canvas below its top; the
  // layout decides its real height and the canvas what shows.
  const UiRect rect{kOpenJokeLeft, top, kOpenJokeRight, top + kCanvas.y1, 0, 0};
  const i32 column = forced_language ? static_cast<i32>(kStringLanguageColumns[kForcedLanguage]) : -1;
  const OpenTextResult r = credits_open_text_draw(markup, length, rect, style, column);
  if (forced_language) ++g_open_text_stats.forced;
  if (r.lines > 0) {
    g_open_text_stats.joke_lines = r.lines;
    g_open_text_stats.joke_height = r.height;
  }
  if (r.items > 0) ++g_open_text_stats.joke_draws;
  return r;
}
