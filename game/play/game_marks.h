#pragma once
// The group marks of song play's own assets at hook 3: the spectrum files
// of every level's charts, the built-in texture names by their class, the
// per-song melody and volume files and the two shared-asset lists; and
// the marking of a single asset named by the fixed asset-id table, which
// scene types call for their level.
#include "engine/assets/level.h"
#include "engine/core/types.h"
#include "engine/gfx/slots.h"

// Class of a built-in texture name beyond id 206: which groups want the
// texture it names. Names of any other class are not marked.
constexpr u8 kTexClassNone = 0;
constexpr u8 kTexClassAll = 1;
constexpr u8 kTexClassFurther = 2;
constexpr u8 kTexClassLevels = 3;
constexpr u8 kTexClassAllToo = 8;
// The further (ship model) groups, bits 11 to 26.
constexpr u32 kGroupsFurther = 0x7FFF800u;
// ORs `bits` into the mask of every item the n given items reach (the
// items themselves and their dependencies).
void game_or_mask_closure(const ItemHandle* items, u32 n, u32 bits, GroupLayoutMasks* masks);
// The level modes' marking operation: the item the key names in the level
// (aliases followed) and every item it reaches get bit level + 1; a key of
// nothing, a level above 25 or no masks mark nothing. The items marked.
u32 game_mark_mode_key(u64 key, GroupLayoutMasks* masks, u32 level);

// Ids 2 to 206 (table A) are wanted by every group.
constexpr u32 kLastAllGroupsName = 206;

// The class of each name of table B (ids 207 to 559), in id order.
extern const u8 kTexNameClass[kBuiltinNamesB];
// The groups a built-in name of `id` with class `cls` marks (0: none).
u32 game_builtin_name_groups(u32 id, u8 cls);

// The two shared assets: type-44 links to a type-15 list, whose listed
// items the level groups (first) and every group (second) want.
extern const u64 kSharedLevelAssetsKey;
extern const u64 kSharedAllAssetsKey;

// One fixed asset-id row: the 64-bit name key as its two words.
struct AssetIdPair {
  u32 low;
  u32 high;
};
static_assert(sizeof(AssetIdPair) == 8);

// What the last hook 3 marked.
struct GameMarkCounts {
  u32 spectrum_files;  // (level, file) marks made
  u32 melody_files;
  u32 volume_files;
  u32 texture_names;  // built-in names that reached a texture
  u32 shared_lists;   // shared-asset lists found
  u32 music_missing;  // music files a chart or song names that an archive with music lacks (each named once)
};
extern GameMarkCounts g_game_mark_counts;

// Each level's non-empty chart slots: every stem id other than -1 names a
// spectrum file under the music folder; a file the archive holds gets the
// level's bit.
void game_mark_spectrum_files(GroupLayoutMasks* masks);
// The 558 built-in names through their type-45 item and its type-9 target:
// the texture's list gets the groups of the name's class (`classes` holds
// one class per name of table B).
void game_mark_builtin_textures(GroupLayoutMasks* masks, const u8* classes);
// Each level's song melody and volume files get the level's bit; a file
// missing from the archive marks nothing.
void game_mark_song_files(GroupLayoutMasks* masks);
// The type-44 item of `key`, when its target is a type-15 item: every item
// that list reaches gets `bits`. False when there is no such link.
bool game_mark_shared_list(u64 key, u32 bits, GroupLayoutMasks* masks);
// The asset named by row `entry` of `table` (count rows) gets bit
// (level + 1) in the masks of everything it reaches; an entry past the
// table, a zero key or a level outside 0 to 25 marks nothing.
void game_mark_asset_ids_in(const AssetIdPair* table, u32 count, u32 entry, GroupLayoutMasks* masks, i32 level);
// The same over the program's fixed table.
void game_mark_asset_ids(u32 entry, GroupLayoutMasks* masks, i32 level);
// The key of the program's fixed table's entry; false when the table has no
// such row (the content validator reads it).
bool game_asset_id(u32 entry, u64* key);
