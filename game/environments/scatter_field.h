#pragma once
// The field of scene type 132: model instances placed beside the camera's
// path at even spacing in time, in columns chosen by the song's spectrum,
// that recede from the camera and stay shown for `lead` seconds; some
// carry two kinds of periodic particle bursts (played in reverse) and a
// particle trail along the path they sweep.
//
// Slots follow one chain of times s, s + spacing, ... from the first slot
// time a reset draws. Everything a slot decides (used or skipped, column,
// model, direction, scale, bursts, trail) comes from a random stream seeded
// by the bits of its own time, so a slot placed again after time ran back,
// or after a checkpoint was restored, is the same instance.
//
// Instances live in a ring indexed by the placed count (its capacity covers
// the lead and the song time left at enter, so a song's instances are
// normally never overwritten); trails in a second ring. Their storage comes
// from the arena's upward cursor at init; the draw's scratch from its
// downward cursor, given back before it returns. Main thread only.
#include <cstddef>

#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/emit_def.h"

struct DrawListLayer;
struct ModelAsset;

// ---- Program data -----------------------------------------------------------------------------

// One burst channel: 11 floats.
struct ScatterBurstChannel {
  f32 period;             // g; 0: the channel never bursts
  f32 period_multiplier;  // m: the start jitters within ±g·m
  f32 window_min, window_max;  // w, uniform between them
  f32 second_window;      // the second definition's window
  f32 offset[3];          // in the instance's frame
  f32 direction[3];       // the burst frame's axis, in the instance's frame
};
static_assert(sizeof(ScatterBurstChannel) == 44);

// A model entry: 144 bytes.
struct ScatterModelEntry {
  u64 key;                   // 0: the model link's asset key
  f32 weight;                // 8
  f32 lod_size[2];           // 12: projected sizes below which LOD 1 and 2 are taken
  ScatterBurstChannel bursts[2];  // 20
  f32 scale;                 // 108: times the params' scale range
  f32 trail_probability;     // 112
  u8 reserved[28];
};
static_assert(sizeof(ScatterModelEntry) == 144 && offsetof(ScatterModelEntry, weight) == 8 &&
              offsetof(ScatterModelEntry, bursts) == 20 && offsetof(ScatterModelEntry, trail_probability) == 112);

// A trail choice: one or two path definitions, their layer bytes and its
// weight.
struct ScatterTrailChoice {
  EmitterDef* first;
  EmitterDef* second;  // null: one definition
  f32 weight;
  u8 layers[2];        // the packets' order bytes
  u8 unused[2];
};

// The field's parameters (program data of the type; compiled once at
// registration).
struct alignas(16) ScatterFieldParams {
  f32 lead;          // seconds an instance stays shown after its slot
  f32 spacing;       // seconds between two slots
  f32 skip_chance;   // a slot whose value × 2^-31 does not exceed it stays empty
  u32 column_count;
  f32 lookahead_divisor;  // the spectrum is sampled 15 / divisor ahead
  u32 entry_count;
  const ScatterModelEntry* entries;
  f32 weight_total;
  u32 trail_count;
  const ScatterTrailChoice* trails;
  f32 trail_weight_total;
  f32 lod_factor[2];
  f32 spin_min, spin_max;    // radians per second
  f32 scale_min, scale_max;
  f32 offset_min[3], offset_max[3];
  f32 speed;                 // units per second an instance recedes
  f32 column_height;         // the columns' spread above and below the path
  EmitterDef bursts[2];      // the burst definitions (16-byte aligned)
  // Compiled.
  f32 weight_scale;          // weight_total × 2^-31
  f32 trail_weight_scale;    // trail_weight_total × 2^-31
  f32 offset_base[3];        // the offset range's low end
  f32 offset_step[3];        // its width × 2^-31
  u8 compiled;
  u8 refused;                // failed the check: the field stays empty
};

// ---- Records ----------------------------------------------------------------------------------

constexpr u32 kScatterTrailPoints = 16;
struct alignas(16) ScatterTrail {
  Mat34 points[kScatterTrailPoints];
};
static_assert(sizeof(ScatterTrail) == 768);

struct ScatterInstance {
  f32 position[3];   // path frame: across, up, along (slot time × speed + offset)
  f32 direction[3];  // the model's axis, random in the hemisphere around up
  f32 scale[3];
  f32 spin;          // radians per second about the direction
  f32 axis[3];       // the spin's start angle: cos, sin, angle
  f32 time;          // the slot's time
  u8 lod;
  u8 entry;
  u8 trail_choice;
  u8 unused;
  struct {
    f32 phase;
    u32 seed;
  } bursts[2];
  ScatterTrail* trail;
  u32 trail_seed;
};

inline u16 scatter_sort_key(const ScatterInstance& i) { return static_cast<u16>(i.lod + 256u * i.entry); }

struct ScatterColumn {
  f32 value;
  f32 target;
  f32 speed;
};
static_assert(sizeof(ScatterColumn) == 12);

struct ScatterCounts {
  u64 placed;       // instances placed
  u64 skipped;      // slots left empty
  u64 removed;      // instances taken away while time ran back
  u64 drawn;        // instances that passed the sphere test
  u64 model_draws;  // runs drawn
  u64 burst_packets;
  u64 trail_packets;
  u32 saved;
  u32 restored;
  u32 resets;       // restores that fell back to a reset (the ring wrapped)
  u32 refused;      // inits refused: params, arena
  u64 slots_capped; // advances cut at the per-call slot limit
};

// The camera the field places against and culls with.
struct ScatterView {
  Mat34 frame;     // the path frame: x across, y up, z the way the camera looks; the camera at its origin
  Mat34 camera;    // the camera culled against (z the way it looks)
  f32 tan_half_h;  // the view's horizontal half-angle
  f32 tan_half_v;
};

