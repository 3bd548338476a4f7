#pragma once
// The holo panel batch (kind 161): flat meshes behind in-world text and
// menu elements, which "ProShade" permutation 24 turns into a rectangle
// with round corners, moving bands and noise. The kind has no emitters:
// the UI queues its panels (batch_holo_queue) with a panel record and a
// colour per item, and its one routine computes each panel's shape and
// animation constants from the record's rectangle, style, time and seed.
//
// A panel with a zero side or a singular matrix is skipped (counted); a
// style whose noise slot holds no texture binds the white texture. Main
// thread only.
#include "engine/assets/type_handler.h"
#include "engine/batches/batch_kinds.h"
#include "engine/batches/material_item.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/model.h"

// A holo style: shape, bands and animation.
struct HoloStyle {
  f32 shape[9];    // s0 (the largest corner radius), s1-s8
  f32 bands[26];   // h0-h25
  u16 noise_slot;  // a named texture slot
  u16 unused;
  f32 anim[10];    // a1-a10
};

// The UI's panel record: what the routine reads of it.
struct HoloPanelRecord {
  const HoloStyle* style;
  f64 time;       // seconds of the panel's own clock
  u32 seed;       // r0, r1 = ui_seed_pair(seed)
  f32 rect[4];    // x0, y0, x1, y1 in the mesh's local plane
};

// A holo item: a material item up to its mesh, then the panel and its
// colour; the same size as a material item (the mesh pass reads a routed
// one as one).
struct alignas(16) HoloPanelItem {
  DrawNode node;
  Mat34 local;
  Mat34 previous;
  u32 state_low;
  u32 state_high;
  const BatchMesh* mesh;
  const HoloPanelRecord* panel;
  const Vec4* colour;
  u8 unused[16];
};
static_assert(sizeof(HoloPanelItem) == sizeof(MaterialRenderItem));
static_assert(offsetof(HoloPanelItem, mesh) == offsetof(MaterialRenderItem, mesh));

extern BatchKind g_kind161;
extern ItemDrawFn g_kind161_draw[1];

// ---- Start-up and link --------------------------------------------------------------------------

void batch_holo_bind(TypeHandler* handler);
// Only with the presence byte: the kind and descriptor [161].
void batch_holo_start(TypeHandler* handler, u32 flag);
bool batch_holo_register();
// Slot 0: clears the stencil bit; 0.
u32 batch_holo_part_features(u8* geometry, u32 block_word, u8 layer, u32 skinned, u8* material);
// Slot 1: "ProShade" permutation 24 for the main format.
void batch_holo_mark_permutations(BatchKind* kind, u32 features, u8* formats, u8* geometry, u32 block_word, u8 layer,
                                  u32 skinned, u8* material);
// Slot 2: layer 22, order 0x7F, the next index, no block.
u32 batch_holo_material_block(u8* body, BatchKind* kind, u8* material, const u8* source, u32 source_bytes,
                              AssetScope* scope);

// ---- Queueing -----------------------------------------------------------------------------------

// The panel path of the UI's element draw: the model's node records at
// `root` (its stored poses), one item per mesh part onto kind 161's bin of
// the layer (pass mask 4), and the mesh pass's items for the depth passes.
// Returns the holo items queued: 0 without the kind, a model, a panel with
// a zero side, scratch or room (counted).
u32 batch_holo_queue(const ModelAsset* model, const HoloPanelRecord* panel, const Vec4* colour, const Mat34& root,
                     DrawListLayer* layer, u8 order);

// ---- Prepare and constants ----------------------------------------------------------------------

// Pass kind 0: kind 47's sort key, draw word 0; 1: the mesh pass at 0; 2
// and 3: unchanged (this routine draws them).
u32 batch_holo_prepare(u32 type, DrawItem* first, u32 count);

// A panel's shader constants: VS c33 and PS c19-c30.
struct HoloConstants {
  f32 radius;
  f32 half[2];
  Vec4 vs_args;
  Vec4 ps[12];
};
// False (nothing written) for a zero side, a non-finite rectangle or no style.
bool batch_holo_constants(const HoloPanelRecord& panel, f32 aspect, f32 r0, f32 r1, HoloConstants* out);

struct HoloCounts {
  u64 runs;           // drawn runs
  u64 items;          // items drawn
  u64 queued;         // items queued
  u64 skipped;        // items skipped: a zero side, a singular matrix, no declaration or streams
  u64 refused;        // queue calls refused
  u64 white_noise;    // items whose style's noise slot held no texture
};
extern HoloCounts g_holo_counts;
