#pragma once
// Graphics device and GPU resources: the rendering layer's start-up and
// shut-down. The device itself is in device.h; resources, rings and targets
// in resource.h, rings.h and targets.h; the device frame and the
// render-target stack in frame.h; state words and caches in state.h;
// cameras in camera.h; screen shapes in screen.h; draw lists in
// draw_lists.h; image streaming in tex_stream.h.
#include "engine/gfx/device.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/tex_stream.h"

struct RenderClient;

// The whole rendering layer's start-up, in order: the render-item type
// table and the batch-kind list emptied; the device layer started with the
// client; the client's render settings for the window's client size; the
// command arena; the family slots cleared; the texture-slot table reset;
// pass-state entry 0 the defaults; the vertex-format records cleared (the
// geometry counter 1); the pass-state bytes reset; the 24 built-in vertex
// formats; the back-buffer target and its swap-chain record; the
// render-target handles; the client told the size; the family
// registrations; the built-in texture; the built-in shader slots; the
// render-item type registration.
void gfx_renderer_init(const RenderClient* client);
// Releases the primary swap-chain record and the declarations, empties the
// texture-slot hash, resets the command arena, then shuts the device layer
// down.
void gfx_renderer_shutdown();
// Arena bytes the device layer's start-up takes or borrows at most: its
// pools, the target caches, the render-target handles and the mode list's
// scratch.
u64 gfx_startup_arena_bytes();

