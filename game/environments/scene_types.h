#pragma once
// Level scene types: the operations every environment type implements and
// the table the types register into at link (in registration order, one
// pair per type). The types themselves are not built yet, so the table
// stays empty in a run; the game's root objects look their types up here.
#include "engine/core/types.h"

struct GroupLayoutMasks;

// Operations in table order; each takes the instance first. Entries from
// `update` on may be empty, and callers test them before calling.
struct LevelSceneTypeOps {
  void* (*create)(u32 resource_handle);
  // Marks the groups the environment needs; level -1 for the main
  // environment, else the level index.
  void (*mark_groups)(void* instance, GroupLayoutMasks* masks, i32 level);
  void (*enter)(void* instance, f32 clock, f32 remaining);
  void (*leave)(void* instance);
  void (*start)(void* instance);
  void (*update)(void* instance);
  void (*camera)(void* instance);
  void (*draw)(void* instance);
  u8 (*fade_state)(void* instance);
  void (*set_fade_mode)(void* instance, u32 mode);
  void (*save_checkpoint)(void* instance);
  void (*restore_checkpoint)(void* instance);
};

constexpr u32 kSceneTypes = 7;
struct SceneTypePair {
  u32 id;  // the data-type id of the type's scene resource
  const LevelSceneTypeOps* ops;
};
struct SceneTypeTable {
  SceneTypePair pairs[kSceneTypes];
  u32 count;
};
extern SceneTypeTable g_scene_types;

// Appends {id, ops}; false when the table is full or ops is null.
bool scene_type_register(u32 id, const LevelSceneTypeOps* ops);
// The operations of a registered id, from the first pair on; null for an
// id that never registered.
const LevelSceneTypeOps* scene_type_find(u32 id);
void scene_types_reset();
