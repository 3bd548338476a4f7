#pragma once
// Small 3-D models inside the UI (icons, medals, pointers): a model's
// nodes posed from a root matrix become one UI mesh item each, appended to
// a layer's bin of the UI mesh render-item type.
//   - position 3: layer 22, order 145, item mode 6;
//   - the world flag (bit 16): layer 2 for position -1, else layer 1, order
//     127, item mode 6;
//   - otherwise the element's second layer (ui_layers_for) at order
//     5r - 126, item mode 4.
// Outside the world the mesh pass also queues its own items for the nodes
// one order earlier. Items and the colour record live in the frame's
// command arena; the node records are scratch above the arena's upward
// cursor, given back on return. A model with no nodes appends nothing; a
// refused reservation or a missing mesh type skips the model whole
// (counted).
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/ui/ui_element.h"

struct BatchMesh;
struct ModelAsset;

constexpr u32 kUiModelWorld = 1u << 16;        // the caller's flag: drawn in the world layers
constexpr u32 kUiModelNodeFlagBits = 0xFFE0000Fu;  // the bits a node's flag word brings in

// One node's item. Its head is a culled draw node whose box is the draw
// matrix (the mesh's quantised unit box to the world).
struct alignas(16) UiModelItem {
  DrawNode node;  // mode in the flags, order, depth 16; sphere; box = draw matrix
  Mat34 world;
  Mat34 world2;
  u32 flags;  // the caller's, with the node's bits 0-3 and 21-31
  u32 word;   // the caller's OR the node's (its top bit cleared)
  const BatchMesh* mesh;
  const UiDrawState* state;
  const u32* colour;  // four words in the command arena
};
static_assert(sizeof(UiModelItem) == 208 && alignof(UiModelItem) == 16);

constexpr u8 kUiModelItemDepth = 16;

// The model's nodes (its part 0, in its stored poses) at the root matrix,
// with a copy of the four colour words (null: zeros).
// Returns the items appended.
u32 ui_model_draw(i32 position, const UiDrawState* state, const ModelAsset* model, u32 flags, u32 word,
                  const Mat34& root, const u32 colour[4]);
// The same with the caller's node poses in place of the stored ones (one
// per node, as the model's table holds them; null: the stored ones).
u32 ui_model_draw_posed(i32 position, const UiDrawState* state, const ModelAsset* model, u32 flags, u32 word,
                        const Mat34& root, const Mat34* poses, const u32 colour[4]);
// The same with the root taken from the model's own matrix table (its
// stored node poses), the entry `index`; an index outside the table draws
// nothing (counted).
u32 ui_model_draw_indexed(const ModelAsset* model, const UiDrawState* state, i32 position, u32 flags, u32 word,
                          u32 index, const u32 colour[4]);
// The same placed by a root record: the root is `place` times the model's
// own entry `index` (a caller's attachment point carries the model there).
u32 ui_model_draw_indexed(const ModelAsset* model, const UiDrawState* state, i32 position, u32 flags, u32 word,
                          const Mat34& place, u32 index, const u32 colour[4]);

struct UiModelCounts {
  u32 draws;    // models that appended items
  u32 items;    // items appended
  u32 refused;  // models skipped: no mesh type, no room, a bad root index
};
extern UiModelCounts g_ui_model_counts;

// ---- The UI mesh type -------------------------------------------------------------------------
// The render-item type of these items (one draw callback). Its prepare
// keeps the items in queueing order; its draw runs each item's mesh with
// the uber family's flat-colour permutation (kUiMeshPermutation, key bit
// 8 alone): VS c0-c3 = the camera's view-projection x the item's draw
// matrix, PS c20 = the colour record's first word (red in the low byte)
// with its alpha times the element's c3; the declaration for the mesh's
// format, its streams and indices only when they change from the previous
// item. Skipped and counted: no family or camera, a format without a
// declaration, a mesh whose streams have no buffer.
constexpr u32 kUiMeshFamily = 4;
constexpr u32 kUiMeshPermutation = 9;
u32 ui_mesh_prepare(u32 type, DrawItem* first, u32 count);
void ui_mesh_draw(u32 type, u32 callback, DrawItem* first, u32 count);

struct UiMeshCounts {
  u64 prepared;        // items the collector handed over
  u64 drawn;           // items drawn
  u64 no_shaders;      // of the skipped: no uber family, permutation or camera
  u64 no_declaration;  // no declaration for the mesh's vertex format
  u64 no_streams;      // a stream without a buffer, or no mesh
};
extern UiMeshCounts g_ui_mesh_counts;
