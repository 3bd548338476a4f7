/*
 * Lists the cue rows and derives from them the full names, the 64-bit keys, the sounds of the
 * variations and the song play's binding table. To fill that table, each row number is looked up
 * in the list, its full name is built, and the name is hashed in two parts to make the key. For
 * pitched rows one semitone offset per variation is split into an octave, which picks the sound,
 * and a remainder, which picks the pitch ratio; the sound count uses the same offsets, so the two
 * agree. A row with voice None is listed but gets no sound, no key and no limits. The data is
 * constant, so the functions can be called in any order.
 */
#include "game/content/cue_rows.h"

namespace {

// Has no slash at its end; cue_row_full_name puts one between the folder and the row's name.
constexpr const char* kCueFolder = "sounds/Zorvane/Cues";

using V = CueVoice;
using S = CueShape;
// Short group names for the table below; the values reach the binding row's group byte unchanged.
constexpr u8 P = kCueGroupPlay;
constexpr u8 M = kCueGroupMenus;
constexpr u8 ST = kCueGroupStems;
constexpr u8 T = kCueGroupTracks;

// 2^(s/12) for s = 0-11, written out so that the table is the same on every
// machine and compiler.
constexpr f32 kSemitoneRatio[12] = {1.0f,        1.05946309f, 1.12246205f, 1.18920712f, 1.25992105f, 1.33483985f,
                                    1.41421356f, 1.49830708f, 1.58740105f, 1.68179283f, 1.78179744f, 1.88774863f};

}  // namespace

