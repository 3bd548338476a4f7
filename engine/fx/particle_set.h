#pragma once
// Custom particle sets: records of a caller-given size kept in blocks of
// 128 on the block allocator, aged by the set's update callback and turned
// into vertices by its draw callback. Each allocator element of a set is
// one block {count, records}; a set grows block by block and gives its
// storage back as its blocks empty from the front.
//
// A set is registered once, emits while registered and is released once:
// releasing gives back its owner slot and every block record; a second
// release is refused (counted). An emit that finds no block room emits
// nothing (counted) and the caller goes on without that particle.
//
// The set's instance holds draw nodes, so it lives in the memory arena; the
// set record itself may live anywhere. Main thread only.
#include <cstddef>

#include "engine/core/types.h"
#include "engine/render/blocks.h"

constexpr u32 kParticleBlockRecords = 128;
constexpr u32 kParticleBlockHeader = 16;
// The largest record whose block of 128 still fits the allocator's largest block.
constexpr u32 kParticleRecordMax = ((1u << kBlockMaxShift) - kParticleBlockHeader) / kParticleBlockRecords;

// Ages one record by dt seconds; false when it has expired.
using ParticleUpdateFn = bool (*)(u8* record, f32 dt, const void* user);
// Writes one record's vertices at out (room vertices at most); how many.
using ParticleDrawFn = u32 (*)(u8* out, u32 room, const u8* record, const void* user);

struct ParticleSetDef {
  u16 record_size;   // 4 to kParticleRecordMax bytes
  u16 material;      // the material id: the draw nodes' permutation and layer come from it
  u8 layer;          // the draw-list layer its node is queued into
  u8 unused;
  u16 vertex_stride; // bytes of one vertex the draw callback writes
  u32 node_a;        // the node's state pair (primitive type, states)
  u32 node_b;        // its vertex format (whose stride must be vertex_stride) and shader bits
  ParticleUpdateFn update;
  ParticleDrawFn draw;
  const void* user;  // handed to both callbacks
};

constexpr u8 kParticleSetFree = 0;
constexpr u8 kParticleSetRegistered = 1;
constexpr u8 kParticleSetReleased = 2;

// The owner must stay the first member: the allocator's callbacks find the
// set from it.
struct ParticleSet {
  BlockOwner owner;
  BlockInstance* instance;  // arena
  ParticleSetDef def;
  u32 live;      // records alive
  u32 emitted;
  u32 refused;   // emits that found no block room
  u8 state;
};
static_assert(offsetof(ParticleSet, owner) == 0);

struct ParticleCounts {
  u32 sets_registered;  // registered and not yet released
  u64 refused_emits;
  u64 refused_releases;  // releases of a set that was not registered
  u64 refused_registrations;
};
extern ParticleCounts g_particle_counts;

// Registers the set with its definition; its instance is taken from the
// arena. False (counted) for a record size out of range, a set already
// registered or no arena room.
bool particle_set_register(ParticleSet* set, const ParticleSetDef& def);
// Room for one record in the set's last block (a new block when it is full);
// zeroed. Null when the set is not registered or no block is left (counted).
u8* particle_set_emit(ParticleSet* set);
// Every record aged by dt; an expired record is replaced by the last record
// of its block. Blocks emptied at the front go back to the allocator at
// the next compaction.
void particle_set_update(ParticleSet* set, f32 dt);
// Every record gone; the blocks are given back.
void particle_set_clear(ParticleSet* set);
// Clears the set and gives back its owner slot; false when it was not registered.
bool particle_set_release(ParticleSet* set);

// The set's records in block order (visit returns nothing).
void particle_set_each(const ParticleSet* set, void (*visit)(const u8* record, void* user), void* user);
// The set's draw: every record through the draw callback (the owner's vertex generator).
u32 particle_set_generate(u8* out, u32 room, BlockInstance* instance);
