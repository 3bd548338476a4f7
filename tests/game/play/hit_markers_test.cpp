// The hit markers' effect sets (the hue-turned copies, the compile, the
// burst and the approach trail with their seeds), the span beams (ribbons,
// glow lines, packets, the arena refusal) and the flares they draw: equal
// seeds and times give equal draws, also after a rewind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/colour.h"
#include "engine/core/math/elem.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_flare.h"
#include "engine/fx/fx_packets.h"
#include "engine/gfx/device.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/state.h"
#include "engine/render/item_types.h"
#include "engine/render/items.h"
#include "engine/render/quads.h"
#include "engine/render/render.h"
#include "game/common/colours.h"
#include "game/environments/scene_colour.h"
#include "game/play/calibration_song.h"
#include "game/play/chart_shared.h"
#include "game/play/game_module.h"
#include "game/play/hit_effects.h"
#include "game/play/hit_markers.h"
#include "game/play/song_play.h"
#include "game/play/play_hits.h"
#include "game/play/span_beams.h"
#include "game/screens/latency_screens.h"
#include "game/ship/lane_spans.h"
#include "tests/game/play/test_device.h"
#include "platform/gfx/harness.h"

namespace {

constexpr f32 kTestPi = 3.14159265f;

// A frame's draw lists, command arena and, when asked, a device with the
// dynamic vertex ring.
class MarkerDraws : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    set_ = play_test_frame_lists();
    emit_packets_clear();
    g_hit_marker_counts = HitMarkerCounts{};
    g_span_beam_counts = SpanBeamCounts{};
    lead_ = g_hit_marker_lead;
    game_hit_effects_init();
  }
  void TearDown() override {
    if (rings_) gfx_dynamic_rings_shutdown();
    if (device_ != nullptr) device_->Release();
    if (d3d_ != nullptr) d3d_->Release();
    g_gfx.device = nullptr;
    gfx_layer_bins_clear(set_);
    gfx_command_arena_reset();
    g_command_arena = CommandArena{};
    gfx_resource_pools_release();
    g_renderer.current_layers = nullptr;
    emit_packets_clear();
    g_hit_marker_lead = lead_;
    plat::harness::gfx_reset();
    mem_up_restore(&g_arena, mark_);
  }
  void device() {
    ASSERT_EQ(play_test_device_create(&d3d_, &device_), S_OK);
    g_gfx.device = device_;
    gfx_resource_pools_init();
    gfx_dynamic_rings_create();
    rings_ = true;
  }
  // A new frame: arena, bins, packet list and ring from the start.
  void new_frame() {
    gfx_command_arena_begin(0);
    // Records leave their padding as the arena had it: start from zeros.
    std::memset(g_command_arena.start, 0, static_cast<size_t>(g_command_arena.end - g_command_arena.start));
    gfx_layer_bins_clear(set_);
    emit_packets_clear();
    if (rings_) g_dynamic_rings.vb_cursor = 0;
  }
  // What a frame drew: the command arena's bytes, the packet list and the
  // dynamic ring's bytes.
  struct Drawn {
    std::vector<u8> commands;
    std::vector<u8> packets;
    std::vector<u8> vertices;
    bool operator==(const Drawn&) const = default;
  };
  Drawn drawn() const {
    Drawn d{{g_command_arena.start, g_command_arena.cursor}, {}, {}};
    const auto* p = reinterpret_cast<const u8*>(g_emit_packets.packets);
    d.packets.assign(p, p + g_emit_packets.count * sizeof(EmitPacket));
    if (rings_) {
      const std::span<const u8> vb = plat::harness::gfx_buffer_view(g_dynamic_rings.vb);
      d.vertices.assign(vb.begin(), vb.begin() + g_dynamic_rings.vb_cursor);
    }
    return d;
  }
  const EmitPacket* packet_of(const EmitterDef* def) const {
    for (u32 i = 0; i < g_emit_packets.count; ++i) {
      if (g_emit_packets.packets[i].definition == def) return &g_emit_packets.packets[i];
    }
    return nullptr;
  }

  u8* mark_ = nullptr;
  DrawListSet* set_ = nullptr;
  IDirect3D9* d3d_ = nullptr;
  IDirect3DDevice9* device_ = nullptr;
  bool rings_ = false;
  f32 lead_ = 0.0f;
};

Mat34 test_marker_frame() {
  Mat34 m;
  m.r[0] = Vec4{1.0f, 0.0f, 0.0f, 3.0f};
  m.r[1] = Vec4{0.0f, 1.0f, 0.0f, -2.0f};
  m.r[2] = Vec4{0.0f, 0.0f, 1.0f, 0.5f};
  return m;
}

f32 hue_of(const EmitterDef* d) { return emit_def_f32(d, kEmitColourAngle); }

// ---- The copies ----------------------------------------------------------------------------------

