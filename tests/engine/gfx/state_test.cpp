// State words against the device calls they cause: apply and restore,
// masked apply, pass blocks by difference, the depth and separate-alpha
// caches, sampler words and texture stages.
#include "engine/gfx/state.h"

#include <string>
#include <utility>
#include <vector>

#include "engine/core/arena.h"
#include "engine/gfx/camera.h"
#include "tests/engine/gfx/fixture.h"

namespace {

using gfxtest::DeviceTest;
using gfxtest::write_settings;
using plat::harness::GfxCall;
using Sets = std::vector<std::pair<u32, u32>>;  // (render state, value) in the order sent

constexpr const char* kStateWindowed = "100 100 800 600 0 0 ";

// The cull-flip flag and the pass state are globals that outlive a test, so both are put back on
// the way in and again on the way out. A case may therefore change them freely without undoing it,
// whatever order the tests run in.
class StateWords : public DeviceTest {
 protected:
  void SetUp() override {
    DeviceTest::SetUp();
    write_settings(kStateWindowed);
    start();
    g_cull_flip = 0;
    gfx_pass_state_reset();
  }
  void TearDown() override {
    g_cull_flip = 0;
    gfx_pass_state_reset();
    DeviceTest::TearDown();
  }

  // The render states sent while `body` runs.
  template <class F>
  static Sets sent(F body) {
    // The harness log keeps growing and is not cleared here. Its length before the body runs marks
    // where the new calls begin, so the body must not clear the log itself. Other kinds of device
    // call are skipped, while order and repeats are kept, so a state sent twice shows up as two
    // pairs.
    const size_t mark = plat::harness::gfx_calls().size();
    body();
    Sets out;
    const auto calls = plat::harness::gfx_calls();
    for (size_t i = mark; i < calls.size(); ++i) {
      if (calls[i].call == GfxCall::SetRenderState) out.emplace_back(calls[i].arg, calls[i].value);
    }
    return out;
  }

  // The device's value of every render state that has an effect, to compare
  // before and after: the alpha-channel blend states count only while
  // separate alpha is on, depth write and function only while depth is on.
  static std::vector<DWORD> device_states() {
    // Filled from state 0 upward without gaps, so a state's number is also its index in the
    // vector; the two adjustments below rely on that.
    std::vector<DWORD> v;
    for (DWORD s = 0; s < kD3DRenderStateLimit; ++s) {
      v.push_back(plat::harness::gfx_render_state(static_cast<D3DRENDERSTATETYPE>(s)));
    }
    // Leaving separate alpha sends only the enable as FALSE and leaves the three alpha blend
    // values on the device. Without zeroing them here, a correct restore would compare as
    // different.
    if (v[D3DRS_SEPARATEALPHABLENDENABLE] == FALSE) {
      v[D3DRS_SRCBLENDALPHA] = v[D3DRS_DESTBLENDALPHA] = v[D3DRS_BLENDOPALPHA] = 0;
    }
    // The same holds for depth: switching it off sends ZENABLE alone, so a write enable of TRUE or
    // a LESSEQUAL function may stay behind without effect.
    if (v[D3DRS_ZENABLE] == D3DZB_FALSE) v[D3DRS_ZWRITEENABLE] = v[D3DRS_ZFUNC] = 0;
    return v;
  }

