/*
 * Turns text descriptions into a binary database and the data files its tables point into, and
 * packs both into one archive. The command-line tool hands each description to a line parser,
 * which packs words into record bytes and gathers a table until the next table line or the end of
 * the text closes it. Records land in data files held in memory, while the tables keep offsets
 * into them, and tables of one type are joined. The database is laid out and written after the
 * last description, since a later one may still extend an earlier table or file.
 */
#include "tools/database/adb_writer.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>

#include "tools/image/image_writer.h"
#include "tools/image/viewer_pictures.h"
#include "tools/database/adb_collision.h"
#include "tools/dds/crn_writer.h"
#include "tools/dds/particle_textures.h"

namespace adbw {
namespace {

// Byte sizes of the blob's header and of one entry of each list. The fixed field offsets in build
// must stay inside them: the last word of a table record, at 28, just fills its 32 bytes.
constexpr uint32_t kHeaderSize = 32;
constexpr uint32_t kNamedSize = 8;
constexpr uint32_t kTableSize = 32;
constexpr uint32_t kImportSize = 8;
constexpr uint32_t kColumnSize = 16;

// The put functions store little-endian values in place and do not grow the buffer, so the bytes
// at the position must already exist.
void put16(Bytes& b, size_t at, uint16_t v) {
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put64(Bytes& b, size_t at, uint64_t v) {
  put32(b, at, static_cast<uint32_t>(v));
  put32(b, at + 4, static_cast<uint32_t>(v >> 32));
}

using tools::align_up;

// Takes the whole text as one unsigned number or fails, leaving *out as it was. Base 0 lets the
// prefix choose the base: 0x10 is 16 and 010 is 8.
bool parse_number(const std::string& text, uint64_t* out) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 0);
  // strtoull accepts a minus sign and wraps the value round, so a leading one is refused here.
  // errno catches values above 64 bits, and *end catches trailing letters such as 12k.
  if (end == nullptr || *end != '\0' || errno != 0 || text[0] == '-') return false;
  *out = v;
  return true;
}

// A path with a leading slash is kept, another goes under /ad: x.bin becomes /ad/x.bin. The
// database's import list keeps the path as it was given.
std::string archive_path(const std::string& path) { return path.rfind('/', 0) == 0 ? path : "/ad/" + path; }

}  // namespace

// ---- Columns ---------------------------------------------------------------------------------

Column Column::strided(uint32_t import, uint32_t first, uint32_t stride) {
  // Item i lies at first + i * stride, so no offset array is stored and the column's offsets stay
  // empty.
  Column c;
  c.form = Form::Strided;
  c.import = import;
  c.first = first;
  c.stride = stride;
  return c;
}

Column Column::one_import(uint32_t import, std::vector<uint32_t> offsets) {
  // The offsets hold one more value than there are items: the last is where the data ends. build
  // refuses a column without it.
  Column c;
  c.form = Form::OneImport;
  c.import = import;
  c.offsets = std::move(offsets);
  return c;
}

Column Column::per_item(std::vector<uint32_t> offsets, std::vector<uint16_t> imports) {
  // Offsets and imports run in parallel, one of each per item, with no closing end offset.
  Column c;
  c.form = Form::PerItem;
  c.offsets = std::move(offsets);
  c.imports = std::move(imports);
  return c;
}

// ---- Database ---------------------------------------------------------------------------------

bool DatabaseWriter::fail(const std::string& text) {
  // Returns false so that a check can store its message and leave in one statement.
  error_ = text;
  return false;
}

// Gives a path its index in the import list, reusing the index of an equal path. Columns store
// this index, so the list may grow but its order must not change.
uint32_t DatabaseWriter::add_import(const std::string& path) {
  for (size_t i = 0; i < imports_.size(); ++i) {
    if (imports_[i] == path) return static_cast<uint32_t>(i);
  }
  imports_.push_back(path);
  return static_cast<uint32_t>(imports_.size() - 1);
}

uint32_t DatabaseWriter::add_named(uint32_t name_hash, const Bytes& data, uint32_t align) {
  // The two vectors run in parallel, and the returned index is what a table's named_index refers
  // to. Entries with equal hashes are not merged.
  named_.emplace_back(name_hash, data);
  named_align_.push_back(align);
  return static_cast<uint32_t>(named_.size() - 1);
}

uint32_t DatabaseWriter::add_table(const Table& table) {
  tables_.push_back(table);
  return static_cast<uint32_t>(tables_.size() - 1);
}

