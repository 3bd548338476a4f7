// The HUD upkeep that runs every frame, also while paused: the score
// display with its combo milestones, the display flags, the health and
// rewind meters, the spectrum, the per-play counter and the camera, pushed
// into the in-world HUD (game/screens/hud_world.h), which then steps. The
// HUD is the first player's.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/window.h"
#include "engine/render/render.h"
#include "engine/ui/level/string_table.h"
#include "game/play/game_module.h"
#include "game/play/play_frame_parts.h"
#include "game/play/play_machines.h"
#include "game/screens/hud_world.h"
#include "platform/common/calllog.h"

namespace {

bool hud_is_ours(const SongPlay* sp) { return sp->player == 0; }
bool override_active() {
  PlayModeOverride* o = g_play.override_;
  return o != nullptr && o->ops != nullptr && o->ops->active != nullptr && o->ops->active(o);
}

u32 override_flags() {
  PlayModeOverride* o = g_play.override_;
  return o->ops->flags != nullptr ? o->ops->flags(o) : 0u;
}

// The announcement (string 370) with the count in place of its first
// integer conversion; a text without one is followed by the count. The
// row's text is data: nothing else in it is read as a format.
void milestone_text(SongPlay* sp, i32 combo) {
  plat::calllog_record("hud_milestone_text");
  if (!hud_is_ours(sp)) return;
  const char* row = text_string_get(370);
  char count[16];
  std::snprintf(count, sizeof(count), "%d", combo);
  char text[kHudMessageBytes];
  u32 n = 0;
  bool placed = false;
  auto put = [&](const char* from, u32 length) {
    for (u32 i = 0; i < length && n + 1 < sizeof(text); ++i) text[n++] = from[i];
  };
  for (const char* c = row; *c != '\0'; ++c) {
    if (!placed && c[0] == '%' && (c[1] == 'i' || c[1] == 'd' || c[1] == 'u')) {
      put(count, static_cast<u32>(std::strlen(count)));
      placed = true;
      ++c;
      continue;
    }
    put(c, 1);
  }
  if (!placed) {
    if (n > 0) put(" ", 1);
    put(count, static_cast<u32>(std::strlen(count)));
  }
  text[n] = '\0';
  hud_message_set(text);
}

// The HUD hangs in the UI camera's space: the fixed camera the frame
// update resets to the identity view each frame, which the near camera
// draws the HUD's layers with. The scene camera moves with the level and
// is seen through a field of view of its own.
void hud_camera_from_ui() {
  const ViewCameraState& v = g_view_camera;
  const u32 w = g_main_window.width != 0 ? g_main_window.width : 1280;
  const u32 h = g_main_window.height != 0 ? g_main_window.height : 720;
  hud_camera_set(v.camera.camera, v.tan_half_fov, static_cast<f32>(w) / static_cast<f32>(h));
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
  if (x >= d && hud_is_ours(sp)) hud_score_set(sp->score.score);
  sp->last_combo_milestone = static_cast<u32>(c);
}

void play_hud_upkeep(SongPlay* sp) {
  play_combo_milestones(sp);
  if (!hud_is_ours(sp)) return;
  const bool shown = play_scoring_display_test() && play_save_option(1, kOptionScoreDisplay);
  // The three display flags: health (row 0), score (row 2), rewind (row 1).
  hud_row_wanted_set(0, shown && (sp->mode_flags & kModeFlag4) == 0);
  hud_row_wanted_set(2, shown);
  hud_row_wanted_set(1, shown && (sp->mode_flags & kModeMeterHidden) == 0);
  const ScoreState& s = sp->score;
  hud_meter_set_value(0, static_cast<u32>(s.health < s.maximum_health ? s.health : s.maximum_health));
  i32 charges = sp->charges < 10 ? sp->charges : 10;
  if ((sp->rewind_flags & kRewindLocked) != 0) {
    charges = 0;
  } else if ((sp->rewind_flags & kRewindBlink) != 0) {
    charges = charges > 0 ? charges - 1 : 0;
  }
  hud_meter_set_value(1, static_cast<u32>(2 * charges));
  hud_spectrum_set(g_play_frame.spectrum, kSpectrumBands);
  hud_counter_set(g_play.play_counter);
  // The indicators' analysis values: the clock's four bands and the beat
  // phase.
  f32 analysis[kHudAnalysisValues] = {};
  for (u32 i = 0; i < 4; ++i) analysis[i] = g_play.clock.spectrum[i];
  const f32 beat = g_play.steps_per_beat;
  analysis[4] = beat > 0.0f ? g_play.clock.position / beat - std::floor(g_play.clock.position / beat) : 0.0f;
  hud_analysis_set(analysis, kHudAnalysisValues);
  hud_camera_from_ui();
  hud_update();
}
