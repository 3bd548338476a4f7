#pragma once
// Song play's side of the challenges: the host table the rules read the
// run through (challenges.h), installed at hook 1 before the instances are
// made.
#include "game/progress/challenges.h"

void play_challenges_install();
