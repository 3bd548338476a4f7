/*
 * Synthesises scores and cue sounds as 16-bit samples from a few oscillators, noise and envelopes.
 * render_score fills float buffers by part, folds them into stems, then lowers one gain until the
 * decoded peak fits under the mix ceiling less the share held back for cues. That share comes from
 * cue_levels, which renders the play cues on first use and keeps the result. The credits' gain
 * needs a whole song rendered first, so render_score and piece_track_gain call each other. Noise
 * seeds are worked out from steps and variants, which makes a rendering repeatable.
 */
#include "tools/content/synth.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>

#include "engine/audio/analysis.h"
#include "engine/core/math/elem.h"
#include "game/content/credits_track.h"
#include "game/content/cue_rows.h"
#include "tools/audio/cue_writer.h"
#include "tools/audio/sound_writer.h"
#include "tools/content/analysis.h"
#include "tools/content/charts.h"
#include "tools/content/draws.h"

namespace content {

namespace {

// Per-sample decay factor of a time constant.
float decay(float seconds) { return math_expf(-1.0f / (seconds * static_cast<float>(kRate))); }
// One-pole low-pass coefficient of a corner frequency.
float one_pole(float hz) { return 1.0f - math_expf(-2.0f * kPi * hz / static_cast<float>(kRate)); }

// Polynomial step correction of a phase in [0, 1) with increment dt.
inline float blep(float p, float dt) {
  // Just after the wrap, t runs from 0 to 1 and the correction from -1 to 0. Just before it, t
  // runs from -1 to 0 and the correction from 0 to 1. The two windows stay apart while dt is below
  // 0.5, and with dt 0 neither branch is taken, so nothing is divided by zero.
  if (p < dt) {
    const float t = p / dt;
    return t + t - t * t - 1.0f;
  }
  if (p > 1.0f - dt) {
    const float t = (p - 1.0f) / dt;
    return t * t + t + t + 1.0f;
  }
  return 0.0f;
}
// The plain ramp jumps from 1 to -1 at the wrap. Subtracting the correction brings both sides to 0
// there, which softens the step and reduces aliasing.
inline float saw(float p, float dt) { return 2.0f * p - 1.0f - blep(p, dt); }
inline float square(float p, float dt) {
  float q = p + 0.5f;
  if (q >= 1.0f) q -= 1.0f;
  return saw(p, dt) - saw(q, dt);
}
// sin(2πp) for p in [0, 1): folded to a quarter turn, then an odd
// polynomial (error below 1e-4).
inline float sine(float p) {
  float x = p < 0.5f ? p : p - 1.0f;           // [-0.5, 0.5)
  // Mirrors about the quarter turn, where the sine has the same value: p 0.4 becomes 0.1, and p
  // 0.7, first shifted to -0.3, becomes -0.2.
  if (x > 0.25f) x = 0.5f - x;
  if (x < -0.25f) x = -0.5f - x;               // [-0.25, 0.25]
  const float y = x * 2.0f * kPi;
  const float y2 = y * y;
  return y * (1.0f + y2 * (-1.0f / 6.0f + y2 * (1.0f / 120.0f + y2 * (-1.0f / 5040.0f))));
}
// One subtraction is enough to bring the phase back into range as long as dt is not above 1, that
// is, for frequencies up to the sample rate.
inline float advance(float p, float dt) {
  p += dt;
  return p >= 1.0f ? p - 1.0f : p;
}

// A xorshift generator scaled to the range -1 to 1. A state of 0 would stay 0 for good, so the
// seed must not be zero.
struct Noise {
  uint32_t s;
  float next() {
    s ^= s << 13;
    s ^= s >> 17;
    s ^= s << 5;
    return static_cast<float>(static_cast<int32_t>(s)) * (1.0f / 2147483648.0f);
  }
};

// Linear attack, exponential decay to the sustain level, exponential
// release after the gate closes.
struct Adsr {
  // `attack` is a length in samples, while decay_k and release_k are factors applied once per
  // sample: 1 holds the level and 0 silences it at once.
  uint32_t attack;
  float decay_k, sustain, release_k;
};

uint32_t samples_of(float seconds) { return static_cast<uint32_t>(seconds * static_cast<float>(kRate)); }

// Samples past the end are dropped, so a note or hit near the end of a piece may run over and is
// simply cut off. Sounds add up, which lets voices overlap in one buffer.
void add_sample(std::vector<float>* out, size_t i, float v) {
  if (i < out->size()) (*out)[i] += v;
}

struct Osc {
  enum Kind { Saw, Square, Sine, Soft } kind;
};

// One pitched note: oscillator mix through a one-pole low-pass, under its
// envelope, gate for `gate` samples.
void render_note(std::vector<float>* out, size_t start, uint32_t gate, float hz, float amp, Osc::Kind kind,
                 float detune, float cutoff, const Adsr& env) {
  // The most a release may last; the loop usually ends sooner, once the level is inaudible.
  const uint32_t tail = samples_of(0.4f);
  const float dt = hz / static_cast<float>(kRate);
  const float dt2 = dt * (1.0f + detune);
  const float a = one_pole(cutoff);
  // The second oscillator starts at phase 0.3 so that the two do not begin in step. Without an
  // attack the level starts at full.
  float p1 = 0.0f, p2 = 0.3f, lp = 0.0f, level = env.attack == 0 ? 1.0f : 0.0f;
  const float attack_step = env.attack > 0 ? 1.0f / static_cast<float>(env.attack) : 1.0f;
  for (uint32_t i = 0; i < gate + tail; ++i) {
    if (i < gate) {
      if (i < env.attack) {
        level += attack_step;
      } else {
        // Shrinks the distance to the sustain level by a fixed factor. With sustain 0.6 and a
        // factor of 0.5, level 1 would go to 0.8 and then 0.7.
        level = env.sustain + (level - env.sustain) * env.decay_k;
      }
    } else {
      // The release starts from whatever level was reached, so a gate shorter than the attack
      // still fades without a jump.
      level *= env.release_k;
      if (level < 1e-4f) break;
    }
    float x = 0.0f;
    switch (kind) {
      // Without detune a single saw is used; a second one at the same pitch would only change the
      // tone and raise the level.
      case Osc::Saw: x = saw(p1, dt) + (detune != 0.0f ? saw(p2, dt2) : 0.0f); break;
      case Osc::Square: x = square(p1, dt) * 0.7f + saw(p2, dt2) * 0.3f; break;
      case Osc::Sine: x = sine(p1); break;
      case Osc::Soft: x = sine(p1) + 0.3f * sine(p2); break;
    }
    p1 = advance(p1, dt);
    // For Soft the second oscillator is an overtone one octave up, and the detune is ignored.
    p2 = advance(p2, kind == Osc::Soft ? dt * 2.0f : dt2);
    // The filter runs before the envelope is applied, so its state follows the raw oscillator and
    // a level change is heard at once.
    lp += a * (x - lp);
    add_sample(out, start + i, lp * level * amp);
  }
}

// The pitch falls from 170 Hz towards 60 Hz while the level dies away. The length is five time
// constants of the level, by which point it is below 1 percent.
void render_kick(std::vector<float>* out, size_t start, float amp) {
  const uint32_t n = samples_of(0.35f);
  const float fk = decay(0.03f), ak = decay(0.07f);
  float sweep = 110.0f, env = 1.0f, p = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float hz = 60.0f + sweep;
    add_sample(out, start + i, sine(p) * env * amp);
    p = advance(p, hz / static_cast<float>(kRate));
    sweep *= fk;
    env *= ak;
  }
}

void render_noise_hit(std::vector<float>* out, size_t start, float amp, float seconds, float hp_hz, float tone_hz,
                      float tone_amp, uint32_t seed) {
  // Four time constants, after which the noise is down to about 2 percent.
  const uint32_t n = samples_of(seconds * 4.0f);
  const float k = decay(seconds), tk = decay(seconds * 0.6f);
  const float a = one_pole(hp_hz);
  // Setting the lowest bit keeps the state from being zero. It also means that an even seed and
  // the odd one after it give the same noise.
  Noise noise{seed | 1u};
  float lp = 0.0f, env = 1.0f, tenv = 1.0f, p = 0.0f;
  for (uint32_t i = 0; i < n; ++i) {
    const float x = noise.next();
    lp += a * (x - lp);
    // What the low-pass leaves behind is the high-pass: the input less its smoothed copy.
    const float hp = x - lp;
    float v = hp * env;
    if (tone_amp > 0.0f) {
      v += sine(p) * tenv * tone_amp;
      p = advance(p, tone_hz / static_cast<float>(kRate));
    }
    add_sample(out, start + i, v * amp);
    env *= k;
    tenv *= tk;
  }
}

size_t step_at(const Score& score, uint32_t step) { return step_sample(score.info, step, kRate); }

}  // namespace

