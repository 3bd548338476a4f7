#pragma once
// Generated geometry and effect constants: the sky's latitude bands with
// their strip indices and the atmosphere block, the rim-glow dome, the
// adaptive cap with its strip indices, the two-ellipse ribbon, the filled
// disc, the bounds of a sphere patch, the scaled parameter copy, the
// skinning palettes of animated models, and the constant blocks of the
// captured frame's two passes and of the screen marker.
//
// The geometry routines are pure functions of their inputs and draw
// nothing; the palettes come from the command arena; the upload routines
// send pixel and vertex constants to the device. Main thread only.
#include "engine/core/arena_ref.h"
#include "engine/core/math/colour.h"
#include "engine/core/math/curves.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct ModelAsset;

// ---- Sky bands and atmosphere ---------------------------------------------------------------------

// A unit-sphere position times 32767 and w = 32767.
struct SkyVertex {
  i16 x, y, z, w;
};
static_assert(sizeof(SkyVertex) == 8);

// Rows of n + 1 vertices between two latitudes (radians); each row ends with
// a closing vertex equal to its first. Writes rows one after another until
// `total` vertices are written.
void rend_ring_vertices(SkyVertex* vertices, u32 rows, u32 total, u32 segments, f32 first_latitude,
                        f32 last_latitude);
// The same over the longitudes θ0..θ1: n + 1 vertices per row, the last at
// θ1.
void rend_sphere_band_vertices(SkyVertex* vertices, u32 rows, u32 total, u32 segments, f32 first_latitude,
                               f32 last_latitude, f32 first_longitude, f32 last_longitude);
// One triangle strip over rows of n + 1 vertices, row pairs joined by a
// degenerate pair; `count` indices, 2(n + 1)(R - 1) + 2(R - 2) for R rows.
void rend_grid_indices(u16* indices, u32 count, u32 segments);
// Indices of a grid of `rows` rows.
constexpr u32 rend_grid_index_count(u32 rows, u32 segments) {
  return rows < 2 ? 0 : 2 * (segments + 1) * (rows - 1) + 2 * (rows - 2);
}

// q0..q2 the inverse wavelengths of red, green and blue; q3..q9 the
// scattering parameters the shader reads as they are.
struct AtmoDescription {
  f32 q[10];
};
struct AtmoBody {
  f32 thickness;        // s: the atmosphere above an inner radius of 1
  f32 height_fraction;  // t: the camera's height within it
};
// The atmosphere shader's vertex registers c33..c39.
constexpr u32 kAtmoFirstRegister = 33;
constexpr u32 kAtmoRegisters = 7;
// Fills block[1..6] (c34..c39) but c37.x, c36.w and c39.yzw; writes
// (0, 0, 1, 0) for c33 to `c33` and the camera's distance from the centre to
// `height`. The caller normalises the light direction beforehand and
// completes c33 and c37.x = exp((1 - h) q5).
void rend_atmo_constants(const AtmoDescription* description, const AtmoBody* body, Vec4 light_direction,
                         Vec4 outer_radius, Vec4* block, Vec4* c33, f32* height);

// ---- Rim dome ---------------------------------------------------------------------------------------

struct DomeVertex {
  f32 position[3];
  f32 u, v;
  u32 colour;  // alpha in the top byte, 0xFFFFFF below
};
static_assert(sizeof(DomeVertex) == 24);
constexpr u32 kDomeRows = 20;
constexpr u32 kDomeRowVertices = 41;
constexpr u32 kDomeVertices = kDomeRows * kDomeRowVertices;  // 820
// Turns a 0..1 value into a byte by truncation, in every lane.
inline constexpr Vec4 kByteScale = {255.9f, 255.9f, 255.9f, 255.9f};
void rend_gen_rim_dome(DomeVertex* vertices);

// ---- Adaptive cap --------------------------------------------------------------------------------

// What the game's vertex writer fills: position times 32767 with 32767 in
// the fourth value, then four colour bytes.
struct CapVertex {
  i16 position[4];
  u8 colour[4];
};
static_assert(sizeof(CapVertex) == 12);
// Writes one cap vertex from its unit-sphere position (w 0) and the
// writer's context; it must write exactly the 12 bytes.
using GlowVertexFn = void (*)(Vec4 position, CapVertex* out, const void* context);
// The game installs its writer (null removes it); until then the cap
// generator writes nothing.
void rend_glow_vertex_install(GlowVertexFn writer);
GlowVertexFn rend_glow_vertex_writer();

// Vertices and indices the cap takes, or false when the cap cannot be
// generated (more vertices than 16-bit indices reach).
constexpr u32 kCapMaxVertices = 65536;
bool rend_segment_geometry_size(u32 rings, f32 first_angle, f32 last_angle, f32 density, u32* vertex_count,
                                u32* index_count);
// The cap of `rings` rings, ring 0 its pole: vertices through the installed
// writer in ring order and one strip of 16-bit indices. A ring count below 2
// writes the pole only. False (nothing written, both counts 0) when no
// writer is installed or more than 65,536 vertices would be needed.
bool rend_gen_segment_geometry(u32* vertex_count, u32* index_count, CapVertex* vertices, u16* indices, u32 rings,
                               const void* context, f32 first_angle, f32 last_angle, f32 density);

// ---- Ribbon, disc, patch bounds, scaled parameters ----------------------------------------------

struct RibbonRecord {
  f32 inner[2];
  f32 outer[2];
  u32 value;
};
static_assert(sizeof(RibbonRecord) == 20);
constexpr u32 kRibbonRecords = 14;
struct Ellipse {
  f32 cx, cy;  // centre
  f32 ax, ay;  // half-axes
};
// Record 0 the two centres, 1..12 the points at the start angle and each
// step after it, 13 a repeat of 1; each carries `value`.
void rend_set_ribbon_params(RibbonRecord* records, u32 value, Ellipse inner, Ellipse outer, f32 start_sin,
                            f32 start_cos, f32 step_sin, f32 step_cos);

