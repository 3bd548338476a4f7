#pragma once
// Timed items: lane shots made from the chart's row-1 steps, one per set
// lane. An item's head flies along its lane, passes the ship's depth at its
// time and comes to rest behind the ship at its end, where it bursts. A
// ship in the item's lane as the head passes is struck (row 13); an item
// still armed and unscored 12 steps after its time has passed (row 14).
//
// Times are song positions in chart steps unless a value is called seconds.
// The pool is carved from the level arena by its level mode; every count a
// caller gives is checked against the pool's count (a disagreement is
// refused and counted), and an empty pool makes every operation a no-op.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/fx_packets.h"
#include "game/ship/stdmode_presets.h"
#include "game/common/score_stamp.h"

struct SongPlay;

constexpr u8 kItemRowNone = 29;  // not scored yet
constexpr u8 kItemRowStruck = 13;
constexpr u8 kItemRowPassed = 14;
constexpr u32 kItemStrikeCue = 53;
constexpr u32 kItemCueBase = 56;  // + the level's number
constexpr f32 kItemPassLead = 12.0f;
constexpr f32 kItemStrikeReach = 3.25f;  // steps after its time a head can still strike
constexpr u32 kItemLanes = 5;

enum ItemState : i32 { kItemOff = 0, kItemArmed = 1, kItemPastEnd = 2, kItemStruck = 3 };

struct TimedItem {
  f32 time;  // chart steps
  f32 end;   // read through the record's second word by the pointer sort
  i32 lane;
  u32 seed;         // seeds the strike effects and the trails
  u32 motion_seed;  // advances every frame the item is not off; seeds the flicker
  i32 state;
  u8 marked;          // striking it can draw a penalty
  u8 marked_pending;  // came into view marked; set before its strike
  u8 marked_done;     // its penalty has been drawn
  ScoredEvent scored;
};
static_assert(sizeof(TimedItem) == 40);

struct TimedItemPool {
  TimedItem* items;
  i32 count;
  SongPlay* song_play;
  f32 last_view;  // the previous update's visual position - 0.25
};

// What the pools counted since start: refusals and mends.
struct ItemCounts {
  u32 refused_fills;  // an index past the pool's count
  u32 struck;
  u32 passed;
  u32 penalties;
};
extern ItemCounts g_item_counts;

// Fills item n: time, end, lane, armed, marked (forced on when bits 8-11 of
// the modifier word are 2), no pending or done mark, two fresh random
// words, stamp -1e30, row 29. False (counted) when n is outside the pool.
bool stdmode_item_init(TimedItemPool* pool, i32 index, f32 time, i32 lane, f32 end, bool marked);
// Every item armed, stamp -1e30, row 29.
void stdmode_items_reset(TimedItemPool* pool);
// Armed unscored items whose time + 12 <= t pass (row 14 scored at time + 12).
void stdmode_items_advance_to(TimedItemPool* pool, f32 t);
// The frame's step at t with k steps per second: the rewind pass first when
// time runs backwards, then the item steps and strikes.
void stdmode_items_update(TimedItemPool* pool, f32 t, f32 steps_per_second, u8 backwards);
// The first item whose time is at or after t, or null (an empty pool too).
TimedItem* stdmode_items_find(TimedItemPool* pool, f32 t);
// The lane of the item at exactly time t (within 2^-16), or -1: what a
// level mode's event-index operation answers.
i32 stdmode_items_lane_at(TimedItemPool* pool, f32 t);
// Armed items still unscored pass at time + 12 and go off.
void stdmode_items_flush(TimedItemPool* pool);
// Items at or before t - 12 go off as passed, scoring nothing.
void stdmode_items_drop_older(TimedItemPool* pool, f32 t);
// Items not off and unscored are parked: they never score.
void stdmode_items_park_pending(TimedItemPool* pool);
// One positioned end cue per group of items ending on the same even step.
void stdmode_items_queue_cues(TimedItemPool* pool);
// The frame's draw: strike effects, then the visible items as one batch.
void stdmode_items_draw(TimedItemPool* pool, const void* view, f32 steps_per_second);

// Draws and applies a random penalty for a marked item's strike through the
// song play's reward state (none entered: only the call is recorded).
void stdmode_penalty_pick(SongPlay* sp);

// ---- Visuals --------------------------------------------------------------------------------

struct ItemPaletteEntry {
  i32 hue;  // whole degrees
  f32 amount;
  f32 alpha;  // 0 to 1
  u32 colour;
};

struct ItemLaneVisuals {
  ItemPaletteEntry palette[8];
  EmitterDef stream;
  EmitterDef special_stream;
  EmitterDef burst;
  EmitterDef strike_a;
  EmitterDef strike_b;
  EmitterDef turned;  // the mode's turn template turned by the lane's offset
};

struct ItemVisuals {
  ItemLaneVisuals lanes[kItemLanes];
  f32 look_ahead;  // view units
  u8 ready;
};
extern ItemVisuals g_item_visuals;
extern const i32 kItemHueOffsets[kItemLanes];

// Built at every level-group swap (the song-play systems reset).
void stdmode_items_visuals_init();

// ---- The batch ------------------------------------------------------------------------------

// A quad corner in the batch's vertex format (position, two 16-bit signed
// fractions of texture coordinates, colour): the head point moved by the
// corner's offset, the texture coordinates in [-1, 1].
struct ItemQuadVertex {
  f32 x, y, z;
  i16 u, v;
  u32 colour;
};
static_assert(sizeof(ItemQuadVertex) == 20);

struct ItemBatchItem {
  u32 layer;
  u32 vertices;
  f32 scale;
  f32 lead;    // the rings' leading value; 0 for the others
  u32 offset;  // byte offset in the dynamic vertex ring (kRingRefused without a ring)
};

// What the last draw submitted: the render items in order and their bounds.
struct ItemBatchRecord {
  ItemBatchItem items[5];
  u32 item_count;
  u32 collected;  // visible items
  Vec4 min, max;
};
extern ItemBatchRecord g_item_batch;

// ---- Field points ---------------------------------------------------------------------------

// The view point of a lane-field fraction p (depth) and lane: (2p - 1) x the
// view scale + the player's offset; lane fraction (lane + 1) / (lanes + 1).
Vec4 stdmode_field_fraction_point(u32 player, f32 depth_fraction, f32 lane);
// The layout point of a lane at a depth (the renderer's mapping).
Vec4 stdmode_layout_point(u32 player, f32 depth, f32 lane);
