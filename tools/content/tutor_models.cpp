/*
 * Builds four small pointer meshes, each a single group of two or three coloured solids, and
 * writes the links that lead to them. A model's place in the set ties everything together: place m
 * selects its name, its link and the name the check expects. Reordering the models therefore means
 * reordering the name and link tables with them.
 */
#include "tools/content/tutor_models.h"

#include <cstdio>

#include "game/modes/tutor_names.h"

namespace content {

namespace {

Solid tutor_solid(SolidShape shape, float a, float b, float x, float y, float z, uint8_t axis, uint32_t colour) {
  Solid s;
  s.shape = shape;
  s.size[0] = a;
  s.size[1] = b;
  // Two numbers describe every solid: a box becomes a by b by b, other shapes repeat a. The
  // arrow's head, given 0.12 and 0.2, is 0.12 long in x and 0.2 in both y and z.
  s.size[2] = shape == SolidShape::Box ? b : a;
  s.at[0] = x;
  s.at[1] = y;
  s.at[2] = z;
  s.axis = axis;
  s.colour = colour;
  return s;
}

ModelContent tutor_model(uint32_t which, std::vector<Solid> solids) {
  ModelContent m;
  m.name = tutornames::kModelName[which];
  ModelGroup g;
  g.solids = std::move(solids);
  m.groups = {g};
  return m;
}

}  // namespace

ModelContentSet tutor_model_content() {
  ModelContentSet set;
  set.family = tutornames::kFamily;
  set.format = VertexFormat::Palette;
  set.material = kPaletteMaterial;
  set.files = "tutor_pointers";
  // The colour travels with each solid because all four models share one material.
  constexpr uint32_t kArrow = 0xFFFFD040u;
  constexpr uint32_t kFailure = 0xFFFF4040u;
  constexpr uint32_t kShoot = 0xFF40E0FFu;
  constexpr uint32_t kPrompt = 0xFF60FF60u;
  // A: a shaft along x and a wide head at its +x end.
  set.models.push_back(tutor_model(0, {tutor_solid(SolidShape::Capsule, 0.08f, 0.3f, 0.0f, 0, 0, 0, kArrow),
                                       tutor_solid(SolidShape::Box, 0.12f, 0.2f, 0.4f, 0, 0, 1, kArrow)}));
  // B: a ball at the point and a shaft above it.
  set.models.push_back(tutor_model(1, {tutor_solid(SolidShape::Sphere, 0.15f, 0, 0, 0, 0, 1, kFailure),
                                       tutor_solid(SolidShape::Cylinder, 0.06f, 0.3f, 0, 0.5f, 0, 1, kFailure)}));
  // C: a ball in a cross.
  set.models.push_back(tutor_model(2, {tutor_solid(SolidShape::Sphere, 0.25f, 0, 0, 0, 0, 1, kShoot),
                                       tutor_solid(SolidShape::Cylinder, 0.05f, 0.45f, 0, 0, 0, 0, kShoot),
                                       tutor_solid(SolidShape::Cylinder, 0.05f, 0.45f, 0, 0, 0, 1, kShoot)}));
  // D: a ball at the point and a rounded shaft above it.
  set.models.push_back(tutor_model(3, {tutor_solid(SolidShape::Sphere, 0.12f, 0, 0, 0, 0, 1, kPrompt),
                                       tutor_solid(SolidShape::Capsule, 0.1f, 0.25f, 0, 0.45f, 0, 1, kPrompt)}));
  return set;
}

bool check_tutor_models(const ModelContentSet& set, std::string* error) {
  std::string failures;
  std::string e;
  if (!check_model_content(set, "tutor models", &e)) failures += e.substr(e.find(':') + 1);
  if (set.family != tutornames::kFamily) failures += "\n  not the coach's key space";
  if (set.models.size() != 4) failures += "\n  not four models";
  // The bound of 4 keeps the name table from being read past its four used entries when the set
  // holds too many models; the wrong count itself has been reported above.
  for (size_t m = 0; m < set.models.size() && m < 4; ++m) {
    if (set.models[m].name != tutornames::kModelName[m]) failures += "\n  model " + std::to_string(m) + ": not the coach's name";
  }
  if (failures.empty()) return true;
  *error = "rule tutor models:" + failures;
  return false;
}

std::string tutor_model_description(const ModelContentSet& set) {
  std::string out = "# The tutorial's pointer models A-D and the links the coach finds them by.\n" +
                    model_content_description(set);
  out += "table 0x3AB97C35 form=strided data=content/tutor_pointer_links.bin\n";  // type 44
  char line[80];
  // Each item pairs the link the coach knows with the archive key computed from the model's name
  // and family, so a change to either carries through to the link. A line takes 47 characters,
  // well inside the buffer.
  for (size_t m = 0; m < set.models.size() && m < 4; ++m) {
    std::snprintf(line, sizeof(line), "item 0x%016llX u64:0x%016llX\n", static_cast<unsigned long long>(tutornames::kLink[m]),
                  static_cast<unsigned long long>(model_content_key(set.models[m].name, set.family)));
    out += line;
  }
  return out;
}

}  // namespace content
