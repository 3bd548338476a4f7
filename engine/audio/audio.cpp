// Audio start-up, the device chain, the effects, the frame step and the
// shut-down.
#include "engine/audio/audio.h"

#include <cmath>
#include <cstring>

#include "engine/audio/backend.h"
#include "engine/audio/cue_pools.h"
#include "engine/audio/sounds.h"
#include "engine/core/arena.h"
#include "engine/core/fatal.h"
#include "engine/core/frame_globals.h"
#include "platform/common/calllog.h"
#include "platform/kernel/kernel.h"

// Builds a graph of XAudio2 voices in which source voices feed the main submix, and re-routes that
// submix to the output directly, through a filter, with a reverb beside it, or both. The state
// sits in g_audio: the setters store settings with a dirty bit, and audio_effects_apply later
// turns them into XAudio2 calls. audio_update picks an operation set number, runs refills, cue
// passes and effects under it, then commits them together. audio_backend_init must come first, as
// it takes the arena memory, links the lists and creates the engine; audio_backend_shutdown takes
// this down, sources before submixes.
AudioBackend g_audio;

const char* const kAudioNoDeviceText =
    "Cannot find an audio device. Check your Windows sound properties to confirm you have a valid audio device. "
    "Otherwise, contact Vantaro for support.";

namespace {

// The same counts size the cache in audio_startup_arena_bytes and lay it out in
// audio_backend_init, so the bytes reserved and the bytes taken stay in step.
const CacheCounts kCacheCounts = {kCacheFiles, kCacheCursors, kCacheBlocks};

// Every source voice sends to the main submix.
XAUDIO2_SEND_DESCRIPTOR g_source_send = {0, nullptr};
// Points at g_source_send, whose target is null until audio_device_init has made the main submix,
// so source voices can use this list only after that.
const XAUDIO2_VOICE_SENDS g_source_sends = {1, &g_source_send};

// The lists are circular with the head as sentinel: an empty list is a head linked to itself, so
// linking and unlinking need no null checks.
void list_init(StreamVoice* head) {
  head->next = head;
  head->prev = head;
}

// Inserts before the head, which is the tail of the ring: pushing C onto A, B gives A, B, C. The
// voice must not be on another list, as its old links are overwritten without being unhooked.
void list_push(StreamVoice* head, StreamVoice* v) {
  v->next = head;
  v->prev = head->prev;
  head->prev->next = v;
  head->prev = v;
}

// The device rows of a stereo submix: one per set bit of the channel
// mask, lowest first.
void output_matrix(u32 mask, u32 channels, f32* m) {
  // XAudio2 wants one row per destination channel and one column per source channel. With mask
  // 0x3F and 6 channels the rows are front left {1, 0}, front right {0, 1}, centre and low
  // frequency {0.5, 0.5}, back left {1, 0} and back right {0, 1}. A speaker not named here keeps
  // {0, 0}, but still uses up its row so that later channels line up.
  u32 row = 0;
  for (u32 bit = 0; bit < 32 && row < channels; ++bit) {
    const u32 b = 1u << bit;
    if ((mask & b) == 0) continue;
    f32 left = 0.0f;
    f32 right = 0.0f;
    if (b == SPEAKER_FRONT_LEFT || b == SPEAKER_BACK_LEFT || b == SPEAKER_SIDE_LEFT) {
      left = 1.0f;
    } else if (b == SPEAKER_FRONT_RIGHT || b == SPEAKER_BACK_RIGHT || b == SPEAKER_SIDE_RIGHT) {
      right = 1.0f;
    } else if (b == SPEAKER_FRONT_CENTER || b == SPEAKER_LOW_FREQUENCY) {
      left = 0.5f;
      right = 0.5f;
    }
    m[row * 2 + 0] = left;
    m[row * 2 + 1] = right;
    ++row;
  }
  // Channels beyond the set bits of the mask get silent rows, so no uninitialised stack values
  // reach the device.
  for (; row < channels; ++row) m[row * 2] = m[row * 2 + 1] = 0.0f;
}

// The 6 reverb outputs (front left, front right, centre, low frequency,
// back left, back right) per set bit of the channel mask.
void reverb_matrix(u32 mask, u32 channels, f32* m) {
  u32 row = 0;
  for (u32 bit = 0; bit < 32 && row < channels; ++bit) {
    const u32 b = 1u << bit;
    if ((mask & b) == 0) continue;
    f32* r = m + row * 6;
    // The caller reuses an array that already holds the output submix's two-column rows, so each
    // row is cleared before its gains go in.
    for (u32 i = 0; i < 6; ++i) r[i] = 0.0f;
    switch (b) {
      case SPEAKER_FRONT_LEFT: r[0] = 1.0f; break;
      case SPEAKER_FRONT_RIGHT: r[1] = 1.0f; break;
      case SPEAKER_FRONT_CENTER: r[2] = 1.0f; break;
      case SPEAKER_LOW_FREQUENCY: r[3] = 1.0f; break;
      case SPEAKER_BACK_LEFT: r[4] = 1.0f; break;
      case SPEAKER_BACK_RIGHT: r[5] = 1.0f; break;
      // The reverb has no side outputs, so a side speaker takes half of the front and half of the
      // back on its own side.
      case SPEAKER_SIDE_LEFT:
        r[0] = 0.5f;
        r[4] = 0.5f;
        break;
      case SPEAKER_SIDE_RIGHT:
        r[1] = 0.5f;
        r[5] = 0.5f;
        break;
      default: break;
    }
    ++row;
  }
  for (; row < channels; ++row) {
    for (u32 i = 0; i < 6; ++i) m[row * 6 + i] = 0.0f;
  }
}

XAUDIO2FX_REVERB_PARAMETERS reverb_parameters(const ReverbSettings& s) {
  XAUDIO2FX_REVERB_PARAMETERS p{};
  // Fully wet: the dry sound reaches the device through the output submix, and any dry share here
  // would be heard twice.
  p.WetDryMix = 100.0f;
  p.ReflectionsDelay = s.bytes[0];
  p.ReverbDelay = s.bytes[1];
  p.RearDelay = s.bytes[2];
  p.PositionLeft = s.bytes[3];
  p.PositionRight = s.bytes[4];
  p.PositionMatrixLeft = s.bytes[5];
  p.PositionMatrixRight = s.bytes[6];
  p.EarlyDiffusion = s.bytes[7];
  p.LateDiffusion = s.bytes[8];
  p.LowEQGain = s.bytes[9];
  p.LowEQCutoff = s.bytes[10];
  p.HighEQGain = s.bytes[11];
  p.HighEQCutoff = s.bytes[12];
  p.RoomFilterFreq = s.floats[0];
  p.RoomFilterMain = s.floats[1];
  p.RoomFilterHF = s.floats[2];
  p.ReflectionsGain = s.floats[3];
  p.ReverbGain = s.floats[4];
  p.DecayTime = s.floats[5];
  p.Density = s.floats[6];
  p.RoomSize = s.floats[7];
  return p;
}

// Replaces the main submix's sends to match the two route bits, and records in filter_target the
// voice whose send carries the filter, since later parameter updates must name that same
// destination.
void apply_routing(u8 routing, u32 set) {
  AudioBackend& a = g_audio;
  XAUDIO2_SEND_DESCRIPTOR sends[2];
  XAUDIO2_VOICE_SENDS list{0, sends};
  switch (routing) {
    case kRouteFilter | kRouteReverb: {
      // With both effects on, main goes through the filter submix, which then feeds output and
      // reverb. One filtered send thus shapes the dry and the wet sound alike.
      sends[0] = {XAUDIO2_SEND_USEFILTER, a.filter};
      list.SendCount = 1;
      a.main->SetOutputVoices(&list);
      XAUDIO2_SEND_DESCRIPTOR on[2] = {{0, a.output}, {0, a.reverb}};
      const XAUDIO2_VOICE_SENDS both{2, on};
      a.filter->SetOutputVoices(&both);
      a.effects.filter_target = a.filter;
      break;
    }
    case kRouteFilter:
      // Without reverb there is a single destination, so the filter sits on the send from main to
      // output and the filter submix gets no input.
      sends[0] = {XAUDIO2_SEND_USEFILTER, a.output};
      list.SendCount = 1;
      a.main->SetOutputVoices(&list);
      a.effects.filter_target = a.output;
      break;
    case kRouteReverb:
      sends[0] = {0, a.output};
      sends[1] = {0, a.reverb};
      list.SendCount = 2;
      a.main->SetOutputVoices(&list);
      a.effects.filter_target = nullptr;
      break;
    default:
      sends[0] = {0, a.output};
      list.SendCount = 1;
      a.main->SetOutputVoices(&list);
      a.effects.filter_target = nullptr;
      break;
  }
  a.effects.routing = routing;
  // The filter belongs to the send, which has just been replaced, so its parameters are set again
  // on the new target.
  if ((routing & kRouteFilter) != 0) {
    a.main->SetOutputFilterParameters(a.effects.filter_target, &a.effects.filter, set);
  }
}

// Ends only because audio_voice_release takes the voice off this list; if it left the voice
// linked, the loop would never finish.
void release_list(StreamVoice* head) {
  while (head->next != head) audio_voice_release(head->next);
}

}  // namespace

