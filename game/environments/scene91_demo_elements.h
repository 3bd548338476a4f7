#pragma once
// Type 91's stand-in particle elements for a level without a scene graph:
// one element of each served handler class (engine/fx/fx_scene_handlers.h)
// on a ring in front of the camera, one instance each, with a white and a
// red scene colour pair. Linked at enter, drawn with every visibility bit
// set, released at leave; environment 91's particles count the packets its
// emitter effects queue.
#include "engine/core/types.h"
#include "engine/fx/fx_kinds.h"

struct SceneTypeCounts;

constexpr u32 kScene91DemoElements = 12;

struct Scene91Demo {
  ParticleRunSet runs;
  u8 linked;
};

// The elements and the colour pair (for the tests and the key list).
const SceneParticleElement* scene91_demo_elements();
extern const u32 kScene91DemoColours[2];

// Links the elements into the level arena (the caller's cursor reset after
// leave gives the space back).
void scene91_demo_link(Scene91Demo* demo);
// Draws the runs at the scene clock at full brightness (the least type-91
// bodies never brighten their latch in song play), around the current
// camera; the packets queued are added to `counts->particles`.
void scene91_demo_draw(Scene91Demo* demo, SceneTypeCounts* counts);
void scene91_demo_release(Scene91Demo* demo);
