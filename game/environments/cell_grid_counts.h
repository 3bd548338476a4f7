#pragma once
// What a cell grid did, kept by its owner (a scene type's run counts) or
// by the grid itself.
#include "engine/core/types.h"

struct EnvGridCounts {
  u64 points;    // points the slice builds filed into the lists
  u64 draws;     // draw records the renderer drew
  u64 points_drawn;  // point-sprite vertices written
  u64 flares;    // flares written
  u32 rebuilds;  // full rebuilds of the window
  u64 dropped;   // points dropped for want of a pool block or past the largest list
  u64 short_grants;  // lists the dynamic vertex ring granted less room than they asked
};
