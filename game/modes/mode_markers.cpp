#include "game/modes/mode_markers.h"

#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/assets/level.h"
#include "engine/core/arena.h"
#include "game/modes/kind1_creature.h"
#include "game/modes/kind2_draw.h"
#include "platform/common/calllog.h"

ModeMarkerOps g_mode_marker_ops{};

namespace {

constexpr u64 markers_key(u32 name) { return (u64{name} << 32) | 0x35C54A4Au; }
constexpr u64 markers_effect_key(u32 name) { return (u64{name} << 32) | 0xFA9A1E49u; }

}  // namespace

// Limbs 1 and 3 share one model, so it is marked once. The effect items
// of the main model, the second model and the arrival model are keyed
// {0xFA9A1E49, the model's name}.
const u64 kKind3PreloadKeyList[kKind3PreloadKeys] = {
    markers_key(0x5CB8A1B6u), markers_key(0x5A69FA6Eu), markers_key(0x5112B70Du),
    markers_key(0x6812AD0Fu), markers_key(0x0BD4B827u), markers_key(0x655CB05Du),
    markers_key(0x113DA315u), markers_key(0x3F2F63DFu), markers_key(0x358A5FF0u),
    markers_effect_key(0x5CB8A1B6u), markers_effect_key(0x5A69FA6Eu), markers_effect_key(0x358A5FF0u),
};

namespace {

constexpr u16 kMarkTemplate = 24;
// The word that pairs with a row's name word to name its effect template.
constexpr u32 kMarkTemplateWord = 0x7E3F1A00u;

}  // namespace

u32 kind1_mark_assets(u32 group, GroupLayoutMasks* masks) {
  plat::calllog_record("kind1_mark_assets");
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  if (masks == nullptr || masks->table_masks == nullptr || tables == nullptr || group >= 31) return 0;
  ItemHandle found[kKind1ModelRows * 3];
  u32 n = 0;
  for (const Kind1ModelRowDef& row : kKind1ModelTable) {
    // The row's model through its link item, the shapes through the key
    // space's shape link (both after the row key's aliases).
    const u64 key = asset_key(row.name, row.group);
    const ItemHandle model = asset_find_linked_type15(key);
    const ItemHandle shapes = asset_find_linked_type23(key);
    const ItemHandle fx = asset_find_handle(&g_level_scope, row.name, kMarkTemplateWord, kMarkTemplate);
    for (ItemHandle h : {model, shapes, fx})
      if (h != 0) found[n++] = h;
  }
  if (n == 0) return 0;
  // The gathered closure lives on the upward cursor only while we mark.
  UpwardScope keep;
  u32 count = 0;
  const ItemHandle* closure = dtype_gather_by_type(n, found, &count);
  u32 marked = 0;
  for (u32 k = 0; closure != nullptr && k < count; ++k) {
    const ItemHandle h = closure[k];
    const u32 table = asset_handle_table_index(h);
    const u32 item = asset_handle_item_index(h);
    if (asset_handle_set(h) != 0 || table >= db->table_count || item >= tables[table].item_count) continue;
    masks->table_masks[table][item] |= 1u << (group + 1);
    ++marked;
  }
  return marked;
}

void mode_preload_mark(u32 mode, u32 level_number, GroupLayoutMasks* masks) {
  if (mode == 1) {
    kind1_mark_assets(level_number, masks);
    return;
  }
  if (mode == 2) {
    kind2_preload(masks, level_number);
    return;
  }
  if (mode != 3 || g_mode_marker_ops.mark_key == nullptr || masks == nullptr) return;
  for (const u64 key : kKind3PreloadKeyList) g_mode_marker_ops.mark_key(key, masks, level_number);
}

