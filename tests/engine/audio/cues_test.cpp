// Cue definitions, variations, the instance pool and its handles, ageing
// and keep-alive, groups, and what reaches the mixer: pitch and the voice
// limit.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

#include "tests/engine/audio/cue_fixture.h"

namespace {

using sndw::CueDesc;
using sndw::CueEntryDesc;
using zvtest::CueTest;
using zvtest::TestSound;

using zvtest::kPcmStereo48k;
constexpr sndw::Description kPcmMono48k{sndw::Codec::Pcm16, 1, 48000};

CueEntryDesc variation(u16 sound) {
  CueEntryDesc e;
  e.sound = sound;
  return e;
}

CueEntryDesc header(u8 count, u8 select) {
  CueEntryDesc e;
  e.variation = false;
  e.count = count;
  e.select = select;
  return e;
}

class CueMemoryTest : public CueTest {
 protected:
  void SetUp() override {
    files_ = false;
    CueTest::SetUp();
    // Sounds of 1, 2 and 3 seconds, and a 1 kHz tone of 2 seconds.
    for (u32 s = 1; s <= 3; ++s) sound_[s - 1] = memory_sound(kPcmStereo48k, sndw::tone(48000, 2, 48000 * s, 300.0, 0.1)).index;
    tone_ = memory_sound(kPcmStereo48k, sndw::tone(48000, 2, 96000, 1000.0, 0.5)).index;
  }
  u16 sound_[3] = {};
  u16 tone_ = 0;
};

TEST_F(CueMemoryTest, DefinitionsGiveTheirModeSlotWidthAndPlayLength) {
  const u16 a = sound_[0], b = sound_[1], c = sound_[2];
  CueEntryDesc pitched = variation(b);
  pitched.volume = 0.5f;
  pitched.pitch = 2.0f;
  pitched.extra5 = true;
  CueEntryDesc after_extras = variation(c);
  after_extras.extra6 = true;
  after_extras.pitch = 0.5f;
  CueDesc alternate = sndw::cue_single(a, false, c);
  alternate.entries[0].pitch = 4.0f;
  CueDesc random{false, false, 0, 0, {header(2, 0), variation(a), variation(a)}};
  CueDesc indexed{false, false, 0, 0, {header(3, 2), variation(a), variation(b), variation(c)}};
  struct Case {
    const char* name;
    CueDesc d;
    u8 flags;
    u8 index;
    u8 mode;
    f32 length;
  };
  const Case cases[] = {
      {"single", sndw::cue_single(b), 0, 255, kCueSingle, 2.0f},
      {"optional words", {false, false, 0, 0, {pitched}}, 0, 255, kCueSingle, 1.0f},
      {"words after the unread ones", {false, false, 0, 0, {after_extras}}, 0, 255, kCueSingle, 6.0f},
      {"alternate played", alternate, kCueAlternate, 255, kCueSingle, 0.75f},
      {"alternate not asked", alternate, 0, 255, kCueSingle, 0.25f},
      {"random", random, 0, 255, kCueRandom, 1.0f},
      {"indexed 1", indexed, 0, 1, kCueIndexed, 2.0f},
      {"indexed past the count takes the last", indexed, 0, 7, kCueIndexed, 3.0f},
      {"group of no variations", {false, false, 0, 0, {header(0, 0), variation(a)}}, 0, 0, kCueInvalid, 0.0f},
      {"more variations than follow", {false, false, 0, 0, {header(3, 0), variation(a)}}, 0, 0, kCueInvalid, 0.0f},
      {"unknown selection", {false, false, 0, 0, {header(1, 1), variation(a)}}, 0, 0, kCueInvalid, 0.0f},
      {"two variations, no header", {false, false, 0, 0, {variation(a), variation(b)}}, 0, 0, kCueInvalid, 0.0f},
      {"a header among the variations", {false, false, 0, 0, {header(1, 0), header(1, 0)}}, 0, 0, kCueInvalid, 0.0f},
      {"no sound", sndw::cue_single(0xFFFF), 0, 0, kCueSingle, 0.0f},
      {"unregistered sound", sndw::cue_single(400), 0, 0, kCueSingle, 0.0f},
  };
  for (const Case& k : cases) {
    const i32 id = cue(k.d);
    ASSERT_GE(id, 0) << k.name;
    const SoundCue* r = cue_record(id);
    EXPECT_EQ(r->mode, k.mode) << k.name;
    EXPECT_EQ(r->slot_width, k.mode == kCueInvalid ? 4 : 6) << k.name;
    const CueVariation v = cue_resolve_variation(99, id, k.flags, k.index);
    EXPECT_FLOAT_EQ(v.length, k.length) << k.name;
    EXPECT_EQ(v.flags & kCueStreamed, 0) << k.name;
  }
  // A definition cut short is invalid and its cues never play a sound.
  const sndw::Bytes whole = sndw::cue_definition(indexed);
  const i32 cut = cue_find_or_register(whole.data(), static_cast<u32>(whole.size() - 1), 0, 0);
  EXPECT_EQ(cue_record(cut)->mode, kCueInvalid);
}

TEST_F(CueMemoryTest, TheSameSeedChoosesTheSameVariationAndPitchInTheDrawOrder) {
  CueEntryDesc h = header(3, 0);
  h.pitch = 1.0f;
  h.pitch_range = 0.5f;
  h.volume_range = 0.25f;
  CueEntryDesc v[3] = {variation(sound_[0]), variation(sound_[1]), variation(sound_[2])};
  for (CueEntryDesc& e : v) e.pitch_range = 1.0f;
  const i32 id = cue(CueDesc{false, false, 0, 0, {h, v[0], v[1], v[2]}});
  std::set<f32> lengths;
  for (u32 seed : {1u, 2u, 77u, 12345u, 0xDEADBEEFu}) {
    const u32 h1 = play(id, seed);
    const u32 h2 = play(id, seed);
    ASSERT_NE(h1, 0u);
    EXPECT_EQ(cue_instance(h1)->length, cue_instance(h2)->length) << seed;
    // Group pitch, then the group's volume draw, then the variation pitch.
    f32 e = static_cast<f32>(seed ^ 0x43E9BCE1u);
    e = rand_park_miller(e);
    const f32 group_pitch = 1.0f + 0.5f * 4.656612873077393e-10f * e;
    e = rand_park_miller(rand_park_miller(e));
    const f32 pitch = 1.0f + 1.0f * 4.656612873077393e-10f * e;
    const u32 chosen = (seed * 1664525u + 1013904223u) % 3;
    EXPECT_FLOAT_EQ(cue_instance(h1)->length, static_cast<f32>(chosen + 1) / (pitch * group_pitch)) << seed;
    lengths.insert(cue_instance(h1)->length);
    cue_stop_handle(h1);
    cue_stop_handle(h2);
  }
  EXPECT_GT(lengths.size(), 1u);
}

TEST_F(CueMemoryTest, HandlesCycleTheirSerialsAndStaleOnesAreIgnored) {
  const i32 id = cue(sndw::cue_single(sound_[0]), 255);
  // The first handles are the pool in order, with serial 0xFFFF.
  const u32 first = play(id, 1);
  EXPECT_EQ(first, 0x0000FFFFu);
  cue_stop_handle(first);
  EXPECT_EQ(cue_instance(first), nullptr);
  // Freed slots queue at the back: slot 0 returns after the other 1023,
  // one serial lower.
  for (u32 i = 1; i < kCueInstances; ++i) {
    const u32 h = play(id, 1);
    EXPECT_EQ(h, i << 16 | 0xFFFFu);
    cue_stop_handle(h);
  }
  const u32 again = play(id, 1);
  EXPECT_EQ(again, 0x0000FFFEu);
  // A stale handle changes nothing of the instance now in its slot.
  cue_set_volume(first, 0.25f);
  cue_pause(first);
  cue_stop_handle(first);
  ASSERT_NE(cue_instance(again), nullptr);
  EXPECT_EQ(cue_instance(again)->volume, 1.0f);
  EXPECT_FALSE(cue_is_playing(first));
  EXPECT_TRUE(cue_is_playing(again));
  cue_stop_handle(again);
  // From serial 1 the next is 0xFFFF: no handle is ever 0.
  g_cues.handles[1].serial = 1;
  for (u32 i = 0; i < kCueInstances; ++i) {
    const u32 h = play(id, 1);
    EXPECT_NE(h, 0u);
    if (h >> 16 == 1) {
      EXPECT_EQ(h & 0xFFFF, 1u);
    }
    cue_stop_handle(h);
  }
  EXPECT_EQ(g_cues.handles[1].serial, 0xFFFF);
  EXPECT_EQ(cue_play(CueParams{0, 255, 0.0f, 1}, -1, nullptr), 0u);
  const PlayParams p = params();
  EXPECT_EQ(cue_play(CueParams{0, 255, 0.0f, 1}, -1, &p), 0u);
  EXPECT_EQ(cue_play_row(CueParams{0, 255, 0.0f, 1}, 5), 0u);  // unbound row
}

TEST_F(CueMemoryTest, LimitsRefusePlaysAndHandlesStayValidAfterMoveLastRemoval) {
  // The cue's instance limit.
  const i32 two = cue(sndw::cue_single(sound_[0]), 2);
  const u32 a = play(two, 11);
  const u32 b = play(two, 22);
  EXPECT_EQ(play(two, 33), 0u);
  const u32 c = play(cue(sndw::cue_single(sound_[1]), 3), 33);
  cue_stop_handle(a);  // the last instance (c) moves into a's place
  ASSERT_NE(cue_instance(c), nullptr);
  EXPECT_EQ(cue_instance(c)->seed, 33u);
  EXPECT_EQ(cue_instance(c) - g_cues.instances, 0);
  EXPECT_EQ(cue_instance(b)->seed, 22u);
  cue_set_volume(c, 0.5f);
  EXPECT_EQ(g_cues.instances[0].volume, 0.5f);
  EXPECT_NE(play(two, 44), 0u);
  // 1024 live instances in all: the 1025th play is refused.
  cue_stop_groups_0_to_2();
  EXPECT_EQ(g_cues.live, 0u);
  i32 cues[5];
  for (u32 k = 0; k < 5; ++k) {
    CueDesc d = sndw::cue_single(sound_[0]);
    d.entries[0].extra5 = k % 2 == 1;  // distinct definitions
    d.entries[0].extra6 = k >= 2;
    d.instance_limit = static_cast<u8>(k);
    cues[k] = cue(d, 255);
  }
  u32 made = 0;
  for (u32 k = 0; k < 5; ++k) {
    for (u32 i = 0; i < 255 && made < kCueInstances; ++i, ++made) ASSERT_NE(play(cues[k], 1), 0u);
  }
  EXPECT_EQ(g_cues.live, kCueInstances);
  EXPECT_EQ(play(cues[4], 1), 0u);
  // The 257th cue record is refused.
  std::vector<sndw::Bytes> many(kCueRecords);
  i32 last = 0;
  for (u32 i = 0; i < kCueRecords; ++i) {
    many[i] = sndw::cue_definition(sndw::cue_single(sound_[0]));
    last = cue_find_or_register(many[i].data(), static_cast<u32>(many[i].size()), 0, 0);
  }
  EXPECT_EQ(last, -1);
  EXPECT_EQ(g_cues.cue_count, kCueRecords);
}

TEST_F(CueMemoryTest, OwnersKeepInstancesAliveFrameByFrame) {
  const i32 loop = cue(sndw::cue_single(sound_[0], true));
  const i32 once = cue(sndw::cue_single(sound_[0]));
  struct Case {
    const char* name;
    i32 cue;
    f32 start;
    f32 volume;
    u8 group;
    u32 rearmed;   // frames in which the owner re-arms it
    u32 retired;   // the frame after which it is gone (0: alive after 30)
    bool voiced;   // holds a voice while it lives
  };
  const Case cases[] = {
      {"looping, re-armed for 5 frames", loop, 0.0f, 1.0f, 0, 5, 5, true},
      {"looping, never re-armed", loop, 0.0f, 1.0f, 0, 0, 1, true},
      // Started 0.6 s into a 1 s sound, at 20 ms per frame its voice has
      // played out in frame 20; it is retired two frames later.
      {"playing to its end", once, 0.6f, 1.0f, 0, 0, 22, true},
      {"inaudible, virtual", loop, 0.0f, 0.0078f, 0, 30, 0, false},
  };
  for (const Case& k : cases) {
    const PlayParams p = params(k.group, k.volume);
    const u32 h = play(k.cue, 5, 0, k.start, p);
    ASSERT_NE(h, 0u) << k.name;
    u32 gone = 0;
    bool voiced = false;
    f32 last_position = -1.0f;
    bool advancing = true;
    for (u32 f = 0; f < 30 && gone == 0; ++f) {
      if (f < k.rearmed) cue_keep_alive(h);
      step(true);
      if (cue_instance(h) == nullptr) {
        gone = f;
        break;
      }
      voiced = voiced || cue_instance(h)->voice_slot != kCueNoSlot;
      advancing = advancing && cue_instance(h)->position != last_position;
      last_position = cue_instance(h)->position;
    }
    EXPECT_EQ(gone, k.retired) << k.name;
    if (k.retired == 0 && k.rearmed > 0) {
      EXPECT_NE(cue_instance(h), nullptr) << k.name;
      EXPECT_TRUE(advancing) << k.name;
      if (cue_instance(h) != nullptr) {
        EXPECT_NEAR(cue_instance(h)->position, 30 * kDt, 1e-4) << k.name;  // advanced in virtual time
      }
    }
    EXPECT_EQ(voiced, k.voiced) << k.name;
    cue_stop_handle(h);
    step();
  }
  EXPECT_EQ(g_cues.live, 0u);
  EXPECT_EQ(audio_voice_count(kVoiceListFree), kStreamVoices);
}

TEST_F(CueMemoryTest, APausedGroupFreezesPositionsAndKeepAlives) {
  const i32 loop = cue(sndw::cue_single(sound_[0], true));
  const u32 h = play(loop, 5, 0, 0.0f, params(2, 0.0f));  // virtual: advanced by the ageing pass
  const u32 other = play(loop, 5, 0, 0.0f, params(0, 0.0f));
  step();
  const f32 at = cue_instance(h)->position;
  const u8 keep = cue_instance(h)->keep_alive;
  cue_groups_set_paused(1u << 2);
  for (u32 f = 0; f < 10; ++f) {
    cue_keep_alive(other);
    step();
  }
  ASSERT_NE(cue_instance(h), nullptr);
  EXPECT_EQ(cue_instance(h)->position, at);
  EXPECT_EQ(cue_instance(h)->keep_alive, keep);
  EXPECT_FALSE(cue_is_playing(h));
  EXPECT_NEAR(cue_instance(other)->position, 11 * kDt, 1e-5);
  cue_groups_set_paused(0);
  step();
  EXPECT_EQ(cue_instance(h), nullptr);  // not re-armed: retired once it ages again
}

TEST_F(CueMemoryTest, VolumeStepsSetTheGroupsThroughTheirGains) {
  EXPECT_EQ(cue_volume_step_gain(0), 0.0f);
  EXPECT_NEAR(cue_volume_step_gain(1), std::pow(10.0, -27.0 / 20.0), 1e-6);
  EXPECT_NEAR(cue_volume_step_gain(5), std::pow(10.0, -15.0 / 20.0), 1e-6);
  EXPECT_EQ(cue_volume_step_gain(10), 1.0f);
  // Without a save image nothing changes.
  cue_apply_volume_options();
  for (const SoundGroup& g : g_cues.groups) EXPECT_EQ(g.volume, 1.0f);
  cue_apply_volume_steps(10, 0);
  const f32 expect[8] = {0, 0, 1, 0, 1, 1, 1, 1};
  for (u32 g = 0; g < kSoundGroups; ++g) EXPECT_EQ(g_cues.groups[g].volume, expect[g]) << g;
}

TEST_F(CueMemoryTest, PitchIsHeardAndAFifthInstanceWaitsForAVoice) {
  // A 1 kHz tone at pitch 1.5 sounds at 1.5 kHz.
  CueDesc d = sndw::cue_single(tone_, true);
  d.entries[0].pitch = 1.5f;
  const i32 id = cue(d, 0, 4);
  const u32 h = play(id, 3);
  plat::harness::audio_capture_clear();
  for (u32 f = 0; f < 5; ++f) {
    cue_keep_alive(h);
    step(true);
  }
  const auto& c = capture();
  EXPECT_NEAR(plat::harness::capture_goertzel(c, 0, 1920, 2880, 1500.0), 0.5, 0.05);
  EXPECT_LT(plat::harness::capture_goertzel(c, 0, 1920, 2880, 1000.0), 0.02);
  EXPECT_NEAR(cue_instance(h)->position, 4 * kDt, 1e-4);  // the voice's place at the last step
  // Four voices at most: the fifth instance is virtual until one ends.
  u32 handles[4] = {h, play(id, 4), play(id, 5), play(id, 6)};
  const u32 fifth = play(id, 7);
  for (u32 f = 0; f < 3; ++f) {
    for (u32 x : handles) cue_keep_alive(x);
    cue_keep_alive(fifth);
    step(true);
  }
  EXPECT_EQ(cue_record(id)->voice_count, 4);
  EXPECT_EQ(cue_instance(fifth)->voice_slot, kCueNoSlot);
  EXPECT_EQ(audio_voice_count(kVoiceListMemory), 4u);
  cue_stop_handle(handles[0]);
  for (u32 f = 0; f < 2; ++f) {
    for (u32 k = 1; k < 4; ++k) cue_keep_alive(handles[k]);
    cue_keep_alive(fifth);
    step(true);
  }
  ASSERT_NE(cue_instance(fifth), nullptr);
  EXPECT_NE(cue_instance(fifth)->voice_slot, kCueNoSlot);
  EXPECT_EQ(audio_voice_count(kVoiceListMemory), 4u);
  cue_stop_groups_0_to_2();
  step();
  EXPECT_EQ(audio_voice_count(kVoiceListFree), kStreamVoices);
}

// The place law: a balance across the listener's screen (its x points to
// the screen's left), nothing raised, attenuation by how far off the
// screen a position lies, and centred at a half behind the listener.
TEST(CuePlaceGains, PanAcrossTheScreenAndFallOffBeyondIt) {
  CueListener screen{math_mat34_identity(), 1.0f, 0.5f};
  screen.view.r[0].w = -3.0f;  // the listener stands at x 3
  struct Case {
    f32 x, y, z;
    f32 left, right;
  };
  const Case cases[] = {
      {3.0f, 0.0f, 10.0f, 1.0f, 1.0f},     // straight ahead
      {8.0f, 0.0f, 10.0f, 1.0f, 0.5f},     // half way to the left edge
      {-2.0f, 1.0f, 10.0f, 0.5f, 1.0f},    // half way to the right edge
      {13.0f, 0.0f, 10.0f, 1.0f, 0.0f},    // the left edge
      {23.0f, 0.0f, 10.0f, 0.5f, 0.0f},    // a half screen beyond it
      {3.0f, 10.0f, 10.0f, 0.5f, 0.5f},    // a half screen above the top
      {3.0f, -5.0f, 10.0f, 1.0f, 1.0f},    // on the bottom edge
      {8.0f, 0.0f, -4.0f, 0.5f, 0.5f},     // behind the listener
  };
  for (const Case& c : cases) {
    const f32 p[3] = {c.x, c.y, c.z};
    const CuePlace g = cue_place_gains(p, screen);
    EXPECT_NEAR(g.left, c.left, 1e-5f) << c.x << " " << c.y << " " << c.z;
    EXPECT_NEAR(g.right, c.right, 1e-5f) << c.x << " " << c.y << " " << c.z;
  }
  // No listener, no position, a position that is not finite: centred.
  const f32 far_left[3] = {100.0f, 0.0f, 10.0f};
  const f32 nan[3] = {std::nanf(""), 0.0f, 10.0f};
  for (const CuePlace g : {cue_place_gains(far_left, CueListener{math_mat34_identity(), 0.0f, 0.0f}),
                           cue_place_gains(nullptr, screen), cue_place_gains(nan, screen)}) {
    EXPECT_EQ(g.left, 1.0f);
    EXPECT_EQ(g.right, 1.0f);
  }
}

// A placed instance's voice is heard on its side, mono and stereo alike,
// and keeps its place when a reposition makes its source voice again.
TEST_F(CueMemoryTest, APlacedInstanceIsHeardOnItsSide) {
  const u16 mono = memory_sound(kPcmMono48k, sndw::tone(48000, 1, 96000, 1000.0, 0.5)).index;
  for (const u16 sound : {mono, tone_}) {
    const i32 id = cue(sndw::cue_single(sound, true), 0, 4);
    const u32 placed_before = g_audio.placed_voices;
    const u32 left = play(id, 3);
    cue_set_place(left, CuePlace{1.0f, 0.25f});
    plat::harness::audio_capture_clear();
    for (u32 f = 0; f < 5; ++f) {
      cue_keep_alive(left);
      step(true);
    }
    EXPECT_NEAR(plat::harness::capture_goertzel(capture(), 0, 1920, 2880, 1000.0), 0.5, 0.02) << sound;
    EXPECT_NEAR(plat::harness::capture_goertzel(capture(), 1, 1920, 2880, 1000.0), 0.125, 0.02) << sound;
    EXPECT_EQ(g_audio.placed_voices - placed_before, 1u);
    // Moved back: the new source voice is placed again, the voice not counted twice.
    cue_set_position(left, 0.5f);
    cue_resume(left);
    plat::harness::audio_capture_clear();
    for (u32 f = 0; f < 5; ++f) {
      cue_keep_alive(left);
      step(true);
    }
    EXPECT_NEAR(plat::harness::capture_goertzel(capture(), 1, 1920, 2880, 1000.0), 0.125, 0.02) << sound;
    EXPECT_EQ(g_audio.placed_voices - placed_before, 1u);
    cue_stop_handle(left);
    step();
  }
}

// The run's WAV file holds what the placed voice sent: a cue placed on the
// left is louder in the file's left channel.
class CueWavTest : public CueMemoryTest {
 protected:
  void SetUp() override {
    const int fd = mkstemp(path_);
    ASSERT_GE(fd, 0);
    close(fd);
    plat::harness::setting_override("ZORVANE_AUDIO_WAV", path_);
    CueMemoryTest::SetUp();
  }
  void TearDown() override {
    CueMemoryTest::TearDown();
    plat::harness::setting_override("ZORVANE_AUDIO_WAV", nullptr);
    plat::harness::audio_reset();
    std::remove(path_);
  }
  char path_[32] = "/tmp/zv-placed-XXXXXX";
};

TEST_F(CueWavTest, ACueOnTheLeftIsLouderInTheFilesLeftChannel) {
  const u16 mono = memory_sound(kPcmMono48k, sndw::tone(48000, 1, 48000, 1000.0, 0.5)).index;
  const i32 id = cue(sndw::cue_single(mono, true), 0, 4);
  // Three quarters of the way to the left edge of a camera at the origin
  // (its x to the left).
  const f32 left_of_middle[3] = {7.5f, 0.0f, 10.0f};
  const u32 h = play(id, 3);
  cue_set_place(h, cue_place_gains(left_of_middle, CueListener{math_mat34_identity(), 1.0f, 0.5f}));
  for (u32 f = 0; f < 20; ++f) {
    cue_keep_alive(h);
    step(true);
  }
  // The engine goes: the file is closed.
  start_audio_ = false;
  audio_backend_shutdown();
  audio_release();
  std::ifstream in(path_, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  ASSERT_GT(bytes.size(), 44u + 4u * 4800u);
  f64 sum[2] = {0.0, 0.0};
  for (size_t at = 44; at + 4 <= bytes.size(); at += 4) {
    for (u32 ch = 0; ch < 2; ++ch) {
      int16_t v = 0;
      std::memcpy(&v, bytes.data() + at + 2 * ch, 2);
      sum[ch] += static_cast<f64>(v) * v;
    }
  }
  ASSERT_GT(sum[0], 0.0);
  EXPECT_GT(sum[0], sum[1]);
  EXPECT_NEAR(std::sqrt(sum[1] / sum[0]), 0.25, 0.01);  // three quarters of the way to the left edge
}

}  // namespace
