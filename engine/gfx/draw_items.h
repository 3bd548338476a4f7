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

struct TextureEntry;

// Collection mode bits.
constexpr u32 kCollectGroupDepth = 1u << 0;  // grouping sort, each item its own group by depth
constexpr u32 kCollectGroupMean = 1u << 1;   // grouping sort: small equal items placed by mean depth
constexpr u32 kCollectReverse = 1u << 2;     // back-to-front
constexpr u32 kCollectLargeTest = 1u << 3;

constexpr u32 kLargeObjectThreshold = 16 * 50000;

// ---- Shadow splits as the collector and the block dispatcher read them ----------------------------

constexpr u32 kSplitRender = 1u << 0;    // the split has casters to draw
constexpr u32 kSplitExcluded = 1u << 1;  // the split never gets a shadow map

// One split of the frame's split plan: its caster list (on the arena's
// upward cursor for the frame) and the two planes, in the view camera's
// clip space, that bound its depth slice (a clip-space point lies in the
// slice when both plane·p are at least 0).
struct alignas(16) SplitRecord {
  u32 split_flags;
  u32 caster_count;
  DrawItem* caster_items;
  f32 caster_min;  // the accepted casters' extent along the light direction
  f32 caster_max;
  u32 unused[2];
  Vec4 near_plane;
  Vec4 far_plane;
};
static_assert(sizeof(SplitRecord) == 64);

// Up to four shadowed splits plus the excluded split beyond the shadow
// distance; distances[i] and distances[i + 1] bound split i, measured from
// the eye along the view direction.
constexpr u32 kMaxSplits = 4;
constexpr u32 kSplitRecords = kMaxSplits + 1;
struct SplitPlan {
  u8 split_count;
  SplitRecord records[kSplitRecords];
  f32 distances[kSplitRecords + 1];
};

// A split's shadow constants: world to the split's place in the atlas, the
// atlas size (width, height, 1/width, 1/height) and the atlas binding; no
// binding means the split is not shadowed.
struct alignas(16) ShadowConstantBlock {
  Mat34 matrix;
  Vec4 size;
  const TextureEntry* binding;
  u64 unused;
};
static_assert(sizeof(ShadowConstantBlock) == 80);

// What the split pass leaves for the layer passes' receivers.
constexpr u32 kShadowBlocks = 6;
struct ShadowReceive {
  Vec4 view_depth_plane;  // plane(p) is the view depth of p
  f32 boundaries[kSplitRecords + 1];
  ShadowConstantBlock blocks[kShadowBlocks];
  u8 split_count;  // 0: no shadow receiving
  RenderCamera cameras[kSplitRecords];  // each split's light camera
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
                                        u32 width, u32 height, const SplitPlan* splits, const ShadowReceive* receive,
                                        u32 select_mask, u32 select_value);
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
void gfx_draw_items_with_blocks(DrawItem* first, const SplitPlan* splits, const ShadowReceive* receive,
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
