/*
 * Encodes interleaved 16-bit frames into a sound asset, and makes the test signals and stream
 * files used with it. write checks the request, encodes the samples into data, filling the packet
 * table on the way, then builds header and table from the totals; only a sound held in memory gets
 * the data appended to the asset. decoded applies the same per-codec loss to the input, so a
 * player's output can be compared with it sample by sample. No state is kept between calls.
 */
#include "tools/audio/sound_writer.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace sndw {
namespace {

// Stores the low byte first whatever the host's byte order. Both bytes must already exist in b,
// since nothing here grows it.
void put_u16(Bytes* b, size_t at, uint16_t v) {
  (*b)[at] = static_cast<uint8_t>(v);
  (*b)[at + 1] = static_cast<uint8_t>(v >> 8);
}

void put_u32(Bytes* b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) (*b)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
}

// Each sample takes one µ-law byte, so a frame takes one byte per channel. packet_bytes must be at
// least the header size, or the subtraction wraps, and channels must not be 0; write checks both
// first.
uint32_t max_frames_per_packet(const Description& d) { return (d.packet_bytes - kPacketHeaderBytes) / d.channels; }

// Frames of packet i: the count varies, so that the table, not the packet
// size, says where each packet's samples lie.
uint32_t packet_frames(const Description& d, uint32_t i) {
  const uint32_t most = max_frames_per_packet(d);
  // Counts cycle through three values. With 2048-byte stereo packets most is 1021 and step 63,
  // giving 1021, 958, 895, then 1021 again. Tiny packets still hold at least one frame, so the
  // packet loop in write keeps advancing.
  const uint32_t step = std::max<uint32_t>(1, most / 16);
  const uint32_t less = (i % 3) * step;
  return less < most ? most - less : 1;
}

}  // namespace

// Finds the segment from the highest set bit of the biased magnitude, keeps the four bits below it
// and inverts the whole byte. Sample 1000 becomes 1132 with the bias: exponent 3, mantissa 1, byte
// 0xCE.
uint8_t mulaw_encode(int16_t sample) {
  constexpr int kBias = 0x84;
  constexpr int kClip = 32635;
  int s = sample;
  const int sign = s < 0 ? 0x80 : 0;
  if (s < 0) s = -s;
  // The clip leaves 32767 at most after the bias, so the top bit tested below, 0x4000, is the
  // highest that can be set. Negating -32768 is fine because s is an int.
  if (s > kClip) s = kClip;
  s += kBias;
  int exponent = 7;
  // The bias guarantees bit 7 is set, so the search ends at exponent 0 at the latest.
  for (int mask = 0x4000; (s & mask) == 0 && exponent > 0; mask >>= 1) --exponent;
  const int mantissa = (s >> (exponent + 3)) & 0x0F;
  return static_cast<uint8_t>(~(sign | (exponent << 4) | mantissa));
}

// Undoes the inversion, rebuilds the magnitude and takes the bias off again. 0xCE gives (8 + 132)
// << 3, less 132, so 988 for an input of 1000.
int16_t mulaw_decode(uint8_t byte) {
  const uint8_t u = static_cast<uint8_t>(~byte);
  const int exponent = (u >> 4) & 7;
  const int mantissa = u & 0x0F;
  const int magnitude = (((mantissa << 3) + 0x84) << exponent) - 0x84;
  return static_cast<int16_t>((u & 0x80) != 0 ? -magnitude : magnitude);
}

uint32_t packet_position(const Description& d, uint32_t i) {
  if (!d.padded) return i * d.packet_bytes;
  // With 3000-byte packets ten fit in a block, so packet 10 starts at 32768 rather than 30000. A
  // padded packet larger than a block would make this 0 and the division below fail; write refuses
  // that size.
  const uint32_t per_block = kBlockBytes / d.packet_bytes;
  return d.packet_bytes * (i % per_block) + i / per_block * kBlockBytes;
}

