// The panels' pictures end to end: an archive whose level database holds
// picture records (images made by the image writer), linked as the level;
// the picture widget starts a group over the engine's image streamer, the
// picture streams from the record's bytes into the slot bound under its
// key, draws its quad in a renderer frame, and the slot goes back to the
// level's entry when the group is let go.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <vector>

#include "engine/assets/dtype.h"
#include "engine/assets/level.h"
#include "engine/gfx/slots.h"
#include "engine/render/item_types.h"
#include "engine/gfx/tex_stream.h"
#include "engine/text/canvas.h"
#include "engine/ui/image_draw.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/text/text_style.h"
#include "game/screens/hud_panels.h"
#include "game/screens/hud_viewer.h"
#include "platform/image/harness.h"
#include "tests/engine/assets/adb_fixture.h"
#include "tests/engine/render/render_fixture.h"
#include "tools/database/adb_writer.h"
#include "tools/image/image_writer.h"

namespace {

using plat::harness::GfxCall;

constexpr u64 kPictureKeys[3] = {0x5049000001ull, 0x5049000002ull, 0x5049000003ull};
constexpr u16 kWide[2] = {16, 8};
constexpr u16 kSquare[2] = {8, 8};
constexpr u32 kFirstSlot = 650;

std::vector<u8> png(u16 width, u16 height, u32 seed) {
  const std::vector<u8> pixels = imgw::pattern(width, height, imgw::Pixels::Bgr, seed);
  return imgw::write_png(width, height, imgw::Pixels::Bgr, pixels.data());
}

class HudPictureStream : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer();
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    ui_draw_install();
    // The level link's start state.
    g_app_phase = kAppPhaseMounting;
    g_level_stream_flags = 0;
    g_app_ops = nullptr;
    g_wad = WadArchive{};
    g_level_scope = AssetScope{};
    g_asset_stream = AssetStreamState{};
    asset_handler_registrations_clear();
    asset_handler_stack_clear();
    asset_handler_register(&zvtest::kRecordingRegistration);
    zvtest::Recorder::log().clear();
    zvtest::script() = zvtest::HookScript{};
    dtype_registry_build();
    plat::harness::image_reset();
    GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
    ASSERT_EQ(GdiplusStartup(&token_, &in, nullptr), Ok);
    ASSERT_GE(tex_find_bmp_encoder(&g_tex_bmp_encoder), 0);
    tex_stream_start();
    g_hud_picture_ops = &kHudStreamerPictureOps;
    quads_ = g_hud_panel_counts.picture_quads;
  }
  void TearDown() override {
    g_hud_picture_ops = nullptr;
    for (u16 slot : slots_) {
      if (slot != 0) tex_slot_clear(slot);
    }
    for (u8 g = 0; g < kTexStreamGroupCapacity; ++g) {
      if (g_tex_stream.groups[g].prev != nullptr) tex_stream_group_release(g);
    }
    tex_stream_teardown();
    GdiplusShutdown(token_);
    g_wad = WadArchive{};
    g_level_scope = AssetScope{};
    g_asset_stream = AssetStreamState{};
    asset_handler_registrations_clear();
    asset_handler_stack_clear();
    text_image_ops_set(UiImageOps{});
    RendererTest::TearDown();
  }

  // The test archive: two generated pictures (16 x 8 and 8 x 8) and a
  // record whose bytes are no image, each under the picture key of its
  // slot; the slots are bound under the pictures' name keys as the
  // level's texture names are. With `under_names` the records sit under
  // the name keys instead (no picture key finds them).
  void link_pictures(bool under_names = false) {
    wadw::ArchiveWriter w;
    adbw::Content c(&w);
    const u32 file = c.data_file("level.bin");
    std::vector<u8> junk(64, 0x5A);
    std::vector<u64> keys;
    for (u32 i = 0; i < 3; ++i) {
      keys.push_back(under_names ? kPictureKeys[i] : hud_picture_record_key(static_cast<u16>(kFirstSlot + i)));
    }
    c.add_records(zvtest::kHashUnknown, file, keys,
                  {adbw::picture_record(kWide[0], kWide[1], png(kWide[0], kWide[1], 1)),
                   adbw::picture_record(kSquare[0], kSquare[1], png(kSquare[0], kSquare[1], 2)),
                   adbw::picture_record(8, 8, junk)});
    ASSERT_TRUE(c.finish()) << c.error();
    zvtest::Bytes image;
    ASSERT_TRUE(w.build(&image)) << w.error();
    ASSERT_TRUE(zvtest::mount_image(image));
    asset_link_level();
    ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);
    for (u32 i = 0; i < 3; ++i) {
      level_entries_[i] = TextureEntry{0xFFFF, kNoSlot, ArenaRef<TextureHead>{0},
                                       SamplerWord{kDefaultSamplerWord, 0, 4, 4, 1, 21}};
      slots_[i] = static_cast<u16>(kFirstSlot + i);
      tex_slot_bind(slots_[i], &level_entries_[i], static_cast<u32>(kPictureKeys[i]),
                    static_cast<u32>(kPictureKeys[i] >> 32));
      ASSERT_EQ(slot_of_key(kPictureKeys[i]), slots_[i]);
    }
  }
  static i32 slot_of_key(u64 key) { return tex_slot_find(static_cast<u32>(key), static_cast<u32>(key >> 32)); }

  static HudPictureWidget widget(const HudPictureTable* table) {
    HudPictureWidget w{};
    w.group = HudPictureGroup{255, 0, nullptr, 0};
    w.picture = HudPictureState{kHudPictureCountdown, 0, 1.0f};
    w.table = table;
    return w;
  }

  // Lets the widget's group go: frames of the streamer with the widget
  // invisible until the group is freed (bounded).
  static void let_go(HudPictureWidget* w, const u16* ids) {
    for (int i = 0; i < 16 && w->group.group != 255; ++i) {
      tex_stream_frame();
      hud_picture_widget(w, ids, 0.0f, 0);
    }
  }

  ULONG_PTR token_ = 0;
  TextureEntry level_entries_[3]{};
  u16 slots_[3]{};
  u32 quads_ = 0;
};

