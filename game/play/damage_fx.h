#pragma once
// Ship damage feedback: as a player loses health a looping alarm rises, a
// halo is drawn around the ship and the picture is tinted. One record per
// player smooths its damage level with a critically damped spring (a fixed
// step per update, not per second), turns the level into the alarm's
// volume and into halo parameters, and queues the halo's draws.
//
// The song-play draw writes each player's position and target; hook 9
// runs the update, hook 10 the draw; the run's start and the hooks' resets
// zero the records.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/render/halo_pass.h"
#include "engine/render/procedural.h"

struct ShaderPermutation;
class IDirect3DVertexDeclaration9;

struct DamageFxRecord {
  f32 position[3];
  f32 level;     // smoothed, 0-1
  f32 target;    // wanted level
  f32 velocity;  // level units per update
  u32 owner;     // non-zero in the first record: the second halo state word
  u32 cue;       // the alarm's cue handle
  u32 cue_seed;  // kept across restarts
  u8 reversed;   // 1 while the alarm plays reversed
  u8 segment;    // cached segment of the volume curve
  u8 pad[2];
};
static_assert(sizeof(DamageFxRecord) == 40);

struct DamageFxState {
  DamageFxRecord records[2];
  u16 counter;  // +1 per update
  f32 phase;    // the halo phase (the credits sequence sets it)
  u8 key;       // cached key of the halo track
};
extern DamageFxState g_damage_fx;

// The spring's per-update constants: w = 1/6, e = e^(-1/6).
constexpr f32 kDamageSpringW = 1.0f / 6.0f;
constexpr f32 kDamageSpringE = 0.84648174f;
constexpr u32 kDamageAlarmRow = 45;  // of the game's cue set
constexpr f32 kDamageSilent = 1.0f / 65536.0f;
constexpr u32 kDamageHaloKey = 0x20914;
constexpr u32 kDamageHaloState = 0x0464710D;
constexpr u32 kDamageHaloStateOwned = 0x0468710D;
constexpr u32 kDamageRingStateBits = 0x910;  // into bits 4-13 for kind 1
constexpr u32 kDamageTintLayer = 2;          // the colour-effect layer id
constexpr u32 kDamageHaloVertexBytes = 20;   // x, y, z, u, v

// The three halo vectors at a level.
struct DamageHaloSample {
  Vec4 a;
  Vec4 b;
  Vec4 c;
};

// The halo's draw parameters: the size pair, a colour matrix, the scaled
// parameter block and a fourth member the draws do not read.
struct HaloParams {
  f32 size[2];
  Mat34 matrix;
  ScaledParams params;
  Vec4 fourth;
};
// The base record: size pair (1, 24), a neutral matrix and block, fourth
// member ones.
extern HaloParams g_halo_base;

struct DamageFxCounts {
  u32 alarm_starts;     // fresh starts
  u32 alarm_reversals;  // restarts in the other direction
  u32 alarm_stops;
  u32 halo_frames;      // frames whose draw queued the halo
  u32 halo_commands;
  u32 halo_draws;        // callback draws that drew geometry
  u32 halo_behind;       // ships behind the camera: no halo
  u32 tint_frames;
};
extern DamageFxCounts g_damage_fx_counts;

// A queued command as the draw made it (kept for the run's checks).
struct DamageFxCommand {
  u32 layer;
  u8 parameter;
  u32 key;
  u32 state;
  u32 kind;
  Vec4 position;
};
extern DamageFxCommand g_damage_fx_commands[3];

void game_damage_fx_reset();
void game_damage_fx_update();
void game_damage_fx_sample(f32 level, DamageHaloSample* out);
u32 game_damage_fx_visible_count(i32* only);
bool game_damage_fx_any_visible();
u32 game_damage_fx_flags();
void game_damage_fx_halo_consts();
void game_damage_fx_draw();
void game_damage_fx_draw_callback(const ShaderPermutation* permutation, IDirect3DVertexDeclaration9** declaration,
                                  u32 key, u32 state, void* user);
// One 12-segment ring strip around a projected centre; the vertex count
// written (26), 0 when refused.
u32 game_damage_fx_ring(Vec4 centre, f32 inner, f32 outer, f32 turn, f32* out);
void game_damage_fx_params(HaloParams* out, const DamageHaloSample& sampled);
// The segment of a sorted (x, y) table holding x, walking from `start`.
u32 game_curve_find_segment(u32 start, const f32* table, u32 points, f32 x);
// The alarm's volume at a level (the record's cached segment updated).
f32 game_damage_fx_volume(DamageFxRecord* r);

// The halo provider the renderer's halo pass calls (installed at hook 0):
// operation 3 the flags, operation 4 the constants.
extern const HaloProviderOps kDamageHaloProvider;

// Song play's draw: a player's ship position and target level.
void game_damage_fx_write(u32 player, Vec4 position, f32 target);
// The run's feedback line.
u32 game_feedback_line(char* out, u32 size);
