// The synthesiser: the tuned cue rows sound on their pitch classes once the
// voice applies the variation's pitch word, the limiter stays in range, and
// the parts land in their stems.
#include <gtest/gtest.h>

#include <cmath>

#include "game/content/cue_rows.h"
#include "tools/content/synth.h"

namespace content {
namespace {

// The sound played at a pitch ratio (linear interpolation, as a resampling
// voice does).
std::vector<float> played(const std::vector<int16_t>& s, float ratio) {
  std::vector<float> out;
  for (double x = 0.0; x + 1.0 < s.size(); x += ratio) {
    const size_t i = static_cast<size_t>(x);
    const double f = x - static_cast<double>(i);
    out.push_back(static_cast<float>((s[i] * (1.0 - f) + s[i + 1] * f) / 32768.0));
  }
  return out;
}

double goertzel(const std::vector<float>& x, size_t n, double hz) {
  const double w = 2.0 * M_PI * hz / kRate, c = 2.0 * std::cos(w);
  double s1 = 0.0, s2 = 0.0;
  for (size_t i = 0; i < n && i < x.size(); ++i) {
    const double s = x[i] + c * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return s1 * s1 + s2 * s2 - c * s1 * s2;
}

// The pitch class (0 = C) with the most energy over three octaves around
// the expected note.
uint32_t strongest_class(const std::vector<float>& x, double near_hz) {
  double best = -1.0;
  uint32_t best_class = 99;
  const double near_midi = 69.0 + 12.0 * std::log2(near_hz / 440.0);
  for (int m = static_cast<int>(near_midi) - 14; m <= static_cast<int>(near_midi) + 14; ++m) {
    const double e = goertzel(x, 2048, 440.0 * std::exp2((m - 69) / 12.0));
    if (e > best) {
      best = e;
      best_class = static_cast<uint32_t>(m % 12);
    }
  }
  return best_class;
}

TEST(ContentSynth, TunedCueRowsSoundOnTheirPitchClasses) {
  for (uint32_t row : {52u, 76u, 69u}) {
    const CueRow* cue_row = cue_row_find(row);
    ASSERT_NE(cue_row, nullptr);
    std::vector<std::vector<int16_t>> sounds;
    for (u32 k = 0; k < cue_row_sound_count(cue_row); ++k) {
      sounds.push_back(render_cue_sound(static_cast<uint8_t>(cue_row->voice), cue_row->base_semitone + 12u * k, 0.25f, k));
    }
    for (u32 v = 0; v < cue_row->variations; ++v) {
      const CueRowVariation var = cue_row_variation(cue_row, v);
      const std::vector<float> x = played(sounds[var.sound], var.pitch);
      const double hz = midi_hz(48.0f + var.semitone);
      const uint32_t want = row == 52 ? (v + 3) % 12 : row == 69 ? 11 : cue_row_pitch_class(cue_row, v);
      if (row == 76 && v < 12) { EXPECT_EQ(want, (v + 5) % 12); }
      EXPECT_EQ(strongest_class(x, hz), want) << "row " << row << " variation " << v;
    }
  }
}

TEST(ContentSynth, TheLimiterIsOddMonotonicAndBounded) {
  float last = -2.0f;
  for (float x = -8.0f; x <= 8.0f; x += 0.01f) {
    const float y = soft_limit(x);
    EXPECT_GE(y, last) << x;
    EXPECT_LE(std::fabs(y), 1.0f) << x;
    EXPECT_EQ(soft_limit(-x), -y) << x;
    last = y;
  }
  struct Case {
    float in;
    int16_t out;
  };
  for (const Case& c : {Case{0.0f, 0}, Case{0.5f, 16384}, Case{-0.5f, -16384}, Case{100.0f, 32767}, Case{-100.0f, -32767}}) {
    EXPECT_EQ(to_sample(c.in), c.out) << c.in;
  }
}

TEST(ContentSynth, EveryCueVoiceMakesSoundAndTheSameSoundTwice) {
  for (uint8_t v = static_cast<uint8_t>(CueVoice::Click); v <= static_cast<uint8_t>(CueVoice::Drone); ++v) {
    const std::vector<int16_t> a = render_cue_sound(v, 12, 0.3f, 1), b = render_cue_sound(v, 12, 0.3f, 1);
    EXPECT_EQ(a, b) << int{v};
    int peak = 0;
    for (int16_t s : a) peak = std::max(peak, std::abs(static_cast<int>(s)));
    EXPECT_GT(peak, 2000) << int{v};
  }
}

TEST(ContentSynth, PartsLandInTheirStems) {
  // A short score: one bar of drums and one lead note.
  Score s;
  s.info = {0, 8.0f, 32, 0, 0};
  s.steps = 64;
  s.drums.assign(64, 0);
  s.drums[0] = kKick;
  s.lead.push_back({16, 8, 69, 120});
  std::vector<float> drums(piece_samples(s.info, kRate), 0.0f), lead(drums.size(), 0.0f);
  render_drums(s, &drums);
  render_lead_arp(s, false, &lead);
  const size_t lead_at = step_sample(s.info, 16, kRate);
  float drum_peak = 0.0f, lead_before = 0.0f, lead_peak = 0.0f;
  for (size_t i = 0; i < drums.size(); ++i) {
    drum_peak = std::max(drum_peak, std::fabs(drums[i]));
    (i < lead_at ? lead_before : lead_peak) = std::max(i < lead_at ? lead_before : lead_peak, std::fabs(lead[i]));
  }
  EXPECT_GT(drum_peak, 0.5f);
  EXPECT_EQ(lead_before, 0.0f);
  EXPECT_GT(lead_peak, 0.05f);
  // The lead note is an A at 440 Hz.
  std::vector<float> x(lead.begin() + static_cast<long>(lead_at) + 500, lead.end());
  EXPECT_EQ(strongest_class(x, 440.0), 9u);
}

}  // namespace
}  // namespace content
