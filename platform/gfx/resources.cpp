// The Direct3D 9 stand-in's resources: vertex and index buffers with real
// storage and the lock rules, 2-D, cube and volume textures with levels and
// pitches, their surfaces, depth-stencil surfaces, and the opaque
// declarations and shaders.
//
// Lock rules (violations, and INVALIDCALL where the real interface refuses):
// a range outside the buffer, DISCARD or NOOVERWRITE on a static buffer, a
// lock while locked, an unlock without a lock; NOOVERWRITE over a range drawn
// since the last DISCARD is a violation only (the real call succeeds and the
// frame shows garbage). DISCARD gives a fresh generation filled with poison.
#include <sanitizer/asan_interface.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/common/violations.h"
#include "platform/gfx/internal.h"

namespace plat::gfx {

using harness::GfxCall;

// ---- Formats ---------------------------------------------------------------------------------

FormatInfo format_info(D3DFORMAT f) {
  switch (f) {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
    case D3DFMT_R32F:
      return {true, false, 4, false};
    case D3DFMT_D24S8:
      return {true, false, 4, true};
    case D3DFMT_R5G6B5:
    case D3DFMT_A8L8:
    case D3DFMT_INDEX16:
      return {true, false, 2, false};
    case D3DFMT_A8:
    case D3DFMT_L8:
      return {true, false, 1, false};
    case D3DFMT_DXT1:
    case D3DFMT_ATI1:
      return {true, true, 8, false};
    case D3DFMT_DXT3:
    case D3DFMT_DXT5:
    case D3DFMT_ATI2:
    case D3DFMT_XGXR:
      return {true, true, 16, false};
    default:
      return {false, false, 0, false};
  }
}

namespace {

// Storage of released images, waiting for an image of the same size, up
// to a total past which the longest kept go; while kept, the sanitizer
// reports any access, as it would for freed memory. Small images are kept
// by size, up to a total of their own past which they all go back to the
// heap: a device loss lets go of a thousand small levels of the textures
// and loads them again, each a heap call and a poison fill before the
// file's bytes are copied over it.
constexpr size_t kImageSpareMin = 64 * 1024;
constexpr size_t kImageSpareBytes = 256u << 20;
constexpr size_t kImageSmallSpareBytes = 32u << 20;

struct ImageSpares {
  std::mutex lock;
  std::vector<std::vector<uint8_t>> kept;
  size_t bytes = 0;
  std::unordered_map<size_t, std::vector<std::vector<uint8_t>>> small;
  size_t small_bytes = 0;
};

// Never destroyed: images are released until the process's last moment
// (the exit summary releases what is still alive).
ImageSpares& image_spares() {
  static ImageSpares* spares = new ImageSpares;
  return *spares;
}

// Storage of `size` bytes kept from a released image, or an empty vector.
std::vector<uint8_t> image_spare_take(size_t size) {
  std::vector<uint8_t> out;
  if (size == 0) return out;
  ImageSpares& p = image_spares();
  std::lock_guard<std::mutex> hold(p.lock);
  if (size < kImageSpareMin) {
    const auto found = p.small.find(size);
    if (found == p.small.end() || found->second.empty()) return out;
    out.swap(found->second.back());
    found->second.pop_back();
    p.small_bytes -= size;
    ASAN_UNPOISON_MEMORY_REGION(out.data(), out.size());
    return out;
  }
  for (size_t i = p.kept.size(); i-- > 0;) {
    if (p.kept[i].size() != size) continue;
    out.swap(p.kept[i]);
    p.kept.erase(p.kept.begin() + static_cast<std::ptrdiff_t>(i));
    p.bytes -= size;
    ASAN_UNPOISON_MEMORY_REGION(out.data(), out.size());
    break;
  }
  return out;
}

}  // namespace

void image_release(Image* image) {
  std::vector<uint8_t>& b = image->bytes;
  if (b.empty() || b.size() > kImageSpareBytes) return;
  ImageSpares& p = image_spares();
  std::lock_guard<std::mutex> hold(p.lock);
  if (b.size() < kImageSpareMin) {
    if (p.small_bytes + b.size() > kImageSmallSpareBytes) {
      for (auto& [size, list] : p.small) {
        for (std::vector<uint8_t>& kept : list) ASAN_UNPOISON_MEMORY_REGION(kept.data(), kept.size());
      }
      p.small.clear();
      p.small_bytes = 0;
    }
    ASAN_POISON_MEMORY_REGION(b.data(), b.size());
    p.small_bytes += b.size();
    p.small[b.size()].push_back(std::move(b));
    b = std::vector<uint8_t>{};
    return;
  }
  while (p.bytes + b.size() > kImageSpareBytes) {
    std::vector<uint8_t>& oldest = p.kept.front();
    ASAN_UNPOISON_MEMORY_REGION(oldest.data(), oldest.size());
    p.bytes -= oldest.size();
    p.kept.erase(p.kept.begin());
  }
  ASAN_POISON_MEMORY_REGION(b.data(), b.size());
  p.bytes += b.size();
  p.kept.push_back(std::move(b));
  b = std::vector<uint8_t>{};
}

void image_make(Image* image, D3DFORMAT format, UINT width, UINT height, UINT depth) {
  const FormatInfo info = format_info(format);
  image->width = width;
  image->height = height;
  image->depth = depth;
  if (info.block) {
    image->pitch = ((width + 3) / 4) * info.bytes;
    image->rows = (height + 3) / 4;
  } else {
    image->pitch = width * info.bytes;
    image->rows = height;
  }
  image->slice = image->pitch * image->rows;
  image->locked = false;
  const size_t size = static_cast<size_t>(image->slice) * depth;
  std::vector<uint8_t> spare = image_spare_take(size);
  if (!spare.empty()) {
    image->bytes.swap(spare);
    if (!world().images_written_whole) std::memset(image->bytes.data(), kGfxPoisonByte, size);
    return;
  }
  image->bytes.assign(size, kGfxPoisonByte);
}

void image_make_lazy(Image* image, D3DFORMAT format, UINT width, UINT height) {
  const FormatInfo info = format_info(format);
  if (info.block || info.bytes == 0 || info.bytes > 4 || world().pictures) {
    image_make(image, format, width, height, 1);
    return;
  }
  image->width = width;
  image->height = height;
  image->depth = 1;
  image->pitch = width * info.bytes;
  image->rows = height;
  image->slice = image->pitch * image->rows;
  image->locked = false;
  image->lazy = true;
  image->texel = info.bytes;
  image->bands = 1;
  image->band_top[0] = 0;
  std::memset(image->fill[0], kGfxPoisonByte, sizeof(image->fill[0]));
  image->bytes = std::vector<uint8_t>{};
}

const uint8_t* image_fill_at(const Image& image, UINT row) {
  int b = image.bands - 1;
  while (b > 0 && image.band_top[b] > row) --b;
  return image.fill[b];
}

bool image_fill_rows(Image* image, UINT top, UINT bottom, const uint8_t* value, const uint8_t* mask) {
  if (bottom > image->height) bottom = image->height;
  if (top >= bottom) return true;
  // The bands cut at top and bottom, those between changed, then equal
  // neighbours joined: worked on a copy, so that bands that would not fit
  // leave the image as it was.
  constexpr int kRoom = Image::kBands + 2;
  UINT tops[kRoom];
  uint8_t fills[kRoom][4];
  int n = 0;
  const UINT texel = image->texel;
  auto put = [&](UINT at, const uint8_t* f) {
    tops[n] = at;
    std::memcpy(fills[n], f, 4);
    ++n;
  };
  for (int b = 0; b < image->bands; ++b) {
    const UINT from = image->band_top[b];
    const UINT to = b + 1 < image->bands ? image->band_top[b + 1] : image->height;
    const uint8_t* f = image->fill[b];
    // The part above the span, the part inside (changed), the part below.
    if (from < top) put(from, f);
    const UINT in_from = std::max(from, top);
    const UINT in_to = std::min(to, bottom);
    if (in_from < in_to) {
      uint8_t changed[4];
      std::memcpy(changed, f, 4);
      for (UINT i = 0; i < texel && i < 4; ++i) {
        if (mask == nullptr || mask[i] == 0xFF) changed[i] = value[i];
      }
      put(in_from, changed);
    }
    if (to > bottom && from < bottom) put(bottom, f);
    else if (from >= bottom) put(from, f);
  }
  int joined = 0;
  for (int i = 0; i < n; ++i) {
    if (joined > 0 && std::memcmp(fills[joined - 1], fills[i], texel) == 0) continue;
    tops[joined] = tops[i];
    std::memcpy(fills[joined], fills[i], 4);
    ++joined;
  }
  if (joined > Image::kBands) return false;
  image->bands = joined;
  for (int i = 0; i < joined; ++i) {
    image->band_top[i] = tops[i];
    std::memcpy(image->fill[i], fills[i], 4);
  }
  return true;
}

uint8_t* image_bytes(Image* image) {
  if (!image->lazy) return image->bytes.data();
  const size_t size = static_cast<size_t>(image->slice) * image->depth;
  std::vector<uint8_t> spare = image_spare_take(size);
  if (!spare.empty()) {
    image->bytes.swap(spare);
  } else {
    image->bytes.resize(size);
  }
  ++world().images_made_from_fill;
  uint8_t* const b = image->bytes.data();
  for (int band = 0; band < image->bands; ++band) {
    const size_t from = static_cast<size_t>(image->band_top[band]) * image->pitch;
    const size_t to = band + 1 < image->bands ? static_cast<size_t>(image->band_top[band + 1]) * image->pitch : size;
    const uint8_t* f = image->fill[band];
    bool same = true;
    for (UINT i = 1; i < image->texel; ++i) same = same && f[i] == f[0];
    if (same) {
      std::memset(b + from, f[0], to - from);
    } else {
      for (size_t at = from; at + image->texel <= to; at += image->texel) std::memcpy(b + at, f, image->texel);
    }
  }
  image->lazy = false;
  image->bands = 1;
  return b;
}

namespace {

// Kept blocks and lists for reuse, at most kKept of each; beyond, they go
// back to the heap. Never destroyed: objects may go after static
// destructors have run. Main thread only, as the device.
constexpr size_t kKept = 64;
struct Kept {
  std::vector<void*> blocks[2];  // textures, surfaces
  size_t block_bytes[2] = {0, 0};
  std::vector<std::vector<Image>> images;
  std::vector<std::vector<Surface*>> surfaces;
};
Kept& kept() {
  static Kept* k = [] {
    auto* made = new Kept;
    for (auto& b : made->blocks) b.reserve(kKept);
    made->images.reserve(kKept);
    made->surfaces.reserve(kKept);
    return made;
  }();
  return *k;
}

// A kept list with room for n, moved out, or an empty one.
template <typename T>
std::vector<T> kept_list(std::vector<std::vector<T>>* lists, size_t n) {
  for (size_t i = 0; i < lists->size(); ++i) {
    if ((*lists)[i].capacity() >= n) {
      std::vector<T> out = std::move((*lists)[i]);
      (*lists)[i] = std::move(lists->back());
      lists->pop_back();
      return out;
    }
  }
  return {};
}

}  // namespace

void* object_block_take(int kind, size_t bytes) noexcept {
  Kept& k = kept();
  std::vector<void*>& free = k.blocks[kind];
  if (!free.empty() && k.block_bytes[kind] == bytes) {
    void* block = free.back();
    free.pop_back();
    return block;
  }
  k.block_bytes[kind] = bytes;
  return ::operator new(bytes, std::nothrow);
}

void object_block_give(int kind, void* block) noexcept {
  if (block == nullptr) return;
  std::vector<void*>& free = kept().blocks[kind];
  if (free.size() < kKept) {
    free.push_back(block);
  } else {
    ::operator delete(block);
  }
}

TextureStore::~TextureStore() {
  for (Image& im : images) image_release(&im);
  // The lists keep their room for the next texture.
  Kept& k = kept();
  if (images.capacity() != 0 && k.images.size() < kKept) {
    images.clear();
    k.images.push_back(std::move(images));
  }
  if (surfaces.capacity() != 0 && k.surfaces.size() < kKept) {
    surfaces.clear();
    k.surfaces.push_back(std::move(surfaces));
  }
}

UINT level_count(UINT levels, UINT width, UINT height, UINT depth) {
  UINT full = 1;
  for (UINT m = width > height ? width : height, d = depth; m > 1 || d > 1; m >>= 1, d >>= 1) ++full;
  return levels == 0 || levels > full ? full : levels;
}

namespace {

UINT at_level(UINT size, UINT level) {
  const UINT v = size >> level;
  return v == 0 ? 1 : v;
}

bool check_stale(const Tracked& t, const char* call) {
  if (!Device::stale(t)) return false;
  char detail[96];
  std::snprintf(detail, sizeof(detail), "%s on %s #%u from before a reset or of a released device", call,
                kind_name(t.kind), t.id);
  violation("gfx.object.stale", detail);
  return true;
}

HRESULT refuse(GfxCall call, const Tracked& t, const char* rule, const char* detail) {
  violation(rule, detail);
  return record(call, t.id, D3DERR_INVALIDCALL);
}

}  // namespace

bool child_release_last(Tracked& t, const void* object, const char* what) {
  if (t.refs == 0) {
    violation("gfx.object.released_twice", what);
    return false;
  }
  if (--t.refs != 0) return false;
  record(GfxCall::Release, t.id, S_OK);
  if (t.device != nullptr) t.device->unbind(object);
  untrack(&t);
  return true;
}

// ---- Buffer storage ---------------------------------------------------------------------------
//
// One chunk of poison in a memory file is the source of a large buffer's
// pages: the buffer maps it privately, chunk after chunk, so reads share
// the file's pages and a write copies just its page. Dropping the buffer's
// private pages (MADV_DONTNEED) shows the file's poison again. A small
// buffer's pages are anonymous and its own (kAnonymousBytes, below).

namespace {

constexpr size_t kPoisonChunk = size_t{1} << 20;
// Released buffers keep their addresses, out of reach, until the frame
// they were released in ended and, after it, this many ranges or bytes were
// released or this many frames ended (below).
constexpr uint64_t kQuarantineRanges = 64;
constexpr uint64_t kQuarantineBytes = uint64_t{256} << 20;
constexpr uint64_t kQuarantineFrames = 64;

size_t page_bytes() {
  static const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return page;
}

// The poison file, made at the first use; -1 when it cannot be made (and
// tried again at the next buffer). A chunk and a page: the page after a
// buffer may be mapped with its last chunk (below).
int poison_file() {
  static int fd = -1;
  if (fd >= 0) return fd;
  const int made = memfd_create("zorvane-gfx-poison", MFD_CLOEXEC);
  if (made < 0) return -1;
  const size_t bytes = kPoisonChunk + page_bytes();
  void* fill = MAP_FAILED;
  if (ftruncate(made, static_cast<off_t>(bytes)) == 0) {
    fill = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, made, 0);
  }
  if (fill == MAP_FAILED) {
    close(made);
    return -1;
  }
  std::memset(fill, kGfxPoisonByte, bytes);
  munmap(fill, bytes);
  fd = made;
  return fd;
}

// Every change of protection of buffer storage goes through here and is
// counted. Each one that takes access away from written pages costs every
// processor that ran the process a flush of its address cache, however few
// pages it covers, so neighbours change together.
bool protect(void* at, size_t bytes, int access) {
  ++world().buffer_protection_steps;
  return mprotect(at, bytes, access) == 0;
}

// The page after each buffer's storage faults on any access. Where the
// kernel keeps guard marks in the page tables (Linux 6.13 and later), the
// page carries one, which no later change of protection over it undoes: a
// run of neighbours, their pages after them included, changes protection
// in one step. Elsewhere the page is an inaccessible mapping of its own,
// made so again one by one when a run around it is made writable.
constexpr int kAdviceGuardMark = 102;  // MADV_GUARD_INSTALL
constexpr int kAdvicePopulateWrite = 23;  // MADV_POPULATE_WRITE (Linux 5.14 and later)
int guard_marks_known = -1;            // -1: not tried yet; 0: the kernel keeps none

bool guard_mark(uint8_t* page_at) {
  if (!world().buffer_guard_marks || guard_marks_known == 0) return false;
  if (madvise(page_at, page_bytes(), kAdviceGuardMark) == 0) {
    guard_marks_known = 1;
    return true;
  }
  if (errno == EINVAL) guard_marks_known = 0;
  return false;
}

// Storage of up to this many bytes (whole pages) is anonymous memory
// filled with poison when it is made, instead of mappings of the poison
// file: neighbours of the same protection are then one mapping, so a step
// over a run of them changes one mapping instead of one a buffer (each
// costs the step a split and a merge). A small buffer is mostly written
// whole, so its pages would be its own soon anyway; the rings, written in
// a few pages of a long span, keep the file's shared pages.
constexpr size_t kAnonymousBytes = size_t{256} << 10;

// New storage is laid end to end in large reserved spans, so that the
// buffers a device loss lets go of together lie side by side and change
// protection in one step (placed by the kernel, they fell into a score of
// separate runs). Storage larger than a quarter of a span is reserved on
// its own.
constexpr size_t kSpanBytes = size_t{256} << 20;

struct StorageSpan {
  uint8_t* next = nullptr;
  uint8_t* end = nullptr;
};

// Storage made between resets of an even count and of an odd count lies in
// spans of its own. Where a device is lost every frame or two, the buffers
// made after a reset take the storage of those made after the reset before
// the last, and the buffers made later in that time (a dozen in the front
// end) then lie next to them: what the next reset lets go of is one run
// (in shared spans, the later ones lay beyond the other time's storage,
// and each loss took a step more each way).
uint8_t storage_span() { return static_cast<uint8_t>(world().resets_done & 1); }

// `bytes` (whole pages) of reserved, inaccessible address space, or null.
uint8_t* reserve_storage(size_t bytes, uint8_t which) {
  constexpr int kReserve = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
  if (bytes > kSpanBytes / 4) {
    void* own = mmap(nullptr, bytes, PROT_NONE, kReserve, -1, 0);
    return own == MAP_FAILED ? nullptr : static_cast<uint8_t*>(own);
  }
  static StorageSpan spans[2];
  StorageSpan& span = spans[which & 1];
  if (static_cast<size_t>(span.end - span.next) < bytes) {
    void* fresh = mmap(nullptr, kSpanBytes, PROT_NONE, kReserve, -1, 0);
    if (fresh == MAP_FAILED) return nullptr;
    // The old span's unused end goes back.
    if (span.end > span.next) munmap(span.next, static_cast<size_t>(span.end - span.next));
    span.next = static_cast<uint8_t*>(fresh);
    span.end = span.next + kSpanBytes;
  }
  uint8_t* const at = span.next;
  span.next += bytes;
  return at;
}

// The longest written span a DISCARD poisons in place whole; past it only
// the pages written are (the engine's 1 MiB index ring, locked whole each
// frame, is written in its first few kilobytes).
constexpr UINT kDiscardInPlaceBytes = 64u << 10;

// The page map's scan request (Linux 6.7 and later): the kernel walks the
// span and answers only the runs of pages in the categories asked for, so
// the ring's pages never written cost no entry to copy and look at.
struct PageRun {
  uint64_t start;
  uint64_t end;
  uint64_t categories;
};
struct PageScan {
  uint64_t size;
  uint64_t flags;
  uint64_t start;
  uint64_t end;
  uint64_t walk_end;
  uint64_t runs;
  uint64_t run_room;
  uint64_t max_pages;
  uint64_t category_inverted;
  uint64_t category_mask;
  uint64_t category_anyof_mask;
  uint64_t return_mask;
};
static_assert(sizeof(PageRun) == 24 && sizeof(PageScan) == 96);
constexpr unsigned long kPageScanRequest = _IOWR('f', 16, PageScan);
constexpr uint64_t kPageIsFile = 1u << 2;
constexpr uint64_t kPageIsPresent = 1u << 3;
constexpr uint64_t kPageIsSwapped = 1u << 4;

// Calls found(lo, hi) for each run of whole pages in [from, to) (page
// aligned) that the process has written: a written page of a private
// mapping is the process's own copy, the others still show the poison file
// (or nothing yet). By the scan request where the kernel knows it, else by
// the page map's entry per page. False when neither can be read (some runs
// may have been found).
template <typename Found>
bool written_runs(uintptr_t from, uintptr_t to, Found&& found) {
  static const int map = open("/proc/self/pagemap", O_RDONLY | O_CLOEXEC);
  static bool scan_known = true;
  if (map < 0) return false;
  if (to <= from) return true;
  if (scan_known) {
    // Room for the written runs of a device loss's buffers in one answer
    // or two (each answer is a walk of the span from where it stopped).
    thread_local PageRun runs[1024];
    PageScan scan{};
    scan.size = sizeof(scan);
    scan.start = from;
    scan.end = to;
    scan.runs = reinterpret_cast<uintptr_t>(runs);
    scan.run_room = sizeof(runs) / sizeof(runs[0]);
    // Present or swapped, and not the poison file's page.
    scan.category_inverted = kPageIsFile;
    scan.category_mask = kPageIsFile;
    scan.category_anyof_mask = kPageIsPresent | kPageIsSwapped;
    scan.return_mask = kPageIsFile | kPageIsPresent | kPageIsSwapped;
    while (scan.start < to) {
      const int n = ioctl(map, kPageScanRequest, &scan);
      if (n < 0) {
        if (errno != ENOTTY && errno != EINVAL && errno != EOPNOTSUPP) return false;
        // An older kernel: the entries below, from now on.
        scan_known = false;
        break;
      }
      for (int i = 0; i < n; ++i) found(static_cast<uintptr_t>(runs[i].start), static_cast<uintptr_t>(runs[i].end));
      // The walk stops early when the runs fill the room; it goes on from there.
      if (scan.walk_end <= scan.start) return false;
      scan.start = scan.walk_end;
    }
    if (scan_known) return true;
    from = scan.start;
  }
  const size_t page = page_bytes();
  // Few reads: each is a system call, and the ring spans 8,192 pages.
  constexpr size_t kBatch = 4096;
  thread_local uint64_t entries[kBatch];
  uintptr_t run_from = 0;
  uintptr_t run_to = 0;
  for (uintptr_t p = from / page; p < to / page; p += kBatch) {
    const size_t n = std::min<size_t>(kBatch, to / page - p);
    if (pread(map, entries, n * sizeof(uint64_t), static_cast<off_t>(p * sizeof(uint64_t))) !=
        static_cast<ssize_t>(n * sizeof(uint64_t))) {
      return false;
    }
    for (size_t i = 0; i < n; ++i) {
      const uint64_t e = entries[i];
      const bool held = (e >> 63 & 1) != 0 || (e >> 62 & 1) != 0;  // present or swapped
      if (!held || (e >> 61 & 1) != 0) continue;                   // the file's page
      const uintptr_t lo = (p + i) * page;
      if (lo != run_to) {
        if (run_to > run_from) found(run_from, run_to);
        run_from = lo;
      }
      run_to = lo + page;
    }
  }
  if (run_to > run_from) found(run_from, run_to);
  return true;
}

// Poisons again, in place, the bytes of [from, to) on pages written since
// the storage was mapped. The engine's ring is locked whole with DISCARD
// each frame but written only in its first few hundred kilobytes; handing
// the span back instead would cost each page written again a fault and a
// copy. The pages poisoned widen [*kept_from, *kept_to) (whole pages, in
// bytes). False when the page map cannot be read.
bool poison_written_pages(uint8_t* bytes, UINT from, UINT to, UINT* kept_from, UINT* kept_to) {
  if (to <= from) return true;
  const size_t page = page_bytes();
  const uintptr_t base = reinterpret_cast<uintptr_t>(bytes);
  return written_runs((base + from) / page * page, (base + to + page - 1) / page * page,
                      [&](uintptr_t run_from, uintptr_t run_to) {
                        const UINT a = static_cast<UINT>(run_from - base);
                        const UINT b = static_cast<UINT>(run_to - base);
                        *kept_from = *kept_to > *kept_from ? std::min(*kept_from, a) : a;
                        *kept_to = std::max(*kept_to, b);
                        const uintptr_t lo = std::max<uintptr_t>(run_from, base + from);
                        const uintptr_t hi = std::min<uintptr_t>(run_to, base + to);
                        if (hi > lo) std::memset(reinterpret_cast<void*>(lo), kGfxPoisonByte, hi - lo);
                      });
}

// Storage of released buffers. A released buffer's range (its pages and
// the inaccessible page after them) first waits, still mapped, for the next
// call of the stand-in that is not a release: the ranges released together
// (every default-pool buffer at a device loss) are then made read-only
// together, neighbours in one step, so that a write through a pointer kept
// after the release faults. A range keeps its written pages (read-only,
// not inaccessible: in a virtual machine a page made inaccessible costs a
// fault when it is written again) and is not handed out again until a
// Present ended the frame it was released in and, after that,
// kQuarantineRanges ranges or kQuarantineBytes bytes were released or
// kQuarantineFrames frames ended. (So the buffers a device loss makes
// again come back on the storage of the loss before, all of it: counted
// from each range's own release, the first of a loss's ranges were free
// at once and the rest a loss later, and the storage of the buffers
// scattered over ever more runs.) After that a new buffer of its size
// takes it, so that buffers made again after a loss find their pages in
// place: the neighbours of the same step that are free too are made
// writable with it, in one step, their written pages poisoned again and
// the page after each inaccessible again unless it carries a guard mark.
// (Each step that takes or gives write access costs every processor that
// ran the process a flush of its address cache: taken one by one, the
// buffers of a loss would cost one each.) Past kKeptRanges ranges or
// kKeptBytes bytes the oldest are unmapped.
constexpr int kWaitingRanges = 1024;
constexpr int kKeptRanges = 2048;
constexpr size_t kKeptBytes = size_t{1} << 30;

struct ReleasedRange {
  uint8_t* at;
  size_t size;            // the pages and the page after them
  uint64_t step;          // the step that made it read-only
  uint64_t frame;         // the frame it was released in
  enum State : uint8_t { ReadOnly, Ready, Taken } state;
  bool marked;     // its page after carries a guard mark
  uint8_t span;    // the spans it came from (storage_span)
  UINT kept_from;  // Ready: its written pages (now poison), in bytes
  UINT kept_to;
};

struct ReleasedStorage {
  ReleasedRange waiting[kWaitingRanges];
  int waiting_count = 0;
  ReleasedRange kept[kKeptRanges];  // oldest first, from `first`, a ring
  int first = 0;
  int count = 0;
  size_t kept_bytes = 0;
  uint64_t steps = 0;
  // Ranges and bytes released so far, and as each of the last frames ended.
  uint64_t released_ranges = 0;
  uint64_t released_bytes = 0;
  uint64_t frames = 0;  // Presents so far
  struct FrameEnd {
    uint64_t ranges;
    uint64_t bytes;
  };
  FrameEnd frame_ends[kQuarantineFrames] = {};
  // Room for buffer_releases_close's ranges in address order: a released
  // one (slot -1) or a kept one (its slot in `kept`).
  struct Piece {
    ReleasedRange range;
    int slot;
  };
  Piece pieces[kWaitingRanges + kKeptRanges];
  // True when the range may be handed out again.
  bool free(const ReleasedRange& range) const {
    if (range.frame >= frames) return false;
    if (frames - range.frame >= kQuarantineFrames) return true;
    const FrameEnd& end = frame_ends[range.frame % kQuarantineFrames];
    return released_ranges - end.ranges >= kQuarantineRanges || released_bytes - end.bytes >= kQuarantineBytes;
  }
  ReleasedRange& at(int i) { return kept[(first + i) % kKeptRanges]; }
};

ReleasedStorage& released() {
  static ReleasedStorage* r = new ReleasedStorage;
  return *r;
}

void unmap_range(const ReleasedRange& range) {
  ASAN_UNPOISON_MEMORY_REGION(range.at, range.size);
  munmap(range.at, range.size);
}

void drop_taken_front(ReleasedStorage& r) {
  while (r.count > 0 && r.kept[r.first].state == ReleasedRange::Taken) {
    r.first = (r.first + 1) % kKeptRanges;
    --r.count;
  }
}

void keep_range(ReleasedStorage& r, const ReleasedRange& range) {
  while (r.count > 0 && (r.count == kKeptRanges || r.kept_bytes + range.size > kKeptBytes)) {
    ReleasedRange& oldest = r.kept[r.first];
    if (oldest.state != ReleasedRange::Taken) {
      unmap_range(oldest);
      r.kept_bytes -= oldest.size;
      oldest.state = ReleasedRange::Taken;
    }
    drop_taken_front(r);
  }
  ReleasedRange& slot = r.at(r.count);
  slot = range;
  slot.state = ReleasedRange::ReadOnly;
  r.kept_bytes += range.size;
  ++r.count;
}

// Makes kept ranges [i, j) (neighbours of one step, none taken) writable
// in one step, each one's written pages poison again and its last page
// inaccessible again. False when a step failed (the ranges are unmapped).
bool make_ready(ReleasedStorage& r, int i, int j) {
  const size_t page = page_bytes();
  uint8_t* const from = r.at(i).at;
  uint8_t* const to = r.at(j - 1).at + r.at(j - 1).size;
  bool ok = protect(from, static_cast<size_t>(to - from), PROT_READ | PROT_WRITE);
  for (int k = i; k < j; ++k) {
    ReleasedRange& range = r.at(k);
    range.kept_from = range.kept_to = 0;
    if (ok && !range.marked) ok = protect(range.at + range.size - page, page, PROT_NONE);
  }
  // The written pages of the whole span in one walk, each run given to the
  // ranges it lies in (in address order, as the ranges are) and kept off
  // their pages after (a guard mark may be reported as a page held). The
  // sanitizer keeps reporting any other access until a range is taken.
  ASAN_UNPOISON_MEMORY_REGION(from, static_cast<size_t>(to - from));
  int k = i;
  ok = ok && written_runs(reinterpret_cast<uintptr_t>(from), reinterpret_cast<uintptr_t>(to),
                          [&](uintptr_t lo, uintptr_t hi) {
                            for (; k < j; ++k) {
                              ReleasedRange& range = r.at(k);
                              const auto base = reinterpret_cast<uintptr_t>(range.at);
                              if (lo >= base + range.size) continue;
                              if (hi <= base) return;
                              const uintptr_t a = std::max(lo, base);
                              const uintptr_t b = std::min(hi, base + range.size - page);
                              if (b > a) {
                                std::memset(reinterpret_cast<void*>(a), kGfxPoisonByte, b - a);
                                const auto ka = static_cast<UINT>(a - base);
                                range.kept_from = range.kept_to > range.kept_from ? range.kept_from : ka;
                                range.kept_to = static_cast<UINT>(b - base);
                              }
                              if (hi <= base + range.size) return;
                            }
                          });
  ASAN_POISON_MEMORY_REGION(from, static_cast<size_t>(to - from));
  for (int m = i; m < j; ++m) {
    ReleasedRange& range = r.at(m);
    if (ok) {
      range.state = ReleasedRange::Ready;
    } else {
      unmap_range(range);
      r.kept_bytes -= range.size;
      range.state = ReleasedRange::Taken;
    }
  }
  return ok;
}

// A kept range of `size` bytes released long enough ago, taken out of the
// list, writable, its written pages poison and their span in *kept_from and
// *kept_to, whether its page after carries a guard mark in *marked; or null.
uint8_t* take_range(size_t size, uint8_t span, UINT* kept_from, UINT* kept_to, bool* marked) {
  ReleasedStorage& r = released();
  for (int i = 0; i < r.count; ++i) {
    ReleasedRange& range = r.at(i);
    // Ranges released later are younger still: none of them is free yet.
    if (!r.free(range)) break;
    if (range.state == ReleasedRange::Taken || range.size != size || range.span != span) continue;
    if (range.state == ReleasedRange::ReadOnly) {
      // With the free neighbours of its step that are not taken.
      int lo = i;
      int hi = i + 1;
      while (lo > 0 && r.at(lo - 1).step == range.step && r.at(lo - 1).state == ReleasedRange::ReadOnly &&
             r.at(lo - 1).at + r.at(lo - 1).size == r.at(lo).at) {
        --lo;
      }
      while (hi < r.count && r.at(hi).step == range.step && r.at(hi).state == ReleasedRange::ReadOnly &&
             r.free(r.at(hi)) && r.at(hi - 1).at + r.at(hi - 1).size == r.at(hi).at) {
        ++hi;
      }
      if (!make_ready(r, lo, hi)) {
        drop_taken_front(r);
        return nullptr;
      }
    }
    range.state = ReleasedRange::Taken;
    r.kept_bytes -= range.size;
    *kept_from = range.kept_from;
    *kept_to = range.kept_to;
    *marked = range.marked;
    uint8_t* const at = range.at;
    drop_taken_front(r);
    return at;
  }
  return nullptr;
}

}  // namespace