// ---- Start-up ------------------------------------------------------------------------------

u64 audio_startup_arena_bytes() {
  // The two alignof terms leave room for the bytes skipped to reach an aligned address. Whatever
  // audio_backend_init takes from the arena has to be counted here too.
  return audio_sound_table_bytes() + sizeof(StreamVoice) * u64{kStreamVoices} + alignof(StreamVoice) +
         sizeof(PacketSlice) * u64{kPacketSlices} + alignof(PacketSlice) + audio_cache_record_bytes(kCacheCounts) +
         audio_cache_region_bytes(kCacheCounts);
}

void audio_init() {
  plat::calllog_record("audio_init");
  audio_sound_table_init();
  audio_backend_init();
  cue_pools_init(1024, 256, 16, 4);
  cue_binding_table_init();
  // One draw of the global generator seeds the cue generator.
  cue_generator_seed(rand_next_u32(&g_frame.random));
  cue_sound_groups_reset();
}

void audio_release() {
  audio_sound_table_release();
  g_cues = CuePools{};
}

void audio_backend_init() {
  AudioBackend& a = g_audio;
  // Zeroing leaves the list heads with null links, so list_init must follow before anything is
  // pushed.
  std::memset(static_cast<void*>(&a), 0, sizeof(a));
  list_init(&a.streamed);
  list_init(&a.memory);
  list_init(&a.free);
  a.voices = static_cast<StreamVoice*>(
      mem_up_take(&g_arena, sizeof(StreamVoice) * kStreamVoices, alignof(StreamVoice)));
  std::memset(static_cast<void*>(a.voices), 0, sizeof(StreamVoice) * kStreamVoices);
  for (u32 i = 0; i < kStreamVoices; ++i) {
    a.voices[i].list = kVoiceListFree;
    list_push(&a.free, &a.voices[i]);
  }
  a.slices = static_cast<PacketSlice*>(
      mem_up_take(&g_arena, sizeof(PacketSlice) * kPacketSlices, alignof(PacketSlice)));
  for (u32 i = 0; i < kPacketSlices; ++i) {
    // Slices form a singly linked free list in array order, ended by null.
    a.slices[i].next = i + 1 < kPacketSlices ? &a.slices[i + 1] : nullptr;
  }
  a.free_slices = &a.slices[0];
  void* records = mem_up_take(&g_arena, audio_cache_record_bytes(kCacheCounts), 16);
  auto* region = static_cast<u8*>(mem_up_take(&g_arena, audio_cache_region_bytes(kCacheCounts), 16));
  audio_cache_init(kCacheCounts, &a.cache, records, region);

  const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  // S_FALSE means COM was already initialised on this thread, yet it still needs a matching
  // CoUninitialize. Any other result must not be balanced, so the flag stays 0.
  a.com_initialised = hr == S_OK || hr == S_FALSE ? 1 : 0;
  // Without an engine there is no device to play on: the nearest failure
  // the system has is the no-device message.
  if (audio_engine_create() < 0) core_fatal(kAudioNoDeviceText);
  audio_device_init();
}

