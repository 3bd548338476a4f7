/*
 * Turns 64-bit item keys into 32-bit handles, and handles into data, tables, keys and archive
 * positions. asset_scope_init prepares an empty hash and node pool and asset_scope_add_set fills
 * them from a database; until then key lookups find nothing. Item access goes through decode,
 * which walks up to the owning scope and checks set, table and item against their counts, so a
 * handle that fits nothing gives null or 0. The named lookups follow aliases first and then search
 * by key and type id. The scans skip the hash and walk the table sets directly.
 */
#include "engine/assets/handles.h"

#include <cstring>

#include "engine/assets/adb.h"
#include "engine/assets/wad.h"

AssetScope g_level_scope = {};

namespace {

// Ids compared with TypeTable::type_id. An item of type 44 or 40 begins with the 8-byte key of a
// type 15 or 23 item, which linked() follows.
constexpr u32 kTypeModelLink = 44;
constexpr u32 kTypeModel = 15;
constexpr u32 kTypeShapeLink = 40;
constexpr u32 kTypeShape = 23;
constexpr u32 kTypeEffect = 24;
constexpr u32 kTypeNamedTable = 5;
// Low halves of keys whose high half is taken from the caller's key.
constexpr u32 kShapeLinkKeyLow = 0x2e973df6u;
constexpr u32 kEffectKeyLow = 0xfa9a1e49u;
constexpr u32 kNamedTableKeyLow = 0x0a8465d2u;

// Borrows pointers into the scope's sets; filled only when decode returns true.
struct Decoded {
  const AssetScope* scope;  // the scope that owns the item
  AdbHeader* blob;
  TypeTable* table;
  u32 table_index;
  u32 item;
  u32 set;
};

// Climbs one parent per level of difference: a handle of depth 1 seen from a scope of depth 2
// takes one step. The final depth test gives null for a handle deeper than the scope.
const AssetScope* owner_scope(const AssetScope* scope, u32 depth) {
  const AssetScope* s = scope;
  for (u32 d = scope->depth; s != nullptr && d > depth; --d) s = s->parent;
  return s != nullptr && s->depth == depth ? s : nullptr;
}

TypeTable* tables_of(const AdbHeader* blob) {
  return blob != nullptr ? blob->tables.get(blob->table_count) : nullptr;
}

// Checks each field before the next one relies on it, and writes *out only on success. For example
// 0x02030005 is depth 1, set 0, table 2 (stored as 3), item 5.
bool decode(const AssetScope* scope, ItemHandle h, Decoded* out) {
  if (scope == nullptr || h == 0 || (h >> 27) != 0) return false;
  const AssetScope* s = owner_scope(scope, asset_handle_depth(h));
  const u32 set = asset_handle_set(h);
  if (s == nullptr || set >= s->set_count) return false;
  AdbHeader* blob = s->sets[set];
  TypeTable* tables = tables_of(blob);
  const u32 t = asset_handle_table_index(h);
  // A table field of 0 has wrapped to 0xFFFFFFFF in asset_handle_table_index, so this bound
  // rejects it too.
  if (tables == nullptr || t >= blob->table_count) return false;
  TypeTable* table = &tables[t];
  const u32 item = asset_handle_item_index(h);
  if (item >= table->item_count) return false;
  *out = Decoded{s, blob, table, t, item, set};
  return true;
}

// Whether a per-item column's entry for the item is an address: only when
// the item's import resolved to data that was preloaded. Otherwise it still
// counts from the start of the imported data in the archive.
bool per_item_resident(const AdbHeader* blob, const TypeColumn& c, u32 item) {
  // The column's import field is here the arena offset of a u16 array, one import index per item.
  const u16* index = ArenaRef<u16>{c.import}.get(u64{item} + 1);
  const AdbImport* imports = blob->imports.get(blob->import_count);
  if (index == nullptr || imports == nullptr || index[item] >= blob->import_count) return false;
  const AdbImport& imp = imports[index[item]];
  // An import without a node has no data to point to, and one whose entry is not preloaded still
  // has plain offsets here, not addresses.
  return imp.node_index() != kAdbImportUnresolved && (imp.entry_flags() & kWadEntryNotPreloaded) == 0;
}

// The item's data through a column, or null when it is not in memory: a
// strided or one-import column holds addresses once its import's data is
// resident (the resolved flag), a per-item column item by item.
u8* column_data(const AdbHeader* blob, const TypeTable* table, u32 item, u32 column) {
  if (column >= table->column_count) return nullptr;
  const TypeColumn* cols = table->columns.get(table->column_count);
  if (cols == nullptr) return nullptr;
  const TypeColumn& c = cols[column];
  if (c.flags & kColumnOneImport) {
    if (!(c.flags & kColumnResolved)) return nullptr;
  } else if (!per_item_resident(blob, c, item)) {
    return nullptr;
  }
  if (c.flags & kColumnStrided) {
    // Worked in 64 bits so that item times stride cannot wrap into a valid-looking offset. With
    // first 0x1000, stride 32 and item 3 the data is at 0x1060.
    const u64 offset = u64{c.first} + u64{item} * c.stride;
    if (offset > 0xFFFFFFFFu) return nullptr;
    return ArenaRef<u8>{static_cast<u32>(offset)}.get();
  }
  // Without a stride there are two hops: first locates an array of u32 offsets, and the item's
  // entry there locates the data.
  const u32* offsets = ArenaRef<u32>{c.first}.get(u64{item} + 1);
  return offsets != nullptr ? ArenaRef<u8>{offsets[item]}.get() : nullptr;
}

// Keys are stored as low, high pairs of u32, so item 3 reads words 6 and 7. Gives 0 when the key
// array is not available.
u64 item_key(const TypeTable* table, u32 item) {
  const u32* keys = table->keys.get(u64{table->item_count} * 2);
  return keys != nullptr ? asset_key(keys[2 * item], keys[2 * item + 1]) : 0;
}

// Bounds of range r of a table: false when it has no range table.
bool range_of(const TypeTable* table, u32 r, u32* lo, u32* hi) {
  if (table->ranges.none()) return false;
  const u16* ranges = table->ranges.get(u64{r} + 2);
  if (ranges == nullptr) return false;
  *lo = ranges[r];
  *hi = ranges[r + 1];
  // Only the upper bound is clipped, so lo may end up above hi; callers compare the two before
  // subtracting.
  if (*hi > table->item_count) *hi = table->item_count;
  return true;
}

// Reads a key from the start of an item's data. memcpy puts no alignment demand on data, but the
// caller must have made sure that 8 bytes are there.
u64 first_eight_bytes(const u8* data) {
  u32 words[2];
  std::memcpy(words, data, 8);
  return asset_key(words[0], words[1]);
}

u32 handle_base(u32 depth, u32 set) { return (depth * 2 + set) << 24; }

}  // namespace

