#pragma once
// The asset database of the level: loading "/adb/global.adb" from the
// archive (every offset, count and array checked against the blob and the
// imported data first, then offsets made arena-relative, imports resolved,
// type ids given, references into preloaded data fixed), the per-type link
// records, the "/rfr" resource table, and the registry-call loops, item
// marking and instantiate passes that the level link runs.
#include "engine/assets/adb_format.h"
#include "engine/assets/dtype.h"
#include "engine/assets/handles.h"
#include "engine/assets/wad.h"
#include "engine/core/types.h"

// Limits of a database the link accepts: a handle holds the table number
// + 1 in eight bits and the item index in sixteen.
constexpr u32 kAdbMaxTables = 255;
constexpr u32 kAdbMaxItems = 65536;
// An import keeps its archive file-entry index in one byte.
constexpr u32 kAdbMaxImportEntry = 255;
// Node index of an import that does not resolve (no archive has that many
// nodes).
constexpr u16 kAdbImportUnresolved = 0xFFFF;

// Per registry type id (169, cleared at every load).
struct TypeLinkRecord {
  u8 present;              // the database has a table of this type with items
  u32 available;           // items whose main data is preloaded or streamable
  u32 not_instantiated;
  u32 skip_count;          // of the current instantiate pass
  u32* available_bits;     // null: every item available
  u32 available_capacity;  // bits, a multiple of 32
  u32* not_instantiated_bits;
  u32 not_instantiated_capacity;
  u32* skip_bits;          // set bit: skip the item
  u32 skip_capacity;
};

extern TypeLinkRecord g_type_links[kTypeCount];
// Type id -> table index, 255 where the database has no table of the type
// (null while no database is loaded). When several tables carry one type
// id the last one is mapped, and only the mapped table has a link record:
// the items of the others are never instantiated.
extern u8* g_type_table_map;
// The level's database once loaded, else null.
extern AdbHeader* g_level_database;
// Where the loaded database's bytes lie, and per import the resident bytes
// of its archive node (an empty span when the import is streamed or does
// not resolve). Every record a data-type callback reads lies inside the
// span of the import it comes from.
extern ArenaSpan g_adb_blob_span;
extern ArenaSpan* g_adb_import_spans;
// Per table of the loaded database: one bit per item, set when the item was
// refused (its record does not hold together, so it stays plain data).
extern u32** g_adb_refused_bits;

// "/rfr" resource record.
struct ResourceRecord {
  u16 node;           // node index relative to the first node of the subtree
  u8 flag;            // 0 when built
  u8 unused;
  ArenaRef<u8> data;  // the file's data when preloaded, else 0
};
static_assert(sizeof(ResourceRecord) == 8);

struct ResourceTable {
  u16 count;
  u16 first_node;        // the node right after "/rfr"
  ResourceRecord* records;
  u16* id_map;           // per subtree node: the record index, 65535 for folders
  u32 map_count;
};

extern ResourceTable g_resource_table;

// Why the last load refused its database (Ok when it loaded).
enum class AdbCheck : u8 {
  Ok,
  NoArchive,
  NoDatabase,       // no file "/adb/global.adb", or its data is not preloaded
  NoImportFolder,   // no folder "/ad"
  Placement,        // the blob misaligned or shorter than its header
  HeaderRange,      // a header table outside the blob or misaligned
  TableCount,       // more than 255 tables
  NamedRange,       // a named entry's data outside the blob
  ItemCount,        // a table of more than 65536 items
  KeyRange,         // a key array outside the blob
  ColumnRange,      // a column array outside the blob
  ColumnFlags,      // strided without one import, or flag bits the format does not define
  ColumnArray,      // a column's offset or import-index array outside the blob
  ImportIndex,      // an import index beyond the import table
  DataRange,        // an item's data beyond its import's data, or offsets going backwards
  OptionalArray,    // a range, named-index or auxiliary array outside the blob
  NamedIndex,       // a named-index value beyond the named entries
  ImportPath,       // an import path outside the blob or without its terminator
  Overlap,          // two records whose words the load rewrites share bytes, or an array it reads
                    // after rewriting shares bytes with one of them
  ArenaFull,        // the arena cannot hold what the link needs
};
const char* adb_check_text(AdbCheck check);
extern AdbCheck g_adb_check;

// Loads "/adb/global.adb" of the mounted archive (g_wad), resolving its
// imports from the "/ad" node (null: the load looks it up). On any refusal
// nothing is changed, nothing is pushed and the result is false
// (g_adb_check says why). On success the level handler has been pushed
// and started when one is registered.
bool adb_load(const WadNode* ad);
// Forgets the loaded database, the map, the link records, the import spans,
// the refusal marks and the "/rfr" table (their memory stays in the arena).
void adb_reset();

// Counts of the loaded database, for the link's report.
struct AdbSummary {
  u32 tables;
  u32 items;
  u32 named;
  u32 imports;
  u32 unresolved_imports;
};
AdbSummary adb_summary();

// Resource id of "/rfr/<folder>/<name><suffix>", or -1 (no table, not
// found, not a file, or a path of 256 bytes or more).
i32 asset_resource_id(const char* folder, const char* name, const char* suffix);
// The preloaded bytes of resource `id` and their count (up to the next
// file of its archive entry, else the entry's end), its in-use byte set;
// null (0 bytes) for an id outside the table or data not in memory
// (asset_resource_absence says why).
u8* asset_resource_data(i32 id, u32* bytes);

// ---- Registry-call loops -------------------------------------------------------------------

void adb_notify_second_column();
void adb_notify_first_column();
void adb_notify_acquire();
void asset_link_bind_tables();
void asset_link_type_pass(u32 pass);

// ---- Item marking and instantiation --------------------------------------------------------

// Marks which items are ready. (0, 0) at link, (1, 0) after a group swap,
// (1, 1) before a group is dropped.
void asset_link_mark_items(u32 mode_a, u32 mode_b);
// Instantiate pass: mode 0 at link, 1 after a group swap.
void asset_link_instantiate_types(u32 mode);
void asset_link_uninstantiate_pass();

// ---- Helpers ---------------------------------------------------------------------------------

// Bit i of word i / 32.
u32 asset_bits_first_clear(const u32* bits, u32 n);            // n when none
u32 asset_bits_last_clear(const u32* bits, u32 from, u32 n);   // highest clear bit in [from, n), n when none
void asset_bits_clear_range(u32* bits, u32 from, u32 to);
u32 asset_bits_popcount(const u32* bits, u32 words);
// Binary search of a sorted u32 array; end when absent.
const u32* asset_sorted_find_u32(const u32* first, const u32* end, u32 value);
// Decimal text of the value when it and its terminator fit: its length,
// else -1.
i32 asset_utoa_fit(u32 value, char* output, u32 capacity);
// For each u32 slot in [first_slot, end): adds base (an arena offset), then
// in the record the slot now names, adds base to the first word of each of
// count 20-byte sub-records from 48 bytes in, when that word is not 0. A
// slot whose record does not lie wholly inside span is left alone.
void adb_relocate_records(u32 count, u32* first_slot, u32 base, u32* end, const ArenaSpan& span);
