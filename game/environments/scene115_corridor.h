#pragma once
// The ring corridor of scene type 115: slowly turning model instances
// strung along winding strands around a travel axis, generated segment by
// segment from a seed as the scene time runs.
//
// Each layer keeps a window of segments ahead of and behind the camera in
// a ring of segment slots (game/environments/segring.h); only the segments
// that enter the window are built. A segment's instances depend only on
// the corridor's seed, the layer's word, the segment and strand numbers,
// so time running backwards brings a segment back byte for byte. A
// strand's offset from the axis is a smooth function of the pass time, so
// it runs on unbroken from one segment into the next.
//
// Every byte comes from the arena's upward cursor: the corridor's storage
// at env_rings_init (its owner gets it back with its own mark), and the
// scratch of each build and draw, given back before the call returns.
// Main thread only.
#include <cstddef>

#include "engine/core/math/random.h"
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/model.h"
#include "game/environments/segring.h"

struct FrustumPlanes;

// ---- Program data -------------------------------------------------------------------------------

constexpr u32 kRingLayersMax = 4;
constexpr u32 kRingModels = 14;

// A layer (64 bytes); present while its strand count is not 0.
struct RingLayerRecord {
  u32 strands;         // G
  f32 length;          // segment length; 2^-16 or less: the default
  f32 extent;          // reach of the window either way; negative: the default
  f32 unused[3];
  f32 scale;           // times the scale base
  f32 scale_spread;    // relative to the scale; negative: the default
  f32 axis[3];         // times the axis-factor bases
  f32 axis_spread[3];  // negative: the defaults
  f32 gap_centre;      // added to the gap centre base
  f32 gap_spread;      // added to the gap spread base
};
static_assert(sizeof(RingLayerRecord) == 64);

struct RingCorridorParams {
  f32 origin[3];
  f32 axis[3];
  f32 speed;       // path units per second of scene time
  f32 min_step;    // least advance between two instances of a strand
  f32 spin_limit;  // bound of the spin rate
  u8 cluster_count_min, cluster_count_max;
  f32 cluster_distance_min, cluster_distance_max;
  f32 cluster_radius_min, cluster_radius_max;
  f32 cluster_scale_centre, cluster_scale_spread;
  f32 cluster_axis_centre[3], cluster_axis_spread[3];
  f32 cluster_gap_centre, cluster_gap_spread;
  f32 cluster_boost_min, cluster_boost_max;
  f32 rate_a_min, rate_a_max;
  f32 rate_b_min, rate_b_max;
  f32 radius_min, radius_max;
  f32 default_length;
  f32 default_extent;
  f32 scale_base;
  f32 default_scale_spread;
  f32 axis_base[3];
  f32 default_axis_spread[3];
  f32 gap_centre_base, gap_spread_base;
  RingLayerRecord layers[kRingLayersMax];
};
extern const RingCorridorParams kRingCorridorParams;

// A model of the corridor (48 bytes).
struct RingModel {
  u64 key;
  f32 spacing;
  f32 weight;
  f32 scale_centre, scale_spread;
  f32 axis_centre[3];
  f32 axis_spread[3];
};
static_assert(sizeof(RingModel) == 48);
// The 14 models the scene resource names, in its order; the content names
// the same keys.
extern const RingModel kRingModelTable[kRingModels];

// A model prepared for the draws: each range as a base c - s and a step
// s × 2^-31 per word.
struct RingPreparedModel {
  const ModelAsset* model;  // null: missing
  f32 scale_base, scale_step;
  f32 axis_base[3];
  f32 axis_step[3];
};

// A strand (64 bytes, G per layer).
struct RingStrand {
  f32 offset;  // in [-A/4, A/4)
  f32 unused[3];
  f32 rate_a[4];
  f32 rate_b[4];
  f32 radius[4];
};
static_assert(sizeof(RingStrand) == 64);

// A cluster point of a segment build (48 bytes, scratch).
struct ClusterPoint {
  f32 x, y, z;  // in the segment's frame
  f32 inverse_r2;
  f32 factor[3];
  f32 gap;
  f32 boost;
  u8 model;
  u8 unused[11];
};
static_assert(sizeof(ClusterPoint) == 48);

