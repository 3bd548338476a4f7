// Emission packets in the command arena: the submit steps (a window that is
// over, the split at the switch time, time 0), the cursor given back only by
// the last record, the particle draw list's bin and its prepare keys.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "engine/core/arena.h"
#include "engine/fx/fx_glare.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_packets.h"
#include "tests/engine/fx/fx_test_presets.h"
#include "engine/render/render.h"

namespace {

// Infinity stands for a time that never comes: every finite time compares below it, so a window or
// switch left at this value needs no separate flag.
constexpr f64 kNoEnd = std::numeric_limits<f64>::infinity();

// Each test gets an empty bin set, a fresh command arena and its own stream definition. The bins,
// item types and arenas are process-wide, so whatever SetUp takes or registers, TearDown gives
// back.
class FxPacketTest : public testing::Test {
 protected:
  void SetUp() override {
    // Taken before anything else, so that the restore in TearDown covers whatever the later steps
    // take from g_arena.
    mark_ = mem_up_mark(&g_arena);
    gfx_item_types_clear();
    gfx_command_arena_init();
    set_ = &gfx_get_draw_lists()->set;
    set_->layer_count = kDrawListLayers;
    gfx_layer_bins_clear(set_);
    // The tests submit to rend_layer(kLayer) but count through set_->layers[kLayer]; the two agree
    // only while the current layers are this set.
    g_renderer.current_layers = set_;
    ASSERT_TRUE(fx_list_register());
    fxtest_presets_init();
    // A stream definition whose two permutations differ.
    def_ = fxtest_lane_b;
    def_.bytes[kEmitPacketBlocks] = kEmitBlockRate;
    emit_def_compile(&def_);
    // Written after the compile, straight into the record's bytes, so that 3 marks a node drawn
    // with the base permutation and 7 one drawn with the full one.
    def_.bytes[offsetof(EmitterFields, perm_base)] = 3;
    def_.bytes[offsetof(EmitterFields, perm_full)] = 7;
    // The counters are global and run on from test to test, so tests compare against this snapshot
    // plus the expected step, not against fixed totals.
    counts_ = g_emit_packet_counts;
  }
  // The bins, item types and layer pointer let go first; g_arena is wound back last.
  void TearDown() override {
    gfx_layer_bins_clear(set_);
    gfx_command_arena_reset();
    gfx_item_types_clear();
    g_renderer.current_layers = nullptr;
    mem_up_restore(&g_arena, mark_);
  }
  DrawBin& bin() { return set_->layers[kLayer].bins[fx_list_bin()]; }
  // Null stands for def_, because a default argument cannot name a non-static member. The seed 99
  // is arbitrary.
  EmitPacketNode* open(f64 time, const EmitterDef* def = nullptr) {
    return emit_packet_begin(math_mat34_identity(), def != nullptr ? def : &def_, 99, time);
  }
  static constexpr u32 kLayer = 9;
  u8* mark_ = nullptr;
  DrawListSet* set_ = nullptr;
  EmitterDef def_{};
  EmitPacketCounts counts_{};
};

TEST_F(FxPacketTest, BeginWritesTheNodeHeaderWindowAndOwnBlocks) {
  Mat34 m = math_mat34_identity();
  // The rows scale the axes by 2, 3 and 1 and hold the translation 5, 6, 7 in w, so each expected
  // number below can be traced to one entry.
  m.r[0] = Vec4{2, 0, 0, 5};
  m.r[1] = Vec4{0, 3, 0, 6};
  m.r[2] = Vec4{0, 0, 1, 7};
  u8* before = g_command_arena.cursor;
  EmitPacketNode* p = emit_packet_begin(m, &def_, 1234, 2.0);
  ASSERT_NE(p, nullptr);
  const EmitterFields f = emit_def_load(&def_);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
  // The cursor sits exactly at the packet's end: its own blocks are part of packet_size, and it is
  // the last record in the arena.
  EXPECT_EQ(g_command_arena.cursor - reinterpret_cast<u8*>(p), f.packet_size);
  // Not an equality, since aligning to 16 bytes may move the packet past the old cursor.
  EXPECT_GE(reinterpret_cast<u8*>(p), before);
  EXPECT_EQ(p->node.head.flags, kEmitNodeFlags);
  EXPECT_EQ(p->node.head.order, kEmitNodeOrder);
  EXPECT_EQ(emit_packet_perm(p->node), 3);
  EXPECT_EQ(emit_packet_type(p->node), f.packet_type);
  EXPECT_EQ(p->node.box.r[1].y, 1.0e30f);
  EXPECT_EQ(p->node.box.r[1].x, 0.0f);
  EXPECT_FLOAT_EQ(p->node.sphere.w, f.bounds_out[3] * 3.0f) << "radius times the largest axis scale";
  EXPECT_FLOAT_EQ(p->node.sphere.x, 2.0f * f.bounds_out[0] + 5.0f);
  EXPECT_EQ(p->seed, 1234);
  EXPECT_EQ(p->scale, 1.0f);
  EXPECT_EQ(p->transform[1][3], 6.0f);
  // The window reaches back one longest life from time 2, cut off at 0.
  EXPECT_DOUBLE_EQ(p->window_start, std::fmax(0.0, 2.0 - static_cast<f64>(f.max_life)));
  EXPECT_EQ(p->switch_time, kNoEnd);
  EXPECT_EQ(p->window_end, kNoEnd);
  ASSERT_NE(f.rate_block_at, 0) << "the stream carries its own rate block";
  EXPECT_EQ(std::memcmp(reinterpret_cast<u8*>(p) + f.rate_block_at, f.rate, sizeof(f.rate)), 0);
  emit_packet_set_rate(p, 0.0f);
  f32 rate[5];
  std::memcpy(rate, reinterpret_cast<u8*>(p) + f.rate_block_at, sizeof(rate));
  EXPECT_EQ(rate[0], 0.0f) << "a zero rate writes zeros, not quotients of zero";
  // The fifth value does not depend on the rate, so it survives a rate of zero.
  EXPECT_EQ(rate[4], f.rate[4]);
  emit_packet_set_rate(p, f.emit_rate);
  EXPECT_EQ(std::memcmp(reinterpret_cast<u8*>(p) + f.rate_block_at, f.rate, sizeof(f.rate)), 0)
      << "the definition's own rate gives the definition's block";
}

TEST_F(FxPacketTest, SubmitDropsOverWindowsSplitsAtTheSwitchAndSkipsTimeZero) {
  const EmitterFields f = emit_def_load(&def_);
  ASSERT_GT(f.max_life, 0.0f);
  const f64 life = f.max_life;
  DrawListLayer* layer = rend_layer(kLayer);
  struct Case {
    const char* what;
    // Times are given in lives so that the cases hold for whatever max_life the preset has.
    f64 time;
    f64 switch_at;  // in units of life before time
    f64 end;        // likewise; negative: none
    bool equal_perms;
    u32 queued;
    u32 splits;
    // True asks for the cursor back where it was before the packet; false leaves the cursor
    // unchecked.
    bool rewound;
  };
  // With life L and time 2L the window starts at L. An end 1.5 lives back is 0.5L, already over. A
  // switch 3 lives back clamps to 0, before the window, so only the split record remains; one 0.5
  // lives back falls at 1.5L, inside, and gives both records.
  const Case cases[] = {
      {"window over", 2.0 * life, kNoEnd, 1.5, false, 0, 0, true},
      {"time 0", 0.0, kNoEnd, -1, false, 0, 0, false},
      {"plain", 2.0 * life, kNoEnd, -1, false, 1, 0, false},
      {"switch at 0: one split record only", 2.0 * life, 3.0, -1, false, 1, 1, false},
      {"switch inside: packet and split", 2.0 * life, 0.5, -1, false, 2, 1, false},
      {"equal permutations never split", 2.0 * life, 3.0, -1, true, 1, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    gfx_layer_bins_clear(set_);
    // The packet keeps a pointer to its definition, and this copy lives for one pass only; the
    // queued nodes are dropped by the clear at the next pass or in TearDown.
    EmitterDef d = def_;
    if (c.equal_perms) d.bytes[offsetof(EmitterFields, perm_full)] = 3;
    u8* before = g_command_arena.cursor;
    EmitPacketNode* p = open(c.time, &d);
    ASSERT_NE(p, nullptr);
    // Without the test, kNoEnd would give minus infinity, which fmax turns into 0: a switch at the
    // very start instead of none.
    if (c.switch_at != kNoEnd) p->switch_time = std::fmax(0.0, c.time - c.switch_at * life);
    if (c.end >= 0) p->window_end = c.time - c.end * life;
    EXPECT_EQ(emit_packet_submit(p, layer), c.queued);
    EXPECT_EQ(bin().count, c.queued);
    if (c.rewound) {
      EXPECT_EQ(g_command_arena.cursor, before);
    }
    u32 splits = 0;
    // Nodes are chained by arena references, and reference 0 ends the chain.
    for (u32 ref = bin().head; ref != 0; ref = gfx_node_at(ref)->next) {
      const auto* n = gfx_node_at<DrawNode>(ref);
      if (emit_packet_type(*n) != kEmitSplitType) {
        EXPECT_EQ(emit_packet_perm(*n), 3);
        continue;
      }
      ++splits;
      const auto* s = gfx_node_at<EmitSplitNode>(ref);
      EXPECT_EQ(emit_packet_perm(s->node), 7);
      // The split points back at its packet even when the packet itself was not queued, so the
      // packet's memory has to stay in the arena.
      EXPECT_EQ(s->source, p);
      // The later of window start and switch: L for the switch at 0, 1.5L for the switch inside.
      EXPECT_DOUBLE_EQ(s->start, std::fmax(c.time - life, p->switch_time));
      EXPECT_EQ(s->end, kNoEnd);
      if (c.queued == 2) {
        EXPECT_EQ(p->window_end, p->switch_time) << "the packet ends at the switch";
      }
    }
    EXPECT_EQ(splits, c.splits);
  }
}

TEST_F(FxPacketTest, AnOverWindowBehindALaterRecordLeavesTheCursorAndTheRecord) {
  DrawListLayer* layer = rend_layer(kLayer);
  EmitPacketNode* p = open(5.0);
  ASSERT_NE(p, nullptr);
  // The window ends at 0.5 while the packet's time is 5, so the submit drops it.
  p->window_end = 0.5;
  EmitPacketNode* later = open(5.0);
  ASSERT_NE(later, nullptr);
  later->seed = 4242;
  u8* cursor = g_command_arena.cursor;
  EXPECT_EQ(emit_packet_submit(p, layer), 0u);
  // Winding back to the start of p would hand the bytes of the later record to the next
  // allocation, so the dropped packet's space stays taken and is counted as kept.
  EXPECT_EQ(g_command_arena.cursor, cursor);
  EXPECT_EQ(later->seed, 4242);
  EXPECT_EQ(g_emit_packet_counts.kept, counts_.kept + 1);
  EXPECT_EQ(emit_packet_submit(later, layer), 1u);
  EXPECT_EQ(bin().count, 1u);
}

TEST_F(FxPacketTest, RefusalsAndMissingPermutationsQueueNothing) {
  DrawListLayer* layer = rend_layer(kLayer);
  EmitterDef none = def_;
  none.bytes[offsetof(EmitterFields, perm_base)] = kEmitNoPermutation;
  none.bytes[offsetof(EmitterFields, perm_full)] = kEmitNoPermutation;
  EXPECT_EQ(emit_packet_submit(open(3.0, &none), layer), 0u);
  // Null is accepted, so the result of a refused begin can go straight into submit.
  EXPECT_EQ(emit_packet_submit(nullptr, layer), 0u);
  EXPECT_EQ(emit_packet_submit(open(3.0), nullptr), 0u) << "no layer";
  // Three submits queued nothing, but only the one without a layer counts as unlisted.
  EXPECT_EQ(g_emit_packet_counts.unlisted, counts_.unlisted + 1);
  // A full arena refuses the packet and counts it.
  g_command_arena.cursor = g_command_arena.end - 16;
  // Only 16 bytes are left, too few for a packet.
  EXPECT_EQ(open(3.0), nullptr);
  EXPECT_EQ(g_emit_packet_counts.refused, counts_.refused + 1);
  EXPECT_EQ(bin().count, 0u);
}

TEST_F(FxPacketTest, TheFrameListRecordBecomesAQueuedArenaPacket) {
  // The frame list is global, so it is emptied before and after the test.
  emit_packets_clear();
  EmitPacket* k = emit_packet_begin(Vec4{1, 2, 3, 1}, &fxtest_items, 5, 4.0f);
  ASSERT_NE(k, nullptr);
  k->size = 2.0f;
  emit_packet_submit(k, static_cast<i32>(kLayer));
  ASSERT_EQ(bin().count, 1u);
  const auto* p = gfx_node_at<EmitPacketNode>(bin().head);
  EXPECT_EQ(p->def, &fxtest_items);
  EXPECT_EQ(p->transform[2][3], 3.0f);
  EXPECT_EQ(p->scale, 2.0f);
  EXPECT_EQ(p->time, 4.0);
  // A path emitter gets both points, laid down before its packet.
  EmitPacket* s = emit_packet_begin_xform(Vec4{1, 0, 0, 1}, Vec4{4, 0, 0, 1}, &fxtest_lane_a, 6, 2, ~0u, 3.0f, 3.0f);
  ASSERT_NE(s, nullptr);
  emit_packet_submit(s, static_cast<i32>(kLayer));
  ASSERT_EQ(bin().count, 2u);
  // The second submit is appended, so the tail is the path emitter's packet and the head still the
  // first one.
  auto* q = gfx_node_at<EmitPacketNode>(bin().tail);
  const EmitPathFields* path = emit_packet_path(q);
  ASSERT_EQ(path->path_count, 2);
  // The points come out in reverse argument order: the second position (x = 4) is point 0, the
  // first (x = 1) point 1.
  EXPECT_EQ(path->path_points[0].x, 4.0f);
  EXPECT_EQ(path->path_points[1].x, 1.0f);
  // With the points below it, the packet can still be the arena's last record, which is what
  // giving the cursor back depends on.
  EXPECT_LT(reinterpret_cast<const u8*>(path->path_points), reinterpret_cast<const u8*>(q));
  emit_packets_clear();
}

TEST_F(FxPacketTest, PrepareKeysByPermutationStateAndDefinition) {
  DrawListLayer* layer = rend_layer(kLayer);
  EmitPacketNode* p = open(3.0);
  // Just before time 3, so the submit queues the packet and its split; the assert on 2 also keeps
  // the walk below within items.
  p->switch_time = 2.9;
  ASSERT_EQ(emit_packet_submit(p, layer), 2u);
  DrawItem items[2] = {};
  u32 n = 0;
  for (u32 ref = bin().head; ref != 0; ref = gfx_node_at(ref)->next) items[n++].node = ref;
  const u32 bin_number = fx_list_bin();
  // Prepare receives the command with only the bin number in its type bits; it adds the
  // permutation in the low eight bits and must leave the type readable.
  for (DrawItem& it : items) it.command = bin_number << kCommandTypeShift;
  ASSERT_EQ(fx_list_prepare(bin_number, items, 2), 2u);
  const EmitterFields f = emit_def_load(&def_);
  EXPECT_EQ(items[0].command & 0xFF, 3u);
  EXPECT_EQ(items[1].command & 0xFF, 7u) << "the split record draws with the full permutation";
  EXPECT_EQ(gfx_item_type(items[1]), bin_number);
  // Both records share one definition, so their state and hash keys match and only the permutation
  // tells them apart.
  for (const DrawItem& it : items) {
    EXPECT_EQ(it.state_key, fx_list_state_key(f.state_word, f.texture_out));
    EXPECT_EQ(it.hash_key, fx_list_def_key(&def_));
  }
  // The definition's key follows its bytes, not where it lies: a copy
  // elsewhere keys alike (so two builds that place their records apart
  // order the same entries alike), a changed record apart.
  static EmitterDef copies[2];
  copies[1] = def_;
  EXPECT_EQ(fx_list_def_key(&copies[1]), fx_list_def_key(&def_));
  copies[0] = def_;
  // Flipping a bit changes the byte whatever it held.
  copies[0].bytes[0] ^= 1;
  EXPECT_NE(fx_list_def_key(&copies[0]), fx_list_def_key(&def_));
  // The secondary key's terms: the texture word above bit 14, the state
  // word's bits 14 and up from bit 7, the shuffled blend bits below.
  EXPECT_EQ(fx_list_state_key(0, 1), 1u << 14);
  EXPECT_EQ(fx_list_state_key(1u << 14, 0), 1u << 7);
  EXPECT_EQ(fx_list_state_key(1u << 4, 0), 1u);
  // 2 ^ 8 is 10, and the mask 0x27 drops the 8, leaving 2.
  EXPECT_EQ(fx_list_state_key(1u << 7, 0), 2u) << "d = 8: ((2 & 6) ^ 8) & 0x27";
}

TEST_F(FxPacketTest, TheGlareBurstFollowsTheGameCameraPitch) {
  DrawListLayer* layer = rend_layer(kLayer);
  // A camera 10 above the ground looking down at `pitch` degrees.
  auto camera = [](f32 degrees) {
    const f32 a = degrees * 0.017453292f;
    FxGameCamera c{};
    c.matrix.r[0] = Vec4{1, 0, 0, 0};
    // The third column is (0, sin a, cos a), about (0, -0.87, 0.5) at -60 degrees. From height 10
    // that direction reaches the ground after 10 / 0.866, about 11.55 units, the distance expected
    // below.
    c.matrix.r[1] = Vec4{0, std::cos(a), std::sin(a), 10};
    c.matrix.r[2] = Vec4{0, -std::sin(a), std::cos(a), 0};
    c.position = Vec4{0, 10, 0, 1};
    c.stage = math_mat34_identity();
    return c;
  };
  // Copies, because the life and colour keys are read back from the table's definitions after the
  // loop.
  EmitterDef glare_a = def_;
  EmitterDef glare_b = def_;
  struct Case {
    const char* what;
    f32 pitch;
    bool skip;
    bool table;
    u32 queued;
  };
  // The case that emits stands last, so the values checked after the loop belong to the -60 degree
  // camera.
  const Case cases[] = {
      {"the skip flag takes one frame", -60, true, true, 0},
      {"above -45 degrees", -30, false, true, 0},
      {"empty table rows emit nothing", -60, false, false, 0},
      {"both entries", -60, false, true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FxGameCamera cam = camera(c.pitch);
    fx_game_camera_install(&cam);
    g_fx_kind_skip = c.skip ? 1 : 0;
    g_fx_glare_table[0].def = c.table ? &glare_a : nullptr;
    g_fx_glare_table[1].def = c.table ? &glare_b : nullptr;
    // The bin is not cleared between cases, so the check uses the returned count and not
    // bin().count.
    EXPECT_EQ(fx_kind_emit(layer, 1.0f, 5.0), c.queued);
    // The flag reads 0 after each call, whether or not it was set, so a skip does not carry over
    // to the next frame.
    EXPECT_EQ(g_fx_kind_skip, 0);
  }
  // Life is the ground distance over the minimum speed; the colour keys
  // carry half the strength each (g = 0.5, s = 1 at 60 degrees).
  const f32 distance = 10.0f / std::sin(60.0f * 0.017453292f);
  EXPECT_NEAR(emit_def_f32(&glare_a, kEmitLife), distance / emit_def_f32(&glare_a, kEmitSpeed), 1e-3f);
  // Half of full strength gives 0.5 here; the next check expects 0.5 * 0.35 = 0.175 in the other
  // definition.
  EXPECT_FLOAT_EQ(emit_def_f32(&glare_b, kEmitColourKeys + 12), 0.5f * 1.0f);
  EXPECT_FLOAT_EQ(emit_def_f32(&glare_a, kEmitColourKeys + 16), 0.5f * 0.35f);
  // The global table points at this test's local definitions, so its rows are emptied before they
  // go out of scope.
  g_fx_glare_table[0].def = g_fx_glare_table[1].def = nullptr;
  fx_game_camera_install(nullptr);
}

}  // namespace
