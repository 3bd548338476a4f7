#pragma once
// The timed items' and event targets' draws as song play fills them into
// the ship host table: the item dome and the marked item's flare, the item
// batch's render items over the dynamic vertex ring, the renderer's
// pass-state bytes around the targets' draw, the targets' particle trails,
// their model's mesh parts and the lane glow sprites. Everything queues
// render items or draw commands for the render frame.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/common/texture_slots.h"

struct ItemBatchItem;

// What the draws queued and what was refused, since start-up.
struct PoolDrawCounts {
  u32 domes;
  u32 flares;
  u32 batch_items;
  u32 trails;
  u32 models;
  u32 glows;
  u32 refused;
};
extern PoolDrawCounts g_pool_draw_counts;

// The targets' pass-state bytes (bytes 4 and 5 of the record) while they draw.
constexpr u8 kTargetPassBytes[2] = {2, 6};
// The draw-list layer (the effect pool's slot) the pools' draws go to; the
// order bytes within it (the item batch's 125-128, the glows' and trails'
// 127) sort them there.
constexpr u32 kPoolDrawSlot = 2;
// The pools' glows and trails sample the soft glow and the ribbon trail.
constexpr u32 kPoolGlowTextureSlot = kGlowTextureSlot;
constexpr u32 kPoolTrailTextureSlot = kRibbonTextureSlot;
// The lane glow sprite's draw words and order.
constexpr u32 kTargetGlowKey = 0x20914;
constexpr u32 kTargetGlowState = 0x041C8000 + kPoolGlowTextureSlot;
constexpr u8 kTargetGlowOrder = 127;
constexpr u32 kTargetModelLayer = 247;

void play_pool_draw_item_dome(Vec4 point, f32 scale);
void play_pool_draw_item_fx(Vec4 point, i32 lane, u32 seed);
void play_pool_queue_batch_item(const ItemBatchItem* item, Vec4 min, Vec4 max);
void play_pool_pass_state(bool drawing);
void play_pool_draw_target_trail(u32 player, i32 lane, u32 trail, u32 seed, f32 seconds_left, f32 appear);
void play_pool_draw_target_model(u32 model, Vec4 point, const u32* words, f32 spin, f32 scale);
void play_pool_draw_lane_glow(u32 player, u32 lane, f32 alpha);
