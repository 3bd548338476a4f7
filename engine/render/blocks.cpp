// The block allocator over its bit pool, the owner table and the
// per-frame compaction.
#include "engine/render/blocks.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/bits.h"
#include "engine/core/sort.h"
#include "engine/render/items.h"

// Hands out element storage to instances from one 64 KB region and, once per frame, updates the
// instances, takes emptied blocks back and queues the draw nodes. rend_block_alloc first uses the
// end of the instance's last block, then tries to grow that block in place, then takes a new one.
// The bit pool tells which blocks are free, a record per block holds its used range, and the owner
// table lists the instances that rend_block_compact walks. All of this hangs on g_block_allocator:
// while its region is null, allocations are refused and compaction returns at once.
BlockAllocator g_block_allocator;
u8 g_block_update_skip = 0;

namespace {

BlockAllocator& A() { return g_block_allocator; }

// A field has one bit per block size under its node: bit m set means no free block of 2^(m + 8)
// bytes is left there, and 0 means the node is wholly free. Level 0 is the whole pool, level n the
// 256-byte blocks.
u32 field(const BitPool* p, u32 level, u32 node) { return mem_bitpool_field_get(p->levels, level, node, p->n); }
void set_field(BitPool* p, u32 level, u32 node, u32 v) { mem_bitpool_field_set(p->levels, level, node, p->n, v); }
// Bits 0 to height, for a node with nothing free at any size: a 1 KB node has height 2 and gives
// 7.
u32 full_mask(u32 height) { return (2u << height) - 1; }

// Offset 0 stands for no record, so no record may lie at the very start of the arena.
BlockRecord* record_at(u32 ref) { return ref == 0 ? nullptr : reinterpret_cast<BlockRecord*>(g_arena.base + ref); }
u32 record_ref(const BlockRecord* r) { return arena_offset_of(r); }

// The level and node of a record's block.
u32 block_level(const BitPool* p, const BlockRecord* r) { return p->n - (r->shift - kBlockMinShift); }
// A block is aligned to its own size within the region, so the shift gives its index among blocks
// of that size: offset 0xC00 with shift 10 is node 3.
u32 block_node(const BlockRecord* r) {
  return static_cast<u32>((g_arena.base + r->block) - A().region) >> r->shift;
}

// Overwrites next, so a caller that walks the list has to read it beforehand. The neighbours are
// left alone: a record that leaves a list which lives on must go through record_unlink first.
void record_free(BlockRecord* r) {
  BitPool* p = &A().pool;
  rend_block_bits_clear(p, block_level(p, r), block_node(r));
  r->prev = 0;
  r->next = A().free_records;
  A().free_records = record_ref(r);
}

// Unlinks a record from its instance's list.
void record_unlink(BlockInstance* inst, BlockRecord* r) {
  if (BlockRecord* prev = record_at(r->prev)) {
    prev->next = r->next;
  } else {
    inst->records = r->next;
  }
  if (BlockRecord* next = record_at(r->next)) next->prev = r->prev;
}

BlockRecord* last_record(const BlockInstance* inst) {
  BlockRecord* r = record_at(inst->records);
  while (r != nullptr && r->next != 0) r = record_at(r->next);
  return r;
}

// List heads lie inside the owner table and instances do not, so the address alone tells them
// apart. Without this test the head that follows the last instance would be cast to a
// BlockInstance.
bool is_sentinel(const BlockLink* link) {
  const auto* begin = reinterpret_cast<const u8*>(&A().owners[0]);
  const auto* end = reinterpret_cast<const u8*>(&A().owners[kBlockOwners]);
  const auto* p = reinterpret_cast<const u8*>(link);
  return p >= begin && p < end;
}

// A null next means the link is in no list; rend_block_alloc relies on that mark, and it makes a
// second unlink do nothing.
void link_unlink(BlockLink* l) {
  if (l->next != nullptr) {
    l->next->prev = l->prev;
    l->prev->next = l->next;
  }
  l->next = l->prev = nullptr;
}

// In an empty list head->prev is the head itself, so the same four writes serve the empty and the
// filled list.
void link_append(BlockLink* head, BlockLink* l) {
  l->prev = head->prev;
  l->next = head;
  head->prev->next = l;
  head->prev = l;
}

// Points the ends of a moved list at its new head (or makes it empty).
void list_rehome(BlockLink* head, BlockLink* first, BlockLink* last) {
  if (first == nullptr) {
    head->next = head->prev = head;
    return;
  }
  head->next = first;
  head->prev = last;
  first->prev = head;
  last->next = head;
}

struct MovedOwner {
  BlockOwner* owner;
  BlockLink* first;  // null: empty
  BlockLink* last;
  u32 place;  // the owner's index before the sort
};

// Keeps the ends of the list while its slot is overwritten. An empty head points at itself, an
// address that would be wrong in another slot, so null stands for it.
MovedOwner detach(OwnerEntry& e, u32 place) {
  if (e.instances.next == &e.instances) return MovedOwner{e.owner, nullptr, nullptr, place};
  return MovedOwner{e.owner, e.instances.next, e.instances.prev, place};
}

void place(u32 index, const MovedOwner& m) {
  OwnerEntry& e = A().owners[index];
  e.owner = m.owner;
  e.owner->index = static_cast<u8>(index);
  list_rehome(&e.instances, m.first, m.last);
}

// Lower priority values come first. The place breaks ties, so no two entries compare equal and the
// result does not depend on the sort being stable.
int compare_owners(const void* pa, const void* pb, void*) {
  const auto* a = static_cast<const MovedOwner*>(pa);
  const auto* b = static_cast<const MovedOwner*>(pb);
  if (a->owner->priority != b->owner->priority) return a->owner->priority < b->owner->priority ? -1 : 1;
  // Equal priorities keep the order of the table (registration order), not
  // of where the descriptors lie: that differs between builds, and it
  // decides which owner's instances update and are queued first.
  return a->place < b->place ? -1 : (a->place > b->place ? 1 : 0);
}

// All entries are detached before the first is placed, because placing overwrites slots whose
// owners have not moved yet.
void owners_sort() {
  BlockAllocator& a = A();
  MovedOwner moved[kBlockOwners];
  for (u32 i = 0; i < a.owner_count; ++i) moved[i] = detach(a.owners[i], i);
  sort_generic(moved + a.owner_count, moved, sizeof(MovedOwner), compare_owners, nullptr);
  for (u32 i = 0; i < a.owner_count; ++i) place(i, moved[i]);
  a.sorted_count = a.owner_count;
}

// The caller has checked that a slot is free. The owner goes to the end of the table; the changed
// count is what makes compaction sort again.
void owner_register(BlockOwner* owner) {
  BlockAllocator& a = A();
  OwnerEntry& e = a.owners[a.owner_count];
  e.owner = owner;
  e.instances.next = e.instances.prev = &e.instances;
  owner->index = static_cast<u8>(a.owner_count);
  ++a.owner_count;
}

void* refuse(u8* granted) {
  *granted = 0;
  ++A().refused;
  return nullptr;
}

}  // namespace

