#pragma once
// The small synthesiser that renders a score: band-limited saw and square
// oscillators (polynomial step corrections), a polynomial sine, noise,
// ADSR envelopes, one-pole filters and a soft limiter, mono at 22,050 Hz;
// the songs mastered for the game's mix.
// Only arithmetic runs per sample; the few exponentials a note needs come
// from the engine's math library, so the samples are the same everywhere.
#include <cstdint>
#include <vector>

#include "game/content/cue_rows.h"
#include "tools/content/score.h"

namespace content {

constexpr uint32_t kRate = 22050;

// ---- Mastering ----------------------------------------------------------------------------
// The game plays a song's main stem together with the other stem its chart
// names, both at volume 1 (forward or reversed: the same pairs of samples
// either way), each decoded from the stream codec and added; over them
// come the cue sounds the chart starts. A chart step starts at most three
// at once (its typed event's and its two row events'), and any row of the
// play group may be among them. Each song is mastered so that the stems'
// loudest sum and the three loudest play-group sounds at their reference
// volume stay within −1 dBFS; the cue sounds keep a third of that.
constexpr float kMixCeiling = 0.891f;  // −1 dBFS of the game's mixer, full scale 1.0
constexpr uint32_t kCuesAtOnce = 3;
constexpr float kCueShare = 1.0f / 3.0f;

// The whole pieces (menu, intro, concept, credits) are mastered the same
// way: the loudest sample of their track, as the game plays it (through
// the codec, at the loudest volume the game gives the track), stays within
// kMixCeiling − play_cue_peak(). The menus' group sounds over them as the
// play group over the songs (the calibration screen's ticks over the menu
// music, a notice over the credits roll), so its rows get a reference
// volume by the same rule.

// Sound k (below cue_row_sound_count) of a cue row with a sound of its own.
std::vector<int16_t> render_cue_row_sound(const CueRow& row, uint32_t k);
// The reference volume of the play group's rows: their loudest sound
// kCuesAtOnce times over (two row events may name one row) peaks at
// kCueShare of the ceiling. The menus' rows the same over their own
// loudest sound; other rows play at 1.
float play_cue_volume();
float menu_cue_volume();
float cue_row_volume(const CueRow& row);
// What the cue sounds can add at once: the loudest play-group sound's peak
// at play_cue_volume(), kCuesAtOnce times.
float play_cue_peak();

// The loudest volume the game gives a whole piece's track: the closing
// credits set theirs to level 9's loudness gain (its envelope's loudest,
// engine/audio/analysis.h) over the credits reference
// (kCreditsTrackReferenceLog); every other track plays at 1. Songs: 1.
float piece_track_gain(uint32_t piece, uint32_t master_seed = kMasterSeed);

// The loudest magnitude of samples through the stream codec, full scale 1.0.
float codec_peak(const std::vector<int16_t>& samples);

// The game's mix of two stems played together: each sample through the
// stream codec's µ-law and back, added; the largest magnitude, full scale
// 1.0.
float stem_pair_peak(const std::vector<int16_t>& a, const std::vector<int16_t>& b);

// The renderings of one piece, as 16-bit samples of one length.
struct Rendering {
  std::vector<int16_t> main;      // drums, bass and pad
  std::vector<int16_t> other;     // lead and arpeggio
  std::vector<int16_t> other_b;   // the second other stem (song 8 only): the lead an octave up
  std::vector<int16_t> row;       // the drums alone (analysis only)
  std::vector<int16_t> mix;       // main and other together (analysis, and the music tracks)
  float gain = 1.0f;              // the song's mastering gain on every buffer
  float peak = 0.0f;              // the loudest the game plays: a song's stem pair (stem_pair_peak), a
                                  // piece's track (codec_peak of mix times piece_track_gain)
};

// Renders the score. Every buffer holds piece_samples(score.info) samples.
// A piece is mastered: its gain (at most 1) brings its loudest stem sum (a
// song) or its loudest track sample at the track's gain (the other pieces)
// to kMixCeiling − play_cue_peak(), less where the codec's rounding of the
// loudest samples would go over; the same for any thread count.
Rendering render_score(const Score& score);

// Parts rendered alone into float buffers of `samples` (added in).
void render_drums(const Score& score, std::vector<float>* out);
void render_bass_pad(const Score& score, std::vector<float>* out);
void render_lead_arp(const Score& score, bool octave_up, std::vector<float>* out);

// A cue's sound: `voice` (CueVoice) at MIDI-like semitone `semitone` above
// C3 for `seconds`, variation `variant` for the unpitched shapes.
std::vector<int16_t> render_cue_sound(uint8_t voice, uint32_t semitone, float seconds, uint32_t variant);

// The soft limiter: linear to 0.6, then a rational curve that never
// exceeds 1.
float soft_limit(float x);
int16_t to_sample(float x);

// Frequency of a MIDI note (A4 = 69 = 440 Hz).
float midi_hz(float midi);

}  // namespace content
