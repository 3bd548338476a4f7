// The menu signs' lines on their LED panels (redraw, wipe, scroll-in),
// the per-frame panel work (placement, reflection scroll, kicks, leave
// patterns, twinkles, cell size), kind 0's zap and the signs' effects.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/math/curves.h"
#include "engine/fx/fx_packets.h"
#include "engine/ui/sign_presets.h"
#include "engine/gfx/slots.h"
#include "engine/render/items.h"
#include "engine/render/radial.h"
#include "engine/ui/menu_sign.h"
#include "engine/ui/level/text_level.h"

// Drives what each menu sign shows on its LED panels. The setters store a line's content and pick
// a redraw or a wipe; ui_sign_lines_update then steps every line once per call on a panel held by
// handle, creating one where the handle finds none. A redraw goes idle at once, while a wipe
// blackens the cells and then springs the new content in through ui_sign_line_draw.
// ui_sign_zap_update moves the zap point that ui_sign_zap_draw later reads, so the update has to
// come first. The lines and the zap take their random numbers from the sign's one stream, so
// adding or reordering draws changes every later choice.
MenuSignEffectRecord g_menu_sign_effects = {};

namespace {

// A text drawn joins the kept ones at the front unless it is among them
// already (then it moves to the front); the oldest falls out.
void sign_keep_text(const char* text, u32 n) {
  char (&kept)[kMenuSignTextsKept][kMenuSignLineChars + 1] = g_menu_sign_counts.last_texts;
  u32 at = kMenuSignTextsKept - 1;
  for (u32 k = 0; k < kMenuSignTextsKept; ++k) {
    // The terminator test makes this a whole match, not a prefix match: "AB" with n = 2 does not
    // match a kept "ABC", whose byte 2 is 'C'. The text itself needs no terminator, but n must not
    // exceed kMenuSignLineChars.
    if (std::strncmp(kept[k], text, n) == 0 && kept[k][n] == '\0') {
      at = k;
      break;
    }
  }
  // Only the entries in front of the match shift. With a match at 2, entry 1 goes to 2 and 0 to 1,
  // and those past 2 stay; without a match the last one is overwritten.
  for (u32 k = at; k > 0; --k) std::memcpy(kept[k], kept[k - 1], sizeof kept[k]);
  std::memcpy(kept[0], text, n);
  kept[0][n] = '\0';
}

constexpr u32 kSignLineGrey = 0xFF4C4C4Cu;  // (0.3, 0.3, 0.3)

// Per kind: the sparks along the edges and the panel burst.
struct SignKindEffects {
  const EmitterDef* sparks;
  const EmitterDef* panel;
};
const SignKindEffects kSignKindEffects[kMenuSignKinds] = {{&fxdef_sign_sparks_k0, &fxdef_sign_panel_k0},
                                                          {&fxdef_sign_sparks_k1, &fxdef_sign_panel_k13},
                                                          {&fxdef_sign_sparks_k2, &fxdef_sign_panel_k2},
                                                          {&fxdef_sign_sparks_k3, &fxdef_sign_panel_k13}};

const SignKindEffects& sign_kind_effects(const MenuSign* s) {
  // The index comes from the record's place in the table, so s->kind must point into
  // kMenuSignKindTable. The unsigned cast turns a negative distance into a huge one, and one bound
  // check then sends both sides to entry 0.
  const auto k = static_cast<u32>(s->kind - kMenuSignKindTable);
  return kSignKindEffects[k < kMenuSignKinds ? k : 0];
}

// The result can be exactly 1.0, because draws from 4294967168 up round to 2^32 as a float. Ranges
// built on it therefore include their upper end.
f32 sign_line_frac(RandState* r) { return static_cast<f32>(rand_next_u32(r)) * (1.0f / 4294967296.0f); }
f32 sign_line_range(RandState* r, f32 a, f32 b) { return a + (b - a) * sign_line_frac(r); }

f32 sign_line_wrap2(f32 x) {
  // fmod keeps the sign of x, so a value that steps below zero needs the extra 2: -0.005 becomes
  // 1.995.
  x = std::fmod(x, 2.0f);
  return x < 0.0f ? x + 2.0f : x;
}

LedPanelPool* sign_line_pool(MenuSign* s, u32 slot) { return &g_menu_signs.pools[s->kind_index][slot]; }

bool sign_line_all_black(const LedPanel* p) {
  // No panel or no cells counts as black, so a wipe has nothing to wait for.
  if (p == nullptr || p->cells == nullptr) return true;
  const u32 n = u32{p->grid->columns} * p->grid->rows;
  for (u32 i = 0; i < n; ++i) {
    if (p->cells[i].colour != kLedUnlitColour) return false;
  }
  return true;
}

Vec4 sign_line_lerp3(const LedF3& a, const LedF3& b, f32 t) {
  return Vec4{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, 1.0f};
}

// Advances one line by one frame. Idle lines fall to the default case and leave their cells alone,
// so the kicks, twinkles and leave patterns work on cells that are not redrawn over them.
void sign_line_state_step(MenuSign* s, u32 slot, LedPanelPool* pool) {
  MenuSignLine& line = s->lines[slot];
  const MenuSignKind& k = *s->kind;
  const u32 h = line.panel;
  switch (line.state) {
    case kSignLineRedraw:
      led_panel_fill_colour(pool, h, kLedUnlitColour);
      // The draw does not clear what was there before, so the fill has to come first.
      ui_sign_line_draw(s, slot, 0, 0);
      line.state = kSignLineIdle;
      break;
    case kSignLineWipe: {
      // Only a kind with a wipe field and a scroll record wipes; the others
      // show the new content at once.
      if (k.wipe == nullptr || k.scroll == nullptr) {
        line.state = kSignLineRedraw;
        sign_line_state_step(s, slot, pool);
        return;
      }
      // The field pattern is armed once per wipe. The setters put the flag back to 0, so content
      // that changes in the middle of a wipe starts a new pattern.
      if (line.wipe_started == 0) {
        led_panel_field_pattern(rand_next_u32(&s->stream), h, pool, kLedByteBright, -1, k.wipe);
        line.wipe_started = 1;
        ++g_menu_sign_counts.wipes;
      }
      led_panel_clear_unlit(pool, h);
      // The new content appears only after the last cell has gone black. Until then the panel
      // still shows the old cells, although line.text already holds the new text.
      if (sign_line_all_black(led_panel_lookup(pool, h))) {
        led_panel_set_bright(pool, h);
        line.scroll = k.scroll->start;
        line.scroll_velocity = 0.0f;
        line.strip = 0.0f;
        line.state = kSignLineScroll;
      }
      break;
    }
    case kSignLineScroll: {
      const MenuSignScroll& sc = *k.scroll;
      const f32 d = line.scroll;
      // Exact step of a critically damped spring over one frame, with its rest at 0, so it stays
      // stable for any positive stiffness. With stiffness 0.5, offset 1 and velocity 0, e is
      // 0.607, the new offset 0.607 * 1.5 = 0.910 and the new velocity 0.303 - 0.455 = -0.152. The
      // velocity formula needs the new offset, so d2 is computed first.
      const f32 e = std::exp(-sc.stiffness);
      const f32 d2 = e * (d + line.scroll_velocity + sc.stiffness * d);
      line.scroll_velocity = e * (line.scroll_velocity + sc.stiffness * d) - sc.stiffness * d2;
      line.scroll = d2;
      const LedGridSize& g = g_menu_sign_full_grid[s->kind_index];
      // The offset is a fraction of the full grid, rounded to whole cells on one axis. On 40
      // columns 0.25 moves the content by 10 cells, and anything under 0.0125 rounds to 0.
      const i32 sx = sc.axis == 0 ? static_cast<i32>(std::lround(line.scroll * g.columns)) : 0;
      const i32 sy = sc.axis != 0 ? static_cast<i32>(std::lround(line.scroll * g.rows)) : 0;
      led_panel_fill_colour(pool, h, kLedUnlitColour);
      ui_sign_line_draw(s, slot, sx, sy);
      // The fraction carries over between frames, so rates below one spark a frame still add up:
      // at 0.4 the sum reaches 1.2 on the third frame, giving one spark and leaving 0.2.
      line.strip += sc.strip_rate;
      const u32 n = static_cast<u32>(line.strip);
      line.strip -= static_cast<f32>(n);
      // The strip at the content's moving edge.
      i32 area[4] = {0, sy - 1, g.columns, sc.strip};
      if (sc.axis == 0) {
        area[0] = sx - 1;
        area[1] = 0;
        area[2] = sc.strip;
        area[3] = g.rows;
      }
      if (n != 0) led_panel_sparkle(rand_next_u32(&s->stream), h, pool, k.twinkle, n, area);
      // Tested after the draw, so the last frame of the scroll has already put the content at its
      // resting place and idle needs no further redraw.
      if (sx == 0 && sy == 0) line.state = kSignLineIdle;
      break;
    }
    default: break;
  }
}

// Numbers 0 and 1 are the two emitters ui_sign_body_effects starts on each body; 2 and 3 are kind
// 0's sparks and panel burst. Any other number gives null.
const EmitterDef* sign_effect(u32 which) {
  const EmitterDef* const defs[4] = {&fxdef_sign_anchor_a, &fxdef_sign_anchor_b, kSignKindEffects[0].sparks,
                                     kSignKindEffects[0].panel};
  return which < 4 ? defs[which] : nullptr;
}

}  // namespace

