/*
 * Parses the description's text into a map from item key to type and first word, sets up the
 * scene's parameters and reports each broken key or definition as a line of text. The map is
 * complete before an entry is looked up, so links and models may stand in any order. The type
 * registry has to be built before the first table line is resolved.
 */
#include "tools/content/play_scatter.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "engine/assets/dtype.h"
#include "engine/fx/emit_def.h"
#include "game/environments/scene132.h"
#include "tools/content/play_desc.h"

namespace {

constexpr u16 kScatterModelType = 15;
constexpr u16 kScatterLinkType = 44;
constexpr u8 kScatterNoPermutation = 255;

struct ScatterItem {
  u16 type = 0;
  u64 first = 0;  // the item's first u64 word
};

// Reads the permutation base as a raw byte at its offset in EmitterFields; 255 there, or a null
// definition, fails.
bool scatter_def_drawable(const EmitterDef* def) {
  return def != nullptr && def->bytes[offsetof(EmitterFields, perm_base)] != kScatterNoPermutation;
}

}  // namespace

ScatterKeysReport scatter_keys_check(const std::string& description) {
  dtype_registry_build();
  std::map<u64, ScatterItem> items;
  u16 table_type = 0;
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
      // A key read again takes the new type but keeps its old first word unless the new line
      // starts with a readable u64.
      ScatterItem& item = items[v];
      item.type = table_type;
      std::string w;
      if (words >> w && w.rfind("u64:", 0) == 0) desc_number(w.substr(4), &item.first);
    } else if (head != "second" && !head.empty() && head[0] != '#') {
      // Blank lines, # lines and second lines leave the table open; another head word closes it,
      // so items after it get type 0.
      table_type = 0;
    }
  });
  ScatterKeysReport r{};
  char b[200];
  const auto fail = [&](const char* what, u64 key, const char* why) {
    ++r.failures;
    std::snprintf(b, sizeof(b), "scatter: %s 0x%016llX: %s\n", what, static_cast<unsigned long long>(key), why);
    r.text += b;
  };
  scene132_setup();
  const ScatterFieldParams& p = g_scene132_params;
  if (p.refused != 0) fail("parameters", 0, "fail the type's check");
  for (u32 i = 0; i < p.entry_count; ++i) {
    const u64 key = p.entries[i].key;
    ++r.keys;
    const auto link = items.find(key);
    if (link == items.end() || link->second.type != kScatterLinkType) {
      fail("entry", key, "names no model link");
      continue;
    }
    // A link's first word is the model's key; a link without one is looked up as key 0.
    const auto model = items.find(link->second.first);
    if (model == items.end() || model->second.type != kScatterModelType) fail("entry", key, "names no model");
  }
  for (u32 i = 0; i < 2; ++i) {
    if (!scatter_def_drawable(&p.bursts[i])) fail("burst definition", i, "compiles to no permutation");
  }
  for (u32 t = 0; t < p.trail_count; ++t) {
    if (!scatter_def_drawable(p.trails[t].first)) fail("trail definition", t, "compiles to no permutation");
    // The second definition is optional: null passes here, while a null first one fails.
    if (p.trails[t].second != nullptr && !scatter_def_drawable(p.trails[t].second)) {
      fail("trail definition", t, "second compiles to no permutation");
    }
  }
  std::snprintf(b, sizeof(b), "zv-content-play: scatter: %u keys, %u failures\n", r.keys, r.failures);
  r.text += b;
  return r;
}
