#pragma once
// The opening credits' texts: the title of act 4 and the joke block that
// rolls up the screen in acts 5 and 6, laid out by the text layer
// (engine/text) and drawn (engine/ui) into the screen text layer over the
// play field. The joke block is its mark-up with the role tokens still in
// it, so they expand from the string table's current language column at
// every draw.
#include "engine/core/types.h"
#include "engine/text/anchors.h"
#include "engine/text/text_style.h"

// The screen text layer the texts go to, and their order in it.
constexpr u32 kOpenTextLayer = 22;
constexpr u8 kOpenTextOrder = 120;
// The block's column on the 1280 x 720 canvas and the title's band.
constexpr f32 kOpenJokeLeft = 240.0f;
constexpr f32 kOpenJokeRight = 1040.0f;  // kJokeColumnWidth from the left
constexpr f32 kOpenTitleTop = 280.0f;
constexpr f32 kOpenTitleBottom = 440.0f;
constexpr f32 kOpenTitleSize = 48.0f;

// The title's large style (slot 2, size 48, centred both ways, shadowed)
// and the block's (slot 2, size 16, centred lines wrapped at words, the
// text defaults' colours and shadow offsets with the shadow on).
TextStyle credits_open_title_style();
TextStyle credits_open_joke_style();

// What one text draw laid out and queued.
struct OpenTextResult {
  u32 items;  // glyph-run items queued (0 without a draw list)
  u32 lines;
  f32 height;  // the laid-out height
};

// Expands, compiles and lays out the text in `rect`'s width with `style`,
// and queues it into the screen text layer showing what lies on the
// canvas. With `forced_column` >= 0 the string table reads that column
// while the text expands, and the start-up column after. Nothing is
// queued when the renderer has no layers (the layout is still measured).
OpenTextResult credits_open_text_draw(const char* text, u32 length, const UiRect& rect, const TextStyle& style,
                                      i32 forced_column);
// The laid-out height of the joke block's mark-up (0 when nothing could be
// laid out: no font in slot 2, or no room in the arena).
f32 credits_open_joke_measure(const char* markup, u32 length);

// The title (the text of string row `row`) in its band.
OpenTextResult credits_open_title_draw(u32 row);
// The joke block's mark-up with its top at canvas y `top`; with
// `forced_language` in the string table's language 1.
OpenTextResult credits_open_joke_draw(const char* markup, u32 length, f32 top, bool forced_language);

// Counts since the process began, for the song line.
struct OpeningTextStats {
  u32 title_draws;  // draws that queued the title's items
  u32 joke_draws;   // draws that queued the block's items
  u32 items;        // glyph-run items of both
  u32 joke_lines;   // the block's lines at its last draw
  f32 joke_height;  // its laid-out height then
  u32 forced;       // draws with the language column forced
};
extern OpeningTextStats g_open_text_stats;
