#pragma once
// Song play's three visual records that must look right when time runs
// backwards: the hit-burst log, whose bursts show again when the song is
// rewound over them; the score popups, which vanish again when time runs
// back before them; and the lane beam, the shielding window's column of
// light with its looping sound. Also the song-play render pools that the
// reset makes at every group swap.
//
// Capacities: 1024 bursts and 2048 popups. A full log or list drops its
// oldest entry to keep the newest (the ones drawn and replayed), counted.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/particle_set.h"
#include "engine/render/pools.h"

struct SongPlay;

constexpr u32 kHitBursts = 1024;
constexpr u32 kPopups = 2048;
// The burst cue, played at once on the sound time line.
constexpr u32 kBurstCueRow = 53;
// The lane beam's looping cue.
constexpr u32 kBeamCueRow = 69;
constexpr u8 kPopupStyleRaw = 7;
constexpr u16 kPopupAmountMax = 65535;
constexpr f32 kBeamUnset = -1e30f;
// The burst sets' particle lives in frames of 1/60 s: age 1 runs down by
// the frame time, so both sets live a second.
constexpr f32 kBurstLifeFramesA = 60.0f;
constexpr f32 kBurstLifeFramesB = 60.0f;

struct HitBurst {
  f32 position[3];  // relative to the view origin
  f32 time;         // chart steps
  u8 flag;
  u8 unused[3];
};
static_assert(sizeof(HitBurst) == 20);

// Set A's particle and set B's (B adds the burst's flag).
struct BurstParticleA {
  f32 age;
  f32 offset[3];
};
static_assert(sizeof(BurstParticleA) == 16);
struct BurstParticleB {
  f32 age;
  f32 offset[3];
  u8 flag;
  u8 unused[3];
};
static_assert(sizeof(BurstParticleB) == 20);

// The streak vertex both sets write: a camera-facing quad as two triangles.
struct StreakVertex {
  f32 x, y, z;
  u32 colour;  // ARGB
};
static_assert(sizeof(StreakVertex) == 16);
constexpr u32 kStreakVertices = 6;

struct HitFxLog {
  u32 count;  // bursts kept, oldest at `head`
  u32 saved_count;
  f32 last_lane;   // lane coordinate of the newest burst
  f32 last_depth;  // depth fraction of the newest burst
  f32 last_time;
  SongPlay* back;
  HitBurst* entries;  // kHitBursts from the arena; null before the init
  u32 head;
  f32 margin;  // chart steps a burst stays visible
  ParticleSet sets[2];
  u32 logged;     // bursts appended
  u32 dropped;    // oldest bursts that made room
  u32 respawned;  // bursts shown again by a rewind
};

// The hit bursts over the run, every song play's together: appended, the
// oldest dropped to make room in a full ring, and spawned again while time
// ran back (the feedback line prints them).
struct HitBurstCounts {
  u32 logged;
  u32 dropped;
  u32 replayed;
};
extern HitBurstCounts g_hit_burst_counts;

struct Popup {
  f32 position[3];
  f32 rise;   // r: rise length, 1 to 1.5
  f32 start;  // q: rise start, 0.5 to 1
  f32 time;   // chart steps
  f32 life;   // 0.5 x steps per second
  f32 spin_u;
  f32 spin_v;
  u16 amount;
  u8 multiplier;
  u8 lane;
  u8 style;  // lane colour remap slot; 7: the lane's colour unchanged
  u8 unused[3];
};
static_assert(sizeof(Popup) == 44);

struct PopupList {
  u32 count;
  i32 last_amount;
  i32 last_multiplier;
  i32 last_lane;
  u32 last_style;
  f32 last_time;
  u32 spawned;
  u32 dropped;  // oldest popups that made room
  u32 drawn;    // texts drawn
  Popup entries[kPopups];  // in time order
};

struct LaneBeam {
  SongPlay* back;
  u32 cue;  // cue instance handle, 0 none
  f32 level;
  f32 start;  // chart steps; kBeamUnset when unset
  f32 end;
  f32 pitch_ratio;
  u32 seed;
  i32 direction;  // of the playing cue: 1 reversed
};

