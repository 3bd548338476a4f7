// The LED pass: items per panel and draw mode, the gathered colours by
// mode and life, the draws' constants, binds and states (in the pass's
// snapshot and in the device's own draw snapshots, through the "LedShade"
// family), a refused ring grant, and the two spark emitters.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_items.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/slots.h"
#include "engine/render/items.h"
#include "engine/text/canvas.h"
#include "engine/ui/led_pass.h"
#include "engine/text/text.h"
#include "shaders/sets.h"
#include "tools/ledmaps/led_maps.h"
#include "tests/engine/gfx/shader_programs.h"
#include "tests/engine/render/render_fixture.h"

namespace {

// Runs the LED pass from panel to device on a test renderer and checks it from two sides. The
// fixture's panel() makes, fills and steps a panel; a test then submits the pool, collects the
// queued nodes with items() and hands chosen ones straight to a draw callback. What the pass
// records in g_led_draw_snapshot is compared with the harness's own snapshots of the device, while
// g_text_led_counts tells of skips and missing maps. Both are globals, so SetUp clears them. The
// plain tests at the end cover key sorting, map slot names and spark packets.
constexpr LedMotion kLedPassMotion = {
    {{0.05f, 1.0f, 1.0f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}, {0.1f, 1.0f, 1.0f, 0, {-1, -1}, {2, 2}, {0.5f, 0.5f}}},
    0};
constexpr u64 kLedHaloKey = u64{0x0008000u | 5u} << 32;  // texture slot 5
// The first sign kind's style: mode 1 off, mode 2 full.
const LedStyle kLedPassStyle = {0xFF000000u,
                                0xFFFFFFFFu,
                                0xFFFFFFFFu,
                                30,
                                {{kLedHaloKey, 1, 2.0f, 0.0f, 1.0f, {1, 1, 1}, 0},
                                 {kLedHaloKey, 0, 1.0f, 0.0f, 1.0f, {1, 1, 1}, 0},
                                 {kLedHaloKey, 1, 1.2f, 0.0f, -9.0f, {2, 2, 2}, 0},
                                 {kLedHaloKey, 1, 6.0f, 0.0f, 1.0f, {1, 1, 1}, 0}}};
const LedOrbParams kLedPassOrbs = {220, {0.5f, 0.5f, 0.5f, 0.5f}, 1, 1.14f, 1.0f, -0.17453f, 2.0f, {1, 1, 1}};
const LedBallLighting kLedPassBalls = {{0, 0, 0.1f}, 0.6f, 1.0f, 0.0f, 1.0f};
const LedReflection kLedPassOrbReflection = {u64{0x40} << 32, 4.0f, 0, &kLedPassOrbs, nullptr};
// Differs from the orb version in the 1 and in having ball lighting, which makes submit queue
// balls in place of orbs.
const LedReflection kLedPassBallReflection = {u64{0x40} << 32, 4.0f, 1, &kLedPassOrbs, &kLedPassBalls};
const LedPanelDesc kLedPassDesc = {0.1f, 256.0f, 10, &kLedPassMotion, &kLedPassStyle, &kLedPassOrbReflection};
const LedPanelDesc kLedPassBallDesc = {0.1f, 256.0f, 10, &kLedPassMotion, &kLedPassStyle, &kLedPassBallReflection};

// The "LedShade" family as the game loads it into slot 7: variants 0-3
// the point draws (blend 1), 4 the orbs and 5 the balls (blend 0), each
// key with the LED pass (9) and the drawable flag.
constexpr u64 led_test_family_key(u32 variant) { return u64{variant} << 50 | 0x40u | 9u << 2 | (variant < 4 ? 1u : 0u); }
// The hash array is static so that it is still there after this call returns, as the descriptor is
// given a pointer to it. The hashes come from the same key function as the names in
// led_test_permutation(), which keeps the two in step.
ShaderFamily* led_test_load_family() {
  static u32 hashes[6];
  for (u32 v = 0; v < 6; ++v) hashes[v] = perm_key_name_hash("LedShade", led_test_family_key(v));
  const ShaderFamilyDesc desc{nullptr, perm_name_hash("LedShade"), kShaderSetLedShade, 0xFF00, 0, 6, nullptr, hashes};
  return gfx_load_shader_family(7, &desc);
}
std::string led_test_permutation(u32 variant) {
  char name[40];
  // Variant 0 has the key 0x40 + 0x24 (9 << 2) + 1 = 0x65, written as sixteen hex digits:
  // LedShade:0000000000000065. That is 25 characters and the terminator, well within the buffer.
  std::snprintf(name, sizeof(name), "LedShade:%016llX", static_cast<unsigned long long>(led_test_family_key(variant)));
  return name;
}
// Finds the range, from first to first + count - 1, that holds the register in the chosen stage.
// Null means that no range of the snapshot covers it.
const plat::harness::GfxSnapshotConstant* led_test_constant(const plat::harness::GfxSnapshot& s, bool vertex,
                                                            u32 reg) {
  for (const auto& c : s.constants) {
    if (c.vertex == vertex && reg >= c.first && reg < c.first + c.count) return &c;
  }
  return nullptr;
}
// Register `reg` of a draw's snapshot equals the pass's own record of it.
void led_test_expect_register(const plat::harness::GfxSnapshot& s, bool vertex, u32 reg, const f32* want) {
  const auto* c = led_test_constant(s, vertex, reg);
  ASSERT_NE(c, nullptr) << (vertex ? "vs c" : "ps c") << reg << " declared";
  // Values are four floats a register, counted from the range's first one: register 3 of a range
  // starting at 0 begins at float 12.
  const u32 at = 4 * (reg - c->first);
  for (u32 i = 0; i < 4; ++i) EXPECT_FLOAT_EQ(c->values[at + i], want[i]) << (vertex ? "vs c" : "ps c") << reg;
}

// Plays a point buffer with no room: nothing is granted, so the commit has nothing to do.
void* led_refusing_reserve(u32) { return nullptr; }
void led_refusing_commit(u32) {}
const LedPointSink kLedRefusingSink = {led_refusing_reserve, led_refusing_commit};

class LedPassTest : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer();
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    family_ = led_test_load_family();
    led_pass_register();
    // Kept for TearDown, then zeroed so that tests can compare absolute counts.
    counts_ = g_text_led_counts;
    g_text_led_counts = TextLedCounts{};
    g_led_draw_snapshot = LedDrawSnapshot{};
    // Four blocks of 104 cells at 32 bytes a cell, counted in 16-byte units. The factor 2 relies
    // on LedCell being 32 bytes; a larger cell needs a larger factor.
    blocks_mem_.resize(4 * 13 * 8 * 2);
    led_cell_blocks_init(&blocks_, blocks_mem_.data(), 13 * 8 * sizeof(LedCell), 4);
    led_panel_pool_init(&pool_, &kLedPassDesc, panels_, handles_, 4);
    ProjectionParams params{0.80285f, 16.0f / 9.0f, 0.5f, 100.0f, 0, 0, 1, 1, 1, 0, 0};
    Mat34 id{};
    id.r[0] = Vec4{1, 0, 0, 0};
    id.r[1] = Vec4{0, 1, 0, 0};
    id.r[2] = Vec4{0, 0, 1, 0};
    identity_ = id;
    gfx_camera_set(id, &camera_, params);
    rend_frame_begin();
    gfx_camera_stack_begin(&camera_);
    // The draws run as inside the render frame: in a scene, into the
    // back buffer.
    gfx_dev()->BeginScene();
    // Comes last, so that violations from the setup are not charged to the test.
    plat::harness::violations_reset();
  }
  void TearDown() override {
    gfx_dev()->EndScene();
    gfx_camera_stack_end();
    // Takes away a sink that a test put in, which would otherwise go on refusing points in later
    // tests.
    led_point_sink_set(nullptr);
    g_text_led_counts = counts_;
    // The tests call the draw callbacks directly, so submitted items are still linked in the bins
    // and must not outlive the fixture's pool.
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    RendererTest::TearDown();
  }
  u32 panel(u32 colour) {
    const u32 h = led_panel_create(&pool_, &blocks_, 1, 1.0f, &grid_);
    LedPanel* p = led_panel_lookup(&pool_, h);
    if (p == nullptr) {
      ADD_FAILURE() << "refused: live " << u32{pool_.live} << " head " << pool_.head << " block " << blocks_.block_bytes
                    << " h " << h;
      return 0;
    }
    p->transform.r[2].w = 5.0f;  // in front of the camera
    led_panel_layout_cells(p);
    led_panel_fill_colour(&pool_, h, colour);
    // The update steps the whole pool, and an earlier panel() has already used up its panel's
    // keep-alive. Without re-arming the others, making a second panel would release the first.
    // Afterwards keep_alive is 0 again, so a test that updates once more must re-arm too.
    for (u32 i = 0; i < pool_.live; ++i) pool_.panels[i].keep_alive = 1;
    led_panel_pool_update(&pool_);
    return h;
  }
  std::vector<DrawItem> items(u32 layer) {
    std::vector<DrawItem> out;
    const u32 bin = g_led_pass.type.number;
    // Node 0 ends the list. The item gets just its node and the type's bits; the callback and the
    // hash key are left for led_pass_prepare().
    for (u32 at = rend_layer(layer)->bins[bin].head; at != 0; at = gfx_node_at(at)->next) {
      DrawItem it{};
      it.node = at;
      it.command = bin << kCommandTypeShift;
      out.push_back(it);
    }
    return out;
  }
  static const LedRenderItem& node(const DrawItem& it) { return *gfx_item_node<LedRenderItem>(it); }
  // Half the height of 720 times the projection's y scale: the pixels that one unit covers at
  // distance 1.
  f32 pixels() const { return 720.0f * camera_.projection.r[1].y * 0.5f; }
  struct alignas(16) Block {
    u8 b[16];
  };
  std::vector<Block> blocks_mem_;
  LedCellBlockPool blocks_{};
  LedPanel panels_[4]{};
  LedHandleEntry handles_[4]{};
  LedPanelPool pool_{};
  LedGridSize grid_{13, 8};
  RenderCamera camera_{};
  Mat34 identity_{};
  TextLedCounts counts_{};
  ShaderFamily* family_ = nullptr;
};

