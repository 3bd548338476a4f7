// The picture viewer's pure parts: the loading show's order and end, the
// unlocked count, the gallery ring's flips, transitions on a picture's
// state, the picture quad's fit and constants, the cubic fit and the
// effect's registers.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/audio/cue_pools.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "game/screens/hud_panels.h"
#include "game/screens/hud_viewer.h"

namespace {

constexpr f32 kViewerPi = 3.14159265358979f;

std::vector<std::pair<int, int>> entries_of(const u8* order, u32 n) {
  std::vector<std::pair<int, int>> v;
  for (u32 i = 0; i < n; ++i) v.emplace_back(order[i * kShowEntryBytes], order[i * kShowEntryBytes + 1]);
  return v;
}

// The loading show pairs its items {0, 2} and {1, 3}, loads them in that
// order, and ends 3.5 s after its clock starts (the wipe of item 3).
TEST(HudViewerShow, TheLoadingShowPairsItsItemsAndEndsAtThreeAndAHalfSeconds) {
  u8 order[kShowMaxEntries * kShowEntryBytes] = {};
  u8 starts[kShowMaxEntries] = {};
  ASSERT_EQ(hud_viewer_show_order(order, starts), 2u);
  EXPECT_EQ(entries_of(order, 2), (std::vector<std::pair<int, int>>{{0, 2}, {1, 3}}));
  EXPECT_EQ(order[2], 0) << "not ready";
  EXPECT_EQ(starts[0], 0);
  EXPECT_EQ(starts[1], 1);
  EXPECT_FLOAT_EQ(hud_viewer_show_end(kLoadingShowTimeline), 3.5f);
  EXPECT_EQ(kLoadingShowTimeline.kind, kShowWaitAll);
  EXPECT_EQ(kLoadingShowSet.layer, 18);
  EXPECT_EQ(kLoadingShowSet.first_order, 127);
  EXPECT_EQ(kLoadingShowSet.arena_size, 4665600u);
}

// Pairing by open marks: an open item replaced by a later one of the same
// picture, a close with nothing open, an item past the set and an item
// left open give no entry; entries go by layer, then first item; the
// start-time list keeps ties within 2^-16 in entry order; four at most.
TEST(HudViewerShow, PairingDropsUnpairedItemsAndOrdersByLayerThenStartTime) {
  const ShowItem items[] = {
      {0, 0, kTransitionFade, 1, 0.5f, 1, nullptr},               // 0 opens 0 (replaced by 2)
      {1, kShowItemCloses, kTransitionFade, 0, 0, 1, nullptr},    // 1 closes nothing
      {0, 0, kTransitionFade, 1, 0.25f, 1, nullptr},              // 2 opens 0
      {1, 0, kTransitionFade, 0, 0.25f + 1e-6f, 1, nullptr},      // 3 opens 1
      {7, 0, kTransitionFade, 0, 0, 1, nullptr},                  // 4 past the set
      {0, kShowItemCloses, kTransitionFade, 0, 3, 1, nullptr},    // 5 closes 2
      {1, kShowItemCloses, kTransitionFade, 0, 3, 1, nullptr},    // 6 closes 3
      {2, 0, kTransitionFade, 0, 0, 1, nullptr},                  // 7 left open
  };
  const ShowTimeline t{kShowStreamAsNeeded, 8, items, 1, 1, 1, 1e30f};
  u8 order[kShowMaxEntries * kShowEntryBytes] = {};
  u8 starts[kShowMaxEntries] = {};
  ASSERT_EQ(hud_viewer_show_order_of(t, 3, order, starts), 2u);
  // Item 3 (layer 0) draws behind item 2 (layer 1).
  EXPECT_EQ(entries_of(order, 2), (std::vector<std::pair<int, int>>{{3, 6}, {2, 5}}));
  EXPECT_EQ(starts[0], 0) << "0.25 + 1e-6 ties with 0.25: entry order";
  EXPECT_EQ(starts[1], 1);

  // Six pairs: four kept.
  std::vector<ShowItem> many;
  for (u8 i = 0; i < 6; ++i) {
    many.push_back({i, 0, kTransitionFade, 0, 6.0f - i, 1, nullptr});
    many.push_back({i, kShowItemCloses, kTransitionFade, 0, 7, 1, nullptr});
  }
  const ShowTimeline m{kShowStreamAsNeeded, 12, many.data(), 1, 1, 1, 1e30f};
  ASSERT_EQ(hud_viewer_show_order_of(m, 6, order, starts), kShowMaxEntries);
  EXPECT_EQ(starts[0], 3) << "the latest pair starts first";
  EXPECT_EQ(starts[3], 0);
}

TEST(HudViewerGallery, TheUnlockedCountCountsEntriesBelowTheProgress) {
  std::vector<PictureEntry> e;
  for (u8 level : {0, 0, 0, 1, 2, 2, 2, 2, 5, 8, 8}) e.push_back({10, 0, level});
  e[4].level |= 0x80;  // the high bit is not the level
  struct Case {
    u32 progress, unlocked;
  };
  for (const Case c : {Case{0, 0}, Case{1, 3}, Case{2, 4}, Case{3, 8}, Case{5, 8}, Case{6, 9}, Case{8, 9},
                       Case{9, 11}, Case{200, 11}}) {
    EXPECT_EQ(hud_viewer_unlocked_count(c.progress, e.data(), static_cast<u32>(e.size())), c.unlocked)
        << "progress " << c.progress;
  }
  EXPECT_EQ(hud_viewer_unlocked_count(3, e.data(), 0), 0u);
}

class HudViewerRing : public testing::Test {
 protected:
  void SetUp() override {
    for (u16 i = 0; i < 8; ++i) entries_.push_back({static_cast<u16>(20 + i), 0, 0});
    entries_[4].flags = kPictureTitle;
    set_ = PictureSet{1, 0, 8, 20, 0, 1, 0, 8294400, entries_.data()};
    ring_ = ViewerRing{};
    ring_.slides[0] = ViewSlide{1, 0, 0, 0, 0, 7, &kViewerFlipTransitions[0], nullptr};
    ring_.count = 1;
  }
  // The oldest slide leaves the ring.
  void drop_oldest() {
    --ring_.count;
  }
  std::vector<PictureEntry> entries_;
  PictureSet set_{};
  ViewerRing ring_{};
};

// Three quick flips fill the ring; the fourth is refused until the oldest
// slide has left. The leaving slide takes the out-transition, the new one
// the in-transition; backwards flips mark both.
TEST_F(HudViewerRing, AFourthQuickFlipIsRefusedUntilTheOldestLeaves) {
  ViewerFlip f = hud_viewer_flip_ring(&ring_, set_, +1, 8, 8, false, 11);
  EXPECT_EQ(f.direction, 1);
  EXPECT_FALSE(f.heavy);
  EXPECT_EQ(f.index, 1);
  EXPECT_EQ(ring_.slides[0].out, &kViewerFlipTransitions[4]);
  EXPECT_EQ(hud_viewer_ring_newest(ring_).in, &kViewerFlipTransitions[3]);
  EXPECT_EQ(hud_viewer_ring_newest(ring_).random, 11u);
  f = hud_viewer_flip_ring(&ring_, set_, -1, 8, 8, false, 12);
  EXPECT_EQ(f.index, 0);
  EXPECT_EQ(ring_.count, 3);
  EXPECT_EQ(ring_.slides[1].flags, kSlideLeavesBackwards);
  EXPECT_EQ(hud_viewer_ring_newest(ring_).flags, kSlideEnteredBackwards);
  EXPECT_EQ(hud_viewer_flip_ring(&ring_, set_, +1, 8, 8, false, 13).direction, 0) << "three slides";
  drop_oldest();
  EXPECT_EQ(hud_viewer_flip_ring(&ring_, set_, +1, 8, 8, false, 13).direction, 1);
}

// Heavy flips (a locked or title picture entered backwards or left
// forwards) take rows 1/2 by hand and 5/6 automatically; light ones 3/4
// and 7/8. All unlocked: the last wraps to the first; some locked: the
// locked slot follows the last unlocked picture.
TEST_F(HudViewerRing, HeavyAndLightRowsAndTheWrap) {
  struct Case {
    const char* what;
    u16 from;
    i32 dir;
    u32 unlocked, slots;
    bool automatic;
    u16 to;
    bool heavy;
    u32 in_row, out_row;
  };
  const Case cases[] = {
      {"light by hand", 1, +1, 8, 8, false, 2, false, 3, 4},
      {"leaving a title forwards", 4, +1, 8, 8, false, 5, true, 1, 2},
      {"entering a title backwards", 5, -1, 8, 8, false, 4, true, 1, 2},
      {"entering a title forwards is light", 3, +1, 8, 8, false, 4, false, 3, 4},
      {"automatic light", 1, +1, 8, 8, true, 2, false, 7, 8},
      {"automatic heavy", 4, +1, 8, 8, true, 5, true, 5, 6},
      {"wrap with all unlocked", 7, +1, 8, 8, false, 0, false, 3, 4},
      {"backwards wrap", 0, -1, 8, 8, false, 7, false, 3, 4},
      {"onto the locked slot is light", 2, +1, 3, 4, false, 3, false, 3, 4},
      {"entering the locked slot backwards", 0, -1, 3, 4, false, 3, true, 1, 2},
      {"leaving the locked slot forwards", 3, +1, 3, 4, false, 0, true, 1, 2},
  };
  for (const Case& c : cases) {
    SetUp();
    ring_.slides[0].picture = c.from;
    const ViewerFlip f = hud_viewer_flip_ring(&ring_, set_, c.dir, c.unlocked, c.slots, c.automatic, 1);
    EXPECT_EQ(f.index, c.to) << c.what;
    EXPECT_EQ(f.heavy, c.heavy) << c.what;
    EXPECT_EQ(hud_viewer_ring_newest(ring_).in, &kViewerFlipTransitions[c.in_row]) << c.what;
    EXPECT_EQ(ring_.slides[0].out, &kViewerFlipTransitions[c.out_row]) << c.what;
  }
  SetUp();
  EXPECT_EQ(hud_viewer_flip_ring(&ring_, set_, +1, 0, 0, false, 1).direction, 0) << "no slots";
  EXPECT_EQ(hud_viewer_auto_interval(true, false), 2.0f);
  EXPECT_EQ(hud_viewer_auto_interval(true, true), 4.0f);
  EXPECT_EQ(hud_viewer_auto_interval(false, false), 1.5f);
  EXPECT_EQ(hud_viewer_auto_interval(false, true), 2.0f);
}

TEST(HudViewerPicture, TransitionsApplyToThePictureState) {
  const DissolveParams dissolve{0.05f, 0.75f, 0.5f};
  const SplitParams across{1}, down{0};
  const WipeParams wipe{-0.5f, 0.1f, 0.25f};
  struct Case {
    const char* what;
    Transition t;
    f32 p;
    i32 dir;
    ViewPictureState want;
  };
  const ViewPictureState s0 = hud_viewer_picture_state(0.8f, 9);
  auto with = [&](auto f) {
    ViewPictureState s = s0;
    f(s);
    return s;
  };
  const Case cases[] = {
      {"fade", {kTransitionFade, 1, nullptr}, 0.5f, 1, with([](ViewPictureState& s) { s.alpha = 0.4f; })},
      {"dissolve", {kTransitionDissolve, 1, &dissolve}, 0.5f, 1, with([](ViewPictureState& s) {
         s.threshold = 1.05f - 1.1f * 0.5f;
         s.softness = 0.05f;
         s.noise_x = 0.75f;
         s.noise_y = 0.5f;
       })},
      {"split across", {kTransitionSplit, 1, &across}, 0.25f, 1, with([](ViewPictureState& s) { s.scale_x = 0.25f; })},
      {"split down", {kTransitionSplit, 1, &down}, 0.25f, 1, with([](ViewPictureState& s) { s.scale_y = 0.25f; })},
      {"wipe", {kTransitionWipe, 1, &wipe}, 0.5f, 1, with([](ViewPictureState& s) {
         s.angle = -0.5f;
         s.position = 0.5f;
         s.edge_width = 0.1f;
         s.edge_curve = 0.25f;
       })},
      {"mirrored wipe wraps", {kTransitionWipe, 1, &wipe}, 1.0f, -1, with([](ViewPictureState& s) {
         s.angle = kViewerPi + 0.5f - 2 * kViewerPi;
         s.edge_width = 0.1f;
         s.edge_curve = 0.25f;
       })},
      {"none", {kTransitionNone, 1, nullptr}, 0.5f, 1, s0},
      {"effect", {kTransitionEffect, 1, &kLoadingShowEffect}, 0.5f, 1, s0},
  };
  for (const Case& c : cases) {
    ViewPictureState s = s0;
    hud_viewer_transition_apply(&s, &c.t, c.p, c.dir);
    const f32* got = &s.alpha;
    const f32* want = &c.want.alpha;
    for (u32 i = 0; i < 11; ++i) EXPECT_NEAR(got[i], want[i], 1e-5f) << c.what << " field " << i;
  }
}

// The fit: a picture of the screen's aspect spans 0 to 1; a narrower one
// spans beyond across, a wider one up and down. Alpha rounding to 0 draws
// nothing; the words select the plain or magnified shader and blending.
TEST(HudViewerPicture, TheQuadFitsThePictureAndCarriesItsWords) {
  const u32 noise[2] = {64, 64};
  const ViewPictureState s = hud_viewer_picture_state(1.0f, 3);
  struct Case {
    const char* what;
    u32 tw, th;
    f32 us, vs;
    bool magnified;
  };
  for (const Case& c : {Case{"equal", 1280, 720, 1, 1, false}, Case{"narrower", 360, 360, 1280.0f / 720.0f, 1, true},
                        Case{"wider", 2560, 720, 1, 2560.0f / 1280.0f, false},
                        Case{"equal within 2^-16", 160001, 90000, 1, 1, false}}) {
    ViewQuad q;
    ASSERT_TRUE(hud_viewer_quad(s, 1280, 720, c.tw, c.th, 600, true, false, noise, &q)) << c.what;
    EXPECT_NEAR(q.span[0], c.us, 1e-5f) << c.what;
    EXPECT_NEAR(q.span[1], c.vs, 1e-5f) << c.what;
    EXPECT_NEAR(q.uv[0], 0.5f - 0.5f * c.us, 1e-5f) << c.what;
    EXPECT_NEAR(q.uv[3], 0.5f + 0.5f * c.vs, 1e-5f) << c.what;
    EXPECT_EQ(q.magnified, c.magnified) << c.what;
    EXPECT_EQ(q.texture_word, 600u | (c.magnified ? 0x049C2800u : 0x04982800u)) << c.what;
    EXPECT_EQ(q.state_word, 0x00200986u) << c.what;
    EXPECT_EQ(q.alpha, 255u);
  }
  ViewQuad q;
  ViewPictureState faint = hud_viewer_picture_state(0.5f / 255.0f - 1e-6f, 3);
  EXPECT_FALSE(hud_viewer_quad(faint, 1280, 720, 64, 64, 600, false, false, noise, &q)) << "rounds to 0";
  faint.alpha = 0.5f / 255.0f + 1e-6f;
  ASSERT_TRUE(hud_viewer_quad(faint, 1280, 720, 64, 64, 600, false, false, noise, &q));
  EXPECT_EQ(q.alpha, 1u);
  EXPECT_FALSE(hud_viewer_quad(s, 0.4f, 720, 64, 64, 600, false, false, noise, &q)) << "no screen";
  ViewPictureState split = s;
  split.scale_x = 0.0f;
  EXPECT_FALSE(hud_viewer_quad(split, 1280, 720, 64, 64, 600, false, false, noise, &q)) << "a split at its start";
  // Additive and dissolving words.
  ViewPictureState d = s;
  d.threshold = 0.5f;
  d.softness = 0.05f;
  ASSERT_TRUE(hud_viewer_quad(d, 1280, 720, 64, 64, 7, false, true, noise, &q));
  EXPECT_EQ(q.state_word, 0x1A400186u);
  ASSERT_TRUE(hud_viewer_quad(d, 1280, 720, 64, 64, 7, false, false, noise, &q));
  EXPECT_EQ(q.state_word, 0x1A400986u);
  ASSERT_TRUE(hud_viewer_quad(s, 1280, 720, 64, 64, 7, false, true, noise, &q));
  EXPECT_EQ(q.state_word, 0x00200186u);
}

// Registers 33-37 against hand values: a half-scaled picture of the
// screen's aspect wiped at angle 0 (q 0: the diagonal from the top-left
// corner), half way, edge 0.1 of the height, and a dissolve.
TEST(HudViewerPicture, TheQuadsRegistersMatchHandValues) {
  ViewPictureState s = hud_viewer_picture_state(1.0f, 0x1234);
  s.scale_x = s.scale_y = 0.5f;
  s.position = 0.5f;
  s.edge_width = 0.1f;
  s.edge_curve = 0.25f;
  s.threshold = 0.3f;
  s.softness = 0.05f;
  s.noise_x = 0.75f;
  s.noise_y = 0.5f;
  const u32 noise[2] = {64, 32};
  ViewQuad q;
  ASSERT_TRUE(hud_viewer_quad(s, 1280, 720, 640, 360, 600, false, false, noise, &q));
  EXPECT_FLOAT_EQ(q.rect[0], 320);
  EXPECT_FLOAT_EQ(q.rect[3], 540);
  // Wt = 1280 / 0.5 = 2560, Ht = 1440; e = 72. The extended diagonal runs
  // from (320, 180) - 36 u to (960, 540) + 36 u; half way is its centre
  // (640, 360). d0 = d(-640, -360) = -1280.
  EXPECT_NEAR(q.registers[0][0], -2560.0f / 72, 1e-3f);
  EXPECT_NEAR(q.registers[0][1], 0.0f, 1e-4f);
  EXPECT_NEAR(q.registers[0][2], 0.5f + 1280.0f / 72, 1e-3f);
  // At u = 0.5 the pixel is x = 640: 0.5 - 0 / e'.
  EXPECT_NEAR(q.registers[0][0] * 0.5f + q.registers[0][2], 0.5f, 1e-3f);
  EXPECT_FLOAT_EQ(q.registers[1][0], -1.5f);
  EXPECT_FLOAT_EQ(q.registers[1][1], 2.25f);
  EXPECT_FLOAT_EQ(q.registers[1][2], 0.25f);
  EXPECT_NEAR(q.registers[2][0], 20.0f, 1e-3f);
  EXPECT_NEAR(q.registers[2][1], -0.3f / 0.05f - 0.5f, 1e-3f);
  f32 r[2];
  rand_fill_seeded(0x1234u ^ 0x7A6E6F69u, r, 2);
  EXPECT_NEAR(q.registers[3][0], 0.75f * 2560 / 64, 1e-3f);
  EXPECT_NEAR(q.registers[3][1], 0.5f * 1440 / 32, 1e-3f);
  EXPECT_EQ(q.registers[3][2], r[0]);
  EXPECT_EQ(q.registers[3][3], r[1]);
  EXPECT_FLOAT_EQ(q.registers[4][0], 640);
  EXPECT_FLOAT_EQ(q.registers[4][3], 1.0f / 360);
  // Without a dissolve: (0, 1) and no noise.
  s.threshold = s.softness = 0.0f;
  ASSERT_TRUE(hud_viewer_quad(s, 1280, 720, 640, 360, 600, false, false, noise, &q));
  EXPECT_EQ(q.registers[2][0], 0.0f);
  EXPECT_EQ(q.registers[2][1], 1.0f);
  EXPECT_EQ(q.registers[3][2], 0.0f);
}

TEST(HudViewerEffect, TheCubicPassesThroughItsFourPointsAndASingularOneIsALine) {
  const f32 t[4] = {0.9f, 0.6f, 0.25f, 0.0f};
  const f32 v[4] = {1.0f, 0.4f, 0.1f, 0.0f};
  f32 c[4];
  hud_viewer_cubic_fit(t, v, c);
  for (u32 i = 0; i < 4; ++i) {
    const f32 x = t[i];
    EXPECT_NEAR(c[0] * x * x * x + c[1] * x * x + c[2] * x + c[3], v[i], 1e-4f) << i;
  }
  const f32 tied[4] = {0.5f, 0.5f + 1e-6f, 0.25f, 0.0f};
  hud_viewer_cubic_fit(tied, v, c);
  EXPECT_EQ(c[0], 0.0f);
  EXPECT_EQ(c[1], 0.0f);
  EXPECT_NEAR(c[2], 2.0f, 1e-5f) << "through (0.5, 1) and (0, 0)";
  EXPECT_NEAR(c[3], 0.0f, 1e-5f);
}

// The loading show's effect block at p = 0, 0.5 and 1.
TEST(HudViewerEffect, TheEffectRegistersAtTheStartMiddleAndEnd) {
  const ViewerEffectBlock& b = kLoadingShowEffect;
  f32 r[11][4];
  const f32 wt = 1280, ht = 720, aspect = ht / wt;
  hud_viewer_effect_registers(b, 0.0f, wt, ht, r);
  EXPECT_NEAR(r[1][0], 0.5f * aspect, 1e-6f) << "the frame at its start size";
  EXPECT_NEAR(r[1][1], 0.5f, 1e-6f);
  EXPECT_NEAR(r[1][3], 0.5f - 0.12f, 1e-6f);
  EXPECT_NEAR(r[0][0], 1.0f / (0.5f * aspect), 1e-4f);
  EXPECT_NEAR(r[4][0], 0.45f, 1e-6f);
  EXPECT_NEAR(r[4][1], 0.0f, 1e-6f);
  EXPECT_NEAR(r[5][3], 1.0f, 1e-6f);
  EXPECT_NEAR(r[7][3], 0.2f, 1e-6f) << "V2 whole";
  EXPECT_NEAR(r[10][0], 1.0f, 1e-6f);
  EXPECT_NEAR(r[10][2], 0.0f, 1e-6f);
  const f32 n = 1.0f / std::sqrt(3.0f);
  EXPECT_NEAR(r[6][0], -n, 1e-5f);
  EXPECT_NEAR(r[6][2], n, 1e-5f);
  EXPECT_EQ(r[6][3], 15.0f);

  hud_viewer_effect_registers(b, 1.0f, wt, ht, r);
  EXPECT_NEAR(r[1][0], 0.0056f * aspect, 1e-6f) << "the end size";
  EXPECT_NEAR(r[4][0], 0.0f, 1e-6f);
  EXPECT_NEAR(r[4][1], 1.0f, 1e-6f);
  EXPECT_NEAR(r[5][2], 1.0f, 1e-6f);
  EXPECT_NEAR(r[6][2], 1.0f, 1e-6f) << "the view axis";
  EXPECT_NEAR(r[7][3], 0.0f, 1e-6f);
  EXPECT_NEAR(r[8][0], 0.0f, 1e-6f);
  EXPECT_NEAR(r[10][1], 1.0f, 1e-6f);
  EXPECT_NEAR(r[10][2], 1.0f, 1e-6f);
  EXPECT_NEAR(r[10][3], 0.0f, 1e-6f);

  hud_viewer_effect_registers(b, 0.5f, wt, ht, r);
  const f32 g = std::pow(0.5f, 2.5f * 0.75f);
  EXPECT_NEAR(r[1][1], 0.0056f + (0.5f - 0.0056f) * g, 1e-5f);
  EXPECT_NEAR(r[4][1], std::pow(0.5f, 15.0f * 0.75f), 1e-6f) << "b E(k8)";
  EXPECT_NEAR(r[10][2], 1.0f - std::pow(0.5f, 8.0f), 1e-6f);
  EXPECT_NEAR(r[10][3], r[10][2] * (1.0f - std::pow(0.5f, 4.0f * 0.75f)), 1e-6f);
  EXPECT_NEAR(r[9][3], 1.25f, 1e-6f) << "V1";
  // Register 36 maps each colour's luminance to its curve value.
  for (u32 i = 0; i < 4; ++i) {
    const f32 x = (0.3086f * b.colours[i][0] + 0.6094f * b.colours[i][1] + 0.0820f * b.colours[i][2]) / 255.0f;
    EXPECT_NEAR(r[3][0] * x * x * x + r[3][1] * x * x + r[3][2] * x + r[3][3], b.curve[i], 1e-3f) << i;
  }
}

}  // namespace

