#pragma once
// A model's mesh parts queued as render items at a pair of matrices (the
// current and the previous, for motion blur). The material batches that
// draw them are not built yet: a call keeps its request in a short frame
// record and counts it, so callers and tests can see what was asked for.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct DrawListLayer;
struct ModelDrawRecord;

struct MeshPartsDraw {
  const void* pass;  // the pass record; null: the current one
  u32 draw_state;
  u32 count;  // 1
  u32 layer;  // 247 for the level modes' models
  Mat34 current;
  Mat34 previous;
  u32 flags;
  // The model's part matrices, one per mesh part in part order, each in
  // the model's own space (a turned part's turn about its rest place);
  // null or parts past the count: their rest pose.
  const Mat34* parts;
  u32 part_count;
};

constexpr u32 kMeshPartsKept = 4;
struct MeshPartsRecord {
  u32 calls;
  u32 last_model;
  u32 last_detail;
  MeshPartsDraw last;
  // The last request's part matrices, copied (its first kMeshPartsKept);
  // the requests that carried any.
  u32 posed;
  u32 last_part_count;
  Mat34 last_parts[kMeshPartsKept];
};
extern MeshPartsRecord g_mesh_parts;

// Queues the parts of `model` (an item handle; 0 queues nothing) at its
// detail level. Returns the parts queued (0 until the batches are built).
u32 batch_emit_mesh_parts(u32 model, u32 detail, const MeshPartsDraw* draw);

// The mesh pass's own items for posed model nodes (its depth passes), in a
// layer at an order byte. The mesh pass does not queue items yet: a call
// is counted and its last arguments kept.
struct MeshPassNodeRecord {
  u32 calls;
  u32 nodes;
  const DrawListLayer* last_layer;
  u8 last_order;
};
extern MeshPassNodeRecord g_mesh_pass_nodes;
// Returns the items queued (0 until the mesh pass queues them).
u32 batch_mesh_pass_node_items(u32 count, const ModelDrawRecord* records, DrawListLayer* layer, u8 order);
