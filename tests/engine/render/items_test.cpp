// The command arena and what is queued into it: record layouts and bins,
// the per-frame reset, the refusal when the arena is full, the sprite
// radii, the play-field mapping and effect-instance parameters.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/render/render.h"

namespace {

// Queued commands need a callback, but these tests only inspect the queue and do not dispatch it,
// so this one does nothing.
void no_draw(const ShaderPermutation*, IDirect3DVertexDeclaration9**, u32, u32, void*) {}

class CommandArenaTest : public testing::Test {
 protected:
  void SetUp() override {
    // The mark is taken before the command arena is set up, so restoring it in TearDown also gives
    // back whatever that set-up took from g_arena.
    mark_ = mem_up_mark(&g_arena);
    gfx_command_arena_init();
    set_ = &gfx_get_draw_lists()->set;
    set_->layer_count = kDrawListLayers;
    gfx_layer_bins_clear(set_);
    // rend_layer hands out layers of this set, so what the tests push through it can be read back
    // through bin().
    g_renderer.current_layers = set_;
  }
  // Undoes SetUp from the inside out: the bins hold arena offsets, so they are emptied before the
  // arena is reset, and the renderer lets go of the set before the memory goes back to the mark.
  void TearDown() override {
    gfx_layer_bins_clear(set_);
    gfx_command_arena_reset();
    g_renderer.current_layers = nullptr;
    mem_up_restore(&g_arena, mark_);
  }
  // Returns the live bin rather than a copy, so each call sees the count, head and tail as the
  // last push left them.
  DrawBin& bin(u32 layer, u32 b) { return set_->layers[layer].bins[b]; }

  u8* mark_ = nullptr;
  DrawListSet* set_ = nullptr;
};

TEST_F(CommandArenaTest, EachRecordTakesItsSizeAtItsAlignmentIntoItsBin) {
  EXPECT_NE(g_renderer_limits, nullptr);
  EXPECT_EQ(g_renderer_limits->ui_geometry_bytes, 2u << 20);
  EXPECT_EQ(g_renderer_limits->generated_geometry_bytes, 20u << 20);
  DrawListLayer* layer = rend_layer(7);
  const Mat34 box = kUnboundedBox;
  struct Case {
    const char* what;
    u32 bin;
    u32 align;
    u32 size;
    u16 flags;
    u8 depth;
    // Captureless lambdas convert to this plain function pointer, which lets one table drive three
    // push functions with different signatures.
    u8* (*push)(DrawListLayer*, const Mat34&);
    u32 header;  // offset of the node the bin holds
  };
  // The three kinds go to bins 4, 2 and 3. As no bin repeats, every count is 1 when it is checked,
  // although all the records share layer 7.
  const Case cases[] = {
      {"draw command", 4, 16, 112, 4, 16,
       [](DrawListLayer* l, const Mat34& b) {
         return reinterpret_cast<u8*>(rend_push_draw_cmd(l, Vec4{1, 2, 3, 4}, 9, 1, 2, no_draw, nullptr, b));
       },
       0},
      {"full render item", 2, 16, 208, 4, 16,
       [](DrawListLayer* l, const Mat34& b) {
         return reinterpret_cast<u8*>(rend_push_item_record(ItemCallbacks{}, Vec4{0, 0, 0, 1}, l, 9, b, b, 1, 2, 3,
                                                            GroupCallbacks{}, 0, 36));
       },
       48},
      {"short render item", 3, 8, 80, 5, 0,
       [](DrawListLayer* l, const Mat34&) {
         return reinterpret_cast<u8*>(
             rend_push_geometry_record(GroupCallbacks{}, ItemCallbacks{}, l, 9, 1, 2, 0, 36, 3));
       },
       0},
  };
  for (const Case& c : cases) {
    // A one-byte record first leaves the cursor unaligned.
    u8* pad = static_cast<u8*>(gfx_command_take(1, 1));
    ASSERT_NE(pad, nullptr);
    u8* r = c.push(layer, box);
    ASSERT_NE(r, nullptr) << c.what;
    EXPECT_EQ(reinterpret_cast<uintptr_t>(r) % c.align, 0u) << c.what;
    // Counting from the start of the arena, the first pad is at 0, so the draw command lands at 16
    // and ends at 128. The next pad is at 128, the full item at 144 to 352. The last pad is at
    // 352, and the short item needs only 8-byte alignment, so it lands at 360 and ends at 440.
    EXPECT_EQ(r, pad + c.align) << c.what << ": aligned up from the cursor";
    EXPECT_EQ(g_command_arena.cursor, r + c.size) << c.what;
    const DrawBin& b = bin(7, c.bin);
    EXPECT_EQ(b.count, 1u) << c.what;
    // A bin stores the offset of the node, not of the record. In the full render item the node
    // starts 48 bytes in, so using the record's own address would link the wrong bytes.
    EXPECT_EQ(b.head, arena_offset_of(r + c.header)) << c.what;
    const auto* head = reinterpret_cast<const DrawNodeHead*>(r + c.header);
    EXPECT_EQ(head->flags, c.flags) << c.what;
    EXPECT_EQ(head->depth, c.depth) << c.what;
    EXPECT_EQ(head->order, 9) << c.what;
  }
  // The sprite wrappers: their records (4-aligned) just before their commands.
  DrawCommand* sprite = rend_push_draw_cmd_sized(0xFF00FF00, Vec4{1, 2, 3, 0}, 2.0f, layer, 125, 1, 2, 0.5f);
  ASSERT_NE(sprite, nullptr);
  // The command reaches its sprite data through the user pointer, so the record has to live in the
  // same arena and last as long as the command.
  const auto* record = static_cast<const SpriteRecord*>(sprite->user);
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->colour, 0xFF00FF00u);
  EXPECT_EQ(record->size_again, 2.0f);
  EXPECT_LT(reinterpret_cast<const u8*>(record), reinterpret_cast<const u8*>(sprite));
  EXPECT_EQ(sprite->callback, &rend_sprite_draw);
  // The sprite wrapper takes no box from its caller and fills in the unbounded one.
  EXPECT_EQ(std::memcmp(&sprite->node.box, &kUnboundedBox, sizeof(Mat34)), 0);
  // Bin 4 already held the plain draw command from the table, so the sprite makes two.
  EXPECT_EQ(bin(7, 4).count, 2u);
}

