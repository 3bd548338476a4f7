#pragma once
// The GPU particle renderer: the three static buffers every particle draw
// reads (particle indices as floats, the corner words of 256 quads and
// their indices), the four particle vertex formats (25-28) with the
// permutations' declaration slots, the noise table, and the draw of the
// particle list's runs (fx_render_callback, engine/fx/fx_list.h).
//
// No particle lives on the processor: each packet turns its window of
// emissions into a range of particle indices, and the vertex shader
// computes every particle from its index and the packet's time, so the
// same packet at the same time draws the same particles whichever way
// time went to get there.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/emit_def.h"
#include "engine/gfx/resource.h"

// Particle vertex formats (free ids of engine/gfx/vertex_format.h).
constexpr u8 kFxFormatQuads = 25;   // UBYTE4N corner words, stride 4
constexpr u8 kFxFormatPoints = 26;  // FLOAT1 particle index, stride 4
constexpr u8 kFxFormatOwn = 27;     // FLOAT4, stride 16
constexpr u8 kFxFormatOwnSeed = 28; // FLOAT4 and FLOAT1, stride 20

constexpr u32 kFxPointBatch = 16384;  // point sprites per call
constexpr u32 kFxQuadBatch = 256;     // quads per call
constexpr u32 kFxNoiseVectors = 12;

// Vertex-shader registers the renderer writes.
constexpr u32 kFxRegBatch = 9;
constexpr u32 kFxRegSeed = 7;
constexpr u32 kFxRegEmit = 10;
constexpr u32 kFxRegPathArgs = 56;
constexpr u32 kFxRegPath = 57;
constexpr u32 kFxRegNoise = 189;
constexpr u32 kFxPathRegisters = kFxRegNoise - kFxRegPath;  // 132

struct FxBuffers {
  GpuBuffer* indices;       // ParticleIndexBuffer: 0..16383 as floats
  GpuBuffer* quads;         // ParticleQuadBuffer: 256 quads of four corner words
  GpuBuffer* quad_indices;  // ParticleQuadIndices: 1536 16-bit indices
  u32 fills[3];             // times each fill callback ran
};
extern FxBuffers g_fx_buffers;
extern Vec4 g_fx_noise[kFxNoiseVectors];

// Start-up pieces (fx_system_init runs them once).
void fx_buffers_create();
void fx_fill_index_buffer(GpuBuffer* record, void* user);
void fx_fill_quad_buffer(GpuBuffer* record, void* user);
void fx_fill_quad_indices(GpuBuffer* record, void* user);
// 12 x (44.687805 + 52.721283 u), u a random unit 4-vector of the stream
// seeded from `seed`.
void fx_noise_init(u32 seed);
// Formats 25-28 at their ids, then each permutation's declaration slot.
void fx_formats_create();

// What a permutation's key asks of the renderer.
struct FxKeyPlan {
  u8 format;       // 25-28
  u8 quads;        // quads (else point sprites)
  u8 own_vertices; // formats 27 and 28
  u8 random;       // uses the seed registers
  u8 path_layout;  // 1 positions, 2 matrices, 0 none
  u8 boxes;        // box count of the key
  u8 attenuates;   // c9's (a, b) run from the switch time to the window end
};
FxKeyPlan fx_key_plan(u32 low, u32 high);

// The drawn range of one window: emissions i in [first, last) of the ring
// period that starts at `base` (H); seed base h. Empty when the rate is not
// finite and positive, the budget is 0, or first >= last.
struct FxWindow {
  f64 base;   // H
  f64 span;   // u
  u32 first;
  u32 last;
  u32 seed_base;  // h
  bool drawable;
};
FxWindow fx_window(f64 start, f64 end, f64 time, const f32 rate[5], f32 budget);

// Fog of the current setting: colour, and the scale and bias of the
// distance fog (the scenes set them; zero when none is set).
struct FxFogSetting {
  Vec4 colour;
  f32 scale;
  f32 bias;
};
extern FxFogSetting g_fx_fog;