TEST_F(HudPictureStream, APictureStreamsIntoItsKeysSlotDrawsItsQuadAndGivesTheSlotBack) {
  link_pictures();
  const HudPictureTable table{kPictureKeys, 2, 16u * 8u * 4u};
  HudPictureWidget w = widget(&table);
  const u16 ids[2] = {1, 2};
  u8* const down = mem_scratch_mark(&g_arena);

  // The start: the group streams the pictures' slots; the level's entries
  // leave them, and the picture is asked for at once.
  hud_picture_widget(&w, ids, 1.0f, 0);
  ASSERT_NE(w.group.group, 255);
  EXPECT_EQ(hud_picture_slot(w.group, 1), slots_[0]);
  EXPECT_EQ(hud_picture_slot(w.group, 2), slots_[1]);
  EXPECT_EQ(hud_picture_slot(w.group, 3), -1) << "not in the group";
  EXPECT_EQ(tex_slot_entry(slots_[0]), nullptr);
  EXPECT_EQ(w.picture.picture, 0) << "decoding";
  const u16 slot = slots_[0];
  ASSERT_TRUE(tex_stream_wait_items(1, w.group.group, &slot)) << "the record's image decodes";

  // Ready: in a frame the slot holds the streamed texture, bound under the
  // key, of the record's size; the fitted call names the slot, keeps the
  // picture's 2 : 1 shape, and its callback draws the quad.
  u32 width = 0, height = 0;
  i32 found = -1;
  bool streamed_entry = false;
  HudPictureCall call{};
  u32 call_b = 0;
  u32 draws = 0;
  frame([&] {
    tex_stream_frame();
    hud_picture_widget(&w, ids, 1.0f, 0);
    found = slot_of_key(kPictureKeys[0]);
    text_texture_size(slot, &width, &height);
    streamed_entry = tex_slot_entry(slot) != nullptr && tex_slot_entry(slot) != &level_entries_[0];
    hud_picture_fitted(UiRect{100, 100, 300, 300, 0, 0}, rend_layer(20), 9, hud_picture_slot(w.group, 1),
                       w.picture.fade);
    for (u32 at = rend_layer(20)->bins[kItemTypeCompact].head; at != 0; at = gfx_node_at(at)->next) {
      const auto* c = reinterpret_cast<const CompactCommand*>(reinterpret_cast<const u8*>(gfx_node_at(at)) -
                                                                offsetof(CompactCommand, head));
      if (c->callback != hud_image_draw_callback) continue;
      call = *static_cast<const HudPictureCall*>(c->user);
      call_b = c->b;
      // Run here, outside the pass and without a shader family, the
      // stand-in refuses the draw itself; the callback's quad is what is
      // checked.
      plat::harness::expect_violation("gfx.draw.no_shaders");
      plat::harness::expect_violation("gfx.draw.outside_scene");
      const size_t before = plat::harness::gfx_calls().size();
      c->callback(nullptr, nullptr, c->a, c->b, c->user);
      const auto all = plat::harness::gfx_calls();
      for (size_t i = before; i < all.size(); ++i) draws += all[i].call == GfxCall::DrawPrimitive ? 1 : 0;
    }
  });
  EXPECT_EQ(w.picture.picture, 1);
  EXPECT_NEAR(w.picture.fade, 1.0f / 31.0f, 1e-6f) << "the fade-in's first step";
  EXPECT_EQ(found, slot);
  EXPECT_TRUE(streamed_entry) << "the streamer's entry, not the level's";
  EXPECT_EQ(width, kWide[0]);
  EXPECT_EQ(height, kWide[1]);
  EXPECT_EQ(call_b & 0x7FFu, slot);
  ASSERT_NE(call.h, 0.0f);
  EXPECT_NEAR(std::fabs(call.w * 1280.0f / (call.h * 720.0f)), 2.0f, 1e-4f) << "fitted to the picture's shape";
  EXPECT_EQ(call.colour >> 24, static_cast<u32>(w.picture.fade * 255.9f));
  EXPECT_EQ(g_hud_panel_counts.picture_quads, quads_ + 1);
  EXPECT_EQ(draws, 1u);

  // Let go: the group freed, the cursor back, the level's entry bound
  // under its key again.
  let_go(&w, ids);
  EXPECT_EQ(w.group.group, 255);
  EXPECT_EQ(mem_scratch_mark(&g_arena), down);
  EXPECT_EQ(slot_of_key(kPictureKeys[0]), slots_[0]);
  EXPECT_EQ(tex_slot_entry(slots_[0]), &level_entries_[0]);
  EXPECT_EQ(tex_slot_entry(slots_[1]), &level_entries_[1]);
}

