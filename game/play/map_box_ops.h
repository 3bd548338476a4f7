#pragma once
// Installs the challenge map's box operations (game/screens
// challenge_map_state.h) over the chart objects' particle trails
// (start-up).
void play_map_boxes_install();