void buffer_releases_close() {
  ReleasedStorage& r = released();
  const int n = r.waiting_count;
  r.waiting_count = 0;
  world().buffers_released_waiting = 0;
  if (n == 0) return;
  // The ranges released, and the kept ones that a step made writable with
  // their neighbours but no buffer took since (storage of a buffer made in
  // one time between resets and not in the next), in address order: those
  // that lie between released storage of their span join its step, so that
  // what a reset lets go of stays one run each way, and wait with it.
  ReleasedStorage::Piece* const p = r.pieces;
  int m = 0;
  for (int i = 0; i < n; ++i) p[m++] = {r.waiting[i], -1};
  for (int i = 0; i < r.count; ++i) {
    const int slot = (r.first + i) % kKeptRanges;
    if (r.kept[slot].state == ReleasedRange::Ready) p[m++] = {r.kept[slot], slot};
  }
  std::sort(p, p + m, [](const ReleasedStorage::Piece& a, const ReleasedStorage::Piece& b) {
    return a.range.at < b.range.at;
  });
  // A run starts and ends with released storage; kept ranges outside one
  // stay as they are.
  auto run_end = [&](int i) {
    int j = i + 1;
    int last = i;
    while (j < m && p[j - 1].range.at + p[j - 1].range.size == p[j].range.at &&
           p[j].range.span == p[i].range.span) {
      if (p[j].slot < 0) last = j;
      ++j;
    }
    return last + 1;
  };
  // The kept ranges that join a step leave their places first (a range
  // kept below may push the oldest out).
  for (int i = 0; i < m;) {
    if (p[i].slot >= 0) {
      ++i;
      continue;
    }
    const int j = run_end(i);
    for (int k = i; k < j; ++k) {
      if (p[k].slot < 0) continue;
      r.kept[p[k].slot].state = ReleasedRange::Taken;
      r.kept_bytes -= p[k].range.size;
    }
    i = j;
  }
  for (int i = 0; i < m;) {
    if (p[i].slot >= 0) {
      ++i;
      continue;
    }
    const int j = run_end(i);
    // Neighbours in one step, with the pages after each (never written;
    // those without a guard mark are made inaccessible again when the
    // range is taken).
    const size_t run = static_cast<size_t>(p[j - 1].range.at + p[j - 1].range.size - p[i].range.at);
    const bool closed = protect(p[i].range.at, run, PROT_READ);
    const uint64_t step = r.steps++;
    for (int k = i; k < j; ++k) {
      ReleasedRange& range = p[k].range;
      if (!closed) {
        unmap_range(range);
        continue;
      }
      range.step = step;
      if (p[k].slot >= 0) range.frame = r.frames;
      keep_range(r, range);
    }
    i = j;
  }
  drop_taken_front(r);
}