  // A loss at the next present, noticed and reset by the frame after.
  void lose_and_reset() {
    plat::harness::gfx_lose_at_present(plat::harness::gfx_presents() + 1);
    frame();
    frame();
  }
};

// Failure text for a list of sends, in decimal and in order: depth switched off prints as (7,0).
// An empty list gives an empty string.
std::string show(const Sets& s) {
  std::string out;
  for (const auto& [state, value] : s) {
    out += '(';
    out += std::to_string(state);
    out += ',';
    out += std::to_string(value);
    out += ')';
  }
  return out;
}

// Together with kCullCW this is the word that matches the default pass, so applying the two
// combined sends nothing. The cases below start from that pair and change one thing at a time.
constexpr u32 kNoBlend = gfx_state_word(1, 0, 0);     // ONE, ZERO, ADD
constexpr u32 kAlphaBlend = gfx_state_word(8, 9, 0);  // SRCALPHA, INVSRCALPHA, ADD
constexpr u32 kCullCW = gfx_word_cull(2);             // the default pass's cull

// What the pass publishes for a case: blend-path selector, the frame's
// alpha-write flag, the pass's stencil reference, the cull-flip flag.
struct PassSetting {
  u8 blend_path;
  u8 alpha_write;
  u8 stencil_ref;
  u8 cull_flip;
};
constexpr PassSetting kPlain{0, 0, 0, 0};
constexpr PassSetting kAlphaPath{1, 0, 0, 0};
constexpr PassSetting kFrameAlphaWrite{0, 1, 0, 0};
constexpr PassSetting kStencilPass{0, 0, 5, 0};
constexpr PassSetting kFlipped{0, 0, 0, 1};

// Both lists are compared as whole vectors, so a case fixes the order of the sends as well as
// their values. An empty list means that nothing at all may be sent.
struct WordCase {
  const char* name;
  u32 word;
  PassSetting pass;
  Sets apply;    // what applying sends
  Sets restore;  // what restoring sends
};

// Each case publishes its pass setting, applies the word, then restores with the same word. The
// exact sends are checked in both directions, and a snapshot of the device taken before is
// compared with one taken after.
TEST_F(StateWords, EachWordSendsOnlyWhatDiffersFromThePassAndTakesItBack) {
  const DWORD ON = TRUE;
  const DWORD OFF = FALSE;
  // clang-format off
  const Sets separate_alpha_on = {
      {D3DRS_SEPARATEALPHABLENDENABLE, ON}, {D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO},
      {D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA}, {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
      {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
      {D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_ALPHABLENDENABLE, ON}};
  // BLENDOP is expected here although ADD is also what restoring sends: turning blending on from
  // the pass sends the factors and the operation as one group. The masked apply, tested further
  // down, leaves the operation out when its field has not changed.
  const Sets plain_alpha_blend = {
      {D3DRS_SRCBLEND, D3DBLEND_SRCALPHA}, {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
      {D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_ALPHABLENDENABLE, ON}};
  // The three alpha blend values are absent because they have no effect once separate alpha is
  // off; device_states() ignores them for the same reason.
  const Sets back_from_separate = {
      {D3DRS_SEPARATEALPHABLENDENABLE, OFF}, {D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ZERO},
      {D3DRS_BLENDOP, D3DBLENDOP_ADD}, {D3DRS_ALPHABLENDENABLE, OFF}};
  const Sets back_from_plain = {
      {D3DRS_SRCBLEND, D3DBLEND_ONE}, {D3DRS_DESTBLEND, D3DBLEND_ZERO}, {D3DRS_BLENDOP, D3DBLENDOP_ADD},
      {D3DRS_ALPHABLENDENABLE, OFF}};
  // Going back needs only the enable. The write flag and function keep the case's values on the
  // device, which is why the loop resets the depth defaults before the next case.
  const Sets depth_off = {{D3DRS_ZENABLE, D3DZB_FALSE}};
  const Sets cull_back = {{D3DRS_CULLMODE, D3DCULL_CW}};
  // Cases that expect no sends are those whose word resolves to what the pass already has. Factor
  // indices 3 and 13 become ONE and ZERO, which is the pass's own blend; cull 3 with the flip set
  // becomes clockwise, the pass's own cull. Stencil moves as a group of three: with a pass
  // reference of 5, a word without the stencil bit still sends function, reference 0 and mask
  // 0xFF.
  const WordCase cases[] = {
      {"equal to the pass", kNoBlend | kCullCW, kPlain, {}, {}},
      {"stencil bit without a pass reference", kNoBlend | kCullCW | kWordStencil, kPlain, {}, {}},
      {"alpha-write path: selector 1, bit 14 clear", kAlphaBlend | kCullCW, kAlphaPath,
       separate_alpha_on, back_from_separate},
      {"colour-only alpha: bit 14 set", kAlphaBlend | kCullCW | kWordColourOnlyAlpha, kAlphaPath,
       plain_alpha_blend, back_from_plain},
      {"frame alpha-write forces the separate form", kAlphaBlend | kCullCW | kWordColourOnlyAlpha, kFrameAlphaWrite,
       separate_alpha_on, back_from_separate},
      {"invalid factor indices blend as ONE and ZERO", gfx_state_word(3, 13, 0) | kCullCW, kPlain, {}, {}},
      {"alpha test", kNoBlend | kCullCW | kWordAlphaTest, kPlain,
       {{D3DRS_ALPHATESTENABLE, ON}}, {{D3DRS_ALPHATESTENABLE, OFF}}},
      {"depth write and test", kNoBlend | kCullCW | kWordDepthWrite | kWordDepthLessEqual, kPlain,
       {{D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_ZWRITEENABLE, ON}, {D3DRS_ZFUNC, D3DCMP_LESSEQUAL}}, depth_off},
      {"depth write alone keeps ALWAYS", kNoBlend | kCullCW | kWordDepthWrite, kPlain,
       {{D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_ZWRITEENABLE, ON}}, depth_off},
      {"depth test alone", kNoBlend | kCullCW | kWordDepthLessEqual, kPlain,
       {{D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_ZFUNC, D3DCMP_LESSEQUAL}}, depth_off},
      {"cull 0 is none", kNoBlend | gfx_word_cull(0), kPlain, {{D3DRS_CULLMODE, D3DCULL_NONE}}, cull_back},
      {"cull 1 is none, flipped or not", kNoBlend | gfx_word_cull(1), kFlipped,
       {{D3DRS_CULLMODE, D3DCULL_NONE}}, cull_back},
      {"cull 3", kNoBlend | gfx_word_cull(3), kPlain, {{D3DRS_CULLMODE, D3DCULL_CCW}}, cull_back},
      {"cull 2 flipped is counter-clockwise", kNoBlend | kCullCW, kFlipped, {{D3DRS_CULLMODE, D3DCULL_CCW}}, cull_back},
      {"cull 3 flipped is the pass's clockwise", kNoBlend | gfx_word_cull(3), kFlipped, {}, {}},
      {"stencil with a pass reference", kNoBlend | kCullCW | kWordStencil, kStencilPass,
       {{D3DRS_STENCILFUNC, D3DCMP_ALWAYS}, {D3DRS_STENCILREF, 5}, {D3DRS_STENCILMASK, 0xFF}},
       {{D3DRS_STENCILFUNC, D3DCMP_ALWAYS}, {D3DRS_STENCILREF, 0}, {D3DRS_STENCILMASK, 0}}},
      {"stencil reference 0 wanted: the pass mask differs", kNoBlend | kCullCW, kStencilPass,
       {{D3DRS_STENCILFUNC, D3DCMP_ALWAYS}, {D3DRS_STENCILREF, 0}, {D3DRS_STENCILMASK, 0xFF}},
       {{D3DRS_STENCILFUNC, D3DCMP_ALWAYS}, {D3DRS_STENCILREF, 0}, {D3DRS_STENCILMASK, 0}}},
  };
  // clang-format on
  for (const WordCase& c : cases) {
    SCOPED_TRACE(c.name);
    // All three bytes and the flip flag are written for every case, so no setting carries over
    // from the one before.
    PassBytes* bytes = gfx_get_pass_state();
    bytes->blend_path = c.pass.blend_path;
    bytes->alpha_write = c.pass.alpha_write;
    bytes->stencil_ref = c.pass.stencil_ref;
    g_cull_flip = c.pass.cull_flip;
    // Must come before the snapshot and outside sent(), so that its own calls are not counted.
    // Without it, "depth write alone" would find the write flag still TRUE from the case before
    // and would not send it.
    gfx_depth_defaults();  // each case starts from the depth defaults
    const std::vector<DWORD> before = device_states();
    const Sets applied = sent([&] { gfx_apply_state_word(c.word); });
    EXPECT_EQ(applied, c.apply) << show(applied);
    const Sets restored = sent([&] { gfx_restore_pass_state(c.word); });
    EXPECT_EQ(restored, c.restore) << show(restored);
    // The send lists could agree with the table and still leave a state changed; this comparison
    // covers every state the device has, not only those listed.
    EXPECT_EQ(device_states(), before) << "the device is back at its pass block";
  }
}

// Runs all 256 pairs of four-bit factor indices, with the operation field going through 0 to 3 as
// dst rises. Both routes to the device are used, since the full and the masked apply must each
// replace invalid indices.
TEST_F(StateWords, NoInvalidBlendFactorReachesTheDevice) {
  for (u32 src = 0; src < 16; ++src) {
    for (u32 dst = 0; dst < 16; ++dst) {
      const u32 w = gfx_state_word(src, dst, dst & 3) | kCullCW;
      gfx_apply_state_word(w);
      gfx_restore_pass_state(w);
      // The mask is the exclusive or of the two words, so it marks the bits in which they differ.
      // This call moves from kNoBlend to w, and the next one moves back under the same mask.
      gfx_apply_state_word_masked(w, w ^ kNoBlend);
      gfx_apply_state_word_masked(kNoBlend, w ^ kNoBlend);
    }
  }
  // Any value outside the enumeration would have been refused with a
  // violation, which fails the test.
  EXPECT_EQ(plat::harness::violation_total(), 0);
}

// Walks through four words, each masked against the one before. The device must already hold the
// earlier word when the next is applied, so the steps depend on their order.
TEST_F(StateWords, MaskedApplySendsOnlyTheChangedFields) {
  const u32 first = kNoBlend | kCullCW;
  const u32 second = kAlphaBlend | kWordColourOnlyAlpha | kCullCW | kWordAlphaTest;
  gfx_apply_state_word(first);
  // The cull bits are equal in both words and cancel in the mask, so no cull state is sent. The
  // operation field is 0 in both, so BLENDOP is missing from the expected list too.
  const Sets changed = sent([&] { gfx_apply_state_word_masked(second, first ^ second); });
  const Sets expected = {{D3DRS_SRCBLEND, D3DBLEND_SRCALPHA},
                         {D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
                         {D3DRS_ALPHABLENDENABLE, TRUE},
                         {D3DRS_ALPHATESTENABLE, TRUE}};
  EXPECT_EQ(changed, expected) << show(changed);
  // Only the depth bits change next: only depth states move.
  const u32 third = second | kWordDepthLessEqual;
  // The depth-write bit is clear in both words, so ZWRITEENABLE is not sent even though depth
  // itself turns on.
  const Sets depth = sent([&] { gfx_apply_state_word_masked(third, second ^ third); });
  EXPECT_EQ(depth, (Sets{{D3DRS_ZENABLE, D3DZB_TRUE}, {D3DRS_ZFUNC, D3DCMP_LESSEQUAL}})) << show(depth);
  // Dropping colour-only alpha on the alpha-write path turns separate alpha on.
  gfx_get_pass_state()->blend_path = 1;
  // Changing blend_path sends nothing by itself; the cleared bit in the mask is what makes the
  // alpha form be worked out again. Blending and its colour factors are already on the device, so
  // only the four separate-alpha states follow.
  const u32 fourth = third & ~kWordColourOnlyAlpha;
  const Sets alpha = sent([&] { gfx_apply_state_word_masked(fourth, third ^ fourth); });
  EXPECT_EQ(alpha, (Sets{{D3DRS_SEPARATEALPHABLENDENABLE, TRUE},
                         {D3DRS_SRCBLENDALPHA, D3DBLEND_ZERO},
                         {D3DRS_DESTBLENDALPHA, D3DBLEND_INVSRCALPHA},
                         {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD}}))
      << show(alpha);
}

// The fields are changed in a different order from the one expected on the device: cull is set
// second here but is sent last, after the depth states.
TEST_F(StateWords, PassBlocksAreAppliedByDifferenceInTheirOrder) {
  PassState old_block;
  gfx_pass_state_defaults(&old_block);
  PassState next = old_block;
  next.flags |= kPassAlphaTest;
  gfx_pass_set_cull(&next, D3DCULL_NONE);
  next.fog_density = 0.5f;
  next.blend_factor = 0x80808080u;
  gfx_pass_set_depth(&next, D3DCMP_LESSEQUAL, true);
  // The wanted block comes first and the block the device holds now comes second. Swapping them
  // would send the old values.
  const Sets diff = sent([&] { gfx_apply_state_block(next, old_block); });
  // Render states carry floats as their raw bits, so a fog density of 0.5 is expected as
  // 0x3F000000.
  const Sets expected = {{D3DRS_ALPHATESTENABLE, TRUE},   {D3DRS_BLENDFACTOR, 0x80808080u},
                         {D3DRS_FOGDENSITY, 0x3F000000u}, {D3DRS_ZENABLE, D3DZB_TRUE},
                         {D3DRS_ZWRITEENABLE, TRUE},      {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
                         {D3DRS_CULLMODE, D3DCULL_NONE}};
  EXPECT_EQ(diff, expected) << show(diff);
  EXPECT_TRUE(sent([&] { gfx_apply_state_block(next, next); }).empty());
  // Applied in the other direction, this takes the device back to the default block.
  gfx_apply_state_block(old_block, next);
}

TEST_F(StateWords, DefaultStatesFollowTheDefaultPassBlock) {
  // Start-up sent the defaults; the device now holds the default block.
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CW));
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_ALPHAFUNC), static_cast<DWORD>(D3DCMP_GREATER));
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_STENCILFAIL), static_cast<DWORD>(D3DSTENCILOP_ZERO));
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_STENCILPASS), static_cast<DWORD>(D3DSTENCILOP_REPLACE));
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_FOGTABLEMODE), 3u);
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_FALSE));
  // A float passed as bits: 256 is 2 to the 8th, so the exponent field is 127 + 8 = 135, giving
  // 0x43800000.
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_POINTSIZE_MAX), 0x43800000u);  // the caps' 256
  // A reset puts the device back to its own defaults; the engine sends its
  // defaults again.
  lose_and_reset();
  // Shows that the loss really led to a reset. Without this check the two states below could pass
  // on the values left from start-up.
  EXPECT_EQ(device().resets, 1u);
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CW));
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_FALSE));
}

