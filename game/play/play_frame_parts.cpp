/*
 * Supplies the working parts of a song-play frame: it hands the shared g_play state and a player's
 * SongPlay to the scene, ship, reward, message and audio modules, and computes fades, step ticks
 * and the shield beam itself. Control also runs the other way, through two function tables filled
 * here, by which the reward and save code call back into play; each table must be installed before
 * its module relies on it. Side results such as rumble strength, prompt counts and tick totals
 * stay in globals instead of being returned. Two text functions format part of that record as
 * diagnostic lines.
 */
#include "game/play/play_frame_parts.h"

#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/audio/analysis.h"
#include "engine/audio/audio.h"
#include "engine/audio/cue_pools.h"
#include "engine/core/frame_globals.h"
#include "engine/gfx/camera.h"
#include "engine/gfx/draw_lists.h"
#include "engine/gfx/frame.h"
#include "engine/gfx/state.h"
#include "engine/input/input.h"
#include "engine/render/items.h"
#include "engine/render/quads.h"
#include "game/modes/tutorial.h"
#include "engine/render/render.h"
#include "game/progress/save_image.h"
#include "game/progress/storefront.h"
#include "game/screens/screen_managers.h"
#include "game/screens/hud_panels.h"
#include "game/screens/screen_services.h"
#include "game/play/autopilot.h"
#include "game/play/chart_shared.h"
#include "game/play/colour_sections.h"
#include "game/play/game_module.h"
#include "game/play/play_scene.h"
#include "game/play/group_control.h"
#include "game/common/colours.h"
#include "game/play/ship_catalogue.h"
#include "game/ship/lane_plan.h"
#include "game/ship/ship.h"
#include "game/play/play_show.h"
#include "game/play/play_visuals.h"
#include "game/play/score.h"
#include "game/content/string_rows.h"
#include "game/ship/rewards.h"
#include "game/ship/ship_draw.h"
#include "game/ship/ship_flights.h"
#include "platform/common/calllog.h"
#include "platform/common/settings.h"

namespace {

// The full-screen band's fixed state words: A's triangle list blended by
// the source's alpha (black at the fade's alpha over the frame), B picks the plain colour
// program and the band's vertex format.
constexpr u32 kFadeStateA = D3DPT_TRIANGLELIST | gfx_state_word(8, 9, 0);  // SRCALPHA, INVSRCALPHA, ADD
constexpr u32 kFadeStateB = (1u << 26) | (29u << 18) | (3u << 11);
constexpr u32 kFadeLayer = 23;

}  // namespace

PlayFrameState g_play_frame = {};
// The entries are positional, so their order must follow the fields of PlayFrameLeaves. Neighbours
// that share a signature would swap without a compile error.
const PlayFrameLeaves kPlayFrameLeaves = {play_begin_play,  game_set_screen_tint, play_hud_upkeep,    play_special_trigger,
                                          play_special_track, play_tilt_update,     play_rumble_drive, play_special_draw};
// A writable copy of the table above. Replacing an entry redirects that call, and assigning
// kPlayFrameLeaves again brings the defaults back.
PlayFrameLeaves g_play_frame_leaves = kPlayFrameLeaves;
u8 g_game_app_flags = 0;

// Clears everything to zero except the fade alpha, which starts at -1. That lies outside the 0 to
// 1 range of a drawn fade, so it stays distinct from a fade that has reached zero.
void play_frame_state_reset() {
  g_play_frame = PlayFrameState{};
  g_play_frame.fade_alpha = -1.0f;
}

// Packed with a zero top byte, which play_tick_colour leaves at zero because it scales each byte
// separately.
const u32 kLaneTickColour[5] = {0x00C02020u, 0x0020C020u, 0x002020C0u, 0x00C0C020u, 0x00C020C0u};