// Twelve semitones double the frequency: 69 is 440 Hz, 81 is 880 Hz and 57 is 220 Hz.
float midi_hz(float midi) { return 440.0f * math_exp2f((midi - 69.0f) / 12.0f); }

// Up to 0.6 the sample passes unchanged; above that a rational approximation of tanh squeezes the
// excess into the remaining 0.4. The curve meets the straight part with the same slope. For x = 1,
// u is 1.0 (0.4 / 0.4), y is 28 / 36 = 0.778 and the result about 0.911.
float soft_limit(float x) {
  const float m = x < 0.0f ? -x : x;
  if (m <= 0.6f) return x;
  float u = (m - 0.6f) / 0.4f;
  // At u = 3 the fraction reaches exactly 1 (108 / 108), so holding 1 from there on leaves no
  // step. Inputs of 1.8 and more therefore come out at full scale.
  const float y = u >= 3.0f ? 1.0f : u * (27.0f + u * u) / (27.0f + 9.0f * u * u);
  const float r = 0.6f + 0.4f * y;
  return x < 0.0f ? -r : r;
}

int16_t to_sample(float x) {
  float v = soft_limit(x) * 32767.0f;
  // The cast cuts towards zero, so half a step away from zero is added first to round to the
  // nearest value on both sides.
  v = v < 0.0f ? v - 0.5f : v + 0.5f;
  if (v > 32767.0f) v = 32767.0f;
  if (v < -32768.0f) v = -32768.0f;
  return static_cast<int16_t>(v);
}

