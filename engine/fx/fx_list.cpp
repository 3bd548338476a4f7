#include "engine/fx/fx_list.h"

#include "engine/core/sort.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_packets.h"

FxRenderCounts g_fx_render_counts{};

namespace {
ItemDrawFn g_fx_list_draws[kFxListCallbacks];
RenderItemType g_fx_list_type{fx_list_prepare, 0, static_cast<u8>(kFxListCallbacks), g_fx_list_draws};

bool fx_list_registered() {
  return g_fx_list_type.number < kDrawBins && gfx_item_type_at(g_fx_list_type.number) == &g_fx_list_type;
}

// The definition an entry draws: a split record's is its source's.
const EmitterDef* fx_list_entry_def(const DrawNode& node) {
  if (emit_packet_type(node) == kEmitSplitType) {
    const auto& split = reinterpret_cast<const EmitSplitNode&>(node);
    return split.source != nullptr ? split.source->def : nullptr;
  }
  return reinterpret_cast<const EmitPacketNode&>(node).def;
}
}  // namespace

bool fx_list_register() {
  if (fx_list_registered()) return true;
  for (ItemDrawFn& fn : g_fx_list_draws) fn = fx_render_callback;
  return gfx_item_type_register(&g_fx_list_type) >= 0;
}

u32 fx_list_bin() { return fx_list_registered() ? g_fx_list_type.number : kDrawBins; }

u32 fx_list_state_key(u32 state_word, u32 texture_out) {
  const u32 d = (state_word >> 4) & 0x3FF;
  const u32 low = (((d >> 3) & 0x78) ^ ((((d >> 2) & 6) ^ d) & 0x27)) | ((state_word >> 14) << 7);
  return (texture_out << 14) ^ low;
}

u64 fx_list_def_key(const EmitterDef* def) {
  // The record's bytes, not its address: where the linker or an allocator
  // places two definitions differs between builds, and the key orders the
  // definitions' entries against each other, which decides what a blended
  // stream is drawn over.
  return core_crc32_update(0, def->bytes, kEmitDefBytes);
}

u32 fx_list_prepare(u32, DrawItem* first, u32 count) {
  u32 kept = 0;
  for (u32 i = 0; i < count; ++i) {
    DrawItem item = first[i];
    const auto* node = gfx_item_node<DrawNode>(item);
    const EmitterDef* def = fx_list_entry_def(*node);
    const u8 perm = emit_packet_perm(*node);
    if (def == nullptr || perm >= kFxListCallbacks) {
      ++g_fx_render_counts.left_out;
      continue;
    }
    item.command = (item.command & ~0xFFu) | perm;
    item.state_key = fx_list_state_key(emit_def_u32(def, offsetof(EmitterFields, state_word)),
                                       emit_def_u32(def, offsetof(EmitterFields, texture_out)));
    item.hash_key = fx_list_def_key(def);
    first[kept++] = item;
  }
  return kept;
}