struct ScatterField {
  const ScatterFieldParams* params;
  const ModelAsset** models;  // per entry (null: missing, never chosen)
  ScatterInstance* instances;
  u32 capacity;
  ScatterTrail* trails;
  u32 trail_capacity;
  u32 trail_count;
  ScatterColumn* columns;
  u64 placed;           // ring index of the next instance
  u64 high;             // the most placed since the reset: records below high - capacity are overwritten
  f32 next_time;        // the next slot's time
  f32 first_time;       // the chain's first slot time
  f32 column_time;      // the column update's last time
  i8 direction;         // the column update's last direction (+1, -1)
  u32 seed;             // mixed into every slot's stream
  // The checkpoint.
  u64 saved_placed;
  u32 saved_trails;
  f32 saved_next_time;
  u8 has_checkpoint;
  ScatterView view;
  ScatterCounts own;
  ScatterCounts* counts;  // &own, or the owner's
};

// ---- Operations -------------------------------------------------------------------------------

// The checks a record must pass: spacing above 0, two or more columns, a
// positive divisor, finite ranges and weights.
bool scatter_params_valid(const ScatterFieldParams& p);
// Weights × 2^-31, the offset's base and step, the burst and trail
// definitions compiled. A record that fails the check is marked refused.
void scatter_compile(ScatterFieldParams* p);
// -(round(-0.5 - 2y) >> 1): the slots that fit in y spacings, rounded up;
// 0 for y not above 0 or not finite; capped at kScatterMaxInstances.
constexpr u32 kScatterMaxInstances = 32768;
u32 scatter_slots_for(f32 y);
// Storage from the arena's upward cursor, columns zeroed, then a reset at
// `time`. The models are the entries' resolved models (copied). False
// (field empty, counted) for refused params or a full arena.
bool scatter_init_models(ScatterField* f, const ScatterFieldParams* p, const ModelAsset* const* models, f32 second_time,
                         const ScatterView& view, u32 seed, f32 time);
// The same with every entry resolved through its link (type 44) to its
// model (type 15).
bool scatter_init(ScatterField* f, const ScatterFieldParams* p, f32 second_time, const ScatterView& view, u32 seed,
                  f32 time);
// Counters to 0, the first slot time from a Park-Miller step of `word`
// (r spacing 2^-31 - lead), the slots below `time` placed.
void scatter_reset(ScatterField* f, u32 word, f32 time);
// The column whose cumulative weight (19 v + 1 per column) first exceeds
// u × the total; the last one when none does (u in [0, 1)).
u32 scatter_pick_column(const ScatterField& f, f32 u);
// The columns' targets from the spectrum (null: 0) at min(now + 15 /
// divisor, end), values and speeds following as a spring of rate 35.
void scatter_columns_update(ScatterField* f, const void* spectrum, f32 now, f32 end);
// The spring's step over dt (either sign).
void scatter_column_step(ScatterColumn* c, f32 dt);
// One slot at time s: used or skipped by its stream; placed in a column.
void scatter_slot(ScatterField* f, f32 s);
// Slots up to `until` (limited per call).
constexpr u32 kScatterSlotsPerCall = 4096;
void scatter_advance(ScatterField* f, f32 until);
// Instances ahead of `now` taken away, newest first; the next slot after
// the newest kept.
void scatter_retreat(ScatterField* f, f32 now);
// The counts and the next slot time kept; restored, or a reset at `now`
// when more slots were placed since than the ring keeps.
void scatter_save(ScatterField* f);
void scatter_restore(ScatterField* f, f32 now, u32 word);
// The live instance of ring index i (null when outside the ring).
ScatterInstance* scatter_instance(const ScatterField& f, u64 i);
// The instance's world matrix at time c: the turn about its direction,
// its scale, at its path position receded by (c - time) × speed.
Mat34 scatter_instance_matrix(const ScatterField& f, const ScatterInstance& i, f32 c);
// The x that puts a point at depth d 15 units beyond the view's side
// plane on side `sign`.
f32 scatter_view_edge(const ScatterView& v, f32 depth, f32 sign);

// One burst of a channel: its start T and window w.
struct ScatterBurst {
  f32 start;
  f32 window;
};
ScatterBurst scatter_burst_at(const ScatterBurstChannel& ch, f32 phase, u32 seed, i32 l);
// Whether burst b of a first definition of life D shows at c (T < c < T +
// w + D), and the packet time it plays at then: T + w + D - c, falling as
// c grows.
bool scatter_burst_live(const ScatterBurst& b, f32 life, f32 c, f32* packet_time);
// The two burst indices tried at time c.
i32 scatter_burst_index(f32 c, f32 phase, f32 period);
// Opens the packets of the instance's bursts at time c; returns them.
u32 scatter_emit_bursts(ScatterField* f, const ScatterInstance& i, const Mat34& m, f32 c, DrawListLayer* layer);
// The 16 transforms of the instance's swept path.
void scatter_trail_build(const ScatterField& f, const ScatterInstance& i, ScatterTrail* t);
u32 scatter_emit_trail(ScatterField* f, const ScatterInstance& i, f32 c, DrawListLayer* layer);

// The keys in draw order: the instances shown at c (newest first) as
// key << 16 | list position, sorted ascending. Returns the count; `index`
// receives each list position's ring index.
u32 scatter_collect(const ScatterField& f, f32 c, u32* keys, u64* index, u32 room);
// Everything shown at c: a batch per run of model and LOD, the bursts and
// the trails to `particles`. Returns the model draws.
u32 scatter_draw(ScatterField* f, f32 c, DrawListLayer* particles);
