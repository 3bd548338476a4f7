#pragma once
// Element sets: procedural scenery of copies of a small catalogue of models
// (the elements) standing in bands around a turning sphere. Each band is a
// strip at a fixed arc offset from the equator, cut along its length into
// equal cells; what stands in a cell is a pure function of the set's seed,
// the band and the cell index, so a cell that scrolls out and comes back
// (also while song time runs backwards) is rebuilt identically. Only a
// window of cells around the current position exists, one segment ring
// per band. The set also drives animated element parts and its light
// channels from the song values through value followers.
//
// Everything comes from the arena's upward cursor at init and lives until
// the owner resets the arena after leaving; per frame only the cells that
// enter a window are filled. Capacities are fixed at derive time: a lane
// ends when its cell's storage is full, a cell gathers at most the
// band's candidate capacity of zones.
#include <cstddef>

#include "engine/batches/batch_lights.h"
#include "engine/core/math/random.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/draw_items.h"
#include "game/environments/atmosphere.h"
#include "game/environments/segring.h"

struct ModelAsset;
struct ModelDrawRecord;

constexpr u32 kElementBands = 6;
constexpr u32 kElementFillValues = 11;
constexpr u32 kElementChannelFollowers = 15;
constexpr u32 kElementZoneWords = 14;
constexpr u32 kElementStepWords = 16;

// The eleven values of the cell filling, by index (a band's own value, or
// the definition's when the band's is -1). Lengths in world units.
enum ElementFillValue : u32 {
  kFillGapLow = 0,        // the random gap after an element: low bound
  kFillGapHigh = 1,       // ... high bound
  kFillZoneScaleLow = 2,  // a zone's four scale factors (sizes x, y, z, gap): low bound
  kFillZoneScaleHigh = 3, // ... high bound
  kFillElementBonus = 4,  // a zone's element-weight bonus lies in [0, this)
  kFillChannelBonus = 5,  // a zone's channel-weight bonus lies in [0, this)
  kFillBrightBonus = 6,   // a zone's brightness bonus lies in [-this, this)
  kFillCrossWobble = 7,   // an element's shift across its lane lies in [-this, this)
  kFillLiftLow = 8,       // an element's lift along the surface normal: low bound
  kFillLiftHigh = 9,      // ... high bound
  kFillZoneSpread = 10,   // a zone's centre across the band lies within ± this × half-width
};

// ---- Program data ------------------------------------------------------------------------------

struct ElementBandDef {
  u8 lanes;             // 0 ends the list
  i8 layers[2];         // negative: the definition's layer defaults
  f32 cell_length;      // 0 or below 2^-16: the default
  f32 visible_half;     // V; negative: the default
  f32 centre_offset;    // arc length from the equator
  f32 half_width;       // negative: the default
  f32 jitter_base;      // negative: the default
  f32 fill[kElementFillValues];  // -1: the definition's value
};

struct ElementLevelDef {
  f32 bright_low, bright_high;  // the building nodes' brightness (the pass's)
  f32 offset_low, offset_high;  // the random brightness offset of each placement
  u32 mask;                     // song_values_gather mask: one channel per bit
  u8 hold_frames;
  f32 fall;
  f32 pass[3];                  // read by the pass
};

struct ElementLightDef {
  f32 red, green, blue;
  f32 phase;  // radians
  FollowerDef follower;
};
static_assert(sizeof(ElementLightDef) == 28);

// The lights' parameter block is the light record every light of the
// list hands to the lit batch (its colour ramp by the follower's level).
struct ElementLightList {
  u8 count;
  const ElementLightDef* lights;
  LightSource source;  // read by the pass
  f32 gains[2];        // blended towards 1 by the pass
};

