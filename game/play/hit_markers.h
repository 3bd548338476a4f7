#pragma once
// The hit markers' effect sets: each fire event of the hit list draws its
// approach trail from a HitEffectPair and, once hit, a burst from a
// HitEffectSet (a flash, a ring and a burst group of emitters, glow lines,
// a glow segment and flares). One set and one pair per lane colour; the
// five are copies of one template with their hues turned. Every random
// value comes from the marker's seed, so a marker drawn at one time looks
// the same each time, also after a rewind.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_flare.h"
#include "engine/fx/packet_ranges.h"

struct EventEntry;

constexpr u32 kHitColours = 5;
// The turn of each lane colour's hues (degrees).
inline constexpr i16 kHitHueTurns[kHitColours] = {130, -120, -180, 0, -150};

struct HitRamp {
  f32 start;
  f32 end;
};

// Where a group's flare stands (in the marker's frame) and how it draws.
struct HitFlarePlacement {
  Vec4 point;
  FxFlareParams params;
};

// The ring around the marker: two emitters, a spinning glow line whose
// width, hue, saturation and value follow ramps over the duration, a flare.
struct HitRingGroup {
  f32 a_offset;
  EmitterDef a;
  f32 b_offset;
  EmitterDef b;
  f32 duration;
  u32 key;
  u32 state;
  HitRamp width, hue, saturation, value;  // hue in radians
  f32 pull;                               // towards the camera
  f32 beat_scale;
  f32 width_rate, hue_rate, saturation_rate, value_rate;
  const HitFlarePlacement* flare_at;
  FxFlareDesc flare_desc;
  f32 total;
  FxFlare flare;
};

// The burst above the marker: the same with a fixed glow angle.
struct HitBurstGroup {
  f32 c_offset;
  EmitterDef c;
  f32 d_offset;
  EmitterDef d;
  f32 duration;
  u32 key;
  u32 state;
  HitRamp width, hue, saturation, value;
  f32 pull;
  f32 angle;
  f32 width_rate, hue_rate, saturation_rate, value_rate;
  f32 sine, cosine;
  const HitFlarePlacement* flare_at;
  FxFlareDesc flare_desc;
  f32 total;
  FxFlare flare;
};

// The flash: a glow segment along the marker's third axis and four
// emitters.
struct HitFlashGroup {
  u32 key;
  u32 state;
  f32 length;
  f32 width;
  f32 offset;
  u32 colour;  // ARGB
  f32 beat_scale;
  EmitterDef e, f, g, h;
};

struct HitEffectSet {
  f32 start_delay;  // after the hit, before the flash starts
  f32 flash_time;
  f32 flash_tail;   // the flash emitters' windows end at flash time + tail
  HitRingGroup ring;
  HitBurstGroup burst;
  HitFlashGroup flash;
  f32 inverse_flash_time;
  f32 total_life;   // 0: never drawn
};

// The approach trail.
struct HitEffectPair {
  f32 time_scale;  // seconds per step of distance
  EmitterDef p;
  f32 fade_time;
  f32 window;
  EmitterDef q;
  f32 trail_reach;  // Q's lifetime / time scale
};

extern HitEffectSet g_hit_effect_sets[kHitColours];
extern HitEffectPair g_hit_effect_pairs[kHitColours];
extern EmitterDef g_hit_special_defs[kHitColours];

// The five hue-turned copies of the templates, compiled; sets the hit
// list's marker lead (start delay + flash time). Run at every song-play
// systems reset.
void game_hit_effects_init();
// Compiles a set: group totals, ramp rates, flares, inverse flash time and
// total life.
void game_hit_effect_set_compile(HitEffectSet* set);
// The burst of a hit marker: seed, effect-pool slot (a render layer),
// position offset along the marker's third axis, the time since the hit
// (lane x; the others go to the flares), the set, the marker frame, scale
// and highlight flag; `strength` is the special event's effect strength.
// Returns the glow lines, segments, packets and flares queued.
u32 game_hit_effect_draw(u32 seed, u32 slot, f32 position_offset, Vec4 time, const HitEffectSet* set,
                         const Mat34& marker, f32 scale, bool highlight, f32 strength);
// The approach trail: seed, marker frame (first axis one step of distance
// along the approach), slot, pair, distance ahead a, spacing d and
// strength. Returns its fade (0 to 1).
f32 game_hit_trail_draw(u32 seed, const Mat34& marker, u32 slot, const HitEffectPair* pair, f32 distance, f32 spacing,
                        f32 strength);

// The hit list's marker: its lane colour's trail while it approaches, its
// burst once hit (at the time since the hit, the marker lead minus the
// approach), the special definition while the special effect shows.
void play_markers_setup();
// The markers' styling, refreshed at every hit-list update: while a special
// event's effect ramps in, the markers' colours and packet strengths pulse
// with the beat, value = 1 - 0.5 x ramp x (1 - beat countdown) (both
// clamped to [0, 1]): full on the beat, half just before the next one; no
// ramp leaves them as they are.
struct MarkerStyle {
  f32 ramp;
  f32 beat;
  f32 value;
};
extern MarkerStyle g_marker_style;
void play_markers_style(f32 ramp, f32 beat_countdown);
// A colour word with its red, green and blue bytes scaled by v (0 to 1,
// rounded to nearest), alpha kept; v = 1 returns it unchanged.
u32 play_marker_style_colour(u32 argb, f32 v);
void play_marker_draw(u32 player, const EventEntry& entry, f32 depth, bool hit, f32 fade);

// What the markers of the frame queued: a marker counts as drawn once the
// particle draw makes a call for a packet inside its range.
constexpr u32 kMarkerDrawRanges = 4096;
using MarkerDrawRange = PacketDrawRange;
using MarkerDrawRanges = PacketDrawRanges<kMarkerDrawRanges>;
extern MarkerDrawRanges g_marker_draw_ranges;
// A marker's range [from, to) of the frame (refused and counted when the
// table is full).
void play_marker_range_add(const u8* from, const u8* to);
// The particle draw's report of a packet drawn (installed by
// play_markers_setup).
struct EmitPacketNode;
void play_marker_packet_drawn(const EmitPacketNode* packet);
// The game's report of every packet the particle draw drew (installed at
// start-up and again by play_markers_setup): the hit markers', the lane
// beam's, the opening credits' and the challenge map's warps count theirs.
void play_packet_drawn(const EmitPacketNode* packet);

struct HitMarkerCounts {
  u32 markers;  // markers that queued anything
  u32 drawn;    // of them, markers the particle draw made a call for
  u32 ranges_refused;  // markers a full frame table could not follow
  u32 bursts;   // burst draws inside their set's life
  u32 trails;   // trail draws with their marker ahead
  u32 glow_lines;
  u32 segments;
  u32 packets;
  u32 flares;
  u32 styled;  // markers drawn with a styling value below 1
};
extern HitMarkerCounts g_hit_marker_counts;
// The four packet seed maps (modulo 2^32).
inline u32 hit_seed_m1(u32 x) { return x * 1664525u + 1013904223u; }
inline u32 hit_seed_m2(u32 x) { return x * 389569705u + 1196435762u; }
inline u32 hit_seed_m3(u32 x) { return x * 2940799637u + 3519870697u; }
inline u32 hit_seed_m4(u32 x) { return x * 158984081u + 2868466484u; }
// The ring glow line's spin angle from its word: w x 2^-32 - pi.
f32 game_hit_spin_angle(u32 word);
