// The challenge information panel: the slide between the strip and the
// tall box, the rectangle, the font that shrinks until the text fits, and
// the contents by kind.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/input/input.h"
#include "engine/text/canvas.h"
#include "engine/ui/ui_element_text.h"
#include "engine/ui/level/string_table.h"
#include "game/progress/challenges.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_level_panel.h"
#include "game/screens/hud_lists.h"
#include "game/screens/hud_lists_common.h"
#include "game/screens/unlock_labels.h"
#include "platform/common/calllog.h"

namespace {

// Runs one sliding panel whose state lives in g_hud_panels.challenge. hud_info_update advances the
// slide and stores the resulting rectangle; hud_info_draw insets that rectangle, gets a font size
// from hud_info_fit and then draws the contents, so the update has to come first. The content
// functions serve two passes through the same layout code: with measure_only set they draw nothing
// and answer whether the text fits, and otherwise they draw it. The chosen text scale is kept
// between frames until the panel is hidden or reset.
constexpr f32 kInfoRate = 10.0f;
constexpr u32 kInfoKeysRow = 59;
constexpr u32 kInfoPadRow = 486;
constexpr u32 kInfoFixedRow = 487;
constexpr u32 kInfoRatingRow = 473;
constexpr u32 kInfoNoRatingRow = 405;
constexpr u32 kInfoAnyLevelRow = 466;
constexpr u32 kInfoDifficultyRow = 339;
constexpr u32 kInfoTitleRow = 25;
constexpr u32 kInfoHighestRating = 12;
// Reward labels are the unlock mask's bits.
constexpr u32 kInfoLabels = 64;
constexpr f32 kInfoSeparator[4] = {0.39f, 0.69f, 1.0f, 1.0f};

ChallengeInfoPanel& info() { return g_hud_panels.challenge; }

// Works on a copy, so changing the size leaves the shared hud_text_style as it was.
TextStyle info_style(f32 size) {
  TextStyle s = hud_text_style;
  s.size = UiLength{size, 0, 0};
  return s;
}

// A text drawn in the area, or only measured against its height.
bool info_text(const char* text, u32 length, const UiRect& area, const TextStyle& style, const UiDrawState* state,
               bool measure_only) {
  const UiRect a = lists_design(area);
  // The tiny slack of 1/65536 keeps rounding in the height from rejecting a text that fills the
  // area exactly.
  if (measure_only) return hud_text_measure_in(text, length, a.x1 - a.x0, style) <= a.y1 - a.y0 + 1.0f / 65536.0f;
  if (state != nullptr) ui_text_draw(text, length, a, state, 1, style, a);
  return true;
}

// A row that the string table lacks is handled as an empty text of length 0.
bool info_row(u32 row, const UiRect& area, const TextStyle& style, const UiDrawState* state, bool measure_only) {
  u32 n = 0;
  const char* t = text_string_get(row, &n);
  return info_text(t != nullptr ? t : "", t != nullptr ? n : 0, area, style, state, measure_only);
}

const char* info_row_text(u32 row, u32* length) {
  const char* t = text_string_get(row, length);
  if (t == nullptr) {
    *length = 0;
    return "";
  }
  return t;
}

}  // namespace

u32 hud_info_prompt_row() {
  // Owners from 3 up are prompted for keys even if the menu slot is not the keyboard's.
  if (g_input_menu.owner >= 3 || input_menu_slot() == kSlotKeyboard) return kInfoKeysRow;
  return kInfoPadRow;
}

u32 hud_info_rating_row(u8 progress) {
  // The progress byte holds two 4-bit ratings and the better one is shown. For 0x3A the halves are
  // 10 and 3, so the row is 473 + 10 = 483. Zero has its own row, and values 13 to 15 are held at
  // 12 so the row never passes 485.
  const u32 r = std::max<u32>(progress & 0xFu, progress >> 4);
  if (r == 0) return kInfoNoRatingRow;
  return kInfoRatingRow + std::min(r, kInfoHighestRating);
}

