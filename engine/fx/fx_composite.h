#pragma once
// Composite effects: thirteen timed emitter definitions played as one
// effect of a few seconds. Five units emit at the instance's origin, two
// optional point clouds gather every instance of a pool, and five units
// plus a final one follow each shell of the instance along its flight.
// A composite also carries its shells' launch ranges and a point-light
// envelope. Composites are static records of the effect library, compiled
// once at start-up by their registration node (fx_composite_on_init) and
// only read afterwards; effect pools (fx_pools.h) hold their instances.
//
// Also here: the two point-light operations composites use, over the
// renderer's point-light submissions (engine/render/volumes.h).
#include <cstddef>

#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/emit_def.h"

struct LightSubmissions;
struct RegistrationNode;

// A unit of a composite: its emitter and the part of the effect's time it
// emits in. `span` is compiled (end - start).
struct alignas(16) FxTimedUnit {
  f32 start;
  f32 end;
  u8 unused_8[8];
  EmitterDef def;
  f32 span;
  u8 unused_1204[12];
};
static_assert(sizeof(FxTimedUnit) == 1216);
static_assert(offsetof(FxTimedUnit, def) == 16 && offsetof(FxTimedUnit, span) == 1200);

constexpr u32 kFxOriginUnits = 5;
constexpr u32 kFxTrailUnits = 5;

// The point-light envelope: u = a x + b maps an age to the envelope's
// parameter, size x c + d a light's apparent size to its attenuation, and
// min(k1 u + o1, k2 u + o2) is the light's radius.
struct FxLightCurve {
  f32 a, b, c, d;
  f32 k1, k2, o1, o2;
};
static_assert(sizeof(FxLightCurve) == 32);

struct alignas(16) CompositeEffectDef {
  f32 draw_age_limit;   // instances older than this are not drawn
  f32 shell_time_base;  // subtracted from an instance's age for its shells
  f32 light_start;      // the light envelope's start (age)
  f32 light_duration;   // its length; 0 or less: no light
  f32 light_attack;     // the fraction of the envelope at its peak
  f32 light_colour[3];
  f32 light_peak;  // the envelope's height at its peak
  f32 light_near;  // the distance range of the light's attenuation
  f32 light_far;
  f32 shell_gravity[3];
  f32 shell_life_min;  // a shell's burn time
  f32 shell_life_max;
  f32 shell_fade_start;  // the fraction after which a shell fades
  f32 shell_speed_min;
  f32 shell_speed_max;
  f32 shell_spin_min;  // spin rate; its sign is random
  f32 shell_spin_max;
  f32 shell_spread;       // spread of a shell's direction, radians
  f32 shell_time_offset;  // added to a shell's trail clock
  f32 trail_interval;     // time between two trail points
  f32 shell_life_scale;   // burn time into the trail units' extra end time
  f32 trail_chance;       // fraction of the shells that leave a trail
  // Compiled.
  f32 duration;         // the whole effect's length
  f32 trail_rate;       // 1 / trail_interval
  f32 trail_max_life;   // the trail units' longest life
  f32 trail_threshold;  // trail_chance x 2^31
  u8 unused_120[8];
  FxTimedUnit origin_units[kFxOriginUnits];
  f32 cloud_a_time;
  u8 unused_6212[12];
  EmitterDef cloud_a;  // absent when its packet type is 0
  f32 cloud_b_time;
  u8 unused_7412[12];
  EmitterDef cloud_b;
  FxTimedUnit trail_units[kFxTrailUnits];
  f32 final_start;
  u8 unused_14692[12];
  EmitterDef final_def;
  // Compiled.
  FxLightCurve light_curve;
  f32 shell_life_step;  // the ranges over 31-bit random integers
  f32 shell_fade_factor;
  f32 shell_speed_step;
  f32 shell_spin_step;
  f32 shell_spread_step;
  u8 unused_15940[12];
};
static_assert(sizeof(CompositeEffectDef) == 15952 && alignof(CompositeEffectDef) == 16);
static_assert(offsetof(CompositeEffectDef, shell_time_base) == 4 && offsetof(CompositeEffectDef, light_start) == 8);
static_assert(offsetof(CompositeEffectDef, light_duration) == 12 && offsetof(CompositeEffectDef, light_attack) == 16);
static_assert(offsetof(CompositeEffectDef, light_colour) == 20 && offsetof(CompositeEffectDef, light_peak) == 32);
static_assert(offsetof(CompositeEffectDef, light_near) == 36 && offsetof(CompositeEffectDef, light_far) == 40);
static_assert(offsetof(CompositeEffectDef, shell_gravity) == 44 && offsetof(CompositeEffectDef, shell_life_min) == 56);
static_assert(offsetof(CompositeEffectDef, shell_life_max) == 60 && offsetof(CompositeEffectDef, shell_fade_start) == 64);
static_assert(offsetof(CompositeEffectDef, shell_speed_min) == 68 && offsetof(CompositeEffectDef, shell_speed_max) == 72);
static_assert(offsetof(CompositeEffectDef, shell_spin_min) == 76 && offsetof(CompositeEffectDef, shell_spin_max) == 80);
static_assert(offsetof(CompositeEffectDef, shell_spread) == 84 && offsetof(CompositeEffectDef, shell_time_offset) == 88);
static_assert(offsetof(CompositeEffectDef, trail_interval) == 92 && offsetof(CompositeEffectDef, shell_life_scale) == 96);
static_assert(offsetof(CompositeEffectDef, trail_chance) == 100 && offsetof(CompositeEffectDef, duration) == 104);
static_assert(offsetof(CompositeEffectDef, trail_rate) == 108 && offsetof(CompositeEffectDef, trail_max_life) == 112);
static_assert(offsetof(CompositeEffectDef, trail_threshold) == 116 && offsetof(CompositeEffectDef, origin_units) == 128);
static_assert(offsetof(CompositeEffectDef, cloud_a_time) == 6208 && offsetof(CompositeEffectDef, cloud_a) == 6224);
static_assert(offsetof(CompositeEffectDef, cloud_b_time) == 7408 && offsetof(CompositeEffectDef, cloud_b) == 7424);
static_assert(offsetof(CompositeEffectDef, trail_units) == 8608 && offsetof(CompositeEffectDef, final_start) == 14688);
static_assert(offsetof(CompositeEffectDef, final_def) == 14704 && offsetof(CompositeEffectDef, light_curve) == 15888);
static_assert(offsetof(CompositeEffectDef, shell_life_step) == 15920 &&
              offsetof(CompositeEffectDef, shell_fade_factor) == 15924);
