/*
 * Turns sound descriptors into bytes by appending field after field, so the order of the put calls
 * is the layout. The put helpers write in the machine's byte order and flip it for Order::Swapped.
 * Cue definitions stay in the machine's order, while volume, spectrum and melody files take theirs
 * from the caller. cue_single prepares a descriptor for cue_definition, and reversed works on
 * plain samples.
 */
#include "tools/audio/cue_writer.h"

#include <cstring>

namespace sndw {

namespace {

void put8(Bytes& b, uint8_t v) { b.push_back(v); }

void put16(Bytes& b, uint16_t v, Order o = Order::Native) {
  if (o == Order::Swapped) v = __builtin_bswap16(v);
  const size_t at = b.size();
  b.resize(at + 2);
  std::memcpy(b.data() + at, &v, 2);
}

void put32(Bytes& b, uint32_t v, Order o = Order::Native) {
  if (o == Order::Swapped) v = __builtin_bswap32(v);
  const size_t at = b.size();
  b.resize(at + 4);
  std::memcpy(b.data() + at, &v, 4);
}

// Swapped as an integer, so the flipped bits are never handled as a float.
void putf(Bytes& b, float f, Order o = Order::Native) {
  uint32_t w;
  std::memcpy(&w, &f, 4);
  put32(b, w, o);
}

}  // namespace

Bytes cue_definition(const CueDesc& d) {
  Bytes b;
  put8(b, static_cast<uint8_t>((d.alternates ? 1 : 0) | (d.looping ? 2 : 0)));
  put8(b, static_cast<uint8_t>(d.entries.size()));
  put8(b, d.instance_limit);
  put8(b, d.voice_limit);
  for (const CueEntryDesc& e : d.entries) {
    // Fields carry no tags, so these bits alone tell which optional words follow. Variation,
    // volume and pitch give 1 + 2 + 8 = 11 and a 12-byte entry.
    const uint8_t flags = static_cast<uint8_t>(
        (e.variation ? 1 : 0) | (e.volume ? 2 : 0) | (e.volume_range ? 4 : 0) | (e.pitch ? 8 : 0) |
        (e.pitch_range ? 16 : 0) | (e.extra5 ? 32 : 0) | (e.extra6 ? 64 : 0));
    put8(b, flags);
    put8(b, 0);
    if (e.variation) {
      // Both branches fill two bytes, which keeps the fixed part at 4.
      put16(b, e.sound);
    } else {
      put8(b, e.count);
      put8(b, e.select);
    }
    if (d.alternates && e.variation) put32(b, e.alternate);
    // Presence counts, not value: a volume of 0.0 is still written.
    for (const std::optional<float>* w : {&e.volume, &e.volume_range, &e.pitch, &e.pitch_range}) {
      if (*w) putf(b, **w);
    }
    if (e.extra5) put32(b, 0x55555555u);
    if (e.extra6) put32(b, 0x66666666u);
  }
  return b;
}

CueDesc cue_single(uint16_t sound, bool looping, std::optional<uint32_t> alternate) {
  CueDesc d;
  d.looping = looping;
  d.alternates = alternate.has_value();
  CueEntryDesc e;
  e.sound = sound;
  // The 0 is never written, since alternates is then false.
  e.alternate = alternate.value_or(0);
  d.entries.push_back(e);
  return d;
}

std::vector<int16_t> reversed(const std::vector<int16_t>& frames, uint32_t channels) {
  std::vector<int16_t> out(frames.size());
  if (channels == 0) return out;
  // Whole frames swap places while channels keep their order: stereo 1 2 3 4 5 6 becomes 5 6 3 4 1
  // 2. Samples of an incomplete last frame come out as 0.
  const size_t n = frames.size() / channels;
  for (size_t i = 0; i < n; ++i) {
    for (uint32_t c = 0; c < channels; ++c) out[i * channels + c] = frames[(n - 1 - i) * channels + c];
  }
  return out;
}

Bytes volume_file(const VolumeDesc& d, Order o) {
  Bytes b;
  put32(b, 0x564F4C4Du, o);
  put16(b, static_cast<uint16_t>(d.samples.size()), o);
  put8(b, 0);
  put8(b, 0);
  putf(b, d.seconds_per_sample, o);
  putf(b, d.min_db, o);
  putf(b, d.max_db, o);
  putf(b, d.reference, o);
  put8(b, 0);
  // Samples start at byte 25, right after the single zero byte.
  b.insert(b.end(), d.samples.begin(), d.samples.end());
  return b;
}

Bytes spectrum_file(const SpectrumDesc& d, Order o) {
  Bytes b;
  put32(b, 0x53504543u, o);
  putf(b, d.start, o);
  put32(b, d.frames(), o);
  put8(b, 0);
  put8(b, d.rate);
  put8(b, d.bands);
  b.insert(b.end(), d.values.begin(), d.values.end());
  return b;
}

Bytes melody_file(const MelodyDesc& d, Order o) {
  Bytes b;
  put32(b, 0x4D4C4459u, o);
  put16(b, static_cast<uint16_t>(d.notes.size()), o);
  put8(b, 0);
  put8(b, d.key);
  b.insert(b.end(), d.notes.begin(), d.notes.end());
  return b;
}

}  // namespace sndw
