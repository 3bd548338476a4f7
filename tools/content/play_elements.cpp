/*
 * Checks that the element resources of types 96 and 163 agree with the game's tables, and that the
 * keys they and the swinging elements name lead to suitable items. The text is first read into a
 * map of items by key; the checks then look keys up in it through helpers that read a word, follow
 * a link to its model and search a model's materials. A failed rule adds a line and a count and
 * the run goes on. The map must be complete before the first lookup, since a resource may stand
 * above the items it names.
 */
#include "tools/content/play_elements.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <sstream>
#include <utility>
#include <vector>

#include "engine/assets/dtype.h"
#include "game/environments/element_set.h"
#include "tools/content/play_desc.h"

namespace {

constexpr u16 kElementsModelType = 15;
constexpr u16 kElementsMaterialType = 10;
constexpr u16 kElementsLinkType = 44;
constexpr u16 kElementsBuildingKind = 158;

struct ElementsItem {
  u16 type = 0;
  std::map<u32, u64> words;         // every numeric word by offset (u64, u16, u8)
  std::map<u32, double> floats;     // every f32 word by offset
  std::vector<u64> second_u64;      // the second column's u64 words in order
};

// The item's words by offset (the writer's widths); a word of another kind
// ends the layout.
void elements_layout(std::istringstream& words, ElementsItem* item) {
  desc_layout_walk(words, [item](const DescWord& w) {
    // A u32, i32 or ref word moves the offset on but is not kept, so a lookup at its offset finds
    // nothing.
    const bool kept = w.kind == "u64" || w.kind == "tex" || w.kind == "u8" || w.kind == "i8" || w.kind == "u16" ||
                      w.kind == "i16";
    if (kept && w.number) item->words[w.at] = w.v;
    if (w.kind == "f32") item->floats[w.at] = std::strtod(w.value.c_str(), nullptr);
  });
}

}  // namespace

