/*
 * Joins several descriptions into one view of items and texture names, then makes two passes over
 * it: one from the root record to the levels whose scene type has a sky, and one over the textures
 * that the procedural mesh styles name. A texture id goes through the manifest to a name, then
 * through the joined view to a texture entry and its image. Both passes add to one report, and the
 * type registry has to be built before the reading starts.
 */
#include "tools/content/play_sky_mesh.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "engine/assets/dtype.h"
#include "engine/gfx/slots.h"
#include "game/environments/procmesh.h"
#include "game/environments/sky_mesh.h"
#include "tools/content/play_desc.h"

namespace {

constexpr u16 kSkyMeshLevelSceneType = 71;
constexpr u16 kSkyMeshImageType = 8;
constexpr u32 kSkyMeshRootCountAt = 216;

struct SkyMeshItem {
  u16 type = 0;
  std::map<u32, u64> words8;  // the u64 words by offset
  std::map<u32, u8> bytes;    // the u8 words by offset
  bool cube = false;          // a texture entry whose sampler word is a cube map's
  u64 image = 0;              // a texture entry's image key (its second column)
};

struct SkyMeshDesc {
  std::map<u64, SkyMeshItem> items;
  std::map<std::string, u64> names;  // tex:NAME → the texture entry's key
};

// One description's tables into the joined view (a later item of a key
// already read replaces it, as the writer's link does).
void sky_mesh_read(const std::string& description, SkyMeshDesc* d) {
  u16 table_type = 0;
  // The key of the latest numbered item, so that a second line can be tied to it. A new table or a
  // tex:NAME row clears have_last, or the second line would go to an older item.
  u64 last = 0;
  bool have_last = false;
  desc_for_each_line(description, [&](const std::string& line) {
    std::istringstream words(line);
    std::string head, arg;
    words >> head >> arg;
    u64 v = 0;
    if (head == "table") {
      table_type = desc_number(arg, &v) ? dtype_find(static_cast<u32>(v)) : 0;
      have_last = false;
    } else if (head == "item" && desc_number(arg, &v)) {
      SkyMeshItem item;
      item.type = table_type;
      // The cube flag comes from finding :cube anywhere in the line's text, and just for texture
      // entries.
      item.cube = table_type == kTextureEntryType && line.find(":cube") != std::string::npos;
      desc_layout_walk(words, [&item](const DescWord& w) {
        if (w.kind == "u64" && w.number) item.words8[w.at] = w.v;
        if (w.kind == "u8" && w.number) item.bytes[w.at] = static_cast<u8>(w.v);
      });
      // The whole record is replaced, including its image, which stays 0 until this item's own
      // second line is read.
      d->items[v] = item;
      last = v;
      have_last = true;
    } else if (head == "item" && table_type == kTextureNameType && arg.rfind("tex:", 0) == 0) {
      std::string word;
      u64 key = 0;
      if (words >> word && word.rfind("u64:", 0) == 0 && desc_number(word.substr(4), &key)) {
        d->names[arg.substr(4)] = key;
      }
      have_last = false;
    } else if (head == "second" && have_last && table_type == kTextureEntryType && arg.rfind("u64:", 0) == 0 &&
               desc_number(arg.substr(4), &v)) {
      d->items[last].image = v;
    } else if (head != "second" && !head.empty() && head[0] != '#') {
      table_type = 0;
      have_last = false;
    }
  });
}

// "name ID NAME" lines of the manifest ("-" names nothing).
std::map<u32, std::string> sky_mesh_names(const std::string& manifest) {
  std::map<u32, std::string> out;
  std::istringstream in(manifest);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string head, name;
    u32 id = 0;
    // A line whose id is not a number is skipped, and a later line for the same id replaces the
    // earlier name.
    if (words >> head && head == "name" && words >> id >> name && name != "-") out[id] = name;
  }
  return out;
}

struct SkyMeshUse {
  std::string who;  // the first style row that names the id
  bool cube;        // a sphere's: sampled as a cube map
};

