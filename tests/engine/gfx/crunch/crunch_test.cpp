// The crunch format on the public tool's files: every good file decodes to
// the tool's own blocks, whole and row by row as its bytes arrive (also
// through a small ring that wraps); the bit reader's 8-byte loads and its
// byte-by-byte loads near the end and across a ring's wrap read the same
// bits; the tables refuse a scratch too small; headers, DDS headers and
// chain sizes; malformed files are refused, never read or written past
// their bounds; the decoder serves the oldest job first.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "engine/gfx/crunch/crunch.h"
#include "tests/engine/gfx/crunch/crunch_fixture.h"

namespace {

using crntest::Bytes;

Bytes scratch() { return Bytes(kCrnScratchSize); }

u32 word_at(const u8* p, u32 at) {
  u32 v;
  std::memcpy(&v, p + at, 4);
  return v;
}

void put_be(Bytes& b, u32 at, u32 bytes, u32 v) {
  for (u32 i = 0; i < bytes; ++i) b[at + i] = static_cast<u8>(v >> (8 * (bytes - 1 - i)));
}

// Bits read through the reader are the stream's bits however they were
// loaded: eight bytes at once in the middle, byte by byte in the last
// eight bytes before end and across a ring's wrap. Past end the stream
// reads as zeros, and the read is over once it has consumed any of them.
// The memory the reader sees ends where its bytes end.
TEST(CrunchBits, EightByteAndByteLoadsReadTheSameBits) {
  struct Case {
    const char* what;
    u32 ring;  // 0: linear memory
    u64 from_bit;
    u64 end;
  } cases[] = {
      {"linear, from the start", 0, 0, 200},
      {"linear, odd bit, ends inside the file", 0, 8 * 17 + 5, 150},
      {"linear, fewer than eight bytes", 0, 8 * 10 + 1, 15},
      {"ring of 64, wrapping at 128", 64, 8 * 100 + 3, 160},
      {"ring of 16, wrapping every 16 bytes", 16, 8 * 33 + 7, 48},
  };
  std::mt19937 rng(5);
  Bytes file(256);
  for (u8& byte : file) byte = static_cast<u8>(rng());
  auto stream_bit = [&](u64 at, u64 end) -> u32 { return at / 8 < end ? (file[at / 8] >> (7 - at % 8)) & 1 : 0; };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes memory;
    u32 mask = 0xFFFFFFFFu;
    if (k.ring == 0) {
      memory.assign(file.begin(), file.begin() + static_cast<long>(k.end));
    } else {
      memory.assign(k.ring, 0);
      mask = k.ring - 1;
      for (u64 i = k.from_bit / 8; i < k.end; ++i) memory[i & mask] = file[i];
    }
    CrnBits b = crn_bits_at(memory.data(), mask, k.from_bit, k.end);
    u64 at = k.from_bit;
    while (at < k.end * 8 + 64) {
      const u32 n = 1 + rng() % 32;
      u32 expect = 0;
      for (u32 i = 0; i < n; ++i) expect = (expect << 1) | stream_bit(at + i, k.end);
      ASSERT_EQ(b.bits(n), expect) << "at bit " << at;
      at += n;
      ASSERT_EQ(b.position(), at);
      ASSERT_EQ(b.over(), at > k.end * 8) << "at bit " << at;
    }
  }
}

TEST(CrunchFormat, EveryGoodFileDecodesToTheToolsBlocks) {
  Bytes work = scratch();
  for (const char* name : crntest::kGood) {
    SCOPED_TRACE(name);
    const crntest::Case c = crntest::load(name);
    ASSERT_FALSE(c.blocks.empty());
    CrnTextureDesc d{};
    ASSERT_NE(crn_header_read(c.crn.data(), &d), 0u);
    EXPECT_EQ(crn_dxt_chain_size(d), c.blocks.size());
    Bytes out(c.blocks.size(), 0xCD);
    ASSERT_TRUE(crn_decode_file(c.crn.data(), static_cast<u32>(c.crn.size()), out.data(), out.size(), work.data()));
    EXPECT_EQ(out, c.blocks);
  }
}

