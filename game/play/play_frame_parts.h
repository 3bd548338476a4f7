#pragma once
// What the song-play frame, step and draw reach beyond the frame's own
// routines: the frame's small state (pause animation, the spectrum sample,
// the step ticks it queued), and the objects of song play that are not
// built yet, each with the least behaviour the frame relies on. The least
// versions record their call (plat::calllog) and hand back what keeps the
// frame's own logic whole: the ship stays on its lane position, a press
// that nothing consumed stays unspent.
#include "engine/core/math/vec.h"
#include "engine/core/types.h"
#include "engine/gfx/state.h"
#include "engine/render/quads.h"
#include "game/play/play_frame.h"
#include "game/play/play_services.h"
#include "game/play/song_play.h"

// ---- The frame's own state ---------------------------------------------------------------

constexpr u32 kSpectrumBands = 10;
constexpr u32 kStepTicks = 128;
// The pixel-shader register the rewind meter goes to.
constexpr u32 kRewindMeterRegister = 24;
// The HUD fade's full level and its step per frame (0.5 s at 60 frames).
constexpr u16 kHudFadeFull = 0x8000;
constexpr u16 kHudFadeStep = 1092;

struct StepTick {
  f32 distance;  // chart steps from the visual position
  u32 colour;    // 0xAARRGGBB after the distance weighting
};

struct PlayFrameState {
  f32 pause_time;       // the pause animation's time (s)
  f32 pause_value;      // its second value
  u8 override_active;   // the override's active test, once per frame
  u8 reverb_changed;    // the reverb was sent this frame
  f32 spectrum[kSpectrumBands];
  f32 remaining;        // the renderer's clock value
  f32 rumble;           // the last value every pad got from the frame itself
  StepTick ticks[kStepTicks];
  u32 tick_count;
  u32 ticks_dropped;
  f32 fade_alpha;  // the run-back fade of the last draw; -1 none
  u32 fades;       // fades queued since the reset
  u8 effects_option;  // the renderer's effects option
  u32 pad_prompts;    // pad-lost prompts shown since the reset
};
extern PlayFrameState g_play_frame;
void play_frame_state_reset();

// The weight of a step tick at a distance from the visual position:
// clamp((40 - |distance + 2|) × 0.05, 0, 1).
f32 play_tick_weight(f32 distance);
// Every byte of the colour scaled by the weight (0 to 1), truncated.
u32 play_tick_colour(u32 colour, f32 weight);
// Whether a step lies on a whole beat: fmod(float(step), steps_per_beat)
// is 0. A whole number of steps per beat (the usual case) answers by an
// integer remainder of the step as a float holds it, which is the same
// answer without the float remainder's loop over the exponents.
bool play_step_on_beat(i32 step, f32 steps_per_beat);
constexpr u32 kTickBeatAhead = 0x1E1E00u;
constexpr u32 kTickBeatBehind = 0x280028u;
constexpr u32 kTickFixed = 0x40800040u;
extern const u32 kLaneTickColour[5];

// The ticks drawn: each a line item on the field's layer (kFieldLayer)
// across the field's first edge at its distance, from the edge (lane
// coordinate -1) to kTickInnerLane, in its colour, added to what is
// behind it. The group's callback uploads the camera the field is seen
// through; the item's counts the tick as drawn. Their length and place
// are ours.
constexpr f32 kTickEdgeLane = -1.0f;
constexpr f32 kTickInnerLane = -0.6f;
constexpr u32 kTickStateA = gfx_state_word(1, 1, 0, kWordColourOnlyAlpha | kWordDepthLessEqual);  // ONE, ONE, ADD
constexpr u32 kTickStateB = (1u << 26) | (8u << 18) | (kLineVertexFormat << 11);  // vertex colour, format 9
struct StepTickCounts {
  u32 frames;   // player draws that queued ticks
  u32 ticks;    // ticks chosen
  u32 queued;   // line items queued
  u32 refused;  // ticks the buffer or the arena refused
  u32 drawn;    // line items the renderer drew
  u32 dropped;  // ticks past the frame's capacity
};
extern StepTickCounts g_step_tick_counts;
// Queues player `player`'s ticks as line items; the items queued.
u32 play_queue_step_ticks(u32 player, const StepTick* ticks, u32 count);
// "zorvane: step ticks: ..." (no newline); its length.
u32 play_step_ticks_line(char* out, u32 size);

// The application flags; bit 0: a restart of the run is requested (the
// game's frame update carries it out).
extern u8 g_game_app_flags;

