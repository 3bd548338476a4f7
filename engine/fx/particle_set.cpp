/*
 * Keeps records of one fixed size per set in the block allocator's memory and runs them through
 * their life. Registering wires the set's owner to two hooks: one ages the records with the frame
 * time, the other writes their vertices. Emitting appends to the last block, ageing fills the gaps
 * left by expired records, and drawing walks what remains in block order. On a set that is not
 * registered, all of these do nothing.
 */
#include "engine/fx/particle_set.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"

ParticleCounts g_particle_counts = {};

namespace {

// A record size of 4 gives 16 + 128 * 4 = 528 bytes. The walks step by this value, so it must
// equal the element_size given to the owner at registration.
u32 element_bytes(const ParticleSet* set) { return kParticleBlockHeader + kParticleBlockRecords * set->def.record_size; }

u32& block_count(u8* element) { return *reinterpret_cast<u32*>(element); }
u8* block_record(u8* element, u32 i, u32 size) { return element + kParticleBlockHeader + i * size; }

ParticleSet* set_of(BlockInstance* instance) { return reinterpret_cast<ParticleSet*>(instance->owner); }

void owner_update(BlockInstance* instance) { particle_set_update(set_of(instance), g_frame.frame_time); }

// Walks the chain from the front, so the cost grows with the number of allocator records; null
// when there are none.
BlockRecord* last_record(const BlockInstance* instance) {
  BlockRecord* last = nullptr;
  for (BlockRecord* r = rend_block_first_record(instance); r != nullptr; r = rend_block_next_record(instance, r)) {
    last = r;
  }
  return last;
}

bool registered(const ParticleSet* set) { return set->state == kParticleSetRegistered && set->instance != nullptr; }

}  // namespace

bool particle_set_register(ParticleSet* set, const ParticleSetDef& def) {
  if (set->state == kParticleSetRegistered || def.record_size < 4 || def.record_size > kParticleRecordMax) {
    ++g_particle_counts.refused_registrations;
    return false;
  }
  auto* instance = static_cast<BlockInstance*>(mem_up_try(&g_arena, sizeof(BlockInstance), alignof(BlockInstance)));
  if (instance == nullptr) {
    ++g_particle_counts.refused_registrations;
    return false;
  }
  // Instance and set both start from zero, so the counters of an earlier registration are gone. A
  // released set may be registered again and takes a new instance.
  std::memset(static_cast<void*>(instance), 0, sizeof(*instance));
  *set = ParticleSet{};
  set->def = def;
  set->instance = instance;
  BlockOwner& o = set->owner;
  o.element_size = static_cast<u16>(kParticleBlockHeader + kParticleBlockRecords * def.record_size);
  o.priority = static_cast<u8>(def.material & 0xFF);
  o.node_count = 1;
  o.index = kOwnerUnregistered;
  o.update = owner_update;
  o.generators[0] = particle_set_generate;
  const GeneratedNodeInit node{def.node_a, def.node_b, def.layer, nullptr, nullptr, def.material, nullptr, nullptr};
  rend_block_owner_init(instance, &set->owner, node, node);
  set->state = kParticleSetRegistered;
  ++g_particle_counts.sets_registered;
  return true;
}

u8* particle_set_emit(ParticleSet* set) {
  if (!registered(set)) return nullptr;
  const u32 s = element_bytes(set);
  const u32 size = set->def.record_size;
  u8* element = nullptr;
  // An allocator record whose blocks have all been given up has end equal to first; there is a
  // tail to fill only when a whole block is left in it.
  if (BlockRecord* last = last_record(set->instance); last != nullptr && static_cast<u32>(last->end - last->first) >= s) {
    u8* tail = rend_block_record_data(last) + last->end - s;
    if (block_count(tail) < kParticleBlockRecords) element = tail;
  }
  if (element == nullptr) {
    u8 granted = 0;
    element = static_cast<u8*>(rend_block_alloc(set->instance, &granted));
    if (element == nullptr || granted == 0) {
      ++set->refused;
      ++g_particle_counts.refused_emits;
      return nullptr;
    }
    block_count(element) = 0;
  }
  // The count is read before it is raised: with 5 records the new one lands at byte 16 + 5 * size
  // and the count becomes 6. Use the pointer only until the next update, which may move records.
  u8* record = block_record(element, block_count(element)++, size);
  std::memset(record, 0, size);
  ++set->live;
  ++set->emitted;
  return record;
}

