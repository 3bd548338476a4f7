/*
 * Checks, byte-swaps and samples three kinds of music analysis data: volume envelopes, spectra and
 * melodies. A resource is fetched from the archive, judged by its fault function and then opened,
 * which converts its header to native byte order in place. The samplers and accessors do no checks
 * on the file itself: they read native order and rely on what the fault functions established,
 * such as counts of at least one. Refusals are passed on by name with a reason, and the caller
 * gets null.
 */
#include "engine/audio/analysis.h"

#include "engine/audio/refusals.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/assets/adb.h"
#include "engine/assets/stream.h"
#include "engine/assets/wad.h"
#include "engine/core/arena_ref.h"
#include "engine/core/bits.h"

const char* const kMusicFolder = "sounds/Zorvane/Streaming/Music";

namespace {

u16 load16(const u8* p, bool swapped) {
  const u16 v = core_load<u16>(p);
  return swapped ? __builtin_bswap16(v) : v;
}

u32 load32(const u8* p, bool swapped) {
  const u32 v = core_load<u32>(p);
  return swapped ? __builtin_bswap32(v) : v;
}

// The word is swapped as an integer and only then taken as a float, so no float ever holds the
// unswapped bits.
f32 loadf(const u8* p, bool swapped) {
  const u32 w = load32(p, swapped);
  f32 f;
  std::memcpy(&f, &w, 4);
  return f;
}

void swap16(u8* p) {
  const u16 v = __builtin_bswap16(core_load<u16>(p));
  std::memcpy(p, &v, 2);
}

void swap32(u8* p) {
  const u32 v = __builtin_bswap32(core_load<u32>(p));
  std::memcpy(p, &v, 4);
}

// 0 native, 1 swapped, -1 not this magic (or too short to tell).
int order_of(const u8* file, u32 bytes, u32 magic) {
  if (file == nullptr || bytes < 4) return -1;
  const u32 m = core_load<u32>(file);
  if (m == magic) return 0;
  if (__builtin_bswap32(m) == magic) return 1;
  return -1;
}

f32 band_value(const u8* file, u32 frame, u32 band) {
  // Frames are stored one after another, one byte per band. With 8 bands, band 2 of frame 3 is
  // byte 26 behind the header. Callers keep frame and band in range.
  return file[kSpectrumHeaderBytes + frame * audio_spectrum_bands(file) + band];
}

// Whether the file ends where its counts say: a resource runs to the next
// piece of its archive entry, so the bytes past the file are the archive's
// padding, all zero; a count that is too large or too small (or a padding
// byte that is not zero) means the file and its counts disagree.
bool ends_at(const u8* f, u32 bytes, u64 size) {
  if (size > bytes) return false;
  for (u64 i = size; i < bytes; ++i) {
    if (f[i] != 0) return false;
  }
  return true;
}

}  // namespace

// ---- Checks and swaps ------------------------------------------------------------------

const char* audio_volume_fault(const u8* f, u32 bytes) {
  // The magic comes first because it decides the byte order in which the other fields are read;
  // null and data under four bytes already fail there. The header length is checked before any
  // field behind the magic is touched. Sample bytes need no check, as each value from 0 to 255
  // maps to a level.
  const int order = order_of(f, bytes, kVolumeMagic);
  if (order < 0) return "not a volume envelope (unknown magic)";
  if (bytes < kVolumeHeaderBytes) return "shorter than its header";
  const bool sw = order == 1;
  const u32 n = load16(f + 4, sw);
  const f32 step = loadf(f + 8, sw);
  const f32 lo = loadf(f + 12, sw);
  const f32 hi = loadf(f + 16, sw);
  const f32 reference = loadf(f + 20, sw);
  if (n < 1 || !ends_at(f, bytes, u64{kVolumeHeaderBytes} + n)) return "its size does not match its sample count";
  if (!std::isfinite(step) || step <= 0.0f) return "seconds per sample not positive";
  // Written as a negated condition so that a NaN in either level fails it; the reference check
  // below does the same.
  if (!(lo >= kVolumeLowestDb && hi <= kVolumeHighestDb && lo < hi)) return "its levels are out of range";
  if (!(reference > 0.0f && reference <= kVolumeLargestReference)) return "its reference amplitude is out of range";
  return nullptr;
}

