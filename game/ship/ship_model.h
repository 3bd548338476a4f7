#pragma once
// A ship model as the ship draws it: the record the ship model catalogue
// (game/play/ship_catalogue.h) builds per ship definition at the load hook,
// with its five child lists. The ship reads the record of the model the
// player chose through its host table.
//
// The lists' meaning (the level data fixes it; our content writes it so):
// list 1 the effect points {kind, bone}, list 2 the engine emitters {kind,
// bone}, list 3 the spinning parts {bone, speed in turns per second},
// list 4 the wobbling parts {kind, bone, phase, rate, amplitude}, list 5
// the attachments {rig kind, bone, model, clip map}. Head node 0 is the
// fin bone, head node 1 the bone that display option 0x01 rescales.
#include "engine/anim/rigs.h"
#include "engine/core/types.h"

struct ModelAsset;

constexpr u8 kShipNodeNone = 255;
constexpr u32 kShipLists = 5;

// List 1 (and list 2 with its kind 0-2).
struct ShipPointEntry {
  u8 kind;
  u16 bone;
};
static_assert(sizeof(ShipPointEntry) == 4);

// List 3.
struct ShipSpinEntry {
  u8 unused;
  u16 bone;
  f32 speed;  // turns per second of song time (the row's 32-bit column as a float)
};
static_assert(sizeof(ShipSpinEntry) == 8);

// List 4.
struct ShipWobbleEntry {
  u8 kind;
  u16 bone;
  f32 phase;
  f32 rate;
  f32 amplitude;
};
static_assert(sizeof(ShipWobbleEntry) == 16);

// List 5: rig kind 0 none; the clip map is resolved for rig B, C or D for
// kinds 2-4 and for rig A otherwise. The ship draws kinds 1-4 through
// rigs A-D and any other as a plain posed instance.
struct ShipAttachment {
  u8 rig_kind;
  u16 bone;
  const ModelAsset* model;
  const AnimClipHead* const* clips;  // the attached model's clips, in its clip table's order
  u32 clip_count;
  u8 clip_map[kRigMaxNames];
};

struct ShipModelRecord {
  const ModelAsset* model;         // type 15 through the definition's model link (type 44)
  u32 model_item;                  // its item handle (the batch emitter's key)
  u32 item_a;                      // the definition's third key
  u32 item_b;                      // its second key
  const ModelAsset* second_model;  // type 15 through the first key (type 44)
  f32 height_offset;               // minus y of the height node
  i16 name_row;                    // -1 absent
  i16 description_row;
  u8 head_node[2];  // 255 none
  u8 tag_k;         // index of the tag 0x704C454B in the second model's tags, 255 none
  u8 tag_e;         // of 0x08F05EDD
  u8 counts[kShipLists];
  const ShipPointEntry* effect_points;
  const ShipPointEntry* emitters;
  const ShipSpinEntry* spinning;
  const ShipWobbleEntry* wobbling;
  const ShipAttachment* attachments;
  // The model's bones at rest (model space), which each draw copies to
  // scratch before it poses them; bone_count 0 without a checked skeleton.
  const Mat34* rest_bones;
  u32 bone_count;
};
