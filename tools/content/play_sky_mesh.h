#pragma once
// The content rule over the procedural sky's textures: at every level
// whose scene type shows a sky (the root record's level keys through their
// level scene records to a scene resource of type 131 or 120), every
// texture id the sky styles name (game/environments procmesh.h: the
// sphere's cube map from its state word, each listed element's decal and
// its scrolling layer) resolves the whole way: a built-in name (the
// texture-name manifest), a name item that binds it, the texture entry
// that item names and the entry's image; a sphere's entry is a cube map.
// Read from the texts of the descriptions the archive joins.
#include <string>
#include <vector>

#include "engine/core/types.h"

struct SkyMeshTexturesReport {
  std::string text;  // one line per level with a sky and per failure, then the summary line
  u32 levels;        // levels whose scene type shows a sky
  u32 styles;
  u32 textures;      // distinct texture ids the styles name
  u32 failures;
};
SkyMeshTexturesReport sky_mesh_textures_check(const std::vector<std::string>& descriptions,
                                              const std::string& manifest);
