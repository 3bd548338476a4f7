// The planet city's row: every key of each type-96 record resolves, and its
// moon and billboard textures exist (tools/content/scene_rows.h).
#include <cstdio>

#include "tools/content/scene_rows.h"

namespace content {

namespace {

constexpr u16 kRowCityType = 96;
constexpr u16 kRowCityProps = 103;
constexpr u32 kRowCityGradingEntry = 338;
constexpr u32 kRowCityListAt = 80;  // ref:list, then the element count at +84
// The count is a single byte, so 85 bytes of record cover every fixed field read here and a list
// has at most 255 elements.
constexpr u32 kRowCityCountAt = 84;

// One row of the key table: `texture` sends the key to row_texture_fault instead of
// row_model_fault, and `optional` lets a zero key pass uncounted.
struct RowCityKey {
  u32 at;
  const char* what;
  bool texture;
  bool optional;  // 0 names nothing the type needs
};
// The record's keys by the key list's offsets.
constexpr RowCityKey kRowCityKeys[] = {
    {0, "the cloud model", false, false},   {8, "the billboard atlas", true, true},
    {24, "the ground model", false, false}, {32, "building texture Y", true, false},
    {48, "the moon texture", true, false},  {56, "building texture X", true, false},
    {64, "the lit model", false, false},    {72, "the cloud texture", true, false},
};

}  // namespace

// Adds each problem to the text and the count and carries on, so one call covers every type-96
// record. Only a record whose fixed part or element list does not fit is left early, without its
// keys line.
SceneRowReport scene96_row_check(const RowDesc& d, RowAssetId asset_id) {
  SceneRowReport r;
  char b[320];
  for (const auto& key_item : d.items) {
    const u64 key = key_item.first;
    const RowItem& item = key_item.second;
    if (item.type != kRowCityType) continue;
    ++r.checked;
    const auto fail = [&](const std::string& what) {
      ++r.failures;
      std::snprintf(b, sizeof b, "scene96: 0x%016llX: %s\n", static_cast<unsigned long long>(key), what.c_str());
      r.text += b;
    };
    std::vector<u8> record;
    if (!row_bytes(d, key, &record) || record.size() < kRowCityCountAt + 1) {
      fail("the record does not lay out to its key list");
      continue;
    }
    u32 keys = 0;
    for (const RowCityKey& k : kRowCityKeys) {
      const u64 v = row_get<u64>(record, k.at);
      if (v == 0 && k.optional) continue;
      ++keys;
      const std::string why = k.texture ? row_texture_fault(d, v) : row_model_fault(d, v);
      if (!why.empty()) fail(std::string(k.what) + ": " + why);
    }
    // Offset 40 is the gap in kRowCityKeys: this key is checked by the type of the item it names,
    // not as a model or texture, and zero is accepted.
    const u64 props = row_get<u64>(record, 40);
    if (props != 0) {
      ++keys;
      if (row_type(d, props) != kRowCityProps) fail("the property resource names no type-103 item");
    }
    // The element models of the list.
    const u32 list = row_get<u32>(record, kRowCityListAt);
    const u32 n = record[kRowCityCountAt];
    // Summed in 64 bits so that a large reference cannot wrap past the test. A list at 88 with 3
    // elements needs 112 bytes, and a record of exactly 112 passes.
    if (list + 8 * u64{n} > record.size()) {
      fail("the element list runs past the record");
      continue;
    }
    for (u32 i = 0; i < n; ++i) {
      ++keys;
      const std::string why = row_model_fault(d, row_get<u64>(record, list + 8 * i));
      if (!why.empty()) fail("element " + std::to_string(i) + ": " + why);
    }
    std::snprintf(b, sizeof b, "scene96: 0x%016llX: %u keys, %s\n", static_cast<unsigned long long>(key), keys,
                  row_get<u64>(record, 8) != 0 ? "a billboard atlas" : "no billboard atlas");
    r.text += b;
  }
  if (!row_grading_check(d, asset_id, kRowCityGradingEntry, "scene96", &r.text)) ++r.failures;
  std::snprintf(b, sizeof b, "zv-content-play: scene96: %u records, %u failures\n", r.checked, r.failures);
  r.text += b;
  // A description with no type-96 record counts as a failure, so a run that looked at nothing
  // cannot pass.
  if (r.checked == 0) ++r.failures;
  return r;
}

}  // namespace content
