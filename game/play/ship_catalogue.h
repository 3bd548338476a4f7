#pragma once
// The ship model catalogue: at the load hook (hook 2) every ship definition
// (data type 85) that the root record's ship entries name becomes a
// ShipModelRecord (game/ship/ship_model.h), allocated together from the
// arena's upward cursor; the ship draws the record of the model the player
// chose. At the layout hook (hook 3) every item of ship definition i gets
// the group bit i + 11, and each level's asset list its level's bit.
//
// Every lookup is by a 64-bit key {hash, namespace} in the global scope,
// follows aliases, and counts only when the item's table holds the
// expected data type; otherwise it yields none. The definitions and their
// rows are level data: a bone or node outside its model, or an effect
// point's kind past the ship's effect styles, skips the entry, a list never
// reads past its table, and each case is counted.
#include "engine/assets/handles.h"
#include "engine/core/types.h"
#include "game/ship/ship_model.h"

struct AssetScope;
struct GroupLayoutMasks;

constexpr u32 kShipCatalogueMax = 8;  // the root record holds at most 8 ship entries
constexpr u32 kTypeShipDefinition = 85;
constexpr u32 kTypeShipLink = 44;
constexpr u32 kTypeShipModel = 15;
constexpr u32 kTypeShipSkeleton = 16;
constexpr u32 kTypeShipClipSlots = 19;
constexpr u32 kTypeShipPoints = 125;
constexpr u32 kTypeShipEmitters0 = 98;  // 98, 99, 100: engine emitters of kinds 0, 1, 2
constexpr u32 kTypeShipSpinning = 133;
constexpr u32 kTypeShipWobbling = 156;
constexpr u32 kTypeShipAttachments = 97;
constexpr u32 kTypeLevelAsset = 60;
constexpr u32 kTypeLevelCompanion = 24;
constexpr u32 kShipHeightNode = 164885450u;
constexpr u32 kShipTagK = 0x704C454Bu;
constexpr u32 kShipTagE = 0x08F05EDDu;
constexpr u32 kLevelCompanionHash = 0xFA9A1E49u;
constexpr u32 kShipEntryBytes = 16;  // a root record's ship entry: the definition's key, then 8 bytes we leave

// The head locators' key hashes: h = 151059579 + ('0' + i), then h x 33 + c
// over "|KEEP_head"; the plain one from h = 0.
constexpr u32 game_ship_head_hash(u32 start) {
  u32 h = start;
  for (const char* c = "|KEEP_head"; *c != 0; ++c) h = h * 33u + static_cast<u32>(static_cast<i32>(*c));
  return h;
}
constexpr u32 kShipHeadHash0 = game_ship_head_hash(151059579u + '0');
constexpr u32 kShipHeadHash1 = game_ship_head_hash(151059579u + '1');
constexpr u32 kShipHeadPlainHash = game_ship_head_hash(0);

struct ShipCatalogueCounts {
  u32 ships;               // records built
  u32 attachments;         // list-5 entries
  u32 rig_clips;           // rig clip names resolved over every attachment
  u32 missing;             // locators, height nodes and rig clips not found (255)
  u32 definitions_missing; // keys that name no definition (an empty record)
  u32 entries_skipped;     // list entries naming a bone outside the model or a kind past its styles (named)
  u32 lists_cut;           // list rows that would have read past their table (named)
  u32 attachment_models_missing;  // attachments whose link names no model (named)
};

struct ShipCatalogue {
  ShipModelRecord* records;
  u32 count;
  ShipCatalogueCounts counts;
  u32 marked;  // ships given their group bit at hook 3
  // The linked ship's room (game_ship_catalogue_room) and the record whose
  // lists lie in it (-1 none).
  u8* room;
  u32 room_bytes;
  i32 room_model;
  u32 rebuilt;           // records built again when their ship's group linked
  u32 cleared;           // records emptied before their ship's group unlinked
  u32 rebuilds_refused;  // rebuilds without a room or a definition key
};
extern ShipCatalogue g_ship_catalogue;

// A ship whose data streams has an empty record from the load hook (its
// items were not there yet). The ship-model control links one ship's group
// at a time; while it is linked, that ship's record is built again with its
// lists and bones in one room of kShipRecordRoomBytes, carved with the
// control's slot, and emptied before the group unlinks, so that no record
// keeps pointers into data that is gone.
constexpr u32 kShipRecordRoomBytes = 64u << 10;
void game_ship_catalogue_room(u8* room, u32 bytes);
// Ship m's record built again from its definition (the root record's entry
// m), the record built in the room before emptied first; true when it now
// has a model. A rebuild without a room or an entry empties the record
// (counted as refused).
bool game_ship_catalogue_rebuild(u32 m);
// Ship m's record emptied (its draws count as without a model); the room
// given back when its lists lay there.
void game_ship_catalogue_clear(u32 m);

// Fills `count` records from the definitions' keys (load hook).
void game_ship_catalogue_build(ShipModelRecord* records, const u64* keys, u32 count);
// The root record's ship entries (16 bytes at 88 + 16 i, the first 8 the
// definition's key; their count at 217, at most 8) into `keys`; returns
// the count, 0 without a root record.
u32 game_ship_root_keys(u64* keys);
// Hook 2: the records for the root record's ship entries from the arena's
// upward cursor, then the game line "ship catalogue: ...".
void game_ship_catalogue_load();
// The catalogue's line (no newline); returns its length.
u32 game_ship_catalogue_line(char* out, u32 size);

// The child lists: each reads the items of its type(s) under a namespace
// into `out` (room for `capacity` entries; null only counts) and returns
// the entry count.
u32 game_ship_list_125(const AssetScope* scope, ShipPointEntry* out, u32 capacity, u32 name_space);
u32 game_ship_list_kinds(const AssetScope* scope, ShipPointEntry* out, u32 capacity, u32 name_space);
u32 game_ship_list_133(const AssetScope* scope, ShipSpinEntry* out, u32 capacity, u32 name_space);
u32 game_ship_list_156(const AssetScope* scope, ShipWobbleEntry* out, u32 capacity, u32 name_space);
u32 game_ship_list_rigs(const AssetScope* scope, ShipAttachment* out, u32 capacity, u32 name_space);

// Group marks. Bit i + 11 into the mask of every item of ship definition
// i: the definition and every item keyed in its key space, with all they
// reach; scratch from the upward cursor, given back per ship. Returns the
// ships marked.
u32 game_ship_groups_mark(GroupLayoutMasks* masks, const u64* keys, u32 count);
// Hook 3, after the root objects' marks: game_ship_groups_mark over the
// root record's ship entries, then the game line "ship marks: ...".
// Returns the ships marked.
u32 game_ship_marks_run(GroupLayoutMasks* masks);
// Bit level + 1 into the models of a level's asset list (each key's type-60
// item, its key's type-44 link, the type-15 model) and their companions
// (the type-24 item keyed 0xFA9A1E49 in the asset's key space), with
// all they reach. Returns the pairs stored.
u32 game_level_assets_mark(const u64* keys, u32 count, const AssetScope* scope, GroupLayoutMasks* masks, u32 level);

// The record the ship draws: the save's ship-model byte (0 without a save
// image); null for 255 or a byte past the catalogue.
const ShipModelRecord* game_ship_current_model();
