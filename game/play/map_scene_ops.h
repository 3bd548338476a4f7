#pragma once
// Installs the challenge map's scene operations (game/screens
// challenge_map_state.h): the warp boxes over the chart objects' particle
// trails, the cursor's ship over the ship catalogue (start-up).
void play_map_scene_install();
