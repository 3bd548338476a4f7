// Texture images (type 8), texture entries (type 9) and vertex
// declarations (type 11).
#include <cstdio>

#include "engine/assets/dtype_records.h"
#include "engine/gfx/dtype_gfx.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/texture.h"
#include "engine/gfx/vertex_format.h"

namespace {

constexpr u16 kTypeImage = 8;
constexpr u16 kTypeEntry = 9;
constexpr u32 kPixelSizeMask = 0x3FFFFFFFu;

u64 item_key(const TypeTable* table, u32 item) {
  const u32* keys = table->keys.get(u64{table->item_count} * 2);
  return keys != nullptr ? asset_key(keys[2 * item], keys[2 * item + 1]) : 0;
}

// Type 8: the shared texture of the item's key gains a reference, made from
// the DDS image (header and pixel data) on first use.
void image_acquire(DataTypeEntry*, TypeTable* table, u32 first, u32 count, const u32* skip) {
  dtype_each_record(table, first, count, skip, true, [&](u32 i, const RecordRef& a, const RecordRef& b) {
    if (!b.has(0, 4)) return false;
    const u64 bytes = u64{b.get<u32>(0) & kPixelSizeMask} + kDdsHeaderBytes;
    if (!a.has(0, bytes)) return false;
    const u64 key = item_key(table, i);
    if (tex_acquire(asset_key_low(key), asset_key_high(key), a.data, static_cast<u32>(bytes)) == nullptr) return false;
    ++g_dtype_tally[kTypeImage].done;
    return true;
  });
}

void image_release(DataTypeEntry*, TypeTable* table, u32 first, u32 count, const u32* skip) {
  dtype_each_record(table, first, count, skip, false, [&](u32 i, const RecordRef&, const RecordRef&) {
    const u64 key = item_key(table, i);
    if (tex_release(asset_key_low(key), asset_key_high(key)) && g_dtype_tally[kTypeImage].done > 0) {
      --g_dtype_tally[kTypeImage].done;
    }
    return true;
  });
}

// Type 9: bound to no slot yet.
void entry_acquire(DataTypeEntry*, TypeTable* table, u32 first, u32 count, const u32* skip) {
  dtype_each_record(table, first, count, skip, false, [&](u32, const RecordRef& a, const RecordRef&) {
    if (!a.has(0, sizeof(TextureEntry))) return false;
    a.put<u16>(0, 0xFFFF);
    a.put<u16>(2, 0xFFFF);
    return true;
  });
}

// The texture shared under the column-1 key, without a reference of its
// own; none for a key of 0. A key that names no texture made from an image
// (a damaged key, or an image refused) refuses the entry by name: it would
// draw with no texture bound.
void entry_instantiate(DataTypeEntry*, AssetScope*, AdbHeader*, TypeTable* table, u32 first, u32 count,
                       const u32* skip) {
  dtype_each_record(table, first, count, skip, true, [&](u32 i, const RecordRef& a, const RecordRef& b) {
    if (!a.has(0, sizeof(TextureEntry)) || !b.has(0, 8)) return false;
    const u64 key = b.get<u64>(0);
    GpuTexture* record = key != 0 ? tex_find_shared(asset_key_low(key), asset_key_high(key)) : nullptr;
    a.put<u32>(4, record != nullptr ? arena_offset_of(&record->head) : 0u);
    if (key != 0 && record == nullptr) {
      char why[96];
      std::snprintf(why, sizeof(why), "its image key %016llx names no texture made from an image",
                    static_cast<unsigned long long>(key));
      dtype_refuse(table, i, why);
      return false;
    }
    ++g_dtype_tally[kTypeEntry].done;
    return true;
  });
}

// Type 11: {u8 element count, u8 format id, 6-byte elements}.
void declaration_acquire(DataTypeEntry*, TypeTable* table, u32 first, u32 count, const u32* skip) {
  dtype_each_record(table, first, count, skip, false, [&](u32, const RecordRef& a, const RecordRef&) {
    if (!a.has(0, 2)) return false;
    const u32 n = a.get<u8>(0);
    if (!a.has(2, u64{n} * sizeof(VertexElement))) return false;
    u8 id = 0;
    if (n <= kVertexFormatElements) {
      VertexElement elements[kVertexFormatElements];
      std::memcpy(elements, a.data + 2, n * sizeof(VertexElement));
      id = gfx_vertex_format_find(elements, n);
    }
    a.put<u8>(1, id);
    // A list the device would refuse has no format: nothing draws with it.
    return id != 0;
  });
}

}  // namespace

void gfx_dtype_textures_install() {
  if (DataTypeEntry* e = dtype_entry(kTypeImage)) {
    e->acquire = image_acquire;
    e->release = image_release;
  }
  if (DataTypeEntry* e = dtype_entry(kTypeEntry)) {
    e->acquire = entry_acquire;
    e->instantiate = entry_instantiate;
  }
  if (DataTypeEntry* e = dtype_entry(kDtypeDeclaration)) e->acquire = declaration_acquire;
}

void gfx_link_report(char* out, u32 capacity) {
  u32 slots = 0;
  for (u32 slot = kFirstBuiltinName; slot < kTextureSlots; ++slot) slots += tex_slot_entry(slot) != nullptr ? 1 : 0;
  const DtypeTally* t = g_dtype_tally;
  std::snprintf(out, capacity,
                "made %u textures, %u geometry with %u buffers, %u models, %u texture slots; "
                "refused %u textures, %u geometry, %u models, %u slots",
                t[kTypeImage].done, t[14].done, t[14].objects, t[15].done, slots,
                t[kTypeImage].refused + t[kTypeEntry].refused, t[14].refused + t[kDtypeDeclaration].refused,
                t[15].refused, g_texture_slots.refused);
}
