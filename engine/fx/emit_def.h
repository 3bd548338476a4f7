#pragma once
// Emitter definitions: the 1184-byte record that describes one kind of GPU
// particle stream. Preset makers fill the input half (bytes 0-515) after
// emit_def_defaults; emit_def_compile derives the compiled half (bytes
// 528-1183) that the particle renderer uploads as vertex-shader registers
// without further arithmetic. Runs of the compiled floats are uploaded as
// whole registers and several registers overlap (the lanes one register's
// shader ignores are the next value's first lanes), so the order of the
// compiled floats is part of the format. Bytes 14-15, 47, 516-527 and
// 1128-1135 are written by nobody.
//
// A definition is a plain byte record (copies stay byte-exact); its fields
// are read through EmitterFields, whose every offset is fixed below.
// Compiling is deterministic: the same inputs give the same bits on every
// run and build (no fast-math or contraction in this library).
#include <cstddef>

#include "engine/core/types.h"

constexpr u32 kEmitDefBytes = 1184;

struct alignas(16) EmitterDef {
  u8 bytes[kEmitDefBytes];
};
static_assert(sizeof(EmitterDef) == kEmitDefBytes && alignof(EmitterDef) == 16);

// Attribute bits of osc_off_mask, osc_absolute_mask and the effective mask.
constexpr u8 kEmitAttrLife = 1u << 0;
constexpr u8 kEmitAttrSize = 1u << 1;
constexpr u8 kEmitAttrSpeed = 1u << 2;
constexpr u8 kEmitAttrSpin = 1u << 3;
constexpr u8 kEmitAttrStretch = 1u << 4;
constexpr u8 kEmitAttrRadius = 1u << 5;
constexpr u8 kEmitAttrCone = 1u << 6;
constexpr u8 kEmitAttrColour = 1u << 7;

// style_flags bits.
constexpr u8 kEmitStyleSlot8Random = 1u << 0;
constexpr u8 kEmitStyleAlphaLuma = 1u << 1;
constexpr u8 kEmitStyleRadiusSquared = 1u << 2;
constexpr u8 kEmitStyleRadiusCubed = 1u << 3;  // with kEmitStyleRadiusSquared
constexpr u8 kEmitStyleVelocityA = 1u << 4;
constexpr u8 kEmitStyleGammaEffect = 1u << 5;
constexpr u8 kEmitStyleVelocityB = 1u << 6;
constexpr u8 kEmitStyleFogDistance = 1u << 7;

// packet_blocks bits: what each packet carries of its own.
constexpr u8 kEmitBlockRate = 1u << 0;   // 20 bytes
constexpr u8 kEmitBlockBoxes = 1u << 1;  // 32 bytes per present box
constexpr u8 kEmitBlockPhase = 1u << 2;  // 4 bytes

// The byte a permutation index takes when no permutation fits.
constexpr u8 kEmitNoPermutation = 255;

