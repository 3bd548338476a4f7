#pragma once
// The particle render kinds of the background scene: the scene graph's
// particle elements turned into five kinds, each linked once per scene
// (grouped and sorted into the level arena), drawn cell by cell from the
// cell's visibility bits, and released at unload.
//
//   0  point sprites around a point        the point-sprite item type
//   1  point sprites in a cone             the point-sprite item type
//   2  flickering point sprites            the point-sprite item type
//   3  emitter effects placed at nodes     emission packets
//   4  ring flares                         the ring item type
//
// Each kind is a row of five operations (g_particle_kinds). The element
// handlers count and append elements into the kinds' working arrays
// through a table of 116 handler objects indexed by element type - 53,
// built in the scratch arena whenever it is needed: fx_kinds_init builds
// it to run each handler's handler_init, fx_kinds_link to count and fill.
//
// Every reservation refuses rather than ends the process: a refused link
// gives zero runs and its level-arena space back; a refused draw drops that
// group or run for the frame and still consumes its visibility bits.
//
// Main thread only.
#include <cstddef>

#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/fx/emit_def.h"
#include "engine/gfx/draw_lists.h"

struct GpuBuffer;

constexpr u32 kParticleKinds = 5;
constexpr u32 kKindSpriteOmni = 0;
constexpr u32 kKindSpriteCone = 1;
constexpr u32 kKindSpriteFlicker = 2;
constexpr u32 kKindEffect = 3;
constexpr u32 kKindRing = 4;

// The handler table: slot = element type - 53.
constexpr u32 kHandlerSlots = 116;
constexpr u32 kHandlerFirstType = 53;

// ---- Records --------------------------------------------------------------------------------------

// One particle element of the scene graph.
struct SceneParticleElement {
  u32 type;
  u32 instance_count;
  const u32* instances;    // per-instance matrix index and visibility-bit order
  const void* parameters;  // the element type's own layout
  Mat34 matrix;            // local matrix: three rows, translation in the fourth column
};
static_assert(sizeof(SceneParticleElement) == 80 && offsetof(SceneParticleElement, matrix) == 32);

// One kind's counts and arrays during a link.
struct KindTally {
  u32 items;               // counted by the handlers; after build: items or groups
  u32 items_appended;
  u32 instances;           // counted; after build: the instances of the groups
  u32 instances_appended;
  u32 bytes;               // counted: 80 per item (64 for kind 3); after build: what it made
  u32 unused;
  void* kind_data;         // kind 4: the ring buffer's holder
  void* items_array;
  u32* instance_array;
};
static_assert(sizeof(KindTally) == 48);

// One kind's part of a linked scene.
struct ParticleRun {
  u8 kind;
  u8 unused;
  u16 count;  // items (kind 3) or groups
  u32 instance_count;
  void* kind_data;
  void* items;
  u32* instances;  // kind 3: {seed, instance} pairs
  u32 seed;
  u32 unused2;
};
static_assert(sizeof(ParticleRun) == 40 && offsetof(ParticleRun, kind_data) == 8 &&
              offsetof(ParticleRun, seed) == 32);

// What fx_kinds_link hands the scene graph.
struct ParticleRunSet {
  u16 run_count;
  u16 unused;
  u32 total;  // instance entries of every run: the visibility bits a cell carries
  ParticleRun* runs;
};
static_assert(sizeof(ParticleRunSet) == 16);

// How an emitter effect is placed (data; the derived fields follow from
// fx_placement_derive).
struct PlacementParams {
  u8 layer;       // draw layer of the packets
  u8 order;       // the packets' layer byte
  u8 scale_time;  // packet time divided by the instance scale (not timed)
  u8 unused0;
  f32 fade_near;
  f32 fade_far;
  f32 shrink[3];  // per-axis scale at full fade
  u8 timed;
  u8 unused1[3];
  f32 period_min, period_max;
  f32 delay_min, delay_max;
  f32 hold;
  // Derived.
  u8 timed_on;
  u8 unused2[3];
  f32 fade_slope, fade_offset;
  f32 period_span;
  f32 delay_span;
  f32 period_base;
};
static_assert(sizeof(PlacementParams) == 72 && offsetof(PlacementParams, timed_on) == 48 &&
              offsetof(PlacementParams, period_base) == 68);

struct EffectPlacement {
  f32 offset[3];
  PlacementParams params;
  const EmitterDef* def;
};
static_assert(sizeof(EffectPlacement) == 96 && offsetof(EffectPlacement, def) == 88);

// The parameter record of the sprite kinds.
constexpr u8 kSpriteUsePerm56 = 1u << 1;
struct SpriteParams {
  u32 lo, hi;  // base state words: hi bits 0-10 the texture slot, 18-25 the permutation
  u8 layer;
  u8 order;
  u8 flags;
  u8 unused;
  f32 colour_min, alpha_min;
  f32 size_min, size_max;
  f32 size_factor;
  const f32* intensity;  // or null
  f32 flicker_low, flicker_high;
  f32 flicker_min, flicker_max;
  u32 lo_active, hi_active;
};
static_assert(sizeof(SpriteParams) == 64 && offsetof(SpriteParams, intensity) == 32);