// A step's byte holds one bit per drum, so several can sound together. The fill bit has no sound
// of its own; it lowers the snare from 0.45 to 0.3. The step number enters the noise seeds so that
// hits vary along the piece.
void render_drums(const Score& score, std::vector<float>* out) {
  for (uint32_t t = 0; t < score.steps; ++t) {
    const uint8_t d = score.drums[t];
    if (d == 0) continue;
    const size_t at = step_at(score, t);
    if (d & kKick) render_kick(out, at, 0.9f);
    if (d & kSnare) render_noise_hit(out, at, (d & kFill) ? 0.3f : 0.45f, 0.07f, 900.0f, 190.0f, 0.5f, 0x51A3u + t);
    if (d & kHat) render_noise_hit(out, at, 0.12f, 0.02f, 5000.0f, 0.0f, 0.0f, 0x4A7u + t * 7u);
    if (d & kOpenHat) render_noise_hit(out, at, 0.1f, 0.09f, 5000.0f, 0.0f, 0.0f, 0x0E1u + t * 3u);
    if (d & kCrash) render_noise_hit(out, at, 0.22f, 0.5f, 3000.0f, 0.0f, 0.0f, 0xC2A5u + t);
  }
}

void render_bass_pad(const Score& score, std::vector<float>* out) {
  const float sps = score.info.steps_per_second;
  const Adsr bass{samples_of(0.005f), decay(0.15f), 0.6f, decay(0.04f)};
  for (const Note& n : score.bass) {
    // The gate closes 10 ms early so that the release begins before the next step.
    const uint32_t gate = samples_of(static_cast<float>(n.length) / sps) - samples_of(0.01f);
    render_note(out, step_at(score, n.step), gate, midi_hz(n.midi), 0.32f * n.velocity / 127.0f, Osc::Saw, 0.0f, 500.0f,
                bass);
    // The same note again as a plain sine, which adds weight to the fundamental under the filtered
    // saw.
    render_note(out, step_at(score, n.step), gate, midi_hz(n.midi), 0.25f * n.velocity / 127.0f, Osc::Sine, 0.0f,
                2000.0f, bass);
  }
  const Adsr pad{samples_of(0.25f), decay(0.5f), 0.8f, decay(0.2f)};
  for (const Note& n : score.pad) {
    const uint32_t gate = samples_of(static_cast<float>(n.length) / sps);
    render_note(out, step_at(score, n.step), gate, midi_hz(n.midi), 0.06f * n.velocity / 127.0f, Osc::Saw, 0.004f,
                1400.0f, pad);
  }
}