bool write(const Description& d, const std::vector<int16_t>& frames, Sound* out, std::string* error) {
  *out = Sound{};
  if (d.channels == 0 || d.channels > 8) {
    *error = "channel count outside 1-8";
    return false;
  }
  if (d.rate == 0) {
    *error = "sample rate 0";
    return false;
  }
  if (frames.empty() || frames.size() % d.channels != 0) {
    *error = "no whole frame of samples";
    return false;
  }
  const auto count = static_cast<uint32_t>(frames.size() / d.channels);
  uint16_t tag = 1;
  uint16_t align = 0;
  uint16_t bits = 16;
  Bytes& data = out->data;
  switch (d.codec) {
    case Codec::Pcm16:
      align = static_cast<uint16_t>(2 * d.channels);
      data.resize(frames.size() * 2);
      std::memcpy(data.data(), frames.data(), data.size());
      break;
    case Codec::Pcm8:
      align = static_cast<uint16_t>(d.channels);
      bits = 8;
      // Eight-bit PCM is unsigned with silence at 128: -32768 becomes 0, 0 becomes 128 and 32767
      // becomes 255.
      for (const int16_t s : frames) data.push_back(static_cast<uint8_t>((s >> 8) + 128));
      break;
    case Codec::Float:
      tag = 3;
      align = static_cast<uint16_t>(4 * d.channels);
      bits = 32;
      data.resize(frames.size() * 4);
      for (size_t i = 0; i < frames.size(); ++i) {
        const float f = static_cast<float>(frames[i]) / 32768.0f;
        std::memcpy(data.data() + 4 * i, &f, 4);
      }
      break;
    case Codec::Packets: {
      // At least one frame must fit after the header, and the size must fit the 16-bit block
      // alignment field that carries it.
      if (d.packet_bytes < kPacketHeaderBytes + d.channels || d.packet_bytes > 0xFFFF ||
          (d.padded && d.packet_bytes > kBlockBytes)) {
        *error = "packet size holds no frame or exceeds a block";
        return false;
      }
      tag = 0x0161;
      align = static_cast<uint16_t>(d.packet_bytes);
      uint32_t done = 0;
      uint32_t decoded_bytes = 0;
      for (uint32_t i = 0; done < count; ++i) {
        const uint32_t n = std::min(packet_frames(d, i), count - done);
        const uint32_t at = packet_position(d, i);
        // Growing with zeros fills both the unused end of a packet and, when padded, the gap left
        // at the end of the previous block.
        data.resize(at + d.packet_bytes, 0);
        std::memcpy(data.data() + at, "ZWP1", 4);
        data[at + 4] = static_cast<uint8_t>(n);
        data[at + 5] = static_cast<uint8_t>(n >> 8);
        for (uint32_t k = 0; k < n * d.channels; ++k) {
          data[at + kPacketHeaderBytes + k] = mulaw_encode(frames[static_cast<size_t>(done) * d.channels + k]);
        }
        done += n;
        // The table holds running totals of 16-bit output bytes, so its last entry equals count ×
        // channels × 2 even though the packets differ in length.
        decoded_bytes += n * d.channels * 2;
        out->table.push_back(decoded_bytes);
      }
      out->packets = static_cast<uint32_t>(out->table.size());
      // The header stores the packet count in 16 bits. On this failure out already holds data and
      // table, so callers must go by the return value.
      if (out->packets > 0xFFFF) {
        *error = "more than 65535 packets";
        return false;
      }
      break;
    }
  }
  out->sample_count = count;
  const auto size = static_cast<uint32_t>(data.size());
  uint32_t average = d.rate * align;
  if (d.codec == Codec::Packets) {
    // Bytes per second over the real length, rounded up and including headers and padding. The
    // 64-bit product keeps size × rate from overflowing.
    average = static_cast<uint32_t>((uint64_t{size} * d.rate + count - 1) / count);
  }
  const uint32_t table_bytes = 4 * out->packets;
  Bytes& a = out->asset;
  // Zero-filled first, so header bytes not written below, such as byte 1, read 0. Without packets
  // the table takes no room and the asset is the bare header so far.
  a.assign(kHeaderBytes + table_bytes, 0);
  a[0] = d.streamed ? 1 : 0;
  put_u16(&a, 2, d.codec == Codec::Packets && d.padded ? 32 : 0);
  put_u16(&a, 4, 0);
  put_u16(&a, 6, static_cast<uint16_t>(out->packets));
  put_u32(&a, 8, size);
  put_u32(&a, 12, count);
  put_u16(&a, 16, tag);
  put_u16(&a, 18, static_cast<uint16_t>(d.channels));
  put_u32(&a, 20, d.rate);
  put_u32(&a, 24, average);
  put_u16(&a, 28, align);
  put_u16(&a, 30, bits);
  for (uint32_t i = 0; i < out->packets; ++i) put_u32(&a, kHeaderBytes + 4 * i, out->table[i]);
  if (!d.streamed) {
    out->data_offset = static_cast<uint32_t>(a.size());
    a.insert(a.end(), data.begin(), data.end());
  }
  return true;
}