// The parameter record of the ring kind.
struct RingParams {
  u32 lo, hi;
  u8 layer;
  u8 order;
  u8 unused[2];
  f32 tint, w1, w2, w3, w4;
  i16 i1, i2;
  u32 lo_active, hi_active;
  f32 ps[12];  // pixel constants 17-19
};
static_assert(sizeof(RingParams) == 92);

// A kind-3 item; its instance entries are {seed, instance} pairs (during
// the link the first word is the entry's position within the item).
struct KindEffectItem {
  u16 instance_count;
  u8 layer;
  u8 order;
  u32 unused;
  const EmitterDef* def;
  const PlacementParams* params;
  u8 unused2[8];
  Mat34 matrix;
};
static_assert(sizeof(KindEffectItem) == 80 && offsetof(KindEffectItem, matrix) == 32);

// A scratch item of kinds 0-2 and 4.
struct KindScratchItem {
  const void* params;
  u16 instance_count;
  u16 entry_count;
  u32 unused;
  Vec4 payload[3];  // sprites: (position, scale), colour, (direction, cone factor); ring: its matrix
  u32 group;
  u32 first_instance;
  u32 order;
  u32 unused2;
};
static_assert(sizeof(KindScratchItem) == 80 && offsetof(KindScratchItem, payload) == 16 &&
              offsetof(KindScratchItem, group) == 64);

// A group's header; entry_count payloads of 32 (kinds 0, 2) or 48 bytes
// (kinds 1, 4) follow it.
struct KindGroupHeader {
  const void* params;
  u16 instance_count;
  u16 entry_count;
  u32 unused;
};
static_assert(sizeof(KindGroupHeader) == 16);

inline u32 fx_kind_payload_bytes(u32 kind) { return kind == kKindSpriteCone || kind == kKindRing ? 48u : 32u; }

// The smallest length of a matrix's three axis columns.
f32 fx_kind_min_axis(const Mat34& m);
// A reciprocal refined by one Newton step.
f32 fx_kind_recip(f32 x);

// ---- The kinds ----------------------------------------------------------------------------------------

// The arguments every kind_draw gets.
struct KindDrawArgs {
  const u8* bits;
  u32 bit_offset;
  const Mat34* matrices;  // per instance, world
  f64 time;
  Vec4 fade;       // the scene's fade, broadcast
  Vec4 min_scale;  // 0.01, broadcast
};

struct ParticleKind {
  void (*kind_init)();
  void (*kind_draw)(const ParticleRun* run, const KindDrawArgs& args);
  bool (*kind_prepare)(KindTally* tally);  // false: refused
  bool (*kind_build)(u32 kind, KindTally* tally, u32 seed);
  void (*kind_release)(const ParticleRun* run);
};
extern const ParticleKind g_particle_kinds[kParticleKinds];

// ---- The handlers ---------------------------------------------------------------------------------

struct ParticleHandler;
struct ParticleHandlerOps {
  void (*handler_init)(ParticleHandler* self);
  void (*handler_count)(ParticleHandler* self, KindTally* tallies, const SceneParticleElement* element);
  void (*handler_instantiate)(ParticleHandler* self, KindTally* tallies, const u32* colours,
                              const SceneParticleElement* element);
};
struct ParticleHandler {
  const ParticleHandlerOps* ops;
};
// The generic class: its placements.
struct ParticleHandlerGeneric {
  ParticleHandler base;
  const EffectPlacement* placements;
  u32 placement_count;
};

// Fills the 116 slots of a zeroed table. The handler library installs its
// own; none installed leaves every slot empty (a link then makes no run).
using HandlerTableFill = void (*)(ParticleHandler** table);
void fx_handler_table_set_fill(HandlerTableFill fill);
// The table in the scratch arena, or null when refused.
ParticleHandler** fx_handler_table_build();

// The appends the handlers use. Each writes the kind's next item and
// copies the element's instances; false (nothing written) past the counted
// space.
bool fx_kind3_append(KindTally* tally, const SceneParticleElement* element, const PlacementParams* params,
                     const EmitterDef* def, const Mat34& matrix);
bool fx_sprite_append(u32 kind, KindTally* tallies, const SceneParticleElement* element, const SpriteParams* params,
                      Vec4 colour, f32 angle);
bool fx_ring_append(KindTally* tallies, const SceneParticleElement* element, const RingParams* params);

// The derived fields of the parameter records.
void fx_placement_derive(PlacementParams* params, const EmitterDef* def);
void fx_sprite_params_derive(SpriteParams* params);
void fx_ring_params_derive(RingParams* params);

// ---- Entry points -------------------------------------------------------------------------------

// Once per process: every kind_init in kind order, then each handler's
// handler_init.
void fx_kinds_init();
// Links a scene's elements: zero runs when it has none, or when a
// reservation was refused (its level-arena space given back).
void fx_kinds_link(u32 count, ParticleRunSet* out, const u32* colours, const SceneParticleElement* elements,
                   u32 seed);