// ---- Decoding -----------------------------------------------------------------------------

u8* asset_handle_item(ItemHandle handle, u32 column, const AssetScope* scope) {
  Decoded d;
  return decode(scope, handle, &d) ? column_data(d.blob, d.table, d.item, column) : nullptr;
}

void asset_handle_item_table(ItemHandle handle, const AssetScope* scope, u8** first, u8** second) {
  *first = asset_handle_item(handle, 0, scope);
  *second = asset_handle_item(handle, 1, scope);
}

AdbHeader* asset_handle_table(ItemHandle handle, const AssetScope* scope, TypeTable** table) {
  Decoded d;
  if (!decode(scope, handle, &d)) {
    *table = nullptr;
    return nullptr;
  }
  *table = d.table;
  return d.blob;
}

TypeTable* asset_handle_type_table(const AssetScope* scope, ItemHandle handle) {
  Decoded d;
  return decode(scope, handle, &d) ? d.table : nullptr;
}

// 0 can mean a bad handle, a table without the aux array or a stored 0; the caller cannot tell
// them apart.
u16 asset_handle_aux(const AssetScope* scope, ItemHandle handle) {
  Decoded d;
  if (!decode(scope, handle, &d) || d.table->aux.none()) return 0;
  const u16* aux = d.table->aux.get(d.table->item_count);
  return aux != nullptr ? aux[d.item] : 0;
}

// Reads the key from the table, not the hash, so it also works for an item that a later equal key
// shadows.
u64 asset_handle_key(const AssetScope* scope, ItemHandle handle) {
  Decoded d;
  return decode(scope, handle, &d) ? item_key(d.table, d.item) : 0;
}

// ---- Hash -----------------------------------------------------------------------------------

