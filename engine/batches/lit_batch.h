#pragma once
// The lit batch: kinds 165 (flat colour), 166 (a ramp across the mesh
// while its source is active) and 167 (a texture with a ramp) take their
// colour at draw time from one of 24 light sources that game code sets
// every frame. Their items go to one shared item type whose prepare step
// picks one of seven positions (flat, ramp, textured; with or without fog
// and ground fog); the routines are the draw executor's
// (engine/permdraw/pass_draw.h).
//
// A lit item is a MaterialRenderItem whose feature word holds the lit mode
// in byte 0 and the light index in byte 1, and whose state word high half
// holds the texture slot in bits 0-10.
//
// Light indices come from callers: an index of 24 or more writes nothing;
// sources 16-23 set colours but no active or flagged bit; at draw an index
// beyond the tables reads a cleared entry (textured: entry 0). Main thread
// only.
#include "engine/assets/type_handler.h"
#include "engine/batches/batch_kinds.h"
#include "engine/batches/batch_lights.h"
#include "engine/batches/material_item.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"

// ---- The light table ----------------------------------------------------------------------------

// Sources with active and flagged bits.
constexpr u32 kLitBitSources = 16;

struct LitRamp {
  Vec4 scale_offset;  // (1/s, -w/s, 1/s, -w/s)
  Vec4 colours[3];    // A, C, D through the colour matrix
};
struct LitTextured {
  Vec4 scale_offset;
  Vec4 colour;
};
struct LitLightTable {
  u16 active_sources;   // bit i: source i's level is at least 1/1024
  u16 flagged_sources;  // bit i: source i's flag byte is non-zero
  Vec4 flat[kLightSources];
  LitRamp ramp[kLightSources];
  LitTextured textured[2];
};
extern LitLightTable g_lit_lights;

// Active and flagged bits 0, flat colours and textured entries cleared; the
// ramp table is kept.
void batch_lit_reset_sources();
// Textured entry 1: scale and offset (100, -100 w, 100, -100 w), colour 0.
void batch_lit_set_textured_ramp(f32 level);

// ---- Lit items ----------------------------------------------------------------------------------

inline u32 lit_item_mode(const MaterialRenderItem& it) { return static_cast<u32>(it.features & 0xFF); }
inline u32 lit_item_light(const MaterialRenderItem& it) { return static_cast<u32>((it.features >> 8) & 0xFF); }
inline u64 lit_item_features(u32 mode, u32 light) { return u64{mode & 0xFF} | u64{light & 0xFF} << 8; }

// A lit material's block word: mode | light index << 8 | texture slot << 16.
inline u32 lit_block_mode(u32 word) { return word & 0xFF; }
inline u32 lit_block_light(u32 word) { return (word >> 8) & 0xFF; }
inline u32 lit_block_slot(u32 word) { return word >> 16; }

// The pass mask of a lit item: 6 with depth write (state bit 16), else 4;
// + 0x10 for a caster (material flags bits 0-1).
u16 batch_lit_pass_mask(u32 state_low, u8 material_flags);

// ---- Kinds 165-167 ------------------------------------------------------------------------------

extern BatchKind g_kind165;
extern BatchKind g_kind166;
extern BatchKind g_kind167;

void batch_k165_start(TypeHandler* handler, u32 flag);
void batch_k166_start(TypeHandler* handler, u32 flag);
void batch_k167_start(TypeHandler* handler, u32 flag);
void batch_k165_bind(TypeHandler* handler);
void batch_k166_bind(TypeHandler* handler);
void batch_k167_bind(TypeHandler* handler);

// Slot 0: clears the material's stencil bit (state bit 18); the block
// word's lit mode.
u32 batch_lit_part_features(u8* geometry, u32 block_word, u8 layer, u32 skinned, u8* material);
// Slot 1: uber 0, 4 and 226 for the depth format; mode 1: 9, 11, 12 for
// the main format and the depth format; mode 2: 9, 11, 12 for the depth
// format and 222-224 for the main one; mode 3: 225 for the main format.
void batch_lit_mark_permutations(BatchKind* kind, u32 mode, u8* formats, u8* geometry, u32 block_word, u8 layer,
                                 u32 skinned, u8* material);
// Slot 2: the slot (layer, order 0x7F, index) and the block word in the
// block field; kind 167's texture slot from the source's first reference
// (slot 0 when it names no texture in a slot).
u32 batch_lit_material_block(u8* body, BatchKind* kind, u8* material, const u8* source, u32 source_bytes,
                             AssetScope* scope);
// Slots 4 and 6: kind 47's emitters writing lit items (light index: the
// block word's, which the model path leaves 0 and the request emitters
// stamp).
void batch_lit_emit_items(BatchKind* kind, void* context, const ModelInstance* instances, u32 count,
                          const ModelAsset* model, const ModelMesh* mesh, u32 skip_mask, u32 pass_mask,
                          const Mat34* first, const Mat34* second);
void batch_lit_emit_request_items(BatchKind* kind, void* context, ModelDrawRecord* records, u32 count, u32 b, u32 a);

// Pre-built lit requests for a set of instances, into one layer: per
// request one 16-aligned command-arena block of an item per instance (L =
// instance x request), pass mask = instance byte & the request's lit mask
// & its tag byte, the caller's order and light index; request then
// instance order, spliced onto the lit batch's bin. Nothing is emitted
// for zero requests or instances, a request not of kinds 165-167, or no
// room (counted).
void batch_emit_instance_runs(const ModelDrawRecord* requests, u32 request_count, DrawListLayer* layer, u8 order,
                              const ModelRecordInstance* instances, u32 instance_count, u8 light);

// ---- Prepare ------------------------------------------------------------------------------------

// Depth passes: routed to the mesh pass at 0, 4 or 8. Colour pass: mode 3
// at 6; else a flagged source's items test the published fade and ground
// volumes (ground kept only with a ground-fog colour); mode 2 with an
// active source at 5, 4 or 3, else 2, 1 or 0. Draw word l << 16 | G << 8 |
// V; kind 47's sort key.
u32 batch_lit_prepare(u32 type, DrawItem* first, u32 count);

struct LitCounts {
  u64 refused_sources;  // batch_light_set_source with an index beyond the tables
  u64 bad_requests;     // instance runs refused: no requests or instances, a kind not lit, no room
};
extern LitCounts g_lit_counts;
