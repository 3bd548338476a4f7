#include "game/modes/kind3_assets.h"

#include <cmath>

#include "engine/anim/collision.h"
#include "engine/assets/adb.h"
#include "engine/assets/dtype_records.h"
#include "engine/assets/handles.h"
#include "engine/core/name_hash.h"

const char* const kKind3PartNodeNames[kKind3PartNodeCount] = {
    "small1", "small2", "chain1", "chain2", "chain3", "chain4", "mid1",
    "mid2",   "mid3",   "mid4",   "chainjoint2", "chainjoint3", "throw",
};

namespace {

Kind3Assets g_k3a_block;
bool g_k3a_ready = false;

void k3a_standins(Kind3Assets* a) {
  const u32 resolved = a->resolved;
  *a = Kind3Assets{};
  a->measures = kKind3Tuning;
  a->parts = kKind3PartNodes;
  a->shapes = kKind3Shapes;
  a->resolved = resolved;
}

u64 k3a_key(u32 name) { return (u64{name} << 32) | kKind3ModelFamily; }

// One node's bind matrix in its model; counted either way.
bool k3a_node(Kind3Assets* a, u32 model, u32 hash, Mat34* out) {
  const bool ok = g_setpiece_ops.node_bind != nullptr && g_setpiece_ops.node_bind(k3a_key(model), hash, out);
  ++(ok ? a->nodes_found : a->nodes_missing);
  return ok;
}

bool k3a_place(Kind3Assets* a, u32 model, u32 hash, f32* out3) {
  Mat34 m;
  if (!k3a_node(a, model, hash, &m)) return false;
  out3[0] = m.r[0].w;
  out3[1] = m.r[1].w;
  out3[2] = m.r[2].w;
  return true;
}

f32 k3a_length(const f32* a, const f32* b) {
  const f32 d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
  return std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
}

// The checked shape list a model's key leads to through its key space's
// shape link, or null.
const void* k3a_shapes(Kind3Assets* a, u32 model) {
  const void* out = nullptr;
  RecordRef r;
  const ItemHandle h = g_level_database != nullptr ? asset_find_linked_type23(k3a_key(model)) : 0;
  if (h != 0 && dtype_handle_record(&g_level_scope, h, 0, &r) && r.has(0, sizeof(CollShapeList)) &&
      reinterpret_cast<const CollShapeList*>(r.data)->check == kCollPassed) {
    out = r.data;
  }
  ++(out != nullptr ? a->shapes_found : a->shapes_missing);
  return out;
}

}  // namespace

Kind3GivenContent g_kind3_given{};

const void* kind3_body_shapes() {
  return g_kind3_given.body_shapes != nullptr ? g_kind3_given.body_shapes : kind3_assets().body_shapes;
}
const void* kind3_part_shapes() {
  return g_kind3_given.part_shapes != nullptr ? g_kind3_given.part_shapes : kind3_assets().part_shapes;
}

u32 kind3_node_hash(const char* name, u32 seed) { return core_name_hash_cstr(name, seed); }

const Kind3Assets& kind3_assets() {
  if (!g_k3a_ready) {
    k3a_standins(&g_k3a_block);
    g_k3a_ready = true;
  }
  return g_k3a_block;
}

