/*
 * Keeps an assist value from 0 to 1 per level and difficulty, reads it for a new run and moves it
 * when a run ends. The functions that take an AssistTable do the arithmetic on the pointers handed
 * to them; the play_assist functions at the end fill that table from the live save and take the
 * run from the first player. A finish also sets the remembered pair, against which the next lookup
 * weighs the cell asked for. Null cells mean no table, so cells is tested before pair is read.
 */
#include "game/play/assist.h"

#include <cmath>

#include "game/play/evaluation.h"
#include "game/play/song_play.h"
#include "platform/common/calllog.h"

AssistCounts g_assist_counts = {};

namespace {

constexpr u32 kAssistLevels = kSaveLevels;
constexpr u32 kAssistDifficulties = kSaveDifficulties;

f32 assist_clamp01(f32 v) { return v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v; }

AssistCell* assist_cell(AssistTable* t, u32 d, u32 l) { return &t->cells[l * kAssistDifficulties + d]; }

f32 assist_read(f32 v) {
  // Comes first because a NaN fails both range comparisons below and would be returned as a valid
  // value.
  if (!std::isfinite(v)) return kAssistUnset;
  if (v == kAssistUnset) return v;
  return v < 0.0f || v > 1.0f ? kAssistUnset : v;
}

// The remembered pair; false when none (or unreadable).
bool assist_pair(const AssistTable* t, u32* d, u32* l) {
  const u8 level = t->pair[0];
  const u8 difficulty = t->pair[1];
  if (level >= kAssistLevels || difficulty >= kAssistDifficulties) return false;
  *l = level;
  *d = difficulty;
  return true;
}

bool assist_selected(const AssistTable* t, u32 d, u32 l) { return t->selection != nullptr && t->selection[d] == l; }

bool assist_finished(const AssistTable* t, u32 d, u32 l) {
  return t->level_cells != nullptr && t->level_cells[l * kAssistDifficulties + d].played != 0;
}

// Carries a value to another cell: 0.5 per difficulty and 0.035 per level, up when the source is
// the higher one. From level 5 at 0.6 to level 3 of the same difficulty gives 0.6 + 2 * 0.035 =
// 0.67.
f32 assist_from(f32 value, u32 from_d, u32 from_l, u32 d, u32 l) {
  const f32 dd = static_cast<f32>(static_cast<i32>(from_d) - static_cast<i32>(d));
  const f32 dl = static_cast<f32>(static_cast<i32>(from_l) - static_cast<i32>(l));
  return assist_clamp01(dd * 0.5f + value + dl * 0.035f);
}

}  // namespace

AssistTable game_assist_table_live() {
  AssistTable t{};
  SaveImage* image = save_image_live();
  if (image == nullptr) return t;
  t.cells = g_save.live_options.assist;
  t.pair = g_save.live_options.assist_tail;
  t.level_cells = image->cells;
  t.selection = g_save.live_options.last_level[0];
  return t;
}

void game_assist_reset(AssistTable* t) {
  for (u32 i = 0; i < kAssistCells; ++i) {
    t->cells[i].value = kAssistUnset;
    t->cells[i].previous = kAssistUnset;
    t->cells[i].fails = 0;
  }
  t->pair[0] = kAssistNone;
  t->pair[1] = kAssistNone;
}

f32 game_assist_cell_value(const AssistTable* t, u32 d, u32 l) {
  if (t->cells == nullptr || d >= kAssistDifficulties || l >= kAssistLevels) return kAssistUnset;
  return assist_read(t->cells[l * kAssistDifficulties + d].value);
}

