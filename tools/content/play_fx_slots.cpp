#include "tools/content/play_fx_slots.h"

#include <cstdio>
#include <map>
#include <set>
#include <sstream>

#include "engine/fx/emit_def.h"
#include "engine/fx/fx_composite.h"
#include "engine/fx/fx_preset.h"
#include "engine/fx/fx_scene_handlers.h"
#include "engine/fx/fx_scene_presets.h"
#include "engine/fx/fx_system.h"
#include "game/environments/atmosphere.h"
#include "game/environments/flares.h"
#include "game/environments/sky_sprites.h"
#include "tools/fx/fx_keylist.h"
#include "tools/fx/fx_library.h"

namespace {

// "name ID NAME" lines of the manifest.
std::map<u32, std::string> fx_slots_names(const std::string& manifest) {
  std::map<u32, std::string> out;
  std::istringstream in(manifest);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string head, name;
    u32 id = 0;
    if (words >> head && head == "name" && words >> id >> name) out[id] = name;
  }
  return out;
}

// The texture names the description's "item tex:NAME" lines bind.
std::set<std::string> fx_slots_items(const std::string& description) {
  std::set<std::string> out;
  std::istringstream in(description);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string head, key;
    if (words >> head >> key && head == "item" && key.rfind("tex:", 0) == 0) out.insert(key.substr(4));
  }
  return out;
}

// The texture entry each "item tex:NAME KEY" line binds its name to.
std::map<std::string, std::string> fx_slots_bindings(const std::string& description) {
  std::map<std::string, std::string> out;
  std::istringstream in(description);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string head, key, value;
    if (words >> head >> key >> value && head == "item" && key.rfind("tex:", 0) == 0) out[key.substr(4)] = value;
  }
  return out;
}

// The demo's gradient test texture (64 x 64 DXT5): a particle drawn with it
// is a coloured square, added as a bright block.
constexpr const char* kFxGradientEntry = "u64:0x5445585400000001";

// The image each texture entry shows, as its image item names it
// ("particle:3", "sky-glow:0", "sampler:DXT5:64x64" for a fixture's), by
// the entry's word ("u64:0x54455854..."): an entry's item line is followed
// by its "second u64:IMAGE" line, and the image's item line names its kind.
std::map<std::string, std::string> fx_slots_images(const std::string& description) {
  std::map<std::string, std::string> image_kind;   // image key: kind
  std::map<std::string, std::string> entry_image;  // entry key: image key
  std::istringstream in(description);
  std::string line, entry;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string head, key, value;
    if (!(words >> head >> key)) continue;
    if (head == "item" && key.rfind("0x494D4147", 0) == 0 && words >> value) image_kind[key] = value;
    if (head == "second" && !entry.empty() && key.rfind("u64:0x494D4147", 0) == 0) entry_image[entry] = key.substr(4);
    entry = head == "item" && key.rfind("0x54455854", 0) == 0 ? key : std::string();
  }
  std::map<std::string, std::string> out;
  for (const auto& [e, image] : entry_image) {
    const auto k = image_kind.find(image);
    out["u64:" + e] = k != image_kind.end() ? k->second : image;
  }
  return out;
}

// Slot 281 is also the planet city's billboard atlas (env/city/lights,
// named by the front end's type-96 record), which the city draws as its
// signs: its picture stays the atlas's, and the scene presets that blend
// puffs with it (types 119, 142 and 154) show its tiles. Reported, not
// refused, until the city's signs have a name of their own.
constexpr u32 kFxSlotSharedWithTheCity = 281;

// Whether a draw of this state word and alpha reference weighs its pixels
// by their alpha: a blend factor of the source's alpha (SRCALPHA or
// INVSRCALPHA, indices 8 and 9, on either side) or the alpha test.
bool fx_slots_reads_alpha(u32 state_word, i16 alpha_ref) {
  const u32 src = (state_word >> 4) & 0xFu;
  const u32 dst = (state_word >> 8) & 0xFu;
  const bool blend = src == 8 || src == 9 || dst == 8 || dst == 9;
  return blend || (state_word & 0x8000u) != 0 || alpha_ref >= 0;
}

}  // namespace

