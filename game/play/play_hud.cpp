// The per-player HUD upkeep that runs every frame, also while paused: the
// score display with its combo milestones, the display flags, the health
// and rewind meters and the panels' upkeep.
#include <cmath>

#include "game/play/play_machines.h"
#include "platform/common/calllog.h"

PlayHudRecord g_play_hud[2] = {};

namespace {

PlayHudRecord& hud_of(const SongPlay* sp) { return g_play_hud[sp->player < 2 ? sp->player : 0]; }

bool override_active() {
  PlayModeOverride* o = g_play.override_;
  return o != nullptr && o->ops != nullptr && o->ops->active != nullptr && o->ops->active(o);
}

u32 override_flags() {
  PlayModeOverride* o = g_play.override_;
  return o->ops->flags != nullptr ? o->ops->flags(o) : 0u;
}

void milestone_text(SongPlay* sp, i32 combo) {
  plat::calllog_record("hud_milestone_text");
  PlayHudRecord& h = hud_of(sp);
  h.milestone_text = combo;
  ++h.milestone_shows;
}

}  // namespace

bool play_scoring_display_test() {
  if (override_active() && (override_flags() & 2u) == 0) return false;
  const u8 f = g_play.play_flags;
  return (g_play.direction_flags & kDirLoaded) != 0 && ((f & kPlayPaused) == 0 || (f & kPlayFlag5) != 0) &&
         (f & kPlayRunBack) == 0 && g_play.play_kind != kPlayKindNone;
}

void play_combo_milestones(SongPlay* sp) {
  const i32 c = sp->score.combo;
  const i32 m = static_cast<i32>(sp->last_combo_milestone);
  const f32 x = g_play.clock.position;
  f32& d = sp->milestone_position;
  if (c != m) {
    if (c > 49 && m / 25 < c / 25) {
      // 50, 75, 100, ...: shown until the beat boundary at or before 16 steps on.
      milestone_text(sp, c);
      sp->last_combo_milestone = static_cast<u32>(c);
      const f32 beat = g_play.steps_per_beat;
      d = beat > 0.0f ? beat * std::floor((x + 16.0f) / beat) : x + 16.0f;
      return;
    }
    if (x < d) {
      if (c != 0) {
        milestone_text(sp, c);
        sp->last_combo_milestone = static_cast<u32>(c);
        return;
      }
      d = -kFar;
    }
  }
  if (x >= d) hud_of(sp).score_panel = sp->score.score;
  sp->last_combo_milestone = static_cast<u32>(c);
}

void play_hud_upkeep(SongPlay* sp) {
  PlayHudRecord& h = hud_of(sp);
  play_combo_milestones(sp);
  const bool shown = play_scoring_display_test() && play_save_option(1, kOptionScoreDisplay);
  h.display_flags[0] = shown && (sp->mode_flags & kModeFlag4) == 0 ? 1 : 0;
  h.display_flags[1] = shown ? 1 : 0;
  h.display_flags[2] = shown && (sp->mode_flags & kModeMeterHidden) == 0 ? 1 : 0;
  const ScoreState& s = sp->score;
  h.meters[0] = s.health < s.maximum_health ? s.health : s.maximum_health;
  i32 charges = sp->charges;
  if ((sp->rewind_flags & kRewindLocked) != 0) {
    charges = 0;
  } else if ((sp->rewind_flags & kRewindBlink) != 0) {
    charges = charges > 0 ? charges - 1 : 0;
  }
  h.meters[1] = 2 * charges;
  plat::calllog_record("hud_panels_upkeep");
  ++h.panel_upkeeps;
}