// Stems: a song's main stem (drums, bass, pad) and its other stem (lead and
// arpeggio) on the rows its song record names; the song with two other
// stems binds its main stem on two rows. Sounds played on the song's time
// line run backwards with it and carry reversed renderings; the menus' do
// not. The whole pieces (menu, concept, intro, credits) play in the tracks'
// group, which the song clock does not drive and the music volume sets.
const CueRow kCueRows[] = {
    {0, "music/menu", T, 2, 1, S::Single, 1, V::Track, 1, 0, 0, 0.0f},
    {1, "music/concept", T, 2, 1, S::Single, 1, V::Track, 1, 0, 0, 0.0f},
    {2, "music/song01_other", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {3, "music/song01_main", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {4, "music/song02_other", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {5, "music/song02_main", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {6, "music/song03_other", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {7, "music/song03_main", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {8, "music/song04_other", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {9, "music/song04_main", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {10, "music/song05_other", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {11, "music/song05_main", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {12, "music/song06_other", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {13, "music/song06_main", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {14, "music/song07_other", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {15, "music/song07_main", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {16, "music/song08_other", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {17, "music/song08_main", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {18, "music/song09_other_ac", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {19, "music/song09_main", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {20, "music/song09_other_egi", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {21, "music/song09_main_b", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {22, "music/song10_other", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {23, "music/song10_main", ST, 2, 1, S::Single, 1, V::Stem, 1, 0, 0, 0.0f},
    {24, "music/intro", T, 2, 1, S::Single, 1, V::Track, 1, 0, 0, 0.0f},
    {25, "music/credits", T, 2, 1, S::Single, 1, V::Track, 1, 0, 0, 0.0f},
    {26, "menu/confirm", M, 4, 2, S::Single, 1, V::Blip, 0, 0, 19, 0.12f},
    {27, "menu/move", M, 4, 2, S::Single, 1, V::Click, 0, 0, 0, 0.04f},
    {28, "menu/back", M, 4, 2, S::Single, 1, V::Blip, 0, 0, 12, 0.12f},
    {29, "menu/refused", M, 4, 2, S::Single, 1, V::Thump, 0, 0, 3, 0.18f},
    {30, "menu/slide", M, 2, 1, S::Single, 1, V::Drone, 0, 1, 24, 0.5f},
    {31, "menu/beat_tick", M, 4, 2, S::Single, 1, V::Click, 0, 0, 0, 0.03f},
    {32, "menu/flip", M, 4, 2, S::Single, 1, V::Noise, 0, 0, 0, 0.15f},
    {33, "menu/fanfare", M, 2, 1, S::Single, 1, V::Chime, 0, 0, 24, 0.8f},
    {34, "menu/open", M, 4, 2, S::Single, 1, V::Sweep, 0, 0, 12, 0.25f},
    {35, "menu/reward", M, 4, 2, S::Single, 1, V::Chime, 0, 0, 28, 0.5f},
    {36, "menu/wave", M, 2, 1, S::Single, 1, V::Sweep, 0, 0, 7, 0.6f},
    {37, "menu/close", M, 4, 2, S::Single, 1, V::Sweep, 0, 0, 0, 0.2f},
    {38, "menu/notice", M, 2, 1, S::Single, 1, V::Chime, 0, 0, 31, 0.6f},
    {39, "play/start", P, 4, 2, S::Single, 1, V::Sweep, 1, 0, 12, 0.4f},
    {40, "play/pickup", P, 8, 4, S::Single, 1, V::Blip, 1, 0, 24, 0.1f},
    {41, "play/damage", P, 8, 4, S::Single, 1, V::Noise, 1, 0, 0, 0.3f},
    {42, "play/shield", P, 4, 2, S::Single, 1, V::Chime, 1, 0, 16, 0.4f},
    {43, "play/charge", P, 4, 2, S::Single, 1, V::Sweep, 1, 0, 5, 0.3f},
    {44, "play/combo", P, 4, 2, S::Single, 1, V::Chime, 1, 0, 21, 0.3f},
    {45, "play/rewind_loop", P, 2, 1, S::Single, 1, V::Drone, 1, 1, 7, 1.0f},
    {46, "play/lane_change", P, 8, 4, S::Single, 1, V::Click, 1, 0, 0, 0.03f},
    {47, "play/opening", P, 2, 1, S::Single, 1, V::Sweep, 1, 0, 0, 1.5f},
    // Targets: four lengths over the targets' arm, strike and hold times.
    {48, "play/target", P, 8, 4, S::Indexed, 4, V::Sweep, 1, 0, 10, 1.1f},
    // Holds: one per lane.
    {49, "play/hold", P, 10, 5, S::Indexed, 5, V::Drone, 1, 0, 12, 1.0f},
    {50, "play/grab", P, 8, 4, S::Single, 1, V::Blip, 1, 0, 26, 0.15f},
    {51, "play/sweep", P, 8, 4, S::Single, 1, V::Sweep, 1, 0, 2, 0.35f},
    // Hits: 36 variations tuned to the melody, three octaves of one sound.
    {52, "play/hit", P, 16, 8, S::Indexed, 36, V::Blip, 1, 0, 3, 0.2f},
    {53, "play/hit_burst", P, 16, 8, S::Single, 1, V::Noise, 1, 0, 0, 0.12f},
    {54, "play/part_arrive", P, 16, 8, S::Single, 1, V::Thump, 1, 0, 7, 0.2f},
    {55, "play/part_start", P, 16, 8, S::Single, 1, V::Click, 1, 0, 0, 0.05f},
    {56, "play/fx_a", P, 8, 4, S::Random, 4, V::Noise, 1, 0, 0, 0.15f},
    {57, "play/fx_b", P, 8, 4, S::Random, 4, V::Blip, 1, 0, 14, 0.12f},
    {58, "play/fx_c", P, 8, 4, S::Random, 4, V::Click, 1, 0, 0, 0.05f},
    {59, "play/fx_d", P, 8, 4, S::Random, 4, V::Thump, 1, 0, 5, 0.2f},
    {60, "play/fx_e", P, 8, 4, S::Random, 4, V::Chime, 1, 0, 17, 0.3f},
    {61, "play/fx_f", P, 8, 4, S::Random, 4, V::Sweep, 1, 0, 9, 0.25f},
    {62, "play/fx_g", P, 8, 4, S::Random, 4, V::Noise, 1, 0, 0, 0.2f},
    {63, "play/fx_h", P, 8, 4, S::Random, 4, V::Blip, 1, 0, 21, 0.1f},
    {64, "play/fx_i", P, 8, 4, S::Random, 4, V::Thump, 1, 0, 0, 0.25f},
    {65, "play/flight", P, 8, 4, S::Random, 4, V::Sweep, 1, 0, 4, 0.4f},
    {66, "play/ring_tick", P, 16, 8, S::Single, 1, V::Click, 1, 0, 0, 0.04f},
    {67, "play/special", P, 2, 1, S::Single, 1, V::Sweep, 1, 0, 0, 1.2f},
    {68, "play/typed_start", P, 16, 8, S::Single, 1, V::Blip, 1, 0, 16, 0.1f},
    // The lane beam sounds on B, so the pitch ratio 2^((n − 11)/12) lands
    // on the melody's note n.
    {69, "play/lane_beam", P, 2, 1, S::Single, 1, V::Drone, 1, 1, 11, 1.0f},
    {70, "play/arrival", P, 4, 2, S::Single, 1, V::Thump, 1, 0, 0, 0.6f},
    {71, "play/rig_a", P, 4, 2, S::Single, 1, V::Thump, 1, 0, 2, 0.5f},
    {72, "play/rig_b", P, 4, 2, S::Single, 1, V::Noise, 1, 0, 0, 0.5f},
    {73, "play/rig_c", P, 4, 2, S::Single, 1, V::Chime, 1, 0, 14, 0.6f},
    {74, "play/rig_d", P, 4, 2, S::Single, 1, V::Sweep, 1, 0, 7, 0.5f},
    {75, "play/rig_e", P, 4, 2, S::Single, 1, V::Click, 1, 0, 0, 0.05f},
    // Beats: twelve variations a fifth apart from the melody's note, and
    // three more an octave up.
    {76, "play/beat", P, 8, 4, S::Indexed, 15, V::Chime, 1, 0, 5, 0.3f},
    {77, "play/streak", P, 4, 2, S::Single, 1, V::Chime, 1, 0, 24, 0.4f},
    {78, "menu/map_select", M, 4, 2, S::Single, 1, V::Blip, 0, 0, 16, 0.1f},
    {79, "play/warning", P, 4, 2, S::Single, 1, V::Blip, 1, 0, 6, 0.25f},
    {80, "play/checkpoint", P, 4, 2, S::Single, 1, V::Chime, 1, 0, 19, 0.5f},
    {81, "play/fail", P, 2, 1, S::Single, 1, V::Thump, 1, 0, 0, 0.8f},
    // The row after the song play's table is named but plays nothing.
    {82, "", P, 0, 0, S::Single, 0, V::None, 0, 0, 0, 0.0f},
    {102, "menu/map_jump", M, 4, 2, S::Single, 1, V::Sweep, 0, 0, 12, 0.2f},
    {111, "menu/map_slide", M, 4, 2, S::Single, 1, V::Click, 0, 0, 0, 0.05f},
};
// Counts entries, not row numbers: the list holds rows 0 to 82, then 102 and 111, which makes 85.
// The header declares the array without a size, so other files need this count to walk it.
const u32 kCueRowCount = sizeof(kCueRows) / sizeof(kCueRows[0]);

// Compares row numbers instead of indexing, because the two part after row 82: entry 83 is row
// 102. Rows 83 to 101, for example, give null. The result points into the constant list, so nobody
// frees it.
const CueRow* cue_row_find(u32 row) {
  for (u32 i = 0; i < kCueRowCount; ++i) {
    if (kCueRows[i].row == row) return &kCueRows[i];
  }
  return nullptr;
}

// The three parts are appended through `put`, which shares n between the calls.
// "sounds/Zorvane/Cues/menu/move" has 29 characters and so needs a size of 30.
bool cue_row_full_name(const CueRow* cue_row, char* out, u32 size) {
  u32 n = 0;
  auto put = [&](const char* s) {
    for (; *s != 0; ++s) {
      // One byte is held back for the closing zero, so the write after the last part is always in
      // bounds.
      if (n + 1 >= size) return false;
      out[n++] = *s;
    }
    return true;
  };
  // Has to come before the closing zero is written, since a buffer of size 0 has no first byte to
  // take it.
  if (size == 0) return false;
  const bool ok = put(kCueFolder) && put("/") && put(cue_row->name);
  // A name that does not fit is cut back to an empty string, so the caller never sees part of it.
  out[ok ? n : 0] = 0;
  return ok;
}

// The high word hashes everything before the last slash, which takes in the first part of the
// row's own name: for "menu/confirm" the folder is "sounds/Zorvane/Cues/menu". Renaming a row
// therefore changes its key.
u64 cue_row_key(const CueRow* cue_row) {
  if (cue_row->voice == CueVoice::None) return 0;
  char name[96];
  // The buffer holds 95 characters and a zero, and the folder with its slash takes 20, so a row's
  // name may have up to 75. A longer one gives key 0, the same as a row without a sound.
  if (!cue_row_full_name(cue_row, name, sizeof(name))) return 0;
  u32 slash = 0;
  for (u32 i = 0; name[i] != 0; ++i) {
    if (name[i] == '/') slash = i;
  }
  // Ends the string at the last slash for the folder's hash. The slash is put back afterwards,
  // because the low word must hash the whole name.
  name[slash] = 0;
  const u32 folder = cue_name_hash(name) & 0x7FFFFFFFu;
  name[slash] = '/';
  // The folder hash is widened before the shift; a 32-bit value cannot be shifted by 32.
  return u64{folder} << 32 | cue_name_hash(name);
}

// The pitched rows are fixed by number: hits (52), beats (76) and the lane beam (69). Renumbering
// one of them in the list means changing it here and, for 76, in pitched_offset too.
bool cue_row_pitched(const CueRow* cue_row) { return cue_row->row == 52 || cue_row->row == 76 || cue_row->row == 69; }

namespace {

// t(v) − base for the pitched rows.
u32 pitched_offset(const CueRow* cue_row, u32 v) {
  // Only the last three beat variations leave the plain semitone steps. Their offsets are 15, 23
  // and 20, which on base 5 give semitones 20, 28 and 25.
  if (cue_row->row == 76 && v >= 12) {
    // Classes 8, 4 and 1, an octave above where the first twelve put them.
    static constexpr u8 kHigh[3] = {8 + 12 - 5 + 0, 4 + 24 - 5, 1 + 24 - 5};
    // Any v past 14 takes the last entry, so the index stays inside the table.
    return kHigh[v - 12 < 3 ? v - 12 : 2];
  }
  return v;
}

}  // namespace

// An unpitched row has one sound per variation, a pitched one a sound per octave reached. Row 52
// has offsets up to 35 and needs 3 sounds; row 76 reaches 23 and needs 2.
u32 cue_row_sound_count(const CueRow* cue_row) {
  if (cue_row->voice == CueVoice::None) return 0;
  if (!cue_row_pitched(cue_row)) return cue_row->variations;
  u32 most = 0;
  // Every variation is looked at because the offsets do not always rise: row 76 has its largest at
  // variation 13, not at the last.
  for (u32 v = 0; v < cue_row->variations; ++v) {
    const u32 o = pitched_offset(cue_row, v) / 12;
    if (o > most) most = o;
  }
  return most + 1;
}

CueRowVariation cue_row_variation(const CueRow* cue_row, u32 v) {
  // Without pitch the variation number is the sound index, and the sound plays as rendered.
  if (!cue_row_pitched(cue_row)) return {static_cast<u8>(v), cue_row->base_semitone, 1.0f};
  const u32 d = pitched_offset(cue_row, v);
  // Row 76, variation 13 has d = 23: sound 1, semitone 5 + 23 = 28 and ratio entry 11, about
  // 1.888. Row 52, variation 30 has d = 30: sound 2, semitone 33 and ratio entry 6, about 1.414.
  return {static_cast<u8>(d / 12), static_cast<u8>(cue_row->base_semitone + d), kSemitoneRatio[d % 12]};
}

// Uses the semitone that is heard, base included, so row 76, variation 13 gives 28 mod 12 = 4.
u32 cue_row_pitch_class(const CueRow* cue_row, u32 v) { return cue_row_variation(cue_row, v).semitone % 12u; }

// `rows` must have room for kCueBindingRows entries, and each is overwritten whole. The listed
// rows from 82 up lie past the loop's end and get no binding.
void cue_binding_table_fill(CueBindingRow* rows) {
  for (u32 r = 0; r < kCueBindingRows; ++r) {
    // Starting from zeros gives a row without a sound key 0, group 0 and limits 0, and clears the
    // bytes that are not read.
    CueBindingRow row = {};
    const CueRow* cue_row = cue_row_find(r);
    if (cue_row != nullptr && cue_row->voice != CueVoice::None) {
      const u64 key = cue_row_key(cue_row);
      // The low word is the hash of the whole name and the high word that of the folder, in the
      // order cue_row_key packs them.
      row.hash_low = static_cast<u32>(key);
      row.hash_high = static_cast<u32>(key >> 32);
      row.group = cue_row->group;
      row.voice_limit = cue_row->voice_limit;
      row.instance_limit = cue_row->instance_limit;
    }
    // Volume and rate are set outside the test, so a row without a sound also gets 1 for both.
    row.volume = 1.0f;
    row.rate = 1.0f;
    rows[r] = row;
  }
}