void particle_set_update(ParticleSet* set, f32 dt) {
  if (!registered(set)) return;
  const u32 s = element_bytes(set);
  const u32 size = set->def.record_size;
  BlockInstance* instance = set->instance;
  for (BlockRecord* r = rend_block_first_record(instance); r != nullptr; r = rend_block_next_record(instance, r)) {
    u8* data = rend_block_record_data(r);
    for (u32 at = r->first; at + s <= r->end; at += s) {
      u8* element = data + at;
      u32& n = block_count(element);
      for (u32 i = 0; i < n;) {
        u8* record = block_record(element, i, size);
        // Without an update callback no record expires. After an expiry i stays put, because the
        // record moved into its place has not been aged yet.
        if (set->def.update == nullptr || set->def.update(record, dt, set->def.user)) {
          ++i;
          continue;
        }
        // The block's last record fills the gap, so a block stays dense.
        --n;
        if (i != n) std::memcpy(record, block_record(element, n, size), size);
        --set->live;
      }
      // Only empty blocks at the front are given up. With s = 528 and first = 0, an empty first
      // block moves first to 528, and the next block is tested against that in the same pass. An
      // empty block behind a filled one stays.
      if (n == 0 && at == r->first) r->first = static_cast<u16>(at + s);
    }
  }
  rend_block_records_release(instance);
}

void particle_set_clear(ParticleSet* set) {
  if (!registered(set)) return;
  if (set->instance->records != 0 || set->instance->link.next != nullptr) rend_block_free_owner(set->instance);
  set->live = 0;
}

bool particle_set_release(ParticleSet* set) {
  if (!registered(set)) {
    ++g_particle_counts.refused_releases;
    return false;
  }
  // Clearing must come before the state changes, since it ignores a set that is not registered.
  particle_set_clear(set);
  rend_block_owner_unregister(&set->owner);
  set->state = kParticleSetReleased;
  --g_particle_counts.sets_registered;
  return true;
}

void particle_set_each(const ParticleSet* set, void (*visit)(const u8* record, void* user), void* user) {
  if (!registered(set)) return;
  const u32 s = element_bytes(set);
  const u32 size = set->def.record_size;
  for (BlockRecord* r = rend_block_first_record(set->instance); r != nullptr;
       r = rend_block_next_record(set->instance, r)) {
    u8* data = rend_block_record_data(r);
    for (u32 at = r->first; at + s <= r->end; at += s) {
      u8* element = data + at;
      for (u32 i = 0; i < block_count(element); ++i) visit(block_record(element, i, size), user);
    }
  }
}

// The visitor is a plain function pointer and cannot capture, so Walk carries the output position.
// Room counts vertices while out moves in bytes. With room 10 and a callback returning 4 each
// time, the third record is offered 2 and counted as 2; later records are skipped.
u32 particle_set_generate(u8* out, u32 room, BlockInstance* instance) {
  ParticleSet* set = set_of(instance);
  if (!registered(set) || set->def.draw == nullptr) return 0;
  struct Walk {
    ParticleSet* set;
    u8* out;
    u32 room;
    u32 written;
  };
  Walk w{set, out, room, 0};
  particle_set_each(
      set,
      [](const u8* record, void* user) {
        auto* k = static_cast<Walk*>(user);
        if (k->room == 0) return;
        const u32 v = k->set->def.draw(k->out, k->room, record, k->set->def.user);
        const u32 n = v < k->room ? v : k->room;
        k->written += n;
        k->room -= n;
        k->out += static_cast<size_t>(n) * k->set->def.vertex_stride;
      },
      &w);
  return w.written;
}
