#pragma once
// The content rule over the ring corridor (scene type 115) in the demo
// description: its resource lists the fourteen keys of the corridor's model
// table in order, each names a model through a model link (type 44 to type
// 15), and every geometry of those models has a box (positive
// half-extents), so each node of an instance is boxed. Read from the
// description's text with the game's type registry and model table.
#include <string>

#include "engine/core/types.h"

struct CorridorKeysReport {
  std::string text;  // one line per failure, then the summary line
  u32 keys;          // model keys checked
  u32 failures;
};
CorridorKeysReport corridor_keys_check(const std::string& description);
