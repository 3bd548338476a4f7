#pragma once
// The songs' analysis files, used in place: a volume envelope (`VOLM`),
// spectra of up to three stems (`SPEC`) and a melody line (`MLDY`). Each
// starts with its magic as a 32-bit word; a file written in the other byte
// order has its header words swapped once, in place, and then reads like
// any other (its magic now reads right, so a second load swaps nothing).
//
// Before anything is swapped a file is checked whole against the bytes its
// resource holds: its counts must give its size (the resource may run on
// with the archive's zero padding up to the next piece, nothing else), its
// header values must lie in their ranges (below), and an unknown magic
// fails too. A failing file is treated as absent and left untouched.
#include "engine/core/types.h"

constexpr u32 kVolumeMagic = 0x564F4C4Du;    // "VOLM"
constexpr u32 kSpectrumMagic = 0x53504543u;  // "SPEC"
constexpr u32 kMelodyMagic = 0x4D4C4459u;    // "MLDY"

// Header bytes before the samples, values and notes.
constexpr u32 kVolumeHeaderBytes = 25;
constexpr u32 kSpectrumHeaderBytes = 15;
constexpr u32 kMelodyHeaderBytes = 8;

// The ranges a file's values must lie in. A level is the decibels of a
// sample's power against full scale (at most 0 dB): 20 dB above and 200
// below hold any envelope, and a reference amplitude up to the 16-bit full
// scale any unit a sample is counted in. A spectrum's bands fill the
// readers' arrays, of at most 32. A melody's notes are semitones above its
// key within two octaves: the hit sound's 36 variations hold the key's
// turn ((key + 9) mod 12, up to 11) plus the note.
constexpr f32 kVolumeLowestDb = -200.0f;
constexpr f32 kVolumeHighestDb = 20.0f;
constexpr f32 kVolumeLargestReference = 32768.0f;
constexpr u32 kSpectrumMostBands = 32;
constexpr u32 kMelodyHighestNote = 24;

// Folder of the music resources.
extern const char* const kMusicFolder;

// Files are plain bytes in native order (after the swap). Offsets: VOLM
// u32 magic, u16 n, 2 bytes, f32 seconds per sample, f32 minimum dB, f32
// maximum dB, f32 reference amplitude, 1 byte, u8 samples[n]. SPEC u32
// magic, f32 start time, u32 frames F, 1 byte, u8 frames per second, u8
// bands B, u8 values[F × B] frame by frame. MLDY u32 magic, u16 n, 1 byte,
// u8 key offset, u8 notes[n].

// ---- Checks and swaps ------------------------------------------------------------------

// True when the file holds together in either byte order (each size
// below followed by zero bytes only): VOLM 25 + n bytes with n ≥ 1, a positive finite seconds per sample, levels
// from kVolumeLowestDb to kVolumeHighestDb with the minimum below the
// maximum and a reference amplitude above 0 and at most
// kVolumeLargestReference; SPEC 15 + F × B bytes with F ≥ 1 and
// 1 ≤ B ≤ kSpectrumMostBands, at least one frame per second and a finite
// start time; MLDY 8 + n bytes with n ≥ 1, a key offset below 12
// and every note at most kMelodyHighestNote.
bool audio_volume_check(const u8* file, u32 bytes);
bool audio_spectrum_check(const u8* file, u32 bytes);
bool audio_melody_check(const u8* file, u32 bytes);
// What is wrong with a file, in a few words; null when its check passes.
const char* audio_volume_fault(const u8* file, u32 bytes);
const char* audio_spectrum_fault(const u8* file, u32 bytes);
const char* audio_melody_fault(const u8* file, u32 bytes);

// Swap the magic, the count and the four floats / the magic, the start
// time and the frame count / the magic and the count.
void audio_volume_swap(u8* file);
void audio_spectrum_swap(u8* file);
void audio_melody_swap(u8* file);

// Check, then swap when the magic does not read in native order; false
// (the file untouched) when the check fails.
bool audio_volume_open(u8* file, u32 bytes);
bool audio_spectrum_open(u8* file, u32 bytes);
bool audio_melody_open(u8* file, u32 bytes);

// ---- Resources --------------------------------------------------------------------------

// A music resource ("sounds/Zorvane/Streaming/Music/" + name + suffix) of
// the linked archive, marked in use: its data and bytes, or null when it
// is absent or not in memory.
u8* audio_music_resource(const char* name, const char* suffix, u32* bytes);
// Counts and names the refusal of a music resource (name + suffix).
void audio_analysis_refuse(const char* name, const char* suffix, const char* reason);
// A stem's spectrum file (name + ".zq_spectrum"), opened; null when absent
// or failing its check (a failing one is counted as refused).
const u8* audio_spectrum_resource(const char* stem_name);
// The melody of a song index 0-9 ("Song%02d/S%02d" with index + 1 twice +
// "_melody.zq_melody"), opened; null when absent or failing its check (counted
// as refused).
const u8* audio_load_melody(u32 song_index);

// ---- Volume envelope ---------------------------------------------------------------------

u32 audio_volume_count(const u8* file);
f32 audio_volume_seconds_per_sample(const u8* file);
// Level of sample i in dB: minimum + (maximum − minimum) × b / 255.
f32 audio_volume_level(const u8* file, u32 i);
// Level at song time t: the first sample for t ≤ 0, the last from the
// last sample on, else interpolated.
f32 play_volume_sample(const u8* file, f32 t);
// The envelope's scale, fixed when the song loads: 10^(−12/20) over the
// file's reference amplitude.
f32 play_volume_scale(const u8* file);
// The envelope gain at song time t: max(10^(v/20) × scale, 10^(−17/20)) ×
// 10^(6/20), v the level at t.
f32 play_volume_gain(const u8* file, f32 scale, f32 t);

// ---- Spectrum ----------------------------------------------------------------------------

f32 audio_spectrum_start(const u8* file);
u32 audio_spectrum_frames(const u8* file);
u32 audio_spectrum_bands(const u8* file);
u32 audio_spectrum_rate(const u8* file);  // frames per second
// Every band of a frame (the last for one beyond it) / 255; returns B.
u32 audio_spectrum_frame(const u8* file, f32* out, u32 frame);
// Every band at time t, interpolated between frames; frame 0 whole at or
// before the start time, frame F − 1 whole from F − 1 frames after it.
void play_spectrum_sample(f32* out, const u8* file, f32 t);
// One band at time t, interpolated; the last frame's value at or past the
// end. 0 for a band the file does not hold.
f32 audio_spectrum_band(const u8* file, u32 band, f32 t);

// ---- Melody ------------------------------------------------------------------------------

u32 audio_melody_count(const u8* file);
// Entry min(i, n − 1).
u8 audio_melody_note(const u8* file, u32 i);
// (note + key offset) mod 12 of entry min(i, n − 1).
u32 audio_melody_pitch_class(const u8* file, u32 i);
