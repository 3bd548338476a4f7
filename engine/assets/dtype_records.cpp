/*
 * Finds the bytes of one item in one column and bounds them by the data they came from, so that
 * callbacks can check offsets before using them. A table and column are decoded into a view, and
 * the view turns an item index into a record; lookups by key or handle end in the same path after
 * checking type, database and refusal. Tables are recognised by their address inside the loaded
 * database's table array, which also gives the index of their refusal bits. The results depend on
 * the global database header, import spans and refusal bits, so those must be set up before
 * records are asked for.
 */
#include "engine/assets/dtype_records.h"

#include <cstdio>
#include <cstring>

#include "engine/assets/level.h"
#include "engine/assets/stream.h"

DtypeTally g_dtype_tally[kTypeCount] = {};
StringTableHook g_string_table_hook = nullptr;

namespace {

// An end of 0 stands for an import without resident data; callers test for it before using the
// span.
ArenaSpan import_span(u32 import) {
  const AdbHeader* db = g_level_database;
  if (db == nullptr || g_adb_import_spans == nullptr || import >= db->import_count) return ArenaSpan{0, 0};
  return g_adb_import_spans[import];
}

TypeTable* tables_of_level() {
  const AdbHeader* db = g_level_database;
  return db != nullptr ? db->tables.get(db->table_count) : nullptr;
}

}  // namespace

// ---- Columns --------------------------------------------------------------------------------------

ColumnView dtype_column_view(const TypeTable* table, u32 column) {
  ColumnView v;
  if (table == nullptr || column >= table->column_count) return v;
  const TypeColumn* cols = table->columns.get(table->column_count);
  if (cols == nullptr) return v;
  const TypeColumn& c = cols[column];
  v.column = &c;
  v.item_count = table->item_count;
  const u32 n = table->item_count;
  const TypeTable* level = tables_of_level();
  // Arrival bits are fetched by type id, so the table must be the very one the type map names, or
  // another table's bits would be applied to its items. Strided columns have no per-item word to
  // hold an arrived address.
  if (column == 0 && !(c.flags & kColumnStrided) && level != nullptr && table->type_id < kTypeCount &&
      g_type_table_map != nullptr && g_type_table_map[table->type_id] < g_level_database->table_count &&
      &level[g_type_table_map[table->type_id]] == table) {
    v.arrived = asset_stream_arrived_bits(table->type_id);
    if (v.arrived != nullptr) {
      // Taken before the resolved check below, so arrived items stay reachable while the column
      // itself is unresolved.
      v.words = ArenaRef<u32>{c.first}.get(u64{n} + ((c.flags & kColumnOneImport) ? 1 : 0));
    }
  }
  if (c.flags & kColumnOneImport) {
    v.one_import = true;
    v.strided = (c.flags & kColumnStrided) != 0;
    // Only a resolved column holds addresses.
    if (!(c.flags & kColumnResolved)) return v;
    v.one_span = import_span(c.import);
    // The extra word closes the last item: offsets 100, 140, 200 describe two items of 40 and 60
    // bytes.
    if (!v.strided) v.offsets = ArenaRef<u32>{c.first}.get(u64{n} + 1);
    return v;
  }
  v.offsets = ArenaRef<u32>{c.first}.get(n);
  // In this layout the import field locates an array with one import index per item, instead of
  // being an index itself.
  v.imports = ArenaRef<u16>{c.import}.get(n);
  return v;
}

bool ColumnView::record(u32 item, RecordRef* out) const {
  *out = RecordRef{};
  if (column == nullptr || item >= item_count) return false;
  // Tested first because an arrived item's word points into its streamed block, not into the
  // column's import. Item 37 is bit 5 of word 1.
  if (arrived != nullptr && words != nullptr && ((arrived[item / 32] >> (item % 32)) & 1)) {
    // Streamed data: everything from its address to the end of its block.
    const u32 at = words[item];
    const ArenaSpan span = asset_stream_span_of(at, 0);
    if (span.end == 0) return false;
    out->data = g_arena.base + at;
    out->span = span;
    out->bytes = span.end - at;
    return true;
  }
  const TypeColumn& c = *column;
  u64 at;
  u64 bytes;
  ArenaSpan span;
  if (strided) {
    span = one_span;
    // Computed in 64 bits so that a large index cannot wrap back into the span. With first 4096
    // and stride 48, item 3 starts at 4240.
    at = u64{c.first} + u64{item} * c.stride;
    bytes = c.stride;
  } else if (one_import) {
    if (offsets == nullptr) return false;
    span = one_span;
    at = offsets[item];
    // A falling pair would wrap the subtraction into a huge size; an equal pair gives a record of
    // 0 bytes.
    if (offsets[item + 1] < offsets[item]) return false;
    bytes = offsets[item + 1] - offsets[item];
  } else {
    if (offsets == nullptr || imports == nullptr) return false;
    span = import_span(imports[item]);
    at = offsets[item];
    // Keeps the unsigned subtraction below from wrapping.
    if (at > span.end) return false;
    bytes = span.end - at;
  }
  if (span.end == 0 || !span.contains(at, bytes)) return false;
  out->data = g_arena.base + at;
  out->span = span;
  out->bytes = static_cast<u32>(bytes);
  return true;
}

bool dtype_record(const TypeTable* table, u32 column, u32 item, RecordRef* out) {
  return dtype_column_view(table, column).record(item, out);
}