// Tells whether a step falls exactly on a beat, also when a beat is not a whole number of steps.
// With 4 steps per beat, step 12 leaves 0 and is on the beat. With 2.5, step 10 is on the beat,
// while step 12 leaves 2 and is not.
bool play_step_on_beat(i32 step, f32 steps_per_beat) {
  const f32 x = static_cast<f32>(step);
  // fmod is exact: x is a whole multiple of a whole number k exactly when
  // the integer x holds leaves no remainder by k. Every float of an i32 is
  // an integer of at most 2^31 in size, so it converts to i64 exactly.
  if (steps_per_beat >= 1.0f && steps_per_beat <= 16777216.0f && std::floor(steps_per_beat) == steps_per_beat) {
    // The lower bound of 1 in the test above keeps this divisor from being zero.
    return static_cast<i64>(x) % static_cast<i64>(steps_per_beat) == 0;
  }
  // Fractional beat lengths and those outside the integer range end here. A length of zero makes
  // fmod return NaN, which compares unequal to zero, so no step counts as a beat.
  return std::fmod(x, steps_per_beat) == 0.0f;
}

// A trapezoid centred on distance -2: full weight from -22 to 18, falling in a straight line to
// zero at -42 and 38. At distance 28 the offset is 30, so the weight is (40 - 30) * 0.05 = 0.5.
f32 play_tick_weight(f32 distance) {
  const f32 w = (40.0f - std::fabs(distance + 2.0f)) * 0.05f;
  return w < 0.0f ? 0.0f : (w > 1.0f ? 1.0f : w);
}

// Scales all four bytes alike and truncates each one. The weight must lie in 0 to 1, as
// play_tick_weight guarantees, because a larger one could push a byte's value into its neighbour.
// For example, 0x00C02020 at 0.5 becomes 0x00601010.
u32 play_tick_colour(u32 colour, f32 weight) {
  u32 out = 0;
  for (u32 shift = 0; shift < 32; shift += 8) {
    const u32 c = colour >> shift & 0xFFu;
    out |= static_cast<u32>(static_cast<f32>(c) * weight) << shift;
  }
  return out;
}

void game_draw_fade_overlay(f32 x) {
  const f32 a = x < 0.0f ? 0.0f : (x > 1.0f ? 1.0f : x);
  // Only the top byte is filled, so the colour stays black and x controls just its opacity. An x
  // of 0.5 gives 127, hence 0x7F000000.
  const u32 colour = static_cast<u32>(a * 255.0f) << 24;
  // Without a current layer set there is nothing to queue into, so this test has to come before
  // the layer lookup.
  if (g_renderer.current_layers == nullptr) return;
  rend_queue_band_quad(rend_layer(kFadeLayer), 0, kFadeStateA, kFadeStateB, 1.0f, -1.0f, colour);
}

// ---- Scene camera -----------------------------------------------------------------------------

bool play_camera_near_origin() {
  // The scene camera's position vector, the eye offset kept after its world
  // matrix: placed away at the start, it springs back to zero.
  const Vec4 o = g_scene_camera.eye_offset;
  // Compares the squared length with 1 squared, which needs no square root. An offset of (0.5,
  // 0.5, 0.5) gives 0.75 and counts as near; (0.6, 0.6, 0.6) gives 1.08 and does not.
  return o.x * o.x + o.y * o.y + o.z * o.z < 1.0f;
}

// ---- Volume settings --------------------------------------------------------------------------

void play_volume_settings_apply() {
  plat::calllog_record("play_volume_settings_apply");
  // Passes the same two group factors as save_host_song_play_factors, but without the attract
  // fade.
  save_apply_volumes_with(game_group_volume_factor(1.0f), game_group_rate_factor(1.0f));
}

// ---- The level's environment -------------------------------------------------------------------

void play_level_root_op(u32 op, u32 arg) {
  plat::calllog_record(op == 6 ? "level_root_pause_frame" : "level_root_camera_reached");
  // Op 6 refreshes only the scene camera, and op 9 passes its argument on as the fade mode. Other
  // values leave the scene unchanged.
  if (op == 6) {
    play_scene_camera();
  } else if (op == 9) {
    play_scene_set_fade_mode(arg);
  }
}
void play_level_root_frame() {
  plat::calllog_record("level_root_frame");
  play_scene_update(g_play.clock.song_time);
}
void play_level_root_draw() {
  plat::calllog_record("level_root_draw");
  play_scene_draw();
}