// ---- The bit pool's blocks ----------------------------------------------------------------------

u32 rend_block_find_free_offset(BitPool* pool, u32 f) {
  if (f < kBlockMinShift || f - kBlockMinShift > pool->n) return kBlockNoOffset;
  // m is the bit of the wanted size and t the level whose nodes have that size: with n = 8, a 1 KB
  // block (f = 10) has m = 2 and t = 6.
  const u32 m = f - kBlockMinShift;
  const u32 t = pool->n - m;
  const u32 root = field(pool, 0, 0);
  if (root != 0 && (root & (1u << m)) != 0) return kBlockNoOffset;
  u32 level = 0;
  u32 node = 0;
  if (root != 0) {
    // Descends through nodes that still have room and stops early at a wholly free one, whose
    // first piece of the wanted size is then taken.
    while (level < t) {
      const u32 l = level + 1;
      const u32 left = node * 2;
      const u32 lv = field(pool, l, left);
      const u32 rv = field(pool, l, left + 1);
      u32 child = left;
      // At the wanted size only a wholly free node will do. Above it, the right half is taken if
      // it has room and the left half is either out of room or wholly free; the latter keeps an
      // untouched left half whole for larger blocks.
      if (l == t) {
        child = lv == 0 ? left : left + 1;
      } else if ((rv & (1u << m)) != 0) {
        child = left;
      } else if ((lv & (1u << m)) != 0 || lv == 0) {
        child = left + 1;
      }
      level = l;
      node = child;
      if (field(pool, level, node) == 0) break;
    }
    if (field(pool, level, node) != 0) return kBlockNoOffset;
  }
  rend_block_bits_set(pool, level, node, t);
  const u32 target = node << (t - level);
  return target << f;
}