namespace {

// A streamer stub: pictures ready after a number of asks, the waits and
// the request lists recorded.
struct ViewerStreamStub {
  i32 ready_after = 0;
  i32 asks = 0;
  bool wait_fails = false;
  std::vector<std::vector<u16>> waits;
  std::vector<std::vector<u16>> requests;
};
ViewerStreamStub g_viewer_stub;
const HudViewerPictureOps kViewerStubOps = {
    [](const u16* items, u32 n) {
      g_viewer_stub.waits.emplace_back(items, items + n);
      return !g_viewer_stub.wait_fails;
    },
    [](u16) { return ++g_viewer_stub.asks > g_viewer_stub.ready_after; },
    [](const u16* items, u32 n) { g_viewer_stub.requests.emplace_back(items, items + n); }};

class HudViewerShowClock : public testing::Test {
 protected:
  void SetUp() override {
    hud_viewer_reset();
    g_viewer_stub = ViewerStreamStub{};
    g_hud_viewer_picture_ops = &kViewerStubOps;
  }
  void TearDown() override {
    hud_viewer_reset();
    g_hud_viewer_picture_ops = nullptr;
  }
  void request(const PictureSet* set, const ShowTimeline* t, u32 pictures) {
    const u32 n = hud_viewer_show_order_of(*t, pictures, order_, starts_);
    g_hud_viewer_request = ViewRequest{set, kViewerShow, static_cast<u8>(n), 0, 0, 0, t, order_, starts_};
  }
  u8 order_[kShowMaxEntries * kShowEntryBytes] = {};
  u8 starts_[kShowMaxEntries] = {};
};

// The loading show waits once for both pictures on its starting frame,
// then runs 210 updates (3.5 s); a failed picture does not stop it.
TEST_F(HudViewerShowClock, TheLoadingShowWaitsForItsPicturesThenRunsThreeAndAHalfSeconds) {
  for (bool fails : {false, true}) {
    SetUp();
    g_viewer_stub.wait_fails = fails;
    request(&kLoadingShowSet, &kLoadingShowTimeline, kLoadingShowSet.count);
    EXPECT_FALSE(hud_viewer_show_running()) << "nothing current before the update takes the request";
    hud_viewer_show_update_step();
    EXPECT_EQ(order_[2], 1);
    EXPECT_EQ(order_[5], 1) << "every entry ready after the wait";
    int updates = 1;
    while (hud_viewer_show_running() && updates < 1000) {
      hud_viewer_show_update_step();
      ++updates;
    }
    EXPECT_EQ(updates, 210) << (fails ? "failed picture" : "loaded");
    ASSERT_EQ(g_viewer_stub.waits.size(), 1u);
    EXPECT_EQ(g_viewer_stub.waits[0], (std::vector<u16>{0x3FE, 0x3FF}));
    EXPECT_EQ(g_hud_viewer.show.clock_holds, 0u);
    // The request cleared: the show closes at once.
    g_hud_viewer_request.set = nullptr;
    hud_viewer_show_update_step();
    EXPECT_EQ(g_hud_viewer.set, nullptr);
  }
}

// Kinds 0 and 1: a needed picture not yet loaded holds the clock at its
// start (kind 1 waits for it on the starting frame instead); a picture
// not needed yet goes to the request list, not ready.
TEST_F(HudViewerShowClock, ANeededPictureNotReadyHoldsTheClockAtItsStart) {
  static const PictureEntry entries[2] = {{40, 0, 0}, {41, 0, 0}};
  static const PictureSet set = {0, 0, 2, 18, 0, 0, 0, 1 << 20, entries};
  const ShowItem items[] = {
      {0, 0, kTransitionFade, 0, 0.0f, 1.0f, nullptr},
      {0, kShowItemCloses, kTransitionFade, 0, 1.0f, 1.0f, nullptr},
      {1, 0, kTransitionFade, 0, 5.0f, 1.0f, nullptr},
      {1, kShowItemCloses, kTransitionFade, 0, 6.0f, 1.0f, nullptr},
  };
  for (u8 kind : {kShowStreamAsNeeded, kShowWaitNeeded}) {
    SetUp();
    g_viewer_stub.ready_after = 3;
    const ShowTimeline t{kind, 4, items, 1.0f, 1.0f, 1.0f, 1.0f};
    request(&set, &t, 2);
    for (int i = 0; i < 3; ++i) hud_viewer_show_update_step();
    if (kind == kShowStreamAsNeeded) {
      EXPECT_EQ(g_hud_viewer.show.time, 0.0f) << "held three updates";
      EXPECT_EQ(g_hud_viewer.show.clock_holds, 3u);
      hud_viewer_show_update_step();
      EXPECT_NEAR(g_hud_viewer.show.time, 1.0f / 60.0f, 1e-6f);
      EXPECT_TRUE(g_viewer_stub.waits.empty());
    } else {
      EXPECT_NEAR(g_hud_viewer.show.time, 3.0f / 60.0f, 1e-6f) << "waited on the starting frame";
      ASSERT_EQ(g_viewer_stub.waits.size(), 1u);
      EXPECT_EQ(g_viewer_stub.waits[0], (std::vector<u16>{40}));
    }
    ASSERT_FALSE(g_viewer_stub.requests.empty());
    EXPECT_EQ(g_viewer_stub.requests.back(), (std::vector<u16>{41})) << "beyond the look-ahead";
    EXPECT_EQ(order_[5], 0);
    EXPECT_TRUE(hud_viewer_show_running());
  }
}

}  // namespace

