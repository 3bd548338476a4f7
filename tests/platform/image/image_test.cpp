// The image stand-in: the encoder list, decoding PNG, JPEG and BMP from
// caller streams and files, the BMP it writes and how it hands the bytes
// over, the limits, its rules and its faults.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/common/harness.h"
#include "platform/image/gdiplus.h"
#include "platform/image/harness.h"
#include "tools/image/image_writer.h"

namespace h = plat::harness;

namespace {

// A read-only stream over bytes, counting its references.
class ByteStream final : public IStream {
 public:
  explicit ByteStream(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
  ~ByteStream() override = default;
  // Starts at 1 for the test that owns the stream. Release never deletes, because the streams live
  // on the stack, so a test can read the count afterwards and see whether a reference was kept.
  int refs = 1;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  ULONG AddRef() override { return static_cast<ULONG>(++refs); }
  ULONG Release() override { return static_cast<ULONG>(--refs); }
  HRESULT Read(void* data, ULONG n, ULONG* read) override {
    // A position past the end gives 0 here; a plain subtraction would wrap round to a huge size.
    const size_t left = at_ < bytes_.size() ? bytes_.size() - at_ : 0;
    const ULONG got = static_cast<ULONG>(n < left ? n : left);
    std::memcpy(data, bytes_.data() + at_, got);
    at_ += got;
    // A short read still returns S_OK, so this count is how the caller learns that the data ran
    // out.
    if (read != nullptr) *read = got;
    return S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override {
    // An origin other than SET or CUR is taken as the end of the bytes.
    int64_t base = origin == STREAM_SEEK_SET ? 0 : origin == STREAM_SEEK_CUR ? static_cast<int64_t>(at_)
                                                                              : static_cast<int64_t>(bytes_.size());
    // A position beyond the end is stored as it is, and Read then finds nothing left.
    at_ = static_cast<size_t>(base + move.QuadPart);
    if (position != nullptr) position->QuadPart = at_;
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* out, DWORD) override {
    *out = STATSTG{};
    // The size is the one field filled in; the rest of the struct stays zero.
    out->cbSize.QuadPart = bytes_.size();
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::vector<uint8_t> bytes_;
  size_t at_ = 0;
};

// A write-only stream that keeps what it is given; it may refuse the
// write that would pass a byte count.
class SinkStream final : public IStream {
 public:
  std::vector<uint8_t> bytes;
  // A negative value means no limit.
  int64_t refuse_past = -1;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // References are not counted here. The fixed answers only look plausible to a caller, and the
  // stream's lifetime is that of the test's local variable.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Write(const void* data, ULONG n, ULONG* written) override {
    // A write that would pass the limit is refused as a whole. With a limit of 60 and nothing
    // stored, a write of 246 bytes leaves the stream empty.
    if (refuse_past >= 0 && bytes.size() + n > static_cast<uint64_t>(refuse_past)) return E_FAIL;
    const auto* p = static_cast<const uint8_t*>(data);
    bytes.insert(bytes.end(), p, p + n);
    if (written != nullptr) *written = n;
    return S_OK;
  }
  // The requested move is ignored, since Write only appends; the position reported is the end of
  // what has been stored.
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER* position) override {
    if (position != nullptr) position->QuadPart = bytes.size();
    return S_OK;
  }
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* out, DWORD) override {
    *out = STATSTG{};
    return S_OK;
  }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
};

class ImageTest : public testing::Test {
 protected:
  void SetUp() override {
    // Clears settings left by an earlier test, such as a hidden encoder or a failing start-up,
    // before the start-up below could meet them.
    h::image_reset();
    GdiplusStartupInput in{1, nullptr, FALSE, FALSE};
    ASSERT_EQ(GdiplusStartup(&token_, &in, nullptr), Ok);
  }
  void TearDown() override {
    // Some tests shut the library down themselves or make its start-up fail, so it is stopped only
    // if it is still running.
    if (h::image_started()) GdiplusShutdown(token_);
    h::image_reset();
  }

