/*
 * Draws a small corner of city for the front end: four copies of one building at growing depth
 * and, when its model is available, a holo panel. Both models go through one lookup that yields
 * null for a missing or refused item; without the building the draw stops before it changes
 * anything. The reflection constants are set first, then the buildings are emitted and the panel
 * is queued. A frame counter and the panel's record persist between calls.
 */
#include "game/screens/frontend_city.h"

#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/batches/building_batch.h"
#include "engine/batches/holo_batch.h"
#include "engine/batches/material_k47.h"
#include "engine/batches/mesh_parts.h"
#include "engine/core/math/vec.h"
#include "engine/gfx/model.h"
#include "engine/render/items.h"

namespace {

// The building ("MODL" 14) and the panel's quad ("MODL" 15).
constexpr u64 kFrontendCityBuilding = 0x4D4F444C0000000Eull;
constexpr u64 kFrontendCityPanel = 0x4D4F444C0000000Full;
// The asset type given to the lookup, separate from the item number 15 in the low word of the
// panel's key.
constexpr u32 kFrontendCityTypeModel = 15;
// The two reflection maps: the level's panels and noise textures (by
// their names' keys).
constexpr u64 kFrontendCityMapA = 0x4E414D4500000001ull;
constexpr u64 kFrontendCityMapB = 0x4E414D4500000003ull;
// The buildings right of the models, from near to beyond the fog's far
// distance (60): two within the reflection band, one in the lit band, one
// in the fog.
constexpr f32 kFrontendCityDepths[4] = {10.0f, 20.0f, 45.0f, 58.0f};
constexpr u32 kFrontendCityLayer = 22;

const HoloStyle kFrontendHoloStyle = {
    {0.2f, 1.0f, 0.8f, 0.6f, 0.4f, 0.3f, 0.5f, 0.7f, 0.9f},
    {0.5f, 2.0f, 0.1f, 0.2f, 0.3f, 0.4f, 0.6f, 0.7f, 0.8f, 0.9f, 0.2f, 0.3f, 0.4f,
     0.5f, 0.7f, 0.8f, 0.9f, 1.0f, 0.1f, 0.1f, 0.2f, 0.2f, 0.5f, 0.6f, 0.7f, 0.8f},
    3,  // named slot 3: the noise tile
    0,
    {0.5f, 0.25f, 0.1f, 0.2f, 1.5f, -0.75f, 0.3f, 0.6f, 0.125f, 0.0625f},
};
// Static because the queue call receives its address, and writable because each draw stores the
// time in it.
HoloPanelRecord g_frontend_city_panel = {&kFrontendHoloStyle, 0.0, 0x5A17u, {-1.0f, -1.0f, 1.0f, 1.0f}};
const Vec4 kFrontendCityPanelColour{0.4f, 0.8f, 1.0f, 0.75f};
// Advances only on draws that found the building. Counts 0 and 1 give blend 0.0, 2 and 3 give 0.5,
// and then it repeats.
u32 g_frontend_city_frames = 0;

// The key's low word is the item number and its high word the group. The refusal test must come
// before the cast, which checks nothing itself.
const ModelAsset* frontend_city_model(u64 key) {
  const ItemHandle h =
      asset_find_handle(&g_level_scope, static_cast<u32>(key), static_cast<u32>(key >> 32), kFrontendCityTypeModel);
  if (h == 0) return nullptr;
  const TypeTable* table = asset_handle_type_table(&g_level_scope, h);
  if (table == nullptr || dtype_refused(table, asset_handle_item_index(h))) return nullptr;
  return reinterpret_cast<const ModelAsset*>(asset_handle_item(h, 0, &g_level_scope));
}

const TextureEntry* frontend_city_map(u64 key) {
  return g_batch_texture_resolver != nullptr ? g_batch_texture_resolver(&g_level_scope, key) : nullptr;
}

}  // namespace

bool frontend_city_draw(f32 t) {
  const ModelAsset* building = frontend_city_model(kFrontendCityBuilding);
  if (building == nullptr) return false;
  // One map alone for two frames, then both for two.
  const f32 blend = (g_frontend_city_frames++ & 2) == 0 ? 0.0f : 0.5f;
  scene96_building_constants(frontend_city_map(kFrontendCityMapA), Vec4{0.6f, 0.7f, 0.8f, 1.0f},
                             Vec4{0.25f, 0.25f, 0.25f, 0.0f}, frontend_city_map(kFrontendCityMapB),
                             Vec4{0.8f, 0.6f, 0.4f, 1.0f}, Vec4{0.5f, 0.5f, 0.5f, 0.0f}, blend, 0.0f, 1.0f, 0.0f,
                             1.0f);
  ModelRecordInstance row[4] = {};
  for (u32 i = 0; i < 4; ++i) {
    // The fourth column is the position: x 3, y -0.5 and this copy's depth.
    const Mat34 at{{{1.0f, 0.0f, 0.0f, 3.0f}, {0.0f, 1.0f, 0.0f, -0.5f}, {0.0f, 0.0f, 1.0f, kFrontendCityDepths[i]}}};
    row[i].pass_mask = 0xFF;
    row[i].current = at;
    // Equal transforms mean the buildings show no movement between frames.
    row[i].previous = at;
  }
  ModelDrawContext context{nullptr, row, 4};
  const bool drawn = batch_emit_mesh_parts(building, 0, &context, 0xFF, gfx_model_poses(building, nullptr), 0, 0) > 0;
  if (const ModelAsset* panel = frontend_city_model(kFrontendCityPanel)) {
    g_frontend_city_panel.time = static_cast<f64>(t);
    const Mat34 root{{{0.5f, 0.0f, 0.0f, 2.5f}, {0.0f, 0.25f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.5f, 8.0f}}};
    batch_holo_queue(panel, &g_frontend_city_panel, &kFrontendCityPanelColour, root, rend_layer(kFrontendCityLayer),
                     0x80);
  }
  // Reports the buildings alone; a missing panel does not make it false.
  return drawn;
}
