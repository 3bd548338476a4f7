#pragma once
// Writer of asset databases ("/adb/global.adb") and of the archives that
// hold them: the blob (named entries, type tables with strided, one-import
// and per-item columns, imports, range, named-index and auxiliary arrays),
// the "/ad" data files its items point into and the "/rfr" resources,
// placed into a game archive through the archive writer.
//
// Blob layout (little-endian; every offset counts from the blob's first
// byte): the 32-byte header, the named entries, the type tables, the
// imports, then per table its keys, columns, column arrays and optional
// arrays, then the import path texts and the named entries' data.
//
// Description format of the command-line tool, one item per line ("#"
// starts a comment, a line ending in "\" goes on in the next; numbers in
// decimal or 0x hexadecimal):
//   entry NAME [preload|stream|pieces] [crunch=N] [kind2=N] [align=N] [extra=N]
//   data PATH [entry=NAME]            a data file, under "/ad" unless PATH starts with "/"
//   table HASH [form=strided|array|per-item] [data=PATH] [align=N]
//         [second=PATH] [second-form=strided|array]
//                                     starts a table of that type-name hash; with
//                                     second=, its items have column-1 records too
//   item KEY [data=PATH] [aux=N] [named=N] BYTES...
//                                     an item of the current table: its key, its
//                                     auxiliary value, its named-entry index (or
//                                     named=last: the entry added last) and its
//                                     main record, appended to the table's data file
//                                     at the alignment (default 8; per-item tables
//                                     may name the item's own file)
//   second BYTES...                   the column-1 record of the item before
//   ranges N...                       the current table's range table
//   named HASH [align=N] BYTES...     a named entry with its data (4-aligned unless
//                                     given; 16 keeps 3x4 matrices inside it aligned)
//   resource PATH [entry=NAME] BYTES...
//                                     a file under "/rfr"
// BYTES are words u8:N, u16:N, u32:N, u64:N, i16:N, f32:X, zero:N (N zero
// bytes), text:WORD (without terminator), hex:HEX, tex:NAME (the 64-bit key
// of a texture name of the texture-name manifest given with --texnames),
// align:N (zero bytes up to a multiple of N from the record's start),
// mark:NAME (no bytes: names the position) and ref:NAME (a u32: the
// position of that mark counted from the record's first byte, the
// self-relative offset the engine makes absolute), and the typed words
// dds:FORMAT:WxH (a DDS image of the DDS writer's pattern), dds-size:FORMAT:WxH
// (a u32: that image's pixel bytes) and sampler:FORMAT:WxH (the 16-byte
// sampler record of that image), coll-grid:N (a collision grid mesh of N x
// N unit cells, adb_collision.h), device-outline:K and device-outline-dxt:K (the
// device diagram's pad (0) or guitar (1) picture, 128 square, and the DXT
// bytes it decodes to), ui-pattern:N and ui-pattern-dxt:N (the UI
// pattern of side N as a DXT1 crunch file, and a u32: the DXT bytes it
// decodes to; tools/dds/crn_writer.h), sky-glow:K and sky-glow-dxt:K (the
// sky's radial gradient of kind K, 64 square, and its DXT bytes),
// surface:K and surface-dxt:K (the scene's surface of kind K, 64 square,
// the billboard atlas (kind 1) 128, tools/dds/crn_writer.h, and its DXT
// bytes),
// particle:K, particle-size:K and particle-sampler:K (the particles'
// texture of shape K as a DDS file, its texel bytes and its sampler
// record; tools/dds/particle_textures.h),
// viewer-picture:K (the picture
// viewer's picture record of kind K: u16 256, u16 144, u32 length and a
// JPEG image, tools/image/viewer_pictures.h), level-picture:N (the
// campaign's picture record of level N, 256 x 128, the same layout), medal-picture:N
// (the results panel's picture record of medal N, 1-5, 112 x 128, the same layout), part:NAME,NODE,BIT,KIND (a model's 8-byte
// named-part record, adb_records.h; the table is u32:0x53545250 u32:COUNT
// and COUNT part words after the model's column-1 node words), and file:PATH (the bytes of a file, a
// relative PATH counted from the description's folder), concatenated. An
// item's KEY may be tex:NAME as well.
#include <cstdint>
#include <string>
#include <vector>

