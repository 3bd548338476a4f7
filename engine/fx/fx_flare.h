#pragma once
// Flares: a sprite that lights up at an effect's point for a stretch of the
// effect's time, fading in and out, and the colour ranges the effect sets
// draw their colours from. A flare's timing is compiled once into linear
// coefficients so that drawing it is a multiply-add per frame.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct DrawListLayer;

// A flare's timing and look: it shows from `start` for `length` seconds of
// effect time, fading in over `fade_in` and out over `fade_out` seconds; at
// full strength a sprite of half-size `size` in the RGB colour.
struct FxFlareDesc {
  f32 start;
  f32 length;
  f32 fade_in;
  f32 fade_out;
  f32 size;
  f32 rgb[3];  // 0-1
};

// The compiled flare: fraction = time x scale + offset; strength =
// min(1, fraction x in slope, (1 - fraction) x out slope).
struct FxFlare {
  f32 scale;
  f32 offset;
  f32 in_slope;
  f32 out_slope;
  f32 size;
  f32 rgb[3];
};

// How a placed flare is drawn: the sprite's draw key and state word, its
// growth over the fraction (size x (1 + growth x fraction)) and its angle.
struct FxFlareParams {
  u32 key;
  u32 state;
  f32 growth;
  f32 angle;
};

// A flare of length 0 or below never shows (scale 0, offset -1); a fade of
// 0 or below is a hard edge.
void fx_flare_compile(const FxFlareDesc* desc, FxFlare* out);
// The flare's fraction at time t.
inline f32 fx_flare_fraction(const FxFlare* f, f32 t) { return t * f->scale + f->offset; }
// Draws the flare's sprite at the point while its fraction at time.x lies in
// [0, 1] (the other lanes of the time vector are carried for the sprite's
// own animation and unused here); its size and brightness follow the
// fraction. Returns whether a sprite was queued.
bool fx_flare_draw(const FxFlare* flare, const FxFlareParams* params, DrawListLayer* sprites, Vec4 point, Vec4 time);

// A colour range: the start colour in bytes and the step per unit of a
// 32-bit random word (the range x 2^-32), so a colour drawn from a word is
// start + word x step per channel.
struct FxColourRange {
  Vec4 start;
  Vec4 step;
};
// From two RGBA colours in 0-1.
void fx_colour_range_prepare(FxColourRange* out, Vec4 from, Vec4 to);
// The packed ARGB colour of a word's draw (each channel held to a byte).
u32 fx_colour_range_draw(const FxColourRange* range, u32 word);

struct FxFlareCounts {
  u32 drawn;
  u32 outside;  // fraction outside [0, 1]
  u32 refused;  // the layer refused the sprite
};
extern FxFlareCounts g_fx_flare_counts;
