// The playing-sound contexts: starting a voice, positioning it at a
// sample, feeding a streamed voice from the stream cache each frame, the
// watchdog that rebuilds a voice that stopped consuming, and release.
#include <cmath>
#include <cstring>

#include "engine/audio/audio.h"
#include "engine/audio/backend.h"
#include "engine/audio/sounds.h"
#include "engine/core/bits.h"
#include "engine/core/timer.h"

namespace {

constexpr u32 kLayoutBlock = 32768;  // packets of a padded layout never cross one
// The most queued sound, in seconds, that poll weighs a stall against.
constexpr f32 kQueuedCap = 0.083333336f;  // 1/12 s
constexpr f32 kFrameSlack = 1.0f / 60.0f;
constexpr u8 kStallPolls = 29;  // the 30th unchanged poll rebuilds
// Marks a voice that is on no list. Its links are null, so it must not be unlinked again.
constexpr u8 kVoiceTaken = 0xFF;

void voice_unlink(StreamVoice* v) {
  v->prev->next = v->next;
  v->next->prev = v->prev;
  v->next = v->prev = nullptr;
}

// Adds at the tail. audio_voice_take removes from the front, so the voice freed longest ago is
// used first.
void voice_push(StreamVoice* head, StreamVoice* v) {
  v->next = head;
  v->prev = head->prev;
  head->prev->next = v;
  head->prev = v;
}

// Only drops the source and cursor pointers; callers destroy the source and close the cursor
// beforehand.
void voice_to_free(StreamVoice* v) {
  if (v->list != kVoiceTaken) voice_unlink(v);
  v->list = kVoiceListFree;
  v->flags = 0;
  v->source = nullptr;
  v->cursor = nullptr;
  v->data = nullptr;
  voice_push(&g_audio.free, v);
}

// Callers use the result unchecked, so a sound must stay registered while a voice plays it.
const SoundRecord* record_of(const StreamVoice* v) { return audio_sound_record(v->sound); }

bool is_packets(const SoundAssetHeader* h) { return h->format.format_tag == 0x0161; }

const u8* table_bytes(const SoundAssetHeader* h) {
  return reinterpret_cast<const u8*>(h) + sizeof(SoundAssetHeader) + h->table_offset;
}

u32 table_at(const SoundAssetHeader* h, u32 i) { return core_load<u32>(table_bytes(h) + 4u * i); }

// Decoded frames before packet i ends.
u32 packet_end_frame(const SoundAssetHeader* h, u32 i) { return table_at(h, i) / (2u * h->format.channels); }
// Decoded samples take two bytes, hence the division by 2 × channels. In stereo, table entries
// 8192 and 16384 put packet 1 at frames 2048 to 4095.
u32 packet_start_frame(const SoundAssetHeader* h, u32 i) { return i == 0 ? 0 : packet_end_frame(h, i - 1); }

// Rounds down: packets of 6000 bytes fit five to a block and leave 2768 bytes of padding.
u32 packets_per_block(const SoundAssetHeader* h) { return kLayoutBlock / h->format.block_align; }

// Where packet i starts in the data: back to back, or whole packets per
// 32 KB block.
u32 packet_position(const SoundAssetHeader* h, u32 i) {
  const u32 size = h->format.block_align;
  if (i >= h->table_count) return h->data_size;
  if (h->block_kb == 0) return size * i;
  const u32 per_block = packets_per_block(h);
  // With 6000-byte packets, packet 7 is the third of the second block: 12000 + 32768 = 44768.
  return size * (i % per_block) + i / per_block * kLayoutBlock;
}

// The inverse of packet_position: 44768 gives 1 × 5 + 2 = 7. A position inside a packet rounds
// down to that packet.
u32 packet_at_position(const SoundAssetHeader* h, u32 position) {
  const u32 size = h->format.block_align;
  if (h->block_kb == 0) return position / size;
  return position / kLayoutBlock * packets_per_block(h) + position % kLayoutBlock / size;
}

// Null is accepted because buffers without a packet table carry no slice.
void slice_free(PacketSlice* s) {
  if (s == nullptr) return;
  s->next = g_audio.free_slices;
  g_audio.free_slices = s;
}

// Needs a non-empty ring. Call it only once the source has finished with the oldest buffer or has
// been destroyed, since the slice becomes reusable at once.
void retire_front(StreamVoice* v) {
  VoiceBuffer& b = v->ring[v->ring_head];
  slice_free(b.slice);
  b = VoiceBuffer{nullptr, kCacheNoBlock, 0, 0, 0};
  v->ring_head = static_cast<u8>((v->ring_head + 1) % kVoiceRing);
  --v->queued;
  ++v->released;
}

void retire_all(StreamVoice* v) {
  while (v->queued != 0) retire_front(v);
}

// SamplesPlayed starts from zero on a new source voice, so the totals compared with it must
// restart too.
void counters_clear(StreamVoice* v) {
  v->submitted = 0;
  v->played_at_check = 0;
  v->stall_start = 0;
  v->queued_at_check = 0;
  v->stall_count = 0;
  v->skip = 0;
}

// Overwrites v->source, so an old source must be destroyed first. The 4.0 is the highest frequency
// ratio the voice will accept.
bool make_source(StreamVoice* v) {
  const SoundWaveFormat& f = record_of(v)->asset->format;
  const WAVEFORMATEX format{f.format_tag, f.channels, f.samples_per_second, f.average_bytes_per_second,
                            f.block_align, f.bits_per_sample, 0};
  v->source = nullptr;
  v->placed = 0;  // a new source voice sends through the default matrix
  if (g_audio.engine->CreateSourceVoice(&v->source, &format, 0, 4.0f, nullptr, audio_source_sends(), nullptr) < 0) {
    v->source = nullptr;
    return false;
  }
  return true;
}

// Positions the voice at sample s of its sound.
void position_at(StreamVoice* v, u32 s) {
  const SoundRecord* r = record_of(v);
  const SoundAssetHeader* h = r->asset;
  const bool looping = (v->flags & kVoiceLooping) != 0;
  // audio_voice_reached adds the samples played to this to find the position in the sound.
  v->start_sample = s;
  if ((v->flags & kVoiceStreamed) == 0) {
    // In memory: one buffer from s to the end; nothing at the very end.
    if (s >= h->sample_count || v->source == nullptr) return;
    // Play begin and length cover s to the end. A loop begin and length of 0 make XAudio2 repeat
    // the whole buffer, so later passes start from sample 0.
    XAUDIO2_BUFFER b{XAUDIO2_END_OF_STREAM, h->data_size, v->data, s, h->sample_count - s, 0, 0,
                     looping ? XAUDIO2_LOOP_INFINITE : 0u, nullptr};
    XAUDIO2_BUFFER_WMA wma{reinterpret_cast<const UINT32*>(table_bytes(h)), h->table_count};
    if (v->source->SubmitSourceBuffer(&b, is_packets(h) ? &wma : nullptr) < 0) return;
    v->fresh = 0;
    v->submitted += h->sample_count - s;
    return;
  }
  // The streamed path submits nothing: it sets the stream position and moves the cursor, and
  // audio_voice_refill queues the data later.
  retire_all(v);
  v->flags &= static_cast<u8>(~kVoiceReady);
  u32 byte = 0;
  u32 skip = 0;
  if (s >= h->sample_count) {
    byte = h->data_size;
  } else if (!is_packets(h)) {
    byte = s * h->format.block_align;
  } else {
    // The packet whose decoded range holds s: a first guess from the
    // average, then a walk.
    const u32 n = h->table_count;
    // The product is taken in 64 bits because a long sound times its packet count can exceed 32.
    // With 101 packets and 100000 samples, s = 50000 first guesses packet 50.
    u32 i = static_cast<u32>(u64{s} * (n - 1) / h->sample_count);
    if (i >= n) i = n - 1;
    while (i > 0 && packet_start_frame(h, i) > s) --i;
    while (i + 1 < n && packet_end_frame(h, i) <= s) ++i;
    // Data can be submitted only from a packet's start, so the frames before s are left for the
    // next buffer to skip. If packet 1 starts at frame 2048, s = 3000 gives a skip of 952.
    skip = s - packet_start_frame(h, i);
    byte = packet_position(h, i);
  }
  // A looping start at the very end wraps to byte 0.
  if (looping && h->data_size != 0) byte %= h->data_size;
  v->skip = skip;
  v->stream_pos = byte;
  audio_cache_seek(v->cursor, &g_audio.cache, byte);
}

// Submits one run of cached data at the stream position; false when it
// cannot (no slice, the source refused it, nothing whole in it).
bool submit_ready(StreamVoice* v, const CacheReady& ready) {
  const SoundAssetHeader* h = record_of(v)->asset;
  const bool looping = (v->flags & kVoiceLooping) != 0;
  const u32 p = ready.position;
  u32 bytes = 0;
  u32 frames = 0;
  bool end = false;
  PacketSlice* slice = nullptr;
  XAUDIO2_BUFFER_WMA wma{nullptr, 0};
  if (!is_packets(h)) {
    const u32 align = h->format.block_align;
    // A partial frame at the end of the run is left out; the stream position then stops before it.
    bytes = ready.bytes - ready.bytes % align;
    frames = bytes / align;
    end = p + bytes >= h->data_size;
  } else {
    const u32 size = h->format.block_align;
    const u32 total = h->table_count;
    const u32 i0 = packet_at_position(h, p);
    if (i0 >= total) return false;
    // In a padded layout the run ends with its block: at position 44768 with 6000-byte packets,
    // slot 2 of 5 leaves three packets.
    u32 n = h->block_kb == 0 ? ready.bytes / size : packets_per_block(h) - p % kLayoutBlock / size;
    if (n > total - i0) n = total - i0;
    if (n > kSliceEntries) n = kSliceEntries;
    // Measured to the start of the next packet, so block padding is included: packets 7 to 9 run
    // from 44768 to 65536, and the stream position lands on the next block.
    const u32 stop = i0 + n == total ? h->data_size : packet_position(h, i0 + n);
    if (n == 0 || stop <= p || stop - p > ready.bytes) return false;
    slice = g_audio.free_slices;
    if (slice == nullptr) return false;
    g_audio.free_slices = slice->next;
    // The slice is rebased to the buffer: its packets' decoded bytes count
    // from the buffer's first packet.
    const u32 base = i0 == 0 ? 0 : table_at(h, i0 - 1);
    for (u32 k = 0; k < n; ++k) slice->entries[k] = table_at(h, i0 + k) - base;
    wma = XAUDIO2_BUFFER_WMA{slice->entries, n};
    bytes = stop - p;
    frames = slice->entries[n - 1] / (2u * h->format.channels);
    end = i0 + n >= total;
  }
  // A run that ends at or before the skip has nothing to play, and frames − play_begin would wrap
  // below zero.
  if (bytes == 0 || frames <= v->skip) {
    slice_free(slice);
    return false;
  }
  // XAudio2 takes a play length of 0 as the whole buffer, which is allowed only with a begin of 0;
  // otherwise the remaining frames are stated.
  const u32 play_begin = v->skip;
  XAUDIO2_BUFFER b{!looping && end ? XAUDIO2_END_OF_STREAM : 0u,
                   bytes,
                   ready.data,
                   play_begin,
                   play_begin != 0 ? frames - play_begin : 0u,
                   0,
                   0,
                   0,
                   nullptr};
  // On refusal the skip and stream position are untouched, so a later refill can try the same data
  // again.
  if (v->source->SubmitSourceBuffer(&b, slice != nullptr ? &wma : nullptr) < 0) {
    slice_free(slice);
    return false;
  }
  // No check for a full ring is made here; audio_voice_refill stops at four queued buffers.
  v->ring[(v->ring_head + v->queued) % kVoiceRing] = VoiceBuffer{slice, ready.block->index, p, bytes,
                                                                 frames - play_begin};
  ++v->queued;
  // Counts only frames that will be heard, so submitted − SamplesPlayed is what is still waiting.
  v->submitted += frames - play_begin;
  v->skip = 0;
  v->fresh = 0;
  v->stream_pos = p + bytes;
  if (looping && v->stream_pos >= h->data_size) v->stream_pos -= h->data_size;
  return true;
}

// The watchdog's poll and the retirement of finished buffers. False when
// the voice was rebuilt.
bool poll(StreamVoice* v) {
  XAUDIO2_VOICE_STATE state{};
  v->source->GetState(&state);
  if ((v->flags & kVoiceStopped) != 0) {
    // A stopped voice rightly consumes nothing. Zero here keeps the watchdog off until a poll of
    // the running voice has recorded a new count.
    v->queued_at_check = 0;
  } else {
    const SoundRecord* r = record_of(v);
    f32 ratio = 0.0f;
    v->source->GetFrequencyRatio(&ratio);
    const bool unchanged = state.BuffersQueued == v->queued_at_check && state.SamplesPlayed == v->played_at_check;
    // The ratio test leaves out a voice slowed almost to a halt, whose counters may stand still
    // without a fault.
    if (ratio > 0.5f / r->rate && v->queued_at_check != 0 && unchanged) {
      f32 queued_time = static_cast<f32>(v->submitted - state.SamplesPlayed) * r->inv_rate;
      if (queued_time > kQueuedCap) queued_time = kQueuedCap;
      const u64 now = core_qpc_now();
      if (v->stall_count == 0) v->stall_start = now;
      const f32 stalled = static_cast<f32>(static_cast<f64>(now - v->stall_start) * g_counter.seconds_per_tick);
      // At ratio 1 with the full 1/12 s queued, the rebuild comes once the stall passes about
      // 0.067 s. A higher ratio drains the queue faster and shortens the wait.
      if ((stalled + kFrameSlack) * ratio > queued_time || v->stall_count >= kStallPolls) {
        audio_voice_restart_at(v, audio_voice_reached(v, state.SamplesPlayed));
        if (v->source != nullptr) {
          // The rebuilt voice comes back stopped, but this branch is reached only by one that was
          // running. Operation set 0 acts at once.
          v->source->Start(0, 0);
          v->flags &= static_cast<u8>(~kVoiceStopped);
        }
        // The state read above belongs to the destroyed source and the ring is already empty, so
        // the retirement below is bypassed.
        return false;
      }
      ++v->stall_count;
    } else {
      v->queued_at_check = static_cast<u8>(state.BuffersQueued);
      v->played_at_check = state.SamplesPlayed;
      v->stall_count = 0;
      v->stall_start = 0;
    }
  }
  while (v->queued > state.BuffersQueued) retire_front(v);
  return true;
}

}  // namespace

