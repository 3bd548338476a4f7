#pragma once
// The analysis files of a rendered piece: the volume envelope of the full
// mix, the spectrum of each stem and the melody line of the score.
#include <cstdint>
#include <vector>

#include "tools/audio/cue_writer.h"
#include "tools/content/score.h"

namespace content {

constexpr uint32_t kSpectrumRate = 30;  // frames per second
constexpr uint32_t kSpectrumBands = 11;
constexpr uint32_t kVolumeRate = 30;    // envelope samples per second
constexpr float kVolumeFloorDb = -60.0f;

// RMS level per 1/30 s of the samples, in dB, quantised over the piece's
// range; the reference is the whole piece's RMS (full scale 1.0) and n
// samples of (length / n) seconds cover the piece exactly.
sndw::VolumeDesc volume_analysis(const std::vector<int16_t>& samples, uint32_t rate);

// 30 frames per second of 11 log-spaced bands (30 Hz to the Nyquist
// frequency). A frame is a Hann-windowed 1024-sample transform centred on
// its time; each band's level in dB maps to 0-255 over the 30 dB below its
// loudest frames, so that peaks within 3 dB of the loudest read 255.
sndw::SpectrumDesc spectrum_analysis(const std::vector<int16_t>& samples, uint32_t rate);

// The lead's note above the key at every step, the key as its offset.
sndw::MelodyDesc melody_analysis(const Score& score);

// Lower edge of band b in Hz (b = 11: the top).
float spectrum_band_edge(uint32_t b, uint32_t rate);

}  // namespace content