TEST_F(LedPassTest, ItemsPerEnabledModeAndNoneForDeadPanels) {
  EXPECT_EQ(g_led_pass.type.draw_count, 3u);
  const u32 live = panel(0xFFFFFFFFu);
  const u32 dead = panel(0xFFFFFFFFu);
  LedPanel* d = led_panel_lookup(&pool_, dead);
  for (u32 i = 0; i < 13u * 8u; ++i) d->cells[i].life = 0;
  // panel() left both at 0, so the next update would release them instead of counting their live
  // cells again.
  led_panel_lookup(&pool_, live)->keep_alive = 1;
  d->keep_alive = 1;
  led_panel_pool_update(&pool_);
  EXPECT_EQ(led_panel_active_count(dead, &pool_), 0u);
  // Three point items for the modes that are on (0, 2 and 3) and one orb item, from the live panel
  // alone.
  EXPECT_EQ(led_panel_pool_submit(&pool_, &kLedSignLayers, identity_), 4u);
  const std::vector<DrawItem> all = items(20);
  ASSERT_EQ(all.size(), 4u);
  const u8 modes[3] = {0, 2, 3};
  const u8 orders[3] = {123, 126, 128};
  for (u32 i = 0; i < 3; ++i) {
    EXPECT_EQ(node(all[i]).mode, modes[i]);
    EXPECT_EQ(node(all[i]).callback, kLedDrawPoints);
    EXPECT_EQ(node(all[i]).node.head.flags, kLedItemFlags);
    EXPECT_EQ(node(all[i]).node.head.order, orders[i]);
    EXPECT_EQ(node(all[i]).node.head.depth, kLedItemDepth);
  }
  EXPECT_EQ(node(all[3]).callback, kLedDrawOrbs);
  EXPECT_EQ(node(all[3]).node.head.flags, kLedOrbItemFlags);
  EXPECT_EQ(node(all[3]).node.head.order, 127u);
  // Prepare: the callback into the command, the descriptor and mode into
  // the hash key; one pool and mode sort together.
  std::vector<DrawItem> copy = all;
  led_pass_prepare(g_led_pass.type.number, copy.data(), 4);
  EXPECT_EQ(copy[3].command & 0xFFu, kLedDrawOrbs);
  // The mode sits in the two low bits. The bits above it agree for the point and orb items because
  // both come from one pool.
  EXPECT_EQ(copy[1].hash_key & 3u, 2u);
  EXPECT_EQ(copy[0].hash_key >> 2, copy[3].hash_key >> 2);
}