ElementKeysReport element_keys_check(const std::string& description) {
  dtype_registry_build();
  std::map<u64, ElementsItem> items;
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
      ElementsItem& item = items[v];
      item.type = table_type;
      elements_layout(words, &item);
    } else if (head == "second") {
      std::string w;
      while (words >> w) {
        // Words of other kinds are dropped, so positions in this list count u64 words only.
        if (w.rfind("u64:", 0) == 0 && desc_number(w.substr(4), &v)) items[last].second_u64.push_back(v);
      }
    } else if (!head.empty() && head[0] != '#') {
      // Any other directive ends the table, so items after it get type 0; blank lines and #
      // comments leave it open.
      table_type = 0;
    }
  });
  ElementKeysReport r{};
  char b[200];
  const auto fail = [&](const char* what, u64 key, const char* why) {
    ++r.failures;
    std::snprintf(b, sizeof(b), "elements: %s key 0x%016llX: %s\n", what, static_cast<unsigned long long>(key), why);
    r.text += b;
  };
  // Gives 0 for an offset with no kept word, so absent and zero look the same to the checks.
  const auto word = [](const ElementsItem& item, u32 at) {
    const auto it = item.words.find(at);
    return it != item.words.end() ? it->second : 0;
  };
  // A key through its link to a model; the model's material kinds.
  const auto model_of = [&](u64 key) -> const ElementsItem* {
    const auto link = items.find(key);
    if (link == items.end() || link->second.type != kElementsLinkType) return nullptr;
    const auto model = items.find(word(link->second, 0));
    // The link's first word is the model's key. The returned pointer stays good because the map is
    // not changed after the reading pass.
    return model != items.end() && model->second.type == kElementsModelType ? &model->second : nullptr;
  };
  const auto has_building_node = [&](const ElementsItem& model) {
    const u64 materials = word(model, 6);
    // The list's own length bounds the loop too, so a material count larger than the list reads
    // nothing past its end.
    for (u64 i = 0; i < materials && i + 1 < model.second_u64.size(); ++i) {
      const auto m = items.find(model.second_u64[1 + i]);  // after the skeleton's key
      if (m != items.end() && m->second.type == kElementsMaterialType && word(m->second, 10) == kElementsBuildingKind) {
        return true;
      }
    }
    return false;
  };
  u32 records96 = 0, records163 = 0;
  for (const auto& [key, item] : items) {
    if (item.type == 96) {
      ++records96;
      const u64 n = word(item, 84);
      if (n != kElementCount96) fail("type 96 resource", key, "does not list seven element keys");
      for (u64 i = 0; i < n; ++i) {
        const u64 k = word(item, static_cast<u32>(88 + 8 * i));
        ++r.keys;
        if (model_of(k) == nullptr) fail("type 96 element", k, "names no model through a model link");
      }
      // The cloud ring's (+0), the ground's (+24) and the lit model's (+64)
      // links: each names a model whose first material carries the vertex
      // formats of the emitters' colour and depth passes (bytes 4 and 5).
      for (const auto& [at, what] : {std::pair<u32, const char*>{0, "type 96 cloud model"},
                                     std::pair<u32, const char*>{24, "type 96 ground model"},
                                     std::pair<u32, const char*>{64, "type 96 lit model"}}) {
        const u64 k = word(item, at);
        ++r.keys;
        const ElementsItem* model = k != 0 ? model_of(k) : nullptr;
        if (model == nullptr) {
          fail(what, k, "names no model through a model link");
          continue;
        }
        // Index 0 is the skeleton's key, so the first material is index 1; a shorter list fails
        // the test below.
        const auto m = model->second_u64.size() > 1 ? items.find(model->second_u64[1]) : items.end();
        if (m == items.end() || m->second.type != kElementsMaterialType || word(m->second, 4) == 0 ||
            word(m->second, 5) == 0) {
          fail(what, k, "has no material with vertex formats in bytes 4 and 5");
        }
      }
    } else if (item.type == 163) {
      ++records163;
      const u64 n = word(item, 52);
      if (n != kElementCount163) fail("type 163 resource", key, "does not list seventeen element keys");
      // Stops at the table's length as well, since a longer list would index past kElements163.
      for (u64 i = 0; i < n && i < kElementCount163; ++i) {
        const u64 k = word(item, static_cast<u32>(56 + 8 * i));
        ++r.keys;
        // A mismatch does not stop the link test, so one key can fail twice.
        if (k != kElements163[i].model_key) fail("type 163 element", k, "differs from the element table");
        const ElementsItem* model = model_of(k);
        if (model == nullptr) fail("type 163 element", k, "names no model through a model link");
        else if (has_building_node(*model)) fail("type 163 element", k, "has a building node (kind 158)");
      }
      // The tile block: both angles positive; the groups' key lists follow
      // the element keys in group order, every key naming a model.
      for (const u32 at : {8u, 12u}) {
        const auto f = item.floats.find(at);
        if (f == item.floats.end() || !(f->second > 0.0)) fail("type 163 resource", key, "has a tile angle not above 0");
      }
      // Starts after the resource's own n keys: with seventeen it is 56 + 136 = 192.
      u32 tile_at = static_cast<u32>(56 + 8 * n);
      for (u32 g = 0; g < 5; ++g) {
        // The five counts are one byte apart, at 40 to 44. tile_at is not reset between groups:
        // with counts of 2 and 3 from 192, the second group starts at 208 and the third at 232.
        const u64 count = word(item, 40 + g);
        for (u64 i = 0; i < count; ++i, tile_at += 8) {
          const u64 k = word(item, tile_at);
          ++r.keys;
          if (model_of(k) == nullptr) fail("type 163 tile", k, "names no model through a model link");
        }
      }
    }
  }
  if (records96 == 0) fail("type 96 resource", 0, "none in the description");
  if (records163 == 0) fail("type 163 resource", 0, "none in the description");
  for (const ElementDef* table : {kElements96, kElements163}) {
    // The loop variable is only a pointer, so the length is picked by which table it is.
    const u32 count = table == kElements96 ? kElementCount96 : kElementCount163;
    for (u32 e = 0; e < count; ++e) {
      const ElementDef& def = table[e];
      if (def.motion == nullptr || def.motion_kind < 2) continue;
      // Kind 2 has two node keys to check; higher kinds have four.
      for (u32 i = 0; i < (def.motion_kind == 2 ? 2u : 4u); ++i) {
        ++r.keys;
        // An item of any type will do here; only the key's presence is tested.
        if (items.find(def.motion->node_keys[i]) == items.end()) fail("swing node", def.motion->node_keys[i], "names no item");
      }
    }
  }
  std::snprintf(b, sizeof(b), "zv-content-play: elements: %u keys, %u failures\n", r.keys, r.failures);
  r.text += b;
  return r;
}
