/*
 * Applies rows of the score table to a player's state and leaves a stamp of the changes, from
 * which a rewind withdraws them. Gains are negative numbers throughout: the score falls as the
 * player does well, and only the popup turns the sign round. Beat objects come in through
 * play_score_object_event and leave through play_retire_event_object, while bad shots keep their
 * stamps in a list that play_bad_shot_update adds to and unwinds. Both ways share
 * play_apply_score_event and take_back, so a field added to the stamp has to be handled in both.
 */
#include "game/play/score.h"

#include <cmath>
#include <cstring>

#include "game/play/play_services.h"

// The row number is the identity used by popup_style, the bad-shot judge and the stored events, so
// rows can't be reordered on their own. Points are those before the difficulty factor and the
// multiplier.
const ScoreRule kScoreRules[kScoreRows] = {
    {0, -1, kComboReset, 3, kRowFailure},      // 0 fire event missed, with damage
    {0, 0, kComboReset, 3, kRowFailure},       // 1 fire event missed after a bad shot
    {0, -1, kComboReset, 24, kRowFailure},     // 2 bad shot
    {0, 0, kComboReset, 24, kRowFailure},      // 3 bad shot, damage already taken
    {-50, 0, kComboUp, 0, kRowSuccess},        // 4 hit, three timing qualities
    {-75, 0, kComboUp, 1, kRowSuccess},        // 5
    {-100, 0, kComboUp, 2, kRowSuccess},       // 6
    {0, 0, kComboNone, kStatisticNone, kRowSuccess},
    {-100, 0, kComboUp, 4, kRowSuccess},
    {-10, 0, kComboNone, kStatisticNone, kRowSuccess},
    {0, -1, kComboReset, 5, kRowFailure},      // 10
    {0, -1, kComboReset, 7, kRowFailure},
    {-100, 0, kComboUp, 6, kRowSuccess},
    {0, -1, kComboReset, 9, kRowNeutral},
    {-25, 0, kComboUp, 8, kRowNeutral},
    {0, -1, kComboReset, 11, kRowNeutral},
    {-25, 0, kComboUp, 10, kRowNeutral},
    {0, -1, kComboReset, 13, kRowNeutral},
    {-25, 0, kComboUp, 12, kRowNeutral},
    {0, -1, kComboReset, 15, kRowNeutral},
    {-25, 0, kComboUp, 14, kRowNeutral},       // 20
    {0, -1, kComboReset, 17, kRowNeutral},
    {-25, 0, kComboUp, 16, kRowNeutral},
    {0, -1, kComboReset, 19, kRowNeutral},
    {-25, 0, kComboUp, 18, kRowNeutral},
    {0, -1, kComboReset, 21, kRowNeutral},
    {-25, 0, kComboUp, 20, kRowNeutral},
    {0, -1, kComboReset, 23, kRowNeutral},
    {-25, 0, kComboUp, 22, kRowNeutral},
};

const i32 kDifficultyFactor[kDifficulties] = {1, 2, 4, 6, 8, 16};

namespace {

bool scoring_frozen() { return (g_play.play_flags & kPlayRunBack) != 0; }

// The popup style of a row.
u32 popup_style(u32 row) {
  // Among the rows that score points, only 26 and 28 reach the default.
  switch (row) {
    case 4: case 5: case 6: return 0;
    case 8: case 9: return 1;
    case 12: return 2;
    case 14: return 3;
    case 16: return 6;
    case 18: return 4;
    case 20: case 22: case 24: return 5;
    default: return 7;
  }
}

// Player i owns bit i + 1, so two players give 0b110; the limit of 7 keeps the shift inside the
// byte.
u8 succeeding_bits() {
  u8 mask = 0;
  for (u32 i = 0; i < g_play.players && i < 7; ++i) mask = static_cast<u8>(mask | 1u << (i + 1));
  return mask;
}

void music_toggles(const SongPlay* sp, i32 kind) {
  const u8 bit = static_cast<u8>(1u << ((sp->player + 1) & 7u));
  const f32 seconds = std::fmax(g_play.clock.clamped_seconds, 0.0f);
  // A shielded player counts as succeeding whatever the row's kind, so a miss under the shield
  // doesn't alter the music as a failure would.
  if (sp->shield != nullptr || kind == kRowSuccess) {
    g_play.player_marks = static_cast<u8>(g_play.player_marks | bit);
    // The toggle flips the flag; a full list refuses it and the flag stays,
    // so that going back over the list's times restores what was heard.
    if (g_song_music.b_stems_full == 0) music_toggle_append(&g_song_music, seconds);
  } else if (kind == kRowFailure) {
    g_play.player_marks = static_cast<u8>(g_play.player_marks & ~bit);
    // A failure reaches the music only once no player's mark is left; in a shared run one player
    // still succeeding keeps it as it is.
    if ((g_play.player_marks & succeeding_bits()) == 0 && g_song_music.b_stems_full != 0) {
      music_toggle_append(&g_song_music, seconds);
    }
  }
}

void damage_marker() {
  if (g_play.controllers[0].assigned == 0 || g_play.damage_markers == nullptr) return;
  // Once the array is full, further markers are only counted, so the write below never passes its
  // end.
  if (g_rumble.damage_count >= kDamageMarkers) {
    ++g_rumble.dropped_markers;
    return;
  }
  g_play.damage_markers[g_rumble.damage_count++] = g_play.clock.position;
}

}  // namespace

