#pragma once
// The in-world HUD's models in the generated archive (the shared
// model-content writer, model_content.h, solids in the model palette's
// colours over its near-camera material, in the key space of
// game/screens/hud_names.h): the health and
// rewind meters' housings and the score half both score housings share,
// each with a skeleton of the bones the HUD reads (slider, first and second
// panel corner) and one mesh drawn at each bone, so the slider's carriage
// moves with its bone; the rewind housing has a second variant (its part
// 1) for levels that are not plain. Beside them the rewind meter's bar
// item and the two meter icons, each on one node, and the links (type 44)
// the HUD finds them by.
#include <string>

#include "tools/content/model_content.h"

namespace content {

ModelContentSet hud_model_content();

// False (with the failures, rule "hud models") when the writer's checks
// fail, the set does not hold the HUD's six models, a housing misses one
// of the three bones or a group has no bone.
bool check_hud_models(const ModelContentSet& set, std::string* error);

// The description's lines: the writer's (the meshes moved to their bones,
// the rewind housing's two parts), then the links.
std::string hud_model_description(const ModelContentSet& set);

}  // namespace content
