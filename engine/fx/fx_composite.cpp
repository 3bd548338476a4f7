// Composite effects: the compile of the thirteen members and the derived
// fields, the light envelope and the point-light submissions.
#include "engine/fx/fx_composite.h"

#include <cmath>

#include "engine/core/math/bounds.h"
#include "engine/fx/fx_system.h"
#include "engine/render/volumes.h"

// Compared with the weighted sum of the attenuated colour, not the raw one. The test is
// less-or-equal, so a black light is dropped even with a threshold of 0.
f32 g_fx_light_threshold = 1.0f / 256.0f;
FxLightCounts g_fx_light_counts;

namespace {

constexpr f32 kCompositeTwoTo31 = 2147483648.0f;
// Turns a range into a step per unit of a 31-bit integer: 2^31 steps span the whole range.
constexpr f32 kCompositeRandomScale = 1.0f / 2147483648.0f;  // 2^-31
constexpr f32 kCompositeEdge = 1.0f / 1024.0f;               // 2^-10
constexpr f32 kCompositeFloor = 1.0f / 64.0f;
constexpr f32 kCompositePeakMin = 1.0f / 65536.0f;  // 2^-16
constexpr u8 kCompositeCloudMode = 27;

// The span is cached here, so a later change to start or end needs another compile.
void composite_unit_compile(FxTimedUnit* unit) {
  emit_def_compile(&unit->def);
  unit->span = unit->end - unit->start;
}

// The reciprocal as an estimate refined by one Newton step: the estimate
// is the reciprocal rounded to 12 bits, as a hardware estimate would give.
f32 composite_refined_reciprocal(f32 x) {
  const f32 exact = 1.0f / x;
  int e = 0;
  const f32 m = std::frexp(exact, &e);
  // The mantissa lies in [0.5, 1), so rounding it to 1/4096 leaves a relative error of at most
  // about 2^-12, which the Newton step below roughly squares.
  const f32 estimate = std::ldexp(std::nearbyint(m * 4096.0f) / 4096.0f, e);
  return estimate * (2.0f - x * estimate);
}

}  // namespace

// Builds the radius as the lower of two lines over normalised age u, meeting at the peak when u
// equals light_attack. With peak 2.015625 and attack 0.25, h is 2 and the rising line is 8u +
// 1/64; both lines give 2.015625 at u = 0.25, and the falling one is back at 1/64 at u = 1.
void fx_light_envelope(const CompositeEffectDef* c, FxLightCurve* out) {
  FxLightCurve k{};
  if (c->light_duration > 0.0f && c->light_peak > kCompositePeakMin) {
    k.a = composite_refined_reciprocal(c->light_duration);
    k.b = -c->light_start * k.a;
    const f32 h = c->light_peak - kCompositeFloor;
    const f32 g = c->light_attack;
    // An attack this close to 0 or 1 would make one slope blow up, so that line becomes a constant
    // 1e30 and the minimum in fx_light_sample picks the other.
    if (g < kCompositeEdge) {
      k.k1 = 0.0f;
      k.o1 = 1e30f;
    } else {
      k.k1 = h / g;
      k.o1 = kCompositeFloor;
    }
    if (1.0f - g < kCompositeEdge) {
      k.k2 = 0.0f;
      k.o2 = 1e30f;
    } else {
      k.k2 = -h / (1.0f - g);
      k.o2 = h / (1.0f - g) + kCompositeFloor;
    }
  } else {
    // No light: u becomes 1e30 at any ordinary age, outside the 0 to 1 window that fx_light_sample
    // accepts.
    k.a = 0.0f;
    k.b = 1e30f;
  }
  // c and d map apparent size linearly, near to 0 and far to 1. The floor keeps the divisor
  // positive when the two are equal or reversed.
  const f32 r = 1.0f / std::fmax(c->light_far - c->light_near, kCompositeEdge);
  k.c = r;
  k.d = -c->light_near * r;
  *out = k;
}