  CLSID bmp_encoder() {
    UINT count = 0, bytes = 0;
    EXPECT_EQ(GdipGetImageEncodersSize(&count, &bytes), Ok);
    // Sized by the byte count and not by count times the struct size, because the texts the
    // entries point to lie in the same buffer.
    std::vector<uint8_t> buffer(bytes);
    auto* list = reinterpret_cast<ImageCodecInfo*>(buffer.data());
    EXPECT_EQ(GdipGetImageEncoders(count, bytes, list), Ok);
    for (UINT i = 0; i < count; ++i) {
      // The CLSID is returned by value, so it stays valid once the buffer and its texts are gone.
      if (std::wcscmp(list[i].MimeType, L"image/bmp") == 0) return list[i].Clsid;
    }
    ADD_FAILURE() << "no BMP encoder";
    return CLSID{};
  }

  // Loads the bytes and saves them as a BMP; the BMP bytes, empty on failure.
  std::vector<uint8_t> round_trip(const std::vector<uint8_t>& file, GpStatus* save_status = nullptr) {
    ByteStream in(file);
    GpImage* image = nullptr;
    // Leaves save_status untouched when the load fails. A caller that sees an error there knows
    // the load worked and the save did not.
    if (GdipLoadImageFromStream(&in, &image) != Ok) return {};
    SinkStream out;
    const CLSID encoder = bmp_encoder();
    // The pixels are decoded during the save, so the input stream must still exist at this point.
    const GpStatus s = GdipSaveImageToStream(image, &out, &encoder, nullptr);
    if (save_status != nullptr) *save_status = s;
    EXPECT_EQ(GdipDisposeImage(image), Ok);
    // Disposing the image must hand back its stream reference, leaving only the test's own.
    EXPECT_EQ(in.refs, 1);
    return s == Ok ? out.bytes : std::vector<uint8_t>{};
  }

  ULONG_PTR token_ = 0;
};

// The top byte is widened to unsigned before the shift, because a value of 128 or more moved up 24
// bits would not fit in a signed int.
uint32_t le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }

// The pixels of one of the stand-in's BMPs as top-down rows without padding.
std::vector<uint8_t> bmp_rows(const std::vector<uint8_t>& bmp, uint32_t* bits) {
  // The header says where the pixels start, so a palette between header and pixels is skipped
  // without special handling.
  const uint32_t offset = le32(&bmp[10]);
  const uint32_t width = le32(&bmp[18]);
  // Read as signed, because BMP marks rows stored top-down with a negative height.
  const int32_t height = static_cast<int32_t>(le32(&bmp[22]));
  *bits = bmp[28] | bmp[29] << 8;
  const uint32_t n = *bits / 8;
  // BMP rows are padded to a multiple of 4 bytes. A width of 11 at 3 bytes per pixel gives 33,
  // stored as 36.
  const uint32_t stride = (width * n + 3) / 4 * 4;
  const uint32_t rows = static_cast<uint32_t>(height < 0 ? -height : height);
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < rows; ++y) {
    // A positive height means the bottom row is stored first. With 5 rows, y = 0 reads stored row
    // 4.
    const uint32_t stored = height > 0 ? rows - 1 - y : y;
    const uint8_t* r = bmp.data() + offset + static_cast<size_t>(stored) * stride;
    out.insert(out.end(), r, r + static_cast<size_t>(width) * n);
  }
  return out;
}

