#pragma once
// Node-hierarchy models: a model and a root transform become one draw
// record per mesh of a part, in scratch from the arena's upward cursor,
// handed in runs of equal batch kind to the material batch kinds; the
// same meshes drawn for many instances at once; and the box around a
// model's bounded parts.
//
// A model is linked level data (type 15). Its records are archive data:
// every table index and address is checked before it is followed. A part
// beyond the model's parts or groups, or whose groups run outside the mesh
// array, draws nothing; a mesh whose node, material or geometry index lies
// outside its table (or whose material or geometry the link left null) is
// skipped; a skeleton whose range or parent links leave the hierarchy
// table draws nothing; scratch that does not fit draws nothing. Each of
// these is counted in g_model_counts.
//
// The batch kinds live above the graphics library: they reach the model
// code through the table of operations g_model_kind_ops that the batch
// library fills, and the renderer's animation-layer evaluation through
// g_model_layers_fn.
#include "engine/core/arena_ref.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/draw_lists.h"

struct BatchKind;

// ---- The linked records ----------------------------------------------------------------------

// A mesh: 12 bytes.
struct ModelMesh {
  u16 node;        // 0: the root; k: node k of the skeleton (matrix k)
  u16 material;    // index into the material table
  u16 geometry;    // index into the geometry table
  i16 instancing;  // negative: plain instances
  u32 mesh_word;   // from the material's kind at link pass 2
};
static_assert(sizeof(ModelMesh) == 12);

// A mesh group: the meshes from first_mesh to the next group's first mesh
// (the mesh count for the last group), hidden together by a switch bit.
struct ModelGroup {
  u16 switch_bit;
  u16 first_mesh;
};
static_assert(sizeof(ModelGroup) == 4);

// The model's main record (64 bytes). The part-bound and mesh-group tables
// sit behind one address at +16: the part count's P + 1 u8 bounds (part p
// uses groups [bound p, bound p + 1)), then, from the next 4-byte
// boundary, the group count's groups. The two counts are stored at +12 and
// +14 (the database writer places them).
struct ModelAsset {
  u8 unused0;
  u8 layer_count;       // animation layers (0: none)
  u16 mesh_count;
  u16 geometry_count;
  u16 material_count;
  u16 skeleton;         // selects a node range of the hierarchy table
  u16 unused10;
  u16 part_count;
  u16 group_count;
  ArenaRef<u8> parts;                 // the part bounds, then the groups
  ArenaRef<ModelMesh> meshes;
  ArenaRef<ArenaRef<u8>> geometries;  // geometry records (type 14)
  ArenaRef<ArenaRef<u8>> materials;   // material records (type 10)
  ArenaRef<u16> hierarchy;            // the hierarchy table (below), 0: none
  ArenaRef<u8> layers;                // the animation-layer description (type 16)
  ArenaRef<ArenaRef<u8>> clips;       // layer_count clip items (type 17)
  u32 unused44;
  Vec4 sphere;
};
static_assert(sizeof(ModelAsset) == 64);

// The hierarchy table (u16 values): v[0] = g, the base count; v[s + 1] and
// v[s + 2] the first node and the end node of skeleton s (so v[g + 1] = l,
// the node count, ends the last skeleton); v[g + 2 + i] the parent of node
// i (0: a root, p: node p - 1); from the first 4-byte boundary after that,
// l u32 node words and then g - 1 u32 skeleton names; from the next 16-byte
// boundary, l 3x4 matrices: the node poses the model stores, which
// gfx_model_draw hands to the hierarchy routine.

// Material fields the draw records take (the type-10 record).
constexpr u32 kModelMaterialDrawKind = 12;   // u8 draw-list layer: above 23, the pass-state byte of index kind - 20
constexpr u32 kModelMaterialByte9 = 9;       // u8
constexpr u32 kModelMaterialKind = 10;       // u16 batch kind number
constexpr u32 kModelMaterialByte13 = 13;     // u8
constexpr u32 kModelMaterialSecond = 14;     // u16 second number
constexpr u32 kModelMaterialWord4 = 16;      // u32
constexpr u32 kModelMaterialBytes = 20;

