#pragma once
// The content rule over the element sets' models in the demo description:
// type 96's key lists and type 163's last list name models through model
// links (type 44 to type 15), type 163's list is its element table's keys
// in order, its models carry no building node (batch kind 158), and the
// swinging elements' node keys name items. Read from the description's
// text with the game's type registry and element tables.
#include <string>

#include "engine/core/types.h"

struct ElementKeysReport {
  std::string text;  // one line per failure, then the summary line
  u32 keys;          // element keys checked
  u32 failures;
};
ElementKeysReport element_keys_check(const std::string& description);