struct ElementSetDef {
  u8 node_layer;
  u8 node_flags;
  f32 radius;
  f32 centre[3];
  f32 axis[3];          // normalised when derived
  f32 surface_speed;    // world units a second; negative: the cell index falls as time grows
  f32 min_spacing;      // smallest length an element takes along a lane
  u8 tile_test;
  f32 fill[kElementFillValues];
  f32 map_a, map_b;     // t maps to (t - a) / (b - a)
  f32 widen[2];         // added to the low and high polar limits
  f32 extra_reach;      // added to the widest band reach, kept in [0, π]
  const ElementLevelDef* level;
  const ElementLightList* lights;
  u8 items_per_cell[2];  // zone items per cell, either order
  f32 zone_sizes[4];     // along low, across low, along high, across high
  i8 layer_defaults[2];
  f32 default_cell_length;
  f32 default_visible_half;
  f32 default_half_width;
  f32 default_jitter_base;
  ElementBandDef bands[kElementBands];
};

// What a kind reads: kind 0 its turn-rate range; kind 1 follower 0 and
// rate 0; kind 2 follower 0, threshold 0, rate 0; kind 3 follower 1,
// threshold 1, rate 1. Kinds 2 and 3 swing the nodes named by keys 0-1
// (kind 2) or 0-3 (kind 3).
struct ElementMotionDef {
  FollowerDef follower[2];
  f32 threshold[2];
  f32 rate[2];
  f32 turn_low, turn_high;  // kind 0: radians a second
  u64 node_keys[4];
};

struct ElementDef {
  u64 model_key;
  f32 footprint;           // length along the lane per unit of size x
  f32 turn_high, turn_low; // turn about the surface normal (radians)
  f32 size_high[3];
  f32 size_low[3];
  u8 weights[kElementBands];  // how often chosen per band; 0 never
  i8 motion_kind;          // -1 none, 0 to 3
  const ElementMotionDef* motion;
};

// The program's two sets (element_defs.cpp, which the content tool reads
// too).
extern const ElementSetDef kElementSet96;
extern const ElementSetDef kElementSet163;
constexpr u32 kElementCount96 = 7;
constexpr u32 kElementCount163 = 17;
extern const ElementDef kElements96[kElementCount96];
extern const ElementDef kElements163[kElementCount163];

// ---- Runtime records ----------------------------------------------------------------------------

// Node groups by material batch kind, in this order.
enum ElementNodeGroup : u32 { kNodesBuilding = 0, kNodes166 = 1, kNodes165 = 2, kNodesOther = 3 };
constexpr u32 kElementNodeGroups = 4;

struct ElementRecord {
  u8 counts[kElementNodeGroups];
  i8 motion_kind;
  u8 bones[4];           // kinds 2 and 3: the swung nodes' bone bytes (255: not found)
  u8 missing;            // 1 when the element has no model
  const ModelAsset* model;
  ModelDrawRecord* groups[kElementNodeGroups];
  // Ranges as (span, low), the spans of the random-word forms scaled by 2^-32.
  f32 size_span[3], size_low[3];
  f32 turn_span, turn_low;
  // Motion state: kind 0 its rate range and angle mapping; kinds 1-3 a
  // follower and a critically damped spring.
  f32 rate_span, rate_low;
  f32 angle_start, angle_step;
  ValueFollower follower;
  f32 x, v, decay, k;
  Mat34* node_matrices;  // kinds 0-3: the model's node matrices, animated by the pass
  u8* node_bones;        // a bone byte per node
  u32 node_count;
  CentreBox box;
};

struct ElementPlacement {
  u8 element;
  u8 channel;
  u16 unused;
  f32 brightness;  // offset
  u32 random;      // seed of the element's per-node values
  u32 unused2;
  Mat34 matrix;    // in the sphere's coordinates (below)
  Vec4 motion;     // kinds 0 and 1: {phase, rate, third value, 0}
};
static_assert(sizeof(ElementPlacement) == 80 && sizeof(ElementPlacement) == kSegmentItemBytes);

struct ElementLane {
  f32 cross;   // offset angle across the band
  f32 jitter;  // along the band, in [-w/4, w/4) of the cell angle w
};

struct ElementBand {
  u16 window_cells;
  u16 item_capacity;
  i8 layers[2];
  u32 cells_around;   // n
  f32 speed;          // cells a second
  f32 inv_speed;
  f32 cell_angle;     // 2π / n
  f32 cell_length;    // C / n
  f32 start_term;     // (1.5 × cell length - V) / R
  f32 neg_jitter;     // -j
  f32 jitter_scale;   // j × 2^-31
  f32 fill[kElementFillValues];  // the band's or the definition's
  f32 centre_angle;
  f32 half_angle;
  ElementLane* lanes;
  u8 lane_count;
  u8 reach;
  u16 candidate_capacity;
};