// Offset 0 counts as a null pointer. The range must fit in a single import; one that runs across
// two neighbours fails.
bool dtype_in_level_data(u32 offset, u64 bytes) {
  const AdbHeader* db = g_level_database;
  if (db == nullptr || g_adb_import_spans == nullptr || offset == 0) return false;
  for (u32 i = 0; i < db->import_count; ++i) {
    const ArenaSpan& s = g_adb_import_spans[i];
    if (s.end != 0 && s.contains(offset, bytes)) return true;
  }
  return false;
}

TypeTable* dtype_table_of_column(const TypeColumn* column, u32* index) {
  TypeTable* tables = tables_of_level();
  for (u32 t = 0; tables != nullptr && t < g_level_database->table_count; ++t) {
    const TypeColumn* cols = tables[t].columns.get(tables[t].column_count);
    if (cols != nullptr && column >= cols && column < cols + tables[t].column_count) {
      if (index != nullptr) *index = t;
      return &tables[t];
    }
  }
  return nullptr;
}

u32 dtype_table_index(const TypeTable* table) {
  TypeTable* tables = tables_of_level();
  // kAdbMaxTables is the "not found" value, which dtype_refused_bits turns into a null bitmap.
  if (tables == nullptr || table < tables || table >= tables + g_level_database->table_count) return kAdbMaxTables;
  return static_cast<u32>(table - tables);
}

// ---- Keys -------------------------------------------------------------------------------------------

ItemHandle dtype_resolve(const AssetScope* scope, u64 key, u32 type_id) {
  if (key == 0 || scope == nullptr) return 0;
  const AssetHashNode* n = asset_hash_find(key, scope->hash, scope);
  if (n == nullptr || n->handle == 0) return 0;
  if (type_id == kAnyType) return n->handle;
  const TypeTable* t = asset_handle_type_table(scope, n->handle);
  return t != nullptr && t->type_id == type_id ? n->handle : 0;
}

bool dtype_handle_record(const AssetScope* scope, ItemHandle handle, u32 column, RecordRef* out) {
  *out = RecordRef{};
  TypeTable* table = nullptr;
  const AdbHeader* blob = handle != 0 ? asset_handle_table(handle, scope, &table) : nullptr;
  // Spans are known for the loaded database's imports only.
  if (blob == nullptr || blob != g_level_database) return false;
  const u32 item = asset_handle_item_index(handle);
  // A refused item looks the same to the caller as one that is not in memory.
  if (dtype_refused(table, item)) return false;
  return dtype_record(table, column, item, out);
}

bool dtype_resolve_record(const AssetScope* scope, u64 key, u32 type_id, RecordRef* out) {
  *out = RecordRef{};
  const ItemHandle h = dtype_resolve(scope, key, type_id);
  return h != 0 && dtype_handle_record(scope, h, 0, out);
}

u16 dtype_aux_index(const AssetScope* scope, ItemHandle handle) {
  if (handle == 0) return 0xFFFF;
  const TypeTable* t = asset_handle_type_table(scope, handle);
  if (t == nullptr || t->aux.none()) return 0xFFFF;
  return asset_handle_aux(scope, handle);
}

// ---- Refusals -------------------------------------------------------------------------------------------

namespace {

// Refused items named one by one per load; past it they are only counted.
constexpr u32 kRefusalsNamed = 32;
u32 g_refusals_named = 0;

}  // namespace

// Clears the counts and the naming allowance; the refusal bits are left as they are.
void dtype_tally_reset() {
  for (DtypeTally& t : g_dtype_tally) t = DtypeTally{};
  g_refusals_named = 0;
}

const u32* dtype_refused_bits(const TypeTable* table) {
  const u32 t = dtype_table_index(table);
  return t < kAdbMaxTables && g_adb_refused_bits != nullptr ? g_adb_refused_bits[t] : nullptr;
}

bool dtype_refused(const TypeTable* table, u32 item) {
  const u32* bits = dtype_refused_bits(table);
  return bits != nullptr && item < table->item_count && dtype_bit(bits, item);
}

void dtype_refuse(const TypeTable* table, u32 item, const char* why) {
  u32* bits = const_cast<u32*>(dtype_refused_bits(table));
  // An item already marked returns here, which keeps the tally at one per item however many
  // callbacks refuse it.
  if (bits == nullptr || item >= table->item_count || dtype_bit(bits, item)) return;
  bits[item / 32] |= 1u << (item % 32);
  if (table->type_id < kTypeCount) ++g_dtype_tally[table->type_id].refused;
  // Named by its key: the link line counts it among its type's refusals.
  if (++g_refusals_named > kRefusalsNamed) return;
  const u32* keys = table->keys.none() ? nullptr : table->keys.get(2 * u64{table->item_count});
  // Keys are stored as two words, low word first: 0x89ABCDEF then 0x01234567 prints as
  // 0123456789abcdef. A table without keys prints 0.
  const unsigned long long key = keys != nullptr ? (u64{keys[2 * item + 1]} << 32) | keys[2 * item] : 0;
  std::fprintf(stderr, "zorvane: link: refused item %016llx (type %u, item %u): %s%s\n", key, table->type_id, item,
               why != nullptr ? why : "its record does not hold together",
               g_refusals_named == kRefusalsNamed ? "; further refusals are only counted" : "");
}

u32 asset_handle_item_size(const AssetScope* scope, ItemHandle handle, u32 column) {
  RecordRef r;
  return dtype_handle_record(scope, handle, column, &r) && r.data != nullptr ? r.bytes : 0;
}