TEST_F(LedPassTest, BallsWhenPreferredAndLit) {
  led_panel_pool_init(&pool_, &kLedPassBallDesc, panels_, handles_, 4);
  panel(0xFFFFFFFFu);
  EXPECT_EQ(led_panel_pool_submit(&pool_, &kLedSignLayers, identity_), 4u);
  const std::vector<DrawItem> all = items(20);
  EXPECT_EQ(node(all[3]).callback, kLedDrawBalls);
  // Balls use the point draws' flags; the orbs, which also read the scene copy, have flags of
  // their own.
  EXPECT_EQ(node(all[3]).node.head.flags, kLedItemFlags);
}

TEST_F(LedPassTest, GatheredColoursByModeAndLife) {
  const u32 h = panel(0xFF80C0FFu);
  LedPanel* p = led_panel_lookup(&pool_, h);
  // Clears the whole panel so that the four cells written next are the ones that can be gathered.
  for (u32 i = 0; i < 13u * 8u; ++i) p->cells[i].life = 0;
  // The last three values are bright, twinkle and life. Cell 1 has no twinkle, cell 2 is not
  // bright and cell 3 is unlit, so the modes pick from them differently.
  p->cells[0] = LedCell{0, 0, 0, 0, 0, 0, 0xFF80C0FFu, 255, 255, 10, 6};
  p->cells[1] = LedCell{0, 0, 0, 0, 0, 0, 0xFF80C0FFu, 255, 255, 0, 3};
  p->cells[2] = LedCell{0, 0, 0, 0, 0, 0, 0xFF80C0FFu, 255, 0, 20, 255};
  p->cells[3] = LedCell{0, 0, 0, 0, 0, 0, 0xFF050505u, 255, 255, 0, 255};  // unlit
  LedPoint pts[13 * 8];
  // Mode 0 gathers the lit cells as black, with the fade in the alpha.
  ASSERT_EQ(led_gather_cells(*p, kLedPassDesc, 0, pts), 3u);
  EXPECT_EQ(pts[0].colour, 0xFF000000u) << "life 6: opaque";
  EXPECT_EQ(pts[1].colour, 0x1F000000u) << "life 3: alpha 31";
  ASSERT_EQ(led_gather_cells(*p, kLedPassDesc, 1, pts), 1u);
  EXPECT_EQ(pts[0].colour, 0xFF050505u);
  ASSERT_EQ(led_gather_cells(*p, kLedPassDesc, 2, pts), 3u);
  EXPECT_EQ(pts[0].colour, 0xFF80C0FFu);
  // The fade is a bit mask and not a product: 0x80 and 0xC0 have no bits inside 0x1F and become 0,
  // while 0xFF becomes 0x1F, so the result is 0x1F00001F.
  EXPECT_EQ(pts[1].colour, 0xFF80C0FFu & 0x1F1F1F1Fu);
  // A quarter of each channel; the mask drops the bits that were shifted in from the channel
  // above. The result is 0x3F20303F.
  EXPECT_EQ(pts[2].colour, (0xFF80C0FFu >> 2) & 0x3F3F3F3Fu) << "dimmed while bright is 0";
  ASSERT_EQ(led_gather_cells(*p, kLedPassDesc, 3, pts), 2u);
  // The divisor 30 is the style's fourth value: 10 x 255 / 30 = 85 = 0x55. Cell 1 has a twinkle of
  // 0 and is left out.
  EXPECT_EQ(pts[0].colour, 0x55FFFFFFu) << "twinkle 10 x 255 / 30";
  EXPECT_EQ(pts[1].colour, 0xAA7F7F7Fu) << "twinkle 20, halved while bright is 0";
  const u8 fades[6] = {0, 7, 15, 31, 63, 127};
  // From life 1 the values are 2^(life + 2) - 1, which reaches 255 at life 6; life 0 is a dead
  // cell and gives 0.
  for (u8 life = 0; life < 6; ++life) EXPECT_EQ(led_life_alpha(life), fades[life]);
  EXPECT_EQ(led_life_alpha(255), 255u);
}