void asset_scope_init(AssetScope* scope, AssetHashNode** buckets, AssetHashNode* nodes, u32 node_count,
                      u32 bucket_count) {
  scope->parent = nullptr;
  scope->sets[0] = scope->sets[1] = nullptr;
  scope->set_count = 0;
  scope->depth = 1;
  scope->locator = asset_stream_locate;
  // For a non-zero x, x & (x - 1) is 0 only for a power of two (8 & 7 is 0, 6 & 5 is 4), which the
  // mask needs to reach every bucket. Otherwise the hash stays without buckets and finds nothing.
  const bool usable = buckets != nullptr && bucket_count != 0 && (bucket_count & (bucket_count - 1)) == 0;
  scope->hash_header = AssetHash{usable ? buckets : nullptr, usable ? bucket_count - 1 : 0};
  // Points into the scope itself, so a plain copy of an AssetScope would still use the original's
  // hash header.
  scope->hash = &scope->hash_header;
  if (usable) std::memset(buckets, 0, sizeof(AssetHashNode*) * bucket_count);
  scope->pool.capacity = nodes != nullptr ? node_count : 0;
  scope->pool.nodes = nodes;
  for (u32 i = 0; i < scope->pool.capacity; ++i) nodes[i].next = i + 1 < node_count ? &nodes[i + 1] : nullptr;
  scope->pool.free_head = scope->pool.capacity != 0 ? nodes : nullptr;
}

// The set is counted in before its items are hashed. When the nodes run out it stays in place, and
// the items hashed up to then remain findable.
bool asset_scope_add_set(AdbHeader* blob, AssetScope* scope) {
  if (scope->set_count >= 2 || blob == nullptr) return false;
  const u32 set = scope->set_count;
  scope->sets[set] = blob;
  scope->set_count = static_cast<u8>(set + 1);
  TypeTable* tables = tables_of(blob);
  // With nothing to hash or no buckets to hash into, only a database without tables counts as a
  // success.
  if (tables == nullptr || scope->hash->buckets == nullptr) return blob->table_count == 0;
  // A handle holds 255 tables of 65536 items; anything beyond cannot be addressed.
  const u32 table_count = blob->table_count < 255 ? blob->table_count : 255;
  for (u32 i = 0; i < table_count; ++i) {
    const TypeTable& t = tables[i];
    const u32* keys = t.keys.get(u64{t.item_count} * 2);
    if (keys == nullptr) continue;
    const u32 items = t.item_count < 0x10000 ? t.item_count : 0x10000;
    for (u32 j = 0; j < items; ++j) {
      AssetHashNode* node = scope->pool.free_head;
      if (node == nullptr) return false;
      scope->pool.free_head = node->next;
      node->handle = asset_handle_make(scope->depth, set, i, j);
      // The key halves are XORed and masked: with 8 buckets, halves 0x15 and 0x06 give 0x13 and so
      // bucket 3.
      AssetHashNode** bucket = &scope->hash->buckets[(keys[2 * j] ^ keys[2 * j + 1]) & scope->hash->mask];
      node->next = *bucket;
      *bucket = node;
    }
  }
  return true;
}

// Different keys can share a bucket, so each node's handle is decoded and its stored key compared
// in full. The step count ends the walk even if a chain loops.
AssetHashNode* asset_hash_find(u64 key, const AssetHash* hash, const AssetScope* scope) {
  if (hash == nullptr || hash->buckets == nullptr) return nullptr;
  const u32 lo = asset_key_low(key);
  const u32 hi = asset_key_high(key);
  u32 steps = 0;
  for (AssetHashNode* n = hash->buckets[(lo ^ hi) & hash->mask]; n != nullptr && steps <= scope->pool.capacity;
       n = n->next, ++steps) {
    Decoded d;
    if (decode(scope, n->handle, &d) && item_key(d.table, d.item) == key) return n;
  }
  return nullptr;
}

// Only the front match for the key is considered: if an item of another type shadows the wanted
// one under the same key, the answer is 0.
ItemHandle asset_find_handle(const AssetScope* scope, u32 key_low, u32 key_high, u32 type_id) {
  const AssetHashNode* n = asset_hash_find(asset_key(key_low, key_high), scope->hash, scope);
  if (n == nullptr || n->handle == 0) return 0;
  const TypeTable* t = asset_handle_type_table(scope, n->handle);
  return t != nullptr && t->type_id == type_id ? n->handle : 0;
}

