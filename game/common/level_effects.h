#pragma once
// A level's effect entries: the scene attachments of its environment. One
// record serves the environments, which build the attachments when the
// level links (scene_attachments_build), and the standard level mode,
// whose lane actors take their model, emission points, effect and depth
// factors from them.
#include "engine/core/types.h"

constexpr u32 kLevelEffectEntries = 4;

// One attachment: the node translations of its actor model, its anchor, the
// model, the companion effect item, the scale and depth factor, and the
// record's bytes and flags.
struct LevelEffectEntry {
  f32 points[4][3];  // emission points (model-space node translations); point_count in use
  f32 offset[3];     // the anchor; its third float is the items' and targets' depth factor
  const void* actor_model;  // the model record, null when missing
  const u8* emitter;        // the companion item: the definition of the entry's effect pool
  f32 scale;
  f32 depth_factor;  // of fire events and beat objects
  u8 point_count;
  u8 preset;  // particle preset index (record byte 17)
  u8 byte18;  // record bytes 18 and 16
  u8 byte16;
  u8 flags;
  u32 model_item;  // the model's item handle, 0 when missing
};

// Per level, filled when the level is linked; count may exceed four in bad
// data: the mode takes the first four and counts the rest.
struct LevelEffectSet {
  const void* root_ops;
  void* root_instance;
  u8 count;
  LevelEffectEntry entries[kLevelEffectEntries];
};

using SceneAttachment = LevelEffectEntry;
using LevelSceneEntry = LevelEffectSet;
