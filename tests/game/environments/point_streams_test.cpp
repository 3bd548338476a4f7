// Point streams: the built-in definition, the ring's moves (a table and a
// random walk against fresh generation), the life rule, the trails'
// packets, the checks, and the pass on the stand-in device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "engine/batches/perm.h"
#include "engine/core/arena.h"
#include "engine/core/math/random.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/fx_system.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/rings.h"
#include "engine/gfx/slots.h"
#include "engine/gfx/state.h"
#include "engine/gfx/texture.h"
#include "game/environments/dyngeo.h"
#include "game/environments/env_presets.h"
#include "game/environments/point_streams.h"
#include "tests/engine/gfx/fixture.h"

namespace {

namespace psh = plat::harness;

// The ring holds exactly the window, and every slot is the element a fresh
// generation of its index gives, byte for byte.
void expect_ring_is_window(const PointStream& s, const char* what) {
  // Slots are looked up by element index, which may be negative before the stream's start, hence
  // the signed index in the loop. The byte comparison needs generation to depend on the stream's
  // set-up and the index alone, not on the order in which elements were made. A failed ASSERT
  // leaves only this helper, so a caller that should stop must check HasFatalFailure.
  EXPECT_EQ(s.ring.head_index, s.first) << what;
  EXPECT_EQ(s.ring.live, s.count) << what;
  for (u32 j = 0; j < s.count; ++j) {
    const i32 index = s.first + static_cast<i32>(j);
    const StreamElement* e = env_stream_slot(s, index);
    ASSERT_NE(e, nullptr) << what << " " << index;
    const StreamElement fresh = env_stream_generate(s, index);
    ASSERT_EQ(std::memcmp(e, &fresh, sizeof(fresh)), 0) << what << " " << index;
  }
}

class PointStreamTest : public testing::Test {
 protected:
  // The rings come from g_arena, and the streams have no clean-up of their own here, so restoring
  // the mark in TearDown is what gives their memory back.
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    g_stream_counts = StreamCounts{};
  }
  void TearDown() override { mem_up_restore(&g_arena, mark_); }
  u8* mark_ = nullptr;
};

TEST_F(PointStreamTest, TheBuiltInStreamAndAZeroSeedWaitsForTheFirstAdvance) {
  PointStream s;
  ASSERT_TRUE(env_stream_init(&s, 0, &kStreamDefCity, nullptr, 30.0f));
  EXPECT_NEAR(s.longest_life, 5.4004f, 1e-3f);
  EXPECT_EQ(s.ring.mask + 1, 64u) << "ceil(5.4004 x 8) = 44, rounded up to a power of two";
  EXPECT_EQ(s.owner.selector, kDynGeoStream);
  EXPECT_EQ(s.ring.live, 0u) << "a zero seed generates nothing at set-up";
  EXPECT_EQ(s.generated, 0u);
  env_stream_advance(&s);
  EXPECT_EQ(s.first, static_cast<i32>(std::floor((30.0f - s.longest_life) * 8.0f)));
  // With births at 8 a unit, the newest element at 30 is 240 and the oldest is floor(24.5996 x 8)
  // = 196, which makes 45 elements. That is one more than the 44 used for the capacity, and still
  // fits in the 64 slots.
  EXPECT_EQ(s.count, static_cast<u32>(240 - s.first + 1));
  expect_ring_is_window(s, "after the first advance");
  // A seeded stream is full at once, also before its longest life: the
  // window reaches back before element 0.
  PointStream early;
  ASSERT_TRUE(env_stream_init(&early, 77, &kStreamDefCity, nullptr, 1.0f));
  // At 1.0 the window runs from floor(-4.4004 x 8) = -36 to 8, again 45 elements.
  EXPECT_LT(early.first, 0);
  EXPECT_GT(early.count, 40u);
  expect_ring_is_window(early, "at 1.0");
}