const EmitterDef* ui_sign_effect_def(u32 which) { return sign_effect(which); }

// ---- Lines ----

void ui_sign_lines_reset(MenuSign* s) {
  for (MenuSignLine& l : s->lines) {
    l = MenuSignLine{};
    l.state = kSignLineRedraw;
    l.held = math_mat34_identity();
  }
  s->grow = 1.0f;
}

// Prepares the lines for a new showing and keeps their content. Slots past the count returned by
// ui_sign_panel_transforms keep their old held matrix, since placement is not used for them.
void ui_sign_lines_start(MenuSign* s) {
  Mat34 placement[kMenuSignPanelSlots];
  const u32 n = ui_sign_panel_transforms(s, placement);
  for (u32 i = 0; i < kMenuSignPanelSlots; ++i) {
    MenuSignLine& l = s->lines[i];
    l.u = l.v = 0.0f;
    l.state = kSignLineRedraw;
    if (i < n) l.held = placement[i];
  }
}

// Gives the panels back and keeps the content, so a later update creates fresh panels and redraws
// the same lines. The handles are zeroed even when the pools are not built.
void ui_sign_lines_release(MenuSign* s) {
  for (u32 i = 0; i < kMenuSignPanelSlots; ++i) {
    MenuSignLine& l = s->lines[i];
    if (l.panel != 0 && g_menu_signs.pools_built != 0) led_panel_release(sign_line_pool(s, i), l.panel);
    l.panel = 0;
    l.dimmed = 0;
    l.state = kSignLineRedraw;
  }
}