TEST_F(MarkerDraws, TheCopiesTurnTheirHuesAndKeepG) {
  const HitEffectSet& base = g_hit_effect_sets[3];  // turn 0: the template's hues
  EXPECT_EQ(base.flash.colour, (0xC0u << 24) | (game_palette_colour(0, 0, 1.0f) & 0xFFFFFFu))
      << "copy 3's flash colour is hue-wheel entry 0 with the template's alpha";
  EXPECT_EQ(g_hit_marker_lead, base.start_delay + base.flash_time);
  for (u32 k = 0; k < kHitColours; ++k) {
    const HitEffectSet& s = g_hit_effect_sets[k];
    const f32 a = static_cast<f32>(kHitHueTurns[k]) * 0.017453292f;
    EXPECT_FLOAT_EQ(hue_of(&s.ring.a), math_wrap_angle(hue_of(&base.ring.a) + a)) << k;
    EXPECT_FLOAT_EQ(hue_of(&s.burst.d), math_wrap_angle(hue_of(&base.burst.d) + a)) << k;
    EXPECT_FLOAT_EQ(hue_of(&s.flash.h), math_wrap_angle(hue_of(&base.flash.h) + a)) << k;
    EXPECT_FLOAT_EQ(hue_of(&g_hit_effect_pairs[k].q), math_wrap_angle(hue_of(&g_hit_effect_pairs[3].q) + a)) << k;
    EXPECT_EQ(hue_of(&s.flash.g), hue_of(&base.flash.g)) << "G keeps its hue";
    EXPECT_EQ(hue_of(&g_hit_special_defs[k]), hue_of(&s.flash.h)) << "the special takes H's";
    EXPECT_FLOAT_EQ(s.ring.hue.start, base.ring.hue.start + a) << "ramp ends turn unwrapped";
    EXPECT_FLOAT_EQ(s.burst.hue.end, base.burst.hue.end + a);
    const Vec4 rgb = math_mat34_transform_vector(math_colour_matrix(std::sin(a), std::cos(a)),
                                                 Vec4{base.ring.flare_desc.rgb[0], base.ring.flare_desc.rgb[1],
                                                      base.ring.flare_desc.rgb[2], 0.0f});
    EXPECT_NEAR(s.ring.flare_desc.rgb[0], rgb.x, 1e-5f) << k;
    EXPECT_NEAR(s.ring.flare_desc.rgb[2], rgb.z, 1e-5f) << k;
    EXPECT_EQ(s.flash.colour & 0xFFFFFFu,
              game_palette_colour((kHitHueTurns[k] + 360) % 360, 0, 1.0f) & 0xFFFFFFu);
    // Compiled: the totals and the trail's reach.
    EXPECT_GE(s.ring.total, s.ring.duration);
    EXPECT_GT(s.total_life, s.start_delay + s.flash_time + s.flash_tail);
    EXPECT_FLOAT_EQ(g_hit_effect_pairs[k].trail_reach,
                    emit_def_max_life(&g_hit_effect_pairs[k].q) / g_hit_effect_pairs[k].time_scale);
    EXPECT_FLOAT_EQ(s.ring.width_rate, (s.ring.width.end - s.ring.width.start) / s.ring.duration);
  }
}

// Every emitter of the sets, pairs and specials blends as a glow: the
// defaults' state word 0 (blend ZERO and ZERO) would black its particles out.
TEST_F(MarkerDraws, EveryEmitterAddsItsLight) {
  for (u32 k = 0; k < kHitColours; ++k) {
    const HitEffectSet& s = g_hit_effect_sets[k];
    const HitEffectPair& p = g_hit_effect_pairs[k];
    const EmitterDef* defs[] = {&s.ring.a,  &s.ring.b,  &s.burst.c, &s.burst.d, &s.flash.e,           &s.flash.f,
                                &s.flash.g, &s.flash.h, &p.p,       &p.q,       &g_hit_special_defs[k]};
    for (const EmitterDef* d : defs) {
      const u32 word = emit_def_load(d).state_word;
      EXPECT_NE(word & kWordBlendMask, 0u) << "colour " << k << " emitter " << (d - defs[0]) << " word " << word;
    }
  }
}

TEST_F(MarkerDraws, ASetWithoutLifeDrawsNothing) {
  HitEffectSet empty = g_hit_effect_sets[0];
  for (EmitterDef* d : {&empty.ring.a, &empty.ring.b, &empty.burst.c, &empty.burst.d, &empty.flash.e,
                        &empty.flash.f, &empty.flash.g, &empty.flash.h}) {
    emit_def_set_f32(d, kEmitLife, 0.0f);
    emit_def_set_f32(d, kEmitLife + 4, 0.0f);
  }
  empty.ring.duration = empty.burst.duration = 0.0f;
  empty.ring.a_offset = empty.ring.b_offset = empty.burst.c_offset = empty.burst.d_offset = 0.0f;
  game_hit_effect_set_compile(&empty);
  EXPECT_EQ(empty.total_life, 0.0f);
  for (const f32 t : {0.0f, 0.1f, 0.3f, 2.0f}) {
    EXPECT_EQ(game_hit_effect_draw(7u, 1, 0.0f, Vec4{t, t, t, t}, &empty, test_marker_frame(), 1.0f, true, 1.0f), 0u);
  }
  EXPECT_EQ(g_emit_packets.count, 0u);
  EXPECT_EQ(g_command_arena.cursor, g_command_arena.start);
}

// ---- The burst --------------------------------------------------------------------------------

