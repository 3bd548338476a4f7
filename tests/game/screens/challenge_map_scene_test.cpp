// The challenge map's scene pieces: the warp ring, the warps' packets (far
// side) and boxes (near side) with their seeds and time, the facing frame,
// the view test and the challenges' labels.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/fx/emit_def.h"
#include "engine/gfx/draw_lists.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/fx_system.h"
#include "game/progress/challenges.h"
#include "game/progress/save_image.h"
#include "game/screens/challenge_map_state.h"
#include "game/screens/map_presets.h"

namespace {

constexpr f32 kPi = 3.14159265f;

struct BoxCall {
  const MapBoxDef* def;
  const MapBoxRange* range;
  Mat34 frame;
  f32 time;
  u32 seed;
};
std::vector<BoxCall> g_box_calls;
std::vector<const MapBoxDef*> g_box_prepared;
std::vector<BoxCall> g_ship_calls;

const MapSceneOps kRecordingBoxOps = {
    [](const MapBoxDef* def, MapBoxRange* out) {
      g_box_prepared.push_back(def);
      out->bytes[0] = static_cast<u8>(g_box_prepared.size());
    },
    [](const MapBoxDef* def, const MapBoxRange* range, const Mat34& frame, f32 time, u32 seed) -> u32 {
      g_box_calls.push_back(BoxCall{def, range, frame, time, seed});
      return 1;
    },
    [](const Mat34& frame, u32 seed, u32* effects) {
      g_ship_calls.push_back(BoxCall{nullptr, nullptr, frame, 0.0f, seed});
      *effects = 3;
      return true;
    }};

class ChallengeMapSceneTest : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    saved_ = g_chmap;
    g_chmap = ChallengeMap{};
    g_chmap_report = MapUnlockReport{};
    g_chmap_scene_counts = MapSceneCounts{};
    chmap_state_reset();
    g_box_calls.clear();
    g_box_prepared.clear();
    g_ship_calls.clear();
    saved_ops_ = g_chmap_scene_ops;
    g_chmap_scene_ops = kRecordingBoxOps;
    emit_packets_clear();
  }
  void TearDown() override {
    g_chmap_scene_ops = saved_ops_;
    chal_instances_forget();
    emit_packets_clear();
    g_chmap = saved_;
    chmap_state_reset();
    mem_up_restore(&g_arena, mark_);
  }
  // start -> 0x100 -> warp entrance 0x300 -> its exit 0x400 -> 0x101, all
  // on row 2: columns 0, 1, 2, then the exit just before 0x101.
  void warp_map() {
    static const MapLink kLinks[] = {{0x000, 0x100, 2, 0, -1},
                                     {0x100, 0x300, 2, 0, -1},
                                     {0x300, 0x400, 2, 0, -1},
                                     {0x400, 0x101, 2, 0, -1}};
    auto* cells = static_cast<MapCell*>(mem_up_take(&g_arena, sizeof(MapCell) * kMapCellsMax, alignof(MapCell)));
    g_chmap.cells = cells;
    g_chmap.cell_count = chmap_build(cells, kLinks, 4);
  }
  u32 at(u16 id) const { return static_cast<u32>(chmap_index_of(id)); }
  u32 column(u16 id) const { return g_chmap.cells[at(id)].column; }

  u8* mark_ = nullptr;
  ChallengeMap saved_{};
  MapSceneOps saved_ops_{};
};

f32 rotation_angle(const Mat34& m) { return std::atan2(m.r[1].x, m.r[0].x); }

}  // namespace

