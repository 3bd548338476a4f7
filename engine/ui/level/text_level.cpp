#include "engine/ui/level/text_level.h"

#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/gfx/slots.h"
#include "engine/text/text.h"

TextStringItems g_text_string_items = {};
LedImage g_led_images[kLedImages] = {};
const u64 kLedImageKeys[kLedImages - 1] = {0x234CA8791E20902Full, 0x234CA87954181852ull, 0x1F4BBC0BB4004664ull};

namespace {

constexpr u16 kTypeImage = 20;
constexpr u32 kNameRecord = 16;  // {u32 index, u32 0, u64 key}

void pass1_type38(DataTypeEntry*, AssetScope* scope, TypeTable* table) { led_images_load(table, scope); }

// Type 38's init-hook variable, set before start-up.
bool set_type38_hook() {
  g_dtype_init_hooks[38] = text_type38_init;
  return true;
}

}  // namespace

// The anchor named by the library's link option: whoever links the library
// keeps this object, and with it the initialiser.
extern "C" {
extern const bool zv_text_level_anchor;
const bool zv_text_level_anchor = set_type38_hook();
}

void text_strings_set_items(DataTypeEntry*, TypeTable* table) {
  g_text_string_items = TextStringItems{table, table != nullptr ? table->item_count : 0};
}

void text_type38_init(DataTypeEntry* entry) { entry->pass[1] = pass1_type38; }

void led_images_load(TypeTable* table, AssetScope* scope) {
  for (LedImage& image : g_led_images) image = LedImage{};
  g_text_led_counts.images = 0;
  if (table == nullptr) return;
  // The four name records, sorted by key (entry 0, key 0, stays empty).
  UpwardScope keep;
  u8* names = static_cast<u8*>(mem_up_try(&g_arena, kNameRecord * kLedImages, 8));
  if (names == nullptr) return;
  for (u32 i = 0; i < kLedImages; ++i) {
    const u32 index = i;
    const u32 zero = 0;
    const u64 key = i == 0 ? 0 : kLedImageKeys[i - 1];
    std::memcpy(names + kNameRecord * i, &index, 4);
    std::memcpy(names + kNameRecord * i + 4, &zero, 4);
    std::memcpy(names + kNameRecord * i + 8, &key, 8);
  }
  for (u32 i = 1; i < kLedImages; ++i) {
    for (u32 j = i; j > 0 && core_load<u64>(names + kNameRecord * j + 8) < core_load<u64>(names + kNameRecord * (j - 1) + 8);
         --j) {
      u8 t[kNameRecord];
      std::memcpy(t, names + kNameRecord * j, kNameRecord);
      std::memcpy(names + kNameRecord * j, names + kNameRecord * (j - 1), kNameRecord);
      std::memcpy(names + kNameRecord * (j - 1), t, kNameRecord);
    }
  }
  const ColumnView items = dtype_column_view(table, 0);
  for (u32 i = 0; i < table->item_count; ++i) {
    RecordRef r;
    if (dtype_refused(table, i) || !items.record(i, &r) || !r.has(0, 8)) continue;
    const u64 key = r.get<u64>(0);
    const u8* found = tex_name_search(names + kNameRecord * kLedImages, names, asset_key_low(key), asset_key_high(key));
    const u32 index = found != nullptr ? core_load<u32>(found) : 0;
    if (index == 0) continue;
    const ItemHandle image = dtype_resolve(scope, key, kTypeImage);
    RecordRef header;
    RecordRef bits;
    if (image == 0 || !dtype_handle_record(scope, image, 0, &header)) continue;
    // A 1-bit image is drawn only when its rows lie inside its item: format
    // 0, a bit depth, and (width x bits + 7) / 8 bytes a row, raised to a
    // multiple of 4, for every row.
    LedImageHeader h{};
    const bool has_bits = dtype_handle_record(scope, image, 1, &bits) && bits.data != nullptr;
    if (header.has(0, sizeof h)) std::memcpy(&h, header.data, sizeof h);
    const u64 row = ((u64{h.width} * h.bits_per_pixel + 7) / 8 + 3) & ~u64{3};
    if (!header.has(0, sizeof h) || h.format != kLedFormatBits || h.bits_per_pixel == 0 || !has_bits ||
        row * h.height > bits.bytes) {
      ++g_text_led_counts.images_bad;
      continue;
    }
    g_led_images[index] = LedImage{header.data, bits.data};
    ++g_text_led_counts.images;
  }
}
