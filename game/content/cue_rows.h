#pragma once
// The one list of the game's cue rows: every row of the cue-id table that
// the game plays, with its sound group, its limits and the shape of its
// sounds. Both the song play's 82-row binding table and the content tool's
// cue items (type 46) and sounds (type 29) are made from this list, so the
// two can never disagree about a row.
//
// A cue's name is "sounds/Zorvane/Cues/" + the row's name; its 64-bit key
// holds the name hash of the folder (top bit clear) in the high word and
// the name hash of the whole name in the low word, as every named item.
#include "engine/core/types.h"

// Sound groups of the rows.
constexpr u8 kCueGroupPlay = 0;
constexpr u8 kCueGroupStems = 2;
constexpr u8 kCueGroupMenus = 3;
constexpr u8 kCueGroupTracks = 4;

// Rows of the song play's binding table: 0 to 81.
constexpr u32 kCueBindingRows = 82;

// What the content tool renders for a row.
enum class CueVoice : u8 {
  None,    // no sound: the row stays unbound
  Stem,    // a song's stem (forward and reversed renderings)
  Track,   // a whole piece of music: intro, menu, credits, concept
  Click,   // a short bright tick
  Blip,    // a short pitched tone
  Chime,   // a ringing pitched tone with a slow decay
  Thump,   // a low pitched drop
  Noise,   // a filtered noise burst
  Sweep,   // a rising tone
  Drone,   // a steady tone made to loop
};

// How the variations are chosen.
enum class CueShape : u8 { Single, Random, Indexed };

struct CueRow {
  u16 row;
  const char* name;       // under "sounds/Zorvane/Cues/"
  u8 group;
  u8 instance_limit;
  u8 voice_limit;
  CueShape shape;
  u8 variations;          // 1 for a single cue
  CueVoice voice;
  u8 reversed;            // every variation carries the reversed rendering
  u8 looping;
  u8 base_semitone;       // pitched rows: semitone above C of variation 0's sound
  f32 seconds;            // length of one sound (music: 0, from its song)
};

// The list, sorted by row, without gaps in 0-81.
extern const CueRow kCueRows[];
extern const u32 kCueRowCount;

// The row's entry, or null when the list has none.
const CueRow* cue_row_find(u32 row);

// The system's name hash: h = h × 33 + c over the bytes read as signed
// characters, from 0, wrapping at 32 bits.
constexpr u32 cue_name_hash(const char* text) {
  u32 h = 0;
  for (; *text != 0; ++text) h = h * 33u + static_cast<u32>(static_cast<i32>(static_cast<signed char>(*text)));
  return h;
}

// The row's full name ("sounds/Zorvane/Cues/" + name) into out; false when
// it does not fit.
bool cue_row_full_name(const CueRow* cue_row, char* out, u32 size);
// The row's 64-bit item key; 0 for a row without a sound.
u64 cue_row_key(const CueRow* cue_row);

// ---- Variations ---------------------------------------------------------------------------

// Pitched variations share one sound per octave: variation v of a row
// sounds at semitone t(v) above C (the row's base semitone plus its offset),
// the sound of octave (t(v) − base) / 12 is rendered at base + 12 × octave,
// and the variation plays it with the pitch word 2^(s / 12), s = (t(v) −
// base) mod 12, so every ratio stays below 2.
struct CueRowVariation {
  u8 sound;      // index among the row's sounds
  u8 semitone;   // t(v), semitones above C
  f32 pitch;     // 2^(s/12); 1 for unpitched rows
};

// The number of distinct sounds the row's variations use.
u32 cue_row_sound_count(const CueRow* cue_row);
// Variation v (below the row's variation count).
CueRowVariation cue_row_variation(const CueRow* cue_row, u32 v);
// Pitch class of variation v of a pitched row: t(v) mod 12.
u32 cue_row_pitch_class(const CueRow* cue_row, u32 v);
// True for rows whose variations differ in pitch (hit, beat, beam).
bool cue_row_pitched(const CueRow* cue_row);

// ---- The song play's binding table ------------------------------------------------------

// One row of the binding table as the song play reads it: {name hash low,
// name hash high, sound group, four bytes it does not read, voice limit,
// instance limit, volume, rate}; 24 bytes.
struct CueBindingRow {
  u32 hash_low;
  u32 hash_high;
  u8 group;
  u8 unused[4];
  u8 voice_limit;
  u16 instance_limit;
  f32 volume;
  f32 rate;
};
static_assert(sizeof(CueBindingRow) == 24, "binding rows are 24 bytes");

// Rows 0-81 of the table, from the list; a row without a sound has key 0.
void cue_binding_table_fill(CueBindingRow* rows /* [kCueBindingRows] */);
