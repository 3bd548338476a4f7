#pragma once
// Song play's side of the turntable screen: the level songs it lists, the
// marks of its model and spectrum files, and the scene camera it stands
// before (game/screens/turntable.h).
void play_turntable_install();