TEST_F(ImageTest, EncoderListNamesTheBmpEncoderAndRefusesWrongSizes) {
  UINT count = 0, bytes = 0;
  ASSERT_EQ(GdipGetImageEncodersSize(&count, &bytes), Ok);
  // The call with count - 1 below needs that to be a wrong count other than zero.
  ASSERT_GT(count, 1u);
  // The 16 spare bytes keep the buffer as large as the oversized length passed below claims.
  std::vector<uint8_t> buffer(bytes + 16);
  auto* list = reinterpret_cast<ImageCodecInfo*>(buffer.data());
  h::expect_violation("image.encoders.wrong_size");
  // Both numbers must match exactly. A larger buffer is refused just like a count that is one
  // short.
  EXPECT_EQ(GdipGetImageEncoders(count, bytes + 16, list), InvalidParameter);
  EXPECT_EQ(GdipGetImageEncoders(count - 1, bytes, list), InvalidParameter);
  ASSERT_EQ(GdipGetImageEncoders(count, bytes, list), Ok);
  int found = -1;
  for (UINT i = 0; i < count; ++i) {
    // Every text lies inside the caller's buffer.
    const auto* mime = reinterpret_cast<const uint8_t*>(list[i].MimeType);
    EXPECT_GE(mime, buffer.data());
    EXPECT_LT(mime, buffer.data() + bytes);
    if (std::wcscmp(list[i].MimeType, L"image/bmp") == 0) found = static_cast<int>(i);
  }
  EXPECT_GE(found, 0);

  h::image_hide_bmp_encoder(true);
  // The sizes are asked for again because hiding an encoder can change them, and numbers that no
  // longer match would be refused.
  ASSERT_EQ(GdipGetImageEncodersSize(&count, &bytes), Ok);
  ASSERT_EQ(GdipGetImageEncoders(count, bytes, list), Ok);
  for (UINT i = 0; i < count; ++i) EXPECT_NE(std::wcscmp(list[i].MimeType, L"image/bmp"), 0);
}

TEST_F(ImageTest, CallsOutsideStartUpAreRefused) {
  GdiplusShutdown(token_);
  h::expect_violation("image.not_initialized");
  UINT count = 0, bytes = 0;
  EXPECT_EQ(GdipGetImageEncodersSize(&count, &bytes), GdiplusNotInitialized);
  ByteStream in({1, 2, 3});
  GpImage* image = nullptr;
  EXPECT_EQ(GdipLoadImageFromStream(&in, &image), GdiplusNotInitialized);
  EXPECT_EQ(GdipAlloc(16), nullptr);
  // A refused load must not hold on to the stream.
  EXPECT_EQ(in.refs, 1);
  h::image_fail_startup(true);
  GdiplusStartupInput input{1, nullptr, FALSE, FALSE};
  EXPECT_EQ(GdiplusStartup(&token_, &input, nullptr), GenericError);
  // The failed start-up leaves the library stopped, so TearDown will not shut it down a second
  // time.
  EXPECT_FALSE(h::image_started());
}