TEST_F(MarkerDraws, TheSeedMapsGiveEachEmitterItsWord) {
  // By hand, modulo 2^32.
  EXPECT_EQ(hit_seed_m1(1u), 1015568748u);
  EXPECT_EQ(hit_seed_m2(1u), 1586005467u);
  EXPECT_EQ(hit_seed_m3(1u), 2165703038u);
  EXPECT_EQ(hit_seed_m4(1u), 3027450565u);
  EXPECT_EQ(hit_seed_m1(0xFFFFFFFFu), 1013904223u - 1664525u);
  const HitEffectSet& s = g_hit_effect_sets[2];
  const u32 seed = 0x12345678u;
  const f32 t = s.start_delay + 0.01f;  // the flash has begun, A's and C's windows are open
  game_hit_effect_draw(seed, 1, 0.25f, Vec4{t, t, t, t}, &s, test_marker_frame(), 2.0f, false, 0.0f);
  const u32 h = hit_seed_m4(seed);
  const u32 k = hit_seed_m3(h);
  struct Want {
    const EmitterDef* def;
    u32 seed;
  };
  const Want wants[] = {{&s.flash.e, hit_seed_m1(seed)}, {&s.flash.f, hit_seed_m2(seed)},
                        {&s.flash.g, hit_seed_m3(seed)}, {&s.flash.h, h},
                        {&s.ring.a, hit_seed_m2(h)},     {&s.ring.b, hit_seed_m3(h)},
                        {&s.burst.c, hit_seed_m1(k)},    {&s.burst.d, hit_seed_m2(k)}};
  for (const Want& w : wants) {
    const EmitPacket* p = packet_of(w.def);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->seed, w.seed);
  }
  // The flash's packets open at the time since the start delay; H's
  // strength is the marker's scale; E's window is the flash time.
  EXPECT_FLOAT_EQ(packet_of(&s.flash.e)->time, 0.01f);
  EXPECT_EQ(packet_of(&s.flash.e)->window_start, s.flash_time);
  EXPECT_EQ(packet_of(&s.flash.h)->strength, 2.0f);
  EXPECT_EQ(packet_of(&s.flash.g)->window_end, s.flash_time + s.flash_tail);
  // The burst stands at the marker moved along its third axis.
  EXPECT_EQ(packet_of(&s.burst.c)->from.z, 0.75f);
  EXPECT_EQ(packet_of(&s.ring.a)->from.z, 0.5f);
}

TEST_F(MarkerDraws, TheRingSpinsWithinOneRadianFromMinusPi) {
  EXPECT_EQ(game_hit_spin_angle(0u), -kTestPi);
  for (const u32 w : {1u, 0x80000000u, 0xFFFFFF00u, 0xFFFFFFFFu}) {
    const f32 a = game_hit_spin_angle(w);
    EXPECT_GE(a, -kTestPi) << w;
    EXPECT_LT(a, 1.0f - kTestPi) << w;
  }
}

TEST_F(MarkerDraws, TheFlashSegmentFollowsItsCurveAndBeat) {
  const HitEffectSet& s = g_hit_effect_sets[1];
  struct Case {
    f32 o;         // the flash's fraction
    f32 strength;  // the special event's
    f32 width;     // want; < 0: no segment
  };
  const f32 beat = s.flash.beat_scale;
  const Case cases[] = {{0.5f, 0.0f, s.flash.width}, {0.5f, 1.0f, s.flash.width * beat},
                        {0.25f, 0.0f, s.flash.width * (1.0f - 0.0625f)}, {1.5f, 0.0f, -1.0f}};
  for (const Case& c : cases) {
    new_frame();
    const f32 t = s.start_delay + c.o * s.flash_time;
    g_hit_marker_counts.segments = 0;
    game_hit_effect_draw(5u, 1, 0.0f, Vec4{t, t, t, t}, &s, test_marker_frame(), 1.0f, false, c.strength);
    if (c.width < 0.0f) {
      EXPECT_EQ(g_hit_marker_counts.segments, 0u) << c.o;
      continue;
    }
    ASSERT_EQ(g_hit_marker_counts.segments, 1u) << c.o;
    const auto* r = reinterpret_cast<const GlowSegmentRecord*>(g_command_arena.start);
    EXPECT_NEAR(r->width, c.width, 1e-5f) << c.o;
    EXPECT_EQ(r->colour, s.flash.colour);
    EXPECT_EQ(r->a[2], 0.5f + s.flash.offset);
    EXPECT_EQ(r->b[2], 0.5f + s.flash.offset + s.flash.length);
  }
}

TEST_F(MarkerDraws, AMarkerOrTrailDrawnTwiceAtOneTimeIsTheSameAlsoAfterARewind) {
  const HitEffectSet& s = g_hit_effect_sets[4];
  auto frame = [&](f32 t) {
    new_frame();
    game_hit_effect_draw(99u, 1, 0.3f, Vec4{t, t, t, t}, &s, test_marker_frame(), 1.0f, true, 0.5f);
    game_hit_trail_draw(99u, test_marker_frame(), 1, &g_hit_effect_pairs[4], 3.0f, 2.0f, 0.8f);
    return drawn();
  };
  const Drawn first = frame(0.12f);
  EXPECT_FALSE(first.commands.empty());
  EXPECT_GT(first.packets.size(), 0u);
  EXPECT_EQ(frame(0.12f), first);
  frame(0.4f);  // later, then back
  EXPECT_EQ(frame(0.12f), first);
}

// ---- The trail --------------------------------------------------------------------------------

