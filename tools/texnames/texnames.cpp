/*
 * Reads a text manifest of names, variants and icons, checks it strictly, and writes it out as C++
 * tables of hashed keys. tool_main calls read, which hands the text to parse; only a complete
 * Manifest reaches cpp_source or the listing. Parsing stops at the first error and reports it
 * through fail. Order in the manifest is meaningful: ids and icon slots must follow their
 * position, and the generated arrays keep that order.
 */
#include "tools/texnames/texnames.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>

#include "tools/common/files.h"

namespace texn {
namespace {

bool fail(std::string* error, int line, const std::string& text) {
  if (error != nullptr) *error = (line > 0 ? "line " + std::to_string(line) + ": " : std::string()) + text;
  return false;
}

bool parse_u32(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const unsigned long v = std::strtoul(text.c_str(), &end, 10);
  // The upper limit matters where unsigned long has 64 bits: 4294967296 parses there but would be
  // cut to 0. On failure out is left as it was.
  if (end == nullptr || *end != '\0' || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

bool parse_float(const std::string& text, float* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  const float v = std::strtof(text.c_str(), &end);
  // Written as !(v > 0) so that NaN is refused along with zero and negatives. The accepted range
  // is above 0 up to and including 16.
  if (end == nullptr || *end != '\0' || !(v > 0.0f) || v > 16.0f) return false;
  *out = v;
  return true;
}

// Maps an icon's position to its slot, leaving out 12 and 13: 0 to 6 give 5 to 11, 7 gives 14 and
// 199 gives 206.
uint32_t icon_slot(uint32_t index) { return index < 7 ? 5 + index : index + 7; }

std::string hex64(uint64_t v) {
  char b[32];
  std::snprintf(b, sizeof(b), "0x%016llXull", static_cast<unsigned long long>(v));
  return b;
}

std::string hex32(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof(b), "0x%08Xu", v);
  return b;
}

std::string real(float v) {
  char b[32];
  // Nine significant digits are enough to bring back the same float when the literal is compiled.
  std::snprintf(b, sizeof(b), "%.9gf", static_cast<double>(v));
  std::string s = b;
  // "1f" is not a valid C++ literal, so a whole number gets ".0" before its suffix: 1 becomes
  // "1.0f", while 0.75 stays "0.75f".
  if (s.find('.') == std::string::npos && s.find('e') == std::string::npos) s.insert(s.size() - 1, ".0");
  return s;
}

}  // namespace

uint32_t name_hash(const std::string& text) {
  uint32_t h = 0;
  // Arithmetic wraps at 32 bits. The signed char cast gives bytes from 0x80 up the same negative
  // value on every platform, whatever plain char is. "ab" gives 97 * 33 + 98 = 3299.
  for (const char c : text) h = h * 33u + static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(c)));
  return h;
}

// The upper half is the folder's hash without its top bit, the lower half the hash of the full
// name, folder included. "a/b" gives 0x61 above and 0x1A312 below. A name without a slash has an
// upper half of 0, and "-" gives key 0, meaning no texture.
uint64_t texture_key(const std::string& name) {
  if (name == "-") return 0;
  const size_t slash = name.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : name.substr(0, slash);
  return uint64_t{name_hash(folder) & 0x7FFFFFFFu} << 32 | name_hash(name);
}

// Searches in order, names before variants, and compares the text itself, not the hash. The
// placeholder "-" among the names is never found, and key is untouched when the result is false.
bool Manifest::key_of(const std::string& name, uint64_t* key) const {
  for (const Name& n : names) {
    if (n.name == name && n.name != "-") {
      *key = n.key;
      return true;
    }
  }
  for (const Variant& v : variants) {
    if (v.name == name) {
      *key = v.key;
      return true;
    }
  }
  return false;
}

