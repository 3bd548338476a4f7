#pragma once
// The glow vertex the engine's cap generator writes once per cap vertex
// (the renderer holds it as a callback the game installs, since the engine
// never includes game headers).
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

// What the writer reads: the point the glow looks toward, then per colour
// lane (bytes 0 to 3 of the vertex's colour) the exponent, scale and bias.
struct GlowVertexContext {
  Vec4 point;
  Vec4 exponent;
  Vec4 scale;
  Vec4 bias;
};

constexpr u32 kGlowVertexBytes = 12;

// Writes 12 bytes: x, y, z = p·32767 as signed 16-bit integers (rounded to
// nearest, saturated), 32767, then four colour bytes, lane k =
// clamp(pow(1 - (p·v)², e_k)·scale_k + bias_k, 0, 255) rounded to nearest,
// where v is the unit direction from p to the context's point (v = 0 when
// the point lies on p, so every lane is pow(1, e)).
void game_glow_vertex(Vec4 p, u8* out, const void* context);
