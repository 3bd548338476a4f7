// The sound-asset writer: header fields per codec, the packet table and
// the two packet layouts, the stream file's alignment, and the test
// signals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>

#include "tools/audio/sound_writer.h"

namespace {

// Copying with memcpy allows offsets that are not aligned for T. Nothing checks the bounds: offset
// + sizeof(T) must lie within the bytes.
template <typename T>
T at(const sndw::Bytes& b, size_t offset) {
  T v;
  std::memcpy(&v, b.data() + offset, sizeof(T));
  return v;
}

TEST(SoundWriter, HeaderFieldsFollowTheCodec) {
  struct Case {
    sndw::Codec codec;
    uint32_t channels;
    uint16_t tag;
    uint16_t align;
    uint16_t bits;
    uint32_t data_bytes;  // for 1000 frames
  };
  // The alignment is the channels times the bytes of a sample, and the data is that times 1000
  // frames: 16-bit stereo gives 2 x 2 = 4 and 4000 bytes, float stereo 2 x 4 = 8 and 8000.
  const Case cases[] = {{sndw::Codec::Pcm16, 2, 1, 4, 16, 4000},
                        {sndw::Codec::Pcm16, 1, 1, 2, 16, 2000},
                        {sndw::Codec::Pcm8, 2, 1, 2, 8, 2000},
                        {sndw::Codec::Float, 2, 3, 8, 32, 8000}};
  for (const Case& c : cases) {
    const sndw::Description d{c.codec, c.channels, 44100};
    sndw::Sound s;
    std::string error;
    ASSERT_TRUE(sndw::write(d, sndw::tone(44100, c.channels, 1000, 440.0, 0.5), &s, &error)) << error;
    // The sample data follows the 32-byte header directly. The size is asserted first because the
    // field reads below rely on it.
    ASSERT_EQ(s.asset.size(), 32u + c.data_bytes);
    EXPECT_EQ(s.asset[0], 0);                      // in memory
    EXPECT_EQ(at<uint16_t>(s.asset, 2), 0);        // back to back
    EXPECT_EQ(at<uint16_t>(s.asset, 6), 0);        // no packet table
    EXPECT_EQ(at<uint32_t>(s.asset, 8), c.data_bytes);
    EXPECT_EQ(at<uint32_t>(s.asset, 12), 1000u);
    EXPECT_EQ(at<uint16_t>(s.asset, 16), c.tag);
    EXPECT_EQ(at<uint16_t>(s.asset, 18), c.channels);
    EXPECT_EQ(at<uint32_t>(s.asset, 20), 44100u);
    // Bytes per second: 44100 x 4 = 176400 for 16-bit stereo.
    EXPECT_EQ(at<uint32_t>(s.asset, 24), 44100u * c.align);
    EXPECT_EQ(at<uint16_t>(s.asset, 28), c.align);
    EXPECT_EQ(at<uint16_t>(s.asset, 30), c.bits);
    EXPECT_EQ(s.data_offset, 32u);
  }
}

TEST(SoundWriter, PacketsCarryAVaryingFrameCountAndTheTableCountsDecodedBytes) {
  const std::vector<int16_t> frames = sndw::tone(48000, 2, 20000, 440.0, 0.5);
  for (const bool padded : {false, true}) {
    const sndw::Description d{sndw::Codec::Packets, 2, 48000, true, padded, 1000};
    sndw::Sound s;
    std::string error;
    ASSERT_TRUE(sndw::write(d, frames, &s, &error)) << error;
    EXPECT_EQ(s.asset[0], 1);  // streamed: no data in the asset
    // This field tells the layouts apart: 0 for packets laid back to back, 32 for the padded ones
    // here.
    EXPECT_EQ(at<uint16_t>(s.asset, 2), padded ? 32 : 0);
    EXPECT_EQ(at<uint16_t>(s.asset, 6), s.packets);
    // Behind the header the asset holds just one 4-byte table entry per packet; the packets
    // themselves are in s.data.
    ASSERT_EQ(s.asset.size(), 32u + 4u * s.packets);
    EXPECT_EQ(at<uint16_t>(s.asset, 16), 0x0161);
    EXPECT_EQ(at<uint16_t>(s.asset, 28), 1000);
    uint32_t decoded = 0;
    std::vector<uint16_t> counts;
    for (uint32_t i = 0; i < s.packets; ++i) {
      const uint32_t p = sndw::packet_position(d, i);
      ASSERT_EQ(std::memcmp(s.data.data() + p, "ZWP1", 4), 0) << i;
      const auto n = at<uint16_t>(s.data, p + 4);
      counts.push_back(n);
      // A decoded stereo frame of 16-bit samples is 4 bytes. The total is running, so table entry
      // i marks where packet i ends and entry i - 1 where it starts.
      decoded += n * 4u;
      EXPECT_EQ(at<uint32_t>(s.asset, 32 + 4 * i), decoded) << i;
      EXPECT_EQ(s.table[i], decoded);
      if (padded) {
        EXPECT_LE(p % sndw::kBlockBytes + 1000, sndw::kBlockBytes) << i;  // never across a block
      }
      // The first frame of the packet is its first sample, µ-law coded.
      const uint32_t first = (i == 0 ? 0 : s.table[i - 1]) / 4;
      // The coded samples begin at byte 6, after the 4-byte mark and the 2-byte frame count. The
      // source is interleaved, so frame number first has its left sample at 2 * first.
      EXPECT_EQ(s.data[p + 6], sndw::mulaw_encode(frames[2 * first]));
    }
    EXPECT_EQ(decoded, 20000u * 4);
    // Since the counts differ between packets, a position in the sound has to come from the table,
    // not from a multiplication.
    EXPECT_NE(counts[0], counts[1]);
    EXPECT_EQ(at<uint32_t>(s.asset, 8), s.data.size());
    // The last packet also takes its full 1000 bytes, and no padding follows it.
    EXPECT_EQ(s.data.size(), sndw::packet_position(d, s.packets - 1) + 1000u);
  }
}

TEST(SoundWriter, RefusesWhatNoPlayerCouldRead) {
  sndw::Sound s;
  std::string error;
  const std::vector<int16_t> two = sndw::tone(48000, 2, 10, 440.0, 0.5);
  EXPECT_FALSE(sndw::write({sndw::Codec::Pcm16, 0, 48000}, two, &s, &error));
  EXPECT_FALSE(sndw::write({sndw::Codec::Pcm16, 2, 0}, two, &s, &error));
  EXPECT_FALSE(sndw::write({sndw::Codec::Pcm16, 3, 48000}, two, &s, &error));  // 20 samples, not whole frames
  EXPECT_FALSE(sndw::write({sndw::Codec::Pcm16, 2, 48000}, {}, &s, &error));
  // The 6 bytes of mark and count leave one byte of a 7-byte packet, too little for a stereo
  // frame's two.
  EXPECT_FALSE(sndw::write({sndw::Codec::Packets, 2, 48000, false, false, 7}, two, &s, &error));
  EXPECT_FALSE(sndw::write({sndw::Codec::Packets, 2, 48000, true, true, 40000}, two, &s, &error));
  EXPECT_FALSE(error.empty());
}

TEST(SoundWriter, MuLawKeepsSignAndOrderAndDecodesWhatItCodes) {
  // Starts below every 16-bit value, so the first comparison holds.
  int last = -40000;
  for (int x = -32768; x <= 32767; x += 97) {
    const int16_t y = sndw::mulaw_decode(sndw::mulaw_encode(static_cast<int16_t>(x)));
    EXPECT_GE(y, last);  // monotone
    // The steps of µ-law widen with the level, so the tolerance does too: 40 up to about 640, then
    // a sixteenth, such as 1000 at 16000.
    EXPECT_LE(std::abs(y - x), std::max(40, std::abs(x) / 16)) << x;
    last = y;
  }
  for (int b = 0; b < 256; ++b) {
    const auto byte = static_cast<uint8_t>(b);
    // Decoded values are compared instead of bytes because µ-law has two codes for zero, and
    // encoding can return only one of them.
    EXPECT_EQ(sndw::mulaw_decode(sndw::mulaw_encode(sndw::mulaw_decode(byte))), sndw::mulaw_decode(byte));
  }
}

TEST(SoundSignals, IndexCodedFramesHoldTheirIndexAndSilenceHoldsNone) {
  // The start index ends in twelve one bits, so the second frame checks that the carry reaches the
  // higher bits: 0x12345FFF + 1 = 0x12346000.
  const std::vector<int16_t> f = sndw::index_coded(3, 0x12345FFFu);
  EXPECT_EQ(sndw::index_of(f[0], f[1]), 0x12345FFF);
  EXPECT_EQ(sndw::index_of(f[2], f[3]), 0x12346000);
  EXPECT_EQ(sndw::index_of(0, 0), -1);
  const std::vector<int16_t> zero = sndw::index_coded(1);
  // Index 0 must read back as 0, not as the -1 of silence, so even the first frame cannot be two
  // zero samples.
  EXPECT_EQ(sndw::index_of(zero[0], zero[1]), 0);
  const std::vector<int16_t> t = sndw::tone(48000, 2, 48, 1000.0, 0.5);
  EXPECT_EQ(t[0], 0);
  // A period of 1000 Hz lasts 48 frames at 48000, so the peak is at frame 12. Amplitude 0.5 makes
  // it 16384, the same in both channels.
  EXPECT_EQ(t[2 * 12], 16384);  // a quarter period in
  EXPECT_EQ(t[2 * 12 + 1], 16384);
}

TEST(SoundSignals, StreamFilesPlaceEachDataAtA2KBoundary) {
  const sndw::Bytes a(3000, 1);
  const sndw::Bytes b(10, 2);
  std::vector<uint32_t> offsets;
  const sndw::Bytes file = sndw::stream_file({&a, &b}, &offsets, 100);
  ASSERT_EQ(offsets.size(), 2u);
  EXPECT_EQ(offsets[0], 2048u);
  // The first data ends at 2048 + 3000 = 5048, and the next multiple of 2048 is 6144. The file
  // stops right after the second data, at 6144 + 10, without padding.
  EXPECT_EQ(offsets[1], 6144u);
  EXPECT_EQ(file.size(), 6154u);
  EXPECT_EQ(file[2048], 1);
  EXPECT_EQ(file[6144], 2);
}

}  // namespace
