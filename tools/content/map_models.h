#pragma once
// The challenge map's models in the generated archive (the shared
// model-content writer, lit solids over the game's lit material, in the
// key space of game/screens/map_names.h): the reward model (a base with a
// crystal on its moving node), the dot model the start and the junctions
// show, and the eleven level icons (levels 0-9, then the special
// challenges'), each a small shape of its own; and the links (type 44) the
// map finds them by.
#include <string>

#include "tools/content/model_content.h"

namespace content {

ModelContentSet map_model_content();

// False (with the failures, rule "map models") when the writer's checks
// fail, the set does not hold the map's thirteen models in their order, or
// the reward model has no moving node.
bool check_map_models(const ModelContentSet& set, std::string* error);

// The description's lines: the writer's, then the links.
std::string map_model_description(const ModelContentSet& set);

}  // namespace content
