/*
 * Reads the description's text into records laid out by byte offset, then follows keys from the
 * root record to scene resources and tests the texture names of type 96 records. The reading pass
 * has to finish before a key is followed, since a record may point at one written later. The tests
 * share one report; the texture tests add to its failures but not to its key count.
 */
#include "tools/content/play_scenes.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "engine/assets/dtype.h"
#include "engine/gfx/slots.h"
#include "game/environments/scene_bodies.h"
#include "tools/content/play_desc.h"

namespace {

// One record, holding just the words the rules look at; an offset missing from a map means the
// line gave no readable word of that kind there.
struct ScenesItem {
  u16 type;
  std::map<u32, u64> words8;  // the u64 words by offset
  std::map<u32, u8> bytes;    // the u8 words by offset
  std::map<u32, std::string> names;  // the texture names (tex:NAME) by offset
};

// The record's words laid out by offset (the widths of the writer's words;
// a word of another kind ends the layout).
void scenes_layout(std::istringstream& words, ScenesItem* item) {
  desc_layout_walk(words, [item](const DescWord& w) {
    if (w.kind == "u64" && w.number) item->words8[w.at] = w.v;
    if (w.kind == "tex") item->names[w.at] = w.value;
    if (w.kind == "u8" && w.number) item->bytes[w.at] = static_cast<u8>(w.v);
  });
}

}  // namespace