TEST_F(MarkerDraws, TheTrailEmitsAtThePointsTheMarkerPassed) {
  const HitEffectPair& p = g_hit_effect_pairs[0];
  const f32 d = 8.0f;  // e = 10 points, the trail 80 long
  const f32 a = 23.0f;
  // A marker 23 ahead: P spans the trail, faded by how far along it is.
  f32 fade = game_hit_trail_draw(3u, test_marker_frame(), 1, &p, a, d, 0.5f);
  const f32 want = std::fmin(1.0f, std::fmax(0.0f, (p.time_scale * 80.0f - p.time_scale * a) / p.fade_time));
  EXPECT_FLOAT_EQ(fade, want);
  const EmitPacket* pp = packet_of(&p.p);
  ASSERT_NE(pp, nullptr);
  EXPECT_EQ(pp->spawns, 2);
  EXPECT_FLOAT_EQ(pp->strength, 0.5f * want);
  EXPECT_EQ(pp->to.x - pp->from.x, 80.0f);
  // Q at the points i >= max(floor(a / d), 1) = 2 with a - i d < 0, up to
  // min(10, ceil((a + reach) / d) + 1) - 1, seeds stepped per point; a
  // point passed so long ago that its window is over makes no packet.
  const u32 last = static_cast<u32>(std::fmin(10.0f, std::ceil((a + p.trail_reach) / d) + 1.0f));
  const f32 live = p.window + emit_def_max_life(&p.q);
  std::vector<u32> want_points;
  for (u32 i = 3; i < last; ++i) {
    if ((static_cast<f32>(i) * d - a) * p.time_scale < live) want_points.push_back(i);
  }
  ASSERT_EQ(want_points.size(), 1u) << "point 3 shows, point 4's window is over";
  ASSERT_LT(want_points.size(), last - 3);
  std::vector<const EmitPacket*> q;
  for (u32 i = 0; i < g_emit_packets.count; ++i) {
    if (g_emit_packets.packets[i].definition == &p.q) q.push_back(&g_emit_packets.packets[i]);
  }
  ASSERT_EQ(q.size(), want_points.size());
  for (u32 j = 0; j < q.size(); ++j) {
    const u32 i = want_points[j];
    u32 seed = 3u;
    for (u32 k = 0; k < i; ++k) seed = hit_seed_m1(seed);
    EXPECT_EQ(q[j]->seed, seed) << i;
    EXPECT_EQ(q[j]->from.x, 3.0f + static_cast<f32>(i) * d);
    EXPECT_FLOAT_EQ(q[j]->time, (static_cast<f32>(i) * d - a) * p.time_scale);
    EXPECT_EQ(q[j]->window_end, p.window);
  }
  // At or behind the marker: no P, fade 0; no spacing: nothing.
  emit_packets_clear();
  EXPECT_EQ(game_hit_trail_draw(3u, test_marker_frame(), 1, &p, 0.0f, d, 1.0f), 0.0f);
  EXPECT_EQ(packet_of(&p.p), nullptr);
  EXPECT_EQ(game_hit_trail_draw(3u, test_marker_frame(), 1, &p, 5.0f, 0.0f, 1.0f), 0.0f);
}

// ---- Flares and colours -----------------------------------------------------------------------

TEST(Flares, AFlareDrawsOnlyWhileItsFractionIsInside) {
  const FxFlareDesc desc{0.5f, 2.0f, 0.5f, 1.0f, 1.0f, {1.0f, 0.5f, 0.0f}};
  FxFlare f{};
  fx_flare_compile(&desc, &f);
  EXPECT_EQ(fx_flare_fraction(&f, 0.5f), 0.0f);
  EXPECT_EQ(fx_flare_fraction(&f, 2.5f), 1.0f);
  EXPECT_EQ(f.in_slope, 4.0f);
  EXPECT_EQ(f.out_slope, 2.0f);
  const FxFlareParams params{1, 2, 0.0f, 0.0f};
  g_fx_flare_counts = FxFlareCounts{};
  for (const f32 t : {0.49f, 2.51f, -3.0f}) {
    EXPECT_FALSE(fx_flare_draw(&f, &params, nullptr, Vec4{}, Vec4{t, 0, 0, 0})) << t;
  }
  EXPECT_EQ(g_fx_flare_counts.outside, 3u);
  EXPECT_FALSE(fx_flare_draw(&f, &params, nullptr, Vec4{}, Vec4{1.0f, 0, 0, 0}));
  EXPECT_EQ(g_fx_flare_counts.refused, 1u) << "inside, but no layer";
  FxFlare never{};
  const FxFlareDesc none{0.0f, 0.0f, 0.1f, 0.1f, 1.0f, {1, 1, 1}};
  fx_flare_compile(&none, &never);
  for (const f32 t : {0.0f, 1.0f, 100.0f}) EXPECT_LT(fx_flare_fraction(&never, t), 0.0f);
}

TEST(Flares, AColourRangeDrawsFromItsStartToItsEnd) {
  FxColourRange r{};
  fx_colour_range_prepare(&r, Vec4{1.0f, 0.0f, 0.5f, 1.0f}, Vec4{0.0f, 1.0f, 0.5f, 0.0f});
  EXPECT_EQ(fx_colour_range_draw(&r, 0u), 0xFFFF0080u);
  EXPECT_EQ(fx_colour_range_draw(&r, 0xFFFFFFFFu), 0x0000FF80u);
}