// A picture record stored under its texture name key (where the level's
// texture-name entry lives) is not the slot's picture: the group is
// refused and the level's entries keep their slots.
TEST_F(HudPictureStream, ARecordUnderTheNameKeyIsNotTheSlotsPicture) {
  link_pictures(true);
  const HudPictureTable table{kPictureKeys, 2, 16u * 8u * 4u};
  HudPictureWidget w = widget(&table);
  const u16 ids[2] = {1, 2};
  u8* const down = mem_scratch_mark(&g_arena);
  const u32 refused = g_hud_picture_counts.refused;
  hud_picture_widget(&w, ids, 1.0f, 0);
  EXPECT_EQ(w.group.group, 255);
  EXPECT_EQ(g_hud_picture_counts.refused, refused + 1);
  EXPECT_EQ(mem_scratch_mark(&g_arena), down);
  EXPECT_EQ(tex_slot_entry(slots_[0]), &level_entries_[0]);
}

// A record whose bytes are no image: the item fails, the picture never
// shows, and the group is still let go with the slot given back.
TEST_F(HudPictureStream, AnUndecodablePictureNeverShowsAndItsGroupIsLetGo) {
  link_pictures();
  const HudPictureTable table{kPictureKeys, 3, 8u * 8u * 4u};
  HudPictureWidget w = widget(&table);
  const u16 ids[2] = {3, 2};
  hud_picture_widget(&w, ids, 1.0f, 0);
  ASSERT_NE(w.group.group, 255);
  const u16 slot = slots_[2];
  EXPECT_FALSE(tex_stream_wait_items(1, w.group.group, &slot));
  for (int i = 0; i < 4; ++i) {
    tex_stream_frame();
    hud_picture_widget(&w, ids, 1.0f, 0);
  }
  EXPECT_EQ(w.picture.picture, 0);
  EXPECT_EQ(w.picture.countdown, kHudPictureCountdown);
  let_go(&w, ids);
  EXPECT_EQ(w.group.group, 255);
  EXPECT_EQ(tex_slot_entry(slots_[2]), &level_entries_[2]);
  EXPECT_EQ(slot_of_key(kPictureKeys[2]), slots_[2]);
}

}  // namespace

