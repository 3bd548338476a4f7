/*
 * Checks the ring corridor's resource against the game's model table by reading the description as
 * text. One pass over the lines files each item under its key, with its table's type, its words by
 * byte offset and its second column. Only then does the check follow keys from resource to link to
 * model to geometry, so items may stand in any order. A failure adds a line and a count to the
 * report and the check goes on, so one run can show several.
 */
#include "tools/content/play_corridor.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <vector>

#include "engine/assets/dtype.h"
#include "game/environments/scene115_corridor.h"
#include "tools/content/play_desc.h"

namespace {

constexpr u16 kCorridorType = 115;
constexpr u16 kCorridorModelType = 15;
constexpr u16 kCorridorGeometryType = 14;
constexpr u16 kCorridorLinkType = 44;
// The resource's key count (u8) and its list; a geometry's box half-extents.
constexpr u32 kCorridorKeyCount = 12;
// Key i stands at 16 + 8 * i, so the fourteenth, i = 13, is at 120.
constexpr u32 kCorridorKeyList = 16;
constexpr u32 kCorridorBoxHalf = 96;

struct CorridorItem {
  u16 type = 0;
  std::map<u32, u64> words;    // integer words by offset
  std::map<u32, double> reals;  // f32 words by offset
  std::vector<u64> second_u64;  // the second column's u64 words in order
};

// An offset with no stored integer reads as 0, so a missing count fails its test like a zero one.
u64 corridor_word(const CorridorItem& item, u32 at) {
  const auto it = item.words.find(at);
  return it != item.words.end() ? it->second : 0;
}

}  // namespace

CorridorKeysReport corridor_keys_check(const std::string& description) {
  dtype_registry_build();
  std::map<u64, CorridorItem> items;
  u16 table_type = 0;
  u64 last = 0;
  desc_for_each_line(description, [&](const std::string& line) {
    std::istringstream words(line);
    std::string head;
    words >> head;
    u64 v = 0;
    if (head == "table") {
      std::string arg;
      words >> arg;
      table_type = desc_number(arg, &v) ? dtype_find(static_cast<u32>(v)) : 0;
    } else if (head == "item") {
      std::string arg;
      words >> arg;
      if (!desc_number(arg, &v)) return;
      last = v;
      CorridorItem& item = items[v];
      item.type = table_type;
      desc_layout_walk(words, [&item](const DescWord& w) {
        if (w.kind == "f32") {
          item.reals[w.at] = std::strtod(w.value.c_str(), nullptr);
        } else if (w.number && (w.kind == "u64" || w.kind == "u8" || w.kind == "u16" || w.kind == "u32")) {
          // A value that is not a number is left out, but the walk still counts its width, so
          // later offsets hold.
          item.words[w.at] = w.v;
        }
      });
    } else if (head == "second") {
      std::string w;
      while (words >> w) {
        if (w.rfind("u64:", 0) == 0 && desc_number(w.substr(4), &v)) items[last].second_u64.push_back(v);
      }
    } else if (!head.empty() && head[0] != '#') {
      // Another directive closes the table: items after it get type 0 until the next table line.
      table_type = 0;
    }
  });
  CorridorKeysReport r{};
  char b[200];
  const auto fail = [&](u64 key, const char* why) {
    ++r.failures;
    std::snprintf(b, sizeof(b), "corridor: key 0x%016llX: %s\n", static_cast<unsigned long long>(key), why);
    r.text += b;
  };
  // A model's geometries: the second column holds the skeleton's key, the
  // materials' keys, then the geometries'.
  const auto boxed = [&](const CorridorItem& model) {
    const u64 geometries = corridor_word(model, 4);
    const u64 materials = corridor_word(model, 6);
    // With 2 materials and 3 geometries the list needs 1 + 2 + 3 = 6 words, and the geometries are
    // words 3 to 5.
    if (geometries == 0 || model.second_u64.size() < 1 + materials + geometries) return false;
    for (u64 g = 0; g < geometries; ++g) {
      const auto it = items.find(model.second_u64[1 + materials + g]);
      if (it == items.end() || it->second.type != kCorridorGeometryType) return false;
      for (u32 a = 0; a < 3; ++a) {
        const auto h = it->second.reals.find(kCorridorBoxHalf + 4 * a);
        // A missing extent fails, and the negated test refuses a NaN too.
        if (h == it->second.reals.end() || !(h->second > 0.0)) return false;
      }
    }
    return true;
  };
  u32 records = 0;
  for (const auto& [key, item] : items) {
    if (item.type != kCorridorType) continue;
    ++records;
    const u64 n = corridor_word(item, kCorridorKeyCount);
    if (n != kRingModels) fail(key, "does not list fourteen model keys");
    // Both limits are needed: n keeps to the keys listed, kRingModels keeps the index inside the
    // table.
    for (u64 i = 0; i < n && i < kRingModels; ++i) {
      const u64 k = corridor_word(item, static_cast<u32>(kCorridorKeyList + 8 * i));
      ++r.keys;
      if (k != kRingModelTable[i].key) fail(k, "differs from the corridor's model table");
      const auto link = items.find(k);
      const auto model = link != items.end() && link->second.type == kCorridorLinkType
                             ? items.find(corridor_word(link->second, 0))
                             : items.end();
      if (model == items.end() || model->second.type != kCorridorModelType) {
        fail(k, "names no model through a model link");
      } else if (!boxed(model->second)) {
        fail(k, "names a model with a geometry without a box");
      }
    }
  }
  // Without this a description that lacks the resource would pass with no failures.
  if (records == 0) fail(0, "no type 115 resource in the description");
  std::snprintf(b, sizeof(b), "zv-content-play: corridor: %u keys, %u failures\n", r.keys, r.failures);
  r.text += b;
  return r;
}
