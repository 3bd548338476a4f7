#pragma once
// The small synthesiser that renders a score: band-limited saw and square
// oscillators (polynomial step corrections), a polynomial sine, noise,
// ADSR envelopes, one-pole filters and a soft limiter, mono at 22,050 Hz.
// Only arithmetic runs per sample; the few exponentials a note needs come
// from the engine's math library, so the samples are the same everywhere.
#include <cstdint>
#include <vector>

#include "tools/content/score.h"

namespace content {

constexpr uint32_t kRate = 22050;

// The renderings of one piece, as 16-bit samples of one length.
struct Rendering {
  std::vector<int16_t> main;      // drums, bass and pad
  std::vector<int16_t> other;     // lead and arpeggio
  std::vector<int16_t> other_b;   // the second other stem (song 8 only): the lead an octave up
  std::vector<int16_t> row;       // the drums alone (analysis only)
  std::vector<int16_t> mix;       // main and other together (analysis, and the music tracks)
};

// Renders the score. Every buffer holds piece_samples(score.info) samples.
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
