// In-world menu signs over a test host: fixture models with our bone
// lists, a node pool of its own and a camera at the origin. The pool's
// packed free, the show table, motion and unfolding, lines (redraw, wipe,
// scroll-in), kicks, leave patterns and the zap.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/anim/anim.h"
#include "engine/anim/pose.h"
#include "engine/assets/dtype_records.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/name_hash.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/model.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "engine/render/pending.h"
#include "engine/render/radial.h"
#include "engine/ui/menu_sign.h"
#include "engine/text/fonts.h"
#include "tests/engine/gfx/model_fixture.h"
#include "tests/engine/text/font_fixture.h"
#include "tools/database/adb_records.h"
#include "tools/fonts/font_bake.h"
#include "tools/ledmaps/led_maps.h"

namespace {

constexpr f32 kPi = 3.14159265358979f;
constexpr f32 kSignPoseFolded = kPi;

// ---- The host ----

struct SignHostFixture {
  static SignHostFixture*& current() {
    static SignHostFixture* f = nullptr;
    return f;
  }
  ModelAsset models[4]{};
  const ModelAsset* posed[4] = {nullptr, nullptr, nullptr, nullptr};  // a model with a skeleton, when set
  bool missing[4] = {false, false, false, false};
  u32 nodes_left = 64;
  u32 nodes_taken = 0;
  u32 nodes_given = 0;
  u32 moves = 0;
  u8 mode_flags = 0;
  u32 width = 640, height = 480;
  u8 node_bytes[64]{};
  // Kind 3's rest heights: upper part 1.1, lower part -0.9, low edge
  // -0.8, top edge 1.0.
  static constexpr f32 kRest3[7] = {0.0f, 1.1f, -0.9f, -0.8f, -0.9f, 1.0f, 1.1f};