void buffer_frame_end() {
  ReleasedStorage& r = released();
  r.frame_ends[r.frames % kQuarantineFrames] = {r.released_ranges, r.released_bytes};
  ++r.frames;
}

namespace {

// Hands the range over to the waiting list; the sanitizer reports any
// access to it from now on.
void release_range(uint8_t* at, size_t size, bool marked, uint8_t span) {
  ASAN_POISON_MEMORY_REGION(at, size);
  ReleasedStorage& r = released();
  if (r.waiting_count == kWaitingRanges) buffer_releases_close();
  r.waiting[r.waiting_count++] = ReleasedRange{at, size, 0, r.frames, ReleasedRange::ReadOnly, marked, span, 0, 0};
  ++r.released_ranges;
  r.released_bytes += size;
  world().buffers_released_waiting = static_cast<uint32_t>(r.waiting_count);
}

}  // namespace

bool BufferStore::make(UINT length_in) {
  const int fd = poison_file();
  if (fd < 0) return false;
  const size_t page = page_bytes();
  const size_t size = (static_cast<size_t>(length_in) + page - 1) / page * page;
  // A released buffer's storage, writable again and poison again (its
  // written pages are the kept ones that a ring's later locks hand back
  // while they hold only poison), or a fresh mapping.
  anonymous = size <= kAnonymousBytes;
  span = storage_span();
  uint8_t* at = take_range(size + page, span, &kept_from, &kept_to, &guard_marked);
  if (at != nullptr) {
    ASAN_UNPOISON_MEMORY_REGION(at, size + page);
    if (anonymous) kept_from = kept_to = 0;
  } else {
    // The whole range is reserved inaccessible first. Where guard marks
    // are kept, the page after the storage is mapped with its last chunk
    // and marked (a buffer is then one mapping, and a step over a run of
    // neighbours has half as many to change); elsewhere it stays reserved.
    at = reserve_storage(size + page, span);
    if (at == nullptr) return false;
    const bool mark = world().buffer_guard_marks && guard_marks_known != 0;
    if (anonymous) {
      const size_t with = mark ? size + page : size;
      if (mmap(at, with, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0) ==
          MAP_FAILED) {
        munmap(at, size + page);
        return false;
      }
      // The pages in one call (a fault for each costs far more), then poison.
      madvise(at, size, kAdvicePopulateWrite);
      std::memset(at, kGfxPoisonByte, size);
    }
    for (size_t done = anonymous ? size : 0; done < size; done += kPoisonChunk) {
      const size_t part = size - done < kPoisonChunk ? size - done : kPoisonChunk;
      const size_t with = mark && done + part == size ? part + page : part;
      if (mmap(at + done, with, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
        munmap(at, size + page);
        return false;
      }
    }
    guard_marked = mark && guard_mark(at + size);
    if (mark && !guard_marked && !protect(at + size, page, PROT_NONE)) {
      munmap(at, size + page);
      return false;
    }
  }
  // The sanitizer sees the rest of the last page as outside the buffer too.
  ASAN_POISON_MEMORY_REGION(at + length_in, size - length_in);
  length = length_in;
  bytes = at;
  mapped = size;
  // Room for the ranges drawn, made with the buffer: its first draw, often
  // in a frame long after it was made, then takes no heap call.
  drawn.reserve(64);
  return true;
}

BufferStore::~BufferStore() {
  if (bytes == nullptr) return;
  release_range(bytes, mapped + page_bytes(), guard_marked, span);
}

// ---- Buffers ----------------------------------------------------------------------------------

HRESULT BufferStore::lock(Tracked& self, UINT offset, UINT size, void** data, DWORD flags) {
  if (check_stale(self, "Lock")) return record(GfxCall::Lock, self.id, D3DERR_INVALIDCALL);
  if (data == nullptr) return refuse(GfxCall::Lock, self, "gfx.lock.no_pointer", "Lock without an output");
  if (locked) return refuse(GfxCall::Lock, self, "gfx.lock.nested", "Lock of a buffer that is locked");
  if (size == 0 && offset == 0) size = length;
  if (offset > length || size > length - offset) {
    char detail[96];
    std::snprintf(detail, sizeof(detail), "Lock of %u bytes at %u in a buffer of %u", size, offset, length);
    return refuse(GfxCall::Lock, self, "gfx.lock.out_of_range", detail);
  }
  const bool dynamic = (usage & D3DUSAGE_DYNAMIC) != 0;
  if ((flags & D3DLOCK_DISCARD) != 0 && !dynamic) {
    return refuse(GfxCall::Lock, self, "gfx.lock.discard_on_static", "DISCARD on a buffer without DYNAMIC usage");
  }
  if ((flags & D3DLOCK_NOOVERWRITE) != 0 && !dynamic) {
    return refuse(GfxCall::Lock, self, "gfx.lock.nooverwrite_on_static",
                  "NOOVERWRITE on a buffer without DYNAMIC usage");
  }
  if ((flags & D3DLOCK_DISCARD) != 0) {
    // A fresh generation; what the device still reads is the old one. Only
    // the spans locked since the last DISCARD can hold anything but poison.
    // Short ones are poisoned again in place (the pages stay: handing them
    // back costs every thread's mappings a flush and each page a fault and
    // a copy when the ring is written again); in long ones only the pages
    // written are poisoned, or, without the page map, the span goes back
    // to the poison file.
    uint64_t written = 0;
    for (int i = 0; i < touched_count; ++i) written += touched[i].second - touched[i].first;
    const size_t page = page_bytes();
    for (int i = 0; i < touched_count; ++i) {
      const UINT from = touched[i].first;
      const UINT to = touched[i].second;
      if (anonymous) {
        // Its own pages: handed back, they would read zeros.
        std::memset(bytes + from, kGfxPoisonByte, to - from);
      } else if (written <= kDiscardInPlaceBytes) {
        std::memset(bytes + from, kGfxPoisonByte, to - from);
        const UINT lo = static_cast<UINT>(from / page * page);
        const UINT hi = static_cast<UINT>((static_cast<size_t>(to) + page - 1) / page * page);
        kept_from = kept_to > kept_from ? std::min(kept_from, lo) : lo;
        kept_to = std::max(kept_to, hi);
      } else if (!poison_written_pages(bytes, from, to, &kept_from, &kept_to) &&
                 madvise(bytes + from / page * page, (static_cast<size_t>(to) + page - 1) / page * page - from / page * page,
                  MADV_DONTNEED) != 0) {
        std::memset(bytes + from, kGfxPoisonByte, to - from);
      }
    }
    touched_count = 0;
    ++generation;
    drawn.clear();
  } else if ((flags & D3DLOCK_NOOVERWRITE) != 0) {
    release_kept_below(offset);
    for (const auto& r : drawn) {
      if (offset < r.second && r.first < offset + size) {
        char detail[128];
        std::snprintf(detail, sizeof(detail), "NOOVERWRITE over [%u, %u) drawn since the last DISCARD (lock [%u, %u))",
                      r.first, r.second, offset, offset + size);
        violation("gfx.lock.nooverwrite_drawn", detail);
        break;
      }
    }
  }
  if (size > 0) {
    touch(offset, offset + size);
  }
  locked = true;
  *data = bytes + offset;
  return record(GfxCall::Lock, self.id, S_OK);
}

HRESULT BufferStore::unlock(Tracked& self) {
  if (!locked) return refuse(GfxCall::Unlock, self, "gfx.lock.unlock_without_lock", "Unlock of a buffer not locked");
  locked = false;
  return record(GfxCall::Unlock, self.id, S_OK);
}

namespace {

// True when [p, p + n) holds only poison.
bool only_poison(const uint8_t* p, size_t n) {
  uint64_t eight;
  std::memset(&eight, kGfxPoisonByte, sizeof(eight));
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t v;
    std::memcpy(&v, p + i, 8);
    if (v != eight) return false;
  }
  for (; i < n; ++i) {
    if (p[i] != kGfxPoisonByte) return false;
  }
  return true;
}

}  // namespace

