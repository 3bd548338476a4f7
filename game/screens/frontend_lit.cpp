#include "game/screens/frontend_lit.h"

#include <cmath>

#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/batches/lit_batch.h"
#include "engine/batches/mesh_parts.h"
#include "engine/core/math/vec.h"
#include "engine/gfx/model.h"

namespace {

// The lit model ("MODL" 13) and where it stands, left of the rigged one.
constexpr u64 kFrontendLitModel = 0x4D4F444C0000000Dull;
constexpr u32 kFrontendLitTypeModel = 15;
const Mat34 kFrontendLitRoot{{{1.0f, 0.0f, 0.0f, -2.5f}, {0.0f, 1.0f, 0.0f, -0.5f}, {0.0f, 0.0f, 1.0f, 8.0f}}};
// Light index bytes: the flat mesh reads source 1, the ramp source 2, the
// textured one textured entry 1.
constexpr u32 kFrontendLitBytes = 0x010201;

// Source 1 a steady warm flat colour; source 2 a ramp from blue to white
// that breathes with the time, flagged so it meets the volumes.
const LightSource kFrontendLitFlat = {{{0.9f, 0.5f, 0.2f, 1.0f}, {1.0f, 0.7f, 0.3f, 1.0f}, {0, 0, 0, 1}, {0, 0, 0, 1}},
                                      0.0f, 0.0f, 1.0f, 0};
const LightSource kFrontendLitRamp = {
    {{0.1f, 0.2f, 0.8f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}, {0.2f, 0.6f, 1.0f, 1.0f}, {1.0f, 1.0f, 1.0f, 1.0f}},
    0.8f, 0.5f, 0.25f, 1};

const ModelAsset* frontend_lit_model() {
  const ItemHandle h = asset_find_handle(&g_level_scope, static_cast<u32>(kFrontendLitModel),
                                         static_cast<u32>(kFrontendLitModel >> 32), kFrontendLitTypeModel);
  if (h == 0) return nullptr;
  const TypeTable* table = asset_handle_type_table(&g_level_scope, h);
  if (table == nullptr || dtype_refused(table, asset_handle_item_index(h))) return nullptr;
  return reinterpret_cast<const ModelAsset*>(asset_handle_item(h, 0, &g_level_scope));
}

}  // namespace

bool frontend_lit_draw(f32 t) {
  const ModelAsset* model = frontend_lit_model();
  if (model == nullptr) return false;
  const Mat34 identity = math_mat34_identity();
  const Vec4 one{1.0f, 1.0f, 1.0f, 1.0f};
  const f32 level = 0.5f + 0.5f * std::sin(t);
  batch_light_set_source(1, identity, kFrontendLitFlat, 1.0f, one);
  batch_light_set_source(2, identity, kFrontendLitRamp, level, one);
  batch_lit_set_textured_ramp(level);
  ModelRecordInstance instance{};
  instance.pass_mask = 0xFF;
  instance.current = kFrontendLitRoot;
  instance.previous = kFrontendLitRoot;
  ModelDrawContext context{nullptr, &instance, 1};
  return batch_emit_mesh_parts(model, 0, &context, 0xFF, gfx_model_poses(model, nullptr), kFrontendLitBytes, 0) > 0;
}