void ui_sign_line_set_text(MenuSignLine* line, MenuSign* sign, const char* text, bool immediate, bool arrows) {
  (void)sign;
  if (line == nullptr) return;
  // Read before content is overwritten: an empty line has nothing to wipe away, so its first text
  // is drawn directly.
  const bool was_empty = line->content == kSignContentNone;
  line->content = kSignContentText;
  line->arrows = arrows ? 1 : 0;
  // A line holds 18 characters; a longer text is cut there.
  const size_t n = text != nullptr ? strnlen(text, kMenuSignLineChars) : 0;
  if (n != 0) std::memcpy(line->text, text, n);
  line->text[n] = 0;
  if (was_empty || immediate) {
    line->state = kSignLineRedraw;
  } else {
    line->wipe_started = 0;
    line->state = kSignLineWipe;
  }
}

namespace {

// A line that shows one byte (an image number or a bar level): redrawn at
// once when it was empty or when asked, else wiped over.
void sign_line_set_byte(MenuSignLine* line, u8 content, u8 value, bool immediate) {
  if (line == nullptr) return;
  const bool was_empty = line->content == kSignContentNone;
  line->content = content;
  // The value travels in the first text byte. ui_sign_line_draw casts it back to u8, so values
  // from 128 up survive a signed char.
  line->text[0] = static_cast<char>(value);
  line->text[1] = 0;
  if (was_empty || immediate) {
    line->state = kSignLineRedraw;
  } else {
    line->wipe_started = 0;
    line->state = kSignLineWipe;
  }
}

}  // namespace

