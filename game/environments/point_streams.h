#pragma once
// Point streams: an endless, seeded sequence of moving points on a sphere
// around the camera's world. Element i is born when the stream's driving
// value (a time) reaches i / births, travels along a great circle at its
// own angular speed for its own duration and is drawn as a point sprite
// with a flare while it lives; a living element also leaves a particle
// trail. Every element comes from (seed XOR its index) alone, so the
// stream keeps no history: a ring holds the window of elements that can be
// alive and regenerates the ones that enter it, whichever way the driving
// value moves.
//
// Indices are signed: while the driving value is below the longest life
// the window starts before element 0, and elements "born" before 0 show
// too, so a stream entered at time 0 is already full.
//
// The element's frame: the travel direction is cos(phi) times the first
// side axis plus sin(phi) times the second, the side axes coming from
// math_mat34_orientation with the hints d × Z and X × d (the band frame's
// own construction); world planes test the elements after the item's
// world matrix, the camera's four side planes as they are.
//
// Main thread only.
#include "engine/core/arena_ref.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/emit_def.h"
#include "engine/gfx/draw_lists.h"
#include "game/environments/dyngeo.h"
#include "game/environments/star_shells.h"

// The definition (164 bytes, little-endian). The first 0x48 bytes have the
// point shell's layout (the stream reads the state words, texture slots,
// size fractions, saturation, alpha and hue fields; the band count and
// gain feed its band gains), then the band and the stream's own fields. In
// level data the trail is an arena reference; program data passes its
// trail to env_stream_init and leaves the field 0.
struct PointStreamDef {
  u32 point_a;             // 0x00
  u32 point_b;             // 0x04 ORed with the bucket's texture slot
  u32 flare_a;             // 0x08
  u32 flare_b;             // 0x0c
  u16 bucket_slots[4];     // 0x10
  f32 size_min;            // 0x18 fraction of the first radius value
  f32 size_max;            // 0x1c
  f32 saturation[2];       // 0x20
  u8 alpha[2];             // 0x28 either order
  u8 pad_2a[2];
  f32 hue_threshold;       // 0x2c
  f32 flare_size;          // 0x30 not read
  u32 hue_half_window;     // 0x34 degrees
  u16 band_count;          // 0x38 gains from the band levels below it
  u8 pad_3a[2];
  f32 gain;                // 0x3c peak gain
  f32 multiplier_size;     // 0x40 not read
  f32 unused_44;           // 0x44
  f32 radius[2];           // 0x48 either order
  f32 latitude[2];         // 0x50
  f32 cut_height;          // 0x58
  f32 axis[3];             // 0x5c
  f32 axis_w;              // 0x68 not read
  f32 unused_6c;           // 0x6c
  f32 births;              // 0x70 per unit of the driving value
  f32 size_slope;          // 0x74 size factor 1 + phase × slope
  f32 arc[2];              // 0x78 radians, either order
  f32 speed[2];            // 0x80 radians per unit, either order
  f32 jitter[2];           // 0x88 per-frame size jitter, fractions of the first radius value
  f32 drift[2];            // 0x90 radial drift, fractions of the radius per unit
  f32 trail_step;          // 0x98 radians between trail points
  f32 trail_brightness;    // 0x9c
  ArenaRef<EmitterDef> trail;  // 0xa0
};
static_assert(sizeof(PointStreamDef) == 0xa4);
static_assert(offsetof(PointStreamDef, hue_half_window) == offsetof(PointShellDef, hue_half_window) &&
              offsetof(PointStreamDef, band_count) == offsetof(PointShellDef, cluster_kinds) &&
              offsetof(PointStreamDef, radius) == offsetof(PointShellDef, radius) &&
              offsetof(PointStreamDef, axis) == offsetof(PointShellDef, axis) &&
              offsetof(PointStreamDef, births) == 0x70 && offsetof(PointStreamDef, arc) == 0x78 &&
              offsetof(PointStreamDef, jitter) == 0x88 && offsetof(PointStreamDef, trail_step) == 0x98 &&
              offsetof(PointStreamDef, trail) == 0xa0);

// The built-in definition of the planet city (its trail: fxdef_env96_drift).
extern const PointStreamDef kStreamDefCity;

// One ring slot (52 bytes; the pad is zero, so equal elements are equal
// bytes).
struct StreamElement {
  f32 start[3];   // unit
  f32 travel[3];  // unit, perpendicular to start
  f32 inv_duration;
  f32 start_radius;
  f32 drift;  // radial drift per unit
  f32 angular_speed;
  f32 size;
  u32 colour;  // ARGB
  u8 bucket;
  u8 pad[3];
};
static_assert(sizeof(StreamElement) == 52);