// Bytes arrive in random steps; a row that needs bytes not yet there is
// tried again, from the same state, once more have come.
TEST(CrunchFormat, RowsDecodeAsBytesArriveAndMatchTheWholeDecode) {
  Bytes work = scratch();
  std::mt19937 rng(13);
  for (const char* name : crntest::kGood) {
    SCOPED_TRACE(name);
    const crntest::Case c = crntest::load(name);
    CrnTextureDesc d{};
    const u32 level0 = crn_header_read(c.crn.data(), &d);
    CrnArena arena{work.data(), kCrnScratchSize, 0};
    CrnTables t;
    ASSERT_TRUE(crn_tables_decode(&t, c.crn.data(), level0, &arena));
    CrnCursor cursor;
    crn_cursor_level(&cursor, t, 0);
    Bytes out(c.blocks.size(), 0xCD);
    u64 available = level0;
    u32 waits = 0;
    while (cursor.level < d.levels) {
      const CrnRow r = crn_decode_row(&cursor, t, d, c.crn.data(), 0xFFFFFFFFu, available, out.data(), out.size());
      ASSERT_NE(r, CrnRow::Bad) << "at " << available << " of " << c.crn.size();
      if (r == CrnRow::NeedInput) {
        ++waits;
        ASSERT_LT(available, c.crn.size());
        available += 1 + rng() % 97;
        if (available > c.crn.size()) available = c.crn.size();
      }
    }
    EXPECT_EQ(out, c.blocks);
    if (c.crn.size() > 4096) {
      EXPECT_GT(waits, 0u);
    }
  }
}

// Each file's level data passes through a 4 KB ring that holds only the
// bytes from the decode position on, wrapping several times per level, as
// the worker's ring does with bigger files. Runs of 1 to 4 rows are asked
// for. Whenever a row waits for input, every output byte is either still
// untouched or already the tool's: zeros read past what has arrived never
// reach the output.
TEST(CrunchFormat, RowsDecodeThroughAWrappingRingAsBytesArrive) {
  constexpr u32 kRing = 4096;
  Bytes work = scratch();
  std::mt19937 rng(29);
  for (const char* name : crntest::kGood) {
    SCOPED_TRACE(name);
    const crntest::Case c = crntest::load(name);
    CrnTextureDesc d{};
    const u32 level0 = crn_header_read(c.crn.data(), &d);
    CrnArena arena{work.data(), kCrnScratchSize, 0};
    CrnTables t;
    ASSERT_TRUE(crn_tables_decode(&t, c.crn.data(), level0, &arena));
    CrnCursor cursor;
    crn_cursor_level(&cursor, t, 0);
    Bytes ring(kRing, 0xEE);
    Bytes out(c.blocks.size(), 0xCD);
    const u64 size = c.crn.size();
    u64 copied = level0;
    auto arrive = [&](u64 until) {
      const u64 window = cursor.bit_position / 8 + kRing;
      if (until > window) until = window;
      if (until > size) until = size;
      for (; copied < until; ++copied) ring[copied & (kRing - 1)] = c.crn[copied];
    };
    arrive(copied + 1 + rng() % 300);
    u32 waits = 0;
    while (cursor.level < d.levels) {
      const u32 rows = 1 + rng() % 4;
      const CrnRow r = crn_decode_rows(&cursor, t, d, ring.data(), kRing - 1, copied, out.data(), out.size(), rows);
      ASSERT_NE(r, CrnRow::Bad) << "at " << copied << " of " << size;
      if (r == CrnRow::NeedInput) {
        ++waits;
        for (size_t i = 0; i < out.size(); ++i) {
          ASSERT_TRUE(out[i] == 0xCD || out[i] == c.blocks[i]) << "byte " << i << " at " << copied;
        }
        const u64 before = copied;
        arrive(copied + 1 + rng() % 300);
        ASSERT_GT(copied, before) << "a row does not fit the ring";
      }
    }
    EXPECT_EQ(out, c.blocks);
    if (size - level0 > 2 * kRing) {
      EXPECT_GT(waits, 0u);
    }
  }
}