TEST_F(ChallengeMapSceneTest, RingStepsAQuarterTurnPerNinthOfItsSpan) {
  // The warp effect's span is its longest particle life (0.55 s).
  fx_presets_init();
  EXPECT_FLOAT_EQ(chmap_warp_span(), 0.55f);
  EXPECT_EQ(chmap_warp_span(), emit_def_max_life(&fxdef_map_marker));
  struct Case {
    f32 w;
  };
  for (const Case& c : {Case{4.0f}, Case{1.0f}, Case{9.0f}}) {
    MapWarpRing ring{};
    chmap_ring_fill(c.w, &ring);
    ASSERT_EQ(ring.count, kMapRingCount);
    EXPECT_FLOAT_EQ(ring.scale, c.w / 9.0f);
    const f32 step = kPi / 2 * c.w / 9.0f;
    for (u32 i = 0; i < kMapRingCount; ++i) {
      const Mat34& m = ring.transforms[i];
      // A rotation in the plane, no translation, z untouched.
      EXPECT_NEAR(m.r[0].x * m.r[0].x + m.r[1].x * m.r[1].x, 1.0f, 1e-5f);
      EXPECT_EQ(m.r[0].w, 0.0f);
      EXPECT_EQ(m.r[2].z, 1.0f);
      // The angle i x step, wrapped to [-pi, pi).
      f32 want = std::fmod(static_cast<f32>(i) * step + kPi, 2 * kPi) - kPi;
      f32 got = rotation_angle(m);
      if (got >= kPi - 1e-4f) got -= 2 * kPi;
      if (want >= kPi - 1e-4f) want -= 2 * kPi;
      EXPECT_NEAR(got, want, 2e-4f) << "w " << c.w << " step " << i;
    }
  }
  // w 9: the tenth step is 9 x pi/2 = 4.5 pi, wrapped to 0.5 pi.
  MapWarpRing ring{};
  chmap_ring_fill(9.0f, &ring);
  EXPECT_NEAR(rotation_angle(ring.transforms[9]), kPi / 2, 1e-4f);
}

TEST_F(ChallengeMapSceneTest, NearWarpsDrawFourSeededBoxesAndFarWarpsAPacket) {
  warp_map();
  g_chmap_state.seed = 0xA5A50F0Fu;
  g_chmap_state.distance = 35.0f;
  g_chmap_state.zoom = 0.0f;
  g_chmap_state.clock = 12345.5;
  ASSERT_TRUE(chmap_boxes_prepare());
  ASSERT_EQ(g_box_prepared.size(), kMapBoxes);
  for (u32 b = 0; b < kMapBoxes; ++b) EXPECT_EQ(g_box_prepared[b], &kMapBoxDefs[b]) << "in order";
  MapWarpRing ring{};
  chmap_ring_fill(chmap_warp_span(), &ring);

  // Near: the camera over the entrance, the exit a few columns on.
  g_chmap_state.camera_x = 5.0f * static_cast<f32>(column(0x300));
  ASSERT_FALSE(chmap_far_side(static_cast<f32>(column(0x400))));
  EXPECT_EQ(chmap_draw_warps(&ring), 2u);
  ASSERT_EQ(g_box_calls.size(), 2u * kMapBoxes);
  EXPECT_EQ(g_emit_packets.count, 0u) << "no packet on the near side";
  const u32 seeds[kMapBoxes] = {0u, 0x315AFE03u, 0xF30A8FDDu, 0xACD49579u};
  const u32 warps[2] = {at(0x300), at(0x400)};
  for (u32 w = 0; w < 2; ++w) {
    for (u32 b = 0; b < kMapBoxes; ++b) {
      const BoxCall& call = g_box_calls[w * kMapBoxes + b];
      EXPECT_EQ(call.def, &kMapBoxDefs[b]);
      EXPECT_EQ(call.range, &g_chmap_box_ranges[b]);
      EXPECT_EQ(call.seed, (warps[w] ^ 0xA5A50F0Fu) ^ seeds[b]) << w << " " << b;
      EXPECT_FLOAT_EQ(call.time, 10000.0f - 2345.5f);
    }
  }
  // The box frame sits on the warp's point and looks from the camera.
  const Vec4 p = chmap_grid_to_world(static_cast<f32>(column(0x300)), 2.0f, 2.0f);
  EXPECT_NEAR(g_box_calls[0].frame.r[0].w, p.x, 1e-4f);
  EXPECT_NEAR(g_box_calls[0].frame.r[2].w, p.z, 1e-4f);
  EXPECT_EQ(g_chmap_scene_counts.warp_boxes, 2u * kMapBoxes);

  // Far: turned most of the way round the cylinder, both warps beyond its
  // turn; one packet each of the warp effect with the ring's count and
  // scale.
  // (Far back: from 35 units the cylinder's far side lies outside a 0.8
  // rad view.)
  g_box_calls.clear();
  g_chmap_state.distance = 150.0f;
  g_chmap_state.camera_x = 5.0f * static_cast<f32>(column(0x400)) + 90.0f * 1.42f;
  ASSERT_TRUE(chmap_far_side(static_cast<f32>(column(0x300))));
  ASSERT_TRUE(chmap_far_side(static_cast<f32>(column(0x400))));
  EXPECT_EQ(chmap_draw_warps(&ring), 2u);
  EXPECT_TRUE(g_box_calls.empty());
  ASSERT_EQ(g_emit_packets.count, 2u);
  for (u32 w = 0; w < 2; ++w) {
    const EmitPacket& k = g_emit_packets.packets[w];
    EXPECT_EQ(k.definition, &fxdef_map_marker);
    EXPECT_EQ(k.seed, warps[w] ^ 0xA5A50F0Fu);
    EXPECT_EQ(k.spawns, static_cast<i32>(kMapRingCount));
    EXPECT_FLOAT_EQ(k.size, 0.55f / 9.0f);
    EXPECT_FLOAT_EQ(k.time, 10000.0f - 2345.5f);
  }
  EXPECT_EQ(g_chmap_scene_counts.warp_packets, 2u);

  // The same turn from 35 units: beside the view, nothing.
  emit_packets_clear();
  g_chmap_state.distance = 35.0f;
  EXPECT_EQ(chmap_draw_warps(&ring), 0u);
  EXPECT_EQ(g_emit_packets.count, 0u);
}

