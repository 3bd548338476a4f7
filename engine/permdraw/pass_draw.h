#pragma once
// The draw routines of the mesh pass and the lit batch, over the uber
// family (slot 4) and the executor's device operations (g_permdraw_ops).
//
// Mesh pass, positions 0-8 (uber 0-7 and 226): the depth format's
// declaration (again when it changes), the shaders once, the depth
// streams, the indices; skinned positions (1-3, 5-7) the mesh's scale and
// offset at VS c22-c23 and the bone palette at c32 on a change. Positions
// 0-7 turn colour writes off in pass kind 0 and restore them from the
// current pass entry after the run. Run constants: VS c224 = (1/far, 0, 0,
// 0) at 0-3, PS c0 = the shadow biases at 4-7. Per item the state word
// forced opaque ((low & ~0x4FFE0) | 0x10; full first, then the fields of
// bits 4-20 that differ), c0-c3, and at 8 VS c7-c10 = the applied
// view-projection x the previous folded matrix.
//
// Lit batch, positions 0-6 (uber 9, 11, 12, 222-225): 0-2 over the depth
// format and streams, 3-6 over the main ones; the state word with bit 14;
// c0-c3; the source's colour on a change of light index (flat PS c20;
// ramp VS c21 and PS c20-c22; textured VS c21 and PS c20); fog at 1, 2,
// 4, 5 (PS c23 alpha 0 and VS c20 per run, VS c12-c14 per item, VS c20 on
// a change of fade volume); ground fog at 2 and 5 (PS c11, and PS c21 at
// 2, on a change of volume, VS c24 every item); at 6 the slot's texture on
// stage 0 every item (white for slot 0 or an empty slot).
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"

struct BatchMesh;
struct ShaderFamily;

// What the routines need beyond the uber executor's operations.
struct PassDrawOps {
  bool (*bind_depth_streams)(const BatchMesh* mesh);
  void (*set_colour_write)(u16 masks);
};
extern PassDrawOps g_pass_draw_ops;
extern const PassDrawOps kPassDrawDeviceOps;

struct PassDrawCounts {
  u64 mesh_items;      // mesh-pass items drawn
  u64 lit_items;       // lit items drawn
  u64 skipped;         // items skipped: no declaration, streams or palette
  u64 colour_sends;    // lit light colours sent
  u64 white_textures;  // position 6 items whose slot held no texture
  u64 light_beyond;    // lit items whose light index lies beyond the tables
};
extern PassDrawCounts g_pass_draw_counts;

// One run of a mesh-pass or lit position; false (nothing sent) for a
// position beyond the table, no family, camera or items.
bool permdraw_mesh_pass_execute(const ShaderFamily* family, u32 position, DrawItem* first, u32 count);
bool permdraw_lit_execute(const ShaderFamily* family, u32 position, DrawItem* first, u32 count);

// Points the mesh pass's and the lit batch's routines here and the
// operations at the device; the counts start again.
void permdraw_pass_install();
