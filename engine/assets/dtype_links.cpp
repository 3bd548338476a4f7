// The binding and link callbacks that need nothing above the database:
// models bound to their parts, the linking records of types 18, 19, 24, 26,
// 30 and 51, the named-slot tables (22, 23) and the string table's hook
// (32). Each pointer they store is the arena offset of an item's main
// record, 0 where the key is 0, names nothing or names another type.
#include <cstring>

#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"

namespace {

constexpr u16 kTypeAnimLayers = 16;
constexpr u16 kTypeClip = 17;
constexpr u16 kTypeLinked = 18;
constexpr u16 kTypeSlotTable = 22;
constexpr u16 kTypeGlyphPages = 25;
constexpr u16 kTypeLink18 = 41;
constexpr u16 kTypeModel = 15;
constexpr u16 kTypeMaterial = 10;
constexpr u16 kTypeGeometry = 14;
constexpr u16 kTypeTrackData = 52;

// Smallest records the readers of a stored pointer rely on.
constexpr u32 kMaterialBytes = 20;
constexpr u32 kGeometryBytes = 128;
constexpr u32 kModelBytes = 64;

// The arena offset of the main record a key names (type as given), with at
// least `bytes` bytes; 0 otherwise.
u32 item_ref(const AssetScope* scope, u64 key, u32 type_id, u32 bytes = 0) {
  RecordRef r;
  return dtype_resolve_record(scope, key, type_id, &r) && r.has(0, bytes) ? r.offset() : 0;
}

// ---- Model (type 15) ----

// The hierarchy table of a model: g = its first u16, l = the u16 at
// position g + 1; its g - 1 searchable names start 4 x l bytes after the
// first 4-byte boundary at or after the u16 at position g + l + 2.
struct Hierarchy {
  const u8* data = nullptr;
  u32 g = 0;
  u32 names = 0;  // arena offset of the names