TEST_F(ChallengeMapSceneTest, FarWarpPacketsCountAsDrawnOnceInTheirFrame) {
  fx_presets_init();
  warp_map();
  gfx_command_arena_init();
  g_chmap_state.seed = 0xA5A50F0Fu;
  g_chmap_state.clock = 12345.5;
  g_chmap_state.distance = 150.0f;
  g_chmap_state.camera_x = 5.0f * static_cast<f32>(column(0x400)) + 90.0f * 1.42f;
  MapWarpRing ring{};
  chmap_ring_fill(chmap_warp_span(), &ring);
  g_frame.frame_counter = 7;
  const u8* const first = g_command_arena.cursor;
  ASSERT_EQ(chmap_draw_warps(&ring), 2u);
  const u8* const last = g_command_arena.cursor;
  ASSERT_LT(first, last) << "both packets written to the arena";
  const auto drawn_over = [&](u32 frame) {
    g_frame.frame_counter = frame;
    const u32 before = g_chmap_scene_counts.warp_packets_drawn;
    for (const u8* p = first - 16; p <= last; p += 16) chmap_packet_drawn(reinterpret_cast<const EmitPacketNode*>(p));
    return g_chmap_scene_counts.warp_packets_drawn - before;
  };
  const struct {
    const char* name;
    u32 frame, drawn;
  } rows[] = {{"another frame", 8, 0}, {"their frame", 7, 2}, {"their frame again", 7, 0}};
  for (const auto& r : rows) EXPECT_EQ(drawn_over(r.frame), r.drawn) << r.name;
  emit_packets_clear();
  gfx_command_arena_reset();
  g_command_arena = CommandArena{};
  g_frame.frame_counter = 0;
}

TEST_F(ChallengeMapSceneTest, FramesFaceAwayFromTheCameraAndTheViewHoldsItsVolume) {
  const Vec4 eye{1.0f, 2.0f, 3.0f, 1.0f};
  const Vec4 point{4.0f, 6.0f, 3.0f, 1.0f};
  const Mat34 f = chmap_facing_frame(eye, point, 1.0f);
  // Third column: from the eye to the point (3, 4, 0) / 5.
  EXPECT_NEAR(f.r[0].z, 0.6f, 1e-5f);
  EXPECT_NEAR(f.r[1].z, 0.8f, 1e-5f);
  EXPECT_NEAR(f.r[2].z, 0.0f, 1e-5f);
  EXPECT_EQ(f.r[1].w, 6.0f);
  // Orthonormal columns.
  for (u32 a = 0; a < 3; ++a) {
    for (u32 b = 0; b < 3; ++b) {
      f32 dot = 0.0f;
      for (u32 r = 0; r < 3; ++r) dot += (&f.r[r].x)[a] * (&f.r[r].x)[b];
      EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-5f) << a << b;
    }
  }
  const MapView v = chmap_view();
  const f32 h = 10.0f * v.tan_half_fov;
  EXPECT_TRUE(chmap_in_view(Vec4{0.0f, 0.0f, 10.0f, 1.0f}));
  EXPECT_TRUE(chmap_in_view(Vec4{h * v.aspect * 0.99f, h * 0.99f, 10.0f, 1.0f}));
  EXPECT_FALSE(chmap_in_view(Vec4{h * v.aspect * 1.01f, 0.0f, 10.0f, 1.0f}));
  EXPECT_FALSE(chmap_in_view(Vec4{0.0f, -h * 1.01f, 10.0f, 1.0f}));
  EXPECT_FALSE(chmap_in_view(Vec4{0.0f, 0.0f, -1.0f, 1.0f}));
  // The warps' time runs down from 10000 and wraps.
  EXPECT_EQ(chmap_warp_time(0.0), 10000.0f);
  EXPECT_FLOAT_EQ(chmap_warp_time(2.5), 9997.5f);
  EXPECT_FLOAT_EQ(chmap_warp_time(20002.5), 9997.5f);
}