// Everything is built in a local Manifest and moved to out only after the last check, so a failed
// parse leaves out unchanged.
bool parse(const std::string& text, Manifest* out, std::string* error) {
  Manifest m;
  std::istringstream lines(text);
  std::string line;
  int line_no = 0;
  std::map<uint64_t, std::string> keys;
  std::set<uint32_t> hashes;
  std::set<uint32_t> groups_done;
  uint32_t current_group = 0;
  while (std::getline(lines, line)) {
    ++line_no;
    // A "#" anywhere cuts the line, so no name can contain one.
    const size_t hash = line.find('#');
    if (hash != std::string::npos) line.resize(hash);
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string word; in >> word;) w.push_back(word);
    if (w.empty()) continue;
    if (w[0] == "name") {
      uint32_t id = 0;
      if (w.size() != 3 || !parse_u32(w[1], &id)) return fail(error, line_no, "name needs an id and a name");
      // The id must be the next free one, so an entry's place in names is always its id less
      // kFirstNameId.
      if (id != kFirstNameId + m.names.size()) return fail(error, line_no, "name ids must run from 2 in order");
      // Works both ways: the first entry must be "-", and no later one may be.
      if ((id == kFirstNameId) != (w[2] == "-")) return fail(error, line_no, "only id 2 names nothing (-)");
      m.names.push_back(Name{id, w[2], texture_key(w[2])});
    } else if (w[0] == "variant") {
      Variant v{};
      if (w.size() != 5 || !parse_u32(w[1], &v.group) || !parse_u32(w[2], &v.value) || !parse_u32(w[3], &v.flag)) {
        return fail(error, line_no, "variant needs a group, a value, a flag and a name");
      }
      if (v.group < kFirstGroup || v.group > kLastGroup) return fail(error, line_no, "group outside 207 to 289");
      if (v.value > 359 || v.flag > 1) return fail(error, line_no, "value above 359 or flag other than 0 or 1");
      // current_group starts at 0, below the allowed range, so the first variant always opens a
      // group. Groups 207, 208, 207 fail at the third row, because 207 is already in the set.
      if (v.group != current_group) {
        if (groups_done.count(v.group) != 0) return fail(error, line_no, "the rows of a group must be together");
        groups_done.insert(v.group);
        current_group = v.group;
      }
      v.name = w[4];
      v.key = texture_key(v.name);
      m.variants.push_back(v);
    } else if (w[0] == "icon") {
      Icon c{};
      if (w.size() != 5 || !parse_u32(w[1], &c.slot) || !parse_float(w[2], &c.ratio) || !parse_float(w[3], &c.size)) {
        return fail(error, line_no, "icon needs a slot, a ratio, a size and a name");
      }
      // The count is tested first, so an icon beyond the last is refused without asking for its
      // slot.
      if (m.icons.size() >= kIconCount || c.slot != icon_slot(static_cast<uint32_t>(m.icons.size()))) {
        return fail(error, line_no, "icon slots must be 5 to 11 and 14 to 206 in order");
      }
      c.name = w[4];
      c.hash = name_hash(c.name);
      // Icons are told apart by the 32-bit hash alone, so two names that collide cannot both stay.
      if (!hashes.insert(c.hash).second) return fail(error, line_no, "two icons with one hash");
      m.icons.push_back(c);
    } else {
      return fail(error, line_no, "unknown line " + w[0]);
    }
  }
  // The generated arrays have fixed lengths, so too few rows is as much an error as too many.
  if (m.names.size() != kNameCount) return fail(error, 0, "558 names are needed");
  if (m.variants.size() != kVariantCount) return fail(error, 0, "155 variants are needed");
  if (groups_done.size() != kVariantGroups) return fail(error, 0, "24 variant groups are needed");
  if (m.icons.size() != kIconCount) return fail(error, 0, "200 icons are needed");
  // Names and variants share one set of keys, so a clash between the two kinds is caught as well.
  // Key 0 stands for no name and is let through.
  auto add_key = [&](uint64_t key, const std::string& name) {
    if (key == 0) return true;
    // emplace keeps an existing entry, so on a clash the iterator still gives the earlier name for
    // the message.
    const auto [at, fresh] = keys.emplace(key, name);
    return fresh ? true : fail(error, 0, "names " + at->second + " and " + name + " share one key");
  };
  for (const Name& n : m.names) {
    if (!add_key(n.key, n.name)) return false;
  }
  for (const Variant& v : m.variants) {
    if (!add_key(v.key, v.name)) return false;
  }
  *out = std::move(m);
  return true;
}

