/*
 * Keeps the registered sounds in a fixed array of records taken from the arena, found by the
 * address of their asset header through a hash of circular lists. A record is either in one
 * bucket's list or on the free list, and its next link serves both; a null asset marks it free.
 * The table must be initialised before anything can register, and until then lookups find nothing.
 * Header validation stands apart from the table and is meant to come before registering.
 */
#include "engine/audio/sounds.h"

#include <cstring>

#include "engine/core/arena.h"
#include "engine/core/bits.h"

namespace {

struct SoundTable {
  SoundRecord* records;
  u16* buckets;
  u16 free_head;
  u32 used;
};
SoundTable g_sounds;

// The mask takes the low address bits, which spreads over all buckets only while kSoundBuckets is
// a power of two.
u32 bucket_of(const void* asset) { return static_cast<u32>(reinterpret_cast<uintptr_t>(asset) & (kSoundBuckets - 1)); }

}  // namespace

// The slack covers aligning the records from any arena position; the buckets follow directly and
// need none, as the records end on an even address.
u64 audio_sound_table_bytes() {
  return sizeof(SoundRecord) * u64{kSoundRecords} + alignof(SoundRecord) - 1 + sizeof(u16) * u64{kSoundBuckets};
}

// Only the pointers are dropped, as the memory belongs to the arena. Registering and lookups then
// fail until the next init.
void audio_sound_table_release() { g_sounds = SoundTable{}; }

void audio_sound_table_init() {
  SoundTable& t = g_sounds;
  t.records = static_cast<SoundRecord*>(
      mem_up_take(&g_arena, sizeof(SoundRecord) * kSoundRecords, alignof(SoundRecord)));
  t.buckets = static_cast<u16*>(mem_up_take(&g_arena, sizeof(u16) * kSoundBuckets, alignof(u16)));
  std::memset(static_cast<void*>(t.records), 0, sizeof(SoundRecord) * kSoundRecords);
  for (u32 i = 0; i < kSoundRecords; ++i) {
    t.records[i].next = static_cast<u16>(i + 1 < kSoundRecords ? i + 1 : kNoSound);
    t.records[i].prev = kNoSound;
  }
  for (u32 b = 0; b < kSoundBuckets; ++b) t.buckets[b] = kNoSound;
  t.free_head = 0;
  t.used = 0;
}

// Does not look for an existing record: registering one asset twice takes two records, and
// audio_sound_find returns the newer, which sits at the head.
u16 audio_sound_register(const SoundAssetHeader* asset) {
  SoundTable& t = g_sounds;
  if (t.records == nullptr || asset == nullptr || t.free_head == kNoSound) return kNoSound;
  const u16 index = t.free_head;
  SoundRecord& r = t.records[index];
  // Must come before the linking below, which reuses next for the bucket's list.
  t.free_head = r.next;
  const f32 rate = static_cast<f32>(asset->format.samples_per_second);
  r.asset = asset;
  r.sample_source = nullptr;
  r.stream_offset = 0;
  r.asset_bytes = 0;
  r.rate = rate;
  // A rate of 0 leaves the sound silent rather than infinitely long.
  r.inv_rate = rate > 0.0f ? 1.0f / rate : 0.0f;
  r.length = static_cast<f32>(asset->sample_count) * r.inv_rate;
  // Linked in at the bucket's head; a bucket is a circular list.
  u16& head = t.buckets[bucket_of(asset)];
  if (head == kNoSound) {
    r.next = index;
    r.prev = index;
  } else {
    SoundRecord& first = t.records[head];
    r.next = head;
    // The old tail is first.prev, so it is read before being replaced. With a single record, first
    // is its own tail and ends up with both links on the new one.
    r.prev = first.prev;
    t.records[first.prev].next = index;
    first.prev = index;
  }
  head = index;
  ++t.used;
  return index;
}

i32 audio_sound_find(const void* asset) {
  const SoundTable& t = g_sounds;
  if (t.records == nullptr) return -1;
  const u16 head = t.buckets[bucket_of(asset)];
  if (head == kNoSound) return -1;
  u16 i = head;
  do {
    if (t.records[i].asset == asset) return i;
    i = t.records[i].next;
  } while (i != head);
  return -1;
}

SoundRecord* audio_sound_record(u32 index) {
  SoundTable& t = g_sounds;
  if (t.records == nullptr || index >= kSoundRecords || t.records[index].asset == nullptr) return nullptr;
  return &t.records[index];
}

void audio_sound_unregister(u32 index) {
  SoundTable& t = g_sounds;
  SoundRecord* r = audio_sound_record(index);
  if (r == nullptr) return;
  // The bucket comes from the asset address, so it is found before the record is cleared.
  u16& head = t.buckets[bucket_of(r->asset)];
  if (r->next == index) {
    head = kNoSound;
  } else {
    t.records[r->prev].next = r->next;
    t.records[r->next].prev = r->prev;
    if (head == index) head = r->next;
  }
  *r = SoundRecord{};
  // The freed index goes to the front and is the next one handed out, so an index kept past this
  // call may come to name another sound.
  r->next = t.free_head;
  r->prev = kNoSound;
  t.free_head = static_cast<u16>(index);
  --t.used;
}

u32 audio_sound_count() { return g_sounds.used; }

bool audio_sound_header_valid(const SoundAssetHeader* a, u32 bytes) {
  if (a == nullptr || bytes < sizeof(SoundAssetHeader)) return false;
  const SoundWaveFormat& f = a->format;
  if (f.samples_per_second == 0 || f.samples_per_second > kSoundMaxRate || f.channels == 0 || f.channels > 2 ||
      f.block_align == 0 || a->sample_count == 0) {
    return false;
  }
  // Among non-zero sizes only the divisors of 32 pass: 1, 2, 4, 8, 16 and 32.
  if (a->block_kb != 0 && (32 % a->block_kb) != 0) return false;
  if (f.format_tag != 0x0161) return true;
  const u64 table = sizeof(SoundAssetHeader) + u64{a->table_offset};
  if (a->table_count == 0 || table + u64{a->table_count} * 4 > bytes) return false;
  // A streamed buffer is at most one 32 KB block, and its packets travel in
  // one slice.
  if ((a->flags & kSoundStreamed) != 0 && 32768u / f.block_align > kSoundSliceEntries) return false;
  // A larger block_align divides to 0 packets and would pass the check above.
  if ((a->flags & kSoundStreamed) != 0 && f.block_align > 32768u) return false;
  const u8* p = reinterpret_cast<const u8*>(a) + table;
  u32 last = 0;
  // The words are running totals, so they may repeat but not fall. For 1000 stereo samples the
  // last must be 1000 * 2 * 2 = 4000.
  for (u32 i = 0; i < a->table_count; ++i) {
    const u32 v = core_load<u32>(p + 4u * i);
    if (v < last) return false;
    last = v;
  }
  // The table's last word is every packet's decoded bytes: 16-bit samples
  // of each channel, as many as the header counts.
  return u64{last} == u64{a->sample_count} * f.channels * 2;
}

u32 audio_sound_asset_bytes(const SoundRecord* r) {
  // Registering leaves asset_bytes at 0 until the caller fills it in; meanwhile the size is taken
  // as reaching to the end of the packet table.
  if (r->asset_bytes != 0) return r->asset_bytes;
  const SoundAssetHeader* a = r->asset;
  return static_cast<u32>(sizeof(SoundAssetHeader) + u32{a->table_offset} + 4u * a->table_count);
}
