#pragma once
// The data-type registry: one fixed entry for each of the 169 data types of
// the asset database, with its name hash, its place in the type hierarchy,
// the alignment of its records and the callbacks through which the level
// link and level-group streaming turn its records into run-time objects.
// A sorted index maps name hashes to type ids. Built once at start-up and
// read-only afterwards.
#include "engine/assets/adb_format.h"
#include "engine/assets/handles.h"
#include "engine/core/types.h"
#include "engine/text/strings.h"

constexpr u32 kTypeCount = 169;

// Type ids other code names.
constexpr u16 kTypeAlias = 1;
constexpr u16 kTypeGameRoot = 84;

struct DataTypeEntry;

// Callback forms. first and count give the item range [first, first +
// count); a skip mask is a bit array over item indices (bit i set: skip
// item i), null skipping nothing.
using DtypeInitHook = void (*)(DataTypeEntry* entry);
using DtypeRelocateSecond = void (*)(DataTypeEntry* entry, TypeColumn* column, u32 first, u32 count);
using DtypeRelocateFirst = void (*)(DataTypeEntry* entry, TypeColumn* column, u32 first, u32 count,
                                    const u32* skip);
using DtypeRange = void (*)(DataTypeEntry* entry, TypeTable* table, u32 first, u32 count, const u32* skip);
using DtypeBind = void (*)(DataTypeEntry* entry, AssetScope* scope, AdbHeader* database, TypeTable* table);
using DtypeInstantiate = void (*)(DataTypeEntry* entry, AssetScope* scope, AdbHeader* database, TypeTable* table,
                                  u32 first, u32 count, const u32* skip);
// Count: how many 64-bit keys the n items refer to. Pack: writes those keys
// and, for item i, offsets[i] = the index of its first key, offsets[n] =
// total; returns total.
using DtypeKeyCount = u32 (*)(TypeTable* table, const u16* items, u32 n);
using DtypeKeyPack = u32 (*)(u64* keys, u32* offsets, u32 total, TypeTable* table, const u16* items, u32 n);
using DtypeLinkPass = void (*)(DataTypeEntry* entry, AssetScope* scope, TypeTable* table);

// Entry kinds.
constexpr u8 kTypeKindEmpty = 0;
constexpr u8 kTypeKindRecord = 1;
constexpr u8 kTypeKindRecordAligned = 2;  // also states a second alignment

// In memory only.
struct DataTypeEntry {
  u32 name_hash;  // 0 for type id 0
  u8 kind;
  u8 reserved;
  u16 parent;       // 0: no parent
  u8 child_count;   // filled by the build
  u8 leaf_count;    // filled by the build
  u16 align;        // alignment of the type's run-time records
  u16 align2;       // 4 or 8 for kind 2, else 0
  u16 reserved2;
  u16* children;    // ascending ids of the direct children
  u16* leaves;      // leaf types below, depth first
  DtypeInitHook init;
  DtypeRelocateSecond relocate_second;
  DtypeRelocateFirst relocate_first;
  DtypeRange acquire;
  DtypeRange release;
  DtypeBind bind;
  DtypeInstantiate instantiate;
  DtypeInstantiate uninstantiate;
  DtypeKeyCount reference_count;
  DtypeKeyCount dependency_count;
  DtypeKeyPack reference_pack;
  DtypeKeyPack dependency_pack;
  DtypeLinkPass pass[3];
};

struct DataTypeRegistry {
  u16 first;  // 0
  u16 count;  // 169
  DataTypeEntry entries[kTypeCount];
};

struct DataTypeIndex {
  u16 count;
  u16 capacity;
  TextHashPair pairs[kTypeCount];  // {name hash, type id}, ascending by hash
};

extern DataTypeRegistry g_dtype_registry;
extern DataTypeIndex g_dtype_index;

// Per-type init-hook variables, copied into the entries by the build. A
// subsystem that needs a type's hook sets it before start-up.
extern DtypeInitHook g_dtype_init_hooks[kTypeCount];

// Builds the registry and its index (start-up, systems layer). The child
// and leaf lists come from the arena's upward cursor.
void dtype_registry_build();
// The most arena bytes the build takes for its child and leaf lists.
u64 dtype_registry_arena_bytes();

// Clears an entry: every field 0 except the reserved word and the init hook.
void dtype_entry_clear(DataTypeEntry* entry);

// The five fillers, run in this order by the build; each stores the
// constants of a consecutive run of type ids.
void dtype_fill_core(DataTypeEntry* entries);    // 1-7
void dtype_fill_render(DataTypeEntry* entries);  // 8-32
void dtype_fill_links(DataTypeEntry* entries);   // 33-50
void dtype_fill_camera(DataTypeEntry* entries);  // 51-52
void dtype_fill_scene(DataTypeEntry* entries);   // 53-168

// Type id of a name hash through the index; 0 when it is not registered.
u16 dtype_find(u32 name_hash);
// The entry of a type id, or null when the id is out of range (callers
// treat the type as one without callbacks).
DataTypeEntry* dtype_entry(u32 type_id);

// The reference closure: every item that the n given handles reach through
// their types' reference and dependency key lists, sorted, duplicates
// merged, without the items whose data is streamed and that were reached
// through a reference. The result lies at the arena's upward cursor, which
// stays after it (the caller restores the cursor when done); null with
// *out_count 0 when nothing is left, the cursor then unchanged. Keys that
// resolve to no item are dropped. Null also when the arena cannot hold the
// work, with the cursor unchanged.
ItemHandle* dtype_gather_by_type(u32 n, const ItemHandle* handles, u32* out_count);

// ---- The content of the registry ------------------------------------------------------------

// Key-list layouts of the reference and dependency pairs; the fillers store
// each layout's count and pack routines (dtype_key_routines), None leaves
// the pair empty.
enum class KeyLayout : u8 {
  None, K8, K8z, KP, KC1, S16a, S24a, S24b, S48a, S48b, S16b, S40a, S16c, S64a, S224, S40b, S24c, S64b, S16d,
  P96, S32, S80, P115, S48c, P163, S40c, S864, S64c, S16e, T3, T14r, T14d, T15, T19, T23, T26, T29,
};

// Callback slots a type has (bits of TypeRow::slots). The *_EMPTY forms are
// slots set to a routine that does nothing. The fillers store the
// registry's own routines (relocations, and the links that need nothing
// above the database); the subsystems above install the others.
enum TypeSlot : u16 {
  kSlotRelocateSecond = 1u << 0,
  kSlotRelocateSecondEmpty = 1u << 1,
  kSlotRelocateFirst = 1u << 2,
  kSlotRelocateFirstEmpty = 1u << 3,
  kSlotAcquire = 1u << 4,
  kSlotRelease = 1u << 5,
  kSlotBind = 1u << 6,
  kSlotInstantiate = 1u << 7,
  kSlotUninstantiate = 1u << 8,
  kSlotPass1 = 1u << 9,
  kSlotPass2 = 1u << 10,
  kSlotInit = 1u << 11,
};

// One type as the fillers store it.
struct TypeRow {
  u16 id;
  u32 hash;
  u8 kind;
  u16 parent;
  u16 align;
  u16 align2;
  u16 slots;
  KeyLayout refs;
  KeyLayout deps;
};

// The 168 rows (ids 1 to 168, ascending).
const TypeRow* dtype_rows(u32* count);