bool read(const std::string& path, Manifest* out, std::string* error) {
  std::string text;
  if (!tools::read_text(path, &text)) return fail(error, 0, "cannot read " + path);
  return parse(text, out, error);
}

// Counts on a Manifest that parse accepted: the array lengths come from the constants, not from
// the vectors.
std::string cpp_source(const Manifest& m) {
  std::ostringstream o;
  o << "// Written by zv-texnames from engine/gfx/texture_names.manifest; edit the manifest.\n"
       "#include \"engine/gfx/slots.h\"\n\n";
  o << "const u64 kTexNamesA[" << kTableACount << "] = {\n";
  for (size_t i = 0; i < m.names.size(); ++i) {
    // The names are one run split over two arrays. At this index the first is closed and the
    // second opened, so entry i of the run is entry i - kTableACount of the second.
    if (i == kTableACount) o << "};\n\nconst u64 kTexNamesB[" << kNameCount - kTableACount << "] = {\n";
    o << "    " << hex64(m.names[i].key) << ",  // " << m.names[i].id << " " << m.names[i].name << "\n";
  }
  o << "};\n\nconst TextureVariant kTexVariants[" << kVariantCount << "] = {\n";
  for (const Variant& v : m.variants) {
    o << "    {" << hex64(v.key) << ", " << v.group << ", " << v.value << ", " << v.flag << ", {}},  // " << v.name
      << "\n";
  }
  o << "};\n\nconst BuiltinIcon kTexIcons[" << kIconCount << "] = {\n";
  for (const Icon& c : m.icons) {
    o << "    {" << hex32(c.hash) << ", " << c.slot << ", " << real(c.ratio) << ", " << real(c.size) << "},  // "
      << c.name << "\n";
  }
  o << "};\n";
  return o.str();
}

int tool_main(int argc, char** argv) {
  std::string manifest_path;
  std::string cpp;
  bool list = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--manifest" && i + 1 < argc) {
      manifest_path = argv[++i];
    } else if (a == "--cpp" && i + 1 < argc) {
      cpp = argv[++i];
    } else if (a == "--list") {
      list = true;
    } else {
      // An unknown option, or one missing its value, clears the path, so the test below prints the
      // usage even if a manifest was given.
      manifest_path.clear();
      break;
    }
  }
  if (manifest_path.empty()) {
    std::fprintf(stderr, "usage: zv-texnames --manifest FILE [--cpp OUT] [--list]\n");
    return 2;
  }
  Manifest m;
  std::string error;
  if (!read(manifest_path, &m, &error)) {
    std::fprintf(stderr, "zv-texnames: %s: %s\n", manifest_path.c_str(), error.c_str());
    return 1;
  }
  // Without an output file or --list the run only checks the manifest, and the exit code is the
  // answer.
  if (!cpp.empty()) {
    // Left alone when unchanged, so the engine is not rebuilt for nothing.
    if (!tools::write_file_if_changed(cpp, cpp_source(m), &error)) {
      std::fprintf(stderr, "zv-texnames: %s\n", error.c_str());
      return 1;
    }
  }
  if (list) {
    // The listing goes to stdout and errors to stderr, so it can be piped on its own.
    for (const Name& n : m.names) std::printf("name %u %016llx %s\n", n.id, static_cast<unsigned long long>(n.key), n.name.c_str());
    for (const Variant& v : m.variants) {
      std::printf("variant %u %016llx %s\n", v.group, static_cast<unsigned long long>(v.key), v.name.c_str());
    }
    for (const Icon& c : m.icons) std::printf("icon %u %08x %s\n", c.slot, c.hash, c.name.c_str());
  }
  return 0;
}

}  // namespace texn
