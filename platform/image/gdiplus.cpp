// The image stand-in: start-up and shut-down, the encoder list, images over
// caller streams and files, the allocator, saving as BMP with a chosen
// write schedule, the rules it enforces, its faults and its exit line.
//
// One lock guards the stand-in's records; it is never held while a caller
// stream is called or pixels are decoded, so several threads may decode at
// once.
#include "platform/image/gdiplus.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/common/run_outcome.h"
#include "platform/common/violations.h"
#include "platform/image/harness.h"
#include "platform/image/internal.h"

// Mimics GDI+ for code that loads images and saves them as BMP, and reports misuse along the way.
// A load reads the source, keeps the parsed header with a stream reference or an open file, and
// enters the image in one shared state. A save reads that source again, decodes it, builds a whole
// BMP in memory and hands it to the target stream in pieces. Start-up has to come before loading,
// saving or allocating. The harness functions set the faults and the schedule that later calls
// pick up under the lock, and read back the counters and the log.
const GUID IID_ISequentialStream = {0x0c733a30, 0x2a1c, 0x11ce, {0xad, 0xe5, 0x00, 0xaa, 0x00, 0x44, 0x77, 0x3d}};
const GUID IID_IStream = {0x0000000c, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

using plat::harness::ImageSchedule;
using plat::image::Header;
using plat::image::HeaderResult;
using plat::image::Kind;

namespace {

// A file an image was loaded from by name: held open until the last image
// that uses it is disposed.
struct FileSource {
  // Negative means nothing is open, so a failed open leaves the destructor nothing to close.
  int fd = -1;
  ~FileSource() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

// Two sizes live here: the header's, which decoding and encoding use, and the reported one, which
// the size calls answer. After disposal the record stays with its source dropped, so a later use
// of the pointer can still be recognised.
struct GpImage {
  uint32_t id = 0;
  bool disposed = false;
  Header header;
  uint32_t width = 0;  // as reported (a wrong-size fault changes these only)
  uint32_t height = 0;
  IStream* stream = nullptr;  // one reference held; null for a file
  // Where the stream stood at load time. A save seeks back here, so an image may begin in the
  // middle of a longer stream.
  uint64_t stream_start = 0;
  // Shared with clones; the descriptor closes when the last holder lets go.
  std::shared_ptr<FileSource> file;
};

namespace {

// Every successful start-up gives this same value, and shut-down accepts no other.
constexpr ULONG_PTR kToken = 0x6D1;
constexpr uint32_t kReadChunk = 64 * 1024;
// Reads stop at this many bytes (1073741824) without an error; a longer source is cut, not refused
// by its length.
constexpr uint64_t kMaxImageBytes = uint64_t{1} << 30;

// One row of the encoder list. The texts are literals here and are copied into the caller's buffer
// when the list is asked for; the bmp flag marks the encoder that can save and that the harness
// can hide.
struct Encoder {
  CLSID clsid;
  GUID format;
  const WCHAR* name;
  const WCHAR* description;
  const WCHAR* extensions;
  const WCHAR* mime;
  bool bmp;
};

// The BMP encoder comes last, so a search must walk the list.
const Encoder kEncoders[] = {
    {{0x557cf401, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}},
     {0xb96b3cae, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}},
     L"JPEG encoder",
     L"JPEG",
     L"*.JPG;*.JPEG;*.JPE;*.JFIF",
     L"image/jpeg",
     false},
    {{0x557cf406, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}},
     {0xb96b3caf, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}},
     L"PNG encoder",
     L"PNG",
     L"*.PNG",
     L"image/png",
     false},
    {{0x557cf400, 0x1a04, 0x11d3, {0x9a, 0x73, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}},
     {0xb96b3cab, 0x0728, 0x11d3, {0x9d, 0x7b, 0x00, 0x00, 0xf8, 0x1e, 0xf3, 0x2e}},
     L"BMP encoder",
     L"BMP",
     L"*.BMP;*.DIB",
     L"image/bmp",
     true},
};

