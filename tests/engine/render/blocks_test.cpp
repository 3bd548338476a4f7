// The block allocator: block sizes as instances grow, growth in place, the
// release of consumed blocks, the owner table and the per-frame compaction.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine/core/arena.h"
#include "engine/render/render.h"

namespace {

std::vector<std::string> g_updates;

// Every element consumed: the instance's records all go at compaction.
void consume_all(BlockInstance* inst) {
  g_updates.push_back("consume " + std::to_string(inst->word));
  for (BlockRecord* r = rend_block_first_record(inst); r != nullptr; r = rend_block_next_record(inst, r)) {
    r->first = r->end;
  }
}
void keep(BlockInstance* inst) { g_updates.push_back("keep " + std::to_string(inst->word)); }

class BlockAllocatorTest : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    rend_block_allocator_init();
    std::memset(&set_, 0, sizeof(set_));
    set_.layer_count = kDrawListLayers;
    g_updates.clear();
  }
  void TearDown() override {
    rend_block_allocator_reset();
    mem_up_restore(&g_arena, mark_);
  }
  // An instance in the arena, its two nodes in layers 5 and 6.
  BlockInstance* instance(BlockOwner* owner, u32 word = 0) {
    auto* inst = static_cast<BlockInstance*>(mem_up_take(&g_arena, sizeof(BlockInstance), 16));
    std::memset(static_cast<void*>(inst), 0, sizeof(*inst));
    GeneratedNodeInit n0{1, 5u << 18, 5, nullptr, nullptr, 0, nullptr, nullptr};
    GeneratedNodeInit n1{1, 6u << 18, 6, nullptr, nullptr, 0, nullptr, nullptr};
    rend_block_owner_init(inst, owner, n0, n1);
    inst->word = word;
    return inst;
  }
  static u32 block_offset(const BlockRecord* r) {
    return static_cast<u32>(rend_block_record_data(r) - g_block_allocator.region);
  }
  static std::vector<u32> sizes(const BlockInstance* inst) {
    std::vector<u32> v;
    for (BlockRecord* r = rend_block_first_record(inst); r != nullptr; r = rend_block_next_record(inst, r)) {
      v.push_back(r->size);
    }
    return v;
  }
  void* alloc(BlockInstance* inst) {
    u8 granted = 9;
    void* p = rend_block_alloc(inst, &granted);
    EXPECT_EQ(granted, p != nullptr ? 1 : 0);
    return p;
  }

  u8* mark_ = nullptr;
  DrawListSet set_;
};

TEST_F(BlockAllocatorTest, BlocksDoubleAsAnInstanceGrowsAndGrowInPlaceWhenTheirSiblingIsFree) {
  struct Case {
    const char* what;
    u16 element;
    u32 count;              // elements of the first instance
    bool neighbour;         // a second instance takes a block after the first element
    std::vector<u32> want;  // the first instance's block sizes
  };
  const Case cases[] = {
      {"20 bytes take a 256-byte block", 20, 1, false, {256}},
      {"twelve 20-byte elements still fit", 20, 12, false, {256}},
      {"the 13th grows the block in place", 20, 13, false, {512}},
      {"with the sibling taken, 300 bytes ask for 512", 100, 3, true, {256, 512}},
      {"a right-hand block cannot grow: the next holds all live bytes", 100, 8, true, {256, 512, 1024}},
  };
  for (const Case& c : cases) {
    BlockOwner owner{c.element, 0, 1, kOwnerUnregistered, {}, keep, {}};
    BlockOwner other{c.element, 0, 1, kOwnerUnregistered, {}, keep, {}};
    UpwardScope scope;
    BlockInstance* a = instance(&owner);
    u8* first = static_cast<u8*>(alloc(a));
    EXPECT_EQ(first, g_block_allocator.region) << c.what;
    if (c.neighbour) {
      BlockInstance* b = instance(&other);
      u8* q = static_cast<u8*>(alloc(b));
      EXPECT_EQ(q, g_block_allocator.region + 256) << c.what << ": the right sibling";
    }
    u8* last = first;
    for (u32 i = 1; i < c.count; ++i) last = static_cast<u8*>(alloc(a));
    EXPECT_EQ(sizes(a), c.want) << c.what;
    if (c.want.size() == 1) {
      EXPECT_EQ(last, first + (c.count - 1) * c.element) << c.what;
    }
    rend_block_allocator_reset();  // before the instances go with the scope
  }
}

TEST_F(BlockAllocatorTest, ConsumedBlocksGoBackAndTheInstanceLeavesItsOwner) {
  BlockOwner owner{64, 0, 2, kOwnerUnregistered, {}, consume_all, {}};
  BlockInstance* a = instance(&owner, 1);
  for (int i = 0; i < 4; ++i) alloc(a);
  EXPECT_EQ(owner.index, 0);
  EXPECT_EQ(g_block_allocator.owner_count, 1);
  EXPECT_EQ(rend_block_search_levels(&g_block_allocator.pool), 15u) << "one 256-byte block in use";

  // Frame 1: updated (everything consumed), released, not queued; the
  // owner's list empties and it leaves the table.
  rend_block_compact(&set_);
  EXPECT_EQ(g_updates, (std::vector<std::string>{"consume 1"}));
  EXPECT_EQ(rend_block_first_record(a), nullptr);
  EXPECT_EQ(rend_block_search_levels(&g_block_allocator.pool), 16u) << "the block went back";
  EXPECT_EQ(set_.layers[5].bins[0].count + set_.layers[6].bins[0].count, 0u);
  EXPECT_EQ(owner.index, kOwnerUnregistered);
  EXPECT_EQ(g_block_allocator.owner_count, 0);
  EXPECT_EQ(a->link.next, nullptr);

  // It comes back with its next element, and then both nodes are queued.
  alloc(a);
  owner.update = keep;
  rend_block_compact(&set_);
  EXPECT_EQ(set_.layers[5].bins[0].count, 1u);
  EXPECT_EQ(set_.layers[6].bins[0].count, 1u);
  EXPECT_EQ(set_.layers[5].bins[0].head, arena_offset_of(&a->nodes[0]));
  rend_block_allocator_reset();  // the owners are this test's
}

