#pragma once
// Lane actors: the standard mode's scripted flyers. Each follows a script of
// keyframes against song time: it waits, shows a warning effect for the
// last two seconds before it comes into view, enters with a roll, holds its
// lane and sub-slot, changes lanes, spins on music pulses and leaves.
// Everything it does is undone again when time runs backwards.
//
// The actors of a mode are one contiguous array carved from the level
// arena, one allocation after the other; an allocation that would not land
// right after the previous actor is refused and counted. Times are chart
// steps; t in the wobble set is chart steps as well.
#include "engine/anim/oscillators.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "game/common/key_lists.h"

struct StandardLevelMode;
struct LevelEffectEntry;
struct LaneActor;

enum LaneActorState : u8 {
  kActorBefore = 0,
  kActorFollowing = 1,
  kActorWaiting = 2,
  kActorWarning = 3,
  kActorChangingLane = 4,
  kActorLeaving = 5,
  kActorEntering = 6,
  kActorRetired = 7,
};

enum LaneKeyframeKind : u8 {
  kKeyShow = 1,
  kKeyFollowFirst = 2,  // 2-7: back to following; 2 also jolts the actor as it nears
  kKeyFollowLast = 7,
  kKeyLeft = 8,
  kKeyRight = 9,
  kKeyLeave = 10,
  kKeyEnter = 11,
};

constexpr f32 kActorEnterLead = 4.0f;   // an enter keyframe is stored this much earlier
constexpr f32 kActorWarnSeconds = 2.0f;
constexpr f32 kActorPulseSteps = 4.0f;
constexpr f32 kActorPulseGap = 8.0f;
constexpr u8 kActorPulses = 4;
constexpr u8 kActorNoEntry = 255;
constexpr u32 kActorModelLayer = 247;
constexpr f32 kActorPacketSeconds = 10.0f;

struct LaneKeyframe {
  i16 step;
  u8 kind;
  u8 unused;
};
static_assert(sizeof(LaneKeyframe) == 4);

// An oscillator of the wobble set as a member of its modifier stack: the
// axis it works along, scaled by the set's ramp.
struct ActorWobbleMember {
  Modifier base;
  AnimOscillator oscillator;
  f32 axis[3];
};

// The first member of the wobble set: the jolt of the kind-2 keyframes
// still ahead.
struct ActorTransformProvider {
  Modifier base;
  u32 seed;
  const LaneActor* actor;
};

struct ActorWobbleSet {
  ActorWobbleMember angular[3];
  ActorWobbleMember translational[3];
  ActorTransformProvider provider;
  ModifierStack stack;  // start step and ramp duration inside
  u32 seed;
};

struct alignas(16) LaneActor {
  ActorWobbleSet wobble;
  u8 active;
  const LaneKeyframe* keyframes;
  i32 keyframe_count;
  f32 motion[8];  // the current move; motion[0] holds the warning handle in state 3
  Mat34 transform;
  Mat34 previous;
  f32 pulses[kActorPulses + 1];  // 1-4 used
  u8 pulse_count;
  u8 lane;
  u8 sub_slot;
  u8 state;
  u8 lays_spans;
  u8 carries_objects;
  u8 carries_targets;
  u8 half_row;
  u8 saved_lane;
  u8 saved_sub_slot;
  u8 saved_state;
  u8 checkpoint_lane;
  u8 checkpoint_pulse_count;
  u8 entry;  // effect entry, 255 until chosen
  u8 keyframe_index;
  u8 previous_valid;
};
static_assert(alignof(LaneActor) == 16 && sizeof(LaneActor) % 16 == 0);

struct LaneActorCounts {
  u32 allocated;
  u32 refused_allocs;  // something else carved between two actors, or no room
  u32 pulses;
  u32 refused_pulses;
  u32 warnings;
  u32 draws;
  u32 packets;
  u32 retired;
  u32 without_entry;  // actors the level's effect set gave no entry
};
extern LaneActorCounts g_actor_counts;

float lane_actor_ease(f32 x);

// The spare actor if the mode holds one, else a new actor right after the
// last; null (counted) when something else was carved in between or the
// arena is full.
LaneActor* lane_actor_alloc(StandardLevelMode* mode, u8 lane, u8 sub_slot, u8 state);
// The node list as keyframes in `storage` (count entries; enter keyframes 4
// steps earlier) and the wobble set from the actor's seed: start at the
// first keyframe, ramp over 0.25 x steps per second.
void lane_actor_set_keyframes(const LaneKeyframe* nodes, i32 count, LaneActor* actor, LaneKeyframe* storage);
// The actor's effect entry, chosen once.
void lane_actor_pick_entry(StandardLevelMode* mode, LaneActor* actor);
// The actor's sub-slot depth at t (half-row adjusted).
f32 lane_actor_depth(const LaneActor* actor, f32 t);
// The view position of (the sub-slot depth at t, the lane).
Vec4 lane_actor_position(const LaneActor* actor, f32 t);
// D(t, factor): the depth less the entry's lead (its scale x factor).
f32 lane_actor_depth_value(const LaneActor* actor, const LevelEffectEntry* entry, f32 t, f32 factor);
// The base frame placed at the actor's position at t (spans take it).
Mat34 lane_actor_transform_at(const LaneActor* actor, f32 t);

void lane_actor_forward(LaneActor* actor, f32 step);
void lane_actor_rewind(LaneActor* actor, f32 t, f32 steps_per_second);
// The controller gives the effect pool of the warning (null: none shown).
void lane_actor_update(LaneActor* actor, f32 t, f32 steps_per_second, f32 half, StandardLevelMode* controller);
bool lane_actor_accept_pulse(LaneActor* actor);
void lane_actor_draw(LaneActor* actor, StandardLevelMode* controller);
void lane_actor_reset(LaneActor* actor);
// The drawn transform with the wobble set at t (chart steps).
Mat34 lane_actor_wobbled(const LaneActor* actor, f32 t);
