#pragma once
// Colour-effect layers: up to eight looks that game code sets and removes
// by id, folded once per frame into the 16x16x16 colour cube and uploaded
// to a volume texture that the frame's grading pass samples. The layer
// count, changed flag, type-4 flag and id map live in g_colour_layers
// (pending.h); the slots and the cube's resources here.
//
// Main thread only.
#include "engine/core/math/colour.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/resource.h"
#include "engine/gfx/state.h"
#include "engine/gfx/targets.h"

constexpr u32 kColourLayerSlots = 8;
constexpr u32 kColourLayerIds = 32;
constexpr u32 kColourLayerData = 64;
constexpr u8 kColourLayerLookup = 0;  // kind 0: a look-up texture; other kinds a colour matrix

// What a caller hands over with a layer, copied into its slot.
struct ColourLayerDesc {
  f32 weight;
  f32 second;  // the layer's brightness factor
  f32 further[2];
  u32 words[2];
};
static_assert(sizeof(ColourLayerDesc) == 24);

struct ColourEffectLayer {
  u8 kind;
  u8 id;
  u8 pad[2];
  ColourLayerDesc desc;
  u8 data[kColourLayerData];
};
static_assert(sizeof(ColourEffectLayer) == 92);

// The data of a matrix kind.
struct ColourMatrixData {
  Mat34 matrix;
  f32 input_scale;   // the exponent on the input
  f32 output_scale;  // the exponent on the output
};
static_assert(sizeof(ColourMatrixData) <= kColourLayerData);

// A look as game code describes it.
struct ColourLook {
  f32 input_scale;
  f32 output_scale;
  u32 unread[2];
  ColourCorrection correction;
};

struct ColourLayerState {
  ColourEffectLayer slots[kColourLayerSlots];
  u32 generation;
  f32 brightness;
  u8 forced_folds;  // a fold runs without the post-effects flag while set
  u8 upload_index;
  u8* cube;                         // the 16 KB cube block
  GpuTexture* system_volumes[2];    // uploads alternate between them
  GpuTexture* volume;               // the default-pool texture the pass samples
  SamplerWord sampler;
  u32 lookups_refused;  // kind-0 layers whose texture was missing or unfit
  u32 lookups_read;     // kind-0 layers whose cube came from their texture
  u32 folds;
};
extern ColourLayerState g_colour_layer_state;

constexpr u32 kCubeSamplerWord = 0x0C0814DB;

// Adds or updates the layer of an id (ids above 31 and data above 64 bytes
// are refused); a weight below 2^-16 removes it; a new id finds no slot
// while eight are in use.
void rend_color_layer_set(const ColourLayerDesc& desc, u32 id, u8 kind, const void* data, u32 bytes);
// The new count; 0 for an id without a slot.
u32 rend_color_layer_remove(u32 id);
bool rend_color_layer_is_neutral(const ColourLook& look);
// Stable insertion sort of slots [first, end) by id.
void rend_color_layers_sort(u32 first, u32 end);
// Generation 0, brightness 1, no forced fold (renderer reset).
void rend_color_layers_reset();
// The sampling entry of the cube's volume texture.
TextureEntry rend_cube_binding();