// Every id the three styles name, with the first row naming it.
std::map<u32, SkyMeshUse> sky_mesh_ids() {
  std::map<u32, SkyMeshUse> used;
  const auto add = [&used](u32 id, const std::string& who, bool cube) {
    if (id == 0) return;
    // emplace keeps the first row that named the id, while the cube flag is sticky: an id used by
    // both a sphere and an element must still be a cube map.
    auto [it, fresh] = used.emplace(id, SkyMeshUse{who, cube});
    if (!fresh) it->second.cube = it->second.cube || cube;
  };
  for (u32 s = 0; s < kProcMeshStyles; ++s) {
    const ProcMeshStyle& style = kProcMeshStyleTable[s];
    const std::string name = "style " + std::to_string(s);
    // The texture id sits above the low 21 bits: a word of 0x00A00000 gives id 5.
    add(style.sphere_word >> 21, name + "'s sphere", true);
    for (u32 i = 0; i < style.element_count; ++i) {
      const u8 e = style.elements[i];
      // An element byte with its top bit set, such as 0x83, or one past the table's end is skipped
      // before it can index the table.
      if ((e & 0x80u) != 0 || e >= kProcMeshElements) continue;
      const ProcMeshElement& el = kProcMeshElementTable[e];
      const std::string row = "element " + std::to_string(e) + " of " + name;
      add(el.texture, row, false);
      if (el.anim != nullptr) {
        add(el.anim->min.texture, row + ", its scrolling layer", false);
        add(el.anim->max.texture, row + ", its scrolling layer", false);
      }
    }
  }
  return used;
}

// Why the id does not resolve, or null.
const char* sky_mesh_fault(const SkyMeshDesc& d, const std::map<u32, std::string>& names, u32 id,
                           const SkyMeshUse& use, std::string* name) {
  const auto n = names.find(id);
  if (n == names.end()) return "has no built-in name";
  *name = n->second;
  // The name is already stored for the caller, so the messages of this and the later steps can
  // show it; the first broken step ends the chain.
  const auto bound = d.names.find(n->second);
  if (bound == d.names.end()) return "is bound to no texture";
  const auto entry = d.items.find(bound->second);
  if (entry == d.items.end() || entry->second.type != kTextureEntryType) return "names no texture entry";
  // An entry that had no second line has image 0 and is looked up under that key.
  const auto image = d.items.find(entry->second.image);
  if (image == d.items.end() || image->second.type != kSkyMeshImageType) return "has a texture entry without its image";
  // The test runs one way: a cube map named just by elements is not reported.
  if (use.cube && !entry->second.cube) return "is not a cube map (the sphere samples one)";
  return nullptr;
}

}  // namespace

SkyMeshTexturesReport sky_mesh_textures_check(const std::vector<std::string>& descriptions,
                                              const std::string& manifest) {
  dtype_registry_build();
  SkyMeshDesc d;
  // Descriptions are read in the given order, so a key or name in a later one overrides the same
  // in an earlier one.
  for (const std::string& text : descriptions) sky_mesh_read(text, &d);
  SkyMeshTexturesReport r{{}, 0, kProcMeshStyles, 0, 0};
  char line[320];
  // The levels whose scene type shows a sky.
  std::string levels;
  // Items are walked in ascending key order and the loop breaks after the first root record, so
  // the root with the lowest key is the one used.
  for (const auto& [key, root] : d.items) {
    if (root.type != kTypeGameRoot) continue;
    const auto count = root.bytes.find(kSkyMeshRootCountAt);
    const u32 n = count != root.bytes.end() ? (count->second < 10 ? count->second : 10) : 0;
    for (u32 i = 0; i < n; ++i) {
      const auto k = root.words8.find(8 * i);
      const auto level = k != root.words8.end() ? d.items.find(k->second) : d.items.end();
      // A level whose chain breaks is passed over without a failure of its own; if no level is
      // left, the check after the loop fails once.
      if (level == d.items.end() || level->second.type != kSkyMeshLevelSceneType) continue;
      const auto scene_key = level->second.words8.find(0);
      const auto scene = scene_key != level->second.words8.end() ? d.items.find(scene_key->second) : d.items.end();
      if (scene == d.items.end() || !scene_type_has_sky(scene->second.type)) continue;
      ++r.levels;
      std::snprintf(line, sizeof line, "procsky: level %u shows a sky (type %u)\n", i, scene->second.type);
      r.text += line;
    }
    break;
  }
  if (r.levels == 0) {
    r.text += "procsky: no level shows a sky\n";
    ++r.failures;
  }
  // Every id resolves through the one level group every sky level reads.
  const std::map<u32, std::string> names = sky_mesh_names(manifest);
  const std::map<u32, SkyMeshUse> used = sky_mesh_ids();
  u32 unresolved = 0;
  // An id is reported once, with its first fault, however many styles name it.
  for (const auto& [id, use] : used) {
    std::string name = "no name";
    const char* fault = sky_mesh_fault(d, names, id, use, &name);
    if (fault == nullptr) continue;
    std::snprintf(line, sizeof line, "procsky: texture %u (%s, %s) %s\n", id, name.c_str(), use.who.c_str(), fault);
    r.text += line;
    ++unresolved;
  }
  r.failures += unresolved;
  r.textures = static_cast<u32>(used.size());
  std::snprintf(line, sizeof line,
                "zv-content-play: procsky: %u levels with a sky, %u styles name %u textures, %u unresolved\n", r.levels,
                r.styles, r.textures, unresolved);
  r.text += line;
  return r;
}
