// zv-fxkeys: the particle key table and the particle family's manifest from
// the committed key list.
//   zv-fxkeys --list ROOT    writes ROOT/tools/fx/keys.list from the listed definitions
//   zv-fxkeys --write ROOT   writes the table source and the manifest from the list
//   zv-fxkeys --check ROOT   exit 1 when the list, table or manifest is not a fresh build
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/common/files.h"
#include "tools/fx/fx_keylist.h"

namespace {

// The list is written by --list and read back by the other two modes; the table source and the
// manifest are both derived from it.
struct Outputs {
  std::string list_path, table_path, manifest_path;
};

Outputs outputs_of(const std::string& root) {
  return {root + "/tools/fx/keys.list", root + "/engine/fx/fx_key_table.cpp", root + "/shaders/vspar.fam"};
}

int usage() {
  std::fprintf(stderr, "usage: zv-fxkeys --list ROOT | --write ROOT | --check ROOT\n");
  return 2;
}

// Takes the key list from disk, not from the game's definitions, and fills one Table from which
// both texts are made, so the table source and the manifest agree on their rows. An unreadable or
// malformed list prints its own message and returns false before any output is set, so callers
// need only return 1.
bool build_from_list(const std::string& list_path, std::string* table, std::string* manifest, unsigned* fallbacks) {
  std::string text, error;
  if (!tools::read_text(list_path, &text)) {
    std::fprintf(stderr, "zv-fxkeys: cannot read %s\n", list_path.c_str());
    return false;
  }
  std::vector<fxkeys::ListedKey> keys;
  if (!fxkeys::list_parse(text, &keys, &error)) {
    std::fprintf(stderr, "zv-fxkeys: %s: %s\n", list_path.c_str(), error.c_str());
    return false;
  }
  const fxkeys::Table t = fxkeys::table_fill(keys);
  *table = fxkeys::table_source(t);
  *manifest = fxkeys::family_manifest(t);
  *fallbacks = t.fallbacks;
  return true;
}

// Compares the whole text; a file that cannot be read counts as different, so --check reports a
// missing output as stale.
bool same_as_file(const std::string& path, const std::string& text) {
  std::string now;
  return tools::read_text(path, &now) && now == text;
}

}  // namespace

// Returns 0 on success, 1 when a file cannot be read, written or matched, and 2 for a wrong
// argument count or an unknown mode.
int main(int argc, char** argv) {
  if (argc != 3) return usage();
  const std::string mode = argv[1];
  const Outputs out = outputs_of(argv[2]);
  std::string error;
  if (mode == "--list") {
    const std::string text = fxkeys::list_text(fxkeys::list_from_definitions(fxkeys::listed_definitions()));
    if (!tools::write_file_if_changed(out.list_path, text, &error)) {
      std::fprintf(stderr, "zv-fxkeys: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  std::string table, manifest;
  unsigned fallbacks = 0;
  if (mode == "--write") {
    if (!build_from_list(out.list_path, &table, &manifest, &fallbacks)) return 1;
    // The second write is skipped when the first fails, so error holds the message of the write
    // that failed.
    if (!tools::write_file_if_changed(out.table_path, table, &error) ||
        !tools::write_file_if_changed(out.manifest_path, manifest, &error)) {
      std::fprintf(stderr, "zv-fxkeys: %s\n", error.c_str());
      return 1;
    }
    std::printf("zv-fxkeys: 152 rows, %u listed keys take a fallback\n", fallbacks);
    return 0;
  }
  if (mode == "--check") {
    // The table and manifest are judged against the list on disk, while the list is judged against
    // the definitions. After a definition changes a key, run --list first and then --write, since
    // --write alone would build from the old list.
    if (!build_from_list(out.list_path, &table, &manifest, &fallbacks)) return 1;
    // Collects the result instead of returning at the first mismatch, so one run names each stale
    // file.
    int rc = 0;
    const std::string list = fxkeys::list_text(fxkeys::list_from_definitions(fxkeys::listed_definitions()));
    if (!same_as_file(out.list_path, list)) {
      std::fprintf(stderr, "zv-fxkeys: %s is not the keys of the listed definitions\n", out.list_path.c_str());
      rc = 1;
    }
    if (!same_as_file(out.table_path, table)) {
      std::fprintf(stderr, "zv-fxkeys: %s is not a fresh build of the key list\n", out.table_path.c_str());
      rc = 1;
    }
    if (!same_as_file(out.manifest_path, manifest)) {
      std::fprintf(stderr, "zv-fxkeys: %s is not a fresh build of the key list\n", out.manifest_path.c_str());
      rc = 1;
    }
    if (rc == 0) std::printf("zv-fxkeys: clean; %u listed keys take a fallback\n", fallbacks);
    return rc;
  }
  return usage();
}
