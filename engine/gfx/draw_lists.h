#pragma once
// Draw-list layers: producers link draw nodes into bins of the renderer's 24
// layers during the frame (each bin number a render-item type); the render
// frame totals the bins before its passes and empties them at its end. The
// renderer's draw-list record holds the two draw-list cameras (camera 0 the
// scene camera, camera 1 the near camera, each with its viewport depth
// range) and the layer set. Also here: the render-item type table that the
// dispatchers call through, and the per-frame command arena.
//
// Main thread only.
#include "engine/core/types.h"
#include "engine/gfx/camera.h"

constexpr u32 kDrawListLayers = 24;
constexpr u32 kDrawBins = 128;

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

// The sortable reference to a node that each pass makes afresh.
struct DrawItem {
  u32 node;
  u32 command;     // callback 0-7, type 8-14, split selector 15-22, order 23-30
  u16 depth_key;
  u16 flags;
  u32 state_key;
  u64 hash_key;
};
static_assert(sizeof(DrawItem) == 24);

// ---- Render-item types ----------------------------------------------------------------------------

using ItemPrepareFn = u32 (*)(u32 type, DrawItem* first, u32 count);
using ItemDrawFn = void (*)(u32 type, u32 callback, DrawItem* first, u32 count);

struct RenderItemType {
  ItemPrepareFn prepare;
  u32 number;
  const ItemDrawFn* draw;  // the type's draw callbacks
};

constexpr u32 kRenderItemTypes = 128;
struct RenderItemTypeTable {
  RenderItemType types[kRenderItemTypes];
  u32 count;
};
extern RenderItemTypeTable g_item_types;

// Renderer start-up: the table emptied.
void gfx_item_types_clear();
// The render-item types' registration, which renderer start-up runs last.
// The renderer (above this layer) sets it; null runs nothing.
void gfx_set_item_type_registration(void (*registration)());
void gfx_run_item_type_registration();

// ---- Not built yet -----------------------------------------------------------------------------
// The batch-kind list of the material batches: renderer start-up empties it.
void gfx_batch_kinds_clear();
// The command arena: taken at renderer start-up, reset at every renderer
// frame begin and at shut-down.
void gfx_command_arena_init();
void gfx_command_arena_begin(u32 frame_counter);
void gfx_command_arena_reset();