// Each round turns depth on, drops the write flag, then turns depth off. ZENABLE thus changes
// twice a round, 6 times in three rounds. ZFUNC is sent once: ALWAYS without write only switches
// depth off, so LESSEQUAL is still in place when the next round asks for it.
TEST_F(StateWords, TheDepthCacheSendsEachStateOnlyWhenItChanges) {
  // Start-up has already sent states, so the counters are cleared to count this test's calls
  // alone.
  plat::harness::gfx_state_counts_clear();
  for (int i = 0; i < 3; ++i) {
    gfx_set_depth_state(D3DCMP_LESSEQUAL, true);
    gfx_set_depth_state(D3DCMP_LESSEQUAL, false);
    gfx_set_depth_state(D3DCMP_ALWAYS, false);
  }
  EXPECT_EQ(plat::harness::gfx_render_state_redundant(D3DRS_ZENABLE), 0u);
  EXPECT_EQ(plat::harness::gfx_render_state_redundant(D3DRS_ZWRITEENABLE), 0u);
  EXPECT_EQ(plat::harness::gfx_render_state_redundant(D3DRS_ZFUNC), 0u);
  EXPECT_EQ(plat::harness::gfx_render_state_sets(D3DRS_ZENABLE), 6u);
  EXPECT_EQ(plat::harness::gfx_render_state_sets(D3DRS_ZFUNC), 1u);
}

