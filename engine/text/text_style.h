#pragma once
// How a text looks: the caller's TextStyle (copied, never kept), its draw
// parameters (TextParams, also each font slot's default block) and the
// parameter block an inline image or icon is measured and drawn with
// (ImageParams). The image services the layout and the default image
// drawer need of the texture slots come through UiImageOps, which the
// drawing library fills at start-up.
#include "engine/core/types.h"
#include "engine/text/anchors.h"

// TextParams flag bits.
constexpr u8 kTextParamScalableShader = 1u << 0;
constexpr u8 kTextParamShadow = 1u << 1;
constexpr u8 kTextParamSnapMask = 0x0C;  // 0: the font's own flag; 4: off; 8 or 12: on
// Whether glyphs snap to whole pixels: the params' snap bits, else the font's
// own flag.
inline bool text_snap_on(u8 params_flags, bool font_snaps) {
  const u8 bits = params_flags & kTextParamSnapMask;
  return bits == 0 ? font_snaps : (bits & 8) != 0;
}

struct TextParams {
  u8 flags;
  u8 unused[3];
  f32 spacing;  // horizontal spacing factor
  u32 colour;  // red in the low byte, alpha in the top byte
  f32 outline;
  u32 outline_colour;
  f32 halo;
  u32 halo_colour;
  f32 shadow_blur;
  f32 shadow_x;
  f32 shadow_y;
  u32 shadow_colour;
};
static_assert(sizeof(TextParams) == 44);

// Image measure modes.
constexpr u8 kImageMeasureSquare = 0;
constexpr u8 kImageMeasureX = 1;
constexpr u8 kImageMeasureY = 2;
constexpr u8 kImageMeasureMin = 3;
constexpr u8 kImageMeasureMax = 4;
constexpr u8 kImageMeasureTexel = 5;

// The 14-float block an icon record carries and image draw callbacks
// take: the measure mode is held as a float so that an icon's block is
// one array.
struct ImageParams {
  f32 measure_mode;
  f32 advance;
  f32 ascent;
  f32 descent;
  f32 line_pad;
  f32 scale_x;
  f32 scale_y;
  f32 offset_x;
  f32 offset_y;
  f32 rect[4];  // u, v, u, v
  f32 rotation;  // radians
};
static_assert(sizeof(ImageParams) == 14 * sizeof(f32));

// TextStyle layout bits.
constexpr u8 kTextAlignHMask = 0x03;
constexpr u8 kTextAlignVShift = 2;
constexpr u8 kTextWrapShift = 4;
constexpr u8 kTextWrapNone = 0;
constexpr u8 kTextWrapChar = 1;
constexpr u8 kTextWrapWord = 2;
constexpr u8 kTextWrapLine = 3;
// TextStyle flag bits.
constexpr u8 kTextStyleExactSteps = 1u << 0;
constexpr u8 kTextStyleNoHyphenBreak = 1u << 1;
constexpr u8 kTextStyleNoImageShadow = 1u << 2;
constexpr u8 kTextStyleNoIconShadow = 1u << 3;
// Draw-state word bits.
constexpr u16 kTextStateBlendMask = 0x3FF;
constexpr u16 kTextStateBloom = 1u << 10;
constexpr u16 kTextStatePunch = 1u << 11;
constexpr u16 kTextStateElement = 1u << 12;
// The blend value glyph pages are drawn with: their colour is premultiplied
// by their alpha ("prenormal"). A style left at 0 would draw with blend
// factors zero and zero, a black box over each glyph.
constexpr u16 kTextBlendPrenormal = 145;

struct TextStyle {
  u8 font_slot;
  u8 layout;
  u8 tab_size;
  u8 flags;
  u16 draw_state;
  UiLength size;  // in pixels when the base code's bit 6 is set
  TextParams params;
};

// The defaults: flags 0, spacing 1, colour 0xFFFFFFFF, outline 0 and
// 0xFF000000, halo 0 and 0xFF0000FF, blur 0.5, shadow offset 0.1, 0.1 and
// colour 0xC8000000; the style's other fields are left as they are.
void ui_text_style_defaults(TextStyle* style);
void text_params_defaults(TextParams* params);

// ---- Texture slots as the text layer sees them ------------------------------------------------

constexpr u32 kTextTextureSlots = 2048;

struct UiImageOps {
  // The slot bound under a 64-bit name key, or -1.
  i32 (*slot_by_key)(u64 key);
  // A slot's texture width and height; false when the slot has no texture.
  bool (*texture_size)(u32 slot, u32* width, u32* height);
};
void text_image_ops_set(const UiImageOps& ops);
// -1 when nothing is installed or nothing is bound under the key.
i32 text_texture_slot_by_key(u64 key);
// False for a slot outside the 2048, without a texture or with a side of 0.
bool text_texture_size(i32 slot, u32* width, u32* height);

// The horizontal and vertical extent factors of an image of the slot's
// texture (w x h) at size c: mode 0 (c, c); 1 (c, c h / w); 2 (c w / h, c);
// 3 as 2 when h >= w, else as 1; 4 as 1 when w < h, else as 2; 5 the
// texels times the pixel factor. Without a texture, and for a mode outside
// 0-5, (c, c).
void text_image_extent(i32 slot, u32 mode, f32 size, f32 pixel_factor, f32* hx, f32* vx);