// Null when no voice is free. The taken voice is on no list until audio_voice_start or
// audio_voice_release places it.
StreamVoice* audio_voice_take() {
  StreamVoice* head = &g_audio.free;
  if (head->next == head) return nullptr;
  StreamVoice* v = head->next;
  voice_unlink(v);
  v->list = kVoiceTaken;
  return v;
}

// The voice may be taken or still linked, so its links survive the clearing. It must hold no
// source or cursor, as both pointers are wiped. On failure it goes to the free list and the caller
// must not use it further.
bool audio_voice_start(u8 flags, u16 sound, StreamVoice* v, f32 start_time) {
  const SoundRecord* r = audio_sound_record(sound);
  const bool looping = (flags & kCueFlagLooping) != 0;
  StreamVoice* next = v->next;
  StreamVoice* prev = v->prev;
  const u8 list = v->list;
  std::memset(static_cast<void*>(v), 0, sizeof(*v));
  v->next = next;
  v->prev = prev;
  v->list = list;
  for (VoiceBuffer& b : v->ring) b.block = kCacheNoBlock;
  // A header that no voice may read through leaves its cues silent.
  if (r == nullptr || g_audio.engine == nullptr || !audio_sound_header_valid(r->asset, audio_sound_asset_bytes(r))) {
    voice_to_free(v);
    return false;
  }
  const SoundAssetHeader* h = r->asset;
  v->sound = sound;
  if ((h->flags & kSoundStreamed) != 0) {
    const char* path = static_cast<const char*>(r->sample_source);
    const u32 unit = h->block_kb != 0 ? u32{h->block_kb} * 1024u : h->format.block_align;
    // Half a second of data in whole read units, and at least a block.
    u64 read_size = u64{h->format.average_bytes_per_second} * 500 / 1000;
    // Rounded up to whole units: 176400 bytes per second gives 88200, which becomes 98304 with a
    // 32768-byte unit.
    read_size = (read_size + unit - 1) / unit * unit;
    if (read_size == 0) read_size = unit;
    // The smallest multiple of the unit that is strictly larger than a cache block.
    const u64 above_block = (u64{kCacheBlockSize} / unit + 1) * unit;
    const u64 target = read_size > above_block ? read_size : above_block;
    if (path != nullptr) {
      v->cursor = audio_cache_open_cursor(r->stream_offset, unit, &g_audio.cache, path, static_cast<u32>(read_size),
                                          static_cast<u32>(target), looping, h->data_size);
    }
    if (v->cursor == nullptr) {
      voice_to_free(v);
      return false;
    }
    // A streamed voice becomes ready only when a refill has queued enough; one in memory is ready
    // at once.
    v->flags = kVoiceStreamed | kVoiceStopped | kVoiceMoreData;
  } else {
    v->data = static_cast<const u8*>(r->sample_source);
    if (v->data == nullptr) {
      voice_to_free(v);
      return false;
    }
    v->flags = kVoiceStopped | kVoiceReady;
  }
  if (looping) v->flags |= kVoiceLooping;
  // make_source finds the format through v->sound, so the sound must be set before this.
  if (!make_source(v)) {
    if (v->cursor != nullptr) audio_cache_close_cursor(&g_audio.cache, v->cursor);
    voice_to_free(v);
    return false;
  }
  counters_clear(v);
  v->fresh = 1;
  // The move to an active list waits until nothing can fail, so the error paths above deal only
  // with the old list.
  if (v->list != kVoiceTaken) voice_unlink(v);
  const bool streamed = (v->flags & kVoiceStreamed) != 0;
  v->list = streamed ? kVoiceListStreamed : kVoiceListMemory;
  voice_push(streamed ? &g_audio.streamed : &g_audio.memory, v);
  // The sample nearest to rate × time (ties to even, as the processor rounds).
  f32 s = std::nearbyint(r->rate * start_time);
  // The negated test also turns NaN into 0. Clamping comes before the cast because converting an
  // out-of-range float to an integer is undefined.
  if (!(s > 0.0f)) s = 0.0f;
  if (s > static_cast<f32>(h->sample_count)) s = static_cast<f32>(h->sample_count);
  position_at(v, static_cast<u32>(s));
  return true;
}