// An instance (80 bytes; the unit of the segment rings' item arrays).
struct RingInstance {
  u8 model;
  u8 unused[3];
  f32 tau;         // the scene time at which it crosses the plane through the path origin
  f32 spin_axis[3];
  f32 spin_rate;
  u8 unused2[8];
  Mat34 base;
};
static_assert(sizeof(RingInstance) == kSegmentItemBytes && offsetof(RingInstance, base) == 32);

// What a segment slot keeps behind the ring's own words: the bounding
// sphere and the box frame (rows (e.x, 0, 0, c.x), (0, e.y, 0, c.y),
// (0, 0, e.z, c.z)). A sphere radius below 0: nothing boxed.
struct RingSlotBounds {
  Vec4 sphere;
  Mat34 box;
};
static_assert(sizeof(RingSlotBounds) == sizeof(SegmentSlot::owner));

// A layer's derived values.
struct RingLayer {
  f32 length;       // A
  f32 extent;       // D
  u32 window;       // W = ceil(2D / A)
  u32 capacity;     // instances a segment holds: ceil(A G / minimum step)
  f32 origin;       // O = 1.5 A - D
  f32 scale;        // M
  f32 scale_spread; // R
  f32 axis[3];      // V1
  f32 axis_spread[3];  // V2
  f32 gap_centre;   // Q1
  f32 gap_spread;   // Q2
  u32 reach;        // cluster reach in segments
  u32 cluster_capacity;
  u32 strands;      // G
  RingStrand* templates;
  SegmentRing ring;
  i32 first;        // the window's first segment at the last update
  u32 count;        // its segments
};

// What a corridor did (over its life).
struct RingCounts {
  u64 draws;          // env_rings_draw calls on a ready corridor
  u64 segments_built;
  u64 instances_built;
  u64 instances_drawn;
  u64 model_draws;
  u64 missing;        // instances built of a missing model
  u64 slots_culled;   // window slots outside the view
  u32 refused;        // builds or draws that found no scratch
};

struct RingCorridor {
  const RingCorridorParams* params;
  const RingModel* models;
  u32 seed;
  f32 time;
  u8 model_count;
  RingPreparedModel* prepared;
  RingLayer layers[kRingLayersMax];
  Mat34 frame;  // the path frame
  u8 layer_count;
  // The corridor-wide ranges.
  u32 cluster_count_min;
  u32 cluster_count_range;
  f32 cluster_distance_min, cluster_distance_span;
  f32 cluster_radius_min, cluster_radius_span;
  f32 cluster_gap_base, cluster_gap_step;
  f32 cluster_boost_min, cluster_boost_span;
  u8 ready;
  RingCounts counts;
};

// ---- Words ----------------------------------------------------------------------------------------

constexpr f32 kRingTwoPow32Inv = 1.0f / 4294967296.0f;
constexpr f32 kRingTwoPow31Inv = 1.0f / 2147483648.0f;
// w × 2^-32 in [0, 1), w × 2^-31 - 1 in [-1, 1), lo + w (hi - lo) 2^-32.
inline f32 ring_unit(u32 w) { return static_cast<f32>(w) * kRingTwoPow32Inv; }
inline f32 ring_signed(u32 w) { return static_cast<f32>(w) * kRingTwoPow31Inv - 1.0f; }
inline f32 ring_range(f32 lo, f32 hi, u32 w) { return lo + static_cast<f32>(w) * (hi - lo) * kRingTwoPow32Inv; }
// The stream of a seed word (the seeded derivation).
inline RandState ring_stream(u32 seed) {
  RandState s;
  rand_state_from_seed(&s, seed);
  return s;
}

constexpr u32 kRingInitSeedMix = 0x21afc586u;
constexpr u32 kRingTemplateSeedMix = 0x642706fu;
constexpr u32 kRingUpdateSeedMix = 0x18feb860u;
constexpr u32 kRingClusterSeedMix = 0x2629409fu;
constexpr u32 kRingStrandSeedMix = 0x7383994u;
constexpr u32 kRingClusterWords = 14;
constexpr u32 kRingInstanceWords = 19;

