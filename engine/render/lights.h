#pragma once
// The frame's light lists: the point lights game code submitted, culled
// against the frame's camera into the frame light list, and the two volume
// lists (list A the ground volumes, list B the fade volumes) built from the
// other submissions at frame set-up. The draw routines read the lists only
// through the published pointers, which are none while a list is not
// published. Main thread only.
#include "engine/core/types.h"
#include "engine/gfx/camera.h"
#include "engine/render/volumes.h"

struct LightLists {
  GroundList* list_a;  // capacity 16; none when the arena could not give it
  FadeList* list_b;    // capacity 8
  // What the draw routines read; none when not published.
  const FrameLightList* published_frame;
  const GroundList* published_a;
  const FadeList* published_b;
};
extern LightLists g_light_lists;
// The frame light list with its light-set tables.
extern FrameLightList g_frame_lights;

// Renderer start-up: the submissions block and the frame light list, then
// lists A and B, all from the arena's upward cursor; nothing published.
void rend_lights_init();
// Frame set-up: the frame light list emptied (its tables too) with the
// default camera's view matrix; lists A and B built from this frame's
// submissions (list B with the default camera's position and light set 0's
// falloff); list B published when it holds a volume.
void rend_build_light_lists();
// Appends {view-space centre, 1 / radius, colour, radius squared} of every
// submitted light whose sphere reaches inside all of the camera's planes and
// whose mask byte shares a bit with the mask; a full list drops the rest.
void rend_cull_point_lights(u32 count, const PointLightSubmission* lights, const RenderCamera* camera, u32 mask);