static_assert(offsetof(CompositeEffectDef, shell_speed_step) == 15928 &&
              offsetof(CompositeEffectDef, shell_spin_step) == 15932 &&
              offsetof(CompositeEffectDef, shell_spread_step) == 15936);

// Compiles every member definition (origin units with their spans, the
// clouds whose packet type is not 0 as point clouds of emission mode 27,
// the trail units with their spans, the final definition) and the derived
// fields: the five random scales, duration, trail rate, longest trail life
// and trail threshold, and the light envelope.
void fx_composite_compile(CompositeEffectDef* composite);
// The light envelope of a composite into `out`.
void fx_light_envelope(const CompositeEffectDef* composite, FxLightCurve* out);
// The on-init hook of composite registration nodes: compiles the node's
// composite when the node's callback word is not null.
void fx_composite_on_init(RegistrationNode* node);

// The luminance a light must exceed to be submitted (a tuning value of
// ours, kept beside the renderer's submissions): 1/256.
extern f32 g_fx_light_threshold;

// Adds a point light to the submissions: nothing when its sphere lies
// outside the eight view planes; its colour is attenuated by its apparent
// size (radius over its distance to the camera plane through the eye, at
// least 2^-10) mapped by (c, d) and clamped to [0, 1]; nothing when the
// attenuated colour's luminance does not exceed the threshold; a full list
// drops it (counted). `kind` becomes the submission's mask byte, id -1 is
// 0xFFFF. True when the light was added.
bool fx_light_add(LightSubmissions* list, Vec4 sphere, Vec4 colour, f32 c, f32 d, u8 kind, i16 id);
// Samples the composite's light envelope at age `age` and adds the light
// at `position` (kind 2, id -1); nothing outside the envelope.
bool fx_light_sample(const FxLightCurve* curve, const CompositeEffectDef* composite, LightSubmissions* list,
                     Vec4 position, f32 age);

struct FxLightCounts {
  u64 added;    // lights submitted
  u64 culled;   // outside the view planes
  u64 dim;      // at or below the luminance threshold
  u64 dropped;  // the list was full
};
extern FxLightCounts g_fx_light_counts;