// Twelve packed corners of the unit disc, bottom to top, as one strip.
constexpr u32 kDiscCorners = 12;
void rend_gen_disc_strip(u32* strip);

// The sphere bounding the transformed unit-sphere patch between polar
// angles a0..a1 and azimuths b0..b1 (the whole transformed unit sphere once
// a range spans π).
void rend_arc_bounds(const Mat34& matrix, Vec4* sphere, f32 a0, f32 a1, f32 b0, f32 b1);

struct ScaledParams {
  f32 f[7];      // floats 0..6
  u16 value;     // copied
  u16 pad0;      // copied
  f32 g[2];      // floats 8..9
  u32 words[2];  // copied
  u16 last;      // copied
  u16 pad1;      // copied
};
static_assert(sizeof(ScaledParams) == 52);
// floats 0..1 x (a.x, a.y), 2..3 x b.x, 4..5 x b.y, 6 x b.z, 8..9 x b.w.
void rend_scale_params(ScaledParams* out, const ScaledParams* record, Vec4 a, Vec4 b);

// ---- Skinning palettes -----------------------------------------------------------------------------

// One layer of an instance's animation state: evaluated at the layer's
// rate times `time`, blended by `weight`.
struct AnimLayerEntry {
  const AnimLayer* layer;
  f32 time;
  f32 weight;
};
static_assert(sizeof(AnimLayerEntry) == 16);
// The entry count, then the entries.
struct AnimState {
  u32 count;
  AnimLayerEntry entries[1];
};
// Evaluates the layers into one model-space bone matrix per skeleton node
// (the u16 at the skeleton's start), taking and giving back upward scratch.
using BlendLayersFn = void (*)(Mat34* bones, const void* skeleton, const AnimLayerEntry* entries, u32 count,
                               u32 context);
// Animation installs its blend at start-up; until then the bones are the
// identity.
void rend_blend_layers_install(BlendLayersFn blend);

// One skin's matrices in the command arena.
struct PaletteEntry {
  const Mat34* matrices;  // null when count is 0
  u32 count;
};
// A skin description: count n (u16), n node indices (u16), then at the next
// 16-byte boundary n inverse-bind matrices.
const Mat34* rend_skin_inverse_binds(const void* skin);

struct PaletteStats {
  u64 unknown_nodes;  // palette matrices whose node lies outside the skeleton (the identity bone used)
  u64 refused;        // calls without scratch or command-arena room
  u64 bad_skins;      // clip-table skins outside the arena, given empty entries
};
extern PaletteStats g_palette_stats;

// The palette list of one instance: palette j of a skin = bones[index j] x
// inverse bind j, each row lane-scaled by a. Null (counted) when the
// scratch bones or the command arena have no room.
const PaletteEntry* rend_draw_model_layers(const void* skeleton, const AnimState* state, Vec4 a,
                                           const void* const* skins, u32 skin_count, u32 context);

// A model part drawn posed: the layers are blended into bones (one
// model-space matrix per bone of the model's skeleton, the caller's
// array), then every mesh of the part whose group's switch bit is clear in
// part_mask is drawn at its bone on layer 247. Returns the records drawn
// (counted in g_posed_draws); 0 without a skeleton or scratch.
inline constexpr u8 kRendPosedLayer = 247;
extern u64 g_posed_draws;
u32 rend_model_draw_posed(void* context, const ModelAsset* model, u32 part, const Mat34& root, const AnimState* layers,
                          Mat34* bones, u32 part_mask, u32 context_word);

// The node-hierarchy models' layer evaluation of one instance, which
// start-up installs as their g_model_layers_fn: the instance's animation
// state and context word, the model's skeleton description and its clip
// table of skins (level data, so a skin whose header, node list or inverse
// binds leave the arena gets an empty entry, counted), the lane weights.
// The result is the instance's palette list (a const PaletteEntry*), null
// when there is no skeleton or no room.
const void* rend_model_layers(const void* layer_state, u32 context_word, const u8* skeleton,
                              const ArenaRef<u8>* clips, u32 count, Vec4 weight);

// ---- Effect constants --------------------------------------------------------------------------------

// frac(x) = x - floor(x), 0 when |x| > 2^23.
f32 rend_effect_frac(f32 x);

constexpr u32 kFossilRegisters = 11;  // pixel c3..c13
// From P[4] on (p[k - 4] = P[k]), the elapsed time in A and the
// reciprocal size of the processed image in B.x, B.y.
void rend_fossil_constants(const f32* p, Vec4 a, Vec4 b, Vec4* block);

constexpr u32 kSuckRegisters = 9;  // pixel c3..c11
void rend_suck_constant_block(Vec4 a, Vec4 b, Vec4 c, Vec4 v, Vec4* block);
// The block above, uploaded to pixel c3..c11.
void rend_suck_constants(Vec4 a, Vec4 b, Vec4 c, const Vec4* v);

struct alignas(16) MarkerRecord {
  const ColourCorrection* correction;
  Vec4 circle;  // x, y, inner radius, outer radius
};
static_assert(sizeof(MarkerRecord) == 32);
struct HaloConstants {
  Vec4 vertex_c10;
  Vec4 pixel_c19;
  Mat34 pixel_c22;
};
void rend_halo_constant_block(const MarkerRecord* marker, f32 aspect, HaloConstants* out);
// Vertex c10, pixel c19 and pixel c22..c24 at the back buffer's aspect.
void rend_upload_halo_consts(const MarkerRecord* marker);