namespace {

// The gallery over a set of eight pictures (levels 0-3, picture 4 a
// title), with the panels' slots and text boxes fresh and a frame of one
// 60th.
class HudViewerGalleryTest : public testing::Test {
 protected:
  void SetUp() override {
    hud_panels_reset();
    hud_viewer_reset();
    frame_time_ = g_frame.frame_time;
    g_frame.frame_time = 1.0f / 60.0f;
    const u8 levels[8] = {0, 0, 1, 1, 2, 2, 3, 3};
    for (u16 i = 0; i < 8; ++i) entries_[i] = PictureEntry{static_cast<u16>(30 + i), 0, levels[i]};
    entries_[4].flags = kPictureTitle;
    set_ = PictureSet{1, 0, 8, 20, 0, 1, 0, 8294400, entries_};
    g_viewer_stub = ViewerStreamStub{};
    g_hud_viewer_picture_ops = &kViewerStubOps;
  }
  void TearDown() override {
    hud_viewer_reset();
    hud_panels_reset();
    g_hud_viewer_picture_ops = nullptr;
    g_frame.frame_time = frame_time_;
  }
  void open(u8 progress, u8 previous, u32 start) {
    g_hud_viewer_request = ViewRequest{&set_, kViewerGallery, 4, progress, previous, start, nullptr, nullptr, nullptr};
    step();
  }
  static void step(HudViewerInput in = {}) { hud_viewer_gallery_step(in); }
  static void steps(int n, HudViewerInput in = {}) {
    for (int i = 0; i < n; ++i) step(in);
  }
  static const MessageBody& pending() { return message_slot(1, 0)->pending; }
  static const ViewSlide& newest() { return hud_viewer_ring_newest(g_hud_viewer.gallery.ring); }
  PictureEntry entries_[8]{};
  PictureSet set_{};
  f32 frame_time_ = 0.0f;
};

// Opening: at progress 0 only the locked slot and the nothing-unlocked
// notice, whose answer closes the viewer; with the previous visit below
// the progress, the first new picture and the new-pictures notice; with
// all levels reached, no locked slot and no notice.
TEST_F(HudViewerGalleryTest, OpeningAtProgressZeroPreviousBelowAndAllLevels) {
  open(0, 0, 0);
  EXPECT_EQ(g_hud_viewer.gallery.unlocked, 0);
  EXPECT_EQ(newest().picture, 0);
  EXPECT_EQ(newest().in, &kViewerFlipTransitions[0]) << "the split";
  EXPECT_EQ(g_hud_viewer.gallery.message, 0);
  EXPECT_EQ(pending().kind, kMessageNotice);
  EXPECT_EQ(pending().button, 384);
  EXPECT_EQ(pending().argument1, kMessageConfirmDismisses | kMessageBackDismisses);
  step(HudViewerInput{+1, false, false});
  EXPECT_EQ(g_hud_viewer.gallery.ring.count, 1) << "no flips under the notice";
  message_slot(1, 0)->answered = 1;
  step();
  EXPECT_EQ(g_hud_viewer_request.set, nullptr) << "answering closes";
  steps(20);
  EXPECT_EQ(g_hud_viewer.set, nullptr);

  SetUp();
  open(3, 1, 0);
  EXPECT_EQ(g_hud_viewer.gallery.unlocked, 6);
  EXPECT_EQ(newest().picture, 2) << "the first picture of level 1";
  EXPECT_EQ(g_hud_viewer.gallery.message, 2);
  EXPECT_EQ(pending().kind, kMessageNotice);

  SetUp();
  open(4, 4, 7);
  EXPECT_EQ(g_hud_viewer.gallery.unlocked, 8);
  EXPECT_EQ(newest().picture, 7);
  EXPECT_EQ(g_hud_viewer.gallery.message, -1);
  EXPECT_EQ(g_hud_viewer.gallery.caption, 0);
  // All unlocked: the last picture wraps to the first.
  steps(40);
  step(HudViewerInput{+1, false, false});
  EXPECT_EQ(newest().picture, 0);
}

// Some pictures locked: the locked slot follows the last unlocked one and
// shows the locked status, withdrawn when a flip leaves it.
TEST_F(HudViewerGalleryTest, TheLockedSlotShowsTheLockedStatus) {
  open(2, 2, 3);
  ASSERT_EQ(g_hud_viewer.gallery.unlocked, 4);
  steps(40);
  step(HudViewerInput{+1, false, false});
  EXPECT_EQ(newest().picture, 4) << "the locked slot";
  EXPECT_EQ(g_hud_viewer.gallery.message, 1);
  EXPECT_EQ(pending().kind, kMessageStatus);
  steps(80);
  step(HudViewerInput{+1, false, false});
  EXPECT_EQ(newest().picture, 0) << "over unlocked + 1 slots";
  EXPECT_EQ(g_hud_viewer.gallery.message, -1);
  EXPECT_EQ(pending().kind, kMessageWithdraw);
}

// Auto-play: on after action 29 (caption 1), the first flip after 4 s,
// then intervals by title and ordinary pictures; a flip by hand turns it
// off (caption 2).
TEST_F(HudViewerGalleryTest, AutoPlayFlipsAtItsIntervalsAndAFlipByHandStopsIt) {
  open(4, 4, 2);
  step(HudViewerInput{0, true, false});
  EXPECT_EQ(g_hud_viewer.gallery.auto_play, 1);
  EXPECT_EQ(g_hud_viewer.gallery.caption, 1);
  const auto frames_to_next_flip = [] {
    const u32 flips = g_hud_viewer.gallery.flips;
    int n = 0;
    while (g_hud_viewer.gallery.flips == flips && n < 1000) {
      step();
      ++n;
    }
    return n;
  };
  // Each flip sets the wait before the next by the pictures it left and
  // entered.
  EXPECT_NEAR(frames_to_next_flip(), 240, 1) << "the first after 4 s: 2 -> 3";
  EXPECT_NEAR(frames_to_next_flip(), 90, 1) << "after ordinary to ordinary: 1.5 s; 3 -> 4";
  EXPECT_NEAR(frames_to_next_flip(), 120, 1) << "after ordinary to title: 2 s; 4 -> 5";
  EXPECT_NEAR(frames_to_next_flip(), 120, 1) << "after title to ordinary: 2 s; 5 -> 6";
  EXPECT_EQ(newest().in, &kViewerFlipTransitions[7]) << "automatic and light";
  steps(60);
  step(HudViewerInput{-1, false, false});
  EXPECT_EQ(g_hud_viewer.gallery.auto_play, 0);
  EXPECT_EQ(g_hud_viewer.gallery.caption, 2);
}

// Captions: row 444 for 10 s in the layer-1 text box, then hidden.
TEST_F(HudViewerGalleryTest, TheFirstCaptionShowsTenSeconds) {
  open(4, 4, 0);
  EXPECT_EQ(g_text_boxes[1].requested.kind, 2);
  EXPECT_EQ(g_text_boxes[1].requested.body.row, 444u);
  steps(598);
  EXPECT_EQ(g_hud_viewer.gallery.caption, 0);
  steps(2);
  EXPECT_EQ(g_hud_viewer.gallery.caption, -1);
  EXPECT_EQ(g_text_boxes[1].requested.kind, 0) << "hidden";
}

// Back closes: the caption goes, the slides draw a quarter second more
// with the alpha 1 - 4 x close timer and the cue's volume falling with it.
TEST_F(HudViewerGalleryTest, BackClosesAfterAQuarterSecondFadingTheAlphaAndCue) {
  open(4, 4, 0);
  EXPECT_FLOAT_EQ(g_hud_viewer.cue_volume, 0.5f);
  step(HudViewerInput{0, false, true});
  EXPECT_EQ(g_hud_viewer_request.set, nullptr);
  step();
  EXPECT_NEAR(hud_viewer_gallery_alpha(), 1.0f - 4.0f / 60.0f, 1e-5f);
  EXPECT_NEAR(g_hud_viewer.cue_volume, 0.5f * (1.0f - 4.0f / 60.0f), 1e-5f);
  EXPECT_EQ(g_hud_viewer.gallery.caption, -1);
  steps(13);
  EXPECT_NE(g_hud_viewer.set, nullptr);
  step();
  EXPECT_EQ(g_hud_viewer.set, nullptr) << "15 updates: 0.25 s";
}

// Cues: opening a set with a cue row starts its background cue; a flip by
// hand plays row 32 at half volume, at double rate unless heavy (into or
// out of the locked slot, or a title); automatic flips play nothing.
TEST_F(HudViewerGalleryTest, FlipsByHandPlayTheFlipCueAndTheSetItsBackgroundCue) {
  const PlayParams bound{3, {0, 0, 0}, 0.8f, 1.5f};
  const PlayParams heavy = hud_viewer_flip_cue_params(bound, true);
  EXPECT_EQ(heavy.group, 3);
  EXPECT_FLOAT_EQ(heavy.volume, 0.4f);
  EXPECT_FLOAT_EQ(heavy.rate, 1.5f);
  EXPECT_FLOAT_EQ(hud_viewer_flip_cue_params(bound, false).rate, 3.0f);

  const HudViewerCounts before = g_hud_viewer_counts;
  open(2, 2, 2);
  EXPECT_EQ(g_hud_viewer_counts.background_cues, before.background_cues + 1) << "row 1";
  steps(40);
  step(HudViewerInput{+1, false, false});  // 2 -> 3: light
  EXPECT_EQ(g_hud_viewer_counts.flip_cues, before.flip_cues + 1);
  EXPECT_FLOAT_EQ(g_hud_viewer_flip_cue.volume, 0.5f);
  EXPECT_FLOAT_EQ(g_hud_viewer_flip_cue.rate, 2.0f);
  steps(40);
  step(HudViewerInput{+1, false, false});  // 3 -> the locked slot: forwards, 3 tested
  EXPECT_FLOAT_EQ(g_hud_viewer_flip_cue.rate, 2.0f);
  steps(80);
  step(HudViewerInput{+1, false, false});  // the locked slot left forwards: heavy
  EXPECT_EQ(g_hud_viewer_counts.flip_cues, before.flip_cues + 3);
  EXPECT_FLOAT_EQ(g_hud_viewer_flip_cue.volume, 0.5f);
  EXPECT_FLOAT_EQ(g_hud_viewer_flip_cue.rate, 1.0f);
  steps(80);
  step(HudViewerInput{0, true, false});
  steps(300);
  EXPECT_GT(g_hud_viewer_counts.flips, before.flips + 3) << "auto-play flipped";
  EXPECT_EQ(g_hud_viewer_counts.flip_cues, before.flip_cues + 3);

  SetUp();
  set_.cue = 0;
  open(2, 2, 2);
  EXPECT_EQ(g_hud_viewer_counts.background_cues, before.background_cues + 1) << "no cue row";
}

// Streaming order around the current picture, unlocked only, at most 4.
TEST(HudViewerGallery, PicturesStreamAroundTheCurrentOne) {
  u16 out[4];
  ASSERT_EQ(hud_viewer_stream_order(5, 8, out), 4u);
  EXPECT_EQ(std::vector<u16>(out, out + 4), (std::vector<u16>{5, 6, 4, 7}));
  ASSERT_EQ(hud_viewer_stream_order(0, 2, out), 2u);
  EXPECT_EQ(std::vector<u16>(out, out + 2), (std::vector<u16>{0, 1}));
  ASSERT_EQ(hud_viewer_stream_order(3, 3, out), 3u) << "the locked slot streams nothing of its own";
  EXPECT_EQ(hud_viewer_stream_order(0, 0, out), 0u);
}

}  // namespace

