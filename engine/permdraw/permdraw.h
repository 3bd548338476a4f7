#pragma once
// The uber kinds' draw executor: one routine over the per-position plans
// (perm_plan.h). A run sets up once (permutation, camera, declaration,
// shaders, run groups), then each item sends only what changed since the
// previous item of the run: mesh streams, material groups, masked render
// states, the bone palette; the transforms and item groups every item; and
// the pass's render states are put back at the end.
//
// Every device call goes through g_permdraw_ops, so tests and the bench
// can record what a run sends; permdraw_install points the kinds' routines
// here and the operations at the device.
#include "engine/permdraw/perm_plan.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"

struct BatchMesh;
struct ShaderPermutation;
struct ShaderFamily;
struct TextureEntry;
class IDirect3DVertexDeclaration9;

struct PermDrawOps {
  // The declaration of a permutation for a vertex format; null when its
  // slot is empty (the permutation was not marked for the format).
  IDirect3DVertexDeclaration9* (*declaration)(const ShaderPermutation* permutation, u32 format);
  void (*set_declaration)(IDirect3DVertexDeclaration9* declaration);
  void (*set_vertex_shader)(const ShaderPermutation* permutation);
  void (*set_pixel_shader)(const ShaderPermutation* permutation);
  // Binds the mesh's colour-pass streams and makes the first stream's
  // vertex count current; false when a stream has no buffer.
  bool (*bind_streams)(const BatchMesh* mesh);
  void (*set_indices)(const BatchMesh* mesh);
  void (*vs_constants)(u32 reg, const Vec4* values, u32 count);
  void (*ps_constants)(u32 reg, const Vec4* values, u32 count);
  void (*bind_stage)(const TextureEntry* entry, u32 stage);
  void (*unbind_stage)(u32 stage);
  void (*apply_state)(u32 word);
  void (*apply_state_masked)(u32 word, u32 changed);
  void (*restore_state)(u32 word);
  void (*draw)(const BatchMesh* mesh);
  void (*zero_ps_constants)(u32 reg, u32 count);
  void (*set_sampler_border)(u32 stage, u32 colour);
};
extern PermDrawOps g_permdraw_ops;
// The device's operations.
extern const PermDrawOps kPermDrawDeviceOps;

// A reflection parameter record as the draws read it (the game's scroll
// records, through g_permdraw_reflection).
struct PermDrawReflection {
  Vec4 uv_scale_offset;
  u8 mask;    // bit 6 overrides argument 1, bit 5 argument 2, bit 7 argument 3
  u16 slot;   // the named texture slot of its map
  f32 overrides[3];
};
// Fills *out from record 0 or 1; false when there is none.
using PermDrawReflectionFn = bool (*)(u32 index, PermDrawReflection* out);
extern PermDrawReflectionFn g_permdraw_reflection;

// The pass's light-colour map (nothing sets it yet: the white texture).
extern const TextureEntry* g_permdraw_light_map;

struct PermDrawCounts {
  u64 runs;             // runs drawn by the executor
  u64 items;            // items drawn
  u64 skipped;          // items skipped (any reason below)
  u64 no_declaration;   // of them: no declaration for the mesh's format
  u64 no_palette;       // of them: a skinned item without a palette
  u64 no_streams;       // of them: a stream without a buffer
  u64 bones_clamped;    // palettes of more than 64 bones (64 sent)
  u64 singular;         // normal matrices zeroed for a singular or non-finite W
  u64 white_bound;      // stages given the white texture for a missing map
  u64 sun_ramp_binds;   // sun-ramp stages given a ramp texture (not the white one)
  u64 fog_unlisted;     // fog indices beyond the published fade list (the entry's pair sent)
  u64 ground_unlisted;  // ground indices of 0 or beyond the published ground list (zeros sent)
  u64 lights_refused;   // point-light selections the published tables do not hold (no lights loaded)
  u64 shadow_runs;      // shadow-receiving runs drawn
  u64 shadow_no_map;    // of them: the block held no map (the white texture bound)
};
extern PermDrawCounts g_permdraw_counts;

// Runs `count` items of one position of a kind whose slot map is `map`
// over the uber family `family`; `all` runs every group of the plan that
// exists even when the position is not live (the sweep's and the bench's
// way in). Returns false (nothing sent) when the position is not live and
// `all` is false, or no item has a declaration.
bool permdraw_execute(const ShaderFamily* family, const u8* map, u32 position, DrawItem* first, u32 count,
                      bool all = false);

// The plan of a kind's position (kinds 47, 50, 164, 160); null for another.
const permdraw::UberPlan* permdraw_plan_of(u32 kind_id, u32 position);

// Points the uber kinds' routines at the executor and the operations at
// the device; the counts start again.
void permdraw_install();