// The tables of a file with all four palettes, in scratch blocks of
// growing size that end exactly where the arena ends: too small ones are
// refused, never overrun; from the first that suffices on, every one
// does; the bytes lent from the top while models are built are given back.
TEST(CrunchFormat, TablesRefuseAScratchTooSmallAndGiveBackWhatTheyLend) {
  const crntest::Case c = crntest::load("noise256_dxt5_mips");
  CrnTextureDesc d{};
  const u32 level0 = crn_header_read(c.crn.data(), &d);
  u32 smallest = 0;
  for (u32 size = 1024; size <= kCrnScratchSize; size += 1024) {
    SCOPED_TRACE(size);
    Bytes work(size);
    CrnArena arena{work.data(), size, 0};
    CrnTables t;
    const bool ok = crn_tables_decode(&t, c.crn.data(), level0, &arena);
    if (smallest != 0) {
      ASSERT_TRUE(ok);
    }
    if (!ok) continue;
    EXPECT_EQ(arena.size, size);
    EXPECT_LE(arena.used, size);
    if (smallest != 0) continue;
    smallest = size;
    // The tables made at the edge decode the file.
    CrnCursor cursor;
    crn_cursor_level(&cursor, t, 0);
    Bytes out(c.blocks.size(), 0xCD);
    while (cursor.level < d.levels) {
      ASSERT_EQ(crn_decode_rows(&cursor, t, d, c.crn.data(), 0xFFFFFFFFu, c.crn.size(), out.data(), out.size(),
                                0xFFFFFFFFu),
                CrnRow::Done);
    }
    EXPECT_EQ(out, c.blocks);
  }
  EXPECT_GT(smallest, 1024u);
}

TEST(CrunchFormat, RowsAreWrittenBeforeTheSecondHalfArrives) {
  Bytes work = scratch();
  const crntest::Case c = crntest::load("noise256_dxt1");
  CrnTextureDesc d{};
  const u32 level0 = crn_header_read(c.crn.data(), &d);
  CrnArena arena{work.data(), kCrnScratchSize, 0};
  CrnTables t;
  ASSERT_TRUE(crn_tables_decode(&t, c.crn.data(), level0, &arena));
  CrnCursor cursor;
  crn_cursor_level(&cursor, t, 0);
  Bytes out(c.blocks.size(), 0xCD);
  const u64 half = level0 + (c.crn.size() - level0) / 2;
  u32 rows = 0;
  while (crn_decode_row(&cursor, t, d, c.crn.data(), 0xFFFFFFFFu, half, out.data(), out.size()) == CrnRow::Done) ++rows;
  // 64 block rows in 32 chunk rows: about half are decoded, and they are
  // the tool's rows; the rest is untouched.
  EXPECT_GT(rows, 8u);
  EXPECT_LT(rows, 32u);
  const size_t written = size_t{rows} * 2 * 64 * 8;
  EXPECT_TRUE(std::equal(out.begin(), out.begin() + written, c.blocks.begin()));
  EXPECT_EQ(out[written], 0xCD);
  EXPECT_LE(cursor.bit_position / 8, half);
  // Asked for every row at once, the decoder stops at the same row and
  // leaves the cursor there.
  CrnCursor many;
  crn_cursor_level(&many, t, 0);
  Bytes again(c.blocks.size(), 0xCD);
  EXPECT_EQ(crn_decode_rows(&many, t, d, c.crn.data(), 0xFFFFFFFFu, half, again.data(), again.size(), 0xFFFFFFFFu),
            CrnRow::NeedInput);
  EXPECT_EQ(std::memcmp(&many, &cursor, sizeof(many)), 0);
  EXPECT_TRUE(std::equal(again.begin(), again.begin() + written, c.blocks.begin()));
}

