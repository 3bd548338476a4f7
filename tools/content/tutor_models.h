#pragma once
// The tutorial's four pointer models in the generated archive, each with
// geometry of its own (the shared model-content writer, model_content.h)
// in the palette format with the palette material, in the key
// space of game/modes/tutor_names.h: A the direction arrow (pointing along
// +x, which the draw turns with the arrow's sign), B the failure pointer
// and D the prompt pointer (a shaft above a ball that marks the point),
// C the shoot pointer (a ball in a cross), and the model links (type 44)
// the coach finds them by. The coach's preload marker
// names them for level 0's group, so marking them marks only their own
// items.
#include <string>

#include "tools/content/model_content.h"

namespace content {

ModelContentSet tutor_model_content();

// False (with the failures, rule "tutor models") when the writer's checks
// fail or the set does not hold exactly the coach's four models.
bool check_tutor_models(const ModelContentSet& set, std::string* error);

// The description's lines: the writer's, then the four links.
std::string tutor_model_description(const ModelContentSet& set);

}  // namespace content
