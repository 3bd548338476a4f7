// The tutorial's operations of the ship host: what the coach reaches of
// song play (its fields, the message countdown and slot, the clock hold,
// the hit list and the shared reward counter) and the exit line.
#include <cmath>
#include <cstdio>

#include "engine/input/input.h"
#include "game/modes/tutorial.h"
#include "game/play/game_marks.h"
#include "game/play/play_messages.h"
#include "game/play/play_view.h"
#include "game/play/play_ship_host.h"
#include "game/play/song_play.h"
#include "game/screens/screen_services.h"
#include "game/ship/ship_host.h"

namespace {

// Hands out addresses of the live fields, so what is written through them changes song play
// directly, and they hold only as long as `sp` does. The play flags are those of the shared
// `g_play`, not of this player.
TutorPlayFields tutor_host_fields(SongPlay* sp) {
  if (sp == nullptr) return TutorPlayFields{};
  return TutorPlayFields{sp->score.statistics, &sp->score.health, &sp->score.maximum_health, &sp->mode_flags,
                         &sp->lock_counter,    &sp->charges,      &g_play.play_flags};
}

// A lane of -1 means no hit, whether there is no song play, no hit list or nothing in the window.
// The last field is true once the hit is no longer pending.
TutorHit tutor_host_next_hit(SongPlay* sp, f32 x) {
  if (sp == nullptr || sp->hits.entries == nullptr) return TutorHit{-1, 0.0f, false};
  const i32 i = play_next_hit_in_window(&sp->hits, x);
  if (i < 0) return TutorHit{-1, 0.0f, false};
  const EventEntry& e = sp->hits.entries[i];
  return TutorHit{e.lane, e.position, e.state != kHitPending};
}

// Changes the hit list: the first entry at or after `step` is made a reward carrier. With entries
// at 4, 8 and 12 and a step of 6, the one at 8 is marked.
bool tutor_host_reward_entry(SongPlay* sp, f32 step) {
  if (sp == nullptr || sp->hits.entries == nullptr) return false;
  for (u32 i = 0; i < sp->hits.count; ++i) {
    EventEntry& e = sp->hits.entries[i];
    if (e.position < step) continue;
    // Only that first entry is considered. If it already carries a reward the answer is false, and
    // no later entry is tried, so repeating a call does not mark a second one.
    if (e.reward_carrier != 0) return false;
    e.reward_carrier = 1;
    return true;
  }
  return false;
}

bool tutor_host_panel(u32 kind, Vec4* out) {
  if (kind == 1) return hud_health_panel_position(out);
  if (kind == 2) return hud_rewind_panel_position(out);
  if (kind == 3) return hud_rewind_anchor_world(out);
  // An unknown kind leaves `out` as it was.
  return false;
}

void tutor_host_guitar(SongPlay* sp, bool* is_guitar, bool* flag) {
  // Without song play, or with a player index past 1, player 0's controller answers, so both
  // outputs are always written.
  const u32 player = sp != nullptr && sp->player < 2 ? sp->player : 0;
  *is_guitar = g_play.controllers[player].guitar_device != 0;
  *flag = g_play.controllers[player].guitar_option != 0;
}

// The play view's own screen mapping: the view is kViewHalfHeight high
// above and below its centre and as wide as the window's aspect makes it,
// both players' fields inside it. (The scene camera has no pose of its own
// yet, so the view's plane is the screen.)
bool tutor_host_screen_point(const f32* point, f32* ndc) {
  const f32 half_width = g_play_view.aspect * kViewHalfHeight;
  // Without a usable aspect `ndc` is left unwritten, unlike the off-screen case below.
  if (!(half_width > 0.0f)) return false;
  ndc[0] = point[0] / half_width;
  ndc[1] = point[1] / kViewHalfHeight;
  // The point is written even when it lies off the screen: one at twice the half width gives 2 and
  // the answer false. The edges themselves count as on screen.
  return std::fabs(ndc[0]) <= 1.0f && std::fabs(ndc[1]) <= 1.0f;
}

}  // namespace

// Sets only the tutorial's entries and leaves the rest of the table alone. The lambdas read the
// play state each time they are called, so the table does not have to be filled again when that
// state changes.
void play_tutor_host_fill(ShipHostOps* ops) {
  ops->tutor_fields = tutor_host_fields;
  ops->tutor_countdown_start = play_countdown_start;
  ops->tutor_countdown_showing = [] { return g_play_messages.row != 0; };
  ops->tutor_message_show = play_message_show_row;
  ops->tutor_message_clear = play_message_slot_clear;
  ops->tutor_message_showing = [] { return g_play_messages.shown_kind != 0; };
  ops->tutor_rewind_available_now = play_rewind_available_now;
  // Only sets the bit, leaving the other direction flags as they are; nothing in this table clears
  // it.
  ops->tutor_hold_clock = [] { g_play.direction_flags |= kDirReturnToZero; };
  ops->tutor_direction_flags = [] { return g_play.direction_flags; };
  ops->tutor_audio_offset = play_audio_offset;
  ops->tutor_next_hit_in_window = tutor_host_next_hit;
  ops->tutor_reward_entry = tutor_host_reward_entry;
  ops->tutor_reward_counter = [] { return static_cast<u32>(g_play.special.remaining_starts); };
  ops->tutor_special_running = [] {
    const SpecialEntry* e = g_play.special.running;
    // A running entry alone is not enough: the clock must be inside its span, both ends included.
    // For a span of 64 to 96 the answer is true at 64 and at 96, but false at 97.
    return e != nullptr && g_play.clock.position >= e->start && g_play.clock.position <= e->end;
  };
  ops->tutor_panel_point = tutor_host_panel;
  ops->tutor_guitar = tutor_host_guitar;
  ops->tutor_screen_point = tutor_host_screen_point;
  ops->tutor_or_mask = game_or_mask_closure;
}

u32 tutor_line(char* out, u32 size) {
  const TutorCounts& c = g_tutor_counts;
  // The arguments follow the format strictly by position, so a new count has to be added at the
  // same place in both. The casts match the %llu fields whatever type the counters have.
  const int n = std::snprintf(out, size,
                              "zorvane: tutorial: prompts %u, hints %u, rewind prompts %u (%u suppressed), easy windows %u "
                              "(%u failures spared), messages %u, unplanned steps %u, "
                              "pointer draws %llu (%u without a model), icon texts %llu (%llu empty, %llu off screen, %llu without a draw state), "
                              "pointer models drawn %llu (%llu items, %llu refused), HUD pointer draws %llu",
                              c.prompts, c.hints, c.rewind_prompts, c.suppressions, c.windows, c.spared,
                              g_play_messages.posted, c.unplanned_steps,
                              static_cast<unsigned long long>(g_tutor_draws.model_draws), c.missing_models,
                              static_cast<unsigned long long>(g_tutor_draws.texts_drawn),
                              static_cast<unsigned long long>(g_tutor_draws.texts_empty),
                              static_cast<unsigned long long>(g_tutor_draws.texts_off_screen),
                              static_cast<unsigned long long>(g_tutor_draws.texts_refused),
                              static_cast<unsigned long long>(g_tutor_draws.models_drawn),
                              static_cast<unsigned long long>(g_tutor_draws.model_items),
                              static_cast<unsigned long long>(g_tutor_draws.models_refused),
                              static_cast<unsigned long long>(g_tutor_draws.hud_pointer_draws));
  // snprintf answers the length the full text would have had, so a cut text is reported as what
  // was really written: 300 characters into a buffer of 128 give 127. A format error gives 0.
  return n < 0 ? 0 : (static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1);
}