i32 audio_engine_create() {
  AudioBackend& a = g_audio;
  void* object = nullptr;
  HRESULT hr = CoCreateInstance(CLSID_XAudio2, nullptr, CLSCTX_INPROC_SERVER, IID_IXAudio2, &object);
  if (hr < 0) return hr;
  a.engine = static_cast<IXAudio2*>(object);
  hr = a.engine->Initialize(0, XAUDIO2_ANY_PROCESSOR);
  if (hr < 0) {
    // A failed Initialize drops the object and clears the pointer, which audio_update and
    // audio_backend_shutdown test to see whether there is an engine.
    a.engine->Release();
    a.engine = nullptr;
  }
  return hr;
}

void audio_device_init() {
  AudioBackend& a = g_audio;
  // Set 0 makes the calls below act at once, as no frame commit follows start-up.
  a.op_set = 0;
  // 1. The device.
  XAUDIO2_DEVICE_DETAILS details{};
  if (a.engine->GetDeviceDetails(0, &details) < 0) core_fatal(kAudioNoDeviceText);
  // 2. Its layout; the mixing rate is the device's, at most 48000.
  UINT32 count = 0;
  a.engine->GetDeviceCount(&count);
  a.channels = details.OutputFormat.Format.nChannels;
  a.device_rate = details.OutputFormat.Format.nSamplesPerSec;
  a.mix_rate = a.device_rate < kMaxMixRate ? a.device_rate : kMaxMixRate;
  a.channel_mask = details.OutputFormat.dwChannelMask;
  // 3. Mastering voice and the three stereo submixes.
  if (a.engine->CreateMasteringVoice(&a.master, XAUDIO2_DEFAULT_CHANNELS, a.mix_rate, 0, 0, nullptr) < 0) {
    core_fatal(kAudioNoDeviceText);
  }
  // The next-to-last number in each submix call's stage argument rises from 0 for main to 3 for
  // reverb, because XAudio2 lets a voice send only to a submix of a higher stage.
  a.engine->CreateSubmixVoice(&a.main, 2, a.mix_rate, 0, 0, nullptr, nullptr);
  a.engine->CreateSubmixVoice(&a.filter, 2, a.mix_rate, 0, 1, nullptr, nullptr);
  // Output and reverb share kOutputRate because XAudio2 requires all destinations in one send list
  // to have the same input rate, and main or filter may send to both.
  a.engine->CreateSubmixVoice(&a.output, 2, kOutputRate, 0, 2, nullptr, nullptr);
  // 4. The output submix towards the device.
  f32 rows[8 * 6];
  output_matrix(a.channel_mask, a.channels, rows);
  a.output->SetOutputMatrix(nullptr, 2, a.channels, rows, 0);
  // 5. The reverb effect in its submix; 6 outputs mapped onto the device
  // when it has more than 2 channels.
  void* effect = nullptr;
  // The XAudio2 reverb takes stereo in and gives either stereo or 5.1 out, hence 6 or 2.
  const u32 reverb_outputs = a.channels > 2 ? 6 : 2;
  if (CoCreateInstance(CLSID_AudioReverb, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &effect) >= 0) {
    a.reverb_effect = static_cast<IUnknown*>(effect);
    XAUDIO2_EFFECT_DESCRIPTOR d{a.reverb_effect, TRUE, reverb_outputs};
    const XAUDIO2_EFFECT_CHAIN chain{1, &d};
    a.engine->CreateSubmixVoice(&a.reverb, 2, kOutputRate, 0, 3, nullptr, &chain);
    if (a.channels > 2) {
      reverb_matrix(a.channel_mask, a.channels, rows);
      a.reverb->SetOutputMatrix(nullptr, 6, a.channels, rows, 0);
    }
  } else {
    // Without the effect object the reverb submix stays silent.
    a.engine->CreateSubmixVoice(&a.reverb, 2, kOutputRate, 0, 3, nullptr, nullptr);
    // With no effect in its chain the submix would pass the dry sound on unchanged, doubling it
    // whenever the reverb route is on.
    a.reverb->SetVolume(0.0f, 0);
  }
  // 6. Sources send to the main submix; the effects start from their
  // defaults, and the routing they want is applied.
  g_source_send = {0, a.main};
  audio_reverb_defaults(&a.effects.reverb);
  a.effects.dirty |= kDirtyReverb;
  audio_set_output_filter(OutputFilterSettings{0, 1, 24000.0f, 1.0f});
  // Forced because the stored and the wanted routing are both 0 here; without it no sends would be
  // set and main would keep its default send, straight to the mastering voice.
  audio_effects_apply(true);
}