// Everything the calls share. Fields are read and written under the lock, apart from log_on, which
// is atomic so that the stream paths can skip building log text without locking.
struct State {
  std::mutex lock;
  bool started = false;
  bool fail_startup = false;
  bool summary_registered = false;
  std::unordered_set<GpImage*> images;  // live and disposed, until shut-down
  std::unordered_set<void*> allocations;
  uint32_t next_id = 1;
  uint32_t loads = 0;
  uint32_t saves = 0;
  // Kept apart from the size of the images set, which also counts disposed records.
  uint32_t live_images = 0;
  // Counts the references recorded for images. It changes under the lock while AddRef and Release
  // run outside it, so the two may differ for a moment.
  uint32_t stream_refs = 0;
  // Faults.
  uint32_t fail_decodes = 0;
  // A negative value switches this fault off; zero is a real limit and makes saves read nothing.
  int64_t truncate = -1;
  int32_t wrong_dw = 0;
  int32_t wrong_dh = 0;
  // Loads still to be given a wrong size; the two offsets above have no effect once it is zero.
  uint32_t wrong_count = 0;
  // A negative value switches this fault off; zero stops a save before its first byte.
  int64_t fail_write_at = -1;
  bool hide_bmp = false;
  // The encoder's schedule and what the latest save wrote.
  ImageSchedule schedule = ImageSchedule::PerRow;
  uint32_t seed = 1;
  std::vector<uint32_t> last_writes;
  std::atomic<bool> log_on{false};  // read without the lock by the stream paths
  std::vector<std::string> log;
};

// Never destroyed: threads and the exit line may use it while statics go.
State& state() {
  // A function-local static is initialised once even when several threads arrive together, so no
  // start-up order is needed.
  static auto* s = new State;
  return *s;
}

// The caller holds the lock, since the log vector is changed here. With logging off the line is
// dropped.
void log_line(State& s, std::string line) {
  if (s.log_on) s.log.push_back(std::move(line));
}

// Caller holds the lock. False (with the violation) before start-up or
// after shut-down.
bool check_started(State& s, const char* call) {
  // The violation is reported with the lock held, and the mutex is not recursive, so the reporting
  // code must not call back into this library or its harness.
  if (s.started) return true;
  plat::violation("image.not_initialized", call);
  return false;
}

// Caller holds the lock. The image when it is one of ours and not disposed.
bool check_image(State& s, GpImage* image, const char* call) {
  // Null is refused without a violation; the callers turn it into InvalidParameter.
  if (image == nullptr) return false;
  // The set is searched by pointer value before anything is read through the pointer, so a foreign
  // or already deleted image is not dereferenced.
  if (s.images.count(image) == 0) {
    plat::violation("image.unknown_object", call);
    return false;
  }
  if (image->disposed) {
    plat::violation("image.disposed_object", call);
    return false;
  }
  return true;
}

// Takes the lock itself, as it runs from the exit hook and not from a call here. Shut-down leaves
// the counters alone, so whatever leaked still shows in this line.
void summary_at_exit() {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  std::fprintf(stderr,
               "zorvane: image: %u image(s) loaded, %u saved; left at exit: %u images, %u allocations, %u stream "
               "references\n",
               s.loads, s.saves, s.live_images, static_cast<uint32_t>(s.allocations.size()), s.stream_refs);
}

// ---- Caller streams ------------------------------------------------------------------------------

void stream_log(const std::string& line) {
  // For use outside the lock, after a stream call has returned. The flag is tested again in
  // log_line, so logging turned off in between just drops the line.
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  log_line(s, line);
}

// Moves the stream and optionally gives its new position, which is written only on success. The
// log line is added even when the seek fails, so the log shows what was tried. Call it without the
// lock, because Seek is the caller's code.
bool stream_seek(IStream* stream, int64_t move, DWORD origin, uint64_t* position) {
  ULARGE_INTEGER at{0};
  const HRESULT hr = stream->Seek(LARGE_INTEGER{move}, origin, &at);
  if (state().log_on) {
    stream_log("Seek " + std::to_string(move) + " " + std::to_string(origin) + " " + std::to_string(at.QuadPart));
  }
  if (hr < 0) return false;
  if (position != nullptr) *position = at.QuadPart;
  return true;
}