// A ring is written upwards from its DISCARD: the kept pages below a lock
// that still hold only poison were not written since, and are handed back
// (the file behind them holds the same poison). Pages written again stay.
void BufferStore::release_kept_below(UINT offset) {
  if (anonymous) return;
  const size_t page = page_bytes();
  const UINT limit = std::min<UINT>(kept_to, static_cast<UINT>(offset / page * page));
  if (limit <= kept_from) return;
  auto hand_back = [&](UINT from, UINT to) {
    if (to > from) madvise(bytes + from, to - from, MADV_DONTNEED);
  };
  UINT run = kept_from;
  for (UINT p = kept_from; p < limit; p += static_cast<UINT>(page)) {
    const UINT end = std::min<UINT>(p + static_cast<UINT>(page), length);
    if (only_poison(bytes + p, end - p)) continue;
    hand_back(run, p);
    run = p + static_cast<UINT>(page);
  }
  hand_back(run, limit);
  kept_from = limit;
}

void BufferStore::touch(UINT begin, UINT end) {
  for (int i = 0; i < touched_count; ++i) {
    auto& r = touched[i];
    if (begin <= r.second && r.first <= end) {
      r.first = std::min(r.first, begin);
      r.second = std::max(r.second, end);
      return;
    }
  }
  if (touched_count < kTouchedSpans) {
    touched[touched_count++] = {begin, end};
    return;
  }
  auto& last = touched[kTouchedSpans - 1];
  last.first = std::min(last.first, begin);
  last.second = std::max(last.second, end);
}

