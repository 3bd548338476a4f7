#pragma once
// The radial blur: game code asks for it for one frame around a world
// point; the post chain runs it over bloom level 0 and merges the result
// into the bloom. Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/state.h"

// The caller's parameters, read while the request lasts.
struct RadialParams {
  u8 limit;     // iterations, at most
  f32 spread;   // k
  f32 slope;    // g: each tap's weight falls by g / 4
  f32 decay;    // q
  f32 shape;    // c
};

struct RadialRequest {
  const RadialParams* params;
  i32 camera;  // draw-list camera, -1 the camera on top of the stack
  Vec4 position;
  f32 strength_a;
  f32 strength_b;
  f32 strength_c;
};
// The request of this frame; g_post.radial_request says it is set (the
// frame begin clears it).
extern RadialRequest g_radial;

struct RadialStats {
  u64 refused_bounds;  // steps whose bounds were empty or not finite
  u64 passes;          // radial results made
};
extern RadialStats g_radial_stats;

void rend_set_radial_effect(const RadialParams* params, i32 camera, Vec4 position, f32 a, f32 b, f32 c);
// The point through M: false when it lies behind the camera.
bool rend_radial_project(const RadialRequest& r, const Mat44& m, f32* x, f32* y, f32* a, f32* b);
// The pixel rectangle around the centre; false when it is empty or a bound
// is not finite.
bool rend_radial_bounds(f32 x, f32 y, f32 ex, f32 ey, u32 width, u32 height, TargetRect* out);
// The radial result target (the caller releases it) and its mapping from
// the source's coordinates, or null when it has no effect.
RenderTarget* rend_radial_pass(Vec4* mapping, const RadialRequest& r, const TextureEntry& source);
