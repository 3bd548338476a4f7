/*
 * Queues a glow segment: it looks up the slot's layer, takes a record from the frame's command
 * arena, fills it and pushes a draw command that points at it. A failure at either stage counts as
 * refused and returns null.
 */
#include "game/play/hit_effects.h"

#include <cmath>

#include "engine/gfx/draw_lists.h"
#include "engine/render/items.h"
#include "engine/render/quads.h"

GlowSegmentCounts g_glow_segment_counts = {};

DrawCommand* game_glow_segment_queue(u32 colour, Vec4 a, Vec4 b, f32 width, u32 slot, u32 key, u32 state) {
  DrawListLayer* layer = rend_layer(slot);
  auto* r = layer != nullptr ? static_cast<GlowSegmentRecord*>(gfx_command_take(sizeof(GlowSegmentRecord), kSpriteAlign))
                             : nullptr;
  if (r == nullptr) {
    ++g_glow_segment_counts.refused;
    return nullptr;
  }
  *r = GlowSegmentRecord{{a.x, a.y, a.z}, {b.x, b.y, b.z}, width, colour};
  const f32 dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
  // Encloses the widened segment: ends 3 apart with width 0.5 give a radius of 1.5 + 0.5 = 2.
  const Vec4 sphere{(a.x + b.x) * 0.5f, (a.y + b.y) * 0.5f, (a.z + b.z) * 0.5f,
                    0.5f * std::sqrt(dx * dx + dy * dy + dz * dz) + width};
  DrawCommand* c = rend_push_draw_cmd(layer, sphere, kOrderCommon, key, state, rend_glow_segment_draw, r, kUnboundedBox);
  if (c == nullptr) {
    ++g_glow_segment_counts.refused;
    return nullptr;
  }
  ++g_glow_segment_counts.queued;
  return c;
}