TEST_F(StateWords, SamplerWordsSendChangedFieldsAndNeverAnUnsetAddressW) {
  plat::harness::gfx_state_counts_clear();
  const SamplerWord target{kTargetSamplerWord, 0, 64, 64, 1, D3DFMT_A8R8G8B8};
  // The first call sends only what differs from the stage's present word, while the full form on
  // stage 3 sends every field whatever the stage holds. Neither may send the W address, which the
  // target word leaves unset.
  gfx_apply_sampler_word(2, target);
  gfx_apply_sampler_word_full(3, target);
  EXPECT_EQ(plat::harness::gfx_sampler_state_sets(2, D3DSAMP_ADDRESSW), 0u);
  EXPECT_EQ(plat::harness::gfx_sampler_state_sets(3, D3DSAMP_ADDRESSW), 0u);
  // The target word equals the default one but for W, so stage 2 sent
  // nothing; stage 3 was sent whole: nine states without W.
  EXPECT_EQ(plat::harness::gfx_sampler_state_sets_total(), 9u);

  plat::harness::gfx_state_counts_clear();
  SamplerWord linear = target;
  // Each filter is a two-bit field, min at bit 9 and mag at bit 11. Both are cleared before the 2
  // is put in, because combining 2 with an old 1 would give 3.
  linear.word = (kTargetSamplerWord & ~(3u << 9) & ~(3u << 11)) | (2u << 9) | (2u << 11);  // linear min and mag
  linear.lod_bias = -1024;
  gfx_apply_sampler_word(2, linear);
  EXPECT_EQ(plat::harness::gfx_sampler_state_sets_total(), 3u);                        // min, mag, LOD bias
  // The word holds the bias as an integer with 2048 steps to 1.0, so -1024 reaches the device as
  // -0.5 in float bits.
  EXPECT_EQ(plat::harness::gfx_sampler_state(2, D3DSAMP_MIPMAPLODBIAS), 0xBF000000u);  // -0.5
  // The same word a second time must add nothing, so the total stays at 3.
  gfx_apply_sampler_word(2, linear);
  EXPECT_EQ(plat::harness::gfx_sampler_state_sets_total(), 3u);
  EXPECT_EQ(plat::harness::gfx_sampler_state_redundant(2, D3DSAMP_MINFILTER), 0u);
}

