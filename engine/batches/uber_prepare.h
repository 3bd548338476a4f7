#pragma once
// The uber kinds' prepare steps and the depth-pass routing. In the colour
// pass a kind's prepare computes each item's requested permutation key
// from its material's feature bits, the pass, the sun mode, the selected
// light set and the point lights, ground and fog volumes that reach it;
// finds the position that serves the key through the kind's permutation
// cache (retrying with one point light fewer while none serves); ORs the
// position into the command word; and writes the draw word and sort key.
// In the depth passes it routes the items to the mesh pass instead.
//
// An item whose key no permutation serves even without point lights (a
// vertex-coloured mesh, the renderer's flag bit 6) is dropped: the kept
// items stay in order at the front and the kept count is returned, which
// the collector honours. Main thread only, inside the render frame.
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"

// Key bits the prepare steps read and set.
constexpr u64 kKeyBit(u32 bit) { return u64{1} << bit; }

// The prepare steps (type: the kind's item-type number).
u32 batch_k47_prepare(u32 type, DrawItem* first, u32 count);
u32 batch_k50_prepare(u32 type, DrawItem* first, u32 count);
u32 batch_k164_prepare(u32 type, DrawItem* first, u32 count);
u32 batch_k160_prepare(u32 type, DrawItem* first, u32 count);

// Routes items to the mesh pass at base + the item's skinning value; in
// the third pass (base 8) a skinned item goes to its skinned depth
// position (1-3) instead, as the mesh pass has only one velocity
// position. Returns the items kept (all, unless the mesh pass is not
// registered: then none).
u32 batch_route_depth_pass(DrawItem* first, u32 count, u8 base);
// The same at one fixed position.
u32 batch_route_depth_pass_fixed(DrawItem* first, u32 count, u8 position);
// The third-pass routing of kinds 47 and 164: lit, colour-mapped,
// unskinned items that are not flat lit stay with kind 47 at positions
// 175-176; the rest go to the mesh pass.
u32 batch_route_pass3(DrawItem* first, u32 count);

// The key kind 47's colour pass requests for an item of these features and
// item flags in a plain pass (no shadow receiving, sun mode 0, fog used, no
// flat view, no point lights, ground or fog volumes), and whether a kind-47
// position's uber permutation has exactly that key. A part whose plain key
// no position lists is dropped at prepare wherever it is drawn; the link
// counts such parts.
u64 batch_k47_plain_key(u64 features, u8 item_flags);
bool batch_k47_key_listed(u64 key);

// Sort keys and the draw word's block rule, shared with the tests.
u32 batch_sort_key(u32 state_low, u32 vertex_format, u32 mesh_id);
u32 batch_depth_sort_key(u32 state_low, u32 depth_vertex_format, u32 mesh_id);
u32 batch_pass3_sort_key(u32 state_low, u32 vertex_format, u32 mesh_id, u32 normal_map_id);
bool batch_key_needs_block(u64 requested);
