#pragma once
// Draw items: when a layer is drawn, the collector walks its bins, culls
// every node against the camera and writes one 24-byte draw item per
// surviving node (one per overlapped split for a shadow receiver) into
// scratch memory; each type's prepare callback fills the sort keys of its
// bin's items; the items are sorted; the dispatcher cuts the sorted array
// into runs and calls the owning type's draw callback once per run.
//
// The caller reserves the output from the layer totals (times the split
// count for the split-aware collector). A bin whose type slot is empty is
// not collected, and a run whose type or draw callback is missing is
// skipped and counted, so a bad number never reaches a call.
//
// Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_lists.h"

// Collection mode bits.
constexpr u32 kCollectGroupDepth = 1u << 0;  // grouping sort, each item its own group by depth
constexpr u32 kCollectGroupMean = 1u << 1;   // grouping sort: small equal items placed by mean depth
constexpr u32 kCollectReverse = 1u << 2;     // back-to-front
constexpr u32 kCollectLargeTest = 1u << 3;

constexpr u32 kLargeObjectThreshold = 16 * 50000;

// ---- Shadow splits as the collector and the block dispatcher read them ----------------------------

struct alignas(16) DrawSplit {
  u8 flags;  // bit 0: the split has casters to draw
  u8 unused[15];
  Vec4 near_plane;  // clip planes in the view camera's clip space
  Vec4 far_plane;
  Vec4 unused_plane;
};
static_assert(sizeof(DrawSplit) == 64);

constexpr u32 kDrawSplits = 4;
struct DrawSplitSet {
  u32 count;
  DrawSplit splits[kDrawSplits];
  f32 boundaries[kDrawSplits + 1];  // distances along the view direction, t_0 .. t_count
};

// A split's shadow constants; present when its resource word is not 0.
struct alignas(16) ShadowConstantBlock {
  u32 resource;
  u32 unused[3];
  Vec4 constants[4];
};
static_assert(sizeof(ShadowConstantBlock) == 80);

struct DrawSplitReceive {
  ShadowConstantBlock blocks[kDrawSplits];
  u32 block_count;
};

// The renderer's current constant block: the block dispatcher copies a
// split's block here and points the pass bytes' constant block at it, or
// marks none.
extern ShadowConstantBlock g_current_constant_block;

// ---- Collection -----------------------------------------------------------------------------------

struct DepthKeyLine {
  f32 scale;
  f32 bias;
};
// c = 32767 / (far - near); normal order (c, -c near), reverse (-c, c far).
DepthKeyLine gfx_depth_key_params(const RenderCamera* camera, bool reverse);

// Collects the layer's nodes whose (flags AND selection mask) equals the
// selection value. flags_result (may be null) receives the OR of the flags
// of every node that produced an item. Returns the new output cursor.
DrawItem* gfx_collect_draw_items(const RenderCamera* camera, DrawItem* out, u16* flags_result, DrawListLayer* layer,
                                 u32 mode, u32 width, u32 height, u32 select_mask, u32 select_value);
// The split-aware collector: receivers give one item per split they reach.
DrawItem* gfx_collect_draw_items_planar(const RenderCamera* camera, DrawItem* out, DrawListLayer* layer, u32 mode,
                                        u32 width, u32 height, const DrawSplitSet* splits,
                                        const DrawSplitReceive* receive, u32 select_mask, u32 select_value);
// Shadow casters (flags AND 0x11 = 0x10), nothing culled.
DrawItem* gfx_collect_flagged_items(DrawListLayer* layer, DrawItem* out);

// ---- Sorting and dispatch ---------------------------------------------------------------------------

// Mode bits 0 and 1 clear: by command word, hash key, state key, depth key.
// Otherwise the grouping sort.
void gfx_sort_draw_items(DrawItem* end, DrawItem* first, u32 mode);
// Runs of equal (command word AND 0x7FFF).
void gfx_dispatch_draw_items(DrawItem* first, DrawItem* end);
// Runs of equal command words, with each split's constant block and clip
// planes.
void gfx_draw_items_with_blocks(DrawItem* first, const DrawSplitSet* splits, const DrawSplitReceive* receive,
                                DrawItem* end);

// The renderer's per-layer mode bytes, which gfx_build_layer_lists reads
// (the renderer sets them; none: mode 0).
void gfx_set_layer_modes(const u8* modes);
// For each layer of the mask in layer order: collect (selection 4, 4) with
// the layer's mode and sort what it produced.
DrawItem* gfx_build_layer_lists(DrawListSet* set, DrawItem* out, u64 mask, const RenderCamera* camera, u32 width,
                                u32 height);

// ---- Culling routines ---------------------------------------------------------------------------

// The frustum test of the collector for one box and sphere: kept when, for
// every plane, both the sphere and the box reach inside it (strictly).
bool gfx_box_in_frustum(const Mat34& box, Vec4 sphere, const FrustumPlanes& planes);

struct CentreBox {
  Vec4 centre;
  Vec4 half;  // half-extents
};
// The matrix applied to the centre; |the matrix's 3x3| applied to the
// half-extents.
void gfx_aabb_transform(const Mat34& matrix, CentreBox* out, const CentreBox& box);
