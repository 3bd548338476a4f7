// The draw-list record, the layer bookkeeping and the render-item type table.
#include "engine/gfx/draw_lists.h"

#include <cstring>

#include "platform/common/calllog.h"

RenderItemTypeTable g_item_types;

namespace {

DrawLists g_draw_lists;
void (*g_item_type_registration)() = nullptr;

}  // namespace

DrawLists* gfx_get_draw_lists() { return &g_draw_lists; }

void gfx_layer_bins_total(DrawListSet* set) {
  for (u32 l = 0; l < set->layer_count && l < kDrawListLayers; ++l) {
    DrawListLayer& layer = set->layers[l];
    u32 total = 0;
    for (const DrawBin& b : layer.bins) total += b.count;
    layer.total = total;
  }
}

void gfx_layer_bins_clear(DrawListSet* set) {
  for (u32 l = 0; l < set->layer_count && l < kDrawListLayers; ++l) {
    std::memset(set->layers[l].bins, 0, sizeof(set->layers[l].bins));
  }
}

u32 gfx_layer_item_count(const DrawListSet* set, u64 mask) {
  u32 n = 0;
  for (u32 l = 0; l < set->layer_count && l < kDrawListLayers; ++l) {
    if ((mask >> l) & 1) n += set->layers[l].total;
  }
  return n;
}

void gfx_item_types_clear() { std::memset(&g_item_types, 0, sizeof(g_item_types)); }

void gfx_set_item_type_registration(void (*registration)()) { g_item_type_registration = registration; }

void gfx_run_item_type_registration() {
  if (g_item_type_registration != nullptr) g_item_type_registration();
}

// ---- Not built yet -----------------------------------------------------------------------------

void gfx_batch_kinds_clear() { plat::calllog_record("gfx_batch_kinds_clear"); }
void gfx_command_arena_init() { plat::calllog_record("gfx_command_arena_init"); }
void gfx_command_arena_begin(u32) { plat::calllog_record("gfx_command_arena_begin"); }
void gfx_command_arena_reset() { plat::calllog_record("gfx_command_arena_reset"); }
