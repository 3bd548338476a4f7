#pragma once
// The credits track's loudness: the closing credits set the track's volume
// to the song's loudness gain over e^kCreditsTrackReferenceLog (0.30392,
// -10.34 dB), and the content tool masters the track for the loudest
// volume that can give. Cue row kCreditsTrackCueRow plays it.
#include "engine/core/types.h"

constexpr f32 kCreditsTrackReferenceLog = -1.19097817f;
constexpr u32 kCreditsTrackCueRow = 25;
