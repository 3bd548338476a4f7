#include "tools/content/kind1_content.h"

#include <cmath>
#include <set>

#include "tools/content/collision_content.h"

namespace content {

const uint32_t kKind1RowNames[9] = {0x00B0D100u, 0x00CA0001u, 0x007A0000u, 0x007A0003u, 0x007A0001u,
                                    0x007A0002u, 0x00C4A100u, 0x005A0007u, 0x005A0008u};

namespace {

constexpr uint32_t kKind1HashTemplate = 0x736B0B34u;   // type 24
constexpr uint32_t kKind1HashModelLink = 0x3AB97C35u;  // type 44
constexpr uint32_t kKind1HashPartIndex = 0x3DD73DBBu;  // type 52
constexpr uint32_t kKind1HashLight = 0x950F136Bu;      // type 31
constexpr uint32_t kKind1Meridians = 12;
constexpr uint32_t kKind1Bands = 7;

}  // namespace

adbw::CollPolygonMesh kind1_body_mesh() {
  // The poles lie on the body's x axis.
  return collision_ellipsoid_mesh(kKind1BodyHalf, kKind1Meridians, kKind1Bands);
}

adbw::CollBytes kind1_shape_list(uint32_t base, uint32_t mesh) {
  return collision_instance_list(kKind1BodyWorld, base, mesh);
}

bool check_kind1_content(const adbw::CollPolygonMesh& m, std::string* error) {
  std::string failures;
  check_closed_solid(m, &failures);
  std::set<uint32_t> names(std::begin(kKind1RowNames), std::end(kKind1RowNames));
  if (names.size() != 9) failures += "\n  a row's name word repeats";
  if (failures.empty()) return true;
  *error = "rule kind1 content:" + failures;
  return false;
}

namespace {

Solid kind1_solid(SolidShape shape, float s0, float s1, float x, float y, float z, uint8_t axis, uint32_t colour) {
  return model_solid(shape, s0, s1, shape == SolidShape::Box ? s1 : 0.0f, x, y, z, axis, colour);
}

ModelContent kind1_model(uint32_t row, std::vector<Solid> solids) {
  ModelContent m;
  m.name = kKind1RowNames[row];
  m.groups.push_back(ModelGroup{0, std::move(solids), {}, 0});
  return m;
}

}  // namespace

ModelContentSet kind1_model_content() {
  constexpr uint32_t kHide = 0xFF3A4A3Cu, kBone = 0xFFB8B090u, kGlow = 0xFF90FFC0u, kShell = 0xFF6A5040u;
  ModelContentSet set;
  set.family = kKind1ModelFamily;
  set.format = VertexFormat::Palette;
  set.material = kPaletteMaterial;
  set.files = "kind1_models";
  // The body: a sphere inside the solid the rays meet, a ridge along its
  // back, and the spinning part (a ring about its depth axis) on bit 1.
  ModelContent body = kind1_model(0, {kind1_solid(SolidShape::Sphere, 4.8f, 0, 0, 0, 0, 2, kHide),
                                      kind1_solid(SolidShape::Capsule, 0.9f, 5.5f, 0, 0, -3.8f, 1, kBone)});
  body.groups.push_back(ModelGroup{1, {kind1_solid(SolidShape::Cylinder, 6.4f, 0.25f, 0, 0, 0, 2, kGlow)}, {}, 0});
  ModelNode root;
  root.hash = 0x5B7EAD01u;
  ModelNode spread;
  spread.hash = kKind1SpreadNode;
  spread.parent = 0;
  spread.at[1] = kKind1SpreadHeight;
  body.nodes = {root, spread};
  set.models.push_back(body);
  // The carrier: a flat shell with its spinning fin on bit 1.
  ModelContent carrier = kind1_model(1, {kind1_solid(SolidShape::Box, 2.0f, 0.8f, 0, 0, 0, 1, kShell)});
  carrier.groups.push_back(ModelGroup{1, {kind1_solid(SolidShape::Cylinder, 2.6f, 0.1f, 0, 0, 0, 1, kGlow)}, {}, 0});
  set.models.push_back(carrier);
  // The turrets' rows 2 to 5 (turret 0's, then the three kinds): a base
  // and a barrel along the depth axis, longer from row to row.
  for (uint32_t k = 0; k < 4; ++k) {
    const float barrel = 1.2f + 0.5f * static_cast<float>(k);
    set.models.push_back(kind1_model(2 + k, {kind1_solid(SolidShape::Cylinder, 1.0f, 0.5f, 0, 0, 0, 1, kShell),
                                             kind1_solid(SolidShape::Capsule, 0.3f, barrel, 0, 0.6f, barrel, 2, kBone)}));
  }
  // The chain segment: a capsule across its turning plane.
  set.models.push_back(kind1_model(6, {kind1_solid(SolidShape::Capsule, 1.1f, 2.4f, 0, 0, 0, 0, kHide)}));
  // The swarm's two kinds: a sphere and a small box.
  set.models.push_back(kind1_model(7, {kind1_solid(SolidShape::Sphere, 0.7f, 0, 0, 0, 0, 2, kGlow)}));
  set.models.push_back(kind1_model(8, {kind1_solid(SolidShape::Box, 0.6f, 0.6f, 0, 0, 0, 2, kShell)}));
  return set;
}

bool check_kind1_models(const ModelContentSet& set, std::string* error) {
  if (!check_model_content(set, "kind1 models", error)) return false;
  std::string failures;
  for (uint32_t r = 0; r < 9; ++r) {
    bool found = false;
    for (const ModelContent& m : set.models) found = found || m.name == kKind1RowNames[r];
    if (!found) failures += "\n  row " + std::to_string(r) + ": no model";
  }
  bool spread = false;
  for (const ModelContent& m : set.models) {
    if (m.name != kKind1RowNames[0]) continue;
    for (const ModelNode& n : m.nodes) {
      // The rays start at body x in [-spread, spread]; the solid reaches
      // its half-extent there.
      if (n.hash == kKind1SpreadNode && n.parent >= 0 && static_cast<size_t>(n.parent) < m.nodes.size() &&
          std::fabs(n.at[1]) < kKind1BodyHalf[0])
        spread = true;
    }
  }
  if (!spread) failures += "\n  the body's spread node is missing or outside the solid";
  // The body and the carrier turn their spinning group: it must be there,
  // past the hull, on the spinning bit.
  for (uint32_t r = 0; r < 2; ++r) {
    bool spins = false;
    for (const ModelContent& m : set.models) {
      if (m.name == kKind1RowNames[r] && kKind1SpinGroup > 0 && kKind1SpinGroup < m.groups.size() &&
          m.groups[kKind1SpinGroup].bit == kKind1SpinBit)
        spins = true;
    }
    if (!spins) failures += "\n  row " + std::to_string(r) + ": no spinning group " + std::to_string(kKind1SpinGroup);
  }
  if (failures.empty()) return true;
  *error = "rule kind1 models:" + failures;
  return false;
}

std::string kind1_description(const ModelContentSet& models) {
  // The mesh and the list share one data file: the list's check finds the
  // mesh in its own import.
  CollisionContent shapes;
  shapes.space = kKind1Group;
  shapes.shapes_key = kKind1ShapesKey;
  shapes.mesh_key = kKind1BodyMeshKey;
  shapes.mesh = kind1_body_mesh();
  shapes.world = kKind1BodyWorld;
  std::string out = collision_description(
      "Level mode 1's creature: the body's solid and shape list, the key space's shape link, the rows' templates.", "kind1",
      {shapes});
  // Placeholder composites: one shell each, the row's own model flung
  // along the part's up axis; the loader fills its model reference from
  // the second column's key.
  out += "table " + collision_hex(kKind1HashTemplate) +
         " data=content/kind1_templates.bin align=16 second=content/kind1_template_keys.bin\n";
  for (uint32_t name : kKind1RowNames) {
    out += "item " + collision_hex(uint64_t{kKind1TemplateWord} << 32 | name) + " u8:" +
           std::to_string(kKind1TemplateShells) + " zero:31";
    for (float v : kKind1ShellSphere) {
      char t[32];
      std::snprintf(t, sizeof(t), " f32:%.9g", static_cast<double>(v));
      out += t;
    }
    out += " zero:4\nsecond u64:" + collision_hex(kind1_model_key(name)) + "\n";
  }
  out += model_content_description(models);
  // Each row's key links its model.
  out += "table " + collision_hex(kKind1HashModelLink) + " form=strided data=content/kind1_model_links.bin\n";
  for (uint32_t name : kKind1RowNames) {
    out += "item " + collision_hex(uint64_t{kKind1Group} << 32 | name) + " u64:" + collision_hex(kind1_model_key(name)) + "\n";
  }
  // The body's and the carriers' spinning parts: {group, switch bit}.
  out += "table " + collision_hex(kKind1HashPartIndex) + " form=strided data=content/kind1_parts.bin align=2\n";
  for (uint32_t r = 0; r < 2; ++r) {
    out += "item " + collision_hex(kind1_part_index_key(kKind1RowNames[r])) + " u8:" + std::to_string(kKind1SpinGroup) +
           " u8:" + std::to_string(kKind1SpinBit) + "\n";
  }
  // The light record of lights 10-13.
  out += "table " + collision_hex(kKind1HashLight) + " form=strided data=content/kind1_light.bin align=4\nitem " +
         collision_hex(kKind1LightKey);
  for (float v : kKind1Light) {
    char t[32];
    std::snprintf(t, sizeof(t), " f32:%.9g", static_cast<double>(v));
    out += t;
  }
  out += " u8:" + std::to_string(kKind1LightFlag) + " zero:3\n";
  return out;
}

}  // namespace content