// The source is destroyed before the ring is retired, so no slice is reused while it is being
// read. The cursor is kept. The voice comes back stopped, with the new source's default volume,
// ratio and matrix.
void audio_voice_restart_at(StreamVoice* v, u32 sample) {
  if (v->source != nullptr) v->source->DestroyVoice();
  v->source = nullptr;
  retire_all(v);
  counters_clear(v);
  v->fresh = 1;
  v->flags = static_cast<u8>((v->flags & ~kVoiceReady) | kVoiceStopped);
  if ((v->flags & kVoiceStreamed) != 0) v->flags |= kVoiceMoreData;
  if (!make_source(v)) {
    // Without a source voice there is nothing more to play.
    v->flags &= static_cast<u8>(~kVoiceMoreData);
    return;
  }
  position_at(v, sample);
}

// The cursor closes only after the source is destroyed, because queued buffers point into its
// cached blocks.
void audio_voice_release(StreamVoice* v) {
  if (v->source != nullptr) v->source->DestroyVoice();
  v->source = nullptr;
  retire_all(v);
  if (v->cursor != nullptr) audio_cache_close_cursor(&g_audio.cache, v->cursor);
  v->cursor = nullptr;
  voice_to_free(v);
}

// The sum is 64-bit, so long play does not wrap. With 100000 samples, a start at 90000 and 25000
// played, a looping voice is at 15000 and any other at 100000.
u32 audio_voice_reached(StreamVoice* v, u64 played) {
  const u32 count = record_of(v)->asset->sample_count;
  const u64 at = u64{v->start_sample} + played;
  if ((v->flags & kVoiceLooping) != 0) return count != 0 ? static_cast<u32>(at % count) : 0;
  return at < count ? static_cast<u32>(at) : count;
}

