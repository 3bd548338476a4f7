// Analysis of the captured mastering output: levels, tones, the filter's
// attenuation, the reverb's tail, offsets between signals, and the frame
// indexes of index-coded PCM.
#include <cmath>
#include <cstdint>

#include "platform/audio/harness.h"

namespace plat::harness {
namespace {

constexpr double kPi = 3.14159265358979323846;

// The window clipped to the capture.
uint64_t clip(const AudioCapture& c, uint64_t first, uint64_t frames) {
  const uint64_t total = c.frames();
  if (first >= total) return 0;
  // Comparing with what is left, not first + frames with the total, avoids overflow: 100 frames in
  // all, first = 90 and frames = 50 give 10.
  return frames < total - first ? frames : total - first;
}

}  // namespace

double capture_rms(const AudioCapture& c, uint32_t channel, uint64_t first, uint64_t frames) {
  const uint64_t n = clip(c, first, frames);
  if (n == 0 || channel >= c.channels) return 0.0;
  double sum = 0.0;
  for (uint64_t i = 0; i < n; ++i) {
    const double s = c.at(first + i, channel);
    sum += s * s;
  }
  return std::sqrt(sum / static_cast<double>(n));
}

// Measures one frequency with the Goertzel recurrence, scaled so a sine reads as its peak
// amplitude. The window should hold whole cycles, such as multiples of 48 frames for 1000 Hz at
// 48000, or the reading drifts. At 0 Hz a constant reads twice its value.
double capture_goertzel(const AudioCapture& c, uint32_t channel, uint64_t first, uint64_t frames, double hz) {
  const uint64_t n = clip(c, first, frames);
  if (n == 0 || channel >= c.channels || c.rate == 0) return 0.0;
  const double w = 2.0 * kPi * hz / c.rate;
  const double k = 2.0 * std::cos(w);
  double s1 = 0.0;
  double s2 = 0.0;
  for (uint64_t i = 0; i < n; ++i) {
    const double s = c.at(first + i, channel) + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  const double re = s1 - s2 * std::cos(w);
  const double im = s2 * std::sin(w);
  return 2.0 * std::sqrt(re * re + im * im) / static_cast<double>(n);
}

double capture_attenuation_db(const AudioCapture& c, uint32_t channel, uint64_t first, uint64_t frames, double hz,
                              double reference_amplitude) {
  const double a = capture_goertzel(c, channel, first, frames, hz);
  if (reference_amplitude <= 0.0) return 0.0;
  // The floor keeps the logarithm finite. A tone at 0.05 against a reference of 0.5 gives -20, so
  // more attenuation is more negative.
  return 20.0 * std::log10((a > 1e-12 ? a : 1e-12) / reference_amplitude);
}

double capture_tail_energy(const AudioCapture& c, uint64_t first, uint64_t frames) {
  const uint64_t n = clip(c, first, frames);
  double sum = 0.0;
  for (uint64_t i = 0; i < n * c.channels; ++i) {
    const double s = c.samples[first * c.channels + i];
    sum += s * s;
  }
  // The sum covers every channel and isn't divided by the length, so only windows of equal size
  // compare.
  return sum;
}

int64_t capture_cross_correlation(const std::vector<float>& a, const std::vector<float>& b, int64_t max_lag,
                                  double* peak) {
  // Lower than any normalised value, so the first lag tried is taken. Equal peaks keep the
  // earliest lag, so two silent signals return -max_lag with a peak of 0.
  double best = -2.0;
  int64_t best_lag = 0;
  const auto na = static_cast<int64_t>(a.size());
  const auto nb = static_cast<int64_t>(b.size());
  for (int64_t lag = -max_lag; lag <= max_lag; ++lag) {
    // b[i + lag] against a[i].
    double sab = 0.0;
    double saa = 0.0;
    double sbb = 0.0;
    for (int64_t i = 0; i < na; ++i) {
      const int64_t k = i + lag;
      if (k < 0 || k >= nb) continue;
      sab += static_cast<double>(a[static_cast<size_t>(i)]) * b[static_cast<size_t>(k)];
      saa += static_cast<double>(a[static_cast<size_t>(i)]) * a[static_cast<size_t>(i)];
      sbb += static_cast<double>(b[static_cast<size_t>(k)]) * b[static_cast<size_t>(k)];
    }
    // Dividing by the overlap's own energy keeps the value within -1 to 1, but an overlap of one
    // sample can reach 1, so max_lag should stay well below the lengths. A positive lag means b is
    // later than a.
    const double norm = saa > 0.0 && sbb > 0.0 ? sab / std::sqrt(saa * sbb) : 0.0;
    if (norm > best) {
      best = norm;
      best_lag = lag;
    }
  }
  if (peak != nullptr) *peak = best;
  return best_lag;
}

std::vector<float> capture_channel(const AudioCapture& c, uint32_t channel, uint64_t first, uint64_t frames) {
  std::vector<float> out;
  const uint64_t n = clip(c, first, frames);
  if (channel >= c.channels) return out;
  out.reserve(n);
  for (uint64_t i = 0; i < n; ++i) out.push_back(c.at(first + i, channel));
  return out;
}

int64_t capture_index(const AudioCapture& c, uint64_t frame) {
  if (c.channels < 2 || frame >= c.frames()) return -1;
  const double lo = static_cast<double>(c.at(frame, 0)) * 32768.0;
  const double hi = static_cast<double>(c.at(frame, 1)) * 32768.0;
  if (lo != std::floor(lo) || hi != std::floor(hi)) return -1;
  if (lo < -32768.0 || lo > 32767.0 || hi < 0.0 || hi > 32767.0) return -1;
  const auto h = static_cast<uint32_t>(hi);
  // Bit 14 marks an index, so silence isn't read as index 0. Index 70000 is 0x4001 on channel 1
  // and 4464 on channel 0.
  if ((h & 0x4000u) == 0) return -1;
  // Going through int16_t keeps the bit pattern, so a low sample of -1 becomes 65535.
  const auto l = static_cast<uint32_t>(static_cast<uint16_t>(static_cast<int16_t>(lo)));
  return static_cast<int64_t>(((h & 0x3FFFu) << 16) | l);
}

IndexRun capture_index_run(const AudioCapture& c, uint64_t first, uint64_t frames) {
  IndexRun run;
  const uint64_t n = clip(c, first, frames);
  int64_t prev = -2;  // nothing seen yet
  for (uint64_t i = 0; i < n; ++i) {
    const int64_t x = capture_index(c, first + i);
    if (x < 0) ++run.missing;
    if (prev == -2) {
      run.first = x;
    } else if (!(x >= 0 && prev >= 0 && x == prev + 1) && !(x < 0 && prev < 0)) {
      // Entering and leaving a gap each record a jump, and the frames between add none: 5, 6,
      // none, none, 9 gives 6 to -1 and -1 to 9, with missing at 2.
      run.jumps.push_back(IndexJump{first + i, prev, x});
    }
    prev = x;
  }
  return run;
}

}  // namespace plat::harness
