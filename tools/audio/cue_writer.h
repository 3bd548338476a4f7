#pragma once
// Writers of the audio layer's other data: cue definitions, time-reversed
// renderings of a signal, and the songs' analysis files (volume envelope,
// spectrum, melody) in either byte order.
#include <cstdint>
#include <optional>
#include <vector>

namespace sndw {

using Bytes = std::vector<uint8_t>;

// ---- Cue definitions ----------------------------------------------------------------

// One entry: a variation (a sound id, and the alternate sound's id when the
// definition carries them) or a group header (a variation count and a
// selection mode: 0 random, 2 indexed). The optional words are written when
// set, in their bit order; `extra5` and `extra6` add the two words nothing
// reads.
struct CueEntryDesc {
  bool variation = true;
  uint16_t sound = 0;
  uint32_t alternate = 0;
  uint8_t count = 0;
  uint8_t select = 0;
  std::optional<float> volume, volume_range, pitch, pitch_range;
  bool extra5 = false;
  bool extra6 = false;
};

struct CueDesc {
  bool alternates = false;  // every variation carries an alternate sound
  bool looping = false;
  uint8_t instance_limit = 0;
  uint8_t voice_limit = 0;
  std::vector<CueEntryDesc> entries;
};

// The definition's bytes (little-endian).
Bytes cue_definition(const CueDesc& d);

// A single cue of one sound (with its alternate when given).
CueDesc cue_single(uint16_t sound, bool looping = false, std::optional<uint32_t> alternate = std::nullopt);

// ---- Renderings -----------------------------------------------------------------------

// The interleaved frames (channels wide) in reverse order: the music played
// backwards.
std::vector<int16_t> reversed(const std::vector<int16_t>& frames, uint32_t channels);

// ---- Analysis files -----------------------------------------------------------------

enum class Order : uint8_t { Native, Swapped };

struct VolumeDesc {
  float seconds_per_sample = 0.1f;
  float min_db = -60.0f;
  float max_db = 0.0f;
  float reference = 1.0f;
  std::vector<uint8_t> samples;
};
struct SpectrumDesc {
  float start = 0.0f;
  uint8_t rate = 10;  // frames per second
  uint8_t bands = 1;
  std::vector<uint8_t> values;  // frame by frame
  uint32_t frames() const { return bands != 0 ? static_cast<uint32_t>(values.size() / bands) : 0; }
};
struct MelodyDesc {
  uint8_t key = 0;
  std::vector<uint8_t> notes;
};

// "VOLM" {u32 magic, u16 n, 2 bytes, f32 seconds per sample, f32 minimum
// dB, f32 maximum dB, f32 reference, 1 byte, u8 samples[n]}; "SPEC" {u32
// magic, f32 start, u32 frames, 1 byte, u8 frames per second, u8 bands, u8
// values}; "MLDY" {u32 magic, u16 n, 1 byte, u8 key, u8 notes}. The header
// words in the given order; the bytes after them are the same in both.
Bytes volume_file(const VolumeDesc& d, Order order = Order::Native);
Bytes spectrum_file(const SpectrumDesc& d, Order order = Order::Native);
Bytes melody_file(const MelodyDesc& d, Order order = Order::Native);

}  // namespace sndw