// `octave_up` changes the lead alone: 12 semitones higher, a saw instead of the square mix, and a
// lower cutoff. The arpeggio is rendered alike in both versions.
void render_lead_arp(const Score& score, bool octave_up, std::vector<float>* out) {
  const float sps = score.info.steps_per_second;
  const Adsr lead{samples_of(0.01f), decay(0.25f), 0.7f, decay(0.06f)};
  for (const Note& n : score.lead) {
    const uint32_t gate = samples_of(static_cast<float>(n.length) / sps) - samples_of(0.015f);
    const float midi = static_cast<float>(n.midi) + (octave_up ? 12.0f : 0.0f);
    render_note(out, step_at(score, n.step), gate, midi_hz(midi), 0.22f * n.velocity / 127.0f,
                octave_up ? Osc::Saw : Osc::Square, 0.003f, octave_up ? 2500.0f : 3200.0f, lead);
  }
  // With a sustain of 0 the notes die away by themselves, however long the gate is.
  const Adsr arp{samples_of(0.003f), decay(0.06f), 0.0f, decay(0.03f)};
  for (const Note& n : score.arp) {
    const uint32_t gate = samples_of(static_cast<float>(n.length) / sps);
    render_note(out, step_at(score, n.step), gate, midi_hz(n.midi), 0.12f * n.velocity / 127.0f, Osc::Soft, 0.0f,
                4000.0f, arp);
  }
}