u8* rend_block_find_free(BitPool* pool, u32 f) {
  const u32 offset = rend_block_find_free_offset(pool, f);
  return offset == kBlockNoOffset ? nullptr : A().region + offset;
}

void rend_block_bits_set(BitPool* pool, u32 stop_level, u32 stop_node, u32 target_level) {
  // Nodes above the target lose only the bit of their own full size, since their other half is
  // still free. Taking 8 KB from an empty pool with n = 8 sets bit 8 at level 0, bit 7 at level 1
  // and bit 6 at level 2, then the mask 0x3F at level 3.
  for (u32 l = stop_level; l < target_level; ++l) {
    const u32 node = stop_node << (l - stop_level);
    set_field(pool, l, node, field(pool, l, node) | (1u << (pool->n - l)));
  }
  set_field(pool, target_level, stop_node << (target_level - stop_level), full_mask(pool->n - target_level));
  // The nodes below the stopping node were set above; its ancestors follow.
  mem_bitpool_set_path(stop_level, pool->levels, stop_node, pool->n);
}

void rend_block_bits_clear(BitPool* pool, u32 level, u32 node) {
  set_field(pool, level, node, 0);
  mem_bitpool_clear_path(node, level, pool->levels, pool->n, 0);
}

u32 rend_block_search_levels(const BitPool* pool) {
  const u32 root = field(pool, 0, 0);
  if (root == 0) return pool->n + kBlockMinShift;
  // The highest clear bit is the largest free size. Bit n needs no test, because a root other than
  // 0 already means the pool is not wholly free.
  for (u32 m = pool->n; m-- > 0;) {
    if ((root & (1u << m)) == 0) return m + kBlockMinShift;
  }
  return 0;
}

bool rend_block_is_free(BitPool* pool, u32 target, u32 block, u32 current) {
  if (target >= current) return true;
  u32 j = block;
  // The block must keep its start, so at each level it has to be the left half with a wholly free
  // right half beside it. Growing node 12 from level 8 to level 6 needs node 13 at level 8 and
  // node 7 at level 7 free, and ends as node 3.
  for (u32 l = current; l > target; --l) {
    if ((j & 1) != 0 || field(pool, l, j + 1) != 0) return false;
    j >>= 1;
  }
  // The old node is cleared before the larger one is marked, since a later release clears the
  // larger node and its ancestors but not a mark left below it.
  rend_block_bits_clear(pool, current, block);
  set_field(pool, target, j, full_mask(pool->n - target));
  mem_bitpool_set_path(target, pool->levels, j, pool->n);
  return true;
}

// ---- The allocator --------------------------------------------------------------------------------