namespace {

// Where each item's record of a column lies: its offset and its import.
void item_places(const Column& c, size_t items, std::vector<uint32_t>* offsets, std::vector<uint16_t>* imports) {
  // Spells a column out as one offset and one import per item, whatever its form. The closing
  // offset of a one-import column is left out because the loop stops at the item count.
  for (size_t i = 0; i < items; ++i) {
    switch (c.form) {
      case Column::Form::Strided:
        // With first 64 and stride 16, item 2 lies at 64 + 2 * 16 = 96.
        offsets->push_back(c.first + static_cast<uint32_t>(i) * c.stride);
        imports->push_back(static_cast<uint16_t>(c.import));
        break;
      case Column::Form::OneImport:
        offsets->push_back(i < c.offsets.size() ? c.offsets[i] : 0);
        imports->push_back(static_cast<uint16_t>(c.import));
        break;
      case Column::Form::PerItem:
        offsets->push_back(i < c.offsets.size() ? c.offsets[i] : 0);
        imports->push_back(i < c.imports.size() ? c.imports[i] : 0);
        break;
    }
  }
}

// Where a column's data ends: past its last record.
uint32_t column_end(const Column& c, size_t items) {
  // A strided column of 3 items from 0 at stride 16 ends at 48. A one-import column has its end
  // stored behind the last item's offset. A per-item column has no such value and gives 0, so
  // callers ask this for the other two forms.
  if (c.form == Column::Form::Strided) return c.first + static_cast<uint32_t>(items) * c.stride;
  return items < c.offsets.size() ? c.offsets[items] : 0;
}

// One table's column followed by another's. Records on one import keep a
// form of one import: strided when the second's continue the first's at
// their stride, else listed with one offset each. Records on different
// imports make a per-item column. The link counts a per-item column's
// items as available whenever their imports are resident or streamable,
// and any later column's count replaces the main column's: a second
// column in resident data that went per-item would mark the main
// column's streamed items available, and they would never stream.
Column joined_column(const Column& x, size_t a, const Column& y, size_t b) {
  std::vector<uint32_t> offsets;
  std::vector<uint16_t> imports;
  item_places(x, a, &offsets, &imports);
  item_places(y, b, &offsets, &imports);
  const bool one = x.form != Column::Form::PerItem && y.form != Column::Form::PerItem && x.import == y.import;
  if (!one) return Column::per_item(std::move(offsets), std::move(imports));
  // The second column continues the first when it starts exactly where the first ends: 3 records
  // of 16 bytes from 0 end at 48, so a second column with first 48 stays strided. With first 64
  // the records are listed as 0, 16, 32, 64 and so on. An empty side cannot break the run.
  if (x.form == Column::Form::Strided && y.form == Column::Form::Strided && x.stride == y.stride &&
      (a == 0 || b == 0 || y.first == column_end(x, a))) {
    // With no items on the first side its start means nothing, so the second side's start is used.
    return Column::strided(x.import, a != 0 ? x.first : y.first, x.stride);
  }
  // The closing end offset brings the list to a + b + 1 values, the length build demands. It comes
  // from the last side that has items.
  offsets.push_back(b != 0 ? column_end(y, b) : column_end(x, a));
  return Column::one_import(x.import, std::move(offsets));
}

// An optional per-item array of one table followed by another's; zeros
// stand in for the side that has none.
std::vector<uint16_t> joined(const std::vector<uint16_t>& a, size_t a_items, const std::vector<uint16_t>& b,
                             size_t b_items) {
  // Two empty arrays stay empty, so build still writes 0 for a table without them. Otherwise the
  // result has a_items + b_items values: 2 items without an array followed by {7, 8, 9} give {0,
  // 0, 7, 8, 9}.
  if (a.empty() && b.empty()) return {};
  std::vector<uint16_t> out = a.empty() ? std::vector<uint16_t>(a_items, 0) : a;
  if (b.empty()) {
    out.resize(a_items + b_items, 0);
  } else {
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

}  // namespace

// Joins a table to the first one of the same type, or adds it as a new one. It has no failure
// result: a conflict sets merge_error_, and build later refuses the whole database.
uint32_t DatabaseWriter::add_or_merge_table(const Table& table) {
  for (size_t t = 0; t < tables_.size(); ++t) {
    Table& old = tables_[t];
    if (old.type_hash != table.type_hash) continue;
    // Columns are joined pairwise, so their numbers must match. Tables with ranges are not joined;
    // giving a type's ranges in one table works, spreading that type over two does not.
    if (old.columns.size() != table.columns.size() || !old.ranges.empty() || !table.ranges.empty()) {
      merge_error_ = true;
      return static_cast<uint32_t>(t);
    }
    for (uint64_t k : table.keys) {
      // The new keys are looked up among the old ones. The join still goes on after a repeat,
      // because the flag alone is enough to make build fail.
      if (std::find(old.keys.begin(), old.keys.end(), k) != old.keys.end()) merge_error_ = true;
    }
    // Both counts are taken before the keys are appended, since they tell the joins below where
    // the old table's items stop and the new ones begin.
    const size_t a = old.keys.size();
    const size_t b = table.keys.size();
    for (size_t c = 0; c < old.columns.size(); ++c) {
      Column merged = joined_column(old.columns[c], a, table.columns[c], b);
      // joined_column makes a fresh column without the flags, so they are carried over from the
      // old table; those of the new table are dropped.
      merged.extra_flags = old.columns[c].extra_flags;
      old.columns[c] = std::move(merged);
    }
    old.aux = joined(old.aux, a, table.aux, b);
    old.named_index = joined(old.named_index, a, table.named_index, b);
    old.keys.insert(old.keys.end(), table.keys.begin(), table.keys.end());
    return static_cast<uint32_t>(t);
  }
  return add_table(table);
}

// Works in three passes: check the tables, give each part its position in layout_, then write into
// a buffer of the final size. The positions must be known first because the header and the records
// at the front point to data further back.
bool DatabaseWriter::build(Bytes* out) {
  if (merge_error_) return fail("two tables of one type could not be joined (ranges, columns or a key given twice)");
  // The three counts are stored in 16 bits in the header, and items refer to imports and named
  // entries by 16-bit index.
  if (named_.size() > 0xFFFF || tables_.size() > 0xFFFF || imports_.size() > 0xFFFF) {
    return fail("more than 65535 named entries, tables or imports");
  }
  for (size_t t = 0; t < tables_.size(); ++t) {
    const Table& tb = tables_[t];
    const size_t n = tb.keys.size();
    const std::string where = "table " + std::to_string(t);
    // The record keeps its column count in one byte.
    if (tb.columns.size() > 255) return fail(where + ": more than 255 columns");
    if ((!tb.named_index.empty() && tb.named_index.size() != n) || (!tb.aux.empty() && tb.aux.size() != n)) {
      return fail(where + ": a per-item array does not match the item count");
    }
    for (const Column& c : tb.columns) {
      if (c.form == Column::Form::OneImport && c.offsets.size() != n + 1) {
        return fail(where + ": a one-import column needs item count + 1 offsets");
      }
      if (c.form == Column::Form::PerItem && (c.offsets.size() != n || c.imports.size() != n)) {
        return fail(where + ": a per-item column needs one offset and one import per item");
      }
    }
  }

  // Starting from a fresh layout lets build run again after more content was added; otherwise the
  // lists that grow by push_back below would keep their old positions.
  layout_ = BlobLayout{};
  uint32_t at = kHeaderSize;
  layout_.named = at;
  at += kNamedSize * static_cast<uint32_t>(named_.size());
  layout_.tables = at;
  at += kTableSize * static_cast<uint32_t>(tables_.size());
  layout_.imports = at;
  at += kImportSize * static_cast<uint32_t>(imports_.size());
  // Reserves bytes at the next aligned position and moves the cursor behind them. With the cursor
  // at 45, a request for 10 bytes at alignment 8 returns 48 and leaves it at 58.
  auto take = [&at](size_t bytes, uint32_t align) {
    at = align_up(at, align);
    const uint32_t where = at;
    at += static_cast<uint32_t>(bytes);
    return where;
  };
  const size_t tn = tables_.size();
  layout_.keys.assign(tn, 0);
  layout_.columns.assign(tn, 0);
  layout_.arrays.assign(tn, {});
  layout_.indices.assign(tn, {});
  layout_.ranges.assign(tn, 0);
  layout_.named_index.assign(tn, 0);
  layout_.aux.assign(tn, 0);
  for (size_t t = 0; t < tn; ++t) {
    const Table& tb = tables_[t];
    layout_.keys[t] = take(8 * tb.keys.size(), 8);
    layout_.columns[t] = take(kColumnSize * tb.columns.size(), 4);
    for (const Column& c : tb.columns) {
      // Both lists get an entry for each column, with 0 where the form has no such array, so the
      // index k stays the same for columns, arrays and indices.
      layout_.arrays[t].push_back(c.form == Column::Form::Strided ? 0 : take(4 * c.offsets.size(), 4));
      layout_.indices[t].push_back(c.form == Column::Form::PerItem ? take(2 * c.imports.size(), 4) : 0);
    }
    if (!tb.ranges.empty()) layout_.ranges[t] = take(2 * tb.ranges.size(), 4);
    if (!tb.named_index.empty()) layout_.named_index[t] = take(2 * tb.named_index.size(), 4);
    if (!tb.aux.empty()) layout_.aux[t] = take(2 * tb.aux.size(), 4);
  }
  // One extra byte is reserved for the NUL that ends the path.
  for (const std::string& p : imports_) layout_.paths.push_back(take(p.size() + 1, 1));
  std::vector<uint32_t> named_at;
  for (size_t i = 0; i < named_.size(); ++i) named_at.push_back(take(named_[i].second.size(), named_align_[i]));
  // The total is rounded up to a multiple of 4, and this value is both the buffer's length and the
  // size stored in the header.
  layout_.size = align_up(at, 4);

  Bytes& b = *out;
  // Zero filling matters: the gaps from alignment, and fields not written below such as bytes 8, 9
  // and 11 of a table record, keep the value 0.
  b.assign(layout_.size, 0);
  std::memcpy(b.data(), "ZVADB\0\0\1", 8);  // not read by the link
  put32(b, 8, layout_.named);
  put32(b, 12, layout_.tables);
  put32(b, 16, layout_.imports);
  put16(b, 20, static_cast<uint16_t>(named_.size()));
  put16(b, 22, static_cast<uint16_t>(tables_.size()));
  put16(b, 24, static_cast<uint16_t>(imports_.size()));
  put32(b, 28, layout_.size);
  for (size_t i = 0; i < named_.size(); ++i) {
    put32(b, layout_.named + kNamedSize * i, named_[i].first);
    // Positions count from the start of the blob, so an entry's alignment holds in memory only if
    // the blob itself is loaded at least as strictly aligned.
    put32(b, layout_.named + kNamedSize * i + 4, named_at[i]);
    const Bytes& data = named_[i].second;
    if (!data.empty()) std::memcpy(b.data() + named_at[i], data.data(), data.size());
  }
  for (size_t i = 0; i < imports_.size(); ++i) {
    put32(b, layout_.imports + kImportSize * i, layout_.paths[i]);
    // The copied length includes the NUL, which matches the extra byte reserved for it in the
    // layout.
    std::memcpy(b.data() + layout_.paths[i], imports_[i].c_str(), imports_[i].size() + 1);
  }
  for (size_t t = 0; t < tn; ++t) {
    const Table& tb = tables_[t];
    const size_t rec = layout_.tables + kTableSize * t;
    put32(b, rec + 0, tb.type_hash);
    put32(b, rec + 4, static_cast<uint32_t>(tb.keys.size()));
    b[rec + 10] = static_cast<uint8_t>(tb.columns.size());
    put32(b, rec + 12, layout_.keys[t]);
    put32(b, rec + 16, layout_.columns[t]);
    // An optional array that the table lacks leaves 0 here. That cannot be mistaken for a
    // position, since the header occupies the start of the blob.
    put32(b, rec + 20, layout_.ranges[t]);
    put32(b, rec + 24, layout_.named_index[t]);
    put32(b, rec + 28, layout_.aux[t]);
    for (size_t i = 0; i < tb.keys.size(); ++i) put64(b, layout_.keys[t] + 8 * i, tb.keys[i]);
    for (size_t k = 0; k < tb.columns.size(); ++k) {
      const Column& c = tb.columns[k];
      const size_t col = layout_.columns[t] + kColumnSize * k;
      const uint32_t array = layout_.arrays[t][k];
      // For a strided column the array position is 0, but its offset list is empty, so nothing is
      // written over the header.
      for (size_t i = 0; i < c.offsets.size(); ++i) put32(b, array + 4 * i, c.offsets[i]);
      // The same four words are read differently by form. Word 0 is the first record's offset or
      // the position of the offset array. Word 2 is an import index for the first two forms but
      // the position of the index array for a per-item column. The flags in word 3 tell them
      // apart, so the words and the flags must change together.
      switch (c.form) {
        case Column::Form::Strided:
          put32(b, col + 0, c.first);
          put32(b, col + 4, c.stride);
          put32(b, col + 8, c.import);
          put32(b, col + 12, kStrided | kOneImport | c.extra_flags);
          break;
        case Column::Form::OneImport:
          put32(b, col + 0, array);
          put32(b, col + 8, c.import);
          put32(b, col + 12, kOneImport | c.extra_flags);
          break;
        case Column::Form::PerItem: {
          const uint32_t index = layout_.indices[t][k];
          for (size_t i = 0; i < c.imports.size(); ++i) put16(b, index + 2 * i, c.imports[i]);
          put32(b, col + 0, array);
          put32(b, col + 8, index);
          put32(b, col + 12, c.extra_flags);
          break;
        }
      }
    }
    for (size_t i = 0; i < tb.ranges.size(); ++i) put16(b, layout_.ranges[t] + 2 * i, tb.ranges[i]);
    for (size_t i = 0; i < tb.named_index.size(); ++i) put16(b, layout_.named_index[t] + 2 * i, tb.named_index[i]);
    for (size_t i = 0; i < tb.aux.size(); ++i) put16(b, layout_.aux[t] + 2 * i, tb.aux[i]);
  }
  return true;
}

// ---- Content --------------------------------------------------------------------------------------

uint32_t Content::data_file(const std::string& path, int entry) {
  // Returns the import index that stands for the file in append and in columns. The first call for
  // a path fixes its archive entry: a later call finds the file and ignores its own entry
  // argument. A description must therefore name a file's entry before a table uses that file.
  const uint32_t import = db_.add_import(path);
  for (const File& f : files_) {
    if (f.import == import) return import;
  }
  files_.push_back(File{import, archive_path(path), entry, {}});
  return import;
}

// Pads the file with zeros to the alignment, adds the bytes and returns where they start. A file
// of 10 bytes at alignment 8 is padded to 16 and gives 16. An index without a data file adds
// nothing and gives 0.
uint32_t Content::append(uint32_t file, const Bytes& bytes, uint32_t align) {
  for (File& f : files_) {
    if (f.import != file) continue;
    f.bytes.resize(align_up(static_cast<uint32_t>(f.bytes.size()), align), 0);
    const uint32_t at = static_cast<uint32_t>(f.bytes.size());
    f.bytes.insert(f.bytes.end(), bytes.begin(), bytes.end());
    return at;
  }
  return 0;
}

Column Content::column(uint32_t file, const std::vector<Bytes>& records, bool strided, uint32_t align) {
  if (strided) {
    // The stride is the size of the first record, so the caller must make sure that the records
    // are equally long. They are packed without gaps, and the alignment applies to the first one
    // alone: at stride 12 the second starts 12 bytes later whatever the alignment.
    const uint32_t size = records.empty() ? 0 : static_cast<uint32_t>(records[0].size());
    Bytes all;
    for (const Bytes& r : records) all.insert(all.end(), r.begin(), r.end());
    return Column::strided(file, append(file, all, align), size);
  }
  std::vector<uint32_t> offsets;
  for (const Bytes& r : records) offsets.push_back(append(file, r, align));
  // Appending nothing at alignment 1 adds no padding and returns the current end, which becomes
  // the closing offset. Records of 5 and 3 bytes in an empty file at alignment 8 give the offsets
  // 0, 8 and 11.
  offsets.push_back(append(file, {}, 1));
  return Column::one_import(file, offsets);
}

// Entry flags: bit 0 cut into pieces, bit 1 streamable.
bool Content::resident(const File* file) const {
  // A null file stands for a path that is not among the data files yet and counts as resident.
  // Otherwise the entry may have neither of the two flags set.
  return file == nullptr || (archive_->entry_flags(file->entry) & 0x3) == 0;
}

// Expects the path as archive_path makes it, since that is the form the files keep.
const Content::File* Content::file_at(const std::string& path) const {
  for (const File& f : files_) {
    if (f.path == path) return &f;
  }
  return nullptr;
}

Column Content::joining_column(uint32_t type_hash, size_t k, const std::string& path,
                               const std::vector<Bytes>& records, bool strided, uint32_t align) {
  // Chooses where the records of a table that will be joined to an earlier one go. When both files
  // are resident and the earlier column lies on one import, the records are put into the earlier
  // column's file. joined_column then sees a single import and need not make a per-item column. In
  // the other cases they go to the file that was asked for.
  const Table* earlier = nullptr;
  for (const Table& t : db_.tables()) {
    if (t.type_hash == type_hash) earlier = &t;
  }
  const File* own = file_at(archive_path(path));
  const Column* c = earlier != nullptr && k < earlier->columns.size() ? &earlier->columns[k] : nullptr;
  const File* into = nullptr;
  if (c != nullptr && c->form != Column::Form::PerItem && resident(own)) {
    for (const File& f : files_) {
      if (f.import == c->import && resident(&f)) into = &f;
    }
  }
  // data_file is called just in this branch, so a path whose records go to the earlier file is not
  // added as a data file or an import here.
  if (into == nullptr || into == own) return column(data_file(path), records, strided, align);
  // The earlier records can be continued without a gap when the file ends exactly where they do.
  // Alignment 1 then prevents padding: 3 records of 12 bytes end at 36, where alignment 8 would
  // start the next at 40 and the joined column could no longer be strided.
  if (strided && c->form == Column::Form::Strided && !records.empty() && records[0].size() == c->stride &&
      into->bytes.size() == column_end(*c, earlier->keys.size())) {
    return column(into->import, records, true, 1);
  }
  return column(into->import, records, strided, align);
}

uint32_t Content::add_records(uint32_t type_hash, uint32_t file, const std::vector<uint64_t>& keys,
                              const std::vector<Bytes>& records, bool strided, uint32_t align) {
  // Adds a table of one column with no attempt to join it, so two calls with one type give two
  // tables. Records must be in the order of the keys.
  Table t;
  t.type_hash = type_hash;
  t.keys = keys;
  t.columns.push_back(column(file, records, strided, align));
  return db_.add_table(t);
}

uint32_t Content::add_typed(uint32_t type_hash, uint32_t file, uint32_t second_file, const std::vector<uint64_t>& keys,
                            const std::vector<TypedRecord>& records, uint32_t align, bool strided,
                            bool second_strided) {
  // Splits the paired records into two lists, since each half becomes a column of its own.
  // Position i in both still belongs to keys[i].
  std::vector<Bytes> main;
  std::vector<Bytes> second;
  for (const TypedRecord& r : records) {
    main.push_back(r.main);
    second.push_back(r.second);
  }
  Table t;
  t.type_hash = type_hash;
  t.keys = keys;
  t.columns.push_back(column(file, main, strided, align));
  t.columns.push_back(column(second_file, second, second_strided, 8));
  return db_.add_table(t);
}

bool Content::resource(const std::string& path, const Bytes& bytes, int entry) {
  // With or without a leading slash the path ends up the same: a/b and /a/b both become /rfr/a/b.
  // The bytes go straight to the archive and get no import in the database.
  const std::string full = "/rfr/" + (path.rfind('/', 0) == 0 ? path.substr(1) : path);
  if (!archive_->add_file(full, bytes, entry, 16)) {
    error_ = archive_->error();
    return false;
  }
  return true;
}

bool Content::build_blob(Bytes* blob) {
  if (db_.build(blob)) return true;
  error_ = db_.error();
  return false;
}

// Call this once the last record is appended: it writes the offsets gathered so far and hands the
// data files to the archive as they stand.
bool Content::finish(int database_entry) {
  Bytes blob;
  return build_blob(&blob) && place(blob, database_entry);
}

bool Content::place(const Bytes& blob, int database_entry) {
  // The archive reports its own errors, so its text is copied into error_ for callers that ask
  // Content alone.
  if (!archive_->add_file("/adb/global.adb", blob, database_entry, 16)) {
    error_ = archive_->error();
    return false;
  }
  archive_->add_dir("/ad");
  for (const File& f : files_) {
    if (!archive_->add_file(f.path, f.bytes, f.entry, 16)) {
      error_ = archive_->error();
      return false;
    }
  }
  return true;
}

// ---- Description ----------------------------------------------------------------------------------

namespace {

// "FORMAT:WxH" of the typed words.
bool image_of(const std::string& whole, ddsw::Description* d) {
  // "FORMAT:WxH", and ":cube" after it for a cube map.
  const std::string cube = ":cube";
  // The suffix is cut off before the rest is parsed, so FORMAT:64x64:cube is read like
  // FORMAT:64x64 with another kind. A text that consists of the suffix alone does not count as a
  // cube.
  const bool is_cube = whole.size() > cube.size() && whole.compare(whole.size() - cube.size(), cube.size(), cube) == 0;
  const std::string value = is_cube ? whole.substr(0, whole.size() - cube.size()) : whole;
  d->kind = is_cube ? ddsw::Kind::Cube : ddsw::Kind::Flat;
  const size_t colon = value.find(':');
  // The search starts at the colon so that an x within the format's name is not taken for the one
  // between the sizes.
  const size_t x = value.find('x', colon == std::string::npos ? 0 : colon);
  if (colon == std::string::npos || x == std::string::npos) return false;
  uint64_t w = 0;
  uint64_t h = 0;
  // The first x after the colon ends the width, so the width has to be written without a 0x
  // prefix: 0x40x32 reads as width 0 and is refused.
  if (!ddsw::format_from_name(value.substr(0, colon), &d->format) ||
      !parse_number(value.substr(colon + 1, x - colon - 1), &w) || !parse_number(value.substr(x + 1), &h) ||
      w == 0 || h == 0 || w > 16384 || h > 16384) {
    return false;
  }
  d->width = static_cast<uint32_t>(w);
  d->height = static_cast<uint32_t>(h);
  return true;
}

// "NAME,NODE,BIT,KIND" of a named-part record; each number a byte.
bool part_of(const std::string& value, ModelPart* p) {
  // Splits at the commas, with the last piece added after the loop. Exactly four fields are needed
  // and the name may not be empty: arm,3,0x10,1 gives node 3, bit 16 and kind 1. *p is written
  // after the checks pass, so a failure leaves it alone.
  std::vector<std::string> f;
  size_t from = 0;
  for (size_t comma; (comma = value.find(',', from)) != std::string::npos; from = comma + 1) {
    f.push_back(value.substr(from, comma - from));
  }
  f.push_back(value.substr(from));
  uint64_t n[3] = {};
  if (f.size() != 4 || f[0].empty()) return false;
  for (int i = 0; i < 3; ++i) {
    if (!parse_number(f[i + 1], &n[i]) || n[i] > 0xFF) return false;
  }
  p->name = f[0];
  p->node = static_cast<uint8_t>(n[0]);
  p->bit = static_cast<uint8_t>(n[1]);
  p->kind = static_cast<uint8_t>(n[2]);
  return true;
}

}  // namespace

Bytes picture_record(uint16_t width, uint16_t height, const Bytes& image) {
  Bytes b;
  b.reserve(8 + image.size());
  // Width and height share the first word, width in the low half. For 256 x 144 the word is
  // 0x00900100, stored as the bytes 00 01 90 00, the same as two 16-bit values in a row. The
  // second word is the length of the image.
  const uint32_t header[2] = {uint32_t{width} | uint32_t{height} << 16, static_cast<uint32_t>(image.size())};
  for (uint32_t word : header) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(word >> (8 * i)));
  }
  b.insert(b.end(), image.begin(), image.end());
  return b;
}

