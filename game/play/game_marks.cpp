#include "game/play/game_marks.h"

#include <cstdio>

#include "engine/assets/adb.h"
#include "engine/assets/dtype.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/audio/analysis.h"
#include "engine/audio/stems.h"
#include "engine/core/arena.h"
#include "engine/core/name_hash.h"
#include "game/play/game_module.h"
#include "game/play/song_tables.h"

GameMarkCounts g_game_mark_counts = {};

namespace {

// The archive's name hash (h x 33 + c over signed characters) and a name's
// key: the whole name's hash low, its folder's with the top bit cleared high.
constexpr u32 name_hash(const char* s, u32 n) { return core_name_hash(s, n); }
constexpr u64 name_key(const char* s) {
  u32 n = 0;
  u32 slash = 0;
  for (; s[n] != 0; ++n) slash = s[n] == '/' ? n : slash;
  return u64{name_hash(s, slash) & 0x7FFFFFFFu} << 32 | name_hash(s, n);
}

constexpr u16 kTypeSharedLink = 44;
constexpr u16 kTypeSharedList = 15;

// The fixed rows: entries 337-346 name the level environments' colour-grading
// looks (texture entries "TEXT" 0x40-0x49), which their environments read
// by the same ids as texture slots; every other row names nothing.
constexpr u32 kAssetIdCount = 347;
constexpr u32 kFirstGradingEntry = 337;
constexpr u32 kGradingEntries = 10;
constexpr u32 kGradingKeyHigh = 0x54455854u;  // "TEXT"
constexpr u32 kGradingKeyLow = 0x40u;

struct AssetIdTable {
  AssetIdPair rows[kAssetIdCount];
};
constexpr AssetIdTable make_asset_ids() {
  AssetIdTable t{};
  for (u32 i = 0; i < kGradingEntries; ++i) t.rows[kFirstGradingEntry + i] = AssetIdPair{kGradingKeyLow + i, kGradingKeyHigh};
  return t;
}
constexpr AssetIdTable kAssetIdTable = make_asset_ids();
constexpr const AssetIdPair* kAssetIds = kAssetIdTable.rows;


// The item that the 8-byte key at the start of `from`'s record names, when
// it has type `type`; 0 otherwise.
ItemHandle target_of(ItemHandle from, u16 type) {
  const AssetScope* scope = &g_level_scope;
  RecordRef r;
  if (from == 0 || !dtype_handle_record(scope, from, 0, &r) || !r.has(0, 8)) return 0;
  const u64 key = r.get<u64>(0);
  if (key == 0) return 0;
  return asset_find_handle(scope, static_cast<u32>(key), static_cast<u32>(key >> 32), type);
}

// The missing music files named so far in this marking (each once).
constexpr u32 kMissingNamed = 64;
u32 g_missing_hashes[kMissingNamed];
u32 g_missing_count = 0;

// A file a chart or song names that an archive holding music lacks: a
// changed name or a damaged index. Named once, counted once; an archive
// without any music (the demo built without its songs) names nothing.
void note_missing_music(const char* name, const char* suffix, u32 level) {
  char path[96];
  std::snprintf(path, sizeof(path), "/rfr/%s", kMusicFolder);
  if (wad_find_dir(&g_wad, path) == nullptr) return;
  const u32 hash = core_name_hash_cstr(suffix) * 31u + core_name_hash_cstr(name);
  for (u32 i = 0; i < g_missing_count; ++i) {
    if (g_missing_hashes[i] == hash) return;
  }
  if (g_missing_count < kMissingNamed) g_missing_hashes[g_missing_count++] = hash;
  ++g_game_mark_counts.music_missing;
  std::fprintf(stderr, "zorvane: game: music file %s%s (level %u) is not in the archive; it is not loaded\n", name,
               suffix, level);
}

// Bit (level + 1) into the resource mask of music file name + suffix, when
// the archive holds it.
bool mark_music_file(const char* name, const char* suffix, u32 level, GroupLayoutMasks* masks) {
  const i32 id = asset_resource_id(kMusicFolder, name, suffix);
  if (id < 0 || static_cast<u32>(id) >= g_resource_table.count) {
    note_missing_music(name, suffix, level);
    return false;
  }
  masks->resource_masks[id] |= 1u << (level + 1);
  return true;
}

}  // namespace

