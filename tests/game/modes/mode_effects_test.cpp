// The level modes' emitter lists: each entry's packets on its own layer's
// particle bin, the part trails' packets over the trail's box, windows that
// are over dropped, and the drawn counts (once per packet, this frame's
// packets only, each on its own list).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/fx_system.h"
#include "engine/render/render.h"
#include "game/modes/mode_effects.h"
#include "game/modes/mode_presets.h"

namespace {

// Setup order matters: the arena mark comes first so that the final restore takes back everything
// allocated after it. The item types are cleared before the particle list registers, so each test
// starts with that list as a fresh registration. TearDown still runs when the registration
// assertion fails, but the test body does not.
class ModeEffectsTest : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    gfx_item_types_clear();
    gfx_command_arena_init();
    set_ = &gfx_get_draw_lists()->set;
    set_->layer_count = kDrawListLayers;
    gfx_layer_bins_clear(set_);
    g_renderer.current_layers = set_;
    ASSERT_TRUE(fx_list_register());
    fx_presets_init();
    emit_packets_clear();
    mode_effects_clear();
  }
  void TearDown() override {
    emit_packets_clear();
    mode_effects_clear();
    gfx_layer_bins_clear(set_);
    gfx_command_arena_reset();
    g_command_arena = CommandArena{};  // its bytes go back with the arena's upward scope
    gfx_item_types_clear();
    g_renderer.current_layers = nullptr;
    mem_up_restore(&g_arena, mark_);
  }
  // The packets on a layer's particle bin, in queue order.
  std::vector<const EmitPacketNode*> packets(u32 layer) const {
    // Follows the chain of node references from the bin's head. Reference 0 ends the chain, so an
    // empty bin gives an empty vector. The pointers refer to nodes in the command arena and hold
    // only until TearDown resets it.
    std::vector<const EmitPacketNode*> out;
    for (u32 ref = set_->layers[layer].bins[fx_list_bin()].head; ref != 0; ref = gfx_node_at(ref)->next) {
      out.push_back(gfx_node_at<EmitPacketNode>(ref));
    }
    return out;
  }
  u8* mark_ = nullptr;
  DrawListSet* set_ = nullptr;
};

// Which emitter each list entry is and the draw queue it goes to.
struct Entry {
  u32 list;
  u32 entry;
  const EmitterDef* def;
  u32 layer;
};
// Fifteen emitters share just three layers: ten go to 15, three to 13 and two to 9. A packet's
// layer alone therefore does not tell which list it came from.
const Entry kEntries[] = {
    {kModeTrail0, 0, &fxdef_k23_list0_0, 15}, {kModeTrail0, 1, &fxdef_k23_list0_1, 13},
    {kModeTrail0, 2, &fxdef_k23_list0_2, 15}, {kModeTrail0, 3, &fxdef_k23_list0_3, 15},
    {kModeTrail1, 0, &fxdef_k23_list1_0, 15}, {kModeTrail1, 1, &fxdef_k23_list1_1, 13},
    {kModeTrail1, 2, &fxdef_k23_list1_2, 15}, {kModeTrail1, 3, &fxdef_k23_list1_3, 15},
    {kModeTrail1, 4, &fxdef_k23_list1_4, 15}, {kModeFlash, 0, &fxdef_kind2_body, 13},
    {kModeGlow, 0, &fxdef_kind2_pair_a, 9},   {kModeGlow, 1, &fxdef_kind2_pair_b, 15},
    {kModeArm, 0, &fxdef_kind2_trio_a, 15},   {kModeArm, 1, &fxdef_kind2_trio_b, 9},
    {kModeArm, 2, &fxdef_kind2_trio_c, 15}};

