#pragma once
// The front end's light content around the demo's placed models: the
// light record with linear fog, the second ambient and sun colours, two
// ground volumes (one with ground fog), a fade volume and four point
// lights, set and submitted every frame the main menu draws.
#include "engine/core/types.h"

struct FrontendLightCounts {
  u64 frames;          // frames the content was set
  u64 points_refused;  // point lights the frame's submissions had no room for
};
extern FrontendLightCounts g_frontend_light_counts;

void frontend_lights_submit();
