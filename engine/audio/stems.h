#pragma once
// Music stems: a song plays as up to four stems, each a streamed cue whose
// definition holds the forward rendering and, as its alternate sound, the
// same music reversed. While song time runs forwards the forward renderings
// play from the song time; while it runs backwards the reversed ones play
// from (song length − song time), so the music follows the song clock in
// either direction. The stems are re-seeked together whenever they drift
// apart or away from the clock.
//
// The engine does not read the game's chart records: the game fills a
// StemChartView of the chart it plays (its stem masks, spectrum ids, the
// song's four binding rows and the level number), and the song clock's time
// and the music boost come from the caller.
#include "engine/core/types.h"

constexpr u32 kMusicStems = 4;
constexpr u32 kMusicStemNames = 35;
constexpr u32 kMusicToggles = 1024;
constexpr u32 kMusicStemSeed = 0x12345678u;
constexpr u8 kMusicStemVariation = 255;
constexpr f32 kMusicNever = 1e30f;

// The stream names, index = stem id ("Song01/S01_Other", "Song01/S01",
// "Song01/S01_row", ..., "Intro/intro", "Menu/MenuMusic", "credits/credits",
// "concept/concept"), in the music folder.
extern const char* const kMusicStemName[kMusicStemNames];

struct StemChartView {
  u8 mask_a;               // bit i: stem i (gain 1.0)
  u8 mask_b;               // bit i: stem i (the gain that follows the player)
  u8 binding_rows[4];      // per stem, the cue-binding row whose cue plays it
  i32 spectrum_ids[3];     // stem ids of the spectra; -1 none
  u32 level;               // the level table's number of the level
};

struct MusicStems {
  u32 handles[kMusicStems];  // 0: none
  const StemChartView* chart;
  const u8* spectra[3];      // null when absent
  f32 song_length;           // shortest present stem; 1e30 when none
  u8 direction;              // 1 the forward renderings play, 0 the reversed
};

struct MusicPlayer {
  f32 toggle_times[kMusicToggles];  // entry 0 is −1e30
  u32 toggle_count;
  u32 toggles_refused;  // toggles a full list refused: the flag stayed as it was
  u8 b_stems_full;
  MusicStems stems;
};

struct StemTimeRange {
  f32 min;
  f32 max;
  bool missing;
};

// Stores the chart, clears the handles and opens the spectra the mask
// selects (bit i: spectrum id i).
void music_stems_bind(MusicStems* stems, const StemChartView* chart, u32 spectrum_mask);
// The shortest instance length of the present stems, never above 1e30.
f32 music_song_length(const MusicStems* stems);
// Binds the chart with all three spectra, resets the toggle list, starts
// the forward renderings at 0 (paused) and takes the song length.
void music_player_start(MusicPlayer* player, const StemChartView* chart);
void music_start_stems_forward(MusicStems* stems, f32 t);
void music_start_stems_reversed(MusicStems* stems, f32 t);
// The first present stem's position (forward), or song length − position
// (reversed, at least 0); −1 when no stem is present.
f32 music_song_time(const MusicStems* stems);
// Positions of the present stems; a stale or zero handle is missing (a
// stale one is cleared).
StemTimeRange music_stems_time_range(MusicStems* stems);
// Every stem paused at x; forward within 0.01 s of the end, every stem is
// stopped instead.
void music_stems_seek(MusicStems* stems, f32 x);
// Once per frame while a song plays, with the speed factor k (at least 1),
// the song clock's time in seconds and the music boost. True when the stems
// were re-seeked.
bool music_update_sync(MusicPlayer* player, f32 k, f32 clock_time, f32 boost);
// Mask B: 10^(boost × D[level] / 20), −8 dB more while the B-stems-full
// flag is clear; mask A: 1.0.
void music_update_stem_volumes(MusicPlayer* player, f32 boost);
// A performance change at time t: appended and the flag inverted; false
// (the flag unchanged) once the list holds 1024 times.
bool music_toggle_append(MusicPlayer* player, f32 t);
// Song time t reached going back: the performance changes at or after it
// are undone, each flipping the full flag back.
void music_toggles_undo(MusicPlayer* player, f32 t);
void music_stems_touch(MusicStems* stems);
void music_stems_set_volume(MusicStems* stems, u32 mask, f32 volume);
bool music_stems_ready(MusicStems* stems);
bool music_stems_all_playing(const MusicStems* stems);
bool music_stem_ended(const MusicStems* stems);
void music_stems_resume(MusicStems* stems);
void music_stop_stems(MusicStems* stems);