TEST_F(PointStreamTest, TheRingFollowsTheDrivingValueEitherWay) {
  const f32 spacing = 1.0f / 8.0f;
  // Values on the middle of a step, so a move of k steps moves the window
  // by exactly k elements.
  const f32 v0 = 100.0f + 0.5f * spacing;
  // At v0 the window holds 44 elements, 757 to 800, in slots 0 to 43. Moving 21 steps forwards
  // needs 21 new slots but only 20 remain before the end of the ring, so the last wraps to slot 0
  // and the fill takes two ranges. A move of 100 units shares no element with the old window, so
  // the ring starts again.
  struct Case {
    const char* what;
    f32 to;
    u64 generated;  // 0xFFFF: the whole window
    u32 ranges;
    u32 restarts;
  } cases[] = {
      {"no move", v0, 0, 0, 0},
      {"forwards by one", v0 + spacing, 1, 1, 0},
      {"backwards by one", v0 - spacing, 1, 1, 0},
      {"backwards past the ring", v0 - 100.0f, 0xFFFF, 1, 1},
      {"forwards past the live range", v0 + 100.0f, 0xFFFF, 1, 1},
      {"forwards across the ring's end", v0 + 21.0f * spacing, 21, 2, 0},
  };
  for (const Case& c : cases) {
    PointStream s;
    ASSERT_TRUE(env_stream_init(&s, 0x1234, &kStreamDefCity, nullptr, v0));
    const u64 generated = s.generated;
    const u32 ranges = s.ranges;
    // The expected range counts rely on the window starting at slot 0; from another head the
    // 21-step move might not cross the end of the ring.
    EXPECT_EQ(s.ring.head, 0u);
    s.driving = c.to;
    env_stream_advance(&s);
    EXPECT_EQ(s.generated - generated, c.generated == 0xFFFF ? u64{s.count} : c.generated) << c.what;
    EXPECT_EQ(s.ranges - ranges, c.ranges) << c.what;
    EXPECT_EQ(s.restarts, c.restarts) << c.what;
    expect_ring_is_window(s, c.what);
    // Each case allocates its own ring, and this gives it back. The stream must not be used after
    // this point.
    mem_up_restore(&g_arena, mark_);
  }
}

TEST_F(PointStreamTest, ARandomWalkKeepsTheRingEqualToFreshGeneration) {
  PointStream s;
  ASSERT_TRUE(env_stream_init(&s, 0xC0FFEE, &kStreamDefCity, nullptr, 3.0f));
  RandState rs{};
  rand_state_from_seed(&rs, 99);
  for (u32 step = 0; step < 1500; ++step) {
    const u32 w = rand_next_u32(&rs);
    // The factor is 2^-32, which brings the 32-bit number into the range 0 to 1.
    const f32 r = static_cast<f32>(rand_next_u32(&rs)) * 2.3283064e-10f;
    switch (w % 5) {
      case 0: s.driving += r * 0.05f; break;         // a frame forwards
      case 1: s.driving -= r * 0.05f; break;         // a frame backwards
      case 2: s.driving += r * 3.0f; break;          // a short jump
      case 3: s.driving -= r * 3.0f; break;
      // Up to 20 units either way is up to 160 elements, well over the 64 slots, so the walk also
      // meets restarts. The final check makes sure that it did.
      default: s.driving += (r - 0.5f) * 40.0f; break;  // past the ring either way
    }
    // Negative values are mirrored, so the walk stays at or above 0.
    if (s.driving < 0.0f) s.driving = -s.driving;
    env_stream_advance(&s);
    expect_ring_is_window(s, "walk");
    if (HasFatalFailure()) return;
  }
  EXPECT_GT(s.restarts, 0u);
}