TEST_F(CommandArenaTest, TheFirstRecordOfAFrameLandsAtTheStartAndBinsKeepQueueingOrder) {
  DrawListLayer* layer = rend_layer(0);
  DrawCommand* first = rend_push_draw_cmd(layer, Vec4{}, 127, 0, 0, no_draw, nullptr, kUnboundedBox);
  DrawCommand* second = rend_push_draw_cmd(layer, Vec4{}, 127, 0, 0, no_draw, nullptr, kUnboundedBox);
  EXPECT_EQ(reinterpret_cast<u8*>(first), g_command_arena.start);
  // The bin is a singly linked list of arena offsets: head leads to the first record, next to the
  // second, and a next of 0 ends the chain. New records join at the tail, which keeps commands of
  // equal order in queueing order.
  EXPECT_EQ(bin(0, 4).head, arena_offset_of(first));
  EXPECT_EQ(first->node.head.next, arena_offset_of(second));
  EXPECT_EQ(bin(0, 4).tail, arena_offset_of(second));
  EXPECT_EQ(second->node.head.next, 0u);
  gfx_command_arena_begin(2);
  // Starting the arena again does not empty the bins here. Without this call they would still hold
  // offsets into the previous frame's records.
  gfx_layer_bins_clear(set_);
  DrawCommand* again = rend_push_draw_cmd(layer, Vec4{}, 127, 0, 0, no_draw, nullptr, kUnboundedBox);
  EXPECT_EQ(again, first);
}

// A record that does not fit is refused and counted; nothing is linked and
// the cursor stays, so a smaller record may still fit.
TEST_F(CommandArenaTest, AFullArenaRefusesTheRecordAndCountsIt) {
  DrawListLayer* layer = rend_layer(3);
  // A lead-in that leaves room after the last command for a sprite's
  // record but not for its command.
  u32 lead = 0;
  while ((kCommandArenaBytes - lead) % sizeof(DrawCommand) < sizeof(SpriteRecord)) lead += kCommandAlign;
  if (lead != 0) {
    // The lead is a multiple of the command alignment, so the commands that follow need no padding
    // and the count expected below is an exact division.
    ASSERT_NE(gfx_command_take(lead, kCommandAlign), nullptr);
  }
  // The loop ends on the first push that returns null, and that push is the single refusal counted
  // so far.
  u32 pushed = 0;
  while (rend_push_draw_cmd(layer, Vec4{}, 127, 0, 0, no_draw, nullptr, kUnboundedBox) != nullptr) ++pushed;
  EXPECT_EQ(pushed, (kCommandArenaBytes - lead) / sizeof(DrawCommand));
  EXPECT_EQ(g_command_arena.refused, 1u);
  EXPECT_EQ(bin(3, 4).count, pushed);
  // Less than one 112-byte command is left, so the 208-byte item cannot fit either. This is the
  // second refusal.
  EXPECT_EQ(rend_push_item_record(ItemCallbacks{}, Vec4{}, layer, 1, kUnboundedBox, kUnboundedBox, 0, 0, 0,
                                  GroupCallbacks{}, 0, 0),
            nullptr);
  EXPECT_EQ(rend_push_draw_cmd_sized(0, Vec4{}, 1.0f, layer, 1, 0, 0, 0.0f), nullptr);
  EXPECT_EQ(g_command_arena.refused, 3u) << "the sprite's record fitted, its command did not";
  EXPECT_LE(g_command_arena.cursor, g_command_arena.end);
  EXPECT_EQ(bin(3, 2).count, 0u);
  // Beginning a frame frees the whole arena again, so a push succeeds straight after the refusals.
  gfx_command_arena_begin(1);
  EXPECT_NE(rend_push_draw_cmd(layer, Vec4{}, 127, 0, 0, no_draw, nullptr, kUnboundedBox), nullptr);
}