// Reads from the position to the end (at most `limit` bytes).
bool stream_read_all(IStream* stream, uint64_t start, uint64_t limit, std::vector<uint8_t>* out) {
  out->clear();
  if (!stream_seek(stream, static_cast<int64_t>(start), STREAM_SEEK_SET, nullptr)) return false;
  for (;;) {
    const uint64_t room = limit - out->size();
    if (room == 0) return true;
    const ULONG ask = static_cast<ULONG>(room < kReadChunk ? room : kReadChunk);
    const size_t at = out->size();
    // Grows by the full request so that Read has room to write; the resize after the call cuts it
    // back to what arrived.
    out->resize(at + ask);
    ULONG got = 0;
    const HRESULT hr = stream->Read(out->data() + at, ask, &got);
    if (state().log_on) stream_log("Read " + std::to_string(ask) + " " + std::to_string(got));
    // A stream claiming more than was asked for has broken its contract, and taking its count
    // would add bytes it was never given room for.
    if (hr < 0 || got > ask) {
      out->clear();
      return false;
    }
    out->resize(at + got);
    if (got < ask) return true;
  }
}

// Reads like stream_read_all but from offset 0 of the file. The offset comes from the bytes
// gathered so far and pread leaves the descriptor's own position alone, so clones sharing one
// descriptor can read at the same time.
bool file_read_all(const FileSource& f, uint64_t limit, std::vector<uint8_t>* out) {
  out->clear();
  for (;;) {
    const uint64_t room = limit - out->size();
    if (room == 0) return true;
    const size_t ask = room < kReadChunk ? static_cast<size_t>(room) : kReadChunk;
    const size_t at = out->size();
    out->resize(at + ask);
    const ssize_t got = ::pread(f.fd, out->data() + at, ask, static_cast<off_t>(at));
    if (got < 0) {
      out->clear();
      return false;
    }
    out->resize(at + static_cast<size_t>(got));
    if (static_cast<size_t>(got) < ask) return true;
  }
}

// The pieces a save hands to the stream, by the schedule.
std::vector<uint32_t> schedule_pieces(ImageSchedule schedule, uint32_t seed, Kind kind, uint32_t width,
                                      uint32_t height, uint32_t total) {
  // The sizes add up to the total. For a 3 x 2 colour image a row is 9 bytes padded to 12 and the
  // headers take 54, so the total is 78: Whole gives 78, PerRow gives 54, 12, 12, and PerByte
  // gives 78 ones.
  std::vector<uint32_t> pieces;
  const uint32_t row = plat::image::bmp_row_bytes(kind, width);
  switch (schedule) {
    case ImageSchedule::Whole: pieces.push_back(total); break;
    case ImageSchedule::PerRow:
      pieces.push_back(plat::image::bmp_pixel_offset(kind));
      for (uint32_t y = 0; y < height; ++y) pieces.push_back(row);
      break;
    case ImageSchedule::PerByte: pieces.assign(total, 1); break;
    case ImageSchedule::Random: {
      // Seeded afresh for each save, so the same seed and image size give the same pieces again
      // and a failing run can be repeated.
      std::mt19937 rng(seed);
      std::uniform_int_distribution<uint32_t> size(1, 2 * row);
      for (uint32_t done = 0; done < total;) {
        // The last piece is cut to what is left. With 12-byte rows the draw is 1 to 24; if 5 bytes
        // remain and 20 is drawn, the piece is 5.
        const uint32_t n = std::min(size(rng), total - done);
        pieces.push_back(n);
        done += n;
      }
      break;
    }
  }
  return pieces;
}

// The caller holds the lock and then fills in the source. The record is owned by the images set
// and is deleted at shut-down once disposed, or by a reset; GdipDisposeImage does not delete it.
GpImage* new_image(State& s, const Header& h) {
  auto* image = new GpImage;
  image->id = s.next_id++;
  image->header = h;
  image->width = h.width;
  image->height = h.height;
  s.images.insert(image);
  ++s.live_images;
  return image;
}

// Caller holds the lock: a wrong-size fault applies to this load.
void apply_wrong_size(State& s, GpImage* image) {
  // The reported size changes and the header does not, so a save still writes the true size. With
  // a width of 100 and an offset of -3 the caller is told 97 while the BMP is 100 wide. The sum is
  // done in 64 bits so that a negative offset subtracts.
  if (s.wrong_count == 0) return;
  --s.wrong_count;
  image->width = static_cast<uint32_t>(static_cast<int64_t>(image->width) + s.wrong_dw);
  image->height = static_cast<uint32_t>(static_cast<int64_t>(image->height) + s.wrong_dh);
}