namespace {

// The plain program's twin over a 1280 x 720 picture on a 1280 x 720
// screen, texel centres, noise from a fixed hash.
f32 twin_noise(u32 i, u32 j) { return static_cast<f32>(((i * 73856093u) ^ (j * 19349663u)) % 1000u) / 999.0f; }

struct TwinCoverage {
  f32 min = 1.0f, max = 0.0f;
};
TwinCoverage twin(const ViewPictureState& s) {
  const u32 noise[2] = {64, 64};
  ViewQuad q;
  TwinCoverage c;
  if (!hud_viewer_quad(s, 1280, 720, 1280, 720, 600, false, false, noise, &q)) return TwinCoverage{0.0f, 0.0f};
  for (u32 j = 0; j < 720; j += 7) {
    for (u32 i = 0; i < 1280; i += 5) {
      const f32 v = hud_viewer_plain_coverage(q, (i + 0.5f) / 1280.0f, (j + 0.5f) / 720.0f, twin_noise(i, j));
      c.min = std::min(c.min, v);
      c.max = std::max(c.max, v);
    }
  }
  return c;
}

TEST(HudViewerTwin, TheStartCoversEveryTexelAndWipesAndDissolvesRunFromNoneToAll) {
  const ViewPictureState start = hud_viewer_picture_state(1.0f, 5);
  EXPECT_EQ(twin(start).min, 1.0f) << "the starting state shows the picture unchanged";
  const WipeParams wipes[] = {{0.0f, 0.1f, 0.0f}, {-0.5235988f, 0.1f, 0.0f}, {2.0f, 0.75f, 1.0f}, {-2.5f, 0.5f, 0.0f}};
  for (const WipeParams& w : wipes) {
    const Transition t{kTransitionWipe, 1.0f, &w};
    for (i32 dir : {1, -1}) {
      ViewPictureState s = start;
      hud_viewer_transition_apply(&s, &t, 0.0f, dir);
      EXPECT_EQ(twin(s).max, 0.0f) << "wipe " << w.direction << " at 0";
      s = start;
      hud_viewer_transition_apply(&s, &t, 1.0f, dir);
      EXPECT_EQ(twin(s).min, 1.0f) << "wipe " << w.direction << " at 1";
    }
  }
  const DissolveParams d{0.05f, 0.75f, 0.75f};
  const Transition dissolve{kTransitionDissolve, 1.0f, &d};
  ViewPictureState s = start;
  hud_viewer_transition_apply(&s, &dissolve, 0.0f, 1);
  EXPECT_EQ(twin(s).max, 0.0f) << "dissolve at 0";
  s = start;
  hud_viewer_transition_apply(&s, &dissolve, 1.0f, 1);
  EXPECT_EQ(twin(s).min, 1.0f) << "dissolve at 1";
  s = start;
  hud_viewer_transition_apply(&s, &dissolve, 0.5f, 1);
  EXPECT_LT(twin(s).min, 0.5f);
  EXPECT_GT(twin(s).max, 0.5f) << "half way: some texels in, some out";
}

// A wipe along +x: covered behind the edge, bare ahead of it; the ramp
// between is e = 72 pixels wide and moves along +x as the wipe runs.
TEST(HudViewerTwin, TheWipeEdgeMovesAlongItsDirectionAndIsEWide) {
  const WipeParams w{0.0f, 0.1f, 1.0f};
  const Transition t{kTransitionWipe, 1.0f, &w};
  const u32 noise[2] = {64, 64};
  f32 last_middle = -1.0f;
  for (f32 p : {0.3f, 0.5f, 0.7f}) {
    ViewPictureState s = hud_viewer_picture_state(1.0f, 5);
    hud_viewer_transition_apply(&s, &t, p, 1);
    ViewQuad q;
    ASSERT_TRUE(hud_viewer_quad(s, 1280, 720, 1280, 720, 600, false, false, noise, &q));
    f32 first_partial = -1.0f, last_partial = -1.0f, middle = -1.0f;
    for (u32 i = 0; i < 1280; ++i) {
      const f32 c = hud_viewer_plain_coverage(q, (i + 0.5f) / 1280.0f, 0.5f, 0.0f);
      if (c < 1.0f && c > 0.0f) {
        if (first_partial < 0.0f) first_partial = static_cast<f32>(i);
        last_partial = static_cast<f32>(i);
      }
      if (middle < 0.0f && c <= 0.5f) middle = static_cast<f32>(i);
      if (i > 0 && c > hud_viewer_plain_coverage(q, (i - 0.5f) / 1280.0f, 0.5f, 0.0f)) ADD_FAILURE() << "not falling";
    }
    EXPECT_NEAR(last_partial - first_partial + 1.0f, 72.0f, 1.5f) << "p " << p;
    EXPECT_GT(middle, last_middle) << "moves along +x";
    last_middle = middle;
  }
}

}  // namespace

