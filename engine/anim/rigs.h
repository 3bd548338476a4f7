#pragma once
// Animated rigs A to D: each poses its model from a base clip plus up to
// three variant clips chosen by time and seed and cross-faded, applies
// procedural channel modifiers (pulses, sways) to groups of bones, and
// draws the model with some parts hidden by the dominant variant. The four
// rigs share one design and differ only in their program tables
// (engine/anim/rigs.cpp, documented in docs/animation.md).
//
// The high-detail flag is an argument: the engine never reads the game's
// options.
#include "engine/anim/pose.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"

struct ModelAsset;

enum class RigKind : u8 { kA = 0, kB = 1, kC = 2, kD = 3 };
inline constexpr u32 kRigKinds = 4;
inline constexpr u32 kRigMaxNames = 34;
inline constexpr u32 kRigMaxBones = 16;   // slots of a rig's bone map
inline constexpr u8 kRigClipMissing = 255;
inline constexpr u32 kRigBaseVariant = 0;  // entry variant 0 is the base clip; 1..k the variants

// A channel modifier: shape 1 and 2 triangle, 3 raised cosine, 4 parabola,
// any other none; component 0-3 scale, 4-7 rotation, 8-11 translation.
struct RigModifier {
  u8 shape;
  u8 group;
  u8 component;
  f32 rate;
  f32 phase;
  f32 start;
  f32 end;
  f32 low;
  f32 high;
};

// {cycle unit c, cycle length in units, random spread, cross-fade time}.
struct RigTiming {
  f32 unit;
  f32 length;
  f32 spread;
  f32 fade;
};

struct RigChoiceEntry {
  u8 variant;
  f32 weight;
};
struct RigChoice {
  u32 count;
  RigChoiceEntry entries[3];
};

// One rig's program table.
struct RigProgram {
  u32 name_count;
  const u32* names;              // clip-name hashes; names[0] the shared base
  u32 variants;                  // k
  RigTiming timing;
  u32 variant_mix;               // XORed into the seed for the variant choice
  f32 base_period;               // the base clip's modifiers run at t mod this
  const RigModifier* const* programs;  // per clip of base + variants: its modifiers
  const u32* program_counts;
  const u8* const* groups;       // bone groups {count, slots...}
  u32 group_count;
  const RigModifier* detail;     // high-detail extras, weight 1
  u32 detail_count;
  const u8* parts;               // per variant (1..k, base first) the part pair {g, h}
  const u8* turned;              // rigs B and D: four bone slots turned under the envelope
};

const RigProgram& anim_rig_program(RigKind kind);

// One rig on a model.
struct RigInstance {
  RigKind kind;
  u32 seed;
  f32 blend;                        // b: the variants' share of the pose
  u8 clip_map[kRigMaxNames];        // index of the model's clip per name, 255 missing
  u8 bone_map[kRigMaxBones];        // bone slot -> model bone
  const AnimClipHead* const* clips; // the model's clips
  u32 clip_count;
};

// Bone map the identity, blend 1, every clip missing.
void anim_rig_instance_init(RigInstance* rig, RigKind kind, u32 seed);

// For each of the rig's names, the index of the model's clip with that
// hash, or 255. `hashes` are the model's clip-name hashes.
void anim_rig_resolve_clips(RigKind kind, const u32* hashes, u32 count, u8* out_map);

// The variants at time t with blend b (0-1).
void anim_rig_choose_variants(RigKind kind, u32 seed, RigChoice* out, f32 blend, f32 t);

// Modifiers on the bones of their groups, each mapped through the bone map;
// bones past bone_count are skipped.
void anim_apply_modifiers(u32 count, BoneTransform* transforms, u32 bone_count, const u8* const* groups,
                          u32 group_count, const u8* bone_map, const RigModifier* modifiers, f32 t, f32 weight);

// The rig's pose at t: the base clip at time 0, then each chosen entry's
// modifiers by its weight, then the high-detail extras. A rig whose base
// clip is missing leaves the rest pose.
void anim_rig_pose(BoneTransform* out, u32 bone_count, f32 t, const RigInstance* rig, bool high_detail);

// The layer record the rig's callbacks read: the layer, then its rig.
struct RigLayer {
  AnimLayer layer;
  const RigInstance* rig;
  bool high_detail;
};
// Pose and matrix callbacks of a RigLayer's layer.
void anim_rig_pose_layer(BoneTransform* out, const void* skeleton, const AnimLayer* layer, f32 t, u32 context);
void anim_rig_matrices_layer(Mat34* bones, const void* skeleton, const AnimLayer* layer, f32 t, u32 context);

// Rig A's blink: on for 0.1-0.125 s placed 0.5-3.5 s into each 4-second
// cycle, drawn per cycle from the seed.
bool anim_rig_blink(u32 seed, f32 t);
// The part mask of rigs A and C: every part of bits 0-2 hidden but the
// dominant variant's first part (rig A: part 2 while blinking), every part
// of bits 3-6 but its second.
u32 anim_rig_part_mask(RigKind kind, const RigChoice& choice, u32 seed, f32 t);
// Rigs B and D: the turn envelope (0-1, quadratic rise), seeded per cycle.
f32 anim_rig_envelope(u32 seed, f32 t);

struct RigStats {
  u64 draws;    // posed draws
  u64 skipped;  // draws of a model without a checked skeleton, not made
};
extern RigStats g_rig_stats;

// Poses and draws the model's part through rend_model_draw_posed on layer
// 247 with the rig's part mask (rigs B and D add a second playback layer).
// bones holds the skeleton's bone count. Returns the draw records.
u32 anim_rig_draw(void* context, const ModelAsset* model, u32 part, const Mat34& root, const RigInstance* rig,
                  Mat34* bones, f32 t, bool high_detail);