const char* audio_spectrum_fault(const u8* f, u32 bytes) {
  const int order = order_of(f, bytes, kSpectrumMagic);
  if (order < 0) return "not a spectrum (unknown magic)";
  if (bytes < kSpectrumHeaderBytes) return "shorter than its header";
  // Taken as 64 bits so that frames * bands can't wrap to a small size that seems to match.
  const u64 frames = load32(f + 8, order == 1);
  const u64 bands = f[14];
  if (frames < 1 || bands < 1 || !ends_at(f, bytes, kSpectrumHeaderBytes + frames * bands)) {
    return "its size does not match its frames and bands";
  }
  // The samplers write one float per band into the caller's buffer, so this limit is what bounds
  // those writes.
  if (bands > kSpectrumMostBands) return "more bands than a reader holds";
  if (f[13] == 0) return "no frames per second";
  if (!std::isfinite(loadf(f + 4, order == 1))) return "its start time is no number";
  return nullptr;
}

const char* audio_melody_fault(const u8* f, u32 bytes) {
  const int order = order_of(f, bytes, kMelodyMagic);
  if (order < 0) return "not a melody (unknown magic)";
  if (bytes < kMelodyHeaderBytes) return "shorter than its header";
  const u32 n = load16(f + 4, order == 1);
  if (n < 1 || !ends_at(f, bytes, u64{kMelodyHeaderBytes} + n)) return "its size does not match its note count";
  // The offset is a single byte, so it reads the same in either byte order.
  if (f[7] >= 12) return "its key offset is not below 12";
  for (u32 i = 0; i < n; ++i) {
    if (f[kMelodyHeaderBytes + i] > kMelodyHighestNote) return "a note lies out of range";
  }
  return nullptr;
}

// Null from a fault function means the file passed; these forms drop the reason.
bool audio_volume_check(const u8* f, u32 bytes) { return audio_volume_fault(f, bytes) == nullptr; }
bool audio_spectrum_check(const u8* f, u32 bytes) { return audio_spectrum_fault(f, bytes) == nullptr; }
bool audio_melody_check(const u8* f, u32 bytes) { return audio_melody_fault(f, bytes) == nullptr; }

// Swaps the magic, the 16-bit count and the four floats at 8 to 20; the samples are single bytes.
// A second call would undo the first, so callers compare the magic beforehand.
void audio_volume_swap(u8* f) {
  swap32(f);
  swap16(f + 4);
  for (u32 at = 8; at < 24; at += 4) swap32(f + at);
}

void audio_spectrum_swap(u8* f) {
  swap32(f);
  swap32(f + 4);
  // The rate and band count behind this field are single bytes and stay as they are.
  swap32(f + 8);
}

void audio_melody_swap(u8* f) {
  swap32(f);
  swap16(f + 4);
}

// The check accepts both byte orders and has to pass before anything is written. Opening a file
// again is harmless: its magic is native by then, so it isn't swapped back.
bool audio_volume_open(u8* f, u32 bytes) {
  if (!audio_volume_check(f, bytes)) return false;
  if (core_load<u32>(f) != kVolumeMagic) audio_volume_swap(f);
  return true;
}

bool audio_spectrum_open(u8* f, u32 bytes) {
  if (!audio_spectrum_check(f, bytes)) return false;
  if (core_load<u32>(f) != kSpectrumMagic) audio_spectrum_swap(f);
  return true;
}

bool audio_melody_open(u8* f, u32 bytes) {
  if (!audio_melody_check(f, bytes)) return false;
  if (core_load<u32>(f) != kMelodyMagic) audio_melody_swap(f);
  return true;
}

// ---- Resources --------------------------------------------------------------------------