TEST(Flares, TheSceneHueWheelTurnsRedAboutTheGreyAxis) {
  // Hue 0: c = 1, n = 0, m = 0: R = G = 128, B = trunc(127.5 s + 128).
  EXPECT_EQ(scene_hsv_to_argb(0.0f, 1.0f, 1.0f), 0xFF8080FFu);
  EXPECT_EQ(scene_hsv_to_argb(0.0f, 0.0f, 0.5f), 0x80808080u) << "grey, alpha rounded";
  // A negative hue mirrors R and G.
  const u32 a = scene_hsv_to_argb(1.0f, 1.0f, 1.0f);
  const u32 b = scene_hsv_to_argb(-1.0f, 1.0f, 1.0f);
  EXPECT_EQ((a >> 16) & 0xFF, (b >> 8) & 0xFF);
  EXPECT_EQ(a & 0xFF, b & 0xFF);
  // s = 4: B = trunc(510 + 128) held at 255, R = G = 128; alpha held too.
  EXPECT_EQ(scene_hsv_to_argb(0.0f, 4.0f, 2.0f), 0xFF8080FFu) << "held at the edges";
  EXPECT_EQ(scene_hsv_to_argb(0.0f, -4.0f, -1.0f), 0x00808000u);
}

// ---- Span beams -------------------------------------------------------------------------------

SpanEffectRecord test_span_record() {
  LaneSpanPool pool{};
  stdmode_spans_effects_build(&pool);
  return g_span_effects.records[1];
}

Mat34 test_beam_frame() {
  Mat34 m;  // a beam from (0, 0, 0) to (20, 0, 0)
  m.r[0] = Vec4{10.0f, 0.0f, 0.0f, 10.0f};
  m.r[1] = Vec4{0.0f, 0.75f, 0.0f, 0.0f};
  m.r[2] = Vec4{0.0f, 0.0f, 0.75f, 0.0f};
  return m;
}

TEST(SpanRibbonPoint, ThePhasorsTurnByTheirOwnSteps) {
  Vec4 phasors[2] = {{2.0f * std::cos(0.3f), 2.0f * std::sin(0.3f), std::cos(-0.2f), std::sin(-0.2f)},
                     {0.5f * std::cos(1.0f), 0.5f * std::sin(1.0f), std::cos(0.7f), std::sin(0.7f)}};
  f32 x = -1.0f;
  for (u32 j = 1; j <= 8; ++j) {
    const f32 y = game_span_ribbon_point(&x, 2, phasors, 0.25f, 1.5f, 0.5f);
    const f32 grow = std::fmin((x + 1.0f) / 1.0f, 1.0f);
    const f32 want = 1.5f * grow * (2.0f * std::sin(0.3f - 0.2f * j) + 0.5f * std::sin(1.0f + 0.7f * j));
    EXPECT_NEAR(y, want, 1e-5f) << j;
    EXPECT_FLOAT_EQ(x, -1.0f + 0.25f * j);
  }
}

TEST_F(MarkerDraws, ARibbonFadesInAndOutAndStartsOnTheAxis) {
  device();
  const SpanEffectRecord r = test_span_record();
  const SpanRibbon& ribbon = r.ribbons[0];
  const f32 c = 4.0f, e = 0.5f;
  struct Case {
    f32 b;
    bool full;  // else invisible
  };
  const Case cases[] = {{c, false}, {0.0f, false}, {c - e, true}, {e, true}, {2.0f, true}};
  std::vector<u8> full_alpha;
  for (const Case& k : cases) {
    new_frame();
    const u32 n = game_span_ribbon_draw(1, &ribbon, test_beam_frame(), k.b, c, e, 77u, 100);
    ASSERT_EQ(n, 2u * static_cast<u32>(ribbon.points)) << k.b;
    const Drawn d = drawn();
    ASSERT_EQ(d.vertices.size(), n * sizeof(StripVertex));
    const auto* v = reinterpret_cast<const StripVertex*>(d.vertices.data());
    const u8 alpha = static_cast<u8>(v[0].value >> 24);
    if (k.full) {
      full_alpha.push_back(alpha);
    } else {
      EXPECT_EQ(alpha, 0u) << k.b;
      // No wave: every point on the axis.
      for (u32 i = 0; i < n; i += 2) EXPECT_NEAR(0.5f * (v[i].y + v[i + 1].y), 0.0f, 1e-5f) << k.b << " " << i;
    }
    // The first point lies on the axis at the beam's start.
    EXPECT_NEAR(0.5f * (v[0].x + v[1].x), 0.0f, 1e-5f);
    EXPECT_NEAR(0.5f * (v[0].y + v[1].y), 0.0f, 1e-6f);
    EXPECT_NEAR(0.5f * (v[n - 2].x + v[n - 1].x), 20.0f, 1e-4f);
  }
  ASSERT_EQ(full_alpha.size(), 3u);
  EXPECT_GE(full_alpha[0], static_cast<u8>(ribbon.alpha[0]));
  EXPECT_EQ(full_alpha[1], full_alpha[0]) << "full strength from e after the start to e before the end";
  EXPECT_EQ(full_alpha[2], full_alpha[0]);
}