// The link runs both ways: the stage knows its texture head, and the head records its stage. Every
// change has to update both sides.
TEST_F(StateWords, StagesTrackTheirTextureAndAreClearedAtFrameEnd) {
  // Entries name their records by arena reference: the records lie in the
  // arena, like texture records and colour-target entries.
  auto* heads = static_cast<TextureHead*>(mem_up_take(&g_arena, 2 * sizeof(TextureHead), alignof(TextureHead)));
  TextureHead& a = heads[0];
  TextureHead& b = heads[1];
  a = TextureHead{};
  b = TextureHead{};
  // Both heads are marked unbound explicitly, so the stage numbers checked below can come only
  // from the bind calls.
  a.stage = b.stage = kNoStage;
  const TextureEntry ea{0xFFFF, 0xFFFF, ArenaRef<TextureHead>::of(&a), {kDefaultSamplerWord, 0, 4, 4, 1, 0}};
  const TextureEntry eb{0xFFFF, 0xFFFF, ArenaRef<TextureHead>::of(&b), {kDefaultSamplerWord, 0, 4, 4, 1, 0}};
  gfx_bind_texture_stage(&ea, 5);
  EXPECT_EQ(a.stage, 5);
  // Binding to an occupied stage must also release the former head; otherwise a would go on
  // claiming stage 5 while b is bound there.
  gfx_bind_texture_stage(&eb, 5);
  EXPECT_EQ(a.stage, kNoStage);
  EXPECT_EQ(b.stage, 5);
  EXPECT_EQ(gfx_stage_texture(5), &b);
  frame();
  EXPECT_EQ(b.stage, kNoStage);
  EXPECT_EQ(gfx_stage_texture(5), nullptr);
}