void rend_block_allocator_init() {
  BlockAllocator& a = A();
  a.region = static_cast<u8*>(mem_up_take(&g_arena, u32{1} << kBlockRegionShift, 256));
  const u32 pool_bytes = mem_bitpool_create(u32{1} << kBlockRegionShift);
  void* pool_memory = mem_up_take(&g_arena, pool_bytes, alignof(u32*));
  mem_bitpool_init(pool_memory, u32{1} << kBlockRegionShift, &a.pool, 0, 0);
  a.records = static_cast<BlockRecord*>(mem_up_take(&g_arena, sizeof(BlockRecord) * kBlockRecords, 4));
  a.free_records = 0;
  // Pushed from last to first, so the free list starts out in array order.
  for (u32 i = kBlockRecords; i-- > 0;) {
    a.records[i] = BlockRecord{};
    a.records[i].next = a.free_records;
    a.free_records = record_ref(&a.records[i]);
  }
  a.owner_count = 0;
  a.sorted_count = kOwnersUnsorted;
  a.refused = 0;
  g_block_update_skip = 0;
}

void rend_block_allocator_reset() {
  BlockAllocator& a = A();
  if (a.region == nullptr) return;
  for (u32 i = 0; i < a.owner_count; ++i) {
    OwnerEntry& e = a.owners[i];
    for (BlockLink* l = e.instances.next; l != &e.instances;) {
      // Read before the reset, which nulls the link.
      BlockLink* next = l->next;
      rend_node_header_reset(reinterpret_cast<BlockInstance*>(l));
      l = next;
    }
    e.owner->index = kOwnerUnregistered;
    e.instances.next = e.instances.prev = &e.instances;
  }
  a.free_records = 0;
  for (u32 i = kBlockRecords; i-- > 0;) {
    a.records[i] = BlockRecord{};
    a.records[i].next = a.free_records;
    a.free_records = record_ref(&a.records[i]);
  }
  a.owner_count = 0;
  a.sorted_count = kOwnersUnsorted;
  mem_bitpool_clear(&a.pool);
}

void rend_node_header_reset(BlockInstance* inst) {
  inst->link.next = inst->link.prev = nullptr;
  // The records are only forgotten; their blocks stay marked. rend_block_allocator_reset can do
  // this because it then rebuilds the free list and clears the pool.
  inst->records = 0;
  for (GeneratedNode& n : inst->nodes) {
    n.node.head.next = 0;
    n.node.head.order = kOrderCommon;
    n.node.head.depth = kDepthByteCommon;
    n.node.bounds = 0;
    n.node.sphere = Vec4{0.0f, 0.0f, 0.0f, 1.0e30f};
    n.node.box = kUnboundedBox;
  }
}

// The instance must not be in a list or hold blocks, because its links and records are overwritten
// without being unlinked or freed.
void rend_block_owner_init(BlockInstance* inst, BlockOwner* owner, const GeneratedNodeInit& node0,
                           const GeneratedNodeInit& node1) {
  inst->owner = owner;
  inst->records = 0;
  inst->layers = nullptr;
  const GeneratedNodeInit* init[2] = {&node0, &node1};
  for (u32 k = 0; k < 2; ++k) {
    GeneratedNode& n = inst->nodes[k];
    const GeneratedNodeInit& s = *init[k];
    n.node.head.flags = kNodeColour;
    n.node.visibility = 0;
    n.a = s.a;
    n.b = s.b;
    n.layer = s.layer;
    n.index = static_cast<u8>(k);
    // Only pass kind 0 gets a permutation, from bits 18 to 25 of b.
    n.permutations[0] = static_cast<u8>((s.b >> 18) & 0xFF);
    n.permutations[1] = n.permutations[2] = n.permutations[3] = 255;
    n.setup_user = s.setup_user;
    n.setup = s.setup;
    n.word = s.setup_word;
    n.unused_word = 0;
    n.draw_user = s.draw_user;
    n.draw = s.draw;
  }
  rend_node_header_reset(inst);
}

