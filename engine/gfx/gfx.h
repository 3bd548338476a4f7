#pragma once
// Graphics device and GPU resources: the services start-up, the renderer's
// frame and teardown call. Not built yet beyond what those callers rely on:
// renderer start-up creates the main window, the per-frame check pumps it
// and fails once it has closed, and shut-down closes it.

struct RenderClient;

void gfx_renderer_init(const RenderClient* client);
void gfx_renderer_shutdown();
// False when the window is closing (the caller sets the quit request).
bool gfx_device_frame_check();

// Image streaming and decoding.
void tex_find_bmp_encoder();
void tex_stream_start();
void tex_stream_frame();
// Empties the image worker's list and closes its event and thread handles.
void tex_stream_teardown();