// Takes the first usable cell in scan order, not the closest by distance: later levels of d, then
// higher difficulties from level 0, and only then earlier levels and lower difficulties from the
// last level down.
f32 game_assist_estimate(const AssistTable* t, u32 d, u32 l) {
  // A finished cell whose value was never set says nothing and is passed.
  for (u32 d2 = d; d2 < kAssistDifficulties; ++d2) {
    for (u32 l2 = d2 == d ? l + 1 : 0; l2 < kAssistLevels; ++l2) {
      const f32 v = game_assist_cell_value(t, d2, l2);
      if (assist_finished(t, d2, l2) && v >= 0.0f) return assist_from(v, d2, l2, d, l);
    }
  }
  for (i32 d2 = static_cast<i32>(d); d2 >= 0; --d2) {
    const u32 du = static_cast<u32>(d2);
    for (i32 l2 = du == d ? static_cast<i32>(l) - 1 : static_cast<i32>(kAssistLevels) - 1; l2 >= 0; --l2) {
      const u32 lu = static_cast<u32>(l2);
      const f32 v = game_assist_cell_value(t, du, lu);
      if ((assist_finished(t, du, lu) || assist_selected(t, du, lu)) && v >= 0.0f) return assist_from(v, du, lu, d, l);
    }
  }
  return 0.5f;
}

// Cells are ordered by difficulty first, then level. Past the remembered pair a cell keeps its own
// value or gets an estimate; otherwise the value is worked out from the pair and replaces what the
// cell held. The result is written back, so asking also changes the table.
f32 game_assist_value(AssistTable* t, u32 d, u32 l) {
  if (t->cells == nullptr || d >= kAssistDifficulties || l >= kAssistLevels) return 0.5f;
  AssistCell* c = assist_cell(t, d, l);
  const f32 own = assist_read(c->value);
  u32 pd = 0, pl = 0;
  const bool has_pair = assist_pair(t, &pd, &pl);
  f32 v;
  if ((assist_selected(t, d, l) || (has_pair && pd == d && pl == l)) && own >= 0.0f) {
    v = own;  // 1.
  } else if (has_pair && (d > pd || (d == pd && l > pl))) {
    // 2.
    if (own >= 0.0f) {
      v = own;
    } else {
      c->fails = 0;
      v = game_assist_estimate(t, d, l);
    }
  } else {
    // 3. A remembered cell that was never set counts as the middle.
    c->fails = 0;
    if (has_pair) {
      const f32 last = game_assist_cell_value(t, pd, pl);
      v = assist_from(last >= 0.0f ? last : 0.5f, pd, pl, d, l);
    } else {
      v = 0.5f;
    }
  }
  c->value = v;
  return v;
}

f32 game_assist_for_run(AssistTable* t, bool tutorial, u32 play_kind, u32 d, u32 l) {
  if (tutorial) return 0.0f;
  if (play_kind == 255) return 1.0f;
  if (t->cells == nullptr) return 0.5f;
  return game_assist_value(t, d, l);
}

f32 game_adapt_raise_after_finish(AssistTable* t, u32 d, u32 l, const AssistRun& run) {
  const f32 a = run.assist;
  if (t->cells == nullptr || d >= kAssistDifficulties || l >= kAssistLevels) return a;
  AssistCell* c = assist_cell(t, d, l);
  f32 v;
  if (c->fails > 0) {
    // An unset previous value blends from the run's own.
    const f32 p = assist_read(c->previous) >= 0.0f ? c->previous : a;
    // Each fail pulls a fifth of the way from the previous value to the run's own. With 0.7
    // before, a run at 0.4 and two fails, the result is 0.7 + 0.4 * (0.4 - 0.7) = 0.58.
    const f32 w = 0.2f * static_cast<f32>(c->fails);
    v = p + (w < 1.0f ? w : 1.0f) * (a - p);
  } else {
    // Accuracy counts from 0.75 up, less 0.015 per second rewound. An accuracy of 0.85 with 4
    // seconds rewound gives 0.5 - 0.06 = 0.44, a raise of 0.132.
    const f32 h = assist_clamp01((run.accuracy - 0.75f) * 5.0f - run.seconds_rewound * 0.05f * 0.3f);
    v = a + 0.3f * h;
    v = v < 1.0f ? v : 1.0f;
  }
  if (v < a + 0.05f) v = a + 0.05f;
  if (v > 1.0f) v = 1.0f;
  c->previous = assist_read(c->value);
  c->fails = 0;
  c->value = v;
  t->pair[0] = static_cast<u8>(l);
  t->pair[1] = static_cast<u8>(d);
  if (l + 1 < kAssistLevels) {
    AssistCell* n = assist_cell(t, d, l + 1);
    const f32 nv = assist_read(n->value);
    // A next cell with fails of its own keeps its value unless the new one is lower; without fails
    // it is overwritten.
    if (n->fails == 0 || v < nv) {
      n->previous = nv;
      n->value = v;
      n->fails = 0;
    }
  }
  ++g_assist_counts.raised;
  return v;
}