bool parse_bytes(const std::vector<std::string>& words, Bytes* out, std::string* error,
                 const texn::Manifest* names, const std::string& folder) {
  // The output may already hold bytes. Alignment, marks and references count from here, the
  // record's own start, and not from the start of the buffer.
  const size_t start = out->size();
  std::map<std::string, uint32_t> marks;
  std::vector<std::pair<size_t, std::string>> refs;
  for (const std::string& w : words) {
    // A word is split at its first colon, so the value may contain more of them. Without a colon
    // the whole word is the kind and the value is empty.
    const size_t colon = w.find(':');
    const std::string kind = w.substr(0, colon);
    const std::string value = colon == std::string::npos ? "" : w.substr(colon + 1);
    uint64_t v = 0;
    // Writes the low bytes of v as it is at the time of the call. Branches that compute a value
    // store it in v first.
    auto little = [&](int bytes) {
      for (int i = 0; i < bytes; ++i) out->push_back(static_cast<uint8_t>(v >> (8 * i)));
    };
    // The value is tried as a number once for all kinds. A number out of range for its kind, such
    // as u8:300, matches no branch and ends at the error of the last one.
    const bool number = parse_number(value, &v);
    ddsw::Description image;
    ModelPart part;
    if (kind == "u8" && number && v <= 0xFF) {
      little(1);
    } else if (kind == "u16" && number && v <= 0xFFFF) {
      little(2);
    } else if (kind == "u32" && number && v <= 0xFFFFFFFFull) {
      little(4);
    } else if (kind == "u64" && number) {
      little(8);
    } else if (kind == "i16") {
      // parse_number refuses a minus sign, so signed values are read on their own here. i16:-2 is
      // stored as FE FF.
      char* end = nullptr;
      const long n = std::strtol(value.c_str(), &end, 0);
      if (value.empty() || *end != '\0' || n < -32768 || n > 32767) {
        *error = "bad bytes word " + w;
        return false;
      }
      v = static_cast<uint16_t>(static_cast<int16_t>(n));
      little(2);
    } else if (kind == "f32") {
      char* end = nullptr;
      const float f = std::strtof(value.c_str(), &end);
      if (value.empty() || *end != '\0') {
        *error = "bad bytes word " + w;
        return false;
      }
      uint32_t bits = 0;
      // Copies the bit pattern of the float: f32:1 gives 0x3F800000, stored as 00 00 80 3F.
      std::memcpy(&bits, &f, 4);
      v = bits;
      little(4);
    } else if (kind == "tex" && names != nullptr && names->key_of(value, &v)) {
      little(8);
    } else if (kind == "zero" && number && v <= (1u << 24)) {
      out->insert(out->end(), v, 0);
    } else if (kind == "align" && number && v >= 1 && v <= 4096) {
      while ((out->size() - start) % v != 0) out->push_back(0);
    } else if (kind == "mark" && !value.empty()) {
      // emplace leaves an existing mark alone and reports it, which is how a repeated name is
      // found. A mark adds no bytes itself.
      if (!marks.emplace(value, static_cast<uint32_t>(out->size() - start)).second) {
        *error = "mark " + value + " given twice";
        return false;
      }
    } else if (kind == "ref" && !value.empty()) {
      // Four zero bytes hold the place, and the position in the whole buffer is remembered.
      // Filling them in after the last word lets a reference stand before its mark.
      refs.emplace_back(out->size(), value);
      out->insert(out->end(), 4, 0);
    } else if ((kind == "dds" || kind == "dds-size" || kind == "sampler") && image_of(value, &image)) {
      Bytes dds;
      // The image is built for each of the three kinds, since the size and the sampler record are
      // both derived from the finished DDS bytes.
      if (!dds_image(image, 1, &dds, error)) return false;
      if (kind == "dds") {
        out->insert(out->end(), dds.begin(), dds.end());
      } else if (kind == "dds-size") {
        // The size counts what follows the DDS header, so the header's bytes are taken off.
        v = dds.size() - ddsw::kHeaderBytes;
        little(4);
      } else {
        const Bytes s = sampler_record(dds);
        out->insert(out->end(), s.begin(), s.end());
      }
    } else if ((kind == "viewer-picture" || kind == "level-picture" || kind == "medal-picture") && number) {
      // A picture viewer's picture record of kind N, 256 x 144, the
      // campaign's picture of level N, 256 x 128, or the results panel's
      // picture of medal N, 112 x 128 (tools/image/viewer_pictures.h):
      // u16 width, u16 height, u32 length, then a JPEG image.
      const bool level = kind == "level-picture", medal = kind == "medal-picture";
      const uint32_t kW = medal ? 112 : 256, kH = level || medal ? 128 : 144;
      // Clamping keeps a value above 32 bits from being cut down to a valid kind: 0x100000001
      // would otherwise turn into picture 1.
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu));
      const std::vector<uint8_t> pixels = medal   ? imgw::medal_picture(n, kW, kH)
                                          : level ? imgw::level_picture(n, kW, kH)
                                                  : imgw::viewer_picture(n, kW, kH);
      const std::vector<uint8_t> jpeg =
          pixels.empty() ? std::vector<uint8_t>{} : imgw::write_jpeg(kW, kH, imgw::Pixels::Bgr, pixels.data(), 85);
      // An empty result stands for failure in both steps: no pixels for an unknown number, or no
      // image from the encoder. Either way the message names the accepted numbers.
      if (jpeg.empty()) {
        *error = medal   ? "a medal picture is medal 1 to " + std::to_string(imgw::kMedalPictures)
                 : level ? "a level picture is level 0 to " + std::to_string(imgw::kLevelPictures - 1)
                         : "a viewer picture is kind 0 to " + std::to_string(imgw::kViewerPictureKinds - 1);
        return false;
      }
      const Bytes record = picture_record(kW, kH, jpeg);
      out->insert(out->end(), record.begin(), record.end());
    } else if ((kind == "ui-pattern" || kind == "ui-pattern-dxt") && number) {
      // The UI pattern (tools/dds/crn_writer.h) of side N as a crunch file,
      // or the bytes of the DXT blocks it decodes to (u32).
      Bytes crn;
      uint32_t dxt = 0;
      // The bound is tested before the call, which makes the cast to 32 bits lossless and skips
      // the generator for larger values. The generator cannot have set an error text in that case,
      // so the next line does. The crunch kinds below follow the same order.
      if (v > 256 || !crnw::ui_pattern_crn(static_cast<uint32_t>(v), &crn, &dxt, error)) {
        if (v > 256) *error = "the UI pattern's size must be a multiple of 8 in 8-256";
        return false;
      }
      if (kind == "ui-pattern") {
        out->insert(out->end(), crn.begin(), crn.end());
      } else {
        v = dxt;
        little(4);
      }
    } else if ((kind == "sky-cube" || kind == "sky-cube-dxt") && number) {
      // The procedural sky's cube map of kind N (tools/dds/crn_writer.h),
      // six faces 256 texels square, as a crunch file, or the bytes of the
      // DXT blocks it decodes to (u32).
      Bytes crn;
      uint32_t dxt = 0;
      if (v >= crnw::kSkyCubeKinds || !crnw::sky_cube_crn(static_cast<uint32_t>(v), 256, &crn, &dxt, error)) {
        if (v >= crnw::kSkyCubeKinds) *error = "a sky cube is kind 0 to " + std::to_string(crnw::kSkyCubeKinds - 1);
        return false;
      }
      if (kind == "sky-cube") {
        out->insert(out->end(), crn.begin(), crn.end());
      } else {
        v = dxt;
        little(4);
      }
    } else if ((kind == "device-outline" || kind == "device-outline-dxt") && number) {
      // The device diagram's picture of kind N (0 a pad, 1 a guitar), 128
      // texels square, as a crunch file, or the bytes of its DXT blocks.
      Bytes crn;
      uint32_t dxt = 0;
      if (v > 1 || !crnw::device_outline_crn(static_cast<uint32_t>(v), 128, &crn, &dxt, error)) {
        if (v > 1) *error = "a device outline is kind 0 or 1";
        return false;
      }
      if (kind == "device-outline") {
        out->insert(out->end(), crn.begin(), crn.end());
      } else {
        v = dxt;
        little(4);
      }
    } else if ((kind == "sky-glow" || kind == "sky-glow-dxt") && number) {
      // The sky's radial gradient of kind N (tools/dds/crn_writer.h), 64
      // texels square, as a crunch file, or the bytes of its DXT blocks.
      Bytes crn;
      uint32_t dxt = 0;
      if (v > 2 || !crnw::sky_glow_crn(static_cast<uint32_t>(v), 64, &crn, &dxt, error)) {
        if (v > 2) *error = "a sky glow is kind 0 to 2";
        return false;
      }
      if (kind == "sky-glow") {
        out->insert(out->end(), crn.begin(), crn.end());
      } else {
        v = dxt;
        little(4);
      }
    } else if ((kind == "surface" || kind == "surface-dxt") && number) {
      // The scene's surface of kind N (tools/dds/crn_writer.h), 64 texels
      // square (the billboard atlas, kind 1, 128: four signs), as a crunch
      // file, or the bytes of its DXT blocks.
      Bytes crn;
      uint32_t dxt = 0;
      // The side is chosen from the number before its range is checked. That does no harm, because
      // an unknown kind is refused before the side is used.
      const uint32_t side = v == 1 ? 128 : 64;
      if (v >= crnw::kSurfaceKinds || !crnw::surface_crn(static_cast<uint32_t>(v), side, &crn, &dxt, error)) {
        if (v >= crnw::kSurfaceKinds) *error = "a surface is kind 0 to " + std::to_string(crnw::kSurfaceKinds - 1);
        return false;
      }
      if (kind == "surface") {
        out->insert(out->end(), crn.begin(), crn.end());
      } else {
        v = dxt;
        little(4);
      }
    } else if ((kind == "grading" || kind == "grading-size" || kind == "grading-sampler" || kind == "sun-ramp" ||
                kind == "sun-ramp-size" || kind == "sun-ramp-sampler" || kind == "palette" || kind == "palette-size" ||
                kind == "palette-sampler") &&
               number) {
      // The environments' colour-grading look N (a 16 x 16 x 16 X8R8G8B8
      // volume) or the sun colour ramp (N 0: 256 x 1 A8R8G8B8), tools/dds
      // dds_writer.h: the DDS file, the bytes of its texels (u32) or its
      // sampler record.
      // The solid-coloured models' palette is palette:0.
      const bool ramp = kind.rfind("sun-ramp", 0) == 0;
      const bool colours = kind.rfind("palette", 0) == 0;
      Bytes dds;
      // The ramp and the palette exist once each, so a number other than 0 is an error. The number
      // is still written, which lets these words share one syntax with the grading looks.
      if ((ramp || colours) && v != 0) {
        *error = ramp ? "the sun ramp is sun-ramp:0" : "the model palette is palette:0";
        return false;
      }
      if (!(ramp      ? ddsw::sun_ramp(&dds, error)
            : colours ? ddsw::palette(&dds, error)
                      : ddsw::grading_look(static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)), &dds, error))) {
        return false;
      }
      // Cuts off the base name, 8 letters for sun-ramp and 7 for palette and grading, and leaves
      // an empty text, -size or -sampler. A new base name of another length needs its own count
      // here.
      const std::string suffix = kind.substr(ramp ? 8 : 7);
      if (suffix.empty()) {
        out->insert(out->end(), dds.begin(), dds.end());
      } else if (suffix == "-size") {
        v = dds.size() - ddsw::kHeaderBytes;
        little(4);
      } else {
        const Bytes s = sampler_record(dds);
        out->insert(out->end(), s.begin(), s.end());
      }
    } else if ((kind == "particle" || kind == "particle-size" || kind == "particle-sampler") && number) {
      // The particles' texture of shape N (tools/dds/particle_textures.h):
      // the DDS file, the bytes of its texels (u32) or its sampler record.
      Bytes dds;
      if (!ddsw::particle_texture(static_cast<uint32_t>(std::min<uint64_t>(v, 0xFFFFFFFFu)), &dds, error)) return false;
      if (kind == "particle") {
        out->insert(out->end(), dds.begin(), dds.end());
      } else if (kind == "particle-size") {
        v = dds.size() - ddsw::kHeaderBytes;
        little(4);
      } else {
        const Bytes s = sampler_record(dds);
        out->insert(out->end(), s.begin(), s.end());
      }
    } else if (kind == "file" && !value.empty()) {
      // A relative path is taken from the description's folder, so the result does not depend on
      // where the tool is started. An absolute path is used as it is.
      const std::string path = value[0] == '/' || folder.empty() ? value : folder + "/" + value;
      Bytes data;
      if (!wadw::read_file(path, &data)) {
        *error = "cannot read " + path;
        return false;
      }
      out->insert(out->end(), data.begin(), data.end());
    } else if (kind == "coll-grid" && number && v >= 1 && v <= 64) {
      // A collision grid mesh (type 22) of N x N unit cells, two quads a
      // cell; its addresses are counted from the record's first byte.
      const Bytes mesh =
          collision_grid_mesh(collision_height_grid(static_cast<uint16_t>(v), 1.0f, 2, 0.5f, 0x5EED),
                              static_cast<uint32_t>(out->size() - start));
      out->insert(out->end(), mesh.begin(), mesh.end());
    } else if (kind == "part" && part_of(value, &part)) {
      const Bytes r = model_part_record(part);
      out->insert(out->end(), r.begin(), r.end());
    } else if (kind == "text" && colon != std::string::npos) {
      // The characters are added without a closing NUL; a description that needs one adds it with
      // a word such as u8:0.
      out->insert(out->end(), value.begin(), value.end());
    } else if (kind == "hex" && value.size() % 2 == 0) {
      // Two digits make one byte, in the order written: hex:0aff gives 0A FF. The 0x prefix makes
      // parse_number read the pair as hexadecimal, and a pair such as zz fails there.
      for (size_t i = 0; i < value.size(); i += 2) {
        uint64_t byte = 0;
        if (!parse_number("0x" + value.substr(i, 2), &byte)) {
          *error = "bad hex " + w;
          return false;
        }
        out->push_back(static_cast<uint8_t>(byte));
      }
    } else {
      *error = "bad bytes word " + w;
      return false;
    }
  }
  // Self-relative references: the mark's position from the record's start.
  for (const auto& [at, name] : refs) {
    // For ref:a u32:7 mark:a u8:1 the reference fills bytes 0 to 3 and the number bytes 4 to 7, so
    // the mark is at 8 and the reference becomes 8.
    const auto m = marks.find(name);
    if (m == marks.end()) {
      *error = "ref:" + name + " without its mark";
      return false;
    }
    put32(*out, at, m->second);
  }
  return true;
}