void BufferStore::mark_drawn(UINT begin, UINT end) {
  if (end > length) end = length;
  if (begin >= end) return;
  // A range that meets one already listed joins it, so a static buffer
  // drawn every frame, or a ring filled and drawn piece after piece, keeps
  // a short list that needs no more storage.
  for (auto& r : drawn) {
    if (begin <= r.second && r.first <= end) {
      r.first = std::min(r.first, begin);
      r.second = std::max(r.second, end);
      return;
    }
  }
  drawn.emplace_back(begin, end);
}

VertexBuffer* VertexBuffer::make(Device* owner, UINT length, DWORD usage, DWORD fvf, D3DPOOL pool) {
  auto* b = new (std::nothrow) VertexBuffer();
  if (b == nullptr) return nullptr;
  if (!b->store.make(length)) {
    delete b;
    return nullptr;
  }
  b->store.usage = usage;
  b->store.pool = pool;
  b->fvf = fvf;
  track(b, Kind::VertexBuffer, owner, pool == D3DPOOL_DEFAULT);
  return b;
}

ULONG VertexBuffer::AddRef() { return ++refs; }

ULONG VertexBuffer::Release() {
  if (!child_release_last(*this, static_cast<IDirect3DVertexBuffer9*>(this), "vertex buffer")) return refs;
  delete this;
  return 0;
}