u64 asset_resolve_alias(u64 key, const AssetScope* scope) {
  // Each pass follows one alias. If A is an alias to B and B is an ordinary item, the first pass
  // moves to B and the second returns it.
  for (u32 steps = 0; steps <= scope->pool.capacity; ++steps) {
    const AssetHashNode* n = asset_hash_find(key, scope->hash, scope);
    if (n == nullptr) return key;
    Decoded d;
    if (!decode(scope, n->handle, &d) || d.table->name_hash != kAliasTypeHash) return key;
    const u8* target = column_data(d.blob, d.table, d.item, 0);
    // An alias whose data is not in memory ends the chain at the alias's own key.
    if (target == nullptr || ArenaRef<u32>::of(reinterpret_cast<const u32*>(target)).get(2) == nullptr) return key;
    key = first_eight_bytes(target);
  }
  return key;
}

bool asset_item_in_streamed_file(const AssetScope* scope, u64 key) {
  const AssetHashNode* n = asset_hash_find(key, scope->hash, scope);
  Decoded d;
  if (n == nullptr || !decode(scope, n->handle, &d)) return false;
  const TypeColumn* cols = d.table->columns.get(d.table->column_count);
  const AdbImport* imports = d.blob->imports.get(d.blob->import_count);
  if (cols == nullptr || imports == nullptr) return false;
  for (u32 c = 0; c < d.table->column_count; ++c) {
    // For a one-import column this is the import index itself; otherwise it is the offset of a
    // per-item index array, and the item's entry replaces it below.
    u32 import = cols[c].import;
    if (!(cols[c].flags & kColumnOneImport)) {
      const u16* index = ArenaRef<u16>{cols[c].import}.get(u64{d.item} + 1);
      if (index == nullptr) continue;
      import = index[d.item];
    }
    if (import < d.blob->import_count && (imports[import].entry_flags() & kWadEntryStreamable) != 0) return true;
  }
  return false;
}

// ---- Named lookups -------------------------------------------------------------------------------

namespace {

// Takes two lookups: the link item under key, then the item whose key fills the link's first 8
// bytes. Gives 0 when either is absent or of another type, or when the link's data is not in
// memory.
ItemHandle linked(u64 key, u32 link_type, u32 target_type) {
  const AssetScope* s = &g_level_scope;
  const ItemHandle link = asset_find_handle(s, asset_key_low(key), asset_key_high(key), link_type);
  if (link == 0) return 0;
  const u8* data = asset_handle_item(link, 0, s);
  if (data == nullptr || ArenaRef<u8>::of(data).get(8) == nullptr) return 0;
  const u64 target = first_eight_bytes(data);
  return asset_find_handle(s, asset_key_low(target), asset_key_high(target), target_type);
}

}  // namespace

ItemHandle asset_find_linked_type15(u64 key) {
  return linked(asset_resolve_alias(key, &g_level_scope), kTypeModelLink, kTypeModel);
}

// Keeps only the high half of the resolved key and puts the fixed low half beside it. Resolving
// comes first because an alias can change the high half.
ItemHandle asset_find_linked_type23(u64 key) {
  const u64 resolved = asset_resolve_alias(key, &g_level_scope);
  return linked(asset_key(kShapeLinkKeyLow, asset_key_high(resolved)), kTypeShapeLink, kTypeShape);
}

// There is no link item here: the combined key names the item directly.
u8* asset_find_type24_item(u64 key) {
  const u64 resolved = asset_resolve_alias(key, &g_level_scope);
  const ItemHandle h = asset_find_handle(&g_level_scope, kEffectKeyLow, asset_key_high(resolved), kTypeEffect);
  return h != 0 ? asset_handle_item(h, 0, &g_level_scope) : nullptr;
}

