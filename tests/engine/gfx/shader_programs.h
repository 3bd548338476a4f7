#pragma once
// Which permutation a draw used, told by both of its shaders. The stand-in
// names a draw by its pixel shader, and the permutations whose pixel
// shaders declare the same share one, so the name alone cannot tell them
// apart: a permutation is its family's slot and the programs of its vertex
// and pixel shaders, read from the family's committed manifest (built by
// the shader writer, as the set the program embeds).
#include <cctype>
#include <map>
#include <string>
#include <vector>

#include "platform/gfx/harness.h"
#include "tools/shaders/fsfg_writer.h"

namespace shadertest {

struct Programs {
  bool found = false;
  uint32_t slot = 0;
  uint32_t vertex = 0;
  uint32_t pixel = 0;
};

// A permutation by its name ("Family:KEY", the key in 16 hex digits).
inline Programs programs_of(const std::string& name) {
  struct Family {
    fsfgw::Manifest manifest;
    fsfgw::SetLayout layout;
  };
  static std::map<std::string, Family> families;
  const size_t colon = name.find(':');
  if (colon == std::string::npos) return {};
  const std::string family = name.substr(0, colon);
  auto it = families.find(family);
  if (it == families.end()) {
    std::string file;
    for (char c : family) file += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    fsfgw::Bytes text;
    Family f;
    fsfgw::Bytes set;
    std::string error;
    if (!fsfgw::read_file(std::string(ZV_SHADERS_DIR) + "/" + file + ".fam", &text) ||
        !fsfgw::parse_manifest(std::string(text.begin(), text.end()), &f.manifest, &error) ||
        !fsfgw::build_set(f.manifest, &set, &error, &f.layout)) {
      return {};
    }
    it = families.emplace(family, std::move(f)).first;
  }
  const Family& f = it->second;
  const uint64_t key = std::stoull(name.substr(colon + 1), nullptr, 16);
  for (size_t i = 0; i < f.manifest.permutations.size(); ++i) {
    if (f.manifest.permutations[i].key != key) continue;
    return Programs{true, f.manifest.slot, f.layout.vertex_of[i], f.layout.pixel_of[i]};
  }
  return {};
}

// True when the draw used the named permutation's two shaders.
inline bool drew(const plat::harness::GfxSnapshot& s, const std::string& name) {
  const Programs p = programs_of(name);
  return p.found && s.family_slot == p.slot && s.vs_program == p.vertex && s.ps_program == p.pixel;
}

// The draws of a frame (as gfx_snapshots) that used the named permutation.
inline std::vector<plat::harness::GfxSnapshot> snapshots_of(const std::string& name, uint32_t frame = 1) {
  std::vector<plat::harness::GfxSnapshot> out;
  for (const plat::harness::GfxSnapshot& s : plat::harness::gfx_snapshots(frame)) {
    if (drew(s, name)) out.push_back(s);
  }
  return out;
}

}  // namespace shadertest