TEST_F(LedPassTest, PointDrawsBindOnceAndRestoreTheirStates) {
  panel(0xFFFFFFFFu);
  led_panel_pool_submit(&pool_, &kLedSignLayers, identity_);
  std::vector<DrawItem> all = items(20);
  // Two items of mode 0: one key, one bind.
  DrawItem two[2] = {all[0], all[0]};
  led_draw_points(g_led_pass.type.number, 0, two, 2);
  // A reference, so after later draw calls it shows their values.
  const LedDrawSnapshot& s = g_led_draw_snapshot;
  EXPECT_EQ(s.binds, 1u);
  EXPECT_EQ(s.draws, 2u);
  EXPECT_EQ(s.points, 2u * 13u * 8u);
  EXPECT_EQ(s.key, led_style_key(&kLedPassStyle, 0));
  EXPECT_EQ(s.texture0, 5u) << "the key's texture slot";
  EXPECT_EQ(s.sprites_on, 1u);
  EXPECT_EQ(s.sprites_off, 1u);
  EXPECT_EQ(s.max_point_size, 0u) << "the global size restored";
  EXPECT_EQ(s.restores, 1u);
  // Mode 0's size of 2.0 in the style times the descriptor's 0.1, in pixels at distance 1.
  EXPECT_FLOAT_EQ(s.vs[23][0], 2.0f * 0.1f * pixels());
  EXPECT_FLOAT_EQ(s.vs[23][1], 256.0f);
  // On the device: two point lists through variant 0 of slot 7's family,
  // point sprites on, the size cap the descriptor's, 16-byte points.
  const auto shots = shadertest::snapshots_of(led_test_permutation(0), 0);
  ASSERT_EQ(shots.size(), 2u);
  for (const auto& shot : shots) {
    EXPECT_EQ(shot.primitive, D3DPT_POINTLIST);
    EXPECT_EQ(shot.primitives, 13u * 8u);
    EXPECT_EQ(shot.family_slot, 7u);
    EXPECT_EQ(shot.rs[D3DRS_POINTSPRITEENABLE], 1u);
    EXPECT_EQ(shot.rs[D3DRS_POINTSIZE_MAX], 0x43800000u) << "256";
    ASSERT_EQ(shot.streams.size(), 1u);
    EXPECT_EQ(shot.streams[0].stride, 16u);
    ASSERT_EQ(shot.samplers.size(), 1u) << "the halo map";
    led_test_expect_register(shot, true, 23, s.vs[23]);
    for (u32 r = 0; r < 4; ++r) led_test_expect_register(shot, true, r, s.vs[r]);
  }
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_POINTSPRITEENABLE), 0u) << "point sprites off after the run";
  EXPECT_EQ(g_text_led_counts.point_lists, 2u);
  EXPECT_EQ(g_text_led_counts.maps_missing, 2u) << "slot 5 is empty: the white texture stands in";
  // Mode 2 is a full entry: its colour matrix goes to c2-c4; mode 3 is
  // variant 2.
  DrawItem full[1] = {all[1]};
  led_draw_points(g_led_pass.type.number, 0, full, 1);
  const f32 gains[3] = {2, 2, 2};
  // The matrix is worked out again from mode 2's own style values, so the check does not depend on
  // what the pass stored.
  const Mat34 m = led_colour_adjust(0.0f, -9.0f, gains);
  EXPECT_FLOAT_EQ(s.ps[2][0], m.r[0].x);
  EXPECT_FLOAT_EQ(s.ps[4][2], m.r[2].z);
  // The variant is three bits of the key's high half. Mode 2 takes variant 1 and mode 3 takes
  // variant 2.
  EXPECT_EQ(led_style_key(&kLedPassStyle, 2) >> (32 + kLedVariantShift) & 7u, 1u);
  EXPECT_EQ(led_style_key(&kLedPassStyle, 3) >> (32 + kLedVariantShift) & 7u, 2u);
  EXPECT_EQ(g_text_led_counts.drawn, 3u);
  const auto full_shots = shadertest::snapshots_of(led_test_permutation(1), 0);
  ASSERT_EQ(full_shots.size(), 1u);
  for (u32 r = 2; r < 5; ++r) led_test_expect_register(full_shots[0], false, r, s.ps[r]);
  EXPECT_EQ(plat::harness::violation_total(), 0) << "every declared register, sampler and stream set";
}