const XAUDIO2_VOICE_SENDS* audio_source_sends() { return &g_source_sends; }

// ---- Effects -----------------------------------------------------------------------------------

void audio_reverb_defaults(ReverbSettings* out) {
  *out = ReverbSettings{0, 1.0f, 1.0f, {5, 5, 5, 6, 6, 27, 27, 8, 8, 8, 4, 8, 4},
                        {5000.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 100.0f, 100.0f}};
}

void audio_set_reverb(const ReverbSettings& settings) {
  g_audio.effects.reverb = settings;
  g_audio.effects.dirty |= kDirtyReverb;
}

void audio_set_output_filter(const OutputFilterSettings& s) {
  AudioEffects& e = g_audio.effects;
  e.dirty |= kDirtyFilter;
  // Entry 0 is filler so that kind can index the table directly; kind 0 never gets this far.
  static const XAUDIO2_FILTER_TYPE kTypes[5] = {LowPassFilter, LowPassFilter, HighPassFilter, BandPassFilter,
                                                NotchFilter};
  if (s.on != 0 && s.kind != 0 && s.kind <= 4) {
    const f32 rate = static_cast<f32>(g_audio.mix_rate);
    // The highest cutoff the filter takes is a sixth of the rate.
    const f32 f = s.cutoff_hz * 6.0f >= rate ? 1.0f : 2.0f * std::sin(3.14159265f * s.cutoff_hz / rate);
    e.filter = XAUDIO2_FILTER_PARAMETERS{kTypes[s.kind], f, 1.0f / s.q};
    e.filter_active = 1;
  } else {
    e.filter_active = 0;
  }
}