// With 48-byte elements the first call takes a 256-byte block, which holds five. The sixth would
// end at 288, so the block grows to 512 bytes if its neighbour is free; otherwise 240 live bytes
// plus 48 ask for a new 512-byte block.
void* rend_block_alloc(BlockInstance* inst, u8* granted) {
  BlockAllocator& a = A();
  BlockOwner* owner = inst->owner;
  if (a.region == nullptr || owner == nullptr || owner->element_size == 0) return refuse(granted);
  const u32 s = owner->element_size;
  BitPool* pool = &a.pool;
  if (BlockRecord* last = last_record(inst)) {
    const u32 e = last->end + s;
    const u32 c = core_ceil_log2(e);
    bool room = e <= last->size;
    // Reached only when e exceeds a block of at least 256 bytes, so c is above kBlockMinShift and
    // the subtraction cannot wrap.
    if (!room && c <= kBlockMaxShift &&
        rend_block_is_free(pool, pool->n - (c - kBlockMinShift), block_node(last), block_level(pool, last))) {
      last->size = static_cast<u16>(1u << c);
      last->shift = static_cast<u8>(c);
      room = true;
    }
    if (room) {
      u8* p = rend_block_record_data(last) + last->end;
      last->end = static_cast<u16>(e);
      *granted = 1;
      return p;
    }
  }
  u32 live = 0;
  for (BlockRecord* r = record_at(inst->records); r != nullptr; r = record_at(r->next)) live += r->end - r->first;
  const u32 b = live + s;
  u32 largest = rend_block_search_levels(pool);
  if (largest == 0) return refuse(granted);
  // A wholly free pool reports 16, but 64 KB would not fit the record's 16-bit size.
  if (largest > kBlockMaxShift) largest = kBlockMaxShift;
  if ((1u << largest) < s) return refuse(granted);
  const bool first_record = inst->records == 0;
  const bool needs_owner = first_record && owner->index == kOwnerUnregistered;
  // The owner slot and the record are checked before the search, which marks its block as used; a
  // refusal after that would have to undo the marks.
  if (needs_owner && a.owner_count >= kBlockOwners) return refuse(granted);
  BlockRecord* r = record_at(a.free_records);
  if (r == nullptr) return refuse(granted);
  u32 f = core_ceil_log2(b);
  if (f < kBlockMinShift) f = kBlockMinShift;
  // When space is short a block smaller than b is accepted; the test above made sure that it holds
  // one element.
  if (f > largest) f = largest;
  u8* block = rend_block_find_free(pool, f);
  if (block == nullptr) return refuse(granted);
  // Has to come before the record is overwritten, which loses its place in the free list.
  a.free_records = r->next;
  *r = BlockRecord{0, 0, arena_offset_of(block), 0, static_cast<u16>(s), static_cast<u16>(1u << f),
                   static_cast<u8>(f), 0};
  if (BlockRecord* last = last_record(inst)) {
    last->next = record_ref(r);
    r->prev = record_ref(last);
  } else {
    inst->records = record_ref(r);
  }
  if (first_record) {
    if (needs_owner) owner_register(owner);
    // An instance whose records all went this frame is still in its list.
    if (inst->link.next == nullptr) link_append(&a.owners[owner->index].instances, &inst->link);
  }
  *granted = 1;
  return block;
}

// A record is consumed once first has caught up with end. The instance stays in its owner's list
// even with no records left; compaction unlinks it.
void rend_block_records_release(BlockInstance* inst) {
  for (BlockRecord* r = record_at(inst->records); r != nullptr;) {
    BlockRecord* next = record_at(r->next);
    if (r->first == r->end) {
      record_unlink(inst, r);
      record_free(r);
    }
    r = next;
  }
}

// The successor is read before the unlink clears it. The owner stays registered until compaction
// finds its list empty.
BlockInstance* rend_block_free_owner(BlockInstance* inst) {
  for (BlockRecord* r = record_at(inst->records); r != nullptr;) {
    BlockRecord* next = record_at(r->next);
    record_free(r);
    r = next;
  }
  inst->records = 0;
  BlockLink* next = inst->link.next;
  link_unlink(&inst->link);
  return next != nullptr && !is_sentinel(next) ? reinterpret_cast<BlockInstance*>(next) : nullptr;
}

