#include "engine/batches/batch_kinds.h"

#include <cstring>

#include "engine/assets/dtype_records.h"

BatchKind* g_batch_kinds[kBatchKinds] = {};

namespace {

constexpr u16 kTypeMaterial = 10;
constexpr u16 kTypeModel = 15;
constexpr u32 kGeometryBytes = 128;

// Type 10, link pass 1: the kind of the item each material draws with
// fills the material's body.
void material_pass1(DataTypeEntry*, AssetScope* scope, TypeTable* table) {
  const ColumnView c0 = dtype_column_view(table, 0);
  const ColumnView c1 = dtype_column_view(table, 1);
  for (u32 i = 0; i < table->item_count; ++i) {
    RecordRef a;
    RecordRef b;
    if (dtype_refused(table, i) || !c0.record(i, &a) || !c1.record(i, &b)) continue;
    if (!a.has(0, kMaterialBytes) || !b.has(0, 8)) {
      dtype_refuse(table, i);
      continue;
    }
    const ItemHandle drawn = dtype_resolve(scope, b.get<u64>(0), kAnyType);
    RecordRef d;
    if (drawn == 0 || !dtype_handle_record(scope, drawn, 0, &d)) continue;
    const TypeTable* drawn_table = asset_handle_type_table(scope, drawn);
    BatchKind* kind = drawn_table != nullptr ? batch_kind_find(drawn_table->type_id) : nullptr;
    if (kind == nullptr || kind->ops.material_fill == nullptr) continue;
    kind->ops.material_fill(a.data + kMaterialBody, kind, a.data, d.data, d.bytes, scope);
  }
}

// Type 15, link pass 2: every mesh of every model gets its mesh word from
// its material's kind and is linked to its geometry. A mesh whose material
// or geometry index lies beyond its table, or names nothing, and a
// material whose kind has no descriptor, are skipped.
void model_pass2(DataTypeEntry*, AssetScope*, TypeTable* table) {
  const ColumnView c0 = dtype_column_view(table, 0);
  const ColumnView c1 = dtype_column_view(table, 1);
  for (u32 i = 0; i < table->item_count; ++i) {
    // The models that bind filled: both records in memory, not refused.
    RecordRef a;
    RecordRef b;
    if (dtype_refused(table, i) || !c0.record(i, &a) || !c1.record(i, &b) || !a.has(0, 64)) continue;
    const u32 meshes = a.get<u16>(2);
    const u32 nb = a.get<u16>(4);
    const u32 na = a.get<u16>(6);
    const u32 mesh_table = a.get<u32>(20);
    const u32 geometry_table = a.get<u32>(24);
    const u32 material_table = a.get<u32>(28);
    if (!a.in_import(mesh_table, 12 * u64{meshes}) || !a.in_import(geometry_table, 4 * u64{nb}) ||
        !a.in_import(material_table, 4 * u64{na})) {
      continue;
    }
    for (u32 m = 0; m < meshes; ++m) {
      u8* mesh = dtype_at(mesh_table + 12 * m);
      const u16 material_index = core_load<u16>(mesh + 2);
      const u16 geometry_index = core_load<u16>(mesh + 4);
      const i16 instancing = core_load<i16>(mesh + 6);
      if (material_index >= na || geometry_index >= nb) continue;
      const u32 material_ref = core_load<u32>(dtype_at(material_table + 4 * material_index));
      const u32 geometry_ref = core_load<u32>(dtype_at(geometry_table + 4 * geometry_index));
      if (!dtype_in_level_data(material_ref, kMaterialBytes) || !dtype_in_level_data(geometry_ref, kGeometryBytes)) continue;
      u8* material = dtype_at(material_ref);
      u8* geometry = dtype_at(geometry_ref);
      BatchKind* kind = batch_kind_find(core_load<u16>(material + kMaterialKind));
      if (kind == nullptr) continue;
      const u32 word = core_load<u32>(material + kMaterialWord);
      const u8 byte = material[kMaterialBody];
      const u32 flag = instancing >= 0 ? 1 : 0;
      const u32 mesh_word = kind->ops.mesh_word != nullptr ? kind->ops.mesh_word(geometry, word, byte, flag, material) : 0;
      std::memcpy(mesh + 8, &mesh_word, 4);
      if (kind->ops.mesh_link != nullptr) {
        kind->ops.mesh_link(kind, mesh_word, geometry + 4, geometry, word, byte, flag, material);
      }
    }
  }
}

void model_plain(BatchKind* kind, void* context, const ModelInstance* instances, u32 count, const ModelAsset* model,
                 const ModelMesh* mesh, u32 group_bit, u32 a, const Mat34* first, const Mat34* second) {
  if (kind->ops.draw_plain != nullptr) {
    kind->ops.draw_plain(kind, context, instances, count, model, mesh, group_bit, a, first, second);
  }
}

void model_animated(BatchKind* kind, void* context, const ModelInstance* instances, u32 count,
                    const ModelAsset* model, const ModelMesh* mesh, u32 group_bit, u32 a, const Mat34* first,
                    const Mat34* second, const void* const* results) {
  if (kind->ops.draw_animated != nullptr) {
    kind->ops.draw_animated(kind, context, instances, count, model, mesh, group_bit, a, first, second, results);
  }
}

void model_records(BatchKind* kind, void* context, ModelDrawRecord* first, u32 count, u32 b, u32 a) {
  if (kind->ops.draw_records != nullptr) kind->ops.draw_records(kind, context, first, count, b, a);
}

}  // namespace

const ModelKindOps g_batch_model_ops = {batch_kind_find, model_plain, model_animated, model_records};

void batch_kind_table_clear() {
  for (BatchKind*& k : g_batch_kinds) k = nullptr;
}

BatchKind* batch_kind_find(u32 number) { return number < kBatchKinds ? g_batch_kinds[number] : nullptr; }

namespace {
// Per item-type number, the kind whose type it is.
BatchKind* batch_kinds_by_type[kRenderItemTypes] = {};
}  // namespace

void batch_kind_type_note(BatchKind* kind) {
  if (kind != nullptr && kind->item.number < kRenderItemTypes) batch_kinds_by_type[kind->item.number] = kind;
}

BatchKind* batch_kind_of_type(u32 type) {
  const RenderItemType* t = gfx_item_type_at(type);
  BatchKind* kind = type < kRenderItemTypes ? batch_kinds_by_type[type] : nullptr;
  // Only a kind whose own record is the registered type: a number reused
  // by a later registration names that type, not the kind.
  return kind != nullptr && t == &kind->item ? kind : nullptr;
}

void batch_dtype_install() {
  batch_kind_table_clear();
  g_model_kind_ops = &g_batch_model_ops;
  if (DataTypeEntry* e = dtype_entry(kTypeMaterial)) e->pass[1] = material_pass1;
  if (DataTypeEntry* e = dtype_entry(kTypeModel)) e->pass[2] = model_pass2;
}