void ui_sign_line_set_image(MenuSignLine* line, u8 image, bool immediate) {
  sign_line_set_byte(line, kSignContentImage, image, immediate);
}

void ui_sign_line_set_bar(MenuSignLine* line, u8 level, bool immediate) {
  sign_line_set_byte(line, kSignContentBar, level, immediate);
}

// Draws the stored content shifted by sx and sy cells. Content that can't be drawn leaves the
// panel as the caller filled it.
void ui_sign_line_draw(MenuSign* s, u32 slot, i32 sx, i32 sy) {
  const MenuSignLine& line = s->lines[slot];
  const MenuSignKind& k = *s->kind;
  LedPanelPool* pool = sign_line_pool(s, slot);
  const u32 h = line.panel;
  switch (line.content) {
    case kSignContentImage: {
      const u8 index = static_cast<u8>(line.text[0]);
      // Index 0 means no image, and a table entry without a header is skipped like a number out of
      // range.
      if (index == 0 || index >= kLedImages || g_led_images[index].header == nullptr) break;
      const u8* head = g_led_images[index].header;
      // Width and height are 16-bit little-endian values in header bytes 12 to 15: bytes 0x40,
      // 0x01 give 0x0140, or 320.
      const u16 w = static_cast<u16>(head[12] | head[13] << 8);
      const u16 ht = static_cast<u16>(head[14] | head[15] << 8);
      LedImageView view{};
      const u64 bytes = u64{led_image_row_bytes(w, head[1])} * ht;
      if (!led_image_view(head, g_led_images[index].bits, bytes, &view)) break;
      led_panel_image(pool, h, view, sx, sy, line.dimmed != 0 ? kSignLineGrey : 0xFFFFFFFFu);
      break;
    }
    case kSignContentText: {
      const MenuSignTextStyle& st = *k.text;
      const Vec4 colour = line.dimmed != 0 ? st.dimmed : st.normal;
      const u32 n = static_cast<u32>(strnlen(line.text, kMenuSignLineChars));
      led_panel_text(h, st.font_slot, st.size_step, pool, line.text, n, sx, st.y + sy, k.margin_x, st.alignment, colour,
                     255);
      // Counts draws, not distinct texts: a text that scrolls in adds one for every frame of the
      // scroll, while sign_keep_text keeps it only once.
      ++g_menu_sign_counts.texts_drawn;
      sign_keep_text(line.text, n);
      if (line.arrows != 0) {
        led_panel_text(h, st.font_slot, st.size_step, pool, "<", 1, sx, st.y + sy, k.margin_x, 0, colour, 255);
        led_panel_text(h, st.font_slot, st.size_step, pool, ">", 1, sx, st.y + sy, k.margin_x, 1, colour, 255);
      }
      break;
    }
    case kSignContentBar: {
      u32 rows[kLedBarRows];
      led_bar_row_colours(rows);
      // Centres the bar inside the margins. With 40 columns, a margin of 2 and a bar 30 wide, x0
      // is 2 + 5 + sx = 7 + sx.
      const i32 x0 = k.margin_x + (k.columns - static_cast<i32>(kLedBarColumns)) / 2 + sx;
      const i32 y0 = k.margin_y + (k.rows - static_cast<i32>(kLedBarRows)) / 2 + sy;
      const i32 level = static_cast<u8>(line.text[0]);
      // Each level adds 4: level 0 passes -1, level 1 passes 3 and level 5 passes 19.
      led_panel_level_bar(h, pool, x0, y0, kLedBarHeights, rows, level * 4 - 1);
      break;
    }
    default: break;
  }
}

// Kind 0 uses pattern 0 at all times. Kinds 1 and 2 use pattern 1 for a chosen sign and otherwise
// share the pool's current pattern with the remaining kinds.
u32 ui_sign_leave_pattern_of(const MenuSign* s) {
  switch (s->kind_index) {
    case 0: return 0;
    case 1:
    case 2: return s->chosen != 0 ? 1u : g_menu_signs.leave_pattern;
    default: return g_menu_signs.leave_pattern;
  }
}