// Each row: an image file and the pixels its BMP must hold.
TEST_F(ImageTest, DecodesEachFormatIntoTheBmpOfItsKind) {
  struct Case {
    const char* name;
    imgw::Pixels kind;
    uint32_t width, height;
    char format;  // p PNG, b BMP bottom-up, t BMP top-down
    uint32_t bits;
  };
  // All rows but the alpha one need padding in the BMP: 13 colour pixels make 39 bytes stored as
  // 40, and 7 grey ones are stored as 8.
  const Case cases[] = {
      {"png grey", imgw::Pixels::Grey, 7, 5, 'p', 8},    {"png colour", imgw::Pixels::Bgr, 13, 3, 'p', 24},
      {"png alpha", imgw::Pixels::Bgra, 5, 6, 'p', 32},  {"bmp 24 up", imgw::Pixels::Bgr, 9, 4, 'b', 24},
      {"bmp 24 down", imgw::Pixels::Bgr, 9, 4, 't', 24}, {"bmp 8 up", imgw::Pixels::Grey, 6, 7, 'b', 8},
      {"bmp 8 down", imgw::Pixels::Grey, 3, 2, 't', 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> pixels = imgw::pattern(c.width, c.height, c.kind, 3);
    const std::vector<uint8_t> file = c.format == 'p' ? imgw::write_png(c.width, c.height, c.kind, pixels.data())
                                                      : imgw::write_bmp(c.width, c.height, c.kind, pixels.data(),
                                                                        c.format == 't');
    const std::vector<uint8_t> bmp = round_trip(file);
    // 54 bytes are the 14-byte file header plus the 40-byte info header. Stopping here keeps the
    // fixed offsets below inside the data.
    ASSERT_GE(bmp.size(), 54u);
    EXPECT_EQ(le32(&bmp[18]), c.width);
    // The height is positive even when the source was top-down, so the save does not copy the
    // source's row order.
    EXPECT_EQ(le32(&bmp[22]), c.height);  // written bottom-up
    uint32_t bits = 0;
    EXPECT_EQ(bmp_rows(bmp, &bits), pixels);
    EXPECT_EQ(bits, c.bits);
    // The size field in the file header must agree with the number of bytes handed over.
    EXPECT_EQ(le32(&bmp[2]), bmp.size());
  }
}

TEST_F(ImageTest, JpegMatchesTheLibrarysOwnDecode) {
  for (imgw::Pixels kind : {imgw::Pixels::Grey, imgw::Pixels::Bgr}) {
    // 33 by 17 is not a multiple of the 8-pixel JPEG block either way, so the blocks at the right
    // and bottom edges are only partly used.
    const std::vector<uint8_t> pixels = imgw::pattern(33, 17, kind, 5);
    const std::vector<uint8_t> file = imgw::write_jpeg(33, 17, kind, pixels.data(), 85);
    imgw::Decoded reference;
    // JPEG loses detail, so the result is compared with a direct decode of the same file and not
    // with the pattern it was made from.
    ASSERT_TRUE(imgw::read_jpeg(file.data(), file.size(), &reference));
    uint32_t bits = 0;
    EXPECT_EQ(bmp_rows(round_trip(file), &bits), reference.pixels);
    EXPECT_EQ(bits, kind == imgw::Pixels::Grey ? 8u : 24u);
  }
}

TEST_F(ImageTest, LoadsFromAFileByNameAndFromTheStreamsPosition) {
  const std::vector<uint8_t> pixels = imgw::pattern(4, 4, imgw::Pixels::Bgr, 1);
  const std::vector<uint8_t> png = imgw::write_png(4, 4, imgw::Pixels::Bgr, pixels.data());
  // The process id keeps test processes running at the same time from using one another's file.
  const std::string path = testing::TempDir() + "image_by_name_" + std::to_string(getpid()) + ".png";
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(png.data(), 1, png.size(), f);
  std::fclose(f);
  // Widens each char on its own, which is right for an ASCII path.
  std::wstring wide(path.begin(), path.end());
  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromFile(wide.c_str(), &image), Ok);
  std::remove(path.c_str());  // the open file keeps the bytes
  SinkStream out;
  const CLSID encoder = bmp_encoder();
  ASSERT_EQ(GdipSaveImageToStream(image, &out, &encoder, nullptr), Ok);
  uint32_t bits = 0;
  EXPECT_EQ(bmp_rows(out.bytes, &bits), pixels);
  EXPECT_EQ(GdipDisposeImage(image), Ok);
  std::wstring missing = wide + L".none";
  // A file that can't be opened gives Win32Error, unlike data in an unknown format.
  EXPECT_EQ(GdipLoadImageFromFile(missing.c_str(), &image), Win32Error);

  // An image that starts further into a stream is read from there.
  // The copy's length is bounded where the optimiser can see it.
  const size_t n = std::min<size_t>(png.size(), size_t{1} << 20);
  ASSERT_EQ(n, png.size());
  // The filler is no image signature, so a loader that went back to the start of the stream would
  // fail.
  std::vector<uint8_t> padded(100 + n, 0xEE);
  std::memcpy(padded.data() + 100, png.data(), n);
  ByteStream in(padded);
  ULARGE_INTEGER at{};
  in.Seek(LARGE_INTEGER{100}, STREAM_SEEK_SET, &at);
  ASSERT_EQ(GdipLoadImageFromStream(&in, &image), Ok);
  SinkStream out2;
  ASSERT_EQ(GdipSaveImageToStream(image, &out2, &encoder, nullptr), Ok);
  EXPECT_EQ(bmp_rows(out2.bytes, &bits), pixels);
  EXPECT_EQ(GdipDisposeImage(image), Ok);
}