i32 play_difficulty_factor() { return g_play.difficulty < kDifficulties ? kDifficultyFactor[g_play.difficulty] : 1; }

bool play_apply_score_event(SongPlay* sp, ScoreStamp* stamp_out, u32 row, i32 colour_lane, const f32* position3,
                            f32 popup_time, f32 time) {
  if (row >= kScoreRows) {
    *stamp_out = ScoreStamp{0, 1, 0};
    return true;
  }
  const ScoreRule& r = kScoreRules[row];
  ScoreState& s = sp->score;
  // 1.
  music_toggles(sp, r.kind);
  // 2.
  const i32 c = s.health < s.maximum_health ? s.health : s.maximum_health;
  i32 e = c + r.health;
  if (e > s.maximum_health) e = s.maximum_health;
  // The test reads the rule and not the outcome, so a hit absorbed by the shield still leaves a
  // marker, as does row 3, which costs no health.
  if (r.health < 0 || row == 3) damage_marker();
  // 3.
  i32 health = e > 0 ? e : 0;
  if ((sp->shield != nullptr || (sp->mode_flags & kModeHealthKept) != 0) && health < c) health = c;
  s.health = static_cast<u8>(health);
  // 4.
  if (r.statistic != kStatisticNone) ++s.statistics[r.statistic];
  // 5.
  if (r.combo == kComboUp) {
    ++s.combo;
    // One step for every ten in the combo: with base 0, a combo of 9 gives 1, 10 gives 2 and 25
    // gives 3, up to the cap of 20.
    const u32 m = s.multiplier_base + static_cast<u32>(s.combo / 10) + 1;
    s.multiplier = static_cast<u8>(m < kMultiplierCap ? m : kMultiplierCap);
    if (s.combo > s.best_combo) s.best_combo = s.combo;
    if (s.multiplier > s.best_multiplier) s.best_multiplier = s.multiplier;
  } else if (r.combo == kComboReset) {
    s.combo = 0;
    s.multiplier = 1;
    s.multiplier_base = 0;
  }
  // 6.
  const i32 h = play_difficulty_factor() * r.points;
  // The multiplier is the one just raised, so the tenth hit in a row already scores at 2. Row 6 at
  // factor 4 then gives h = -400, adds -800 to the score and stamps (-400, 2, 0).
  if (h != 0) s.score += static_cast<i32>(s.multiplier) * h;
  *stamp_out = ScoreStamp{static_cast<i16>(h), static_cast<i8>(h != 0 ? s.multiplier : 1),
                          static_cast<i8>(health - c)};
  // 7.
  if (static_cast<i32>(stamp_out->points) * stamp_out->multiplier < 0 && g_play.special.running != nullptr) {
    play_special_scored_gain(time);
  }
  // 8.
  if (h < 0) play_popup_spawn(&sp->popups, position3, -h, stamp_out->multiplier, colour_lane, popup_time, popup_style(row));
  return true;
}

bool play_score_object_event(ScoredEvent* object, u32 row, SongPlay* sp, f32 time, i32 colour_lane,
                             const f32* position3) {
  object->time = time;
  object->row = static_cast<u8>(row);
  return play_apply_score_event(sp, &object->stamp, row, colour_lane, position3, time, time);
}

namespace {

// Subtracts signed changes, so a stamped health of -1 adds one back and negative points raise the
// score again. Combo and multiplier are not in the stamp and stay as they are.
void take_back(ScoreState* s, const ScoreStamp& stamp, u32 statistic) {
  s->health = static_cast<u8>(s->health - stamp.health);
  s->score -= static_cast<i32>(stamp.multiplier) * stamp.points;
  if (statistic < kScoreStatistics) --s->statistics[statistic];
}

}  // namespace

void play_retire_event_object(SongPlay* sp, ScoredEvent* object) {
  if (scoring_frozen()) return;
  // The statistic has to be looked up before the row is freed below; a free object's row lies
  // outside the table and names none.
  const u32 statistic = object->row < kScoreRows ? static_cast<u32>(kScoreRules[object->row].statistic) : kStatisticNone;
  take_back(&sp->score, object->stamp, statistic);
  object->row = kRowFree;
  object->time = -kFar;
  object->stamp = kFreeStamp;
}

void play_music_toggle_success(SongPlay* sp) { music_toggles(sp, kRowSuccess); }

