#pragma once
// The stand-in's software rasteriser: while pictures are on, every draw the
// device makes is drawn into its targets by the reference programs of the
// shader families (programs.cpp), so the back buffer shows what the frame's
// draws would show. Off, nothing here runs.
//
// Pipeline per draw: vertex fetch through the declaration, the family's
// vertex program, clipping against the near plane and the user clip
// planes, the viewport, culling, then per pixel (top-left rule, 8 bits of
// sub-pixel precision, fixed tile and span order): depth and stencil test
// and write, the family's pixel program, alpha test, blending and the
// colour write mask. Point lists draw point sprites. Results are bit-exact
// across runs and machines: floats without contraction (the library builds
// with -ffp-contract=off), no threads, no fast-math.
#include <cstdint>

#include "platform/gfx/internal.h"

namespace plat::gfx {

struct RasterStats {
  uint64_t draws = 0;      // draws rasterised
  uint64_t triangles = 0;  // after clipping and culling
  uint64_t points = 0;     // point sprites
  uint64_t pixels = 0;     // that passed every test and were written
  uint64_t unplaceable = 0;  // primitives dropped: a vertex at w = 0 or NaN
  uint64_t four_wide = 0;    // groups of four pixels drawn at once
};
RasterStats& raster_stats();

// Draws one checked draw of the device's current state; answers the pixels
// that passed the depth and stencil tests (the occlusion queries' count).
uint64_t raster_draw(Device& device, D3DPRIMITIVETYPE type, bool indexed, int base_vertex, UINT min_index,
                     UINT vertices, UINT start_index, UINT primitives);

// One texel of any sampled format as RGBA in [0, 1] (tests and the
// programs).
struct Rgba {
  float r, g, b, a;
};
Rgba texel_read(D3DFORMAT format, const Image& image, UINT x, UINT y, UINT z = 0);

// Writes the back buffer of the newest device as a PNG (8-bit RGB, or RGBA
// for A8R8G8B8); false when it cannot.
bool picture_write_png(const char* path, Image& image, D3DFORMAT format);

// At every Present: writes the frames ZORVANE_PICTURE_FRAMES asks for into
// ZORVANE_PICTURES.
void pictures_at_present(Device& device);
// After each rasterised draw (ZORVANE_PICTURE_STEPS).
void pictures_after_draw(Device& device, IDirect3DSurface9* target);
// Reads ZORVANE_PICTURES and ZORVANE_PICTURE_FRAMES into the world.
void pictures_settings(World& w);

}  // namespace plat::gfx
