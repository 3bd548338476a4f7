#pragma once
// Graphics device and GPU resources: the rendering layer's start-up and
// shut-down and the device frame around the renderer. The device itself is
// in device.h; resources, rings and targets in resource.h, rings.h and
// targets.h; state words and caches in state.h; cameras in camera.h.
#include "engine/gfx/device.h"

struct RenderClient;

// Starts the device layer (which creates the main window and the device),
// empties the texture-slot table and makes the built-in texture in slot 1.
void gfx_renderer_init(const RenderClient* client);
// Empties the texture-slot hash, then shuts the device layer down.
void gfx_renderer_shutdown();
// Arena bytes the device layer's start-up takes or borrows at most: its
// pools, the target caches, the render-target handles and the mode list's
// scratch.
u64 gfx_startup_arena_bytes();
// The end of the device frame: the camera stack emptied, pacing and present
// on swap chain 0, then the end-of-frame cache work.
void gfx_frame_end();

// Image streaming and decoding.
void tex_find_bmp_encoder();
void tex_stream_start();
void tex_stream_frame();
// Empties the image worker's list and closes its event and thread handles.
void tex_stream_teardown();