TEST_F(LedPassTest, PointSizeCapIsTheDescriptorsThenTheGlobalOne) {
  // 64 as given; 512 is past the device's caps (256) and held there.
  const struct {
    f32 reference;
    // The device state is a DWORD that holds the float's bits, so 256.0f reads as 0x43800000.
    u32 bits;
  } cases[] = {{64.0f, 0x42800000u}, {512.0f, 0x43800000u}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reference);
    const LedPanelDesc desc = {0.1f, c.reference, 10, &kLedPassMotion, &kLedPassStyle, &kLedPassOrbReflection};
    // Items of the case before are still in the bin; without the clear, items() would return them
    // as well, with the old descriptor behind them.
    gfx_layer_bins_clear(&gfx_get_draw_lists()->set);
    led_panel_pool_init(&pool_, &desc, panels_, handles_, 4);
    panel(0xFFFFFFFFu);
    led_panel_pool_submit(&pool_, &kLedSignLayers, identity_);
    std::vector<DrawItem> all = items(20);
    ASSERT_FALSE(all.empty());
    DrawItem one[1] = {all[0]};
    // Snapshots add up over the cases, so the earlier count is needed to tell that one new draw
    // was made.
    const size_t before = shadertest::snapshots_of(led_test_permutation(0), 0).size();
    led_draw_points(g_led_pass.type.number, 0, one, 1);
    const auto shots = shadertest::snapshots_of(led_test_permutation(0), 0);
    ASSERT_EQ(shots.size(), before + 1);
    EXPECT_EQ(shots.back().rs[D3DRS_POINTSIZE_MAX], c.bits);
    EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_POINTSIZE_MAX), 0x43800000u) << "the caps' 256 again";
    EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_POINTSPRITEENABLE), 0u);
  }
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

