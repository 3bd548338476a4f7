#include "tools/content/score.h"

#include <algorithm>
#include <cmath>

#include "engine/core/math/random.h"
#include "tools/content/draws.h"

namespace content {

namespace {

constexpr uint8_t kMajor[7] = {0, 2, 4, 5, 7, 9, 11};
constexpr uint8_t kMinor[7] = {0, 2, 3, 5, 7, 8, 10};

// Progressions of four chords (scale degrees of the roots).
constexpr uint8_t kMajorProgressions[6][4] = {{0, 4, 5, 3}, {5, 3, 0, 4}, {0, 3, 4, 3},
                                              {0, 5, 3, 4}, {3, 4, 0, 5}, {1, 4, 0, 5}};
constexpr uint8_t kMinorProgressions[6][4] = {{0, 5, 2, 6}, {0, 3, 4, 0}, {0, 6, 5, 4},
                                              {5, 6, 0, 4}, {0, 3, 6, 2}, {3, 4, 0, 0}};

// Kick patterns of a bar (bit i: step i).
constexpr uint16_t kKickPatterns[4] = {0x0101, 0x0141, 0x0501, 0x0909};

int semitone(uint32_t degree, bool minor) {
  const uint8_t* scale = minor ? kMinor : kMajor;
  return static_cast<int>(12 * (degree / 7) + scale[degree % 7]);
}

// The chord tone nearest to degree d (chord on root r: r, r + 2, r + 4
// within any octave); ties go down.
uint32_t nearest_chord_tone(uint32_t d, uint32_t root, uint32_t low, uint32_t high) {
  uint32_t best = d;
  uint32_t best_distance = 99;
  for (uint32_t c = low; c <= high; ++c) {
    const uint32_t rel = (c + 7 - root % 7) % 7;
    if (rel != 0 && rel != 2 && rel != 4) continue;
    const uint32_t distance = c > d ? c - d : d - c;
    if (distance < best_distance) {
      best = c;
      best_distance = distance;
    }
  }
  return best;
}

struct Motif {
  // Offsets and lengths within a two-bar phrase; steps of the contour in
  // scale degrees.
  std::vector<uint32_t> offset, length;
  std::vector<int> move;
};

Motif make_motif(Rng& rng, bool sparse) {
  Motif m;
  uint32_t t = 0;
  static constexpr uint32_t kLengths[6] = {2, 2, 4, 4, 6, 8};
  while (t < 30) {
    uint32_t len = sparse ? 8 + 4 * rng.below(2) : kLengths[rng.below(6)];
    if (t + len > 32) len = 32 - t;
    if (!sparse && t > 0 && rng.chance(18)) {
      t += 2;  // a rest
      continue;
    }
    m.offset.push_back(t);
    m.length.push_back(len);
    static constexpr int kMoves[7] = {-2, -1, -1, 0, 1, 1, 2};
    m.move.push_back(kMoves[rng.below(7)]);
    t += len;
  }
  return m;
}

}  // namespace

uint32_t stream_seed(uint32_t master, uint32_t kind, uint32_t index) {
  // Three rounds of a 32-bit mix over the words; every stream differs from
  // its neighbours in every bit position on average.
  uint32_t h = master ^ 0x9E3779B9u;
  for (uint32_t w : {kind, index, 0x85EBCA6Bu}) {
    h ^= w + 0x7F4A7C15u + (h << 6) + (h >> 2);
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
  }
  return h;
}

PieceInfo piece_info(uint32_t piece) {
  // Steps per second as the song records hold them; E per song, one level
  // each, all within 1600-2240 (the last level's song has 2240).
  static constexpr float kSps[kPieceCount] = {23.0f / 3.0f, 8.0f, 8.0f, 25.0f / 3.0f, 26.0f / 3.0f,
                                              20.0f / 3.0f, 22.0f / 3.0f, 22.0f / 3.0f, 20.0f / 3.0f, 9.0f,
                                              8.0f, 7.0f, 7.5f, 6.0f};
  static constexpr uint32_t kSteps[kPieceCount] = {1664, 1920, 1792, 1920, 2048, 1664, 2048,
                                                   1792, 1792, 2240, 480,  992,  1504, 736};
  // Song 5 is in A major; the others take their keys from their streams.
  PieceInfo info{piece, kSps[piece < kPieceCount ? piece : 0], kSteps[piece < kPieceCount ? piece : 0], 0, 0};
  Rng rng(stream_seed(kMasterSeed, 1, piece));
  info.key = static_cast<uint8_t>(rng.below(12));
  info.minor = static_cast<uint8_t>(rng.chance(40) ? 1 : 0);
  if (piece == 5) {
    info.key = 9;
    info.minor = 0;
  }
  return info;
}

uint32_t step_sample(const PieceInfo& info, double step, uint32_t rate) {
  return static_cast<uint32_t>(std::llround(step * rate / static_cast<double>(info.steps_per_second)));
}

uint32_t piece_samples(const PieceInfo& info, uint32_t rate) {
  const double seconds = static_cast<double>(info.chart_steps + kTailSteps) / static_cast<double>(info.steps_per_second);
  return static_cast<uint32_t>(std::ceil(seconds * rate));
}

Score score_cut(const Score& score, uint32_t chart_steps) {
  Score s = score;
  if (chart_steps >= score.info.chart_steps) return s;
  s.info.chart_steps = chart_steps;
  s.steps = chart_steps + kTailSteps;
  const uint32_t end = s.steps;
  auto rows = [end](auto& v) {
    if (v.size() > end) v.resize(end);
  };
  rows(s.section);
  rows(s.drums);
  rows(s.chord_root);
  rows(s.chord_change);
  rows(s.lead_onset);
  rows(s.melody);
  // The tail rings out: no drum hit and no note sounds after the last
  // chart step.
  for (uint32_t t = chart_steps; t < end; ++t) s.drums[t] = 0;
  for (std::vector<Note>* part : {&s.bass, &s.pad, &s.lead, &s.arp}) {
    std::vector<Note> kept;
    for (Note n : *part) {
      if (n.step >= chart_steps) continue;
      n.length = std::min(n.length, chart_steps - n.step);
      kept.push_back(n);
    }
    *part = std::move(kept);
  }
  return s;
}

Score score_write(uint32_t piece, uint32_t master_seed) {
  Score s;
  s.info = piece_info(piece);
  s.master_seed = master_seed;
  if (master_seed != kMasterSeed) {
    Rng keys(stream_seed(master_seed, 1, piece));
    if (piece != 5) {
      s.info.key = static_cast<uint8_t>(keys.below(12));
      s.info.minor = static_cast<uint8_t>(keys.chance(40) ? 1 : 0);
    }
  }
  Rng rng(stream_seed(master_seed, 2, piece));
  const bool minor = s.info.minor != 0;
  const uint32_t key = s.info.key;
  const uint32_t steps = s.info.chart_steps + kTailSteps;
  s.steps = steps;
  s.section.assign(steps, Section::Verse);
  s.drums.assign(steps, 0);
  s.chord_root.assign(steps, 0);
  s.chord_change.assign(steps, 0);
  s.lead_onset.assign(steps, 0);
  s.melody.assign(steps, 0);
  s.melody_key = static_cast<uint8_t>(60 + key);

  // Sections: intro, then verse, chorus, verse, chorus, breakdown, chorus
  // and on, the last one the outro (which the tail belongs to).
  const uint32_t sections = (steps + kStepsPerSection - 1) / kStepsPerSection;
  static constexpr Section kMiddle[6] = {Section::Verse, Section::Chorus, Section::Verse,
                                         Section::Chorus, Section::Breakdown, Section::Chorus};
  std::vector<Section> kinds(sections, Section::Verse);
  for (uint32_t i = 0; i < sections; ++i) {
    kinds[i] = i == 0 ? Section::Intro : i + 1 == sections ? Section::Outro : kMiddle[(i - 1) % 6];
  }
  if (sections >= 3 && kinds[sections - 2] == Section::Breakdown) kinds[sections - 2] = Section::Chorus;

  const auto& progressions = minor ? kMinorProgressions : kMajorProgressions;
  const uint32_t prog_verse = rng.below(6);
  uint32_t prog_chorus = rng.below(6);
  if (prog_chorus == prog_verse) prog_chorus = (prog_chorus + 1) % 6;
  const uint32_t prog_break = rng.below(6);
  const uint16_t kick_verse = kKickPatterns[rng.below(4)];
  const uint16_t kick_chorus = rng.chance(50) ? 0x1111 : kKickPatterns[rng.below(4)] | 0x0100;

  // Lead range: two octaves of the scale (0-24 semitones above the key);
  // song 5 keeps to 0-18.
  const uint32_t top_degree = piece == 5 ? 10 : 14;
  Motif motif_a = make_motif(rng, false);
  Motif motif_b = make_motif(rng, false);
  Motif motif_slow = make_motif(rng, true);
  uint32_t lead_degree = 7;

  for (uint32_t sec = 0; sec < sections; ++sec) {
    const Section kind = kinds[sec];
    const uint32_t base = sec * kStepsPerSection;
    const uint8_t* prog = kind == Section::Chorus || kind == Section::Outro ? progressions[prog_chorus]
                          : kind == Section::Breakdown                    ? progressions[prog_break]
                                                                          : progressions[prog_verse];
    const bool drums = kind != Section::Breakdown;
    for (uint32_t i = 0; i < kStepsPerSection && base + i < steps; ++i) {
      const uint32_t t = base + i;
      s.section[t] = kind;
      s.chord_root[t] = prog[(i / 32) % 4];
      s.chord_change[t] = i % 32 == 0 ? 1 : 0;
      if (!drums) continue;
      const uint32_t b = i % kStepsPerBar;
      const uint32_t bar = i / kStepsPerBar;
      uint8_t d = 0;
      const uint16_t kicks = kind == Section::Chorus ? kick_chorus : kick_verse;
      if (kicks >> b & 1u) d |= kKick;
      if ((b == 4 || b == 12) && !(kind == Section::Intro && bar < 4)) d |= kSnare;
      if (kind == Section::Chorus) {
        if (b % 2 == 1) d |= kHat;
        if (b % 4 == 2) d |= kOpenHat;
      } else if (b % 2 == 0 && !(d & kKick)) {
        d |= kHat;
      }
      // A fill in the last bar before the next section: sixteenth snares in
      // its second half.
      const bool last_bar = bar == 7 && sec + 1 < sections;
      if (last_bar && b >= 8) d = static_cast<uint8_t>((d & ~(kKick | kHat | kOpenHat)) | kSnare | kFill);
      if (i == 0) d |= kCrash | kKick;
      s.drums[t] = d;
    }

    // Bass on the roots.
    for (uint32_t c = 0; c < 4; ++c) {
      const uint32_t cs = base + 32 * c;
      if (cs >= steps) break;
      const int root = 36 + static_cast<int>((key + static_cast<uint32_t>(semitone(prog[c], minor))) % 12);
      auto add = [&](uint32_t off, uint32_t len, int midi, uint8_t vel) {
        if (cs + off >= steps) return;
        if (cs + off + len > steps) len = steps - cs - off;
        s.bass.push_back({cs + off, len, static_cast<uint8_t>(midi), vel});
      };
      switch (kind) {
        case Section::Chorus:
          for (uint32_t o = 0; o < 32; o += 2) add(o, 2, root + ((o / 2) % 4 == 3 ? 12 : 0), 100);
          break;
        case Section::Breakdown:
          add(0, 32, root, 70);
          break;
        case Section::Intro:
          add(0, 8, root, 90);
          add(16, 8, root, 90);
          break;
        default:
          add(0, 12, root, 100);
          add(14, 2, root + 7, 90);
          add(16, 12, root, 100);
          add(28, 4, root + 12, 90);
          break;
      }
      // The pad: the triad, held over the chord, voiced from G3 to F#4.
      if (!(kind == Section::Intro && c < 2)) {
        for (uint32_t n = 0; n < 3; ++n) {
          int midi = 48 + static_cast<int>((key + static_cast<uint32_t>(semitone(prog[c] + 2 * n, minor))) % 12);
          if (midi < 55) midi += 12;
          const uint32_t len = cs + 32 <= steps ? 32 : steps - cs;
          s.pad.push_back({cs, len, static_cast<uint8_t>(midi), static_cast<uint8_t>(kind == Section::Breakdown ? 90 : 70)});
        }
      }
      // The arpeggio in choruses: sixteenths over the chord's tones.
      if (kind == Section::Chorus) {
        static constexpr uint32_t kArp[4] = {0, 2, 4, 7};
        for (uint32_t o = 0; o < 32 && cs + o < steps; ++o) {
          const int midi = 72 + static_cast<int>(key) + semitone(prog[c] + kArp[o % 4], minor) - (prog[c] >= 4 ? 12 : 0);
          s.arp.push_back({cs + o, 1, static_cast<uint8_t>(midi), static_cast<uint8_t>(o % 4 == 0 ? 100 : 70)});
        }
      }
    }

    // The lead: four two-bar phrases A, A', A, B over verse and chorus, one
    // slow phrase pair in the breakdown, none in the intro and the outro's
    // second half.
    if (kind == Section::Intro) continue;
    for (uint32_t ph = 0; ph < 4; ++ph) {
      const uint32_t ps = base + 32 * ph;
      if (ps >= steps) break;
      if (kind == Section::Outro && ph >= 2) break;
      if (kind == Section::Breakdown && ph % 2 == 1) continue;
      const Motif& m = kind == Section::Breakdown ? motif_slow : ph == 3 ? motif_b : motif_a;
      const uint32_t root = prog[ph % 4];
      if (ph == 0 || ph == 2) lead_degree = nearest_chord_tone(kind == Section::Chorus ? 9 : 7, root, 0, top_degree);
      for (size_t n = 0; n < m.offset.size(); ++n) {
        const uint32_t t = ps + m.offset[n];
        if (t >= steps) break;
        int move = m.move[n];
        if (ph == 1 && n + 2 >= m.offset.size()) move = -move;  // A': the answer turns the other way
        int d = static_cast<int>(lead_degree) + move;
        if (d < 0) d = 1;
        if (d > static_cast<int>(top_degree)) d = static_cast<int>(top_degree) - 1;
        uint32_t degree = static_cast<uint32_t>(d);
        if (m.offset[n] % 4 == 0) degree = nearest_chord_tone(degree, root, 0, top_degree);
        lead_degree = degree;
        uint32_t len = m.length[n];
        if (t + len > steps) len = steps - t;
        s.lead.push_back({t, len, static_cast<uint8_t>(60 + static_cast<int>(key) + semitone(degree, minor)),
                          static_cast<uint8_t>(m.offset[n] % 8 == 0 ? 110 : 90)});
      }
    }
  }

  auto note_of = [&](const Note& n) { return static_cast<uint8_t>(n.midi - s.melody_key); };
  if (piece == 5) {
    // The melody holds the third, fifth and seventh of the scale (4, 7 and
    // 11 above A): the seventh also inside steps 540-600 and outside.
    auto set_first = [&](uint32_t from, uint32_t to, uint32_t degree) {
      for (Note& n : s.lead) {
        if (n.step >= from && n.step < to && n.step % 4 == 0) {
          n.midi = static_cast<uint8_t>(s.melody_key + semitone(degree, false));
          return;
        }
      }
    };
    auto holds = [&](uint32_t from, uint32_t to, uint8_t note) {
      for (const Note& n : s.lead) {
        if (n.step >= from && n.step < to && note_of(n) == note) return true;
      }
      return false;
    };
    if (!holds(540, 601, 11)) set_first(540, 601, 6);
    if (!holds(0, 540, 11) && !holds(601, steps, 11)) set_first(0, 540, 6);
    if (!holds(0, steps, 4)) set_first(200, steps, 2);
    if (!holds(0, steps, 7)) set_first(300, steps, 4);
  }

  // The melody line: the lead's note at every step, rests keeping the last
  // (and the first note before the lead starts).
  uint8_t last = s.lead.empty() ? 0 : note_of(s.lead.front());
  size_t next = 0;
  for (uint32_t t = 0; t < steps; ++t) {
    while (next < s.lead.size() && s.lead[next].step == t) {
      last = note_of(s.lead[next]);
      s.lead_onset[t] = 1;
      ++next;
    }
    s.melody[t] = last;
  }
  return s;
}

}  // namespace content