TEST_F(ImageTest, WriteSchedulesHandOverTheSameBytes) {
  const std::vector<uint8_t> pixels = imgw::pattern(11, 6, imgw::Pixels::Bgr, 2);
  const std::vector<uint8_t> png = imgw::write_png(11, 6, imgw::Pixels::Bgr, pixels.data());
  h::image_write_schedule(h::ImageSchedule::Whole);
  const std::vector<uint8_t> whole = round_trip(png);
  ASSERT_FALSE(whole.empty());
  // The list holds the size of each write in the latest save; here that is one write with all of
  // the bytes.
  EXPECT_EQ(h::image_last_writes(), std::vector<uint32_t>{static_cast<uint32_t>(whole.size())});

  h::image_write_schedule(h::ImageSchedule::PerRow);
  EXPECT_EQ(round_trip(png), whole);
  // The 54 header bytes come first, then the 6 rows, 270 bytes in total.
  const std::vector<uint32_t> rows = {54, 36, 36, 36, 36, 36, 36};  // 33 bytes padded to 36
  EXPECT_EQ(h::image_last_writes(), rows);

  h::image_write_schedule(h::ImageSchedule::PerByte);
  EXPECT_EQ(round_trip(png), whole);
  // Round brackets matter: this is one entry of 1 for each byte, where braces would make a list of
  // two numbers.
  EXPECT_EQ(h::image_last_writes(), std::vector<uint32_t>(whole.size(), 1));

  h::image_write_schedule(h::ImageSchedule::Random, 7);
  EXPECT_EQ(round_trip(png), whole);
  const std::vector<uint32_t> first = h::image_last_writes();
  EXPECT_GT(first.size(), 3u);
  // The schedule is not set again, so the same pieces can only come back if each save starts over
  // from the seed.
  EXPECT_EQ(round_trip(png), whole);
  EXPECT_EQ(h::image_last_writes(), first);  // the seed fixes the pieces
  h::image_write_schedule(h::ImageSchedule::Random, 8);
  EXPECT_EQ(round_trip(png), whole);
  EXPECT_NE(h::image_last_writes(), first);
}

