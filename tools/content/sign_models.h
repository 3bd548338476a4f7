#pragma once
// The in-world menu signs' three models (kinds 1 and 2 share one), each
// with geometry of its own and a skeleton carrying the kind's bone list
// (engine/ui/menu_sign_names.h), and the model links (type 44) under
// the kinds' keys that the sign system resolves.
#include <string>

#include "tools/content/model_content.h"

namespace content {

ModelContentSet sign_model_content();

// False (with the failures, rule "sign models") when the writer's checks
// fail, a model is missing, or a kind's bone list is not in its skeleton.
bool check_sign_models(const ModelContentSet& set, std::string* error);

// The description's lines: the writer's, then the links.
std::string sign_model_description(const ModelContentSet& set);

}  // namespace content
