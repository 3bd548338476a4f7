#pragma once
// Lane steering of a player, once per song-play step: the step scheme
// (actions 17 towards lane 0 and 18 towards the top lane, with auto-repeat
// while held) or the direct scheme (actions 23 to 27 pick lanes 0 to 4),
// chosen by the player's direct-lane option; while the autopilot plays
// (lane-input setting 255) its lane is taken every step instead. How the
// lane was changed is counted in the player's input record.
#include "game/play/song_play.h"

// Song play's reading of the input: whether the autopilot steers (the
// lane-input setting 255), and a player's action pressed (its value above
// 0) or held, through the menu's root claim.
bool play_autopilot_playing();
bool play_action_pressed(PlayInputRecord* in, u32 action);
bool play_action_held(PlayInputRecord* in, u32 action);

// One step by the player's scheme, or by the autopilot.
void game_lane_input_step(PlayInputRecord* in, ShipLaneTarget* target, ShipRepeatState* repeat);
// The direct scheme: the highest lane action held selects its lane (at
// most lanes - 1); with none held the target stays.
void game_lane_input_direct(PlayInputRecord* in, ShipLaneTarget* target, ShipRepeatState* repeat);
// The step scheme: a fresh press steps at once, a held action repeats
// after 0.5 s and then every 0.2 s of the clock's effective frame time.
void game_lane_input_repeat(PlayInputRecord* in, ShipLaneTarget* target, ShipRepeatState* repeat);
// One step press (up: towards the top lane): a pad-button press when the
// player's pad's own step bit (1 up, 0 down) went down this frame, else
// another press. Nothing is counted for the keyboard, a player record out
// of range or while the autopilot plays.
void game_count_step_press(PlayInputRecord* in, bool up);
