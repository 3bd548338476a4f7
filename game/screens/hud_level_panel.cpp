// The campaign level panel: the level list with its greyed levels, the
// title, the information box with the level's picture and rows, and the
// preview of the highlighted level's group.
#include "game/screens/hud_level_panel.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/frame_globals.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/slots.h"
#include "engine/input/input.h"
#include "engine/text/canvas.h"
#include "engine/ui/menu_list.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/ui/ui_element_text.h"
#include "engine/ui/level/string_table.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_lists.h"
#include "game/screens/hud_lists_common.h"
#include "game/screens/hud_panel_widgets.h"
#include "game/screens/screen_managers.h"
#include "platform/common/calllog.h"

// Runs a level selection panel made of a list, a title and an information box, with its state in
// g_level_panel. hud_level_panel_open shows it, hud_level_panel_update lays out the rectangles and
// reads input, and hud_level_panel_draw draws the three elements and also steps the picture and
// the preview. A choice is left in result, 1 for a chosen level and 2 for back, and input then
// stops until the next open or reset. Moving the cursor restarts a countdown that the draw runs
// down before it asks for a picture or a preview group, so passing quickly over rows requests
// nothing.
CampaignLevelPanel g_level_panel = {};
LevelPanelCounts g_level_panel_counts = {};

const u16 kLevelPictureIds[kLevelPanelRows] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