f32 game_adapt_lower_after_fail(AssistTable* t, u32 d, u32 l, const AssistRun& run) {
  const f32 a = run.assist;
  if (t->cells == nullptr || d >= kAssistDifficulties || l >= kAssistLevels) return a;
  // Written as a negated conjunction so that a NaN also shuts the gate. A shut gate leaves the
  // cell and its fail count untouched.
  if (!(run.accuracy > 0.35f && run.bad_per_step < 0.1f && run.health < 0.1f && run.progress > 0.08f)) return a;
  AssistCell* c = assist_cell(t, d, l);
  if (c->fails < 255) ++c->fails;
  f32 o = run.seconds_rewound * 0.05f;
  o = o < 1.0f ? o : 1.0f;
  // More comes off for long rewinding and an early failure. At 0.5 with 10 seconds rewound and
  // progress 0.6: (0.15 + 0.28) * 0.35 + 0.05 is about 0.2, leaving 0.3.
  f32 v = a - ((0.3f * o + 0.7f * (1.0f - run.progress)) * 0.35f + 0.05f);
  v = v > 0.0f ? v : 0.0f;
  c->previous = assist_read(c->value);
  c->value = v;
  ++g_assist_counts.lowered;
  return v;
}

// ---- Song play's side -------------------------------------------------------------------------

namespace {

AssistRun assist_run_of(const SongPlay* sp) {
  AssistRun r{};
  r.assist = sp->assist;
  r.accuracy = hud_stat_good_ratio(&sp->score);
  r.seconds_rewound = sp->score.seconds_rewound;
  const f32 steps = g_play.clock.position > 1.0f ? g_play.clock.position : 1.0f;
  r.bad_per_step = static_cast<f32>(sp->bad_shots.count + sp->bad_shots.overflowed) / steps;
  r.health = sp->score.maximum_health != 0
                 ? static_cast<f32>(sp->score.health) / static_cast<f32>(sp->score.maximum_health)
                 : 0.0f;
  r.progress = play_song_progress();
  return r;
}

}  // namespace

f32 play_assist_lookup(u32 level, u32 difficulty) {
  plat::calllog_record("play_assist_lookup");
  AssistTable t = game_assist_table_live();
  // The table functions take difficulty before level, the reverse of this function's own order.
  return game_assist_for_run(&t, (g_play.play_flags & kPlayTutorial) != 0, g_play.play_kind, difficulty, level);
}

void play_assist_raise(u32 level, u32 difficulty) {
  plat::calllog_record("play_assist_raise");
  if (g_play.song_plays == nullptr || g_play.players == 0) return;
  AssistTable t = game_assist_table_live();
  game_adapt_raise_after_finish(&t, difficulty, level, assist_run_of(&g_play.song_plays[0]));
}

void play_assist_lower() {
  plat::calllog_record("play_assist_lower");
  if (g_play.song_plays == nullptr || g_play.players == 0) return;
  if (g_play.play_kind != 0 || (g_play.play_flags & kPlayTutorial) != 0) return;
  SongPlay* sp = &g_play.song_plays[0];
  AssistTable t = game_assist_table_live();
  const u32 level = g_play.level_root != nullptr ? g_play.level_root->number : g_play.level_index;
  // Written back to the run, so a second fail in the same song is lowered from here.
  sp->assist = game_adapt_lower_after_fail(&t, g_play.difficulty, level, assist_run_of(sp));
}