TEST_F(ModeEffectsTest, EveryEntrysPacketGoesToItsOwnLayerWithItsEmitterTransformAndWindow) {
  Mat34 at = math_mat34_identity();
  at.r[0].w = 3.0f;
  at.r[2].w = -7.0f;
  u32 queued[kModeEffectLists] = {};
  for (const Entry& e : kEntries) {
    ASSERT_LT(e.entry, kModeEmitterLists[e.list].count);
    // The bins fill up over the whole loop, so the check is for one more packet than before on
    // this layer. The newest one must then be the last in queue order.
    const u32 before = static_cast<u32>(packets(e.layer).size());
    ASSERT_TRUE(mode_effect_emit(e.list, e.entry, at, 77u, 0.1f, 0.0f, 0.3f, 2.0f)) << e.list << " " << e.entry;
    ++queued[e.list];
    const std::vector<const EmitPacketNode*> on = packets(e.layer);
    ASSERT_EQ(on.size(), before + 1) << e.list << " " << e.entry;
    const EmitPacketNode& p = *on.back();
    EXPECT_EQ(p.def, e.def) << e.list << " " << e.entry;
    EXPECT_EQ(p.seed, 77);
    // The packet keeps its times as f64, widened from f32 arguments. 0.1f widened is not the
    // double 0.1, so the expected value takes the same path.
    EXPECT_DOUBLE_EQ(p.time, static_cast<f64>(0.1f));
    EXPECT_DOUBLE_EQ(p.window_end, static_cast<f64>(0.3f));
    EXPECT_FLOAT_EQ(p.scale, 2.0f);
    EXPECT_FLOAT_EQ(p.transform[0][3], 3.0f);
    EXPECT_FLOAT_EQ(p.transform[2][3], -7.0f);
  }
  for (u32 l = 0; l < kModeEffectLists; ++l) {
    EXPECT_EQ(g_mode_effect_counts.queued[l], queued[l]) << kModeEmitterLists[l].name;
    EXPECT_EQ(g_mode_effect_counts.dropped[l], 0u);
  }
  // Past the lists' ends: nothing.
  EXPECT_FALSE(mode_effect_emit(kModeGlow, 2, at, 1u, 0.1f, 0.0f, -1.0f, 1.0f));
  // The call above asks for entry 2 of a list whose entries are 0 and 1, and this one for the
  // first list index past the table. Both must return false.
  EXPECT_FALSE(mode_effect_emit(kModeEffectLists, 0, at, 1u, 0.1f, 0.0f, -1.0f, 1.0f));
}

TEST_F(ModeEffectsTest, APacketWhoseWindowIsOverOrNotYetBegunIsDroppedNotQueued) {
  const f32 life = emit_def_max_life(&fxdef_kind2_body);
  ASSERT_GT(life, 0.0f);
  struct Case {
    f32 age, window_end;
    bool queued;
  };
  // Particles born just before the window closes at 0.2 live on for up to the emitter's longest
  // life, so the packet is needed until life + 0.2. An age of life + 0.19 is still queued and life
  // + 0.21 is dropped. Age 0 counts as not yet begun.
  const Case cases[] = {{0.1f, 0.2f, true},
                        {life + 0.19f, 0.2f, true},
                        {life + 0.21f, 0.2f, false},
                        {0.0f, 0.2f, false},
                        {-1.0f, -1.0f, false}};
  for (const Case& c : cases) {
    mode_effects_clear();
    EXPECT_EQ(mode_effect_emit(kModeFlash, 0, math_mat34_identity(), 5u, c.age, 0.0f, c.window_end, 1.0f), c.queued)
        << c.age;
    EXPECT_EQ(g_mode_effect_counts.queued[kModeFlash], c.queued ? 1u : 0u) << c.age;
    EXPECT_EQ(g_mode_effect_counts.dropped[kModeFlash], c.queued ? 0u : 1u) << c.age;
  }
}

TEST_F(ModeEffectsTest, APartTrailOpensOnePacketPerEmitterOfItsKindOverTheTrailsBox) {
  Mat34 steps[3] = {math_mat34_identity(), math_mat34_identity(), math_mat34_identity()};
  // The box runs from (0, 0, 0) to (2, 4, 6), so its centre is (1, 2, 3) and its half-diagonal is
  // sqrt(1 + 4 + 9). The average of the three positions has z = 2, so a mean taken in place of the
  // box centre would fail.
  const f32 at[3][3] = {{0.0f, 0.0f, 0.0f}, {2.0f, 4.0f, 0.0f}, {1.0f, 2.0f, 6.0f}};
  for (u32 i = 0; i < 3; ++i) {
    for (u32 r = 0; r < 3; ++r) steps[i].r[r].w = at[i][r];
  }
  struct Case {
    u8 kind;
    u32 list;
  };
  for (const Case c : {Case{0, kModeTrail0}, Case{1, kModeTrail1}}) {
    emit_packets_clear();
    mode_effects_clear();
    const ModeEmitterList& l = kModeEmitterLists[c.list];
    ASSERT_EQ(mode_part_trail_emit(c.kind, steps, 3, 7u), l.count);
    ASSERT_EQ(g_emit_packets.count, l.count);
    u32 seed = 7u;
    for (u32 e = 0; e < l.count; ++e) {
      const EmitPacket& p = g_emit_packets.packets[e];
      // The seed is stepped before it is compared, so the first packet carries 7 * 1664525 +
      // 1013904223 = 1025555898 and not the 7 passed in. Later steps wrap modulo 2^32.
      seed = seed * 1664525u + 1013904223u;
      EXPECT_EQ(p.definition, l.entries[e].def) << int{c.kind} << " " << e;
      EXPECT_EQ(p.target, static_cast<i32>(l.entries[e].layer));
      EXPECT_EQ(p.seed, seed) << "stepped once per emitter";
      EXPECT_FLOAT_EQ(p.from.x, 1.0f);
      EXPECT_FLOAT_EQ(p.from.y, 2.0f);
      EXPECT_FLOAT_EQ(p.from.z, 3.0f);
      EXPECT_FLOAT_EQ(p.size, std::sqrt(14.0f)) << "the box's half-diagonal";
    }
    EXPECT_EQ(g_mode_effect_counts.queued[c.list], l.count) << "every packet reached its layer's bin";
  }
  // No transforms: nothing.
  emit_packets_clear();
  EXPECT_EQ(mode_part_trail_emit(0, steps, 0, 7u), 0u);
  EXPECT_EQ(g_emit_packets.count, 0u);
}

