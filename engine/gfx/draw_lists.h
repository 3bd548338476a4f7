#pragma once
// Draw-list layers: producers link draw nodes into bins of the renderer's 24
// layers during the frame (each bin number a render-item type); the render
// frame totals the bins before its passes and empties them at its end. The
// renderer's draw-list record holds the two draw-list cameras (camera 0 the
// scene camera, camera 1 the near camera, each with its viewport depth
// range) and the layer set. Also here: the draw-node header, the draw item,
// the render-item type table that the dispatchers call through, and the
// per-frame command arena.
//
// Every draw node lives in the memory arena: links between nodes, a bin's
// head and tail and a draw item's node are 32-bit arena offsets (0: none).
// Only gfx_bin_append and gfx_bin_append_chain link into a bin, and they
// refuse a node outside the arena, so a link read back always names a node.
//
// Main thread only.
#include "engine/core/arena.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/camera.h"

constexpr u32 kDrawListLayers = 24;
constexpr u32 kDrawBins = 128;

// ---- Draw nodes -------------------------------------------------------------------------------------

// Node flags.
constexpr u16 kNodeFixedDepth = 1u << 0;  // never culled; sorts by its depth byte
constexpr u16 kNodeLargeTest = 1u << 1;   // with bit 2: the large-object test when the mode asks
constexpr u16 kNodeColour = 1u << 2;      // drawn in the colour passes
constexpr u16 kNodeReceiver = 1u << 3;    // shadow receiver: one item per split it overlaps
constexpr u16 kNodeCaster = 1u << 4;      // shadow caster
constexpr u16 kNodeSamplesScene = 1u << 6;

// Bounds flags and visibility flags (bit 0 of each).
constexpr u8 kBoundsNone = 1u << 0;  // the node has no sphere or box
constexpr u8 kVisibleUnbounded = 1u << 0;

// The first eight bytes of every node: what a fixed-depth node needs.
struct DrawNodeHead {
  u32 next;  // the next node of the bin; 0 at the tail
  u16 flags;
  u8 order;  // the most significant sort field of the node's items
  u8 depth;  // fixed depth, or the size factor of the large-object test
};
static_assert(sizeof(DrawNodeHead) == 8);

// The whole header of a node that is culled.
struct alignas(16) DrawNode {
  DrawNodeHead head;
  u8 bounds;      // bit 0: no bounds; bits 4-7: per-split known mask
  u8 visibility;  // bit 0: visible when unbounded; bits 4-7: per-split visible mask
  u8 unused[6];
  Vec4 sphere;  // centre x, y, z and radius
  Mat34 box;    // columns the half-axes, translation the centre
};
static_assert(sizeof(DrawNode) == 80);

// Arena offset of a node; 0 when it does not lie wholly inside the arena.
inline u32 gfx_node_ref(const void* node, u32 bytes = sizeof(DrawNodeHead)) {
  const u8* p = static_cast<const u8*>(node);
  if (p == nullptr || p <= g_arena.base || p + bytes > g_arena.base + g_arena.size) return 0;
  return static_cast<u32>(p - g_arena.base);
}
// The node a link names. Links are written only by gfx_bin_append.
template <class T = DrawNodeHead>
inline T* gfx_node_at(u32 ref) {
  return reinterpret_cast<T*>(g_arena.base + ref);
}

// ---- Layers -----------------------------------------------------------------------------------------

struct DrawBin {
  u32 head;
  u32 tail;
  u32 count;
};

struct DrawListLayer {
  u8 number;
  u8 unused[3];
  u32 total;  // nodes in all bins, computed once per frame
  DrawBin bins[kDrawBins];
};

struct DrawListSet {
  u32 layer_count;
  DrawListLayer layers[kDrawListLayers];
};

// The renderer's draw-list record.
struct DrawLists {
  RenderCamera cameras[2];  // their depth_min and depth_max are the depth ranges
  DrawListSet set;
};

DrawLists* gfx_get_draw_lists();

// Per layer: total = the sum of its 128 bin counts.
void gfx_layer_bins_total(DrawListSet* set);
// Every bin of every layer {0, 0, 0}.
void gfx_layer_bins_clear(DrawListSet* set);
// The sum of the totals of the layers whose bit is set in the mask.
u32 gfx_layer_item_count(const DrawListSet* set, u64 mask);

// Appends a node at the tail of a bin (its next becomes 0), so a bin keeps
// queueing order. False, and nothing linked, for a bin past 127 or a node
// outside the arena.
bool gfx_bin_append(DrawListLayer* layer, u32 bin, DrawNodeHead* node);
// Splices a ready chain of `count` nodes (first to last, linked by their
// producer inside one command-arena reservation, last's next 0) at the tail
// of a bin in one step. False, and nothing linked, for a bin past 127, a
// zero count, or an end of the chain outside the arena.
bool gfx_bin_append_chain(DrawListLayer* layer, u32 bin, DrawNodeHead* first, DrawNodeHead* last, u32 count);

