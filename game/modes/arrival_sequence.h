#pragma once
// The set-piece entity and the arrival sequence.
//
// Level modes 2 and 3 each move one large model, the set piece, in front of
// the lanes. Its record begins with a SetPieceEntity: this frame's and the
// previous frame's transform, the scale record, the modifier stack that
// moves it, and the one-slot arrival pool with its trigger. A set piece may
// also carry an ArrivalSequence: a model that assembles itself from up to
// four numbered parts, with effects and sounds, in the last moments before
// the set piece starts.
//
// The numbered parts are found through the model's named-part table (see
// SetPiecePartRecord), which the database writer stores with the model.
// Services from above (the model lookup, the draws, the random words and
// the sound time line) come through g_setpiece_ops; a null operation does
// the least: no model, nothing drawn, a counted call. Seeds come from the
// frame's global generator. Main thread only.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/fx_trigger.h"
#include "engine/render/pools.h"
#include "game/common/key_lists.h"

struct ModelAsset;

// {scale, alternate scale, ramp seconds}; the alternate scale holds while
// the run plays at half speed.
struct SetPieceScale {
  f32 scale;
  f32 alternate;
  f32 ramp_seconds;
};

struct SetPieceEntity {
  Mat34 current;
  Mat34 previous;
  const SetPieceScale* scale;
  ModifierStack modifiers;
  EffectPool arrival_pool;  // one slot; start_time the start in seconds
  EffectTrigger arrival_trigger;
  f32 arrival_start;  // the start in seconds (the pool keeps no time of its own)
  u8 player;
  u8 has_previous;  // 1 once `previous` holds a real transform
};

// One event of an arrival sequence, as the program's data holds it.
struct ArrivalEvent {
  f32 position[3];
  f32 angles[3];  // radians, about x, y and z
  f32 lead;       // seconds before the start
  f32 unused;
  u32 pool;       // index of the definition's pool
  u32 part_mask;  // the model's switch bits the event's effect carries
};
static_assert(sizeof(ArrivalEvent) == 40);

// The motion's acceleration and velocity share one element: the fourth
// acceleration component is the first velocity component, so seven floats
// (a = motion[0..3], v = motion[3..6]).
struct ArrivalSequenceDef {
  u64 model_key;
  f32 motion[7];
  const u8* const* pool_defs;  // per pool: the composite's shell descriptor
  const u8* composites;        // per pool: the registered composite effect
  const ArrivalEvent* events;
  i32 pool_count;
  i32 event_count;
};

// Level mode 2's sequence.
extern const ArrivalSequenceDef kMode2ArrivalSequence;
constexpr u64 kMode2ArrivalModelKey = (u64{0x1AA83DC5} << 32) | 0x35C54A4Au;

constexpr u32 kSeqPartsMax = 4;
constexpr u32 kSeqPoolsMax = 4;
constexpr u32 kSeqEventsMax = 8;
constexpr f32 kSeqTriggerWindow = 3.5f;
constexpr u32 kSeqArrivalCue = 54;
// Where the part names' hash starts.
constexpr u32 kSeqPartHashSeed = 0xEF4DA844u;

struct SeqPartKey {
  f32 time;  // when the part's event fires, seconds
  u8 node;
  u8 kind;   // 0: four emitters, 1: five
};

struct ArrivalSequence {
  const ArrivalSequenceDef* def;
  u32 item;
  Mat34 base;
  EffectPool pools[kSeqPoolsMax];
  EffectTrigger triggers[kSeqEventsMax];
  const ModelAsset* model;
  f32 start;
  u32 seed;
  SeqPartKey parts[kSeqPartsMax];
  u8 part_count;
};

// A named part of a model: its name's hash, the node byte, the switch-bit
// byte (bit 7: shown from the start), and the trail kind.
struct SetPiecePartRecord {
  u32 name_hash;
  u8 node;
  u8 bit;
  u8 kind;
  u8 zero;
};
static_assert(sizeof(SetPiecePartRecord) == 8);

