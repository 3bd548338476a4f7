// The picture viewer's pictures over the engine's image streamer: an
// archive whose level database holds viewer picture records (images made
// by the image writer) keyed by their items; the gallery and the loading
// show stream them into the slots of their items, each decoded on the
// streamer's worker, and draw them from there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <cstring>
#include <vector>

#include "engine/assets/dtype.h"
#include "engine/assets/level.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/tex_stream.h"
#include "engine/render/item_types.h"
#include "engine/text/canvas.h"
#include "engine/ui/image_draw.h"
#include "engine/ui/ui_element_draw.h"
#include "engine/text/text_style.h"
#include "game/screens/hud_panel_widgets.h"
#include "game/screens/hud_panels.h"
#include "game/progress/save_image.h"
#include "game/screens/hud_viewer.h"
#include "game/screens/screen_services.h"
#include "engine/render/render.h"
#include "platform/common/script.h"
#include "platform/image/harness.h"
#include "tests/engine/gfx/shader_programs.h"
#include "tests/engine/assets/adb_fixture.h"
#include "tests/engine/render/render_fixture.h"
#include "tools/database/adb_writer.h"
#include "tools/image/image_writer.h"

namespace {

std::vector<u8> viewer_png(u16 width, u16 height, u32 seed) {
  const std::vector<u8> pixels = imgw::pattern(width, height, imgw::Pixels::Bgr, seed);
  return imgw::write_png(width, height, imgw::Pixels::Bgr, pixels.data());
}

class HudViewerStream : public rendertest::RendererTest {
 protected:
  void SetUp() override {
    RendererTest::SetUp();
    start_renderer();
    ui_canvas_setup(720, 0, 1280, 0, 16.0f / 9.0f);
    ui_draw_install();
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
    g_hud_viewer_picture_ops = &kHudViewerStreamOps;
    hud_viewer_reset();
  }
  void TearDown() override {
    hud_viewer_close();
    g_hud_viewer_picture_ops = nullptr;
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
  // Items 1024-1027 and the loading show's two decode (16 x 9, 8 x 8),
  // item 1028's bytes are no image, item 1029 has no record.
  void link_viewer_pictures(bool loading_fails = false) {
    wadw::ArchiveWriter w;
    adbw::Content c(&w);
    const u32 file = c.data_file("level.bin");
    std::vector<u64> keys;
    std::vector<zvtest::Bytes> records;
    for (u16 item : {u16{1024}, u16{1025}, u16{1026}, u16{1027}, kLoadingPictureFirst,
                     static_cast<u16>(kLoadingPictureFirst + 1)}) {
      keys.push_back(hud_viewer_picture_key(item));
      if (loading_fails && item == kLoadingPictureFirst) {
        records.push_back(adbw::picture_record(8, 8, std::vector<u8>(64, 0x5A)));
        continue;
      }
      records.push_back(item == 1025 ? adbw::picture_record(8, 8, viewer_png(8, 8, item)) : adbw::picture_record(16, 9, viewer_png(16, 9, item)));
    }
    keys.push_back(hud_viewer_picture_key(1028));
    records.push_back(adbw::picture_record(8, 8, std::vector<u8>(64, 0x5A)));
    c.add_records(zvtest::kHashUnknown, file, keys, records);
    ASSERT_TRUE(c.finish()) << c.error();
    zvtest::Bytes image;
    ASSERT_TRUE(w.build(&image)) << w.error();
    ASSERT_TRUE(zvtest::mount_image(image));
    asset_link_level();
    ASSERT_EQ(g_link_report.outcome, LinkOutcome::Linked);
  }
  // The texture words of the records the frame's viewer draw queued.
  static std::vector<u32> drawn(u8 layer) {
    std::vector<u32> out;
    for (u32 at = rend_layer(layer)->bins[kItemTypeShort].head; at != 0; at = gfx_node_at(at)->next) {
      out.push_back(reinterpret_cast<const ShortRenderItem*>(gfx_node_at(at))->b);
    }
    return out;
  }
  static std::string permutation(u64 key) {
    char name[40];
    std::snprintf(name, sizeof name, "ProShade:%016llX", static_cast<unsigned long long>(key));
    return name;
  }
  // The pixel shader's declared float registers, one by one.
  static std::vector<u32> ps_registers(const plat::harness::GfxSnapshot& shot) {
    std::vector<u32> out;
    for (const auto& c : shot.constants) {
      for (u32 r = 0; r < c.count && !c.vertex; ++r) out.push_back(c.first + r);
    }
    std::sort(out.begin(), out.end());
    return out;
  }
  static bool wait_for(u16 item) {
    const i32 g = hud_viewer_group_index();
    return g >= 0 && tex_stream_wait_items(1, static_cast<u8>(g), &item);
  }
  ULONG_PTR token_ = 0;
};

// The gallery streams the pictures around the current one into the slots
// of their items and draws each loaded slide from its slot through the
// plain picture's program; an undecodable picture turns
// ready but draws nothing; one without a record is left out of the group;
// closing lets the group go and the level's entry returns to its slot.
TEST_F(HudViewerStream, TheGalleryStreamsItsPicturesIntoTheirItemsSlotsAndDrawsThem) {
  link_viewer_pictures();
  // The viewer's second texture (slot 211) is the level's, which this
  // archive does not bind: the pass's draws find sampler 2 empty.
  plat::harness::expect_violation("gfx.draw.sampler_empty");
  TextureEntry level_entry{0xFFFF, kNoSlot, ArenaRef<TextureHead>{0}, SamplerWord{kDefaultSamplerWord, 0, 4, 4, 1, 21}};
  tex_slot_bind(1024, &level_entry, 0, 0);
  const HudViewerStreamCounts before = g_hud_viewer_stream_counts;
  PictureEntry entries[6];
  for (u16 i = 0; i < 6; ++i) entries[i] = PictureEntry{static_cast<u16>(1024 + i), 0, 0};
  const PictureSet set{0, 0, 6, 20, 0, 0, 0, 8294400, entries};  // not magnified
  g_hud_viewer_request = ViewRequest{&set, kViewerGallery, 1, 1, 1, 0, nullptr, nullptr, nullptr};
  hud_viewer_gallery_step(HudViewerInput{});
  ASSERT_GE(hud_viewer_group_index(), 0);
  EXPECT_EQ(g_hud_viewer_stream_counts.groups_started, before.groups_started + 1);
  EXPECT_EQ(g_hud_viewer_stream_counts.missing, before.missing + 1) << "item 1029";
  EXPECT_EQ(tex_slot_entry(1024), nullptr) << "the level's entry leaves the slot";
  ASSERT_TRUE(wait_for(1024));
  std::vector<u32> words;
  u32 width = 0, height = 0;
  const auto step_and_draw = [&](HudViewerInput in) {
    frame([&] {
      tex_stream_frame();
      hud_viewer_gallery_step(in);
      text_texture_size(1024, &width, &height);
      hud_viewer_draw();
      words = drawn(20);
    });
  };
  // Steps without drawing, while the transitions run.
  const auto steps = [](int n) {
    for (int i = 0; i < n; ++i) {
      tex_stream_frame();
      hud_viewer_gallery_step(HudViewerInput{});
    }
  };
  step_and_draw(HudViewerInput{});
  EXPECT_EQ(width, 16u);
  EXPECT_EQ(height, 9u);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], 1024u | 0x04982800u) << "the plain picture from its item's slot";
  EXPECT_EQ(g_hud_viewer_stream_counts.loaded, before.loaded + 1);
  // The pass drew it with the plain picture's program, which declares the
  // five registers the callback loads and the three samplers, the streamed
  // picture on sampler 0.
  const auto shots = shadertest::snapshots_of(permutation(0x3780));
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_EQ(shots[0].vertices, 4u);
  EXPECT_TRUE(shots[0].undeclared_ps.empty()) << "every register loaded is declared";
  EXPECT_EQ(ps_registers(shots[0]), (std::vector<u32>{33, 34, 35, 36, 37}));
  ASSERT_EQ(shots[0].samplers.size(), 3u);
  for (const auto& sampler : shots[0].samplers) {
    if (sampler.reg != 0) continue;
    EXPECT_EQ(sampler.width, 16u);
    EXPECT_EQ(sampler.height, 9u);
  }

