// The songs' scores: their form (sections, drums, fills, crashes), the parts
// against the chords and the scale, the melody line, and that a score
// depends on its seed alone.
#include <gtest/gtest.h>

#include <algorithm>

#include "tools/content/score.h"

namespace content {
namespace {

// Pieces come from score_write and are walked step by step or note by note, with the piece or step
// added to many failure messages. The two tables hold the semitones of the major and natural minor
// degrees; root_class and chord_tone use them to turn a step's chord root, stored as a scale
// degree, into pitch classes that a note can be compared with. Per-step lines such as drums and
// melody are indexed by step, parts are lists of notes, and some tests check one against the
// other.
constexpr uint8_t kMajor[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr uint8_t kMinor[7] = {0, 2, 3, 5, 7, 8, 10};

// The degree is wrapped to seven, looked up in the mode's scale and added to the key. In a major
// piece with key 9, root degree 4 gives 9 + 7 = 16, so class 4.
uint32_t root_class(const Score& s, uint32_t step) {
  const uint8_t* scale = s.info.minor ? kMinor : kMajor;
  return (s.info.key + scale[s.chord_root[step] % 7]) % 12u;
}

// Stacks thirds of the scale on the root (degrees r, r + 2 and r + 4, wrapped to seven) and
// compares classes, so the octave does not matter. Key 9 major with root 4 takes degrees 4, 6 and
// 1: classes 4, 8 and 11.
bool chord_tone(const Score& s, uint32_t step, uint32_t midi) {
  const uint8_t* scale = s.info.minor ? kMinor : kMajor;
  const uint32_t r = s.chord_root[step];
  for (uint32_t k : {0u, 2u, 4u}) {
    if ((s.info.key + scale[(r + k) % 7]) % 12u == midi % 12u) return true;
  }
  return false;
}

TEST(ContentScore, EveryPieceHasItsLengthAndEveryLevelsSongFitsTheChartRange) {
  for (uint32_t p = 0; p < kSongCount; ++p) {
    const PieceInfo info = piece_info(p);
    EXPECT_GE(info.chart_steps, 1600u) << p;
    EXPECT_LE(info.chart_steps, 2240u) << p;
    const Score s = score_write(p);
    EXPECT_EQ(s.steps, info.chart_steps + kTailSteps);
    EXPECT_EQ(s.melody.size(), s.steps);
  }
  EXPECT_EQ(piece_info(9).chart_steps, 2240u);  // the last level's song
  // (E + 32) / sps seconds, rounded up to whole samples.
  const PieceInfo song0 = piece_info(0);
  EXPECT_EQ(piece_samples(song0, 22050), 4877844u);  // 1696 × 3 / 23 s = 4877843.5 samples
  EXPECT_EQ(step_sample(song0, 23.0, 22050), 66150u);  // step 23 at 3 s
}

TEST(ContentScore, TheSameSeedWritesTheSameScoreAndPiecesDiffer) {
  const Score a = score_write(3), b = score_write(3), c = score_write(4), d = score_write(3, 0x1234u);
  EXPECT_EQ(a.drums, b.drums);
  EXPECT_EQ(a.melody, b.melody);
  ASSERT_EQ(a.lead.size(), b.lead.size());
  for (size_t i = 0; i < a.lead.size(); ++i) EXPECT_EQ(a.lead[i].midi, b.lead[i].midi);
  EXPECT_NE(a.melody, c.melody);
  EXPECT_NE(a.melody, d.melody);
  EXPECT_NE(stream_seed(kMasterSeed, 2, 3), stream_seed(kMasterSeed, 2, 4));
  EXPECT_NE(stream_seed(kMasterSeed, 1, 3), stream_seed(kMasterSeed, 2, 3));
}

TEST(ContentScore, SectionsCarryDrumsFillsAndCrashesButBreakdownsNone) {
  for (uint32_t p : {0u, 5u, 9u}) {
    const Score s = score_write(p);
    uint32_t breakdowns = 0, fills = 0;
    for (uint32_t t = 0; t < s.steps; ++t) {
      const Section kind = s.section[t];
      if (kind == Section::Breakdown) {
        EXPECT_EQ(s.drums[t], 0u) << p << " step " << t;
        ++breakdowns;
        continue;
      }
      if (t % kStepsPerSection == 0) { EXPECT_TRUE(s.drums[t] & kCrash) << p << " step " << t; }
      const uint32_t in_section = t % kStepsPerSection;
      // Fills take a section's steps from 120 on, except in the last section. Adding 127 rounds
      // the section count up for 128-step sections: 1696 steps make 14, so sections 0 to 12 have a
      // fill zone and the 32 steps left in section 13 have none.
      const bool fill_zone = in_section >= 7 * 16 + 8 && t / kStepsPerSection + 1 < (s.steps + 127) / kStepsPerSection;
      EXPECT_EQ((s.drums[t] & kFill) != 0, fill_zone) << p << " step " << t;
      fills += fill_zone ? 1 : 0;
      // In the second half of a section this falls on steps 68, 84, 100 and 116, all ahead of the
      // fill zone.
      if (in_section % 16 == 4 && in_section >= 64) { EXPECT_TRUE(s.drums[t] & kSnare) << p << " step " << t; }
    }
    EXPECT_GT(breakdowns, 0u) << p;
    EXPECT_GT(fills, 0u) << p;
  }
}

TEST(ContentScore, BassSitsOnTheRootsAndTheLeadOnChordTonesOnStrongSteps) {
  for (uint32_t p = 0; p < kPieceCount; ++p) {
    const Score s = score_write(p);
    for (const Note& n : s.bass) {
      if (n.step % 32 == 0) { EXPECT_EQ(n.midi % 12u, root_class(s, n.step)) << p << " step " << n.step; }
      ASSERT_LE(n.step + n.length, s.steps);
    }
    uint32_t strong = 0;
    for (const Note& n : s.lead) {
      if (n.step % 4 == 0) {
        ++strong;
        // Song 5's melody is tuned to its required notes after the fact.
        if (p != 5) { EXPECT_TRUE(chord_tone(s, n.step, n.midi)) << p << " step " << n.step; }
      }
      // Kept signed so that a note below melody_key shows as negative; the melody line holds the
      // same offset in a byte, where it would wrap.
      const int above = n.midi - s.melody_key;
      EXPECT_GE(above, 0);
      EXPECT_LE(above, 24);
    }
    EXPECT_GT(strong, 20u) << p;
    // Phrases vary: not every two-bar phrase repeats the first.
    std::vector<uint8_t> first;
    uint32_t phrases_differ = 0;
    for (uint32_t t = 128; t + 32 <= s.steps; t += 32) {
      std::vector<uint8_t> phrase(s.melody.begin() + t, s.melody.begin() + t + 32);
      if (first.empty()) first = phrase;
      if (phrase != first) ++phrases_differ;
    }
    EXPECT_GT(phrases_differ, 4u) << p;
  }
}

// Every pitched part and the melody line keep to the piece's key and mode:
// the score writes no note outside its scale on purpose.
TEST(ContentScore, EveryPartAndTheMelodyKeepToThePiecesScale) {
  for (uint32_t p = 0; p < kPieceCount; ++p) {
    const Score s = score_write(p);
    const uint8_t* scale = s.info.minor ? kMinor : kMajor;
    auto in_scale = [&](uint32_t midi) {
      // Adding 12 before the key is subtracted keeps the unsigned value from wrapping: midi 5 in
      // key 9 gives 8, while a wrapped 5 - 9 would leave remainder 0.
      const uint32_t degree = (midi + 12u - s.info.key % 12u) % 12u;
      return std::find(scale, scale + 7, degree) != scale + 7;
    };
    const struct {
      const char* name;
      const std::vector<Note>& notes;
    } parts[] = {{"bass", s.bass}, {"pad", s.pad}, {"lead", s.lead}, {"arpeggio", s.arp}};
    for (const auto& part : parts) {
      EXPECT_FALSE(part.notes.empty() && p < kSongCount) << p << " " << part.name;
      uint32_t outside = 0;
      for (const Note& n : part.notes) outside += in_scale(n.midi) ? 0u : 1u;
      EXPECT_EQ(outside, 0u) << "piece " << p << " " << part.name << " of " << part.notes.size();
    }
    for (uint32_t t = 0; t < s.steps; ++t) {
      ASSERT_TRUE(in_scale(s.melody_key + s.melody[t])) << "piece " << p << " melody step " << t;
    }
  }
}

TEST(ContentScore, TheMelodyOfSong5HoldsItsNotesInAMajor) {
  const Score s = score_write(5);
  EXPECT_EQ(s.info.key, 9u);
  EXPECT_EQ(s.info.minor, 0u);
  ASSERT_GE(s.melody.size(), s.info.chart_steps);
  bool held[28] = {}, inside20 = false, outside20 = false;
  for (uint32_t t = 0; t < s.melody.size(); ++t) {
    // With key 9, the notes 13, 16 and 20 required below are melody offsets 4, 7 and 11. The range
    // check comes before held is indexed, and FAIL leaves the test.
    const uint32_t n = s.melody[t] + s.info.key;
    if (n < 7 || n >= std::size(held)) FAIL() << "note " << n << " at step " << t;
    held[n] = true;
    // The conditional picks which flag to set: note 20 has to occur both within steps 540 to 600,
    // ends included, and somewhere outside them.
    if (n == 20) (t >= 540 && t <= 600 ? inside20 : outside20) = true;
  }
  EXPECT_TRUE(held[13]);
  EXPECT_TRUE(held[16]);
  EXPECT_TRUE(held[20]);
  EXPECT_TRUE(inside20);
  EXPECT_TRUE(outside20);
}

TEST(ContentScore, RestsKeepTheLastNote) {
  const Score s = score_write(2);
  size_t next = 0;
  uint8_t last = static_cast<uint8_t>(s.lead.front().midi - s.melody_key);
  // Replays the lead: next moves past each note when its step comes up, so the list has to be in
  // step order. Steps before the first note expect that note's value, which last was given above.
  for (uint32_t t = 0; t < s.steps; ++t) {
    while (next < s.lead.size() && s.lead[next].step == t) last = static_cast<uint8_t>(s.lead[next++].midi - s.melody_key);
    ASSERT_EQ(s.melody[t], last) << t;
    // An onset is expected exactly when the note last taken starts on this step; next > 0 guards
    // the index while none has been taken.
    EXPECT_EQ(s.lead_onset[t] != 0, next > 0 && s.lead[next - 1].step == t) << t;
  }
}

// A piece cut after its first bars (the test archives' short songs): the
// first steps as written, then a tail in which nothing starts or sounds; a
// piece no longer than the cut stays whole.
TEST(ContentScore, ACutPieceKeepsItsFirstBarsAndRingsOutInItsTail) {
  const Score whole = score_write(8);
  const uint32_t end = 8 * kStepsPerBar;
  const Score s = score_cut(whole, end);
  EXPECT_EQ(s.info.chart_steps, end);
  EXPECT_EQ(s.steps, end + kTailSteps);
  for (const auto* line : {&s.drums, &s.chord_root, &s.chord_change, &s.lead_onset, &s.melody}) {
    EXPECT_EQ(line->size(), s.steps);
  }
  EXPECT_EQ(s.section.size(), s.steps);
  for (uint32_t t = 0; t < end; ++t) {
    ASSERT_EQ(s.drums[t], whole.drums[t]) << t;
    ASSERT_EQ(s.melody[t], whole.melody[t]) << t;
  }
  for (uint32_t t = end; t < s.steps; ++t) EXPECT_EQ(s.drums[t], 0) << t;
  for (const auto& [cut, all] : {std::pair{&s.bass, &whole.bass}, std::pair{&s.pad, &whole.pad},
                                 std::pair{&s.lead, &whole.lead}, std::pair{&s.arp, &whole.arp}}) {
    // Notes are kept by their start: those beginning before the cut stay, and one that would sound
    // past it must end there.
    const size_t started = static_cast<size_t>(
        std::count_if(all->begin(), all->end(), [&](const Note& n) { return n.step < end; }));
    ASSERT_EQ(cut->size(), started);
    for (const Note& n : *cut) EXPECT_LE(n.step + n.length, end);
  }
  EXPECT_GT(s.bass.size() + s.pad.size(), 0u) << "the first bars sound";
  // With 16-step bars the cut piece has 128 + 32 = 160 steps, against at least 1600 + 32 = 1632
  // for a song.
  EXPECT_LT(piece_samples(s.info, 48000), piece_samples(whole.info, 48000) / 10);
  const Score same = score_cut(whole, whole.info.chart_steps + 1);
  EXPECT_EQ(same.steps, whole.steps);
  EXPECT_EQ(same.lead.size(), whole.lead.size());
}

}  // namespace
}  // namespace content