bool add_description(wadw::ArchiveWriter* archive, Content* content, const std::string& text,
                     const texn::Manifest* names, const std::string& folder) {
  // Reads one description into the shared archive and content. Tables are gathered in a Pending
  // and stored by flush, while named entries, resources and data files take effect at their own
  // line. A failure prints the line and returns false, but what was added before it stays, so the
  // caller should then give up the whole output.
  std::istringstream lines(text);
  std::string line;
  int line_no = 0;
  auto bad = [&](const std::string& why) {
    std::fprintf(stderr, "zv-adb: description line %d: %s\n", line_no, why.c_str());
    return false;
  };
  // The table being read. keys, records, files, aux, named, seconds and has_second grow together,
  // one entry per item, and flush relies on their equal length. The any_ flags tell whether an
  // optional array is stored at all.
  struct Pending {
    bool open = false;
    uint32_t hash = 0;
    std::string form = "array";
    std::string data;
    std::vector<uint64_t> keys;
    std::vector<Bytes> records;
    std::vector<std::string> files;
    std::vector<uint16_t> aux;
    bool any_aux = false;
    std::vector<uint16_t> named;
    bool any_named = false;
    std::vector<uint16_t> ranges;
    uint32_t align = 8;
    std::string second;  // the column-1 data file, empty: one column
    std::string second_form = "array";
    std::vector<Bytes> seconds;
    std::vector<bool> has_second;
  } table;
  // An empty name is fine and gives -1, meaning that no entry was asked for. A name the archive
  // does not know fails.
  auto entry_of = [&](const std::string& name, int* entry) {
    *entry = -1;
    if (name.empty()) return true;
    *entry = archive->entry_index(name);
    return *entry >= 0;
  };
  // Content::column takes the stride from the first record without looking at the others, so a
  // strided form has to be checked before it gets there. An empty list passes.
  auto same_sizes = [](const std::string& form, const std::vector<Bytes>& records) {
    if (form != "strided") return true;
    for (const Bytes& r : records) {
      if (r.size() != records[0].size()) return false;
    }
    return true;
  };
  // Turns the gathered items into a table and hands it to the database. Without an open table it
  // does nothing. An error found here is reported with the last line read, which is the line that
  // ended the table.
  auto flush = [&]() {
    if (!table.open) return true;
    table.open = false;
    Table t;
    t.type_hash = table.hash;
    t.keys = table.keys;
    t.ranges = table.ranges;
    if (table.any_aux) t.aux = table.aux;
    if (table.any_named) t.named_index = table.named;
    if (table.form == "per-item") {
      std::vector<uint32_t> offsets;
      std::vector<uint16_t> imports;
      for (size_t i = 0; i < table.keys.size(); ++i) {
        // An item's own data= wins over the table's, which serves as the default. This is how the
        // records of one per-item table come to lie in different files.
        const std::string& path = table.files[i].empty() ? table.data : table.files[i];
        if (path.empty()) return bad("an item of a per-item table without data=");
        const uint32_t file = content->data_file(path);
        offsets.push_back(content->append(file, table.records[i], table.align));
        imports.push_back(static_cast<uint16_t>(file));
      }
      t.columns.push_back(Column::per_item(offsets, imports));
    } else {
      if (table.data.empty()) return bad("a table without data=");
      if (!same_sizes(table.form, table.records)) return bad("records of a strided table differ in size");
      t.columns.push_back(content->joining_column(table.hash, 0, table.data, table.records,
                                                  table.form == "strided", table.align));
    }
    if (!table.second.empty()) {
      // The second column needs a record for each key, since build and the joins count its items
      // by the keys.
      for (bool has : table.has_second) {
        if (!has) return bad("an item of a table with second= has no second record");
      }
      if (!same_sizes(table.second_form, table.seconds)) return bad("second records of a strided column differ in size");
      t.columns.push_back(content->joining_column(table.hash, 1, table.second, table.seconds,
                                                  table.second_form == "strided", 8));
    }
    // The table is joined after both columns are placed, because joining_column uses the earlier
    // table's key count to find where its column ends.
    content->database().add_or_merge_table(t);
    return true;
  };

  std::string kind;
  std::vector<std::string> words;
  while (wadw::description_next_line(lines, &line_no, &line, &kind, &words)) {
    std::vector<std::string> args;
    std::map<std::string, std::string> options;
    for (const std::string& a : words) {
      // A word with an equals sign is an option unless it also has a colon. So align=16 is an
      // option, while text:a=b stays a record word.
      const size_t eq = a.find('=');
      if (eq != std::string::npos && a.find(':') == std::string::npos) {
        options[a.substr(0, eq)] = a.substr(eq + 1);
      } else {
        args.push_back(a);
      }
    }
    std::string error;
    uint64_t number = 0;
    if (kind == "entry") {
      // The archive writer's own syntax.
      if (!wadw::add_description(archive, line, ".")) return bad("bad entry");
    } else if (kind == "data") {
      int entry = -1;
      if (args.size() != 1) return bad("data needs one path");
      if (!entry_of(options["entry"], &entry)) return bad("unknown entry " + options["entry"]);
      content->data_file(args[0], entry);
    } else if (kind == "table") {
      // A new table line closes the one before it, which must be stored before the state is
      // replaced.
      if (!flush()) return false;
      if (args.size() != 1 || !parse_number(args[0], &number) || number > 0xFFFFFFFFull) {
        return bad("table needs a type-name hash");
      }
      table = Pending{};
      table.open = true;
      table.hash = static_cast<uint32_t>(number);
      // Tested with count first, because reading a missing option gives an empty text, which would
      // overwrite the default form.
      if (options.count("form")) table.form = options["form"];
      if (table.form != "array" && table.form != "strided" && table.form != "per-item") {
        return bad("unknown form " + table.form);
      }
      table.data = options["data"];
      table.second = options["second"];
      if (options.count("second-form")) table.second_form = options["second-form"];
      if (table.second_form != "array" && table.second_form != "strided") {
        return bad("unknown second-form " + table.second_form);
      }
      if (options.count("align")) {
        uint64_t a = 0;
        // A power of two shares no bit with the number below it: 16 & 15 is 0, while 12 & 11 is 8
        // and is refused.
        if (!parse_number(options["align"], &a) || a == 0 || a > 4096 || (a & (a - 1)) != 0) return bad("bad align");
        table.align = static_cast<uint32_t>(a);
      }
    } else if (kind == "item") {
      if (!table.open) return bad("item outside a table");
      const bool by_name = args.size() > 0 && args[0].rfind("tex:", 0) == 0;
      if (args.empty() || !(by_name ? names != nullptr && names->key_of(args[0].substr(4), &number)
                                    : parse_number(args[0], &number))) {
        return bad("item needs a key (a number, or tex:NAME of the texture names)");
      }
      Bytes record;
      // The record is parsed before the lists grow, so a bad word does not leave them with
      // different lengths.
      if (!parse_bytes(std::vector<std::string>(args.begin() + 1, args.end()), &record, &error, names, folder)) {
        return bad(error);
      }
      table.keys.push_back(number);
      table.records.push_back(record);
      // An empty placeholder keeps the lists in step until a second line fills it in; has_second
      // tells a missing record from one that was given empty.
      table.seconds.emplace_back();
      table.has_second.push_back(false);
      table.files.push_back(options["data"]);
      uint64_t aux = 0;
      if (options.count("aux")) {
        if (!parse_number(options["aux"], &aux) || aux > 0xFFFF) return bad("bad aux");
        // One item with aux= is enough for the array to be written for the whole table. Items
        // without it then hold 0. named= below works the same way.
        table.any_aux = true;
      }
      table.aux.push_back(static_cast<uint16_t>(aux));
      uint64_t named = 0;
      if (options.count("named")) {
        // "last": the named entry added last (by this or an earlier
        // description), for a description that cannot know how many the
        // ones before it add.
        if (options["named"] == "last") {
          // last is turned into an index at this line, so a named entry added further down does
          // not change it. With three entries so far it means index 2.
          if (content->database().named_count() == 0) return bad("named=last before any named entry");
          named = content->database().named_count() - 1;
        } else if (!parse_number(options["named"], &named) || named > 0xFFFF) {
          return bad("bad named");
        }
        table.any_named = true;
      }
      table.named.push_back(static_cast<uint16_t>(named));
    } else if (kind == "second") {
      // The record belongs to the item just before it, so the order of the lines pairs the two
      // columns.
      if (!table.open || table.keys.empty()) return bad("second before any item");
      if (table.second.empty()) return bad("second in a table without second=");
      if (table.has_second.back()) return bad("a second record given twice");
      Bytes record;
      if (!parse_bytes(args, &record, &error, names, folder)) return bad(error);
      table.seconds.back() = record;
      table.has_second.back() = true;
    } else if (kind == "ranges") {
      if (!table.open) return bad("ranges outside a table");
      // Several ranges lines add up, in the order given.
      for (const std::string& a : args) {
        if (!parse_number(a, &number) || number > 0xFFFF) return bad("bad range " + a);
        table.ranges.push_back(static_cast<uint16_t>(number));
      }
    } else if (kind == "named") {
      if (args.empty() || !parse_number(args[0], &number) || number > 0xFFFFFFFFull) return bad("named needs a hash");
      Bytes data;
      if (!parse_bytes(std::vector<std::string>(args.begin() + 1, args.end()), &data, &error, names, folder)) {
        return bad(error);
      }
      uint64_t align = 4;
      if (options.count("align") && (!parse_number(options["align"], &align) || align < 4 || align > 4096 ||
                                     (align & (align - 1)) != 0)) {
        return bad("bad align");
      }
      // The entry is added at once, even inside an open table, so its index follows the order of
      // the named lines across the descriptions.
      content->database().add_named(static_cast<uint32_t>(number), data, static_cast<uint32_t>(align));
    } else if (kind == "resource") {
      if (args.empty()) return bad("resource needs a path");
      int entry = -1;
      if (!entry_of(options["entry"], &entry)) return bad("unknown entry " + options["entry"]);
      Bytes data;
      if (!parse_bytes(std::vector<std::string>(args.begin() + 1, args.end()), &data, &error, names, folder)) {
        return bad(error);
      }
      if (!content->resource(args[0], data, entry)) return bad(content->error());
    } else {
      return bad("unknown item " + kind);
    }
  }
  // The last table has no table line after it to close it, so it is stored here.
  return flush();
}