// Works out the wanted route bits from the dirty settings, starting from the current ones so that
// an unchanged effect keeps its bit. Sends are rebuilt only when the bits differ or force is set.
void audio_effects_apply(bool force) {
  AudioBackend& a = g_audio;
  AudioEffects& e = a.effects;
  const u32 set = a.op_set;
  u8 wanted = e.routing;
  if ((e.dirty & kDirtyReverb) != 0) {
    if (e.reverb.on == 0) {
      // Undoes the dry gain an earlier reverb may have left on the output submix.
      a.output->SetVolume(1.0f, set);
      wanted &= static_cast<u8>(~kRouteReverb);
    } else {
      if (a.reverb_effect != nullptr) {
        const XAUDIO2FX_REVERB_PARAMETERS p = reverb_parameters(e.reverb);
        a.reverb->SetEffectParameters(0, &p, sizeof(p), 0);
      }
      a.output->SetVolume(e.reverb.dry_gain, set);
      // Without the effect object the volume stays at the 0 set in audio_device_init.
      if (a.reverb_effect != nullptr) a.reverb->SetVolume(e.reverb.wet_gain, set);
      wanted |= kRouteReverb;
    }
  }
  if ((e.dirty & kDirtyFilter) != 0) {
    wanted = static_cast<u8>((wanted & ~kRouteFilter) | (e.filter_active != 0 ? kRouteFilter : 0));
  }
  if (force || wanted != e.routing) {
    apply_routing(wanted, set);
  } else if ((e.routing & kRouteFilter) != 0) {
    // Same route, so only the parameters are sent, on each pass while the filter is on, dirty or
    // not.
    a.main->SetOutputFilterParameters(e.filter_target, &e.filter, set);
  }
  e.dirty = 0;
}