// ---- In-memory records --------------------------------------------------------------------------

// One drawn mesh (native pointers; 144 bytes with the 64-bit geometry
// pointer and the matrices' alignment).
struct ModelDrawRecord {
  u8* geometry;       // from the geometry table
  u32 mesh_word;
  u8 switch_bit;      // of the mesh's group
  u8 mesh_index;      // position in the model's mesh array (low byte)
  i16 instancing;
  u8 draw_kind;       // material byte 12, the draw-list layer, after the pass-state indirection
  u8 byte13;          // material byte 13
  u8 byte9;           // material byte 9
  u8 tag;             // the caller's tag byte
  u32 word0;          // material words 0 and 1
  u32 word1;
  u16 kind;           // batch kind number
  u16 second;         // material second number
  u32 word4;          // material word 4
  Mat34 world;        // node world matrix
  Mat34 world2;       // a second copy of it
};
static_assert(sizeof(ModelDrawRecord) == 144 && alignof(ModelDrawRecord) == 16);

// One instance of an instanced draw.
struct ModelInstance {
  Mat34 root;               // the first matrix set's root
  Mat34 root2;              // the second set's root
  const Mat34* pose;        // the skeleton's node poses (null: every node at the root)
  u32 word;                 // the caller's word
  u32 layer_context;        // context word of the animation-layer evaluation
  const void* layer_state;  // the instance's animation-layer entries
};
static_assert(sizeof(ModelInstance) == 128);

// One instance of a run of draw records: its pass-mask byte, item flags
// (bits 1-3 reach the items) and both matrices, which multiply each
// record's; the visibility word is the instanced draws' (ModelInstance).
struct ModelRecordInstance {
  u8 pass_mask;
  u8 flags_a;
  u8 flags_b;
  u8 unused[13];
  Mat34 current;
  Mat34 previous;
  u32 visibility;
  u8 unused2[12];
};
static_assert(sizeof(ModelRecordInstance) == 128);

// The context the draws hand to the kinds: the draw-list set the items go
// to, and for runs of draw records the instances they are drawn for. A
// null context (or a null set) is the renderer's current set; no instances
// are one identity instance with pass-mask byte 255 and flags 0.
struct ModelDrawContext {
  DrawListSet* set;
  const ModelRecordInstance* instances;
  u32 count;
};

// ---- Operations from above -----------------------------------------------------------------

// The batch kinds' operations the models call (the batch library fills
// the table; tests record with their own). Matrix sets are instance-major:
// instance i's matrix of the node is at first[i * gfx_model_matrix_stride].
struct ModelKindOps {
  // The descriptor of a batch kind number, null for none.
  BatchKind* (*find)(u32 number);
  // Kind operation 5: plain instances of one mesh.
  void (*draw_plain)(BatchKind* kind, void* context, const ModelInstance* instances, u32 count,
                     const ModelAsset* model, const ModelMesh* mesh, u32 group_bit, u32 a, const Mat34* first,
                     const Mat34* second);
  // Kind operation 6: animated instances, with each instance's layer result.
  void (*draw_animated)(BatchKind* kind, void* context, const ModelInstance* instances, u32 count,
                        const ModelAsset* model, const ModelMesh* mesh, u32 group_bit, u32 a, const Mat34* first,
                        const Mat34* second, const void* const* layer_results);
  // Kind operation 7: a run of draw records of the kind.
  void (*draw_records)(BatchKind* kind, void* context, ModelDrawRecord* first, u32 count, u32 b, u32 a);
};
extern const ModelKindOps* g_model_kind_ops;