  // Flip on to item 1025, streamed while the ring turns.
  steps(32);
  step_and_draw(HudViewerInput{+1, false, false});
  ASSERT_TRUE(wait_for(1025));
  for (int i = 0; i < 3; ++i) step_and_draw(HudViewerInput{});
  EXPECT_NE(std::find(words.begin(), words.end(), 1025u | 0x04982800u), words.end());

  // Item 1028 fails to decode: its slide turns ready, draws nothing.
  steps(32);
  for (int i = 0; i < 3; ++i) {
    step_and_draw(HudViewerInput{+1, false, false});
    steps(32);
  }
  EXPECT_FALSE(wait_for(1028));
  const u32 skipped = g_hud_viewer_draw_counts.skipped;
  steps(32);
  step_and_draw(HudViewerInput{});
  EXPECT_EQ(hud_viewer_ring_newest(g_hud_viewer.gallery.ring).picture, 4);
  EXPECT_NE(hud_viewer_ring_newest(g_hud_viewer.gallery.ring).ready, 0) << "a failed picture holds nothing";
  EXPECT_TRUE(words.empty());
  EXPECT_GT(g_hud_viewer_draw_counts.skipped, skipped);

  // Closing: the set dropped after its quarter second, then the group let
  // go over a few frames and the level's entry back.
  g_hud_viewer_request.set = nullptr;
  steps(16);
  ASSERT_EQ(g_hud_viewer.set, nullptr);
  for (int i = 0; i < 16 && hud_viewer_group_index() >= 0; ++i) {
    tex_stream_frame();
    hud_viewer_update();
  }
  EXPECT_EQ(hud_viewer_group_index(), -1);
  EXPECT_EQ(g_hud_viewer_stream_counts.groups_freed, before.groups_freed + 1);
  EXPECT_EQ(tex_slot_entry(1024), &level_entry);
  tex_slot_clear(1024);
}

