#pragma once
// A model's mesh parts queued as render items at a pair of matrices (the
// current and the previous, for motion blur), for callers that name their
// models by item handle, and the model forms the handle form resolves to.
// The handle form also keeps its last request in a short record, so
// callers and tests can see what was asked for.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"

struct DrawListLayer;
struct ModelAsset;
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
  // What became of the requests: resolved to a model that queued at least
  // one record (drawn) or none (empty: a detail level without parts, or
  // no room), not a model item of the level (unresolved); the records
  // queued.
  u32 drawn;
  u32 empty;
  u32 unresolved;
  u64 records;
};
extern MeshPartsRecord g_mesh_parts;

constexpr u32 kMeshPartsModelType = 15;   // the model items' type
constexpr u32 kMeshPartsLightLimit = 23;  // the highest light index

// The parts of `model` (an item handle of the level scope; 0 records
// nothing) at its detail level (the node range) through the model form,
// for the current draw-list set and one instance at the draw's current and
// previous matrices with its flags. A layer word above 23 is the
// instance's pass-mask byte; one of 23 or below is the light index of the
// lit parts (pass mask 255), else the draw state is when it is 23 or
// below (else light 0). The model's stored node poses place the nodes; a
// posed part's matrix (draw->parts, in record order) is applied before
// its node's. Records the request and returns the records queued: 0 for
// a handle that is not a model item (counted) or a detail level without
// parts.
u32 batch_emit_mesh_parts(u32 model, u32 detail, const MeshPartsDraw* draw);

// Queues the mesh parts of a model's part (node range) `range` for the
// context's instances (its draw-list set and instances; null: the current
// set and one identity instance): the draw records at the identity root
// and the node pose, tagged with the pass-mask byte, in scratch from the
// arena's upward cursor (restored before returning). Records whose mesh's
// node n has bit min(n, 31) of the skip mask set are dropped; a lit record
// (kinds 165-167) gets light index = byte (lit mode - 1) of light_bytes;
// the runs go to their kinds' record emitters. Returns the records
// dispatched: 0 for a model or range without parts, all parts skipped, or
// scratch that does not fit (counted in g_model_counts).
u32 batch_emit_mesh_parts(const ModelAsset* model, u32 range, void* context, u8 pass_mask, const Mat34* pose,
                          u32 light_bytes, u32 skip_mask);
// The same for range 0, pass-mask byte 255 and no node skipped, every
// record put in draw-list layer `layer` at order 248 before the stamp.
u32 batch_emit_model_layer(const ModelAsset* model, void* context, u8 layer, const Mat34* pose, u32 light_bytes);

// The mesh pass's own items: one per request (a model draw record), at
// the request's matrices, pass mask 6, the caller's order, tag 16, the
// state word forced opaque (low: bits 0-3 kept, bits 4, 16, 17 and 20
// set; high: bits 11-25 kept, bit 28 set), nothing else; one 16-aligned
// command-arena block spliced onto the mesh pass's bin of the layer.
// Returns the items queued: 0 for no requests, a request without a mesh,
// no mesh pass, or no room (counted in g_emit_counts).
u32 batch_mesh_pass_emit(u32 count, const ModelDrawRecord* requests, DrawListLayer* layer, u8 order);
// The mesh pass's prepare: position = the item's skinning value, + 8
// unless the pass kind is 1; the depth sort key; draw word 0.
u32 batch_mesh_pass_prepare(u32 type, DrawItem* first, u32 count);

// The mesh pass's items for posed model nodes (the UI models' depth
// passes): batch_mesh_pass_emit, with each call counted and its last
// arguments kept.
struct MeshPassNodeRecord {
  u32 calls;
  u32 nodes;
  const DrawListLayer* last_layer;
  u8 last_order;
};
extern MeshPassNodeRecord g_mesh_pass_nodes;
u32 batch_mesh_pass_node_items(u32 count, const ModelDrawRecord* records, DrawListLayer* layer, u8 order);
