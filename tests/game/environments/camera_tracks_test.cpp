// Camera tracks: packed words to keys, sampling, the blend's envelope,
// parent and keyed shakes, and the default track for words that do not
// make a track.
#include "game/environments/camera_tracks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "engine/core/arena.h"
#include "game/environments/scene_host.h"

namespace {

// A header for n keys at `rate` whose five channels decode q as q.
std::vector<u16> track_words(u16 n, u16 rate) {
  std::vector<u16> w = {n, 0, rate};
  for (int c = 0; c < 5; ++c) {
    w.push_back(0);
    w.push_back(32767);
  }
  return w;
}

class CameraTracks : public ::testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    g_scene_host = SceneHostOps{};
  }
  void TearDown() override {
    mem_up_restore(&g_arena, mark_);
    g_scene_host = SceneHostOps{};
  }
  u8* mark_ = nullptr;
};

f32 key_channel(const CameraTrack& t, u32 key, u32 channel) {
  static const u32 slot[5] = {2, 3, 4, 0, 1};
  return t.keys[key * kCameraTrackKeyFloats + slot[channel]];
}

TEST_F(CameraTracks, WordsDecodeOrGiveTheDefaultTrack) {
  struct Case {
    const char* what;
    std::vector<u16> words;
    bool decodes;
  };
  auto with = [](std::vector<u16> w, std::initializer_list<u16> values) {
    w.insert(w.end(), values);
    return w;
  };
  const std::vector<Case> cases = {
      // Channel 0 a run of three 1200s, the others single values and runs.
      {"runs", with(track_words(3, 30), {0x8003, 1200, 1, 2, 3, 0x8003, 7, 0x8002, 9, 10, 0x8003, 11}), true},
      {"a run past the end is cut", with(track_words(1, 30), {1, 2, 3, 4, 0x8010, 5}), true},
      {"no keys", with(track_words(0, 30), {1, 2, 3, 4, 5}), false},
      {"rate 0", with(track_words(1, 0), {1, 2, 3, 4, 5}), false},
      {"short words", with(track_words(2, 30), {1, 2, 3, 4, 5, 6, 7, 8, 9}), false},
      {"a run without its value", with(track_words(1, 30), {1, 2, 3, 4, 0x8001}), false},
      {"header only", std::vector<u16>{3, 0, 30}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraTrack t;
    EXPECT_EQ(camera_track_decode(&t, c.words.data(), static_cast<u32>(c.words.size())), c.decodes);
    if (!c.decodes) {
      EXPECT_EQ(t.keys, kCameraTrackDefault.keys);
      EXPECT_EQ(t.rate, 30u);
      EXPECT_EQ(t.count, 1u);
      continue;
    }
    EXPECT_EQ(t.count, c.words[0]);
    EXPECT_EQ(t.keys[t.count * kCameraTrackKeyFloats], 0.0f) << "one zero float after the keys";
  }
  CameraTrack t;
  ASSERT_TRUE(camera_track_decode(&t, cases[0].words.data(), static_cast<u32>(cases[0].words.size())));
  for (u32 k = 0; k < 3; ++k) EXPECT_EQ(key_channel(t, k, 0), 1200.0f);
  EXPECT_EQ(key_channel(t, 2, 1), 3.0f);
  EXPECT_EQ(key_channel(t, 1, 2), 7.0f);
  EXPECT_EQ(key_channel(t, 2, 3), 10.0f);
  EXPECT_EQ(key_channel(t, 2, 4), 11.0f);
  // min + (max - min) q / 32767 with signed bounds.
  std::vector<u16> w = {1, 0, 30, static_cast<u16>(-100), 100, 0, 1, 0, 1, 0, 1, 0, 1, 32767, 0, 0, 0, 0};
  ASSERT_TRUE(camera_track_decode(&t, w.data(), static_cast<u32>(w.size())));
  EXPECT_EQ(key_channel(t, 0, 0), 100.0f);
  // A zero key and a missing resource: the default track.
  const u32 defaults = g_camera_track_stats.defaults;
  EXPECT_EQ(camera_track_load(0).keys, kCameraTrackDefault.keys);
  EXPECT_EQ(camera_track_load(0x6aa725c130084f52ull).keys, kCameraTrackDefault.keys);
  EXPECT_EQ(g_camera_track_stats.defaults, defaults + 1);
  EXPECT_FLOAT_EQ(kCameraTrackDefault.keys[2], -1.1292280f);
  EXPECT_FLOAT_EQ(kCameraTrackDefault.keys[4], 33.183f);
}

TEST_F(CameraTracks, SamplingInterpolatesHoldsAndDifferences) {
  // Three keys at 2 keys a second: channel c of key k is 10 k + c.
  std::vector<u16> w = track_words(3, 2);
  for (u16 c = 0; c < 5; ++c) {
    for (u16 k = 0; k < 3; ++k) w.push_back(static_cast<u16>(10 * k + c));
  }
  CameraTrack t;
  ASSERT_TRUE(camera_track_decode(&t, w.data(), static_cast<u32>(w.size())));
  Vec4 v, vv, o, ov;
  camera_track_sample(t, 0.25f, &v, &vv, &o, &ov);  // halfway from key 0 to key 1
  EXPECT_FLOAT_EQ(v.x, 5.0f + 3.0f);                 // channel 3
  EXPECT_FLOAT_EQ(v.z, 5.0f + 0.0f);                 // channel 0
  EXPECT_FLOAT_EQ(o.z, 5.0f + 2.0f);                 // channel 2
  EXPECT_FLOAT_EQ(o.w, 15.0f + 3.0f) << "lane 3 reads the next keys' first floats";
  EXPECT_FLOAT_EQ(vv.x, 20.0f);
  EXPECT_FLOAT_EQ(ov.z, 20.0f);
  camera_track_sample(t, -3.0f, &v, &vv, &o, &ov);
  EXPECT_FLOAT_EQ(v.z, 0.0f) << "before 0: key 0";
  // Past the last key: the last key, the backward difference, and the
  // zero float after the keys in lane 3.
  camera_track_sample(t, 100.0f, &v, &vv, &o, &ov);
  EXPECT_FLOAT_EQ(v.z, 20.0f);
  EXPECT_FLOAT_EQ(vv.z, 20.0f);
  EXPECT_FLOAT_EQ(ov.y, 20.0f);
  EXPECT_FLOAT_EQ(o.w, 0.0f);
  // One key: the same at any time, no velocity.
  for (const f32 time : {-1.0f, 0.0f, 7.5f}) {
    camera_track_sample(kCameraTrackDefault, time, &v, &vv, &o, &ov);
    EXPECT_FLOAT_EQ(o.x, -1.1292280f);
    EXPECT_FLOAT_EQ(o.z, 33.183f);
    EXPECT_EQ(vv.x + vv.y + vv.z + vv.w + ov.x + ov.y + ov.z + ov.w, 0.0f);
  }
}

TEST_F(CameraTracks, TheBlendFadesAtTheEndsHoldsThePitchAndFollowsItsParent) {
  // Ten keys at one a second: a 10-second track of the default key.
  std::vector<u16> w = track_words(10, 1);
  for (int i = 0; i < 5; ++i) {
    w.push_back(0x800A);
    w.push_back(static_cast<u16>(i == 2 ? 30 : 0));
  }
  CameraTrackState s{};
  ASSERT_TRUE(camera_track_decode(&s.track, w.data(), static_cast<u32>(w.size())));
  CameraTrackParams p = {{0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, 2.0f, 2.0f, nullptr};
  s.params = &p;
  struct Env {
    f32 t, h;
  };
  for (const Env e : {Env{1.0f, 0.25f}, Env{2.0f, 1.0f}, Env{5.0f, 1.0f}, Env{8.0f, 1.0f}, Env{9.0f, 0.25f},
                      Env{10.0f, 0.0f}, Env{-1.0f, 0.0f}}) {
    EXPECT_FLOAT_EQ(camera_track_envelope(s.track, p, e.t), e.h) << "t " << e.t;
  }
  // Gain 0: V = (1 - h) (orbit - B) + O + B: at h = 1 the distance is B's.
  p.base.z = 12.0f;
  camera_track_blend(&s, 5.0f);
  EXPECT_FLOAT_EQ(s.values.z, 12.0f);
  camera_track_blend(&s, 1.0f);
  EXPECT_FLOAT_EQ(s.values.z, 12.0f + 0.75f * (30.0f - 12.0f));
  // A = 0: no fade-in.
  p.fade_in = 0.0f;
  EXPECT_FLOAT_EQ(camera_track_envelope(s.track, p, 0.0f), 1.0f);
  EXPECT_FLOAT_EQ(camera_track_envelope(s.track, p, 9.0f), 0.25f);
  // The pitch is held at pi/2 however far the offset pushes it.
  p.gain = Vec4{1, 1, 1, 1};
  p.offset2.y = 1.5f;
  p.offset.y = 0.5f;
  const Mat34 up = camera_track_blend(&s, 5.0f);
  EXPECT_NEAR(up.r[1].z, 1.0f, 1e-5f) << "looking straight up";
  // A parent: with G2 = 1 and O2 = 0 its angles cancel, the result is M
  // times the parentless camera.
  p.offset2 = Vec4{0, 0, 0, 0};
  p.offset = Vec4{0, 0, 0, 0};
  const Mat34 alone = camera_track_blend(&s, 5.0f);
  Mat34 m = math_mat34_identity();
  m.r[0] = Vec4{0.0f, 0.0f, 1.0f, 3.0f};
  m.r[2] = Vec4{-1.0f, 0.0f, 0.0f, 0.0f};
  p.parent = &m;
  const Mat34 child = camera_track_blend(&s, 5.0f);
  const Mat34 want = math_mat34_mul(m, alone);
  for (int r = 0; r < 3; ++r) {
    EXPECT_NEAR(child.r[r].x, want.r[r].x, 1e-4f);
    EXPECT_NEAR(child.r[r].z, want.r[r].z, 1e-4f);
    EXPECT_NEAR(child.r[r].w, want.r[r].w, 1e-3f);
  }
  EXPECT_EQ(s.samples, 5u);
}

const KeyStepList* g_test_key_steps = nullptr;
const KeyStepList* test_key_steps() { return g_test_key_steps; }
f32 test_steps_per_second() { return 10.0f; }

TEST_F(CameraTracks, ScriptedKeyStepsGiveTheKicks) {
  const u16 steps[] = {10, 40, 200};
  const KeyStepList keys{steps, 3, 0.1f};
  CameraKickRecord k{&kCameraTrackShake, 0};
  // At step 10.5 one shake of age 0.05 s.
  Vec4 v = camera_shake_sum_keyed(&k, &keys, 10.5f, 10.0f);
  EXPECT_FLOAT_EQ(v.y, camera_shake_eval(kCameraTrackShake, 0.05f).y);
  EXPECT_NE(v.y, 0.0f);
  EXPECT_EQ(v.x, 0.0f) << "the shake moves the pitch alone";
  // At 45 two shakes; at 150 the window (10 s = 100 steps) has dropped 10
  // and 40, the cursor moved on; back at 12 it returns.
  v = camera_shake_sum_keyed(&k, &keys, 45.0f, 10.0f);
  EXPECT_FLOAT_EQ(v.y, camera_shake_eval(kCameraTrackShake, 3.5f).y + camera_shake_eval(kCameraTrackShake, 0.5f).y);
  camera_shake_sum_keyed(&k, &keys, 150.0f, 10.0f);
  EXPECT_EQ(k.cursor, 2u);
  v = camera_shake_sum_keyed(&k, &keys, 12.0f, 10.0f);
  EXPECT_EQ(k.cursor, 0u);
  EXPECT_FLOAT_EQ(v.y, camera_shake_eval(kCameraTrackShake, 0.2f).y);
  // Through the host table the blend adds them to the pitch.
  CameraTrackState s{};
  s.track = kCameraTrackDefault;
  s.kick.shake = &kCameraTrackShake;
  camera_track_blend(&s, 1.05f);
  const Mat34 calm = camera_track_blend(&s, 1.05f);
  g_test_key_steps = &keys;
  g_scene_host.key_steps = test_key_steps;
  g_scene_host.steps_per_second = test_steps_per_second;
  camera_track_reset(&s);
  const Mat34 kicked = camera_track_blend(&s, 1.05f);
  const f32 kick = camera_shake_eval(kCameraTrackShake, 0.05f).y;
  EXPECT_NEAR(kicked.r[1].z - calm.r[1].z, std::sin(kick), 1e-4f);
  g_test_key_steps = nullptr;
}

}  // namespace