TEST_F(LedPassTest, ItemsOfAnUnavailablePermutationAreSkipped) {
  panel(0xFFFFFFFFu);
  led_panel_pool_submit(&pool_, &kLedSignLayers, identity_);
  std::vector<DrawItem> all = items(20);
  g_led_pass.permutations[0] = -1;  // as the family's owner marks it
  // The unavailable item comes first, so the second one shows that the run goes on past it.
  DrawItem one[2] = {all[0], all[1]};
  led_draw_points(g_led_pass.type.number, 0, one, 2);
  EXPECT_EQ(g_text_led_counts.skipped, 1u) << "mode 0 has no shaders";
  EXPECT_EQ(g_text_led_counts.point_lists, 1u) << "mode 2 draws";
  EXPECT_TRUE(shadertest::snapshots_of(led_test_permutation(0), 0).empty());
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

TEST_F(LedPassTest, OrbConstantsFollowTheirFormulas) {
  const u32 h = panel(0xFFFFFFFFu);
  const LedPanel* p = led_panel_lookup(&pool_, h);
  led_panel_pool_submit(&pool_, &kLedSignLayers, identity_);
  std::vector<DrawItem> all = items(20);
  DrawItem main[1] = {all[3]};
  led_draw_orbs(g_led_pass.type.number, 1, main, 1);
  const LedDrawSnapshot& s = g_led_draw_snapshot;
  EXPECT_EQ(s.key >> (32 + kLedVariantShift) & 7u, 4u);
  EXPECT_EQ(s.texture0, 220u);
  EXPECT_EQ(s.texture1, 2u);
  EXPECT_FLOAT_EQ(s.vs[23][0], pixels());
  EXPECT_FLOAT_EQ(s.vs[23][2], 0.1f);
  EXPECT_FLOAT_EQ(s.vs[23][3], 0.1f * 0.1f);
  const f32 q = 4.0f / 720.0f;
  EXPECT_FLOAT_EQ(s.vs[24][0], 0.25f);
  EXPECT_FLOAT_EQ(s.vs[24][1], -q);
  EXPECT_FLOAT_EQ(s.vs[24][2], q * q);
  for (u32 a = 0; a < 3; ++a) {
    // Vertex registers 25 and 26 are a scale and an offset: x * c25 + c26 is 0 where x equals
    // pixel register 6. The floor on the extent in pixel register 5 keeps the scale from dividing
    // by 0 on a flat panel.
    EXPECT_NEAR(s.vs[25][a] * s.ps[5][a], 1.0f, 1e-6f) << "the scale and its inverse";
    EXPECT_NEAR(s.vs[26][a], -s.ps[6][a] * s.vs[25][a], 1e-6f);
    EXPECT_GE(s.ps[5][a], 1.0f) << "half-extents at least 0.5";
  }
  EXPECT_FLOAT_EQ(s.ps[7][0], 0.1f);
  EXPECT_FLOAT_EQ(s.ps[15][0], 1.14f);
  EXPECT_FLOAT_EQ(s.ps[15][1], 1.14f * 1.14f);
  EXPECT_FLOAT_EQ(s.ps[15][2], 1.0f);
  EXPECT_FLOAT_EQ(s.ps[2][0], p->orb_matrix.r[0].x);
  EXPECT_FLOAT_EQ(s.ps[14][2], 0.5f);
  EXPECT_EQ(s.points, 13u * 8u);
  EXPECT_EQ(s.sprites_on, s.sprites_off);
  // On the device: variant 4, the reflection map at sampler 0 and the
  // scene copy at 1; register 24, which the shaders do not name, is an
  // observation.
  const auto shots = shadertest::snapshots_of(led_test_permutation(4), 0);
  ASSERT_EQ(shots.size(), 1u);
  const auto& shot = shots[0];
  EXPECT_EQ(shot.primitive, D3DPT_POINTLIST);
  EXPECT_EQ(shot.primitives, 13u * 8u);
  EXPECT_EQ(shot.rs[D3DRS_POINTSPRITEENABLE], 1u);
  EXPECT_EQ(shot.samplers.size(), 2u);
  for (u32 r : {0u, 1u, 2u, 3u, 20u, 21u, 22u, 23u, 25u, 26u}) led_test_expect_register(shot, true, r, s.vs[r]);
  for (u32 r : {2u, 3u, 4u, 5u, 6u, 7u, 14u, 15u}) led_test_expect_register(shot, false, r, s.ps[r]);
  for (u32 r : {16u, 17u, 18u}) EXPECT_NE(led_test_constant(shot, false, r), nullptr) << "the target's rows, ps c" << r;
  EXPECT_EQ(shot.undeclared_vs, std::vector<uint32_t>{24u});
  EXPECT_TRUE(shot.undeclared_ps.empty());
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

TEST_F(LedPassTest, BallConstantsAndZeroIntensity) {
  led_panel_pool_init(&pool_, &kLedPassBallDesc, panels_, handles_, 4);
  const u32 h = panel(0xFFFFFFFFu);
  LedPanel* p = led_panel_lookup(&pool_, h);
  // The draw reads the lights from the panel, so the change of intensity further down takes effect
  // without a new submit.
  p->light_count = 2;
  p->lights[0] = LedLight{Vec4{0, 0, 0, 0}, Vec4{1, 0.5f, 0.25f, 2.0f}};
  p->lights[1] = LedLight{Vec4{0, 1, 0, 0}, Vec4{1, 1, 1, 4.0f}};
  led_panel_pool_submit(&pool_, &kLedSignLayers, identity_);
  std::vector<DrawItem> all = items(20);
  DrawItem main[1] = {all[3]};
  led_draw_balls(g_led_pass.type.number, 2, main, 1);
  const LedDrawSnapshot& s = g_led_draw_snapshot;
  // w shares the result between the two lights, and r is the inverse of the lighting's 0.6. With
  // intensities 2 and 4 the terms are 0.5 x 2.778 / 4 = 0.347 and 0.5 x 2.778 / 16 = 0.087.
  const f32 w = 1.0f / 2.0f, r = 1.0f / 0.6f;
  EXPECT_EQ(s.key >> (32 + kLedVariantShift) & 7u, 5u);
  EXPECT_FLOAT_EQ(s.ps[14][2], 0.1f);
  EXPECT_FLOAT_EQ(s.ps[14][3], 0.6f);
  EXPECT_FLOAT_EQ(s.ps[17][3], 2.0f);
  EXPECT_FLOAT_EQ(s.ps[19][0], w);
  EXPECT_FLOAT_EQ(s.ps[19][2], w * r * r / 4.0f);
  EXPECT_FLOAT_EQ(s.ps[19][3], w * r * r / 16.0f);
  EXPECT_FLOAT_EQ(s.ps[20][0], 0.0f);
  const auto shots = shadertest::snapshots_of(led_test_permutation(5), 0);
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].samplers.empty());
  for (u32 reg = 14; reg <= 20; ++reg) led_test_expect_register(shots[0], false, reg, s.ps[reg]);
  // The term divides by the square of the intensity, so 0 needs a case of its own or the constant
  // would be infinite.
  p->lights[1].colour.w = 0.0f;
  led_draw_balls(g_led_pass.type.number, 2, main, 1);
  EXPECT_FLOAT_EQ(s.ps[19][3], 0.0f) << "no intensity: no term";
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

TEST_F(LedPassTest, RefusedRingGrantSkipsTheItem) {
  panel(0xFFFFFFFFu);
  led_panel_pool_submit(&pool_, &kLedSignLayers, identity_);
  std::vector<DrawItem> all = items(20);
  led_point_sink_set(&kLedRefusingSink);
  DrawItem one[1] = {all[0]};
  led_draw_points(g_led_pass.type.number, 0, one, 1);
  EXPECT_EQ(g_led_draw_snapshot.draws, 0u);
  // Room is asked for before anything is bound, so a refusal costs no bind, and the point-sprite
  // switch stays balanced.
  EXPECT_EQ(g_led_draw_snapshot.binds, 0u);
  EXPECT_EQ(g_text_led_counts.skipped, 1u);
  EXPECT_EQ(g_led_draw_snapshot.sprites_on, g_led_draw_snapshot.sprites_off);
  EXPECT_TRUE(shadertest::snapshots_of(led_test_permutation(0), 0).empty());
}

// The style keys' halo slot (320) and the orbs' reflection slot (220) are
// built-in names the LED maps are bound under.
// The sorted draws' keys (depth << 16 | cell index, made in cell order)
// come out as a comparison sort of the whole keys would put them: by
// depth, and by cell within a depth.
TEST(LedSortKeys, KeysComeOutInTheOrderOfTheWholeKeys) {
  struct Case {
    const char* name;
    std::vector<u32> depths;  // of cells 0, 1, 2, ...
  };
  std::vector<u32> many;
  u32 seed = 7;
  for (u32 i = 0; i < 3000; ++i) {
    seed = seed * 1664525u + 1013904223u;
    // Every fifth cell gets depth 1234, so at least 600 keys tie in the depth and test the order
    // within it. The unsigned seed step wraps by definition.
    many.push_back(i % 5 == 0 ? 1234u : (seed >> 17));  // 15 bits, with a crowded depth
  }
  const Case cases[] = {
      {"none", {}},
      {"one", {77}},
      {"one depth for all", {5, 5, 5, 5, 5, 5}},
      {"far to near", {32767, 20000, 9000, 300, 2, 0}},
      {"depths apart in their high byte only", {0x7F00, 0x0100, 0x3C00, 0x0100, 0x0000}},
      {"depths apart in their low byte only", {0x00FF, 0x0001, 0x0080, 0x0001, 0x0000}},
      {"both bytes, ties among them", {0x0102, 0x0201, 0x0102, 0x0101, 0x0202, 0x0201}},
      {"3,000 cells", many},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const u32 n = static_cast<u32>(c.depths.size());
    std::vector<u32> keys(n);
    // With the depth in the high half and a distinct index in the low half no two keys are equal,
    // so there is one right order. The index has to stay below 65,536 or it would run into the
    // depth.
    for (u32 i = 0; i < n; ++i) keys[i] = c.depths[i] << 16 | i;
    std::vector<u32> want = keys;
    std::sort(want.begin(), want.end());
    // One word more than the sort may use, which must still hold the marker afterwards. It also
    // gives the empty case a word to check.
    std::vector<u32> scratch(n + 1, 0xDEADBEEFu);
    led_sort_keys(keys.data(), scratch.data(), n);
    EXPECT_EQ(keys, want);
    EXPECT_EQ(scratch[n], 0xDEADBEEFu) << "written past the scratch room";
  }
}

TEST(LedMapSlots, TheHaloAndReflectionSlotsNameTheMaps) {
  const auto key = [](const char* name) {
    const std::string s = name;
    const std::string folder = s.substr(0, s.rfind('/'));
    // The high half is the hash of the folder, the part before the last slash, with its top bit
    // cleared; the low half is the hash of the whole name.
    return u64{core_name_hash_cstr(folder.c_str()) & 0x7FFFFFFFu} << 32 | core_name_hash_cstr(name);
  };
  EXPECT_EQ(kTexNamesB[320 - kFirstVariantGroup], key(ledmaps::kHaloName));
  EXPECT_EQ(kTexNamesB[220 - kFirstVariantGroup], key(ledmaps::kReflectionName));
}

TEST(LedSparks, EdgesEmitNewestFirstAndBurstSeedsChain) {
  emit_packets_clear();
  EmitterDef def{};
  emit_def_set_f32(&def, kEmitMaxLife, 0.75f);
  const LedSparkLine line{Vec4{-1, 0, 0, 1}, Vec4{1, 0, 0, 1}, 0.25f, 0.35f};
  // 0.1 becomes the time of the newest emission's packets, 0x1000 is the base of the seeds and 10
  // the newest emission's number.
  const LedSparkState state{0.1f, 0x1000u, 10};
  Mat34 a{};
  a.r[0] = Vec4{1, 0, 0, 0};
  a.r[1] = Vec4{0, 1, 0, 0};
  a.r[2] = Vec4{0, 0, 1, 0};
  Mat34 b = a;
  // The second edge is the first moved by 2 in y, so a packet's y tells which edge it belongs to.
  b.r[1].w = 2.0f;
  const u32 before = g_emit_packets.count;
  // live = ceil(0.75 / 0.25) = 3: emissions 10 down to 7, two edges each.
  EXPECT_EQ(led_sparks_along_edges(&state, -1, a, b, &line, &def), 8u);
  ASSERT_EQ(g_emit_packets.count - before, 8u);
  for (u32 k = 0; k < 4; ++k) {
    const u32 i = 10 - k;
    const EmitPacket& pa = g_emit_packets.packets[before + 2 * k];
    const EmitPacket& pb = g_emit_packets.packets[before + 2 * k + 1];
    // For i = 10 this is 0x1000 ^ (9 << 5) = 0x1120, and for i = 7 it is 0x10C0. The seed follows
    // the emission's number and not its age, so an emission keeps its seed as it grows older.
    EXPECT_EQ(pa.seed, 0x1000u ^ ((i - 1) << 5)) << i;
    EXPECT_EQ(pb.seed, pa.seed ^ kLedSparkMix) << i;
    EXPECT_FLOAT_EQ(pa.time, 0.1f + 0.25f * static_cast<f32>(k)) << i;
    EXPECT_EQ(pa.spawns, 2);
    EXPECT_FLOAT_EQ(pa.window_end, 0.35f);
    EXPECT_FLOAT_EQ(pb.from.y, 2.0f);
  }
  // The burst: each packet's seed one LCG step after the last.
  emit_packets_clear();
  LedBurstState burst{1.5, 2.5, 7};
  const Mat34 rows[2] = {a, b};
  EXPECT_EQ(led_sparks_burst(&burst, 2, Vec4{2, 2, 2, 1}, -1, 124, rows, &def, 1.0f), 2u);
  // Taken modulo 2^32. The first seed is 7 x 1664525 + 1013904223 = 1025555898, and the second
  // starts from it.
  const u32 s1 = 7u * 1664525u + 1013904223u, s2 = s1 * 1664525u + 1013904223u;
  EXPECT_EQ(g_emit_packets.packets[0].seed, s1);
  EXPECT_EQ(g_emit_packets.packets[1].seed, s2);
  // The last seed is stored back, so the next burst goes on from there instead of repeating this
  // one.
  EXPECT_EQ(burst.seed, s2);
  EXPECT_FLOAT_EQ(g_emit_packets.packets[1].time, 1.5f);
  EXPECT_FLOAT_EQ(g_emit_packets.packets[1].window_start, 2.5f);
  emit_packets_clear();
}

}  // namespace