// The named view of a definition. Arrays of a ranged attribute: life {min,
// max, life_end, osc min, osc max}; size, spin, stretch {min, max, animation
// start, end, attenuation, osc min, osc max}; speed, radius {min, max,
// attenuation, osc min, osc max}.
struct alignas(16) EmitterFields {
  // ---- Input half ----
  u32 render_state;
  u32 texture_word;  // bits 0-10 the texture slot (stage 0); bits 11-31 carried
  u8 style_flags;
  u8 packet_type;    // base packet size row and the key's vertex layout
  u8 emission_mode;  // 0 streams by emit_rate
  u8 packet_blocks;
  i16 alpha_ref;
  u8 unused_14[2];
  u8 tile_columns;
  u8 tile_rows;
  u8 tile_fixed_column;  // 255: a random start tile
  u8 tile_fixed_row;
  f32 tile_frame_rate;
  f32 emit_rate;
  f32 emit_phase;
  f32 fade_fraction;
  f32 time_scale;
  u32 particle_count;
  u8 osc_mode;  // 0 none, 1 sine, 2 linear, 3 phase only
  u8 osc_off_mask;
  u8 osc_absolute_mask;
  u8 unused_47;
  f32 osc_period;
  f32 osc_min;
  f32 osc_max;
  f32 life[5];
  f32 size[7];
  f32 speed[5];
  f32 rotation[2];
  f32 spin[7];
  f32 stretch[7];
  f32 radius[5];
  f32 boxes[3][6];  // {min x, y, z, max x, y, z}; all zero: absent
  f32 cone[2];      // cosine range of the emission angle
  f32 azimuth[2];
  f32 cone_osc[2];
  f32 colour_keys[4][4];  // RGBA random min, random max, animation start, end
  f32 colour_atten[4];
  f32 colour_osc[2][4];
  f32 colour_angle;  // radians
  f32 colour_saturation;
  f32 colour_gain[3];
  f32 gamma;
  f32 acceleration[3];
  f32 dir_scale[3];
  f32 velocity_add[3];
  f32 velocity_madd[3];
  f32 drag;
  f32 perturb_bias;
  f32 bounds[4];  // explicit sphere; a radius not above 0: computed
  u8 unused_516[12];
  // ---- Compiled half ----
  f32 bounds_out[4];
  u32 state_word;
  u32 texture_out;
  f32 max_life;  // in packet time
  u8 needs_velocity;
  u8 perm_full;
  u8 perm_base;
  u8 alpha_luma;
  u16 rate_block_at;
  u16 boxes_at;
  u16 osc_at;
  u16 packet_size;
  u8 box_count;
  u8 box_mask;
  u8 pad_570[2];
  f32 budget;
  f32 budget_recip;
  f32 rate[5];  // r, n/r, 1/r, -emit_phase/r, fade factor
  f32 accel_drag[3];
  f32 accel_half[3];
  f32 drag_exp;
  f32 drag_recip;
  f32 velocity_add_out[3];
  f32 box_ranges[24];
  f32 cone_args[3];
  f32 tile_args[13];
  f32 osc_args[3];  // frequency, amplitude, centre
  f32 attr_offset[12];
  f32 colour_offset[4];
  f32 attr_scale[12];
  f32 colour_scale_out[4];
  f32 osc_offset[7];
  f32 colour_osc_offset[4];
  f32 osc_scale[7];
  f32 colour_osc_scale[4];
  f32 anim_pairs[6];
  f32 colour_anim[8];
  f32 atten_minus_one[6];  // life 1/life_end, then speed, size, radius, spin, stretch
  f32 colour_atten_minus_one[4];
  u8 unused_1128[8];
  f32 colour_matrix[12];
};
static_assert(sizeof(EmitterFields) == kEmitDefBytes);
#define ZV_EMIT_AT(field, at) static_assert(offsetof(EmitterFields, field) == (at))
ZV_EMIT_AT(render_state, 0);
ZV_EMIT_AT(texture_word, 4);
ZV_EMIT_AT(style_flags, 8);
ZV_EMIT_AT(packet_type, 9);
ZV_EMIT_AT(emission_mode, 10);
ZV_EMIT_AT(packet_blocks, 11);
ZV_EMIT_AT(alpha_ref, 12);
ZV_EMIT_AT(unused_14, 14);
ZV_EMIT_AT(tile_columns, 16);
ZV_EMIT_AT(tile_rows, 17);
ZV_EMIT_AT(tile_fixed_column, 18);
ZV_EMIT_AT(tile_fixed_row, 19);
ZV_EMIT_AT(tile_frame_rate, 20);
ZV_EMIT_AT(emit_rate, 24);
ZV_EMIT_AT(emit_phase, 28);
ZV_EMIT_AT(fade_fraction, 32);
ZV_EMIT_AT(time_scale, 36);
ZV_EMIT_AT(particle_count, 40);
ZV_EMIT_AT(osc_mode, 44);
ZV_EMIT_AT(osc_off_mask, 45);
ZV_EMIT_AT(osc_absolute_mask, 46);
ZV_EMIT_AT(unused_47, 47);
ZV_EMIT_AT(osc_period, 48);
ZV_EMIT_AT(osc_min, 52);
ZV_EMIT_AT(osc_max, 56);
ZV_EMIT_AT(life, 60);
ZV_EMIT_AT(size, 80);
ZV_EMIT_AT(speed, 108);
ZV_EMIT_AT(rotation, 128);
ZV_EMIT_AT(spin, 136);
ZV_EMIT_AT(stretch, 164);
ZV_EMIT_AT(radius, 192);
ZV_EMIT_AT(boxes, 212);
ZV_EMIT_AT(cone, 284);
ZV_EMIT_AT(azimuth, 292);
ZV_EMIT_AT(cone_osc, 300);
ZV_EMIT_AT(colour_keys, 308);
ZV_EMIT_AT(colour_atten, 372);
ZV_EMIT_AT(colour_osc, 388);
ZV_EMIT_AT(colour_angle, 420);
ZV_EMIT_AT(colour_saturation, 424);
ZV_EMIT_AT(colour_gain, 428);
ZV_EMIT_AT(gamma, 440);
ZV_EMIT_AT(acceleration, 444);
ZV_EMIT_AT(dir_scale, 456);
ZV_EMIT_AT(velocity_add, 468);
ZV_EMIT_AT(velocity_madd, 480);
ZV_EMIT_AT(drag, 492);
ZV_EMIT_AT(perturb_bias, 496);
ZV_EMIT_AT(bounds, 500);
ZV_EMIT_AT(unused_516, 516);
ZV_EMIT_AT(bounds_out, 528);
ZV_EMIT_AT(state_word, 544);
ZV_EMIT_AT(texture_out, 548);
ZV_EMIT_AT(max_life, 552);
ZV_EMIT_AT(needs_velocity, 556);
ZV_EMIT_AT(perm_full, 557);
ZV_EMIT_AT(perm_base, 558);
ZV_EMIT_AT(alpha_luma, 559);
ZV_EMIT_AT(rate_block_at, 560);
ZV_EMIT_AT(boxes_at, 562);
ZV_EMIT_AT(osc_at, 564);
ZV_EMIT_AT(packet_size, 566);
ZV_EMIT_AT(box_count, 568);
ZV_EMIT_AT(box_mask, 569);
ZV_EMIT_AT(budget, 572);
ZV_EMIT_AT(budget_recip, 576);
ZV_EMIT_AT(rate, 580);
ZV_EMIT_AT(accel_drag, 600);
ZV_EMIT_AT(accel_half, 612);
ZV_EMIT_AT(drag_exp, 624);
ZV_EMIT_AT(drag_recip, 628);
ZV_EMIT_AT(velocity_add_out, 632);
ZV_EMIT_AT(box_ranges, 644);
ZV_EMIT_AT(cone_args, 740);
ZV_EMIT_AT(tile_args, 752);
ZV_EMIT_AT(osc_args, 804);
ZV_EMIT_AT(attr_offset, 816);
ZV_EMIT_AT(colour_offset, 864);
ZV_EMIT_AT(attr_scale, 880);
ZV_EMIT_AT(colour_scale_out, 928);
ZV_EMIT_AT(osc_offset, 944);
ZV_EMIT_AT(colour_osc_offset, 972);
ZV_EMIT_AT(osc_scale, 988);
ZV_EMIT_AT(colour_osc_scale, 1016);
ZV_EMIT_AT(anim_pairs, 1032);
ZV_EMIT_AT(colour_anim, 1056);
ZV_EMIT_AT(atten_minus_one, 1088);
ZV_EMIT_AT(colour_atten_minus_one, 1112);
ZV_EMIT_AT(unused_1128, 1128);
ZV_EMIT_AT(colour_matrix, 1136);
#undef ZV_EMIT_AT

