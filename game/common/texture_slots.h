#pragma once
// The built-in texture names the game's own glows, trails and ribbons
// sample, as their slots (engine/gfx/texture_names.manifest). A draw word
// adds one of them to its state word's low bits; a word naming slot 0
// would sample an empty stage.
#include "engine/core/types.h"

constexpr u32 kGlowTextureSlot = 287;    // fx/glow/soft
constexpr u32 kRibbonTextureSlot = 234;  // fx/trail/ribbon
