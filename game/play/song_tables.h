#pragma once
// The level, chart and song tables (program data, not archive data), the
// 32-bit chart word that every consumer of a chart decodes, and the one
// change the program makes to a chart when it loads it: the lane mirror.
//
// Chart word, one per chart step (step i plays at song position i):
//   bits 0-4 event A lanes, 5-8 event A row, 9-13 event B lanes, 14-17
//   event B row, 18-20 type lane, 21-23 type kind, 24-26 aux lane, 27-28
//   aux mode, 29-31 always 0.
// Rows 1, 2, 3 and 7 hold a lane set (bit L = lane L), rows 4, 5, 6 and 8
// one lane number, row 0 nothing. The type (kind × 8 + lane) is 0 when the
// step has no typed event; the aux field is mode × 8 + lane.
#include "engine/audio/stems.h"
#include "engine/core/types.h"

constexpr u32 kLevels = 10;
constexpr u32 kSongs = 10;
constexpr u32 kDifficulties = 6;

// ---- Chart word ------------------------------------------------------------------------

constexpr u32 kChartEvents = 2;

struct ChartFields {
  u8 lanes[kChartEvents];  // per event: lane set or lane number (5 bits)
  u8 rows[kChartEvents];   // 0-8 (4 bits)
  u8 type_lane;            // 3 bits
  u8 type_kind;            // 3 bits
  u8 aux_lane;             // 3 bits
  u8 aux_mode;             // 2 bits
};

inline u32 chart_event_lanes(u32 w, u32 e) { return w >> (e * 9) & 0x1Fu; }
inline u32 chart_event_row(u32 w, u32 e) { return w >> (e * 9 + 5) & 0xFu; }
inline u32 chart_type(u32 w) { return w >> 18 & 0x3Fu; }
inline u32 chart_type_lane(u32 w) { return w >> 18 & 0x7u; }
inline u32 chart_type_kind(u32 w) { return w >> 21 & 0x7u; }
inline u32 chart_aux(u32 w) { return w >> 24 & 0x1Fu; }
inline u32 chart_aux_lane(u32 w) { return w >> 24 & 0x7u; }
inline u32 chart_aux_mode(u32 w) { return w >> 27 & 0x3u; }
// Rows whose lanes field is a set, and rows whose lanes field is a number.
inline bool chart_row_is_set(u32 row) { return row == 1 || row == 2 || row == 3 || row == 7; }
inline bool chart_row_is_lane(u32 row) { return row == 4 || row == 5 || row == 6 || row == 8; }

ChartFields chart_word_decode(u32 word);
// Each field masked to its width; bits 29-31 stay 0.
u32 chart_word_encode(const ChartFields& fields);

// ---- Records ---------------------------------------------------------------------------

struct SongChart {
  const u32* words;  // one per chart step
  u32 step_count;
  u32 lane_count;    // 2, 3, 3, 4, 4, 5 by difficulty
  u32 fourth;        // 1 in every chart; the lane grid reads it
};

struct ChartSegment {
  f32 start_step;
  u32 sub_slots;
  const u8* offsets;  // one step offset per sub-slot
};

struct SegmentTable {
  const ChartSegment* segments;  // sorted by start step, the first at 0
  u32 count;
};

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

// The chart a song play reads.
struct PlayChart {
  const u32* words;
  u32 step_count;
  u32 lane_count;
  u32 fourth;
};

// The chart record's chart becomes the current one; mirrored, a copy of its
// words is built on the arena's upward cursor and read instead. False (the
// chart empty) when the record has no chart or the arena cannot hold the
// copy.
bool play_chart_install(const ChartRecord* record, bool mirror, PlayChart* out);
// One word mirrored over n lanes: set rows' lanes through the 2^n mirror
// table, number rows' lanes to n − 1 − lane, row 0's to 0; the type lane
// mirrored when the type kind is not 0, else 0; the aux lane always
// mirrored; bits 29-31 cleared. Fields stay inside their widths.
u32 play_chart_mirror_word(u32 word, u32 lanes, const u8* table);
// The 2^n-entry table of mirrored lane sets (n at most 5).
void play_chart_mirror_table(u32 lanes, u8* table);

// ---- The stems' view of a chart ----------------------------------------------------------

// Masks from the display word, the song's ids as the stems' binding rows,
// the stem ids as spectrum ids, the level number.
StemChartView play_stem_view(const ChartRecord* record, u32 level_number);