  static void* take(const ModelAsset*, const Mat34&) {
    SignHostFixture* f = current();
    if (f->nodes_left == 0) return nullptr;
    --f->nodes_left;
    ++f->nodes_taken;
    return &f->node_bytes[f->nodes_taken % 64];
  }
  static void give(void*) {
    ++current()->nodes_left;
    ++current()->nodes_given;
  }
  static void move(void*, const Mat34&) { ++current()->moves; }
  static void view(MenuSignView* v) {
    v->camera_to_world = math_mat34_identity();
    v->fx = 1.0f;
    v->fy = 0.75f;
    v->width = current()->width;
    v->height = current()->height;
  }
  static bool model(u64 key, const u32* hashes, u32 count, MenuSignModel* out) {
    SignHostFixture* f = current();
    for (u32 k = 0; k < 4; ++k) {
      if (kMenuSignKindTable[k].model_key != key || f->missing[k]) continue;
      out->model = f->posed[k] != nullptr ? f->posed[k] : &f->models[k];
      for (u32 i = 0; i < count; ++i) {
        if (hashes[i] != kMenuSignBoneHashes[k][i]) return false;
        out->bones[i] = static_cast<u16>(i);
        out->rest_y[i] = k == 3 ? kRest3[i] : 0.0f;
      }
      return true;
    }
    return false;
  }
  static const char* text(u32 row) {
    switch (row) {
      case 1: return "PLAY";
      case 2: return "OPTIONS";
      default: return "";
    }
  }
  MenuSignHostOps ops{take, give, move, &mode_flags, view, model, nullptr, text};
};

// The baked LED fonts of slots 4 and 5, their page pairs answered here.
struct SignFontFixture {
  static SignFontFixture*& current() {
    static SignFontFixture* f = nullptr;
    return f;
  }
  static constexpr u32 kRefs[2][2] = {{0x7000000, 0x7100000}, {0x7200000, 0x7300000}};
  static const u8* resolve(u32 ref, u64* bytes) {
    SignFontFixture* f = current();
    *bytes = 0;
    if (f == nullptr) return nullptr;
    for (u32 s = 0; s < 2; ++s) {
      for (u32 p = 0; p < 2; ++p) {
        if (ref != kRefs[s][p]) continue;
        const std::vector<u8>& v = p == 0 ? f->header[s] : f->bits[s];
        *bytes = v.size();
        return v.data();
      }
    }
    return nullptr;
  }
  SignFontFixture() {
    std::memcpy(saved, g_font_slots, sizeof(saved));
    count = g_font_slot_count;
    ops = g_ui_font_ops;
    text_font_slots_clear();
    font_fixture::install();
    for (u32 s = 0; s < 2; ++s) {
      const fontb::BakedFont f = fontb::bake_font(4 + s, false);
      header[s] = f.led_page.header;
      bits[s] = f.led_page.bits;
      text_font_slot_set(4 + s, f.name_hash, font_fixture::make(f.desc), 1, 1, nullptr);
      std::memcpy(g_font_slots[4 + s].steps[0].pages[0].bytes, kRefs[s], sizeof kRefs[s]);
    }
    current() = this;
    led_glyph_resolver_set(resolve);
  }
  ~SignFontFixture() {
    led_glyph_resolver_set(nullptr);
    current() = nullptr;
    std::memcpy(g_font_slots, saved, sizeof(saved));
    g_font_slot_count = count;
    g_ui_font_ops = ops;
  }
  std::vector<u8> header[2], bits[2];
  FontSlot saved[kFontSlots]{};
  u8 count = 0;
  UiFontOps ops{};
};

const u32 kKindWords[4] = {0, 1, 2, 3};

class MenuSignTest : public testing::Test {
 protected:
  void SetUp() override {
    // The signs' draws take the frame's command arena: one of this test's
    // own, so nothing an earlier test gave back is written.
    mark_ = mem_up_mark(&g_arena);
    gfx_command_arena_init();
    ui_sign_system_reset_for_tests();
    SignHostFixture::current() = &host_;
    ui_sign_host_set(&host_.ops);
    ui_sign_system_init();
    ui_sign_system_link();
    g_frame.frame_time = 1.0f / 60.0f;
    emit_packets_clear();
  }
  void TearDown() override {
    ui_sign_system_reset_for_tests();
    SignHostFixture::current() = nullptr;
    gfx_command_arena_reset();
    mem_up_restore(&g_arena, mark_);
  }
  MenuSignDesc desc(u32 kind, u32 edge = 1, u16 text = 1) {
    return MenuSignDesc{0, &kKindWords[kind], edge, 0.0f, 0.2f, 10.0f, text, 0};
  }
  void frames(u32 n) {
    for (u32 i = 0; i < n; ++i) {
      ui_sign_system_update();
      ui_sign_system_draw();
      emit_packets_clear();
    }
  }
  // Frames until the sign has landed (at most 600).
  u32 until_landed(u32 handle) {
    for (u32 i = 1; i <= 600; ++i) {
      frames(1);
      const MenuSign* s = ui_sign_lookup(handle);
      if (s != nullptr && s->landing == 3) return i;
    }
    return 0;
  }
  LedPanel* panel(MenuSign* s, u32 slot = 0) {
    return led_panel_lookup(&g_menu_signs.pools[s->kind_index][slot], s->lines[slot].panel);
  }
  static bool row_dark(const LedPanel* p, u32 r) {
    for (u32 c = 0; c < p->grid->columns; ++c) {
      if (p->cells[r * p->grid->columns + c].colour != kLedUnlitColour) return false;
    }
    return true;
  }
  static u32 lit_count(const LedPanel* p) {
    u32 n = 0;
    for (u32 i = 0; i < u32{p->grid->columns} * p->grid->rows; ++i) n += p->cells[i].colour != kLedUnlitColour ? 1 : 0;
    return n;
  }
  SignHostFixture host_;
  u8* mark_ = nullptr;
};

// ---- Pool and handles ----

TEST_F(MenuSignTest, PackedFreeUpdatesTheMovedSignInTheSamePass) {
  MenuSignDesc a = desc(1), b = desc(1), c = desc(1);
  ASSERT_EQ(ui_sign_show(&a, true), 1);
  ASSERT_EQ(ui_sign_show(&b, true), 1);
  ASSERT_EQ(ui_sign_show(&c, true), 1);
  frames(3);
  // a goes on the next update: c moves into a's place and is updated in
  // that same pass, so it ages with b.
  ui_sign_command(a.handle, 0);
  ui_sign_lookup(a.handle)->leave_timer = 1.0f;
  const u32 moves = g_menu_sign_counts.stale_moves;
  frames(1);
  EXPECT_EQ(g_menu_signs.live, 2u);
  EXPECT_EQ(g_menu_sign_counts.stale_moves, moves + 1);
  EXPECT_EQ(ui_sign_lookup(a.handle), nullptr);
  EXPECT_FALSE(ui_sign_is_shown(a.handle));
  MenuSign* moved = ui_sign_lookup(c.handle);
  ASSERT_NE(moved, nullptr);
  EXPECT_EQ(moved, &g_menu_signs.signs[0]);
  EXPECT_FLOAT_EQ(moved->age, ui_sign_lookup(b.handle)->age);
  EXPECT_FLOAT_EQ(moved->age, 4.0f / 60.0f);
  EXPECT_EQ(host_.nodes_given, 2u) << "a's two bodies went back";
  // The freed slot is handed out last: the next two shows take others.
  MenuSignDesc d = desc(1);
  ASSERT_EQ(ui_sign_show(&d, true), 1);
  EXPECT_NE(d.handle >> 16, a.handle >> 16);
}

TEST_F(MenuSignTest, ShowByStateAndRefusals) {
  MenuSignDesc d = desc(0);
  ASSERT_EQ(ui_sign_show(&d, true), 1);
  frames(5);
  MenuSign* s = ui_sign_lookup(d.handle);
  // Entering: returns 1 and changes nothing.
  const Vec4 at = s->position;
  const u32 word = s->random;
  EXPECT_EQ(ui_sign_show(&d, false), 1);
  EXPECT_EQ(s->state, 1);
  EXPECT_EQ(s->random, word);
  EXPECT_FLOAT_EQ(s->position.x, at.x);
  // Landed, then leaving: a show brings it back (2) with the tilt reset,
  // and the next update re-arms its cells lit.
  ASSERT_NE(until_landed(d.handle), 0u);
  frames(40);
  ui_sign_command(d.handle, 7);
  EXPECT_EQ(s->command, 7);
  frames(20);
  LedPanel* p = panel(s);
  ASSERT_NE(p, nullptr);
  ASSERT_NE(p->cells, nullptr);
  s->tilt.r[0].w = 3.0f;
  EXPECT_EQ(ui_sign_show(&d, true), 2);
  EXPECT_TRUE(math_mat34_is_identity(s->tilt));
  EXPECT_EQ(s->chosen, 0);
  frames(1);
  for (u32 i = 0; i < u32{p->grid->columns} * p->grid->rows; ++i) {
    ASSERT_EQ(p->cells[i].life, kLedForever) << i;
    ASSERT_EQ(p->cells[i].bright, kLedForever) << i;
    ASSERT_EQ(p->cells[i].hold, kLedForever) << i;
  }
  // Released and not yet freed (state 0): a show initialises it afresh.
  ui_sign_release(s);
  EXPECT_EQ(s->state, 0);
  EXPECT_EQ(s->lines[0].panel, 0u);
  EXPECT_EQ(ui_sign_show(&d, true), 1);
  EXPECT_NE(s->random, word);
  EXPECT_EQ(s->landing, 0);
  // Refusals: a kind without its model, a sign without nodes.
  host_.missing[3] = true;
  ui_sign_system_link();
  MenuSignDesc e = desc(3);
  const u32 refused = g_menu_sign_counts.refused;
  EXPECT_EQ(ui_sign_show(&e, true), 0);
  EXPECT_EQ(ui_sign_show(&e, true), 0);
  EXPECT_EQ(e.handle, 0u);
  EXPECT_EQ(g_menu_sign_counts.refused, refused + 2);
  EXPECT_EQ(g_menu_signs.kind_reported[3], 1) << "one message for the kind";
  host_.nodes_left = 1;
  MenuSignDesc f = desc(1);
  const u32 live = g_menu_signs.live;
  EXPECT_EQ(ui_sign_show(&f, true), 0) << "kind 1 needs two nodes";
  EXPECT_EQ(f.handle, 0u);
  EXPECT_EQ(g_menu_signs.live, live);
  EXPECT_EQ(host_.nodes_left, 1u) << "the first node went back";
  // A stale handle does nothing.
  EXPECT_EQ(ui_sign_bar_step(0x12345, 0.0f), -1);
  ui_sign_command(0x12345, 0);
  EXPECT_EQ(ui_sign_mark_chosen(0x12345), nullptr);
}

TEST_F(MenuSignTest, PoolReadyNeedsTimerRoomAndBlocks) {
  EXPECT_TRUE(ui_sign_pool_ready());
  ui_sign_list_shown();
  EXPECT_FALSE(ui_sign_pool_ready());
  g_menu_signs.list_timer = 0.01f;
  EXPECT_FALSE(ui_sign_pool_ready());
  g_menu_signs.list_timer = 0.0f;
  EXPECT_TRUE(ui_sign_pool_ready());
  // 22 live is fine, 23 is not.
  MenuSignDesc d[23];
  for (u32 i = 0; i < 22; ++i) {
    d[i] = desc(0);
    host_.nodes_left = 64;
    ASSERT_EQ(ui_sign_show(&d[i], true), 1) << i;
  }
  EXPECT_TRUE(ui_sign_pool_ready());
  d[22] = desc(0);
  ASSERT_EQ(ui_sign_show(&d[22], true), 1);
  EXPECT_FALSE(ui_sign_pool_ready());
  ui_sign_system_link();
  g_menu_signs.live = 0;
  // 12 free cell blocks are enough, 11 are not.
  std::vector<void*> taken;
  while (g_menu_signs.blocks.free_count > 12) taken.push_back(led_cell_block_take(&g_menu_signs.blocks));
  EXPECT_TRUE(ui_sign_pool_ready());
  taken.push_back(led_cell_block_take(&g_menu_signs.blocks));
  EXPECT_FALSE(ui_sign_pool_ready());
}

// ---- Motion ----

TEST_F(MenuSignTest, FocusPullByAspect) {
  EXPECT_FLOAT_EQ(ui_sign_focus_factor(640, 480), 0.5f);
  EXPECT_NEAR(ui_sign_focus_factor(1920, 1080), 0.38f, 1e-5f);
  // A focused idle sign settles at e + f (wobble target - e).
  host_.width = 1920;
  host_.height = 1080;
  MenuSignDesc d = desc(2);
  ASSERT_EQ(ui_sign_show(&d, true), 1);
  MenuSign* s = ui_sign_lookup(d.handle);
  ASSERT_NE(until_landed(d.handle), 0u);
  for (MenuSignRotor& r : s->rotors) r = MenuSignRotor{0, 1, 1, 0};  // the wobble held at zero
  for (u32 i = 0; i < 120; ++i) {
    s->focused = 1;
    frames(1);
  }
  EXPECT_NEAR(s->position.z, 0.38f * s->base.z, 1e-3f);
  EXPECT_NEAR(s->position.y, -0.9875f + 0.38f * (s->base.y + 0.9875f), 1e-3f);
}

// The unfold's frames per step by hand: x' = E (x + (v + w x) / 60),
// v' = E (v + w x) - w x', from the start value until x' is at most the
// threshold.
u32 unfold_frames_per_step(f64 start, f64 e, f64 w, f64 threshold) {
  f64 x = start, v = 0.0;
  for (u32 n = 1; n < 1000; ++n) {
    const f64 x2 = e * (x + (v + w * x) / 60.0);
    v = e * (v + w * x) - w * x2;
    x = x2;
    if (x <= threshold) return n;
  }
  return 0;
}

TEST_F(MenuSignTest, UnfoldFramesFlapOrderAndSliderHeights) {
  const u32 mode0 = unfold_frames_per_step(kPi, std::exp(-1.0 / 3.0), 5.0, 0.0244346);
  const u32 mode1 = unfold_frames_per_step(1.0, std::exp(-0.2), 3.0, 0.03);
  ASSERT_GT(mode0, 5u);
  ASSERT_GT(mode1, 5u);
  struct Case {
    u32 kind;
    u32 frames;  // from the unfold's start to landed
  };
  const Case cases[] = {{0, 3 * mode0}, {1, 2 * mode0}, {3, 2 * mode1}};
  for (const Case& c : cases) {
    MenuSignDesc d = desc(c.kind);
    ASSERT_EQ(ui_sign_show(&d, true), 1);
    MenuSign* s = ui_sign_lookup(d.handle);
    u32 start = 0;
    for (u32 i = 1; i < 600 && s->landing != 3; ++i) {
      frames(1);
      if (s->landing == 1 && start == 0) start = i;
      // Kind 0: the pair (4, 1) opens first, then (5, 2), then (6, 3).
      if (c.kind == 0 && s->landing == 1) {
        const MenuSignBonePose* p = s->bodies[0].pose;
        const u32 step = s->unfold_step;
        const u32 active[4][2] = {{0, 0}, {4, 1}, {5, 2}, {6, 3}};
        if (step >= 1 && step <= 3) {
          EXPECT_EQ(p[active[step][0]].op, 1) << step;
          EXPECT_FLOAT_EQ(p[active[step][0]].value, -p[active[step][1]].value) << step;
          if (step < 3) {
            EXPECT_FLOAT_EQ(p[active[step + 1][0]].value, kPi) << "still folded";
          }
          if (step > 1) {
            EXPECT_EQ(p[active[step - 1][0]].op, 0) << "open at rest";
          }
        }
      }
      // Kinds 1 and 2: flap 2 folded while flap 1 turns.
      if (c.kind == 1 && s->landing == 1 && s->unfold_step == 1) {
        EXPECT_FLOAT_EQ(s->bodies[0].pose[2].value, kPi);
        EXPECT_EQ(s->bodies[0].pose[1].op, 1);
      }
    }
    ASSERT_EQ(s->landing, 3) << c.kind;
    const u32 end = static_cast<u32>(std::lround(s->age * 60.0f));
    EXPECT_EQ(end - start + 1, c.frames) << "kind " << c.kind;
    if (c.kind == 3) {
      // Landed: the edges at their rest heights; the hinged pair.
      EXPECT_NEAR(s->opening, -0.8f, 1e-5f);
      EXPECT_NEAR(s->opening_velocity, 1.0f, 1e-5f);
    }
    if (c.kind == 1) {
      EXPECT_FLOAT_EQ(s->opening, 0.5f * 17.1825f);
    }
    ui_sign_release(s);
    frames(1);
  }
}

TEST_F(MenuSignTest, PanelTransformsByKind) {
  MenuSign s{};
  s.world = math_mat34_identity();
  s.open = 1.0f;
  struct Case {
    u32 kind;
    f32 half_w, half_h, x, y;
  };
  // Kind 0: W/2 - c.x wide, H/2 high, above the body by H/2 + c.y; kinds
  // 1-2 between the bodies (opening 3); kind 3 the pair at +-(c.x + W/2)
  // from the low edge + c.y to the top edge - c.y.
  const Case cases[] = {{0, 7.8f, 0.9875f, 0.0f, 1.2375f},
                        {1, 2.9f, 0.9875f, 0.0f, 0.9875f},
                        {3, 5.3f, 0.79f, 5.5f, 0.1f}};
  for (const Case& c : cases) {
    s.kind = &kMenuSignKindTable[c.kind];
    s.kind_index = static_cast<u8>(c.kind);
    s.opening = c.kind == 1 ? 3.0f : -0.8f;
    s.opening_velocity = 1.0f;
    s.fold = 0.0f;
    Mat34 out[2];
    ASSERT_EQ(ui_sign_panel_transforms(&s, out), c.kind == 3 ? 2u : 1u);
    EXPECT_NEAR(out[0].r[0].x, c.half_w, 1e-5f) << c.kind;
    EXPECT_NEAR(out[0].r[1].y, c.half_h, 1e-5f) << c.kind;
    EXPECT_NEAR(out[0].r[0].w, c.x, 1e-5f) << c.kind;
    EXPECT_NEAR(out[0].r[1].w, c.y, 1e-5f) << c.kind;
    if (c.kind == 3) {
      EXPECT_NEAR(out[1].r[0].w, -c.x, 1e-5f);
      // Turned by +fold and -fold about the vertical axis through x = 0.
      s.fold = 0.5f * kPi;
      ui_sign_panel_transforms(&s, out);
      EXPECT_NEAR(std::fabs(out[0].r[2].w), 5.5f, 1e-4f);
      EXPECT_NEAR(out[1].r[2].w, out[0].r[2].w, 1e-4f) << "both swing the same way";
    }
  }
}

TEST_F(MenuSignTest, LeavingLastsSixtyFramesAndTwoRunsRepeat) {
  auto run = [&](std::vector<Mat34>* transforms, u32* digest) {
    ui_sign_system_reset_for_tests();
    ui_sign_host_set(&host_.ops);
    ui_sign_system_init();
    ui_sign_system_link();
    MenuSignDesc a = desc(0, 2), b = desc(3, 3);
    ui_sign_show(&a, true);
    ui_sign_show(&b, false);
    for (u32 i = 0; i < 200; ++i) {
      if (i == 100) ui_sign_command(a.handle, 0);
      frames(1);
      if (ui_sign_lookup(a.handle) != nullptr) transforms->push_back(ui_sign_lookup(a.handle)->world);
      transforms->push_back(ui_sign_lookup(b.handle)->world);
    }
    MenuSign* s = ui_sign_lookup(b.handle);
    u32 h = 2166136261u;
    const LedPanel* p = panel(s);
    for (u32 i = 0; p != nullptr && i < u32{p->grid->columns} * p->grid->rows; ++i) {
      u32 words[8];
      std::memcpy(words, &p->cells[i], sizeof words);
      for (u32 w : words) h = (h ^ w) * 16777619u;
    }
    *digest = h;
    return a.handle;
  };
  std::vector<Mat34> first, second;
  u32 d1 = 0, d2 = 0;
  run(&first, &d1);
  const u32 handle = run(&second, &d2);
  ASSERT_EQ(first.size(), second.size());
  EXPECT_EQ(std::memcmp(first.data(), second.data(), first.size() * sizeof(Mat34)), 0);
  EXPECT_EQ(d1, d2);
  // The command came before update 151: the sign was updated in state 4
  // for 59 frames and released on the 60th.
  EXPECT_EQ(ui_sign_lookup(handle), nullptr);
  EXPECT_EQ(first.size(), 200u + 159u);
  EXPECT_EQ(g_menu_sign_counts.left, 1u);
}

// ---- Lines ----

TEST_F(MenuSignTest, TextKeepsEighteenAndArrowsGoToTheEdges) {
  SignFontFixture fonts;
  MenuSignDesc d = desc(0);
  ASSERT_EQ(ui_sign_show(&d, true), 1);
  ASSERT_NE(until_landed(d.handle), 0u);
  frames(30);
  MenuSign* s = ui_sign_lookup(d.handle);
  ui_sign_line_set_text(&s->lines[0], s, "ABCDEFGHIJKLMNOPQRS", true, true);
  EXPECT_EQ(std::string(s->lines[0].text), "ABCDEFGHIJKLMNOPQR") << "the 19th is cut";
  EXPECT_EQ(s->lines[0].arrows, 1);
  ui_sign_line_set_text(&s->lines[0], s, "PLAY", true, false);
  frames(1);
  const LedPanel* p = panel(s);
  ASSERT_NE(p, nullptr);
  // Bright cells (the glyphs' set bits) in a band of columns.
  const u32 cols = p->grid->columns;
  auto lit_in = [&](u32 c0, u32 c1) {
    u32 n = 0;
    for (u32 r = 0; r < p->grid->rows; ++r) {
      for (u32 c = c0; c < c1; ++c) n += (p->cells[r * cols + c].colour & 0xFFFFFFu) > 0x200800u ? 1 : 0;
    }
    return n;
  };
  EXPECT_GT(lit_in(30, 56), 0u);
  EXPECT_EQ(lit_in(0, 8), 0u);
  EXPECT_EQ(lit_in(cols - 8, cols), 0u);
  ui_sign_set_text(d.handle, "X", false);
  ui_sign_line_set_text(&s->lines[0], s, "PLAY", true, true);
  frames(1);
  EXPECT_GT(lit_in(0, 8), 0u) << "<";
  EXPECT_GT(lit_in(cols - 8, cols), 0u) << ">";
  EXPECT_EQ(std::string(s->lines[1].text), "X") << "line 1 set at once";
  EXPECT_EQ(s->lines[1].state, kSignLineRedraw) << "kind 0 has one panel: line 1 waits";
  // The counts name the last text drawn, a Latin-1 one as UTF-8.
  const u32 drawn = g_menu_sign_counts.texts_drawn;
  ui_sign_line_set_text(&s->lines[0], s, "D\xE9" "fis", true, false);
  frames(1);
  EXPECT_EQ(g_menu_sign_counts.texts_drawn, drawn + 1);
  char line[256];
  ui_sign_counts_format(line, sizeof line);
  EXPECT_NE(std::string(line).find("texts drawn " + std::to_string(drawn + 1) + " (last \"D\xC3\xA9" "fis\" \"PLAY\")"),
            std::string::npos)
      << line;
}

// Every kind's line shows its glyphs whole, one grid cell a glyph cell: a
// word's lit cells (lit as the LED pass tells them) are exactly the cells
// its 5 x 7 glyphs light, seven rows high, and nothing else of the grid is
// lit (the glyph's unlit cells are dark to the pass too).
TEST_F(MenuSignTest, EveryKindsLineShowsWholeGlyphsCellForCell) {
  SignFontFixture fonts;
  for (u32 kind = 0; kind < kMenuSignKinds; ++kind) {
    const char* word = kind == 2 ? "E" : "EXIT";
    u32 want = 0;
    for (const char* c = word; *c != 0; ++c) {
      for (u32 y = 0; y < 7; ++y) {
        for (u32 x = 0; x < 5; ++x) want += fontb::led_cell(static_cast<u8>(*c), x, y) ? 1 : 0;
      }
    }
    MenuSignDesc d = desc(kind);
    ASSERT_EQ(ui_sign_show(&d, true), 1) << kind;
    ASSERT_NE(until_landed(d.handle), 0u) << kind;
    frames(30);
    MenuSign* s = ui_sign_lookup(d.handle);
    ui_sign_line_set_text(&s->lines[0], s, word, true, false);
    frames(1);
    const LedPanel* p = panel(s);
    ASSERT_NE(p, nullptr) << kind;
    const u8 threshold = g_menu_signs.pools[s->kind_index][0].desc->threshold;
    u32 lit = 0;
    u32 top = p->grid->rows, bottom = 0;
    for (u32 r = 0; r < p->grid->rows; ++r) {
      for (u32 c = 0; c < p->grid->columns; ++c) {
        if (!led_colour_lit(p->cells[r * p->grid->columns + c].colour, threshold)) continue;
        ++lit;
        top = std::min(top, r);
        bottom = std::max(bottom, r);
      }
    }
    EXPECT_EQ(lit, want) << "kind " << kind << ": the cells \"" << word << "\" lights";
    EXPECT_EQ(bottom + 1 - top, 7u) << "kind " << kind << ": rows " << top << "-" << bottom;
    ui_sign_command(d.handle, 0);
    frames(70);
  }
}

TEST_F(MenuSignTest, KindZeroWipesRowByRowThenScrollsIn) {
  MenuSignDesc d = desc(0);
  ASSERT_EQ(ui_sign_show(&d, true), 1);
  ASSERT_NE(until_landed(d.handle), 0u);
  MenuSign* s = ui_sign_lookup(d.handle);
  // A full level bar lights rows 1-8.
  s->lines[0].content = kSignContentBar;
  s->lines[0].text[0] = 10;
  s->lines[0].state = kSignLineRedraw;
  frames(2);
  LedPanel* p = panel(s);
  ASSERT_NE(p, nullptr);
  const u32 lit = lit_count(p);
  ASSERT_GT(lit, 100u);
  const u32 wipes = g_menu_sign_counts.wipes;
  ui_sign_line_set_image(&s->lines[0], 1, false);
  EXPECT_EQ(s->lines[0].state, kSignLineWipe);
  // Row r of 10 darkens within 9 + 9 (r / 9) frames of the wipe's start.
  u32 dark_at[10] = {};
  for (u32 f = 1; f <= 25 && s->lines[0].state == kSignLineWipe; ++f) {
    frames(1);
    for (u32 r = 0; r < 10; ++r) {
      if (dark_at[r] == 0 && row_dark(p, r)) dark_at[r] = f;
    }
  }
  EXPECT_EQ(g_menu_sign_counts.wipes, wipes + 1);
  EXPECT_LE(dark_at[1], 11u);
  EXPECT_GE(dark_at[8], 2u);
  EXPECT_LE(dark_at[8], 19u);
  EXPECT_EQ(s->lines[0].state, kSignLineScroll);
  for (u32 f = 0; f < 120 && s->lines[0].state != kSignLineIdle; ++f) frames(1);
  EXPECT_EQ(s->lines[0].state, kSignLineIdle);
  EXPECT_EQ(s->lines[0].content, kSignContentImage);
}

TEST_F(MenuSignTest, OtherKindsRedrawAtOnceAndRedrawsNeverWipe) {
  SignFontFixture fonts;
  MenuSignDesc d1 = desc(1), d0 = desc(0);
  ASSERT_EQ(ui_sign_show(&d1, true), 1);
  ASSERT_EQ(ui_sign_show(&d0, true), 1);
  ASSERT_NE(until_landed(d1.handle), 0u);
  frames(80);
  MenuSign* s1 = ui_sign_lookup(d1.handle);
  MenuSign* s0 = ui_sign_lookup(d0.handle);
  ASSERT_EQ(s0->landing, 3);
  const u32 wipes = g_menu_sign_counts.wipes;
  ui_sign_set_text_id(0, 2, d1.handle, false, false);
  EXPECT_EQ(s1->lines[0].state, kSignLineWipe);
  frames(1);
  EXPECT_EQ(s1->lines[0].state, kSignLineIdle);
  EXPECT_EQ(std::string(s1->lines[0].text), "OPTIONS");
  EXPECT_GT(lit_count(panel(s1)), 20u);
  // A menu list asks for a redraw every frame: no wipe ever runs.
  for (u32 f = 0; f < 30; ++f) {
    ui_sign_set_dimmed(f % 2 == 0, s0);
    frames(1);
    EXPECT_NE(s0->lines[0].state, kSignLineWipe);
  }
  EXPECT_EQ(g_menu_sign_counts.wipes, wipes);
}

// ---- Kicks and leave patterns ----

TEST_F(MenuSignTest, KicksOncePerEdgeAndLeavePatterns) {
  MenuSignDesc d = desc(1);
  ASSERT_EQ(ui_sign_show(&d, true), 1);
  ASSERT_NE(until_landed(d.handle), 0u);
  EXPECT_EQ(g_menu_sign_counts.kicks[2], 1u) << "the landing kick";
  MenuSign* s = ui_sign_lookup(d.handle);
  for (u32 f = 0; f < 10; ++f) {
    s->focused = 1;
    frames(1);
  }
  EXPECT_EQ(g_menu_sign_counts.kicks[0], 1u);
  EXPECT_EQ(g_menu_sign_counts.kicks[1], 0u);
  frames(10);
  EXPECT_EQ(g_menu_sign_counts.kicks[1], 1u);
  // Leave patterns: kind 0 always 0; kinds 1-2 1 when chosen, else the
  // pool's index; kind 3 the pool's index.
  struct Case {
    u32 kind;
    u8 chosen;
    u8 pool;
    u32 pattern;
  };
  const Case cases[] = {{0, 1, 3, 0}, {0, 0, 3, 0}, {1, 1, 3, 1}, {2, 1, 4, 1},
                        {1, 0, 3, 3}, {2, 0, 2, 2}, {3, 1, 4, 4}, {3, 0, 2, 2}};
  for (const Case& c : cases) {
    MenuSign m{};
    m.kind_index = static_cast<u8>(c.kind);
    m.chosen = c.chosen;
    g_menu_signs.leave_pattern = c.pool;
    EXPECT_EQ(ui_sign_leave_pattern_of(&m), c.pattern) << c.kind << " " << int{c.chosen};
  }
  // A chosen kind-1 sign leaves by pattern 1, once per panel.
  g_menu_signs.leave_pattern = 3;
  ASSERT_EQ(ui_sign_mark_chosen(d.handle), s);
  ui_sign_command(d.handle, 0);
  frames(5);
  EXPECT_EQ(g_menu_sign_counts.leaves[1], 1u);
  EXPECT_EQ(g_menu_sign_counts.leaves[3], 0u);
}

TEST_F(MenuSignTest, LinkDropsLivePanelsAndMakesThemAnew) {
  MenuSignDesc d = desc(2);
  ASSERT_EQ(ui_sign_show(&d, true), 1);
  ASSERT_NE(until_landed(d.handle), 0u);
  MenuSign* s = ui_sign_lookup(d.handle);
  ASSERT_NE(panel(s), nullptr);
  ui_sign_system_link();
  EXPECT_EQ(s->lines[0].panel, 0u);
  frames(1);
  ASSERT_NE(panel(s), nullptr);
  EXPECT_NE(panel(s)->cells, nullptr);
  EXPECT_EQ(g_menu_sign_counts.pools_built, 10u) << "five pools per link";
}

// ---- Zap ----

TEST_F(MenuSignTest, ZapWaitsRunsDrawsAndStopsOnLeaving) {
  MenuSignDesc d = desc(0);
  ASSERT_EQ(ui_sign_show(&d, true), 1);
  MenuSign* s = ui_sign_lookup(d.handle);
  // Landing came through state 1: the first wait, counted from the frame
  // the sign reached its place, is 60-120 frames.
  u32 arrived = 0, start = 0;
  for (u32 f = 1; f <= 400 && start == 0; ++f) {
    frames(1);
    if (arrived == 0 && s->landing >= 1) arrived = f;
    if (s->zapping != 0) start = f;
  }
  ASSERT_NE(arrived, 0u);
  ASSERT_NE(start, 0u);
  EXPECT_GE(start - arrived + 1, 60u);
  EXPECT_LE(start - arrived + 1, 120u);
  EXPECT_GE(s->zap_wait, 84.0f);
  EXPECT_LE(s->zap_wait, 90.0f);
  EXPECT_GE(s->zap_strength, 1.0f);
  EXPECT_LE(s->zap_strength, 1.2f);
  // Mid-zap the draw leaves the sprite and the radial effect.
  frames(40);
  const MenuSignEffectRecord& r = g_menu_sign_effects;
  EXPECT_GT(r.sprites, 0u);
  EXPECT_EQ(r.sprite_colour, 0xFF9BFFFFu);
  EXPECT_EQ(r.sprite_list, 127u);
  EXPECT_NEAR(r.sprite_size, 0.4f * s->zap_strength * s->zap_bell, 1e-5f);
  EXPECT_NEAR(r.radial[0], 2.5f * s->zap_strength, 1e-5f);
  EXPECT_NEAR(r.radial[1], 4.0f * s->zap_strength, 1e-5f);
  // The renderer holds the radial request of the frame at the zap point.
  EXPECT_EQ(g_post.radial_request, 1);
  EXPECT_EQ(g_radial.params, &kMenuSignKindTable[0].zap->radial_style);
  EXPECT_EQ(g_radial.camera, -1);
  EXPECT_FLOAT_EQ(g_radial.strength_a, r.radial[0]);
  EXPECT_FLOAT_EQ(g_radial.strength_b, r.radial[1]);
  EXPECT_FLOAT_EQ(g_radial.strength_c, s->zap_bell);
  EXPECT_FLOAT_EQ(g_radial.position.x, r.radial_at.x);
  EXPECT_FLOAT_EQ(g_radial.position.y, r.radial_at.y);
  EXPECT_GT(r.body_packets, 0u);
  EXPECT_GT(r.edge_packets, 0u);
  EXPECT_GT(r.burst_packets, 0u);
  // The next zap waits 360-600 frames after this one ends.
  u32 end = 0, next = 0;
  for (u32 f = 1; f <= 800 && next == 0; ++f) {
    frames(1);
    if (end == 0 && s->zapping == 0) end = f;
    if (end != 0 && s->zapping != 0) next = f;
  }
  ASSERT_NE(next, 0u);
  EXPECT_GE(next - end, 360u);
  EXPECT_LE(next - end, 601u);
  // Leaving stops it at once.
  ui_sign_command(d.handle, 0);
  EXPECT_EQ(s->zapping, 0);
  frames(1);
  EXPECT_EQ(s->zapping, 0);
  EXPECT_EQ(g_menu_sign_counts.zaps, 2u);
}

// The zap's glow sprite reaches the signs' list: one sized sprite command a
// panel per frame while the zap runs, with the zap's colour, size and point
// and the texture bound under the zap record's key; none without that
// texture (counted), none between zaps.
class MenuSignZapSpriteTest : public MenuSignTest {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    saved_slots_ = std::make_unique<TextureSlotTable>(g_texture_slots);
    tex_slots_init(kFirstDynamicSlot);
    gfx_command_arena_init();
    set_ = &gfx_get_draw_lists()->set;
    set_->layer_count = kDrawListLayers;
    gfx_layer_bins_clear(set_);
    g_renderer.current_layers = set_;
    MenuSignTest::SetUp();
  }
  void TearDown() override {
    MenuSignTest::TearDown();
    gfx_layer_bins_clear(set_);
    gfx_command_arena_reset();
    g_command_arena = CommandArena{};
    g_renderer.current_layers = nullptr;
    g_texture_slots = *saved_slots_;
    mem_up_restore(&g_arena, mark_);
  }
  // One frame with the lists and the command arena begun anew; the sized
  // sprite commands the draw left on the signs' list.
  std::vector<const DrawCommand*> frame() {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(set_);
    frames(1);
    std::vector<const DrawCommand*> out;
    for (u32 at = set_->layers[kMenuSignZapLayer].bins[kItemTypeCommand].head; at != 0;) {
      const auto* c = reinterpret_cast<const DrawCommand*>(g_arena.base + at);
      if (c->callback == rend_sprite_draw) out.push_back(c);
      at = c->node.head.next;
    }
    return out;
  }
  // Frames until kind 0's zap runs (at most 400).
  bool until_zapping(MenuSign* s) {
    for (u32 f = 0; f < 400 && s->zapping == 0; ++f) frame();
    return s->zapping != 0;
  }
  u8* mark_ = nullptr;
  std::unique_ptr<TextureSlotTable> saved_slots_;
  DrawListSet* set_ = nullptr;
  TextureEntry glow_{};
};