TEST_F(MarkerDraws, ABeamDrawnTwiceAtOneTimeIsTheSameAlsoAfterARewind) {
  device();
  const SpanEffectRecord r = test_span_record();
  auto frame = [&](f32 b) {
    new_frame();
    game_span_beam_draw(test_beam_frame(), &r, b, 4.0f, 0.25f, 0xC0FFEEu);
    return drawn();
  };
  const u8* scratch = mem_scratch_mark(&g_arena);
  const Drawn first = frame(2.0f);
  EXPECT_EQ(mem_scratch_mark(&g_arena), scratch) << "the words were given back";
  EXPECT_EQ(g_span_beam_counts.ribbons, static_cast<u32>(r.ribbon_count));
  EXPECT_EQ(g_span_beam_counts.glow_lines, kSpanGlowLines);
  EXPECT_EQ(g_emit_packets.count, 4u) << "two leads and two beam emitters";
  EXPECT_FALSE(first.vertices.empty());
  EXPECT_EQ(frame(2.0f), first);
  frame(1.0f);
  EXPECT_EQ(frame(2.0f), first);
  u32 words[2 * 3 + 22];
  RandState g{0xC0FFEEu * 1664525u + 1285438434u, 0xC0FFEEu * 389569705u + 1634122615u,
              0xC0FFEEu * 2940799637u + 4212005357u};
  rand_fill_u32(words, &g, 2 * 3 + 22);
  EXPECT_EQ(g_emit_packets.packets[0].seed, words[0]);
  EXPECT_EQ(g_emit_packets.packets[3].seed, words[3]);
  EXPECT_EQ(g_emit_packets.packets[2].from.x, 0.0f) << "beam emitters at the start point";
}

TEST_F(MarkerDraws, AnInactiveBeamOnlyEmitsAndARefusedOneIsSkipped) {
  device();
  const SpanEffectRecord r = test_span_record();
  // Past its duration (b > c) only the packets whose lives reach.
  game_span_beam_draw(test_beam_frame(), &r, 4.0f + 0.05f, 4.0f, 0.25f, 1u);
  EXPECT_EQ(g_span_beam_counts.ribbons, 0u);
  EXPECT_EQ(g_span_beam_counts.glow_lines, 0u);
  EXPECT_EQ(g_span_beam_counts.drawn, 1u);
  // No room for the words: not drawn, counted.
  u8* down = g_arena.down;
  g_arena.down = g_arena.up;
  game_span_beam_draw(test_beam_frame(), &r, 2.0f, 4.0f, 0.25f, 1u);
  g_arena.down = down;
  EXPECT_EQ(g_span_beam_counts.skipped, 1u);
  EXPECT_EQ(g_span_beam_counts.drawn, 1u);
}


// Every packet the markers, trails and beams make shows something: none is
// made with its window already over or its time at 0 or before (the
// particle list would drop it). Swept over each draw's whole life: an
// early hit (time since the hit below 0), a trail's long-passed points, a
// beam's time running down through 0.
TEST_F(MarkerDraws, NoPacketIsMadeOnlyToBeDropped) {
  device();
  const SpanEffectRecord r = test_span_record();
  const HitEffectSet& set = g_hit_effect_sets[3];
  enum class Draw { kBurst, kTrail, kBeam };
  struct Sweep {
    Draw draw;
    const char* what;
    f32 from, to;
  };
  const f32 c = 4.0f;
  const Sweep sweeps[] = {{Draw::kBurst, "burst", -0.3f, set.total_life},
                          {Draw::kTrail, "trail", 0.05f, 90.0f},
                          {Draw::kBeam, "beam", c + r.beam_life, -r.beam_life}};
  for (const Sweep& k : sweeps) {
    u32 made = 0;
    u64 dropped_frames = 0;
    f32 first_drop = 0.0f;
    for (u32 i = 0; i <= 200; ++i) {
      const f32 t = k.from + (k.to - k.from) * static_cast<f32>(i) / 200.0f;
      new_frame();
      const u64 dropped = g_emit_packet_counts.dropped;
      if (k.draw == Draw::kBurst) {
        game_hit_effect_draw(0xBEEFu + i, 1, 0.5f, Vec4{t, t, t, t}, &set, test_marker_frame(), 1.0f, true, 0.0f);
      } else if (k.draw == Draw::kTrail) {
        game_hit_trail_draw(0xBEEFu + i, test_marker_frame(), 1, &g_hit_effect_pairs[3], t, 4.0f, 1.0f);
      } else {
        game_span_beam_draw(test_beam_frame(), &r, t, c, 0.25f, 0xBEEFu + i);
      }
      if (g_emit_packet_counts.dropped != dropped && dropped_frames++ == 0) first_drop = t;
      made += g_emit_packets.count;
    }
    EXPECT_EQ(dropped_frames, 0u) << k.what << ", the first at " << first_drop;
    EXPECT_GT(made, 0u) << k.what;
  }
}

// ---- The markers' styling ------------------------------------------------------------------------