// Draws each run from its own bits (the run's offset = the instance counts
// of the runs before it); reads exactly `set->total` bits.
void fx_kinds_draw(const ParticleRunSet* set, const u8* bits, const Mat34* matrices, f64 time, Vec4 fade,
                   Vec4 min_scale);
void fx_kinds_release(const ParticleRunSet* set);

// ---- Render-item types ----------------------------------------------------------------------------

constexpr u32 kFxKindFamilySlot = 1;
constexpr u32 kFxSpritePerm = 55;  // 56 with callback 1
constexpr u32 kFxRingPerm = 27;
constexpr u32 kFxSpriteFormat = 22;
constexpr u32 kFxRingFormat = 2;
constexpr u32 kFxSpriteStride = 20;
constexpr u32 kFxRingVertices = 12;
constexpr u32 kFxSpriteStateMask = 0x1FFFF0;
// What the sprite kinds ask of the dynamic vertex buffer when the renderer
// publishes no limit.
constexpr u32 kFxSpriteRequestBytes = 20u << 20;

// A point-sprite vertex.
struct FxSpriteVertex {
  f32 x, y, z;
  f32 size;
  u8 colour[4];
};
static_assert(sizeof(FxSpriteVertex) == kFxSpriteStride);

struct alignas(16) FxSpriteItem {
  DrawNode node;
  const SpriteParams* params;
  u32 count;
  u32 offset;
  u32 bytes;
  f32 size;
};
static_assert(sizeof(FxSpriteItem) == 112 && offsetof(FxSpriteItem, params) == 80);

// Followed by `count` matrices and `count` phases (and three zero floats,
// so the last phase's register reads no further than the item).
struct alignas(16) FxRingItem {
  DrawNode node;
  const RingParams* params;
  u16 count;
  u16 vertices;
  u32 unused;
  GpuBuffer* buffer;
  u8 unused2[8];
};
static_assert(sizeof(FxRingItem) == 112);
inline Mat34* fx_ring_matrices(FxRingItem* item) { return reinterpret_cast<Mat34*>(item + 1); }
inline f32* fx_ring_phases(FxRingItem* item) { return reinterpret_cast<f32*>(fx_ring_matrices(item) + item->count); }
inline u32 fx_ring_item_bytes(u32 n) { return static_cast<u32>(sizeof(FxRingItem)) + 52u * n + 12u; }

bool fx_sprite_type_register();
bool fx_ring_type_register();
u32 fx_sprite_bin();
u32 fx_ring_bin();
// The prepare callbacks: the callback index from the state word's
// permutation, the sort keys from the state words.
u32 fx_sprite_prepare(u32 type, DrawItem* first, u32 count);
u32 fx_ring_prepare(u32 type, DrawItem* first, u32 count);
u32 fx_kind_state_key(u32 lo, u32 hi);
void fx_sprite_callback(u32 type, u32 callback, DrawItem* first, u32 count);
void fx_ring_callback(u32 type, u32 callback, DrawItem* first, u32 count);

// The ring buffer's content (the 12 packed corners of the disc strip).
void fx_ring_buffer_fill(GpuBuffer* record, void* user);

// The kinds' draw operations (called through g_particle_kinds).
void fx_sprite_kind_draw(const ParticleRun* run, const KindDrawArgs& args);
void fx_ring_kind_draw(const ParticleRun* run, const KindDrawArgs& args);
bool fx_ring_kind_build(u32 kind, KindTally* tally, u32 seed);
void fx_ring_kind_release(const ParticleRun* run);
// The grouping of kinds 0-2 and 4 (after the ring buffer for kind 4).
bool fx_kind_group_build(u32 kind, KindTally* tally);

// Reads visibility bits low first through an 8-bit register.
struct FxBitReader {
  const u8* next;
  u32 reg;
  u32 left;
};
inline FxBitReader fx_bits_at(const u8* bytes, u32 offset) {
  const u8* p = bytes + offset / 8;
  const u32 skip = offset % 8;
  return FxBitReader{p + 1, static_cast<u32>(*p) >> skip, 8 - skip};
}
inline bool fx_bits_next(FxBitReader* r) {
  if (r->left == 0) {
    r->reg = *r->next++;
    r->left = 8;
  }
  const bool bit = (r->reg & 1u) != 0;
  r->reg >>= 1;
  --r->left;
  return bit;
}

struct FxKindCounts {
  u32 initialised;  // fx_kinds_init runs that initialised the kinds (1)
  u64 links;
  u64 runs;          // runs the links made
  u64 refused;       // links that gave zero runs for a refused reservation
  u64 unhandled;     // elements without a handler (type outside 53..168 or an empty slot)
  u64 sprite_items;  // point-sprite items queued
  u64 ring_items;    // ring items queued
  u64 packets;       // kind-3 packets submitted
  u64 dropped;       // groups or runs a refused draw reservation dropped
  u64 sprite_draws;  // point-sprite draw calls
  u64 ring_draws;    // ring draw calls
  u64 no_shaders;    // callback runs without family, permutation, declaration, camera or device
};
extern FxKindCounts g_fx_kind_counts;

// The count fields for the particles line.
int fx_kinds_line(char* out, size_t size);