// The renderer's animation-layer evaluation of one instance. The instance's
// two layer arguments are its animation state (the layer entries) and the
// context word; the model's animation-layer description is the skeleton
// description, its clip table the skins, its layer count the count; the
// weight is 1/255 in four lanes. The result per instance is the instance's
// palette list, which the animated-instance operation receives (null when
// none was made). No evaluation installed: every result is null.
using ModelLayersFn = const void* (*)(const void* layer_state, u32 context_word, const u8* skeleton,
                                      const ArenaRef<u8>* clips, u32 count, Vec4 weight);
extern ModelLayersFn g_model_layers_fn;

// What was refused since the last reset.
struct ModelCounts {
  u32 parts_refused;    // a part beyond the parts or groups, or a bad skeleton
  u32 meshes_skipped;   // a mesh index outside its table, or a null material or geometry
  u32 scratch_refused;  // scratch that did not fit
  u32 runs_unknown;     // record runs of a kind with no descriptor
};
extern ModelCounts g_model_counts;

// ---- Operations -----------------------------------------------------------------------------

// Matrices per instance and set: the skeleton's node count + 1 (the root),
// 1 for a model without a skeleton or with a bad one.
u32 gfx_model_matrix_stride(const ModelAsset* model);
// The meshes of a part (what emission writes at most); 0 for a refused part.
u32 gfx_model_part_meshes(const ModelAsset* model, u32 part);

// One record per mesh of every group of the part, in mesh order (stable);
// returns the record count. out holds gfx_model_part_meshes records.
u32 gfx_model_emit_nodes(const ModelAsset* model, u32 part, ModelDrawRecord* out, const Mat34& root,
                         const Mat34* pose, u8 tag);
// The same, skipping every group whose switch bit is set in the mask (bits
// 31 and above all test bit 31).
u32 gfx_model_emit_nodes_masked(const ModelAsset* model, u32 part, ModelDrawRecord* out, const Mat34& root,
                                const Mat34* pose, u8 tag, u32 mask);
// The model's stored node poses (its skeleton's matrix table) and their
// count; null and 0 for a model without a hierarchy or with a bad one.
const Mat34* gfx_model_poses(const ModelAsset* model, u32* count);
// The skeleton's parent links (0: a root, p: node p - 1 of the whole
// table), its first node and node count; null and 0 for a model without
// a hierarchy or with a bad one.
const u16* gfx_model_parents(const ModelAsset* model, u32* first, u32* count);
// The node a mesh hangs from (0: the root, k: node k - 1 of the skeleton);
// 0 for a mesh index outside the model.
u32 gfx_model_mesh_node(const ModelAsset* model, u32 mesh_index);
// Draws a part once at the identity with the model's stored poses; returns
// the records drawn.
u32 gfx_model_draw(void* context, const ModelAsset* model, u32 part, u32 a, u32 b, u8 tag);
// The same at a root matrix of the caller's.
u32 gfx_model_draw_at(void* context, const ModelAsset* model, u32 part, const Mat34& root, u32 a, u32 b, u8 tag);
// Runs of equal batch kind to the kind's record-draw operation.
void gfx_dispatch_item_runs(u32 count, ModelDrawRecord* records, u32 a, void* context, u32 b);
// Every mesh of the part for all instances at once.
void gfx_model_draw_instances(const ModelAsset* model, u32 part, const ModelInstance* instances, u32 count,
                              void* context, u32 a);

// The bounded record: u32 count c at +0; from +16, c entries of a sphere
// (centre, radius) and a box (48 bytes); then c u16 node indices.
struct ModelBoundsEntry {
  Vec4 sphere;
  CentreBox box;
};
static_assert(sizeof(ModelBoundsEntry) == 48);
// The box around the bounded parts, each through node matrix (its index)
// scaled row-wise by (scale.xyz, 1), by whichever of its sphere and box
// grows the running box less. A node index at or beyond node_count skips
// its part (counted). c = 0 gives centre 0 and half-extents -1e30.
CentreBox* gfx_model_bounds(const u8* record, Vec4 scale, CentreBox* out, const Mat34* nodes, u32 node_count);
