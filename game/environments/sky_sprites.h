#pragma once
// Occlusion-tested sky sprites: a camera-facing textured square (a sky
// body such as the sun) drawn inside an occlusion query, so the scene can
// read a frame later how much of it was visible, plus an untested, larger
// copy for display.
//
// A sprite is placed once, at the scene's enter, from a seed: a rotation
// and two directions inside their cones give its orientation and angle
// ratio. Each frame the scene queues it; the tested draw shifts the
// sprite's query history (three handles of the renderer's query pool,
// newest first), begins a query, draws and ends it. A full pool gives
// handle 0: the square is drawn, and no end is issued. Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/items.h"
#include "engine/render/pools.h"
#include "game/environments/scene_types.h"

struct DrawListLayer;
struct RenderCamera;

// ---- Program data ------------------------------------------------------------------------------

// A sprite definition, sixteen words; it also serves as the parameters the
// two draws read.
struct SkySpriteDef {
  f32 size_scale;     // size = size scale x distance from the camera
  f32 rotation_low;   // the rotation's range (radians)
  f32 rotation_high;
  f32 distance;       // from the camera
  f32 elevation1;     // the first direction's angles and cone half-angle
  f32 heading1;
  f32 cone1;
  f32 elevation2;     // the second direction's
  f32 heading2;
  f32 cone2;
  f32 angle_divisor;  // of the angle ratio
  f32 word11;         // kept as given; the scene reads it
  u32 tested_colour;
  f32 display_scale;  // the display draw's margin and size factor
  u32 display_colour;
  f32 word15;
};
static_assert(sizeof(SkySpriteDef) == 64);

// The sun of scene type 96.
extern const SkySpriteDef kSkySpriteSun;

// The placement a scene instance keeps.
struct SkySpritePlacement {
  Mat34 orientation;  // Z column the first direction
  f32 angle_ratio;    // the angle between the two directions over the divisor
  f32 sine;           // of the rotation
  f32 cosine;
};

// Below this squared length the two directions' cross product is no up
// axis, and world Z serves.
constexpr f32 kSkySpriteParallel = 1e-6f;

// The display draw's state words.
constexpr u32 kSkySpriteDisplayA = 0x24114u;
constexpr u32 kSkySpriteDisplayB = 0x040480d0u;

// ---- Records -----------------------------------------------------------------------------------

// In the command arena, 16-byte aligned (the draw command's user word); in
// memory only (native pointers).
struct alignas(16) SkySpriteRecord {
  u32 word;  // the caller's word
  const SkySpriteDef* params;
  const SkySpritePlacement* placement;
  VisibilityRecord* history;  // null: the display draw
  Mat34 matrix;               // translation: the sprite centre
};

// The sprite quad's six vertices: two triangles over the corners
// (-a, -b) 0, (-a, +b) 0x7fff, (+a, +b) 0xffffffff, (+a, -b) 0x7fff0000,
// a and b the turned half-size axes, in that order: (0, 1, 2), (2, 3, 0).
struct SkySpriteVertex {
  f32 x, y, z;
  u32 texture;  // two 16-bit values, low half first
  u32 colour;
};
static_assert(sizeof(SkySpriteVertex) == 20);
constexpr u32 kSkySpriteQuadBytes = 6 * sizeof(SkySpriteVertex);
static_assert(kSkySpriteQuadBytes == 120);

// What the sprites did over the run.
struct SkySpriteCounts {
  u64 placed;
  u64 tested_queued;  // tested draws queued
  u64 shown_queued;   // display draws queued
  u64 culled;         // queues outside both margins
  u64 refused;        // records or commands the arena refused
  u64 tested_draws;   // tested squares drawn
  u64 shown_draws;    // display squares drawn
  u64 queries_begun;  // queries begun by tested draws
  u64 queries_full;   // tested draws the pool gave no query
  u64 queries_answered;  // counts read back by the scene
  u64 ring_refused;
};
extern SkySpriteCounts g_sky_sprite_counts;

// ---- Operations --------------------------------------------------------------------------------