TEST_F(MenuSignZapSpriteTest, ARunningZapDrawsItsGlowSpriteOnTheSignsList) {
  const u64 key = kMenuSignKindTable[0].zap->sprite_key;
  glow_.marker = 0xFFFF;
  glow_.slot = 0xFFFF;
  const u16 slot = tex_slot_alloc(&glow_, static_cast<u32>(key), static_cast<u32>(key >> 32));
  ASSERT_GE(slot, kFirstDynamicSlot);
  MenuSignDesc d = desc(0);
  ASSERT_EQ(ui_sign_show(&d, true), 1);
  MenuSign* s = ui_sign_lookup(d.handle);
  u32 drawn = 0;
  for (u32 f = 0; f < 400 && drawn < 30; ++f) {
    const std::vector<const DrawCommand*> sprites = frame();
    if (s->zapping == 0) {
      EXPECT_TRUE(sprites.empty()) << "no sprite before the zap, frame " << f;
      continue;
    }
    ASSERT_EQ(sprites.size(), 1u) << "kind 0's one panel, frame " << f;
    const DrawCommand& c = *sprites[0];
    const auto* r = static_cast<const SpriteRecord*>(c.user);
    const MenuSignEffectRecord& e = g_menu_sign_effects;
    EXPECT_EQ(c.node.head.order, 127u);
    EXPECT_EQ(c.a, kMenuSignZapSpriteA);
    EXPECT_EQ(c.b, kMenuSignZapSpriteB | slot) << "the glow sprite with the zap's texture";
    EXPECT_EQ(r->colour, 0xFF9BFFFFu);
    EXPECT_FLOAT_EQ(r->size, 0.4f * s->zap_strength * s->zap_bell) << f;
    EXPECT_FLOAT_EQ(r->x, e.sprite_at.x);
    EXPECT_FLOAT_EQ(r->y, e.sprite_at.y);
    EXPECT_FLOAT_EQ(r->z, e.sprite_at.z);
    ++drawn;
  }
  ASSERT_EQ(drawn, 30u) << "the zap ran";
  EXPECT_EQ(g_menu_sign_counts.zap_sprites, drawn);
  EXPECT_EQ(g_menu_sign_effects.sprites_unbound, 0u);
  EXPECT_EQ(g_menu_sign_effects.sprites_refused, 0u);
  // Leaving stops the zap and its sprite.
  ui_sign_command(d.handle, 0);
  EXPECT_TRUE(frame().empty());
  char line[200];
  ui_sign_counts_format(line, sizeof line);
  EXPECT_NE(std::string(line).find("zaps 1 (sprites drawn " + std::to_string(drawn) + ")"), std::string::npos)
      << line;
  tex_slot_clear(slot);
}

