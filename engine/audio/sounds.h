#pragma once
// The table of registered sounds: 512 records taken from a free list when
// the sound data type acquires its assets, found again by the asset's
// address through a 1024-bucket hash whose buckets are circular lists of
// 16-bit links. A record's index is its place in the table. The asset
// header comes from archive data: every size and count in it is checked
// before a voice reads through it.
#include "engine/core/types.h"

// The 16-byte wave format handed to the mixer unchanged.
struct SoundWaveFormat {
  u16 format_tag;
  u16 channels;
  u32 samples_per_second;
  u32 average_bytes_per_second;
  u16 block_align;
  u16 bits_per_sample;
};
static_assert(sizeof(SoundWaveFormat) == 16);

// The 32-byte header of a sound asset, followed (at table_offset bytes past
// the header) by the packet table of a tag-0x0161 sound: u32 cumulative
// decoded bytes per packet.
constexpr u8 kSoundStreamed = 1u << 0;
// The highest sample rate a sound may have (a higher one is a damaged header).
constexpr u32 kSoundMaxRate = 192000;
struct SoundAssetHeader {
  u8 flags;
  u8 unused;
  u16 block_kb;      // 0: packets back to back; else no packet crosses a 32 KB block
  u16 table_offset;  // packet table, counted from the end of this header
  u16 table_count;   // packet-table entries (tag 0x0161 only)
  u32 data_size;
  u32 sample_count;
  SoundWaveFormat format;
};
static_assert(sizeof(SoundAssetHeader) == 32);

struct SoundRecord {
  const SoundAssetHeader* asset;  // null: the record is free
  u16 next;                       // bucket links (the free list uses next)
  u16 prev;
  const void* sample_source;  // sample data in memory, or the stream file's path
  u32 stream_offset;          // byte offset of the data inside the stream file
  f32 length;                 // seconds: samples / rate
  f32 rate;
  f32 inv_rate;
  // Bytes of the asset (header, table and data held in memory) that the
  // caller vouches for; 0 until it says, and then only the header and its
  // packet table are taken as present.
  u32 asset_bytes;
};

constexpr u32 kSoundRecords = 512;
constexpr u32 kSoundBuckets = 1024;
constexpr u16 kNoSound = 0xFFFF;

// Carves the table (records, then buckets) from the arena's upward cursor:
// every record free, every bucket empty.
void audio_sound_table_init();
// Forgets the table (its records lie in the arena): every lookup finds none.
void audio_sound_table_release();
// Arena bytes the table takes, alignment included.
u64 audio_sound_table_bytes();
// Takes a free record for the asset and links it into its bucket; the
// caller stores the data location. kNoSound when the table is full.
u16 audio_sound_register(const SoundAssetHeader* asset);
// The record of an asset registered before, or -1.
i32 audio_sound_find(const void* asset);
// The record at an index; null beyond the table or for a free record.
SoundRecord* audio_sound_record(u32 index);
// Unlinks the record and gives it back to the free list.
void audio_sound_unregister(u32 index);
// Records in use.
u32 audio_sound_count();

// True when a voice may play the sound: rate (at most kSoundMaxRate),
// channels (1-2), block alignment and sample count are not 0, the stream
// block size is 0 or divides 32 KB, and a tag-0x0161 sound has a packet
// table inside its `bytes` that does not decrease and ends at the sample
// count's decoded bytes; streamed, its packets of one 32 KB block must fit
// a 35-entry packet-table slice.
bool audio_sound_header_valid(const SoundAssetHeader* asset, u32 bytes);
// The bytes a record's header may be read through: the vouched size, else
// the header and its packet table.
u32 audio_sound_asset_bytes(const SoundRecord* record);

// Packet-table entries of one queued buffer of a streamed sound.
constexpr u32 kSoundSliceEntries = 35;