// The loading show's kind-2 start waits for both streamed pictures, then
// draws the first from its item's slot.
TEST_F(HudViewerStream, TheLoadingShowWaitsForItsStreamedPictures) {
  link_viewer_pictures();
  const u32 waits = g_hud_viewer_stream_counts.waits;
  const u32 loaded = g_hud_viewer_stream_counts.loaded;
  u8 order[kShowMaxEntries * kShowEntryBytes] = {};
  u8 starts[kShowMaxEntries] = {};
  const u32 n = hud_viewer_show_order(order, starts);
  g_hud_viewer_request = ViewRequest{&kLoadingShowSet, kViewerShow, static_cast<u8>(n), 0, 0, 0,
                                     &kLoadingShowTimeline, order, starts};
  std::vector<u32> words;
  frame([&] {
    tex_stream_frame();
    hud_viewer_show_update_step();
    hud_viewer_draw();
    words = drawn(18);
  });
  EXPECT_EQ(g_hud_viewer_stream_counts.waits, waits + 1);
  EXPECT_EQ(g_hud_viewer_stream_counts.loaded, loaded + 2);
  ASSERT_EQ(words.size(), 1u);
  EXPECT_EQ(words[0], u32{kLoadingPictureFirst} | 0x04A02800u) << "the effect quad over the streamed picture";
  const auto shots = shadertest::snapshots_of(permutation(0x3980));
  ASSERT_EQ(shots.size(), 1u);
  EXPECT_TRUE(shots[0].undeclared_ps.empty());
  EXPECT_EQ(ps_registers(shots[0]).size(), 11u) << "c33 to c43";
  EXPECT_EQ(ps_registers(shots[0]).front(), 33u);
}

