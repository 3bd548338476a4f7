// The scene rows' view of the descriptions: every item's words by key, its
// table's type, its second record and named entry; bytes laid out by the
// database writer's own word parser when a row asks for them.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "engine/assets/dtype.h"
#include "engine/gfx/slots.h"
#include "tools/archive/wad_writer.h"
#include "tools/content/scene_rows.h"
#include "tools/database/adb_writer.h"

namespace content {

namespace {

constexpr u16 kRowTypeAlias = 1;
constexpr u16 kRowTypeModel = 15;
constexpr u16 kRowTypeModelLink = 44;
constexpr u16 kRowTypeLevelScene = 71;
constexpr u16 kRowTypeImage = 8;

// Base 0 lets the text choose its radix: "44" and "0x2C" both give 44, while a leading 0 reads as
// octal, so "010" gives 8. The whole string must be consumed, so "12x" fails, though *out has been
// written by then.
bool row_number(const std::string& s, u64* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  *out = std::strtoull(s.c_str(), &end, 0);
  return end != s.c_str() && *end == '\0';
}

}  // namespace

// Fills *out in one pass over the texts. The type registry and the manifest come first because
// table lines look up their type and tex: keys their name while the lines are read. Nothing in
// *out is cleared, and after a failure it keeps what was read before the bad line.
bool row_desc_read(const std::vector<std::string>& texts, const std::string& manifest, RowDesc* out) {
  dtype_registry_build();
  std::string error;
  if (!texn::parse(manifest, &out->names, &error)) {
    out->error = "the texture-name manifest: " + error;
    return false;
  }
  for (const std::string& text : texts) {
    std::istringstream in(text);
    int line_no = 0;
    std::string line, kind;
    std::vector<std::string> words;
    // These start afresh with each text, so an item ahead of its text's first table line gets type
    // 0 and a second line there has no item to join.
    u16 table_type = 0;
    u64 last = 0;
    bool have_last = false;
    while (wadw::description_next_line(in, &line_no, &line, &kind, &words)) {
      std::vector<std::string> args;
      std::string named;
      for (const std::string& w : words) {
        const size_t eq = w.find('=');
        // A word with '=' and no ':' is an attribute, and of these only named= is kept. A word
        // that also holds a ':' stays among the arguments.
        if (eq != std::string::npos && w.find(':') == std::string::npos) {
          if (w.compare(0, eq, "named") == 0) named = w.substr(eq + 1);
        } else {
          args.push_back(w);
        }
      }
      u64 v = 0;
      if (kind == "table") {
        table_type = !args.empty() && row_number(args[0], &v) ? dtype_find(static_cast<u32>(v)) : 0;
        // A second line must follow an item of the same table; until the next item such lines are
        // skipped.
        have_last = false;
      } else if (kind == "item" && !args.empty()) {
        const bool by_name = args[0].rfind("tex:", 0) == 0;
        if (!(by_name ? out->names.key_of(args[0].substr(4), &v) : row_number(args[0], &v))) {
          out->error = "line " + std::to_string(line_no) + ": an item without a key";
          return false;
        }
        RowItem item;
        item.type = table_type;
        item.words.assign(args.begin() + 1, args.end());
        u64 n = 0;
        // "last" means the newest named entry so far, counted across all texts: with three read it
        // gives 2, with none it gives -1, the same as no entry.
        if (named == "last") {
          item.named = static_cast<i32>(out->named.size()) - 1;
        } else if (!named.empty() && row_number(named, &n)) {
          item.named = static_cast<i32>(n);
        }
        // The whole item is replaced, so a repeated key also loses the second words of its earlier
        // item.
        out->items[v] = item;
        last = v;
        have_last = true;
      } else if (kind == "second" && have_last) {
        out->items[last].second = args;
      } else if (kind == "named" && !args.empty()) {
        out->named.emplace_back(args.begin() + 1, args.end());
      } else if (kind == "resource" && !args.empty()) {
        out->resources.insert(args[0]);
      }
    }
  }
  return true;
}

bool row_bytes(const RowDesc& d, u64 key, std::vector<u8>* out, bool second) {
  out->clear();
  const auto it = d.items.find(key);
  if (it == d.items.end()) return false;
  const std::vector<std::string>& words = second ? it->second.second : it->second.words;
  if (second && words.empty()) return false;
  std::string error;
  return adbw::parse_bytes(words, out, &error, &d.names);
}

bool row_named_bytes(const RowDesc& d, i32 index, std::vector<u8>* out) {
  out->clear();
  if (index < 0 || index >= static_cast<i32>(d.named.size())) return false;
  std::string error;
  return adbw::parse_bytes(d.named[static_cast<size_t>(index)], out, &error, &d.names);
}

u16 row_type(const RowDesc& d, u64 key) {
  const auto it = d.items.find(key);
  return it != d.items.end() ? it->second.type : 0;
}

// Follows the first eight bytes of each link as the next key. Four keys are looked at, so a model
// behind three links is found (three steps on, at step 3), while one behind four links is reported
// as an endless chain. The limit also stops links that form a loop.
std::string row_model_fault(const RowDesc& d, u64 key) {
  char b[96];
  for (u32 step = 0; step < 4; ++step) {
    const u16 type = row_type(d, key);
    std::snprintf(b, sizeof b, "0x%016llX", static_cast<unsigned long long>(key));
    if (key == 0) return "the key is 0";
    if (type == 0) return std::string(b) + " names no item of a known type";
    if (type == kRowTypeModel) return std::string();
    if (type != kRowTypeAlias && type != kRowTypeModelLink) {
      return std::string(b) + " is of type " + std::to_string(type) + ", not a model or its link";
    }
    std::vector<u8> bytes;
    if (!row_bytes(d, key, &bytes) || bytes.size() < 8) return std::string(b) + " holds no key";
    key = row_get<u64>(bytes, 0);
  }
  return "a chain of links that does not end";
}

std::string row_texture_fault(const RowDesc& d, u64 name_key) {
  char b[64];
  std::snprintf(b, sizeof b, "0x%016llX", static_cast<unsigned long long>(name_key));
  if (name_key == 0) return "not named";
  if (row_type(d, name_key) != kTextureNameType) return std::string("name ") + b + " is bound to no texture";
  std::vector<u8> bytes;
  const u64 entry = row_bytes(d, name_key, &bytes) ? row_get<u64>(bytes, 0) : 0;
  if (row_type(d, entry) != kTextureEntryType) return std::string("name ") + b + " names no texture entry";
  // The image key is read from the entry's second record, not its first; a record that is absent
  // or does not lay out gives 0.
  const u64 image = row_bytes(d, entry, &bytes, true) ? row_get<u64>(bytes, 0) : 0;
  if (row_type(d, image) != kRowTypeImage) return std::string("name ") + b + " has a texture entry without its image";
  return std::string();
}

std::map<u32, u64> row_levels(const RowDesc& d) {
  std::map<u32, u64> out;
  for (const auto& [key, item] : d.items) {
    if (item.type != kTypeGameRoot) continue;
    std::vector<u8> root;
    if (!row_bytes(d, key, &root)) break;
    // Byte 216 holds the level count, capped at 10: a value of 12 gives 10, and a record of 216
    // bytes or fewer gives no levels.
    const u32 n = root.size() > 216 ? (root[216] < 10 ? root[216] : 10) : 0;
    for (u32 i = 0; i < n; ++i) {
      const u64 level = row_get<u64>(root, 8 * i);
      std::vector<u8> record;
      // A level that fails is skipped without renumbering, so the map can have gaps and its keys
      // stay the root's own indices.
      if (row_type(d, level) != kRowTypeLevelScene || !row_bytes(d, level, &record) || record.size() < 8) continue;
      out[i] = row_get<u64>(record, 0);
    }
    break;
  }
  return out;
}

bool row_grading_check(const RowDesc& d, RowAssetId asset_id, u32 entry, const char* row, std::string* text) {
  char b[200];
  u64 key = 0;
  // The null test must come before the call. A missing row or a zero key is reported in the text
  // but does not count as a failure.
  if (asset_id == nullptr || !asset_id(entry, &key) || key == 0) {
    std::snprintf(b, sizeof b,
                  "%s: entry %u's grading asset: the asset-id table has no row for it (not in the content yet)\n", row,
                  entry);
    *text += b;
    return true;
  }
  const bool found = d.items.count(key) != 0;
  std::snprintf(b, sizeof b, "%s: entry %u's grading asset 0x%016llX %s\n", row, entry,
                static_cast<unsigned long long>(key), found ? "resolves" : "names no item");
  *text += b;
  return found;
}

}  // namespace content
