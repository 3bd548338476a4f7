#pragma once
// Inside the XAudio2 stand-in: the world (device, pump, faults, capture,
// logs), the engine, the voices behind the three interfaces and the DSP
// pieces the mixer runs.
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio/harness.h"
#include "platform/audio/xaudio2.h"
#include "platform/common/record_ring.h"

namespace plat::xa {

using harness::AudioCall;
using harness::AudioVoiceKind;

constexpr uint32_t kMaxChannels = 8;
constexpr uint32_t kQuantaPerSecond = 100;  // 10 ms processing passes
// The device's output buffer, in processing passes. The engine mixes this
// far ahead of the speakers, as a real device does: a voice's SamplesPlayed
// counts what was mixed, and a sample is heard 20 ms after it was mixed.
// The WAV output is written as heard (it starts with this much silence and
// ends without what was still in the buffer when the engine went). The
// passes run on the clock's 10 ms grid, so what a voice has played is
// exact at any frame that starts on the grid.
constexpr uint32_t kOutputLatencyQuanta = 2;
constexpr uint32_t kMinRate = 1000;
constexpr uint32_t kMaxRate = 200000;

struct Engine;
struct Voice;

// ---- DSP pieces -------------------------------------------------------------------------

// The state-variable filter of one send, per channel.
struct FilterState {
  float low[kMaxChannels];
  float band[kMaxChannels];
};
// Filters frames (interleaved, `channels` wide) in place.
void filter_run(const XAUDIO2_FILTER_PARAMETERS& p, FilterState* s, float* frames, uint32_t count,
                uint32_t channels);

// The reverb effect: a small feedback-delay network.
struct ReverbState {
  uint32_t rate = 0;
  uint32_t in_channels = 0;
  uint32_t out_channels = 0;
  std::vector<float> predelay;
  uint32_t predelay_pos = 0;
  uint32_t predelay_len = 1;
  uint32_t early_len = 1;
  std::vector<float> lines[4];
  uint32_t line_len[4] = {};
  uint32_t line_pos[4] = {};
  float line_gain[4] = {};
  float damp_state[4] = {};
  float damp = 0.0f;
  float wet = 1.0f;
  float dry = 0.0f;
  float reverb_gain = 1.0f;
  float early_gain = 1.0f;
};
void reverb_configure(ReverbState* r, const XAUDIO2FX_REVERB_PARAMETERS& p, uint32_t rate, uint32_t in_channels,
                      uint32_t out_channels);
// in: `count` frames of in_channels; out: count frames of out_channels.
void reverb_run(ReverbState* r, const float* in, float* out, uint32_t count);
// The documented range of every field; false names the first field outside
// it in *field.
bool reverb_parameters_valid(const XAUDIO2FX_REVERB_PARAMETERS& p, const char** field);

// The effect object made by CoCreateInstance(CLSID_AudioReverb).
class ReverbEffect final : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  ULONG refs = 1;
};

// Our packet codec under tag 0x0161: "ZWP1", u16 frame count, µ-law bytes.
constexpr uint8_t kPacketMark[4] = {'Z', 'W', 'P', '1'};
constexpr uint32_t kPacketHeader = 6;
float mulaw_decode(uint8_t byte);

// ---- Voices ----------------------------------------------------------------------------

struct Send {
  Voice* target = nullptr;
  uint32_t flags = 0;
  float matrix[kMaxChannels * kMaxChannels] = {};  // destination channel × source channels
  XAUDIO2_FILTER_PARAMETERS filter = {LowPassFilter, 1.0f, 1.0f};
  FilterState state = {};
};

struct QueuedBuffer {
  XAUDIO2_BUFFER desc;
  const UINT32* table;  // tag 0x0161
  uint32_t packets;
  uint32_t frames;     // whole buffer
  uint32_t play_end;   // end of the play region
  uint32_t loop_begin;
  uint32_t loop_end;
  uint32_t loops_left;  // XAUDIO2_LOOP_INFINITE: endless
};

