#pragma once
// The asset database blob ("/adb/global.adb") as it lies in the archive:
// little-endian records whose offsets count from the blob's first byte
// until the load makes them arena-relative (ArenaRef). Item handles decode
// through these records.
#include "engine/core/arena_ref.h"
#include "engine/core/types.h"

struct AdbNamedEntry;
struct TypeTable;
struct AdbImport;

struct AdbHeader {
  u32 unread[2];
  ArenaRef<AdbNamedEntry> named;
  ArenaRef<TypeTable> tables;
  ArenaRef<AdbImport> imports;
  u16 named_count;
  u16 table_count;
  u16 import_count;
  u16 unread_word;
  ArenaRef<u8> extra;  // made absolute at load, not otherwise read
};
static_assert(sizeof(AdbHeader) == 32);

struct AdbNamedEntry {
  u32 name_hash;
  ArenaRef<u8> data;
};
static_assert(sizeof(AdbNamedEntry) == 8);

// Column flags.
constexpr u32 kColumnStrided = 0x1;    // always with kColumnOneImport
constexpr u32 kColumnOneImport = 0x2;  // one import for every item
constexpr u32 kColumnResolved = 0x4;   // set at load when the import's data was preloaded

// One reference of every item of a table into archive data; column 0 is the
// item's main record.
struct TypeColumn {
  u32 first;   // strided: first item's data; otherwise ArenaRef of a u32 offset array
  u32 stride;  // strided: stride and size of each item's data
  u32 import;  // one import: its index; otherwise ArenaRef of a u16 import index per item
  u32 flags;
};
static_assert(sizeof(TypeColumn) == 16);

struct TypeTable {
  u32 name_hash;
  u32 item_count;
  u16 type_id;  // registry type id, written at load
  u8 column_count;
  u8 unused;
  ArenaRef<u32> keys;  // two words per item: key low, key high
  ArenaRef<TypeColumn> columns;
  ArenaRef<u16> ranges;       // optional: range r holds items [ranges[r], ranges[r + 1])
  ArenaRef<u16> named_index;  // optional: per-item index into the named entries
  ArenaRef<u16> aux;          // optional: per-item auxiliary value
};
static_assert(sizeof(TypeTable) == 32);

// Stored as {u32 path offset, 4 bytes}; the load overwrites the first word
// with {u8 file-entry index, u8 that entry's flags, u16 node index}.
struct AdbImport {
  u32 word;
  u32 unread;

  u8 entry_index() const { return static_cast<u8>(word & 0xFF); }
  u8 entry_flags() const { return static_cast<u8>((word >> 8) & 0xFF); }
  u16 node_index() const { return static_cast<u16>(word >> 16); }
  static u32 resolved(u8 entry, u8 flags, u16 node) { return u32{entry} | u32{flags} << 8 | u32{node} << 16; }
};
static_assert(sizeof(AdbImport) == 8);
