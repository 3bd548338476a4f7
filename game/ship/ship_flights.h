#pragma once
// Ship flights: for every ring step a copy of the ship flies along a
// generated path into its lane point, arriving at the step's time, trailed
// by its lane's emitters; for the 2 seconds before it starts a composite
// effect plays in its lane colour's effect pool. Pure presentation: the
// update and the draw derive everything from the song position, so a
// rewind needs no handling of its own.
//
// The table lives in the song play. The lane grid (or a set-piece mode)
// fills each flight's time, lane, lead and start lane at the level mode's
// begin; paths are built on demand into a cache of 96 nodes kept in
// most-recently-used order.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_composite.h"
#include "engine/render/pools.h"

struct SongPlay;
struct ShipModelRecord;

constexpr u32 kFlightLanes = 5;
constexpr u32 kFlightPoolSlots = 30;
constexpr u32 kFlightPaths = 96;
constexpr u32 kFlightFrames = 64;
constexpr u32 kFlightEmitterKinds = 4;
constexpr u32 kFlightModelLayer = 247;
constexpr f32 kFlightEffectSeconds = 2.0f;  // the lane effect runs this long before the start
constexpr u32 kFlightEffectSeedKey = 0x9235fa23u;
constexpr f32 kFlightEndRadius = 1.5f;
constexpr f32 kFlightNearRadius = 5.0f;
constexpr f32 kFlightShapingStart = 48.0f;
constexpr f32 kFlightUnplaced = -1e30f;
constexpr u32 kFlightNoOwner = 0xFFFFFFFFu;

struct FlightPath {
  Mat34 frames[kFlightFrames];
  u32 count;   // frames in use
  u32 flight;  // the flight it was built for (kFlightNoOwner: none)
  FlightPath* prev;  // the ring's neighbours (most recent first)
  FlightPath* next;  // also the free list's link
};

// A ship flight: times are chart steps; a flight nothing placed keeps time
// -1e30 and never shows.
struct ShipFlight {
  f32 time;        // arrival step
  i32 lane;        // the ring run's lane
  f32 lead;        // flight length in steps: it starts at time - lead
  f32 start_lane;  // lane coordinate of the start point
  u32 effect;      // pool handle of the lane effect instance, 0 none
  FlightPath* path;
};

struct FlightCounts {
  u32 drawn;          // flight draws (a trail or model shown), since the begin
  u32 flown;          // flights whose model showed at least once
  u32 paths_built;
  u32 paths_reused;
  u32 forced_ends;    // paths that reached no end and got a final frame at the goal
  u32 effects_spawned;
  u32 drives_skipped;  // frames whose lane effect was no longer live
  u32 colour_resets;  // pools emptied for a colour change
  u32 restarts;       // aspect changes
  u32 packets;        // emitter packets opened
  u32 models;         // model draws queued
  u32 no_model;       // draws without a ship model
  u32 effect_draws;   // lane pools drawn with live instances
  u32 effect_instances;  // their live instances over those draws
};

struct FlightTable {
  SongPlay* song_play;
  ShipFlight* flights;  // level arena, one per chart word of type kind 2 or 3
  u32 count;
  u32 refused;  // flights (or the pools and cache) the level arena had no room for
  EffectPool pools[kFlightLanes];  // one per lane colour
  u32 pool_live[kFlightLanes];
  u32 seed;
  f32 aspect;
  u8 colours[kFlightLanes];  // the lane colour cache (pool index per lane)
  u8* shown;                 // a bit per flight: its model has shown
  FlightPath* paths;         // kFlightPaths nodes, or null
  FlightPath* free_list;
  FlightPath* ring;  // the most recent node; ring->prev the least recent
  // The view point of (depth in steps, lane) for a player (the layout point).
  Vec4 (*point)(u32 player, f32 depth, f32 lane);
  FlightCounts counts;
};