SceneKeysReport scene_keys_check(const std::string& description) {
  dtype_registry_build();
  std::map<u64, ScenesItem> items;
  std::set<std::string> texture_names;  // the names of the texture-name tables
  u64 root = 0;
  u16 table_type = 0;
  desc_for_each_line(description, [&](const std::string& line) {
    std::istringstream words(line);
    std::string head;
    std::string arg;
    words >> head >> arg;
    u64 v = 0;
    if (head == "table") {
      table_type = desc_number(arg, &v) ? dtype_find(static_cast<u32>(v)) : 0;
    } else if (head == "item" && desc_number(arg, &v)) {
      // A key met twice is merged: the new type wins and new words overwrite the same offsets,
      // while other offsets keep their earlier values.
      ScenesItem& item = items[v];
      item.type = table_type;
      scenes_layout(words, &item);
      // The first root item in the text is the one used; key 0 stands for no root found.
      if (table_type == kTypeGameRoot && root == 0) root = v;
    } else if (head == "item" && table_type == kTextureNameType && arg.rfind("tex:", 0) == 0) {
      // Rows of the texture-name table start with tex:NAME instead of a numeric key, so they fill
      // the set of bound names and not the items.
      texture_names.insert(arg.substr(4));
    } else if (head != "second" && !head.empty() && head[0] != '#') {
      table_type = 0;
    }
  });
  SceneKeysReport r{};
  // Type 0 covers both a key that names no item and an item whose table gave no type.
  auto scene_type_of = [&](u64 key) -> u16 {
    const auto it = items.find(key);
    return it != items.end() ? it->second.type : 0;
  };
  auto is_scene_type = [](u16 type) {
    for (u32 id : kSceneTypeIds) {
      if (id == type) return true;
    }
    return false;
  };
  char b[160];
  std::map<u16, u32> per_type;
  // Counts one key, then tallies its type or reports it; what and n just label the message.
  auto check = [&](const char* what, u32 n, u64 key) {
    ++r.keys;
    const u16 type = scene_type_of(key);
    if (is_scene_type(type)) {
      ++per_type[type];
      return;
    }
    ++r.failures;
    std::snprintf(b, sizeof(b), "scenes: %s %u: key 0x%016llX names %s %u, not a scene type\n", what, n,
                  static_cast<unsigned long long>(key), type == 0 ? "nothing of a known type" : "type", type);
    r.text += b;
  };
  const auto root_item = items.find(root);
  if (root == 0 || root_item == items.end()) {
    r.text += "scenes: no root record\n";
    ++r.failures;
  } else {
    const ScenesItem& ri = root_item->second;
    const auto count = ri.bytes.find(216);
    // The count byte is capped at ten, the room for 8-byte keys before the main key at +80: a byte
    // of 12 gives 10 levels, a missing byte gives none.
    const u32 levels = count != ri.bytes.end() ? (count->second < 10 ? count->second : 10) : 0;
    for (u32 i = 0; i < levels; ++i) {
      const auto k = ri.words8.find(8 * i);
      const u64 level_key = k != ri.words8.end() ? k->second : 0;
      const auto level = items.find(level_key);
      // The test for a word at +0 is what lets at(0) below run without throwing. A level that
      // fails here does not reach check, so its key is counted in this branch.
      if (level == items.end() || level->second.type != 71 || level->second.words8.count(0) == 0) {
        ++r.keys;
        ++r.failures;
        std::snprintf(b, sizeof(b), "scenes: level %u: key 0x%016llX names no level scene record\n", i,
                      static_cast<unsigned long long>(level_key));
        r.text += b;
        continue;
      }
      check("level", i, level->second.words8.at(0));
    }
    const auto main = ri.words8.find(80);
    check("main key", 0, main != ri.words8.end() ? main->second : 0);
  }
  // The planet city's billboard atlases: a record naming a texture at +8
  // has at least one column and row (+20, +21), and its name is bound.
  u32 atlases = 0, atlas_failures = 0;
  for (const auto& [key, item] : items) {
    if (item.type != 96) continue;
    const auto name = item.names.find(8);
    // A record without an atlas name is skipped and not counted, unlike the city textures below,
    // where a missing name is a failure.
    if (name == item.names.end()) continue;
    ++atlases;
    const auto nx = item.bytes.find(20), ny = item.bytes.find(21);
    const bool grid = nx != item.bytes.end() && nx->second >= 1 && ny != item.bytes.end() && ny->second >= 1;
    const bool bound = texture_names.count(name->second) != 0;
    if (grid && bound) continue;
    ++atlas_failures;
    std::snprintf(b, sizeof(b), "scenes: 0x%016llX: billboard atlas %s%s\n", static_cast<unsigned long long>(key),
                  grid ? "" : "without columns or rows", bound ? "" : (grid ? "not named" : ", not named"));
    r.text += b;
  }
  // The planet city's textures: building textures Y (+32) and X (+56), the
  // moon (+48) and the cloud texture (+72) are named and bound.
  u32 city_textures = 0, city_failures = 0;
  for (const auto& [key, item] : items) {
    if (item.type != 96) continue;
    // Each type 96 record adds four to the count, so two records give 8 textures checked.
    for (const auto& [at, what] : {std::pair<u32, const char*>{32, "building texture Y"},
                                   std::pair<u32, const char*>{48, "moon texture"},
                                   std::pair<u32, const char*>{56, "building texture X"},
                                   std::pair<u32, const char*>{72, "cloud texture"}}) {
      ++city_textures;
      const auto name = item.names.find(at);
      if (name != item.names.end() && texture_names.count(name->second) != 0) continue;
      ++city_failures;
      std::snprintf(b, sizeof(b), "scenes: 0x%016llX: %s %s\n", static_cast<unsigned long long>(key), what,
                    name == item.names.end() ? "not named" : "not bound");
      r.text += b;
    }
  }
  r.failures += atlas_failures + city_failures;
  std::snprintf(b, sizeof(b), "zv-content-play: billboard atlases: %u checked, %u failures\n", atlases, atlas_failures);
  r.text += b;
  std::snprintf(b, sizeof(b), "zv-content-play: city textures: %u checked, %u failures\n", city_textures,
                city_failures);
  r.text += b;
  // The type list is joined to the report outside the 160-byte buffer, so its length cannot cut
  // the line. Types come in ascending order, and one met three times shows as its number and x3.
  std::string types;
  for (const auto& [type, n] : per_type) {
    types += ' ';
    types += std::to_string(type);
    types += " x";
    types += std::to_string(n);
  }
  std::snprintf(b, sizeof(b), "zv-content-play: scenes: %u keys, %u failures; types:", r.keys, r.failures);
  r.text += b + types + "\n";
  return r;
}
