#include "tools/content/charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/math/random.h"
#include "game/content/chart_word.h"

namespace content {

namespace {

constexpr uint32_t kKindFire = 1, kKindRingStart = 2, kKindRing = 3, kKindRingEnd = 4, kKindBeat = 5;

uint32_t lane_bit(uint32_t lane) { return 1u << lane; }

struct Writer {
  std::vector<ChartWordFields> f;
  uint32_t lanes;
  explicit Writer(uint32_t steps, uint32_t n) : f(steps, ChartWordFields{}), lanes(n) {}
  bool type_free(uint32_t t) const { return t < f.size() && f[t].type_kind == 0; }
  bool event_free(uint32_t t, uint32_t e = 0) const { return t < f.size() && f[t].rows[e] == 0; }
  void type(uint32_t t, uint32_t kind, uint32_t lane) {
    f[t].type_kind = static_cast<u8>(kind);
    f[t].type_lane = static_cast<u8>(lane);
  }
  void event(uint32_t t, uint32_t e, uint32_t row, uint32_t lanes_field) {
    f[t].rows[e] = static_cast<u8>(row);
    f[t].lanes[e] = static_cast<u8>(lanes_field);
  }
};

struct Rng {
  RandState state;
  explicit Rng(uint32_t seed) { rand_state_from_seed(&state, seed); }
  uint32_t below(uint32_t n) { return static_cast<uint32_t>((uint64_t{rand_next_u32(&state)} * n) >> 32); }
};

}  // namespace

uint32_t level_song(uint32_t level) {
  static constexpr uint8_t kSong[kLevelCount] = {8, 5, 7, 6, 2, 0, 3, 1, 4, 9};
  return kSong[level % kLevelCount];
}
uint32_t level_mode(uint32_t level) { return level == 3 ? 1 : level == 6 ? 2 : level == 9 ? 3 : 0; }
uint32_t lane_count(uint32_t difficulty) {
  static constexpr uint8_t kLanes[kDifficultyCount] = {2, 3, 3, 4, 4, 5};
  return kLanes[difficulty % kDifficultyCount];
}

std::vector<ChartId> all_chart_ids() {
  std::vector<ChartId> ids;
  for (uint32_t l = 0; l < kLevelCount; ++l) {
    for (uint32_t d = 0; d < kDifficultyCount; ++d) ids.push_back({l, d, false});
  }
  for (uint32_t d = 0; d < 5; ++d) ids.push_back({6, d, true});
  return ids;
}

std::vector<uint32_t> envelope_onsets(const sndw::VolumeDesc& v, float sps, uint32_t level) {
  std::vector<uint32_t> out;
  const float rate = 1.0f / v.seconds_per_sample;
  const int small_rise = static_cast<int>(4.0f * 255.9f / rate);
  const int big_rise = static_cast<int>(9.0f * 255.9f / rate);
  const uint32_t gap = level == 0 ? 2 : 1;
  bool armed = true;
  int fallen = 0;
  for (size_t f = 1; f < v.samples.size(); ++f) {
    const int now = v.samples[f], before = v.samples[f - 1];
    const int rise = now - before;
    if (!armed) {
      if (rise < 0) fallen -= rise;
      if (fallen >= 76) armed = true;
      continue;
    }
    if (!((rise >= small_rise && now >= 102) || rise >= big_rise)) continue;
    armed = false;
    fallen = 0;
    const double s = static_cast<double>(sps) * (static_cast<double>(f) * v.seconds_per_sample) -
                     0.6 * static_cast<double>(sps) * v.seconds_per_sample;
    const double n = std::nearbyint(s);
    const double e = s - n;
    if (n < 0) continue;
    const uint32_t step = static_cast<uint32_t>(n);
    if (!out.empty() && step < out.back() + gap) continue;
    if (std::fabs(e) <= 0.35 || (now >= 230 && e >= 0.0)) out.push_back(step);
  }
  return out;
}

std::vector<uint8_t> score_onsets(const Score& score) {
  std::vector<uint8_t> on(score.steps, 0);
  for (uint32_t t = 0; t < score.steps; ++t) {
    if (score.drums[t] & (kKick | kSnare | kCrash)) on[t] = 1;
    if (score.lead_onset[t] || score.chord_change[t]) on[t] = 1;
  }
  return on;
}

Chart chart_write(const Score& score, const std::vector<uint32_t>& envelope, const ChartId& id) {
  Chart c;
  c.id = id;
  c.lanes = lane_count(id.difficulty);
  c.mode = level_mode(id.level);
  const uint32_t steps = score.info.chart_steps;
  const uint32_t n = c.lanes;
  const uint32_t d = id.difficulty;
  Writer w(steps, n);
  Rng rng(stream_seed(kMasterSeed, 10 + id.level * 8 + (id.alternate ? 6 : 0), d));

  // Steps within one step of an envelope onset.
  std::vector<uint8_t> heard(steps, 0);
  for (uint32_t s : envelope) {
    for (uint32_t t = s > 0 ? s - 1 : 0; t <= s + 1 && t < steps; ++t) heard[t] = 1;
  }
  const std::vector<uint8_t> onset = score_onsets(score);

  // The lane follows the melody, held back so that every move has room.
  uint32_t lane = n / 2, last_demand = 0;
  bool any_demand = false;
  auto lane_for = [&](uint32_t t) {
    uint32_t want = static_cast<uint32_t>(score.melody[t]) * n / 25u;
    if (want >= n) want = n - 1;
    if (any_demand) {
      const uint32_t room = t > last_demand ? (t - last_demand - 1) / (kLookahead + 1) : 0;
      if (want > lane + room) want = lane + room;
      if (want + room < lane) want = lane - room;
    }
    return want;
  };
  auto demand = [&](uint32_t t, uint32_t l) {
    lane = l;
    last_demand = t;
    any_demand = true;
  };

  const bool standard = c.mode == 0;
  const bool typed_rings = c.mode == 0 || c.mode == 3;
  // Beat runs over held lead notes (standard levels; longer notes at the
  // lower difficulties).
  if (standard) {
    // Every held note from difficulty 2, every third one below; none over
    // a fill (the rings have those).
    uint32_t held = 0;
    for (const Note& note : score.lead) {
      if (note.length < 6 || note.step + note.length > steps) continue;
      if (score.section[note.step] == Section::Breakdown) continue;
      if (d < 2 && held++ % 3 != 0) continue;
      bool free = true;
      for (uint32_t k = 0; k < note.length; ++k) free = free && w.type_free(note.step + k) && !(score.drums[note.step + k] & kFill);
      if (!free) continue;
      const uint32_t l = std::min<uint32_t>(note.midi % n, n - 1);
      for (uint32_t k = 0; k < note.length; ++k) w.type(note.step + k, kKindBeat, l);
    }
  }

  // Rings, fires, items, spans, targets and bursts, walking the song.
  uint32_t fills = 0;
  for (uint32_t t = 0; t < steps; ++t) {
    const Section sec = score.section[t];
    const bool breakdown = sec == Section::Breakdown;
    const uint32_t in_bar = t % kStepsPerBar;
    // Rings over the fills: every fill from difficulty 2, every other one
    // below.
    if (typed_rings && (score.drums[t] & kFill) && (t == 0 || !(score.drums[t - 1] & kFill)) && t + 8 <= steps) {
      bool free = true;
      for (uint32_t k = 0; k < 8; ++k) free = free && w.type_free(t + k);
      if (free && (d >= 2 || fills++ % 2 == 0)) {
        const uint32_t l = lane_for(t);
        w.type(t, kKindRingStart, l);
        for (uint32_t k = 1; k < 7; ++k) w.type(t + k, kKindRing, l);
        w.type(t + 7, kKindRingEnd, l);
        demand(t + 7, l);
      }
    }
    // Items on chord changes.
    if (score.chord_change[t] && (!breakdown || t % 64 == 0) && !(score.drums[t] & kCrash) && c.mode != 3) {
      const uint32_t l = lane_for(t);
      w.event(t, 0, 1, lane_bit(l));
      if (c.mode == 2) {
        w.f[t].aux_mode = 1;
        w.f[t].aux_lane = static_cast<u8>(l);
      }
    }
    // Targets on accents (the crash of a section's start).
    if ((score.drums[t] & kCrash) && (c.mode == 0 || c.mode == 2)) {
      const uint32_t l = (lane_for(t) + 1) % n;
      w.event(t, 0, 3, lane_bit(l));
    }
    // Bursts at section starts: a multi-part object four steps in.
    if (t % kStepsPerSection == 4 && !breakdown && c.mode <= 1 && w.event_free(t)) w.event(t, 0, 4, lane_for(t));
    // Spans over held bass notes.
    if ((c.mode == 0 || c.mode == 1) && w.event_free(t) && !breakdown) {
      for (const Note& b : score.bass) {
        if (b.step + 2 <= t && t + 2 < b.step + b.length && b.length >= 8) {
          w.event(t, 0, 2, lane_bit(lane));
          break;
        }
        if (b.step > t) break;
      }
    }
    // Fires on heard onsets.
    const bool scripted = c.mode == 1 && ((t >= 56 && t < 136) || t >= 880);
    if (onset[t] && heard[t] && w.type_free(t) && !scripted) {
      // Denser by difficulty: downbeats of half bars, then beats, then
      // eighths and the lead's onsets, then everything heard.
      const bool s8 = in_bar % 8 == 0, s4 = in_bar % 4 == 0, s2 = in_bar % 2 == 0;
      const bool lead = score.lead_onset[t] != 0;
      const bool odd_bar = (t / kStepsPerBar) % 2 == 1;
      static constexpr bool kAll = true;
      const bool keep = d == 0 ? s8 : d == 1 ? s8 || (s4 && odd_bar) : d == 2 ? s4 : d == 3 ? s4 || (s2 && lead)
                        : d == 4 ? s2 || lead : kAll;
      if (!keep) continue;
      if (breakdown && (!s4 || rng.below(2) == 0)) continue;
      const uint32_t l = lane_for(t);
      w.type(t, kKindFire, l);
      demand(t, l);
    }
  }

  // The special modes.
  auto zigzag = [n](uint32_t k) {
    const uint32_t period = 2 * n - 2;
    const uint32_t p = k % period;
    return p < n ? p : period - p;
  };
  if (c.mode == 3) {
    // Chart objects in both event fields after step 336: held runs (row 6,
    // at least two steps) and single objects (rows 4 and 5), never in the
    // lane a fire demands and never in every lane at once.
    for (uint32_t t = 344; t + 4 < steps; t += 16) {
      if (t % kStepsPerSection >= 112) continue;  // the fills belong to the rings
      const uint32_t len = t % 64 == 24 ? 3 : 1;
      uint32_t busy = 0;
      for (uint32_t k = 0; k < len; ++k) {
        if (chart_word_type_kind(chart_word_pack(w.f[t + k])) != 0) busy |= lane_bit(w.f[t + k].type_lane);
      }
      uint32_t l = (t / 16) % n;
      while (busy & lane_bit(l)) l = (l + 1) % n;
      if (len == 3) {
        for (uint32_t k = 0; k < len; ++k) w.event(t + k, 0, 6, l);
        continue;
      }
      w.event(t, 0, 4 + (t / 16) % 2, l);
      uint32_t l2 = (l + 1) % n;
      while (busy & lane_bit(l2)) l2 = (l2 + 1) % n;
      if (n >= 3 && l2 != l) w.event(t, 1, 4, l2);
    }
  }
  if (c.mode == 1) {
    // Rings as tracks in 64-127: one starting before 76, then one per
    // turret span.
    static constexpr uint32_t kTracks[][2] = {{66, 74}, {78, 81}, {84, 93}, {96, 104}, {108, 126}};
    uint32_t k = 0;
    for (const auto& tr : kTracks) {
      const uint32_t l = zigzag(k++);
      for (uint32_t t = tr[0]; t <= tr[1]; ++t) {
        w.type(t, t == tr[0] ? kKindRingStart : t == tr[1] ? kKindRingEnd : kKindRing, l);
      }
    }
    // The attack wave: marked fires in 896-955, then plain fires from 956.
    k = 0;
    for (uint32_t t = 896; t < 956; t += 6) {
      const uint32_t l = zigzag(k++);
      w.type(t, kKindFire, l);
      w.f[t].aux_mode = 2;
      w.f[t].aux_lane = static_cast<u8>(l);
    }
    for (uint32_t t = 960, plain = 0; t < steps && plain < 80; t += 8, ++plain) w.type(t, kKindFire, zigzag(k++));
  }
  if (c.mode == 2 || c.mode == 3) {
    // A typed step before any row event in the first 64 steps.
    uint32_t first_row = steps;
    for (uint32_t t = 0; t < steps; ++t) {
      if (w.f[t].rows[0] != 0 || w.f[t].rows[1] != 0) {
        first_row = t;
        break;
      }
    }
    const uint32_t at = std::min<uint32_t>(first_row, 64) > 0 ? std::min<uint32_t>(first_row, 64) - 1 : 0;
    if (w.type_free(at)) w.type(at, kKindFire, lane_for(at));
    if (c.mode == 2) {
      // Grabs (row 7, a lane set) and sweeps (row 8, a lane) on the chorus'
      // strong beats, spaced at least eight steps apart.
      uint32_t last = 0;
      for (uint32_t t = 64; t < steps; ++t) {
        if (score.section[t] != Section::Chorus || t % 16 != 8 || t < last + 8 || !w.event_free(t)) continue;
        if ((t / 16) % 2 == 0) {
          w.event(t, 0, 7, lane_bit(lane_for(t)));
        } else {
          w.event(t, 0, 8, lane_for(t));
        }
        last = t;
      }
    }
  }
  if (id.level == 0 && d == 0) {
    // The tutorial's stations: a ring near 320, items in 872-944, beat runs
    // in 1193-1260, rings in 1484-1564.
    auto ring = [&](uint32_t t0, uint32_t len, uint32_t l) {
      for (uint32_t k = 0; k < len; ++k) w.type(t0 + k, k == 0 ? kKindRingStart : k + 1 == len ? kKindRingEnd : kKindRing, l);
    };
    ring(318, 6, 0);
    for (uint32_t t = 872; t <= 944; t += 8) {
      if (w.event_free(t)) w.event(t, 0, 1, lane_bit((t / 8) % 2));
    }
    for (uint32_t t = 1196; t + 6 <= 1260; t += 16) {
      for (uint32_t k = 0; k < 6; ++k) w.type(t + k, kKindBeat, (t / 16) % 2);
    }
    for (uint32_t t = 1488; t + 8 <= 1564; t += 24) ring(t, 8, (t / 24) % 2);
  }

  // Every move between two demands must have room: walking them in time
  // order, a fire or a whole ring that asks for too big a move is brought
  // closer to the lane before it; in the chart objects' mode a fire that
  // would then meet an object is dropped.
  bool have = false;
  uint32_t prev_step = 0, prev_lane = 0;
  for (uint32_t t = 0; t < steps; ++t) {
    const uint32_t kind = w.f[t].type_kind;
    if (kind != kKindFire && kind != kKindRingStart) continue;
    uint32_t end = t;
    if (kind == kKindRingStart) {
      while (end + 1 < steps && w.f[end + 1].type_kind == kKindRing) ++end;
      if (end + 1 < steps && w.f[end + 1].type_kind == kKindRingEnd) ++end;
    }
    uint32_t l = w.f[t].type_lane;
    if (have) {
      const uint32_t room = t > prev_step ? (t - prev_step - 1) / (kLookahead + 1) : 0;
      if (l > prev_lane + room) l = prev_lane + room;
      if (l + room < prev_lane) l = prev_lane - room;
    }
    if (kind == kKindFire && c.mode == 3) {
      bool blocked = false;
      for (uint32_t e = 0; e < 2; ++e) {
        blocked = blocked || (chart_word_row_is_lane(w.f[t].rows[e]) && w.f[t].lanes[e] == l);
      }
      if (blocked) {
        w.f[t].type_kind = 0;
        w.f[t].type_lane = 0;
        continue;
      }
    }
    for (uint32_t k = t; k <= end; ++k) w.f[k].type_lane = static_cast<u8>(l);
    if (w.f[t].aux_mode == 2) w.f[t].aux_lane = static_cast<u8>(l);
    have = true;
    prev_step = end;
    prev_lane = l;
    t = end;
  }

  c.words.resize(steps);
  for (uint32_t t = 0; t < steps; ++t) c.words[t] = chart_word_pack(w.f[t]);
  return c;
}

uint32_t mirror_word(uint32_t word, uint32_t lanes) {
  ChartWordFields f = chart_word_unpack(word);
  for (uint32_t e = 0; e < 2; ++e) {
    if (chart_word_row_is_set(f.rows[e])) {
      uint32_t m = 0;
      for (uint32_t l = 0; l < lanes; ++l) m |= ((f.lanes[e] >> l) & 1u) << (lanes - 1 - l);
      f.lanes[e] = static_cast<u8>(m);
    } else if (chart_word_row_is_lane(f.rows[e])) {
      f.lanes[e] = static_cast<u8>(lanes - 1 - f.lanes[e]);
    } else {
      f.lanes[e] = 0;
    }
  }
  f.type_lane = f.type_kind != 0 ? static_cast<u8>(lanes - 1 - f.type_lane) : 0;
  f.aux_lane = static_cast<u8>((lanes - 1 - f.aux_lane) & 7u);
  return chart_word_pack(f);
}

Chart mirrored(const Chart& chart) {
  Chart m = chart;
  for (uint32_t& w : m.words) w = mirror_word(w, chart.lanes);
  return m;
}

}  // namespace content
