// The star fields' row: type 120's frame model, type-7 item and curve, and
// type 131's record (tools/content/scene_rows.h).
#include <cmath>
#include <cstdio>
#include <cstring>

#include "engine/core/math/curves.h"
#include "game/environments/scene_starfield.h"
#include "tools/content/scene_rows.h"

namespace content {

namespace {

constexpr u16 kRowStarfield131 = 131;
constexpr u16 kRowStarfield120 = 120;
constexpr u16 kRowStarfieldEntry = 7;
constexpr u16 kRowStarfieldCurve = 4;
// The curve is sampled at this many steps over [0, 1]; a derivative whose
// length is not above the floor counts as zero.
constexpr u32 kRowCurveSteps = 1000;
constexpr f32 kRowCurveFloor = 1e-6f;

// Why the curve record fails over [0, 1], or empty: every sample finite, no
// zero derivative. The values are evaluated as the path build evaluates
// them (the key found from the previous interval, the value and derivative
// of that segment).
std::string row_curve_fault(const std::vector<u8>& bytes) {
  std::vector<u32> aligned((bytes.size() + 3) / 4 + 1, 0);
  std::memcpy(aligned.data(), bytes.data(), bytes.size());
  SplineTrack t{};
  if (!math_spline_track_view(&t, aligned.data(), bytes.size())) return "the curve record does not read as a curve";
  if (t.count == 0 || t.segments == 0) return "the curve has no keys";
  u32 hint = 0;
  char b[160];
  for (u32 i = 0; i <= kRowCurveSteps; ++i) {
    const f32 u = static_cast<f32>(i) / static_cast<f32>(kRowCurveSteps);
    hint = env_curve_find_key(t.knots + t.degree, hint, u, t.segments);
    Vec4 d{};
    const Vec4 v = math_curve_eval(u, 1.0f, t.knots, hint, t.kind, t.points, t.dims, &d);
    if (!std::isfinite(v.x) || !std::isfinite(v.y) || !std::isfinite(v.z) || !std::isfinite(d.x) ||
        !std::isfinite(d.y) || !std::isfinite(d.z)) {
      std::snprintf(b, sizeof b, "the curve is not finite at u = %.4g", static_cast<double>(u));
      return b;
    }
    if (std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) <= kRowCurveFloor) {
      std::snprintf(b, sizeof b, "the curve's derivative is zero at u = %.4g", static_cast<double>(u));
      return b;
    }
  }
  return std::string();
}

}  // namespace

SceneRowReport scene120_row_check(const RowDesc& d) {
  SceneRowReport r;
  char b[320];
  const auto fail = [&](u32 level, u32 type, const std::string& what) {
    ++r.failures;
    std::snprintf(b, sizeof b, "scene120: level %u (type %u): %s\n", level, type, what.c_str());
    r.text += b;
  };
  u32 curves = 0;
  for (const auto& [level, key] : row_levels(d)) {
    const u16 type = row_type(d, key);
    if (type != kRowStarfield131 && type != kRowStarfield120) continue;
    ++r.checked;
    std::vector<u8> record;
    row_bytes(d, key, &record);
    if (type == kRowStarfield131) {
      // An 8-byte record whose key names nothing the type reads.
      if (record.size() < 8) fail(level, type, "the record is shorter than its 8 bytes");
      std::snprintf(b, sizeof b, "scene120: level %u: type 131, a record of %zu bytes\n", level, record.size());
      r.text += b;
      continue;
    }
    if (record.size() < 16) {
      fail(level, type, "the record is shorter than its 16 bytes");
      continue;
    }
    // The frame's model: bytes 0-7, when non-zero.
    const u64 model = row_get<u64>(record, 0);
    if (model != 0) {
      const std::string why = row_model_fault(d, model);
      if (!why.empty()) fail(level, type, "the frame's model: " + why);
    }
    // The type-7 item at bytes 8-15 and the curve its own key names.
    const u64 entry = row_get<u64>(record, 8);
    std::vector<u8> entry_bytes;
    if (row_type(d, entry) != kRowStarfieldEntry || !row_bytes(d, entry, &entry_bytes) || entry_bytes.size() < 8) {
      std::snprintf(b, sizeof b, "0x%016llX names no type-7 item", static_cast<unsigned long long>(entry));
      fail(level, type, b);
      continue;
    }
    const u64 curve = row_get<u64>(entry_bytes, 0);
    std::vector<u8> curve_bytes;
    if (row_type(d, curve) != kRowStarfieldCurve || !row_bytes(d, curve, &curve_bytes)) {
      std::snprintf(b, sizeof b, "the type-7 item's key 0x%016llX names no curve",
                    static_cast<unsigned long long>(curve));
      fail(level, type, b);
      continue;
    }
    ++curves;
    const std::string why = row_curve_fault(curve_bytes);
    if (!why.empty()) fail(level, type, why);
    std::snprintf(b, sizeof b, "scene120: level %u: type 120, curve 0x%016llX over %u steps of [0, 1]\n", level,
                  static_cast<unsigned long long>(curve), kRowCurveSteps);
    r.text += b;
  }
  std::snprintf(b, sizeof b, "zv-content-play: scene120: %u levels, %u curves, %u failures\n", r.checked, curves,
                r.failures);
  r.text += b;
  if (r.checked == 0) ++r.failures;
  return r;
}

}  // namespace content