// The ring holds the elements [head_index, head_index + live) in slots
// head, head + 1, ... (masked).
struct StreamRing {
  u32 head;
  u32 live;
  u32 mask;  // capacity - 1
  StreamElement* slots;
  i32 head_index;
};

struct PointStream {
  DynGeomOwner owner;  // definition, seed, selector 2
  f32 multipliers[kShellMultipliers];
  f32 saturation_base;
  f32 saturation_scale;
  u16 alpha_first;
  u16 alpha_count;
  const EmitterDef* trail;
  f32 driving;
  i32 first;  // the window
  u32 count;
  ShellBand band;  // bound radius, jitter base and scale included
  f32 longest_life;
  f32 spacing;
  f32 arc_base, arc_scale;
  f32 speed_base, speed_scale;
  f32 drift_base, drift_scale;
  StreamRing ring;
  // Ours: what the stream did.
  u64 generated;    // elements generated
  u32 ranges;       // slot ranges generated (a range across the ring's end counts two)
  u32 restarts;     // moves that started the ring again
  u32 draws;        // entries drawn
  u64 points_drawn;
  u64 flares_drawn;
  u64 trail_packets;  // trail packets queued
};

inline const PointStreamDef* env_stream_def(const PointStream& s) {
  return static_cast<const PointStreamDef*>(s.owner.definition);
}

enum StreamCheck : u32 {
  kStreamCheckPassed = 0,
  kStreamCheckHueWindow,  // 0 or above 360
  kStreamCheckBirths,     // not finite, or not above 0
  kStreamCheckArcs,
  kStreamCheckSpeeds,     // a minimum of 0 would make the longest life endless
  kStreamCheckRadii,      // not finite, or not above 0
  kStreamCheckCapacity,   // a ring of more than 65536 elements
};
constexpr u32 kStreamMaxCapacity = 65536;
// The checks a definition from level data passes before env_stream_init.
StreamCheck env_stream_check(const PointStreamDef& def);

struct StreamCounts {
  u32 streams;   // set up
  u32 refused;   // definitions the checks refused, or no arena room
  u64 generated;
  u64 draws;
  u64 points_drawn;
  u64 flares;
  u64 trail_packets;  // queued
  u64 trails_skipped;  // below the cut, too short, or the command arena refused
  u64 short_grants;
};
extern StreamCounts g_stream_counts;

// Sets the stream up (the ring from the arena's upward cursor); a non-zero
// seed advances at once. False (no stream, counted) when the arena refuses
// or the ring would pass its limit.
bool env_stream_init(PointStream* s, u32 seed, const PointStreamDef* def, const EmitterDef* trail, f32 driving);
// Brings the ring to the window of the stored driving value.
void env_stream_advance(PointStream* s);
// Element i, from (seed XOR i).
StreamElement env_stream_generate(const PointStream& s, i32 index);
// The element's age at the driving value.
f32 env_stream_age(const PointStream& s, i32 index);
// Its phase at age a; it lives while 0 <= phase <= 1.
inline f32 env_stream_phase(const StreamElement& e, f32 age) { return age * e.inv_duration; }
bool env_stream_alive(f32 phase);
// Its position in the band's frame at age a.
Vec4 env_stream_position(const StreamElement& e, f32 age);
// The element of index i from the ring (null outside the window).
const StreamElement* env_stream_slot(const PointStream& s, i32 index);

// Queues the stream's item at the tail of the layer's dynamic-geometry bin,
// then its trails. Null when refused (no room, no type, no layer).
DynGeomItem* env_stream_queue(const Mat34& world, Vec4 cut_plane, Vec4 fade, PointStream* s, DrawListLayer* layer,
                              u8 parameter);
// The trail packets of the window's living elements; the packets queued.
u32 env_stream_trails(const DynGeomItem& item, PointStream* s, DrawListLayer* layer, u8 parameter);
// The trail's point count for length L at angular speed w: clamp(ceil(L /
// (step / w)), 2, 32).
u32 env_stream_trail_points(f32 length, f32 step_angle, f32 angular_speed);

// The renderer's call for a run of stream entries.
void env_stream_draw(DrawItem* first, u32 count);
void env_stream_pass(DrawItem* first, u32 count);

// "zorvane: environments: streams S (G generated), D draws, V points drawn,
// F flares, T trail packets".
void env_streams_line(char* out, u32 size);