u32 audio_voice_sample_position(StreamVoice* v) {
  if (v->source == nullptr) return audio_voice_reached(v, 0);
  XAUDIO2_VOICE_STATE state{};
  v->source->GetState(&state);
  return audio_voice_reached(v, state.SamplesPlayed);
}

bool audio_voice_alive(StreamVoice* v) {
  // Relies on flags and counts that audio_voice_refill updates, so a stream's end shows only after
  // a refill.
  if ((v->flags & kVoiceStreamed) != 0) return (v->flags & kVoiceMoreData) != 0 || v->queued != 0;
  if (v->source == nullptr) return false;
  XAUDIO2_VOICE_STATE state{};
  v->source->GetState(&state);
  return state.BuffersQueued != 0;
}

bool audio_voice_ready(const StreamVoice* v) { return (v->flags & kVoiceReady) != 0; }

void audio_voice_play(StreamVoice* v) {
  if (v->source == nullptr) return;
  // With a non-zero operation set the start waits for that set's commit, while the stopped flag
  // changes at once.
  v->source->Start(0, g_audio.op_set);
  v->flags &= static_cast<u8>(~kVoiceStopped);
}

void audio_voice_stop(StreamVoice* v) {
  if (v->source == nullptr) return;
  v->source->Stop(0, g_audio.op_set);
  v->flags |= kVoiceStopped;
}