// The end of the input half and the start of the compiled half.
constexpr u32 kEmitInputBytes = 516;
constexpr u32 kEmitCompiledAt = 528;

EmitterFields emit_def_load(const EmitterDef* def);
void emit_def_store(EmitterDef* def, const EmitterFields& fields);

// Byte offsets of the fields the game reads and writes by offset.
constexpr u32 kEmitRenderState = offsetof(EmitterFields, render_state);
constexpr u32 kEmitTextureWord = offsetof(EmitterFields, texture_word);
constexpr u32 kEmitStyleFlags = offsetof(EmitterFields, style_flags);
constexpr u32 kEmitPacketType = offsetof(EmitterFields, packet_type);
constexpr u32 kEmitMode = offsetof(EmitterFields, emission_mode);
constexpr u32 kEmitPacketBlocks = offsetof(EmitterFields, packet_blocks);
constexpr u32 kEmitAlphaRef = offsetof(EmitterFields, alpha_ref);
constexpr u32 kEmitTileColumns = offsetof(EmitterFields, tile_columns);
constexpr u32 kEmitTileRows = offsetof(EmitterFields, tile_rows);
constexpr u32 kEmitTileFixedCol = offsetof(EmitterFields, tile_fixed_column);
constexpr u32 kEmitTileFixedRow = offsetof(EmitterFields, tile_fixed_row);
constexpr u32 kEmitRate = offsetof(EmitterFields, emit_rate);
constexpr u32 kEmitPhase = offsetof(EmitterFields, emit_phase);
constexpr u32 kEmitFadeFraction = offsetof(EmitterFields, fade_fraction);
constexpr u32 kEmitTimeScale = offsetof(EmitterFields, time_scale);
constexpr u32 kEmitParticleCount = offsetof(EmitterFields, particle_count);
constexpr u32 kEmitOscMode = offsetof(EmitterFields, osc_mode);
constexpr u32 kEmitOscOffMask = offsetof(EmitterFields, osc_off_mask);
constexpr u32 kEmitOscAbsMask = offsetof(EmitterFields, osc_absolute_mask);
constexpr u32 kEmitOscPeriod = offsetof(EmitterFields, osc_period);
constexpr u32 kEmitOscMin = offsetof(EmitterFields, osc_min);
constexpr u32 kEmitOscMax = offsetof(EmitterFields, osc_max);
constexpr u32 kEmitLife = offsetof(EmitterFields, life);
constexpr u32 kEmitSize = offsetof(EmitterFields, size);
constexpr u32 kEmitSpeed = offsetof(EmitterFields, speed);
constexpr u32 kEmitSpin = offsetof(EmitterFields, spin);
constexpr u32 kEmitStretch = offsetof(EmitterFields, stretch);
constexpr u32 kEmitRadius = offsetof(EmitterFields, radius);
constexpr u32 kEmitCone = offsetof(EmitterFields, cone);
constexpr u32 kEmitAzimuth = offsetof(EmitterFields, azimuth);
constexpr u32 kEmitColourKeys = offsetof(EmitterFields, colour_keys);
constexpr u32 kEmitColourAtten = offsetof(EmitterFields, colour_atten);
constexpr u32 kEmitColourAngle = offsetof(EmitterFields, colour_angle);
constexpr u32 kEmitColourSaturation = offsetof(EmitterFields, colour_saturation);
constexpr u32 kEmitColourGain = offsetof(EmitterFields, colour_gain);
constexpr u32 kEmitGamma = offsetof(EmitterFields, gamma);
constexpr u32 kEmitDirScale = offsetof(EmitterFields, dir_scale);
constexpr u32 kEmitBoundsOut = offsetof(EmitterFields, bounds_out);
constexpr u32 kEmitMaxLife = offsetof(EmitterFields, max_life);