// The frame's leaf routines as the frame calls them, in slot order; they
// are the routines of play_frame.h unless a test installs its own.
struct PlayFrameLeaves {
  void (*begin_play)();
  void (*set_screen_tint)(f32 x);
  void (*hud_upkeep)(SongPlay* sp);
  void (*special_trigger)(f32 frame_start);
  void (*special_track)(bool b);
  void (*tilt_update)(SongPlay* sp);
  void (*rumble_drive)();
  void (*special_draw)();
};
extern PlayFrameLeaves g_play_frame_leaves;
extern const PlayFrameLeaves kPlayFrameLeaves;

// ---- Services of the game -----------------------------------------------------------------

// A full-screen black band whose alpha is x × 255.
void game_draw_fade_overlay(f32 x);

// True while the scene camera's eye offset is shorter than a unit: the
// fly-in that the start of play places has arrived.
bool play_camera_near_origin();

// The level's environment (game/play/play_scene.h): op 6, the paused
// frame, places the scene's camera; op 9 sets the fade mode `arg`; the
// frame sets the scene clock and updates it; the draw queues it.
void play_level_root_op(u32 op, u32 arg);
void play_level_root_frame();
void play_level_root_draw();

// ---- The frame's neighbours ----------------------------------------------------------------

// The pad-lost prompt: a status line (rows 428 and 429) in the menu
// layer's first slot.
constexpr u32 kPadPromptLayer = 1;
constexpr u32 kPadPromptSlot = 0;
constexpr u32 kRowPadLost = 428;
constexpr u32 kRowGuitarLost = 429;
void play_controller_check();
void play_frame_time_stats();
void play_ship_replan(SongPlay* sp);
// The options' volume steps as sound-group volumes with song play's two
// group factors (save_apply_volumes).
void play_volume_settings_apply();
// Fills the save's table of host operations: the message slots, the
// song-play manager's factors, the loading overlay.
void save_host_ops_install();
void play_tutorial_update();
void play_tutorial_draw();
void play_message_queue_update();
void play_pads_rumble(f32 r);
// The level's reverb preset with its second value times the ramp; a ramp
// at or below kReverbRampFloor (2^-16) sends the default reverb.
constexpr f32 kReverbRampFloor = 1.0f / 65536.0f;
void play_level_reverb(u32 level, f32 ramp);

// ---- Not built yet: what a player's step reaches --------------------------------------

void play_ship_wobble_step(SongPlay* sp);
// The ship's step: returns its lane position.
f32 play_ship_step(SongPlay* sp, const ChartRecord* chart, f32 x, bool a);
// The rewards' update: returns the running shielding object (or null).
void* play_rewards_update(SongPlay* sp);
void play_flights_update(FlightTable* flights, f32 x);

// ---- The shield's lane beam and the rewards' host ---------------------------------------------

// A semitone as a natural logarithm (ln 2 / 12).
constexpr f32 kBeamSemitone = 0.057762265f;
// Sets the beam's window: its cue stops, a new seed from the global
// generator, and the pitch ratio e^((n - 11) x semitone) from the melody's
// pitch class n at min(step, notes - 1) (0 without a melody).
void play_beam_set(LaneBeam* beam, u32 step, f32 start, f32 end);
extern u32 g_beam_sets;  // since start
// Fills the rewards' table of operations from song play.
void play_reward_host_install();

// ---- Not built yet: what a player's draw reaches ---------------------------------------

void play_hud_player_set(u32 player, Vec4 screen, f32 health_fade, f32 value);
void play_hud_clock_set(f32 seconds);
void play_flights_draw(FlightTable* flights);
void play_ship_draw(SongPlay* sp);
// Where the field's placement puts the first player's lanes and ship in
// the last frame drawn while pictures are asked for (ZORVANE_PICTURES): each
// lane's point at the ship's depth and at the field's far extent and the
// ship's drawn origin, in the world. The picture tests check the drawn ship
// against them, seen through the camera that drew the frame's field.
constexpr u32 kFieldPictureLanes = 8;
struct PlayFieldPicture {
  u32 frame;  // 0: none recorded
  u32 lanes;
  Vec4 near[kFieldPictureLanes];
  Vec4 far[kFieldPictureLanes];
  Vec4 ship;
  f32 ship_lane;
};
extern PlayFieldPicture g_play_field_picture;
// "zorvane: field: frame F, lanes N at the ship's depth X,Y ..., at the far
// extent X,Y ...; ship at X,Y (lane L)", in the picture's pixels through the
// scene camera the last frame drew with (draw-list camera 0); 0 (nothing
// written) when no frame was recorded.
u32 play_field_picture_line(char* out, u32 size);
// The song draw's two reward bars: the popups of both lists.
void play_reward_bars_draw(RewardState* rewards);