// ---- Hit bursts ------------------------------------------------------------------------------

void play_hit_fx_init(SongPlay* sp, HitFxLog* l);
// One particle into each set, the burst cue at once, the burst appended.
void play_hit_fx_add(HitFxLog* l, f32 lane, f32 depth, f32 time, u32 flag);
// While time runs backwards: bursts passed again are spawned again; those
// later than x are forgotten.
void play_hit_fx_replay(HitFxLog* l, f32 x);
void play_hit_fx_reset(HitFxLog* l);
void play_hit_fx_end(HitFxLog* l);
// The burst at index i of the kept ones (0 the oldest).
const HitBurst* play_hit_fx_burst(const HitFxLog* l, u32 i);
// The particle sets' callbacks.
bool play_burst_update_a(u8* record, f32 dt, const void* user);
bool play_burst_update_b(u8* record, f32 dt, const void* user);
u32 play_burst_draw_a(u8* out, u32 room, const u8* record, const void* user);
u32 play_burst_draw_b(u8* out, u32 room, const u8* record, const void* user);

// ---- Popups -----------------------------------------------------------------------------------

void play_popups_reset(PopupList* p);
void play_popup_spawn(PopupList* p, const f32* position3, i32 amount, i32 multiplier, i32 lane, f32 time, u32 style);
void play_popups_update(PopupList* p, f32 x);
void play_popups_draw(PopupList* p);
// The popup spin and rise draws of one global word R: {q, r, u, v}.
Vec4 play_popup_draws(u32 r);

// What the text draw was handed for a popup.
struct PopupText {
  char text[24];
  f32 size;
  u32 colour;  // ARGB
  f32 angle_u;
  f32 angle_v;
  Vec4 anchor;  // screen x, y in -1..1
};
constexpr u32 kPopupTextLog = 16;
struct PopupTextLog {
  PopupText entries[kPopupTextLog];  // a ring of the newest
  u32 count;                         // texts drawn since the reset
};
extern PopupTextLog g_popup_texts;
// The lane colour table's colour of a lane colour: colours 0-4 the hue
// wheel at their hue turn, brightness 1; others white.
u32 play_lane_colour(u32 colour);

// ---- Lane beam ----------------------------------------------------------------------------------

void play_beam_update(LaneBeam* beam, f32 x);
void play_beam_draw(LaneBeam* beam);

// One of the beam's four layers as its render item carries it.
struct BeamItem {
  Mat34 matrix;
  Vec4 params[3];
};
struct BeamDraw {
  Vec4 anchor;  // view point
  f32 length;
  f32 t;        // seconds since the beam began
  f32 level;
  BeamItem layers[4];
  u8 flash;     // the beat flash was drawn
  f32 flash_size;
  u32 flash_colour;
  u8 effect;    // the effect packet was queued
  u32 effect_seed;
  f32 effect_time;
  f32 effect_end;  // the effect's end time; -1 while the beam runs
};
// The last beam draw and the frames the beam drew.
extern BeamDraw g_beam_draw;
extern u32 g_beam_frames;
// The shader constants the beam items' draw callback sets.
struct BeamConstants {
  Vec4 vs[4];  // 0-3: the render view's matrix times the item's
  Vec4 vs22;
  Vec4 vs23;
  Vec4 ps2;
};
BeamConstants play_beam_constants(const Mat44& view, const BeamItem& item);
void play_beam_item_draw(const BeamItem* item);

// ---- Song-play render pools ---------------------------------------------------------------------

constexpr u32 kPlayPoolSmall = 1594;
constexpr u32 kPlayPoolLarge = 19680;
struct PlayRenderPools {
  HandlePool<kPlayPoolSmall> small;
  HandlePool<kPlayPoolLarge> large;
  u32 made;    // times made
  u32 opened;  // draw lists opened and closed
  u32 drawn;   // items drawn
};
extern PlayRenderPools g_play_pools;
void play_render_pools_make();
// Both pools' draws: open the list, draw its items, close it.
void play_render_pools_draw();
