#pragma once
// Audio: the XAudio2 engine and its fixed chain of submixes (main, filter,
// output, reverb), the 48 playing-sound contexts that feed source voices
// from memory or from the streaming-file cache, the reverb and output
// filter, the once-per-frame commit and the shut-down.
//
// Everything runs on the main thread. Voice changes made during the
// frame's audio step carry the frame's operation set and take effect
// together at its one commit; outside the step the set is 0 (at once).
#include "engine/core/types.h"

// ---- Start-up, frame and teardown ---------------------------------------------------

// Systems layer of start-up: the sound table, the back end (voices, packet
// slices, stream cache, COM, engine and device chain), then the cue pools,
// the cue-binding table, the cue generator's seeds and the sound groups.
void audio_init();
// The lists, 48 voices, 12 packet-table slices and the stream cache; COM
// multithreaded; the engine and the device chain. Without an engine or a
// device the process ends with the no-device message (exit code -1).
void audio_backend_init();
// Makes and initialises the engine object; the error when it cannot be.
i32 audio_engine_create();
// The device chain, in its six steps.
void audio_device_init();
// After the game's update and the camera: refills, the cache's frame, the
// cue passes, the effects and one commit.
void audio_update();
// Systems teardown: voices released, a last effects pass and commit, the
// chain, the reverb and the engine gone, COM ended, the cache stepped every
// 1 ms until it holds no open file.
void audio_backend_shutdown();
// After the teardown, for a caller about to give the start-up arena back:
// forgets the sound table, the cue pools and the cue-binding rows that
// audio_init took from it (a later audio_init makes them again).
void audio_release();
// Arena bytes that audio_init takes (alignment included).
u64 audio_startup_arena_bytes();

// ---- Effects --------------------------------------------------------------------------

// The reverb as the song play sets it. Bytes in the order of the reverb's
// parameters: reflections delay, reverb delay, rear delay, position left,
// position right, position matrix left, position matrix right, early
// diffusion, late diffusion, low EQ gain, low EQ cutoff, high EQ gain, high
// EQ cutoff; floats: room filter frequency, room filter main, room filter
// HF, reflections gain, reverb gain, decay time, density, room size.
struct ReverbSettings {
  u8 on;
  f32 wet_gain;  // volume of the reverb submix
  f32 dry_gain;  // volume of the output submix while the reverb is on
  u8 bytes[13];
  f32 floats[8];
};

// Filter kinds: 0 none, 1 low-pass, 2 high-pass, 3 band-pass, 4 band-stop.
struct OutputFilterSettings {
  u8 on;
  u8 kind;
  f32 cutoff_hz;
  f32 q;
};

// The reverb's defaults: off, gains 1.0, the XAudio2 reverb defaults.
void audio_reverb_defaults(ReverbSettings* out);
// The whole record; applied at the next frame step.
void audio_set_reverb(const ReverbSettings& settings);
// Marks the filter changed; an active filter is stored as {type, 2·sin(π·f
// / mixing rate) (1.0 once 6·f reaches the rate), 1 / Q}.
void audio_set_output_filter(const OutputFilterSettings& settings);

// ---- Voices -------------------------------------------------------------------------------

struct StreamVoice;

// Cue flags a voice reads.
constexpr u8 kCueFlagLooping = 0x02;

// The operation set of the calls made now (the frame's number inside the
// frame step, else 0).
u32 audio_op_set();

// A free voice, taken off the free list; null when none is free.
StreamVoice* audio_voice_take();
// Starts the voice for the sound at a time in sound seconds (created
// stopped). False, with the voice back on the free list, when the sound
// cannot play: no record, a header no voice may read, no stream cursor, or
// a source voice that cannot be made.
bool audio_voice_start(u8 flags, u16 sound, StreamVoice* voice, f32 start_time);
// Destroys and re-makes the source voice at the sample; it comes back
// stopped.
void audio_voice_restart_at(StreamVoice* voice, u32 sample);
// Source voice destroyed, buffers retired, cursor closed, voice free.
void audio_voice_release(StreamVoice* voice);
// Start sample + samples played (modulo the sample count when looping,
// else at most the sample count).
u32 audio_voice_sample_position(StreamVoice* voice);
// In memory: a buffer is still queued; streamed: data or buffers remain.
bool audio_voice_alive(StreamVoice* voice);
bool audio_voice_ready(const StreamVoice* voice);
// Start, stop, volume and frequency ratio with the current operation set.
void audio_voice_play(StreamVoice* voice);
void audio_voice_stop(StreamVoice* voice);
void audio_voice_set_volume(StreamVoice* voice, f32 volume);
void audio_voice_set_ratio(StreamVoice* voice, f32 ratio);
// The voice's left and right gains towards the main submix (a mono sound
// feeds both sides by them, a stereo one scales each side by its own), set
// with the current operation set when they differ from the last ones set.
void audio_voice_set_place(StreamVoice* voice, f32 left, f32 right);
