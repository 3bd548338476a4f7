#pragma once
// The turntable screen's model in the generated archive: two decks and a
// mixer around the named nodes the screen finds (per deck the platter, tone
// arm, pitch fader, two buttons and display; six level needles; the
// crossfader), each moving part a mesh on its node, in twelve mesh parts:
// 0 the body and moving parts, 1 and 6 the deck lights, 2-5 and 7-10 the
// beat lights, 11 the glow strip drawn only in the light pass.
#include <string>

#include "tools/content/model_content.h"

namespace content {

constexpr uint32_t kTurntableFamily = 902122058u;
constexpr uint32_t kTurntableModelName = 0x3fd34cafu;

ModelContentSet turntable_model_content();

// False (rule "turntable model") when the writer's checks fail, the model
// is not under the screen's key, it has not twelve parts, or a node key
// the screen looks up does not resolve.
bool check_turntable_model(const ModelContentSet& set, std::string* error);

// The description's lines. The screen's key space (902122058) is level mode
// 2's set piece's too, which writes the same lit-format declaration: beside
// it (`shared_declaration`) the model's own is left out, since the archive
// takes a key once.
std::string turntable_model_description(const ModelContentSet& set, bool shared_declaration = false);

}  // namespace content
