#pragma once
// XAudio2 stand-in harness: the device, the pump, injected faults, what
// tests observe (voices, the graph, the operation and commit log), the
// capture of the mastering output and the helpers that analyse it. Tests
// only.
//
// ZORVANE_AUDIO=none|2@48000|6@44100|8@96000 chooses the device (default
// 2@48000); ZORVANE_AUDIO_WAV=file writes the mastering output as a 16-bit
// WAV file while the engine lives. audio_reset() re-reads them.
#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/xaudio2.h"

namespace plat::harness {

// ---- Device and pump ----------------------------------------------------------------

struct AudioDevice {
  bool present = true;
  uint32_t channels = 2;
  uint32_t rate = 48000;
  uint32_t mask = SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
};
// The device of a "C@R" setting (2@48000, 6@44100, 8@96000; the mask of
// the usual layout for 1, 2, 4, 6 or 8 channels), or absent for "none".
// False for anything else.
bool audio_parse_device(const char* text, AudioDevice* out);

enum class AudioPump : uint8_t {
  Manual,  // only audio_render mixes
  Clock,   // every call mixes the whole 10 ms quanta that the clock has passed
};

// The world back to the defaults of a test: the ZORVANE_AUDIO device, the
// manual pump, no faults, capture on and empty, counters and logs cleared.
// Engines still alive are forgotten (their leaks are reported).
void audio_reset();
void audio_set_device(const AudioDevice& device);
void audio_set_pump(AudioPump pump);
// Manual pump: mixes whole quanta of the newest live engine until at least
// `frames` frames of the mastering rate have been mixed; returns the frames
// mixed (0 without an engine or mastering voice).
uint32_t audio_render(uint32_t frames);
// Frames of one 10 ms quantum at the mastering rate (0 without one).
uint32_t audio_quantum_frames();
// Quanta mixed by the newest engine.
uint64_t audio_quanta_mixed();
// The output buffer: how many processing passes the engine mixes ahead of
// what is heard (the WAV output is written as heard).
uint32_t audio_output_latency_quanta();

// ---- Faults -------------------------------------------------------------------------

// The next `count` calls fail with `hr` (XAUDIO2_E_INVALID_CALL when 0).
void audio_fail_create_source(int count, HRESULT hr = 0);
void audio_fail_submit(int count, HRESULT hr = 0);
// The next source voice made (or the one with the id) stops consuming:
// nothing it holds is played and its state stays as it is.
void audio_stall_next_source();
void audio_stall_voice(uint32_t id);

// ---- Observation --------------------------------------------------------------------

enum class AudioVoiceKind : uint8_t { Source, Submix, Mastering };

struct AudioSendInfo {
  uint32_t target;  // voice id
  uint32_t flags;
  std::vector<float> matrix;  // applied; destination channels × source channels
  XAUDIO2_FILTER_PARAMETERS filter;  // applied
};

struct AudioVoiceInfo {
  uint32_t id;  // 1, 2, ... in creation order over the process
  AudioVoiceKind kind;
  uint32_t input_channels;
  uint32_t output_channels;  // after the effect chain
  uint32_t rate;             // input rate (a source voice: its format's rate)
  uint32_t stage;            // submix processing stage
  WORD format_tag;           // source voices
  bool started;
  bool stalled;
  uint32_t buffers_queued;
  uint64_t samples_played;
  float volume;  // applied
  float ratio;   // applied
  bool has_effect;
  uint32_t effect_outputs;
  XAUDIO2FX_REVERB_PARAMETERS reverb;  // applied, when has_effect
  std::vector<AudioSendInfo> sends;
};
// The live voices of the newest engine, in creation order.
std::vector<AudioVoiceInfo> audio_voices();
// One voice by id (id 0 when it is not alive).
AudioVoiceInfo audio_voice(uint32_t id);
// The id of a voice (0 for null or a voice of no live engine).
uint32_t audio_voice_id(IXAudio2Voice* voice);

struct AudioCounters {
  uint32_t engines_created;
  uint32_t engines_alive;
  uint32_t source_voices_made;
  uint32_t voices_alive;
  uint32_t voices_destroyed;
  uint32_t buffers_submitted;
  uint32_t buffers_finished;
  uint32_t commits;
  uint32_t undecodable_packets;  // tag-0x0161 packets without our codec's mark
  // Source voices whose send took a matrix of SetOutputMatrix (each voice
  // once, at the first matrix applied), and of them those whose left
  // output row outweighs the right one and the other way round.
  uint32_t positioned_voices;
  uint32_t positioned_left;
  uint32_t positioned_right;
};
AudioCounters audio_counters();

// The call log: every call that carries an operation set, every commit,
// and when each change was applied. It keeps the last kCallLogCapacity
// records (platform/common/record_ring.h), oldest first, and counts the
// older ones it dropped since the last clear.
enum class AudioCall : uint8_t {
  Start,
  Stop,
  SetVolume,
  SetFrequencyRatio,
  SetOutputMatrix,
  SetOutputFilterParameters,
  SetEffectParameters,
  CommitChanges,
  SubmitSourceBuffer,
  CreateSourceVoice,
  DestroyVoice,
  Applied,  // a change took effect; `value` holds the call it came from
};
struct AudioRecord {
  AudioCall call;
  uint32_t voice;  // id; 0 for the engine
  uint32_t set;    // operation set (CommitChanges: the set committed)
  float value;     // volume, ratio, filter frequency; Applied: the AudioCall
  uint64_t pass;   // quanta mixed when the call was made or applied
};
void audio_log_enable(bool on);
std::vector<AudioRecord> audio_log();
uint64_t audio_log_dropped();
void audio_log_clear();
const char* audio_call_name(AudioCall call);

// Mastering samples (each channel of each frame) that lay beyond full scale
// when the output played them, since the reset: the samples the WAV output
// saturates, counted whether or not a WAV is written (what was still in the
// output buffer when the engine went is not). The exit summary's "N clipped".
uint64_t audio_clipped_samples();
// Frames the last ZORVANE_AUDIO_WAV file closed holds: 0 when a write to it
// or its close failed.
uint64_t audio_wav_frames_written();

// ---- Capture ------------------------------------------------------------------------

// The mastering output: interleaved float frames.
struct AudioCapture {
  uint32_t channels = 0;
  uint32_t rate = 0;
  std::vector<float> samples;
  uint64_t frames() const { return channels != 0 ? samples.size() / channels : 0; }
  float at(uint64_t frame, uint32_t channel) const { return samples[frame * channels + channel]; }
};
void audio_capture_enable(bool on);
const AudioCapture& audio_capture();
void audio_capture_clear();

// RMS of one channel over [first, first + frames).
double capture_rms(const AudioCapture& c, uint32_t channel, uint64_t first, uint64_t frames);
// Amplitude of the sinusoid at hz in one channel over the window (Goertzel;
// a full-scale sine gives 1.0).
double capture_goertzel(const AudioCapture& c, uint32_t channel, uint64_t first, uint64_t frames, double hz);
// How far (dB, negative when weaker) the tone at hz lies below the reference
// amplitude: the filter's attenuation.
double capture_attenuation_db(const AudioCapture& c, uint32_t channel, uint64_t first, uint64_t frames, double hz,
                              double reference_amplitude);
// Sum of squares over every channel of the window: the reverb's tail.
double capture_tail_energy(const AudioCapture& c, uint64_t first, uint64_t frames);
// The lag of b against a (|lag| <= max_lag) at which their correlation
// peaks, and the peak's normalised value in *peak when given.
int64_t capture_cross_correlation(const std::vector<float>& a, const std::vector<float>& b, int64_t max_lag,
                                  double* peak = nullptr);
// One channel of the window as its own signal.
std::vector<float> capture_channel(const AudioCapture& c, uint32_t channel, uint64_t first, uint64_t frames);

// Index-coded PCM: 16-bit stereo in which every frame holds its own index,
// channel 0 the low 16 bits and channel 1 0x4000 | the high bits (so
// silence is never an index). The index of a captured frame, or -1 when it
// holds none (silence, a mix, a gain other than 1).
int64_t capture_index(const AudioCapture& c, uint64_t frame);
// A run of frames read as indexes: the first index, the frames that hold
// none, and every place where an index does not follow its predecessor.
struct IndexJump {
  uint64_t frame;  // capture frame of the jump
  int64_t from;    // index before (-1 none)
  int64_t to;      // index at the frame (-1 none)
};
struct IndexRun {
  int64_t first = -1;
  uint64_t missing = 0;
  std::vector<IndexJump> jumps;
};
IndexRun capture_index_run(const AudioCapture& c, uint64_t first, uint64_t frames);

}  // namespace plat::harness