// A source voice's queue: at most XAUDIO2_MAX_QUEUED_BUFFERS (submitting
// more is refused), held in the voice, so submitting takes no heap call.
struct BufferRing {
  QueuedBuffer items[XAUDIO2_MAX_QUEUED_BUFFERS];
  uint32_t head = 0;
  uint32_t count = 0;
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  QueuedBuffer& operator[](size_t i) { return items[(head + i) % XAUDIO2_MAX_QUEUED_BUFFERS]; }
  const QueuedBuffer& operator[](size_t i) const { return items[(head + i) % XAUDIO2_MAX_QUEUED_BUFFERS]; }
  QueuedBuffer& front() { return (*this)[0]; }
  const QueuedBuffer& front() const { return (*this)[0]; }
  // The caller checks the room (source_submit refuses a full queue).
  void push_back(const QueuedBuffer& b) {
    (*this)[count] = b;
    ++count;
  }
  void pop_front() {
    head = (head + 1) % XAUDIO2_MAX_QUEUED_BUFFERS;
    --count;
  }
  void clear() {
    head = 0;
    count = 0;
  }
};

// Linear interpolation from one submix rate to its destination's.
struct RateConverter {
  float last[kMaxChannels] = {};
};

struct Voice {
  virtual ~Voice() = default;
  virtual IXAudio2Voice* face() = 0;

  Engine* engine = nullptr;
  uint32_t id = 0;
  AudioVoiceKind kind = AudioVoiceKind::Source;
  bool alive = true;
  uint32_t in_channels = 0;
  uint32_t out_channels = 0;
  uint32_t rate = 0;  // input rate
  uint32_t stage = 0;
  float volume = 1.0f;  // applied
  std::vector<Send> sends;
  bool default_send = false;  // no send list given: one send to the mastering voice, made on use

  // Effect chain (submixes): at most the one reverb.
  ReverbEffect* effect = nullptr;
  uint32_t effect_outputs = 0;
  XAUDIO2FX_REVERB_PARAMETERS reverb = {};
  ReverbState reverb_state;

  // Submixes and the mastering voice: this pass's input.
  std::vector<float> input;
  RateConverter converter;

  // Source voices.
  WAVEFORMATEX format = {};
  float max_ratio = 1.0f;
  float ratio = 1.0f;  // applied
  bool started = false;
  bool stalled = false;
  BufferRing queue;
  uint32_t frame = 0;     // position in the front buffer
  uint64_t fraction = 0;  // 32-bit fraction of the next frame
  uint64_t samples_played = 0;
  uint32_t packet_cursor = 0;  // packet of the front buffer last decoded
  uint32_t packet_seen = 0xFFFFFFFFu;  // packet last counted as undecodable
  bool positioned = false;  // a matrix of SetOutputMatrix was applied to its send
};

// ---- Engine -----------------------------------------------------------------------------

struct Op {
  uint32_t set;
  bool committed;
  Voice* voice;
  AudioCall call;
  float value;
  Voice* destination;
  uint32_t source_channels;
  uint32_t destination_channels;
  float matrix[kMaxChannels * kMaxChannels];
  XAUDIO2_FILTER_PARAMETERS filter;
  XAUDIO2FX_REVERB_PARAMETERS reverb;
};

struct Engine final : IXAudio2 {
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT GetDeviceCount(UINT32* count) override;
  HRESULT GetDeviceDetails(UINT32 index, XAUDIO2_DEVICE_DETAILS* details) override;
  HRESULT Initialize(UINT32 flags, UINT32 processor) override;
  HRESULT CreateSourceVoice(IXAudio2SourceVoice** voice, const WAVEFORMATEX* format, UINT32 flags,
                            float max_frequency_ratio, IXAudio2VoiceCallback* callback, const XAUDIO2_VOICE_SENDS* sends,
                            const XAUDIO2_EFFECT_CHAIN* effects) override;
  HRESULT CreateSubmixVoice(IXAudio2SubmixVoice** voice, UINT32 channels, UINT32 rate, UINT32 flags,
                            UINT32 processing_stage, const XAUDIO2_VOICE_SENDS* sends,
                            const XAUDIO2_EFFECT_CHAIN* effects) override;
  HRESULT CreateMasteringVoice(IXAudio2MasteringVoice** voice, UINT32 channels, UINT32 rate, UINT32 flags,
                               UINT32 device, const XAUDIO2_EFFECT_CHAIN* effects) override;
  HRESULT CommitChanges(UINT32 operation_set) override;