void play_score_bonus(ScoreState* state, f32) {
  // At factor 4 and multiplier 3 this adds -4800.
  state->score += play_difficulty_factor() * -400 * static_cast<i32>(state->multiplier);
}

void play_special_scored_gain(f32 t) {
  SpecialEntry* e = g_play.special.running;
  if (e == nullptr) return;
  const f32 s = e->start;
  // With start 100 and end 164.1, a gain at 102 moves the end to 166.1. Another at 103 finds the
  // end 2.0 away from its first value and changes nothing; the 0.01 allows for float rounding.
  if (t < s || t > s + 4.0f) return;
  if (std::fabs(e->end - (s + kSpecialLength)) > 0.01f) return;
  e->end = t + kSpecialLength;
}

void play_bad_shots_restore(BadShotList* list) {
  // Entries that overflowed after the save moved the list down by as many:
  // the saved entries still held now start at 0, and those pushed out stay
  // counted as overflowed.
  const u32 shifted = list->overflowed - list->saved_overflowed;
  // With 2 entries saved and 3 pushed out since, both saved ones are lost: the count becomes 0 and
  // overflowed rises by 2 from its saved value. Restoring again gives the same result.
  const u32 lost = shifted < list->saved_count ? shifted : list->saved_count;
  list->count = list->saved_count - lost;
  list->overflowed = list->saved_overflowed + lost;
}

void play_bad_shot_update(BadShotList* list, f32 position, f32 lane_position, bool went_back,
                          bool fired_without_target) {
  SongPlay* sp = list->back;
  if (sp == nullptr) return;
  // 1.
  const f32 window = g_play.chart_record != nullptr ? g_play.chart_record->bad_shot_window : 0.0f;
  // The window widens with k but never narrows, since a k below 1 counts as 1.
  const f32 g = window * std::fmax(g_play.k, 1.0f);
  // 2.
  if (went_back) {
    // Entries are appended in order of position, so the ones to undo are at the end. While scoring
    // is frozen they are still dropped, but their penalties stay.
    while (list->count > 0 && list->entries[list->count - 1].position > position) {
      const BadShotEntry& e = list->entries[--list->count];
      sp->last_bad_shot_mark = -kFar;
      if (!scoring_frozen()) take_back(&sp->score, e.stamp, kBadShotStatistic);
    }
    return;
  }
  // 3.
  if (!fired_without_target) return;
  // A press that may belong to a pending hit, a nearby hit window or a ring is not judged as a bad
  // shot.
  if (play_hits_pending_after_back(&sp->hits, position) || play_hits_window_near_back(&sp->hits, position) ||
      sp->rings.ring_nearby != 0) {
    return;
  }
  const f32 d = sp->last_hit_position - position;
  // With g = 0.5 and the last hit at 10, a press at 10.3 gives d = -0.3 and is noted as a near
  // miss without penalty; one at 10.8 goes on as a bad shot.
  if (d >= -g) {
    NearMissList& n = sp->near_misses;
    if (n.entries != nullptr && n.count < n.capacity) n.entries[n.count++] = d * sp->seconds_per_step;
    return;
  }
  if (list->count >= kBadShots) {
    // Nothing is scored while scoring is frozen, and the checkpoint of the
    // forced run-back holds the list's count: leave the list alone then.
    if (scoring_frozen()) return;
    // Room is made before the new entry's index is taken, which keeps the append inside the array.
    std::memmove(&list->entries[0], &list->entries[1], sizeof(BadShotEntry) * (kBadShots - 1));
    --list->count;
    ++list->overflowed;
  }
  u32 row = 2;
  // Damage is taken at most once in four steps. After a costly bad shot at 20, one at 23 becomes
  // row 3, while one at 25 pays again as row 2. The stamp is read, so a shot that cost no health
  // doesn't count.
  for (u32 i = list->count; i > 0 && list->entries[i - 1].position + 4.0f >= position; --i) {
    if (list->entries[i - 1].stamp.health < 0) {
      row = 3;
      break;
    }
  }
  if (row == 2) sp->last_bad_shot_mark = position + g;
  BadShotEntry& e = list->entries[list->count++];
  e.position = position;
  // Rows 2 and 3 carry no points, so no popup is spawned and this position is never shown.
  const f32 zero[3] = {0.0f, 0.0f, 0.0f};
  play_apply_score_event(sp, &e.stamp, row, static_cast<i32>(std::lround(lane_position)), zero, position, position);
  // Centres the lanes in a 0 to 1 span with a margin on both sides: three lanes fall at 0.25, 0.5
  // and 0.75.
  const f32 lane = (lane_position + 1.0f) / static_cast<f32>(g_play.lane_count + 1);
  const PlayView& v = g_play_view;
  const f32 depth = (v.near_extent + 4.0f) / (v.near_extent + v.far_extent + 4.0f);
  play_hit_fx_add(&sp->hit_fx, lane, depth, position, 0);
}
