#pragma once
// The crunch format itself: header checks, the Huffman models and the four
// palettes, and the chunk unpackers that turn a level's entropy-coded chunk
// stream back into DXT blocks. Everything here works on plain memory and
// knows nothing of jobs or threads; the decoder thread and the synchronous
// whole-file decode both drive it.
//
// The unpackers decode one chunk row (two block rows) at a time and keep
// everything that crosses rows in a CrnCursor, so decoding can stop between
// rows and resume once more input has arrived. A row that runs out of input
// leaves the cursor as it was: it is decoded again from its start.
#include <bit>
#include <cstring>

#include "engine/core/types.h"

// Limits of what the decoder accepts.
constexpr u32 kCrnMaxSide = 4096;
constexpr u32 kCrnMaxLevels = 16;
constexpr u32 kCrnHeaderMin = 74;       // the fixed fields and one level offset
constexpr u32 kCrnTablesWindow = 65536;  // header, palettes and tables lie below this offset
constexpr u32 kCrnScratchSize = 128 * 1024;
constexpr u32 kCrnMaxSymbols = 8192;
constexpr u32 kCrnFourCcNone = 5;

// Texture description (8 bytes).
struct CrnTextureDesc {
  u8 kind;          // unpacker: 0 DXT1, 1 DXT5, 2 DXT5A, 3 DXN; bit 0 set: 16-byte blocks
  u8 faces;
  u8 levels;
  u8 fourcc_index;  // kCrnFourCcNone when the format has no FourCC
  u16 width;
  u16 height;
};
static_assert(sizeof(CrnTextureDesc) == 8);

enum class CrnCheck : u8 {
  Ok,
  Signature,   // not "Hx", or shorter than the fixed header
  Size,        // sides, faces or level count out of bounds
  Format,      // a format without a FourCC
  HeaderSize,  // header size field does not hold the level offsets or runs into the data
  FileSize,    // the file-size field below the header, or beyond what the caller has
  Levels,      // level offsets not ascending inside the file
  Tables,      // a palette or the tables outside [header, level 0), or level 0 past the tables window
  Palettes,    // a palette the format needs is empty
};
const char* crn_check_text(CrnCheck check);

// Big-endian fields.
inline u32 crn_be16(const u8* p) { return (u32{p[0]} << 8) | p[1]; }
inline u32 crn_be24(const u8* p) { return (u32{p[0]} << 16) | (u32{p[1]} << 8) | p[2]; }
inline u32 crn_be32(const u8* p) { return (u32{p[0]} << 24) | (u32{p[1]} << 16) | (u32{p[2]} << 8) | p[3]; }
inline u64 crn_be64(const u8* p) {
  u64 v;
  std::memcpy(&v, p, 8);
  if constexpr (std::endian::native == std::endian::little) v = __builtin_bswap64(v);
  return v;
}

// FourCC index of a crunch format byte.
u8 crn_fourcc_index(u8 format);
// What the first kCrnHeaderMin bytes allow to be checked: signature, sides,
// faces, levels and format.
CrnCheck crn_check_fixed(const u8* header);
// The whole header once every byte before level 0 is at hand (size bytes
// from the file's start, at least the level-0 offset): level offsets,
// palettes and tables. file_size is the size the file claims.
CrnCheck crn_check_layout(const u8* data, u32 size);

// Bytes of DXT output of a description.
u64 crn_chain_bytes(const CrnTextureDesc& desc);
u32 crn_block_bytes(const CrnTextureDesc& desc);

// ---- Bit reader ---------------------------------------------------------------------------

// Reads bits most significant first from bytes at file offsets, through a
// mask (a ring, or 0xFFFFFFFF for linear memory). Every load is checked
// against end: where eight bytes from `next` lie before end (and, in a
// ring, before its wrap) they are loaded at once; elsewhere byte by byte,
// bytes at or past end reading as 0. Bits consumed past end make the read
// over(); the callers check that before they use what they decoded.
//
// The slow paths take and give back the reader by value, so that a reader
// whose address is never taken stays in registers.
struct CrnBits {
  const u8* data;
  u32 mask;
  u64 next;   // file offset of the next byte to load
  u64 end;    // first offset not to be read
  u64 buf;    // most significant bit first; past `count`, zeros or the bytes from `next` on
  u32 count;  // bits in buf

  u64 position() const { return next * 8 - count; }  // bits consumed
  bool over() const { return position() > end * 8; }  // bits consumed that were never there
  bool loaded_past_end() const { return next > end; }
  // At least 56 bits in buf.
  void refill();
  void skip(u32 n) {
    buf <<= n;
    count -= n;
  }
  u32 bits(u32 n) {  // n at most 32
    if (n == 0) return 0;
    if (count < n) refill();
    const u32 v = static_cast<u32>(buf >> (64 - n));
    skip(n);
    return v;
  }
};

// A reader's refill byte by byte (near end, or across a ring's wrap).
CrnBits crn_bits_refilled(CrnBits bits);

inline void CrnBits::refill() {
  if (next + 8 <= end && (next & mask) + 8 <= u64{mask} + 1) {
    buf |= crn_be64(data + (next & mask)) >> count;
    const u32 bytes = (63 - count) >> 3;
    next += bytes;
    count += bytes * 8;
  } else {
    *this = crn_bits_refilled(*this);
  }
}