// Reaches full strength at 20 units of room: 10 units give 0.5, and zero or negative room gives 0.
f32 hud_info_separator_scale(f32 room) { return std::clamp(room * 0.05f, 0.0f, 1.0f); }

// The bottom edge does not depend on position; only the top moves, from a strip three text lines
// plus 52 units high at 0 to a box 290 units high at 1. With a virtual width of 1280 the panel is
// 1088 wide and starts at 96 less the margin. Below about 1082 the minimum width of 920 takes
// over.
void hud_info_rect(UiRect* out, f32 position) {
  const UiCanvas& c = g_ui_canvas;
  const f32 width = std::max(920.0f, 0.85f * c.virtual_width);
  const f32 left = (c.virtual_width - width) * 0.5f - static_cast<f32>(c.margin_x);
  const f32 my = static_cast<f32>(c.margin_y);
  const f32 a = 700.0f - 3.0f * lists_line_height(kInfoTextSize) - 52.0f;
  const f32 top = a + (410.0f - a) * position;
  *out = UiRect{left, top - my, left + width, 700.0f - my, 2, 2};
}

void hud_info_reset() {
  ChallengeInfoPanel& p = info();
  p.kind = kInfoKindPrompt;
  p.index = 0;
  // Position, target and velocity are cleared together, so no slide is left running after a reset.
  p.position = p.target = p.velocity = 0.0f;
  p.text_scale = 1.0f;
  p.element = UiElementState{};
}

// ---- Contents ------------------------------------------------------------------------------------

bool hud_info_menu_text(const UiRect& rect, const TextStyle& style, const UiDrawState* state, bool measure_only) {
  const ChallengeInfoPanel& p = info();
  // Indexes past the 64 labels get the fixed row, as does a failed buffer allocation below.
  if (p.index >= kInfoLabels) return info_row(kInfoFixedRow, rect, style, state, measure_only);
  u8* const mark = mem_up_mark(&g_arena);
  char* buffer = static_cast<char*>(mem_up_try(&g_arena, kInfoTextBytes, 16));
  if (buffer == nullptr) return info_row(kInfoFixedRow, rect, style, state, measure_only);
  unlock_reward_label(p.index, kInfoTextBytes, buffer);
  const bool fits = info_text(buffer, static_cast<u32>(std::strlen(buffer)), rect, style, state, measure_only);
  // Releases the label's buffer, so this must stay after the last use of buffer.
  mem_up_restore(&g_arena, mark);
  return fits;
}

