#include "engine/assets/dtype.h"

#include <cstring>

#include "engine/assets/adb.h"
#include "engine/core/arena.h"
#include "engine/core/sort.h"
#include "platform/common/calllog.h"

DataTypeRegistry g_dtype_registry = {};
DataTypeIndex g_dtype_index = {};

void dtype_entry_clear(DataTypeEntry* entry) {
  const u16 reserved = entry->reserved2;
  const DtypeInitHook init = entry->init;
  *entry = DataTypeEntry{};
  entry->reserved2 = reserved;
  entry->init = init;
}

// Every type has at most one parent, so the child lists hold at most one
// entry per type; a type appears in the leaf list of each of its ancestors,
// at most once per type in each.
u64 dtype_registry_arena_bytes() {
  return sizeof(u16) * (u64{kTypeCount} + 1) + sizeof(u16) * (u64{kTypeCount} * kTypeCount + 1) + 2 * (alignof(u16) - 1);
}

void dtype_registry_build() {
  plat::calllog_record("dtype_registry_build");
  DataTypeRegistry& r = g_dtype_registry;
  r.first = 0;
  r.count = kTypeCount;
  for (DataTypeEntry& e : r.entries) dtype_entry_clear(&e);
  dtype_fill_core(r.entries);
  dtype_fill_render(r.entries);
  dtype_fill_links(r.entries);
  dtype_fill_camera(r.entries);
  dtype_fill_scene(r.entries);
  for (DataTypeEntry& e : r.entries) {
    if (e.init != nullptr) e.init(&e);
  }

  // Child lists, ascending: count, carve, then append in id order.
  u32 children = 0;
  for (const DataTypeEntry& e : r.entries) {
    if (e.parent != 0) ++r.entries[e.parent].child_count;
  }
  for (const DataTypeEntry& e : r.entries) children += e.child_count;
  u16* slice = static_cast<u16*>(mem_up_take(&g_arena, sizeof(u16) * (children + 1), alignof(u16)));
  for (DataTypeEntry& e : r.entries) {
    if (e.child_count == 0) continue;
    e.children = slice;
    slice += e.child_count;
    e.child_count = 0;
  }
  for (u32 id = 0; id < kTypeCount; ++id) {
    const u16 p = r.entries[id].parent;
    if (p != 0) r.entries[p].children[r.entries[p].child_count++] = static_cast<u16>(id);
  }

  // Leaf lists. Every child has a higher id than its parent, so a walk from
  // the last id completes a type's list before its parent reads it. The
  // lists are built back to front and reversed at the end; a copied block
  // is reversed inside a reversed list and so comes out in order.
  u32 leaves = 0;
  for (u32 id = kTypeCount; id-- > 0;) {
    const DataTypeEntry& e = r.entries[id];
    if (e.parent == 0) continue;
    const u32 add = e.leaf_count > 0 ? e.leaf_count : 1;
    r.entries[e.parent].leaf_count = static_cast<u8>(r.entries[e.parent].leaf_count + add);
    leaves += add;
  }
  slice = static_cast<u16*>(mem_up_take(&g_arena, sizeof(u16) * (leaves + 1), alignof(u16)));
  for (DataTypeEntry& e : r.entries) {
    if (e.leaf_count == 0) continue;
    e.leaves = slice;
    slice += e.leaf_count;
    e.leaf_count = 0;
  }
  for (u32 id = kTypeCount; id-- > 0;) {
    const DataTypeEntry& e = r.entries[id];
    if (e.parent == 0) continue;
    DataTypeEntry& p = r.entries[e.parent];
    if (e.leaf_count != 0) {
      std::memcpy(p.leaves + p.leaf_count, e.leaves, sizeof(u16) * e.leaf_count);
      p.leaf_count = static_cast<u8>(p.leaf_count + e.leaf_count);
    } else {
      p.leaves[p.leaf_count++] = static_cast<u16>(id);
    }
  }
  for (DataTypeEntry& e : r.entries) {
    for (u32 i = 0, j = e.leaf_count; i + 1 < j; ++i, --j) {
      const u16 t = e.leaves[i];
      e.leaves[i] = e.leaves[j - 1];
      e.leaves[j - 1] = t;
    }
  }

  // The name index, sorted by hash as unsigned.
  DataTypeIndex& x = g_dtype_index;
  x.count = 0;
  x.capacity = kTypeCount;
  for (u32 id = 0; id < kTypeCount; ++id) {
    if (r.entries[id].name_hash == 0) continue;
    x.pairs[x.count++] = TextHashPair{r.entries[id].name_hash, static_cast<u16>(id), 0};
  }
  sort_u32_link(x.pairs + x.count, x.pairs, sizeof(TextHashPair), 0);
}

u16 dtype_find(u32 name_hash) {
  const TextHashPair* end = g_dtype_index.pairs + g_dtype_index.count;
  const TextHashPair* p = text_string_find(g_dtype_index.pairs, end, name_hash);
  return p != end ? p->value : 0;
}

DataTypeEntry* dtype_entry(u32 type_id) {
  const u32 i = type_id - g_dtype_registry.first;
  return i < g_dtype_registry.count ? &g_dtype_registry.entries[i] : nullptr;
}

// ---- Reference closure ---------------------------------------------------------------------