TEST_F(MenuSignZapSpriteTest, WithoutItsTextureTheZapDrawsNoSpriteAndCountsIt) {
  MenuSignDesc d = desc(0);
  ASSERT_EQ(ui_sign_show(&d, true), 1);
  MenuSign* s = ui_sign_lookup(d.handle);
  ASSERT_TRUE(until_zapping(s));
  EXPECT_TRUE(frame().empty());
  EXPECT_EQ(g_menu_sign_counts.zap_sprites, 0u);
  EXPECT_GT(g_menu_sign_effects.sprites_unbound, 0u);
  EXPECT_EQ(g_menu_sign_effects.sprites_unbound, g_menu_sign_effects.sprites);
}

// ---- Posed bodies ----

// The draw records of the posed draws, by mesh.
struct SignPoseRecords {
  static std::vector<ModelDrawRecord>& all() {
    static std::vector<ModelDrawRecord> r;
    return r;
  }
  static BatchKind* find(u32) {
    alignas(16) static u8 kind[64];
    return reinterpret_cast<BatchKind*>(kind);
  }
  static void draw(BatchKind*, void*, ModelDrawRecord* first, u32 count, u32, u32) {
    for (u32 i = 0; i < count; ++i) all().push_back(first[i]);
  }
};
const ModelKindOps kSignPoseKindOps = {SignPoseRecords::find, nullptr, nullptr, SignPoseRecords::draw};

