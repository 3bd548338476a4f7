#pragma once
// Sky domes: a dome of rings around its axis whose vertex colours are the
// light an atmosphere preset scatters towards the eye, computed on the
// processor at draw time. Scene code queues a dome (a draw command whose
// payload lives in the command arena); the renderer calls its draw, which
// tessellates the dome into the dynamic buffers and draws it. No dome
// geometry survives the frame. Main thread only.
#include <cstddef>

#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/environments/atmosphere.h"

struct DrawListLayer;
struct SceneTypeCounts;

// The dome's render material: its state pair, sort bits, flags (bit 0 a
// second command for the second list) and shape byte (bit 7 the ring
// variant; any other non-zero value the third variant).
constexpr u8 kSkyDomeSecondList = 1u << 0;
struct SkyDomeMaterial {
  u32 a;
  u32 b;
  u16 sort_bits;
  u8 flags;
  u8 shape;
};

// The payload the command carries (the system's 128 bytes, grown by native
// pointers). data: null, or a u64 the draw adds each drawn dome to. Shape vectors: a = (base segment count, ring count, lowest
// elevation's sine below the horizon, -), b = the eye in the atmosphere's
// frame (planet radii, the planet's centre at the origin), c = the
// direction towards the sun.
struct alignas(16) SkyDomePayload {
  const SkyDomeMaterial* material;
  const AtmoConstants* constants;
  void* data;
  u32 sort;  // pass << 24 | material sort bits << 8 | variant << 6 | count
  u32 unused;
  Mat34 matrix;
  Vec4 a, b, c;
  Vec4 colour;
};
static_assert(sizeof(SkyDomePayload) == 144 && offsetof(SkyDomePayload, matrix) == 32);
static_assert(offsetof(SkyDomePayload, colour) == 128);

// A dome vertex (vertex format 11): the direction × 32767 as SHORT4N, the
// colour as UBYTE4N.
struct SkyDomeVertex {
  i16 direction[4];
  u8 colour[4];
};
static_assert(sizeof(SkyDomeVertex) == 12);

constexpr u32 kSkyDomeMaxRings = 64;
constexpr u32 kSkyDomeMaxSegments = 256;
constexpr u32 kSkyDomeMaxVertices = 65535;

// The dome's rings: counts checked (finite, 1 to the maxima) before use.
struct SkyDomeShape {
  u32 rings;
  u32 base;       // segments of a ring of radius 1
  f32 below;      // how far below the horizon the last ring lies (sine), 0 to 1
  u32 variant;    // 0 default, 1 ring variant, 2 the third
};
// The shape of a payload's a vector and the material's shape byte; false
// (nothing drawn) when a count is not finite or out of range.
bool sky_dome_shape(Vec4 a, u8 shape_byte, SkyDomeShape* out);
// Vertex and index counts of a shape.
void sky_dome_counts(const SkyDomeShape& shape, u32* vertices, u32* indices);
// Directions (x, y, z, 0; y the dome's axis) and a triangle list's 16-bit
// indices. The first vertex is the pole; ring k holds max(3, round(radius
// × base)) vertices; neighbouring rings are stitched by walking both with
// 16.16 steps. False when either buffer is too small.
bool sky_dome_tessellate(const SkyDomeShape& shape, Vec4* directions, u32 vertex_room, u16* indices,
                         u32 index_room, u32* vertices_out, u32* indices_out);
// Colours of the directions: the light scattered towards the eye along the
// ray to the outer sphere (four samples, one four-lane exponential each),
// × colour, as bytes (clamped, NaN 0).
void sky_dome_vertices(const AtmoConstants& k, Vec4 eye, Vec4 sun, Vec4 colour, const Vec4* directions, u32 count,
                       SkyDomeVertex* out);

// Queues the dome's command on `layer` (position: the matrix's origin,
// radius: its largest axis × the outer radius) and, with material flag bit
// 0, a second on `second` (order 253) with the radius scaled by the preset's
// fourth value; with flag bit 1 both without bounds. False when the arena or
// a list refused it.
bool sky_dome_queue(const Mat34& matrix, Vec4 a, Vec4 b, Vec4 c, DrawListLayer* layer, u8 order,
                    DrawListLayer* second, u32 pass, const AtmoConstants* constants,
                    const SkyDomeMaterial* material, void* data, Vec4 colour);
// The draw callback (payload as its user pointer).
void sky_dome_draw_payload(const SkyDomePayload& p);

struct SkyDomeCounts {
  u64 queued;
  u64 drawn;          // domes drawn
  u64 vertices;       // their vertices
  u64 dark;           // every colour lane below 1/1024: nothing drawn
  u64 refused;        // bad counts, too many vertices, no ring room, no device
};
extern SkyDomeCounts g_sky_dome_counts;