namespace {

// The loading show drawn into its layer (18): on its first frames the
// effect quad of picture 0 (item 1022) alone; at 1.3 s also the additive
// fade-in of picture 1 (item 1023); each one geometry record of four
// vertices from order 127 with the state and texture words; a picture
// whose slot holds no texture draws nothing.
TEST_F(HudPictureStream, TheLoadingShowQueuesItsPictureAndEffectQuads) {
  TextureEntry pictures[2] = {
      TextureEntry{0xFFFF, kNoSlot, ArenaRef<TextureHead>{0}, SamplerWord{kDefaultSamplerWord, 0, 640, 360, 1, 21}},
      TextureEntry{0xFFFF, kNoSlot, ArenaRef<TextureHead>{0}, SamplerWord{kDefaultSamplerWord, 0, 1280, 720, 1, 21}}};
  tex_slot_bind(0x3FE, &pictures[0], 0, 0);
  tex_slot_bind(0x3FF, &pictures[1], 0, 0);
  // The entries carry a size but no device texture: the frame's pass
  // draws the records with an empty sampler, which the stand-in flags.
  plat::harness::expect_violation("gfx.draw.sampler_empty");
  g_hud_picture_ops = nullptr;
  hud_viewer_reset();
  u8 order[kShowMaxEntries * kShowEntryBytes] = {};
  u8 starts[kShowMaxEntries] = {};
  const u32 n = hud_viewer_show_order(order, starts);
  g_hud_viewer_request = ViewRequest{&kLoadingShowSet, kViewerShow, static_cast<u8>(n), 0, 0, 0,
                                     &kLoadingShowTimeline, order, starts};
  struct Record {
    u32 a, b;
    u16 vertices;
    u8 order;
  };
  const auto drawn = [&] {
    std::vector<Record> out;
    frame([&] {
      hud_viewer_draw();
      for (u32 at = rend_layer(18)->bins[kItemTypeShort].head; at != 0; at = gfx_node_at(at)->next) {
        const auto* r = reinterpret_cast<const ShortRenderItem*>(gfx_node_at(at));
        out.push_back(Record{r->a, r->b, r->vertex_count, r->head.order});
      }
    });
    return out;
  };
  hud_viewer_show_update_step();
  std::vector<Record> r = drawn();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].a, 0x1A404016u) << "the effect quad";
  EXPECT_EQ(r[0].b, 0x3FEu | 0x04A02800u);
  EXPECT_EQ(r[0].vertices, 4);
  EXPECT_EQ(r[0].order, 127);
  while (g_hud_viewer.show.time < 1.3f - 1e-4f) hud_viewer_show_update_step();
  r = drawn();
  ASSERT_EQ(r.size(), 2u);
  const Record& fade = r[0].b == (0x3FFu | 0x04982800u) ? r[0] : r[1];
  EXPECT_EQ(fade.b, 0x3FFu | 0x04982800u) << "the plain picture";
  EXPECT_EQ(fade.a, 0x00200186u) << "additive, no dissolve";
  EXPECT_EQ(fade.order, 128);
  // No texture in the slot: skipped.
  const u32 skipped = g_hud_viewer_draw_counts.skipped;
  tex_slot_clear(0x3FF);
  r = drawn();
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(g_hud_viewer_draw_counts.skipped, skipped + 1);
  tex_slot_clear(0x3FE);
  hud_viewer_reset();
}

}  // namespace