// ORs `bits` into the mask of every item the n given items reach.
void game_or_mask_closure(const ItemHandle* items, u32 n, u32 bits, GroupLayoutMasks* masks) {
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  if (n == 0 || tables == nullptr || bits == 0) return;
  UpwardScope keep;
  u32 count = 0;
  const ItemHandle* closure = dtype_gather_by_type(n, items, &count);
  for (u32 k = 0; closure != nullptr && k < count; ++k) {
    const ItemHandle h = closure[k];
    const u32 table = asset_handle_table_index(h);
    const u32 item = asset_handle_item_index(h);
    if (asset_handle_set(h) != 0 || table >= db->table_count || item >= tables[table].item_count) continue;
    masks->table_masks[table][item] |= bits;
  }
}

u32 game_mark_mode_key(u64 key, GroupLayoutMasks* masks, u32 level) {
  const AdbHeader* db = g_level_database;
  const TypeTable* tables = db != nullptr ? db->tables.get(db->table_count) : nullptr;
  if (tables == nullptr || masks == nullptr || masks->table_masks == nullptr || level > 25 || key == 0) return 0;
  const ItemHandle h = dtype_resolve(&g_level_scope, asset_resolve_alias(key, &g_level_scope), kAnyType);
  if (h == 0) return 0;
  UpwardScope keep;
  u32 count = 0;
  const ItemHandle* closure = dtype_gather_by_type(1, &h, &count);
  u32 marked = 0;
  for (u32 k = 0; closure != nullptr && k < count; ++k) {
    const ItemHandle c = closure[k];
    const u32 table = asset_handle_table_index(c);
    const u32 item = asset_handle_item_index(c);
    if (asset_handle_set(c) != 0 || table >= db->table_count || item >= tables[table].item_count) continue;
    masks->table_masks[table][item] |= 1u << (level + 1);
    ++marked;
  }
  return marked;
}

const u64 kSharedLevelAssetsKey = name_key("shared/level_assets");
const u64 kSharedAllAssetsKey = name_key("shared/resident_assets");

// Nothing in the names' data says which groups a table-B texture serves;
// until content classes them every such name is class 0 and its texture
// is left to the other markers (unmarked, it stays resident).
const u8 kTexNameClass[kBuiltinNamesB] = {};

u32 game_builtin_name_groups(u32 id, u8 cls) {
  if (id < kFirstBuiltinName || id > kLastBuiltinName) return 0;
  if (id <= kLastAllGroupsName) return kGroupsAll;
  switch (cls) {
    case kTexClassAll:
    case kTexClassAllToo: return kGroupsAll;
    case kTexClassFurther: return kGroupsFurther;
    case kTexClassLevels: return kGroupLevels;
    default: return 0;
  }
}

void game_mark_spectrum_files(GroupLayoutMasks* masks) {
  if (masks == nullptr || masks->resource_masks == nullptr) return;
  g_missing_count = 0;
  for (const LevelRecord* level : kLevelTable) {
    if (level == nullptr || level->number >= kLevels) continue;
    for (u32 slot = 0; slot < 2 * kDifficulties; ++slot) {
      const ChartRecord* c = slot < kDifficulties ? level->charts[slot] : level->alternates[slot - kDifficulties];
      if (c == nullptr) continue;
      for (const i32 id : c->stem_ids) {
        if (id < 0 || static_cast<u32>(id) >= kMusicStemNames) continue;
        if (mark_music_file(kMusicStemName[id], ".zq_spectrum", level->number, masks)) {
          ++g_game_mark_counts.spectrum_files;
        }
      }
    }
  }
}