namespace {

// The loading show's draws at four show times: the effect item alone,
// then the additive fade-in over it, the fade-out of picture 0, and the
// wipe of picture 1 alone; orders from 127, random values from the
// show's seed.
TEST_F(HudViewerShowClock, TheShowDrawsTheEntriesWhoseWindowHoldsItsTime) {
  request(&kLoadingShowSet, &kLoadingShowTimeline, kLoadingShowSet.count);
  HudViewerDrawItem d[4];
  const auto run_to = [](int updates) {
    while (g_hud_viewer.show.time < updates / 60.0f - 1e-4f) hud_viewer_show_update_step();
  };
  hud_viewer_show_update_step();
  u32 random[kShowMaxEntries];
  rand_fill_u32_seeded(random, g_hud_viewer.show.seed, kShowMaxEntries);

  run_to(30);
  ASSERT_EQ(hud_viewer_draw_items(d, 4), 1u);
  EXPECT_EQ(d[0].slot, 0x3FE);
  EXPECT_EQ(d[0].order, 127);
  EXPECT_EQ(d[0].random, random[0]);
  EXPECT_TRUE(d[0].has_in);
  EXPECT_EQ(d[0].in.kind, kTransitionEffect);
  EXPECT_NEAR(d[0].in_progress, 0.5f / 1.5f, 1e-4f);
  EXPECT_FALSE(d[0].has_out);

  run_to(78);
  ASSERT_EQ(hud_viewer_draw_items(d, 4), 2u);
  EXPECT_TRUE(d[0].has_in) << "the effect runs to 1.5 s";
  EXPECT_NEAR(d[0].in_progress, 1.3f / 1.5f, 1e-3f);
  EXPECT_EQ(d[1].slot, 0x3FF);
  EXPECT_EQ(d[1].order, 128);
  EXPECT_EQ(d[1].additive, 1);
  EXPECT_EQ(d[1].random, random[1]);
  EXPECT_NEAR(d[1].in_progress, (1.3f - 1.15f) / 0.325f, 1e-3f);

  run_to(156);
  ASSERT_EQ(hud_viewer_draw_items(d, 4), 2u);
  EXPECT_TRUE(d[0].has_out);
  EXPECT_EQ(d[0].out.kind, kTransitionFade);
  EXPECT_NEAR(d[0].out_progress, 1.0f - 0.1f / 0.375f, 1e-3f);
  EXPECT_NEAR(hud_viewer_draw_state(d[0]).alpha, 1.0f - 0.1f / 0.375f, 1e-3f);
  EXPECT_FALSE(d[1].has_in);
  EXPECT_FALSE(d[1].has_out);

  run_to(192);
  ASSERT_EQ(hud_viewer_draw_items(d, 4), 1u) << "picture 0 ended at 2.875 s";
  EXPECT_EQ(d[0].slot, 0x3FF);
  EXPECT_EQ(d[0].order, 127);
  EXPECT_EQ(d[0].out.kind, kTransitionWipe);
  EXPECT_NEAR(d[0].out_progress, 1.0f - 0.45f / 0.75f, 1e-3f);
  EXPECT_EQ(d[0].out_direction, 1) << "shows run forwards";
}

// The gallery draws its slides newest first; the locked slot draws slot
// 1; a backwards flip mirrors the new slide's in- and the old one's
// out-transition; the close fades the alpha.
TEST_F(HudViewerGalleryTest, TheGalleryDrawsItsSlidesNewestFirst) {
  open(2, 2, 0);
  HudViewerDrawItem d[4];
  ASSERT_EQ(hud_viewer_draw_items(d, 4), 1u);
  EXPECT_EQ(d[0].slot, 30);
  EXPECT_EQ(d[0].order, 0);
  EXPECT_EQ(d[0].in.kind, kTransitionSplit);
  steps(40);
  step(HudViewerInput{-1, false, false});
  ASSERT_EQ(hud_viewer_draw_items(d, 4), 2u);
  EXPECT_EQ(d[0].slot, 1) << "the locked slot (index 4 of unlocked 4)";
  EXPECT_EQ(d[0].in_direction, -1);
  EXPECT_NEAR(d[0].in_progress, (1.0f / 60.0f) / 0.25f, 1e-4f) << "heavy by hand: row 1, 0.25 s";
  EXPECT_EQ(d[1].slot, 30);
  EXPECT_EQ(d[1].order, 1);
  EXPECT_EQ(d[1].out_direction, -1);
  EXPECT_EQ(d[1].out.kind, kTransitionWipe);
  step(HudViewerInput{0, false, true});
  step();
  ASSERT_GE(hud_viewer_draw_items(d, 4), 1u);
  EXPECT_NEAR(d[0].alpha, 1.0f - 4.0f / 60.0f, 1e-5f);
}

}  // namespace
