/*
 * Derives a piece's volume envelope, band spectrum and melody record from its samples and score.
 * Both signal analyses measure power, turn it into decibels through db_of_power and then scale to
 * bytes, which takes a second pass because the scale depends on the loudest level found in the
 * first. The envelope is scaled over the whole piece, the spectrum separately for each band.
 * Samples are read as one channel, so the sample count over the rate is the length in seconds.
 */
#include "tools/content/analysis.h"

#include <algorithm>
#include <cmath>

#include "engine/core/math/elem.h"
#include "tools/content/draws.h"

namespace content {

namespace {

constexpr uint32_t kFftSize = 1024;
constexpr uint32_t kFftBits = 10;

// Ten times the base-10 logarithm, the last factor being 1 / ln 10. Power 0.5 gives about -3 dB;
// anything under 1e-12 returns -120, which keeps zero away from the logarithm.
float db_of_power(double power) {
  if (power < 1e-12) return -120.0f;
  return 10.0f * math_logf(static_cast<float>(power)) * 0.4342944819f;
}

// Iterative radix-2 transform in place; the twiddles come from the math
// library once per call of the analysis.
struct Fft {
  float cos_t[kFftSize / 2], sin_t[kFftSize / 2], window[kFftSize];
  uint32_t reversed[kFftSize];
  Fft() {
    for (uint32_t i = 0; i < kFftSize / 2; ++i) {
      const float a = 2.0f * kPi * static_cast<float>(i) / static_cast<float>(kFftSize);
      cos_t[i] = math_cosf(a);
      // The sine is taken as a cosine a quarter turn back.
      sin_t[i] = math_cosf(a - kPi * 0.5f);
    }
    for (uint32_t i = 0; i < kFftSize; ++i) {
      window[i] = 0.5f - 0.5f * math_cosf(2.0f * kPi * static_cast<float>(i) / static_cast<float>(kFftSize));
      uint32_t r = 0;
      // Mirrors the ten index bits, so 1 maps to 512 and 3 to 768.
      for (uint32_t b = 0; b < kFftBits; ++b) r |= ((i >> b) & 1u) << (kFftBits - 1 - b);
      reversed[i] = r;
    }
  }
  void run(float* re, float* im) const {
    for (uint32_t i = 0; i < kFftSize; ++i) {
      const uint32_t j = reversed[i];
      // Swapping only when j is greater exchanges each pair once; a second swap would undo the
      // first.
      if (j > i) {
        std::swap(re[i], re[j]);
        std::swap(im[i], im[j]);
      }
    }
    for (uint32_t len = 2; len <= kFftSize; len <<= 1) {
      // One table serves each stage: length 2 uses only entry 0, while length 1024 steps through
      // all 512 entries.
      const uint32_t half = len / 2, stride = kFftSize / len;
      for (uint32_t s = 0; s < kFftSize; s += len) {
        for (uint32_t k = 0; k < half; ++k) {
          const float wr = cos_t[k * stride], wi = -sin_t[k * stride];
          const uint32_t a = s + k, b = a + half;
          const float xr = re[b] * wr - im[b] * wi;
          const float xi = re[b] * wi + im[b] * wr;
          // The b half is written first because it needs the old value of a.
          re[b] = re[a] - xr;
          im[b] = im[a] - xi;
          re[a] += xr;
          im[a] += xi;
        }
      }
    }
  }
};

}  // namespace

float spectrum_band_edge(uint32_t b, uint32_t rate) {
  const float top = static_cast<float>(rate) * 0.5f;
  // The edges form a geometric series, so each band spans the same frequency ratio, about 1.84 at
  // 48000 Hz.
  return 30.0f * math_powf(top / 30.0f, static_cast<float>(b) / static_cast<float>(kSpectrumBands));
}

sndw::VolumeDesc volume_analysis(const std::vector<int16_t>& samples, uint32_t rate) {
  sndw::VolumeDesc d;
  const uint32_t total = static_cast<uint32_t>(samples.size());
  const double seconds = static_cast<double>(total) / rate;
  // The count is rounded and the step then stretched to fit: 48480 samples at 48000 Hz give 30
  // values of 0.03367 s each.
  uint32_t n = static_cast<uint32_t>(std::llround(seconds * kVolumeRate));
  if (n == 0) n = 1;
  d.seconds_per_sample = static_cast<float>(seconds / n);
  std::vector<float> level(n);
  double all = 0.0;
  float lo = 0.0f, hi = kVolumeFloorDb;
  for (uint32_t i = 0; i < n; ++i) {
    // Each slice ends where the next begins, so no sample is missed or counted twice. The 64-bit
    // product keeps long pieces from overflowing.
    const uint32_t a = static_cast<uint32_t>(uint64_t{total} * i / n);
    const uint32_t b = static_cast<uint32_t>(uint64_t{total} * (i + 1) / n);
    double sum = 0.0;
    for (uint32_t k = a; k < b; ++k) {
      const double x = samples[k] / 32768.0;
      sum += x * x;
    }
    all += sum;
    float db = b > a ? db_of_power(sum / (b - a)) : kVolumeFloorDb;
    if (db < kVolumeFloorDb) db = kVolumeFloorDb;
    level[i] = db;
    if (i == 0 || db < lo) lo = db;
    if (db > hi) hi = db;
  }
  // A piece of constant level would otherwise divide by zero below; with this its values all
  // become 0.
  if (hi <= lo) hi = lo + 1.0f;
  d.min_db = lo;
  d.max_db = hi;
  d.reference = total > 0 ? math_sqrtf(static_cast<float>(all / total)) : 0.0f;
  // Silence still gets a positive reference, one 16-bit step.
  if (d.reference <= 0.0f) d.reference = 1.0f / 32768.0f;
  d.samples.resize(n);
  for (uint32_t i = 0; i < n; ++i) {
    // With a range of -60 to -10 dB, a level of -35 gives 127.5 and is stored as 128.
    const float q = (level[i] - lo) / (hi - lo) * 255.0f + 0.5f;
    d.samples[i] = static_cast<uint8_t>(q < 0.0f ? 0.0f : q > 255.0f ? 255.0f : q);
  }
  return d;
}

sndw::SpectrumDesc spectrum_analysis(const std::vector<int16_t>& samples, uint32_t rate) {
  // Built on the first call and reused by later ones; run only reads the tables.
  static const Fft fft;
  sndw::SpectrumDesc d;
  d.start = 0.0f;
  d.rate = kSpectrumRate;
  d.bands = kSpectrumBands;
  const uint32_t total = static_cast<uint32_t>(samples.size());
  // Rounded up, so a last part-frame still gets its own transform.
  const uint32_t frames = static_cast<uint32_t>((uint64_t{total} * kSpectrumRate + rate - 1) / rate);
  // The bins of each band.
  uint32_t first_bin[kSpectrumBands + 1];
  for (uint32_t b = 0; b <= kSpectrumBands; ++b) {
    const float edge = spectrum_band_edge(b, rate) * kFftSize / static_cast<float>(rate);
    first_bin[b] = b == kSpectrumBands ? kFftSize / 2 : static_cast<uint32_t>(edge + 0.5f);
  }
  std::vector<float> db(static_cast<size_t>(frames) * kSpectrumBands);
  float re[kFftSize], im[kFftSize];
  for (uint32_t f = 0; f < frames; ++f) {
    const int64_t centre = static_cast<int64_t>(uint64_t{f} * rate / kSpectrumRate);
    for (uint32_t i = 0; i < kFftSize; ++i) {
      const int64_t k = centre - kFftSize / 2 + i;
      // The window reaches 512 samples before the centre, so positions before the start or past
      // the end of the piece count as silence.
      re[i] = k >= 0 && k < total ? samples[static_cast<size_t>(k)] / 32768.0f * fft.window[i] : 0.0f;
      im[i] = 0.0f;
    }
    fft.run(re, im);
    for (uint32_t b = 0; b < kSpectrumBands; ++b) {
      double power = 0.0;
      for (uint32_t k = first_bin[b]; k < first_bin[b + 1] && k < kFftSize / 2; ++k) power += re[k] * re[k] + im[k] * im[k];
      db[static_cast<size_t>(f) * kSpectrumBands + b] = db_of_power(power);
    }
  }
  constexpr float kRange = 30.0f, kHeadroom = 3.0f;
  d.values.resize(db.size());
  for (uint32_t b = 0; b < kSpectrumBands; ++b) {
    float top = -120.0f;
    for (uint32_t f = 0; f < frames; ++f) top = std::max(top, db[static_cast<size_t>(f) * kSpectrumBands + b]);
    // For a loudest level of -20 dB the floor is -53: -23 and above give 255, -38 gives 128, and
    // -53 or less gives 0.
    const float floor = top - kHeadroom - kRange;
    for (uint32_t f = 0; f < frames; ++f) {
      const float x = (db[static_cast<size_t>(f) * kSpectrumBands + b] - floor) / kRange;
      const float v = (x < 0.0f ? 0.0f : x > 1.0f ? 1.0f : x) * 255.0f + 0.5f;
      // A silent band is its own loudest level and would read 255 throughout, so it is set to 0.
      d.values[static_cast<size_t>(f) * kSpectrumBands + b] = top <= -119.0f ? 0 : static_cast<uint8_t>(v);
    }
  }
  return d;
}

sndw::MelodyDesc melody_analysis(const Score& score) {
  sndw::MelodyDesc d;
  d.key = score.info.key;
  d.notes = score.melody;
  return d;
}

}  // namespace content