TEST_F(ImageTest, OversizedAndUnknownImagesAreRefusedAtLoad) {
  const std::vector<uint8_t> pixels = imgw::pattern(1, 1, imgw::Pixels::Bgr, 1);
  const std::vector<uint8_t> bmp = imgw::write_bmp(1, 1, imgw::Pixels::Bgr, pixels.data(), false);
  struct Case {
    uint32_t width, height;
    GpStatus want;
  };
  // Each side may be at most 16384, and the area at most 8192 x 8192 = 67108864 pixels. 8192 x
  // 8193 has sides well within the limit and fails on area alone.
  const Case cases[] = {{16384, 1, Ok}, {16385, 1, OutOfMemory}, {1, 16385, OutOfMemory},
                        {8192, 8192, Ok}, {8192, 8193, OutOfMemory}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height));
    std::vector<uint8_t> file = bmp;
    for (int i = 0; i < 4; ++i) {
      // Writes the size into the header in little-endian order. 16385 is 0x4001, so its bytes are
      // 01 40 00 00. The file keeps the pixel data of a 1 x 1 image.
      file[18 + i] = static_cast<uint8_t>(c.width >> (8 * i));
      file[22 + i] = static_cast<uint8_t>(c.height >> (8 * i));
    }
    ByteStream in(file);
    GpImage* image = nullptr;
    EXPECT_EQ(GdipLoadImageFromStream(&in, &image), c.want);
    if (image != nullptr) {
      UINT w = 0, hgt = 0;
      EXPECT_EQ(GdipGetImageWidth(image, &w), Ok);
      EXPECT_EQ(GdipGetImageHeight(image, &hgt), Ok);
      EXPECT_EQ(w, c.width);
      EXPECT_EQ(hgt, c.height);
      // The pixels are not there: the decode fails at the save.
      SinkStream out;
      const CLSID encoder = bmp_encoder();
      EXPECT_EQ(GdipSaveImageToStream(image, &out, &encoder, nullptr), GenericError);
      EXPECT_TRUE(out.bytes.empty());
      EXPECT_EQ(GdipDisposeImage(image), Ok);
    }
    // Holds for both outcomes: an accepted image has been disposed of by now, and a refused one
    // must not have kept a reference.
    EXPECT_EQ(in.refs, 1);
  }
  // A real GIF signature, but not one of the formats that are decoded.
  ByteStream junk({'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0});
  GpImage* image = nullptr;
  EXPECT_EQ(GdipLoadImageFromStream(&junk, &image), UnknownImageFormat);
  EXPECT_EQ(image, nullptr);
}

TEST_F(ImageTest, FaultsFailTheSave) {
  const std::vector<uint8_t> pixels = imgw::pattern(8, 8, imgw::Pixels::Bgr, 4);
  const std::vector<uint8_t> png = imgw::write_png(8, 8, imgw::Pixels::Bgr, pixels.data());
  const std::vector<uint8_t> jpeg = imgw::write_jpeg(8, 8, imgw::Pixels::Bgr, pixels.data(), 90);
  GpStatus s = Ok;

  h::image_fail_decodes(1);
  EXPECT_TRUE(round_trip(png, &s).empty());
  // The fault leaves the load alone and shows up at the save, where the decode takes place.
  EXPECT_EQ(s, GenericError);
  EXPECT_FALSE(round_trip(png, &s).empty());  // only the next one

  for (const std::vector<uint8_t>* file : {&png, &jpeg}) {
    // The last 20 bytes include more than a PNG's 12-byte end chunk, so image data is lost as
    // well. The header survives, which lets the load pass and the save fail.
    h::image_truncate(static_cast<int64_t>(file->size()) - 20);
    EXPECT_TRUE(round_trip(*file, &s).empty());
    EXPECT_EQ(s, GenericError);
  }
  h::image_truncate(-1);

  h::image_write_schedule(h::ImageSchedule::Whole);
  // The BMP has 54 + 8 x 24 = 246 bytes, so the fault falls inside its single write, and the first
  // 100 bytes still reach the stream.
  h::image_fail_write_at(100);
  ByteStream in(png);
  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromStream(&in, &image), Ok);
  SinkStream out;
  const CLSID encoder = bmp_encoder();
  EXPECT_EQ(GdipSaveImageToStream(image, &out, &encoder, nullptr), Win32Error);
  EXPECT_EQ(out.bytes.size(), 100u);
  // Switched off first, so that the next failure comes from the stream's own refusal.
  h::image_fail_write_at(-1);
  SinkStream refusing;
  refusing.refuse_past = 60;
  EXPECT_EQ(GdipSaveImageToStream(image, &refusing, &encoder, nullptr), Win32Error);
  EXPECT_TRUE(refusing.bytes.empty());
  EXPECT_EQ(GdipDisposeImage(image), Ok);

  // Changes the reported size only: 8 + 1 gives a width of 9 and 8 - 2 a height of 6.
  h::image_wrong_size(1, -2, 1);
  ByteStream again(png);
  ASSERT_EQ(GdipLoadImageFromStream(&again, &image), Ok);
  UINT w = 0, hgt = 0;
  GdipGetImageWidth(image, &w);
  GdipGetImageHeight(image, &hgt);
  EXPECT_EQ(w, 9u);
  EXPECT_EQ(hgt, 6u);
  EXPECT_EQ(GdipDisposeImage(image), Ok);
  // Only the second PNG round trip succeeded; saves that failed are not counted.
  EXPECT_EQ(h::image_counts().saves, 1u);
}

