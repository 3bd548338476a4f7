// The small planet's row: the type-163 record's keys, tile angles and tile
// groups, its element models and its camera track
// (tools/content/scene_rows.h).
#include <cmath>
#include <cstdio>

#include "game/environments/scene163.h"
#include "game/environments/scene_bodies.h"
#include "tools/content/scene_rows.h"

namespace content {

namespace {

constexpr u16 kRowPlanetType = 163;
constexpr u16 kRowPlanetProps = 103;
constexpr u32 kRowPlanetGroups = 5;
constexpr u32 kRowPlanetAnglesAt = 8;   // row angle, column angle
constexpr u32 kRowPlanetGroupsAt = 20;  // five refs, then five counts at +40
// Five one-byte counts at 40 to 44, right after the five 4-byte references at 20 to 39: group g
// pairs the reference at 20 + 4g with the count at 40 + g.
constexpr u32 kRowPlanetCountsAt = 40;
constexpr u32 kRowPlanetListAt = 48;  // the element list's ref, its count at +52
constexpr u32 kRowPlanetListCountAt = 52;
constexpr f32 kRowPlanetAngleFloor = 1.0f / 65536.0f;

}  // namespace

// Checks each type-163 record on its own, then, once per call, the camera track and the grading
// entry, which depend on no record. A fault inside a record is noted and the rest of it is still
// checked, unless the record is too short for its fixed fields.
SceneRowReport scene163_row_check(const RowDesc& d, const std::vector<CameraTrackContent>& tracks,
                                  RowAssetId asset_id) {
  SceneRowReport r;
  char b[320];
  for (const auto& key_item : d.items) {
    const u64 key = key_item.first;
    const RowItem& item = key_item.second;
    if (item.type != kRowPlanetType) continue;
    ++r.checked;
    const auto fail = [&](const std::string& what) {
      ++r.failures;
      std::snprintf(b, sizeof b, "scene163: 0x%016llX: %s\n", static_cast<unsigned long long>(key), what.c_str());
      r.text += b;
    };
    std::vector<u8> record;
    // 53 bytes reach through the element count, the last fixed field, so the fixed reads below
    // stay inside the record.
    if (!row_bytes(d, key, &record) || record.size() < kRowPlanetListCountAt + 1) {
      fail("the record does not lay out to its element list");
      continue;
    }
    const u64 props = row_get<u64>(record, 0);
    if (props != 0 && row_type(d, props) != kRowPlanetProps) fail("the property resource names no type-103 item");
    // Tile angles: a row or column angle not above 2^-16 draws no tiles.
    for (u32 i = 0; i < 2; ++i) {
      const f32 a = row_get<f32>(record, kRowPlanetAnglesAt + 4 * i);
      // The finite test is needed beside the floor: a NaN makes `a <= floor` false, so the floor
      // alone would let it through.
      if (!std::isfinite(a) || a <= kRowPlanetAngleFloor) {
        std::snprintf(b, sizeof b, "the tile %s angle %g is not a positive finite angle", i == 0 ? "row" : "column",
                      static_cast<double>(a));
        // `fail` takes a std::string, so the text is copied out of `b` before `fail` formats its
        // own line into the same buffer.
        fail(b);
      }
    }
    // The groups: the filled ones first (an empty group ends the usable
    // ones), every key reaching a model.
    std::string groups;
    u32 usable = 0;
    // Counts of 3, 2, 0, 4, 0 give 2 usable groups: group 2 sets `ended`, and group 3 is reported
    // as filled too late, though its keys are still checked.
    bool ended = false;
    for (u32 g = 0; g < kRowPlanetGroups; ++g) {
      const u32 list = row_get<u32>(record, kRowPlanetGroupsAt + 4 * g);
      const u32 n = record[kRowPlanetCountsAt + g];
      groups += (g == 0 ? "" : ", ") + std::to_string(n);
      if (n == 0) {
        ended = true;
        continue;
      }
      if (ended)
        fail("tile group " + std::to_string(g) + " is filled after an empty group, which ends the usable ones");
      if (!ended) ++usable;
      if (list + 8 * u64{n} > record.size()) {
        fail("tile group " + std::to_string(g) + " runs past the record");
        // Only this group's keys are skipped: the group stays counted as usable if no empty one
        // came before it, and later groups are still read.
        continue;
      }
      for (u32 i = 0; i < n; ++i) {
        const std::string why = row_model_fault(d, row_get<u64>(record, list + 8 * i));
        if (!why.empty()) fail("tile group " + std::to_string(g) + " key " + std::to_string(i) + ": " + why);
      }
    }
    if (usable == 0) fail("no tile group is filled");
    // The element models.
    const u32 list = row_get<u32>(record, kRowPlanetListAt);
    const u32 n = record[kRowPlanetListCountAt];
    // An overrun does not leave the record here, so the summary line below is written either way.
    if (list + 8 * u64{n} > record.size()) {
      fail("the element list runs past the record");
    } else {
      for (u32 i = 0; i < n; ++i) {
        const std::string why = row_model_fault(d, row_get<u64>(record, list + 8 * i));
        if (!why.empty()) fail("element " + std::to_string(i) + ": " + why);
      }
    }
    std::snprintf(b, sizeof b,
                  "scene163: 0x%016llX: tile angles %g and %g, groups of %s keys (%u usable), %u elements\n",
                  static_cast<unsigned long long>(key), static_cast<double>(row_get<f32>(record, kRowPlanetAnglesAt)),
                  static_cast<double>(row_get<f32>(record, kRowPlanetAnglesAt + 4)), groups.c_str(), usable, n);
    r.text += b;
  }
  // The camera track the type marks and follows.
  bool track = false;
  for (const CameraTrackContent& t : tracks) track = track || t.key == kScene163TrackKey;
  if (!track) {
    ++r.failures;
    std::snprintf(b, sizeof b, "scene163: camera track 0x%016llX is not generated\n",
                  static_cast<unsigned long long>(kScene163TrackKey));
    r.text += b;
  }
  if (!row_grading_check(d, asset_id, kScene163GradingEntry, "scene163", &r.text)) ++r.failures;
  std::snprintf(b, sizeof b, "zv-content-play: scene163: %u records, %u failures\n", r.checked, r.failures);
  r.text += b;
  // With no type-163 record there was nothing to check, and that counts as a failure.
  if (r.checked == 0) ++r.failures;
  return r;
}

}  // namespace content