TEST(CrunchFormat, MalformedFilesAreRefused) {
  Bytes work = scratch();
  for (const char* name : crntest::kBad) {
    SCOPED_TRACE(name);
    const Bytes crn = crntest::read_file(std::string(name) + ".crn");
    ASSERT_FALSE(crn.empty());
    Bytes out(1 << 16, 0xCD);
    EXPECT_FALSE(crn_decode_file(crn.data(), static_cast<u32>(crn.size()), out.data(), out.size(), work.data()));
  }
  // The whole file, but an output one byte short.
  const crntest::Case c = crntest::load("grad64_dxt5_mips");
  Bytes out(c.blocks.size() - 1);
  EXPECT_FALSE(crn_decode_file(c.crn.data(), static_cast<u32>(c.crn.size()), out.data(), out.size(), work.data()));
}

// A range whose bits run out before its entries do reads zeros past its
// end, and zeros decode as codes like any others: the reader's position
// past the end is what refuses the file. Each range of a file with all four
// palettes in turn is cut to half its length in the header (the bytes stay
// in the file, so only the check can tell), and a one-level file's level
// through the file size. The file is refused whole; row by row, its rows
// stop at the first chunk past the end, before writing any of it.
TEST(CrunchFormat, RangesCutShortInTheHeaderAreRefused) {
  struct Cut {
    const char* what;
    const char* file;
    u32 at;     // the header's size field
    u32 bytes;  // its width
  } cuts[] = {
      {"tables", "noise256_dxt5_mips", 65, 2},
      {"colour endpoints", "noise256_dxt5_mips", 36, 3},
      {"colour selectors", "noise256_dxt5_mips", 44, 3},
      {"alpha endpoints", "noise256_dxt5_mips", 52, 3},
      {"alpha selectors", "noise256_dxt5_mips", 60, 3},
      {"the level", "noise256_dxt1", 6, 4},
  };
  Bytes work = scratch();
  for (const Cut& k : cuts) {
    SCOPED_TRACE(k.what);
    const crntest::Case c = crntest::load(k.file);
    CrnTextureDesc d{};
    const u32 level0 = crn_header_read(c.crn.data(), &d);
    Bytes crn = c.crn;
    const u8* field = crn.data() + k.at;
    const u32 was = k.bytes == 2 ? crn_be16(field) : k.bytes == 3 ? crn_be24(field) : crn_be32(field);
    const u32 from = k.at == 6 ? level0 : 0;
    ASSERT_GT(was - from, 16u);
    put_be(crn, k.at, k.bytes, from + (was - from) / 2);
    ASSERT_EQ(crn_check_layout(crn.data(), static_cast<u32>(crn.size())), CrnCheck::Ok);
    Bytes out(c.blocks.size(), 0xCD);
    EXPECT_FALSE(crn_decode_file(crn.data(), static_cast<u32>(crn.size()), out.data(), out.size(), work.data()));
    CrnArena arena{work.data(), kCrnScratchSize, 0};
    CrnTables t;
    const bool tables = crn_tables_decode(&t, crn.data(), level0, &arena);
    EXPECT_EQ(tables, k.at == 6) << "only a cut level leaves the tables whole";
    if (!tables) continue;
    CrnCursor cursor;
    crn_cursor_level(&cursor, t, 0);
    Bytes rows(c.blocks.size(), 0xCD);
    EXPECT_EQ(crn_decode_rows(&cursor, t, d, crn.data(), 0xFFFFFFFFu, crn.size(), rows.data(), rows.size(),
                              0xFFFFFFFFu),
              CrnRow::Bad);
    EXPECT_GT(cursor.chunk_row, 0u);
    for (size_t i = 0; i < rows.size(); ++i) {
      ASSERT_TRUE(rows[i] == 0xCD || rows[i] == c.blocks[i]) << "byte " << i;
    }
  }
}