TEST_F(PointStreamTest, AnElementLivesForPhasesZeroToOne) {
  EXPECT_FALSE(env_stream_alive(-1e-6f));
  EXPECT_TRUE(env_stream_alive(0.0f));
  EXPECT_TRUE(env_stream_alive(1.0f));
  EXPECT_FALSE(env_stream_alive(1.0f + 1e-6f));
  // The size factor runs linearly as 1 + phase x slope, so a result of 0.5 at phase 1 means a
  // slope of -0.5.
  EXPECT_FLOAT_EQ(1.0f + 1.0f * kStreamDefCity.size_slope, 0.5f) << "the built-in size factor at phase 1";
  // An element at age 0 sits on its start direction at its start radius,
  // and moves along its great circle at its angular speed.
  PointStream s;
  ASSERT_TRUE(env_stream_init(&s, 5, &kStreamDefCity, nullptr, 20.0f));
  const StreamElement e = env_stream_generate(s, 150);
  const Vec4 p0 = env_stream_position(e, 0.0f);
  EXPECT_NEAR(p0.x, e.start[0] * e.start_radius, 1e-3f);
  EXPECT_NEAR(p0.y, e.start[1] * e.start_radius, 1e-3f);
  // The travel direction must be at right angles to the start direction; otherwise the path would
  // not be a great circle at a constant radius.
  EXPECT_NEAR(std::fabs(e.start[0] * e.travel[0] + e.start[1] * e.travel[1] + e.start[2] * e.travel[2]), 0.0f, 1e-5f);
  const Vec4 p1 = env_stream_position(e, 1.0f);
  const f32 cosine = (p0.x * p1.x + p0.y * p1.y + p0.z * p1.z) / (e.start_radius * e.start_radius);
  // At age 1 the angle covered equals the angular speed, and acos recovers it for angles up to pi.
  // The fmin keeps rounding from pushing the cosine above 1, where acos gives NaN.
  EXPECT_NEAR(std::acos(std::fmin(1.0f, cosine)), e.angular_speed, 1e-3f);
  EXPECT_GE(e.size, 0.00357f * 470.0f - 1e-3f);
  EXPECT_LE(e.size, 0.01786f * 470.0f + 1e-3f);
  EXPECT_LT(e.bucket, 4u);
}

TEST_F(PointStreamTest, TheChecksRefuseEachBadField) {
  struct Case {
    const char* what;
    // Each case bends one field of a fresh copy of the built-in definition, so the result can only
    // come from that field. The lambdas capture nothing, which lets them convert to a plain
    // function pointer.
    void (*bend)(PointStreamDef*);
    StreamCheck want;
  } cases[] = {
      {"the built-in definition", [](PointStreamDef*) {}, kStreamCheckPassed},
      {"hue window 0", [](PointStreamDef* d) { d->hue_half_window = 0; }, kStreamCheckHueWindow},
      {"hue window 361", [](PointStreamDef* d) { d->hue_half_window = 361; }, kStreamCheckHueWindow},
      {"no births", [](PointStreamDef* d) { d->births = 0.0f; }, kStreamCheckBirths},
      {"births NaN", [](PointStreamDef* d) { d->births = std::nanf(""); }, kStreamCheckBirths},
      {"a negative arc", [](PointStreamDef* d) { d->arc[1] = -1.0f; }, kStreamCheckArcs},
      {"an endless arc", [](PointStreamDef* d) { d->arc[0] = INFINITY; }, kStreamCheckArcs},
      {"a speed of 0", [](PointStreamDef* d) { d->speed[0] = 0.0f; }, kStreamCheckSpeeds},
      {"a radius of 0", [](PointStreamDef* d) { d->radius[0] = 0.0f; }, kStreamCheckRadii},
      {"a ring of 65537", [](PointStreamDef* d) { d->births = 12136.0f; }, kStreamCheckCapacity},
      {"a ring of 65536", [](PointStreamDef* d) { d->births = 8192.0f; }, kStreamCheckPassed},
  };
  // The two ring cases sit either side of the limit of 65536 slots. 8192 births x 5.4004 is about
  // 44240 elements, which rounds up to 65536 and passes; 12136 births give just over 65536
  // elements and are refused.
  for (const Case& c : cases) {
    PointStreamDef d = kStreamDefCity;
    c.bend(&d);
    EXPECT_EQ(env_stream_check(d), c.want) << c.what;
  }
}

// ---- Trails -------------------------------------------------------------------------------------------