TEST_F(CommandArenaTest, AppendRefusesNodesOutsideTheArenaAndBinsPast127) {
  // A node on the stack has no offset within the arena, so the list could not refer to it.
  DrawNode outside{};
  EXPECT_FALSE(rend_list_append(4, &outside.head, rend_layer(0)));
  auto* inside = static_cast<DrawNode*>(gfx_command_take(sizeof(DrawNode), 16));
  // Bins run from 0 to 127, so 128 is the first number refused and 127, below, the last accepted.
  EXPECT_FALSE(rend_list_append(128, &inside->head, rend_layer(0)));
  EXPECT_FALSE(rend_list_append(4, &inside->head, nullptr));
  // The same node can be appended now because the refused calls left it unlinked.
  EXPECT_TRUE(rend_list_append(127, &inside->head, rend_layer(0)));
  EXPECT_EQ(bin(0, 127).count, 1u);
  EXPECT_EQ(bin(0, 4).count, 0u);
  EXPECT_EQ(rend_layer(24), nullptr);
}

// The radius reaches the corner of a square with the given half size: for 2 it is sqrt(2 * 2 + 2 *
// 2) = 2.828427. The plain sprite drops the sign of a negative size, while the rotated one carries
// it into the radius.
TEST_F(CommandArenaTest, SpriteRadiiCoverTheDiagonalAndTheRotatedOneKeepsItsSign) {
  struct Case {
    bool rotated;
    f32 size;
    f32 radius;
  };
  const Case cases[] = {{false, 2.0f, 2.828427f}, {false, -2.0f, 2.828427f}, {true, 2.0f, 2.828427f},
                        {true, -2.0f, -2.828427f}};
  for (const Case& c : cases) {
    DrawCommand* d = c.rotated ? rend_queue_rotated_sprite(1, Vec4{4, 5, 6, 0}, c.size, rend_layer(1), 0, 0, 1.0f,
                                                           0.0f, 0.25f)
                               : rend_push_draw_cmd_sized(1, Vec4{4, 5, 6, 0}, c.size, rend_layer(1), 3, 0, 0, 0.0f);
    ASSERT_NE(d, nullptr);
    EXPECT_NEAR(d->node.sphere.w, c.radius, 1e-5f) << c.rotated << " " << c.size;
    EXPECT_EQ(d->node.sphere.z, 6.0f);
    // The rotated wrapper takes no order argument and queues at 127; the plain one passes on the 3
    // it was given.
    EXPECT_EQ(d->node.head.order, c.rotated ? 127 : 3);
    if (c.rotated) {
      const auto* r = static_cast<const RotatedSpriteRecord*>(d->user);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->half_size, c.size);
      EXPECT_EQ(r->camera_offset, 0.25f);
    }
  }
}

