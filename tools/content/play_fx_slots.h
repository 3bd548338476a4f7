#pragma once
// The content rule over the effect library's textures: every texture slot
// a compiled preset of the library or a scene preset given in full, or a
// member of one of the library's composites that emits, draws with has a
// built-in name (engine/gfx/texture_names.
// manifest) that the demo description binds to a texture item other than
// the gradient test texture (a particle drawn with it is a bright square);
// and a slot that a definition draws weighed by its texture's own alpha
// (a source-alpha blend factor or the alpha test) names one of the
// particles' images, the only ones whose alpha holds a shape (any other is
// opaque: each particle a square). Slot 281, the city's billboard atlas
// too, is reported and not refused. Read from the two texts and the
// compiled records.
#include <string>

#include "engine/core/types.h"

struct FxSlotsReport {
  std::string text;  // one line per failure, then the summary line
  u32 definitions;   // presets and emitting composite members checked
  u32 slots;         // distinct slots they name
  u32 failures;
};
FxSlotsReport fx_slots_check(const std::string& description, const std::string& manifest);

// The atmosphere presets' rule: every texture id a preset of the table
// names (game/environments atmosphere.h) is a built-in name that the demo
// description binds to a texture item.
struct AtmoTexturesReport {
  std::string text;  // one line per failure, then the summary line
  u32 presets;       // presets checked
  u32 textures;      // distinct texture ids they name
  u32 failures;
};
AtmoTexturesReport atmo_textures_check(const std::string& description, const std::string& manifest);

// The sky sprites' and flares' rule: every texture slot their draws name
// (the low 11 bits of the sun's, the shown sun's, the halo's and the
// ghosts' second state words, game/environments sky_sprites.h and
// flares.h) is a built-in name that the demo description binds to a
// texture item, in the one level group the main environment lives in.
struct SkyTexturesReport {
  std::string text;  // one line per failure, then the summary line
  u32 textures;      // distinct slots named
  u32 failures;
};
SkyTexturesReport sky_textures_check(const std::string& description, const std::string& manifest);