class PointStreamTrailTest : public PointStreamTest {
 protected:
  void SetUp() override {
    PointStreamTest::SetUp();
    gfx_item_types_clear();
    // The item types have just been cleared, so the remembered registration is dropped too. Both
    // must happen before env_dyngeo_register runs below.
    env_dyngeo_forget();
    gfx_command_arena_init();
    set_ = &gfx_get_draw_lists()->set;
    set_->layer_count = kDrawListLayers;
    gfx_layer_bins_clear(set_);
    ASSERT_TRUE(fx_list_register());
    ASSERT_TRUE(env_dyngeo_register());
    fx_presets_init();
    // The packet test uses this life as the upper limit on a trail's age, so a definition that had
    // not been set up would make its checks meaningless.
    ASSERT_GT(emit_def_max_life(&fxdef_env96_drift), 0.0f);
  }
  void TearDown() override {
    gfx_layer_bins_clear(set_);
    gfx_command_arena_reset();
    gfx_item_types_clear();
    env_dyngeo_forget();
    PointStreamTest::TearDown();
  }
  // Holds copies of the packet fields, because the nodes live in the command arena, which each
  // queue() call begins again. The rewind test compares packets from separate calls.
  struct Packet {
    i32 seed;
    f64 time, window_end;
    f32 scale;
    u8 order;
    u8 path_count;
    f64 path_time;
  };
  // Queues the stream at v with the cut plane; the packets queued.
  std::vector<Packet> queue(PointStream* s, f32 v, Vec4 plane) {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(set_);
    s->driving = v;
    // The ring has to be brought to the new driving value before queueing, since the queue reads
    // its elements from the window.
    env_stream_advance(s);
    DrawListLayer* layer = &set_->layers[7];
    EXPECT_NE(env_stream_queue(math_mat34_identity(), plane, Vec4{0.0f, 0.0f, 0.0f, 1.0f}, s, layer, 250), nullptr);
    std::vector<Packet> out;
    for (u32 ref = layer->bins[fx_list_bin()].head; ref != 0;) {
      // A switch at time 0 queues the whole window as a split record of
      // the packet.
      const auto* p = gfx_node_at<EmitPacketNode>(ref);
      ref = p->node.head.next;
      // A split record stands in for its packet and points back to it, so the fields are read from
      // the source. The next reference was already taken from the split record itself, which is
      // the node in the bin's list.
      if (emit_packet_type(p->node) == kEmitSplitType) p = reinterpret_cast<const EmitSplitNode*>(p)->source;
      const EmitPathFields* path = emit_packet_path(const_cast<EmitPacketNode*>(p));
      out.push_back(Packet{p->seed, p->time, p->window_end, p->scale, p->node.head.order, path->path_count,
                           path->path_time});
    }
    return out;
  }
  DrawListSet* set_ = nullptr;
};

TEST_F(PointStreamTrailTest, TrailPointsRunFromTwoToThirtyTwo) {
  EXPECT_EQ(env_stream_trail_points(1e-5f, 0.2618f, 0.5f), 2u);
  EXPECT_EQ(env_stream_trail_points(0.4f, 0.2618f, 0.5f), 2u);
  // The trail turns 0.4 x 10 = 4 radians, and 4 / 0.2618 = 15.3 gives 16 points. Shorter turns are
  // raised to 2 points, the fewest that make a line, and long or infinite ones are held at 32.
  EXPECT_EQ(env_stream_trail_points(0.4f, 0.2618f, 10.0f), 16u);
  EXPECT_EQ(env_stream_trail_points(100.0f, 0.2618f, 0.9f), 32u);
  EXPECT_EQ(env_stream_trail_points(INFINITY, 0.2618f, 0.9f), 32u);
}

