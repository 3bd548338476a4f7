#pragma once
// Material batch kinds: the descriptor of a kind is found by its number,
// which is the registry type id of the items a material draws with, in the
// batch-kind table. The level link calls three of a descriptor's
// operations: a material's body is filled at link pass 1 (type 10), and
// each mesh of a model gets its mesh word and is linked to its geometry at
// link pass 2 (type 15). The kinds register at game hook 1
// (engine/batches/uber_kinds.h); a material or mesh whose kind has no
// descriptor is skipped.
#include "engine/assets/handles.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/family.h"
#include "engine/gfx/model.h"
#include "engine/gfx/perm_cache.h"

struct BatchKind;

// A descriptor's seven callback slots, in slot order.
struct BatchKindOps {
  // 0: the mesh word of a mesh drawn with the material over the geometry.
  u32 (*mesh_word)(u8* geometry, u32 material_word, u8 material_byte, u32 instancing, u8* material);
  // 1: links the mesh word to the geometry (geometry_word1: the geometry's
  // second word).
  void (*mesh_link)(BatchKind* kind, u32 mesh_word, u8* geometry_word1, u8* geometry, u32 material_word,
                    u8 material_byte, u32 instancing, u8* material);
  // 2: fills a material's body (the material from its twelfth byte on)
  // from the record of the item it draws with (`drawn_bytes` long);
  // returns the kind's material count.
  u32 (*material_fill)(u8* body, BatchKind* kind, u8* material, const u8* drawn, u32 drawn_bytes, AssetScope* scope);
  void* spare;  // 3: always null
  // 4: plain instances of a model's mesh; 5: animated instances with each
  // instance's layer result; 6: a run of model draw records of the kind
  // (engine/gfx/model.h gives the arguments).
  decltype(ModelKindOps::draw_plain) draw_plain;
  decltype(ModelKindOps::draw_animated) draw_animated;
  decltype(ModelKindOps::draw_records) draw_records;
};

// A material batch kind: the descriptor the level link and the emitters
// see, then the render-item type the renderer collects, prepares and draws
// through, the shader family its permutations come from and its
// permutation cache. Prepare and draw get the type number and reach the
// kind through gfx_item_type_at and batch_kind_of_type.
struct BatchKind {
  BatchKindOps ops;
  u16 kind_id;         // the material data-type id
  u16 zero;
  u16 material_count;  // 1 once registered; the n-th material block built takes n + 1
  RenderItemType item;  // number 0xff until appended to the item types
  const ShaderFamily* family;
  PermutationCache cache;
};

// The kind whose render-item type is registered at a number, or null when
// that type is not a kind's.
BatchKind* batch_kind_of_type(u32 type);
// A kind's item type registered under its number, so batch_kind_of_type
// knows it (the kinds' registration does this).
void batch_kind_type_note(BatchKind* kind);

// One descriptor per registry type id; null: no kind of that number.
constexpr u32 kBatchKinds = 169;
extern BatchKind* g_batch_kinds[kBatchKinds];

// Empties the table (renderer start-up, through gfx_batch_kinds_clear).
void batch_kind_table_clear();
// The descriptor of a kind number, or null.
BatchKind* batch_kind_find(u32 number);

// The models' way to the kinds: finds a descriptor by number and calls its
// operations 5 to 7 (installed as g_model_kind_ops by batch_dtype_install).
extern const ModelKindOps g_batch_model_ops;

// Empties the table, points the models at the kinds and stores the material (type 10) and model (type 15)
// link passes into the registry's entries, once the registry is built.
void batch_dtype_install();

// Material record fields.
constexpr u32 kMaterialKind = 10;   // u16 batch kind number
constexpr u32 kMaterialBody = 12;   // the body the kind fills; its byte 0 is the material byte
constexpr u32 kMaterialWord = 16;   // u32 material word
constexpr u32 kMaterialBytes = 20;
