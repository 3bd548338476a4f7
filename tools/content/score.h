#pragma once
// The songs' scores: every piece of music the game plays is written here
// from one master seed, step by step. A beat is 4 steps and step i sounds at
// i / (steps per second) seconds; bars are 16 steps and sections 8 bars
// (intro, verse, chorus, a breakdown without drums, outro). Each section has
// a progression of four chords, two bars each. The parts: drums with fills
// and crashes, a bass on the chord roots, a pad, a lead in two-bar phrases
// and an arpeggio.
//
// Everything is integer arithmetic on one seeded stream per piece, so a
// score is the same on every machine.
#include <cstdint>
#include <vector>

namespace content {

constexpr uint32_t kStepsPerBar = 16;
constexpr uint32_t kStepsPerSection = 128;
constexpr uint32_t kTailSteps = 32;  // the music runs on after the last chart step
constexpr uint8_t kNoNote = 255;
constexpr uint32_t kMasterSeed = 0x5A0C7E11u;

// The pieces: the ten songs by song number, then the intro, menu, credits
// and concept music.
constexpr uint32_t kSongCount = 10;
constexpr uint32_t kPieceIntro = 10;
constexpr uint32_t kPieceMenu = 11;
constexpr uint32_t kPieceCredits = 12;
constexpr uint32_t kPieceConcept = 13;
constexpr uint32_t kPieceCount = 14;

enum class Section : uint8_t { Intro, Verse, Chorus, Breakdown, Outro };

// Drum hits of a step.
constexpr uint8_t kKick = 1u << 0;
constexpr uint8_t kSnare = 1u << 1;
constexpr uint8_t kHat = 1u << 2;
constexpr uint8_t kCrash = 1u << 3;
constexpr uint8_t kFill = 1u << 4;   // a snare of a fill
constexpr uint8_t kOpenHat = 1u << 5;

// A note of a pitched part: MIDI note, start step, length in steps,
// velocity 1-127.
struct Note {
  uint32_t step;
  uint32_t length;
  uint8_t midi;
  uint8_t velocity;
};

struct PieceInfo {
  uint32_t piece;
  float steps_per_second;
  uint32_t chart_steps;   // E: the chart's steps (for music pieces the whole piece less the tail)
  uint8_t key;            // pitch class of the tonic
  uint8_t minor;
};

// Chart steps and tempo of each piece.
PieceInfo piece_info(uint32_t piece);

struct Score {
  PieceInfo info;
  uint32_t steps = 0;                  // E + tail
  std::vector<Section> section;        // per step
  std::vector<uint8_t> drums;          // per step, the bits above
  std::vector<uint8_t> chord_root;     // per step, scale degree 0-6 of the chord
  std::vector<uint8_t> chord_change;   // per step, 1 where a chord starts
  std::vector<Note> bass, pad, lead, arp;
  std::vector<uint8_t> lead_onset;     // per step, 1 where a lead note starts
  std::vector<uint8_t> melody;         // per step, the lead's note above the key (rests keep the last)
  uint8_t melody_key = 0;              // MIDI note of the melody's 0
  uint32_t master_seed = kMasterSeed;  // the seed it was written from (the credits' mastering reads a song's)
};

// The piece's score from the master seed (its own stream).
Score score_write(uint32_t piece, uint32_t master_seed = kMasterSeed);

// The score's first `chart_steps` chart steps and the tail after them (a
// piece no longer than that is kept whole): per-step rows cut, no drum hit
// in the tail, notes that start later dropped and the others ended at the
// last chart step. Short songs for test archives; the game's charts stay
// those of the whole pieces.
Score score_cut(const Score& score, uint32_t chart_steps);

// The sample at which step i sounds at `rate` samples per second, and the
// samples of a piece: (E + tail) / steps per second seconds, rounded up.
uint32_t step_sample(const PieceInfo& info, double step, uint32_t rate);
uint32_t piece_samples(const PieceInfo& info, uint32_t rate);

// The stream seed of one piece, level or difficulty from a master seed.
uint32_t stream_seed(uint32_t master, uint32_t kind, uint32_t index);

}  // namespace content