// Goes from the item through its table's named_index to the blob's named entry. *base receives
// only the depth and set bits of the handle, so 0x02030005 gives 0x02000000; it is not written
// when no entry is found.
u8* asset_find_named_table(const AssetScope* scope, u32 key_high, u32* base) {
  const u64 key = asset_resolve_alias(asset_key(kNamedTableKeyLow, key_high), scope);
  const ItemHandle h = asset_find_handle(scope, asset_key_low(key), asset_key_high(key), kTypeNamedTable);
  Decoded d;
  if (h == 0 || !decode(scope, h, &d) || d.table->named_index.none()) return nullptr;
  const u16* index = d.table->named_index.get(d.table->item_count);
  const AdbNamedEntry* entries = d.blob->named.get(d.blob->named_count);
  if (index == nullptr || entries == nullptr || index[d.item] >= d.blob->named_count) return nullptr;
  *base = h & 0x07000000u;
  return entries[index[d.item]].data.get();
}

// ---- Scans -------------------------------------------------------------------------------------------

u32 asset_scope_find_key(const AssetScope* scope, u32* base, u32 name_hash) {
  // The nearest scope is searched first, then its parents. A miss also returns 0 but leaves *base
  // untouched, so the result alone does not tell entry 0 from no entry.
  for (const AssetScope* s = scope; s != nullptr; s = s->parent) {
    for (u32 set = 0; set < s->set_count; ++set) {
      const AdbHeader* blob = s->sets[set];
      const AdbNamedEntry* entries = blob->named.get(blob->named_count);
      if (entries == nullptr) continue;
      for (u32 i = 0; i < blob->named_count; ++i) {
        if (entries[i].name_hash == name_hash) {
          *base = handle_base(s->depth, set);
          return i;
        }
      }
    }
  }
  return 0;
}

// Gives the size of the first table of the type, nearest scope first, not a total over tables.
// *first names its item 0, and adding i to it names item i. An empty table still ends the search.
u32 asset_scope_count_items(const AssetScope* scope, ItemHandle* first, u32 type_id) {
  for (const AssetScope* s = scope; s != nullptr; s = s->parent) {
    for (u32 set = 0; set < s->set_count; ++set) {
      const AdbHeader* blob = s->sets[set];
      const TypeTable* tables = tables_of(blob);
      if (tables == nullptr) continue;
      for (u32 i = 0; i < blob->table_count && i < 255; ++i) {
        if (tables[i].type_id != type_id) continue;
        *first = asset_handle_make(s->depth, set, i, 0);
        return tables[i].item_count;
      }
    }
  }
  return 0;
}

// Looks only in the set the handle belongs to; the handle's own table and item are ignored. With
// range bounds 4 and 9, *first names item 4 and the result is 5.
u32 asset_scope_find_name(const AssetScope* scope, u32 type_id, ItemHandle handle, ItemHandle* first, u32 range) {
  const AssetScope* s = owner_scope(scope, asset_handle_depth(handle));
  const u32 set = asset_handle_set(handle);
  if (s == nullptr || set >= s->set_count) return 0;
  const AdbHeader* blob = s->sets[set];
  const TypeTable* tables = tables_of(blob);
  if (tables == nullptr) return 0;
  for (u32 i = 0; i < blob->table_count && i < 255; ++i) {
    if (tables[i].type_id != type_id) continue;
    u32 lo, hi;
    if (!range_of(&tables[i], range, &lo, &hi) || hi <= lo) return 0;
    *first = asset_handle_make(s->depth, set, i, lo);
    return hi - lo;
  }
  return 0;
}

// Adds up one range's size over the tables of the handle's set, whatever their type; a table
// without ranges adds nothing.
u32 asset_scope_sum_counts(ItemHandle handle, const AssetScope* scope, u32 range) {
  const AssetScope* s = owner_scope(scope, asset_handle_depth(handle));
  const u32 set = asset_handle_set(handle);
  if (s == nullptr || set >= s->set_count) return 0;
  const AdbHeader* blob = s->sets[set];
  const TypeTable* tables = tables_of(blob);
  u32 sum = 0;
  for (u32 i = 0; tables != nullptr && i < blob->table_count; ++i) {
    u32 lo, hi;
    if (range_of(&tables[i], range, &lo, &hi) && hi > lo) sum += hi - lo;
  }
  return sum;
}

