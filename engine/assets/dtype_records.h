#pragma once
// What the data-type callbacks share. Loaded records are archive data: a
// callback reads, writes or makes absolute only words that lie inside the
// data of the import its record comes from, and follows an address only
// when it points inside that data. A record that does not hold together is
// refused: it stays plain data (not relocated, no device objects, its
// pointer fields 0, no keys listed), later callbacks skip it, and each
// refusal is counted for the item's type.
//
// Addresses inside records are arena offsets (ArenaRef): making an offset
// absolute adds the record's own arena offset; a pointer a callback stores
// is the arena offset of what it names.
#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/handles.h"
#include "engine/core/arena_ref.h"
#include "engine/core/bits.h"

// One item's data in one column.
struct RecordRef {
  u8* data = nullptr;  // null: not in memory, or not inside its import
  ArenaSpan span{0, 0};  // the resident data of the import it comes from
  u32 bytes = 0;         // the item's own bytes: the stride, the distance to the next item's offset,
                         // or (a per-item column) the rest of the import

  u32 offset() const { return arena_offset_of(data); }
  // [at, at + size) lies inside the item's own bytes.
  bool has(u64 at, u64 size) const { return data != nullptr && at <= bytes && size <= bytes - at; }
  template <class T>
  T get(u32 at) const {
    return core_load<T>(data + at);
  }
  template <class T>
  void put(u32 at, T value) const {
    std::memcpy(data + at, &value, sizeof(T));
  }
  // [address, address + size) lies inside the import's data.
  bool in_import(u64 address, u64 size) const { return data != nullptr && span.contains(address, size); }
  // The address a self-relative word would become: true when it points
  // inside the import's data with at least `size` bytes there (an empty
  // list may sit at the very end).
  bool target(u32 word, u64 size, u32* address) const {
    const u64 a = u64{offset()} + word;
    if (!in_import(a, size)) return false;
    *address = static_cast<u32>(a);
    return true;
  }
};

// The address of an arena offset that callbacks have checked.
inline u8* dtype_at(u32 offset) { return g_arena.base + offset; }

// A column of one table, decoded once for walks over many items.
struct ColumnView {
  const TypeColumn* column = nullptr;
  u32 item_count = 0;
  bool strided = false;
  bool one_import = false;
  ArenaSpan one_span{0, 0};  // strided and one-import columns
  const u32* offsets = nullptr;  // one import: item_count + 1; per item: item_count
  const u16* imports = nullptr;  // per item
  // Column 0 of a table with streamed items: the items whose word holds
  // the address of their arrived data (bounded by the streamed block), and
  // the words themselves when the column is not resolved.
  const u32* arrived = nullptr;
  const u32* words = nullptr;

  // The item's data; false (out->data null) when it is not in memory or
  // not inside its import.
  bool record(u32 item, RecordRef* out) const;
};

// The view of a table's column (an empty view when the table has no such
// column). item_count bounds the items a view reaches.
ColumnView dtype_column_view(const TypeTable* table, u32 column);
bool dtype_record(const TypeTable* table, u32 column, u32 item, RecordRef* out);

// [offset, offset + bytes) lies inside the resident data of one of the
// loaded database's imports: where a pointer that a callback stored in a
// record may point (records of different items can share bytes, so a word
// read back later is checked again).
bool dtype_in_level_data(u32 offset, u64 bytes);

// The table of the loaded database whose column array holds `column`, or
// null; its index through *index.
TypeTable* dtype_table_of_column(const TypeColumn* column, u32* index = nullptr);
// Index of a table of the loaded database, or kAdbMaxTables.
u32 dtype_table_index(const TypeTable* table);

// ---- Keys --------------------------------------------------------------------------------------

// Registry type id that stands for "any type" when resolving.
constexpr u32 kAnyType = 0xFFFF;

// The item a key names when its table is of the type (kAnyType: any); 0
// for a key of 0, of nothing or of another type.
ItemHandle dtype_resolve(const AssetScope* scope, u64 key, u32 type_id);
// An item's record in a column (false when the handle is not an item of
// the loaded database or the data is not in memory).
bool dtype_handle_record(const AssetScope* scope, ItemHandle handle, u32 column, RecordRef* out);
// The main record of the item a key names (type as above), or false.
bool dtype_resolve_record(const AssetScope* scope, u64 key, u32 type_id, RecordRef* out);
// The bytes an item holds through a column (the stride, the distance to
// the next item's data or the rest of its import); 0 when the item is not
// in memory.
u32 asset_handle_item_size(const AssetScope* scope, ItemHandle handle, u32 column);
// The item's auxiliary value, 0xFFFF when the handle is 0 or its table has
// no auxiliary array.
u16 dtype_aux_index(const AssetScope* scope, ItemHandle handle);

// ---- Refusals and counts -------------------------------------------------------------------------

