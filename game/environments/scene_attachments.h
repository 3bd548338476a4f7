#pragma once
// A level environment's attachments, built when the level links (hook 2)
// from the attachment keys of its type-71 record: each key names a type-60
// record, whose own key leads through a type-44 link to the actor model
// and whose key space holds the companion effect item (type 24). The
// model's numbered nodes give the emission points, its anchor and depth
// nodes the depth factors.
//
// A key that names no type-60 record is skipped, and so is a record whose
// floats are no numbers within range; past four keys the first four count. A missing model or companion item is null; the numbered
// nodes stop at the first missing one; a node the model's tables do not
// hold is missing.
#include "engine/core/types.h"
#include "game/common/level_effects.h"

constexpr u16 kTypeSceneAttachment = 60;
constexpr u32 kAttachmentNodeBase = 1175009123u;  // + the character code of '1' to '4'
constexpr u32 kAttachmentAnchorNode = 0xda43ceb8u;
constexpr u32 kAttachmentDepthNode = 0x8527705bu;
constexpr u32 kAttachmentRecordBytes = 20;

// Fills the entry's attachments and their count from `key_count` keys;
// returns the count built.
u32 scene_attachments_build(LevelSceneEntry* entry, const u64* keys, u32 key_count);
// Keys a scene names that reached no whole attachment record (each named on
// a line), since start-up.
extern u32 g_scene_attachments_missing;
// Records refused for a float that is no number within its range (the
// scale from 1/1024 to 1024, a node translation of the actor model within
// +-1e6) or a flag byte other than 0 or 1, each named on a line.
extern u32 g_scene_attachments_refused;
// Records kept whose model link names no model (no emission points; their
// actors draw nothing), each named on a line.
extern u32 g_scene_attachments_unmodelled;