// Meant for failed headers: an oversized image becomes OutOfMemory and any other failure
// UnknownImageFormat.
GpStatus header_status(HeaderResult r) {
  return r == HeaderResult::TooLarge ? OutOfMemory : UnknownImageFormat;
}

}  // namespace

// ---- Start-up and shut-down ------------------------------------------------------------------------

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
  // Repeated start-ups are not counted: each gives the same token, and one shut-down ends them
  // all. The token is written only on success, and a failed call leaves an earlier start-up in
  // force.
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  log_line(s, "GdiplusStartup");
  if (token == nullptr || input == nullptr || input->GdiplusVersion != 1) return InvalidParameter;
  if (s.fail_startup) return GenericError;
  s.started = true;
  *token = kToken;
  // Registered at the first successful start-up and then not again, so a program that never starts
  // the library prints no exit line.
  if (!s.summary_registered) {
    s.summary_registered = true;
    plat::run_at_exit(summary_at_exit);
  }
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  log_line(s, "GdiplusShutdown");
  // A wrong token changes nothing: the library stays started and no leaks are reported.
  if (!s.started || token != kToken) {
    plat::violation("image.shutdown_without_startup", "GdiplusShutdown with no matching start-up");
    return;
  }
  if (s.live_images != 0) {
    const std::string d = std::to_string(s.live_images) + " image(s) alive at shut-down, holding " +
                          std::to_string(s.stream_refs) + " stream reference(s)";
    plat::violation("image.leak", d.c_str());
  }
  // The blocks stay recorded after the report, and GdipFree does not ask for a start-up, so they
  // can still be freed later.
  if (!s.allocations.empty()) {
    const std::string d = std::to_string(s.allocations.size()) + " allocation(s) not freed at shut-down";
    plat::violation("image.leak", d.c_str());
  }
  // Disposed images are forgotten; leaked ones stay counted.
  for (auto it = s.images.begin(); it != s.images.end();) {
    // Leaked images also stay in the set, which makes their pointers valid again after another
    // start-up. Disposed ones are deleted here, so using them later is reported as an unknown
    // object.
    if ((*it)->disposed) {
      delete *it;
      // Erasing returns the next entry, which is why the iterator moves on by itself only in the
      // other branch.
      it = s.images.erase(it);
    } else {
      ++it;
    }
  }
  s.started = false;
}

// ---- Encoders ---------------------------------------------------------------------------------

namespace {

// Includes the terminating zero: "BMP" takes four characters.
size_t text_bytes(const WCHAR* t) { return (std::wcslen(t) + 1) * sizeof(WCHAR); }

// Adds one fixed entry and four texts per visible encoder. GdipGetImageEncoders must skip the same
// encoders and copy the same texts, or it would write past the size given here.
void encoder_list_size(bool hide_bmp, UINT* count, UINT* bytes) {
  UINT n = 0;
  size_t b = 0;
  for (const Encoder& e : kEncoders) {
    if (hide_bmp && e.bmp) continue;
    ++n;
    b += sizeof(ImageCodecInfo) + text_bytes(e.name) + text_bytes(e.description) + text_bytes(e.extensions) +
         text_bytes(e.mime);
  }
  *count = n;
  *bytes = static_cast<UINT>(b);
}

}  // namespace

GpStatus GdipGetImageEncodersSize(UINT* count, UINT* bytes) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  log_line(s, "GdipGetImageEncodersSize");
  if (!check_started(s, "GdipGetImageEncodersSize")) return GdiplusNotInitialized;
  if (count == nullptr || bytes == nullptr) return InvalidParameter;
  encoder_list_size(s.hide_bmp, count, bytes);
  return Ok;
}