// ---- Least behaviour ------------------------------------------------------------------------

// The controlling player's pad gone: a status line in the menu layer's
// first slot asks for it back (row 428, 429 for a guitar) until it
// returns; run flag 1 marks the prompt shown.
void play_controller_check() {
  plat::calllog_record("play_controller_check");
  SongPlayState& p = g_play;
  const bool lost = input_player_pad_lost(0);
  const bool shown = (p.run_flags & kRunPromptPad) != 0;
  // Acts only when the pad's state and the prompt flag disagree, so the message is posted once on
  // loss and withdrawn once on return, not every frame.
  if (lost == shown) return;
  if (!lost) {
    hud_message_withdraw(kPadPromptLayer, kPadPromptSlot);
    p.run_flags = static_cast<u8>(p.run_flags & ~kRunPromptPad);
    return;
  }
  MessageSlot* m = message_slot(kPadPromptLayer, kPadPromptSlot);
  // Leaving here without setting the flag means the next call sees the same mismatch and tries
  // again.
  if (m == nullptr) return;
  m->pending.kind = kMessageStatus;
  hud_text_value_row(&m->pending.value, p.controllers[0].guitar_device != 0 ? kRowGuitarLost : kRowPadLost);
  // Clears any answer left in the slot, so that an earlier message's reply is not taken for this
  // one's.
  m->answered = 0;
  p.run_flags |= kRunPromptPad;
  ++g_play_frame.pad_prompts;
}
// The frame timer's newest sample and its filtered time, as the frame
// loop left them for this frame.
void play_frame_time_stats() {
  plat::calllog_record("play_frame_time_stats");
  game_frame_time_stats(g_frame.last_frame_sample, g_frame.frame_time);
}
void play_ship_replan(SongPlay* sp) {
  plat::calllog_record("play_ship_replan");
  const f32 x = g_play.clock.position;
  // Rounds the position up, so the plan is asked for the next whole step, not one already passed:
  // at 12.3 the query is for step 13. On an exact step it is that step itself.
  const u8 plan = game_autopilot_ideal_lane(std::ceil(x));
  lane_choice_on_resume(&sp->ship, LaneChoiceInput{&g_play.chart, g_play.lane_count, x, g_play.steps_per_second, plan});
}
void play_tutorial_update() {
  plat::calllog_record("play_tutorial_update");
  tutor_update(g_tutorial);
}
void play_tutorial_draw() {
  plat::calllog_record("play_tutorial_draw");
  tutor_draw(g_tutorial);
}
void play_message_queue_update() {
  plat::calllog_record("play_message_queue_update");
  play_messages_update();
}
void play_pads_rumble(f32 r) {
  // The strength is stored even when there are no players to send it to.
  g_play_frame.rumble = r;
  for (u32 i = 0; i < g_play.players && g_play.song_plays != nullptr; ++i) {
    input_set_rumble(g_play.song_plays[i].input.pad, r);
  }
}

void play_level_reverb(u32, f32 ramp) {
  ReverbSettings reverb;
  audio_reverb_defaults(&reverb);
  // A ramp at or below 2^-16 has ended: the default reverb.
  if (ramp > kReverbRampFloor) {
    reverb.on = 1;
    // The ramp multiplies the default wet gain instead of replacing it, so a ramp of 0.5 gives
    // half the default wetness.
    reverb.wet_gain *= ramp;
  }
  audio_set_reverb(reverb);
  g_play_frame.reverb_changed = 1;
}

void play_ship_wobble_step(SongPlay* sp) {
  plat::calllog_record("ship_wobble_step");
  ship_wobble_step(&sp->wobble, play_visual_song_position(), g_play.steps_per_beat,
                   (g_play.direction_flags & kDirBackNow) != 0);
}
f32 play_ship_step(SongPlay* sp, const ChartRecord*, f32 x, bool a) {
  plat::calllog_record("ship_step");
  return ship_update(&sp->ship, &g_play.chart, x, a);
}
void* play_rewards_update(SongPlay* sp) {
  plat::calllog_record("rewards_update");
  // The window comes back untyped and with its const removed; the pointer still refers to a
  // RewardWindow and must be cast back to that type.
  return const_cast<RewardWindow*>(stdmode_rewards_update(&sp->rewards));
}
void play_flights_update(FlightTable* flights, f32 x) {
  plat::calllog_record("ship_flights_update");
  stdmode_flights_update(flights, x);
}

