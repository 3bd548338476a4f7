#pragma once
// The level, chart and song tables (program data, not archive data), and
// the one change the program makes to a chart when it loads it: the lane
// mirror. The chart word's layout is in game/content/chart_word.h; the type
// (kind × 8 + lane) is 0 when the step has no typed event, and the aux field
// is mode × 8 + lane.
#include "engine/audio/stems.h"
#include "engine/core/types.h"
#include "game/content/chart.h"
#include "game/content/chart_word.h"

constexpr u32 kLevels = 10;
constexpr u32 kSongs = 10;
constexpr u32 kDifficulties = 6;

// ---- Chart word ------------------------------------------------------------------------

// The word's fields and accessors are the content codec's
// (game/content/chart_word.h); song play adds the whole type and aux fields.
constexpr u32 kChartEvents = 2;
inline u32 chart_type(u32 w) { return w >> 18 & 0x3Fu; }
inline u32 chart_aux(u32 w) { return w >> 24 & 0x1Fu; }
// Each field masked to its width; bits 29-31 stay 0.
u32 chart_word_encode(const ChartWordFields& fields);

// ---- Records ---------------------------------------------------------------------------

struct SongRecord {
  u8 ids[4];  // cue-binding rows of the song's stems; 0 in the slots a song does not fill
  u32 number;
  f32 steps_per_second;
  f32 steps_per_beat;
  u32 extra;
};

struct ChartRecord {
  const SongRecord* song;
  const SongChart* chart;
  const SegmentTable* segments;
  u32 display;          // stem masks: A in byte 0, B in byte 1
  f32 bad_shot_window;  // chart steps
  u32 level_mode;       // 0 standard, 1-3 the special level modes
  i32 stem_ids[3];      // main, other and row stem in the stem-name table; -1 none
};

struct LevelRecord {
  u32 number;
  const ChartRecord* charts[kDifficulties];
  const ChartRecord* alternates[kDifficulties];  // null when absent
};

extern const LevelRecord* const kLevelTable[kLevels];
extern const SongRecord kSongTable[kSongs];
// Song number of each level index.
extern const u8 kLevelSong[kLevels];

// The song's file name, "Song%02d/S%02d" with the song number + 1 twice.
void play_song_file_name(const SongRecord* song, char* out, u32 size);

// ---- Chart install ---------------------------------------------------------------------

// The chart record's chart becomes the current one; mirrored, a copy of its
// words is built on the arena's upward cursor and read instead. False (the
// chart empty) when the record has no chart or the arena cannot hold the
// copy.
bool play_chart_install(const ChartRecord* record, bool mirror, PlayChart* out);

// ---- The stems' view of a chart ----------------------------------------------------------

// Masks from the display word, the song's ids as the stems' binding rows,
// the stem ids as spectrum ids, the level number.
StemChartView play_stem_view(const ChartRecord* record, u32 level_number);
