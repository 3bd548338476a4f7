#include "tools/content/kind2_models.h"

#include <cmath>
#include <cstdio>
#include <set>

#include "engine/core/math/rotation.h"
#include "engine/core/math/vec.h"
#include "game/modes/kind2_names.h"
#include "tools/content/model_content.h"

namespace content {

namespace {

namespace kn = kind2names;

constexpr uint32_t kKind2HashSkeleton = 0x3DFEBA6Du;  // type 16
constexpr uint32_t kKind2HashClip = 0x7E492269u;      // type 17
constexpr uint32_t kKind2HashSlots = 0xC6DB6D55u;     // type 19
constexpr uint16_t kKind2Root = 0x7FFF;
constexpr float kKind2HalfPi = 3.14159265358979f / 2.0f;
// The bones the arm models' four groups hang on: A, B, C and D (the
// skeletons' first four bones).
const std::vector<uint16_t> kKind2ArmMeshBones = {0, 1, 2, 3};

std::string kind2_hex(uint64_t v) {
  char t[24];
  std::snprintf(t, sizeof(t), "0x%llX", static_cast<unsigned long long>(v));
  return t;
}
std::string kind2_num(uint32_t v) { return std::to_string(v); }
std::string kind2_float(float v) {
  char t[32];
  std::snprintf(t, sizeof(t), "%.9g", static_cast<double>(v));
  return t;
}

// A rest orientation: a turn about y (as the game's Euler matrices make
// it) and an offset.
Kind2BoneDesc kind2_bone(uint32_t name, uint16_t parent, float turn_y, float x, float y, float z) {
  const Mat34 r = math_mat34_from_euler_xyz(Vec4{0.0f, std::sin(turn_y), 0.0f, 0.0f},
                                            Vec4{1.0f, std::cos(turn_y), 1.0f, 1.0f});
  Kind2BoneDesc b{name, parent, {}};
  const Vec4* rows[3] = {&r.r[0], &r.r[1], &r.r[2]};
  const float off[3] = {x, y, z};
  for (int i = 0; i < 3; ++i) {
    b.before[i][0] = turn_y == 0.0f ? (i == 0 ? 1.0f : 0.0f) : rows[i]->x;
    b.before[i][1] = turn_y == 0.0f ? (i == 1 ? 1.0f : 0.0f) : rows[i]->y;
    b.before[i][2] = turn_y == 0.0f ? (i == 2 ? 1.0f : 0.0f) : rows[i]->z;
    b.before[i][3] = off[i];
  }
  return b;
}

uint32_t kind2_family_node(uint32_t family, uint32_t n) {
  char digits[12];
  std::snprintf(digits, sizeof(digits), "%u", n);
  return kn::hash_on(kn::hash(kn::kFamilyText[family]), digits);
}

std::string kind2_skeleton_item(uint64_t key, const char* name, const std::vector<Kind2BoneDesc>& bones) {
  const uint32_t n = static_cast<uint32_t>(bones.size());
  std::string out = "item " + kind2_hex(key) + " u16:" + kind2_num(n) +
                    " u16:0 ref:parents ref:rest ref:names ref:layer mark:layer u32:" + kind2_hex(kn::hash(name)) +
                    " u32:0 ref:end u16:0 u16:0 u16:0 u8:0 u8:0 u32:0 ref:text u32:0 mark:parents";
  for (const Kind2BoneDesc& b : bones) out += " u16:" + kind2_hex(b.parent);
  out += " align:4 mark:names";
  for (const Kind2BoneDesc& b : bones) out += " u32:" + kind2_hex(b.name);
  out += " align:16 mark:rest";
  for (const Kind2BoneDesc& b : bones) {
    for (const auto& row : b.before) {
      for (float v : row) out += " f32:" + kind2_float(v);
    }
    out += " f32:1 f32:0 f32:0 f32:0 f32:0 f32:1 f32:0 f32:0 f32:0 f32:0 f32:1 f32:0";
  }
  out += " mark:text text:" + std::string(name) + " u8:0 align:4 mark:end\n";
  return out;
}

// A clip of `bones` bones at rest (no channels), or with one channel
// lifting bone 0 to `lift` halfway through `frames` frames.
std::string kind2_clip_item(uint64_t key, uint32_t bones, uint32_t frames, float lift) {
  const bool moves = lift != 0.0f;
  std::string out = "item " + kind2_hex(key) + " f32:30 u32:" + kind2_num(frames) + " u16:" + kind2_num(moves ? 1 : 0) +
                    " u16:" + kind2_num(bones) + " u16:0 u16:0";
  for (uint32_t b = 0; b < bones; ++b) {
    for (uint32_t j = 0; j < 9; ++j) out += b == 0 && j == 1 && moves ? " u16:0" : " u16:0x4000";
  }
  out += " align:4";
  if (moves) {
    const uint32_t half = frames / 2;
    out += " ref:knots u32:3 mark:knots u32:" + kind2_num(half - 1) + " f32:0 u32:" + kind2_num(frames - half - 1) +
           " f32:" + kind2_float(lift) + " u32:0 f32:0";
  }
  return out + "\n";
}

// Replaces the first `from` after `at` in `text` by `to`; false when there
// is none.
bool kind2_replace(std::string* text, size_t at, const std::string& from, const std::string& to) {
  const size_t i = text->find(from, at);
  if (i == std::string::npos) return false;
  text->replace(i, from.size(), to);
  return true;
}

// The writer's lines of model `key` given its animation layers: the
// skeleton (type 16) and `clips` (type 17) in its clip table, and `tail`
// (words of ours after the node words, the named parts) on its second
// line. The writer's model record leaves the layer count 0, the clip table
// and the skeleton key empty; these are the words it writes for them.
bool kind2_add_layers(std::string* desc, uint64_t key, uint64_t skeleton, const std::vector<uint64_t>& clips,
                      const std::string& tail) {
  const std::string head = "item " + kind2_hex(key) + " ";
  const size_t item = desc->find(head);
  if (item == std::string::npos) return false;
  const size_t second = desc->find("\nsecond ", item);
  const size_t end = second == std::string::npos ? std::string::npos : desc->find('\n', second + 1);
  if (end == std::string::npos) return false;
  if (clips.empty() && skeleton == 0) {
    desc->insert(end, tail);
    return true;
  }
  const uint32_t c = static_cast<uint32_t>(clips.size());
  std::string keys;
  for (uint64_t k : clips) keys += " u64:" + kind2_hex(k);
  // The clip keys close the key lists, before the node words (after the
  // last key of the line); the tail ends the line.
  desc->insert(end, tail);
  const size_t last_key = desc->rfind(" u64:", end);
  if (last_key == std::string::npos || last_key < second) return false;
  const size_t after = desc->find(' ', last_key + 1);
  desc->insert(after == std::string::npos || after > end ? end : after, keys);
  desc->insert(second, " mark:clips zero:" + kind2_num(4 * c));
  return kind2_replace(desc, second, " u32:0 u64:0 u64:", " u32:0 u64:" + kind2_hex(skeleton) + " u64:") &&
         kind2_replace(desc, item, head + "u8:0 u8:0 ", head + "u8:0 u8:" + kind2_num(c) + " ") &&
         kind2_replace(desc, item, "ref:materials u32:0 u32:0 u32:0 u32:0 ", "ref:materials u32:0 u32:0 ref:clips u32:0 ");
}

Solid kind2_solid(SolidShape shape, float a, float b, float c, float x, float y, float z, uint8_t axis) {
  return model_solid(shape, a, b, c, x, y, z, axis);
}

// The rest place (model space) of every bone of kind `kind`.
std::vector<Mat34> kind2_rest_bones(uint32_t kind) {
  const std::vector<Kind2BoneDesc> bones = kind2_kind_bones(kind);
  std::vector<Mat34> rest(bones.size());
  for (size_t i = 0; i < bones.size(); ++i) {
    Mat34 local;
    for (int r = 0; r < 3; ++r) {
      local.r[r] = Vec4{bones[i].before[r][0], bones[i].before[r][1], bones[i].before[r][2], bones[i].before[r][3]};
    }
    rest[i] = bones[i].parent == kKind2Root ? local : math_mat34_mul(rest[bones[i].parent], local);
  }
  return rest;
}

// An arm: one group per chain bone, each in its bone's own frame (the
// posed draw places a group at its bone): a capsule from A to B along A's
// z, from B to C and from C to D along their x with a sphere at the elbow
// C, and the last piece along D's z to the tip. Its nodes are the kind's
// skeleton's bones, each a root of the model's hierarchy, so the posed
// draw's model-space bone matrices place them as they stand.
ModelContent kind2_arm_model(uint32_t name, uint32_t kind) {
  const float* l = kn::kKindLength[kind & 1u];
  const float r = kind == 0 ? 0.3f : 0.4f;
  ModelContent m;
  m.name = name;
  ModelGroup a, b, c, d;
  a.solids = {kind2_solid(SolidShape::Capsule, r, 0.5f * l[0], 0, 0, 0, 0.5f * l[0], 2)};
  b.solids = {kind2_solid(SolidShape::Capsule, r, 0.5f * l[1], 0, 0.5f * l[1], 0, 0, 0)};
  c.solids = {kind2_solid(SolidShape::Sphere, kind == 0 ? 0.45f : 0.6f, 0, 0, 0, 0, 0, 1),
              kind2_solid(SolidShape::Capsule, r, 0.5f * l[2], 0, 0.5f * l[2], 0, 0, 0)};
  d.solids = {kind2_solid(SolidShape::Capsule, r, 0.5f * l[3], 0, 0, 0, 0.5f * l[3], 2)};
  m.groups = {a, b, c, d};
  const std::vector<Kind2BoneDesc> bones = kind2_kind_bones(kind);
  const std::vector<Mat34> rest = kind2_rest_bones(kind);
  for (size_t i = 0; i < bones.size(); ++i) {
    ModelNode n;
    n.hash = bones[i].name;
    n.at[0] = rest[i].r[0].w;
    n.at[1] = rest[i].r[1].w;
    n.at[2] = rest[i].r[2].w;
    m.nodes.push_back(n);
  }
  return m;
}

// Moves the meshes of model `key` (one per group) onto the model's nodes
// `nodes` (node i of the hierarchy is the mesh's node i + 1; 0 the root).
bool kind2_move_meshes(std::string* desc, uint64_t key, const std::vector<uint16_t>& nodes) {
  const size_t item = desc->find("item " + kind2_hex(key) + " ");
  if (item == std::string::npos) return false;
  for (uint32_t g = 0; g < nodes.size(); ++g) {
    const std::string mesh = " u16:0 u16:0 u16:" + kind2_num(g) + " i16:-1";
    const std::string moved = " u16:" + kind2_num(nodes[g] + 1u) + " u16:0 u16:" + kind2_num(g) + " i16:-1";
    if (!kind2_replace(desc, desc->find(" mark:meshes", item), mesh, moved)) return false;
  }
  return true;
}

// The set piece's own models: the body (a box, the body's collision box,
// with a dome; nodes: the reference point, then the six seats across its
// top), the figure (a capsule), the extra model (a sphere) and both arm
// kinds' models.
ModelContentSet kind2_set_models() {
  ModelContentSet set;
  set.family = kn::kFamily;
  set.format = VertexFormat::Lit;  // the family's coloured declaration is level mode 3's
  set.material = kKind2ModelMaterial;
  set.files = "kind2_set";
  ModelContent body;
  body.name = static_cast<uint32_t>(kn::kBody >> 32);
  ModelGroup hull;
  hull.solids = {kind2_solid(SolidShape::Box, kn::kBodyHalf[0], kn::kBodyHalf[1], kn::kBodyHalf[2], 0, 0, 0, 1),
                 kind2_solid(SolidShape::Sphere, 1.0f, 0, 0, 1.5f, 0, 0, 1)};
  body.groups = {hull};
  // The reference point, where the targets launch from: the sphere on the
  // body's top. The seats stand beside it on their own.
  ModelNode reference;
  reference.hash = kn::kBodyReference;
  reference.at[0] = kn::kReferenceHeight;
  body.nodes.push_back(reference);
  for (uint32_t i = 0; i < kn::kSeats; ++i) {
    ModelNode seat;
    seat.hash = kn::kFirstSeat + i;
    seat.at[0] = 1.6f;
    seat.at[1] = -2.0f + 0.8f * static_cast<float>(i);
    body.nodes.push_back(seat);
  }
  set.models.push_back(body);
  ModelContent figure;
  figure.name = static_cast<uint32_t>(kn::kFigure >> 32);
  ModelGroup f;
  f.solids = {kind2_solid(SolidShape::Capsule, 0.2f, 0.2f, 0, 0.4f, 0, 0, 0)};
  figure.groups = {f};
  set.models.push_back(figure);
  ModelContent extra;
  extra.name = static_cast<uint32_t>(kn::kExtra >> 32);
  ModelGroup e;
  e.solids = {kind2_solid(SolidShape::Sphere, 0.8f, 0, 0, 0, 0, 0, 1)};
  extra.groups = {e};
  set.models.push_back(extra);
  for (uint32_t k = 0; k < 2; ++k) set.models.push_back(kind2_arm_model(static_cast<uint32_t>(kn::kArmKind[k] >> 32), k));
  return set;
}

// The eight arm models in their own key space (the arm type's).
ModelContentSet kind2_arm_models() {
  ModelContentSet set;
  set.family = kn::kArmType;
  set.format = VertexFormat::Lit;
  set.material = kKind2ModelMaterial;
  set.files = "kind2_arms";
  for (uint32_t r = 0; r < kn::kArms; ++r) set.models.push_back(kind2_arm_model(kn::kArmModel[r], kn::kArmKindOf[r]));
  return set;
}

}  // namespace

std::vector<Kind2BoneDesc> kind2_kind_bones(uint32_t kind) {
  const float* l = kn::kKindLength[kind & 1u];
  std::vector<Kind2BoneDesc> b = {
      kind2_bone(kn::kBoneName[0], kKind2Root, 0.0f, 0, 0, 0),
      kind2_bone(kn::kBoneName[1], 0, -kKind2HalfPi, 0, 0, l[0]),
      kind2_bone(kn::kBoneName[2], 1, 0.0f, l[1], 0, 0),
      kind2_bone(kn::kBoneName[3], 2, kKind2HalfPi, l[2], 0, 0),
      kind2_bone(kn::kBoneName[4], 3, 0.0f, 0, 0, l[3]),
      kind2_bone(kn::kBoneName[5], 3, 0.0f, 0, 0, l[3]),
  };
  if (kind == 1) b.push_back(kind2_bone(kn::kBoneName[6], kKind2Root, 0.0f, 0, 0, 0));
  b.push_back(kind2_bone(kn::kReferenceNode, 3, 0.0f, 0, 0, l[3]));
  // The attachments: the throwing kind's glow at the tip and a spark on
  // each grip; the sweeping kind's two glows along its last segment and a
  // spark at the tip.
  if (kind == 0) {
    b.push_back(kind2_bone(kind2_family_node(0, 1), 3, 0.0f, 0, 0, l[3]));
    b.push_back(kind2_bone(kind2_family_node(1, 1), 4, 0.0f, 0, 0.2f, 0.3f));
    b.push_back(kind2_bone(kind2_family_node(1, 2), 5, 0.0f, 0, -0.2f, 0.3f));
  } else {
    b.push_back(kind2_bone(kind2_family_node(0, 1), 3, 0.0f, 0, 0, 0.5f * l[3]));
    b.push_back(kind2_bone(kind2_family_node(0, 2), 3, 0.0f, 0, 0, l[3]));
    b.push_back(kind2_bone(kind2_family_node(1, 1), 3, 0.0f, 0, 0, l[3]));
  }
  return b;
}

bool check_kind2_bones(uint32_t kind, const std::vector<Kind2BoneDesc>& bones, std::string* error) {
  std::string failures;
  std::set<uint32_t> names;
  const std::string of = "\n  kind " + kind2_num(kind);
  for (size_t i = 0; i < bones.size(); ++i) {
    const std::string at = of + " bone " + kind2_num(static_cast<uint32_t>(i));
    if (!names.insert(bones[i].name).second) failures += at + ": name given twice";
    if (bones[i].parent != kKind2Root && bones[i].parent >= i) failures += at + ": parent not before it";
  }
  const uint32_t posed = kind == 1 ? kn::kBones : kn::kBones - 1;
  for (uint32_t j = 0; j < posed; ++j) {
    if (names.count(kn::kBoneName[j]) == 0) failures += of + ": no bone " + kn::kBoneText[j];
  }
  if (names.count(kn::kReferenceNode) == 0) failures += of + ": no reference node";
  if (failures.empty()) return true;
  *error += failures;
  return false;
}

CollisionContent kind2_body_collision() {
  CollisionContent c;
  c.space = kKind2BodySpace;
  c.shapes_key = kKind2BodyShapesKey;
  c.mesh_key = kKind2BodySolidKey;
  c.mesh = collision_box_mesh({kn::kBodyHalf[0], kn::kBodyHalf[1], kn::kBodyHalf[2]});
  c.world = {1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f};
  return c;
}

bool check_kind2_body_collision(const CollisionContent& c, std::string* error) {
  std::string failures;
  check_closed_solid(c.mesh, &failures);
  float reach = 0.0f;
  for (size_t i = 1; i < c.mesh.vertices.size(); i += 3) reach = std::fmax(reach, std::fabs(c.mesh.vertices[i]));
  if (reach < kn::kBodyHalf[1]) failures += "\n  the body's solid does not reach the shots' half width";
  if (failures.empty()) return true;
  *error += failures;
  return false;
}

bool check_kind2_models(std::string* error) {
  std::string failures;
  bool ok = check_kind2_body_collision(kind2_body_collision(), &failures);
  for (uint32_t k = 0; k < 2; ++k) ok = check_kind2_bones(k, kind2_kind_bones(k), &failures) && ok;
  for (const ModelContentSet& set : {kind2_set_models(), kind2_arm_models()}) {
    std::string e;
    if (!check_model_content(set, "kind2 models", &e)) {
      ok = false;
      failures += e.substr(e.find(':') + 1);
    }
  }
  if (ok) return true;
  *error = "rule kind2 models:" + failures;
  return false;
}

std::string kind2_model_description() {
  std::string out = "# Level mode 2's set piece: the arm kinds' and the figure's skeletons.\n";
  out += "table " + kind2_hex(kKind2HashSkeleton) + " data=content/kind2_skeletons.bin align=16\n";
  uint32_t bone_count[2];
  for (uint32_t k = 0; k < 2; ++k) {
    const std::vector<Kind2BoneDesc> bones = kind2_kind_bones(k);
    bone_count[k] = static_cast<uint32_t>(bones.size());
    out += kind2_skeleton_item(kKind2SkeletonKey[k], k == 0 ? "kind2_arm_throw" : "kind2_arm_sweep", bones);
  }
  out += kind2_skeleton_item(kKind2FigureSkeletonKey, "kind2_figure", {kind2_bone(kn::hash("figure"), kKind2Root, 0.0f, 0, 0, 0)});
  out += "# Their clips: each arm kind's at rest; the figure's idle (2 s, a slight lift) and launch (1 s).\n";
  out += "table " + kind2_hex(kKind2HashClip) + " data=content/kind2_clips.bin align=16\n";
  for (uint32_t k = 0; k < 2; ++k) out += kind2_clip_item(kKind2ClipKey[k], bone_count[k], 30, 0.0f);
  out += kind2_clip_item(kKind2IdleClipKey, 1, 60, 0.05f);
  out += kind2_clip_item(kKind2LaunchClipKey, 1, 30, 0.3f);
  out += "# The figures' clip slots: idle, then launch (no links).\n";
  out += "table " + kind2_hex(kKind2HashSlots) + " data=content/kind2_slots.bin align=4 second=content/kind2_slot_keys.bin\n";
  out += "item " + kind2_hex(kn::kFigureClips) + " u8:2 zero:7 u32:0 u32:" + kind2_hex(kn::kIdleSlot) +
         " u32:0 u32:0 u32:0 f32:1 f32:0 u32:0 u32:" + kind2_hex(kn::kLaunchSlot) + " u32:0 u32:0 u32:0 f32:1 f32:0\n";
  out += "second u64:0 u64:0\n";
  std::string models = model_content_description(kind2_set_models()) + model_content_description(kind2_arm_models());
  // The figure's clips, the arm kinds' skeletons and clips, the body's
  // named parts: the seats (on their nodes 1-6) and the reference point.
  std::string parts = " u32:0x53545250 u32:" + kind2_num(1 + kn::kSeats) + " u32:" + kind2_hex(kn::kBodyReference) + " u8:0 u8:0 u8:0 u8:0";
  for (uint32_t i = 0; i < kn::kSeats; ++i) parts += " u32:" + kind2_hex(kn::kFirstSeat + i) + " u8:" + kind2_num(1 + i) + " u8:0 u8:0 u8:0";
  bool ok = kind2_add_layers(&models, kn::kBody, 0, {}, parts) &&
            kind2_add_layers(&models, kn::kFigure, kKind2FigureSkeletonKey, {kKind2IdleClipKey, kKind2LaunchClipKey}, "");
  for (uint32_t k = 0; k < 2; ++k) {
    ok = ok && kind2_add_layers(&models, kn::kArmKind[k], kKind2SkeletonKey[k], {kKind2ClipKey[k]}, "") &&
         kind2_move_meshes(&models, kn::kArmKind[k], kKind2ArmMeshBones);
  }
  for (uint32_t r = 0; r < kn::kArms; ++r) {
    const uint32_t k = kn::kArmKindOf[r];
    ok = ok && kind2_add_layers(&models, kn::arm_model(kn::kArmModel[r]), kKind2SkeletonKey[k], {kKind2ClipKey[k]}, "") &&
         kind2_move_meshes(&models, kn::arm_model(kn::kArmModel[r]), kKind2ArmMeshBones);
  }
  if (!ok) return "# level mode 2's models: the writer's model lines were not as expected\n";
  out += models;
  out += collision_description("Level mode 2's body: its collision solid and shape list, its key space's shape link.",
                               "kind2_body", {kind2_body_collision()});
  return out;
}

}  // namespace content