#include "tools/archive/wad_writer.h"
#include "tools/database/adb_records.h"
#include "tools/texnames/texnames.h"

namespace adbw {

using Bytes = std::vector<uint8_t>;

// Column flags as stored.
constexpr uint32_t kStrided = 0x1;
constexpr uint32_t kOneImport = 0x2;

struct Column {
  enum class Form : uint8_t { Strided, OneImport, PerItem };
  Form form = Form::OneImport;
  uint32_t import = 0;             // strided and one import
  uint32_t first = 0;              // strided: the first item's data inside the import
  uint32_t stride = 0;             // strided
  std::vector<uint32_t> offsets;   // one import: items + 1 (the last one ends the data); per item: items
  std::vector<uint16_t> imports;   // per item
  uint32_t extra_flags = 0;        // ORed into the stored flags (for refusal tests)

  static Column strided(uint32_t import, uint32_t first, uint32_t stride);
  static Column one_import(uint32_t import, std::vector<uint32_t> offsets);
  static Column per_item(std::vector<uint32_t> offsets, std::vector<uint16_t> imports);
};

struct Table {
  uint32_t type_hash = 0;
  std::vector<uint64_t> keys;
  std::vector<Column> columns;
  std::vector<uint16_t> ranges;       // empty: none
  std::vector<uint16_t> named_index;  // empty: none
  std::vector<uint16_t> aux;          // empty: none
};

// Where the parts of the last blob built lie (for tests that mutate it).
struct BlobLayout {
  uint32_t named = 0, tables = 0, imports = 0;
  std::vector<uint32_t> keys, columns;          // per table
  std::vector<std::vector<uint32_t>> arrays;    // per table, per column: its offset array (0 when strided)
  std::vector<std::vector<uint32_t>> indices;   // per table, per column: its import-index array (0 when none)
  std::vector<uint32_t> ranges, named_index, aux;
  std::vector<uint32_t> paths;                  // per import
  uint32_t size = 0;
};

class DatabaseWriter {
 public:
  // An archive path that items' data comes from; relative paths resolve
  // from "/ad". The same path gives the same index.
  uint32_t add_import(const std::string& path);
  // Returns the named entry's index.
  uint32_t add_named(uint32_t name_hash, const Bytes& data, uint32_t align = 4);
  size_t named_count() const { return named_.size(); }
  // Returns the table's index.
  uint32_t add_table(const Table& table);
  size_t table_count() const { return tables_.size(); }
  const std::vector<Table>& tables() const { return tables_; }
  // A table of a type that has one already joins it: its items follow the
  // earlier ones, and each column becomes a per-item column over both
  // tables' records. Tables with ranges, or of different column counts, or
  // that give one key twice, cannot be joined: build() then fails.
  uint32_t add_or_merge_table(const Table& table);

  // False (with error()) when a count does not fit its field or a column
  // does not match its table's item count.
  bool build(Bytes* out);
  const BlobLayout& layout() const { return layout_; }
  const std::string& error() const { return error_; }

 private:
  bool fail(const std::string& text);
  std::vector<std::string> imports_;
  std::vector<std::pair<uint32_t, Bytes>> named_;
  std::vector<uint32_t> named_align_;
  std::vector<Table> tables_;
  bool merge_error_ = false;
  BlobLayout layout_;
  std::string error_;
};

// A database together with the data files its items point into and the
// "/rfr" resources, placed into an archive.
class Content {
 public:
  explicit Content(wadw::ArchiveWriter* archive) : archive_(archive) {}

