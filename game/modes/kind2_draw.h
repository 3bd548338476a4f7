#pragma once
// Level mode 2's set piece drawn, and the keys its level marks for its
// group at the instance layout.
//
// The draw runs with the renderer's pass-state bytes 4 and 5 set to 2 and 6
// (restored after): the arrival sequence and the two effect pools; the
// body glow from the start to the song's end; from the start on the body,
// the six figures on their seats, the launch flashes around each launch
// time and the arms (arrival emitters while an arm's appearance is ahead,
// its posed model and attachments from its arrival start, a light in its
// lane's colour at each attachment while it reaches for a lane).
//
// Every placement goes into the draw record's digest with its transform,
// time window and seed, drawn or not: models go to the host's model draw,
// an arm's model to its posed draw with every node of its kind's skeleton
// (the whole model at the arm's frame when the kind has no skeleton), and a
// model or seat the level does not hold draws nothing (counted). The
// glow, the flashes and the arms' arrival emitters also open their packets
// from the level modes' emitter lists (mode_effects.h: glow, flash, arm).
#include "engine/core/types.h"

struct SetPiece;
struct GroupLayoutMasks;

struct Kind2DrawRecord {
  u32 frames;        // draws of a set-up set piece
  u32 before_start;  // of them, those that stopped before the start
  u32 glows;         // body glow emitters placed
  u32 bodies;
  u32 figures;
  u32 flashes;       // launch flashes placed
  u32 arm_emitters;  // arrival emitters of arms still to appear
  u32 arms;          // arm models placed (posed)
  u32 posed;         // of their model draws, those drawn with the arm's bones
  u32 plain;         // and those drawn whole (no skeleton to pose, or the host refused)
  u32 attachments;
  u32 lights;
  u32 models;   // model draws handed to the host
  u32 missing;  // models and seats the level does not hold
  u32 digest;
};
extern Kind2DrawRecord g_kind2_draws;

// The draw at the host's visual position.
void kind2_set_piece_draw(SetPiece* s, const void* view);

// The set piece's asset keys ({name, type} as name | type << 32): the body,
// figure, clip binding, extra, both arm kinds' and the arrival model, then
// the eight arm models.
constexpr u32 kKind2AssetKeys = 15;
extern const u64 kKind2AssetKeyList[kKind2AssetKeys];
// The figures' seat nodes on the body model.
constexpr u32 kKind2FirstSeat = 0x842A1AE4u;
// Marks every key above (and what it reaches) for the level's group
// through the marker's host operation; the keys offered.
u32 kind2_preload(GroupLayoutMasks* masks, u32 level_number);