  // Mixes the quanta the clock has passed (clock pump only).
  void pump();
  // One 10 ms processing pass.
  void mix_pass();

  ULONG refs = 1;
  bool initialized = false;
  uint64_t start_ns = 0;
  uint64_t quanta = 0;
  std::vector<Voice*> voices;     // alive, creation order
  std::vector<Voice*> graveyard;  // destroyed, kept so later use is caught
  // Source voice objects ready for reuse: made when the engine is, and
  // joined by the oldest of the graveyard, so a cue starting a voice in a
  // frame takes no heap call (more are made only beyond them all).
  std::vector<Voice*> spare_sources;
  std::vector<Send> send_scratch;  // the next send list while it is built
  Voice* master = nullptr;
  // Changes waiting for their pass, in the order made; a vector keeps its
  // room, so a frame's changes take no heap call once it has grown.
  std::vector<Op> ops;
  std::vector<float> scratch_a;
  std::vector<float> scratch_b;
  std::vector<float> scratch_c;
  std::vector<Voice*> order;  // submixes by stage, remade when voices change
  bool order_dirty = true;
};

// ---- World ------------------------------------------------------------------------------

struct Fault {
  int count = 0;
  HRESULT hr = 0;
};

struct World {
  bool loaded = false;
  harness::AudioDevice device;
  harness::AudioPump pump = harness::AudioPump::Clock;
  Fault fail_source;
  Fault fail_submit;
  bool stall_next = false;
  std::vector<uint32_t> stall_ids;
  bool capture_on = false;
  harness::AudioCapture capture;
  harness::AudioCounters counters = {};
  int log_on = -1;  // -1: ZORVANE_TRACE decides on first use
  RecordRing<harness::AudioRecord> log;  // the last calls while the log is on
  std::vector<Engine*> engines;  // alive
  uint32_t next_voice_id = 1;
  bool summary_registered = false;
  // What the exit summary reports.
  uint64_t frames_mixed = 0;
  uint32_t mix_rate = 0;
  float peak = 0.0f;
  uint64_t clipped = 0;  // samples played beyond full scale
  uint32_t voices_made = 0;
  // ZORVANE_AUDIO_WAV.
  std::string wav_path;
  std::FILE* wav = nullptr;
  std::vector<float> wav_delay;  // the output buffer: mixed, not yet heard
  uint32_t wav_delay_at = 0;     // oldest quantum in the buffer
  uint32_t wav_channels = 0;
  uint32_t wav_rate = 0;
  uint64_t wav_frames = 0;
  int wav_error = 0;                // errno of the file's first failed write or close
  uint64_t wav_written_frames = 0;  // of the last file closed; 0 when it failed
};

World& world();
void log_call(AudioCall call, uint32_t voice, uint32_t set, float value, uint64_t pass);
bool fault_take(Fault* f, HRESULT* hr);
// The world's pump and the frame count of one quantum at a rate.
inline uint32_t quantum_frames(uint32_t rate) { return rate / kQuantaPerSecond; }

// Enters the engine and reverb classes into the kernel's class table.
void provide_classes();

// Makes the source, submix and mastering voice objects.
Voice* make_source_voice();
Voice* make_submix_voice();
Voice* make_mastering_voice();
Voice* voice_of(IXAudio2Voice* face);

// Flush-to-zero for one pass: a decaying reverb tail must not fall into
// denormal arithmetic.
class DenormalGuard {
 public:
  DenormalGuard();
  ~DenormalGuard();
  DenormalGuard(const DenormalGuard&) = delete;
  DenormalGuard& operator=(const DenormalGuard&) = delete;

 private:
  unsigned int saved_ = 0;
};

// Mixing of one voice (mixer.cpp).
void mix_source(Engine* e, Voice* v);
void mix_submix(Engine* e, Voice* v);
void mix_master(Engine* e, Voice* v);
// Total frames of a buffer (whole), 0 when its table is empty.
uint32_t buffer_frames(const Voice* v, const XAUDIO2_BUFFER& b, const XAUDIO2_BUFFER_WMA* wma);

// WAV output (wav.cpp).
void wav_open(World& w, uint32_t channels, uint32_t rate);
void wav_write(World& w, const float* frames, uint32_t count);
void wav_close(World& w);

}  // namespace plat::xa