// Returns 0 on success, 1 when reading, parsing, building or writing fails, and 2 for a wrong
// command line.
int tool_main(int argc, char** argv) {
  // Several descriptions go into one database, in the order given; each
  // reads its files from its own folder.
  std::vector<std::string> descs;
  std::string out;
  std::string texnames;
  bool usage = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // An option given last without its value fails this test and ends in the usage text.
    if (a == "--desc" && i + 1 < argc) {
      descs.push_back(argv[++i]);
    } else if (a == "-o" && i + 1 < argc) {
      out = argv[++i];
    } else if (a == "--texnames" && i + 1 < argc) {
      texnames = argv[++i];
    } else {
      usage = true;
      break;
    }
  }
  if (usage || descs.empty() || out.empty()) {
    std::fprintf(stderr, "usage: zv-adb --desc FILE [--desc FILE...] [--texnames MANIFEST] -o OUT\n");
    return 2;
  }
  texn::Manifest names;
  if (!texnames.empty()) {
    std::string why;
    if (!texn::read(texnames, &names, &why)) {
      std::fprintf(stderr, "zv-adb: %s: %s\n", texnames.c_str(), why.c_str());
      return 1;
    }
  }
  wadw::ArchiveWriter archive;
  // Content keeps a pointer to the archive, so the archive is declared first and outlives it.
  Content content(&archive);
  for (const std::string& desc : descs) {
    Bytes text;
    if (!wadw::read_file(desc, &text)) {
      std::fprintf(stderr, "zv-adb: cannot read %s\n", desc.c_str());
      return 1;
    }
    const size_t slash = desc.rfind('/');
    // The folder of sets/a.txt is sets and that of a.txt is empty. For /a.txt the slash itself is
    // kept, because an empty folder would mean the current one.
    const std::string folder = slash == std::string::npos ? std::string() : desc.substr(0, slash == 0 ? 1 : slash);
    // Without a manifest the pointer is null, and tex: words and keys are then refused instead of
    // being looked up in an empty list.
    if (!add_description(&archive, &content, std::string(text.begin(), text.end()),
                         texnames.empty() ? nullptr : &names, folder)) {
      std::fprintf(stderr, "zv-adb: in %s\n", desc.c_str());
      return 1;
    }
  }
  // Comes after the loop because a later description may still join its tables to earlier ones and
  // append to their data files. The archive is built after this step, as it adds the database and
  // the data files.
  if (!content.finish()) {
    std::fprintf(stderr, "zv-adb: %s\n", content.error().c_str());
    return 1;
  }
  Bytes bytes;
  if (!archive.build(&bytes)) {
    std::fprintf(stderr, "zv-adb: %s\n", archive.error().c_str());
    return 1;
  }
  std::string error;
  // Writing comes last, so a failure in an earlier step leaves an existing output file as it was.
  if (!wadw::write_file(out, bytes, &error)) {
    std::fprintf(stderr, "zv-adb: %s\n", error.c_str());
    return 1;
  }
  return 0;
}

}  // namespace adbw