// Lane -1 and lane N are the two edges of the lane axis; x runs from
// -(4 + A) to C across the view.
TEST(PlayFieldView, LayoutMapsTheEdgesOfThePlayField) {
  PlayFieldView& v = g_play_field_view;
  v.lanes = 5;
  v.behind = 8.0f;
  v.ahead = 24.0f;
  // Each axis is mapped to -1..1, scaled, then moved by the player's offset.
  v.scale = Vec4{2.0f, -3.0f, 0.0f, -3.0f};
  v.offset[0] = Vec4{0, 0, 0, 0};
  v.offset[1] = Vec4{0, -1.5f, 0, 0};
  struct Case {
    u32 player;
    Vec4 x;
    Vec4 lanes;
    Vec4 want;
  };
  // With behind = 8 and ahead = 24, x runs from -12 to 24, so x = -12 becomes -1 and then -1 * 2 =
  // -2. Lane -1 gives -1 * -3 = 3 and lane 5 gives -3. The midpoints, x = 6 and lane 2, give 0.
  // For player 1 the offset turns the first lane's 3 into 1.5 but leaves w at 3.
  const Case cases[] = {
      {0, {-12, 24, 0, 0}, {-1, 5, 0, 0}, {-2, 3, 0, -3}},
      {0, {6, 6, 0, 0}, {2, 2, 0, 0}, {0, 0, 0, 0}},
      {1, {-12, -12, 0, 0}, {-1, -1, 0, 0}, {-2, 1.5f, 0, 3}},
  };
  for (const Case& c : cases) {
    const Vec4 r = rend_layout_to_screen(c.player, c.x, c.lanes);
    EXPECT_NEAR(r.x, c.want.x, 1e-5f);
    EXPECT_NEAR(r.y, c.want.y, 1e-5f);
    EXPECT_NEAR(r.z, c.want.z, 1e-5f);
    EXPECT_NEAR(r.w, c.want.w, 1e-5f);
  }
  // The view is a global, so it goes back to its defaults for the tests that follow.
  v = PlayFieldView{};
}

TEST(RenderMatrices, TranslationAndUniformScale) {
  const Mat34 t = rend_matrix_translation(Vec4{1, 2, 3, 9});
  EXPECT_EQ(t.r[0].x, 1.0f);
  EXPECT_EQ(t.r[2].w, 3.0f);
  // The first argument picks which vector's w becomes the uniform scale: 1 takes the 2 of the
  // third argument, 0 takes the 3 of the last. The translation goes into the w column.
  const Mat34 a = rend_matrix_from_vectors(1, Vec4{4, 5, 6, 0}, Vec4{0, 0, 0, 2}, Vec4{0, 0, 0, 3});
  const Mat34 b = rend_matrix_from_vectors(0, Vec4{4, 5, 6, 0}, Vec4{0, 0, 0, 2}, Vec4{0, 0, 0, 3});
  EXPECT_EQ(a.r[1].y, 2.0f);
  EXPECT_EQ(b.r[1].y, 3.0f);
  EXPECT_EQ(b.r[1].w, 5.0f);
  EXPECT_EQ(b.r[0].y, 0.0f);
}

// Slots of (shell count + 146) rounded down to 16 bytes; a stale handle writes nothing.
TEST(EffectPools, InstanceParametersReachTheHandlesSlotOnly) {
  const u8 definition[1] = {20};  // stride (20 + 146) & ~15 = 160
  std::vector<u8> slots(4 * 160, 0);
  HandlePool<4> handles;
  rend_pool_init(&handles);
  EffectPool pool{};
  pool.shells = definition;
  pool.capacity = 4;
  pool.live = 3;  // slots 0-2 live
  pool.slots = slots.data();
  pool.handles = handles.entries;
  EXPECT_EQ(rend_effect_slot_stride(pool), 160u);
  rend_pool_take(&handles, 0);
  // The handle refers to slot 2, so the bytes to check start at 2 * 160 = 320.
  const u32 h = rend_pool_take(&handles, 2);
  EXPECT_TRUE(rend_instance_set_params(&pool, h, 1.5f, 2.5f));
  f32 a = 0, b = 0;
  std::memcpy(&a, &slots[2 * 160 + kEffectParamOffset], 4);
  std::memcpy(&b, &slots[2 * 160 + kEffectParamOffset + 4], 4);
  EXPECT_EQ(a, 1.5f);
  EXPECT_EQ(b, 2.5f);
  EXPECT_EQ(slots[2 * 160 + kEffectDirtyOffset], 1);
  rend_pool_release(&handles, h);
  // The copy is taken after the valid write, so comparing against it shows that neither refused
  // call touched a single byte of any slot.
  std::vector<u8> before = slots;
  EXPECT_FALSE(rend_instance_set_params(&pool, h, 9.0f, 9.0f));
  // Both halves of this handle, 7 and 0xFFFF, are past the pool's four entries.
  EXPECT_FALSE(rend_instance_set_params(&pool, (7u << 16) | 0xFFFF, 9.0f, 9.0f)) << "index beyond the pool";
  EXPECT_EQ(slots, before);
}

}  // namespace
