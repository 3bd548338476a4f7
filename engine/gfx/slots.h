#pragma once
// Named texture slots: draw code names textures by slot id (0 to 2047),
// and each slot holds whatever texture entry is bound to it now. Slot 1
// holds the built-in texture; ids 2 to 559 are the program's built-in
// names, bound at every level link from the level's texture-name table
// (data type 45) to its texture entries (data type 9); every other name of
// that table gets a slot from the free list (ids 600 to 2047). A key hash
// of 2048 buckets finds the slot of a name key.
//
// On top of the slots: the sampler setters (a variant-group id also
// changes the group's member slots), the variant-group index through which
// game code picks one of a group's textures by a code, and the 200 text
// icons, each drawing one slot's texture.
//
// The built-in names, the variant rows and the icon rows are program data
// from engine/gfx/texture_names.manifest; the archive uses the same keys.
#include "engine/assets/handles.h"
#include "engine/core/types.h"
#include "engine/gfx/state.h"

constexpr u32 kTextureSlots = 2048;
constexpr u16 kFirstDynamicSlot = 600;
constexpr u32 kSlotBuckets = 2048;
constexpr u32 kFirstBuiltinName = 2;
constexpr u32 kLastBuiltinName = 559;
constexpr u32 kBuiltinNameCount = 558;
constexpr u32 kBuiltinNamesA = 205;  // ids 2 to 206
constexpr u32 kBuiltinNamesB = 353;  // ids 207 to 559
constexpr u16 kFirstVariantGroup = 207;
constexpr u16 kVariantGroupIds = 83;  // 207 to 289
constexpr u32 kVariantCount = 155;
constexpr u32 kBuiltinIcons = 200;
constexpr u16 kTextureNameType = 45;
constexpr u16 kTextureEntryType = 9;

struct SlotLink {
  SlotLink* next;  // the free-list link while the slot is free
  SlotLink* prev;
};

struct TextureSlot {
  TextureEntry* entry;  // null when empty
  SlotLink link;        // in the chain of the key's bucket
  u32 key_low;          // 0 and 0: not in the hash
  u32 key_high;
};

struct TextureSlotTable {
  TextureSlot slots[kTextureSlots];
  SlotLink buckets[kSlotBuckets];
  u16 first_dynamic;
  u16 free_count;
  SlotLink* free_head;
  u32 refused;  // dynamic names refused because the free list was empty
};
extern TextureSlotTable g_texture_slots;

// ---- Program data (engine/gfx/texture_names.manifest) --------------------------------------------

struct TextureVariant {
  u64 key;
  u16 group;  // 207 to 289
  u16 value;  // 0 to 359
  u8 flag;    // 0 or 1; the record's code is flag x 512 + value
  u8 unused[3];
};
static_assert(sizeof(TextureVariant) == 16);

struct BuiltinIcon {
  u32 name_hash;
  u32 slot;
  f32 ratio;
  f32 size;
};
static_assert(sizeof(BuiltinIcon) == 16);

extern const u64 kTexNamesA[kBuiltinNamesA];  // keys of ids 2 to 206 (id 2's is 0)
extern const u64 kTexNamesB[kBuiltinNamesB];  // keys of ids 207 to 559
extern const TextureVariant kTexVariants[kVariantCount];  // each group's rows together
extern const BuiltinIcon kTexIcons[kBuiltinIcons];        // slots 5 to 11, 14 to 206

// The built-in name table published for game code (count 353, table B).
struct BuiltinNameTable {
  u32 count;
  const u64* keys;
};
extern BuiltinNameTable g_tex_builtin_names;

// ---- The variant-group index (in the arena, built at every level link) ---------------------------

struct VariantMember {
  u16 code;  // flag x 512 + value
  u16 slot;
};
struct VariantHeader {
  u16 count;
  u16 unused;
  ArenaRef<VariantMember> members;
};
static_assert(sizeof(VariantHeader) == 8);

struct VariantIndex {
  u16 header_count;  // 83
  u16 first_group;   // 207
  VariantHeader* headers;  // null until built
};
extern VariantIndex g_tex_variant_index;