FxSlotsReport fx_slots_check(const std::string& description, const std::string& manifest) {
  fx_presets_init();
  FxSlotsReport r{{}, 0, 0, 0};
  const std::map<u32, std::string> names = fx_slots_names(manifest);
  const std::set<std::string> items = fx_slots_items(description);
  const std::map<std::string, std::string> bound = fx_slots_bindings(description);
  const std::map<std::string, std::string> images = fx_slots_images(description);
  // Each slot with the first definition that names it, and with the first
  // that weighs its pixels by the texture's own alpha (not its luminance).
  std::map<u32, std::string> used;
  std::map<u32, std::string> by_alpha;
  const auto add = [&](const EmitterDef* def, const std::string& who) {
    ++r.definitions;
    const u32 slot = emit_def_u32(def, kEmitTextureWord) & 0x7FFu;
    used.emplace(slot, who);
    const EmitterFields f = emit_def_load(def);
    if (fx_slots_reads_alpha(f.render_state, f.alpha_ref) && f.alpha_luma == 0) by_alpha.emplace(slot, who);
  };
  // The scene presets given in full, then the library.
  for (const fxkeys::NamedDef& d : fxkeys::scene_definitions()) add(&d.def, d.name);
  const FxLibrary& lib = fx_library();
  for (u32 t = 0; t < lib.preset_tables; ++t) {
    const FxPresetTable& table = *lib.presets[t];
    for (u32 i = 0; i < table.count; ++i) {
      if (table.rows[i].def != nullptr) add(table.rows[i].def, table.rows[i].name);
    }
  }
  // The background scene's presets and the scene handlers' sprite and
  // ring records (their texture slot in the second state word).
  for (u32 i = 0; i < g_scene_presets.count; ++i) add(g_scene_presets.rows[i].def, g_scene_presets.rows[i].name);
  const struct {
    u32 hi;
    const char* who;
  } records[] = {{g_fx_light_point_params[0].hi, "the light points' first sprite"},
                 {g_fx_light_point_params[1].hi, "the light points' second sprite"},
                 {g_fx_flicker_params.hi, "the flickering points' sprite"},
                 {g_fx_coloured_light_params.hi, "the coloured lights' sprite"},
                 {g_fx_cone_light_params.hi, "the cone lights' sprite"},
                 {g_fx_ring_flare_params.hi, "the ring flares' texture"},
                 {g_fx_ring_flare_params.lo >> 21, "the ring flares' second texture"}};
  for (const auto& rec : records) {
    ++r.definitions;
    used.emplace(rec.hi & 0x7FFu, rec.who);
  }
  for (u32 t = 0; t < lib.composite_tables; ++t) {
    const FxCompositeTable& table = *lib.composites[t];
    for (u32 i = 0; i < table.count; ++i) {
      const CompositeEffectDef& c = *table.entries[i].composite;
      const std::string name = table.entries[i].name;
      // Units that never emit (rate 0) draw nothing.
      const auto member = [&](const EmitterDef& d, const char* what) {
        if (emit_def_f32(&d, kEmitRate) > 0.0f) add(&d, name + " " + what);
      };
      for (const FxTimedUnit& u : c.origin_units) member(u.def, "origin unit");
      for (const FxTimedUnit& u : c.trail_units) member(u.def, "trail unit");
      member(c.final_def, "final unit");
    }
  }
  char line[256];
  for (const auto& [slot, who] : used) {
    const auto n = names.find(slot);
    if (n == names.end()) {
      std::snprintf(line, sizeof line, "fx_slots: slot %u (%s) has no built-in name\n", slot, who.c_str());
      r.text += line;
      ++r.failures;
    } else if (items.count(n->second) == 0) {
      std::snprintf(line, sizeof line, "fx_slots: slot %u (%s, %s) is bound to no texture\n", slot,
                    n->second.c_str(), who.c_str());
      r.text += line;
      ++r.failures;
    } else if (const auto b = bound.find(n->second); b != bound.end() && b->second == kFxGradientEntry) {
      std::snprintf(line, sizeof line, "fx_slots: slot %u (%s, %s) draws the gradient test texture, not a particle's\n",
                    slot, n->second.c_str(), who.c_str());
      r.text += line;
      ++r.failures;
    } else if (const auto a = by_alpha.find(slot); a != by_alpha.end() && b != bound.end()) {
      // Only the particles' own images hold a shape in their alpha; every
      // other image is opaque (DXT1 pictures, a fixture's gradient), so a
      // draw weighed by it covers its whole quad.
      const auto image = images.find(b->second);
      const std::string kind = image != images.end() ? image->second : "no image";
      if (kind.rfind("particle:", 0) != 0) {
        const bool shared = slot == kFxSlotSharedWithTheCity;
        std::snprintf(line, sizeof line,
                      "fx_slots: slot %u (%s, %s) blends by its texture's alpha, but %s is opaque: each particle "
                      "a square%s\n",
                      slot, n->second.c_str(), a->second.c_str(), kind.c_str(),
                      shared ? " (the city's signs' atlas too: reported, not refused)" : "");
        r.text += line;
        if (!shared) ++r.failures;
      }
    }
  }
  r.slots = static_cast<u32>(used.size());
  std::snprintf(line, sizeof line, "zv-content-play: fx_slots: %u definitions name %u slots, %u unbound or not a particle's\n",
                r.definitions, r.slots, r.failures);
  r.text += line;
  return r;
}

