#pragma once
// Writer of our sound assets, and the test signals played through them.
//
// A sound asset is a 32-byte header {u8 flags (bit 0 streamed), u8 0, u16
// stream block size in KB (0: data back to back; 32: whole packets per
// 32 KB block, the tail of each block padding), u16 packet-table offset
// from the end of the header, u16 packet count, u32 data size, u32 sample
// count, then the 16-byte wave format {tag, channels, rate, average bytes
// per second, block alignment, bits per sample}}, then the packet table
// (u32 cumulative decoded bytes per packet, tag 0x0161 only), then, for a
// sound held in memory, the data. A streamed sound's data goes into a
// stream file instead (stream_file places it at a 2 KB boundary).
//
// Data is PCM (8 or 16 bits), float, or our packet codec under tag 0x0161:
// each packet is block-alignment bytes holding "ZWP1", a u16 frame count n
// that varies from packet to packet, n × channels µ-law bytes, then
// padding; it decodes to 16-bit samples.
#include <cstdint>
#include <string>
#include <vector>

namespace sndw {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kHeaderBytes = 32;
constexpr uint32_t kBlockBytes = 32768;
constexpr uint32_t kStreamAlign = 2048;
constexpr uint32_t kPacketHeaderBytes = 6;

enum class Codec : uint8_t { Pcm8, Pcm16, Float, Packets };

struct Description {
  Codec codec = Codec::Pcm16;
  uint32_t channels = 2;
  uint32_t rate = 48000;
  bool streamed = false;
  bool padded = false;          // packets only: whole packets per 32 KB block
  uint32_t packet_bytes = 2048;  // packets only: the block alignment
};

struct Sound {
  Bytes asset;  // header, table and (in memory) the data
  Bytes data;   // the sample data (inside the asset too when in memory)
  uint32_t data_offset = 0;  // where the data starts in the asset (in memory)
  uint32_t sample_count = 0;
  uint32_t packets = 0;
  std::vector<uint32_t> table;  // cumulative decoded bytes (packets)
};

// Lays out a sound from interleaved 16-bit frames (channels wide). False
// (with error) for an empty signal, a channel count outside 1-8, a rate of
// 0, a packet size that holds no frame or (padded) exceeds a block.
bool write(const Description& d, const std::vector<int16_t>& frames, Sound* out, std::string* error);

// The 16-bit samples a player gives for the frames (packets lose what
// µ-law loses; 8-bit PCM keeps the top byte; float and 16-bit are exact).
std::vector<int16_t> decoded(const Description& d, const std::vector<int16_t>& frames);

// Where packet i of a sound starts in its data.
uint32_t packet_position(const Description& d, uint32_t i);

uint8_t mulaw_encode(int16_t sample);
int16_t mulaw_decode(uint8_t byte);

// ---- Signals --------------------------------------------------------------------------

// A sine of `hz` at `amplitude` (full scale 1.0), the same in every channel.
std::vector<int16_t> tone(uint32_t rate, uint32_t channels, uint32_t frames, double hz, double amplitude);
// Stereo frames that hold their own index: channel 0 the low 16 bits,
// channel 1 0x4000 | the high 14 bits (so silence never reads as an index).
std::vector<int16_t> index_coded(uint32_t frames, uint32_t first = 0);
// The index a frame holds, or -1.
int64_t index_of(int16_t channel0, int16_t channel1);

// A stream file: `prefix` bytes of filler, then each data at the next
// 2 KB boundary; offsets receives where each starts.
Bytes stream_file(const std::vector<const Bytes*>& datas, std::vector<uint32_t>* offsets, uint32_t prefix = 0);

}  // namespace sndw