void kind3_assets_resolve() {
  Kind3Assets& a = g_k3a_block;
  k3a_standins(&a);
  g_k3a_ready = true;
  ++a.resolved;
  Kind3Tuning& m = a.measures;
  // The body: its posed node and the throw point beyond it.
  const bool body = k3a_place(&a, kKind3MainModel, kKind3BodyNode, m.body_node);
  f32 throw_point[3] = {};
  if (k3a_place(&a, kKind3MainModel, kind3_node_hash(kKind3PartNodeNames[12], 0), throw_point) && body) {
    m.body_throw = k3a_length(throw_point, m.body_node);
  }
  // The limbs: the hang node on the body, and Q2, Q3 and the tip on the
  // limb's own skeleton.
  for (u32 i = 0; i < kKind3Limbs; ++i) {
    const Kind3LimbRow& row = kKind3LimbTable[i];
    k3a_place(&a, kKind3MainModel, row.hang_hash, m.hang[i]);
    Mat34 q2;
    if (k3a_node(&a, row.model_key[1], kKind3LimbQ2Node, &q2)) {
      m.q2[i][0] = q2.r[0].w;
      m.q2[i][1] = q2.r[1].w;
      m.q2[i][2] = q2.r[2].w;
      // Its bind turn about the first axis: rows (0, c, -s) and (0, s, c).
      m.stowed[i] = std::atan2(q2.r[2].y, q2.r[1].y);
    }
    const f32 origin[3] = {0.0f, 0.0f, 0.0f};
    if (k3a_place(&a, row.model_key[1], kKind3LimbQ3Node, m.q3[i])) m.reach[i] = k3a_length(m.q3[i], origin);
    f32 tip[3] = {};
    if (k3a_place(&a, row.model_key[1], kKind3LimbTipNode, tip)) m.throw_length[i] = k3a_length(tip, origin);
  }
  // The parts on the body's skeleton.
  Kind3PartNodes& p = a.parts;
  for (u32 j = 0; j < 2; ++j) k3a_place(&a, kKind3MainModel, kind3_node_hash(kKind3PartNodeNames[j], 0), p.small[j]);
  for (u32 j = 0; j < 4; ++j) k3a_place(&a, kKind3MainModel, kind3_node_hash(kKind3PartNodeNames[2 + j], 0), p.chains[j]);
  for (u32 j = 0; j < 4; ++j) k3a_place(&a, kKind3MainModel, kind3_node_hash(kKind3PartNodeNames[6 + j], 0), p.mid[j]);
  f32 joint2[3] = {}, joint3[3] = {};
  const bool j2 = k3a_place(&a, kKind3MainModel, kind3_node_hash(kKind3PartNodeNames[10], 0), joint2);
  const bool j3 = k3a_place(&a, kKind3MainModel, kind3_node_hash(kKind3PartNodeNames[11], 0), joint3);
  if (j2) p.chain_lengths[0] = k3a_length(joint2, p.chains[0]);
  if (j2 && j3) p.chain_lengths[1] = k3a_length(joint3, joint2);
  // The numbered nodes: the spin part's places; the other two models'
  // are looked up and counted.
  for (u32 model : kKind3NumberedModels) {
    for (u32 n = 0; n < kKind3SpinNodes; ++n) {
      const char name[3] = {static_cast<char>('0' + (n + 1) / 10), static_cast<char>('0' + (n + 1) % 10), 0};
      f32 at[3] = {};
      if (k3a_place(&a, model, kind3_node_hash(name, model), at) && model == kKind3SpinModel) {
        for (u32 c = 0; c < 3; ++c) p.spin[n][c] = at[c];
      }
    }
  }
  // The collision boxes: the body's model and the small parts' model.
  Kind3Shapes& s = a.shapes;
  f32 centre[3] = {}, half[3] = {};
  const bool boxes = g_setpiece_ops.model_box != nullptr;
  if (boxes && g_setpiece_ops.model_box(k3a_key(kKind3MainModel), centre, half)) {
    for (u32 c = 0; c < 3; ++c) {
      s.body_centre[c] = centre[c];
      s.body_half[c] = half[c];
    }
    ++a.nodes_found;
  } else {
    ++a.nodes_missing;
  }
  if (boxes && g_setpiece_ops.model_box(k3a_key(kKind3FourthModel), centre, half)) {
    for (u32 c = 0; c < 3; ++c) s.small_half[c] = half[c];
    ++a.nodes_found;
  } else {
    ++a.nodes_missing;
  }
  // The collision models the shots pick against.
  a.body_shapes = k3a_shapes(&a, kKind3MainModel);
  a.part_shapes = k3a_shapes(&a, kKind3FourthModel);
}