namespace {

// The level pictures are the built-in names ui/levels/thumb_01 to
// thumb_10 (slots 528 to 537), their records under those slots' picture
// keys (hud_picture_record_key); a decoded picture needs at most 256 x 128
// x 4 bytes.
constexpr u32 kLevelPictureFirstSlot = 528;
constexpr u32 kLevelPictureBytes = 256u * 128u * 4u;

u64 g_level_picture_keys[kLevelPanelRows] = {};
HudPictureTable g_level_picture_table_data = {g_level_picture_keys, kLevelPanelRows, kLevelPictureBytes};

// Goes through the function and not the data, so the keys are filled in before the table is used.
const HudPictureTable* level_picture_table() { return hud_level_picture_table(); }

constexpr u32 kLevelControlConfirm = 16;
constexpr u32 kLevelCueSelect = 26;
constexpr u32 kLevelCueMove = 27;
constexpr u32 kLevelCueBack = 28;
constexpr u32 kLevelTitleRow = 25;
constexpr u32 kLevelDescriptionRow = 315;
constexpr u32 kLevelDifficultyRow = 339;
constexpr u32 kLevelMedalRow = 62;
constexpr u32 kLevelNoScoreRow = 405;
// The largest i32, so the lower of two scores is the real one whenever either exists.
constexpr i32 kLevelNoScore = 2147483647;
constexpr u32 kLevelGrey = 0xFF404040u;
constexpr u32 kLevelWhite = 0xFFFFFFFFu;
constexpr f32 kLevelBoxSize = 27.0f;
// Below this alpha the panel counts as invisible: the picture group is let go and the preview goes
// to -1.
constexpr f32 kLevelFaint = 1.0f / 510.0f;
constexpr u8 kLevelRequestStart = 4;
constexpr f32 kLevelSeparator[4] = {0.39f, 0.69f, 1.0f, 1.0f};

// Hooks the list's cursor changes to hud_level_list_set_cursor, which restarts the picture
// countdown.
const HudListOps kLevelListOps = {hud_level_list_set_cursor, nullptr, nullptr, nullptr};

HudPanelHeader& level_header() { return g_hud_panels.campaign.header; }

// Held to the last row, since the result indexes kLevelPictureIds and offsets into the string
// rows.
u32 level_cursor() { return std::min<u32>(g_level_panel.list.cursor, kLevelPanelRows - 1); }

// The panel's alpha: whole while wanted, fading over the hide time.
f32 level_alpha() {
  // With a linger time of 0.5 and a hide time of 0.2 the alpha is 0.6. A linger of zero drops it
  // to 0 at once.
  const HudPanelHeader& h = level_header();
  if (h.shown == 0) return 0.0f;
  if (h.wanted != 0) return 1.0f;
  const f32 linger = hud_linger_time(*kHudPanelStyle.element);
  return linger > 0.0f ? std::clamp(1.0f - h.hide_time / linger, 0.0f, 1.0f) : 0.0f;
}

void level_element_reset(UiElementState* e) { *e = UiElementState{}; }

// The score cell of a level on the panel's difficulty.
const ScoreCell* level_cell(const SaveImage* s, u32 level) {
  // Cells are stored level by level with the difficulties side by side, so the index is level
  // times the difficulty count plus the difficulty. The result is null without a save or past the
  // last cell, and callers must handle that.
  const u32 d = std::min<u32>(g_level_panel.difficulty, kSaveDifficulties - 1);
  const u32 i = level * kSaveDifficulties + d;
  return s != nullptr && i < kSaveCells ? &s->cells[i] : nullptr;
}

const char* level_row(u32 row, u32* length) {
  u32 n = 0;
  const char* t = text_string_get(row, &n);
  if (t == nullptr) {
    *length = 0;
    return "";
  }
  *length = n;
  return t;
}

// A text copied into the frame's command arena.
const char* level_frame_text(const char* text, u32 length) {
  // Takes one extra byte for the terminator. A null return means the arena had no room.
  auto* out = static_cast<char*>(gfx_command_take(length + 1, 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, text, length);
  out[length] = 0;
  return out;
}

// The group of the level at `level`, or -1 (no streaming control, or none).
void level_want(i32 level) {
  const SongScreenOps* ops = screen_managers_ops();
  if (ops == nullptr || ops->level_group == nullptr || ops->want_group == nullptr) return;
  // A negative level passes -1 on, which withdraws the wish for a group.
  ops->want_group(level >= 0 ? ops->level_group(static_cast<u32>(level)) : -1);
}

// The picture part of the draw: the highlighted level's picture is asked
// for once its countdown has run out; the live group of another level goes
// first.
void level_picture_step(f32 alpha) {
  CampaignLevelPanel& p = g_level_panel;
  if (alpha < kLevelFaint) {
    hud_picture_group_let_go(&p.group, true);
    // A group number of 255 means that none is held. group_picture is cleared only then, because a
    // group that could not be let go yet still belongs to that picture.
    if (p.group.group == 255) p.group_picture = 0;
    p.countdown = kHudPictureCountdown;
    p.picture = 0;
    return;
  }
  const u16 want = kLevelPictureIds[level_cursor()];
  // The old picture disappears as soon as the cursor moves, before the countdown has run out.
  if (p.picture != 0 && p.picture != want) p.picture = 0;
  // Counts draws, not time, and returns even on the draw that reaches zero, so the picture is
  // asked for on the next one.
  if (p.countdown > 0) {
    --p.countdown;
    return;
  }
  if (p.group.group != 255 && p.group_picture != want) {
    hud_picture_group_let_go(&p.group, true);
    // The old group may still be held after the attempt. In that case nothing new is started and
    // the next draw tries again.
    if (p.group.group != 255) return;
    p.group_picture = 0;
  }
  if (p.group.group == 255 && p.group_picture != want) {
    // Asked once per highlighted level: a refused group is not retried.
    p.group_picture = want;
    ++p.pictures_asked;
    const HudPictureTable* table = level_picture_table();
    hud_picture_group_start(&p.group, *table, &want, 1, 10);
  }
  const HudPictureOps* ops = g_hud_picture_ops;
  if (ops != nullptr && p.group.group != 255 && p.group.state == 1 && ops->item_ready(p.group.group, want)) {
    // The first draw that finds the picture ready sets the fade to 0, and the line after this
    // block adds 1/31 on each draw, that one included. The picture is whole after about 31 draws.
    if (p.picture != want) {
      p.picture = want;
      p.fade = 0.0f;
      ++p.pictures_loaded;
    }
    p.fade = std::min(1.0f, p.fade + 1.0f / 31.0f);
  }
}

void level_preview_step(f32 alpha) {
  CampaignLevelPanel& p = g_level_panel;
  // Follows the same countdown as the picture. level_picture_step runs first in the draw, so when
  // it brings the countdown to zero the preview level is set in that same draw, one draw ahead of
  // the picture request.
  const i8 level = alpha >= kLevelFaint && p.countdown == 0 ? static_cast<i8>(level_cursor()) : i8{-1};
  // The group is asked for only when the level changes, and progress starts over with it.
  if (level != p.preview.level) {
    p.preview.level = level;
    p.preview.progress = 0;
    level_want(level);
  }
  if (p.result == 1) p.preview.request = kLevelRequestStart;
}

f32 level_measure_height(u32 row, f32 width, f32 size) {
  u32 n = 0;
  const char* t = level_row(row, &n);
  // An empty or missing text measures 0, so it never forces a smaller font.
  return n != 0 ? hud_text_measure_in(t, n, width, lists_style(size)) : 0.0f;
}

void level_title_draw(const UiDrawState* ds, const UiRect& rect) {
  hud_panel_sprite_draw(ds, 1, kHudPanelStyle);
  TextStyle s = lists_style(38.0f);
  s.layout = 10;
  lists_row_draw(kLevelTitleRow + level_cursor(), rect, ds, s, s.params.colour);
}

void level_box_draw(const UiDrawState* ds, const UiRect& rect, f32 alpha) {
  CampaignLevelPanel& p = g_level_panel;
  hud_panel_sprite_draw(ds, 1, kHudPanelStyle);
  if (p.picture != 0) {
    const i32 slot = hud_picture_slot(p.group, p.picture);
    DrawListLayer* main = nullptr;
    DrawListLayer* second = nullptr;
    bool screen = false;
    // The picture is skipped while it has no slot or there is no main layer; the rest of the box
    // is drawn regardless.
    if (slot >= 0 && ui_layers_for(1, &main, &second, &screen) >= 0 && main != nullptr) {
      hud_picture_fitted(rect, main, ui_order(1, 1), slot, alpha * p.fade);
    }
  }
  const UiRect in = lists_design(hud_rect_inset(rect, 25.0f));
  const TextStyle style = lists_style(kLevelBoxSize);
  const f32 pitch = lists_line_height(kLevelBoxSize);
  // The rows: a two-column grid half the box wide, on the box's bottom.
  u32 cells = 0;
  const TextGridText* rows = hud_level_info_rows(level_cursor(), &cells);
  const u32 lines = cells / 2;
  // The rows are stacked up from the bottom edge. With the edge at 600, a pitch of 30 and three
  // lines, the grid starts at 510, the separator lies at 500 and the description ends at 490. If
  // no rows could be made, cells is 0 and the description gets that height instead.
  const f32 grid_top = in.y1 - pitch * static_cast<f32>(lines);
  if (rows != nullptr) {
    f32 label_width = 0.0f;
    for (u32 r = 0; r < lines; ++r) {
      f32 h = 0.0f;
      label_width = std::max(label_width, hud_text_measure(&h, rows[2 * r].text, rows[2 * r].length, style));
    }
    const f32 half = (in.x1 - in.x0) * 0.5f;
    // Leaves the value column a width of at least zero in the left half of the box.
    label_width = std::min(label_width, half - 13.0f);
    for (u32 r = 0; r < lines; ++r) {
      const f32 y = grid_top + pitch * static_cast<f32>(r);
      ui_text_draw(rows[2 * r].text, rows[2 * r].length, UiRect{in.x0, y, in.x0 + label_width, y + pitch, 0, 0}, ds,
                   1, style, in);
      ui_text_draw(rows[2 * r + 1].text, rows[2 * r + 1].length,
                   UiRect{in.x0 + label_width + 13.0f, y, in.x0 + half, y + pitch, 0, 0}, ds, 1, style, in);
    }
  }
  const f32 sep_y = grid_top - 10.0f;
  const f32 a[2] = {in.x0, sep_y}, b[2] = {in.x1, sep_y};
  hud_separator_colour_draw(a, b, 4.5f, ds, 1, kLevelSeparator);
  const UiRect about{in.x0, in.y0, in.x1, sep_y - 10.0f, 0, 0};
  // The size is worked out over the descriptions of all levels, not just this one, so the text
  // keeps its size as the cursor moves.
  p.description_size = hud_level_description_size(about.x1 - about.x0, about.y1 - about.y0);
  lists_row_draw(kLevelDescriptionRow + level_cursor(), about, ds, lists_style(p.description_size),
                 style.params.colour);
}

void level_list_draw(const UiDrawState* ds, const UiRect& rect) {
  CampaignLevelPanel& p = g_level_panel;
  p.grey_rows = 0;
  hud_panel_sprite_draw(ds, 1, kHudPanelStyle);
  const UiRect a = lists_design(rect);
  TextStyle s = lists_style(40.0f);
  s.layout = 38;
  const f32 height = p.list.row_height > 0.0f ? p.list.row_height : lists_line_height(40.0f);
  const f32 gap = p.list.row_gap;
  f32 top = a.y0 + 1.5f * gap;
  for (u32 row = 0; row < p.list.count && row < kLevelPanelRows; ++row) {
    char number[8];
    const i32 n = std::snprintf(number, sizeof(number), "%02i", static_cast<i32>(kLevelPanelRows - row));
    const u32 length = n > 0 ? static_cast<u32>(n) : 0u;
    TextStyle rs = s;
    // The same limit makes hud_level_choose refuse a row, so the grey rows match the ones that
    // cannot be chosen. Change both together.
    rs.params.colour = row > p.highest ? kLevelGrey : kLevelWhite;
    if (row > p.highest) ++p.grey_rows;
    const UiRect r{a.x0, top, a.x1, top + height, 0, 0};
    ui_text_draw(number, length, r, ds, 1, rs, a);
    if (row == p.list.cursor) {
      f32 h = 0.0f;
      // The highlight frame is sized from the measured number and centred in the column, with 10
      // units to spare on each side.
      const f32 w = hud_text_measure(&h, number, length, rs);
      const f32 cx = (a.x0 + a.x1) * 0.5f;
      const f32 half = w * 0.5f + 10.0f;
      hud_highlight_frame_draw(rs, ds, 1,
                               UiRect{cx - half, top - 0.3f * gap, cx + half, top + height + 0.3f * gap, 0, 0});
    }
    // row_extra is the list's row height, copied by hud_level_panel_update after the input rows
    // are laid out, so the step between drawn rows is one row plus one gap.
    top += gap + p.row_extra;
  }
}

}  // namespace

// Turns the line from a to b into four corners and draws them as one coloured shape. The challenge
// information panel uses it too, and both add to the same separator count.
void hud_separator_colour_draw(const f32 a[2], const f32 b[2], f32 thickness, const UiDrawState* state, i32 position,
                               const f32 colour[4]) {
  f32 corners[8];
  hud_separator_corners(a, b, thickness, corners);
  static constexpr f32 kUv[8] = {0, 0, 0, 1, 1, 1, 1, 0};
  ui_shape_draw_corners(state, nullptr, position, 0x914, ui_order_word(46, 14) | 1, corners, kUv, colour);
  ++g_level_panel_counts.separators;
}

const HudPictureTable* const g_level_picture_table = &g_level_picture_table_data;

const HudPictureTable* hud_level_picture_table() {
  // The keys are filled on the first call, with a zero first key meaning that this has not
  // happened yet. Slot 528 reads index 321 of kTexNamesB, and the following slots continue from
  // there.
  if (g_level_picture_keys[0] == 0) {
    for (u32 i = 0; i < kLevelPanelRows; ++i) g_level_picture_keys[i] = kTexNamesB[kLevelPictureFirstSlot + i - 207];
  }
  return &g_level_picture_table_data;
}

// ---- Opening, closing ------------------------------------------------------------------------------

void hud_level_panel_reset() {
  // Clears the whole panel but carries the four running counters over, so the printed summary
  // still covers the full run. The group record is overwritten without being let go, so call this
  // with no picture group held.
  CampaignLevelPanel& p = g_level_panel;
  const u32 chosen = p.chosen, refused = p.refused, asked = p.pictures_asked, loaded = p.pictures_loaded;
  p = CampaignLevelPanel{};
  // The assignment above cleared the list's hooks too, so they are attached again here.
  p.list.ops = &kLevelListOps;
  p.result_pad = kLevelPanelNoPad;
  p.group = HudPictureGroup{255, 0, nullptr, 0};
  p.countdown = kHudPictureCountdown;
  p.fade = 1.0f;
  p.description_size = kLevelBoxSize;
  p.preview = LevelPreview{-1, 0, 0};
  p.chosen = chosen;
  p.refused = refused;
  p.pictures_asked = asked;
  p.pictures_loaded = loaded;
}

void hud_level_panel_open(u32 difficulty, u32 level) {
  plat::calllog_record("hud_level_panel_open");
  CampaignLevelPanel& p = g_level_panel;
  p.list.ops = &kLevelListOps;
  p.list.count = kLevelPanelRows;
  // A level outside the list opens on row 0 instead of failing.
  p.list.cursor = static_cast<u8>(level < kLevelPanelRows ? level : 0);
  p.list.change = 0;
  // Clearing the result is what lets the panel take input again after an earlier choice.
  p.result = 0;
  p.result_pad = kLevelPanelNoPad;
  p.difficulty = static_cast<u8>(std::min<u32>(difficulty, kSaveDifficulties - 1));
  p.fade = 0.0f;
  p.countdown = kHudPictureCountdown;
  HudPanelHeader& h = level_header();
  h.shown = 1;
  h.wanted = 1;
  // Makes the next update treat confirm and back as held over, so the press that opened the panel
  // does not also choose a level.
  h.changed = 1;
}

void hud_level_panel_close() {
  plat::calllog_record("hud_level_panel_close");
  CampaignLevelPanel& p = g_level_panel;
  HudPanelHeader& h = level_header();
  // Clearing shown together with wanted hides the panel at once, without the fade that clearing
  // wanted alone would give.
  h.shown = 0;
  h.wanted = 0;
  // A loading group goes once the streamer lets it (the draw goes on
  // letting it go while the panel is hidden).
  for (u32 i = 0; i < 2 && p.group.group != 255; ++i) hud_picture_group_let_go(&p.group, true);
  if (p.group.group == 255) p.group_picture = 0;
  p.picture = 0;
  p.countdown = kHudPictureCountdown;
}

// ---- Layout --------------------------------------------------------------------------------------

void hud_level_panel_layout(UiRect* title, UiRect* info, UiRect* list) {
  const UiCanvas& c = g_ui_canvas;
  const f32 height = 720.0f;
  // The panel is at most 4:3, centred on wider canvases. At a virtual width of 1280, w is 960 and,
  // before margins, left is 170, the list ends at 263, and the title and the box run from 273 to
  // 1110.
  const f32 w = std::min(c.virtual_width, height * 4.0f / 3.0f);
  // Canvas units from the safe area's top-left corner (anchor code 2).
  const f32 left = c.virtual_width * 0.5f - w * 0.5f + 10.0f - static_cast<f32>(c.margin_x);
  const f32 span = w - 20.0f;
  const f32 top = 0.16f * height + 10.0f - static_cast<f32>(c.margin_y);
  const f32 bottom = height - 10.0f - static_cast<f32>(c.margin_y);
  const f32 list_right = left + 0.1f * (span - 10.0f);
  *list = UiRect{left, top, list_right, bottom, 2, 2};
  *title = UiRect{list_right + 10.0f, top, left + span, top + 80.0f, 2, 2};
  *info = UiRect{list_right + 10.0f, top + 90.0f, left + span, bottom, 2, 2};
}

// ---- Rows ----------------------------------------------------------------------------------------

const TextGridText* hud_level_info_rows(u32 cursor, u32* count) {
  *count = 0;
  const CampaignLevelPanel& p = g_level_panel;
  // Six cells, labels at even places and values at odd ones, live in the frame's command arena and
  // must not be kept beyond it. When the arena is full the result is null and the count stays 0.
  auto* cells = static_cast<TextGridText*>(gfx_command_take(6 * sizeof(TextGridText), alignof(TextGridText)));
  if (cells == nullptr) return nullptr;
  const u32 level = std::min<u32>(cursor, kLevelPanelRows - 1);
  const SaveImage* s = save_image_live();
  const ScoreCell* cell = level_cell(s, level);
  static constexpr char kDifficulty[] = "{CurrentDifficulty}:";
  static constexpr char kMedal[] = "{BestMedal}:";
  static constexpr char kScore[] = "{LowScore}:";
  cells[0] = TextGridText{kDifficulty, sizeof(kDifficulty) - 1};
  cells[2] = TextGridText{kMedal, sizeof(kMedal) - 1};
  cells[4] = TextGridText{kScore, sizeof(kScore) - 1};
  u32 n = 0;
  const char* t = level_row(kLevelDifficultyRow + std::min<u32>(p.difficulty, kSaveDifficulties - 1), &n);
  cells[1] = TextGridText{t, n};
  // A crafted medal past the last rank shows the last.
  const u32 medal = cell != nullptr ? std::min<u32>(cell->medal, 5) : 0;
  t = level_row(kLevelMedalRow + medal, &n);
  cells[3] = TextGridText{t, n};
  const i32 a = cell != nullptr ? cell->best_pad : kLevelNoScore;
  const i32 b = cell != nullptr ? cell->best_guitar : kLevelNoScore;
  // The no-score row appears only if both scores are missing. With one missing and the other 5400,
  // the minimum is 5400.
  if (a == kLevelNoScore && b == kLevelNoScore) {
    t = level_row(kLevelNoScoreRow, &n);
    cells[5] = TextGridText{t, n};
  } else {
    char number[16];
    const i32 k = std::snprintf(number, sizeof(number), "%i", std::min(a, b));
    const u32 length = k > 0 ? static_cast<u32>(k) : 0u;
    // number is a local array, while the cells are read after this function returns, so the digits
    // need a copy that lasts.
    const char* copy = level_frame_text(number, length);
    cells[5] = copy != nullptr ? TextGridText{copy, length} : TextGridText{"", 0};
  }
  *count = 6;
  return cells;
}

f32 hud_level_description_size(f32 width, f32 height) {
  f32 size = kLevelBoxSize;
  // An area without width or height gives the smallest size, which also avoids scaling by a zero
  // or negative height.
  if (width <= 0.0f || height <= 0.0f) return 4.0f;
  // Each description shrinks the size by the factor it needs; a sweep
  // after a shrink checks the earlier ones again (their wrapping changes
  // with the size).
  for (u32 sweep = 0; sweep < 4; ++sweep) {
    bool shrunk = false;
    for (u32 level = 0; level < kLevelPanelRows; ++level) {
      // The size falls by at least 3 percent a pass, so 64 passes are enough to go from 27 to the
      // floor of 4. A height of 400 in 300 gives 27 x 0.75 = 20.25, while 305 in 300 needs only
      // 0.984 and is cut by 0.97 instead.
      for (u32 pass = 0; pass < 64 && size > 4.0f; ++pass) {
        const f32 h = level_measure_height(kLevelDescriptionRow + level, width, size);
        if (h <= height) break;
        // At least a small step: the font's sizes come in steps.
        size = std::max(4.0f, size * std::min(height / h, 0.97f));
        shrunk = true;
      }
    }
    if (!shrunk || size <= 4.0f) break;
  }
  return size;
}

// ---- Input ---------------------------------------------------------------------------------------

void hud_level_choose(u32 row, u32 source) {
  CampaignLevelPanel& p = g_level_panel;
  // highest is the last level reached, so the row equal to it can still be chosen. A refused row
  // leaves result alone and the panel stays open.
  if (row > p.highest || row >= kLevelPanelRows) {
    lists_cue(kLevelCueBack);
    ++p.refused;
    return;
  }
  lists_cue(kLevelCueSelect);
  p.result = 1;
  ++p.chosen;
  // Source 1 is a row activated through the list, where the pad comes from the current menu slot,
  // or is none for owners from 3 up. Source 0 is the confirm control, where the slot pressing it
  // is looked up.
  if (source == 1) {
    p.result_pad = g_input_menu.owner >= 3 ? kLevelPanelNoPad : static_cast<i32>(input_menu_slot());
  } else {
    p.result_pad = static_cast<i32>(input_menu_slot_pressing(kLevelControlConfirm));
  }
}

void hud_level_list_activate(u64, u32 row) { hud_level_choose(row, 1); }

void hud_level_list_hover(u64, u32 row, const UiRect&, bool forced) { lists_hover(&g_level_panel.list, row, forced); }

void hud_level_list_set_cursor(HudList* list, u32 row) {
  CampaignLevelPanel& p = g_level_panel;
  // The row is stored without a range check; level_cursor clamps it when it is read.
  list->cursor = static_cast<u8>(row);
  lists_cue(kLevelCueMove);
  p.countdown = kHudPictureCountdown;
  const UiElement& def = *kHudPanelStyle.element;
  // Adds the element's spring impulse to the list, so a cursor move nudges it.
  if (def.spring != nullptr) p.list_element.spring += def.spring->impulse;
}

// ---- Update and draw -----------------------------------------------------------------------------

void hud_level_panel_update() {
  plat::calllog_record("campaign_panel_update");
  CampaignLevelPanel& p = g_level_panel;
  HudPanelHeader& h = level_header();
  // Taken before the countdown, so a lock of 1 still blocks this update's input.
  const bool locked = p.input_lock != 0;
  if (locked) --p.input_lock;
  // Runs when the panel is wanted but not yet shown, so the elements start afresh and not from the
  // state of an earlier showing. It must come before lists_visible_step, which is handed the
  // header.
  if (h.wanted != 0 && h.shown == 0) {
    p.list_state.elapsed = 0.0;
    p.list_state.shown_at = hud_ui_clock();
    p.list_state.seed = g_frame.frame_counter * 2654435761u;
    level_element_reset(&p.list_element);
    level_element_reset(&p.title_element);
    level_element_reset(&p.info_element);
  }
  // Read before lists_visible_step gets the header, so the flag is seen as it stood at the start
  // of the update.
  const bool held = h.changed != 0;
  if (!lists_visible_step(&h)) return;
  ++g_level_panel_counts.level_updates;
  hud_level_panel_layout(&p.title_rect, &p.info_rect, &p.list_rect);
  UiRect* rects = g_hud_panels.campaign.rects;
  rects[0] = p.title_rect;
  rects[1] = p.info_rect;
  rects[2] = p.list_rect;
  lists_element_step(&p.title_element, p.title_rect, h.hide_time);
  lists_element_step(&p.info_element, p.info_rect, h.hide_time);
  lists_element_step(&p.list_element, p.list_rect, h.hide_time);
  // Nothing is read while a load is in flight: the last values stay.
  if (const SaveImage* s = save_image_live()) {
    const i32 reached = s->campaign[std::min<u32>(p.difficulty, kSaveDifficulties - 1)];
    // The saved value is held between 0 and the last row, so at least the first level can be
    // chosen whatever the save holds.
    p.highest = static_cast<u8>(std::clamp(reached, 0, static_cast<i32>(kLevelPanelRows) - 1));
  }
  g_menu_hold_countdown = 2;
  // A panel that is fading out still lays itself out and steps its elements above, but takes no
  // input.
  if (locked || h.wanted == 0) return;
  // Confirm and back are read before the list's own input, whose stepper
  // claims the menu keys for the rest of the frame.
  const bool confirm = lists_confirm_pressed();
  const bool back = lists_back_pressed();
  // The list takes input only while no result is set. Activating a row here sets the result, and
  // the check below then keeps a confirm in the same frame from choosing a second time.
  hud_list_rows_fixed(&p.list, p.list_rect, p.result == 0, hud_level_list_hover, hud_level_list_activate, 0);
  p.row_extra = p.list.row_height;
  const UiRect box = lists_design(p.info_rect);
  // Confirm and back wait until the panel has been up for a time that grows with the box: a width
  // of 800 needs 0.16.
  if (held || p.result != 0 || lists_shown_for(h) < 0.0002 * static_cast<f64>(box.x1 - box.x0)) return;
  if (confirm) {
    hud_level_choose(p.list.cursor, 0);
  } else if (back) {
    p.result = 2;
    lists_cue(kLevelCueBack);
  }
}

void hud_level_panel_draw() {
  plat::calllog_record("campaign_panel_draw");
  CampaignLevelPanel& p = g_level_panel;
  const HudPanelHeader& h = level_header();
  if (h.shown == 0) {
    // A group that was still loading at the close is let go here on later draws, so the draw must
    // keep being called while the panel is hidden.
    hud_picture_group_let_go(&p.group, false);
    if (p.group.group == 255) p.group_picture = 0;
    return;
  }
  const f32 alpha = level_alpha();
  // These two steps advance counters and fades, so the draw should run once a frame. Their order
  // matters, because the preview reads the countdown that the picture step has just changed.
  level_picture_step(alpha);
  level_preview_step(alpha);
  const UiElement& def = *kHudPanelStyle.element;
  UiRect grown{};
  if (const UiDrawState* ds = ui_element_begin(p.title_rect, &grown, p.title_element, def, false, 0)) {
    level_title_draw(ds, p.title_rect);
  }
  if (const UiDrawState* ds = ui_element_begin(p.info_rect, &grown, p.info_element, def, false, 1)) {
    level_box_draw(ds, p.info_rect, alpha);
  }
  if (const UiDrawState* ds = ui_element_begin(p.list_rect, &grown, p.list_element, def, false, 2)) {
    level_list_draw(ds, p.list_rect);
  }
}

// ---- The run line --------------------------------------------------------------------------------

void hud_level_panels_print_summary() {
  // Reads the state without changing it and writes one line to stderr for both panels.
  const CampaignLevelPanel& p = g_level_panel;
  const ChallengeInfoPanel& i = g_hud_panels.challenge;
  std::fprintf(stderr,
               "zorvane: level panels: updates %u, grey rows %u, chosen %u, refused %u, highest %u, cursor %u, pad %i, preview %i, "
               "request %u, pictures asked %u (loaded %u), info updates %u (kind %u, scale %.3f)\n",
               g_level_panel_counts.level_updates, static_cast<u32>(p.grey_rows), p.chosen, p.refused, static_cast<u32>(p.highest),
               static_cast<u32>(p.list.cursor), p.result_pad, static_cast<i32>(p.preview.level),
               static_cast<u32>(p.preview.request), p.pictures_asked, p.pictures_loaded, g_level_panel_counts.info_updates, i.kind,
               static_cast<f64>(i.text_scale));
}