// ---- Frame ----------------------------------------------------------------------------------

u32 audio_op_set() { return g_audio.op_set; }

void audio_update() {
  plat::calllog_record("audio_update");
  AudioBackend& a = g_audio;
  if (a.engine == nullptr) return;
  // 1. The frame's operation set: never 0.
  a.op_counter = a.op_counter == 0xFFFFFFFFu ? 1u : a.op_counter + 1u;
  a.op_set = a.op_counter;
  // 2. Streamed voices, then the cache's frame.
  for (StreamVoice* v = a.streamed.next; v != &a.streamed;) {
    // Read before the refill, so the walk can go on even if the refill moves v to another list.
    StreamVoice* next = v->next;
    audio_voice_refill(v);
    v = next;
  }
  audio_cache_step_files(&a.cache);
  audio_cache_issue_reads(&a.cache);
  audio_cache_end_frame(&a.cache);
  // 3. The cue passes.
  const f32 dt = g_frame.frame_time;
  cue_compact_voice_slots();
  cue_age_and_assign(dt);
  cue_steer_voices(dt);
  // 4. Effects and the one commit.
  audio_effects_apply(false);
  // Must come after the last call that uses this set, since XAudio2 holds calls made with a
  // non-zero set until that set is committed.
  a.engine->CommitChanges(a.op_set);
  // A later call still carrying the old number would stay pending, as the next frame commits a
  // different set.
  a.op_set = 0;
}

void audio_backend_shutdown() {
  plat::calllog_record("audio_backend_shutdown");
  AudioBackend& a = g_audio;
  // Null voices mean the back end was never started or is already down, so a second call does
  // nothing.
  if (a.voices == nullptr) return;
  // Source voices go first because XAudio2 cannot destroy a voice that another voice still sends
  // to.
  release_list(&a.streamed);
  release_list(&a.memory);
  if (a.engine != nullptr) {
    a.op_set = 0;
    audio_effects_apply(false);
    // Argument 0 commits every pending operation set, whatever its number.
    a.engine->CommitChanges(0);
    // Senders before their destinations.
    for (IXAudio2Voice* v : {static_cast<IXAudio2Voice*>(a.main), static_cast<IXAudio2Voice*>(a.filter),
                             static_cast<IXAudio2Voice*>(a.output), static_cast<IXAudio2Voice*>(a.reverb),
                             static_cast<IXAudio2Voice*>(a.master)}) {
      if (v != nullptr) v->DestroyVoice();
    }
    a.main = a.filter = a.output = a.reverb = nullptr;
    a.master = nullptr;
    // Gives up the reference kept from CoCreateInstance, once the submix using the effect is gone.
    if (a.reverb_effect != nullptr) a.reverb_effect->Release();
    a.reverb_effect = nullptr;
    a.engine->Release();
    a.engine = nullptr;
  }
  // Comes after the engine and the effect are released, as both are COM objects.
  if (a.com_initialised != 0) CoUninitialize();
  a.com_initialised = 0;
  // Reads still in flight land before the cache's memory is given up.
  while (audio_cache_shutdown_step(&a.cache) != 0) Sleep(1);
  audio_cache_clear(&a.cache);
  // The voices' memory belongs to the arena, so the heads are linked back to themselves and hold
  // no pointers into it.
  list_init(&a.streamed);
  list_init(&a.memory);
  list_init(&a.free);
  a.voices = nullptr;
  a.slices = nullptr;
  a.free_slices = nullptr;
}