struct SetPieceOps {
  // The model of a key and its item (null: none).
  const ModelAsset* (*model)(u64 key, u32* item);
  // The model's part named by the hash; false when it has none.
  bool (*find_part)(const ModelAsset* model, u32 name_hash, SetPiecePartRecord* out);
  // The model's full switch mask (null: 0xFFFFFFFF).
  u32 (*full_mask)(const ModelAsset* model);
  void (*draw_model)(const void* context, const ModelAsset* model, const Mat34& at, u32 mask);
  // The model drawn posed at `at`: `bones` holds one model-space matrix per
  // node of the model's skeleton (`count` of them). The records drawn; 0
  // (nothing drawn) when the model's skeleton has another node count.
  u32 (*draw_model_posed)(const void* context, const ModelAsset* model, const Mat34& at, const Mat34* bones, u32 count);
  // The model's mesh parts queued at `current`, with `previous` as the
  // draw's previous transform (the motion between the frames), the nodes
  // named by `hashes` (in the model's key space) at the model-space
  // matrices `nodes`, `count` of them, and every other node at its stored
  // pose. The records queued: 0 for none (no meshes, or no room).
  u32 (*draw_mesh_parts)(const void* context, const ModelAsset* model, const Mat34& current, const Mat34& previous,
                         const u32* hashes, const Mat34* nodes, u32 count);
  // One particle trail of a part's kind along `count` transforms.
  void (*part_trail)(const void* context, u8 kind, const Mat34* transforms, u32 count, u32 seed);
  bool (*half_speed)();
  f32 (*steps_per_second)();  // null: 1
  // Queues `cue` on the sound time line ending at `end` (chart steps).
  bool (*push_cue_ending_at)(void* timeline, u32 cue, const f32* position3, f32 end, f32 gain);
  // Level mode 3's measures (null: nothing found). The model-space bind
  // matrix of the named node of the model of `key`; the box (centre and
  // half-extents) of that model's first geometry.
  bool (*node_bind)(u64 key, u32 hash, Mat34* out);
  bool (*model_box)(u64 key, f32* centre3, f32* half3);
};
extern SetPieceOps g_setpiece_ops;

// What the set pieces did since the last clear.
struct SetPieceCounts {
  u32 trails;        // part trails emitted
  u32 model_draws;
  u32 last_mask;     // the mask of the last model draw
  u32 cues;          // arrival cues queued
  u32 cues_refused;
  u32 trail_packets;  // packets the host's part trails submitted
  u32 nodes_missing;  // posed nodes of a mesh-parts draw that the model does not have (drawn at rest)
};
extern SetPieceCounts g_setpiece_counts;

// The scale record kept; no modifiers, the stack starting at step x with a
// ramp of the record's ramp seconds; the arrival pool's counters 0 and its
// start time x x seconds per step.
void setpiece_start(SetPieceEntity* entity, const SetPieceScale* scale, f32 x, f32 seconds_per_step);
// The arrival pool emptied; current := rest; no previous transform.
void setpiece_reset(SetPieceEntity* entity, const Mat34& rest);
// The base frame at p times the modifier stack at t, each row's rotation
// scaled by the entity's scale (the alternate one at half speed).
Mat34 setpiece_place(Vec4 p, f32 t, const SetPieceEntity* entity);

// Builds the sequence for a start at x seconds: triggers at x - lead, pools
// sized by their events, the numbered parts and their times.
void seq_build(const ArrivalSequenceDef* def, ArrivalSequence* seq, const Mat34& rest, f32 x);
void seq_reset(ArrivalSequence* seq);
// The sequence's transform at t.
Mat34 seq_frame(const ArrivalSequence* seq, f32 t);
// Per frame, with this and the previous frame's visual times in seconds.
void seq_update(ArrivalSequence* seq, f32 now, f32 then, bool reset);
// The pools, then (until the start) the model with its visible parts and
// the trails of the parts still to come.
void seq_draw(ArrivalSequence* seq, const void* context, f32 now);
// The visible switch mask `left` seconds before the start.
u32 seq_visible_mask(const ArrivalSequence* seq, u32 full_mask, f32 left);
// One arrival cue per event, ending at its trigger time in steps.
void seq_queue_cues(const ArrivalSequence* seq, void* timeline);