TEST(MarkerStyle, TheValuePulsesWithTheBeatOnlyWhileTheRampIsUp) {
  const MarkerStyle kept = g_marker_style;
  struct Case {
    f32 ramp, beat, value;
  };
  const Case cases[] = {{0.0f, 0.0f, 1.0f},  {0.0f, 0.7f, 1.0f},   {1.0f, 1.0f, 1.0f}, {1.0f, 0.0f, 0.5f},
                        {0.5f, 0.5f, 0.875f}, {2.0f, -1.0f, 0.5f}, {-1.0f, 0.0f, 1.0f}};
  for (const Case& c : cases) {
    play_markers_style(c.ramp, c.beat);
    EXPECT_FLOAT_EQ(g_marker_style.value, c.value) << c.ramp << " " << c.beat;
  }
  g_marker_style = kept;
  struct Colour {
    u32 in;
    f32 v;
    u32 out;
  };
  const Colour colours[] = {{0xFF804020u, 0.5f, 0xFF402010u}, {0x80FFFFFFu, 1.0f, 0x80FFFFFFu},
                            {0x12FF0001u, 0.0f, 0x12000000u}, {0xFFFFFFFFu, 0.75f, 0xFFBFBFBFu},
                            {0x00030303u, 0.5f, 0x00020202u}};
  for (const Colour& c : colours) EXPECT_EQ(play_marker_style_colour(c.in, c.v), c.out) << std::hex << c.in;
}

TEST_F(MarkerDraws, AStyledMarkerScalesItsColoursAndTrailStrengthsOnly) {
  const MarkerStyle kept = g_marker_style;
  EventEntry e{};
  e.seed = 77u;
  e.lane = 1;
  auto frame = [&](f32 ramp, bool hit) {
    play_markers_style(ramp, 0.0f);
    new_frame();
    e.approach = hit ? g_hit_marker_lead - 0.12f : 2.0f;
    play_marker_draw(0, e, hit ? 0.0f : 6.0f, hit, 0.8f);
    std::vector<f32> strengths;
    for (u32 i = 0; i < g_emit_packets.count; ++i) strengths.push_back(g_emit_packets.packets[i].strength);
    return std::make_pair(drawn(), strengths);
  };
  // The trail: the same packets at half strength, one styled marker.
  const auto plain = frame(0.0f, false);
  ASSERT_FALSE(plain.second.empty());
  EXPECT_EQ(g_hit_marker_counts.styled, 0u);
  const auto styled = frame(1.0f, false);
  ASSERT_EQ(styled.second.size(), plain.second.size());
  for (size_t i = 0; i < plain.second.size(); ++i) EXPECT_FLOAT_EQ(styled.second[i], 0.5f * plain.second[i]) << i;
  EXPECT_EQ(g_hit_marker_counts.styled, 1u);
  // The burst: its glow colours change, its packets do not.
  const auto burst = frame(0.0f, true);
  ASSERT_FALSE(burst.first.commands.empty());
  const auto dimmed = frame(1.0f, true);
  EXPECT_NE(dimmed.first.commands, burst.first.commands);
  EXPECT_EQ(dimmed.first.packets, burst.first.packets);
  EXPECT_EQ(frame(0.0f, true).first, burst.first) << "no ramp draws as before";
  g_marker_style = kept;
}

// ---- What the markers drew -----------------------------------------------------------------------

// A marker's packets go to the field's layer, which the frame's camera
// draws (layer 1's near camera has the field's plane in its eye and culls
// them), and the marker counts as drawn once, when the particle draw first
// reports a packet inside what it wrote; reports outside every marker's
// range, or from another frame, count nothing.
TEST_F(MarkerDraws, AMarkerCountsAsDrawnWhenTheParticleDrawReportsOneOfItsPackets) {
  const u32 frame_kept = g_frame.frame_counter;
  g_frame.frame_counter = 500;
  g_marker_draw_ranges = MarkerDrawRanges{};
  new_frame();
  EventEntry e{};
  e.seed = 91u;
  e.lane = 2;
  e.approach = 2.0f;
  play_marker_draw(0, e, 6.0f, false, 1.0f);
  e.seed = 92u;
  e.approach = g_hit_marker_lead - 0.12f;
  play_marker_draw(0, e, 0.0f, true, 1.0f);
  ASSERT_EQ(g_hit_marker_counts.markers, 2u);
  ASSERT_GT(g_emit_packets.count, 0u);
  for (u32 i = 0; i < g_emit_packets.count; ++i) {
    EXPECT_EQ(g_emit_packets.packets[i].target, static_cast<i32>(kFieldLayer)) << "packet " << i;
    EXPECT_NE(g_emit_packets.packets[i].target, 1) << "packet " << i;
  }
  const MarkerDrawRanges& t = g_marker_draw_ranges;
  ASSERT_EQ(t.count, 2u);
  const MarkerDrawRange first = t.ranges[0], second = t.ranges[1];
  ASSERT_LT(first.from, first.to);
  ASSERT_LE(first.to, second.from);
  ASSERT_LT(second.from, second.to);
  const auto node = [](const u8* at) { return reinterpret_cast<const EmitPacketNode*>(at); };
  struct Report {
    const char* name;
    const u8* at;
    u32 frame;
    u32 drawn_after;
  };
  const Report reports[] = {
      {"before every range", first.from - 16, 500, 0},
      {"inside the first", first.from, 500, 1},
      {"the first again", first.to - 1, 500, 1},
      {"past the last", second.to, 500, 1},
      {"inside the second, another frame", second.from, 501, 1},
      {"inside the second", second.to - 1, 500, 2},
  };
  for (const Report& r : reports) {
    g_frame.frame_counter = r.frame;
    play_marker_packet_drawn(node(r.at));
    EXPECT_EQ(g_hit_marker_counts.drawn, r.drawn_after) << r.name;
  }
  // The next frame's first marker starts the table afresh.
  g_frame.frame_counter = 501;
  new_frame();
  play_marker_draw(0, e, 0.0f, true, 1.0f);
  EXPECT_EQ(g_marker_draw_ranges.count, 1u);
  EXPECT_EQ(g_marker_draw_ranges.frame, 501u);
  g_frame.frame_counter = frame_kept;
}