void ui_sign_lines_update(MenuSign* s) {
  MenuSignPool& p = g_menu_signs;
  const MenuSignKind& k = *s->kind;
  if (p.pools_built == 0) return;
  Mat34 placement[kMenuSignPanelSlots];
  ui_sign_panel_transforms(s, placement);
  // These flags mark a change between the last frame and this one. The previous values are only
  // read here, so they have to be brought up to date after this call, or the same kick would fire
  // again on the next one.
  const bool focus_on = s->focused != 0 && s->focused_last == 0;
  const bool focus_off = s->focused == 0 && s->focused_last != 0;
  const bool landing = s->landing == 1 && s->previous_landing != 1;
  const bool leave_start = s->state == 4 && s->previous_state != 4;
  const bool returned = s->state != 4 && s->previous_state == 4;
  const Mat34 identity = math_mat34_identity();
  for (u32 i = 0; i < k.panel_count; ++i) {
    MenuSignLine& line = s->lines[i];
    LedPanelPool* pool = sign_line_pool(s, i);
    // 1. The reflection scrolls.
    line.u = sign_line_wrap2(line.u + 0.011666667f);
    line.v = sign_line_wrap2(line.v - 0.005f);
    // 2. A panel when the pool has room.
    LedPanel* panel = led_panel_lookup(pool, line.panel);
    if (panel == nullptr) {
      line.panel = led_panel_create(pool, &p.blocks, rand_next_u32(&s->stream), k.panel_scale,
                                    &g_menu_sign_full_grid[s->kind_index]);
      panel = led_panel_lookup(pool, line.panel);
      if (panel == nullptr) continue;
      // A new panel has none of the old cells, so an idle line must be drawn again. A line in a
      // wipe or scroll keeps its state and goes on with the new panel.
      if (line.state == kSignLineIdle) line.state = kSignLineRedraw;
    }
    // Maps 0 to 2 onto 0.5 to 1.5, so the wrap shifts the coordinate by exactly 1, which can't be
    // seen on a repeating texture.
    panel->reflect_uv.z = 0.5f * line.u + 0.5f;
    panel->reflect_uv.w = 0.5f * line.v + 0.5f;
    // 3. Held while returning or leaving; kept alive always.
    if (s->state != 2 && s->state != 4) line.held = placement[i];
    panel->transform = line.held;
    panel->keep_alive = 1;
    panel->second = identity;
    // Without cells the rest of the work is skipped and the line keeps its state, so a redraw
    // waits for a later frame. A focus, landing or leave change that falls on such a frame is not
    // made up for.
    if (panel->cells == nullptr && !led_panel_layout_cells(panel)) continue;
    const u32 h = line.panel;
    // 4.
    sign_line_state_step(s, i, pool);
    // 5.
    MenuSignCounts& c = g_menu_sign_counts;
    if (focus_on) {
      led_panel_kick(&kMenuSignFocusOn, pool, h, identity, rand_next_u32(&s->stream));
      ++c.kicks[0];
    }
    if (focus_off) {
      led_panel_kick(&kMenuSignFocusOff, pool, h, identity, rand_next_u32(&s->stream));
      ++c.kicks[1];
    }
    if (landing && k.landing_kick != nullptr) {
      led_panel_kick(k.landing_kick, pool, h, identity, rand_next_u32(&s->stream));
      ++c.kicks[2];
    }
    // 6.
    if (leave_start) {
      const u32 pattern = ui_sign_leave_pattern_of(s);
      led_panel_leave(pool, &kMenuSignLeavePatterns[pattern], h, identity, rand_next_u32(&s->stream));
      ++c.leaves[pattern];
    }
    if (returned) {
      // Sees the state after this frame's step: a wipe that has just finished is already a scroll
      // and takes the lit branch.
      if (line.state == kSignLineWipe) {
        led_panel_arm_cells(pool, h);
      } else {
        led_panel_arm_cells_lit(pool, h);
      }
    }
    // 7.
    if (k.twinkles != 0) {
      // A random amount is added each frame and only whole twinkles are spent; the rest carries
      // over. The null area sets no strip, unlike the scroll's sparkle.
      line.twinkle += sign_line_range(&s->stream, k.twinkle_rate[0], k.twinkle_rate[1]);
      const u32 n = static_cast<u32>(line.twinkle);
      line.twinkle -= static_cast<f32>(n);
      if (n != 0) led_panel_sparkle(rand_next_u32(&s->stream), h, pool, k.twinkle, n, nullptr);
    }
    // 8.
    panel->cell_size = s->grow * pool->desc->cell_size;
  }
  // Raised once per sign, after the panels have used it, so all panels of a sign have the same
  // size. From 0 the cells reach full size after 15 steps.
  s->grow = std::min(1.0f, s->grow + 1.0f / 15.0f);
}