  u16 value(u32 position) const { return core_load<u16>(data + 2 * position); }
};

// False when the table is there but runs outside the database.
bool hierarchy_of(const AssetScope* scope, u32 high, Hierarchy* h) {
  u32 base = 0;
  u8* data = asset_find_named_table(scope, high, &base);
  *h = Hierarchy{};
  if (data == nullptr) return true;
  const ArenaSpan& blob = g_adb_blob_span;
  const u32 at = arena_offset_of(data);
  if (!blob.contains(at, 2)) return false;
  const u32 g = core_load<u16>(data);
  if (!blob.contains(at, 2 * (u64{g} + 2))) return false;
  const u32 l = core_load<u16>(data + 2 * (g + 1));
  const u64 position = u64{at} + 2 * (u64{g} + l + 2);
  const u64 names = core_align_up<u64>(position, 4) + 4 * u64{l};
  if (!blob.contains(at, position + 2 - at) || !blob.contains(names, 4 * u64{g > 0 ? g - 1 : 0})) return false;
  h->data = data;
  h->g = g;
  h->names = static_cast<u32>(names);
  return true;
}

void model_bind(DataTypeEntry*, AssetScope* scope, AdbHeader*, TypeTable* table) {
  // A model is bound once, at the link: one whose second record is not in
  // memory then would keep the words the archive stored in its main record
  // (hierarchy, layers, table entries), which every draw follows. Refused.
  const ColumnView seconds = dtype_column_view(table, 1);
  dtype_each_record(table, 0, table->item_count, nullptr, false, [&](u32 item, const RecordRef& a, const RecordRef&) {
    RecordRef b;
    if (!seconds.record(item, &b)) return false;
    if (!a.has(0, kModelBytes)) return false;
    const u32 na = a.get<u16>(6);
    const u32 nb = a.get<u16>(4);
    const u32 nc = a.get<u8>(1);
    const u32 meshes = a.get<u16>(2);
    const u32 mesh_table = a.get<u32>(20);
    const u32 geometry_table = a.get<u32>(24);
    const u32 material_table = a.get<u32>(28);
    const u32 clip_table = a.get<u32>(40);
    if (!a.in_import(mesh_table, 12 * u64{meshes}) || !a.in_import(geometry_table, 4 * u64{nb}) ||
        !a.in_import(material_table, 4 * u64{na}) || (nc > 0 && !a.in_import(clip_table, 4 * u64{nc}))) {
      return false;
    }
    // The bind writes into the mesh table and the three reference tables:
    // none may reach into the record's own fields, whose counts and
    // addresses were checked before and are read again by every draw.
    const u64 own = a.offset();
    auto clear_of_record = [own](u64 at, u64 bytes) { return bytes == 0 || at >= own + kModelBytes || at + bytes <= own; };
    if (!clear_of_record(mesh_table, 12 * u64{meshes}) || !clear_of_record(geometry_table, 4 * u64{nb}) ||
        !clear_of_record(material_table, 4 * u64{na}) || !clear_of_record(clip_table, 4 * u64{nc})) {
      return false;
    }
    if (!b.has(0, 24)) return false;
    const u32 t = b.get<u16>(6);
    const u32 lists = 24 + 8 * (na + nb + nc);
    if (!b.has(0, lists + 4 * u64{t})) return false;
    const u32 high = b.get<u32>(8);
    Hierarchy h;
    if (!hierarchy_of(scope, high, &h)) return false;

    a.put<u32>(36, item_ref(scope, b.get<u64>(16), kTypeAnimLayers));
    a.put<u32>(32, arena_offset_of(h.data));
    const u32 name = b.get<u32>(12);
    u32 skeleton = 0;
    if (name != 0) {
      for (u32 i = 0; i + 1 < h.g; ++i) {
        if (core_load<u32>(dtype_at(h.names + 4 * i)) == name) {
          skeleton = i + 1;
          break;
        }
      }
    }
    a.put<u16>(8, static_cast<u16>(skeleton));
    if (t > 0) {
      // The nodes' auxiliary indices + 1, kept while the meshes are walked.
      UpwardScope keep;
      auto* nodes = static_cast<u16*>(mem_up_try(&g_arena, 2 * u64{t}, alignof(u16)));
      if (nodes == nullptr) return false;
      for (u32 i = 0; i < t; ++i) {
        const u64 key = asset_key(b.get<u32>(lists + 4 * i), high);
        nodes[i] = static_cast<u16>(dtype_aux_index(scope, dtype_resolve(scope, key, kAnyType)) + 1);
      }
      const u16 first_node = h.data != nullptr ? h.value(skeleton + 1) : 0;
      u8* mesh = dtype_at(mesh_table);
      for (u32 m = 0; m < meshes; ++m, mesh += 12) {
        const u16 k = core_load<u16>(mesh);
        if (k == 0) continue;
        const u16 node = k <= t ? static_cast<u16>(nodes[k - 1] - first_node) : 0;
        std::memcpy(mesh, &node, 2);
      }
    }
    auto fill = [&](u32 list, u32 count, u32 at, u16 type, u32 bytes) {
      for (u32 i = 0; i < count; ++i) {
        const u32 ref = item_ref(scope, b.get<u64>(list + 8 * i), type, bytes);
        std::memcpy(dtype_at(at + 4 * i), &ref, 4);
      }
    };
    fill(24, na, material_table, kTypeMaterial, kMaterialBytes);
    fill(24 + 8 * na, nb, geometry_table, kTypeGeometry, kGeometryBytes);
    fill(24 + 8 * (na + nb), nc, clip_table, kTypeClip, 0);
    ++g_dtype_tally[kTypeModel].done;
    return true;
  });
}

// ---- Linking records ----

void bind18(DataTypeEntry*, AssetScope* scope, AdbHeader*, TypeTable* table) {
  dtype_each_record(table, 0, table->item_count, nullptr, true, [&](u32, const RecordRef& a, const RecordRef& b) {
    if (!a.has(0, 24) || !b.has(0, 8)) return false;
    a.put<u32>(20, item_ref(scope, b.get<u64>(0), kTypeAnimLayers));
    return true;
  });
}

void bind19(DataTypeEntry*, AssetScope* scope, AdbHeader*, TypeTable* table) {
  dtype_each_record(table, 0, table->item_count, nullptr, true, [&](u32, const RecordRef& a, const RecordRef& b) {
    const u32 n = a.has(0, 8) ? a.get<u8>(0) : 0;
    if (!a.has(0, 8 + 28 * u64{n}) || !b.has(0, 8 * u64{n})) return false;
    for (u32 i = 0; i < n; ++i) {
      RecordRef link;
      u32 ref = 0;
      if (dtype_resolve_record(scope, b.get<u64>(8 * i), kTypeLink18, &link) && link.has(0, 8)) {
        ref = item_ref(scope, link.get<u64>(0), kTypeLinked);
      }
      a.put<u32>(8 + 28 * i, ref);
    }
    return true;
  });
}

void bind24(DataTypeEntry*, AssetScope* scope, AdbHeader*, TypeTable* table) {
  dtype_each_record(table, 0, table->item_count, nullptr, true, [&](u32, const RecordRef& a, const RecordRef& b) {
    const u32 n = a.has(0, 32) ? a.get<u8>(0) : 0;
    if (!a.has(0, 32 + 20 * u64{n}) || !b.has(0, 8 * u64{n})) return false;
    for (u32 i = 0; i < n; ++i) {
      RecordRef model;
      const bool found = dtype_resolve_record(scope, b.get<u64>(8 * i), kTypeModel, &model) && model.has(0, kModelBytes);
      a.put<u32>(32 + 16 * n + 4 * i, found ? model.offset() : 0);
      // A negative radius takes the model's own sphere; without a model
      // the sphere stays as stored.
      if (found && a.get<f32>(32 + 16 * i + 12) < 0.0f) std::memcpy(a.data + 32 + 16 * i, model.data + 48, 16);
    }
    return true;
  });
}

void bind26(DataTypeEntry*, AssetScope* scope, AdbHeader*, TypeTable* table) {
  dtype_each_record(table, 0, table->item_count, nullptr, true, [&](u32, const RecordRef& a, const RecordRef& b) {
    if (!a.has(0, 12) || !b.has(0, 8)) return false;
    a.put<u32>(8, item_ref(scope, b.get<u64>(0), kTypeGlyphPages));
    return true;
  });
}

void bind30(DataTypeEntry*, AssetScope* scope, AdbHeader*, TypeTable* table) {
  dtype_each_record(table, 0, table->item_count, nullptr, true, [&](u32, const RecordRef& a, const RecordRef& b) {
    if (!a.has(0, 80) || !b.has(0, 12)) return false;
    const u8 kind = a.get<u8>(0);
    if (kind == 0) return true;
    const u32 high = b.get<u32>(0);
    a.put<u16>(2, dtype_aux_index(scope, dtype_resolve(scope, asset_key(b.get<u32>(4), high), kAnyType)));
    if (kind == 2) {
      const ItemHandle h = dtype_resolve(scope, asset_key(b.get<u32>(8), high), kAnyType);
      a.put<u32>(4, h != 0 ? asset_handle_aux(scope, h) : 0u);
    }
    return true;
  });
}

void instantiate51(DataTypeEntry*, AssetScope* scope, AdbHeader*, TypeTable* table, u32 first, u32 count,
                   const u32* skip) {
  dtype_each_record(table, first, count, skip, false, [&](u32, const RecordRef& a, const RecordRef&) {
    if (!a.has(0, 12)) return false;
    a.put<u32>(8, item_ref(scope, a.get<u64>(0), kTypeTrackData));
    return true;
  });
}

// ---- Named slots ----

// Walks the entries {u8 slot, u8 n, n u16} of [at, end): false when one
// runs past the end.
template <class F>
bool slot_entries(u32 at, u32 end, u32 count, F f) {
  for (u32 e = 0; e < count; ++e) {
    if (at + 2 > end) return false;
    const u32 size = 2 + 2 * u32{*dtype_at(at + 1)};
    if (size > end - at) return false;
    f(dtype_at(at));
    at += size;
  }
  return true;
}

// The entries of a type-22 record, checked first (visit null) and then
// visited: layout 0 its entry list, layout 1 every block of its table.
template <class F>
bool slot_table_entries(const RecordRef& a, F visit) {
  const u8 layout = a.get<u8>(16);
  if (layout == 0) {
    const u32 at = a.get<u32>(32);
    const u32 count = a.get<u16>(44);
    if (!a.in_import(at, 0)) return false;
    return slot_entries(at, a.span.end, count, visit);
  }
  if (layout != 1) return true;
  if (!a.has(0, 108)) return false;
  const u64 words = u64{a.get<u16>(94)} * a.get<u16>(92) + 1;
  const u32 table = a.get<u32>(88);
  if (!a.in_import(table, 4 * words)) return false;
  for (u64 k = 0; k < words; ++k) {
    const u32 block = core_load<u32>(dtype_at(table + static_cast<u32>(4 * k)));
    if (!a.in_import(block, 8)) return false;
    const u32 units = core_load<u16>(dtype_at(block + 4));
    if (!a.in_import(block + 8, 2 * u64{units})) return false;
    // Entries fill the block's units.
    const u32 end = block + 8 + 2 * units;
    for (u32 at = block + 8; at < end;) {
      if (at + 2 > end) return false;
      const u32 size = 2 + 2 * u32{*dtype_at(at + 1)};
      if (size > end - at) return false;
      visit(dtype_at(at));
      at += size;
    }
  }
  return true;
}

void acquire22(DataTypeEntry*, TypeTable* table, u32 first, u32 count, const u32* skip) {
  dtype_each_record(table, first, count, skip, false, [&](u32, const RecordRef& a, const RecordRef&) {
    if (!a.has(0, 48)) return false;
    const u32 names = a.get<u32>(24);
    const u32 name_count = a.get<u32>(28);
    if (!a.in_import(names, 4 * u64{name_count})) return false;
    if (!slot_table_entries(a, [](u8*) {})) return false;
    UpwardScope keep;
    u8* slots = static_cast<u8*>(mem_up_try(&g_arena, u64{name_count} + 1, 1));
    if (slots == nullptr) return false;
    u16 any = 0;
    u16 all = 0xFFFF;
    for (u32 i = 0; i < name_count; ++i) {
      slots[i] = static_cast<u8>(asset_slot_of_name(core_load<u32>(dtype_at(names + 4 * i))));
      any = static_cast<u16>(any | asset_slot_mask(slots[i]));
      all = static_cast<u16>(all & asset_slot_mask(slots[i]));
    }
    a.put<u16>(20, any);
    a.put<u16>(22, all);
    // A name index beyond the names gives slot 0.
    slot_table_entries(a, [&](u8* entry) { entry[0] = entry[0] < name_count ? slots[entry[0]] : 0; });
    return true;
  });
}

u32 entry23_size(u8 kind) { return kind == 0 ? 32 : kind == 2 ? 80 : kind == 4 ? 64 : 48; }

// The entries of a type-23 record: false when they run outside the import.
template <class F>
bool typed_entries(const RecordRef& a, F f) {
  u32 at = a.get<u32>(0);
  const u32 count = a.get<u16>(4);
  for (u32 e = 0; e < count; ++e) {
    if (!a.in_import(at, 1)) return false;
    const u32 size = entry23_size(*dtype_at(at));
    if (!a.in_import(at, size)) return false;
    f(dtype_at(at));
    at += size;
  }
  return true;
}

void instantiate23(DataTypeEntry*, AssetScope* scope, AdbHeader*, TypeTable* table, u32 first, u32 count,
                   const u32* skip) {
  dtype_each_record(table, first, count, skip, true, [&](u32, const RecordRef& a, const RecordRef& b) {
    if (!a.has(0, 12)) return false;
    u32 kind4 = 0;
    if (!typed_entries(a, [&](u8* e) { kind4 += e[0] == 4 ? 1 : 0; })) return false;
    const u32 keys = core_align_up(b.offset(), 8u) - b.offset();
    if (!b.has(keys, 8 * u64{kind4})) return false;
    u32 next = 0;
    typed_entries(a, [&](u8* e) {
      if (e[0] != 4) return;
      const u32 ref = item_ref(scope, b.get<u64>(keys + 8 * next++), kTypeSlotTable);
      std::memcpy(e + 4, &ref, 4);
    });
    return true;
  });
}

void pass23(DataTypeEntry*, AssetScope*, TypeTable* table) {
  dtype_each_record(table, 0, table->item_count, nullptr, false, [&](u32, const RecordRef& a, const RecordRef&) {
    if (!a.has(0, 12) || !typed_entries(a, [](u8*) {})) return false;
    const u32 names = a.get<u32>(8);
    typed_entries(a, [&](u8* e) {
      const i16 index = core_load<i16>(e + 2);
      u32 slot = 0;
      // A negative index, or a name outside the import, gives slot 0.
      if (index >= 0 && a.in_import(u64{names} + 4 * u64(index), 4)) {
        slot = asset_slot_of_name(core_load<u32>(dtype_at(names + 4 * static_cast<u32>(index))));
      }
      e[1] = 0;
      const u16 mask = asset_slot_mask(slot);
      std::memcpy(e + 2, &mask, 2);
    });
    return true;
  });
}

// ---- String table ----

void pass32(DataTypeEntry* entry, AssetScope*, TypeTable* table) {
  if (g_string_table_hook != nullptr) g_string_table_hook(entry, table);
}

}  // namespace

void dtype_links_store(u16 id, DataTypeEntry* e) {
  switch (id) {
    case 15: e->bind = model_bind; break;
    case 18: e->bind = bind18; break;
    case 19: e->bind = bind19; break;
    case 22: e->acquire = acquire22; break;
    case 23:
      e->instantiate = instantiate23;
      e->pass[1] = pass23;
      break;
    case 24: e->bind = bind24; break;
    case 26: e->bind = bind26; break;
    case 30: e->bind = bind30; break;
    case 32: e->pass[1] = pass32; break;
    case 51: e->instantiate = instantiate51; break;
    default: break;
  }
}