// A reader at a bit position of bytes [.., limit).
inline CrnBits crn_bits_at(const u8* bytes, u32 byte_mask, u64 bit_position, u64 limit) {
  CrnBits b{bytes, byte_mask, bit_position / 8, limit, 0, 0};
  b.refill();
  b.skip(static_cast<u32>(bit_position % 8));
  return b;
}

// ---- Huffman models --------------------------------------------------------------------------

// Longest code that one table look-up resolves; each model's table covers
// its longest code up to this.
constexpr u32 kCrnLookupBits = 10;
// What decoding returns for a code no symbol has: above every symbol, and
// large enough that a palette step by it always lands outside the palette.
constexpr u32 kCrnNoSymbol = 0x7FFFFFFFu;

// A canonical prefix code over `symbols` symbols.
struct CrnModel {
  u32 symbols;
  u32 lookup_shift;   // 64 - look-up bits: the look-up index is buf >> lookup_shift
  const u32* lookup;  // (symbol << 8) | length, 0 for a longer or unused code
  u16* sorted;        // symbols by (code length, symbol)
  u32 first[17];      // first canonical code of each length
  u32 base[17];       // index into sorted of the first code of each length
  u16 count[17];      // codes of each length
};

// Bump allocation inside a fixed scratch block; take_top lends bytes from
// its far end until the caller puts `size` back.
struct CrnArena {
  u8* base;
  u32 size;
  u32 used;
  void* take(u64 bytes, u32 align);
  void* take_top(u64 bytes, u32 align);
};

// Codes longer than the look-up table, from the reader's next 16 bits:
// (symbol << 8) | length, or 0 for a code no symbol has.
u32 crn_decode_long(u64 buf, const CrnModel& model);

// Decodes a symbol; kCrnNoSymbol for a code no symbol has.
inline u32 crn_decode(CrnBits& b, const CrnModel& m) {
  if (b.count < 16) b.refill();
  u32 t = m.lookup[b.buf >> m.lookup_shift];
  if (t == 0) [[unlikely]] {
    t = crn_decode_long(b.buf, m);
    if (t == 0) return kCrnNoSymbol;
  }
  // The length in the low bits goes straight into the shift.
  b.skip(t & 0xFF);
  return t >> 8;
}

// ---- Tables and unpacking ----------------------------------------------------------------------

struct CrnTables {
  CrnModel chunk;        // chunk encodings, three per symbol
  CrnModel endpoint[2];  // palette-index deltas: colour, alpha
  CrnModel selector[2];
  u32* color_endpoints;  // two RGB565 colours per entry
  u32* color_selectors;  // sixteen 2-bit DXT1 selectors
  u16* alpha_endpoints;  // two 8-bit alphas
  u8* alpha_selectors;   // six bytes per entry (sixteen 3-bit selectors), two spare bytes at the end for 8-byte loads
  u32 counts[4];         // colour endpoints, colour selectors, alpha endpoints, alpha selectors
  u32 level_offset[kCrnMaxLevels + 1];  // the last one is the file size
};

// Reads the palettes and the models from a file whose bytes before level 0
// lie in data (at least the level-0 offset of them), placing them in the
// scratch arena. The header must have passed both checks.
bool crn_tables_decode(CrnTables* tables, const u8* data, u32 size, CrnArena* scratch);

// Where a level's decoding stands between chunk rows.
struct CrnCursor {
  u64 bit_position;   // in the file
  u32 chunk_bits;     // chunk encodings still to use, marked by a leading 1
  u32 prev[6];        // colour endpoint, colour selector, alpha endpoint and selector, second alpha pair
  u32 level;
  u32 face;
  u32 chunk_row;
};

enum class CrnRow : u8 { Done, NeedInput, Bad };

// Geometry of one level.
struct CrnLevelShape {
  u32 blocks_x, blocks_y, chunks_x, chunks_y;
  u64 face_offset;  // of this level inside one face's chain
};
CrnLevelShape crn_level_shape(const CrnTextureDesc& desc, u32 level);

// Starts a level: its first face and row, the indices reset, the bit
// reader at the level's data.
void crn_cursor_level(CrnCursor* cursor, const CrnTables& tables, u32 level);

// Decodes one chunk row of the cursor's level and face into output (the
// whole chain, output_size bytes), reading bytes [.., available) through
// mask from data. NeedInput: the row would read past available while the
// level's data goes on (the cursor is unchanged). Bad: malformed data, or
// the level's data ended. Done: the cursor has moved to the next row
// (faces and levels advance; level == desc.levels at the end).
CrnRow crn_decode_row(CrnCursor* cursor, const CrnTables& tables, const CrnTextureDesc& desc, const u8* data,
                      u32 mask, u64 available, u8* output, u64 output_size);
// The same for up to max_rows rows of the cursor's level and face, with
// the level's set-up done once: it stops after the face's last row, or at
// a row that needs input or is malformed (the rows before it stay decoded
// and the cursor stands at that row).
CrnRow crn_decode_rows(CrnCursor* cursor, const CrnTables& tables, const CrnTextureDesc& desc, const u8* data,
                       u32 mask, u64 available, u8* output, u64 output_size, u32 max_rows);

// Reads a header into a description (the header must pass
// crn_check_fixed); returns the level-0 offset.
u32 crn_desc_from_header(const u8* header, CrnTextureDesc* desc);

// Decodes a whole file synchronously into its DXT chain, using the given
// scratch (kCrnScratchSize bytes). False for a file that fails any check,
// or an output that is too small.
bool crn_decode_file(const u8* data, u32 size, u8* output, u64 output_size, u8* scratch);