// The last entry fills the gap, which breaks the priority order. The list of the leaving owner is
// not emptied here, so its instances should be gone by then.
void rend_block_owner_unregister(BlockOwner* owner) {
  BlockAllocator& a = A();
  const u32 i = owner->index;
  if (i == kOwnerUnregistered || i >= a.owner_count || a.owners[i].owner != owner) return;
  const u32 last = a.owner_count - 1u;
  if (i != last) {
    const MovedOwner moved = detach(a.owners[last], last);
    place(i, moved);
  }
  owner->index = kOwnerUnregistered;
  --a.owner_count;
  // The count alone would not show the change if another owner registered before the next
  // compaction.
  a.sorted_count = kOwnersUnsorted;
}

BlockRecord* rend_block_first_record(const BlockInstance* inst) { return record_at(inst->records); }
BlockRecord* rend_block_next_record(const BlockInstance*, const BlockRecord* r) { return record_at(r->next); }

// The node's index gives the step back to nodes[0], and the member offset leads from there to the
// instance.
BlockInstance* rend_block_instance_of(GeneratedNode* node) {
  auto* first = reinterpret_cast<u8*>(node) - static_cast<size_t>(node->index & 1) * sizeof(GeneratedNode);
  return reinterpret_cast<BlockInstance*>(first - offsetof(BlockInstance, nodes));
}

// ---- Per-frame compaction ---------------------------------------------------------------------------

void rend_block_compact(DrawListSet* set) {
  BlockAllocator& a = A();
  if (a.region == nullptr) return;
  if (a.owner_count != a.sorted_count && a.owner_count >= 2) owners_sort();
  if (g_block_update_skip == 0) {
    // The count is read again on each turn, so an owner registered by an update is still reached
    // in this pass; it is sorted in at a later compaction.
    for (u32 i = 0; i < a.owner_count; ++i) {
      OwnerEntry& e = a.owners[i];
      for (BlockLink* l = e.instances.next; l != &e.instances;) {
        // Read first so that an update may unlink its own instance. It must not unlink the
        // successor, whose cleared link would end the walk in a null pointer.
        BlockLink* next = l->next;
        auto* inst = reinterpret_cast<BlockInstance*>(l);
        if (e.owner->update != nullptr) e.owner->update(inst);
        rend_block_records_release(inst);
        l = next;
      }
    }
  }
  g_block_update_skip = 0;
  for (u32 i = 0; i < a.owner_count;) {
    OwnerEntry& e = a.owners[i];
    const u32 nodes = e.owner->node_count < 2 ? e.owner->node_count : 2;
    for (BlockLink* l = e.instances.next; l != &e.instances;) {
      BlockLink* next = l->next;
      auto* inst = reinterpret_cast<BlockInstance*>(l);
      // Unlinking waits for this pass, so an instance that ran empty and was refilled by a later
      // update keeps its place in the list.
      if (inst->records == 0) {
        link_unlink(l);
      } else {
        DrawListSet* target = inst->layers != nullptr ? inst->layers : set;
        for (u32 k = 0; k < nodes; ++k) {
          GeneratedNode& n = inst->nodes[k];
          // The layer must lie within both the set's own count and the fixed array.
          if (target != nullptr && n.layer < target->layer_count && n.layer < kDrawListLayers) {
            rend_list_append(kItemTypeGenerated, &n.node.head, &target->layers[n.layer]);
          }
        }
      }
      l = next;
    }
    if (e.instances.next == &e.instances) {
      // With owners 0 to 3 and owner 1 empty, owner 3 moves to place 1 and is queued before owner
      // 2 in this frame.
      rend_block_owner_unregister(e.owner);
      continue;  // the last entry moved into this place
    }
    ++i;
  }
}