GpStatus GdipGetImageEncoders(UINT count, UINT bytes, ImageCodecInfo* encoders) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  log_line(s, "GdipGetImageEncoders");
  if (!check_started(s, "GdipGetImageEncoders")) return GdiplusNotInitialized;
  UINT want_count = 0;
  UINT want_bytes = 0;
  encoder_list_size(s.hide_bmp, &want_count, &want_bytes);
  // The sizes are worked out again and must match exactly, so hiding or showing the BMP encoder
  // between the two calls makes this one fail. With it hidden the count is 2, otherwise 3.
  if (encoders == nullptr || count != want_count || bytes != want_bytes) {
    plat::violation("image.encoders.wrong_size", "GdipGetImageEncoders with a count or size the size call did not give");
    return InvalidParameter;
  }
  // Texts start right behind the last entry and follow one another. Each is a whole number of
  // characters long, so the next stays aligned. The entries point into this same buffer, so the
  // texts live only as long as it does.
  auto* text = reinterpret_cast<uint8_t*>(encoders + count);
  auto put = [&](const WCHAR* t) {
    const size_t n = text_bytes(t);
    std::memcpy(text, t, n);
    const auto* at = reinterpret_cast<const WCHAR*>(text);
    text += n;
    return at;
  };
  UINT i = 0;
  for (const Encoder& e : kEncoders) {
    if (s.hide_bmp && e.bmp) continue;
    ImageCodecInfo& out = encoders[i++];
    // Clears the entry first, which leaves the DLL name and the signature fields null or zero.
    out = ImageCodecInfo{};
    out.Clsid = e.clsid;
    out.FormatID = e.format;
    out.CodecName = put(e.name);
    out.FormatDescription = put(e.description);
    out.FilenameExtension = put(e.extensions);
    out.MimeType = put(e.mime);
    out.Flags = 0x10007;  // encoder, decoder, supports bitmaps, built in
    out.Version = 1;
  }
  return Ok;
}

// ---- Images ---------------------------------------------------------------------------------------

GpStatus GdipLoadImageFromStream(IStream* stream, GpImage** image) {
  // The start-up check takes the lock in its own block, because Seek, Read and AddRef below are
  // caller code. It also comes before the argument check, so an unstarted call answers
  // GdiplusNotInitialized even with null arguments.
  State& s = state();
  {
    std::lock_guard<std::mutex> held(s.lock);
    log_line(s, "GdipLoadImageFromStream");
    if (!check_started(s, "GdipLoadImageFromStream")) return GdiplusNotInitialized;
  }
  if (stream == nullptr || image == nullptr) return InvalidParameter;
  *image = nullptr;
  // The header decides the format and the size; the pixels wait for the
  // save, which reads the stream again from the same place.
  uint64_t start = 0;
  std::vector<uint8_t> bytes;
  // A zero move from the current place asks where the stream stands without shifting it.
  if (!stream_seek(stream, 0, STREAM_SEEK_CUR, &start) || !stream_read_all(stream, start, kMaxImageBytes, &bytes)) {
    return Win32Error;
  }
  Header h;
  const HeaderResult r = plat::image::read_header(bytes.data(), bytes.size(), &h);
  if (r != HeaderResult::Ok) return header_status(r);
  // Taken only once the header is accepted, so no failure path has a reference to give back.
  // GdipDisposeImage releases it.
  stream->AddRef();
  if (s.log_on) stream_log("AddRef");
  std::lock_guard<std::mutex> held(s.lock);
  GpImage* made = new_image(s, h);
  made->stream = stream;
  made->stream_start = start;
  ++s.stream_refs;
  ++s.loads;
  apply_wrong_size(s, made);
  *image = made;
  return Ok;
}

GpStatus GdipLoadImageFromFile(const WCHAR* path, GpImage** image) {
  State& s = state();
  {
    std::lock_guard<std::mutex> held(s.lock);
    log_line(s, "GdipLoadImageFromFile");
    if (!check_started(s, "GdipLoadImageFromFile")) return GdiplusNotInitialized;
  }
  if (path == nullptr || image == nullptr) return InvalidParameter;
  *image = nullptr;
  // Wide texts carry the system code page one byte per character.
  std::string narrow;
  // Each character from 0 to 0xFF becomes one byte, and anything beyond is refused since it has no
  // single-byte form. Backslashes then turn into slashes, so a\b.bmp opens as a/b.bmp.
  for (const WCHAR* p = path; *p != 0; ++p) {
    if (*p < 0 || *p > 0xFF) return InvalidParameter;
    narrow.push_back(static_cast<char>(*p));
  }
  for (char& c : narrow) {
    if (c == '\\') c = '/';
  }
  // Owned from the start by the shared pointer, so each early return below closes the descriptor.
  auto file = std::make_shared<FileSource>();
  file->fd = ::open(narrow.c_str(), O_RDONLY | O_CLOEXEC);
  // Any failed open, a missing file included, answers Win32Error and not FileNotFound.
  if (file->fd < 0) return Win32Error;
  std::vector<uint8_t> bytes;
  if (!file_read_all(*file, kMaxImageBytes, &bytes)) return Win32Error;
  Header h;
  const HeaderResult r = plat::image::read_header(bytes.data(), bytes.size(), &h);
  if (r != HeaderResult::Ok) return header_status(r);
  std::lock_guard<std::mutex> held(s.lock);
  GpImage* made = new_image(s, h);
  // The open descriptor goes with the image, so a save reads the same file even if its name has
  // since been removed or reused.
  made->file = std::move(file);
  ++s.loads;
  apply_wrong_size(s, made);
  *image = made;
  return Ok;
}