void play_hud_player_set(u32, Vec4, f32, f32) { plat::calllog_record("hud_player_set"); }
void play_hud_clock_set(f32) { plat::calllog_record("hud_clock_set"); }
void play_flights_draw(FlightTable* flights) {
  plat::calllog_record("ship_flights_draw");
  stdmode_flights_draw(flights, nullptr);
}
// Written by field_picture_record and read by play_field_picture_line. A frame number of zero
// means that nothing has been recorded yet.
PlayFieldPicture g_play_field_picture;

namespace {

// The first player's lanes and ship in the world.
void field_picture_record(const SongPlay* sp) {
  // The setting is looked up on the first call only, so changing it later in the run has no
  // effect.
  static const bool asked = plat::setting("ZORVANE_PICTURES") != nullptr;
  if (!asked || sp->player != 0) return;
  PlayFieldPicture& f = g_play_field_picture;
  // Limits the count to the capacity of the near and far arrays; further lanes are left out of the
  // picture.
  const u32 lanes = g_play.lane_count < kFieldPictureLanes ? g_play.lane_count : kFieldPictureLanes;
  const Mat34& m = sp->ship.last_drawn_frame;
  // The translation of the ship's matrix sits in the w component of its three rows.
  f.ship = Vec4{m.r[0].w, m.r[1].w, m.r[2].w, 1.0f};
  for (u32 l = 0; l < lanes; ++l) {
    f.near[l] = play_field_view_position(0, kShipViewDepth, static_cast<f32>(l));
    f.far[l] = play_field_view_position(0, g_play_field_view.ahead, static_cast<f32>(l));
  }
  f.lanes = lanes;
  f.ship_lane = sp->ship.lane_position;
  f.frame = g_frame.frame_counter;
}

}  // namespace

// Projects the recorded world points through the first camera and writes them as one text line.
// Returns the length without the terminator, or 0 when there is no recording, no buffer space or
// no draw lists.
u32 play_field_picture_line(char* out, u32 size) {
  const PlayFieldPicture& f = g_play_field_picture;
  const DrawLists* lists = gfx_get_draw_lists();
  if (f.frame == 0 || size == 0 || lists == nullptr) return 0;
  const Mat44& vp = lists->cameras[0].view_projection;
  u32 n = 0;
  const auto moved = [&](int k) {
    // snprintf returns the length it wanted, not what fitted, so n is capped at size - 1. With
    // size 64, n at 60 and 10 wanted, n becomes 63. Later writes then get one byte of room and add
    // only a terminator, and size - n never reaches zero or wraps.
    if (k > 0) n = n + static_cast<u32>(k) < size ? n + static_cast<u32>(k) : size - 1;
  };
  // A point behind the camera shows as -1,-1 (outside every picture).
  const auto point = [&](Vec4 p) {
    f32 clip[4];
    // Each clip component is a matrix row times the point, with the point's own w taken as 1.
    for (u32 k = 0; k < 4; ++k) clip[k] = vp.r[k].x * p.x + vp.r[k].y * p.y + vp.r[k].z * p.z + vp.r[k].w;
    f32 x = -1.0f, y = -1.0f;
    // The test on w both avoids a division by zero and keeps points behind the camera from being
    // mirrored into view.
    if (clip[3] > 0.0f) play_show_canvas_point(Vec4{clip[0] / clip[3], clip[1] / clip[3], 0.0f, 1.0f}, &x, &y);
    moved(std::snprintf(out + n, size - n, " %.0f,%.0f", x, y));
  };
  moved(std::snprintf(out, size, "zorvane: field: frame %u, lanes %u at the ship's depth", f.frame, f.lanes));
  for (u32 l = 0; l < f.lanes; ++l) point(f.near[l]);
  moved(std::snprintf(out + n, size - n, ", at the far extent"));
  for (u32 l = 0; l < f.lanes; ++l) point(f.far[l]);
  moved(std::snprintf(out + n, size - n, "; ship at"));
  point(f.ship);
  moved(std::snprintf(out + n, size - n, " (lane %.2f)", f.ship_lane));
  return n;
}