HRESULT VertexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  return store.lock(*this, offset, size, data, flags);
}
HRESULT VertexBuffer::Unlock() { return store.unlock(*this); }

HRESULT VertexBuffer::GetDesc(D3DVERTEXBUFFER_DESC* desc) {
  if (desc == nullptr) return D3DERR_INVALIDCALL;
  *desc = D3DVERTEXBUFFER_DESC{D3DFMT_UNKNOWN, D3DRTYPE_VERTEXBUFFER, store.usage, store.pool, store.length, fvf};
  return S_OK;
}

IndexBuffer* IndexBuffer::make(Device* owner, UINT length, DWORD usage, D3DFORMAT format, D3DPOOL pool) {
  auto* b = new (std::nothrow) IndexBuffer();
  if (b == nullptr) return nullptr;
  if (!b->store.make(length)) {
    delete b;
    return nullptr;
  }
  b->store.usage = usage;
  b->store.pool = pool;
  b->format = format;
  track(b, Kind::IndexBuffer, owner, pool == D3DPOOL_DEFAULT);
  return b;
}

ULONG IndexBuffer::AddRef() { return ++refs; }

ULONG IndexBuffer::Release() {
  if (!child_release_last(*this, static_cast<IDirect3DIndexBuffer9*>(this), "index buffer")) return refs;
  delete this;
  return 0;
}

HRESULT IndexBuffer::Lock(UINT offset, UINT size, void** data, DWORD flags) {
  return store.lock(*this, offset, size, data, flags);
}
HRESULT IndexBuffer::Unlock() { return store.unlock(*this); }

HRESULT IndexBuffer::GetDesc(D3DINDEXBUFFER_DESC* desc) {
  if (desc == nullptr) return D3DERR_INVALIDCALL;
  *desc = D3DINDEXBUFFER_DESC{format, D3DRTYPE_INDEXBUFFER, store.usage, store.pool, store.length};
  return S_OK;
}

// ---- Textures ---------------------------------------------------------------------------------

bool TextureStore::lockable() const {
  // Default-pool textures lock only when dynamic; targets never.
  if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0) return false;
  return pool != D3DPOOL_DEFAULT || (usage & D3DUSAGE_DYNAMIC) != 0;
}

