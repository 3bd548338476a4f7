#pragma once
// The particle draw list: the render-item type whose bin holds the frame's
// emission packets and split records. Its prepare step keys each entry by
// the definition's state (texture and state word) and permutation; its 152
// draw callbacks, one per particle permutation, are all fx_render_callback.
#include "engine/core/types.h"
#include "engine/gfx/draw_lists.h"

constexpr u32 kFxListCallbacks = 152;

// Registers the type (once; again after the renderer emptied its table).
// False when the table refused it.
bool fx_list_register();
// The list's bin number, or kDrawBins when it is not registered.
u32 fx_list_bin();

// Prepare: command word ORed with the permutation; state key the secondary
// key of the definition's (state_word, texture_out); hash key the
// definition's key. Entries without a permutation (255) are left out.
u32 fx_list_prepare(u32 type, DrawItem* first, u32 count);
// A definition's key: the CRC-32 of its bytes, the same in every build and
// wherever the record lies (equal records share it).
struct EmitterDef;
u64 fx_list_def_key(const EmitterDef* def);
// The secondary key of a definition's state word and output texture word.
u32 fx_list_state_key(u32 state_word, u32 texture_out);

// The particle draw of one run of entries that share a permutation
// (engine/fx/fx_render.cpp): the run's set-up, each entry's window, the
// definition's constants when the definition changes, the packet's
// constants and its draw calls, then the pass state put back.
void fx_render_callback(u32 type, u32 callback, DrawItem* first, u32 count);
// Told of every packet the particle draw made a draw call for, so that a
// caller above can count which of its own packets reached the device; none
// at start, null removes it.
struct EmitPacketNode;
using FxPacketDrawnFn = void (*)(const EmitPacketNode* packet);
void fx_render_drawn_hook_set(FxPacketDrawnFn fn);

struct FxRenderCounts {
  u64 entries;      // entries handed to the draw callbacks
  u64 calls;        // particle draw calls made
  u64 indices;      // particle indices drawn
  u64 left_out;     // entries the prepare step left out
  u64 runs;         // runs set up
  u64 no_shaders;   // runs without the family, its permutation or a declaration (nothing drawn)
  u64 no_texture;   // entries whose definition's texture slot is empty (nothing drawn)
  u64 empty;        // entries whose window drew nothing
  u64 definitions;  // definition constant uploads
  u64 size_resends; // size registers sent again for another packet scale
  u64 path_cut;     // path uploads cut to the registers below the noise table
};
extern FxRenderCounts g_fx_render_counts;
