// The stand-in's signal pieces: the state-variable filter of use-filter
// sends, the reverb's small feedback-delay network with its parameter
// ranges, and the µ-law expansion of our packet codec.
#include <algorithm>
#include <cmath>

#include "platform/audio/internal.h"

namespace plat::xa {

// Filters in place, one channel at a time, with low and band carried over in s so consecutive
// blocks join without a break. Frequency is used directly as the filter coefficient, not in hertz.
void filter_run(const XAUDIO2_FILTER_PARAMETERS& p, FilterState* s, float* frames, uint32_t count,
                uint32_t channels) {
  const float f = p.Frequency;
  const float q = p.OneOverQ;
  for (uint32_t c = 0; c < channels; ++c) {
    float low = s->low[c];
    float band = s->band[c];
    for (uint32_t j = 0; j < count; ++j) {
      float& x = frames[static_cast<size_t>(j) * channels + c];
      // The order matters: low uses the last sample's band, high the new low, and band the new
      // high. From rest with f = 0.5, q = 1 and an input of 1, low and band become 0 and 0.5, then
      // 0.25 and 0.625.
      low += f * band;
      const float high = x - low - q * band;
      band += f * high;
      switch (p.Type) {
        case LowPassFilter: x = low; break;
        case BandPassFilter: x = band; break;
        case HighPassFilter: x = high; break;
        case NotchFilter: x = low + high; break;
      }
    }
    s->low[c] = low;
    s->band[c] = band;
  }
}

namespace {

float db_to_gain(float db) { return std::pow(10.0f, db / 20.0f); }

uint32_t ms_to_frames(float ms, uint32_t rate) {
  // At least one frame, so a delay of 0 ms still gives a usable length; 30 ms at 48000 is 1440.
  return std::max<uint32_t>(1, static_cast<uint32_t>(std::lround(ms * 0.001f * static_cast<float>(rate))));
}

// Mutually prime line lengths (ms) of the largest room.
constexpr float kLineMs[4] = {29.7f, 37.1f, 41.1f, 43.7f};

}  // namespace

bool reverb_parameters_valid(const XAUDIO2FX_REVERB_PARAMETERS& p, const char** field) {
  struct Range {
    const char* name;
    float value;
    float lo;
    float hi;
  };
  const Range ranges[] = {
      {"WetDryMix", p.WetDryMix, 0.0f, 100.0f},
      {"ReflectionsDelay", static_cast<float>(p.ReflectionsDelay), 0.0f, 300.0f},
      {"ReverbDelay", static_cast<float>(p.ReverbDelay), 0.0f, 85.0f},
      {"RearDelay", static_cast<float>(p.RearDelay), 0.0f, 5.0f},
      {"PositionLeft", static_cast<float>(p.PositionLeft), 0.0f, 30.0f},
      {"PositionRight", static_cast<float>(p.PositionRight), 0.0f, 30.0f},
      {"PositionMatrixLeft", static_cast<float>(p.PositionMatrixLeft), 0.0f, 30.0f},
      {"PositionMatrixRight", static_cast<float>(p.PositionMatrixRight), 0.0f, 30.0f},
      {"EarlyDiffusion", static_cast<float>(p.EarlyDiffusion), 0.0f, 15.0f},
      {"LateDiffusion", static_cast<float>(p.LateDiffusion), 0.0f, 15.0f},
      {"LowEQGain", static_cast<float>(p.LowEQGain), 0.0f, 12.0f},
      {"LowEQCutoff", static_cast<float>(p.LowEQCutoff), 0.0f, 9.0f},
      {"HighEQGain", static_cast<float>(p.HighEQGain), 0.0f, 8.0f},
      {"HighEQCutoff", static_cast<float>(p.HighEQCutoff), 0.0f, 14.0f},
      {"RoomFilterFreq", p.RoomFilterFreq, 20.0f, 20000.0f},
      {"RoomFilterMain", p.RoomFilterMain, -100.0f, 0.0f},
      {"RoomFilterHF", p.RoomFilterHF, -100.0f, 0.0f},
      {"ReflectionsGain", p.ReflectionsGain, -100.0f, 20.0f},
      {"ReverbGain", p.ReverbGain, -100.0f, 20.0f},
      {"DecayTime", p.DecayTime, 0.1f, 1e30f},
      {"Density", p.Density, 0.0f, 100.0f},
      {"RoomSize", p.RoomSize, 1.0f, 100.0f},
  };
  for (const Range& r : ranges) {
    // Written as a negated test so that NaN, which fails both comparisons, is refused.
    if (!(r.value >= r.lo && r.value <= r.hi)) {
      *field = r.name;
      return false;
    }
  }
  return true;
}

void reverb_configure(ReverbState* r, const XAUDIO2FX_REVERB_PARAMETERS& p, uint32_t rate, uint32_t in_channels,
                      uint32_t out_channels) {
  r->rate = rate;
  r->in_channels = in_channels;
  r->out_channels = out_channels;
  // The early reflections come after ReflectionsDelay, the late field after
  // ReverbDelay more.
  r->early_len = ms_to_frames(static_cast<float>(p.ReflectionsDelay), rate);
  // Counted from the input, so it includes early_len. The ring has one slot more, so the longest
  // delay can be read after the current sample is written: two zero delays give lengths 1 and 2
  // and a ring of 3.
  r->predelay_len = r->early_len + ms_to_frames(static_cast<float>(p.ReverbDelay), rate);
  // Storage is cleared only when its length changes, so a change of gains or decay leaves the tail
  // ringing.
  if (r->predelay.size() != r->predelay_len + 1) {
    r->predelay.assign(r->predelay_len + 1, 0.0f);
    r->predelay_pos = 0;
  }
  const float size = 0.3f + 0.7f * p.RoomSize / 100.0f;
  const float decay = std::max(p.DecayTime, 0.1f);
  for (int i = 0; i < 4; ++i) {
    const uint32_t len = ms_to_frames(kLineMs[i] * size, rate);
    if (r->lines[i].size() != len) {
      r->lines[i].assign(len, 0.0f);
      r->line_pos[i] = 0;
      r->damp_state[i] = 0.0f;
    }
    // The gain set next depends on the length so that all four lines decay together: 1440 frames
    // at 48000 with a 1 s decay get 10^-0.09, about 0.81, and the 33 or so passes in that second
    // bring the level to 0.001.
    r->line_len[i] = len;
    // -60 dB after the decay time.
    r->line_gain[i] = std::pow(10.0f, -3.0f * static_cast<float>(len) / (static_cast<float>(rate) * decay));
  }
  // 0 dB gives no damping and -20 dB gives 0.9; the cap keeps the low-pass from closing
  // altogether.
  r->damp = std::clamp(1.0f - db_to_gain(p.RoomFilterHF), 0.0f, 0.95f);
  r->wet = p.WetDryMix / 100.0f;
  r->dry = 1.0f - r->wet;
  r->reverb_gain = db_to_gain(p.ReverbGain) * db_to_gain(p.RoomFilterMain);
  r->early_gain = db_to_gain(p.ReflectionsGain) * db_to_gain(p.RoomFilterMain);
}

void reverb_run(ReverbState* r, const float* in, float* out, uint32_t count) {
  const uint32_t ic = r->in_channels;
  const uint32_t oc = r->out_channels;
  const uint32_t plen = r->predelay_len + 1;
  for (uint32_t j = 0; j < count; ++j) {
    const float* x = in + static_cast<size_t>(j) * ic;
    const float mono = ic == 2 ? 0.5f * (x[0] + x[1]) : x[0];
    r->predelay[r->predelay_pos] = mono;
    // plen is added before subtracting because the arithmetic is unsigned: position 0, ring 3 and
    // delay 1 read slot 2.
    const float early = r->predelay[(r->predelay_pos + plen - r->early_len) % plen];
    const float late_in = r->predelay[(r->predelay_pos + plen - r->predelay_len) % plen];
    r->predelay_pos = (r->predelay_pos + 1) % plen;

    float y[4];
    float d[4];
    for (int i = 0; i < 4; ++i) {
      y[i] = r->lines[i][r->line_pos[i]];
      // A one-pole low-pass on the feedback path. The output below uses the undamped y, so treble
      // fades more with each trip round the lines.
      r->damp_state[i] = y[i] + r->damp * (r->damp_state[i] - y[i]);
      d[i] = r->damp_state[i];
    }
    // An orthonormal (Hadamard) feedback matrix keeps the network stable.
    const float h[4] = {0.5f * (d[0] + d[1] + d[2] + d[3]), 0.5f * (d[0] - d[1] + d[2] - d[3]),
                        0.5f * (d[0] + d[1] - d[2] - d[3]), 0.5f * (d[0] - d[1] - d[2] + d[3])};
    for (int i = 0; i < 4; ++i) {
      r->lines[i][r->line_pos[i]] = late_in + r->line_gain[i] * h[i];
      if (++r->line_pos[i] == r->line_len[i]) r->line_pos[i] = 0;
    }
    const float g = 0.5f * r->reverb_gain * r->wet;
    const float e = 0.5f * r->early_gain * r->wet * early;
    // Each side takes two of the four lines, so left and right differ even for mono input, while
    // the early reflection is equal in both.
    const float left = g * (y[0] + y[2]) + e;
    const float right = g * (y[1] + y[3]) + e;
    float* o = out + static_cast<size_t>(j) * oc;
    const float dry_left = r->dry * x[0];
    const float dry_right = r->dry * (ic == 2 ? x[1] : x[0]);
    if (oc == 6) {
      o[0] = left + dry_left;
      o[1] = right + dry_right;
      // The centre and the rears carry no dry signal, and the rears no early reflection either.
      o[2] = 0.5f * (left + right);
      o[3] = 0.0f;
      o[4] = g * (y[0] - y[2]);
      o[5] = g * (y[1] - y[3]);
    } else if (oc == 2) {
      o[0] = left + dry_left;
      o[1] = right + dry_right;
    } else {
      o[0] = 0.5f * (left + right) + r->dry * mono;
    }
  }
}

// G.711 µ-law expansion to a float in [-1, 1).
float mulaw_decode(uint8_t byte) {
  // The byte is stored inverted. 0xFF becomes 0 and decodes to 0; 0x00 becomes 0xFF, with exponent
  // 7 and mantissa 15, so ((120 + 132) << 7) - 132 = 32124, negated to about -0.98.
  const uint8_t u = static_cast<uint8_t>(~byte);
  const int exponent = (u >> 4) & 7;
  const int mantissa = u & 0x0F;
  const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
  const int sample = (u & 0x80) != 0 ? -magnitude : magnitude;
  return static_cast<float>(sample) * (1.0f / 32768.0f);
}

}  // namespace plat::xa