// Maps panel coordinates from -1 to 1 across the full grid, margins included, with cell 0 as the
// first one inside the margin. With 40 columns and a margin of 2, -1 gives -2, 0 gives 20 and 1
// gives 42. Either output may be null.
void ui_sign_panel_cell_of(const MenuSign* s, f32 a, f32 b, f32* column, f32* row) {
  const MenuSignKind& k = *s->kind;
  if (column != nullptr) *column = static_cast<f32>(k.columns + 2 * k.margin_x) * (0.5f * a + 0.5f) - k.margin_x;
  if (row != nullptr) *row = static_cast<f32>(k.rows + 2 * k.margin_y) * (0.5f * b + 0.5f) - k.margin_y;
}

i32 ui_sign_bar_step_of(const MenuSign* s, f32 a) {
  const MenuSignKind& k = *s->kind;
  return led_bar_pick(a, static_cast<u32>(k.columns), k.margin_x);
}

// ---- Zap ----

void ui_sign_zap_stop(MenuSign* s) {
  s->zapping = 0;
  s->zap_frames = 0;
  s->zap_wait = 0.0f;
  s->zap_strip = 0.0f;
  s->zap_bell = 0.0f;
}

void ui_sign_zap_update(MenuSign* s) {
  const MenuSignKind& k = *s->kind;
  if (k.zap == nullptr) return;
  const MenuSignZap& z = *k.zap;
  // Leaving state 3 ends a running zap, but a wait that is still counting is kept and goes on when
  // the state returns.
  if (s->state != 3) {
    if (s->zapping != 0) ui_sign_zap_stop(s);
    return;
  }
  if (s->zapping == 0) {
    if (s->zap_wait == 0.0f) {
      const f32* range = s->previous_state == 1 ? z.wait_landed : z.wait_later;
      s->zap_wait = std::floor(sign_line_range(&s->stream, range[0], range[1]));
      s->zap_frames = 0;
    }
    // With a wait of 30, 29 updates return here and the 30th starts the zap and goes on to its
    // first frame.
    if (static_cast<f32>(++s->zap_frames) < s->zap_wait) return;
    s->zapping = 1;
    // From here zap_wait holds the zap's duration in frames, no longer the wait. It is the divisor
    // of t below, so the duration range must start at 1 or more.
    s->zap_wait = std::floor(sign_line_range(&s->stream, z.duration[0], z.duration[1]));
    s->zap_strength = sign_line_range(&s->stream, z.strength[0], z.strength[1]);
    // One fraction serves all three axes, so the point lies on the line between the two corners,
    // not anywhere in the box.
    s->zap_start = sign_line_lerp3(z.start_box[0], z.start_box[1], sign_line_frac(&s->stream));
    s->zap_end = sign_line_lerp3(z.end_box[0], z.end_box[1], sign_line_frac(&s->stream));
    s->zap_frames = 0;
    s->zap_strip = 0.0f;
    ++g_menu_sign_counts.zaps;
  }
  // A duration of 20 runs t from 0 to 0.95 over 20 updates; the next one reaches 1, ends the zap
  // and draws the later wait.
  const f32 t = static_cast<f32>(s->zap_frames) / s->zap_wait;
  if (t >= 1.0f) {
    ui_sign_zap_stop(s);
    s->zap_wait = std::floor(sign_line_range(&s->stream, z.wait_later[0], z.wait_later[1]));
    return;
  }
  const f32 m = math_smooth_step4(Vec4{t, t, t, t}).x;
  s->zap_point = Vec4{s->zap_start.x + (s->zap_end.x - s->zap_start.x) * m,
                      s->zap_start.y + (s->zap_end.y - s->zap_start.y) * m,
                      s->zap_start.z + (s->zap_end.z - s->zap_start.z) * m, 1.0f};
  // Rises from 0 at the start to 1 halfway and falls back the same way. With an exponent of 2, t =
  // 0.25 gives 0.5 squared, or 0.25.
  s->zap_bell = std::pow(1.0f - std::fabs(1.0f - 2.0f * t), z.bell_exponent);
  s->zap_strip += z.strip_rate;
  const u32 n = static_cast<u32>(s->zap_strip);
  s->zap_strip -= static_cast<f32>(n);
  f32 column = 0.0f;
  ui_sign_panel_cell_of(s, s->zap_point.x, s->zap_point.y, &column, nullptr);
  const LedGridSize& g = g_menu_sign_full_grid[s->kind_index];
  // ui_sign_panel_cell_of counts from inside the margin, while the area counts from the grid's
  // edge, so the margin is added back: column 20 with a margin of 2 becomes 22.
  const i32 area[4] = {static_cast<i32>(column) + s->kind->margin_x, 0, z.strip, g.rows};
  for (u32 i = 0; i < k.panel_count; ++i) {
    LedPanelPool* pool = sign_line_pool(s, i);
    const LedPanel* panel = led_panel_lookup(pool, s->lines[i].panel);
    if (panel == nullptr) continue;
    const Vec4 centre = math_mat34_transform_point(panel->transform, s->zap_point);
    led_panel_bulge(pool, s->lines[i].panel, centre, Vec4{z.bulge.x, z.bulge.y * s->zap_bell, z.bulge.z, 0.0f});
    if (n != 0) led_panel_sparkle(rand_next_u32(&s->stream), s->lines[i].panel, pool, k.twinkle, n, area);
  }
  ++s->zap_frames;
}