struct ElementDerived {
  Mat34 frame;     // the sphere frame
  Mat34 base;      // the orientation from the axis, before the quarter turn
  f32 inv_radius;
  f32 angular_speed;
  f32 map_scale, map_offset;
  Vec4 visible;    // sphere around the visible surface
  f32 polar[2];
  f32 wrapped[2];
  u8 channels;
  f32 offset_low, offset_span;  // span × 2^-32
  u8 band_count;
  ElementBand bands[kElementBands];
  u8 items_first, items_span;
  f32 along_low, along_span;    // zone sizes as angles, spans × 2^-32
  f32 across_low, across_span;
};

struct ElementWindow {
  SegmentRing ring;
  i32 last_first;
  u16 cells;
  u16 weight_sum;
};

// What the set did; kept across enters.
struct ElementSetCounts {
  u64 cells_filled;
  u64 placements;
  u32 missing_models;  // elements without a model at init
  u32 bones_missing;   // swing node keys not found
  u32 refused;         // arena room refused at init
  u64 cells_full;      // cells whose storage filled before their lanes ended
};

struct ElementSet {
  const ElementSetDef* def;
  const ElementDef* elements;
  u32 seed;
  f32 clock;
  f32 previous_clock;
  u8 element_count;
  u8 ready;
  ElementRecord* records;
  ElementWindow windows[kElementBands];
  ElementDerived derived;
  ValueFollower* channel_followers;  // 15 with a level block
  ValueFollower* light_followers;    // one a light with a light list
  ElementSetCounts counts;
};

// ---- Operations ---------------------------------------------------------------------------------

// Builds the set (from `enter`): records and follower blocks, elements
// prepared, derived, one ring per band, followers reset, advanced to the
// clock. models[i] null: element i is missing (weight 0 everywhere, no
// nodes). False when the arena refused (counted; the set stays empty).
bool elemset_init(ElementSet* set, const ElementSetDef* def, const ModelAsset* const* models,
                  const ElementDef* elements, u32 count, u32 seed, f32 clock);
// Per frame before elemset_advance: channel followers, light followers,
// element motions.
void elemset_follow(ElementSet* set);
// Moves every band's window to the clock and fills the entering cells.
void elemset_advance(ElementSet* set, f32 clock, bool reset);
void elemset_reset_followers(ElementSet* set);
// The base orientation turned about its Z axis by clock × angular speed
// (wrapped to [-π, π]).
void elemset_frame_at_clock(const ElementSet& set, Mat34* out);

// Steps of the build, exposed for the tests and the benchmark.
void elemset_derive(ElementSet* set);
void elemset_band_steps(ElementSet* set);
void elemset_shuffle_pairs(ElementLane* lanes, u32 k, RandState* stream);
// A lane's along jitter from a random word: in [-w/4, w/4) of the cell
// angle w.
f32 elemset_lane_jitter(u32 u, f32 w);
// Fills one cell j of band `band` with band seed b into out (capacity
// items); returns the placements written.
u32 elemset_fill_cell(const ElementSet& set, u32 band, u32 b, i32 j, ElementPlacement* out, u32 capacity);
// The band seeds of a set, in band order.
void elemset_band_seeds(const ElementSet& set, u32* out);
// Critically damped spring, one unit of time: towards y with rate k and
// decay a = e^-k.
void elemset_spring_step(f32* x, f32* v, f32 y, f32 k, f32 a);
// Weighted choice: u × 2^-32 × the total reduced by the weights in order
// until not above 0; zero weights never taken; a remainder left after the
// last gives the last non-zero weight; -1 for a zero total.
i32 elemset_choose(const f32* weights, u32 count, u32 u);

// Scene-type helpers: resolves an element model key (alias, hash, link 44
// to model 15); null when missing.
const ModelAsset* elemset_resolve_model(u64 key);

// The run's totals over every set.
extern ElementSetCounts g_elemset_totals;