// The loading overlay over the linked level whose first group is in from
// the start: it owns every frame, shows the panels on black and keeps the
// streaming hold until 3.5 s of show clock (210 updates); then the viewer
// closes and gives its pictures back, the hold goes, the margins the save
// held back are applied once and scripts anchored to the front end count
// from that frame. A loading picture that fails to decode ends it alike.
TEST_F(HudViewerStream, TheOverlayHoldsTheSwapUntilTheShowEndsAndTheViewerLetsGo) {
  for (bool fails : {false, true}) {
    SCOPED_TRACE(fails ? "a loading picture fails" : "both loading pictures decode");
    if (fails) {
      TearDown();
      SetUp();
    }
    link_viewer_pictures(fails);
    ASSERT_EQ(g_app_phase, kAppPhaseLinked);
    hud_panels_reset();
    static u32 margins_set = 0;
    margins_set = 0;
    const SaveHostOps host = g_save_host_ops;
    g_save_host_ops = SaveHostOps{};
    g_save_host_ops.back_buffer_size = [](u32* w, u32* h) {
      *w = 1280;
      *h = 720;
      return true;
    };
    g_save_host_ops.margins_set = [](u32, u32, u32, u32) { ++margins_set; };
    g_save.live.margins[0] = MarginRow{1280, 720, 1, 2, 3, 4, 1.0f};
    g_save.flags |= kSaveFlagMarginsDue | kSaveFlagMarginsDeferred;
    plat::script_target_add(plat::ScriptTarget{"overlay", nullptr, nullptr});
    std::vector<plat::ScriptLine> lines;
    std::string error;
    ASSERT_TRUE(plat::script_parse("front+0 overlay end\n", "s", &lines, &error)) << error;
    plat::script_clear();
    plat::script_install(lines, &error);
    // Link end: the hold set, the show requested and taken at once.
    g_level_stream_flags = kStreamHold | kStreamComplete;
    loading_overlay_start();
    EXPECT_EQ(g_loading_overlay.entries, 2u);
    loading_overlay_panel_update();
    ASSERT_TRUE(hud_viewer_show_running());
    u32 updates = 0;
    while ((g_level_stream_flags & kStreamHold) != 0 && updates < 400) {
      tex_stream_frame();
      ASSERT_TRUE(loading_overlay_update()) << "the overlay owns the frame";
      ++updates;
      if (g_loading_overlay.state == kOverlayWaiting) {
        EXPECT_TRUE(hud_viewer_show_running() || updates >= 209) << updates;
      }
      g_view_settings.clear_colour = 0xFF00FF00u;
      ASSERT_TRUE(loading_overlay_draw());
      EXPECT_EQ(g_view_settings.clear_colour, 0u) << "black";
      EXPECT_EQ(g_view_settings.clear_enabled, 1u);
    }
    EXPECT_EQ(g_loading_overlay.state, kOverlayDone);
    EXPECT_GE(updates, 210u) << "3.5 s of show clock first";
    EXPECT_LE(updates, 220u) << "then the viewer lets its pictures go within a few frames";
    EXPECT_EQ(g_loading_overlay.show_frames, updates);
    EXPECT_EQ(g_hud_viewer.set, nullptr);
    EXPECT_EQ(hud_viewer_group_index(), -1) << "the show's pictures given back";
    EXPECT_EQ(g_hud_viewer_request.set, nullptr);
    EXPECT_EQ(g_loading_overlay.active, 0);
    EXPECT_EQ(margins_set, 1u);
    EXPECT_EQ(g_loading_overlay.margins_applied, 1u);
    EXPECT_EQ(g_save.flags & (kSaveFlagMarginsDue | kSaveFlagMarginsDeferred), 0u);
    EXPECT_EQ(plat::script_waiting(), 0u) << "the front end's anchor is set";
    // Done: it still owns the frames until the engine's swap, but neither
    // updates the panels nor applies the margins again, and draws black.
    const u32 panel_updates = g_hud_panel_counts.updates;
    g_save.flags |= kSaveFlagMarginsDue;
    EXPECT_TRUE(loading_overlay_update());
    EXPECT_EQ(g_hud_panel_counts.updates, panel_updates);
    EXPECT_EQ(margins_set, 1u);
    g_save.flags &= ~kSaveFlagMarginsDue;
    // The engine swapped the group in: the game's frame goes on.
    g_app_phase = kAppPhaseGroupIn;
    EXPECT_FALSE(loading_overlay_update());
    EXPECT_FALSE(loading_overlay_draw());
    g_save_host_ops = host;
    g_loading_overlay = LoadingOverlay{};
    plat::script_clear();
  }
}

}  // namespace
