#pragma once
// What the rendering layer did, counted over the run: the renderer prints
// them per frame at shut-down. Main thread only.
#include "engine/core/types.h"

struct RenderCounters {
  u64 frames;              // render frames drawn
  u64 draws;               // through gfx_draw_primitive and gfx_draw_indexed_primitive
  u64 dispatch_runs;       // runs handed to a render-item type's draw callback
  u64 items_collected;     // draw items the collectors kept
  // Draw items not drawn because their run named a missing type or draw
  // callback, or their state pair a missing permutation or declaration.
  u64 items_skipped;
  u64 layers_drawn;        // layers whose pass drew items
  u64 pass_pushes;         // pass-state stack pushes
  u64 target_applies_asked;
  u64 target_applies_sent;  // those that sent targets or a viewport
  u64 scene_copies;         // whole-target copies of the frame (snapshots, scene presents)
  // Render states the state code decided on, and those it sent; the
  // default states that the frame begin sends whole are counted apart.
  u64 states_requested;
  u64 states_sent;
  u64 restore_states;
};
extern RenderCounters g_render_counters;