namespace {

// Working words: handle << 2, bit 0 leave out, bit 1 visited.
constexpr u32 kLeaveOut = 1;
constexpr u32 kVisited = 2;

// Whether any column of the item's table takes the item's data from a
// streamed archive entry.
bool item_streamed(const AssetScope* scope, ItemHandle h) {
  TypeTable* table = nullptr;
  const AdbHeader* blob = asset_handle_table(h, scope, &table);
  if (blob == nullptr) return false;
  const TypeColumn* cols = table->columns.get(table->column_count);
  const AdbImport* imports = blob->imports.get(blob->import_count);
  if (cols == nullptr || imports == nullptr) return false;
  const u32 item = asset_handle_item_index(h);
  for (u32 c = 0; c < table->column_count; ++c) {
    u32 import = cols[c].import;
    if (!(cols[c].flags & kColumnOneImport)) {
      const u16* per_item = ArenaRef<u16>{cols[c].import}.get(u64{item} + 1);
      if (per_item == nullptr) continue;
      import = per_item[item];
    }
    if (import < blob->import_count && (imports[import].entry_flags() & kWadEntryStreamable)) return true;
  }
  return false;
}

// Appends the handles of the keys that one count/pack pair lists for the
// items; false when the arena cannot hold the work.
bool append_keys(DtypeKeyCount count_fn, DtypeKeyPack pack_fn, TypeTable* table, const u16* items, u32 m,
                 bool* appended) {
  if (count_fn == nullptr || pack_fn == nullptr) return true;
  const u32 k = count_fn(table, items, m);
  if (k == 0) return true;
  ScratchScope scratch;
  u64* keys = static_cast<u64*>(mem_scratch_try(&g_arena, sizeof(u64) * k, 8));
  u32* offsets = static_cast<u32*>(mem_scratch_try(&g_arena, sizeof(u32) * (u64{m} + 1), 4));
  if (keys == nullptr || offsets == nullptr) return false;
  u32 total = pack_fn(keys, offsets, k, table, items, m);
  if (total > k) total = k;
  const AssetScope* scope = &g_level_scope;
  for (u32 i = 0; i < total; ++i) {
    const AssetHashNode* node = asset_hash_find(keys[i], scope->hash, scope);
    if (node == nullptr || node->handle == 0) continue;  // a key of nothing is dropped
    u32* w = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32), alignof(u32)));
    if (w == nullptr) return false;
    *w = node->handle << 2 | (item_streamed(scope, node->handle) ? kLeaveOut : 0u);
    *appended = true;
  }
  return true;
}

}  // namespace

ItemHandle* dtype_gather_by_type(u32 n, const ItemHandle* handles, u32* out_count) {
  *out_count = 0;
  u8* const mark = mem_up_mark(&g_arena);
  u32* words = static_cast<u32*>(mem_up_try(&g_arena, sizeof(u32) * (u64{n} + 1), alignof(u32)));
  if (words == nullptr) return nullptr;
  for (u32 i = 0; i < n; ++i) words[i] = handles[i] << 2;
  u32 len = n;
  bool failed = false;
  for (;;) {
    sort_u32_tables(words + len, words, sizeof(u32), 0);
    u32 merged = 0;
    for (u32 i = 0; i < len; ++i) {
      if (merged > 0 && (words[merged - 1] >> 2) == (words[i] >> 2)) {
        words[merged - 1] |= words[i] & 3;
      } else {
        words[merged++] = words[i];
      }
    }
    len = merged;
    mem_up_restore(&g_arena, reinterpret_cast<u8*>(words + len));

    bool appended = false;
    ScratchScope scratch;
    u16* items = static_cast<u16*>(mem_scratch_try(&g_arena, sizeof(u16) * (u64{len} + 1), alignof(u16)));
    if (items == nullptr) {
      failed = true;
      break;
    }
    for (u32 i = 0; i < len && !failed;) {
      // A run: the words whose handles name the same table (bits 16-26).
      const u32 table_bits = (words[i] >> 2) & 0x07FF0000u;
      u32 j = i;
      u32 m = 0;
      for (; j < len && ((words[j] >> 2) & 0x07FF0000u) == table_bits; ++j) {
        if (words[j] & kVisited) continue;
        words[j] |= kVisited;
        items[m++] = static_cast<u16>((words[j] >> 2) & 0xFFFF);
      }
      const ItemHandle first = words[i] >> 2;
      i = j;
      if (m == 0) continue;
      TypeTable* table = asset_handle_type_table(&g_level_scope, first);
      if (table == nullptr) continue;
      const DataTypeEntry* e = dtype_entry(table->type_id);
      if (e == nullptr) continue;
      failed = !append_keys(e->reference_count, e->reference_pack, table, items, m, &appended) ||
               !append_keys(e->dependency_count, e->dependency_pack, table, items, m, &appended);
    }
    if (failed || !appended) break;
    len = static_cast<u32>(reinterpret_cast<u32*>(mem_up_mark(&g_arena)) - words);
  }
  if (failed) {
    mem_up_restore(&g_arena, mark);
    return nullptr;
  }

  u32 kept = 0;
  for (u32 i = 0; i < len; ++i) {
    if (!(words[i] & kLeaveOut)) words[kept++] = words[i] >> 2;
  }
  *out_count = kept;
  if (kept == 0) {
    mem_up_restore(&g_arena, mark);
    return nullptr;
  }
  mem_up_restore(&g_arena, reinterpret_cast<u8*>(words + kept));
  return words;
}