namespace {

// A row of `group` with a sound of its own.
bool group_cue_row(const CueRow& row, uint8_t group) {
  // Rows without a voice, and rows that play a stem or a track, have nothing rendered here and
  // must not count towards the levels.
  return row.group == group && row.voice != CueVoice::None && row.voice != CueVoice::Stem && row.voice != CueVoice::Track;
}

struct CueLevels {
  float volume;
  float peak;
};

// Every sound of the group's rows is rendered once, the first time a piece
// asks. Two row events of one step may name one row, so the worst case is
// the loudest sound kCuesAtOnce times.
CueLevels group_cue_levels(uint8_t group) {
  // Starting at 1 rather than 0 avoids a division by zero when the group has no sounds or silent
  // ones.
  int32_t loudest = 1;
  for (uint32_t i = 0; i < kCueRowCount; ++i) {
    if (!group_cue_row(kCueRows[i], group)) continue;
    for (uint32_t k = 0; k < cue_row_sound_count(&kCueRows[i]); ++k) {
      // Widened to 32 bits before abs, because the magnitude of -32768 does not fit in 16.
      for (const int16_t x : render_cue_row_sound(kCueRows[i], k)) loudest = std::max(loudest, std::abs(int32_t{x}));
    }
  }
  const float sound = static_cast<float>(loudest) / 32768.0f;
  // Chosen so that kCuesAtOnce copies of the loudest sound add up to the cues' share of the
  // ceiling. If two may sound at once and the loudest reaches 0.5, the volume equals that share.
  const float volume = kCueShare * kMixCeiling / (static_cast<float>(kCuesAtOnce) * sound);
  return CueLevels{volume, static_cast<float>(kCuesAtOnce) * sound * volume};
}

const CueLevels& cue_levels() {
  // A function-local static is initialised once, on the first call. Rendering a cue sound must
  // therefore not ask for these levels, or the initialisation would re-enter itself.
  static const CueLevels levels = group_cue_levels(kCueGroupPlay);
  return levels;
}

const CueLevels& menu_cue_levels() {
  static const CueLevels levels = group_cue_levels(kCueGroupMenus);
  return levels;
}

// Mu-law coding is lossy and can decode to a larger value than went in, so the peaks are measured
// on the decoded samples.
int32_t through_codec(int16_t x) { return sndw::mulaw_decode(sndw::mulaw_encode(x)); }

}  // namespace

std::vector<int16_t> render_cue_row_sound(const CueRow& row, uint32_t k) {
  // Pitched rows render one sound per octave; the target row's four sounds
  // grow by 0.42 s each, one per target length.
  const uint32_t semitone = row.base_semitone + 12u * (cue_row_pitched(&row) ? k : 0u);
  // `k` is also passed as the variant, so the sounds of one row can differ in length or pitch as
  // well as by octave: a base semitone of 5 with k = 2 gives 29 on a pitched row.
  return render_cue_sound(static_cast<uint8_t>(row.voice), semitone, row.seconds + (row.row == 48 ? 0.42f * k : 0.0f), k);
}

float play_cue_volume() { return cue_levels().volume; }
float menu_cue_volume() { return menu_cue_levels().volume; }
// Rows outside the two groups, or without a rendered sound, play at full volume.
float cue_row_volume(const CueRow& row) {
  if (group_cue_row(row, kCueGroupPlay)) return play_cue_volume();
  if (group_cue_row(row, kCueGroupMenus)) return menu_cue_volume();
  return 1.0f;
}
float play_cue_peak() { return cue_levels().peak; }

float codec_peak(const std::vector<int16_t>& samples) {
  int32_t peak = 0;
  for (const int16_t x : samples) peak = std::max(peak, std::abs(through_codec(x)));
  return static_cast<float>(peak) / 32768.0f;
}

float piece_track_gain(uint32_t piece, uint32_t master_seed) {
  // Songs and the other pieces end here, which also ends the mutual recursion with render_score:
  // the song rendered below must be one that takes render_score's song branch.
  if (piece != kPieceCredits) return 1.0f;
  // The credits start from level 9's song play, at whatever time its clock
  // shows: the loudest point of its envelope, read as the game reads it.
  const Rendering song = render_score(score_write(level_song(kLevelCount - 1), master_seed));
  // `f` points into this buffer, so it has to live until the loop below is done.
  sndw::Bytes file = sndw::volume_file(volume_analysis(song.mix, kRate));
  const u8* f = file.data();
  const f32 scale = play_volume_scale(f);
  f32 loudest = 0.0f;
  for (u32 i = 0; i < audio_volume_count(f); ++i) {
    loudest = std::max(loudest, play_volume_gain(f, scale, static_cast<f32>(i) * audio_volume_seconds_per_sample(f)));
  }
  // The gain is relative to the reference level, which is stored as a logarithm.
  return loudest / std::exp(kCreditsTrackReferenceLog);
}