// Each case breaks one rule of a good header; the check names the rule.
TEST(CrunchFormat, HeaderRulesNameWhatIsWrong) {
  const crntest::Case base = crntest::load("grad64_dxt5_mips");  // 98-byte header, 7 levels, tables at 895
  struct Case {
    const char* what;
    u32 at, bytes, value;
    CrnCheck expect;
    bool submit_refused;  // crn_header_read sees it in the first 74 bytes
  } cases[] = {
      {"signature", 0, 1, 'X', CrnCheck::Signature, true},
      {"width 0", 12, 2, 0, CrnCheck::Size, true},
      {"width 4097", 12, 2, 4097, CrnCheck::Size, true},
      {"height 4097", 14, 2, 4097, CrnCheck::Size, true},
      {"no level", 16, 1, 0, CrnCheck::Size, true},
      {"17 levels", 16, 1, 17, CrnCheck::Size, true},
      {"two faces", 17, 1, 2, CrnCheck::Size, true},
      {"DXN_YX", 18, 1, 8, CrnCheck::Format, true},
      {"format 1", 18, 1, 1, CrnCheck::Format, true},
      {"header size beyond level 0", 2, 2, 0xFFFF, CrnCheck::HeaderSize, false},
      {"header size without the level offsets", 2, 2, 90, CrnCheck::HeaderSize, false},
      {"level 1 before level 0", 74, 4, 900, CrnCheck::Levels, false},
      {"levels equal", 78, 4, 1389, CrnCheck::Levels, false},
      {"last level at the file's end", 94, 4, 1554, CrnCheck::FileSize, false},
      {"tables run into level 0", 65, 2, 121, CrnCheck::Tables, false},
      {"tables inside the header", 67, 3, 50, CrnCheck::Tables, false},
      {"colour palette runs into level 0", 36, 3, 2000, CrnCheck::Tables, false},
      {"no alpha selectors for DXT5", 63, 2, 0, CrnCheck::Palettes, false},
      {"level 0 past 64 KB", 70, 4, 70000, CrnCheck::Tables, true},
  };
  CrnTextureDesc d{};
  ASSERT_EQ(crn_check_layout(base.crn.data(), static_cast<u32>(base.crn.size())), CrnCheck::Ok);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Bytes crn = base.crn;
    put_be(crn, k.at, k.bytes, k.value);
    EXPECT_EQ(crn_check_layout(crn.data(), static_cast<u32>(crn.size())), k.expect);
    EXPECT_EQ(crn_header_read(crn.data(), &d) == 0, k.submit_refused);
  }
}

TEST(CrunchFormat, DdsHeadersAndChainSizes) {
  struct Case {
    CrnTextureDesc desc;
    u32 flags, mips, fourcc, bit_count, caps, caps2;
    u64 chain;
  } cases[] = {
      // 1x1 DXT1, one level: no mip-map count, 8 bytes.
      {{0, 1, 1, 0, 1, 1}, 0x1007, 0, 0x31545844, 0, 0x1000, 0, 8},
      // 4x4 DXT5 cube map with three levels: 6 x 3 x 16 bytes.
      {{1, 6, 3, 1, 4, 4}, 0x21007, 3, 0x35545844, 0, 0x401008, 0xFE00, 288},
      // DXN: "ATI2" with "A2XY" in the bit-count field.
      {{3, 1, 7, 3, 64, 64}, 0x21007, 7, 0x32495441, 0x59583241, 0x401008, 0, 5488},
      // DXT5_xGxR: its own FourCC, decoded as DXT5.
      {{1, 1, 1, 4, 100, 60}, 0x1007, 0, 0x52784778, 0, 0x1000, 0, 6000},
      // DXT5A: "ATI1"; a one-level cube map is complex.
      {{2, 6, 1, 2, 8, 8}, 0x1007, 0, 0x31495441, 0, 0x1008, 0xFE00, 6 * 32},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.chain);
    u8 h[128];
    std::memset(h, 0xEE, sizeof(h));
    crn_write_dds_header(k.desc, h);
    EXPECT_EQ(std::memcmp(h, "DDS ", 4), 0);
    EXPECT_EQ(word_at(h, 4), 124u);
    EXPECT_EQ(word_at(h, 8), k.flags);
    EXPECT_EQ(word_at(h, 12), k.desc.height);
    EXPECT_EQ(word_at(h, 16), k.desc.width);
    EXPECT_EQ(word_at(h, 28), k.mips);
    EXPECT_EQ(word_at(h, 76), 32u);
    EXPECT_EQ(word_at(h, 80), 4u);
    EXPECT_EQ(word_at(h, 84), k.fourcc);
    EXPECT_EQ(word_at(h, 88), k.bit_count);
    EXPECT_EQ(word_at(h, 108), k.caps);
    EXPECT_EQ(word_at(h, 112), k.caps2);
    EXPECT_EQ(word_at(h, 124), 0u);
    EXPECT_EQ(crn_dxt_chain_size(k.desc), k.chain);
  }
}