TEST_F(PointStreamTrailTest, PacketsCarryTheirSeedWindowAndScaleAndRepeatAcrossARewind) {
  PointStream s;
  ASSERT_TRUE(env_stream_init(&s, 0xBEEF, &kStreamDefCity, &fxdef_env96_drift, 40.0f));
  // A plane far below keeps every trail.
  const std::vector<Packet> first = queue(&s, 40.0f, Vec4{0.0f, 1.0f, 0.0f, 1000.0f});
  ASSERT_GT(first.size(), 10u) << g_stream_counts.trails_skipped << " skipped, " << g_emit_packet_counts.dropped
                               << " dropped, " << g_emit_packet_counts.unlisted << " unlisted";
  EXPECT_EQ(s.trail_packets, first.size());
  const f32 life = emit_def_max_life(&fxdef_env96_drift);
  for (const Packet& p : first) {
    // The seed is the element's index combined by XOR with this constant, so applying the same XOR
    // again gives the index back.
    const i32 index = static_cast<i32>(static_cast<u32>(p.seed) ^ 0x72a479f2u);
    const StreamElement* e = env_stream_slot(s, index);
    ASSERT_NE(e, nullptr) << index;
    const f32 a = env_stream_age(s, index);
    EXPECT_FLOAT_EQ(static_cast<f32>(p.time), a);
    EXPECT_GE(a, 1.0f / 65536.0f);
    // A trail outlasts its element: births stop at the end of the element's duration, but
    // particles already born go on for up to their own longest life.
    EXPECT_LE(a, 1.0f / e->inv_duration + life + 1e-4f);
    EXPECT_FLOAT_EQ(static_cast<f32>(p.window_end), 1.0f / e->inv_duration);
    EXPECT_EQ(p.order, 250u);
    // The fade is 1 this far above the plane (s clamps to 1).
    EXPECT_FLOAT_EQ(p.scale, e->size * kStreamDefCity.trail_brightness);
    EXPECT_GE(p.path_count, 2u);
    EXPECT_LE(p.path_count, 32u);
    EXPECT_FLOAT_EQ(static_cast<f32>(p.path_time), a);
  }
  // Forwards, then back to 40: the same packets.
  queue(&s, 47.0f, Vec4{0.0f, 1.0f, 0.0f, 1000.0f});
  const std::vector<Packet> again = queue(&s, 40.0f, Vec4{0.0f, 1.0f, 0.0f, 1000.0f});
  ASSERT_EQ(again.size(), first.size());
  for (size_t i = 0; i < first.size(); ++i) {
    EXPECT_EQ(again[i].seed, first[i].seed);
    // Exact equality is intended. The times follow from the driving value and not from accumulated
    // steps, so returning to 40 must give the same bits.
    EXPECT_EQ(again[i].time, first[i].time);
    EXPECT_EQ(again[i].scale, first[i].scale);
    EXPECT_EQ(again[i].window_end, first[i].window_end);
  }
  // A plane far above skips every trail; no trail definition, no packet.
  EXPECT_TRUE(queue(&s, 40.0f, Vec4{0.0f, 1.0f, 0.0f, -1000.0f}).empty());
  EXPECT_GT(g_stream_counts.trails_skipped, 0u);
  s.trail = nullptr;
  EXPECT_TRUE(queue(&s, 40.0f, Vec4{0.0f, 1.0f, 0.0f, 1000.0f}).empty());
}

// ---- The pass on the stand-in device ---------------------------------------------------------------

class PointStreamPassTest : public gfxtest::FormatsTest {
 protected:
  void SetUp() override {
    FormatsTest::SetUp();
    begin();
    mark_ = mem_up_mark(&g_arena);
    g_stream_counts = StreamCounts{};
    g_dyngeo_counts = DynGeoCounts{};
    gfx_pass_stack_init();
    gfx_state_caches_init();
    gfx_item_types_clear();
    env_dyngeo_forget();
    gfx_command_arena_init();
    tex_slots_init(kFirstDynamicSlot);
    perm_register_proshade();
    tex_builtin_white_create();
    ASSERT_TRUE(env_dyngeo_register());
    // A wide view, so most of the sphere is in sight.
    ProjectionParams pp{2.5f, 16.0f / 9.0f, 0.5f, 2000.0f, -1, -1, 1, 1, 1, 0, 0};
    gfx_camera_set(math_mat34_identity(), &camera_, pp);
    gfx_camera_stack_begin(&camera_);
    static DrawListSet set;
    set.layer_count = 8;
    gfx_layer_bins_clear(&set);
    set_ = &set;
    // The target stack is global, so its top entry is saved before the height and y range are
    // changed, and TearDown puts it back for later tests.
    target_ = g_target_stack.entries[g_target_stack.top];
    RenderTargetEntry& t = g_target_stack.entries[g_target_stack.top];
    t.rect.height = 720;
    t.minimum[1] = -1.0f;
    t.maximum[1] = 1.0f;
    gfx_dev()->BeginScene();
    psh::violations_reset();
  }
  void TearDown() override {
    if (gfx_dev() != nullptr) gfx_dev()->EndScene();
    g_target_stack.entries[g_target_stack.top] = target_;
    gfx_camera_stack_end();
    gfx_command_arena_reset();
    gfx_item_types_clear();
    env_dyngeo_forget();
    g_builtin_white_entry = TextureEntry{};
    mem_up_restore(&g_arena, mark_);
    FormatsTest::TearDown();
  }
  // Queues and draws the stream as it stands, without advancing it, so the result depends on what
  // set-up or an earlier advance left in the window.
  std::vector<psh::GfxSnapshot> draw(PointStream* s) {
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(set_);
    DrawListLayer* layer = &set_->layers[7];
    EXPECT_NE(env_stream_queue(math_mat34_identity(), Vec4{0.0f, 1.0f, 0.0f, 1000.0f}, Vec4{0.0f, 0.0f, 0.0f, 1.0f}, s,
                               layer, 250),
              nullptr);
    const DrawBin& bin = layer->bins[env_dyngeo_bin()];
    EXPECT_EQ(bin.count, 1u);
    DrawItem item{bin.head, env_dyngeo_bin() << kCommandTypeShift, 0, 0, 0, 0};
    // Prepare writes the selector into the low byte of the item's command, and that byte then
    // picks the draw function. Calling the draw without prepare would use whatever the byte held
    // before.
    EXPECT_EQ(env_dyngeo_prepare(env_dyngeo_bin(), &item, 1), 1u);
    EXPECT_EQ(item.command & 0xFFu, kDynGeoStream);
    const size_t before = psh::gfx_snapshot_count(0);
    u8* arena = mem_up_mark(&g_arena);
    gfx_item_type_at(env_dyngeo_bin())->draw[item.command & 0xFFu](env_dyngeo_bin(), item.command & 0xFFu, &item, 1);
    EXPECT_EQ(mem_up_mark(&g_arena), arena) << "the scratch is given back";
    const auto all = psh::gfx_snapshot_view(0);
    return std::vector<psh::GfxSnapshot>(all.begin() + static_cast<long>(before), all.end());
  }
  u8* mark_ = nullptr;
  RenderCamera camera_{};
  DrawListSet* set_ = nullptr;
  RenderTargetEntry target_{};
};

