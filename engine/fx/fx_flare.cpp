/*
 * Turns flare timings and colour ranges into linear coefficients, then evaluates them at draw
 * time. A compiled flare maps effect time to a fraction, the fraction to a strength and a size,
 * and the strength to the sprite's alpha. Colour ranges work alike, with a random word in place of
 * time.
 */
#include "engine/fx/fx_flare.h"

#include <cmath>

#include "engine/render/items.h"

FxFlareCounts g_fx_flare_counts = {};

namespace {

constexpr f32 kFlareWordScale = 2.3283064e-10f;  // 2^-32

u32 flare_byte(f32 x) {
  // The negated test also turns NaN into 0, since converting NaN to an integer is undefined.
  if (!(x > 0.0f)) return 0;
  return x >= 255.0f ? 255u : static_cast<u32>(x + 0.5f);
}

}  // namespace

void fx_flare_compile(const FxFlareDesc* desc, FxFlare* out) {
  const f32 length = desc->length;
  if (!(length > 0.0f)) {
    *out = FxFlare{0.0f, -1.0f, 0.0f, 0.0f, desc->size, {desc->rgb[0], desc->rgb[1], desc->rgb[2]}};
    return;
  }
  // With start 2 and length 4, scale is 0.25 and offset -0.5, so time 3 gives the fraction 0.25.
  out->scale = 1.0f / length;
  out->offset = -desc->start / length;
  // A fade of f seconds reaches 1 at the fraction f / length.
  out->in_slope = desc->fade_in > 0.0f ? length / desc->fade_in : 1e30f;
  out->out_slope = desc->fade_out > 0.0f ? length / desc->fade_out : 1e30f;
  out->size = desc->size;
  for (u32 i = 0; i < 3; ++i) out->rgb[i] = desc->rgb[i];
}

bool fx_flare_draw(const FxFlare* flare, const FxFlareParams* params, DrawListLayer* sprites, Vec4 point, Vec4 time) {
  const f32 f = fx_flare_fraction(flare, time.x);
  if (!(f >= 0.0f && f <= 1.0f)) {
    ++g_fx_flare_counts.outside;
    return false;
  }
  f32 strength = f * flare->in_slope;
  const f32 out = (1.0f - f) * flare->out_slope;
  // The lower ramp wins, so overlapping fades stay below full strength: with length and both fades
  // 1, the peak is 0.5 at mid-time.
  if (out < strength) strength = out;
  if (strength > 1.0f) strength = 1.0f;
  const u32 colour = flare_byte(strength * 255.0f) << 24 | flare_byte(flare->rgb[0] * 255.0f) << 16 |
                     flare_byte(flare->rgb[1] * 255.0f) << 8 | flare_byte(flare->rgb[2] * 255.0f);
  const f32 half = flare->size * (1.0f + params->growth * f);
  if (sprites == nullptr || rend_queue_rotated_sprite(colour, point, half, sprites, params->key, params->state,
                                                      std::cos(params->angle), std::sin(params->angle),
                                                      0.0f) == nullptr) {
    ++g_fx_flare_counts.refused;
    return false;
  }
  ++g_fx_flare_counts.drawn;
  return true;
}

void fx_colour_range_prepare(FxColourRange* out, Vec4 from, Vec4 to) {
  const f32 k = 255.0f * kFlareWordScale;
  out->start = Vec4{from.x * 255.0f, from.y * 255.0f, from.z * 255.0f, from.w * 255.0f};
  out->step = Vec4{(to.x - from.x) * k, (to.y - from.y) * k, (to.z - from.z) * k, (to.w - from.w) * k};
}

u32 fx_colour_range_draw(const FxColourRange* range, u32 word) {
  // One word moves all four channels together along the line between the two colours; from 0 to 1,
  // word 2^31 gives 127.5, which rounds to 128.
  const f32 w = static_cast<f32>(word);
  return flare_byte(range->start.w + w * range->step.w) << 24 | flare_byte(range->start.x + w * range->step.x) << 16 |
         flare_byte(range->start.y + w * range->step.y) << 8 | flare_byte(range->start.z + w * range->step.z);
}