HRESULT TextureStore::lock_rect(Tracked& self, UINT face, UINT level, D3DLOCKED_RECT* out, const RECT* rect, DWORD) {
  if (check_stale(self, "LockRect")) return record(GfxCall::Lock, self.id, D3DERR_INVALIDCALL);
  if (out == nullptr || face >= faces || level >= levels) {
    return refuse(GfxCall::Lock, self, "gfx.lock.out_of_range", "LockRect of a level or face that does not exist");
  }
  if (!lockable()) {
    return refuse(GfxCall::Lock, self, "gfx.lock.static_default_texture",
                  "LockRect of a default-pool texture that is not dynamic");
  }
  Image* im = image(face, level);
  if (im->locked) return refuse(GfxCall::Lock, self, "gfx.lock.nested", "LockRect of a level that is locked");
  UINT x = 0;
  UINT y = 0;
  if (rect != nullptr) {
    if (rect->left < 0 || rect->top < 0 || rect->right > static_cast<LONG>(im->width) ||
        rect->bottom > static_cast<LONG>(im->height) || rect->left >= rect->right || rect->top >= rect->bottom) {
      return refuse(GfxCall::Lock, self, "gfx.lock.out_of_range", "LockRect outside the level");
    }
    x = static_cast<UINT>(rect->left);
    y = static_cast<UINT>(rect->top);
  }
  const FormatInfo info = format_info(format);
  const size_t at = info.block ? static_cast<size_t>(y / 4) * im->pitch + (x / 4) * info.bytes
                               : static_cast<size_t>(y) * im->pitch + x * info.bytes;
  im->locked = true;
  out->Pitch = static_cast<int>(im->pitch);
  out->pBits = image_bytes(im) + at;
  return record(GfxCall::Lock, self.id, S_OK);
}

HRESULT TextureStore::unlock(Tracked& self, UINT face, UINT level) {
  if (face >= faces || level >= levels || !image(face, level)->locked) {
    return refuse(GfxCall::Unlock, self, "gfx.lock.unlock_without_lock", "UnlockRect of a level not locked");
  }
  image(face, level)->locked = false;
  return record(GfxCall::Unlock, self.id, S_OK);
}

HRESULT TextureStore::surface(IDirect3DBaseTexture9* container, Tracked& self, UINT face, UINT level,
                              IDirect3DSurface9** out) {
  if (check_stale(self, "GetSurfaceLevel")) return record(GfxCall::GetSurfaceLevel, self.id, D3DERR_INVALIDCALL);
  if (out == nullptr || face >= faces || level >= levels) {
    return record(GfxCall::GetSurfaceLevel, self.id, D3DERR_INVALIDCALL);
  }
  Surface*& s = surfaces[face * levels + level];
  if (s == nullptr) {
    s = new (std::nothrow) Surface(self.device, container, this, &self, image(face, level));
    if (s == nullptr) return record(GfxCall::GetSurfaceLevel, self.id, E_OUTOFMEMORY);
  } else {
    s->AddRef();
  }
  *out = s;
  return record(GfxCall::GetSurfaceLevel, self.id, S_OK);
}

namespace {

void store_make(TextureStore* s, D3DRESOURCETYPE type, UINT faces, UINT width, UINT height, UINT depth, UINT levels,
                DWORD usage, D3DFORMAT format, D3DPOOL pool) {
  s->type = type;
  s->format = format;
  s->usage = usage;
  s->pool = pool;
  s->faces = faces;
  s->levels = level_count(levels, width, height, depth);
  const size_t n = static_cast<size_t>(faces) * s->levels;
  Kept& k = kept();
  s->images = kept_list(&k.images, n);
  s->surfaces = kept_list(&k.surfaces, n);
  s->images.resize(n);
  s->surfaces.assign(n, nullptr);
  for (UINT f = 0; f < faces; ++f) {
    for (UINT l = 0; l < s->levels; ++l) {
      // Targets are cleared, copied and drawn into: their storage waits for
      // the first texel-by-texel use.
      if ((usage & (D3DUSAGE_RENDERTARGET | D3DUSAGE_DEPTHSTENCIL)) != 0 && depth == 1) {
        image_make_lazy(s->image(f, l), format, at_level(width, l), at_level(height, l));
      } else {
        image_make(s->image(f, l), format, at_level(width, l), at_level(height, l), at_level(depth, l));
      }
    }
  }
}

void fill_desc(const TextureStore& s, const Image& im, D3DSURFACE_DESC* d) {
  *d = D3DSURFACE_DESC{s.format, D3DRTYPE_SURFACE, s.usage, s.pool, D3DMULTISAMPLE_NONE, 0, im.width, im.height};
}

}  // namespace

Texture::Texture(Device* owner, UINT width, UINT height, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool) {
  store_make(&store, D3DRTYPE_TEXTURE, 1, width, height, 1, levels, usage, format, pool);
  track(this, Kind::Texture, owner, pool == D3DPOOL_DEFAULT);
}
ULONG Texture::AddRef() { return ++refs; }
ULONG Texture::Release() {
  // Surfaces hold a reference on their texture, so none is alive here.
  if (!child_release_last(*this, static_cast<IDirect3DBaseTexture9*>(this), "texture")) return refs;
  delete this;
  return 0;
}
HRESULT Texture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (desc == nullptr || level >= store.levels) return D3DERR_INVALIDCALL;
  fill_desc(store, *store.image(0, level), desc);
  return S_OK;
}
HRESULT Texture::GetSurfaceLevel(UINT level, IDirect3DSurface9** out) {
  return store.surface(this, *this, 0, level, out);
}
HRESULT Texture::LockRect(UINT level, D3DLOCKED_RECT* locked, const RECT* rect, DWORD flags) {
  return store.lock_rect(*this, 0, level, locked, rect, flags);
}
HRESULT Texture::UnlockRect(UINT level) { return store.unlock(*this, 0, level); }

CubeTexture::CubeTexture(Device* owner, UINT edge, UINT levels, DWORD usage, D3DFORMAT format, D3DPOOL pool) {
  store_make(&store, D3DRTYPE_CUBETEXTURE, 6, edge, edge, 1, levels, usage, format, pool);
  track(this, Kind::CubeTexture, owner, pool == D3DPOOL_DEFAULT);
}
ULONG CubeTexture::AddRef() { return ++refs; }
ULONG CubeTexture::Release() {
  // Surfaces hold a reference on their texture, so none is alive here.
  if (!child_release_last(*this, static_cast<IDirect3DBaseTexture9*>(this), "cube texture")) return refs;
  delete this;
  return 0;
}
HRESULT CubeTexture::GetLevelDesc(UINT level, D3DSURFACE_DESC* desc) {
  if (desc == nullptr || level >= store.levels) return D3DERR_INVALIDCALL;
  fill_desc(store, *store.image(0, level), desc);
  return S_OK;
}
HRESULT CubeTexture::GetCubeMapSurface(D3DCUBEMAP_FACES face, UINT level, IDirect3DSurface9** out) {
  return store.surface(this, *this, face, level, out);
}
HRESULT CubeTexture::LockRect(D3DCUBEMAP_FACES face, UINT level, D3DLOCKED_RECT* locked, const RECT* rect,
                              DWORD flags) {
  return store.lock_rect(*this, face, level, locked, rect, flags);
}
HRESULT CubeTexture::UnlockRect(D3DCUBEMAP_FACES face, UINT level) { return store.unlock(*this, face, level); }