TEST_F(BlockAllocatorTest, WithTheSkipFlagElementsStayAndAreDrawn) {
  BlockOwner owner{32, 0, 1, kOwnerUnregistered, {}, consume_all, {}};
  BlockInstance* a = instance(&owner, 3);
  alloc(a);
  g_block_update_skip = 1;
  rend_block_compact(&set_);
  EXPECT_TRUE(g_updates.empty());
  EXPECT_EQ(g_block_update_skip, 0) << "compaction clears it";
  EXPECT_NE(rend_block_first_record(a), nullptr);
  EXPECT_EQ(set_.layers[5].bins[0].count, 1u);
  EXPECT_EQ(set_.layers[6].bins[0].count, 0u) << "the owner draws one node";
  rend_block_allocator_reset();  // the owners are this test's
}

// Owners update in priority order, then in the order they were registered
// (never by where their descriptors lie: owners[2] registers before
// owners[0]); their instances in list order. An instance may name its own
// layer set.
TEST_F(BlockAllocatorTest, OwnersAreUpdatedInPriorityOrder) {
  BlockOwner owners[3] = {{16, 9, 1, kOwnerUnregistered, {}, keep, {}},
                          {16, 2, 1, kOwnerUnregistered, {}, keep, {}},
                          {16, 9, 1, kOwnerUnregistered, {}, keep, {}}};
  BlockInstance* i0 = instance(&owners[0], 0);
  BlockInstance* i1 = instance(&owners[1], 1);
  BlockInstance* i2 = instance(&owners[2], 2);
  BlockInstance* i3 = instance(&owners[1], 3);
  DrawListSet own{};
  own.layer_count = kDrawListLayers;
  i3->layers = &own;
  for (BlockInstance* i : {i2, i0, i1, i3}) alloc(i);
  rend_block_compact(&set_);
  EXPECT_EQ(g_updates, (std::vector<std::string>{"keep 1", "keep 3", "keep 2", "keep 0"}));
  EXPECT_EQ(owners[1].index, 0);
  EXPECT_EQ(owners[2].index, 1);
  EXPECT_EQ(owners[0].index, 2);
  EXPECT_EQ(set_.layers[5].bins[0].count, 3u);
  EXPECT_EQ(own.layers[5].bins[0].count, 1u);
  // Freeing one instance leaves its owner with the other.
  EXPECT_EQ(rend_block_free_owner(i1), i3);
  g_updates.clear();
  rend_block_compact(&set_);
  EXPECT_EQ(g_updates, (std::vector<std::string>{"keep 3", "keep 2", "keep 0"}));
  rend_block_allocator_reset();  // the owners are this test's
}

// The 129th owner is refused like a full region: null, granted 0.
TEST_F(BlockAllocatorTest, The129thOwnerIsRefused) {
  std::vector<BlockOwner> owners(kBlockOwners + 1, BlockOwner{8, 0, 1, kOwnerUnregistered, {}, keep, {}});
  for (u32 i = 0; i < kBlockOwners; ++i) ASSERT_NE(alloc(instance(&owners[i])), nullptr) << i;
  BlockInstance* last = instance(&owners[kBlockOwners]);
  EXPECT_EQ(alloc(last), nullptr);
  EXPECT_EQ(owners[kBlockOwners].index, kOwnerUnregistered);
  EXPECT_EQ(g_block_allocator.refused, 1u);
  EXPECT_EQ(rend_block_search_levels(&g_block_allocator.pool), 15u) << "half the region in use, nothing taken";
  rend_block_allocator_reset();  // the owners are this test's
}

// Reset forgets every owner and instance and frees the region.
TEST_F(BlockAllocatorTest, ResetFreesEverything) {
  BlockOwner owner{200, 0, 1, kOwnerUnregistered, {}, keep, {}};
  BlockInstance* a = instance(&owner);
  for (int i = 0; i < 10; ++i) alloc(a);
  rend_block_allocator_reset();
  EXPECT_EQ(owner.index, kOwnerUnregistered);
  EXPECT_EQ(rend_block_first_record(a), nullptr);
  EXPECT_EQ(a->nodes[1].node.sphere.w, 1.0e30f);
  EXPECT_EQ(rend_block_search_levels(&g_block_allocator.pool), 16u);
  EXPECT_EQ(g_block_allocator.owner_count, 0);
  rend_block_compact(&set_);
  EXPECT_TRUE(g_updates.empty());
}

}  // namespace
