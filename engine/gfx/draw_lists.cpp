// The draw-list record, the layer bookkeeping, the render-item type table
// and the command arena.
#include "engine/gfx/draw_lists.h"

#include <cstring>

#include "platform/common/calllog.h"

// Producers take node memory from a bump-allocated command arena and link the nodes into a layer's
// bins as singly linked lists of 32-bit arena offsets. The bins are then totalled per layer, and
// those totals answer item counts until the next totalling. A separate table numbers render-item
// types in registration order. All of this is file-level state without locking, and the arena must
// be initialised before anything can be taken from it.
RenderItemTypeTable g_item_types;
CommandArena g_command_arena;
const RendererLimits* g_renderer_limits = nullptr;

namespace {

DrawLists g_draw_lists;
void (*g_item_type_registration)() = nullptr;

constexpr RendererLimits kRendererLimits = {2u << 20, 20u << 20};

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

// Only the bins are zeroed: each layer's total keeps its last value, so gfx_layer_item_count still
// reports the old sum until gfx_layer_bins_total runs again.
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

bool gfx_bin_append(DrawListLayer* layer, u32 bin, DrawNodeHead* node) {
  const u32 ref = gfx_node_ref(node);
  if (layer == nullptr || bin >= kDrawBins || ref == 0) return false;
  DrawBin& b = layer->bins[bin];
  // A node has a single next link, so it can sit in only one bin at a time; appending it again
  // while linked would cut or loop the list.
  node->next = 0;
  // Offset 0 means none, so a zero tail marks an empty bin and the node becomes its head as well.
  if (b.tail != 0) {
    gfx_node_at(b.tail)->next = ref;
  } else {
    b.head = ref;
  }
  b.tail = ref;
  ++b.count;
  return true;
}

bool gfx_bin_append_chain(DrawListLayer* layer, u32 bin, DrawNodeHead* first, DrawNodeHead* last, u32 count) {
  const u32 head = gfx_node_ref(first);
  const u32 tail = gfx_node_ref(last);
  if (layer == nullptr || bin >= kDrawBins || count == 0 || head == 0 || tail == 0) return false;
  DrawBin& b = layer->bins[bin];
  last->next = 0;
  if (b.tail != 0) {
    gfx_node_at(b.tail)->next = head;
  } else {
    b.head = head;
  }
  b.tail = tail;
  // The count is taken as given and the chain is not walked, so it must equal the number of linked
  // nodes or the layer total will be wrong.
  b.count += count;
  return true;
}

// ---- Render-item types ------------------------------------------------------------------------

void gfx_item_types_clear() { std::memset(&g_item_types, 0, sizeof(g_item_types)); }

i32 gfx_item_type_register(RenderItemType* type) {
  if (type == nullptr || g_item_types.count >= kRenderItemTypes) {
    ++g_item_types.refused;
    return -1;
  }
  const u32 n = g_item_types.count++;
  type->number = static_cast<u8>(n);
  // The table keeps the pointer, not a copy, so the record must outlive its use through the table.
  g_item_types.types[n] = type;
  return static_cast<i32>(n);
}

void gfx_set_item_type_registration(void (*registration)()) { g_item_type_registration = registration; }

void gfx_run_item_type_registration() {
  if (g_item_type_registration != nullptr) g_item_type_registration();
}

// ---- Command arena --------------------------------------------------------------------------------

void gfx_command_arena_init() {
  plat::calllog_record("gfx_command_arena_init");
  auto* start = static_cast<u8*>(mem_up_take(&g_arena, kCommandArenaBytes, 16));
  g_command_arena.start = start;
  g_command_arena.cursor = start;
  g_command_arena.end = start + kCommandArenaBytes;
  g_command_arena.refused = 0;
  g_renderer_limits = &kRendererLimits;
}

void gfx_command_arena_begin(u32) { g_command_arena.cursor = g_command_arena.start; }

void gfx_command_arena_reset() {
  plat::calllog_record("gfx_command_arena_reset");
  g_command_arena.cursor = g_command_arena.start;
  g_renderer_limits = nullptr;
}

void* gfx_command_take(u32 bytes, u32 align) {
  CommandArena& a = g_command_arena;
  if (a.start == nullptr || align == 0 || (align & (align - 1)) != 0) {
    ++a.refused;
    return nullptr;
  }
  // Rounds the cursor up to the alignment: with align 16, 0x1009 + 15 = 0x1018, masked to 0x1010.
  const uintptr_t p = (reinterpret_cast<uintptr_t>(a.cursor) + align - 1) & ~uintptr_t{align - 1};
  const uintptr_t end = reinterpret_cast<uintptr_t>(a.end);
  // Rounding can carry p past the end, so that is tested first; otherwise end - p would wrap to a
  // huge value. A refusal leaves the cursor where it was, so a smaller request may still fit.
  if (p > end || bytes > end - p) {
    ++a.refused;
    return nullptr;
  }
  a.cursor = reinterpret_cast<u8*>(p + bytes);
  return reinterpret_cast<void*>(p);
}

// ---- Material batch kinds ----------------------------------------------------------------------

u8 gfx_key_bit6_flag = 0;

namespace {
void (*draw_lists_kinds_clear_hook)() = nullptr;
}  // namespace

void gfx_set_batch_kinds_clear(void (*clear)()) { draw_lists_kinds_clear_hook = clear; }

void gfx_batch_kinds_clear() {
  plat::calllog_record("gfx_batch_kinds_clear");
  gfx_key_bit6_flag = 0;
  if (draw_lists_kinds_clear_hook != nullptr) draw_lists_kinds_clear_hook();
}