VolumeTexture::VolumeTexture(Device* owner, UINT width, UINT height, UINT depth, UINT levels, DWORD usage,
                             D3DFORMAT format, D3DPOOL pool) {
  store_make(&store, D3DRTYPE_VOLUMETEXTURE, 1, width, height, depth, levels, usage, format, pool);
  track(this, Kind::VolumeTexture, owner, pool == D3DPOOL_DEFAULT);
}
ULONG VolumeTexture::AddRef() { return ++refs; }
ULONG VolumeTexture::Release() {
  // Surfaces hold a reference on their texture, so none is alive here.
  if (!child_release_last(*this, static_cast<IDirect3DBaseTexture9*>(this), "volume texture")) return refs;
  delete this;
  return 0;
}
HRESULT VolumeTexture::GetLevelDesc(UINT level, D3DVOLUME_DESC* desc) {
  if (desc == nullptr || level >= store.levels) return D3DERR_INVALIDCALL;
  const Image& im = *store.image(0, level);
  *desc = D3DVOLUME_DESC{store.format, D3DRTYPE_VOLUME, store.usage, store.pool, im.width, im.height, im.depth};
  return S_OK;
}
HRESULT VolumeTexture::LockBox(UINT level, D3DLOCKED_BOX* out, const D3DBOX* box, DWORD) {
  if (check_stale(*this, "LockBox")) return record(GfxCall::Lock, id, D3DERR_INVALIDCALL);
  if (out == nullptr || level >= store.levels) {
    return refuse(GfxCall::Lock, *this, "gfx.lock.out_of_range", "LockBox of a level that does not exist");
  }
  if (!store.lockable()) {
    return refuse(GfxCall::Lock, *this, "gfx.lock.static_default_texture",
                  "LockBox of a default-pool texture that is not dynamic");
  }
  Image* im = store.image(0, level);
  if (im->locked) return refuse(GfxCall::Lock, *this, "gfx.lock.nested", "LockBox of a level that is locked");
  size_t at = 0;
  if (box != nullptr) {
    if (box->Right > im->width || box->Bottom > im->height || box->Back > im->depth || box->Left >= box->Right ||
        box->Top >= box->Bottom || box->Front >= box->Back) {
      return refuse(GfxCall::Lock, *this, "gfx.lock.out_of_range", "LockBox outside the level");
    }
    const FormatInfo info = format_info(store.format);
    at = static_cast<size_t>(box->Front) * im->slice +
         (info.block ? static_cast<size_t>(box->Top / 4) * im->pitch + (box->Left / 4) * info.bytes
                     : static_cast<size_t>(box->Top) * im->pitch + box->Left * info.bytes);
  }
  im->locked = true;
  out->RowPitch = static_cast<int>(im->pitch);
  out->SlicePitch = static_cast<int>(im->slice);
  out->pBits = image_bytes(im) + at;
  return record(GfxCall::Lock, id, S_OK);
}
HRESULT VolumeTexture::UnlockBox(UINT level) { return store.unlock(*this, 0, level); }

TextureStore* texture_store(IDirect3DBaseTexture9* t) {
  if (t == nullptr) return nullptr;
  switch (t->GetType()) {
    case D3DRTYPE_TEXTURE:
      return &static_cast<Texture*>(static_cast<IDirect3DTexture9*>(t))->store;
    case D3DRTYPE_CUBETEXTURE:
      return &static_cast<CubeTexture*>(static_cast<IDirect3DCubeTexture9*>(t))->store;
    case D3DRTYPE_VOLUMETEXTURE:
      return &static_cast<VolumeTexture*>(static_cast<IDirect3DVolumeTexture9*>(t))->store;
    default:
      return nullptr;
  }
}

Tracked* texture_tracked(IDirect3DBaseTexture9* t) {
  if (t == nullptr) return nullptr;
  switch (t->GetType()) {
    case D3DRTYPE_TEXTURE:
      return static_cast<Texture*>(static_cast<IDirect3DTexture9*>(t));
    case D3DRTYPE_CUBETEXTURE:
      return static_cast<CubeTexture*>(static_cast<IDirect3DCubeTexture9*>(t));
    case D3DRTYPE_VOLUMETEXTURE:
      return static_cast<VolumeTexture*>(static_cast<IDirect3DVolumeTexture9*>(t));
    default:
      return nullptr;
  }
}

// ---- Surfaces ---------------------------------------------------------------------------------

Surface::Surface(Device* owner, IDirect3DBaseTexture9* container_in, TextureStore* store, Tracked* tracked,
                 Image* image_in)
    : container(container_in), container_store(store), container_tracked(tracked), image(image_in) {
  format = store->format;
  usage = store->usage;
  pool = store->pool;
  // The texture holds the storage; the surface keeps the texture alive.
  track(this, Kind::Surface, owner, false);
  container->AddRef();
}

Surface::Surface(Device* owner, UINT width, UINT height, D3DFORMAT format_in, D3DMULTISAMPLE_TYPE samples_in,
                 DWORD quality_in, DWORD usage_in)
    : format(format_in), usage(usage_in), pool(D3DPOOL_DEFAULT), samples(samples_in), quality(quality_in) {
  image_make_lazy(&own, format, width, height);
  image = &own;
  track(this, Kind::Surface, owner, true);
  if ((usage & D3DUSAGE_RENDERTARGET) != 0) {
    // A back buffer: its device holds it without a reference.
    device_owned = true;
    refs = 0;
  }
}

Surface::~Surface() {
  if (image == &own) image_release(&own);
}

void Surface::owner_drops() {
  device = nullptr;
  if (refs != 0) return;
  untrack(this);
  delete this;
}

bool Surface::is_stale() const {
  return container_tracked != nullptr ? Device::stale(*container_tracked) : Device::stale(*this);
}

ULONG Surface::AddRef() { return ++refs; }

ULONG Surface::Release() {
  if (device_owned && device != nullptr) {
    // A back buffer lives on with its device.
    if (refs == 0) {
      violation("gfx.object.released_twice", "back buffer");
      return 0;
    }
    if (--refs == 0) record(GfxCall::Release, id, S_OK);
    return refs;
  }
  if (!child_release_last(*this, static_cast<IDirect3DSurface9*>(this), "surface")) return refs;
  IDirect3DBaseTexture9* c = container;
  if (container_store != nullptr) {
    for (Surface*& s : container_store->surfaces) {
      if (s == this) s = nullptr;
    }
  }
  delete this;
  if (c != nullptr) c->Release();
  return 0;
}

HRESULT Surface::GetDesc(D3DSURFACE_DESC* desc) {
  if (desc == nullptr) return D3DERR_INVALIDCALL;
  *desc = D3DSURFACE_DESC{format, D3DRTYPE_SURFACE, usage, pool, samples, quality, image->width, image->height};
  return S_OK;
}

HRESULT Surface::LockRect(D3DLOCKED_RECT* out, const RECT* rect, DWORD) {
  if (is_stale()) {
    violation("gfx.object.stale", "LockRect on a surface from before a reset");
    return record(GfxCall::Lock, id, D3DERR_INVALIDCALL);
  }
  const bool lockable = container_store != nullptr ? container_store->lockable() : false;
  if (out == nullptr || !lockable) {
    return refuse(GfxCall::Lock, *this, "gfx.lock.static_default_texture", "LockRect of a surface that cannot lock");
  }
  if (image->locked) return refuse(GfxCall::Lock, *this, "gfx.lock.nested", "LockRect of a surface that is locked");
  size_t at = 0;
  if (rect != nullptr) {
    if (rect->left < 0 || rect->top < 0 || rect->right > static_cast<LONG>(image->width) ||
        rect->bottom > static_cast<LONG>(image->height) || rect->left >= rect->right || rect->top >= rect->bottom) {
      return refuse(GfxCall::Lock, *this, "gfx.lock.out_of_range", "LockRect outside the surface");
    }
    at = static_cast<size_t>(rect->top) * image->pitch + static_cast<size_t>(rect->left) * format_info(format).bytes;
  }
  image->locked = true;
  out->Pitch = static_cast<int>(image->pitch);
  out->pBits = image_bytes(image) + at;
  return record(GfxCall::Lock, id, S_OK);
}

HRESULT Surface::UnlockRect() {
  if (!image->locked) {
    return refuse(GfxCall::Unlock, *this, "gfx.lock.unlock_without_lock", "UnlockRect of a surface not locked");
  }
  image->locked = false;
  return record(GfxCall::Unlock, id, S_OK);
}

}  // namespace plat::gfx

namespace plat::harness {

void gfx_buffer_guard_marks(bool on) { gfx::world().buffer_guard_marks = on; }
bool gfx_buffer_guard_marks_kept() { return gfx::guard_marks_known == 1; }
uint64_t gfx_buffer_protection_steps() { return gfx::world().buffer_protection_steps; }

}  // namespace plat::harness
