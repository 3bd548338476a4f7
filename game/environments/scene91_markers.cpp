/*
 * Places marker records in the world as spheres, then queues sky domes around those whose
 * visibility bits are set. Building comes first, because queuing relies on the centre, radius and
 * overlap results it stores in each marker. Both steps add to one global set of counters, which
 * nothing here resets.
 */
#include "game/environments/scene91_markers.h"

#include <cmath>

#include "engine/core/math/bounds.h"
#include "engine/gfx/state.h"
#include "game/environments/atmosphere.h"
#include "game/environments/sky_domes.h"

Scene91MarkerBuildCounts g_scene91_marker_counts = {};

namespace {

// A marker's glow: the main dome's material and shape (24 segments a unit
// of ring radius, 8 rings to the horizon, the eye just above the ground,
// the sun high), around the marker instead of the origin.
const SkyDomeMaterial kScene91MarkerDome{gfx_state_word(1, 1, 0, kWordDepthLessEqual) | gfx_word_cull(1),
                                         1u << 26 | 8u << 18 | 11u << 11, 0, 0, 0};
constexpr u8 kScene91MarkerDomeOrder = 250;

}  // namespace

u32 scene91_markers_build(const SceneMarkerRecord* records, u32 n, f32 fps, Scene91MarkerSampler sample, void* user,
                          Scene91Marker* out) {
  if (records == nullptr || out == nullptr || sample == nullptr) return 0;
  u32 built = 0;
  for (u32 i = 0; i < n; ++i) {
    const SceneMarkerRecord& r = records[i];
    if (r.preset >= kAtmoPresets) {
      ++g_scene91_marker_counts.bad_preset;
      continue;
    }
    // Frame 0 at 60 fps samples at 1/60 s; an fps of zero or below samples at time 0 instead of
    // dividing by it.
    const f32 t = fps > 0.0f ? (static_cast<f32>(r.frame) + 1.0f) / fps : 0.0f;
    Mat34 node{}, camera{};
    if (!sample(user, r.node, t, &node, &camera)) {
      ++g_scene91_marker_counts.unplaced;
      continue;
    }
    const Vec4 centre = math_mat34_column(node, 3);
    const Vec4 eye = math_mat34_column(camera, 3);
    const f32 radius = math_mat34_max_scale(node);
    const Vec4 d = math_vec3_sub(centre, eye);
    const f32 distance = std::sqrt(math_vec3_dot(d, d));
    // This +z default stands when the camera sits exactly on the marker, where normalising would
    // divide by zero.
    Vec4 direction{0.0f, 0.0f, 1.0f, 0.0f};
    if (distance > 0.0f) direction = Vec4{d.x / distance, d.y / distance, d.z / distance, 0.0f};
    // The slot is taken only once sampling has succeeded, so skipped records leave no gaps and
    // built never exceeds n.
    Scene91Marker& m = out[built++];
    m = Scene91Marker{};
    m.centre = Vec4{centre.x, centre.y, centre.z, radius};
    m.direction = Vec4{direction.x, direction.y, direction.z, distance};
    m.kind = r.kind;
    m.preset = r.preset;
    m.value = distance > 0.0f ? radius / distance : radius;
    m.node = r.node;
  }
  for (u32 i = 0; i < built; ++i) {
    for (u32 j = i + 1; j < built; ++j) {
      Scene91Marker& a = out[i];
      Scene91Marker& b = out[j];
      const Vec4 d = math_vec3_sub(a.centre, b.centre);
      const f32 reach = a.centre.w + b.centre.w;
      // 1.21 is 1.1 squared, so spheres must overlap by a margin: radii 5 and 6 reach 11 and count
      // only when the centres are less than 10 apart.
      if (!(math_vec3_dot(d, d) * 1.21f < reach * reach)) continue;
      // On equal values the later marker is marked.
      Scene91Marker& smaller = a.value < b.value ? a : b;
      if (smaller.overlapped == 0) ++g_scene91_marker_counts.overlapped;
      smaller.overlapped = 1;
      // With several overlaps, the last pair tested sets the radius, while the counter above
      // counts the marker once.
      smaller.overlap = reach + 1.0f;
    }
  }
  g_scene91_marker_counts.built += built;
  return built;
}

u32 scene91_markers_queue_domes(const Scene91Marker* markers, u32 n, const u8* cut_bits, DrawListLayer* layer,
                                f32 brightness, u64* counter) {
  if (markers == nullptr || cut_bits == nullptr || layer == nullptr) return 0;
  u32 queued = 0;
  for (u32 i = 0; i < n; ++i) {
    const u32 bit = i + 1;
    // Marker 7 tests bit 8, which is the lowest bit of byte 1.
    if (((cut_bits[bit >> 3] >> (bit & 7)) & 1u) == 0) continue;
    const Scene91Marker& m = markers[i];
    const AtmoConstants* k = atmo_preset_get(m.preset);
    if (k == nullptr) continue;
    const f32 radius = m.overlapped != 0 ? m.overlap : m.centre.w;
    if (!std::isfinite(radius) || !(radius > 0.0f)) continue;
    Mat34 world = math_mat34_identity();
    // Writes the radius on the diagonal and the centre in the w column: a uniform scale, then a
    // move.
    for (u32 r = 0; r < 3; ++r) {
      (&world.r[r].x)[r] = radius;
      world.r[r].w = (&m.centre.x)[r];
    }
    if (sky_dome_queue(world, Vec4{24.0f, 8.0f, 0.0f, 0.0f}, Vec4{0.0f, 1.0f + 0.1f * (k->outer - 1.0f), 0.0f, 0.0f},
                       Vec4{0.3f, 0.8f, 0.2f, 0.0f}, layer, kScene91MarkerDomeOrder, nullptr, 0, k, &kScene91MarkerDome,
                       counter, Vec4{brightness, brightness, brightness, 1.0f})) {
      ++queued;
    }
  }
  g_scene91_marker_counts.domes += queued;
  return queued;
}
