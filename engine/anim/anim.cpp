#include "engine/anim/anim.h"

MaskFieldCounts anim_mask_field_counts(u32 mask) {
  constexpr u32 kOdd = 0x00AAAAAAu;   // bits 1, 3, ..., 23
  constexpr u32 kEven = 0x00555555u;  // bits 0, 2, ..., 22
  constexpr u32 kHigh = 0x55000000u;  // bits 24, 26, 28, 30
  return MaskFieldCounts{static_cast<u32>(__builtin_popcount(mask & kOdd)),
                         static_cast<u32>(__builtin_popcount(mask & kEven)),
                         static_cast<u32>(__builtin_popcount(mask & kHigh))};
}

u32 anim_list3_entry_bytes(u32 mask, u8 flags) {
  const MaskFieldCounts n = anim_mask_field_counts(mask);
  return ((((flags & 1u) + n.a) * 2 + 11) & ~3u) + 4 * n.b + 12 * n.c;
}

void anim_blend_layers(Mat34* bones, const void* skeleton, const AnimLayerEntry* entries, u32 count, u32 context) {
  u16 nodes = 0;
  __builtin_memcpy(&nodes, skeleton, 2);
  const Mat34 identity{{{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}}};
  for (u32 i = 0; i < nodes; ++i) bones[i] = identity;
  if (count == 0 || entries == nullptr) return;
  const AnimLayer* layer = entries[0].layer;
  if (layer == nullptr || layer->callbacks[1] == nullptr) return;
  const auto evaluate = reinterpret_cast<AnimMatrixFn>(const_cast<void*>(layer->callbacks[1]));
  evaluate(bones, skeleton, layer, layer->speed * entries[0].time, context);
}
