#include "engine/ui/fonts.h"

#include <cstring>

FontSlot g_font_slots[kFontSlots] = {};
u8 g_font_slot_count = 0;

void text_font_slot_set(u32 slot, u32 name_hash, const u8* resource, u8 selection_key, u8 flags, const void* params) {
  FontSlot* s = text_font_slot(slot);
  if (s == nullptr) return;
  s->resource = resource;
  s->resource_bytes = 0;
  s->selection_key = selection_key;
  s->flags = flags;
  s->name_hash = name_hash;
  if (params != nullptr) std::memcpy(s->params, params, kFontParamsBytes);
  if (g_font_slot_count < slot + 1) g_font_slot_count = static_cast<u8>(slot + 1);
}

FontSlot* text_font_slot(u32 n) { return n < kFontSlots ? &g_font_slots[n] : nullptr; }

void text_font_slots_clear() {
  std::memset(g_font_slots, 0, sizeof(g_font_slots));
  g_font_slot_count = 0;
}