Mat34 sign_pose_test_offset(const Mat34& m, f32 x, f32 y, f32 z, f32 turn_z) {
  Mat34 local = math_mat34_identity();
  local.r[0] = Vec4{std::cos(turn_z), -std::sin(turn_z), 0.0f, x};
  local.r[1] = Vec4{std::sin(turn_z), std::cos(turn_z), 0.0f, y};
  local.r[2] = Vec4{0.0f, 0.0f, 1.0f, z};
  return math_mat34_mul(m, local);
}

void sign_pose_test_expect_near(const Mat34& a, const Mat34& b, const char* what) {
  for (u32 r = 0; r < 3; ++r) {
    for (u32 c = 0; c < 4; ++c) EXPECT_NEAR((&a.r[r].x)[c], (&b.r[r].x)[c], 2e-4f) << what << " row " << r << " col " << c;
  }
}

// Kind 0's model as the content lays it out: seven nodes (the attachment
// at the origin, the flaps 2.4 apart on both sides under it), a mesh at
// each node, and a skeleton of one root bone per node with the node's
// offset, loaded and checked.
class MenuSignPoseTest : public MenuSignTest {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    saved_ops_ = g_model_kind_ops;
    g_model_kind_ops = &kSignPoseKindOps;
    rend_blend_layers_install(anim_blend_layers);
    SignPoseRecords::all().clear();
    MenuSignTest::SetUp();
    modeltest::Desc d;
    d.parents = {0, 1, 1, 1, 1, 1, 1};
    d.first = 0;
    d.end = 7;
    adbw::SkeletonDesc sk;
    sk.name = "sign test";
    for (u32 i = 0; i < 7; ++i) {
      d.poses.push_back(modeltest::translation(kX[i], 0, 0));
      d.meshes.push_back(ModelMesh{static_cast<u16>(i + 1), 0, 0, -1, i});
      adbw::SkeletonBone b;
      b.name_hash = i + 1;
      b.before[3] = kX[i];
      sk.bones.push_back(b);
    }
    d.groups = {{0, 0}};
    d.layer_count = 0;
    ModelAsset* model = modeltest::build(d);
    const std::vector<uint8_t> bytes = adbw::skeleton(sk);
    auto* at = static_cast<u8*>(mem_up_take(&g_arena, bytes.size(), 16));
    std::memcpy(at, bytes.data(), bytes.size());
    RecordRef r;
    r.data = at;
    r.span = arena_span_of(at, bytes.size());
    r.bytes = static_cast<u32>(bytes.size());
    ASSERT_TRUE(dtype_relocate_record(16, r));
    ASSERT_EQ(anim_skeleton_accept(at, bytes.size()), PoseRefusal::kNone);
    model->layers = ArenaRef<u8>::of(at);
    host_.posed[0] = model;
    ui_sign_system_link();
    ASSERT_NE(g_menu_signs.models[0].skeleton, nullptr);
  }
  void TearDown() override {
    MenuSignTest::TearDown();
    rend_blend_layers_install(nullptr);
    g_model_kind_ops = saved_ops_;
    mem_up_restore(&g_arena, mark_);
  }
  // The record of the mesh at node `node` from the last draw.
  const ModelDrawRecord* mesh_at(u32 node) const {
    const ModelDrawRecord* found = nullptr;
    for (const ModelDrawRecord& r : SignPoseRecords::all()) {
      if (r.mesh_word == node) found = &r;
    }
    return found;
  }
  static constexpr f32 kX[7] = {0.0f, 2.4f, 4.8f, 7.2f, -2.4f, -4.8f, -7.2f};
  u8* mark_ = nullptr;
  const ModelKindOps* saved_ops_ = nullptr;
};

