#include "tools/content/cursor_model.h"

#include <cstdio>

#include "engine/ui/ui_pointer.h"

namespace content {

namespace {

// The arrow's head: rows of flat boxes, each one step lower and wider, all
// starting at x = 0, so their left edge is the arrow's upright edge and
// their right ends its slanted one.
constexpr uint32_t kCursorRows = 7;
constexpr float kCursorRowHeight = 0.1f;
constexpr float kCursorRowWiden = 0.08f;
constexpr float kCursorDepth = 0.03f;

}  // namespace

ModelContentSet cursor_model_content() {
  ModelContentSet set;
  set.family = kCursorFamily;
  set.format = VertexFormat::Lit;
  set.material = 0x4D41544C00000002ull;  // the game's lit material
  set.files = "cursor_model";
  ModelGroup g;
  for (uint32_t i = 0; i < kCursorRows; ++i) {
    const float half_width = 0.5f * kCursorRowWiden * static_cast<float>(i + 1);
    const float y = -kCursorRowHeight * (static_cast<float>(i) + 0.5f);
    g.solids.push_back(
        model_solid(SolidShape::Box, half_width, 0.5f * kCursorRowHeight, kCursorDepth, half_width, y, 0.0f));
  }
  // The tail: down and to the right from the head's middle.
  g.solids.push_back(model_solid(SolidShape::Box, 0.05f, 0.16f, kCursorDepth, 0.2f, -0.8f, 0.0f));
  ModelContent m;
  m.name = kCursorModelName;
  m.groups = {g};
  set.models = {m};
  return set;
}

bool check_cursor_model(const ModelContentSet& set, std::string* error) {
  std::string failures;
  std::string e;
  if (!check_model_content(set, "cursor model", &e)) failures += e.substr(e.find(':') + 1);
  if (set.family != kCursorFamily) failures += "\n  not the cursor's key space";
  if (set.models.size() != 1 || set.models[0].name != kCursorModelName) failures += "\n  not the one arrow";
  if (set.format != VertexFormat::Lit) failures += "\n  not the lit format";
  if (failures.empty()) return true;
  *error = "rule cursor model:" + failures;
  return false;
}

std::string cursor_model_description(const ModelContentSet& set) {
  std::string out =
      "# The pointer's cursor and its link under the cursor's sheet key.\n" + model_content_description(set);
  out += "table 0x3AB97C35 form=strided data=content/cursor_model_links.bin\n";  // type 44
  if (set.models.size() == 1) {
    char line[80];
    std::snprintf(line, sizeof(line), "item 0x%016llX u64:0x%016llX\n",
                  static_cast<unsigned long long>(kUiCursorSheetKey),
                  static_cast<unsigned long long>(model_content_key(set.models[0].name, set.family)));
    out += line;
  }
  return out;
}

}  // namespace content
