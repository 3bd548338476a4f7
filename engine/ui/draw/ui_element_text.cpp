/*
 * Draws an element's text in up to two passes. ui_text_draw expands tokens, compiles the mark-up
 * and lays out the lines, then ui_text_emit queues an optional glow pass on the main layer and the
 * element-shaded pass on the second. The shaded pass carries a pointer to the fade of its
 * UiTextPassRecord, and ui_text_element_shading casts that pointer back to the record, so fade has
 * to stay the first member. Pass data lives in command memory, and a failed take is counted as
 * refused.
 */
#include "engine/ui/draw/ui_element_text.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/gfx/device.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "engine/ui/draw/text_emit.h"
#include "engine/ui/draw/ui_element_draw.h"
#include "engine/ui/markup.h"
#include "engine/ui/tokens.h"

UiTextCounts g_ui_text_counts{};

namespace {

// Half of 1/255, so a fade below it rounds to 0 in eight bits.
constexpr f32 kElementTextFaint = 1.0f / 510.0f;

}  // namespace

void ui_text_emit(const UiDrawState* s, i32 position, const TextStyle& style, const char* text, u32 length,
                  const UiRect& layout, const UiRect& clip, const TextLine* lines, u32 line_count, f32 height,
                  const u8* records, u32 bytes) {
  // Negated so that a NaN fade returns too.
  if (s == nullptr || !(s->c[2] >= kElementTextFaint)) return;
  const UiElement* def = ui_element_def(s->def);
  if (def == nullptr) return;
  DrawListLayer* main = nullptr;
  DrawListLayer* second = nullptr;
  bool screen = false;
  const i32 r = ui_layers_for(position, &main, &second, &screen);
  if (screen && def->style_flag != 0) {
    // The glow gets a lone fade float. Its style drops the element bit below, because this pointer
    // must not be read as a UiTextPassRecord.
    auto* fade = static_cast<f32*>(gfx_command_take(sizeof(f32), 4));
    if (fade == nullptr) {
      ++g_ui_text_counts.refused;
    } else {
      *fade = s->c[2];
      TextStyle glow = style;
      glow.draw_state = static_cast<u16>(glow.draw_state & ~kTextStateElement);
      glow.params.flags = static_cast<u8>(glow.params.flags & ~kTextParamShadow);
      glow.params.outline = 0.0f;
      glow.params.halo = 0.0f;
      f32 factors[4];
      // Grey 0.5 with spring 0.25 and flash 1 gives a factor of 0.75.
      for (u32 i = 0; i < 4; ++i) factors[i] = def->grey[i] + s->spring * def->spring->glow_flash[i];
      glow.params.colour = ui_colour_mul_packed(factors, glow.params.colour);
      text_emit(main, static_cast<u8>(r + 1), lines, line_count, height, records, bytes, text, length, layout, clip,
                glow, fade);
      ++g_ui_text_counts.glow_passes;
    }
  }
  auto* rec = static_cast<UiTextPassRecord*>(gfx_command_take(sizeof(UiTextPassRecord), 8));
  if (rec == nullptr) {
    ++g_ui_text_counts.refused;
    return;
  }
  rec->fade = s->c[2];
  std::memcpy(rec->border, def->text_border, sizeof(rec->border));
  std::memcpy(rec->copy, def->text_shader, sizeof(rec->copy));
  for (u32 i = 0; i < 4; ++i) {
    // Entries 2-5 and 6-9 take the same flash: spring 0.5 and flash 0.2 add 0.1 to both. Only the
    // record's copy changes, so the shared definition keeps its values.
    rec->copy[2 + i] += s->spring * def->spring->shape_flash[i];
    rec->copy[6 + i] += s->spring * def->spring->shape_flash[i];
  }
  rec->block = rec->copy;
  rec->pattern = def->text_pattern;
  rec->one = 1.0f;
  rec->clock = s->clock;
  std::memcpy(rec->ndc, s->ndc, sizeof(rec->ndc));
  ui_seed_pair(s->seed, rec->seeds);
  TextStyle main_style = style;
  // The element path of text_image_draw_default takes the shadow colour at factor 1, so the fade
  // has to be folded in here.
  main_style.params.shadow_colour = ui_colour_scale_packed(style.params.shadow_colour, s->c[2]);
  text_emit(second, ui_order(r, -126), lines, line_count, height, records, bytes, text, length, layout, clip,
            main_style, &rec->fade);
  ++g_ui_text_counts.main_passes;
}

f32 ui_text_draw(const char* text, u32 length, const UiRect& rect, const UiDrawState* s, i32 position,
                 const TextStyle& style, const UiRect& clip) {
  UpwardScope scope;
  u32 expanded_length = 0;
  const char* expanded =
      text_expand_tokens(&g_text_context, &expanded_length, text, length, nullptr, 0, kTextExpandDepth);
  if (expanded == nullptr) return 0.0f;
  u32 bytes = 0;
  const u8* records = text_markup_compile(expanded, expanded_length, &bytes);
  const bool wraps = ((style.layout >> kTextWrapShift) & 3) != kTextWrapNone;
  // Without wrapping, 1e30 is a width no real line reaches.
  const f32 width = wraps ? ui_rect_width_in(rect.code0, rect) : 1e30f;
  u32 count = 0;
  f32 height = 0.0f;
  const TextLine* lines = text_layout(records, bytes, expanded, expanded_length, width, style, &count, &height);
  if (lines == nullptr) return 0.0f;
  ui_text_emit(s, position, style, expanded, expanded_length, rect, clip, lines, count, height, records, bytes);
  // The height comes from the layout, so it is returned even when ui_text_emit queued nothing.
  return height;
}

void ui_text_element_shading(const f32* extra) {
  if (extra != nullptr) {
    const auto* rec = reinterpret_cast<const UiTextPassRecord*>(extra);
    if (ui_element_shading(rec->block, *rec->pattern, rec->clock, rec->ndc, rec->seeds, rec->border[0])) return;
  }
  // No element record (or one without room): neutral constants and a white
  // pattern.
  static const f32 kZero[12 * 4] = {};
  // The counts are four-float registers: vertex 33-34 and pixel 19-30, the latter using all 48
  // floats of kZero.
  if (IDirect3DDevice9* d = gfx_dev()) {
    d->SetVertexShaderConstantF(33, kZero, 2);
    d->SetPixelShaderConstantF(19, kZero, 12);
  }
  gfx_bind_texture_stage(&g_builtin_white_entry, 1);
}
