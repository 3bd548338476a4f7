#include "game/environments/scene_types.h"

SceneTypeTable g_scene_types = {};

bool scene_type_register(u32 id, const LevelSceneTypeOps* ops) {
  SceneTypeTable& t = g_scene_types;
  if (ops == nullptr || t.count == kSceneTypes) return false;
  t.pairs[t.count++] = SceneTypePair{id, ops};
  return true;
}

const LevelSceneTypeOps* scene_type_find(u32 id) {
  for (u32 i = 0; i < g_scene_types.count; ++i) {
    if (g_scene_types.pairs[i].id == id) return g_scene_types.pairs[i].ops;
  }
  return nullptr;
}

void scene_types_reset() { g_scene_types = SceneTypeTable{}; }