// The flaps' turns reach the drawn meshes: while the first pair unfolds its
// flaps stand at +value and -value, the pairs after it folded (pi), the
// attachment's mesh where the body stands; once landed every flap is open.
TEST_F(MenuSignPoseTest, TheUnfoldingFlapsReachThePosedDraw) {
  MenuSignDesc d = desc(0);
  ASSERT_EQ(ui_sign_show(&d, true), 1);
  MenuSign* s = ui_sign_lookup(d.handle);
  ASSERT_NE(s, nullptr);
  for (u32 i = 0; i < 600 && !(s->landing == 1 && s->unfold_step == 1 && s->unfold_value < 2.0f); ++i) frames(1);
  ASSERT_EQ(s->landing, 1);
  ASSERT_EQ(s->unfold_step, 1u);
  SignPoseRecords::all().clear();
  const u32 posed = g_menu_sign_counts.bodies_posed;
  ui_sign_system_draw();
  EXPECT_EQ(g_menu_sign_counts.bodies_posed, posed + 1);
  ASSERT_EQ(SignPoseRecords::all().size(), 7u);
  const Mat34& body = s->bodies[0].transform;
  const f32 v = s->unfold_value;
  ASSERT_GT(v, 0.1f);
  // Pairs (4, 1) unfolding, (5, 2) and (6, 3) still folded.
  const f32 turns[7] = {0.0f, -v, kSignPoseFolded, kSignPoseFolded, v, kSignPoseFolded, kSignPoseFolded};
  const char* what[7] = {"attachment", "r1", "r2", "r3", "l1", "l2", "l3"};
  for (u32 i = 0; i < 7; ++i) {
    const ModelDrawRecord* r = mesh_at(i);
    ASSERT_NE(r, nullptr) << what[i];
    sign_pose_test_expect_near(r->world, sign_pose_test_offset(body, kX[i], 0, 0, turns[i]), what[i]);
  }
  // Landed: every flap open, drawn at its rest.
  for (u32 i = 0; i < 600 && s->landing != 3; ++i) frames(1);
  ASSERT_EQ(s->landing, 3);
  SignPoseRecords::all().clear();
  ui_sign_system_draw();
  for (u32 i = 0; i < 7; ++i) {
    const ModelDrawRecord* r = mesh_at(i);
    ASSERT_NE(r, nullptr) << what[i];
    sign_pose_test_expect_near(r->world, sign_pose_test_offset(s->bodies[0].transform, kX[i], 0, 0, 0.0f), what[i]);
  }
}

