#pragma once
// Scoring: every judged moment of song play is one row of the score table
// applied to the player's ScoreState. Each scored object keeps a stamp of
// exactly what the row changed, so that running time backwards takes the
// score, health and statistic back without recomputing anything. The
// bad-shot judge (a press that hit nothing) lives here too.
#include "engine/core/types.h"
#include "game/play/song_play.h"

struct ScoreRule {
  i32 points;
  i32 health;
  i32 combo;      // kComboNone, kComboUp, kComboReset
  i32 statistic;  // 0 to 24, kStatisticNone
  i32 kind;       // kRowNeutral, kRowSuccess, kRowFailure
};
static_assert(sizeof(ScoreRule) == 20);

constexpr u32 kScoreRows = 29;
constexpr u8 kRowFree = 29;  // the row of a scored event with no outcome
constexpr i32 kComboNone = 0;
constexpr i32 kComboUp = 1;
constexpr i32 kComboReset = 2;
constexpr i32 kStatisticNone = 25;
constexpr i32 kRowNeutral = 0;
constexpr i32 kRowSuccess = 1;
constexpr i32 kRowFailure = 2;
constexpr u32 kBadShotStatistic = 24;
constexpr u32 kMultiplierCap = 20;
constexpr f32 kSpecialLength = 64.1f;

extern const ScoreRule kScoreRules[kScoreRows];
static_assert(sizeof(kScoreRules) == kScoreRows * 5 * sizeof(i32));
// Points factor by difficulty.
extern const i32 kDifficultyFactor[kDifficulties];

// The difficulty factor of the current run (1 outside 0 to 5).
i32 play_difficulty_factor();

// Applies row `row` to the player's state in the order the rules need
// (music toggles, damage marker, health, statistic, combo, score and
// stamp, special-event extension, popup). A row outside the table changes
// nothing and writes a zero stamp. Returns true.
bool play_apply_score_event(SongPlay* sp, ScoreStamp* stamp_out, u32 row, i32 colour_lane, const f32* position3,
                            f32 popup_time, f32 time);
// Stores time and row in the scored event, then applies the row with the
// event's stamp as output.
bool play_score_object_event(ScoredEvent* object, u32 row, SongPlay* sp, f32 time, i32 colour_lane,
                             const f32* position3);
// Takes the object's stamp back and frees it; nothing while scoring is
// frozen (the forced run-back). Combo, bests and toggles stay.
void play_retire_event_object(SongPlay* sp, ScoredEvent* object);
// The music-toggle step of a success, nothing scored: the feedback of a
// beat run that the ship keeps to.
void play_music_toggle_success(SongPlay* sp);
// The reward bonus: factor × -400 × multiplier, without a stamp.
void play_score_bonus(ScoreState* state, f32 time);

// A scored gain at time t inside the first four steps of the running
// special event pushes its end to t + 64.1 while the end is still its
// first one.
void play_special_scored_gain(f32 t);

// The bad-shot judge, once per player step after the beat objects. Every
// bad shot costs its penalty: when the list is full its oldest entry leaves
// it (counted in `overflowed`; its penalty stays, and a rewind can no
// longer withdraw it) to make room for the new one.
void play_bad_shot_update(BadShotList* list, f32 position, f32 lane_position, bool went_back,
                          bool fired_without_target);
// Back to the checkpoint's list: the saved entries that a full list has
// pushed out since stay counted as overflowed.
void play_bad_shots_restore(BadShotList* list);