void audio_voice_set_volume(StreamVoice* v, f32 volume) {
  if (v->source != nullptr) v->source->SetVolume(volume, g_audio.op_set);
}

void audio_voice_set_ratio(StreamVoice* v, f32 ratio) {
  if (v->source != nullptr) v->source->SetFrequencyRatio(ratio, g_audio.op_set);
}

void audio_voice_set_place(StreamVoice* v, f32 left, f32 right) {
  if (v->source == nullptr) return;
  constexpr f32 kSame = 1.0f / 1024.0f;
  // Changes below 1/1024 on both sides are dropped, but only if this source already has a matrix
  // of its own.
  if (v->placed != 0 && std::fabs(v->place[0] - left) < kSame && std::fabs(v->place[1] - right) < kSame) return;
  const u32 channels = record_of(v)->asset->format.channels;
  // Destination channel × source channels: mono feeds both sides, stereo
  // keeps each side on its own.
  f32 m[4] = {left, right, 0.0f, 0.0f};
  if (channels == 2) {
    m[0] = left;
    m[1] = 0.0f;
    m[2] = 0.0f;
    m[3] = right;
  } else if (channels != 1) {
    return;  // wider sounds keep the send's fold-down
  }
  // A null destination is valid only while the voice has a single send. On failure the stored
  // place stays old, so the next call tries again.
  if (v->source->SetOutputMatrix(nullptr, channels, 2, m, g_audio.op_set) < 0) return;
  v->placed = 1;
  v->place[0] = left;
  v->place[1] = right;
  ++g_audio.place_sets;
  // Counted once per start: a rebuilt source clears placed but not this flag.
  if (v->place_counted == 0) {
    v->place_counted = 1;
    ++g_audio.placed_voices;
  }
}