TEST_F(PointStreamPassTest, FourBucketDrawsWithTheirTexturesThenOneFlareDraw) {
  PointStream s;
  ASSERT_TRUE(env_stream_init(&s, 0xA11CE, &kStreamDefCity, nullptr, 60.0f));
  const std::vector<psh::GfxSnapshot> calls = draw(&s);
  // Four bucket draws and one flare draw: the elements are sorted into four buckets, each drawn as
  // one point list, so the number of draws doesn't grow with the window.
  ASSERT_EQ(calls.size(), 5u) << s.count << " in the window, " << g_stream_counts.draws << " draws, "
                              << g_dyngeo_counts.no_shaders << " without shaders";
  u32 points = 0;
  for (u32 i = 0; i < 4; ++i) {
    EXPECT_EQ(calls[i].primitive, D3DPT_POINTLIST) << i;
    EXPECT_EQ(calls[i].rs[D3DRS_POINTSPRITEENABLE], 1u) << i;
    points += calls[i].primitives;
  }
  EXPECT_EQ(calls[4].primitive, D3DPT_TRIANGLELIST);
  EXPECT_EQ(calls[4].primitives % 4, 0u) << "two quads, four triangles a flare";
  EXPECT_EQ(calls[4].primitives / 4, g_stream_counts.flares);
  EXPECT_EQ(points, g_stream_counts.points_drawn);
  EXPECT_EQ(points, s.points_drawn);
  EXPECT_GT(points, 0u);
  // The window may hold elements that aren't drawn, such as those past their life, so the count is
  // only an upper limit.
  EXPECT_LE(points, s.count);
  // Point sprites are switched off again after the pass; left on, the state would carry over to
  // later point draws.
  EXPECT_EQ(psh::gfx_render_state(D3DRS_POINTSPRITEENABLE), 0u);
  // Buckets in order, each with its texture slot, the flares with theirs.
  EXPECT_EQ(g_dyngeo_counts.point_draws, 4u);
  EXPECT_EQ(g_dyngeo_counts.triangle_draws, 1u);
  EXPECT_EQ(g_dyngeo_counts.white_textures, 5u) << "no slot holds an image here";
  EXPECT_EQ(g_dyngeo_counts.declarations, 2u);
  EXPECT_EQ(g_dyngeo_counts.empty_callbacks, 0u);
  EXPECT_TRUE(psh::undeclared_violations().empty());
  // An empty window draws nothing.
  PointStream empty;
  // A zero seed leaves the window empty until the first advance, and draw() doesn't advance. The
  // stream is still queued as one node, but its callback makes no draw call.
  ASSERT_TRUE(env_stream_init(&empty, 0, &kStreamDefCity, nullptr, 60.0f));
  EXPECT_TRUE(draw(&empty).empty());
}

}  // namespace