// The zap glow's slot, bound at every link under the zap record's key;
// -1 when the content has no such texture.
i32 ui_sign_zap_sprite_slot(const MenuSignZap& z) {
  // The low half goes first: a key of 0x5A41505350524954 is passed as 0x50524954 and then
  // 0x5A415053.
  return tex_slot_find(static_cast<u32>(z.sprite_key), static_cast<u32>(z.sprite_key >> 32));
}

// Draws the glow and the radial effect for each panel the zapping sign still has. The record keeps
// the values of the last panel drawn, while its counters add up over all of them.
void ui_sign_zap_draw(MenuSign* s) {
  const MenuSignKind& k = *s->kind;
  if (s->zapping == 0 || k.zap == nullptr) return;
  const MenuSignZap& z = *k.zap;
  const i32 slot = ui_sign_zap_sprite_slot(z);
  for (u32 i = 0; i < k.panel_count; ++i) {
    const LedPanel* panel = led_panel_lookup(sign_line_pool(s, i), s->lines[i].panel);
    if (panel == nullptr) continue;
    const Vec4 at = math_mat34_transform_point(panel->transform, s->zap_point);
    MenuSignEffectRecord& r = g_menu_sign_effects;
    ++r.sprites;
    r.sprite_colour = z.sprite_colour;
    r.sprite_list = kMenuSignZapOrder;
    r.sprite_size = z.sprite_scale * z.glow * s->zap_strength * s->zap_bell;
    r.sprite_at = at;
    // The glow sprite of the additive pass with the zap's texture, on the
    // signs' list beside the panels' main items.
    if (slot < 0) {
      ++r.sprites_unbound;
    } else if (rend_push_draw_cmd_sized(z.sprite_colour, at, r.sprite_size, rend_layer(kMenuSignZapLayer),
                                        kMenuSignZapOrder, kMenuSignZapSpriteA,
                                        kMenuSignZapSpriteB | static_cast<u32>(slot), 0.0f) != nullptr) {
      ++g_menu_sign_counts.zap_sprites;
    } else {
      ++r.sprites_refused;
    }
    // The radial screen effect at the zap point for this frame.
    ++r.radials;
    r.radial[0] = z.radial * s->zap_strength;
    r.radial[1] = z.glow * s->zap_strength;
    r.radial[2] = s->zap_bell;
    r.radial_at = at;
    rend_set_radial_effect(&z.radial_style, -1, at, r.radial[0], r.radial[1], r.radial[2]);
  }
}

// ---- Effects ----