// ---- Set-up -------------------------------------------------------------------------------------

// The orthonormal frame whose first column is the normalised axis: with
// n = (-d.z, 0, d.x) normalised the columns d, n, d × n; when |n|² is 2^-20
// or less, d, m × d, m with m = (-d.y, d.x, 0) normalised. Translation the
// origin.
Mat34 env_frame_from_axis(Vec4 axis, Vec4 origin);
// The 14 prepared records from the models (null entries: missing).
void env_rings_prepare_models(const RingModel* models, const ModelAsset* const* items, u32 count,
                              RingPreparedModel* out);
// The path frame, the layer count and each layer's derived values, the
// corridor-wide ranges (no storage taken).
void env_rings_setup_layers(RingCorridor* rc);
// Every layer's templates from the stream of seed XOR 0x642706f, each
// layer's shuffled with the same stream.
void env_rings_make_templates(RingCorridor* rc);
// Records i = 0 .. n - 2 each swapped with i + (word mod (n - i)) when
// that is not i.
void env_shuffle64(void* records, u32 n, RandState* stream);
// Set-up, storage from the arena's upward cursor and a first update at
// the time. False (nothing kept) when the arena has no room.
bool env_rings_init(RingCorridor* rc, const RingCorridorParams* params, const RingModel* models,
                    const ModelAsset* const* items, u32 seed, f32 time);

// ---- The window -----------------------------------------------------------------------------------

// Every layer's window moved to the time, its new segments built.
void env_rings_update(RingCorridor* rc, f32 t);
// The word the layers' builds take at an update (the k-th of the stream).
u32 env_rings_layer_word(const RingCorridor& rc, u32 k);
// Fills each slot of the run with its segment (s counting up from first).
void env_rings_build_segments(RingCorridor* rc, u32 layer, const SegmentRun& run, u32 h);
// One segment into the slot.
void env_rings_build_segment(RingCorridor* rc, u32 layer, SegmentSlot* slot, i32 s, u32 h);
// The cluster points of segment s (room for the layer's cluster capacity);
// their count.
u32 env_rings_cluster_points(const RingCorridor& rc, const RingLayer& layer, i32 s, u32 h, ClusterPoint* out);

// What one strand of a segment build did.
struct RingStrandResult {
  u32 first;      // its first instance in the slot
  u32 count;      // instances placed
  f32 end;        // offset + A
  f32 x;          // the position after the last advance (before the shift)
  f32 delta;      // the shift step (end - x) / count; 0 without instances
  f32 last_advance;  // the advance past its last instance (before the shift)
};
// Strand j of segment s into the slot's array from `at` (the shift
// applied, no boxes).
RingStrandResult env_rings_build_strand(const RingCorridor& rc, const RingLayer& layer, u32 j, i32 s, u32 h,
                                        const ClusterPoint* points, u32 point_count, RingInstance* items, u32 at);

// ---- Frames and the draw ----------------------------------------------------------------------------

// Segment s of the layer at time t: path frame × translation (t speed -
// (s A + O), 0, 0).
Mat34 env_rings_segment_frame(const RingCorridor& rc, const RingLayer& layer, i32 s, f32 t);
// An instance's world matrix at time t under the segment frame: frame ×
// base × the turn about its spin axis by (t - τ) × rate, wrapped to
// [-π, π).
Mat34 env_rings_instance_world(const Mat34& segment_frame, const RingInstance& inst, f32 t);
// The angle wrapped to [-π, π).
f32 env_rings_wrap_angle(f32 a);
// Every visible slot's instances into per-model lists (scratch), then one
// gfx_model_draw per model with instances at layer 255. planes: the view
// (null: the current camera's; none: nothing drawn). Returns the model
// draws made.
u32 env_rings_draw(RingCorridor* rc, const FrustumPlanes* planes);

// A slot's bounds.
RingSlotBounds env_rings_slot_bounds(const SegmentSlot& slot);
