// The image worker's side of decoding: the BMP sink over locked pixels,
// the file-window and memory streams, opening a job's image from memory and
// from a window of an archive, the paths a job may name, and the BMP
// encoder's class id.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "engine/assets/vfs.h"
#include "engine/gfx/tex_image.h"
#include "engine/gfx/tex_stream.h"
#include "platform/image/harness.h"
#include "platform/kernel/files.h"
#include "tests/engine/gfx/fixture.h"
#include "tools/archive/wad_writer.h"
#include "tools/image/image_writer.h"

namespace {

namespace h = plat::harness;
using Bytes = std::vector<u8>;

// Stores v least significant byte first, the byte order of BMP header fields: put32(b, 30, 1)
// leaves 01 00 00 00 at offsets 30 to 33. Indexing is unchecked, so the buffer must already hold
// at + 4 bytes.
void put32(Bytes* b, size_t at, u32 v) {
  for (int i = 0; i < 4; ++i) (*b)[at + i] = static_cast<u8>(v >> (8 * i));
}

// The texture pixels a decoded image must give: {b, g, r, alpha} per pixel,
// rows top-down, each row padded to the pitch with zeros.
Bytes expected_texture(const Bytes& pixels, imgw::Pixels kind, u32 width, u32 height, u32 pitch, u8 alpha) {
  // Starting from zeros makes the row padding part of the comparison: a decoder that leaves old
  // bytes between the end of a row and the pitch fails the test.
  Bytes out(static_cast<size_t>(pitch) * height, 0);
  const u32 n = imgw::pixel_bytes(kind);
  for (u32 y = 0; y < height; ++y) {
    for (u32 x = 0; x < width; ++x) {
      // The source is tightly packed, with no padding between its rows, while the destination
      // steps by the pitch. With width 5 and pitch 24, pixel (1, 2) comes from index 11 and goes
      // to byte 52.
      const u8* s = &pixels[(static_cast<size_t>(y) * width + x) * n];
      u8* d = &out[static_cast<size_t>(y) * pitch + 4 * x];
      d[0] = s[0];
      // A grey pixel has one byte, which is repeated into b, g and r; a colour pixel already comes
      // in b, g, r order.
      d[1] = n == 1 ? s[0] : s[1];
      d[2] = n == 1 ? s[0] : s[2];
      d[3] = alpha;
    }
  }
  return out;
}

// Brackets a test with GDI+ started and the harness counters reset, and fails a test that leaves
// an image, an allocation or a stream reference behind.
class TexImage : public testing::Test {
 protected:
  void SetUp() override {
    // Reset before GDI+ starts, so counts from an earlier test are not charged to this one.
    h::image_reset();
    GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
    ASSERT_EQ(GdiplusStartup(&token_, &in, nullptr), Ok);
    // The result is an index into the encoder list, so 0 is a valid answer and a negative one
    // means not found. The class id goes into a global that outlives the test body.
    ASSERT_GE(tex_find_bmp_encoder(&g_tex_bmp_encoder), 0);
  }
  void TearDown() override {
    // The counts are taken before the shutdown, so they show what the test itself left behind.
    const h::ImageCounts c = h::image_counts();
    EXPECT_EQ(c.live_images, 0u);
    EXPECT_EQ(c.allocations, 0u);
    EXPECT_EQ(c.stream_refs, 0u);
    GdiplusShutdown(token_);
    h::image_reset();
  }
  ULONG_PTR token_ = 0;
};

// ---- The sink ----------------------------------------------------------------------------------------

struct SinkRun {
  HRESULT last = S_OK;  // the first failing write's answer, else S_OK
  Bytes pixels;         // the destination, with 64 guard bytes after it
};

// Feeds the file to a sink in pieces of the given sizes (the last piece
// takes the rest).
SinkRun sink_run(const Bytes& file, u32 width, u32 height, u32 pitch, u8 alpha, const std::vector<u32>& pieces) {
  SinkRun r;
  // 0xCD differs from the zeros of cleared memory, so the callers can tell an untouched byte from
  // a cleared one, and a write past the last row shows up in the 64 guard bytes.
  r.pixels.assign(static_cast<size_t>(pitch) * height + 64, 0xCD);
  BmpTextureSink* sink = BmpTextureSink::create(r.pixels.data(), pitch, width, height, alpha);
  size_t at = 0;
  for (size_t i = 0; at < file.size(); ++i) {
    // A piece is cut to what is left of the file, and once the list is used up the remainder goes
    // in one write. An empty list therefore means a single write.
    const size_t n = i < pieces.size() ? std::min<size_t>(pieces[i], file.size() - at) : file.size() - at;
    ULONG written = 0;
    const HRESULT hr = sink->Write(file.data() + at, static_cast<ULONG>(n), &written);
    // Feeding stops at the first refusal, so the pixels returned are those the sink left at that
    // moment.
    if (hr != S_OK) {
      r.last = hr;
      break;
    }
    EXPECT_EQ(written, n);
    at += n;
  }
  // After a complete run the sink must report as its size the bytes it was given, including any
  // that hold no pixels.
  if (r.last == S_OK) {
    STATSTG st{};
    sink->Stat(&st, STATFLAG_NONAME);
    EXPECT_EQ(st.cbSize.QuadPart, file.size());
  }
  sink->destroy(true);
  return r;
}

TEST_F(TexImage, SinkConvertsBmpsHoweverTheWritesSplit) {
  constexpr u32 kW = 5, kH = 3, kPitch = 24;  // wider than the 20 bytes of a row
  struct Case {
    const char* name;
    imgw::Pixels kind;
    bool top_down;
    std::vector<u32> pieces;  // empty: one write
  };
  // The pixels of a 24-bit BMP start after the 14-byte file header and the 40-byte info header.
  // Rows are padded to four bytes, so five pixels take 16 bytes, and 54 + 16 + 6 splits the file
  // after two pixels of the second row.
  const u32 colour_offset = 54;
  // The lists of ones must be at least as long as the file to give one byte per write. The 24-bit
  // file has 54 + 3 * 16 = 102 bytes; with a full palette of 1024 bytes the 8-bit one has 54 +
  // 1024 + 3 * 8 = 1102.
  const std::vector<Case> cases = {
      {"24-bit bottom-up, one write", imgw::Pixels::Bgr, false, {}},
      {"24-bit top-down, one write", imgw::Pixels::Bgr, true, {}},
      {"8-bit bottom-up, one write", imgw::Pixels::Grey, false, {}},
      {"8-bit top-down, one write", imgw::Pixels::Grey, true, {}},
      {"split after 20 header bytes", imgw::Pixels::Bgr, false, {20}},
      {"split between two pixels of a row", imgw::Pixels::Bgr, false, {colour_offset + 16 + 6}},
      {"split inside a pixel and inside the padding", imgw::Pixels::Bgr, true, {colour_offset + 4, 13, 2, 1}},
      {"8-bit split inside the palette", imgw::Pixels::Grey, false, {300, 800, 3}},
      {"per byte, 24-bit", imgw::Pixels::Bgr, false, std::vector<u32>(200, 1)},
      {"per byte, 8-bit", imgw::Pixels::Grey, true, std::vector<u32>(1200, 1)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes pixels = imgw::pattern(kW, kH, c.kind, 11);
    // The row order changes just the file's layout. The pattern is given top-down in both cases,
    // so the expected texture is the same.
    const Bytes file = imgw::write_bmp(kW, kH, c.kind, pixels.data(), c.top_down);
    const SinkRun r = sink_run(file, kW, kH, kPitch, 0x7F, c.pieces);
    ASSERT_EQ(r.last, S_OK);
    const Bytes want = expected_texture(pixels, c.kind, kW, kH, kPitch, 0x7F);
    EXPECT_EQ(Bytes(r.pixels.begin(), r.pixels.begin() + want.size()), want);
    EXPECT_EQ(Bytes(r.pixels.begin() + want.size(), r.pixels.end()), Bytes(64, 0xCD));
  }
}

TEST_F(TexImage, SinkRejectsBmpsItCannotConvertAndWritesNothingOutside) {
  constexpr u32 kW = 4, kH = 3, kPitch = 16;
  const Bytes pixels = imgw::pattern(kW, kH, imgw::Pixels::Bgr, 2);
  // Four pixels of three bytes need no row padding, so this file is 54 + 36 = 90 bytes long. The
  // cases below differ from it in one respect at a time.
  const Bytes good = imgw::write_bmp(kW, kH, imgw::Pixels::Bgr, pixels.data(), false);
  struct Case {
    const char* name;
    void (*edit)(Bytes*);
    u32 width, height, pitch;
  };
  // The edits use the standard BMP offsets: 2 file size, 10 pixel offset, 14 info header size, 26
  // planes, 28 bits per pixel, 30 compression. The wider case gets pitch 32, enough for its
  // 20-byte rows, so that the width is what is refused. The last case has pitch 12 where a row
  // needs 16.
  const Case cases[] = {
      {"32 bits per pixel", [](Bytes* b) { (*b)[28] = 32; }, kW, kH, kPitch},
      {"compressed", [](Bytes* b) { put32(b, 30, 1); }, kW, kH, kPitch},
      {"another width than expected", [](Bytes*) {}, kW + 1, kH, 32},
      {"another height than expected", [](Bytes*) {}, kW, kH - 1, kPitch},
      {"file size short of the pixels", [](Bytes* b) { put32(b, 2, static_cast<u32>(b->size() - 1)); }, kW, kH, kPitch},
      {"pixel offset inside the header", [](Bytes* b) { put32(b, 10, 40); }, kW, kH, kPitch},
      {"info header too small", [](Bytes* b) { put32(b, 14, 12); }, kW, kH, kPitch},
      {"two planes", [](Bytes* b) { (*b)[26] = 2; }, kW, kH, kPitch},
      {"not a BMP", [](Bytes* b) { (*b)[0] = 'X'; }, kW, kH, kPitch},
      {"pitch narrower than a row", [](Bytes*) {}, kW, kH, 12},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh copy per case keeps one edit from leaking into the next.
    Bytes file = good;
    c.edit(&file);
    // The header arrives in two writes, split at byte 30. The second reaches byte 70 and so
    // already carries 16 bytes of pixels, which must not get into the texture when the header is
    // refused.
    const SinkRun r = sink_run(file, c.width, c.height, c.pitch, 0xFF, {30, 40});
    EXPECT_EQ(r.last, E_FAIL);
    const size_t used = static_cast<size_t>(c.pitch) * c.height;
    EXPECT_EQ(Bytes(r.pixels.begin(), r.pixels.begin() + used), Bytes(used, 0));  // cleared, nothing written
    EXPECT_EQ(Bytes(r.pixels.begin() + used, r.pixels.end()), Bytes(64, 0xCD));
  }
  // Bytes past the pixel rows (a file longer than its header says) are
  // counted and dropped.
  Bytes longer = good;
  longer.resize(good.size() + 100, 0xAB);
  // The size field is raised to 190 to match the longer file, so the extra 100 bytes count as part
  // of it. sink_run also checks that the sink reports those 190 bytes.
  put32(&longer, 2, static_cast<u32>(longer.size()));
  const SinkRun r = sink_run(longer, kW, kH, kPitch, 9, {});
  EXPECT_EQ(r.last, S_OK);
  const Bytes want = expected_texture(pixels, imgw::Pixels::Bgr, kW, kH, kPitch, 9);
  EXPECT_EQ(Bytes(r.pixels.begin(), r.pixels.begin() + want.size()), want);
  EXPECT_EQ(Bytes(r.pixels.begin() + want.size(), r.pixels.end()), Bytes(64, 0xCD));
}

// ---- Streams -----------------------------------------------------------------------------------------

TEST_F(TexImage, FileWindowSeeksInFileTermsClampedToTheWindow) {
  const std::string path = (gfxtest::save_folder() / "window.bin").string();
  {
    std::ofstream out(path, std::ios::binary);
    // Byte i of the file has the value i, so the first byte of a read tells where in the file it
    // was made.
    for (int i = 0; i < 100; ++i) out.put(static_cast<char>(i));
  }
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  // The window covers file bytes 10 to 39. The last argument hands the handle to the stream, which
  // is why the test does not close it itself.
  FileWindowStream* s = FileWindowStream::create(file, 10, 30, true);
  struct Case {
    i64 move;
    DWORD origin;
    HRESULT result;
    u64 position;  // in the window
    u32 readable;  // bytes a read of 8 gives from there
  };
  // The cases share one stream and depend on their order, since a read moves the position. After
  // the seek to 25, a read of 8 gets 5 bytes and stops at 30, so -4 from there gives 26 with 4
  // bytes left.
  const Case cases[] = {
      {0, STREAM_SEEK_CUR, S_OK, 0, 8},    {-5, STREAM_SEEK_SET, S_OK, 0, 8},  {25, STREAM_SEEK_SET, S_OK, 25, 5},
      {-4, STREAM_SEEK_CUR, S_OK, 26, 4},  // back from where the read stopped, at the window's end
      {40, STREAM_SEEK_SET, S_OK, 30, 0},  {-10, STREAM_SEEK_END, S_OK, 20, 8}, {5, STREAM_SEEK_END, S_OK, 30, 0},
      {-100, STREAM_SEEK_CUR, S_OK, 0, 8}, {0, 3, STG_E_INVALIDFUNCTION, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.move) + " from " + std::to_string(c.origin));
    ULARGE_INTEGER at{0xFFFF};
    ASSERT_EQ(s->Seek(LARGE_INTEGER{c.move}, c.origin, &at), c.result);
    if (c.result != S_OK) continue;
    EXPECT_EQ(at.QuadPart, c.position);
    u8 buf[8] = {};
    // Starting at 99 shows that a read at the window's end must store a count of 0 and still
    // succeed.
    ULONG got = 99;
    ASSERT_EQ(s->Read(buf, 8, &got), S_OK);
    EXPECT_EQ(got, c.readable);
    if (got != 0) {
      // Window position 25 is file byte 35, which holds 35.
      EXPECT_EQ(buf[0], 10 + c.position);
    }
  }
  STATSTG st{};
  EXPECT_EQ(s->Stat(&st, STATFLAG_NONAME), S_OK);
  EXPECT_EQ(st.cbSize.QuadPart, 30u);
  u8 buf[4];
  ULONG w = 0;
  EXPECT_EQ(s->Write(buf, 4, &w), E_NOTIMPL);
  // Interfaces: the stream answers as itself; the counts free nothing.
  void* as = nullptr;
  EXPECT_EQ(s->QueryInterface(IID_ISequentialStream, &as), S_OK);
  EXPECT_EQ(as, static_cast<IStream*>(s));
  EXPECT_EQ(s->Release(), 1u);
  const GUID other{1, 2, 3, {4}};
  EXPECT_EQ(s->QueryInterface(other, &as), E_NOINTERFACE);
  s->destroy(true);  // closes the handle it owns
  // The second close is the proof that destroy closed the handle. The harness treats it as a
  // violation, so it has to be announced first.
  h::expect_violation("kernel.handle.double_close");
  EXPECT_FALSE(CloseHandle(file));
}

TEST_F(TexImage, MemoryStreamReadsAndSeeksWithinItsData) {
  const u8 data[10] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
  MemoryStream* s = MemoryStream::create(data, 10, false);
  ULARGE_INTEGER at{};
  EXPECT_EQ(s->Seek(LARGE_INTEGER{7}, STREAM_SEEK_SET, &at), S_OK);
  u8 buf[8] = {};
  ULONG got = 0;
  // Three bytes remain after position 7. A short read is still S_OK, so a caller must look at the
  // count to see the end.
  EXPECT_EQ(s->Read(buf, 8, &got), S_OK);
  EXPECT_EQ(got, 3u);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(s->Seek(LARGE_INTEGER{5}, STREAM_SEEK_END, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 10u);
  // The seek before stopped at 10, the end of the data, so 20 back would be -10 and is clamped to
  // 0.
  EXPECT_EQ(s->Seek(LARGE_INTEGER{-20}, STREAM_SEEK_CUR, &at), S_OK);
  EXPECT_EQ(at.QuadPart, 0u);
  EXPECT_EQ(s->Seek(LARGE_INTEGER{0}, 7, &at), STG_E_INVALIDFUNCTION);
  EXPECT_EQ(s->SetSize(ULARGE_INTEGER{4}), E_NOTIMPL);
  STATSTG st{};
  s->Stat(&st, STATFLAG_NONAME);
  EXPECT_EQ(st.cbSize.QuadPart, 10u);
  s->destroy(true);

  // A growable stream over the arena's newest block grows it.
  UpwardScope up;
  auto* block = static_cast<u8*>(mem_up_take(&g_arena, 4, 1));
  std::memset(block, 1, 4);
  MemoryStream* g = MemoryStream::create(block, 4, true);
  // Six bytes written from position 2 end at 8, so two overwrite the old block and four are new.
  // The arena's mark must move along with the stream's size.
  g->Seek(LARGE_INTEGER{2}, STREAM_SEEK_SET, nullptr);
  const u8 more[6] = {9, 9, 9, 9, 9, 9};
  ULONG written = 0;
  EXPECT_EQ(g->Write(more, 6, &written), S_OK);
  EXPECT_EQ(g->size, 8u);
  EXPECT_EQ(mem_up_mark(&g_arena), block + 8);
  // This byte sits directly behind the block, so the next write, from 8 to 14, has no room to grow
  // in place and must fail.
  mem_up_take(&g_arena, 1, 1);  // no longer the newest
  EXPECT_EQ(g->Write(more, 6, &written), E_FAIL);
  g->destroy(true);
}

// ---- Jobs --------------------------------------------------------------------------------------------

struct Images {
  // Members are initialised in the order they are declared, so the pixels must stay ahead of the
  // file made from them.
  Bytes pixels_png = imgw::pattern(19, 7, imgw::Pixels::Bgr, 4);
  Bytes png = imgw::write_png(19, 7, imgw::Pixels::Bgr, pixels_png.data());
  // JPEG is lossy, so these pixels are just input to the encoder and cannot serve as the expected
  // result.
  Bytes pixels_jpeg = imgw::pattern(24, 16, imgw::Pixels::Bgr, 6);
  Bytes jpeg = imgw::write_jpeg(24, 16, imgw::Pixels::Bgr, pixels_jpeg.data(), 80);
};

// Fills in the destination half of a job; the caller sets the source, address and length. The job
// points into the texture's storage, so the vector must outlive the decode and not be resized. The
// pitch must fit in 16 bits.
TexStreamJob job_for(u32 width, u32 height, Bytes* texture, u32 pitch) {
  // 0xEE is neither the padding's zero nor the alpha used here, so bytes the decode skipped do not
  // match the expected texture.
  texture->assign(static_cast<size_t>(pitch) * height, 0xEE);
  TexStreamJob j{};
  j.colour = 1;
  j.alpha = 0xC0;
  j.width = static_cast<u16>(width);
  j.height = static_cast<u16>(height);
  j.pitch = static_cast<u16>(pitch);
  j.pixels = texture->data();
  return j;
}

TEST_F(TexImage, JobsDecodeFromMemoryAndFromAWindowOfAnArchive) {
  const Images im;
  imgw::Decoded jpeg_ref;
  // A separate decode of the same file gives the pixels that the JPEG jobs are compared with.
  ASSERT_TRUE(imgw::read_jpeg(im.jpeg.data(), im.jpeg.size(), &jpeg_ref));

  // The two images as files of an archive, each in its own entry.
  wadw::ArchiveWriter w;
  ASSERT_TRUE(w.add_file("/art/a.png", im.png));
  ASSERT_TRUE(w.add_file("/art/b.jpg", im.jpeg));
  Bytes archive;
  ASSERT_TRUE(w.build(&archive)) << w.error();
  {
    std::ofstream out(gfxtest::save_folder() / "images.wad", std::ios::binary);
    out.write(reinterpret_cast<const char*>(archive.data()), static_cast<std::streamsize>(archive.size()));
  }
  const u32 png_at = w.layout().entry_offsets[0];
  const u32 jpeg_at = w.layout().entry_offsets[1];
  // The file job reads raw bytes from the archive, so the entry has to be stored there unchanged
  // at the offset the writer reports.
  ASSERT_EQ(std::memcmp(archive.data() + png_at, im.png.data(), im.png.size()), 0);

  struct Case {
    const char* name;
    bool memory;
    bool is_png;
  };
  const Case cases[] = {{"PNG from memory", true, true},
                        {"JPEG from memory", true, false},
                        {"PNG as a window of the archive", false, true},
                        {"JPEG as a window of the archive", false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const u32 width = c.is_png ? 19 : 24;
    const u32 height = c.is_png ? 7 : 16;
    Bytes texture;
    // The extra 8 bytes per row, pitch 84 for the PNG and 104 for the JPEG, check that the decode
    // steps by the pitch and clears the padding.
    TexStreamJob j = job_for(width, height, &texture, width * 4 + 8);
    const Bytes& file = c.is_png ? im.png : im.jpeg;
    if (c.memory) {
      j.source = kTexSourceMemory;
      j.address = file.data();
      j.length = static_cast<u32>(file.size());
    } else {
      j.source = kTexSourceFile;
      j.address = "/host/save/images.wad";
      j.file_offset = c.is_png ? png_at : jpeg_at;
      j.length = static_cast<u32>(file.size());
    }
    ASSERT_TRUE(tex_stream_decode_job(j));
    const Bytes& pixels = c.is_png ? im.pixels_png : jpeg_ref.pixels;
    EXPECT_EQ(texture, expected_texture(pixels, imgw::Pixels::Bgr, width, height, width * 4 + 8, 0xC0));
  }
  // A whole file by its path.
  {
    std::ofstream out(gfxtest::save_folder() / "whole.png", std::ios::binary);
    out.write(reinterpret_cast<const char*>(im.png.data()), static_cast<std::streamsize>(im.png.size()));
  }
  Bytes texture;
  TexStreamJob j = job_for(19, 7, &texture, 76);
  // Offset and length stay 0 from job_for, which for a file job means the whole file.
  j.source = kTexSourceFile;
  j.address = "/host/save/whole.png";
  ASSERT_TRUE(tex_stream_decode_job(j));
  EXPECT_EQ(texture, expected_texture(im.pixels_png, imgw::Pixels::Bgr, 19, 7, 76, 0xC0));
}

TEST_F(TexImage, JobsThatCannotBeMadeFailAndLeaveNothingOpen) {
  const Images im;
  struct Case {
    const char* name;
    void (*arrange)(TexStreamJob*);
    const Bytes* file;  // null: a file job (the path set by arrange)
  };
  const Case cases[] = {
      {"colour 0 (an 8-bit texture)", [](TexStreamJob* j) { j->colour = 0; }, &im.png},
      {"another width than expected", [](TexStreamJob* j) { j->width = 18; }, &im.png},
      {"a decode fault", [](TexStreamJob*) { h::image_fail_decodes(1); }, &im.png},
      {"a truncated image", [](TexStreamJob* j) { j->length -= 30; }, &im.png},
      {"a write failing halfway", [](TexStreamJob*) { h::image_fail_write_at(200); }, &im.png},
      {"not an image", [](TexStreamJob* j) { j->length = 10; j->address = "0123456789"; }, &im.png},
      {"a path out of the game folders", [](TexStreamJob* j) { j->address = "/host/../x.png"; }, nullptr},
      {"an unknown mount", [](TexStreamJob* j) { j->address = "/elsewhere/save/whole.png"; }, nullptr},
      {"a missing file", [](TexStreamJob* j) { j->address = "/host/save/missing.png"; }, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes texture;
    TexStreamJob j = job_for(19, 7, &texture, 76);
    if (c.file != nullptr) {
      j.source = kTexSourceMemory;
      j.address = c.file->data();
      j.length = static_cast<u32>(c.file->size());
    } else {
      j.source = kTexSourceFile;
    }
    // This runs last because some cases replace the address or shorten the length set just above.
    // A file job has no address until its case gives one.
    c.arrange(&j);
    EXPECT_FALSE(tex_stream_decode_job(j));
    // Disarms the write fault, so that it cannot spill into the cases that follow.
    h::image_fail_write_at(-1);
    // Counting inside the loop ties a leak to the case that caused it; TearDown would see it
    // without knowing which.
    const h::ImageCounts counts = h::image_counts();
    EXPECT_EQ(counts.live_images, 0u);
    EXPECT_EQ(counts.stream_refs, 0u);
    EXPECT_EQ(counts.allocations, 0u);
  }
}

TEST_F(TexImage, JobPathsResolveOnlyInsideLocalMounts) {
  struct Case {
    const char* path;
    bool ok;
    const char* ends_with;
  };
  const Case cases[] = {
      {"/host/save/art/a.png", true, "/art/a.png"}, {"/host/art/a.png", true, "/art/a.png"},
      {"/host/../x", false, ""},                    {"/host/save/../../x", false, ""},
      {"/host/a//b", false, ""},                    {"/host/a\\..\\b", false, ""},
      {"/nowhere/a.png", false, ""},                {"/host", false, ""},
      {"host/a.png", false, ""},                    {"", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    char out[kLocalPathMax];
    // A negative result is a refusal; otherwise it is the length of the path written to out.
    const i32 n = tex_stream_local_path(c.path, out);
    EXPECT_EQ(n >= 0, c.ok);
    if (n < 0) continue;
    const std::string local(out, static_cast<size_t>(n));
    // Just the end is compared, because the folder a mount stands for depends on where the tests
    // run.
    EXPECT_EQ(local.substr(local.size() - std::strlen(c.ends_with)), c.ends_with);
  }
}

TEST_F(TexImage, TheBmpEncoderIsFoundByItsMimeType) {
  CLSID found{};
  const i32 index = tex_find_bmp_encoder(&found);
  ASSERT_GE(index, 0);
  UINT count = 0, bytes = 0;
  // GDI+ wants one buffer for the entries and the strings they point to, so its size comes from
  // this call and not from count * sizeof(ImageCodecInfo). The buffer must stay alive while
  // MimeType is read.
  GdipGetImageEncodersSize(&count, &bytes);
  std::vector<u8> buffer(bytes);
  auto* list = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  ASSERT_EQ(GdipGetImageEncoders(count, bytes, list), Ok);
  // The index returned must refer to the same order in which GDI+ lists its encoders.
  EXPECT_EQ(std::memcmp(&list[index].Clsid, &found, sizeof(CLSID)), 0);
  EXPECT_EQ(std::wstring(list[index].MimeType), L"image/bmp");
  h::image_hide_bmp_encoder(true);
  EXPECT_EQ(tex_find_bmp_encoder(&found), -1);
}

}  // namespace
