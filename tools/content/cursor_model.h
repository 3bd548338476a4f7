#pragma once
// The pointer's cursor in the generated archive: one small model of plain
// solids (an arrow whose tip is the model's origin, pointing up and to the
// left across the model's x-y plane), in the lit format over the game's
// lit material (the UI mesh items draw any format with a declaration; the
// lit one is the format every uber kind takes), and the model link (type
// 44) under the cursor's sheet key (kUiCursorSheetKey) the pointer finds it
// by at hook 7.
#include <string>

#include "tools/content/model_content.h"

namespace content {

constexpr uint32_t kCursorFamily = 0x43555253u;  // "CURS"
constexpr uint32_t kCursorModelName = 0x41525257u;  // "ARRW"

ModelContentSet cursor_model_content();

// False (with the failures, rule "cursor model") when the writer's checks
// fail or the set is not the one arrow in the cursor's key space.
bool check_cursor_model(const ModelContentSet& set, std::string* error);

// The description's lines: the writer's, then the link under the sheet key.
std::string cursor_model_description(const ModelContentSet& set);

}  // namespace content
