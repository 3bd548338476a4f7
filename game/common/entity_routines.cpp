/*
 * Sorts record pointers by float keys, turns directions and interpolates ribbon points. Both
 * ribbon entry points go through ribbon_lerp, which takes the target's fields one by one so that
 * the same body serves either point type.
 */
#include "game/common/entity_routines.h"

#include <cmath>

#include "engine/core/math/elem.h"
#include "engine/core/math/rotation.h"
#include "engine/core/sort.h"

void stdmode_sort_ptrs_by_time(void** end, void** first) { sort_ptrs_f32(end, first, 4); }

void stdmode_sort_pairs(void** end, void** first) { sort_ptrs_f32_difference(end, first, 0, 8); }

// The records stay where they are; out needs room for count pointers.
void stdmode_flights_sort_ptrs(void** out, void* flights, u32 count, u32 stride) {
  u8* p = static_cast<u8*>(flights);
  // Widened before the multiply so that a large index times stride cannot wrap at 32 bits.
  for (u32 i = 0; i < count; ++i) out[i] = p + static_cast<size_t>(i) * stride;
  stdmode_sort_pairs(out + count, out);
}

namespace {

// Compared with a squared length: for unit vectors it means a sine of 2^-10, about 0.056 degrees.
constexpr f32 kParallel = 1.0f / 1048576.0f;  // 2^-20

Vec4 cross(Vec4 a, Vec4 b) {
  return Vec4{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x, 0.0f};
}
f32 dot(Vec4 a, Vec4 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vec4 lerp(Vec4 q, Vec4 p, f32 f) {
  return Vec4{q.x + (p.x - q.x) * f, q.y + (p.y - q.y) * f, q.z + (p.z - q.z) * f, q.w + (p.w - q.w) * f};
}
Vec4 unit(Vec4 v) {
  Vec4 n;
  // A vector that cannot be normalised passes through unchanged.
  return math_vec3_normalize(&n, v) ? n : v;
}

// Everything is computed into locals before out is written, so out may be the same point as q.
void ribbon_lerp(const RibbonPoint* q, Vec4 p_position, Vec4 p_direction, Vec4 p_colour, f32 f, f32 distance,
                 f32 value, RibbonPoint* out) {
  const Vec4 position = lerp(q->position, p_position, f);
  const Vec4 d{q->position.x - position.x, q->position.y - position.y, q->position.z - position.z, 0.0f};
  const Vec4 direction = unit(lerp(unit(q->direction), unit(p_direction), f));
  const Vec4 colour = lerp(q->colour, p_colour, f);
  *out = RibbonPoint{};
  out->position = position;
  out->direction = direction;
  out->value = value;
  out->distance = std::sqrt(dot(d, d)) + distance;
  out->colour = colour;
}

}  // namespace

Vec4 stdmode_turn_towards(Vec4 a, Vec4 b, f32 max_angle) {
  const Vec4 k = cross(a, b);
  const f32 k2 = dot(k, k);
  if (k2 <= kParallel) return b;
  const f32 length = std::sqrt(k2);
  // Both arguments carry the factor |a||b|, so the angle does not depend on the vectors' lengths,
  // and the non-negative first one keeps it between 0 and pi.
  f32 theta = math_atan2_4(math_vec4_splat(length), math_vec4_splat(dot(a, b))).x;
  if (theta > max_angle) theta = max_angle;
  const Vec4 n{k.x / length, k.y / length, k.z / length, 0.0f};
  return math_rotate_vector_axis(a, n, theta);
}

void stdmode_ribbon_lerp(const RibbonPoint* from, const RibbonPoint* to, f32 f, f32 distance, f32 value,
                         RibbonPoint* out) {
  ribbon_lerp(from, to->position, to->direction, to->colour, f, distance, value, out);
}

void stdmode_ribbon_lerp_from(const RibbonPoint* from, const StripPoint* to, f32 f, f32 distance, f32 value,
                              RibbonPoint* out) {
  ribbon_lerp(from, to->position, to->direction, to->colour, f, distance, value, out);
}

void stdmode_broadcast_u32(u32 n, Vec4* out) { *out = math_vec4_splat(static_cast<f32>(n)); }