u8* audio_music_resource(const char* name, const char* suffix, u32* bytes) {
  *bytes = 0;
  // A negative id means the name isn't known. The byte count was set to 0 beforehand, so it is 0
  // on that return.
  const i32 id = asset_resource_id(kMusicFolder, name, suffix);
  if (id < 0) {
    // Only files the song's tables name are asked for: one that an archive
    // holding music lacks is a damaged or mismatched archive, named like
    // any refusal (an archive built without the songs names nothing).
    char folder[64];
    std::snprintf(folder, sizeof(folder), "/rfr/%s", kMusicFolder);
    if (wad_find_dir(&g_wad, folder) != nullptr) audio_analysis_refuse(name, suffix, "not in the archive");
    return nullptr;
  }
  // A file whose data is not in memory (its streamed group failed or is
  // not read) is refused by name, and nothing reads its place.
  char why[160];
  if (const char* absent = asset_resource_absence(id, why, sizeof(why))) {
    audio_analysis_refuse(name, suffix, absent);
    return nullptr;
  }
  return asset_resource_data(id, bytes);
}

void audio_analysis_refuse(const char* name, const char* suffix, const char* reason) {
  char item[96];
  // A name too long for the buffer is cut off rather than overrunning it.
  std::snprintf(item, sizeof(item), "%s%s", name, suffix);
  audio_refusal_note(AudioRefusalKind::AnalysisFile, item, reason);
}

const u8* audio_spectrum_resource(const char* stem_name) {
  u32 bytes = 0;
  u8* f = audio_music_resource(stem_name, ".zq_spectrum", &bytes);
  if (f == nullptr) return nullptr;
  // Asked separately because audio_spectrum_open answers only yes or no; the reason would be lost.
  if (const char* fault = audio_spectrum_fault(f, bytes)) {
    audio_analysis_refuse(stem_name, ".zq_spectrum", fault);
    return nullptr;
  }
  return audio_spectrum_open(f, bytes) ? f : nullptr;
}

const u8* audio_load_melody(u32 song_index) {
  char name[32];
  // Songs count from 0 here and from 1 in the archive: index 0 gives "Song01/S01" and index 11
  // gives "Song12/S12".
  std::snprintf(name, sizeof(name), "Song%02u/S%02u", song_index + 1, song_index + 1);
  u32 bytes = 0;
  u8* f = audio_music_resource(name, "_melody.zq_melody", &bytes);
  if (f == nullptr) return nullptr;
  if (const char* fault = audio_melody_fault(f, bytes)) {
    audio_analysis_refuse(name, "_melody.zq_melody", fault);
    return nullptr;
  }
  return audio_melody_open(f, bytes) ? f : nullptr;
}

// ---- Volume envelope ---------------------------------------------------------------------

u32 audio_volume_count(const u8* f) { return core_load<u16>(f + 4); }
f32 audio_volume_seconds_per_sample(const u8* f) { return core_load<f32>(f + 8); }

// Maps a byte linearly between the file's lowest and highest level: with -60 and 0, byte 51 is a
// fifth of the way and gives -48. An index past the end holds the last sample.
f32 audio_volume_level(const u8* f, u32 i) {
  const f32 lo = core_load<f32>(f + 12);
  const f32 hi = core_load<f32>(f + 16);
  const u32 n = audio_volume_count(f);
  const u8 b = f[kVolumeHeaderBytes + (i < n ? i : n - 1)];
  // The fraction first: a wide range must not overflow on its way.
  return lo + (hi - lo) * (static_cast<f32>(b) / 255.0f);
}

f32 play_volume_sample(const u8* f, f32 t) {
  const f32 a = t / audio_volume_seconds_per_sample(f);
  if (!(a > 0.0f)) return audio_volume_level(f, 0);
  const u32 n = audio_volume_count(f);
  // Stops at the last sample, so i + 1 below stays in range and the cast gets no value beyond the
  // count.
  if (a >= static_cast<f32>(n - 1)) return audio_volume_level(f, n - 1);
  const u32 i = static_cast<u32>(a);
  const f32 l0 = audio_volume_level(f, i);
  return l0 + (audio_volume_level(f, i + 1) - l0) * (a - static_cast<f32>(i));
}

// The division relies on the check that the reference amplitude is positive.
f32 play_volume_scale(const u8* f) { return 0.25118864f / core_load<f32>(f + 20); }

