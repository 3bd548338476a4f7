/*
 * Holds the text defaults and measures images through the installed operations. Until
 * text_image_ops_set runs, key lookups give -1 and size queries fail. text_image_extent asks
 * text_texture_size, so a failed query leaves its square default standing.
 */
#include "engine/text/text_style.h"

void text_params_defaults(TextParams* p) {
  *p = TextParams{};
  p->spacing = 1.0f;
  p->colour = 0xFFFFFFFFu;
  p->outline_colour = 0xFF000000u;
  p->halo_colour = 0xFF0000FFu;
  p->shadow_blur = 0.5f;
  p->shadow_x = 0.1f;
  p->shadow_y = 0.1f;
  p->shadow_colour = 0xC8000000u;
}

void ui_text_style_defaults(TextStyle* style) { text_params_defaults(&style->params); }

namespace {
UiImageOps g_text_image_ops = {};
}  // namespace

void text_image_ops_set(const UiImageOps& ops) { g_text_image_ops = ops; }

i32 text_texture_slot_by_key(u64 key) {
  return g_text_image_ops.slot_by_key != nullptr ? g_text_image_ops.slot_by_key(key) : -1;
}

bool text_texture_size(i32 slot, u32* width, u32* height) {
  if (slot < 0 || static_cast<u32>(slot) >= kTextTextureSlots || g_text_image_ops.texture_size == nullptr) return false;
  u32 w = 0, h = 0;
  // A side of 0 is refused here because text_image_extent divides by the sides.
  if (!g_text_image_ops.texture_size(static_cast<u32>(slot), &w, &h) || w == 0 || h == 0) return false;
  *width = w;
  *height = h;
  return true;
}

void text_image_extent(i32 slot, u32 mode, f32 size, f32 pixel_factor, f32* hx, f32* vx) {
  *hx = *vx = size;
  u32 w = 0, h = 0;
  if (!text_texture_size(slot, &w, &h)) return;
  const f32 fw = static_cast<f32>(w);
  const f32 fh = static_cast<f32>(h);
  // Min and max become X or Y before the switch. A 64 x 32 image at size 10 under min becomes X:
  // hx 10, vx 10 * 32 / 64 = 5.
  if (mode == kImageMeasureMin) mode = h >= w ? kImageMeasureY : kImageMeasureX;
  if (mode == kImageMeasureMax) mode = w < h ? kImageMeasureX : kImageMeasureY;
  switch (mode) {
    case kImageMeasureX: *vx = size * fh / fw; break;
    case kImageMeasureY: *hx = size * fw / fh; break;
    case kImageMeasureTexel:
      *hx = fw * pixel_factor;
      *vx = fh * pixel_factor;
      break;
    default: break;
  }
}