TEST_F(StateWords, ThinWrappers) {
  const Vec4 w = gfx_cubic_weights(0.5f, 1.0f, 0.5f, 2.0f);
  EXPECT_FLOAT_EQ(w.x, -2.0f);
  EXPECT_FLOAT_EQ(w.y, 0.0f);
  EXPECT_FLOAT_EQ(w.z, 2.5f);
  EXPECT_FLOAT_EQ(w.w, 1.0f);
  const Vec4 r = gfx_range_params(3.0f, 1.0f, 7.0f);
  EXPECT_FLOAT_EQ(r.z, 0.5f);
  EXPECT_FLOAT_EQ(r.w, 512.0f);
  // 0xA7 is 1010 0111 in binary, which has five bits set.
  EXPECT_EQ(gfx_bit_count8(0xA7), 5u);
  gfx_set_vs_constant224(3.0f);
  EXPECT_EQ(plat::harness::gfx_vs_constant(224)[0], 3.0f);
  // A byte offset of 96 with a stride of 24 gives 96 / 24 = 4 in the vertex word, while the stream
  // itself still receives the offset in bytes.
  gfx_bind_dynamic_vb(96, 24);
  EXPECT_EQ(g_gfx_vertex_count_word, 4u);
  EXPECT_EQ(plat::harness::gfx_stream(0).offset, 96u);
  // Changes both the device and the current pass's block, so the two checks after it look at each.
  // The block is then filled with defaults again, because it is shared state.
  gfx_reset_pass_state_depth();
  EXPECT_EQ(plat::harness::gfx_render_state(D3DRS_ZFUNC), static_cast<DWORD>(D3DCMP_LESSEQUAL));
  EXPECT_EQ(gfx_pass_depth_func(*gfx_current_pass()), static_cast<u32>(D3DCMP_LESSEQUAL));
  gfx_pass_state_defaults(gfx_current_pass());
}

}  // namespace
