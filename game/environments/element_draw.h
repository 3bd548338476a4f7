#pragma once
// The draw routines of the scene emitters' special elements: scrolling
// surfaces, lit elements, atmosphere-lit elements, a segment mesh repeated
// around a ring and a ground mesh tiled over the part of a plane the camera
// sees. They run inside the render frame after their caller has set the
// element's shaders, declaration and textures; they write vertex-shader
// constants from c33 up and pixel-shader constants from c17 up only, and
// draw the element's mesh. Main thread only.
#include "engine/batches/material_item.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/environments/atmosphere.h"

struct RenderCamera;

// {flow values (4), sizes u and v, scroll parameters A and B}, time t and
// intensity s.
struct EnvFlowRecord {
  f32 values[4];
  f32 size_u, size_v;
  UvScroll a, b;
  f32 time;
  f32 intensity;
};
// VS c33 = (size u, size v, 0, 0), c34-c35 A's scroll rows; PS c17 = the
// values × s/4 (the fourth × 1/3), c18-c19 B's scroll rows.
void env_flow_constants(const EnvFlowRecord& r);
// VS c33 and PS c17-c22 from the element's and its definition's words
// (32-bit words from each record's start) and the matrix.
void env_lit_constants(const u32* element, const u32* definition, const Mat34& matrix);
// VS c33-c39 the atmosphere light record built from the light description
// (range term its fifth word + 1; c37.x = e^((1 − h) c37.w)); PS c17 = −n,
// c18 = (D word 3, its square, L words 10 and 11), c19 = (L words 12-14, 0).
void env_light_constants(const u32* definition, const f32* light, Vec4 direction, const Mat34& matrix);

// A segment mesh's ring: n = ceil(copies) draws, copy i at angle start − 2πi.
struct EnvRing {
  f32 copies;
  f32 start_angle;
  f32 z, z0, length;
};
// The draws made (0 for copies that are not finite, not above 0 or above
// kEnvRingMaxCopies, or a length of 0: counted).
constexpr u32 kEnvRingMaxCopies = 1024;
u32 env_ring_copies(const EnvRing& ring);
// Copy i's VS c36 and c37.
void env_ring_constants(const EnvRing& ring, u32 i, Vec4 out[2]);
u32 env_ring_draw(const BatchMesh* mesh, const void* geometry, const EnvRing& ring);

// Ground tiles over the plane y = 0 of the world matrix's frame. Our
// reading: the view rays are the camera's position and the four far
// corners of its frustum, each meeting the plane or stopping at the limit;
// a tile's eight samples are its four corners on the plane and the same
// lifted by `height`; a tile is drawn when one sample lies within `limit`
// of the camera and the samples' sphere is inside the side planes.
struct EnvGround {
  f32 tile_x, tile_y;      // tile size
  f32 offset_x, offset_y;  // tile origin
  f32 limit;               // the footprint's and the samples' distance limit
  f32 height;              // the samples' lift above the plane
};
constexpr u32 kEnvGroundMaxTiles = 4096;
// The tile ranges [x0, x1) × [y0, y1) the view's footprint covers; false
// (nothing drawn, counted) when a bound is not finite or the range holds
// more than kEnvGroundMaxTiles tiles.
bool env_ground_tile_range(const EnvGround& g, const Mat34& world, const RenderCamera& camera, i32 range[4]);
// Whether tile (tx, ty) is drawn: a sample within the limit, the samples'
// sphere inside the camera's four side planes.
bool env_ground_tile_visible(const EnvGround& g, const Mat34& world, const RenderCamera& camera, i32 tx, i32 ty);
// The draws made: VS c34 = (tile x, tile y, 1, 1), c35 = the tile's origin.
u32 env_ground_tiles_draw(const BatchMesh* mesh, const void* geometry, const EnvGround& g, const Mat34& world,
                          const RenderCamera& camera);

struct EnvDrawCounts {
  u64 ring_draws;
  u64 tile_draws;
  u64 tiles_culled;  // beyond the limit or outside a side plane
  u64 refused;       // bad counts or ranges
};
extern EnvDrawCounts g_env_draw_counts;
