#pragma once
// The content rule over the demo description's environments: the root
// record's level keys lead through their level scene records (type 71) to
// scene resources of one of the seven scene types, and so does its main
// key. Read from the description's text with the game's type registry.
#include <string>

#include "engine/core/types.h"

struct SceneKeysReport {
  std::string text;  // one line per failure, then the summary line
  u32 keys;          // level keys and the main key checked
  u32 failures;
};
SceneKeysReport scene_keys_check(const std::string& description);