TEST_F(ModeEffectsTest, APacketDrawnCountsOnceOnItsOwnListAndOnlyInItsFrame) {
  // Set before anything is emitted, because a draw counts only while the frame counter still has
  // the value the packets were queued under.
  g_frame.frame_counter = 40;
  const Mat34 at = math_mat34_identity();
  ASSERT_TRUE(mode_effect_emit(kModeGlow, 0, at, 1u, 0.5f, 0.0f, -1.0f, 1.0f));
  ASSERT_TRUE(mode_effect_emit(kModeArm, 1, at, 2u, 0.5f, 0.0f, -1.0f, 1.0f));
  Mat34 steps[2] = {at, at};
  steps[1].r[1].w = 4.0f;
  ASSERT_EQ(mode_part_trail_emit(1, steps, 2, 3u), 5u);
  // Layer 9 holds the glow's first emitter and the arm's second.
  const std::vector<const EmitPacketNode*> nine = packets(9);
  ASSERT_EQ(nine.size(), 2u);
  for (const EmitPacketNode* p : nine) {
    mode_effect_packet_drawn(p);
    mode_effect_packet_drawn(p);  // a second call of the same draw
  }
  EXPECT_EQ(g_mode_effect_counts.drawn[kModeGlow], 1u);
  EXPECT_EQ(g_mode_effect_counts.drawn[kModeArm], 1u);
  EXPECT_EQ(g_mode_effect_counts.drawn[kModeTrail1], 0u);
  // A packet that is none of the lists' counts nowhere.
  EmitPacketNode* other = emit_packet_begin(at, &fxdef_mode_list0, 9u, 0.5);
  ASSERT_NE(other, nullptr);
  mode_effect_packet_drawn(other);
  // The trail's packets: reported a frame late, they no longer count.
  g_frame.frame_counter = 41;
  // Only the trail has packets on these two layers here, one on 13 and four on 15, since the glow
  // and arm packets of this test both went to layer 9.
  for (u32 layer : {13u, 15u}) {
    for (const EmitPacketNode* p : packets(layer)) mode_effect_packet_drawn(p);
  }
  EXPECT_EQ(g_mode_effect_counts.drawn[kModeTrail1], 0u);
  // With the counter back at 40 the same five packets do count. The late reports must therefore
  // not have marked them as drawn already.
  g_frame.frame_counter = 40;
  for (u32 layer : {13u, 15u}) {
    for (const EmitPacketNode* p : packets(layer)) mode_effect_packet_drawn(p);
  }
  EXPECT_EQ(g_mode_effect_counts.drawn[kModeTrail1], 5u);
  u32 drawn = 0;
  for (const u32 d : g_mode_effect_counts.drawn) drawn += d;
  // One for the glow, one for the arm and five for the trail. The foreign packet and the repeated
  // calls add nothing.
  EXPECT_EQ(drawn, 7u);
  char line[320];
  ASSERT_GT(mode_effects_line(line, sizeof line), 0u);
  EXPECT_STREQ(line,
               "zorvane: mode effects: trail 0 0 queued 0 drawn, trail 1 5 queued 5 drawn, flash 0 queued 0 drawn, "
               "glow 1 queued 1 drawn, arm 1 queued 1 drawn; dropped 0, unfollowed 0");
  mode_effects_clear();
  EXPECT_EQ(mode_effects_line(line, sizeof line), 0u) << "no line when nothing was queued";
}

}  // namespace
