#pragma once
// The dynamic-geometry item type: the render-item type the environments'
// processor-made geometry is queued as (the cell grid, point shells, point
// streams). Its prepare callback puts each item's draw-callback selector
// into the item's callback byte; its three draw callbacks are, in slot
// order, the cell grid, the point shell and the point stream.
//
// The two draw routines submit a run of vertices already written to the
// renderer's dynamic vertex ring: point sprites (vertex format 22 with
// "ProShade" permutation 53) and triangle lists (format 16 with
// permutation 6). Both send the declaration, shaders and masked render
// states only when they differ from the caller's draw state.
//
// Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/vertex_format.h"

struct ShaderPermutation;

// Draw-callback selectors, the low byte of an item's callback word.
constexpr u32 kDynGeoCellGrid = 0;
constexpr u32 kDynGeoShell = 1;
constexpr u32 kDynGeoStream = 2;
constexpr u32 kDynGeoCallbacks = 3;

// The "ProShade" family's slot and the permutations and vertex formats of
// the two routines.
constexpr u32 kDynGeoFamilySlot = 1;
constexpr u32 kDynGeoPointPermutation = 53;
constexpr u32 kDynGeoFlarePermutation = 6;
constexpr u32 kDynGeoPointFormat = 22;
constexpr u32 kDynGeoFlareFormat = 16;
constexpr u32 kDynGeoStride = 20;
// The fields of state word A the routines send on a change: blend, alpha
// test, depth and cull.
constexpr u32 kDynGeoStateMask = 0x1FFFF0;

// The record every owner of dynamic geometry starts with: the item's
// `owner` names it, and the prepare callback reads its selector.
struct DynGeomOwner {
  const void* definition;
  u32 seed;
  u32 selector;  // kDynGeoCellGrid, kDynGeoShell or kDynGeoStream
};
static_assert(sizeof(DynGeomOwner) == 16);

// The queued item: the draw items' node header (a kind-4 node: order the
// caller's parameter byte, depth byte 16, never culled by its box), then
// the owner, the world matrix (the caller's matrix turned by the owner's
// band), the cut plane, the fade cubic's coefficients, the twinkle value
// and the size scale.
struct alignas(16) DynGeomItem {
  DrawNode node;
  DynGeomOwner* owner;
  u8 unused[8];
  Mat34 world;
  Vec4 cut_plane;
  Vec4 fade;
  f32 twinkle;
  f32 size_scale;
  u8 tail[8];
};
static_assert(sizeof(DynGeomItem) == 192 && alignof(DynGeomItem) == 16);
static_assert(offsetof(DynGeomItem, owner) == sizeof(DrawNode) && offsetof(DynGeomItem, world) == 96 &&
              offsetof(DynGeomItem, cut_plane) == 144 && offsetof(DynGeomItem, twinkle) == 176);

// The caller's record the routines keep current: the state pair last
// sent, the permutation and declaration bound, and the byte offset and
// count of the vertices to draw (the caller sets the offset before each
// call).
struct DynGeomDrawState {
  u32 a;
  u32 b;
  const ShaderPermutation* permutation;
  IDirect3DVertexDeclaration9* declaration;
  u32 offset;
  u32 bytes;
};

struct DynGeoCounts {
  u32 registrations;    // 1 once registered
  u32 prepared;         // items the prepare callback kept
  u32 bad_selectors;    // items left out: an owner or a selector past the three
  u32 empty_callbacks;  // cell-grid entries whose owner names no grid (nothing drawn)
  u32 point_draws;      // DrawPrimitive calls of the point routine
  u32 triangle_draws;   // of the triangle routine
  u32 no_shaders;       // calls skipped: no family, permutation, declaration, camera or device
  u32 declarations;     // SetVertexDeclaration calls
  u32 shader_binds;     // shader pairs bound
  u32 state_changes;    // masked state words applied
  u32 white_textures;   // draws whose texture slot held no image: the white texture stood in
};
extern DynGeoCounts g_dyngeo_counts;

// Registers the type once per process (one flag): the draw callbacks in
// slot order, and the declarations of permutation 53 for format 22 and
// permutation 6 for format 16 made sure of. False when the type table is
// full (nothing registered).
bool env_dyngeo_register();
// The type's bin, or kDrawBins before registration.
u32 env_dyngeo_bin();
// Forgets the registration (the renderer's type table was cleared).
void env_dyngeo_forget();

// The prepare callback: each item's callback byte = its owner's selector,
// its state key its index in the run, its hash key 0 (the sort keeps the
// queueing order). Items without an owner or with a selector past the
// three are left out (counted).
u32 env_dyngeo_prepare(u32 type, DrawItem* first, u32 count);

// Submits the n vertices at the draw state's offset.
void env_dyngeo_draw_points(u32 n, DynGeomDrawState* state, u32 a, u32 b, const Mat34& world, f32 point_scale);
void env_dyngeo_draw_tris(u32 n, DynGeomDrawState* state, u32 a, u32 b, const Mat34& world);
