#pragma once
// Item handles: every item of the linked asset database is named by a
// 64-bit key and addressed at run time by a 32-bit ItemHandle, decoded
// through its scope's table sets. A scope's hash maps keys to handles.
//
// ItemHandle bits: 0-15 item index, 16-23 table number + 1, 24 table set,
// 25-26 depth of the owning scope, 27-31 zero; 0 means none.
#include "engine/assets/adb_format.h"
#include "engine/core/types.h"

using ItemHandle = u32;

constexpr u32 kAliasTypeHash = 0x2bd77b2fu;

inline ItemHandle asset_handle_make(u32 depth, u32 set, u32 table, u32 item) {
  return (set | depth * 2) << 24 | (table + 1) << 16 | item;
}
inline u32 asset_handle_item_index(ItemHandle h) { return h & 0xFFFF; }
inline u32 asset_handle_table_index(ItemHandle h) { return ((h >> 16) & 0xFF) - 1; }
inline u32 asset_handle_set(ItemHandle h) { return (h >> 24) & 1; }
inline u32 asset_handle_depth(ItemHandle h) { return (h >> 25) & 3; }

inline u32 asset_key_low(u64 key) { return static_cast<u32>(key); }
inline u32 asset_key_high(u64 key) { return static_cast<u32>(key >> 32); }
inline u64 asset_key(u32 low, u32 high) { return u64{high} << 32 | low; }

struct AssetScope;

struct AssetHashNode {
  AssetHashNode* next;
  ItemHandle handle;
};

struct AssetHash {
  AssetHashNode** buckets;  // a power of two of chains
  u32 mask;                 // bucket count - 1
};

struct HashNodePool {
  AssetHashNode* free_head;
  u32 capacity;
  AssetHashNode* nodes;
};

// Streamed-data locator: for an item's column, the archive path holding its
// bytes with the offset and length (-1 when unknown), or null when the data
// is not streamable.
using StreamLocator = const char* (*)(u32* offset_out, i32* length_out, const AssetScope* scope,
                                      ItemHandle handle, u32 column);

struct AssetScope {
  AssetScope* parent;
  AdbHeader* sets[2];  // set 0 is the global database
  u8 set_count;
  u8 depth;
  StreamLocator locator;
  AssetHash* hash;
  AssetHash hash_header;
  HashNodePool pool;
};

// The level scope, built by the level link.
extern AssetScope g_level_scope;

// ---- Decoding ---------------------------------------------------------------------------
// Handles come from the scope's hash or from table and item indices; a
// handle that does not decode gives null or 0.

// The item's data through a column; null when the data is not in memory
// (streamed and not swapped in yet, or missing), which callers treat as an
// item that is not available.
u8* asset_handle_item(ItemHandle handle, u32 column, const AssetScope* scope);
void asset_handle_item_table(ItemHandle handle, const AssetScope* scope, u8** first, u8** second);
AdbHeader* asset_handle_table(ItemHandle handle, const AssetScope* scope, TypeTable** table);
TypeTable* asset_handle_type_table(const AssetScope* scope, ItemHandle handle);
u16 asset_handle_aux(const AssetScope* scope, ItemHandle handle);
// The item's 64-bit key.
u64 asset_handle_key(const AssetScope* scope, ItemHandle handle);

// ---- Hash --------------------------------------------------------------------------------

// Sets the scope up: no parent, no sets, depth 1, the archive locator, the
// buckets cleared and the nodes on the free list. bucket_count must be a
// power of two (a database without items takes one bucket).
void asset_scope_init(AssetScope* scope, AssetHashNode** buckets, AssetHashNode* nodes, u32 node_count,
                      u32 bucket_count);
// Appends the blob as the next table set and hashes every item under its
// key, later items in front: a later equal key shadows an earlier one.
// False when the scope has two sets already or the nodes ran out.
bool asset_scope_add_set(AdbHeader* blob, AssetScope* scope);

AssetHashNode* asset_hash_find(u64 key, const AssetHash* hash, const AssetScope* scope);
// The key's handle when its table has the registry type id; otherwise 0.
ItemHandle asset_find_handle(const AssetScope* scope, u32 key_low, u32 key_high, u32 type_id);
// Follows alias items (type-name hash kAliasTypeHash) to the first key that
// is not an alias or not hashed. A chain longer than the scope's item count
// (a loop) stops there.
u64 asset_resolve_alias(u64 key, const AssetScope* scope);

// True when the key's item takes its data, through any column of its
// table, from an import whose archive entry is streamed (false for a key
// that names no item).
bool asset_item_in_streamed_file(const AssetScope* scope, u64 key);

// ---- Named lookups in the level scope ---------------------------------------------------------

ItemHandle asset_find_linked_type15(u64 key);
ItemHandle asset_find_linked_type23(u64 key);
u8* asset_find_type24_item(u64 key);
u8* asset_find_named_table(const AssetScope* scope, u32 key_high, u32* handle_base);

// ---- Scans over the table sets ------------------------------------------------------------

u32 asset_scope_find_key(const AssetScope* scope, u32* handle_base, u32 name_hash);
u32 asset_scope_count_items(const AssetScope* scope, ItemHandle* first, u32 type_id);
u32 asset_scope_find_name(const AssetScope* scope, u32 type_id, ItemHandle handle, ItemHandle* first, u32 range);
u32 asset_scope_sum_counts(ItemHandle handle, const AssetScope* scope, u32 range);
u32 asset_scope_list_tables(const AssetScope* scope, ItemHandle* output, ItemHandle handle, u32 range);

// The archive locator installed by asset_scope_init.
const char* asset_stream_locate(u32* offset_out, i32* length_out, const AssetScope* scope, ItemHandle handle,
                                u32 column);

// ---- Other lookups ---------------------------------------------------------------------------

// A 2048-bucket hash of 64-bit keys: circular lists whose heads point to
// themselves when empty. The owner record begins one pointer before its link.
struct NameBucketLink {
  NameBucketLink* next;
  NameBucketLink* prev;
  void* word;
  u32 key_low;
  u32 key_high;
};
constexpr u32 kNameBuckets = 2048;
inline u32 asset_name_bucket(u32 key_low) { return (key_low ^ (key_low >> 16)) & (kNameBuckets - 1); }
void* asset_name_bucket_find(u64 key, NameBucketLink* buckets /* kNameBuckets heads */);

int asset_sign_i64(i64 value);
