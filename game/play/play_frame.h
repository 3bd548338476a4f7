#pragma once
// The song-play frame: the song-level frame update, each player's step, the
// draws, and the small machines they drive every frame (HUD upkeep and
// combo milestones, the rumble driver, the special event, the guitar's
// rewind latch and tilt detector, starting and leaving play).
#include "engine/core/types.h"
#include "game/play/play_services.h"
#include "game/play/song_play.h"

// ---- The frame -------------------------------------------------------------------------------

// One frame of song play, then its draw. Called by the song-play screen.
void play_frame_update();
void play_step(SongPlay* sp, const ChartRecord* chart, f32 x, bool a, bool b);
void play_draw();
void play_draw_player(SongPlay* sp, const PlayView* view);

// 0 while playing, 1 failed (no health left), 2 the song is over.
i32 play_outcome_test();

// ---- The end of a run ----------------------------------------------------------------------

// Filled by the end-of-run evaluation, read by the results screen; its
// fields and layout belong to game/play/evaluation.h.
struct RunResult;
void play_evaluate_run(RunResult* result);

// ---- Starting and leaving play ------------------------------------------------------------

void play_begin_play();
void play_leave_play(bool keep);

// ---- Player input beyond fire -----------------------------------------------------------

// Stores and returns the rewind-held byte of the input record.
bool play_rewind_input_held(SongPlay* sp);
void play_tilt_update(SongPlay* sp);
bool play_special_input(SongPlay* sp);

// ---- HUD ---------------------------------------------------------------------------------

// Every frame, also while paused: the score display with its combo
// milestones, the display flags, the meters and the panels' upkeep.
void play_hud_upkeep(SongPlay* sp);
void play_combo_milestones(SongPlay* sp);
bool play_scoring_display_test();

// ---- Rumble ------------------------------------------------------------------------------

// Each frame outside play kind 255.
void play_rumble_drive();

// ---- The special event ------------------------------------------------------------------

// The trigger: frame_start is the position at the start of this frame.
void play_special_trigger(f32 frame_start);
// The window tracker, with the frame's b flag.
void play_special_track(bool b);
void play_special_draw();

// ---- Small routines -----------------------------------------------------------------------

struct EnvelopePulse {
  f32 start;
  f32 strength;
  f32 duration;
};
struct EnvelopeList {
  const EnvelopePulse* pulses;
  u32 count;
  u32 cursor;
};
f32 play_envelope_follow(EnvelopeList* list, f32 t, bool backwards);
void game_set_screen_tint(f32 x);
void game_lerp4(const f32* a, const f32* b, f32 x, f32* out);
