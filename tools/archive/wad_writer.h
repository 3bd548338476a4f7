#pragma once
// Writer of game archives (ZWAD): a directory tree of file nodes whose data
// lives in file entries (one loadable block each, which may hold the data
// of many nodes). Entries are preloaded, streamed or cut into pieces, and
// may be marked as holding crunch-compressed textures.
//
// Description format, one item per line ("#" starts a comment):
//   entry NAME [preload|stream|pieces] [crunch=N] [kind2=N] [align=N] [extra=N]
//   dir PATH
//   file PATH SOURCE [entry=NAME] [piece-align=N]
//   text PATH CONTENT... [entry=NAME]      (the rest of the line, without options)
// PATH is the node's path inside the archive ("/adb/global.adb"); SOURCE a
// file relative to the description's folder. A file without entry= gets a
// preloaded entry of its own.
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "tools/common/files.h"

namespace wadw {

struct EntryOptions {
  std::string name;
  uint8_t flags = 0;  // bit 0 pieces, bit 1 streamable
  uint8_t crunch = 0;
  uint8_t kind2 = 0;
  uint16_t align = 16;
  uint32_t extra_memory = 0;  // memory size = stored length + extra
};

// Where things landed in the last archive built (for tests that mutate it).
struct Layout {
  uint32_t block_size = 0;
  uint32_t node_table = 0;
  uint32_t file_table = 0;
  std::vector<std::string> node_paths;  // by node index; "/" for the root
  std::vector<uint32_t> entry_offsets;  // data offset of each entry
};

class ArchiveWriter {
 public:
  ArchiveWriter();

  // Returns the entry's index, or -1 when the name is taken.
  int add_entry(const EntryOptions& options);
  int entry_index(const std::string& name) const;
  // The entry's flags (bit 0 pieces, bit 1 streamable); 0 for an index
  // that names no entry.
  uint8_t entry_flags(int index) const;
  // Directories along a path are made as needed.
  bool add_dir(const std::string& path);
  // A file node at path whose data goes into the entry (-1: a new preloaded
  // entry of its own, aligned to 16).
  bool add_file(const std::string& path, const std::vector<uint8_t>& bytes, int entry = -1,
                uint16_t piece_align = 0);

  bool build(std::vector<uint8_t>* out);
  const Layout& layout() const { return layout_; }
  const std::string& error() const { return error_; }

 private:
  struct Node {
    std::string name;
    bool dir = true;
    int parent = -1;
    std::vector<int> children;
    std::vector<uint8_t> bytes;
    int entry = -1;
    uint16_t piece_align = 0;
  };
  int find_child(int dir, const std::string& name) const;
  int make_dirs(const std::string& path, std::string* leaf);
  bool fail(const std::string& text);

  std::vector<Node> nodes_;
  std::vector<EntryOptions> entries_;
  Layout layout_;
  std::string error_;
};

// Every regular file under the folder, each in a preloaded entry of its
// own; names sorted byte-wise.
bool add_folder(ArchiveWriter* writer, const std::string& folder, const std::string& at = "/");
// The description's items; sources are read relative to base_folder.
bool add_description(ArchiveWriter* writer, const std::string& text, const std::string& base_folder);

// Whole-file reads and replacing writes, as every tool does them.
using tools::read_file;
using tools::write_file;

// Reads the next line of a description that holds any words: counts the
// line, strips a "#" comment, joins the next line to one ending in a
// backslash, and splits the first word (the kind) from the others. False
// at the end of the text.
bool description_next_line(std::istream& in, int* line_no, std::string* line, std::string* kind,
                           std::vector<std::string>* words);


// The command-line tool:
//   zv-wad (--folder DIR | --desc FILE)... -o OUT
// Returns the exit code; messages go to standard error.
int tool_main(int argc, char** argv);

}  // namespace wadw
