// The special event: a window of 64.1 chart steps that the player starts
// with the special input while starts remain. Its ramp, rising over the
// first two steps and falling over the last two, drives the screen tint,
// the effect-strength record, the music boost of the B stems and the
// reverb. Time running back before a window's start withdraws the window
// and gives its start back.
#include <cmath>

#include "game/play/colour_sections.h"
#include "game/play/autopilot.h"
#include "game/play/chart_renders.h"
#include "game/play/play_machines.h"
#include "game/play/score.h"
#include "platform/common/calllog.h"

u32 g_special_sprites = 0;

namespace {

constexpr f32 kEndSlack = 2.0f;        // steps before the last end a new start is taken
constexpr f32 kRampSteps = 2.0f;
constexpr f32 kSpriteSeconds = 0.5f;   // the sprite shows over the first half second

bool autopilot_special() {
  plat::calllog_record("game_autopilot_special");
  return game_autopilot_special_due();
}

// The start cue, through the first player's sound time line at the ship.
void start_cue(SongPlay* sp) {
  const Vec4 ship = ship_get_view_position(&sp->ship);
  const f32 position3[3] = {ship.x, ship.y, ship.z};
  play_timeline_play_cue_now(&sp->timeline, position3, kSpecialCue, 1.0f, 255);
}

bool special_pressed(SongPlay* sp) {
  if (g_play.play_kind == kPlayKindNone) return autopilot_special();
  return play_special_input(sp);
}

}  // namespace

void play_special_trigger(f32 frame_start) {
  SpecialEventRecord& s = g_play.special;
  if (g_play.song_plays == nullptr || g_play.players == 0) return;
  SongPlay* sp = &g_play.song_plays[0];
  const f32 x = g_play.clock.position;
  if (s.count > 0) {
    const SpecialEntry* last = &s.entries[s.count - 1];
    if (s.running != nullptr && s.running != last) return;
    if (x < last->end - kEndSlack) return;
  }
  if (s.remaining_starts == 0 || s.count >= 5) return;
  if (!special_pressed(sp)) return;
  --s.remaining_starts;
  f32 start = s.running != nullptr ? s.running->end : -1.0f;
  start = std::fmax(start, sp->furthest);
  start = std::fmax(start, frame_start);
  SpecialEntry& e = s.entries[s.count++];
  e = SpecialEntry{0, start, start + kSpecialLength, sp->ship.lane_position};
  start_cue(sp);
  s.running = &e;
  s.active_kinds |= 1u;
}

void play_special_track(bool b) {
  SpecialEventRecord& s = g_play.special;
  const f32 x = g_play.clock.position;
  if (b) {
    while (s.count > 0 && s.entries[s.count - 1].start > x) {
      --s.count;
      if (s.remaining_starts < kSpecialStartsMax) ++s.remaining_starts;
      s.running = s.count > 0 ? &s.entries[s.count - 1] : nullptr;
    }
  }
  u32 mask = 0;
  f32 ramp = 0.0f;
  f32 start = -1.0f;
  f32 end = -1.0f;
  for (u32 i = 0; i < s.count && i < 5; ++i) {
    const SpecialEntry& e = s.entries[i];
    if (x < e.start || x > e.end) continue;
    mask |= 1u << (e.kind & 31u);
    const f32 r = std::fmin(std::fmin((x - e.start) / kRampSteps, (e.end - x) / kRampSteps), 1.0f);
    if (r >= ramp) {
      ramp = r;
      start = e.start;
      end = e.end;
    }
  }
  s.active_kinds = mask;
  // The special's fade: the screen ramp's colour layer, its filter sweep
  // and the music duck follow it.
  g_screen_ramp.fade = ramp;
  game_set_screen_tint(ramp);
  f32* strength = g_play_render.effect_strength;
  strength[0] = ramp;
  strength[1] = game_option_enabled(0) ? ramp : 0.0f;
  strength[2] = start;
  strength[3] = end;
}

void play_special_draw() {
  const SpecialEventRecord& s = g_play.special;
  const f32 x = g_play.clock.position;
  const f32 span = kSpriteSeconds * g_play.steps_per_second;
  for (u32 i = 0; i < s.count && i < 5; ++i) {
    const SpecialEntry& e = s.entries[i];
    if (x < e.start || x > e.end || x >= e.start + span) continue;
    game_field_sprite_draw(x - e.start, e.lane_position);
    ++g_special_sprites;
  }
}