bool hud_info_challenge(const UiRect& rect, const TextStyle& style, const UiDrawState* state, bool measure_only) {
  const ChallengeInfoPanel& p = info();
  const Challenge* c = chal_instance(p.index);
  if (c == nullptr || c->rule == nullptr) return info_row(hud_info_prompt_row(), rect, style, state, measure_only);
  const UiRect a = lists_design(rect);
  const ChallengeRule& rule = *c->rule;
  // The three rows: labels and values.
  u32 n = 0;
  const char* values[3];
  u32 lengths[3];
  values[0] = info_row_text(static_cast<u32>(std::max(rule.title_row, 0)), &n);
  lengths[0] = n;
  const SaveImage* save = save_image_live();
  // Without a live save, or with an index past the saved challenges, progress counts as 0 and the
  // no-rating row is shown.
  const u8 progress = save != nullptr && p.index < kChallengeCount ? save->challenge_progress[p.index] : u8{0};
  values[1] = info_row_text(hud_info_rating_row(progress), &n);
  lengths[1] = n;
  char level[256];
  if (rule.level >= kSaveLevels) {
    values[2] = info_row_text(kInfoAnyLevelRow, &n);
    lengths[2] = n;
  } else {
    u32 dn = 0, ln = 0;
    const char* d = info_row_text(kInfoDifficultyRow + std::min<u32>(rule.difficulty, kSaveDifficulties - 1), &dn);
    const char* l = info_row_text(kInfoTitleRow + rule.level, &ln);
    const i32 k = std::snprintf(level, sizeof(level), "%.*s - %.*s", static_cast<int>(dn), d, static_cast<int>(ln), l);
    values[2] = level;
    // snprintf returns the length the whole text would have had, so a cut text is capped at the
    // 255 characters the array really holds. A negative return gives an empty value.
    lengths[2] = k > 0 ? std::min<u32>(static_cast<u32>(k), sizeof(level) - 1) : 0u;
  }
  static constexpr const char* kLabels[3] = {"{Challenge}:", "{Rating}:", "{Level}:"};
  f32 pitch = 0.0f;
  hud_text_measure(&pitch, "Ag", 2, style);
  // Falls back to the style's own size when measuring gives no line height, as a zero pitch would
  // put the three rows on top of each other.
  if (pitch <= 0.0f) pitch = ui_length_y(style.size);
  const f32 half = (a.x1 - a.x0) * 0.5f;
  f32 label_width = 0.0f;
  for (const char* label : kLabels) {
    f32 h = 0.0f;
    label_width = std::max(label_width, hud_text_measure(&h, label, static_cast<u32>(std::strlen(label)), style));
  }
  // Keeps the labels inside the left half with their 13-unit gap, so the value column's width
  // cannot become negative.
  label_width = std::min(label_width, half - 13.0f);
  const f32 grid_bottom = a.y0 + 3.0f * pitch;
  // This holds in both passes: if three rows are too tall for the area, nothing is drawn.
  if (grid_bottom > a.y1 + 1.0f / 65536.0f) return false;
  for (u32 r = 0; r < 3; ++r) {
    const f32 y = a.y0 + pitch * static_cast<f32>(r);
    const UiRect value{a.x0 + label_width + 13.0f, y, a.x0 + half, y + pitch, 0, 0};
    f32 h = 0.0f;
    // A value wider than its column does not fit.
    if (measure_only && hud_text_measure(&h, values[r], lengths[r], style) > value.x1 - value.x0 + 0.5f) return false;
    if (!measure_only && state != nullptr) {
      ui_text_draw(kLabels[r], static_cast<u32>(std::strlen(kLabels[r])),
                   UiRect{a.x0, y, a.x0 + label_width, y + pitch, 0, 0}, state, 1, style, a);
      ui_text_draw(values[r], lengths[r], value, state, 1, style, a);
    }
  }
  // The separator, fading in as the box grows room below the grid.
  const f32 room = a.y1 - (grid_bottom + 10.0f);
  if (!measure_only && state != nullptr && room > 0.0f) {
    const f32 k = hud_info_separator_scale(room);
    const f32 colour[4] = {kInfoSeparator[0] * k, kInfoSeparator[1] * k, kInfoSeparator[2] * k, kInfoSeparator[3] * k};
    const f32 s0[2] = {a.x0, grid_bottom + 10.0f}, s1[2] = {a.x1, grid_bottom + 10.0f};
    hud_separator_colour_draw(s0, s1, 4.5f, state, 1, colour);
  }
  // The description as bulleted paragraphs down to the tall box's bottom.
  UiRect tall{};
  hud_info_rect(&tall, 1.0f);
  const UiRect tall_in = lists_design(hud_rect_inset(tall, 25.0f));
  const UiRect area{a.x0, grid_bottom + 10.0f, a.x1, tall_in.y1, 0, 0};
  if (c->ops == nullptr || c->ops->describe == nullptr) return true;
  u8* const mark = mem_up_mark(&g_arena);
  char* buffer = static_cast<char*>(mem_up_try(&g_arena, kInfoTextBytes, 16));
  if (buffer == nullptr) return true;
  // Caps the length that describe reports, so it stays below the buffer's size.
  const u32 length = std::min(c->ops->describe(c, buffer, kInfoTextBytes), kInfoTextBytes - 1);
  UiRect extent{};
  bool fits = true;
  if (length != 0 && area.y1 > area.y0) {
    fits = hud_text_lines_draw(buffer, length, state, 1, area, &extent, style, measure_only || state == nullptr);
    // The drawing pass reports success whatever the line drawer returned; only the measuring
    // answer steers the font size.
    if (!measure_only) fits = true;
  } else if (length != 0) {
    // A description with no space under the grid counts as not fitting, which makes hud_info_fit
    // try a smaller font. An empty description fits.
    fits = false;
  }
  mem_up_restore(&g_arena, mark);
  return fits;
}

