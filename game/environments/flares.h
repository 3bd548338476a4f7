#pragma once
// Light-point flares: a light point with an intensity, queued once a frame
// and drawn on the 2-D layer as a halo disc at its projected position and
// sixteen ghost discs along the line through the screen centre. Each disc
// is a 12-sided fan that circumscribes its ellipse.
//
// The request lives in the frame's command arena; the two callbacks read
// it when the renderer runs the 2-D lists. The ghosts' callback takes the
// request pointer with bit 0 as its pass (0 or 1), so one request serves
// the three draw calls. Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/items.h"
#include "engine/render/quads.h"

struct DrawListLayer;
struct RenderCamera;

// ---- Program data ------------------------------------------------------------------------------

// The halo's style block (eight words).
struct FlareHaloStyle {
  u32 a;                 // first state word
  u32 b;                 // second state word (ProShade row 30, the halo texture)
  u32 colour;            // at full intensity
  f32 radius;            // in view-angle units, scaled by the projection
  f32 view_threshold;    // the forward dot below which the halo shrinks to nothing
  f32 low_size;          // the radius factor as the intensity falls to 0
  f32 low_brightness;    // the colour factor as the intensity falls to 0
  f32 unused;
};
// The ghosts' style block (eight words).
struct FlareGhostStyle {
  u32 a;
  u32 b;  // ProShade row 32, the ghost atlas
  u8 columns;  // of the atlas
  u8 rows;
  u8 unused[2];
  f32 position_scale;
  f32 size;
  f32 low_size_weight;
  f32 low_brightness;
  f32 hue_offset;
};
struct FlareStyle {
  FlareHaloStyle halo;
  FlareGhostStyle ghost;
};
static_assert(sizeof(FlareHaloStyle) == 32 && sizeof(FlareGhostStyle) == 32 && sizeof(FlareStyle) == 64);

// One ghost: its place on the line through the centre (a factor of the
// light's projected position), its size, hue (radians) and saturation,
// the pass that draws it and its tile of the atlas.
struct FlareGhostRow {
  f32 position;
  f32 size;
  f32 hue;
  f32 saturation;
  u8 pass;
  u8 tile;
  u8 unused[2];
};
static_assert(sizeof(FlareGhostRow) == 20);

constexpr u32 kFlareGhosts = 16;
extern const FlareStyle kFlareStyle;
extern const FlareGhostRow kFlareGhostTable[kFlareGhosts];

// Intensities below 2^-16 queue nothing.
constexpr f32 kFlareMinIntensity = 1.0f / 65536.0f;
// The draw calls' order byte and node kind (colour passes, fixed depth).
constexpr u8 kFlareCallOrder = 255;
constexpr u16 kFlareCallKind = 5;
// A disc: the centre, 12 rim vertices and the first rim vertex again.
constexpr u32 kFlareDiscVertices = 14;
constexpr u32 kFlareDiscBytes = kFlareDiscVertices * sizeof(ScreenColourVertex);
static_assert(kFlareDiscBytes == 280);

// ---- Records -----------------------------------------------------------------------------------

// In the command arena, aligned for its pointers; in memory only (native
// pointers).
struct FlareRequest {
  f32 x, y, z;
  f32 intensity;
  const FlareStyle* style;
  const FlareGhostRow* ghosts;
  u8 ghost_count;
};
static_assert(alignof(FlareRequest) >= 2, "bit 0 of a request's address carries the ghosts' pass");

// One disc as the callbacks draw it: centre and radii in clip space,
// texture centre and radii, colour.
struct FlareDisc {
  f32 x, y;
  f32 rx, ry;
  f32 u, v;
  f32 ru, rv;
  u32 colour;
};

// The light's projected place: P = clip (x, y) / w, and the camera's
// projection scales |x| and |y|.
struct FlareProjection {
  f32 x, y;
  f32 sx, sy;
};

// What the flares did over the run.
struct FlareCounts {
  u64 queued;        // requests queued (three draw calls each)
  u64 dim;           // requests below the intensity floor
  u64 refused;       // requests or draw calls the command arena or a list refused
  u64 halos;         // halo discs drawn
  u64 ghosts;        // ghost discs drawn
  u64 behind;        // callbacks that found the light behind the camera
  u64 ring_refused;  // discs the dynamic vertex ring refused
};
extern FlareCounts g_flare_counts;

// ---- Operations --------------------------------------------------------------------------------

// Queues the light's request and its three draw calls (order 255, kind 5):
// the halo into `first`, the pass-0 ghosts into `second` and the pass-1
// ghosts into `first`. False when the intensity is below the floor or the
// arena refuses the request.
bool scene_flare_queue(Vec4 position, f32 intensity, DrawListLayer* first, DrawListLayer* second);

// The 2-D layer's callbacks; `user` is the request (the ghosts': bit 0 the pass).
void scene_flare_halo_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a,
                           u32 b, void* user);
void scene_flare_ghosts_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a,
                             u32 b, void* user);

// The world position times the camera's view-projection rows; false when
// w is below 1/1024 (the light is behind the camera).
bool scene_flare_project(const RenderCamera& camera, Vec4 position, FlareProjection* out);
// The halo disc of a request under the camera; false when nothing is drawn.
bool scene_flare_halo_disc(const FlareRequest& request, const RenderCamera& camera, FlareDisc* out);
// The ghost discs of one pass, in table order; their count (0 behind the camera).
u32 scene_flare_ghost_discs(const FlareRequest& request, const RenderCamera& camera, u32 pass,
                            FlareDisc out[kFlareGhosts]);

// The 14 vertices of a disc: the centre, the rim at 15, 45, ... 345 degrees
// pushed out by 1 / cos 15 degrees, and the first rim vertex again.
void scene_disc_fan(ScreenColourVertex* out, u32 colour, f32 x, f32 y, f32 rx, f32 ry, f32 u, f32 v, f32 ru, f32 rv);