// A model without a checked skeleton is not drawn posed (counted).
TEST_F(MenuSignTest, ABodyWithoutASkeletonIsCountedNotDrawn) {
  MenuSignDesc d = desc(0);
  ASSERT_EQ(ui_sign_show(&d, true), 1);
  frames(3);
  EXPECT_EQ(g_menu_sign_counts.bodies_posed, 0u);
  EXPECT_EQ(g_menu_sign_counts.bodies_unposed, 3u);
}

// ---- Content ----

// Every texture slot the signs' LED draws name (each enabled style entry's
// halo slot, the orbs' reflection map) is a built-in name the LED maps'
// content binds to a texture entry of its own, so no sign draw falls back
// to the white texture.
TEST(MenuSignContent, EverySlotTheSignsNameIsFilledByTheLedMaps) {
  const ledmaps::Output out = ledmaps::maps_output();
  const std::string& d = out.description;
  const auto name_key = [](const std::string& name) {
    const std::string folder = name.substr(0, name.rfind('/'));
    return u64{core_name_hash_cstr(folder.c_str()) & 0x7FFFFFFFu} << 32 | core_name_hash_cstr(name.c_str());
  };
  // The names the content binds, each with its entry item present.
  std::vector<u64> filled;
  for (size_t at = d.find("\nitem tex:"); at != std::string::npos; at = d.find("\nitem tex:", at + 1)) {
    const size_t start = at + 10;
    const size_t space = d.find(' ', start);
    const size_t entry = d.find("u64:", space);
    ASSERT_NE(entry, std::string::npos);
    const std::string key = d.substr(entry + 4, d.find('\n', entry) - entry - 4);
    EXPECT_NE(d.find("\nitem " + key + " "), std::string::npos) << d.substr(start, space - start) << ": no entry";
    filled.push_back(name_key(d.substr(start, space - start)));
  }
  const auto slot_filled = [&](u32 slot) {
    if (slot < kFirstVariantGroup || slot >= kFirstVariantGroup + kBuiltinNamesB) return false;
    for (u64 k : filled) {
      if (k == kTexNamesB[slot - kFirstVariantGroup]) return true;
    }
    return false;
  };
  u32 named = 0;
  for (u32 k = 0; k < kMenuSignKinds; ++k) {
    for (u32 p = 0; p < kMenuSignKindTable[k].panel_count; ++p) {
      const LedPanelDesc* desc = kMenuSignKindTable[k].panels[p];
      ASSERT_NE(desc, nullptr) << "kind " << k << " panel " << p;
      for (u32 m = 0; m < 4; ++m) {
        const LedStyleMode& e = desc->style->modes[m];
        if (e.enabled == 0) continue;
        const u32 slot = static_cast<u32>(e.key >> 32) & kLedTextureSlotMask;
        EXPECT_TRUE(slot_filled(slot)) << "kind " << k << " panel " << p << " mode " << m << ": slot " << slot;
        ++named;
      }
      ASSERT_NE(desc->reflection, nullptr);
      ASSERT_NE(desc->reflection->orbs, nullptr);
      const u32 orb_slot = desc->reflection->orbs->texture_slot & 0xFFFFu;
      EXPECT_TRUE(slot_filled(orb_slot)) << "kind " << k << " panel " << p << ": orb slot " << orb_slot;
    }
  }
  EXPECT_EQ(named, 3u + 2u * 4u) << "kind 0's three entries, two for each other panel";
  // The zap's glow is named under the zap record's own key.
  char zap[40];
  std::snprintf(zap, sizeof zap, "\nitem 0x%016llX u64:",
                static_cast<unsigned long long>(kMenuSignKindTable[0].zap->sprite_key));
  EXPECT_NE(d.find(zap), std::string::npos) << "the zap sprite's texture name";
}

}  // namespace