struct DtypeTally {
  u32 done;     // items made into working objects (textures acquired, geometry instantiated, models bound, ...)
  u32 refused;  // items refused
  u32 objects;  // device or audio objects made for them (buffers, sounds)
};
extern DtypeTally g_dtype_tally[kTypeCount];
void dtype_tally_reset();

bool dtype_refused(const TypeTable* table, u32 item);
// Marks the item refused; counted once per item for its table's type and
// named by its key with the reason (null: its record does not hold
// together).
void dtype_refuse(const TypeTable* table, u32 item, const char* why = nullptr);
// The refusal bits of one table (null when the table is not the loaded
// database's).
const u32* dtype_refused_bits(const TypeTable* table);
inline bool dtype_bit(const u32* bits, u32 i) { return bits != nullptr && ((bits[i / 32] >> (i % 32)) & 1) != 0; }

// ---- Walks ------------------------------------------------------------------------------------------

// Calls f(i) for each index of [first, first + count) whose skip-mask bit is
// clear (every index when the mask is null): the mask word is loaded once
// per 32 indices and shifted as the walk moves on.
template <class F>
void dtype_each_item(u32 first, u32 count, const u32* skip, F f) {
  if (count == 0) return;
  const u32 end = first + count;
  u32 word = skip != nullptr ? skip[first / 32] >> (first % 32) : 0;
  for (u32 i = first; i < end;) {
    if ((word & 1) == 0) f(i);
    ++i;
    if (i == end) break;
    if (i % 32 == 0) {
      word = skip != nullptr ? skip[i / 32] : 0;
    } else {
      word >>= 1;
    }
  }
}

// Calls f(i, first, second) for each item of [first, first + count) whose
// skip-mask bit is clear, that is not refused and whose column-0 record
// (and column-1 record, when `second`) is in memory inside its import;
// an item for which f returns false is refused. Does nothing when the range
// leaves the table.
template <class F>
void dtype_each_record(TypeTable* table, u32 first, u32 count, const u32* skip, bool second, F f) {
  if (first > table->item_count || count > table->item_count - first) return;
  const ColumnView c0 = dtype_column_view(table, 0);
  const ColumnView c1 = second ? dtype_column_view(table, 1) : ColumnView{};
  const u32* refused = dtype_refused_bits(table);
  dtype_each_item(first, count, skip, [&](u32 i) {
    RecordRef a;
    RecordRef b;
    if (dtype_bit(refused, i) || !c0.record(i, &a)) return;
    if (second && !c1.record(i, &b)) return;
    if (!f(i, a, b)) dtype_refuse(table, i);
  });
}

// ---- The routines the fillers store -------------------------------------------------------------------

// The count and pack routines of a key-list layout for a type (KP reads
// column 0 for type 51, column 1 otherwise); nulls for KeyLayout::None.
void dtype_key_routines(KeyLayout layout, u16 type_id, DtypeKeyCount* count, DtypeKeyPack* pack);
// The relocation routines of a type, nulls where it has none.
DtypeRelocateFirst dtype_relocate_first_of(u16 type_id);
DtypeRelocateSecond dtype_relocate_second_of(u16 type_id);
// One record relocated as the load relocates its type's column-0 records
// (types 14, 15, 16, 18 and 19): false, the record left as it was, when it
// does not hold together inside r.span or the type has no such walk.
bool dtype_relocate_record(u16 type_id, const RecordRef& r);
// The binding and link routines that need nothing above the database
// (types 15, 18, 19, 22, 23, 24, 26, 30, 32, 51), stored into a type's entry.
void dtype_links_store(u16 type_id, DataTypeEntry* entry);

// The five record routines shared by the packs of the longer layouts; each
// writes the keys of one record at out (when out is not null) and returns
// the position after the last key, or `at` unchanged when the record does
// not hold together.
u32 dtype_keys_s64a(const RecordRef& r, u64* out, u32 at, u32 capacity);
u32 dtype_keys_s224(const RecordRef& r, u64* out, u32 at, u32 capacity);
u32 dtype_keys_p96(const RecordRef& r, u64* out, u32 at, u32 capacity);
u32 dtype_keys_p163(const RecordRef& r, u64* out, u32 at, u32 capacity);
u32 dtype_keys_s864(const RecordRef& r, u64* out, u32 at, u32 capacity);

// The string-table hook that type 32's link pass 1 calls (entry, table);
// the game installs it at link hook 0. Null: nothing is called.
using StringTableHook = void (*)(DataTypeEntry* entry, TypeTable* table);
extern StringTableHook g_string_table_hook;

// The slot of a name in the global slot-name list: 62 + its position, 0
// when it is not in the list; and the 16-bit mask of a slot.
u32 asset_slot_of_name(u32 name);
// The list's length and, since start-up, the names looked up and those
// found in it.
struct SlotNameCounts {
  u32 names;
  u32 looked_up;
  u32 found;
};
SlotNameCounts asset_slot_name_counts();
inline u16 asset_slot_mask(u32 slot) { return static_cast<u16>((1u << (slot % 32)) & 0xFFFFu); }
