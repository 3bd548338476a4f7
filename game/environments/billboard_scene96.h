#pragma once
// The planet city's billboard shell as its least body keeps it until the
// city's own environment is built: the scene resource's billboard texture
// key, size and two bytes read at create, the shell set up at enter when
// the atlas words are not both 0, and queued each draw after the point
// shell around the scene camera, its up vector the band axis.
//
// Main thread only.
#include "engine/assets/handles.h"
#include "engine/core/types.h"
#include "game/environments/billboard_shell.h"

// The state words of the billboards (the atlas slot ORed into B).
constexpr u32 kScene96BillboardWordA = 0x00020984u;
constexpr u32 kScene96BillboardWordB = 0x04048000u;
// The seed of the least body's shell.
constexpr u32 kScene96BillboardSeed = 0x5747B96u;

struct Scene96Billboards {
  BillboardAtlas atlas;  // both words 0 without a billboard texture key
  BillboardShell shell;
  u8 ready;
};

// Create: the resource's billboard texture key (at +8) resolved through
// the named texture slots into the words, with the size (+16) as the
// aspect factor and the two bytes (+20, +21) as columns and rows. A zero
// key (or a resource too short to hold the fields) leaves both words 0.
void scene96_billboards_create(Scene96Billboards* b, ItemHandle resource);
// Enter: the shell set up when the words are not both 0.
void scene96_billboards_enter(Scene96Billboards* b, u32 seed);
// Leave: the shell lies above the caller's mark and goes with it.
void scene96_billboards_leave(Scene96Billboards* b);
// Draw: one item of the hook's type in the camera-centred frame.
void scene96_billboards_draw(Scene96Billboards* b, DrawListLayer* layer, u8 order);
// ", billboards drawn N, billboard runs R, billboards cut C" for the type's
// environment line.
void scene96_billboards_line(char* out, u32 size);