// ---- The slot table ------------------------------------------------------------------------------

// Every slot empty, ids from reserved to 2047 the free list in ascending
// order, every bucket empty. Renderer start-up calls it with 600.
void tex_slots_init(u16 reserved);
// The same, under the name of the screen utilities.
void gfx_texture_slots_reset(u16 reserved);
// Renderer shut-down: every bucket empty.
void tex_slots_shutdown();

// Binds a fixed slot: a slot bound under a key leaves its chain first; the
// slot id goes into the entry; a non-zero key links the slot at the tail of
// its bucket's chain.
void tex_slot_bind(u16 slot, TextureEntry* entry, u32 key_low, u32 key_high);
// Unbinds a slot: its entry's slot id becomes 0xFFFF, the slot leaves its
// chain and is emptied.
void tex_slot_clear(u16 slot);
// Binds the head of the free list to the entry under the key: the slot id,
// or 0xFFFF (the entry untouched, the refusal counted) when the list is
// empty.
u16 tex_slot_alloc(TextureEntry* entry, u32 key_low, u32 key_high);
// The entry's stored width and height.
void tex_slot_size(u32* width, u32* height, const TextureEntry* entry);
// The slot bound under a key, or -1.
i32 tex_slot_find(u32 key_low, u32 key_high);
// The entry of a slot, null when empty or out of range.
TextureEntry* tex_slot_entry(u32 slot);

// ---- Level link (hook 1) ---------------------------------------------------------------------------

// Binds the level's texture names (its type-45 table) to slots: built-in
// names to their ids, others to free slots unless their entry has one
// already. Entries whose data is streamed are skipped (their group binds
// them when it arrives); a name whose texture key names no texture entry
// of the level (a damaged key, or an entry refused) is skipped, counted
// and named. Nothing without a type-45 table.
void tex_name_register_builtin();
// What the last registration did with the type-45 table's names.
struct TexNameCounts {
  u32 names;     // in the table
  u32 bound;     // bound to a slot (built-in id or a free one)
  u32 streamed;  // whose entry's data is streamed
  u32 missing;   // whose texture key names no texture entry (named)
};
extern TexNameCounts g_tex_name_counts;
// Builds the variant-group index at the arena's upward cursor from the
// variant rows whose keys are bound now.
void tex_name_index_build();
// Binary search of sorted 16-byte name records {u32 id, u32 0, u64 key}
// in [begin, end) by key, high word first, unsigned; null when absent.
const u8* tex_name_search(const u8* end, const u8* begin, u32 key_low, u32 key_high);
// The member slot of a group for a value and flag: the exact code first;
// else the last member whose code is the value (answered with flag 0), or
// the first whose code is flag x 512 (answered with value 0); -1 for a
// group outside 207 to 289, without members or without a match.
i32 tex_variant_slot_find(u16 group, u16 value, u8 flag, u16* value_out, u8* flag_out);

// ---- Sampler setters (nothing for an empty slot; a group id also sets its bound members) -------------

void tex_slot_set_address(u16 slot, u32 first, u32 second);
void tex_slot_set_filter(u16 slot, u32 code);
void tex_slot_set_srgb(u16 slot);
void tex_slot_set_anisotropy(u16 slot, u32 n);
// Linear mip filters become point: filter codes 37, 39, 43, 45 become 21,
// 22, 26, 25; the members get the slot's resulting code.
void tex_slot_reduce_filter(u16 slot);
// LOD bias = bias x 2048, rounded to the nearest (halves to even), clamped
// to 16 bits.
void tex_slot_set_lod_bias(u16 slot, f32 bias);
// Every built-in id: clamp, anisotropy 1, reduced filter; ids 3 and 4
// wrap; then the built-in LOD bias.
void tex_slot_defaults();
// LOD bias -1.0 on every bound slot 5 to 206.
void tex_slot_bias_builtin();
// Writes the 200 built-in icons into records 1 to 200 of the text icon
// table, each sized from its slot's texture; icons of an empty slot or of
// a texture whose stored size is 0 are left out.
void tex_icons_register();