bool hud_info_content(const UiRect& rect, const TextStyle& style, const UiDrawState* state, bool measure_only) {
  const ChallengeInfoPanel& p = info();
  switch (p.kind) {
    case kInfoKindPrompt:
      return info_row(hud_info_prompt_row(), rect, style, state, measure_only);
    case kInfoKindChallenge:
      return hud_info_challenge(rect, style, state, measure_only);
    case kInfoKindMenuText:
      return hud_info_menu_text(rect, style, state, measure_only);
    default:
      return info_row(kInfoFixedRow, rect, style, state, measure_only);
  }
}

f32 hud_info_fit(const UiRect& text_area) {
  ChallengeInfoPanel& p = info();
  // Starts from the scale kept from earlier frames, so a text that has been shrunk is not measured
  // from full size again each frame. While the panel is shown the scale only goes down.
  f32 size = kInfoTextSize * p.text_scale;
  while (!hud_info_content(text_area, info_style(size), nullptr, true) && size >= kInfoSmallestSize) {
    // Each failed try takes a quarter off the size, with a floor of 4: 20 becomes 15, stored as a
    // scale of 0.6. The loop also ends once the size is under kInfoSmallestSize, even if the text
    // still does not fit.
    size = std::max(0.75f * size, 4.0f);
    p.text_scale = size * 0.04f;
    ++g_level_panel_counts.info_fits;
  }
  return size;
}

// ---- Update and draw -----------------------------------------------------------------------------

void hud_info_update() {
  plat::calllog_record("challenge_panel_update");
  ChallengeInfoPanel& p = info();
  HudPanelHeader& h = p.panel.header;
  if (!lists_visible_step(&h)) return;
  ++g_level_panel_counts.info_updates;
  // The critically damped slide towards the target over the frame time.
  const f32 t = g_frame.frame_time;
  // This is the closed-form solution of the spring, so the result does not depend on how the time
  // is cut into frames. From position 0 at rest with target 1 and a frame time of 0.1, x is -1, d
  // is -10 and e is 0.368; the new position is about 0.264 and the velocity about 3.68.
  const f32 x = p.position - p.target;
  const f32 d = kInfoRate * x + p.velocity;
  const f32 e = std::exp(-kInfoRate * t);
  const f32 x1 = (x + d * t) * e;
  p.velocity = (p.velocity - kInfoRate * d * t) * e;
  p.position = p.target + x1;
  g_menu_hold_countdown = 2;
  hud_info_rect(&p.panel.rects[0], p.position);
  lists_element_step(&p.element, p.panel.rects[0], h.hide_time);
}

void hud_info_draw() {
  ChallengeInfoPanel& p = info();
  if (p.panel.header.shown == 0) {
    // Hiding the panel forgets the shrinking, so the next text starts at full size.
    p.text_scale = 1.0f;
    return;
  }
  plat::calllog_record("challenge_panel_draw");
  const UiRect& rect = p.panel.rects[0];
  const UiRect area = hud_rect_inset(rect, 25.0f);
  // The size is settled before any drawing, because the fitting pass may run the contents several
  // times.
  const f32 size = hud_info_fit(area);
  UiRect grown{};
  const UiDrawState* ds = ui_element_begin(rect, &grown, p.element, *kHudPanelStyle.element, false, 3);
  if (ds == nullptr) return;
  hud_panel_sprite_draw(ds, 1, kHudPanelStyle);
  hud_info_content(area, info_style(size), ds, false);
}