void play_ship_draw(SongPlay* sp) {
  LaneColourAssist assist = play_colour_assist();
  // A negative target lane is taken as lane 0, because the cast to unsigned would otherwise turn
  // it into a huge index.
  const u32 target = static_cast<u32>(sp->ship.target.target_lane < 0 ? 0 : sp->ship.target.target_lane);
  ShipDrawInputs in{};
  in.model = game_ship_current_model();
  in.wobble = &sp->wobble;
  in.player = sp->player;
  in.song_position = g_play.clock.position;
  in.visual_position = play_visual_song_position();
  in.song_seconds = g_play.clock.song_time;
  in.beat_length = g_play.steps_per_beat;
  in.lanes = g_play.lane_count;
  // The remainder keeps the remapped colour index within 0 to 4.
  in.lane_colour = lane_colour_remap(0, target, &assist) % 5u;
  in.options = game_option_enabled(0) ? kShipOptionBigFin : 0;
  in.high_detail = false;
  in.beat_line = true;
  ship_draw(&sp->ship, in);
  field_picture_record(sp);
}
void play_reward_bars_draw(RewardState* rewards) {
  plat::calllog_record("reward_bars_draw");
  // The draw count restarts with player 0 or with rewards that have no song play. Player 0
  // therefore has to be drawn first if the count is to cover all players of a frame.
  if (rewards->song_play == nullptr || rewards->song_play->player == 0) g_reward_draws.count = 0;
  stdmode_popups_draw(&rewards->popups[0], &rewards->display, 0);
  stdmode_popups_draw(&rewards->popups[1], &rewards->display, 1);
}

// ---- The shield's lane beam and the rewards' host ---------------------------------------------

void play_beam_set(LaneBeam* beam, u32 step, f32 start, f32 end) {
  // The old cue is stopped before its handle is cleared; in the reverse order the handle would be
  // lost and the sound could no longer be stopped from here.
  if (beam->cue != 0) cue_stop_handle(beam->cue);
  beam->cue = 0;
  beam->start = start;
  beam->end = end;
  // Takes a number from the shared frame generator, so each beam set also advances the sequence
  // that other users of it see.
  beam->seed = rand_next_u32(&g_frame.random);
  const u8* melody = g_play.melody;
  // The count is checked before the lookup, so a missing or empty melody is never indexed. Both
  // cases fall back to pitch class 0.
  const u32 n = melody != nullptr && audio_melody_count(melody) > 0 ? audio_melody_pitch_class(melody, step) : 0u;
  // Equal steps in pitch need equal ratios, hence the exponential. Class 11 gives exp(0) = 1, the
  // unshifted pitch, and each class below it lowers the ratio by one kBeamSemitone in the
  // exponent. The fallback class 0 therefore plays eleven steps down, not at the original pitch.
  beam->pitch_ratio = std::exp((static_cast<f32>(n) - 11.0f) * kBeamSemitone);
  ++g_beam_sets;
}