// For streamed voices only, since the cursor is used unchecked. Call it every frame: it retires
// finished buffers, runs the watchdog and queues new data.
void audio_voice_refill(StreamVoice* v) {
  const SoundRecord* r = record_of(v);
  const SoundAssetHeader* h = r->asset;
  const bool looping = (v->flags & kVoiceLooping) != 0;
  // 1. A stream that reached its end has no more data.
  if (!looping && v->stream_pos >= h->data_size) v->flags &= static_cast<u8>(~kVoiceMoreData);
  if (v->source == nullptr) {
    retire_all(v);
    v->flags &= static_cast<u8>(~kVoiceMoreData);
    return;
  }
  // 2. The watchdog, and buffers that finished.
  poll(v);
  if ((v->flags & kVoiceMoreData) == 0 && v->queued == 0) return;
  // The watchdog may have rebuilt the voice and failed to get a source.
  if (v->source == nullptr) return;
  // 3. A file that failed is opened again.
  if (audio_cache_cursor_failed(v->cursor) &&
      !audio_cache_reopen(&g_audio.cache, v->cursor, static_cast<const char*>(r->sample_source))) {
    return;
  }
  // A looping packet voice whose queue ran dry is made again where it is.
  if (is_packets(h) && looping && v->fresh == 0 && v->queued == 0) {
    // Saved first because the restart sets the stopped flag. The fresh test above keeps a voice
    // that has submitted nothing yet from being rebuilt on each refill.
    const bool playing = (v->flags & kVoiceStopped) == 0;
    audio_voice_restart_at(v, audio_voice_sample_position(v));
    if (v->source == nullptr) return;
    if (playing) {
      v->source->Start(0, 0);
      v->flags &= static_cast<u8>(~kVoiceStopped);
    }
  }
  // The cursor follows the oldest buffer still queued: blocks before it
  // are no longer read.
  audio_cache_seek(v->cursor, &g_audio.cache, v->queued != 0 ? v->ring[v->ring_head].position : v->stream_pos);
  u32 ahead = 0;
  for (u32 k = 0; k < v->queued; ++k) ahead += v->ring[(v->ring_head + k) % kVoiceRing].bytes;
  const u32 read_size = v->cursor->read_size;
  if ((v->flags & kVoiceMoreData) != 0) {
    CacheReady ready[kCacheRing];
    const u32 n = audio_cache_ready_blocks(v->stream_pos, v->cursor, &g_audio.cache, ready);
    for (u32 k = 0; k < n; ++k) {
      // Two buffers are enough once they hold a full read size; smaller ones may go up to four.
      if (v->queued >= 4 || (v->queued >= 2 && ahead >= read_size)) break;
      // Data must be submitted without a gap. After a run that was only partly used, the next one
      // does not match and waits for a later refill.
      if (ready[k].position != v->stream_pos) break;
      if (!looping && v->stream_pos >= h->data_size) break;
      if (!submit_ready(v, ready[k])) break;
      ahead += v->ring[(v->ring_head + v->queued - 1) % kVoiceRing].bytes;
    }
  }
  // Ready: enough is queued, or everything of a stream that ends is.
  if ((v->queued >= 2 && ahead >= read_size) || (!looping && v->stream_pos >= h->data_size && v->queued != 0)) {
    // Once set, ready stays through later dips in the queue; only repositioning or a restart
    // clears it.
    v->flags |= kVoiceReady;
  }
}

// Walks the whole list. Any value other than the streamed or memory list counts the free one.
u32 audio_voice_count(u8 list) {
  const StreamVoice* head = list == kVoiceListStreamed ? &g_audio.streamed
                            : list == kVoiceListMemory ? &g_audio.memory
                                                       : &g_audio.free;
  u32 n = 0;
  for (const StreamVoice* v = head->next; v != head; v = v->next) ++n;
  return n;
}
