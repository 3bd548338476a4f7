#pragma once
// Song play's side of the set pieces' table (g_setpiece_ops,
// game/modes/arrival_sequence.h): the arrival model by key from the level's
// data, its named-part table, the masked model draw, the half-speed scale
// switch and the arrival cue on the sound time line.
#include "engine/core/types.h"

struct ModelAsset;
struct SetPiecePartRecord;

// Fills g_setpiece_ops from song play.
void play_arrival_host_install();

// The named part of a model item's column-1 record: the table after the
// node words (tag, count, 8-byte records), every word bounds-checked;
// false when the model has no table or no part of that hash.
bool play_setpiece_find_part_in(u32 item, u32 name_hash, SetPiecePartRecord* out);

// The model of a key (type 15) and its item; null when the level holds none.
const ModelAsset* play_setpiece_model(u64 key, u32* item);