std::vector<int16_t> decoded(const Description& d, const std::vector<int16_t>& frames) {
  std::vector<int16_t> out(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    switch (d.codec) {
      case Codec::Pcm16:
      case Codec::Float: out[i] = frames[i]; break;
      // Keeps the top byte and clears the low one, as the 8-bit encoding does: 1000 becomes 768
      // and -1 becomes -256.
      case Codec::Pcm8: out[i] = static_cast<int16_t>((frames[i] >> 8) * 256); break;
      case Codec::Packets: out[i] = mulaw_decode(mulaw_encode(frames[i])); break;
    }
  }
  return out;
}

std::vector<int16_t> tone(uint32_t rate, uint32_t channels, uint32_t frames, double hz, double amplitude) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * channels);
  const double w = 2.0 * 3.14159265358979323846 * hz / rate;
  for (uint32_t i = 0; i < frames; ++i) {
    // Clamping before scaling flattens the peaks of an amplitude above 1.0 instead of letting them
    // wrap in the 16-bit cast.
    const double s = std::clamp(amplitude * std::sin(w * i), -1.0, 1.0) * 32767.0;
    const auto v = static_cast<int16_t>(std::lround(s));
    for (uint32_t c = 0; c < channels; ++c) out[static_cast<size_t>(i) * channels + c] = v;
  }
  return out;
}

std::vector<int16_t> index_coded(uint32_t frames, uint32_t first) {
  std::vector<int16_t> out(static_cast<size_t>(frames) * 2);
  for (uint32_t i = 0; i < frames; ++i) {
    // Index 70000 is 0x11170, stored as 0x1170 and 0x4001. Indices stay distinct below 2^30, where
    // the 14 high bits run out.
    const uint32_t x = first + i;
    out[2 * static_cast<size_t>(i)] = static_cast<int16_t>(static_cast<uint16_t>(x & 0xFFFF));
    out[2 * static_cast<size_t>(i) + 1] = static_cast<int16_t>(0x4000 | ((x >> 16) & 0x3FFF));
  }
  return out;
}

int64_t index_of(int16_t channel0, int16_t channel1) {
  const auto hi = static_cast<uint16_t>(channel1);
  // The top two bits must be exactly 01, so a silent frame or a negative second channel gives -1.
  if ((hi & 0xC000) != 0x4000) return -1;
  return static_cast<int64_t>((uint32_t{hi & 0x3FFFu} << 16) | static_cast<uint16_t>(channel0));
}

Bytes stream_file(const std::vector<const Bytes*>& datas, std::vector<uint32_t>* offsets, uint32_t prefix) {
  Bytes out(prefix, 0x5A);
  offsets->clear();
  for (const Bytes* d : datas) {
    // With a prefix of 100, a first item of 3000 bytes starts at 2048 and ends at 5048, so the
    // next starts at 6144. Nothing pads the end of the last item.
    const size_t at = (out.size() + kStreamAlign - 1) / kStreamAlign * kStreamAlign;
    out.resize(at, 0x5A);
    offsets->push_back(static_cast<uint32_t>(at));
    out.insert(out.end(), d->begin(), d->end());
  }
  return out;
}

}  // namespace sndw