// The stems are encoded separately and added after decoding, so each goes through the codec by
// itself before the sum. When the lengths differ, the excess of the longer one is not measured.
float stem_pair_peak(const std::vector<int16_t>& a, const std::vector<int16_t>& b) {
  int32_t peak = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) peak = std::max(peak, std::abs(through_codec(a[i]) + through_codec(b[i])));
  return static_cast<float>(peak) / 32768.0f;
}

Rendering render_score(const Score& score) {
  const uint32_t samples = piece_samples(score.info, kRate);
  std::vector<float> drums(samples, 0.0f), bass_pad(samples, 0.0f), other(samples, 0.0f), other_b;
  render_drums(score, &drums);
  render_bass_pad(score, &bass_pad);
  render_lead_arp(score, false, &other);
  // Piece 8 has a second version of its lead stem; elsewhere other_b stays empty, and the later
  // steps test for that.
  if (score.info.piece == 8) {
    other_b.assign(samples, 0.0f);
    render_lead_arp(score, true, &other_b);
  }
  // The stems leave room for each other and for the player's boost of the
  // other stem: the limiter only rounds off the loudest drum hits. The
  // buffers become the stems before mastering: the main stem in `drums`,
  // the drums alone in `bass_pad`.
  constexpr float kMainGain = 0.7f, kOtherGain = 0.8f;
  for (uint32_t i = 0; i < samples; ++i) {
    // The drum sample is saved first because its slot is overwritten with the main stem before the
    // drums are needed again.
    const float d = drums[i];
    drums[i] = (d + bass_pad[i]) * kMainGain;
    bass_pad[i] = d * kMainGain;
    other[i] *= kOtherGain;
  }
  for (float& x : other_b) x *= kOtherGain;
  const std::vector<float>& main = drums;
  auto quantise = [](const std::vector<float>& from, float gain, std::vector<int16_t>* to) {
    to->resize(from.size());
    for (size_t i = 0; i < from.size(); ++i) (*to)[i] = to_sample(from[i] * gain);
  };

  Rendering r;
  const bool song = score.info.piece < kSongCount;
  // What the piece may use: the ceiling less the worst case of the play cues sounding over it.
  const float room = kMixCeiling - play_cue_peak();
  const float track_gain = song ? 1.0f : piece_track_gain(score.info.piece, score.master_seed);
  // The gain that brings the loudest sum (a song's stem pair, a piece's
  // track at its gain) to the room, before the limiter and the codec.
  float loudest = 0.0f;
  for (uint32_t i = 0; i < samples; ++i) {
    loudest = std::max(loudest, std::fabs(main[i] + other[i]));
    if (!other_b.empty()) loudest = std::max(loudest, std::fabs(main[i] + other_b[i]));
  }
  loudest *= track_gain;
  // The gain is only ever lowered; a quiet piece is not raised to fill the room.
  if (loudest > room) r.gain = room / loudest;
  // Each pass starts again from the float buffers, so rounding and limiting do not build up from
  // one pass to the next.
  for (;;) {
    quantise(main, r.gain, &r.main);
    quantise(other, r.gain, &r.other);
    if (!other_b.empty()) quantise(other_b, r.gain, &r.other_b);
    r.mix.resize(samples);
    for (uint32_t i = 0; i < samples; ++i) r.mix[i] = to_sample((main[i] + other[i]) * r.gain);
    // A song is judged by its decoded stems added together, with either version of the lead; other
    // pieces by their single mix at the gain they are played with.
    if (song) {
      r.peak = stem_pair_peak(r.main, r.other);
      if (!other_b.empty()) r.peak = std::max(r.peak, stem_pair_peak(r.main, r.other_b));
    } else {
      r.peak = codec_peak(r.mix) * track_gain;
    }
    if (r.peak <= room) break;
    // The codec's rounding of the loudest samples went over: a little less.
    r.gain *= std::min(room / r.peak, 0.999f);
  }
  // By now bass_pad holds the drums alone. They are written at the final gain so that they match
  // their share of the main stem.
  quantise(bass_pad, r.gain, &r.row);
  return r;
}

