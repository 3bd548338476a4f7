#pragma once
// The particle key table's generator: the key list (the keys of the
// definitions the table must serve, each line naming its source), the 152
// rows filled from it, the table's source file and the particle family's
// shader manifest.
//
// Rows 0-10 are fixed: the zero key, the fallback keys of the other layouts
// (1-6) and of own-vertex layouts (7, 8), and two own keys (9, 10). The
// other 141 rows take the listed keys in list order (full and reduced keys;
// own-vertex keys whose fallback no row holds get that fallback as well),
// then feature combinations by rising feature count. No row holds a bit
// that the lookup reserves for fallbacks, and no two rows are equal.
#include <cstdint>
#include <string>
#include <vector>

#include "engine/fx/emit_def.h"

namespace fxkeys {

struct ListedKey {
  uint64_t full;
  uint64_t reduced;
  std::string source;
};

// The definitions whose keys the list holds: the scene presets given in
// full (scene_definitions), then the effect library's presets, the copies
// the game makes of its templates and the composites' members
// (listed_definitions, beside the program: it links the game's modules).
struct NamedDef {
  std::string name;
  EmitterDef def;
};
std::vector<NamedDef> scene_definitions();
std::vector<NamedDef> listed_definitions();

// One list line per definition.
std::vector<ListedKey> list_from_definitions(const std::vector<NamedDef>& defs);
std::string list_text(const std::vector<ListedKey>& keys);
// Parses list text; false (with a message) on a malformed line.
bool list_parse(const std::string& text, std::vector<ListedKey>* out, std::string* error);

struct Table {
  uint64_t rows[152];
  uint32_t fallbacks;  // listed keys that no row holds exactly
};
Table table_fill(const std::vector<ListedKey>& keys);

std::string table_source(const Table& table);
std::string family_manifest(const Table& table);

// The constants and sampler a permutation's shaders declare for its key, as
// the renderer uploads them (manifest names, NAME:COUNT for counts), and the
// vertex inputs of the format it draws with.
std::vector<std::string> key_reads(uint64_t key);
std::vector<std::string> key_inputs(uint64_t key);

}  // namespace fxkeys