// Answers the reported width, which a wrong-size fault may have moved away from the one a save
// writes.
GpStatus GdipGetImageWidth(GpImage* image, UINT* width) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  log_line(s, "GdipGetImageWidth");
  if (!check_started(s, "GdipGetImageWidth")) return GdiplusNotInitialized;
  if (width == nullptr || !check_image(s, image, "GdipGetImageWidth")) return InvalidParameter;
  *width = image->width;
  return Ok;
}

GpStatus GdipGetImageHeight(GpImage* image, UINT* height) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  log_line(s, "GdipGetImageHeight");
  if (!check_started(s, "GdipGetImageHeight")) return GdiplusNotInitialized;
  if (height == nullptr || !check_image(s, image, "GdipGetImageHeight")) return InvalidParameter;
  *height = image->height;
  return Ok;
}

// Makes a second record over the same source; no pixels are copied. The clone holds its own stream
// reference, or a share of the open file, so either image may be disposed first. The load counter
// does not move.
GpStatus GdipCloneImage(GpImage* image, GpImage** clone) {
  State& s = state();
  IStream* stream = nullptr;
  {
    std::lock_guard<std::mutex> held(s.lock);
    log_line(s, "GdipCloneImage");
    if (!check_started(s, "GdipCloneImage")) return GdiplusNotInitialized;
    if (clone == nullptr || !check_image(s, image, "GdipCloneImage")) return InvalidParameter;
    GpImage* made = new_image(s, image->header);
    // Copies the reported size over the header's, so a clone repeats a wrong size without using up
    // another faulty load.
    made->width = image->width;
    made->height = image->height;
    made->stream = image->stream;
    made->stream_start = image->stream_start;
    made->file = image->file;
    if (made->stream != nullptr) ++s.stream_refs;
    stream = made->stream;
    *clone = made;
  }
  // AddRef is caller code, so it waits until the lock is released.
  if (stream != nullptr) {
    stream->AddRef();
    if (s.log_on) stream_log("AddRef");
  }
  return Ok;
}

GpStatus GdipDisposeImage(GpImage* image) {
  State& s = state();
  IStream* stream = nullptr;
  {
    std::lock_guard<std::mutex> held(s.lock);
    log_line(s, "GdipDisposeImage");
    if (!check_started(s, "GdipDisposeImage")) return GdiplusNotInitialized;
    if (image == nullptr) return InvalidParameter;
    if (s.images.count(image) == 0) {
      plat::violation("image.unknown_object", "GdipDisposeImage");
      return InvalidParameter;
    }
    if (image->disposed) {
      plat::violation("image.dispose_twice", "GdipDisposeImage of an image already disposed");
      // The disposed record is still in the set, which is how a second disposal is told from an
      // unknown pointer. After shut-down the record is gone.
      return ObjectBusy;
    }
    image->disposed = true;
    --s.live_images;
    stream = image->stream;
    // Cleared under the lock, so of two threads disposing one image just one gets the stream to
    // release.
    image->stream = nullptr;
    image->file.reset();
    if (stream != nullptr) --s.stream_refs;
  }
  if (stream != nullptr) {
    // Release may destroy the stream and run the caller's own code, which could call back in here;
    // with the lock held that would deadlock.
    stream->Release();
    if (s.log_on) stream_log("Release");
  }
  return Ok;
}