  // A data file (under "/ad" unless the path starts with "/") in the given
  // archive entry (-1: a preloaded entry of its own). Returns its import
  // index; the same path gives the same file.
  uint32_t data_file(const std::string& path, int entry = -1);
  // Appends bytes to a data file at the alignment; returns their offset.
  uint32_t append(uint32_t file, const Bytes& bytes, uint32_t align = 4);
  // A table whose items' main records are appended to one data file:
  // one-import column with per-item offsets, or strided when every record
  // has the record size (all records must then have that size).
  uint32_t add_records(uint32_t type_hash, uint32_t file, const std::vector<uint64_t>& keys,
                       const std::vector<Bytes>& records, bool strided = false, uint32_t align = 8);
  // A table of two columns: the items' main records into `file` and their
  // column-1 records into `second_file`, each column strided when asked
  // (every record of it must then have its first record's size), each
  // record at the alignment.
  uint32_t add_typed(uint32_t type_hash, uint32_t file, uint32_t second_file, const std::vector<uint64_t>& keys,
                     const std::vector<TypedRecord>& records, uint32_t align = 8, bool strided = false,
                     bool second_strided = false);
  // One column of records appended to a data file (strided or one import).
  Column column(uint32_t file, const std::vector<Bytes>& records, bool strided, uint32_t align);
  // Column k of a table of the type, bound for the data file at path:
  // when an earlier table of the type has that column in one resident file
  // and the path's file is resident too (or not declared yet: a preloaded
  // file of its own), the records go after the earlier ones in the earlier
  // file (at its stride when it is strided and nothing followed it), so
  // that joining the tables keeps the column's form; otherwise as
  // column() into the path's file.
  Column joining_column(uint32_t type_hash, size_t k, const std::string& path, const std::vector<Bytes>& records,
                        bool strided, uint32_t align);
  // A resource file under "/rfr".
  bool resource(const std::string& path, const Bytes& bytes, int entry = -1);

  DatabaseWriter& database() { return db_; }
  // Builds the blob and places "/adb/global.adb" (in its own preloaded
  // entry unless given), the data files and the resources in the archive.
  bool finish(int database_entry = -1);
  // The two halves of finish, for callers that change the blob between
  // them.
  bool build_blob(Bytes* blob);
  bool place(const Bytes& blob, int database_entry = -1);
  const std::string& error() const { return error_; }

 private:
  struct File {
    uint32_t import;
    std::string path;  // in the archive
    int entry;
    Bytes bytes;
  };
  wadw::ArchiveWriter* archive_;
  DatabaseWriter db_;
  std::vector<File> files_;  // by import index
  // Whether a data file's bytes are preloaded (its entry is neither cut
  // into pieces nor streamable); null file: not declared.
  bool resident(const File* file) const;
  const File* file_at(const std::string& archive_path) const;
  std::string error_;
};

// A picture record as the panels and the picture viewer stream them:
// u16 width, u16 height, u32 length of the image, then the encoded image
// (little-endian).
Bytes picture_record(uint16_t width, uint16_t height, const Bytes& image);
// Bytes of a BYTES word list (see the description format); false on a
// malformed word, a tex:NAME without the manifest or not in it, or a
// file:PATH that cannot be read. Relative file paths start at folder
// (empty: the working folder).
bool parse_bytes(const std::vector<std::string>& words, Bytes* out, std::string* error,
                 const texn::Manifest* names = nullptr, const std::string& folder = std::string());
// The description's items into the content (archive entries included). A
// table of a type that an earlier table (of this or an earlier
// description) has joins that table.
bool add_description(wadw::ArchiveWriter* archive, Content* content, const std::string& text,
                     const texn::Manifest* names = nullptr, const std::string& folder = std::string());

// The command-line tool:
//   zv-adb --desc FILE [--desc FILE...] [--texnames MANIFEST] -o OUT
// builds the archive OUT from the descriptions, in order, into one
// database. Returns the exit code; messages go to standard
// error.
int tool_main(int argc, char** argv);

}  // namespace adbw