TEST_F(ChallengeMapSceneTest, LabelsNameTheirChallengeBelowItsIcon) {
  ASSERT_TRUE(chal_create_all());
  warp_map();
  char text[4] = {};
  ASSERT_EQ(chmap_label_text(at(0x100), text), 2u);
  EXPECT_STREQ(text, "A1");
  EXPECT_EQ(chmap_label_text(at(0x101), text), 0u) << "behind a warp: not labelled";
  EXPECT_EQ(chmap_label_text(at(0x300), text), 0u) << "a warp has no label";
  // A cell under the camera's column: centred across, below the middle
  // by the two units' drop.
  g_chmap_state.distance = 35.0f;
  g_chmap_state.zoom = 0.0f;
  g_chmap_state.camera_x = 5.0f * static_cast<f32>(column(0x100));
  f32 x = 0.0f, y = 0.0f;
  ASSERT_TRUE(chmap_label_point(at(0x100), &x, &y));
  EXPECT_NEAR(x, 640.0f, 1e-3f);
  const Vec4 icon = chmap_grid_local(static_cast<f32>(column(0x100)), 2.0f, 2.0f);
  const MapView v = chmap_view();
  const f32 icon_y = (1.0f - icon.y / (icon.z * v.tan_half_fov)) * 360.0f;
  EXPECT_NEAR(y - icon_y, 2.0f / (icon.z * v.tan_half_fov) * 360.0f, 1e-2f);
  // Cells further on label elsewhere.
  f32 x2 = 0.0f, y2 = 0.0f;
  ASSERT_TRUE(chmap_label_point(at(0x101), &x2, &y2));
  EXPECT_NE(x2, x);
  // Without a draw state nothing is drawn.
  EXPECT_EQ(chmap_draw_labels(nullptr), 0u);
}

TEST_F(ChallengeMapSceneTest, TheCursorsShipSitsBeforeItsCellTurnedAQuarter) {
  warp_map();
  g_chmap_state.seed = 0x00FF00FFu;
  g_chmap_state.distance = 35.0f;
  g_chmap_state.zoom = -0.8f;
  g_chmap_state.camera_x = 5.0f;
  g_chmap_state.cursor.x = 1.0f;
  g_chmap_state.cursor.y = 2.0f;
  ASSERT_TRUE(chmap_draw_ship());
  ASSERT_EQ(g_ship_calls.size(), 1u);
  EXPECT_EQ(g_ship_calls[0].seed, 0x00FF00FFu ^ 0x1232E7B8u);
  const Mat34& f = g_ship_calls[0].frame;
  // 4 units nearer the camera than the cell's plain point, 2 nearer than
  // the cell's own.
  const Vec4 plain = chmap_grid_local(1.0f, 2.0f, 0.0f);
  const Vec4 at = Vec4{f.r[0].w, f.r[1].w, f.r[2].w, 0.0f};
  const auto len = [](Vec4 v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); };
  EXPECT_NEAR(len(plain) - len(at), 4.0f, 1e-3f);
  // The ship's x axis turned to -z, its z axis to x, at 0.45.
  EXPECT_NEAR(f.r[2].x, -0.45f, 1e-6f);
  EXPECT_NEAR(f.r[0].z, 0.45f, 1e-6f);
  EXPECT_NEAR(f.r[1].y, 0.45f, 1e-6f);
  EXPECT_EQ(f.r[0].x, 0.0f);
  EXPECT_EQ(g_chmap_scene_counts.ships, 1u);
  EXPECT_EQ(g_chmap_scene_counts.ship_effects, 3u);
  // Without the operations no ship.
  g_chmap_scene_ops.ship = nullptr;
  EXPECT_FALSE(chmap_draw_ship());
}