f32 emit_def_f32(const EmitterDef* def, u32 offset);
void emit_def_set_f32(EmitterDef* def, u32 offset, f32 value);
u32 emit_def_u32(const EmitterDef* def, u32 offset);
void emit_def_set_u32(EmitterDef* def, u32 offset, u32 value);

// Writes the input half's defaults; the compiled half and the unused bytes
// keep their contents. Returns the definition.
EmitterDef* emit_def_defaults(EmitterDef* def);
// The colour block at 308: the four keys and colour_atten (20 floats); the
// four keys with colour_atten 1 (16 floats); the random min and max keys
// with the animation keys and colour_atten 1 (8 floats).
void emit_colour_keys_all(EmitterDef* def, const f32 values[20]);
void emit_colour_keys(EmitterDef* def, const f32 values[16]);
void emit_colour_range(EmitterDef* def, const f32 values[8]);

// Fills the compiled half from the input half. A definition whose packet
// type has no base size (4 and above) or whose key no permutation draws
// gets the permutation byte 255 (and, for the packet type, packet size 0):
// such packets are skipped when drawn. Both are counted. Idempotent.
void emit_def_compile(EmitterDef* def);
// After a change of the life, the colours or the colour transform: the
// longest life, the life slot, the colour block (matrix built again) and
// the bounds; key, permutations and packet layout stay.
void emit_def_recompile_life(EmitterDef* def);

inline f32 emit_def_max_life(const EmitterDef* def) { return emit_def_f32(def, kEmitMaxLife); }
// The bounding radius the compilation yields.
inline f32 emit_def_bound(const EmitterDef* def) { return emit_def_f32(def, kEmitBoundsOut + 12); }

struct EmitDefCounts {
  u64 compiled;       // compiles of a definition
  u64 unpermuted;     // compiles that left a permutation byte at 255
  u64 refused_types;  // of those, a packet type without a base size
};
extern EmitDefCounts g_emit_def_counts;