void fx_composite_compile(CompositeEffectDef* c) {
  for (FxTimedUnit& u : c->origin_units) composite_unit_compile(&u);
  EmitterDef* const clouds[2] = {&c->cloud_a, &c->cloud_b};
  for (EmitterDef* cloud : clouds) {
    if (cloud->bytes[kEmitPacketType] == 0) continue;
    // The mode is an input of the definition, so it is set before the compile.
    cloud->bytes[kEmitMode] = kCompositeCloudMode;
    emit_def_compile(cloud);
  }
  for (FxTimedUnit& u : c->trail_units) composite_unit_compile(&u);
  emit_def_compile(&c->final_def);

  c->shell_life_step = (c->shell_life_max - c->shell_life_min) * kCompositeRandomScale;
  c->shell_fade_factor = 1.0f / (1.0f - c->shell_fade_start);
  c->shell_speed_step = (c->shell_speed_max - c->shell_speed_min) * kCompositeRandomScale;
  c->shell_spin_step = (c->shell_spin_max - c->shell_spin_min) * kCompositeRandomScale;
  // Steps on the cosine: 2^31 of them lead from 1 down to cos(shell_spread).
  c->shell_spread_step = (std::cos(c->shell_spread) - 1.0f) * kCompositeRandomScale;

  // Reads max_life, which the compiles above fill in, so this must follow them. The latest end and
  // the longest life may come from different units: ends 1 and 3 with lives 1.5 and 0.5 count as 3
  // + 1.5.
  f32 last_end = c->final_start;
  f32 longest = emit_def_max_life(&c->final_def);
  for (const FxTimedUnit& u : c->trail_units) {
    last_end = std::fmax(last_end, u.end);
    longest = std::fmax(longest, emit_def_max_life(&u.def));
  }
  c->duration = longest + last_end + c->shell_life_scale * std::fmax(c->shell_life_min, c->shell_life_max);
  c->trail_rate = 1.0f / c->trail_interval;
  c->trail_max_life = longest;
  // A chance of 0.25 becomes 536870912, ready to compare with a 31-bit random integer.
  c->trail_threshold = c->trail_chance * kCompositeTwoTo31;
  fx_light_envelope(c, &c->light_curve);
}

void fx_composite_on_init(RegistrationNode* node) {
  EffectRegistration* r = fx_registration_of(node);
  if (fx_registration_callback(r) == 0 || r->object == nullptr) return;
  // The cast is unchecked: this callback may only serve registrations whose object is a
  // CompositeEffectDef.
  fx_composite_compile(static_cast<CompositeEffectDef*>(r->object));
}

// Each call raises exactly one of the four counters, and only the added case returns true.
bool fx_light_add(LightSubmissions* list, Vec4 sphere, Vec4 colour, f32 c, f32 d, u8 kind, i16 id) {
  const FrustumPlanes& planes = list->planes;
  const PlaneBlock4 near_far{planes.near_far[0], planes.near_far[1], planes.near_far[2], planes.near_far[3]};
  const PlaneBlock4 sides{planes.sides[0], planes.sides[1], planes.sides[2], planes.sides[3]};
  const Vec4 at{sphere.x, sphere.y, sphere.z, 1.0f};
  if (!math_point_inside_planes(near_far, sides, at, math_vec4_splat(sphere.w))) {
    ++g_fx_light_counts.culled;
    return false;
  }
  // The reference plane: the camera plane through the eye (the clip-space
  // w row of the view).
  const Vec4& eye = list->view_row;
  const f32 distance = eye.x * at.x + eye.y * at.y + eye.z * at.z + eye.w;
  // The floor also covers centres at or behind the eye plane, which then count as very large
  // instead of dividing by zero or going negative.
  const f32 size = sphere.w / std::fmax(distance, kCompositeEdge);
  const f32 attenuation = std::fmin(std::fmax(size * c + d, 0.0f), 1.0f);
  const f32 r = colour.x * attenuation, g = colour.y * attenuation, b = colour.z * attenuation;
  if (0.3086f * r + 0.6094f * g + 0.082f * b <= g_fx_light_threshold) {
    ++g_fx_light_counts.dim;
    return false;
  }
  if (list->points == nullptr || list->point_count >= list->point_capacity) {
    ++g_fx_light_counts.dropped;
    return false;
  }
  list->points[list->point_count++] =
      PointLightSubmission{sphere.x, sphere.y, sphere.z, sphere.w, r, g, b, kind, 0, static_cast<u16>(id)};
  ++g_fx_light_counts.added;
  return true;
}

bool fx_light_sample(const FxLightCurve* k, const CompositeEffectDef* c, LightSubmissions* list, Vec4 position,
                     f32 age) {
  const f32 u = k->a * age + k->b;
  // Written as a negated test so that a NaN age is refused too.
  if (!(u >= 0.0f && u <= 1.0f)) return false;
  const f32 radius = std::fmin(k->k1 * u + k->o1, k->k2 * u + k->o2);
  // Fades by the square of age: 0.75 is left at u = 0.5 and nothing at u = 1.
  const f32 fade = 1.0f - u * u;
  const Vec4 colour{c->light_colour[0] * fade, c->light_colour[1] * fade, c->light_colour[2] * fade, 0.0f};
  return fx_light_add(list, Vec4{position.x, position.y, position.z, radius}, colour, k->c, k->d, 2, -1);
}
