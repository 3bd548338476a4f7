// The sound table and the cue definitions' sound links.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/audio/cues.h"
#include "engine/audio/sounds.h"
#include "engine/core/arena.h"

namespace {

// Builds a stereo 16-bit PCM header: a frame is 2 channels × 2 bytes = 4 bytes, so the bytes per
// second are rate × 4. The remaining fields stay zero, which leaves the sound unstreamed and
// without a packet table.
SoundAssetHeader pcm(u32 rate, u32 samples) {
  SoundAssetHeader h{};
  h.sample_count = samples;
  h.format = SoundWaveFormat{1, 2, rate, rate * 4, 4, 16};
  return h;
}

class SoundTableTest : public testing::Test {
 protected:
  void SetUp() override {
    mark_ = mem_up_mark(&g_arena);
    audio_sound_table_init();
  }
  void TearDown() override { mem_up_restore(&g_arena, mark_); }
  u8* mark_ = nullptr;
};

TEST_F(SoundTableTest, RecordsAreFoundByAssetThroughSharedBuckets) {
  // Assets 1024 bytes apart share a bucket.
  alignas(16) static SoundAssetHeader assets[3 * 32];
  SoundAssetHeader* a = &assets[0];
  SoundAssetHeader* b = &assets[32];
  SoundAssetHeader* c = &assets[64];
  *a = pcm(48000, 96000);
  *b = pcm(44100, 44100);
  *c = pcm(0, 100);
  const u16 ia = audio_sound_register(a);
  const u16 ib = audio_sound_register(b);
  const u16 ic = audio_sound_register(c);
  EXPECT_EQ(ia, 0);
  EXPECT_EQ(ib, 1);
  EXPECT_EQ(ic, 2);
  EXPECT_EQ(audio_sound_find(a), ia);
  EXPECT_EQ(audio_sound_find(b), ib);
  EXPECT_EQ(audio_sound_find(c), ic);
  EXPECT_EQ(audio_sound_find(&assets[1]), -1);
  EXPECT_FLOAT_EQ(audio_sound_record(ia)->length, 2.0f);
  EXPECT_FLOAT_EQ(audio_sound_record(ib)->inv_rate, 1.0f / 44100.0f);
  EXPECT_EQ(audio_sound_record(ic)->length, 0.0f);  // rate 0: silent, not endless

  // Taking one out of the middle of the chain keeps the others.
  audio_sound_unregister(ib);
  EXPECT_EQ(audio_sound_find(b), -1);
  EXPECT_EQ(audio_sound_find(a), ia);
  EXPECT_EQ(audio_sound_find(c), ic);
  EXPECT_EQ(audio_sound_record(ib), nullptr);
  EXPECT_EQ(audio_sound_count(), 2u);
  EXPECT_EQ(audio_sound_register(b), ib);  // the freed record comes back first
}

TEST_F(SoundTableTest, AFullTableRefusesTheNextSound) {
  // Sounds are found by the address of their header, so filling the table takes a separate header
  // for each record, plus one to be refused.
  static SoundAssetHeader assets[kSoundRecords + 1];
  for (u32 i = 0; i < kSoundRecords; ++i) {
    assets[i] = pcm(48000, 480);
    ASSERT_EQ(audio_sound_register(&assets[i]), i);
  }
  assets[kSoundRecords] = pcm(48000, 480);
  EXPECT_EQ(audio_sound_register(&assets[kSoundRecords]), kNoSound);
  EXPECT_EQ(audio_sound_find(&assets[kSoundRecords]), -1);
  EXPECT_EQ(audio_sound_count(), kSoundRecords);
}

TEST(SoundHeaders, OnlyPlayableHeadersPass) {
  struct Case {
    const char* name;
    void (*change)(SoundAssetHeader*, u32* table);
    bool valid;
  };
  const Case cases[] = {
      {"plain PCM", [](SoundAssetHeader*, u32*) {}, true},
      {"rate 0", [](SoundAssetHeader* h, u32*) { h->format.samples_per_second = 0; }, false},
      {"rate 192 kHz", [](SoundAssetHeader* h, u32*) { h->format.samples_per_second = 192000; }, true},
      {"rate of 3.3 GHz", [](SoundAssetHeader* h, u32*) { h->format.samples_per_second = 3300000000u; }, false},
      {"three channels", [](SoundAssetHeader* h, u32*) { h->format.channels = 3; }, false},
      {"block alignment 0", [](SoundAssetHeader* h, u32*) { h->format.block_align = 0; }, false},
      {"no samples", [](SoundAssetHeader* h, u32*) { h->sample_count = 0; }, false},
      {"8 KB blocks", [](SoundAssetHeader* h, u32*) { h->block_kb = 8; }, true},
      {"12 KB blocks", [](SoundAssetHeader* h, u32*) { h->block_kb = 12; }, false},
      {"packet codec with its table", [](SoundAssetHeader* h, u32*) { h->format.format_tag = 0x0161; }, true},
      {"packet codec without a table",
       [](SoundAssetHeader* h, u32*) {
         h->format.format_tag = 0x0161;
         h->table_count = 0;
       },
       false},
      {"packet table past the asset",
       [](SoundAssetHeader* h, u32*) {
         h->format.format_tag = 0x0161;
         // In the unchanged asset the offset is 0 and the 16 table bytes fill the space right
         // after the header; moved by 8, the table no longer fits the size passed.
         h->table_offset = 8;
       },
       false},
      {"packet table ending before the last sample",
       [](SoundAssetHeader* h, u32* table) {
         h->format.format_tag = 0x0161;
         // 4410 samples of 4 bytes need 17640 decoded bytes, so a table ending at 16384 falls
         // short.
         table[3] = 16384;
       },
       false},
      {"more samples than the packet table holds",
       [](SoundAssetHeader* h, u32*) {
         h->format.format_tag = 0x0161;
         // One sample more needs 4411 × 4 = 17644 bytes, 4 beyond the table's last entry of 17640.
         h->sample_count = 4411;
       },
       false},
      {"decreasing packet table",
       [](SoundAssetHeader* h, u32* table) {
         h->format.format_tag = 0x0161;
         table[2] = 100;
       },
       false},
      // A streamed buffer's packets share one 35-entry slice.
      {"streamed packets, 32 to a block",
       [](SoundAssetHeader* h, u32*) {
         h->flags = kSoundStreamed;
         h->format.format_tag = 0x0161;
         // A block here is 32768 bytes, which gives 32768 / 1024 = 32 packets, within the 35
         // entries. At 910 bytes it holds 36, one too many, and at 40000 not even one packet fits.
         h->format.block_align = 1024;
       },
       true},
      {"streamed packets, 36 to a block",
       [](SoundAssetHeader* h, u32*) {
         h->flags = kSoundStreamed;
         h->format.format_tag = 0x0161;
         h->format.block_align = 910;
       },
       false},
      {"streamed packets larger than a block",
       [](SoundAssetHeader* h, u32*) {
         h->flags = kSoundStreamed;
         h->format.format_tag = 0x0161;
         h->format.block_align = 40000;
       },
       false},
      {"streamed PCM of 4-byte frames", [](SoundAssetHeader* h, u32*) { h->flags = kSoundStreamed; }, true},
  };
  for (const Case& c : cases) {
    // The table lies directly behind the header in one object, and its total size is the bound the
    // check gets. The asset is built anew for each row, so changes do not add up.
    struct {
      SoundAssetHeader h;
      u32 table[4];
    } asset{pcm(44100, 4410), {4096, 8192, 12288, 4410 * 2 * 2}};
    asset.h.table_count = 4;
    c.change(&asset.h, asset.table);
    EXPECT_EQ(audio_sound_header_valid(&asset.h, sizeof(asset)), c.valid) << c.name;
  }
}

std::vector<u8> bytes(std::initializer_list<u32> v) {
  std::vector<u8> out;
  for (u32 x : v) out.push_back(static_cast<u8>(x));
  return out;
}

TEST(CueDefinitions, SoundIdsBecomeRecordIndices) {
  const u16 indices[] = {7, 9, 11};
  struct Case {
    const char* name;
    std::vector<u8> definition;
    bool linked;
    std::vector<u8> after;
  };
  // After a 4-byte head, a sound entry holds a 16-bit id in its third and fourth bytes, replaced
  // by indices[id]: 2 becomes 11. A group's entry holds its count there and stays unchanged, as
  // does a volume word. An alternate is a 32-bit id after the entry, so an unknown one becomes
  // four FF bytes, an unknown entry id two. In the row past the end, two 8-byte entries would need
  // 20 bytes and 14 are there.
  const Case cases[] = {
      {"one variation", bytes({0, 1, 0, 0, 1, 0, 2, 0}), true, bytes({0, 1, 0, 0, 1, 0, 11, 0})},
      {"a group of two with a volume word",
       bytes({0, 3, 0, 0, 0, 0, 2, 0, 1 | 2, 0, 0, 0, 0, 0, 0x80, 0x3F, 1, 0, 1, 0}), true,
       bytes({0, 3, 0, 0, 0, 0, 2, 0, 1 | 2, 0, 7, 0, 0, 0, 0x80, 0x3F, 1, 0, 9, 0})},
      {"alternate sounds",
       bytes({1, 1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 0}), true, bytes({1, 1, 0, 0, 1, 0, 9, 0, 11, 0, 0, 0})},
      {"an id beyond the list",
       bytes({1, 1, 0, 0, 1, 0, 3, 0, 5, 0, 0, 0}), true,
       bytes({1, 1, 0, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF})},
      {"an entry past the end", bytes({1, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0}), false,
       bytes({1, 2, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0})},
      {"a head only, no room", bytes({0, 1, 0}), false, bytes({0, 1, 0})},
  };
  for (const Case& c : cases) {
    std::vector<u8> d = c.definition;
    // Linking works in place, so each row uses a copy. A refused definition must come back
    // unchanged, even where its first entry's id 0 could have been linked: it is linked whole or
    // left alone.
    EXPECT_EQ(cue_def_link_sounds(d.data(), static_cast<u32>(d.size()), indices, 3), c.linked) << c.name;
    EXPECT_EQ(d, c.after) << c.name;
  }
}

}  // namespace