// The caller provides the room in output: the asset_scope_sum_counts result for the same handle
// and range is enough. Handles come out in table order, then item order.
u32 asset_scope_list_tables(const AssetScope* scope, ItemHandle* output, ItemHandle handle, u32 range) {
  const AssetScope* s = owner_scope(scope, asset_handle_depth(handle));
  const u32 set = asset_handle_set(handle);
  if (s == nullptr || set >= s->set_count) return 0;
  const AdbHeader* blob = s->sets[set];
  const TypeTable* tables = tables_of(blob);
  u32 n = 0;
  for (u32 i = 0; tables != nullptr && i < blob->table_count && i < 255; ++i) {
    u32 lo, hi;
    if (!range_of(&tables[i], range, &lo, &hi)) continue;
    for (u32 j = lo; j < hi; ++j) output[n++] = asset_handle_make(s->depth, set, i, j);
  }
  return n;
}

// Needs the column description but not the data in memory. It first finds the item's offset,
// length and import by column kind, then the import's place in the archive. The outputs are
// written only when a path is returned.
const char* asset_stream_locate(u32* offset_out, i32* length_out, const AssetScope* scope, ItemHandle handle,
                                u32 column) {
  Decoded d;
  if (!decode(scope, handle, &d) || column >= d.table->column_count) return nullptr;
  const TypeColumn* cols = d.table->columns.get(d.table->column_count);
  if (cols == nullptr) return nullptr;
  const TypeColumn& c = cols[column];
  u64 offset;
  i64 length;
  u32 import;
  if (c.flags & kColumnStrided) {
    offset = u64{c.first} + u64{d.item} * c.stride;
    length = c.stride;
    import = c.import;
  } else if (c.flags & kColumnOneImport) {
    // The length is the distance to the next item's offset, so one entry past the item is needed:
    // offsets 100 and 160 give 60.
    const u32* offsets = ArenaRef<u32>{c.first}.get(u64{d.item} + 2);
    if (offsets == nullptr) return nullptr;
    offset = offsets[d.item];
    length = static_cast<i64>(offsets[d.item + 1]) - offsets[d.item];
    import = c.import;
  } else {
    const u32* offsets = ArenaRef<u32>{c.first}.get(u64{d.item} + 1);
    const u16* imports = ArenaRef<u16>{c.import}.get(u64{d.item} + 1);
    if (offsets == nullptr || imports == nullptr) return nullptr;
    offset = offsets[d.item];
    // Neighbouring items may come from different imports here, so the next offset says nothing
    // about this item's length.
    length = -1;
    import = imports[d.item];
  }
  const AdbImport* imports = d.blob->imports.get(d.blob->import_count);
  if (imports == nullptr || import >= d.blob->import_count) return nullptr;
  const AdbImport& imp = imports[import];
  if (!(imp.entry_flags() & kWadEntryStreamable)) return nullptr;
  // The item's offset counts from its imported node's data, which begins
  // that node's data offset into the entry.
  const WadFileEntry* files = wad_files(&g_wad);
  const WadNode* nodes = wad_nodes(&g_wad);
  if (files == nullptr || nodes == nullptr || imp.entry_index() >= static_cast<u32>(g_wad.header->file_count) ||
      imp.node_index() >= g_wad.header->node_count) {
    return nullptr;
  }
  // Adds the entry's place in the archive, the node's place in the entry and the item's place in
  // the node, in 64 bits so that the range test below sees any overflow.
  const u64 at = u64{files[imp.entry_index()].data_offset} + nodes[imp.node_index()].data + offset;
  if (at > 0xFFFFFFFFu) return nullptr;
  *offset_out = static_cast<u32>(at);
  *length_out = static_cast<i32>(length);
  return g_wad.path;
}

// ---- Other lookups ----------------------------------------------------------------------------------------

void* asset_name_bucket_find(u64 key, NameBucketLink* buckets) {
  const u32 lo = asset_key_low(key);
  const u32 hi = asset_key_high(key);
  // Only the low half picks the bucket, so the loop compares both halves. A low half of 0x00030005
  // gives 5 ^ 3, hence bucket 6.
  NameBucketLink* head = &buckets[asset_name_bucket(lo)];
  // Coming back to the head ends the circular list; the null test also ends the walk for a
  // zero-filled head.
  for (NameBucketLink* n = head->next; n != head && n != nullptr; n = n->next) {
    if (n->key_low == lo && n->key_high == hi) return reinterpret_cast<u8*>(n) - sizeof(void*);
  }
  return nullptr;
}

// Compares instead of narrowing to int, which would turn 0x100000000 into 0.
int asset_sign_i64(i64 value) { return value > 0 ? 1 : (value < 0 ? -1 : 0); }
