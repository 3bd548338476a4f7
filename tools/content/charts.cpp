#include "tools/content/charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "engine/core/math/random.h"
#include "game/content/chart_word.h"
#include "game/environments/scene115_type.h"
#include "game/environments/scene91_env.h"
#include "game/environments/scene96_city.h"
#include "game/ship/event_targets.h"
#include "tools/content/draws.h"

namespace content {

void chart_drop_row(Chart* c, uint32_t t, uint32_t e) {
  ChartWordFields f = chart_word_unpack(c->words[t]);
  f.rows[e] = 0;
  f.lanes[e] = 0;
  if (e == 0 && f.aux_mode == 1) {
    f.aux_mode = 0;
    f.aux_lane = 0;
  }
  c->words[t] = chart_word_pack(f);
}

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

// The chart as the lane plan builder reads it: a lane is free at every
// step, no demand meets a block, and every move between two demands has
// room. Walking the chart in time order, the row event that closes the
// last free lane goes; a typed event (a whole ring or beat run) moves to
// the free lane nearest its own that it can reach, or the rows blocking
// the reachable lane nearest its own go; a row that demands a lane it
// cannot have moves to demand the ship's lane, or goes. Rows only go or
// move where they block nothing met before, so a demand met earlier stays
// met.
void fit_to_plan(Chart* c) {
  const uint32_t n = c->lanes;
  const uint32_t all = (1u << n) - 1;
  const uint32_t steps = static_cast<uint32_t>(c->words.size());
  auto drop_row = [&](uint32_t t, uint32_t e) { chart_drop_row(c, t, e); };
  // A lane free at every step: the latest row covering a closed step goes.
  for (;;) {
    const std::vector<uint32_t> blocked = plan_blocked_lanes(*c);
    uint32_t closed = steps;
    for (uint32_t t = 0; t < steps && closed == steps; ++t) {
      if ((blocked[t] & all) == all) closed = t;
    }
    if (closed == steps) break;
    bool dropped = false;
    for (uint32_t u = std::min(steps - 1, closed + 8) + 1; u-- > (closed > 8 ? closed - 8 : 0) && !dropped;) {
      for (uint32_t e = 2; e-- > 0 && !dropped;) {
        const uint32_t row = chart_word_row(c->words[u], e);
        if (row == 0 || row == 4 || row == 8) continue;
        Chart one = *c;
        std::fill(one.words.begin(), one.words.end(), 0u);
        one.words[u] = c->words[u] & (e == 0 ? 0x1FFu : 0x3FE00u);
        if (plan_blocked_lanes(one)[closed] != 0) {
          drop_row(u, e);
          dropped = true;
        }
      }
    }
    if (!dropped) break;  // nothing left to take away
  }
  std::vector<uint32_t> blocked = plan_blocked_lanes(*c);
  const uint32_t ahead = plan_lookahead(*c);
  bool have = false;
  uint32_t prev = 0, prev_lane = 0;
  auto reachable = [&](uint32_t t, uint32_t l) {
    if (!have) return true;
    const uint32_t moved = l > prev_lane ? l - prev_lane : prev_lane - l;
    return t > prev && t - prev > moved * (ahead + 1);
  };
  for (uint32_t t = 0; t < steps; ++t) {
    const uint32_t kind = chart_word_type_kind(c->words[t]);
    if (kind != 0) {
      // The typed span: a ring from its start to its end, a beat run, or
      // one step.
      uint32_t end = t;
      const uint32_t lane = chart_word_type_lane(c->words[t]);
      auto same = [&](uint32_t k, uint32_t kk) {
        return chart_word_type_kind(c->words[k]) == kk && chart_word_type_lane(c->words[k]) == lane;
      };
      if (kind == kKindRingStart) {
        while (end + 1 < steps && same(end + 1, kKindRing)) ++end;
        if (end + 1 < steps && same(end + 1, kKindRingEnd)) ++end;
      } else if (kind == kKindBeat) {
        while (end + 1 < steps && same(end + 1, kKindBeat)) ++end;
      }
      uint32_t best = n;
      for (uint32_t l = 0; l < n; ++l) {
        if (!reachable(t, l)) continue;
        bool free = true;
        for (uint32_t k = t; k <= end && free; ++k) free = (blocked[k] >> l & 1u) == 0;
        if (!free) continue;
        const uint32_t dist = l > lane ? l - lane : lane - l;
        const uint32_t best_dist = best == n ? n : best > lane ? best - lane : lane - best;
        if (dist < best_dist) best = l;
      }
      if (best == n) {
        // The rows that block the reachable lane nearest its own go
        // rather than the typed event.
        uint32_t near = lane;
        if (have) {
          const uint32_t room = t > prev ? (t - prev - 1) / (ahead + 1) : 0;
          near = std::min(std::max(lane, prev_lane > room ? prev_lane - room : 0u), prev_lane + room);
          if (near >= n) near = n - 1;
        }
        if (reachable(t, near)) {
          Chart one = *c;
          for (uint32_t u = t > 2 ? t - 2 : 0; u <= end + 2 && u < steps; ++u) {
            for (uint32_t e = 0; e < 2; ++e) {
              if (chart_word_row(c->words[u], e) == 0) continue;
              std::fill(one.words.begin(), one.words.end(), 0u);
              one.words[u] = c->words[u] & (e == 0 ? 0x1FFu : 0x3FE00u);
              const std::vector<uint32_t> b = plan_blocked_lanes(one);
              bool hits = false;
              for (uint32_t k = t; k <= end && !hits; ++k) hits = (b[k] >> near & 1u) != 0;
              if (hits) drop_row(u, e);
            }
          }
          blocked = plan_blocked_lanes(*c);
          bool free = true;
          for (uint32_t k = t; k <= end && free; ++k) free = (blocked[k] >> near & 1u) == 0;
          if (free) best = near;
        }
      }
      for (uint32_t k = t; k <= end; ++k) {
        ChartWordFields f = chart_word_unpack(c->words[k]);
        if (best == n) {
          f.type_kind = 0;
          f.type_lane = 0;
          if (f.aux_mode == 2) {
            f.aux_mode = 0;
            f.aux_lane = 0;
          }
        } else {
          f.type_lane = static_cast<u8>(best);
          if (f.aux_mode == 2) f.aux_lane = static_cast<u8>(best);
        }
        c->words[k] = chart_word_pack(f);
      }
      if (best == n) {
        --t;  // the step again, for its row's demand
        continue;
      }
      have = true;
      prev = end;
      prev_lane = best;
      t = end;
      continue;
    }
    const uint32_t d = plan_demand(*c, t);
    if (d == kNoDemand) continue;
    if ((blocked[t] >> d & 1u) != 0 || !reachable(t, d)) {
      // The row moves so that it demands the lane the ship is in (a set
      // leaves that lane free, a lane row names it), when that keeps every
      // lane it then blocks clear of the demands met since its first
      // blocked step; otherwise it goes.
      const uint32_t kept = c->words[t];
      ChartWordFields f = chart_word_unpack(kept);
      const uint32_t to = have ? prev_lane : d;
      if (chart_word_row_is_set(f.rows[0])) {
        f.lanes[0] = static_cast<u8>(all & ~(1u << to));
      } else {
        f.lanes[0] = static_cast<u8>(to);
      }
      if (f.aux_mode == 1) {
        f.aux_mode = 0;
        f.aux_lane = 0;
      }
      c->words[t] = chart_word_pack(f);
      std::vector<uint32_t> moved = plan_blocked_lanes(*c);
      bool fits = (moved[t] >> to & 1u) == 0 && reachable(t, to) && plan_demand(*c, t) == to;
      for (uint32_t k = t > 2 ? t - 2 : 0; fits && k < t; ++k) {
        const uint32_t dk = plan_demand(*c, k);
        fits = dk == kNoDemand || (moved[k] >> dk & 1u) == 0;
        fits = fits && (moved[k] & all) != all;
      }
      for (uint32_t k = t; fits && k < std::min(steps, t + 6); ++k) fits = (moved[k] & all) != all;
      if (!fits) {
        c->words[t] = kept;
        drop_row(t, 0);
        moved = plan_blocked_lanes(*c);
      }
      blocked = std::move(moved);
      if (!fits) continue;
    }
    have = true;
    prev = t;
    prev_lane = plan_demand(*c, t);
  }
}

// The arm level's rows that no arm can work, in the chart or its mirror,
// go, earliest first: a dropped window can free an arm for a later one.
// Dropping a row never breaks the lane plan: it only lifts blocks, and
// the demands either side of a dropped one had room to move through it.
uint32_t fit_to_arms(Chart* c) {
  for (uint32_t dropped = 0;; ++dropped) {
    const std::vector<ArmMiss> plain = arm_misses(*c);
    const std::vector<ArmMiss> mirror = arm_misses(mirrored(*c));
    uint32_t step = UINT32_MAX;
    if (!plain.empty()) step = plain.front().step;
    if (!mirror.empty()) step = std::min(step, mirror.front().step);
    if (step == UINT32_MAX) return dropped;
    ChartWordFields f = chart_word_unpack(c->words[step]);
    if (f.aux_mode == 1) {
      f.aux_mode = 0;
      f.aux_lane = 0;
    }
    f.rows[0] = 0;
    f.lanes[0] = 0;
    c->words[step] = chart_word_pack(f);
  }
}

// The builder's own plan over the chart and its mirror decides; in the arm
// level the arms' rows are fitted again after, until neither takes
// anything away (both only take events away, so this ends).
void fit_chart(Chart* c) {
  for (uint32_t round = 0; round < 16; ++round) {
    fit_to_solver(c);
    if (c->mode != 2 || fit_to_arms(c) == 0) return;
  }
}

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

uint32_t level_input_hold(uint32_t level) {
  switch (level) {
    case 4: return static_cast<uint32_t>(kScene115PlayerOffset);
    case 5: return static_cast<uint32_t>(kScene96PlayerOffset);
    case 9: return static_cast<uint32_t>(kScene91EnvironmentTable[kLevel9Environment].player_time_offset);
    default: return 0;
  }
}

uint32_t level_first_act(uint32_t level) { return level_input_hold(level) + kFirstActSteps; }

int32_t target_grip_start(uint32_t difficulty, uint32_t t) {
  const uint32_t d = difficulty % kDifficultyCount;
  float ahead = 0.0f;
  for (uint32_t v = 0; v < 2; ++v) {
    const TargetTiming& tm = kTargetTimings[d * 2 + v];
    ahead = std::max(ahead, tm.lead - tm.arm);
  }
  return static_cast<int32_t>(t) - static_cast<int32_t>(std::ceil(ahead));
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

  // The level's scene holds the player's input for its first steps: the
  // chart starts after them, and its first demand lies where the ship,
  // waiting in the middle lane, reaches from there (played as written or
  // mirrored).
  const uint32_t hold = level_input_hold(id.level);
  auto away = [](uint32_t a, uint32_t b) { return a > b ? a - b : b - a; };
  auto reachable = [&](uint32_t l, uint32_t t) {
    if (hold == 0) return true;
    if (t < hold) return false;
    const uint32_t reach = plan_start_reach(c, t - hold), middle = n / 2;
    return away(l, middle) <= reach && away(n - 1 - l, middle) <= reach;
  };
  // The lane follows the melody, held back so that every move has room.
  const uint32_t ahead = plan_lookahead(c);
  uint32_t lane = n / 2, last_demand = 0;
  bool any_demand = false;
  auto lane_for = [&](uint32_t t) {
    uint32_t want = static_cast<uint32_t>(score.melody[t]) * n / 25u;
    if (want >= n) want = n - 1;
    if (!any_demand && !reachable(want, t)) {
      uint32_t best = n / 2;
      for (uint32_t l = 0; l < n; ++l) {
        if (reachable(l, t) && away(l, want) < away(best, want)) best = l;
      }
      want = best;
    }
    if (any_demand) {
      const uint32_t room = t > last_demand ? (t - last_demand - 1) / (ahead + 1) : 0;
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
      if (note.length < 6 || note.step + note.length > steps || note.step < hold) continue;
      if (score.section[note.step] == Section::Breakdown) continue;
      if (d < 2 && held++ % 3 != 0) continue;
      bool free = true;
      for (uint32_t k = 0; k < note.length; ++k) free = free && w.type_free(note.step + k) && !(score.drums[note.step + k] & kFill);
      if (!free) continue;
      const uint32_t l = std::min<uint32_t>(note.midi % n, n - 1);
      if (!reachable(l, note.step)) continue;
      for (uint32_t k = 0; k < note.length; ++k) w.type(note.step + k, kKindBeat, l);
    }
  }

  // Rings, fires, items, spans, targets and bursts, walking the song.
  uint32_t fills = 0;
  for (uint32_t t = hold; t < steps; ++t) {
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
    // Rows block their lanes, so items and spans go beside the ship's lane.
    auto beside = [n](uint32_t l) { return l + 1 < n ? l + 1 : l - 1; };
    if (score.chord_change[t] && (!breakdown || t % 64 == 0) && !(score.drums[t] & kCrash) && c.mode != 3) {
      const uint32_t l = beside(lane_for(t));
      w.event(t, 0, 1, lane_bit(l));
      if (c.mode == 2) {
        w.f[t].aux_mode = 1;
        w.f[t].aux_lane = static_cast<u8>(l);
      }
    }
    // Targets on accents (the crash of a section's start).
    // None grips the ship before a new player can act.
    if ((score.drums[t] & kCrash) && (c.mode == 0 || c.mode == 2) &&
        target_grip_start(d, t) >= static_cast<int32_t>(level_first_act(id.level))) {
      const uint32_t l = (lane_for(t) + 1) % n;
      w.event(t, 0, 3, lane_bit(l));
    }
    // Bursts at section starts: a multi-part object four steps in.
    if (t % kStepsPerSection == 4 && !breakdown && c.mode <= 1 && w.event_free(t)) w.event(t, 0, 4, lane_for(t));
    // Spans over held bass notes.
    if ((c.mode == 0 || c.mode == 1) && w.event_free(t) && !breakdown) {
      for (const Note& b : score.bass) {
        if (b.step + 2 <= t && t + 2 < b.step + b.length && b.length >= 8) {
          w.event(t, 0, 2, lane_bit(beside(lane)));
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
    // turret span (76, 82, ... 106), each launched by its own turret. The
    // turrets' tracks follow each other too closely for lane changes, so
    // they share one lane beside the intro track's.
    static constexpr uint32_t kTracks[][2] = {{64, 70}, {77, 80}, {83, 86}, {89, 92}, {95, 98}, {101, 104}, {107, 126}};
    for (const auto& tr : kTracks) {
      const uint32_t l = tr[0] < 76 ? 0 : 1;
      for (uint32_t t = tr[0]; t <= tr[1]; ++t) {
        w.type(t, t == tr[0] ? kKindRingStart : t == tr[1] ? kKindRingEnd : kKindRing, l);
      }
    }
    // The attack wave: marked fires in 896-955, then plain fires from 956.
    uint32_t k = 0;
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
    if (w.type_free(at) && at >= hold) {
      // The ship waits in the middle lane: the lane nearest the melody's
      // that it reaches by then, played as written or mirrored.
      const uint32_t reach = plan_start_reach(c, at - hold), middle = n / 2;
      const uint32_t want = std::min<uint32_t>(static_cast<uint32_t>(score.melody[at]) * n / 25u, n - 1);
      uint32_t best = middle;
      for (uint32_t l = 0; l < n; ++l) {
        if (away(l, middle) > reach || away(n - 1 - l, middle) > reach) continue;
        if (away(l, want) < away(best, want)) best = l;
      }
      w.type(at, kKindFire, best);
    }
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
    // A station's ring keeps its steps clear of rows, so that the lane
    // plan always finds a lane for it.
    auto ring = [&](uint32_t t0, uint32_t len, uint32_t l) {
      for (uint32_t k = t0 > 2 ? t0 - 2 : 0; k < t0 + len + 4 && k < steps; ++k) {
        w.event(k, 0, 0, 0);
        w.event(k, 1, 0, 0);
      }
      for (uint32_t k = 0; k < len; ++k) w.type(t0 + k, k == 0 ? kKindRingStart : k + 1 == len ? kKindRingEnd : kKindRing, l);
    };
    // Each station starts on the score's onset nearest its step (within
    // the station's range), so the tutorial plays on the music too.
    auto on_onset = [&](uint32_t t, uint32_t lo, uint32_t hi) {
      for (uint32_t k = 0; k <= hi - lo; ++k) {
        if (t >= lo + k && t - k <= hi && onset[t - k]) return t - k;
        if (t + k >= lo && t + k <= hi && t + k < steps && onset[t + k]) return t + k;
      }
      return t;
    };
    // A beat run of the generator cut by a station leaves no tail behind.
    auto clear_tail = [&](uint32_t t) {
      while (t < steps && w.f[t].type_kind == kKindBeat) w.type(t++, 0, 0);
    };
    ring(on_onset(318, 312, 324), 6, 0);
    for (uint32_t t = 872; t <= 944; t += 8) {
      if (w.event_free(t) && onset[t]) w.event(t, 0, 1, lane_bit((t / 8) % 2));
    }
    for (uint32_t t = 1196; t + 6 <= 1260; t += 16) {
      const uint32_t at = on_onset(t, t - 3, t + 3);
      for (uint32_t k = 0; k < 6; ++k) w.type(at + k, kKindBeat, (t / 16) % 2);
      clear_tail(at + 6);
    }
    uint32_t free_from = 1484;
    for (uint32_t t = 1488; t + 8 <= 1564; t += 24) {
      const uint32_t at = on_onset(t, std::max(free_from, t - 12), std::min(t + 12, 1556u));
      ring(at, 8, (t / 24) % 2);
      free_from = at + 10;
    }
  }

  c.words.resize(steps);
  for (uint32_t t = 0; t < steps; ++t) c.words[t] = chart_word_pack(w.f[t]);
  fit_to_plan(&c);
  if (c.mode == 2) fit_to_arms(&c);
  fit_chart(&c);
  if (standard) {
    // Every twelfth fire, from the sixth, carries a reward: hit, it draws
    // one. The tutorial's chart carries none before its coach hands out
    // rewards itself (kTutorialRewardsFrom): the first reward ends the
    // tutorial with its end text.
    const uint32_t marks_from = id.level == 0 && d == 0 && !id.alternate ? kTutorialRewardsFrom : 0;
    uint32_t fires = 0;
    for (uint32_t t = 0; t < steps; ++t) {
      ChartWordFields f = chart_word_unpack(c.words[t]);
      if (f.type_kind != kKindFire || f.aux_mode != 0 || fires++ % 12 != 5 || t < marks_from) continue;
      f.aux_mode = 2;
      f.aux_lane = f.type_lane;
      c.words[t] = chart_word_pack(f);
    }
  }
  return c;
}

uint32_t chart_events(const Chart& chart) {
  uint32_t events = 0;
  for (const uint32_t w : chart.words) {
    events += (chart_word_type_kind(w) != 0 ? 1u : 0u) + (chart_word_row(w, 0) != 0 ? 1u : 0u) +
              (chart_word_row(w, 1) != 0 ? 1u : 0u);
  }
  return events;
}

namespace {

// Takes span rows (event A, row 2) out of the chart until it holds at most
// `most` events: each round the last step of every span of two steps or
// more, in chart order, then whole one-step spans; in the object level,
// which has none, its sweeps and then its held runs, the latest first.
// Only rows that demand nothing go. It stops early when none is left.
void trim_spans(Chart* c, uint32_t most) {
  uint32_t events = chart_events(*c);
  const uint32_t steps = static_cast<uint32_t>(c->words.size());
  auto span = [&](uint32_t t) { return t < steps && chart_word_row(c->words[t], 0) == 2; };
  auto drop = [&](uint32_t t) {
    ChartWordFields f = chart_word_unpack(c->words[t]);
    f.rows[0] = 0;
    f.lanes[0] = 0;
    c->words[t] = chart_word_pack(f);
    --events;
  };
  for (uint32_t shortest = 2; events > most;) {
    bool dropped = false;
    for (uint32_t t = 0; t < steps && events > most;) {
      if (!span(t)) {
        ++t;
        continue;
      }
      uint32_t end = t;
      while (span(end + 1) && chart_word_lanes(c->words[end + 1], 0) == chart_word_lanes(c->words[t], 0)) ++end;
      if (end + 1 - t >= shortest) {
        drop(end);
        dropped = true;
      }
      t = end + 1;
    }
    if (dropped) continue;
    if (shortest == 1) break;
    shortest = 1;
  }
  // The object level has no spans: its sweeps go instead, each row-6 run
  // whole (a step of it alone is no sweep), then its held runs' rows, the
  // latest first.
  if (c->mode != 3) return;
  for (const uint32_t row : {6u, 5u}) {
    for (uint32_t t = steps; t-- > 0 && events > most;) {
      for (uint32_t e = 0; e < 2 && events > most; ++e) {
        if (chart_word_row(c->words[t], e) != row) continue;
        uint32_t first = t;
        while (row == 6 && first > 0 && chart_word_row(c->words[first - 1], e) == 6) --first;
        for (uint32_t k = first; k <= t; ++k) chart_drop_row(c, k, e);
        events = chart_events(*c);
        t = first;
        break;
      }
    }
  }
}

}  // namespace

std::vector<Chart> song_charts(const Score& score, const sndw::VolumeDesc& volume) {
  std::vector<Chart> charts;
  for (const ChartId& id : all_chart_ids()) {
    if (level_song(id.level) != score.info.piece) continue;
    charts.push_back(chart_write(score, envelope_onsets(volume, score.info.steps_per_second, id.level), id));
  }
  auto find = [&](uint32_t level, uint32_t d) -> Chart* {
    for (Chart& c : charts) {
      if (c.id.level == level && c.id.difficulty == d && !c.id.alternate) return &c;
    }
    return nullptr;
  };
  for (uint32_t level = 0; level < kLevelCount; ++level) {
    if (level_song(level) != score.info.piece) continue;
    for (uint32_t d = kDifficultyCount - 1; d-- > (level == 0 ? 1u : 0u);) {
      Chart* below = find(level, d);
      const Chart* above = find(level, d + 1);
      if (below != nullptr && above != nullptr) {
        trim_spans(below, chart_events(*above));
        fit_chart(below);
      }
    }
  }
  return charts;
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
  m.mirror = !chart.mirror;
  for (uint32_t& w : m.words) w = mirror_word(w, chart.lanes);
  return m;
}

}  // namespace content
