#pragma once
// The audio back end's records: the engine and its chain, the effect
// state, the 48 playing-sound contexts on their three lists, the packet-
// table slices and the stream cache. The frame step, the voices and the
// tests read them; nothing else should.
#include "engine/audio/audio.h"
#include "engine/audio/cache.h"
#include "platform/audio/xaudio2.h"

constexpr u32 kStreamVoices = 48;
constexpr u32 kPacketSlices = 12;
constexpr u32 kSliceEntries = 35;
constexpr u32 kVoiceRing = 8;
constexpr u32 kMaxMixRate = 48000;
constexpr u32 kOutputRate = 48000;  // output and reverb submixes

// Voice flags.
constexpr u8 kVoiceStreamed = 0x01;
constexpr u8 kVoiceLooping = 0x02;
constexpr u8 kVoiceStopped = 0x04;
constexpr u8 kVoiceReady = 0x08;
constexpr u8 kVoiceMoreData = 0x10;

// Routing bits and dirty bits of the effects.
constexpr u8 kRouteReverb = 0x01;
constexpr u8 kRouteFilter = 0x02;
constexpr u8 kDirtyReverb = 0x01;
constexpr u8 kDirtyFilter = 0x02;

struct PacketSlice {
  PacketSlice* next;  // free list
  u32 entries[kSliceEntries];
};

// One submitted buffer: its packet-table slice (or none) and the cache
// block it plays from (kCacheNoBlock for memory), with where it starts in
// the stream, its bytes and its samples.
struct VoiceBuffer {
  PacketSlice* slice;
  u8 block;
  u32 position;
  u32 bytes;
  u32 samples;
};

constexpr u8 kVoiceListFree = 0;
constexpr u8 kVoiceListStreamed = 1;
constexpr u8 kVoiceListMemory = 2;

struct StreamVoice {
  StreamVoice* next;
  StreamVoice* prev;
  u16 sound;  // SoundRecord index
  u8 list;
  IXAudio2SourceVoice* source;
  u8 fresh;  // made and not yet fed
  u8 released;
  u8 ring_head;
  u8 queued;
  VoiceBuffer ring[kVoiceRing];
  u32 start_sample;  // where sample 0 of the source voice lies in the sound
  u32 skip;          // samples to skip at the start of the next buffer
  u32 stream_pos;    // stream byte position of the next buffer
  StreamCursor* cursor;  // streamed
  const u8* data;        // in memory
  u64 submitted;
  u64 played_at_check;
  u64 stall_start;  // performance-counter ticks
  u8 queued_at_check;
  u8 stall_count;
  u8 flags;
  u8 placed;          // the source's matrix holds `place` (0: the send's default matrix)
  u8 place_counted;   // counted in placed_voices since the voice started
  f32 place[2];       // left and right gains of the matrix last set
};

struct AudioEffects {
  ReverbSettings reverb;
  XAUDIO2_FILTER_PARAMETERS filter;
  u8 filter_active;
  u8 dirty;
  u8 routing;
  IXAudio2Voice* filter_target;
};

struct AudioBackend {
  IXAudio2* engine;
  IXAudio2MasteringVoice* master;
  IXAudio2SubmixVoice* main;
  IXAudio2SubmixVoice* filter;
  IXAudio2SubmixVoice* output;
  IXAudio2SubmixVoice* reverb;
  IUnknown* reverb_effect;
  u32 channels;
  u32 device_rate;
  u32 mix_rate;
  u32 channel_mask;
  u32 op_counter;  // the last frame's number
  u32 op_set;      // the set of calls made now
  u8 com_initialised;
  StreamVoice streamed;  // list heads (circular)
  StreamVoice memory;
  StreamVoice free;
  StreamVoice* voices;
  PacketSlice* slices;
  PacketSlice* free_slices;
  StreamCache cache;
  AudioEffects effects;
  u32 placed_voices;  // voices that took a placed output matrix (once per voice start)
  u32 place_sets;     // output matrices set for placed voices
};

extern AudioBackend g_audio;

// The text of the no-device message.
extern const char* const kAudioNoDeviceText;

// The effects: wanted routing from the dirty bits, applied when it changed
// (always when forced), the filter parameters sent while it is routed.
void audio_effects_apply(bool force);
// A streamed voice's frame: watchdog poll, retirement, reopening a failed
// file, submission of ready blocks.
void audio_voice_refill(StreamVoice* voice);
// The sample a voice's position places it at, as in the watchdog.
u32 audio_voice_reached(StreamVoice* voice, u64 samples_played);
// Voices on a list.
u32 audio_voice_count(u8 list);
// The one-entry send list of every source voice: the main submix.
const XAUDIO2_VOICE_SENDS* audio_source_sends();
