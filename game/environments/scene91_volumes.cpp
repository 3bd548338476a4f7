// Type 91's fog and colour volumes: built at enter from the scene's items,
// tested against the camera each draw.
#include <cmath>
#include <cstring>

#include "engine/render/screen_effects.h"
#include "game/environments/scene91.h"

SceneVolumeCounts g_scene_volume_counts = {};

namespace {

constexpr f32 kVolEpsilon = 1.0f / 65536.0f;

// The 3 x 3 determinant of the matrix's rotation and scale.
f32 vol_determinant(const Mat34& m) {
  const Vec4 &a = m.r[0], &b = m.r[1], &c = m.r[2];
  return a.x * (b.y * c.z - b.z * c.y) - a.y * (b.x * c.z - b.z * c.x) + a.z * (b.x * c.y - b.y * c.x);
}

// Insertion sort by kind, then index. It stops at an equal key, so ties keep their order; head
// picks the part to compare, letting both volume types share it.
template <class V>
void vol_insertion_sort(V* v, u32 n, const SceneColourVolume& (*head)(const V&)) {
  for (u32 i = 1; i < n; ++i) {
    V key = v[i];
    u32 j = i;
    while (j > 0) {
      const SceneColourVolume& a = head(v[j - 1]);
      const SceneColourVolume& b = head(key);
      if (a.kind < b.kind || (a.kind == b.kind && a.index <= b.index)) break;
      v[j] = v[j - 1];
      --j;
    }
    v[j] = key;
  }
}

const SceneColourVolume& vol_head_colour(const SceneColourVolume& v) { return v; }
const SceneColourVolume& vol_head_fog(const SceneFogVolume& v) { return v.head; }

f32 vol_lerp(f32 a, f32 b, f32 w) { return a + (b - a) * w; }

}  // namespace

// Writes out only on success; a singular node leaves it untouched.
bool scene91_volume_build(const SceneVolumeSource& s, u32 index, const Mat34& node, SceneColourVolume* out) {
  const f32 det = vol_determinant(node);
  // A flat or non-finite matrix has no usable inverse, which the weight test depends on.
  if (!std::isfinite(det) || std::fabs(det) < 1e-12f) {
    ++g_scene_volume_counts.singular;
    return false;
  }
  SceneColourVolume v{};
  v.kind = s.kind;
  v.sized = std::isfinite(s.size) && s.size >= kVolEpsilon ? 1 : 0;
  v.index = index;
  v.inverse_size = v.sized != 0 ? 1.0f / s.size : 0.0f;
  // Only the edge-fade bit is taken from the source; the colour bit comes from the bytes below, so
  // pure black means no colour, whatever the fourth byte holds.
  v.flags = static_cast<u8>(s.flags & kSceneVolumeEdgeFade);
  if ((s.colour[0] | s.colour[1] | s.colour[2]) != 0) v.flags |= kSceneVolumeColour;
  std::memcpy(&v.colour, s.colour, 4);
  v.inverse = math_mat34_inverse(node);
  if (v.sized == 0) ++g_scene_volume_counts.unsized;
  ++g_scene_volume_counts.built;
  *out = v;
  return true;
}

f32 scene91_volume_weight(const SceneColourVolume& v, Vec4 point) {
  // In the volume's own space its boundary lies at distance 1, whatever the node's scale or
  // rotation.
  const Vec4 q = math_mat34_transform_point(v.inverse, Vec4{point.x, point.y, point.z, 1.0f});
  f32 d = 0.0f;
  if ((v.kind & kSceneVolumeBox) != 0) {
    // The largest axis distance gives a box, the Euclidean length below a ball.
    d = std::fmax(std::fabs(q.x), std::fmax(std::fabs(q.y), std::fabs(q.z)));
  } else {
    d = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z);
  }
  // Written as a negation so that a NaN distance also counts as outside.
  if (!(d < 1.0f)) return 0.0f;
  if ((v.flags & kSceneVolumeEdgeFade) == 0 || v.sized == 0) return 1.0f;
  const f32 w = v.inverse_size;
  // Full weight until d = 1 - size, then a linear fall to 0 at the boundary: size 0.25 gives w =
  // 4, so d = 0.9 yields 0.4 and d = 0.5 is capped at 1.
  return std::fmin(w - w * d, 1.0f);
}

void scene91_volumes_sort(SceneColourVolume* v, u32 n) {
  if (v != nullptr) vol_insertion_sort<SceneColourVolume>(v, n, vol_head_colour);
}

void scene91_fog_volumes_sort(SceneFogVolume* v, u32 n) {
  if (v != nullptr) vol_insertion_sort<SceneFogVolume>(v, n, vol_head_fog);
}

// Each volume blends over what the previous ones left in settings and view, so array order affects
// the result where volumes overlap.
u32 scene91_apply_fog_volumes(const SceneFogVolume* v, u32 n, Vec4 point, ShadowSettings* settings,
                              ViewSettings* view) {
  u32 hit = 0;
  for (u32 i = 0; v != nullptr && i < n; ++i) {
    const SceneFogVolume& f = v[i];
    const f32 w = scene91_volume_weight(f.head, point);
    if (!(w > 0.0f)) continue;
    ++hit;
    if ((f.head.flags & kSceneVolumeStart) != 0) settings->shadow_distance = vol_lerp(settings->shadow_distance, f.values[0], w);
    if ((f.head.flags & kSceneVolumeEnd) != 0) settings->caster_margin = vol_lerp(settings->caster_margin, f.values[1], w);
    if ((f.head.flags & kSceneVolumeColour) != 0) {
      u8 bytes[4];
      std::memcpy(bytes, &view->clear_colour, 4);
      for (u32 c = 0; c < 3; ++c) {
        const f32 x = vol_lerp(static_cast<f32>(bytes[c]) / 255.0f, f.colour[c], w);
        // Clamped before rounding so the value fits a byte; 0.5 becomes 128. The fourth byte
        // passes through unchanged.
        bytes[c] = static_cast<u8>(std::lround(std::fmin(std::fmax(x, 0.0f), 1.0f) * 255.0f));
      }
      std::memcpy(&view->clear_colour, bytes, 4);
    }
  }
  return hit;
}

u32 scene91_apply_colour_volumes(const SceneColourVolume* v, u32 n, Vec4 point, u8 enabled) {
  // Starts from transparent black; w gathers coverage, so two overlapping volumes of weight 0.5
  // give 0.5, then 0.75.
  Vec4 colour{0.0f, 0.0f, 0.0f, 0.0f};
  u32 hit = 0;
  for (u32 i = 0; enabled != 0 && v != nullptr && i < n; ++i) {
    const f32 w = scene91_volume_weight(v[i], point);
    if (!(w > 0.0f)) continue;
    ++hit;
    // A volume without colour still counts as a hit.
    if ((v[i].flags & kSceneVolumeColour) == 0) continue;
    u8 bytes[4];
    std::memcpy(bytes, &v[i].colour, 4);
    colour.x = vol_lerp(colour.x, static_cast<f32>(bytes[0]) / 255.0f, w);
    colour.y = vol_lerp(colour.y, static_cast<f32>(bytes[1]) / 255.0f, w);
    colour.z = vol_lerp(colour.z, static_cast<f32>(bytes[2]) / 255.0f, w);
    colour.w = vol_lerp(colour.w, 1.0f, w);
  }
  // Set even with no hit, which replaces an earlier fade colour with zero; when disabled, the
  // renderer's colour is left alone.
  if (enabled != 0) rend_set_fade_colour(colour);
  return hit;
}