namespace {

// Largest difference at which two beam ends still count as equal, applied to start and end
// separately.
constexpr f32 kBeamSame = 1.0f / 65536.0f;
// The rewards' popups name the string table's rows by number.
static_assert(text_rows::Pop_RewindLost.row == kRewardTextPenalty && text_rows::Pop_ScorePenalty.row == kRewardTextPenalty + 3);
// The asserts pin the first and last row of each run, four penalty rows and six reward rows,
// because the popups reach the rows between by offset. Moving either end in the string table stops
// the build instead of showing the wrong text.
static_assert(text_rows::Pop_Rewinds.row == kRewardTextReward && text_rows::Pop_Reward.row == kRewardTextReward + 5);

f32 reward_position() { return g_play.clock.position; }
f32 reward_song_seconds() { return g_play.clock.song_time; }
bool reward_backwards() { return (g_play.direction_flags & kDirBackNow) != 0; }
u32 reward_modifier_low() { return g_play.modifiers.low; }
u32 reward_modifier_high() { return g_play.modifiers.high; }
u32 reward_play_kind() { return static_cast<u32>(g_play.play_kind); }
bool reward_option(u32 bit) { return game_option_enabled(bit); }
f32 reward_assist(SongPlay* sp) { return sp->assist; }
// Hands out the addresses of live fields, so the reward code changes the player's score state
// directly. The result must not outlive the song play. The last pointer leads into g_play and is
// thus shared by all players, unlike the others.
RewardVitals reward_vitals(SongPlay* sp) {
  ScoreState& s = sp->score;
  return RewardVitals{&s.health,    &s.maximum_health,   &sp->charges, &s.multiplier, &s.multiplier_base,
                      &s.score,     &sp->lock_counter,   &g_play.special.remaining_starts};
}
void reward_score_bonus(SongPlay* sp, f32 step) { play_score_bonus(&sp->score, step); }
bool reward_beam_holds(SongPlay* sp, f32 start, f32 end) {
  // Both ends must match for the beam to count as already held; a beam sharing only its start is a
  // different one.
  return std::fabs(sp->beam.start - start) <= kBeamSame && std::fabs(sp->beam.end - end) <= kBeamSame;
}
void reward_beam_set(SongPlay* sp, u32 step, f32 start, f32 end) { play_beam_set(&sp->beam, step, start, end); }
Vec4 reward_ship_view(SongPlay* sp) { return ship_get_view_position(&sp->ship); }

}  // namespace

u32 g_beam_sets = 0;

void play_reward_host_install() {
  // Filled by position, so the order must match RewardHostOps. The position and song-seconds
  // readers have the same signature, as do the two modifier readers, and the compiler would not
  // notice them swapped.
  g_reward_host = RewardHostOps{reward_position,    reward_song_seconds, reward_backwards,  reward_modifier_low,
                                reward_modifier_high, reward_play_kind,  reward_option,     reward_assist,
                                reward_vitals,      reward_score_bonus,  reward_beam_holds, reward_beam_set,
                                reward_ship_view,   play_show_reward_text};
}

// ---- The step ticks ----------------------------------------------------------------------------

StepTickCounts g_step_tick_counts = {};

namespace {

// The ticks' group: the camera the field is seen through, in the constants
// the vertex-colour program reads (c0-c3).
void step_ticks_camera(const ShaderPermutation*, u32, u32, void*) {
  const RenderCamera* camera = game_field_camera();
  for (u32 i = 0; i < 4; ++i) gfx_set_vs_constant(i, camera->view_projection.r[i]);
}

// Counts lines when the item callback runs, separately from the queued total, so the two can be
// compared to find lines that were queued but not drawn.
void step_tick_drawn(const ShaderPermutation*, const Mat34*, u32, u32, void*) { ++g_step_tick_counts.drawn; }

}  // namespace

// Turns each tick into a line between two lane positions at the same distance and returns how many
// were accepted. When a layer exists, every tick of the call ends up as either queued or refused.
u32 play_queue_step_ticks(u32 player, const StepTick* ticks, u32 count) {
  plat::calllog_record("play_queue_step_ticks");
  StepTickCounts& c = g_step_tick_counts;
  // Counts calls, not screen frames, so it rises once for each player whose ticks are submitted.
  ++c.frames;
  c.ticks += count;
  DrawListLayer* layer = g_renderer.current_layers != nullptr ? rend_layer(kFieldLayer) : nullptr;
  // Ticks submitted without a layer have already been added to the total but count as neither
  // queued nor refused.
  if (layer == nullptr) return 0;
  const GroupCallbacks group{nullptr, step_ticks_camera, nullptr};
  const ItemCallbacks item{nullptr, step_tick_drawn, nullptr};
  u32 queued = 0;
  for (u32 i = 0; i < count; ++i) {
    const StepTick& t = ticks[i];
    const Vec4 edge = play_field_view_position(player, t.distance, kTickEdgeLane);
    const Vec4 inner = play_field_view_position(player, t.distance, kTickInnerLane);
    if (rend_queue_line_item(layer, kOrderCommon, kTickStateA, kTickStateB, edge, inner, t.colour, group, item) ==
        nullptr) {
      // A refused line is counted and skipped, and the remaining ticks are still tried.
      ++c.refused;
      continue;
    }
    ++queued;
  }
  c.queued += queued;
  return queued;
}