GpStatus GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* encoder, const EncoderParameters*) {
  // Settings are copied under the lock first, so a harness change during a save affects the next
  // one. The source is then read, decoded and written without the lock, which is taken again at
  // the end to store the results.
  State& s = state();
  ImageSchedule schedule;
  uint32_t seed;
  int64_t truncate;
  int64_t fail_at;
  bool fail_decode = false;
  {
    std::lock_guard<std::mutex> held(s.lock);
    log_line(s, "GdipSaveImageToStream");
    if (!check_started(s, "GdipSaveImageToStream")) return GdiplusNotInitialized;
    if (stream == nullptr || encoder == nullptr || !check_image(s, image, "GdipSaveImageToStream")) {
      return InvalidParameter;
    }
    const Encoder* e = nullptr;
    for (const Encoder& candidate : kEncoders) {
      // Compares the full class id. Hiding the BMP encoder affects the list alone: a caller that
      // already knows its id can still save.
      if (std::memcmp(&candidate.clsid, encoder, sizeof(CLSID)) == 0) e = &candidate;
    }
    if (e == nullptr) return InvalidParameter;
    if (!e->bmp) return NotImplemented;  // only the BMP encoder writes
    schedule = s.schedule;
    seed = s.seed;
    truncate = s.truncate;
    fail_at = s.fail_write_at;
    if (s.fail_decodes != 0) {
      // Counted down after the arguments and the encoder are accepted, so a refused save does not
      // use up a fault.
      --s.fail_decodes;
      fail_decode = true;
    }
    // Cleared early, so a save that fails before writing leaves an empty list and not that of the
    // save before.
    s.last_writes.clear();
  }
  // The pixels are decoded now, from the stream or file the image holds.
  // Each thread keeps its buffers from one save to the next: images of one
  // size reuse the same memory.
  thread_local std::vector<uint8_t> bytes;
  thread_local std::vector<uint8_t> pixels;
  thread_local std::vector<uint8_t> bmp;
  const uint64_t limit = truncate >= 0 ? static_cast<uint64_t>(truncate) : kMaxImageBytes;
  // An image with neither a stream nor a file counts as a failed read.
  const bool read = image->stream != nullptr ? stream_read_all(image->stream, image->stream_start, limit, &bytes)
                                             : image->file != nullptr && file_read_all(*image->file, limit, &bytes);
  if (!read) return Win32Error;
  // The injected failure is tested after the read, so the source stream sees the same calls as in
  // a save with a real decoding failure.
  if (fail_decode || !plat::image::decode(bytes.data(), bytes.size(), image->header, &pixels)) return GenericError;
  const Header& h = image->header;
  plat::image::encode_bmp(h.kind, h.width, h.height, pixels.data(), &bmp);
  const std::vector<uint32_t> pieces =
      schedule_pieces(schedule, seed, h.kind, h.width, h.height, static_cast<uint32_t>(bmp.size()));
  std::vector<uint32_t> writes;
  uint64_t done = 0;
  GpStatus status = Ok;
  for (uint32_t n : pieces) {
    bool stop = false;
    // The piece that would cross the limit is shortened and then ends the save. With pieces 54,
    // 12, 12 and a limit of 60, the writes are 54 and 6 and the answer is Win32Error. A limit of
    // 78, the full size, is not crossed and the save succeeds. The bytes done never exceed the
    // limit, so the subtraction cannot wrap.
    if (fail_at >= 0 && done + n > static_cast<uint64_t>(fail_at)) {
      n = static_cast<uint32_t>(static_cast<uint64_t>(fail_at) - done);
      stop = true;
    }
    // A limit right at the edge of a piece leaves nothing to write, and no empty Write is sent.
    if (n != 0) {
      ULONG written = 0;
      const HRESULT hr = stream->Write(bmp.data() + done, n, &written);
      // Recorded before the result is judged, so the list includes a Write that failed.
      writes.push_back(n);
      if (s.log_on) stream_log("Write " + std::to_string(n));
      // A short write counts as a failure; the rest is not tried again.
      if (hr < 0 || written != n) {
        status = Win32Error;
        break;
      }
      done += n;
    }
    if (stop) {
      status = Win32Error;
      break;
    }
  }
  std::lock_guard<std::mutex> held(s.lock);
  s.last_writes = std::move(writes);
  if (status == Ok) ++s.saves;
  return status;
}

// ---- Allocator --------------------------------------------------------------------------------------

void* GdipAlloc(size_t bytes) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  log_line(s, "GdipAlloc");
  if (!check_started(s, "GdipAlloc")) return nullptr;
  // A request for zero bytes still gets a block of its own, so null is left to mean failure.
  void* block = std::malloc(bytes != 0 ? bytes : 1);
  if (block != nullptr) s.allocations.insert(block);
  return block;
}