// The placement from the seed's first six words w0-w5: the rotation
// low + w0 (high - low) 2^-32; d1 uniform in the cone c1 around the
// direction (sin h cos e, cos h cos e, -sin e) of (e1, h1) from w1, w2; d2
// from (e2, h2, c2) with w3, w4; the orientation looks along d1 with up
// normalise(d1 x d2) (world Z when they are parallel); the angle ratio
// acos(d1 . d2) / divisor.
void scene_sprite_place(u32 seed, const SkySpriteDef& def, SkySpritePlacement* out);
// The unit direction of (elevation, heading).
Vec4 scene_sprite_direction(f32 elevation, f32 heading);

// Queues the sprite at the matrix's translation under the current camera
// (outside the render frame: the renderer's default camera, which the
// frame starts from):
// with s = size scale x distance from the camera, the tested draw (order and
// record word `word`, state words a and b) when the centre lies inside the
// four side planes with margin s; then the display draw (state words
// 0x24114, 0x040480d0) when it lies inside with margin s x display scale.
// Bit 16 of `flags` asks for no other queue: every tested draw is the plain
// one. Returns the draws queued (0-2).
u32 scene_sprite_queue(u32 word, u32 a, u32 b, u32 flags, DrawListLayer* list, const SkySpriteDef* params,
                       const SkySpritePlacement* placement, VisibilityRecord* history, const Mat34& matrix);

// The draw callbacks; `user` is the record.
void scene_sprite_tested_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a,
                              u32 b, void* user);
void scene_sprite_draw(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration, u32 a, u32 b,
                       void* user);

// The quad's six vertices for the eye, or false when the centre sits on
// the eye.
bool scene_sprite_quad(const SkySpriteRecord& record, Vec4 eye, u32 colour, SkySpriteVertex out[6]);

// "sun sprites T, queries B/A, flares F": appended to scene type 96's line.
void scene_sprites_line(char* out, u32 size);

// ---- The sun of scene type 96 ------------------------------------------------------------------

// What the scene instance keeps of its sun: the placement made at enter,
// the query history and the last visible fraction read back.
struct SkySun {
  SkySpritePlacement placement;
  VisibilityRecord visibility;
  u8 placed;
};
// The sun's state words (ProShade row 1, the tested sun texture) and the
// caller's word (its order byte).
constexpr u32 kSkySunA = 0x0002c114u;
constexpr u32 kSkySunB = 0x040480cfu;
constexpr u32 kSkySunWord = 1;
// The sun's layer: the scene layer with the rest of the environment (the
// sky bodies stand 510 units away, inside the scene camera's range). The
// flare's two 2-D lists are the near layers 19 (first) and 18 (second).
constexpr u32 kSkySunLayer = kSceneDrawLayer;
constexpr u32 kSkyFlareFirstLayer = 19;
constexpr u32 kSkyFlareSecondLayer = 18;
// The visible fraction of a read count: a full sun covers about this many
// pixels of the 720-line target.
constexpr f32 kSkySunFullPixels = 1024.0f;

// The sun placed from the seed, its history emptied.
void sky_sun_enter(SkySun* sun, u32 seed);
// The frame's draw: the last queries read back (counted when a count
// comes), the sun queued into `list` around the current camera with its
// history and the flare queued at it at intensity 1 into the two 2-D
// lists. Nothing before the sun is placed. The camera as the queue's.
void sky_sun_draw(SkySun* sun, DrawListLayer* list, DrawListLayer* first_2d, DrawListLayer* second_2d);
// The least scene has no sky frame or day cycle yet: the placement's sky
// (Z up) is turned about the world X axis by this fixed angle onto the
// scene's Y-up world, which puts the sun a little above the horizon ahead
// of the front end's camera.
constexpr f32 kSkySunTurnX = -0.63f;
// The sun's direction: the placement's Z column turned about X.
Vec4 sky_sun_direction(const SkySun& sun);
// The sun's centre for the camera: the eye plus the direction times the
// distance.
Vec4 sky_sun_centre(const SkySun& sun, const RenderCamera& camera);