// ---- Draw items -------------------------------------------------------------------------------------

// The sortable reference to a node that each pass makes afresh.
struct DrawItem {
  u32 node;        // arena offset of the node
  u32 command;     // callback 0-7, type 8-14, split selector 15-22, order 23-30
  u16 depth_key;   // bit 15 sort priority, bits 0-14 depth
  u16 flags;       // the node's
  u32 state_key;   // written by the prepare callback
  u64 hash_key;    // written by the prepare callback
};
static_assert(sizeof(DrawItem) == 24);

constexpr u32 kCommandTypeShift = 8;
constexpr u32 kCommandSplitShift = 15;
constexpr u32 kCommandOrderShift = 23;
constexpr u32 kCommandRunMask = 0x7FFF;  // what cuts a plain dispatch into runs
constexpr u32 kSplitNone = 16;           // split selector: split 4, no planes

inline u32 gfx_item_type(const DrawItem& item) { return (item.command >> kCommandTypeShift) & 0x7F; }
template <class T = DrawNodeHead>
inline T* gfx_item_node(const DrawItem& item) {
  return gfx_node_at<T>(item.node);
}

// ---- Render-item types ----------------------------------------------------------------------------

using ItemPrepareFn = u32 (*)(u32 type, DrawItem* first, u32 count);
using ItemDrawFn = void (*)(u32 type, u32 callback, DrawItem* first, u32 count);

struct RenderItemType {
  ItemPrepareFn prepare;  // null keeps every item with its keys as collected
  u8 number;              // written at registration
  u8 draw_count;
  const ItemDrawFn* draw;  // the type's draw callbacks, by callback index
};

constexpr u32 kRenderItemTypes = 128;
struct RenderItemTypeTable {
  RenderItemType* types[kRenderItemTypes];
  u32 count;    // the next free number
  u32 refused;  // registrations past the table
};
extern RenderItemTypeTable g_item_types;

// Renderer start-up: the table emptied.
void gfx_item_types_clear();
// Stores the record at the next free number and writes the number into it;
// -1 (counted, nothing stored) when all 128 are taken: the command word
// holds 7 bits of type.
i32 gfx_item_type_register(RenderItemType* type);
// The type registered at a number, or null.
inline RenderItemType* gfx_item_type_at(u32 number) {
  return number < kRenderItemTypes ? g_item_types.types[number] : nullptr;
}
// The render-item types' registration, which renderer start-up runs last.
// The renderer (above this layer) sets it; null runs nothing.
void gfx_set_item_type_registration(void (*registration)());
void gfx_run_item_type_registration();

// ---- Command arena ----------------------------------------------------------------------------------
// One 4 MiB region of the memory arena, bump-allocated by every producer of
// draw nodes during a frame and put back to its start at each renderer
// frame begin, so records live exactly until the next frame begins. A
// request that does not fit what is left is refused (null) and counted; the
// producer skips its record.

constexpr u32 kCommandArenaBytes = 4u << 20;

struct CommandArena {
  u8* start;
  u8* cursor;  // the next free byte
  u8* end;
  u64 refused;  // requests refused over the run
};
extern CommandArena g_command_arena;

// What geometry writers may ask of the dynamic vertex buffer in one
// reservation, published while the renderer is up.
struct RendererLimits {
  u32 ui_geometry_bytes;         // text and UI: 2 MiB
  u32 generated_geometry_bytes;  // render-item type 0: 20 MiB
};
// Null before renderer start-up and after shut-down.
extern const RendererLimits* g_renderer_limits;

// Takes the region from the arena's upward cursor and publishes the limits.
void gfx_command_arena_init();
// Frame begin: the cursor back to the start (the counter is not used).
void gfx_command_arena_begin(u32 frame_counter);
// Shut-down: the cursor back and the limits withdrawn.
void gfx_command_arena_reset();
// `bytes` at the alignment (a power of two) from the cursor, or null
// (counted) when they do not fit or no region is up.
void* gfx_command_take(u32 bytes, u32 align);

// ---- Material batch kinds ------------------------------------------------------------------------
// The material batches' descriptor table sits above this layer: renderer
// start-up empties it through the clear the batches install here (none
// installed: nothing to empty).
void gfx_set_batch_kinds_clear(void (*clear)());
void gfx_batch_kinds_clear();

// The renderer's flag byte that the material kinds' prepare steps turn into
// key bit 6; 0 at renderer start-up and at every frame begin.
extern u8 gfx_key_bit6_flag;