// ---- The video calibration's ship and markers ----------------------------------------------------

// The calibration ship records its pose and the beats that reached it in
// its two small histories; its beat markers approach as hit-marker trails
// and each beat that reached it bursts as a hit marker; a restart forgets
// what lay after it.
TEST_F(MarkerDraws, TheCalibrationShipRecordsItsBeatsAndDrawsThemAsHitMarkers) {
  alignas(16) u8 scratch[kCalibrationShipBytes] = {};
  const Mat34 camera = g_camera_follow_pose;
  play_calibration_setup(scratch, sizeof(scratch));
  const auto* c = reinterpret_cast<const CalibrationShip*>(scratch);
  const CalibrationDrawCounts before = g_calibration_draw_counts;
  for (u32 i = 0; i <= 620; ++i) play_calibration_pose(scratch, 0.01f * static_cast<f32>(i));
  // Six beats reached the ship; the history keeps the last three.
  EXPECT_EQ(g_calibration_draw_counts.beats - before.beats, 6u);
  ASSERT_EQ(c->beat_count, kCalibrationBeats);
  EXPECT_FLOAT_EQ(c->beats[0].time, 4.0f);
  EXPECT_FLOAT_EQ(c->beats[2].time, 6.0f);
  EXPECT_NE(c->beats[1].seed, c->beats[2].seed);
  // Poses at most every 1/16 s, the newest at most that old.
  ASSERT_EQ(c->pose_count, kCalibrationPoses);
  EXPECT_GE(c->poses[2].time - c->poses[1].time, 0.0625f);
  EXPECT_LE(6.2f - c->poses[2].time, 0.0625f);
  EXPECT_NEAR(c->ship.lane_position, 1.0f, 1e-4f);  // no input: the middle lane
  // Just after the sixth beat: the approaching beats draw their trails and
  // the beat that reached the ship its burst.
  new_frame();
  CalibrationMarker markers[kCalibrationMarkersMax];
  const u32 count = calibration_markers(6.2f, kCalibrationSpeed, markers, kCalibrationMarkersMax);
  ASSERT_GT(count, 2u);
  const CalibrationDrawCounts drawn_before = g_calibration_draw_counts;
  const HitMarkerCounts hits_before = g_hit_marker_counts;
  play_calibration_draw(scratch, markers, count);
  EXPECT_EQ(g_calibration_draw_counts.start_markers - drawn_before.start_markers, 1u);
  EXPECT_EQ(g_calibration_draw_counts.trails - drawn_before.trails, count - 1);
  EXPECT_GE(g_calibration_draw_counts.bursts - drawn_before.bursts, 1u);
  EXPECT_GT(g_hit_marker_counts.packets, hits_before.packets);
  // On the field's layer: the near camera's layer culls the field.
  for (u32 i = 0; i < g_emit_packets.count; ++i) {
    EXPECT_EQ(g_emit_packets.packets[i].target, static_cast<i32>(kFieldLayer)) << "packet " << i;
  }
  // The same time draws the same packets.
  const Drawn first = drawn();
  new_frame();
  play_calibration_draw(scratch, markers, count);
  EXPECT_TRUE(drawn().packets == first.packets);
  // A restart at 0.5 s: the beats and poses after it go.
  play_calibration_pose(scratch, 0.5f);
  EXPECT_EQ(c->beat_count, 0u);
  ASSERT_GE(c->pose_count, 1u);
  EXPECT_LE(c->poses[c->pose_count - 1].time, 0.5f);
  play_calibration_leave(scratch);
  EXPECT_EQ(std::memcmp(&g_camera_follow_pose, &camera, sizeof(camera)), 0);
}

// The video calibration's set-up clears the song-play globals before it
// sets up its own song context: nothing of an earlier run stays.
TEST_F(MarkerDraws, TheVideoCalibrationClearsTheSongPlayGlobals) {
  alignas(16) u8 scratch[kCalibrationShipBytes] = {};
  const Mat34 camera = g_camera_follow_pose;
  SongPlay left{};
  g_play.play_kind = 2;
  g_play.level_index = 7;
  g_play.song_plays = &left;
  g_play.players = 1;
  g_play.clock.position = 50.0f;
  g_play.k = 1.4142135f;
  g_play.modifiers = ModifierWord{0x10112u, 16u};
  g_play.run_flags = kRunCredits;
  play_calibration_setup(scratch, sizeof(scratch));
  EXPECT_EQ(g_play.play_kind, 0);
  EXPECT_EQ(g_play.level_index, 0u);
  EXPECT_EQ(g_play.song_plays, nullptr);
  EXPECT_EQ(g_play.players, 0u);
  EXPECT_EQ(g_play.clock.position, 0.0f);
  EXPECT_EQ(g_play.k, 1.0f);
  EXPECT_EQ(g_play.modifiers.low, 0u);
  EXPECT_EQ(g_play.modifiers.high, 0u);
  EXPECT_EQ(g_play.run_flags, 0);
  play_calibration_leave(scratch);
  EXPECT_EQ(std::memcmp(&g_camera_follow_pose, &camera, sizeof(camera)), 0);
}

}  // namespace