f32 play_volume_gain(const u8* f, f32 scale, f32 t) {
  const f32 v = play_volume_sample(f, t);
  // 0.11512926 is ln(10) / 20, so this turns decibels into an amplitude factor: -20 gives 0.1
  // before scaling. The floor in the next line keeps the result at about 0.282 or more.
  const f32 g = std::exp(v * 0.11512926f) * scale;
  return (g > 0.14125375f ? g : 0.14125375f) * 1.9952624f;
}

// ---- Spectrum ----------------------------------------------------------------------------

f32 audio_spectrum_start(const u8* f) { return core_load<f32>(f + 4); }
u32 audio_spectrum_frames(const u8* f) { return core_load<u32>(f + 8); }
u32 audio_spectrum_bands(const u8* f) { return f[14]; }
u32 audio_spectrum_rate(const u8* f) { return f[13]; }

// Gives the stored bytes as 0 to 1. A frame past the end becomes the last one, and out needs room
// for as many floats as the returned band count.
u32 audio_spectrum_frame(const u8* f, f32* out, u32 frame) {
  const u32 frames = audio_spectrum_frames(f);
  const u32 bands = audio_spectrum_bands(f);
  if (frame >= frames) frame = frames - 1;
  for (u32 b = 0; b < bands; ++b) out[b] = band_value(f, frame, b) / 255.0f;
  return bands;
}

void play_spectrum_sample(f32* out, const u8* f, f32 t) {
  const u32 frames = audio_spectrum_frames(f);
  const u32 bands = audio_spectrum_bands(f);
  f32 d = t - audio_spectrum_start(f);
  // Times before the start, and NaN, count as the start.
  if (!(d > 0.0f)) d = 0.0f;
  const f32 a = d * static_cast<f32>(audio_spectrum_rate(f));
  // With start 1.0 and 20 frames per second, t = 1.125 gives 2.5, half of frame 2 and half of
  // frame 3. The upper bound keeps frame i + 1 inside the file; a file with one frame never enters
  // here.
  if (a > 0.0f && a < static_cast<f32>(frames - 1)) {
    const u32 i = static_cast<u32>(a);
    const f32 w = a - static_cast<f32>(i);
    for (u32 b = 0; b < bands; ++b) {
      const f32 v0 = band_value(f, i, b);
      out[b] = (v0 + (band_value(f, i + 1, b) - v0) * w) / 255.0f;
    }
    return;
  }
  audio_spectrum_frame(f, out, a > 0.0f ? frames - 1 : 0);
}

f32 audio_spectrum_band(const u8* f, u32 band, f32 t) {
  const u32 frames = audio_spectrum_frames(f);
  if (band >= audio_spectrum_bands(f)) return 0.0f;
  f32 a = (t - audio_spectrum_start(f)) * static_cast<f32>(audio_spectrum_rate(f));
  if (!(a > 0.0f)) a = 0.0f;
  // Limited before the cast, since converting a float too large for the integer type is undefined.
  if (a > static_cast<f32>(frames)) a = static_cast<f32>(frames);
  u32 i = static_cast<u32>(a);
  if (i > frames - 1) i = frames - 1;
  // On the last frame both indices are equal, so their difference is 0 and the weight has no
  // effect: with 10 frames, position 25 is cut to 10 and reads frame 9.
  const u32 j = i + 1 < frames ? i + 1 : i;
  const f32 v0 = band_value(f, i, band);
  return (v0 + (band_value(f, j, band) - v0) * (a - static_cast<f32>(i))) / 255.0f;
}

// ---- Melody ------------------------------------------------------------------------------

u32 audio_melody_count(const u8* f) { return core_load<u16>(f + 4); }

// Indices past the end repeat the last note; the count is at least 1 in a checked file, so n - 1
// can't wrap.
u8 audio_melody_note(const u8* f, u32 i) {
  const u32 n = audio_melody_count(f);
  return f[kMelodyHeaderBytes + (i < n ? i : n - 1)];
}

// Note 10 with key offset 5 gives 15 % 12 = 3. The sum is formed in 32 bits, so it can't wrap as a
// byte would.
u32 audio_melody_pitch_class(const u8* f, u32 i) { return (u32{audio_melody_note(f, i)} + f[7]) % 12; }