TEST(CrunchFormat, HeaderReadFillsTheDescription) {
  struct Case {
    const char* name;
    CrnTextureDesc desc;
    u32 level0;
  } cases[] = {
      {"solid4_dxt1", {0, 1, 1, 0, 4, 4}, 140},
      {"grad64_dxt5xgxr_mips", {1, 1, 7, 4, 64, 64}, 351},
      {"grad64_dxt5a_mips", {2, 1, 7, 2, 64, 64}, 316},
      {"grad64_dxn_mips", {3, 1, 7, 3, 64, 64}, 276},
      {"cube32_dxt1_mips", {0, 6, 6, 0, 32, 32}, 695},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const Bytes crn = crntest::read_file(std::string(k.name) + ".crn");
    CrnTextureDesc d{};
    EXPECT_EQ(crn_header_read(crn.data(), &d), k.level0);
    EXPECT_EQ(std::memcmp(&d, &k.desc, sizeof(d)), 0);
  }
}

// The scheduler's choice over slot states: the oldest job among those that
// can go on, however the slots are ordered.
TEST(CrunchFormat, TheOldestJobThatCanGoOnIsServedFirst) {
  struct Slot {
    u32 position;  // kCrnSlotFree, 0 (tables not read) or a data offset
    u64 copied;
    u32 sequence;
  };
  struct Case {
    const char* what;
    Slot slots[3];
    u32 expect;
  } cases[] = {
      {"all ready", {{500, 9000, 7}, {500, 9000, 5}, {500, 9000, 6}}, 1},
      {"sequence wraps", {{500, 9000, 0xFFFFFFFEu}, {500, 9000, 1}, {kCrnSlotFree, 0, 0}}, 0},
      {"oldest waits for input", {{500, 600, 1}, {500, 9000, 2}, {500, 9000, 3}}, 1},
      {"tables need level 0's bytes", {{0, 300, 1}, {0, 400, 2}, {kCrnSlotFree, 0, 0}}, 1},
      {"whole file counts", {{1000, 1100, 1}, {kCrnSlotFree, 0, 0}, {500, 600, 2}}, 0},
      {"nothing ready", {{500, 600, 1}, {kCrnSlotFree, 0, 0}, {0, 100, 0}}, kCrnJobCount},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    CrnSlot slots[3] = {};
    CrnJob jobs[3] = {};
    for (u32 j = 0; j < 3; ++j) {
      slots[j].decode_position = k.slots[j].position;
      slots[j].copied = k.slots[j].copied;
      jobs[j].sequence = k.slots[j].sequence;
      jobs[j].level0_offset = 350;
      jobs[j].file_size = 1100;
      jobs[j].desc.width = 64;  // 64 x 8 + 256 = 768 bytes beyond the decode position
    }
    EXPECT_EQ(crn_choose_slot(slots, jobs), k.expect);
  }
}

}  // namespace
