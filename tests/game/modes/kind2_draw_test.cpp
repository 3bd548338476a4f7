// Level mode 2's set piece drawn and marked for its level, its arms' joints
// after the fly-in, the body's recoil about its centre line on three lanes,
// and level 6's own charts (plain and mirrored) played forwards, back and
// forwards again.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "engine/assets/level.h"
#include "engine/core/arena.h"
#include "engine/core/frame_globals.h"
#include "engine/core/math/random.h"
#include "engine/core/math/vec.h"
#include "engine/fx/emit_def.h"
#include "engine/fx/fx_list.h"
#include "engine/fx/fx_packets.h"
#include "engine/fx/fx_system.h"
#include "engine/gfx/state.h"
#include "engine/render/items.h"
#include "engine/render/render.h"
#include "game/content/chart.h"
#include "game/content/charts_generated.h"
#include "game/modes/kind2_draw.h"
#include "game/modes/kind2_mode.h"
#include "game/modes/kind2_shots.h"
#include "game/modes/mode_effects.h"
#include "game/modes/mode_markers.h"
#include "game/modes/mode_presets.h"
#include "game/ship/ship_host.h"

namespace {

// What the host and set piece hooks read and count, reached through g_k2d because they capture
// nothing. It is a member of the fixture, so each test starts with fresh values.
struct K2dWorld {
  PlayChart chart{};
  u32 difficulty = 0;
  bool mirrored = false;
  f32 position = 0.0f;
  f32 previous = 0.0f;
  bool backwards = false;
  u32 retired = 0;
  u32 model_draws = 0;
  std::vector<u64> marked;
  std::vector<u32> levels;
};
// Points at the running test's world and is null between tests, so a hook called outside a test
// fails at once instead of reading an old world.
K2dWorld* g_k2d = nullptr;

// What the level holds: the body and the first arm kind's arm models; three
// of the six seats.
alignas(16) u8 g_k2d_model_bytes[256];
// Decides which model keys resolve. An arm's key has its row's model in the upper 32 bits and one
// shared constant in the lower. Keys outside the listed ones are absent, which lets the draw test
// count missing models.
bool k2d_held(u64 key) {
  if (key == kKind2AssetKeyList[0] || key == kKind2AssetKeyList[1]) return true;
  for (u32 r = 0; r < 6; ++r) {
    if (key == (u64{kKind2ArmRows[r].model} << 32 | 0x3ED04081u)) return true;
  }
  return false;
}

// Sets w to 0, so the difference of two points is a direction.
Vec4 k2d_sub(Vec4 a, Vec4 b) { return Vec4{a.x - b.x, a.y - b.y, a.z - b.z, 0.0f}; }

// Packs lanes from bit 0, row from bit 5 and type from bit 18. For example, row 7 with lanes 0x2
// gives 2 + 224 = 226. Lanes must stay below 32, or they spill into the row.
u32 k2d_word(u32 row, u32 lanes, u32 type = 0) { return lanes | row << 5 | type << 18; }

// FNV-1a: xor a byte, then multiply by the prime. The running value h goes in and comes out, so
// several pieces of state can be chained into one hash, and their order matters.
u32 k2d_fnv(u32 h, const void* data, u32 bytes) {
  const auto* p = static_cast<const u8*>(data);
  for (u32 i = 0; i < bytes; ++i) h = (h ^ p[i]) * 16777619u;
  return h;
}

class Kind2DrawTest : public ::testing::Test {
 protected:
  // Declared first, so it is destroyed last: what the test takes from the arena stays valid until
  // the other members are gone.
  UpwardScope scope_;
  K2dWorld world_;
  // Owns the chart's words. A second begin in the same test overwrites them, so a controller from
  // an earlier begin must not be used afterwards.
  std::vector<u32> words_;
  void SetUp() override {
    g_k2d = &world_;
    g_ship_host = ShipHostOps{};
    g_ship_host.chart = [] { return static_cast<const PlayChart*>(&g_k2d->chart); };
    g_ship_host.lane_count = [] { return g_k2d->chart.lane_count; };
    g_ship_host.difficulty = [] { return g_k2d->difficulty; };
    g_ship_host.chart_mirrored = [] { return g_k2d->mirrored; };
    // This rate and the seconds per step below are reciprocals and have to change together. At 4
    // steps a second, half a step is 0.125 s.
    g_ship_host.steps_per_second = [] { return 4.0f; };
    g_ship_host.seconds_per_step = [] { return 0.25f; };
    g_ship_host.song_seconds = [] { return 150.0f; };
    g_ship_host.hits_add = [](SongPlay*, i32, f32, bool) { return true; };
    g_ship_host.visual_position = [] { return g_k2d->position; };
    g_ship_host.previous_position = [] { return g_k2d->previous; };
    g_ship_host.backwards = [] { return g_k2d->backwards; };
    g_ship_host.apply_score = [](SongPlay*, ScoreStamp* stamp, u32 row, i32, const f32*, f32) {
      *stamp = ScoreStamp{static_cast<i16>(row), 1, 0};
    };
    // Counts the call and moves the event's time far before the song. The level 6 test uses the
    // count to show that playing backwards really retires something.
    g_ship_host.retire_object = [](SongPlay*, ScoredEvent* e) {
      ++g_k2d->retired;
      e->row = 29;
      e->time = -1e30f;
    };
    g_setpiece_ops = SetPieceOps{};
    // Every held key gives the same address. The hooks here never read through it, so the bytes
    // need not form a real model.
    g_setpiece_ops.model = [](u64 key, u32*) {
      return k2d_held(key) ? reinterpret_cast<const ModelAsset*>(g_k2d_model_bytes) : nullptr;
    };
    // Finds the first three seats and numbers them 1 to 3. Other names report false, which leaves
    // three of the six seats missing.
    g_setpiece_ops.find_part = [](const ModelAsset*, u32 name, SetPiecePartRecord* out) {
      if (name < kKind2FirstSeat || name >= kKind2FirstSeat + 3) return false;
      *out = SetPiecePartRecord{name, static_cast<u8>(name - kKind2FirstSeat + 1), 0, 0, 0};
      return true;
    };
    g_setpiece_ops.draw_model = [](const void*, const ModelAsset*, const Mat34&, u32) { ++g_k2d->model_draws; };
    // These records are global and outlive a test, so they are cleared here before exact counts
    // are checked.
    g_kind2_counts = Kind2Counts{};
    g_kind2_pose_counts = Kind2PoseCounts{};
    g_kind2_draws = Kind2DrawRecord{};
    // A fixed start for the random state keeps poses and drift the same from run to run.
    rand_state_fixed_start(&g_frame.random);
    set_field(4);
  }
  void TearDown() override {
    g_play_field_view = PlayFieldView{};
    g_ship_host = ShipHostOps{};
    g_setpiece_ops = SetPieceOps{};
    g_k2d = nullptr;
  }
  static void set_field(i32 lanes) {
    g_play_field_view = PlayFieldView{};
    g_play_field_view.lanes = lanes;
    g_play_field_view.behind = 8.0f;
    g_play_field_view.ahead = 24.0f;
    g_play_field_view.scale = Vec4{22.5f, -12.683797f, 22.5f, -12.683797f};
  }
  // A chart of `steps` steps and `lanes` lanes typed at step 40.
  Mode2Controller* begin(u32 steps, u32 lanes, std::initializer_list<std::pair<u32, u32>> events) {
    words_.assign(steps, 0);
    words_[40] = k2d_word(0, 0, 8 + 1);
    for (const auto& e : events) words_[e.first] = e.second;
    world_.chart = PlayChart{words_.data(), steps, lanes, 1};
    set_field(static_cast<i32>(lanes));
    LevelMode* lm = kind2_construct();
    if (lm == nullptr) return nullptr;
    lm->ops->begin(lm, nullptr, nullptr);
    lm->ops->reset(lm);
    return kind2_of(lm);
  }
  // Moves the old position into previous before setting the new one, as the hooks report both. The
  // direction goes in twice, through the backwards hook and as the last argument, and the two must
  // agree.
  void update(Mode2Controller* m, f32 x, bool backwards) {
    world_.previous = world_.position;
    world_.position = x;
    world_.backwards = backwards;
    m->base.ops->update(&m->base, nullptr, x, 0.0f, 0, backwards ? 1 : 0);
  }
};

// ---- The draw and the marker ---------------------------------------------------------------

TEST_F(Kind2DrawTest, BeforeItsStartOnlyTheArrivalPoolsAndGlowAreDrawnAndThePassBytesComeBack) {
  Mode2Controller* m = begin(400, 4, {{100, k2d_word(1, 0x1)}, {180, k2d_word(7, 0x2)}, {220, k2d_word(8, 3)}});
  ASSERT_NE(m, nullptr);
  // The draw may change bytes 4 and 5 of the pass state while it works but must put them back. Two
  // recognisable values are planted to prove it.
  u8* bytes = reinterpret_cast<u8*>(gfx_get_pass_state());
  const u8 kept[2] = {bytes[4], bytes[5]};
  bytes[4] = 0x11;
  bytes[5] = 0x22;
  // Emitters come three to an arm. At step 50 all eight arms are still to appear, giving 24; by
  // 150 arms 6 and 7 have appeared, leaving 6 x 3 = 18; by 600 none are left.
  struct Case {
    f32 x;
    u32 before_start, bodies, figures, arm_emitters;
  };
  // The start is step 40; arms 6 and 7 appear at 60 and 124, the first
  // kind's arms at 188 and later (their arrival emitters from the start).
  const Case cases[] = {{20.0f, 1, 0, 0, 0}, {50.0f, 0, 1, 3, 24}, {150.0f, 0, 1, 3, 18}, {600.0f, 0, 1, 3, 0}};
  for (const Case& c : cases) {
    update(m, c.x, false);
    g_kind2_draws = Kind2DrawRecord{};
    world_.model_draws = 0;
    m->base.ops->draw(&m->base, nullptr, nullptr);
    const Kind2DrawRecord& d = g_kind2_draws;
    EXPECT_EQ(bytes[4], 0x11) << c.x;
    EXPECT_EQ(bytes[5], 0x22) << c.x;
    EXPECT_EQ(d.frames, 1u);
    EXPECT_EQ(d.before_start, c.before_start) << c.x;
    EXPECT_EQ(d.glows, 2u) << "the glow lasts from the start to the end, " << c.x;
    EXPECT_EQ(d.bodies, c.bodies) << c.x;
    EXPECT_EQ(d.figures, c.figures) << c.x;
    EXPECT_EQ(d.arm_emitters, c.arm_emitters) << c.x;
    u32 posed = 0, first_kind = 0;
    // The expected arm counts are taken from the poses that update left, so the draw is checked
    // against the state it was given and not against fixed numbers.
    for (const SetPieceArm& a : m->set_piece.arms) {
      if (a.pose.posed == 0) continue;
      ++posed;
      if (kKind2ArmRows[a.row].kind == 0) ++first_kind;
    }
    EXPECT_EQ(d.arms, posed) << c.x;
    EXPECT_EQ(d.attachments, posed) << c.x;
    // Held: the body, the figure model and the first kind's arms; missing:
    // three seats and the sweeping arms' models.
    EXPECT_EQ(d.models, c.bodies * 4 + first_kind) << c.x;
    // With a body there are four held models, one body and three figures, and three missing seats.
    // Every posed arm falls into one of the two sums, by its kind.
    EXPECT_EQ(d.missing, c.bodies * 3 + posed - first_kind) << c.x;
    // A missing model is counted but must not reach the draw hook.
    EXPECT_EQ(world_.model_draws, d.models);
  }
  // The pass state is shared by the whole program, so its earlier bytes go back for later tests.
  bytes[4] = kept[0];
  bytes[5] = kept[1];
}

TEST_F(Kind2DrawTest, ArmsLightTheirLaneOnlyWhileTheyReachForIt) {
  Mode2Controller* m = begin(400, 4, {{100, k2d_word(1, 0x1)}, {140, k2d_word(1, 0x8)}, {200, k2d_word(7, 0x2)},
                                      {240, k2d_word(8, 3)}, {300, k2d_word(1, 0x4)}});
  ASSERT_NE(m, nullptr);
  u32 in_reach = 0, frames_lit = 0, lights = 0;
  // Half steps are exact in binary, so the sweep meets the same positions every time and ends
  // exactly at 380.
  for (f32 x = 0.0f; x <= 380.0f; x += 0.5f) {
    update(m, x, false);
    g_kind2_draws = Kind2DrawRecord{};
    m->base.ops->draw(&m->base, nullptr, nullptr);
    u32 now = 0;
    for (const SetPieceArm& a : m->set_piece.arms) now += a.pose.posed != 0 && a.lane_in_reach != kKind2NoLane;
    // The expected number of lights: arms that are posed and have a lane in reach. An arm with
    // just one of the two must light nothing.
    ASSERT_EQ(g_kind2_draws.lights, now) << x;
    in_reach += now;
    lights += g_kind2_draws.lights;
    frames_lit += now > 0;
  }
  // Keeps the test from passing on zero equals zero: the sweep must hold more than ten lit frames.
  EXPECT_GT(frames_lit, 10u);
  EXPECT_EQ(lights, in_reach);
}

// With the particle draw list up, the set piece's own emitters queue their
// packets: the body glow's two from the start on, each arm's three arrival
// emitters while its appearance is ahead, one launch flash packet for each
// flash placed, on their lists' layers.
class Kind2DrawPacketsTest : public Kind2DrawTest {
 protected:
  // Adds the real draw list path to the base fixture. The order matters: old item types are
  // cleared before the particle list registers its own, and the layer set is emptied before the
  // renderer is pointed at it.
  void SetUp() override {
    Kind2DrawTest::SetUp();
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
  // Undoes SetUp. The bins go first because their entries refer to nodes in the command arena, and
  // the base TearDown comes last because it drops the world and the hooks.
  void TearDown() override {
    emit_packets_clear();
    mode_effects_clear();
    gfx_layer_bins_clear(set_);
    gfx_command_arena_reset();
    g_command_arena = CommandArena{};  // its bytes go back with the arena's upward scope
    gfx_item_types_clear();
    g_renderer.current_layers = nullptr;
    Kind2DrawTest::TearDown();
  }
  // One draw at x on an empty frame.
  void draw_at(Mode2Controller* m, f32 x) {
    // The update runs before everything is emptied, so what is counted afterwards comes from the
    // draw alone.
    update(m, x, false);
    gfx_command_arena_begin(0);
    gfx_layer_bins_clear(set_);
    emit_packets_clear();
    mode_effects_clear();
    g_kind2_draws = Kind2DrawRecord{};
    m->base.ops->draw(&m->base, nullptr, nullptr);
  }
  // Walks the layer's particle bin, a list linked by references that ends at 0. Emitters are told
  // apart by the address of their definition, not by its contents.
  u32 on_layer(u32 layer, const EmitterDef* def) const {
    u32 n = 0;
    for (u32 ref = set_->layers[layer].bins[fx_list_bin()].head; ref != 0; ref = gfx_node_at(ref)->next) {
      n += gfx_node_at<EmitPacketNode>(ref)->def == def;
    }
    return n;
  }
  DrawListSet* set_ = nullptr;
};

TEST_F(Kind2DrawPacketsTest, TheGlowArmAndFlashEmittersQueueTheirPacketsOnTheirLayers) {
  Mode2Controller* m = begin(400, 4, {{100, k2d_word(1, 0x1)}, {180, k2d_word(7, 0x2)}, {220, k2d_word(8, 3)}});
  ASSERT_NE(m, nullptr);
  struct Case {
    f32 x;
    u32 glow, arm;
  };
  // The start is step 40 (the glow shows from there to the song's end and
  // on); eight arms' emitters until their appearances (60 and later).
  const Case cases[] = {{20.0f, 0, 0}, {50.0f, 2, 24}, {150.0f, 2, 18}, {600.0f, 2, 0}};
  // Checks how the packets split over the layers. The glow's two go one to layer 9 and one to
  // layer 15. Of an arm's three, one goes to 9 and two to 15, so 24 packets become 8 and 16.
  for (const Case& c : cases) {
    draw_at(m, c.x);
    const ModeEffectCounts& k = g_mode_effect_counts;
    EXPECT_EQ(k.queued[kModeGlow], c.glow) << c.x;
    EXPECT_EQ(k.queued[kModeArm], c.arm) << c.x;
    EXPECT_EQ(k.dropped[kModeGlow] + k.dropped[kModeArm], 0u) << c.x;
    EXPECT_EQ(on_layer(9, &fxdef_kind2_pair_a), c.glow / 2) << c.x;
    EXPECT_EQ(on_layer(15, &fxdef_kind2_pair_b), c.glow / 2) << c.x;
    EXPECT_EQ(on_layer(9, &fxdef_kind2_trio_b), c.arm / 3) << c.x;
    EXPECT_EQ(on_layer(15, &fxdef_kind2_trio_a) + on_layer(15, &fxdef_kind2_trio_c), 2 * c.arm / 3) << c.x;
  }
  // A flash packet for each flash placed, each within the flash's life and
  // window: three launches of our own.
  f32 launches[3] = {100.0f, 200.0f, 300.0f};
  // The set piece now points at this local array, which must outlive the draws below.
  m->set_piece.launch_times = LaunchTimes{launches, 3, 0};
  const f32 life = emit_def_max_life(&fxdef_kind2_body);
  u32 flashes = 0, queued = 0;
  // Frames are a quarter step apart, or 0.0625 s. A flash therefore covers (life + 0.2) / 0.25 /
  // 0.25 frames, which is where the bound after the loop gets its two divisions; it allows one
  // frame less per launch for rounding.
  for (f32 x = 40.0f; x <= 400.0f; x += 0.25f) {
    draw_at(m, x);
    flashes += g_kind2_draws.flashes;
    queued += g_mode_effect_counts.queued[kModeFlash];
    for (u32 ref = set_->layers[kFxDefaultLayer].bins[fx_list_bin()].head; ref != 0; ref = gfx_node_at(ref)->next) {
      const auto* p = gfx_node_at<EmitPacketNode>(ref);
      // Other emitters may share this layer's bin, so their packets are passed over.
      if (p->def != &fxdef_kind2_body) continue;
      EXPECT_GT(p->time, 0.0) << x;
      EXPECT_LT(p->time, static_cast<f64>(life) + 0.2 + 1e-6) << x;
      // The expected value is 0.2 as a float widened to double. A plain double 0.2 differs from it
      // and would fail the comparison.
      EXPECT_DOUBLE_EQ(p->window_end, static_cast<f64>(0.2f));
    }
  }
  // Each launch's flash shows over its life and window (0.25 s a step).
  EXPECT_GE(flashes, 3u * static_cast<u32>((life + 0.2f) / 0.25f / 0.25f) - 3u);
  // Ties the draw record to the packet queue: a flash that was counted but not queued, or queued
  // twice, breaks the equality.
  EXPECT_EQ(queued, flashes);
}

TEST_F(Kind2DrawTest, TheMarkerMarksEveryAssetKeyOnceForItsLevel) {
  GroupLayoutMasks masks{};
  // TearDown does not reset the marker table, so it is saved here and put back before the first
  // ASSERT that follows the marking, which could otherwise leave the test early with the hook
  // still in place.
  const ModeMarkerOps saved = g_mode_marker_ops;
  g_mode_marker_ops.mark_key = [](u64 key, GroupLayoutMasks*, u32 level) {
    g_k2d->marked.push_back(key);
    g_k2d->levels.push_back(level);
  };
  // Without masks nothing may be marked.
  mode_preload_mark(2, 6, nullptr);
  EXPECT_TRUE(world_.marked.empty());
  mode_preload_mark(2, 6, &masks);
  g_mode_marker_ops = saved;
  ASSERT_EQ(world_.marked.size(), kKind2AssetKeys);
  for (const u32 level : world_.levels) EXPECT_EQ(level, 6u);
  const u64 body = u64{0x3ED04081u} << 32 | 0x35C54A4Au;
  const u64 arm7 = u64{0xF6967375u} << 32 | 0x3ED04081u;
  const u64 binding = u64{0x32C75ED1u} << 32 | 0x71070409u;
  for (const u64 key : {body, arm7, binding, kMode2ArrivalModelKey}) {
    EXPECT_NE(std::find(world_.marked.begin(), world_.marked.end(), key), world_.marked.end()) << std::hex << key;
  }
  // Sorting a copy brings equal keys together, so adjacent_find reports a repeat. Together with
  // the exact count above, this shows that as many distinct keys were marked as the list has.
  std::vector<u64> sorted = world_.marked;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// Lets the cue hook reach the test's local vector. It must be null again before that vector goes.
std::vector<f32>* g_k2d_gains = nullptr;

TEST_F(Kind2DrawTest, TheArrivalSequencesOwnCuesGoOnTheSongPlaysTimeLineFourDecibelsUp) {
  std::vector<f32> gains;
  g_k2d_gains = &gains;
  g_ship_host.push_cue_ending = [](SongPlay*, u32, const f32*, f32) { return true; };
  // Hands out the model bytes as a recognisable address, which the cue hook then checks. The
  // return type is spelled out because a lambda converts only to a function pointer with exactly
  // its own return type.
  g_ship_host.sound_timeline = [](SongPlay*) -> void* { return g_k2d_model_bytes; };
  g_setpiece_ops.push_cue_ending_at = [](void* timeline, u32 cue, const f32*, f32 end, f32 gain) {
    EXPECT_EQ(timeline, static_cast<void*>(g_k2d_model_bytes));
    EXPECT_EQ(cue, 54u);
    EXPECT_LT(end, 40.0f) << "before the start";
    g_k2d_gains->push_back(gain);
    return true;
  };
  ASSERT_NE(begin(200, 4, {}), nullptr);
  ASSERT_EQ(gains.size(), 2u) << "one per event of the sequence";
  // Four decibels as an amplitude factor: 10 to the power 4/20 is about 1.5849.
  for (const f32 g : gains) EXPECT_NEAR(g, 1.5849f, 1e-3f);
  // Without the time line none is queued.
  gains.clear();
  // Set to null before the second begin, because the cues are queued during begin.
  g_ship_host.sound_timeline = nullptr;
  ASSERT_NE(begin(200, 4, {}), nullptr);
  EXPECT_TRUE(gains.empty());
  g_k2d_gains = nullptr;
}

// ---- Arrival joints and recoil ---------------------------------------------------------------

f32 k2d_angle(Vec4 a, Vec4 b) {
  // Both lengths must be above zero. A zero vector gives 0/0, which the clamp below turns into -1,
  // so the result is half a turn instead of NaN.
  const f32 la = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
  const f32 lb = std::sqrt(b.x * b.x + b.y * b.y + b.z * b.z);
  const f32 c = (a.x * b.x + a.y * b.y + a.z * b.z) / (la * lb);
  // Rounding can push the cosine of two parallel vectors just past 1, where acos gives NaN; the
  // clamp prevents that.
  return std::acos(std::fmin(std::fmax(c, -1.0f), 1.0f));
}

TEST_F(Kind2DrawTest, TheFlyInKeepsEveryJointInItsRange) {
  for (const u32 difficulty : {0u, 5u}) {
    world_.difficulty = difficulty;
    Mode2Controller* m = begin(700, 4, {{100, k2d_word(1, 0x1)}, {240, k2d_word(8, 3)}});
    ASSERT_NE(m, nullptr);
    for (u32 a = 0; a < kKind2Arms; ++a) {
      const Kind2ArrivalSample* q = m->set_piece.arms[a].pose.samples;
      ASSERT_NE(q, nullptr) << a;
      for (u32 k = 1; k < kKind2ArrivalSamples; ++k) {
        // An arm has five points and so four bones. Joint j is the angle between the bone that
        // ends at point j and the one that starts there, which leaves joints 1 to 3.
        for (u32 j = 1; j < 4; ++j) {
          const Vec4 before = k2d_sub(q[k].points[j], q[k].points[j - 1]);
          const Vec4 after = k2d_sub(q[k].points[j + 1], q[k].points[j]);
          const Kind2BoneRow& row = kKind2BoneTable[j];
          // The measured angle has no sign, so it is held against the larger magnitude of the two
          // limits, with 0.02 rad of slack. A bend to the wrong side within that magnitude goes
          // unnoticed here.
          const f32 limit = std::fmax(std::fabs(row.lo), std::fabs(row.hi));
          EXPECT_LE(k2d_angle(before, after), limit + 0.02f)
              << "difficulty " << difficulty << " arm " << a << " sample " << k << " joint " << j;
        }
      }
    }
  }
}

// The body's own y of the ship plane's point in a lane at T.
f32 k2d_body_y(SetPiece* s, u32 lane, f32 t) {
  const Vec4 p = stdmode_layout_point(s->player, 0.0f, static_cast<f32>(lane));
  const Mat34 b = kind2_body_at(s, t);
  const Vec4 y = math_mat34_column(b, 1);
  const Vec4 d = k2d_sub(p, math_mat34_column(b, 3));
  // Projects the offset on the body's y column and divides by the squared length, which takes the
  // body's scale out. With a column of length 2, a point 2 away along it gives 2 x 2 / 4 = 1.
  return (y.x * d.x + y.y * d.y + y.z * d.z) / (y.x * y.x + y.y * y.y + y.z * y.z);
}

TEST_F(Kind2DrawTest, OnThreeLanesTheRecoilFallsOffFromTheCentreLineAndTurnsPastAQuarterUnit) {
  Mode2Controller* m = begin(300, 3, {});
  ASSERT_NE(m, nullptr);
  SetPiece& s = m->set_piece;
  // The body faces lane 1; a path held a little to one side puts the centre
  // lane's shot off the body's centre line.
  const f32 lane_width = stdmode_layout_point(s.player, s.depth, 2.0f).y - stdmode_layout_point(s.player, s.depth, 1.0f).y;
  const f32 scale = 2.0f;
  struct Case {
    f32 y;  // wanted, roughly
    bool turns;
  };
  // The body's drift moves it a little off its lane: the shifts start from
  // where the centre lane's shot lies with the path on lane 1.
  PathKey keys[2] = {{-1e30f, 1.0f}, {1e30f, 1.0f}};
  // Both keys are always given the same lane, so the path is constant over time. The set piece
  // points at the local array, and each change to the keys takes effect without setting the path
  // again.
  s.path = LateralPath{keys, 2, 0};
  const f32 y0 = k2d_body_y(&s, 1, 120.0f);
  for (const Case c : {Case{0.0f, false}, Case{0.1f, false}, Case{-0.1f, false}, Case{0.6f, true}, Case{-1.2f, true}}) {
    // Shifts the path by the wanted change in body units, turned into world units by scale and
    // then into lanes by the lane width. Moving the body one way moves the shot the other way in
    // its own frame, hence y0 - c.y.
    keys[0].lane = keys[1].lane = 1.0f + (y0 - c.y) * scale / lane_width;
    Kind2HitEntry e{120.0f, 1, 10.0f};
    g_kind2_shot_counts = Kind2ShotCounts{};
    kind2_shot_depths(&s, &e, 1);
    // Measured again after the shift, because the wanted value is met only roughly; the recoil
    // formulas below use this y.
    const f32 y = k2d_body_y(&s, 1, 120.0f);
    EXPECT_NEAR(y, c.y, 0.05f);
    EXPECT_EQ(g_kind2_shot_counts.body, 1u) << c.y;
    ASSERT_EQ(s.recoil_a.count, 1u) << c.y;
    // Full recoil on the centre line, falling with distance. At y = 0.6 it is 1 - 0.75 x 0.6 /
    // 2.738, about 0.836.
    EXPECT_NEAR(s.recoil_a.keys[0].velocity, 1.0f - 0.75f * std::fabs(y) / 2.738f, 1e-4f) << c.y;
    ASSERT_EQ(s.recoil_b.count, c.turns ? 1u : 0u) << c.y;
    if (c.turns) {
      // The turn goes against the side that was hit and grows with distance. At y = -1.2 it is
      // +0.1 x 1.2 / 2.738, about 0.044.
      EXPECT_NEAR(s.recoil_b.keys[0].velocity, -std::copysign(0.1f, y) * std::fabs(y) / 2.738f, 1e-4f);
    }
  }
  // Detaches the path before the local keys go out of scope.
  s.path = LateralPath{nullptr, 0, 0};
}

// ---- Level 6 ---------------------------------------------------------------------------------

const GeneratedChart* k2d_level6(u32 difficulty) {
  // Takes the chart with alternate 0 and returns null if the level has none at this difficulty.
  for (const GeneratedChart& c : kGeneratedCharts) {
    if (c.level == 6 && c.difficulty == difficulty && c.alternate == 0) return &c;
  }
  return nullptr;
}

// Forwards to step 900, back to 300, forwards again: every frame at a
// position the straight run passed poses the arms, holds the hazards and
// draws as it did.
TEST_F(Kind2DrawTest, LevelSixForwardsBackAndForwardsAgainRepeatsItsFrames) {
  const GeneratedChart* c = k2d_level6(5);
  ASSERT_NE(c, nullptr);
  world_.difficulty = 5;
  // Both passes use the same chart words; only the mirrored hook's answer changes.
  for (const bool mirrored : {false, true}) {
    world_.mirrored = mirrored;
    world_.position = world_.previous = 0.0f;
    world_.chart = PlayChart{c->words, c->step_count, c->lanes, 1};
    set_field(static_cast<i32>(c->lanes));
    g_kind2_pose_counts = Kind2PoseCounts{};
    LevelMode* lm = kind2_construct();
    ASSERT_NE(lm, nullptr);
    lm->ops->begin(lm, nullptr, nullptr);
    lm->ops->reset(lm);
    Mode2Controller* m = kind2_of(lm);
    // Makes sure that the chart gives the arms something to do, or the comparison would prove
    // little.
    ASSERT_GT(m->set_piece.grabs.count + m->set_piece.sweeps.count, 0u);
    // Plays one frame at half step i and hashes its state: poses and lanes in reach, the draw's
    // digest, then the controller's own digest. The values are compared bit for bit, so the frame
    // must be repeated exactly and not just closely.
    auto frame = [&](u32 i, bool backwards) {
      update(m, 0.5f * static_cast<f32>(i), backwards);
      u32 h = 2166136261u;
      for (const SetPieceArm& a : m->set_piece.arms) {
        h = k2d_fnv(h, &a.pose.posed, 1);
        h = k2d_fnv(h, &a.lane_in_reach, 1);
        // Bones are hashed for posed arms alone, since what an unposed arm still holds does not
        // affect the frame.
        if (a.pose.posed != 0) h = k2d_fnv(h, a.pose.bones, sizeof a.pose.bones);
      }
      // Cleared before the draw, so the hash covers this frame's drawing and nothing from earlier
      // ones.
      g_kind2_draws.digest = 0;
      lm->ops->draw(lm, nullptr, nullptr);
      h = k2d_fnv(h, &g_kind2_draws.digest, sizeof g_kind2_draws.digest);
      return kind2_digest(lm, h);
    };
    std::vector<u32> straight;
    for (u32 i = 0; i <= 1800; ++i) straight.push_back(frame(i, false));
    const u32 hazards = kind2_digest(lm, 0);
    // Cleared so that the count below covers just the backward run.
    world_.retired = 0;
    // Runs from 1799 down to 600, that is from step 899.5 to 300. These frames are not compared;
    // the way forward again is, from 601.
    for (u32 i = 1800; i-- > 600;) frame(i, true);
    EXPECT_GT(world_.retired, 0u) << "mirrored " << mirrored;
    for (u32 i = 601; i <= 1800; ++i) {
      ASSERT_EQ(frame(i, false), straight[i]) << "mirrored " << mirrored << ", step " << 0.5f * static_cast<f32>(i);
    }
    // After the second run the controller must also end in the state it had after the first.
    EXPECT_EQ(kind2_digest(lm, 0), hazards);
    EXPECT_EQ(g_kind2_pose_counts.bones_missing, 0u);
    EXPECT_GT(g_kind2_draws.arms, 0u);
    EXPECT_EQ(m->counts.dropped, 0u);
  }
}

}  // namespace