void game_mark_builtin_textures(GroupLayoutMasks* masks, const u8* classes) {
  if (masks == nullptr || g_level_database == nullptr) return;
  const AssetScope* scope = &g_level_scope;
  // One list per kind of marking, each marked through one closure.
  constexpr u32 kKinds = 3;
  const u32 bits[kKinds] = {kGroupsAll, kGroupsFurther, kGroupLevels};
  ItemHandle found[kKinds][kBuiltinNameCount];
  u32 n[kKinds] = {};
  for (u32 j = 0; j < kBuiltinNameCount; ++j) {
    const u32 id = kFirstBuiltinName + j;
    const u64 key = j < kBuiltinNamesA ? kTexNamesA[j] : kTexNamesB[j - kBuiltinNamesA];
    const u8 cls = j < kBuiltinNamesA || classes == nullptr ? kTexClassNone : classes[j - kBuiltinNamesA];
    const u32 groups = game_builtin_name_groups(id, cls);
    if (key == 0 || groups == 0) continue;
    const ItemHandle name = asset_find_handle(scope, static_cast<u32>(key), static_cast<u32>(key >> 32), kTextureNameType);
    const ItemHandle texture = target_of(name, kTextureEntryType);
    if (texture == 0) continue;
    const u32 kind = groups == kGroupsAll ? 0 : groups == kGroupsFurther ? 1 : 2;
    found[kind][n[kind]++] = texture;
    ++g_game_mark_counts.texture_names;
  }
  for (u32 k = 0; k < kKinds; ++k) game_or_mask_closure(found[k], n[k], bits[k], masks);
}

void game_mark_song_files(GroupLayoutMasks* masks) {
  if (masks == nullptr || masks->resource_masks == nullptr) return;
  for (u32 l = 0; l < kLevels; ++l) {
    const LevelRecord* level = kLevelTable[l];
    if (level == nullptr || level->number >= kLevels || kLevelSong[l] >= kSongs) continue;
    char name[32];
    play_song_file_name(&kSongTable[kLevelSong[l]], name, sizeof(name));
    if (mark_music_file(name, "_melody.zq_melody", level->number, masks)) ++g_game_mark_counts.melody_files;
    if (mark_music_file(name, ".zq_volume", level->number, masks)) ++g_game_mark_counts.volume_files;
  }
}

bool game_mark_shared_list(u64 key, u32 bits, GroupLayoutMasks* masks) {
  if (masks == nullptr || g_level_database == nullptr || key == 0) return false;
  const ItemHandle link =
      asset_find_handle(&g_level_scope, static_cast<u32>(key), static_cast<u32>(key >> 32), kTypeSharedLink);
  const ItemHandle list = target_of(link, kTypeSharedList);
  if (list == 0) return false;
  game_or_mask_closure(&list, 1, bits, masks);
  ++g_game_mark_counts.shared_lists;
  return true;
}

void game_mark_asset_ids_in(const AssetIdPair* table, u32 count, u32 entry, GroupLayoutMasks* masks, i32 level) {
  if (table == nullptr || entry >= count || masks == nullptr || level < 0 || level > 25) return;
  const AssetIdPair& row = table[entry];
  if ((row.low | row.high) == 0) return;
  const AssetHashNode* node = asset_hash_find(asset_key(row.low, row.high), g_level_scope.hash, &g_level_scope);
  const ItemHandle h = node != nullptr ? node->handle : 0;
  game_or_mask_closure(&h, h != 0 ? 1 : 0, 1u << (level + 1), masks);
}

void game_mark_asset_ids(u32 entry, GroupLayoutMasks* masks, i32 level) {
  game_mark_asset_ids_in(kAssetIds, kAssetIdCount, entry, masks, level);
}

static bool game_asset_id_in(const AssetIdPair* table, u32 count, u32 entry, u64* key) {
  if (table == nullptr || entry >= count) return false;
  *key = asset_key(table[entry].low, table[entry].high);
  return true;
}

bool game_asset_id(u32 entry, u64* key) { return game_asset_id_in(kAssetIds, kAssetIdCount, entry, key); }
