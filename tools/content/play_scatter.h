#pragma once
// The content rule over scene type 132's field: every model entry's key
// names a model (type 15) through a model link (type 44) in the demo
// description, the parameters pass the type's check and the burst and
// trail definitions compile to drawable permutations.
#include <string>

#include "engine/core/types.h"

struct ScatterKeysReport {
  std::string text;  // one line per failure, then the summary line
  u32 keys;          // entry keys checked
  u32 failures;
};
ScatterKeysReport scatter_keys_check(const std::string& description);
