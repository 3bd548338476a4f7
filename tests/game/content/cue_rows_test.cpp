// The one list of the game's cue rows: the binding table made from it, the
// stems' rows against the song records, and the pitches of the tuned rows.
#include <gtest/gtest.h>

#include <cmath>
#include <set>

#include "game/content/cue_rows.h"
#include "game/play/song_tables.h"

namespace {

// Fills the binding table, then checks each row against the list entry it came from. Unbound row
// 82 must have key 0 while the loop insists on a key other than 0, so that row has to lie beyond
// the table.
TEST(CueRows, EveryBindingRowHasOneDistinctKeyAndRow82StaysUnbound) {
  CueBindingRow rows[kCueBindingRows];
  cue_binding_table_fill(rows);
  std::set<u64> keys;
  for (u32 r = 0; r < kCueBindingRows; ++r) {
    const CueRow* cue_row = cue_row_find(r);
    ASSERT_NE(cue_row, nullptr) << r;
    // The high half is widened to 64 bits before the shift, as shifting a 32-bit word by 32 is
    // undefined. With this layout bit 31 of the high word is bit 63 of the key, which must stay
    // clear.
    const u64 key = u64{rows[r].hash_high} << 32 | rows[r].hash_low;
    EXPECT_NE(key, 0u) << r;
    EXPECT_EQ(key, cue_row_key(cue_row)) << r;
    EXPECT_EQ(rows[r].hash_high >> 31, 0u) << r;
    EXPECT_TRUE(keys.insert(key).second) << "two rows share a key at " << r;
    EXPECT_EQ(rows[r].group, cue_row->group);
    // Together with the next check this gives 1 <= voice limit <= instance limit, so no bound row
    // can be limited to silence.
    EXPECT_GE(rows[r].instance_limit, rows[r].voice_limit) << r;
    EXPECT_GE(rows[r].voice_limit, 1u) << r;
  }
  const CueRow* unbound = cue_row_find(82);
  ASSERT_NE(unbound, nullptr);
  EXPECT_EQ(cue_row_key(unbound), 0u);
  EXPECT_EQ(cue_row_sound_count(unbound), 0u);
  // Rows named beyond the table keep their own keys.
  for (u32 r : {102u, 111u}) {
    ASSERT_NE(cue_row_find(r), nullptr) << r;
    // The keys go into the set the table's rows already filled, so rows 102 and 111 must differ
    // from those as well as from each other.
    EXPECT_TRUE(keys.insert(cue_row_key(cue_row_find(r))).second) << r;
  }
}

// The ranges join up without a gap from row 0 to row 81. Row 78 is a menu row between two
// stretches of play rows, so a group can't be worked out from the two ends of a range.
TEST(CueRows, GroupsFollowWhatTheRowsPlay) {
  struct Case {
    u32 first, last;
    u8 group;
  };
  const Case cases[] = {{0, 1, kCueGroupTracks},  {2, 23, kCueGroupStems}, {24, 25, kCueGroupTracks},
                        {26, 38, kCueGroupMenus}, {39, 77, kCueGroupPlay}, {78, 78, kCueGroupMenus},
                        {79, 81, kCueGroupPlay}};
  for (const Case& c : cases) {
    for (u32 r = c.first; r <= c.last; ++r) EXPECT_EQ(cue_row_find(r)->group, c.group) << r;
  }
  // Everything the song's time line plays backwards has reversed renderings.
  for (u32 r = 0; r < kCueBindingRows; ++r) {
    const CueRow* s = cue_row_find(r);
    // This holds in both directions: a row outside the menu group needs reversed renderings, and a
    // menu row must have none.
    EXPECT_EQ(s->reversed != 0, s->group != kCueGroupMenus) << r;
  }
}

TEST(CueRows, StemRowsAreTheSongRecordsRows) {
  for (u32 s = 0; s < kSongs; ++s) {
    const SongRecord& song = kSongTable[s];
    // Song 8 uses four stem rows and the others two, so only that many ids are looked up.
    const u32 slots = s == 8 ? 4 : 2;
    for (u32 i = 0; i < slots; ++i) {
      const CueRow* cue_row = cue_row_find(song.ids[i]);
      ASSERT_NE(cue_row, nullptr);
      EXPECT_EQ(cue_row->voice, CueVoice::Stem) << s << " " << i;
      EXPECT_EQ(cue_row->group, kCueGroupStems);
      EXPECT_EQ(cue_row->variations, 1u);
      EXPECT_EQ(cue_row->reversed, 1u);
    }
  }
}

// Many variations share a few rendered sounds: the 36 of row 52 use 3. Each is checked for a valid
// sound index, a pitch from 1 up to but not including 4 (less than two octaves up), and agreement
// between pitch and semitone.
TEST(CueRows, TunedRowsSoundOnTheirPitchClassesWithSmallRatios) {
  struct Case {
    u32 row;
    u32 variations;
    u32 sounds;
  };
  for (const Case& c : {Case{52, 36, 3}, Case{76, 15, 2}, Case{69, 1, 1}}) {
    const CueRow* cue_row = cue_row_find(c.row);
    ASSERT_NE(cue_row, nullptr);
    EXPECT_EQ(cue_row->variations, c.variations);
    EXPECT_EQ(cue_row_sound_count(cue_row), c.sounds) << c.row;
    for (u32 v = 0; v < c.variations; ++v) {
      const CueRowVariation var = cue_row_variation(cue_row, v);
      EXPECT_LT(var.sound, c.sounds);
      EXPECT_GE(var.pitch, 1.0f);
      EXPECT_LT(var.pitch, 4.0f);
      // The sound is rendered at base + 12 × sound; the pitch word moves it
      // to the variation's semitone.
      const f32 semis = static_cast<f32>(var.semitone - cue_row->base_semitone - 12u * var.sound);
      // A variation 5 semitones above its sound needs 2^(5/12), about 1.335. The subtraction above
      // is unsigned, so a semitone below the sound's own would wrap to a huge number and fail
      // here.
      EXPECT_NEAR(var.pitch, std::exp2(semis / 12.0f), 1e-5f) << c.row << " " << v;
    }
  }
  const CueRow* hit = cue_row_find(52);
  for (u32 v = 0; v < 36; ++v) EXPECT_EQ(cue_row_pitch_class(hit, v), (v + 3) % 12) << v;
  const CueRow* beat = cue_row_find(76);
  for (u32 v = 0; v < 12; ++v) EXPECT_EQ(cue_row_pitch_class(beat, v), (v + 5) % 12) << v;
  // These classes also occur at variations 3, 11 and 8 of the first twelve: (3 + 5) % 12 = 8, (11
  // + 5) % 12 = 4 and (8 + 5) % 12 = 1. Variation 12 must therefore lie 12 semitones above
  // variation 3.
  const u32 high[3] = {8, 4, 1};
  for (u32 v = 12; v < 15; ++v) {
    EXPECT_EQ(cue_row_pitch_class(beat, v), high[v - 12]);
    // An octave above the same class among the first twelve.
    for (u32 w = 0; w < 12; ++w) {
      if (cue_row_pitch_class(beat, w) == high[v - 12]) {
        EXPECT_EQ(cue_row_variation(beat, v).semitone, cue_row_variation(beat, w).semitone + 12u);
      }
    }
  }
  EXPECT_EQ(cue_row_pitch_class(cue_row_find(69), 0), 11u);
}

TEST(CueRows, VariationCountsOfTheShapedRows) {
  struct Case {
    u32 row;
    u32 variations;
    CueShape shape;
  };
  const Case cases[] = {{48, 4, CueShape::Indexed}, {49, 5, CueShape::Indexed}, {52, 36, CueShape::Indexed},
                        {76, 15, CueShape::Indexed}};
  for (const Case& c : cases) {
    EXPECT_EQ(cue_row_find(c.row)->variations, c.variations) << c.row;
    EXPECT_EQ(cue_row_find(c.row)->shape, c.shape) << c.row;
  }
  for (u32 r = 56; r <= 65; ++r) {
    EXPECT_EQ(cue_row_find(r)->variations, 4u) << r;
    // Only Single is ruled out, so these ten rows may differ in shape among themselves.
    EXPECT_NE(cue_row_find(r)->shape, CueShape::Single) << r;
  }
  // Single rows have one variation; the list is sorted by row.
  for (u32 i = 0; i < kCueRowCount; ++i) {
    if (kCueRows[i].shape == CueShape::Single && kCueRows[i].voice != CueVoice::None) {
      EXPECT_EQ(kCueRows[i].variations, 1u) << kCueRows[i].row;
    }
    if (i > 0) {
      // The strict comparison also rules out two entries for the same row.
      EXPECT_LT(kCueRows[i - 1].row, kCueRows[i].row);
    }
  }
}

}  // namespace