TEST_F(ImageTest, ImagesHoldTheirStreamUntilDisposedAndCloneShareIt) {
  const std::vector<uint8_t> pixels = imgw::pattern(5, 5, imgw::Pixels::Grey, 9);
  ByteStream in(imgw::write_png(5, 5, imgw::Pixels::Grey, pixels.data()));
  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromStream(&in, &image), Ok);
  // One reference belongs to the test and one to the loaded image.
  EXPECT_EQ(in.refs, 2);
  GpImage* copy = nullptr;
  ASSERT_EQ(GdipCloneImage(image, &copy), Ok);
  // The clone takes a reference of its own, so either image can be disposed of first.
  EXPECT_EQ(in.refs, 3);
  EXPECT_EQ(GdipDisposeImage(image), Ok);
  EXPECT_EQ(in.refs, 2);
  SinkStream out;
  const CLSID encoder = bmp_encoder();
  // The copy must still decode after the original is gone, since it reads from the shared stream.
  ASSERT_EQ(GdipSaveImageToStream(copy, &out, &encoder, nullptr), Ok);
  uint32_t bits = 0;
  EXPECT_EQ(bmp_rows(out.bytes, &bits), pixels);
  EXPECT_EQ(GdipDisposeImage(copy), Ok);
  EXPECT_EQ(in.refs, 1);
  h::expect_violation("image.dispose_twice");
  // The pointer is stale by now. The second call must report that and leave the stream count
  // alone.
  EXPECT_NE(GdipDisposeImage(copy), Ok);
  EXPECT_EQ(h::image_counts().live_images, 0u);
}

TEST_F(ImageTest, ShutDownReportsLeakedImagesAndAllocations) {
  const std::vector<uint8_t> pixels = imgw::pattern(2, 2, imgw::Pixels::Bgr, 1);
  ByteStream in(imgw::write_png(2, 2, imgw::Pixels::Bgr, pixels.data()));
  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromStream(&in, &image), Ok);
  void* block = GdipAlloc(40);
  ASSERT_NE(block, nullptr);
  const h::ImageCounts counts = h::image_counts();
  EXPECT_EQ(counts.live_images, 1u);
  EXPECT_EQ(counts.allocations, 1u);
  // The reference that the open image holds; the test's own is not included.
  EXPECT_EQ(counts.stream_refs, 1u);
  h::expect_violation("image.leak");
  GdiplusShutdown(token_);
  // One report for the image and one for the block, both left behind on purpose.
  EXPECT_EQ(h::violation_count("image.leak"), 2);
  h::expect_violation("image.free_unknown");
  int local = 0;
  // An address that never came from GdipAlloc must be reported and not freed.
  GdipFree(&local);
  EXPECT_EQ(h::violation_count("image.free_unknown"), 1);
}

using ImageThreads = ImageTest;

// Uses the same fixture under a suite name of its own, so the threaded test can be picked or left
// out by a filter.
TEST_F(ImageThreads, SeveralThreadsDecodeAtOnce) {
  // Looked up once before the threads start; they only read it.
  const CLSID encoder = bmp_encoder();
  std::vector<std::vector<uint8_t>> expected(4);
  std::vector<std::vector<uint8_t>> files(4);
  for (uint32_t i = 0; i < 4; ++i) {
    // Widths of 16 to 19 and different patterns make the images differ, so a result that ended up
    // in the wrong thread would not match.
    expected[i] = imgw::pattern(16 + i, 9, imgw::Pixels::Bgr, i);
    files[i] = imgw::write_png(16 + i, 9, imgw::Pixels::Bgr, expected[i].data());
  }
  // Each thread writes only to its own element, so no lock is needed.
  std::vector<int> good(4, 0);
  std::vector<std::thread> threads;
  for (uint32_t i = 0; i < 4; ++i) {
    // The index is captured by value because the loop changes it while the threads run.
    threads.emplace_back([&, i] {
      for (int round = 0; round < 10; ++round) {
        ByteStream in(files[i]);
        GpImage* image = nullptr;
        // A failed round is only skipped here. It then shows as a count below 10 in the check
        // after the join.
        if (GdipLoadImageFromStream(&in, &image) != Ok) continue;
        SinkStream out;
        uint32_t bits = 0;
        if (GdipSaveImageToStream(image, &out, &encoder, nullptr) == Ok && bmp_rows(out.bytes, &bits) == expected[i]) {
          ++good[i];
        }
        GdipDisposeImage(image);
      }
    });
  }
  // The results may be read only after the join, when no thread writes to them any more.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(good, std::vector<int>(4, 10));
  // 4 threads with 10 rounds each. An exact 40 also shows that the shared counter lost no update.
  EXPECT_EQ(h::image_counts().saves, 40u);
}

}  // namespace