// The lanes' emitters (4 kinds x 5 lane colours) and composite effects,
// built by stdmode_flights_visuals_init. Each lane's composite is a copy of
// our template (kFlightLaneTemplate): its lifetime is the end of its five
// origin units, its rotated axis the drift of the sparks' unit (the
// acceleration's direction, its size the template's), and the lane colour
// scales the random colour range (its two colour sets) of every origin unit
// and the light's colour. The pool of a lane colour plays its composite.
// Its instances are driven with the seconds to go before their flight's
// start, so the template's burst runs backwards: it gathers into the start
// point and is gone when the flight sets off.
struct alignas(16) FlightComposite {
  CompositeEffectDef effect;  // compiled
  Vec4 axis;                  // the lane's rotated axis
  f32 lifetime;               // seconds, written into its timed units
  f32 colour[2][4];           // the colour sets: the lane colour, and half of it
  u32 builds;
};
extern const CompositeEffectDef kFlightLaneTemplate;
// The emitter kinds' templates (uncompiled) the lanes' definitions copy.
extern const EmitterDef kFlightKindTemplates[kFlightEmitterKinds];
constexpr u32 kFlightDriftUnit = 2;  // the origin unit whose acceleration takes the axis
struct FlightVisuals {
  EmitterDef defs[kFlightEmitterKinds][kFlightLanes];
  FlightComposite composites[kFlightLanes];
  f32 life[kFlightEmitterKinds];  // each kind's longest life (seconds)
  f32 longest;                    // L: the longest of the four
  u32 builds;
};
extern FlightVisuals g_flight_visuals;

// What a draw queued, for the run's checks and the tests: one record per
// packet and per model, the frame's last ones (up to the capacity).
constexpr u32 kFlightDrawRecords = 256;
struct FlightPacketRecord {
  u32 flight;
  u32 kind;
  u32 seed;
  f32 time;      // seconds since the flight's start
  f32 interval;  // seconds per frame
  u32 frames;
};
struct FlightModelRecord {
  u32 flight;
  Mat34 matrix;
};
struct FlightDrawRecord {
  FlightPacketRecord packets[kFlightDrawRecords];
  u32 packet_count;
  FlightModelRecord models[kFlightDrawRecords];
  u32 model_count;
};
extern FlightDrawRecord g_flight_draws;

// Carves `count` flights (unplaced), the five lane pools and the path
// cache from the level arena, then resets. Without room for the flights
// the table stays empty (refused); without room for the cache no path is
// built.
void stdmode_flights_begin(FlightTable* table, SongPlay* sp, u32 count);
// A new seed, every handle and path cleared, the cache lists rebuilt, the
// aspect factor and the lane colour cache refilled.
void stdmode_flights_reset(FlightTable* table);
// Flights a level mode has placed (time above -1e30).
u32 ship_flights_placed(const FlightTable* table);
// The lanes' emitter definitions and composite effects from our templates.
void stdmode_flights_visuals_init();
// The song-play step at position t (chart steps).
void stdmode_flights_update(FlightTable* table, f32 t);
// The song-play draw.
void stdmode_flights_draw(FlightTable* table, const void* context);

// The path of flight `index`: its own node when it still owns one, else a
// free or the least recently used node, built; null without a cache.
FlightPath* stdmode_flight_path(FlightTable* table, u32 index);
// Builds a path from `from` to `to` over `lead` steps with the stream
// seeded from `seed`. Returns false when the last attempt needed a final
// frame at the goal.
bool stdmode_flight_path_build(FlightPath* path, Vec4 from, Vec4 start_dir, Vec4 to, f32 lead, u32 seed);
// The heading's turn limit (radians) at a distance from the goal for a
// speed factor.
f32 stdmode_flight_turn_limit(f32 distance, f32 factor);
// The model's matrix on a path with `left` of `u` seconds to go: frames
// interpolated at (1 - left / u) x (count - 1), rotations by slerp.
Mat34 stdmode_flight_model_matrix(const FlightPath* path, f32 left, f32 u);