void ui_sign_body_effects(MenuSign* s, u32 body) {
  const MenuSignKind& k = *s->kind;
  if (body >= k.bodies) return;
  Mat34 m = s->bodies[body].transform;
  // Takes the kind's scale out of the axes and leaves the translation in w alone. With a scale of
  // 2 the row (2, 0, 0, x) becomes (1, 0, 0, x), so the body offset is applied unscaled. A scale
  // of 0 leaves the matrix as it is.
  const f32 inv = k.scale != 0.0f ? 1.0f / k.scale : 1.0f;
  for (Vec4& r : m.r) {
    r.x *= inv;
    r.y *= inv;
    r.z *= inv;
  }
  const Vec4 at = math_mat34_transform_point(m, Vec4{k.body_offset.x, k.body_offset.y, k.body_offset.z, 1.0f});
  // The seeds come from the sign's fixed number and the body's index, not from the stream, so they
  // repeat from frame to frame while s->random stays the same, and only the age moves on. The step
  // before each packet gives the two emitters different seeds, even if the first packet is
  // refused.
  u32 seed = s->random + body;
  for (u32 e = 0; e < 2; ++e) {
    seed = seed * 1664525u + 1013904223u;
    EmitPacket* packet = emit_packet_begin(at, sign_effect(e), seed, s->age);
    if (packet == nullptr) continue;
    emit_packet_submit(packet, -1);
    ++g_menu_sign_effects.body_packets;
  }
}

void ui_sign_effects_draw(MenuSign* s) {
  const MenuSignKind& k = *s->kind;
  for (u32 b = 0; b < k.bodies; ++b) ui_sign_body_effects(s, b);
  if (s->landing < 1) return;
  // Works on copies, so the sign's own edges stay at full height. Scaling y in each row shrinks
  // the edge's y axis with the opening and leaves its position in w.
  Mat34 edges[2] = {s->edges[0], s->edges[1]};
  for (Mat34& m : edges) {
    for (Vec4& r : m.r) r.y *= s->open;
  }
  g_menu_sign_effects.edge_packets += led_sparks_along_edges(&s->sparks, -1, edges[0], edges[1], &k.sparks,
                                                           sign_kind_effects(s).sparks);
  g_menu_sign_effects.burst_packets +=
      led_sparks_burst(&s->burst, k.bursts, Vec4{1, 1, 1, 1}, -1, 126, edges, sign_kind_effects(s).panel, 1.0f);
  ui_sign_zap_draw(s);
}

int ui_sign_counts_format(char* out, u32 size) {
  const MenuSignCounts& c = g_menu_sign_counts;
  // The kept texts quoted, the latest first, as UTF-8: a Latin-1 byte from
  // 0x80 is two bytes.
  char last[kMenuSignTextsKept * (2 * kMenuSignLineChars + 4) + 1];
  u32 n = 0;
  for (u32 k = 0; k < kMenuSignTextsKept && c.last_texts[k][0] != '\0'; ++k) {
    if (k != 0) last[n++] = ' ';
    last[n++] = '"';
    for (const char* p = c.last_texts[k]; *p != '\0' && p < c.last_texts[k] + kMenuSignLineChars; ++p) {
      const u8 b = static_cast<u8>(*p);
      if (b < 0x80) {
        last[n++] = static_cast<char>(b);
      } else {
        // Latin-1 0xE9 becomes 0xC3 0xA9: the top two bits go into the first byte and the low six
        // into the second.
        last[n++] = static_cast<char>(0xC0 | (b >> 6));
        last[n++] = static_cast<char>(0x80 | (b & 0x3F));
      }
    }
    last[n++] = '"';
  }
  last[n] = '\0';
  // Returns snprintf's count, which is the full length even when the output was cut to size.
  return std::snprintf(out, size,
                       "signs: pools built %u, shown %u, landed %u, left %u, refused %u, zaps %u (sprites drawn %u), "
                       "bodies posed %u (%u unposed), texts drawn %u (last %s)",
                       c.pools_built, c.shown, c.landed, c.left, c.refused, c.zaps, c.zap_sprites, c.bodies_posed,
                       c.bodies_unposed, c.texts_drawn, n != 0 ? last : "none");
}
