/*
 * Gathers a folder tree and its file bytes in memory, then lays them out as one archive image.
 * Nodes sit in nodes_ and refer to each other by index, with the root at 0; a file node also
 * refers to an entry in entries_, which several files may share. Disk folders and description
 * lines both come in through add_dir and add_file, and build turns the finished lists into a
 * header block followed by each entry's data. These three return false with the reason in error_,
 * and tool_main writes the output only after build succeeds.
 */
#include "tools/archive/wad_writer.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <utility>

namespace wadw {
namespace {

// put_u32 stores the low byte first, so the archive itself begins with the bytes D, A, W, Z.
constexpr uint32_t kMagic = 0x5A574144u;  // "ZWAD", first character most significant
constexpr uint32_t kHeaderSize = 28;
constexpr uint32_t kNodeSize = 24;
constexpr uint32_t kEntrySize = 28;
constexpr uint32_t kMaxNodes = 1024;
constexpr uint32_t kTextAllowance = 0x16000;

// The put functions overwrite bytes that must already exist; they never grow b.
void put_u8(std::vector<uint8_t>& b, size_t at, uint8_t v) { b[at] = v; }
void put_u16(std::vector<uint8_t>& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put_u32(std::vector<uint8_t>& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

using tools::align_up;
using tools::power_of_two;

// Empty parts are dropped: "/adb//global.adb" gives "adb" and "global.adb", and "/" gives no
// parts, which means the root.
std::vector<std::string> split_path(const std::string& path) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : path) {
    if (c == '/') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}


bool parse_number(const std::string& text, uint32_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  // Base 0 accepts decimal, 0x hex and leading-zero octal, so "010" is 8. The end test refuses
  // leftovers such as "16k", and *out keeps its value on failure.
  const unsigned long v = std::strtoul(text.c_str(), &end, 0);
  if (end == nullptr || *end != '\0' || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

// The root must exist before anything is added, because make_dirs and build both start from index
// 0.
ArchiveWriter::ArchiveWriter() { nodes_.push_back(Node{}); }

bool ArchiveWriter::fail(const std::string& text) {
  error_ = text;
  return false;
}

int ArchiveWriter::add_entry(const EntryOptions& options) {
  // Unnamed entries may repeat. Without the empty test, the second one would match the first and
  // be refused.
  if (!options.name.empty() && entry_index(options.name) >= 0) return -1;
  entries_.push_back(options);
  return static_cast<int>(entries_.size() - 1);
}

int ArchiveWriter::entry_index(const std::string& name) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    if (entries_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

uint8_t ArchiveWriter::entry_flags(int index) const {
  return index >= 0 && static_cast<size_t>(index) < entries_.size() ? entries_[index].flags : 0;
}

// Files and folders share one set of names within a folder, so either kind can be returned; the
// caller tests dir.
int ArchiveWriter::find_child(int dir, const std::string& name) const {
  for (int c : nodes_[dir].children) {
    if (nodes_[c].name == name) return c;
  }
  return -1;
}

// Makes the folders of the path; returns the folder holding the leaf (or
// the last folder when leaf is null), -1 on a clash with a file.
int ArchiveWriter::make_dirs(const std::string& path, std::string* leaf) {
  std::vector<std::string> parts = split_path(path);
  if (leaf != nullptr) {
    if (parts.empty()) return -1;
    *leaf = parts.back();
    parts.pop_back();
  }
  int cur = 0;
  for (const std::string& p : parts) {
    int c = find_child(cur, p);
    if (c < 0) {
      Node n;
      n.name = p;
      n.parent = cur;
      // push_back may move the nodes, so the walk keeps indices and goes through nodes_ again to
      // reach the parent's children.
      nodes_.push_back(n);
      c = static_cast<int>(nodes_.size() - 1);
      nodes_[cur].children.push_back(c);
    } else if (!nodes_[c].dir) {
      // A folder made in this walk has no children yet, so a clash can only come before the first
      // new folder and leaves the tree unchanged.
      return -1;
    }
    cur = c;
  }
  return cur;
}

bool ArchiveWriter::add_dir(const std::string& path) {
  // A folder that already exists is a success, and "/" resolves to the root without adding a node.
  if (make_dirs(path, nullptr) < 0) return fail("a file is in the way of folder " + path);
  return true;
}

bool ArchiveWriter::add_file(const std::string& path, const std::vector<uint8_t>& bytes, int entry,
                             uint16_t piece_align) {
  std::string leaf;
  const int dir = make_dirs(path, &leaf);
  if (dir < 0) return fail("bad file path " + path);
  if (find_child(dir, leaf) >= 0) return fail("duplicate path " + path);
  if (piece_align != 0 && !power_of_two(piece_align)) return fail("piece alignment of " + path);
  // The new entry is made only after the path and alignment have passed, so a refused file leaves
  // no empty entry behind.
  if (entry < 0) {
    EntryOptions options;
    entry = add_entry(options);
  } else if (static_cast<size_t>(entry) >= entries_.size()) {
    return fail("unknown entry for " + path);
  }
  Node n;
  n.name = leaf;
  n.dir = false;
  n.parent = dir;
  n.bytes = bytes;
  n.entry = entry;
  n.piece_align = piece_align;
  // The node takes the copy made above: an archive's bytes are copied once
  // here, not twice.
  nodes_.push_back(std::move(n));
  nodes_[dir].children.push_back(static_cast<int>(nodes_.size() - 1));
  return true;
}

// Sizes are settled from front to back: the counts fix the two tables, the tables fix where texts
// start, and the padded texts fix where data starts. All refusals come before *out is touched, so
// a failed build leaves the caller's bytes as they were.
bool ArchiveWriter::build(std::vector<uint8_t>* out) {
  // Depth-first order: every subtree contiguous, children right after
  // their folder.
  std::vector<int> order;
  std::vector<int> stack{0};
  while (!stack.empty()) {
    const int n = stack.back();
    stack.pop_back();
    order.push_back(n);
    const auto& ch = nodes_[n].children;
    // Pushed in reverse so that the first child is popped first. A root holding folder a (with
    // file x inside) and then file b comes out as root, a, x, b, numbered 0 to 3.
    for (auto it = ch.rbegin(); it != ch.rend(); ++it) stack.push_back(*it);
  }
  const uint32_t count = static_cast<uint32_t>(order.size());
  const uint32_t files = static_cast<uint32_t>(entries_.size());
  if (count > kMaxNodes) return fail("more than 1024 nodes");
  // The root is a node too, so there can be at most one entry per other node. Entries that no file
  // uses count as well.
  if (files >= count) return fail("more file entries than nodes allow");
  std::vector<uint32_t> index_of(nodes_.size());
  for (uint32_t i = 0; i < count; ++i) index_of[order[i]] = i;
  // Subtree ends: one past the last node of each subtree.
  std::vector<uint32_t> end(count);
  // Runs backwards because a folder ends where its last child ends, and that child has a higher
  // number. For root, a, x, b the ends are 4, 3, 3 and 4.
  for (uint32_t i = count; i-- > 0;) {
    const Node& n = nodes_[order[i]];
    end[i] = n.children.empty() ? i + 1 : end[index_of[n.children.back()]];
  }

  layout_ = Layout{};
  layout_.node_table = kHeaderSize;
  layout_.file_table = kHeaderSize + count * kNodeSize;
  // With 4 nodes and 2 entries the file table is at 28 + 96 = 124 and the texts at 124 + 56 = 180.
  uint32_t text = layout_.file_table + files * kEntrySize;
  std::vector<uint8_t> texts;
  // Returns an offset from the start of the archive, not of the texts. Each string gets a closing
  // zero byte, and equal strings are stored again.
  auto add_text = [&](const std::string& s) {
    const uint32_t at = text + static_cast<uint32_t>(texts.size());
    texts.insert(texts.end(), s.begin(), s.end());
    texts.push_back(0);
    return at;
  };
  std::vector<uint32_t> name_at(count, 0);
  layout_.node_paths.assign(count, "/");
  // Skips the root, whose name offset stays 0. Parents come before their children in this order,
  // so the parent's path is ready; the root is handled apart to avoid a double slash.
  for (uint32_t i = 1; i < count; ++i) {
    const Node& n = nodes_[order[i]];
    name_at[i] = add_text(n.name);
    const uint32_t p = index_of[n.parent];
    layout_.node_paths[i] = (p == 0 ? "/" : layout_.node_paths[p] + "/") + n.name;
  }
  std::vector<uint32_t> entry_text(files);
  for (uint32_t e = 0; e < files; ++e) {
    // The made-up name goes into the archive only; the entry in entries_ stays unnamed.
    entry_text[e] = add_text(entries_[e].name.empty() ? "entry" + std::to_string(e) : entries_[e].name);
  }
  const uint32_t block = align_up(text + static_cast<uint32_t>(texts.size()), 4);
  // The limit covers the header, both tables and the texts together, and grows with the nodes: 4
  // of them allow 4 * 28 + 0x16000 = 90224 bytes.
  if (block > count * 28 + kTextAllowance) return fail("names take more room than the header block allows");
  layout_.block_size = block;

  // Entry data: each entry's nodes in node order, each at its alignment.
  std::vector<std::vector<uint8_t>> data(files);
  std::vector<uint32_t> node_data(count, 0);
  for (uint32_t i = 0; i < count; ++i) {
    const Node& n = nodes_[order[i]];
    if (n.dir) continue;
    std::vector<uint8_t>& d = data[n.entry];
    const uint32_t a = n.piece_align != 0 ? n.piece_align : 1;
    // Offsets count from the start of the entry's data. After a 5-byte file, one with piece_align
    // 8 goes to offset 8 behind 3 zero bytes.
    d.resize(align_up(static_cast<uint32_t>(d.size()), a), 0);
    node_data[i] = static_cast<uint32_t>(d.size());
    d.insert(d.end(), n.bytes.begin(), n.bytes.end());
  }

  // The whole archive in one allocation: growing it entry by entry would
  // copy the songs' data again at every doubling.
  size_t total = block;
  // A whole alignment per entry is more than its padding can take, so the reserve covers all the
  // appends below.
  for (uint32_t e = 0; e < files; ++e) total += size_t{entries_[e].align < 16 ? 16u : entries_[e].align} + data[e].size();
  std::vector<uint8_t>& b = *out;
  b.reserve(total);
  // Drops whatever the caller's vector held and zeroes the block, which also fills the record
  // fields that are not written below.
  b.assign(block, 0);
  put_u32(b, 0, kMagic);
  put_u8(b, 4, 1);
  std::memcpy(b.data() + 5, "WPC", 3);
  put_u32(b, 8, block);
  put_u32(b, 12, layout_.node_table);
  put_u32(b, 16, count);
  put_u32(b, 20, layout_.file_table);
  put_u32(b, 24, files);
  if (!texts.empty()) std::memcpy(b.data() + text, texts.data(), texts.size());

  layout_.entry_offsets.assign(files, 0);
  for (uint32_t e = 0; e < files; ++e) {
    const EntryOptions& s = entries_[e];
    const uint32_t a = s.align < 16 ? 16u : s.align;
    // Data is placed on 16 bytes at least, but the record keeps the alignment as given: an entry
    // with align 4 starts on a multiple of 16 and still records 4.
    b.resize(align_up(static_cast<uint32_t>(b.size()), a), 0);
    const uint32_t at = static_cast<uint32_t>(b.size());
    layout_.entry_offsets[e] = at;
    b.insert(b.end(), data[e].begin(), data[e].end());
    const size_t f = layout_.file_table + size_t{e} * kEntrySize;
    put_u32(b, f + 0, entry_text[e]);
    put_u32(b, f + 4, 0);
    put_u32(b, f + 8, at);
    put_u32(b, f + 12, static_cast<uint32_t>(data[e].size()));
    put_u32(b, f + 16, static_cast<uint32_t>(data[e].size()) + s.extra_memory);
    put_u8(b, f + 20, s.crunch);
    put_u8(b, f + 21, s.kind2);
    put_u8(b, f + 22, s.flags);
    put_u16(b, f + 26, s.align);
  }

  for (uint32_t i = 0; i < count; ++i) {
    const Node& n = nodes_[order[i]];
    const size_t at = layout_.node_table + size_t{i} * kNodeSize;
    put_u32(b, at + 0, name_at[i]);
    const bool last = n.parent >= 0 && nodes_[n.parent].children.back() == order[i];
    // Links are offsets from the start of the archive, and 0 means none. In the tree root, a, x,
    // b, folder a has its parent at 28, its first child at 76 and its next sibling at 100.
    put_u32(b, at + 4, n.parent >= 0 ? layout_.node_table + index_of[n.parent] * kNodeSize : 0);
    put_u8(b, at + 8, n.dir ? 1 : 0);
    put_u8(b, at + 9, last ? 1 : 0);
    if (n.dir) {
      put_u32(b, at + 12, n.children.empty() ? 0 : layout_.node_table + (i + 1) * kNodeSize);
      // Stepping over the subtree lands on the next sibling, so for a folder that is not the last
      // child this equals the subtree end stored at +20.
      put_u32(b, at + 16, (i == 0 || last) ? 0 : layout_.node_table + end[i] * kNodeSize);
      put_u32(b, at + 20, layout_.node_table + end[i] * kNodeSize);
    } else {
      // Relative to the entry, so finding the bytes also takes the data offset from the entry's
      // record.
      put_u32(b, at + 12, node_data[i]);
      put_u16(b, at + 20, static_cast<uint16_t>(n.entry));
      put_u16(b, at + 22, n.piece_align);
    }
  }
  return true;
}

bool add_folder(ArchiveWriter* w, const std::string& folder, const std::string& at) {
  DIR* d = opendir(folder.c_str());
  if (d == nullptr) {
    std::fprintf(stderr, "zv-wad: cannot read folder %s\n", folder.c_str());
    return false;
  }
  std::vector<std::string> names;
  while (const dirent* e = readdir(d)) {
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) names.push_back(e->d_name);
  }
  // Closed before any subfolder is entered, so deep trees do not pile up open handles.
  closedir(d);
  // readdir promises no order; sorting gives the same node order for the same tree.
  std::sort(names.begin(), names.end());
  const std::string prefix = at == "/" ? "/" : at + "/";
  // Added before its contents, so an empty folder still gets a node.
  if (at != "/" && !w->add_dir(at)) return false;
  for (const std::string& name : names) {
    const std::string src = folder + "/" + name;
    struct stat st;
    // stat follows links, so a linked file is packed like a plain one. Names it fails on are
    // passed over, as is whatever is neither a folder nor a regular file.
    if (::stat(src.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (!add_folder(w, src, prefix + name)) return false;
    } else if (S_ISREG(st.st_mode)) {
      std::vector<uint8_t> bytes;
      if (!read_file(src, &bytes)) {
        std::fprintf(stderr, "zv-wad: cannot read %s\n", src.c_str());
        return false;
      }
      if (!w->add_file(prefix + name, bytes)) return false;
    }
  }
  return true;
}

bool description_next_line(std::istream& in, int* line_no, std::string* line, std::string* kind,
                           std::vector<std::string>* words) {
  auto without_comment = [](std::string* text) {
    const size_t hash = text->find('#');
    // A "#" cuts the line even inside a word, so no path or text can contain one. Blanks are
    // trimmed after the cut, so a backslash followed by a comment still joins the next line.
    if (hash != std::string::npos) text->resize(hash);
    while (!text->empty() && (text->back() == ' ' || text->back() == '\t' || text->back() == '\r')) text->pop_back();
  };
  while (std::getline(in, *line)) {
    ++*line_no;
    without_comment(line);
    // A line ending in a backslash goes on in the next one.
    std::string next;
    while (!line->empty() && line->back() == '\\' && std::getline(in, next)) {
      ++*line_no;
      // The backslash turns into a blank to keep the words on both sides apart. Joined lines are
      // counted too, so a message names the last of them.
      line->back() = ' ';
      without_comment(&next);
      *line += next;
    }
    // Reached when the text ends right after a backslash, which would otherwise become part of a
    // word.
    if (!line->empty() && line->back() == '\\') line->back() = ' ';
    std::istringstream split(*line);
    if (!(split >> *kind)) continue;
    words->clear();
    for (std::string w; split >> w;) words->push_back(w);
    return true;
  }
  return false;
}

// Items take effect at once and in order, so an entry line must come before the files that name
// it. A bad line stops the reading, and the items before it stay in the writer.
bool add_description(ArchiveWriter* w, const std::string& text, const std::string& base) {
  std::istringstream lines(text);
  std::string line;
  int line_no = 0;
  auto bad = [&](const std::string& why) {
    std::fprintf(stderr, "zv-wad: description line %d: %s\n", line_no, why.c_str());
    return false;
  };
  std::string kind;
  std::vector<std::string> args;
  while (description_next_line(lines, &line_no, &line, &kind, &args)) {
    // Options are the "key=value" words.
    auto option = [&](const std::string& key, std::string* value) {
      for (const std::string& a : args) {
        if (a.rfind(key + "=", 0) == 0) {
          *value = a.substr(key.size() + 1);
          return true;
        }
      }
      return false;
    };
    if (kind == "entry") {
      if (args.empty()) return bad("entry without a name");
      EntryOptions s;
      s.name = args[0];
      for (size_t i = 1; i < args.size(); ++i) {
        const std::string& a = args[i];
        uint32_t v = 0;
        const size_t eq = a.find('=');
        const std::string key = a.substr(0, eq);
        const bool numeric = eq != std::string::npos && parse_number(a.substr(eq + 1), &v);
        if (a == "preload") {
          // Clears what came before it, so order counts: "stream preload" ends with flags 0,
          // "preload stream" with 2. "stream pieces" combines to 3.
          s.flags = 0;
        } else if (a == "stream") {
          s.flags |= 2;
        } else if (a == "pieces") {
          s.flags |= 1;
        } else if (key == "crunch" && numeric && v <= 255) {
          s.crunch = static_cast<uint8_t>(v);
        } else if (key == "kind2" && numeric && v <= 255) {
          s.kind2 = static_cast<uint8_t>(v);
        } else if (key == "align" && numeric && v <= 0x8000) {
          s.align = static_cast<uint16_t>(v);
        } else if (key == "extra" && numeric) {
          s.extra_memory = v;
        } else {
          return bad("unknown entry option " + a);
        }
      }
      if (w->add_entry(s) < 0) return bad("entry " + s.name + " defined twice");
    } else if (kind == "dir") {
      if (args.size() != 1 || !w->add_dir(args[0])) return bad("dir needs one path: " + w->error());
    } else if (kind == "file" || kind == "text") {
      if (args.size() < 2) return bad(kind + " needs a path and " + (kind == "file" ? "a source" : "content"));
      int entry = -1;
      uint32_t piece_align = 0;
      std::string v;
      if (option("entry", &v)) {
        entry = w->entry_index(v);
        if (entry < 0) return bad("unknown entry " + v);
      }
      // The range is tested before the cast to 16 bits below, where 0x10000 would turn into 0 and
      // mean no alignment. add_file tests for a power of two.
      if (option("piece-align", &v) && (!parse_number(v, &piece_align) || piece_align > 0x8000)) {
        return bad("bad piece-align " + v);
      }
      std::vector<uint8_t> bytes;
      if (kind == "file") {
        const std::string src = args[1][0] == '/' ? args[1] : base + "/" + args[1];
        if (!read_file(src, &bytes)) return bad("cannot read " + src);
      } else {
        std::string content;
        // Words holding "=" are left out and the rest joined by single blanks: "hello   world
        // entry=main" stores the 11 bytes "hello world", with no line end.
        for (size_t i = 1; i < args.size(); ++i) {
          if (args[i].find('=') != std::string::npos) continue;
          if (!content.empty()) content += ' ';
          content += args[i];
        }
        bytes.assign(content.begin(), content.end());
      }
      if (!w->add_file(args[0], bytes, entry, static_cast<uint16_t>(piece_align))) return bad(w->error());
    } else {
      return bad("unknown item " + kind);
    }
  }
  return true;
}

// Returns 2 for wrong usage, 1 when reading, building or writing fails, and 0 on success. All
// sources fill one writer in command-line order, so a file path that occurs in two of them is
// refused.
int tool_main(int argc, char** argv) {
  ArchiveWriter w;
  std::string out;
  bool any = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Tested ahead of the branches, which step to the value without checking again.
    if ((a == "--folder" || a == "--desc" || a == "-o") && i + 1 >= argc) {
      std::fprintf(stderr, "zv-wad: %s needs a value\n", a.c_str());
      return 2;
    }
    if (a == "--folder") {
      if (!add_folder(&w, argv[++i])) return 1;
      any = true;
    } else if (a == "--desc") {
      const std::string path = argv[++i];
      std::vector<uint8_t> bytes;
      if (!read_file(path, &bytes)) {
        std::fprintf(stderr, "zv-wad: cannot read %s\n", path.c_str());
        return 1;
      }
      const size_t slash = path.rfind('/');
      // For "/list.txt" the base is empty, and joining it with "/" still gives a path from the
      // root folder.
      const std::string base = slash == std::string::npos ? "." : path.substr(0, slash);
      if (!add_description(&w, std::string(bytes.begin(), bytes.end()), base)) return 1;
      any = true;
    } else if (a == "-o") {
      out = argv[++i];
    } else {
      std::fprintf(stderr, "usage: zv-wad (--folder DIR | --desc FILE)... -o OUT\n");
      return 2;
    }
  }
  if (!any || out.empty()) {
    std::fprintf(stderr, "usage: zv-wad (--folder DIR | --desc FILE)... -o OUT\n");
    return 2;
  }
  std::vector<uint8_t> bytes;
  if (!w.build(&bytes)) {
    std::fprintf(stderr, "zv-wad: %s\n", w.error().c_str());
    return 1;
  }
  std::string error;
  if (!write_file(out, bytes, &error)) {
    std::fprintf(stderr, "zv-wad: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace wadw
