/*
 * Packs one glow vertex into 12 bytes by saturating the position to 16 bits and deriving four
 * colour bytes from the angle between the position and the direction to the context's point.
 */
#include "game/play/glow.h"

#include <cmath>
#include <cstring>

namespace {

i16 to_i16(f32 v) {
  const f32 r = std::nearbyint(v);
  // The negated test also catches NaN, which would otherwise reach a cast with an undefined
  // result.
  if (!(r > -32768.0f)) return -32768;
  if (r > 32767.0f) return 32767;
  return static_cast<i16>(r);
}

u8 to_u8(f32 v) {
  const f32 r = std::nearbyint(v);
  if (!(r > 0.0f)) return 0;
  if (r > 255.0f) return 255;
  return static_cast<u8>(r);
}

}  // namespace

void game_glow_vertex(Vec4 p, u8* out, const void* context) {
  const auto* c = static_cast<const GlowVertexContext*>(context);
  const i16 xyzw[4] = {to_i16(p.x * 32767.0f), to_i16(p.y * 32767.0f), to_i16(p.z * 32767.0f), 32767};
  std::memcpy(out, xyzw, 8);
  Vec4 v{0.0f, 0.0f, 0.0f, 0.0f};
  math_vec3_normalize(&v, Vec4{c->point.x - p.x, c->point.y - p.y, c->point.z - p.z, 0.0f});
  const f32 d = p.x * v.x + p.y * v.y + p.z * v.z;
  // 1 - d² is at least 0 for a unit p; a longer p clamps there.
  const f32 base = std::fmax(0.0f, 1.0f - d * d);
  const f32* e = &c->exponent.x;
  const f32* s = &c->scale.x;
  const f32* b = &c->bias.x;
  // With d = 0.6, base is 0.64; exponent 2, scale 255 and bias 0 give 0.4096 * 255 = 104.4, stored
  // as 104.
  for (u32 k = 0; k < 4; ++k) out[8 + k] = to_u8(std::pow(base, e[k]) * s[k] + b[k]);
}