AtmoTexturesReport atmo_textures_check(const std::string& description, const std::string& manifest) {
  AtmoTexturesReport r{{}, 0, 0, 0};
  const std::map<u32, std::string> names = fx_slots_names(manifest);
  const std::set<std::string> items = fx_slots_items(description);
  std::map<u32, u32> used;  // id: the first preset that names it
  for (u32 p = 0; p < kAtmoPresets; ++p) {
    ++r.presets;
    for (u16 id : kAtmoPresetTable[p].textures) {
      if (id != 0) used.emplace(id, p);
    }
  }
  char line[256];
  for (const auto& [id, preset] : used) {
    const auto n = names.find(id);
    if (n == names.end() || n->second == "-") {
      std::snprintf(line, sizeof line, "atmo: texture %u (preset %u) has no built-in name\n", id, preset);
      r.text += line;
      ++r.failures;
    } else if (items.count(n->second) == 0) {
      std::snprintf(line, sizeof line, "atmo: texture %u (%s, preset %u) is bound to no texture\n", id,
                    n->second.c_str(), preset);
      r.text += line;
      ++r.failures;
    }
  }
  r.textures = static_cast<u32>(used.size());
  std::snprintf(line, sizeof line, "zv-content-play: atmo: %u presets name %u textures, %u unresolved\n", r.presets,
                r.textures, r.failures);
  r.text += line;
  return r;
}

SkyTexturesReport sky_textures_check(const std::string& description, const std::string& manifest) {
  SkyTexturesReport r{{}, 0, 0};
  const std::map<u32, std::string> names = fx_slots_names(manifest);
  const std::set<std::string> items = fx_slots_items(description);
  const struct {
    u32 word;
    const char* who;
  } draws[] = {{kSkySunB, "the tested sun"},
               {kSkySpriteDisplayB, "the shown sun"},
               {kFlareStyle.halo.b, "the flare's halo"},
               {kFlareStyle.ghost.b, "the flare's ghosts"}};
  std::map<u32, std::string> used;
  for (const auto& d : draws) used.emplace(d.word & 0x7FFu, d.who);
  char line[256];
  for (const auto& [id, who] : used) {
    const auto n = names.find(id);
    if (n == names.end() || n->second == "-") {
      std::snprintf(line, sizeof line, "sky: texture %u (%s) has no built-in name\n", id, who.c_str());
      r.text += line;
      ++r.failures;
    } else if (items.count(n->second) == 0) {
      std::snprintf(line, sizeof line, "sky: texture %u (%s, %s) is bound to no texture\n", id, n->second.c_str(),
                    who.c_str());
      r.text += line;
      ++r.failures;
    }
  }
  r.textures = static_cast<u32>(used.size());
  std::snprintf(line, sizeof line, "zv-content-play: sky: %u textures, %u unresolved\n", r.textures, r.failures);
  r.text += line;
  return r;
}
