#pragma once
// A shader family manifest's rows as the tests read them: the float
// registers a permutation declares, vertex and pixel, from the manifest's
// "const NAME cN [COUNT]" and "perm N ... [like=M] reads=..." lines.
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "engine/core/types.h"

namespace testfam {

// A manifest row's float registers: vertex and pixel.
struct ManifestRow {
  std::set<u32> vs, ps;
};

// Reads "const NAME cN [COUNT]" and "perm N ... [like=M] reads=..." lines.
inline ManifestRow manifest_row(const std::string& path, u32 perm) {
  std::ifstream in(path);
  std::map<std::string, std::pair<u32, u32>> consts;
  std::map<u32, std::vector<std::string>> reads;
  std::map<u32, u32> like;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream w(line);
    std::string head;
    if (!(w >> head)) continue;
    if (head == "const") {
      std::string name, reg;
      u32 count = 1;
      w >> name >> reg;
      if (!(w >> count)) count = 1;
      if (reg.size() > 1 && reg[0] == 'c') consts[name] = {static_cast<u32>(std::stoul(reg.substr(1))), count};
    } else if (head == "perm") {
      u32 n = 0;
      w >> n;
      std::string word;
      while (w >> word) {
        if (word.rfind("like=", 0) == 0) like[n] = static_cast<u32>(std::stoul(word.substr(5)));
        if (word.rfind("reads=", 0) != 0) continue;
        std::istringstream names(word.substr(6));
        std::string name;
        while (std::getline(names, name, ',')) reads[n].push_back(name.substr(0, name.find(':')));
      }
    }
  }
  ManifestRow row;
  for (u32 p = perm, hops = 0; hops < 8; ++hops) {
    for (const std::string& name : reads[p]) {
      const auto c = consts.find(name);
      if (c == consts.end()) continue;
      const bool vertex = name.find("vsu") != std::string::npos;
      for (u32 r = 0; r < c->second.second; ++r) (vertex ? row.vs : row.ps).insert(c->second.first + r);
    }
    const auto l = like.find(p);
    if (l == like.end()) break;
    p = l->second;
  }
  return row;
}

}  // namespace testfam