// The buffer is 0.05 s longer than the sound to leave room for the short releases. Semitone 0 is
// MIDI note 48. A higher variant lengthens the clicks and noises and raises the pitch of sweeps
// and drones, by 8 percent of the base for each step.
std::vector<int16_t> render_cue_sound(uint8_t voice, uint32_t semitone, float seconds, uint32_t variant) {
  const uint32_t samples = samples_of(seconds) + samples_of(0.05f);
  std::vector<float> buf(samples, 0.0f);
  const float hz = midi_hz(48.0f + static_cast<float>(semitone));
  const uint32_t gate = samples_of(seconds);
  const float vary = 1.0f + 0.08f * static_cast<float>(variant);
  switch (static_cast<CueVoice>(voice)) {
    case CueVoice::Click:
      render_noise_hit(&buf, 0, 0.6f, 0.004f * vary, 2500.0f, 0.0f, 0.0f, 0xC11Cu + variant);
      break;
    case CueVoice::Blip:
      render_note(&buf, 0, gate, hz, 0.6f, Osc::Sine, 0.0f, 6000.0f,
                  Adsr{samples_of(0.002f), decay(seconds * 0.4f), 0.3f, decay(0.01f)});
      break;
    case CueVoice::Chime:
      render_note(&buf, 0, gate, hz, 0.5f, Osc::Soft, 0.0f, 6000.0f,
                  Adsr{samples_of(0.003f), decay(seconds * 0.5f), 0.0f, decay(0.01f)});
      break;
    case CueVoice::Thump:
      // The kick lasts 0.35 s by itself and is cut at the end of a shorter buffer. The sine below
      // it sounds an octave under the requested pitch.
      render_kick(&buf, 0, 0.8f);
      render_note(&buf, 0, gate, hz * 0.5f, 0.3f, Osc::Sine, 0.0f, 800.0f,
                  Adsr{samples_of(0.002f), decay(seconds * 0.3f), 0.0f, decay(0.01f)});
      break;
    case CueVoice::Noise:
      render_noise_hit(&buf, 0, 0.7f, seconds * 0.3f * vary, 1200.0f, 0.0f, 0.0f, 0xA015Eu + variant);
      break;
    case CueVoice::Sweep: {
      // A rising saw: the phase step grows by a fixed factor per sample.
      const float rise = math_expf(math_logf(2.0f) / (seconds * static_cast<float>(kRate)));
      // The growth factor multiplies up to 2 over the sound's length, so the sweep ends an octave
      // above its start.
      float dt = hz * vary / static_cast<float>(kRate), p = 0.0f, lp = 0.0f, env = 0.0f;
      const float a = one_pole(3000.0f);
      for (uint32_t i = 0; i < gate; ++i) {
        const float t = static_cast<float>(i) / static_cast<float>(gate);
        // Rises over the first tenth and falls in a straight line over the rest; both parts give 1
        // at t = 0.1, so they join without a jump.
        env = t < 0.1f ? t * 10.0f : (1.0f - t) / 0.9f;
        lp += a * (saw(p, dt) - lp);
        buf[i] += lp * env * 0.4f;
        p = advance(p, dt);
        dt *= rise;
      }
      break;
    }
    // The gate covers the whole buffer and the level stays at 1 throughout; the release factor of
    // 0 ends the note on the first sample beyond it.
    case CueVoice::Drone:
      // Made to loop: whole periods, no attack or release.
      render_note(&buf, 0, samples, hz * vary, 0.4f, Osc::Soft, 0.0f, 3000.0f, Adsr{0, 1.0f, 1.0f, 0.0f});
      break;
    // A voice without a synthesiser gives silence of the usual length.
    default:
      break;
  }
  std::vector<int16_t> out(samples);
  for (uint32_t i = 0; i < samples; ++i) out[i] = to_sample(buf[i]);
  return out;
}

}  // namespace content
