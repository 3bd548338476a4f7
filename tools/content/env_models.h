#pragma once
// The level environments' own models in the generated archive (the shared
// model-content writer, model_content.h, in the model palette's colours
// over the palette material), in the key space kEnvModelFamily: the small
// planet's ground tiles (type 163's tile groups: turf, soil and dry grass
// patches, each a slab with a few stones or tufts on it). A tile is drawn
// at a patch of the planet's sphere with its x along the patch's column,
// y along the sphere's normal and z across its rows, each a unit of the
// patch's extent: the slab spans [-0.5, 0.5] in x and z. The small
// planet's tile links (game/play/demo_content.desc, "TILE" 1-5) name them.
// And the planet city's buildings (the element models level 5's city
// places): a tower and a block, each a unit the element's size scales,
// its footprint [-0.5, 0.5] in x and z, standing from y = 0 to 1, its
// walls banded with rows of lit windows under a darker roof. Level 5's
// element links ("EL96" 0x11-0x17) name them.
#include <cstdint>
#include <string>

#include "tools/content/model_content.h"

namespace content {

constexpr uint32_t kEnvModelFamily = 0x454E564Du;  // "ENVM"
// The tiles' names (the model keys' high words), in the tile links' order
// of use: turf, soil, dry grass.
constexpr uint32_t kEnvTileNames[3] = {0x54555246u, 0x534F494Cu, 0x47524153u};
// The city's buildings' names: a tower, a block.
constexpr uint32_t kEnvBuildingNames[2] = {0x544F5752u, 0x424C4F4Bu};

ModelContentSet env_model_content();

// False (with the failures, rule "environment models") when the writer's
// checks fail, a tile does not cover its patch (every tile's solids reach
// x and z of +-0.5 and stand on the sphere, none below y = -0.05) or a
// building does not fill its footprint from y = 0 to 1 or has no window.
bool check_env_models(const ModelContentSet& set, std::string* error);

// The description's lines.
std::string env_model_description(const ModelContentSet& set);

}  // namespace content