void GdipFree(void* block) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  log_line(s, "GdipFree");
  // No start-up check here: blocks may be freed after shut-down, and null is accepted.
  if (block == nullptr) return;
  // Removing the record comes first and decides: a foreign block, or one freed before, is reported
  // and does not reach free.
  if (s.allocations.erase(block) == 0) {
    plat::violation("image.free_unknown", "GdipFree of a block GdipAlloc did not give");
    return;
  }
  std::free(block);
}

// ---- Harness ------------------------------------------------------------------------------------------

namespace plat::harness {

void image_fail_startup(bool fail) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  s.fail_startup = fail;
}

bool image_started() {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  return s.started;
}

void image_reset() {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  // Images left by earlier tests are forgotten without touching their
  // streams, which may be gone.
  for (GpImage* image : s.images) delete image;
  s.images.clear();
  for (void* block : s.allocations) std::free(block);
  s.allocations.clear();
  // The exit hook outlives a reset. Clearing this flag would register summary_at_exit a second
  // time at the next start-up. As the counters are zeroed, the exit line covers what happened
  // since the last reset.
  const bool registered = s.summary_registered;
  s.started = false;
  s.fail_startup = false;
  s.loads = s.saves = s.live_images = s.stream_refs = 0;
  s.fail_decodes = 0;
  s.truncate = -1;
  s.wrong_dw = s.wrong_dh = 0;
  s.wrong_count = 0;
  s.fail_write_at = -1;
  s.hide_bmp = false;
  s.schedule = ImageSchedule::PerRow;
  s.seed = 1;
  s.last_writes.clear();
  s.log_on = false;
  s.log.clear();
  s.summary_registered = registered;
}

void image_write_schedule(ImageSchedule schedule, uint32_t seed) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  s.schedule = schedule;
  s.seed = seed;
}

std::vector<uint32_t> image_last_writes() {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  // Returns a copy made under the lock, so a save on another thread cannot change it while a test
  // reads it.
  return s.last_writes;
}

void image_fail_decodes(uint32_t count) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  // Replaces the number left over from an earlier call; it does not add to it.
  s.fail_decodes = count;
}

void image_truncate(int64_t bytes) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  s.truncate = bytes;
}

void image_wrong_size(int32_t dw, int32_t dh, uint32_t count) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  s.wrong_dw = dw;
  s.wrong_dh = dh;
  s.wrong_count = count;
}

void image_fail_write_at(int64_t byte) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  s.fail_write_at = byte;
}

void image_hide_bmp_encoder(bool hide) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  s.hide_bmp = hide;
}

ImageCounts image_counts() {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  return ImageCounts{s.loads, s.saves, s.live_images, static_cast<uint32_t>(s.allocations.size()), s.stream_refs};
}

void image_log_enable(bool on) {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  // Lines already gathered are kept in both directions; image_log_clear removes them.
  s.log_on = on;
}

std::vector<std::string> image_log() {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  return s.log;
}

void image_log_clear() {
  State& s = state();
  std::lock_guard<std::mutex> held(s.lock);
  s.log.clear();
}

DecodedImage image_decode(const void* data, size_t bytes) {
  // Works on memory alone, without the shared state, so it needs no start-up and no injected fault
  // reaches it. On failure the result keeps ok false, a zero size and no pixels.
  DecodedImage out;
  Header h;
  const auto* p = static_cast<const uint8_t*>(data);
  if (plat::image::read_header(p, bytes, &h) != HeaderResult::Ok) return out;
  if (!plat::image::decode(p, bytes, h, &out.pixels)) {
    out.pixels.clear();
    return out;
  }
  out.ok = true;
  out.width = h.width;
  out.height = h.height;
  out.bits = plat::image::bytes_per_pixel(h.kind) * 8;
  return out;
}

std::vector<uint8_t> image_encode_bmp(const DecodedImage& image) {
  // Any depth other than 8 or 24 is taken as 32 bits with alpha. The pixels must match the chosen
  // depth: a 3 x 2 image at 24 bits has 18 bytes, without row padding.
  const Kind kind = image.bits == 8 ? Kind::Grey : image.bits == 24 ? Kind::Colour : Kind::Alpha;
  std::vector<uint8_t> bmp;
  plat::image::encode_bmp(kind, image.width, image.height, image.pixels.data(), &bmp);
  return bmp;
}

}  // namespace plat::harness