u32 play_step_ticks_line(char* out, u32 size) {
  const StepTickCounts& c = g_step_tick_counts;
  const int n = std::snprintf(out, size,
                              "zorvane: step ticks: %u player draws, %u ticks, %u lines queued (%u drawn), %u "
                              "refused, %u dropped",
                              c.frames, c.ticks, c.queued, c.drawn, c.refused, c.dropped);
  // Returns the characters actually stored, without the terminator: 0 on a formatting error and
  // size - 1 when the text was cut. The size must be at least 1.
  return n < 0 ? 0 : (static_cast<u32>(n) < size ? static_cast<u32>(n) : size - 1);
}

// ---- The save's host -----------------------------------------------------------------------

namespace {

bool save_host_song_play_on_top() { return screen_managers_top() == kManagerSongPlay; }

// The attract play's fade multiplies both factors in play mode 255.
void save_host_song_play_factors(f32* first, f32* second) {
  const f32 fade = g_play.play_kind == kPlayKindNone ? attract_volume_factor() : 1.0f;
  *first = game_group_volume_factor(1.0f) * fade;
  *second = game_group_rate_factor(1.0f) * fade;
}

bool save_host_loading_overlay() { return g_loading_overlay.active != 0; }

// The ship control starts once the save record is known; the saved
// variant is the one it reads.
void save_host_ship_reload() { g_ship_groups.flags |= kShipEnabled; }

bool save_host_back_buffer_size(u32* width, u32* height) {
  *width = g_back_buffer_target.width;
  *height = g_back_buffer_target.height;
  // Both outputs are written even when the result is false, so the caller has to check the result
  // before using a size that may be zero.
  return *width != 0 && *height != 0;
}

// The save's error notice: a kind-2 notice whose parameters are the
// button row and the dismiss flags.
void save_host_notice_post(u32 layer, u32 slot, const char* text, u32 button, u32 flags) {
  // The button row is narrowed to 16 bits and the flags to 8. A null text is passed on with length
  // 0, which keeps strlen from reading it.
  hud_message_notice(layer, slot, MessageRequest{static_cast<u16>(button), static_cast<u8>(flags), 0, 0}, text,
                     text != nullptr ? static_cast<u32>(std::strlen(text)) : 0);
}

void save_host_margins_set(u32 left, u32 top, u32 right, u32 bottom) {
  const u32 in[4] = {left, top, right, bottom};
  u8 borders[4];
  // Clamps before narrowing to a byte: a margin of 300 becomes 255, where a plain cast would wrap
  // it to 44.
  for (u32 i = 0; i < 4; ++i) borders[i] = static_cast<u8>(in[i] > 255 ? 255 : in[i]);
  rend_set_letterbox(borders);
}

}  // namespace

void save_host_ops_install() {
  // Starts from an empty table, so an operation not assigned below holds its default and not a
  // value from an earlier install.
  g_save_host_ops = SaveHostOps{};
  g_save_host_ops.notice_post = save_host_notice_post;
  g_save_host_ops.notice_answered = hud_message_answered;
  g_save_host_ops.notice_clear = hud_message_withdraw;
  g_save_host_ops.song_play_on_top = save_host_song_play_on_top;
  g_save_host_ops.song_play_factors = save_host_song_play_factors;
  g_save_host_ops.music_duck = game_music_duck;
  g_save_host_ops.loading_overlay = save_host_loading_overlay;
  g_save_host_ops.ship_reload = save_host_ship_reload;
  g_save_host_ops.back_buffer_size = save_host_back_buffer_size;
  g_save_host_ops.margins_set = save_host_margins_set;
}
