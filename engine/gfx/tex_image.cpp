// The "TexStr" worker's side of image decoding: its streams, the BMP sink,
// image holders, opening a job's image and the BMP encoder's class id.
#include "engine/gfx/tex_image.h"

#include <cstring>
#include <new>

#include "engine/assets/local_device.h"
#include "engine/core/arena.h"
#include "engine/gfx/tex_stream.h"
#include "platform/common/calllog.h"
#include "platform/kernel/files.h"

namespace {

// Building the value byte by byte lets unaligned header offsets such as 10 and 18 be read,
// whatever the byte order of the machine.
u32 le32(const u8* p) {
  return static_cast<u32>(p[0]) | static_cast<u32>(p[1]) << 8 | static_cast<u32>(p[2]) << 16 |
         static_cast<u32>(p[3]) << 24;
}
u16 le16(const u8* p) { return static_cast<u16>(p[0] | p[1] << 8); }

// Constructs the object in engine heap memory. Such an object must end through its destroy, which
// runs the destructor by hand and pairs with mem_heap_free; a plain delete would not match this
// allocation.
template <class T>
T* heap_new() {
  void* p = mem_heap_alloc(sizeof(T));
  return p != nullptr ? new (p) T : nullptr;
}

// Everything but the size is reported as zero, including the name pointer, so a caller has no
// string to free whatever flag it passed to Stat.
void stat_with_size(STATSTG* out, u64 size) {
  std::memset(out, 0, sizeof(*out));
  out->cbSize.QuadPart = size;
}

bool same_guid(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

}  // namespace

// ---- Common slots ----------------------------------------------------------------------------------

HRESULT TexImageStream::QueryInterface(REFIID iid, void** object) {
  if (object == nullptr) return E_POINTER;
  // The three interfaces form one inheritance chain, so the same pointer answers for each of them.
  if (same_guid(iid, IID_IUnknown) || same_guid(iid, IID_IStream) || same_guid(iid, IID_ISequentialStream)) {
    *object = this;
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

ULONG TexImageStream::AddRef() { return ++refs; }
// Stops at 0, so a surplus Release cannot wrap the u16 count round to 65535.
ULONG TexImageStream::Release() { return refs > 0 ? --refs : 0; }

// ---- FileWindowStream ------------------------------------------------------------------------------

FileWindowStream* FileWindowStream::create(HANDLE file, u64 start, u32 length, bool owns_handle) {
  FileWindowStream* s = heap_new<FileWindowStream>();
  // On null the handle has not been taken over; the caller still has to close it, even when it
  // asked for owns_handle.
  if (s == nullptr) return nullptr;
  s->file = file;
  s->window_start = start;
  s->window_length = length;
  s->owns_handle = owns_handle ? 1 : 0;
  // The stream has no position field of its own: the handle's file pointer is its position, so
  // nothing else may move that pointer while the stream is in use.
  SetFilePointerEx(file, LARGE_INTEGER{static_cast<i64>(start)}, nullptr, FILE_BEGIN);
  return s;
}

// Clips the request to what is left of the window. With start 1000, length 50 and the pointer at
// 1040, a request for 64 bytes reads 10. At the window's end the result is S_OK with a count of 0,
// so callers must look at the count.
HRESULT FileWindowStream::Read(void* data, ULONG bytes, ULONG* read) {
  if (read != nullptr) *read = 0;
  LARGE_INTEGER at{0};
  // A move of 0 from the current place only reports the pointer.
  if (!SetFilePointerEx(file, LARGE_INTEGER{0}, &at, FILE_CURRENT)) return E_FAIL;
  // The window's end is the end of this stream's data.
  const u64 end = window_start + window_length;
  const u64 here = static_cast<u64>(at.QuadPart);
  const u64 left = here < end ? end - here : 0;
  const DWORD ask = static_cast<DWORD>(bytes < left ? bytes : left);
  DWORD got = 0;
  if (ask != 0 && !ReadFile(file, data, ask, &got, nullptr)) return E_FAIL;
  if (read != nullptr) *read = got;
  return S_OK;
}

// Works in absolute file offsets, then reports the position relative to the window. With start
// 1000 and length 50, a move of -8 from the end goes to 1042 and reports 42.
HRESULT FileWindowStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) {
  i64 target = 0;
  const i64 start = static_cast<i64>(window_start);
  const i64 end = start + static_cast<i64>(window_length);
  switch (origin) {
    case STREAM_SEEK_SET: target = start + move.QuadPart; break;
    case STREAM_SEEK_CUR: {
      LARGE_INTEGER at{0};
      if (!SetFilePointerEx(file, LARGE_INTEGER{0}, &at, FILE_CURRENT)) return E_FAIL;
      target = at.QuadPart + move.QuadPart;
      break;
    }
    case STREAM_SEEK_END: target = end + move.QuadPart; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  // A target outside the window is clamped, not refused: in the same window, a seek to 80 from the
  // start succeeds and reports 50.
  if (target < start) target = start;
  if (target > end) target = end;
  if (!SetFilePointerEx(file, LARGE_INTEGER{target}, nullptr, FILE_BEGIN)) return E_FAIL;
  if (position != nullptr) position->QuadPart = static_cast<u64>(target - start);
  return S_OK;
}

HRESULT FileWindowStream::Stat(STATSTG* out, DWORD) {
  if (out == nullptr) return E_POINTER;
  stat_with_size(out, window_length);
  return S_OK;
}

void FileWindowStream::destroy(bool free_memory) {
  // A handle that was only lent stays open for its owner.
  if (owns_handle && file != nullptr && file != INVALID_HANDLE_VALUE) CloseHandle(file);
  file = nullptr;
  this->~FileWindowStream();
  if (free_memory) mem_heap_free(this);
}

// ---- MemoryStream ------------------------------------------------------------------------------------

MemoryStream* MemoryStream::create(const void* data, u32 size, bool growable) {
  MemoryStream* s = heap_new<MemoryStream>();
  if (s == nullptr) return nullptr;
  // The block is not copied, so it must outlive the stream. The const is cast away because Write
  // shares this pointer; growable limits only the length, and a Write within the size changes the
  // caller's bytes even when it is 0.
  s->data = static_cast<u8*>(const_cast<void*>(data));
  s->size = size;
  s->growable = growable ? 1 : 0;
  return s;
}

HRESULT MemoryStream::Read(void* out, ULONG bytes, ULONG* read) {
  // A growable stream may have been sought past its size; that reads as 0 bytes left instead of
  // wrapping below zero.
  const u32 left = position < size ? size - position : 0;
  const u32 n = bytes < left ? bytes : left;
  if (n != 0) std::memcpy(out, data + position, n);
  position += n;
  if (read != nullptr) *read = n;
  return S_OK;
}

HRESULT MemoryStream::Write(const void* bytes, ULONG n, ULONG* written) {
  if (written != nullptr) *written = 0;
  // The sum is taken in 64 bits, so a position near the 32-bit limit cannot wrap and pass as lying
  // inside the block.
  const u64 end = static_cast<u64>(position) + n;
  // With size 100 and position 90, writing 20 bytes ends at 110 and asks the arena for 10 more.
  // The alignment of 1 keeps the new bytes directly behind the old ones, without a gap.
  if (end > size) {
    // Growing moves the arena's upward cursor, which is only sound while
    // the data is the arena's newest block.
    if (!growable || data + size != mem_up_mark(&g_arena) || end > 0xFFFFFFFFu ||
        mem_up_try(&g_arena, static_cast<size_t>(end - size), 1) == nullptr) {
      // Size and position are unchanged here and no byte has been copied.
      return E_FAIL;
    }
    size = static_cast<u32>(end);
  }
  if (n != 0) std::memcpy(data + position, bytes, n);
  position = static_cast<u32>(end);
  if (written != nullptr) *written = n;
  return S_OK;
}

HRESULT MemoryStream::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* out) {
  i64 target = 0;
  switch (origin) {
    case STREAM_SEEK_SET: target = move.QuadPart; break;
    case STREAM_SEEK_CUR: target = static_cast<i64>(position) + move.QuadPart; break;
    case STREAM_SEEK_END: target = static_cast<i64>(size) + move.QuadPart; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  if (target < 0) target = 0;
  // A fixed block ends at its size, while a growable one may be positioned beyond it, for a later
  // Write to extend.
  if (!growable && target > static_cast<i64>(size)) target = size;
  if (target > 0xFFFFFFFFll) target = 0xFFFFFFFFll;
  position = static_cast<u32>(target);
  if (out != nullptr) out->QuadPart = position;
  return S_OK;
}

// Can only shrink. The arena's cursor is not lowered, so a block that ended at the cursor no
// longer does, and later growth through Write is refused.
HRESULT MemoryStream::SetSize(ULARGE_INTEGER new_size) {
  if (!growable || new_size.QuadPart > size) return E_NOTIMPL;
  size = static_cast<u32>(new_size.QuadPart);
  if (position > size) position = size;
  return S_OK;
}

HRESULT MemoryStream::Stat(STATSTG* out, DWORD) {
  if (out == nullptr) return E_POINTER;
  stat_with_size(out, size);
  return S_OK;
}

void MemoryStream::destroy(bool free_memory) {
  this->~MemoryStream();
  if (free_memory) mem_heap_free(this);
}

// ---- BmpTextureSink -----------------------------------------------------------------------------------

BmpTextureSink* BmpTextureSink::create(u8* pixels, u32 pitch, u32 width, u32 height, u8 alpha) {
  BmpTextureSink* s = heap_new<BmpTextureSink>();
  if (s == nullptr) return nullptr;
  s->pixels = pixels;
  s->pitch = pitch;
  s->width = width;
  s->height = height;
  s->alpha = alpha;
  s->layout = kSinkLayoutBgra;
  // Rows that never arrive stay zero, alpha included. The destination must hold height x pitch
  // bytes, not just the visible part of each row.
  if (pixels != nullptr) std::memset(pixels, 0, static_cast<size_t>(height) * pitch);
  return s;
}

bool BmpTextureSink::check_header() {
  const u8* h = header;
  const u32 offset = le32(h + 10);
  const i32 w = static_cast<i32>(le32(h + 18));
  const i32 hgt = static_cast<i32>(le32(h + 22));
  const u16 bits = le16(h + 28);
  // Negating in 64 bits keeps the most negative 32-bit value from overflowing.
  const u64 abs_w = w < 0 ? static_cast<u64>(-static_cast<i64>(w)) : static_cast<u64>(w);
  const u64 abs_h = hgt < 0 ? static_cast<u64>(-static_cast<i64>(hgt)) : static_cast<u64>(hgt);
  if (le16(h) != 0x4D42 || offset < kBmpHeaderBytes || le32(h + 14) < 40 || abs_w != width || abs_h != height ||
      le16(h + 26) != 1 || le32(h + 30) != 0 || (bits != 8 && bits != 24)) {
    return false;
  }
  // BMP rows are padded to a multiple of 4 bytes: 5 pixels of 24 bits take 15 bytes and become 16.
  // Two such rows after a 54-byte header need a stated file size of at least 86.
  const u64 stride = (abs_w * bits / 8 + 3) & ~u64{3};
  if (le32(h + 2) < offset + stride * abs_h) return false;
  // Rows of 4-byte pixels must fit in the pitch.
  if (static_cast<u64>(width) * 4 > pitch) return false;
  mode = bits == 24 ? kSinkColour : kSinkGrey;
  return true;
}

// Converts pixel-data bytes starting at the current position.
void BmpTextureSink::convert(const u8* bytes, u32 count) {
  const u32 offset = le32(header + 10);
  const u32 bpp = mode == kSinkColour ? 3 : 1;
  // The sum fits 32 bits because check_header has already required width x 4 to fit in the 32-bit
  // pitch.
  const u32 stride = (width * bpp + 3) & ~3u;
  const bool bottom_up = static_cast<i32>(le32(header + 22)) > 0;
  // Offset within the pixel data. Write has skipped everything before the data and advances the
  // position only after this call, so the subtraction cannot go below zero.
  u64 rel = static_cast<u64>(position) - offset;
  // Each pass handles the rest of one row. With a stride of 16, 30 bytes starting at rel 20 are
  // taken as 12 from row 1, 16 from row 2 and 2 from row 3.
  while (count != 0) {
    const u64 row = rel / stride;
    const u32 col = static_cast<u32>(rel % stride);
    const u32 in_row = stride - col;
    const u32 n = count < in_row ? count : in_row;
    if (row < height) {
      // A positive height means the lowest row comes first: with height 4, row 0 of the file goes
      // to destination row 3.
      u8* dst = pixels + static_cast<size_t>(bottom_up ? height - 1 - row : row) * pitch;
      const u32 row_bytes = width * bpp;
      const u32 end = col + n < row_bytes ? col + n : row_bytes;  // the row's padding is skipped
      u32 at = col;
      const u8* s = bytes;
      // The grey byte is used as the brightness itself; the palette was skipped in Write and is
      // not consulted.
      if (bpp == 1) {
        for (u8* p = dst + static_cast<size_t>(at) * 4; at < end; ++at, ++s, p += 4) {
          p[0] = p[1] = p[2] = *s;
          p[3] = alpha;
        }
      } else {
        // A pixel split across writes is finished byte by byte; whole
        // pixels go three bytes at a time.
        for (; at < end && at % 3 != 0; ++at, ++s) {
          u8* p = dst + static_cast<size_t>(at / 3) * 4;
          p[at % 3] = *s;
          p[3] = alpha;
        }
        u8* p = dst + static_cast<size_t>(at / 3) * 4;
        // Source and destination both run blue, green, red, so the bytes keep their order.
        for (; at + 3 <= end; at += 3, s += 3, p += 4) {
          p[0] = s[0];
          p[1] = s[1];
          p[2] = s[2];
          p[3] = alpha;
        }
        // Starts a pixel whose rest is still to come. A write ending at column 8 leaves bytes 6
        // and 7 in channels 0 and 1 of pixel 2; the next write starts at column 8 and fills
        // channel 2 in the loop above.
        for (; at < end; ++at, ++s) {
          u8* q = dst + static_cast<size_t>(at / 3) * 4;
          q[at % 3] = *s;
          q[3] = alpha;
        }
      }
    }
    // Advances by the full n, so padding and surplus rows are consumed although nothing was stored
    // for them.
    bytes += n;
    count -= n;
    rel += n;
  }
}

HRESULT BmpTextureSink::Write(const void* data, ULONG n, ULONG* written) {
  if (written != nullptr) *written = 0;
  // Rejection is final: nothing sets the mode back.
  if (mode == kSinkRejected) return E_FAIL;
  const auto* p = static_cast<const u8*>(data);
  u32 left = n;
  if (static_cast<u64>(position) + n > 0xFFFFFFFFu) return E_FAIL;
  // 1. The headers, gathered across writes.
  if (position < kBmpHeaderBytes && left != 0) {
    const u32 take = left < kBmpHeaderBytes - position ? left : kBmpHeaderBytes - position;
    std::memcpy(header + position, p, take);
    position += take;
    p += take;
    left -= take;
  }
  // Bytes still left here mean the position has reached 54 or more, so the offset field is no
  // longer being gathered.
  if (left != 0) {
    // 2. Up to the pixel data (a palette) is skipped.
    const u32 offset = le32(header + 10);
    if (position < offset) {
      const u32 skip = left < offset - position ? left : offset - position;
      position += skip;
      p += skip;
      left -= skip;
    }
    if (left != 0) {
      // 3. The header is checked once, at the first pixel byte.
      if (mode == kSinkWaiting && !check_header()) {
        mode = kSinkRejected;
        return E_FAIL;
      }
      // Must come before the position moves, since convert works out row and column from it.
      convert(p, left);
      position += left;
    }
  }
  // Size is a high-water mark, so rewriting earlier bytes after a seek back does not lower it.
  if (position > size) size = position;
  if (written != nullptr) *written = n;
  return S_OK;
}

HRESULT BmpTextureSink::Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* out) {
  i64 target = 0;
  switch (origin) {
    case STREAM_SEEK_SET: target = move.QuadPart; break;
    case STREAM_SEEK_CUR: target = static_cast<i64>(position) + move.QuadPart; break;
    case STREAM_SEEK_END: target = static_cast<i64>(size) + move.QuadPart; break;
    default: return STG_E_INVALIDFUNCTION;
  }
  // Unlike the two reading streams, this one refuses a target out of range and leaves the position
  // alone.
  if (target < 0 || target > 0xFFFFFFFFll) return STG_E_INVALIDFUNCTION;
  position = static_cast<u32>(target);
  if (position > size) size = position;
  if (out != nullptr) out->QuadPart = position;
  return S_OK;
}

// Only the reported size changes, as the sink stores no file; the position may then lie beyond it.
HRESULT BmpTextureSink::SetSize(ULARGE_INTEGER new_size) {
  if (new_size.QuadPart > 0xFFFFFFFFu) return STG_E_INVALIDFUNCTION;
  size = static_cast<u32>(new_size.QuadPart);
  return S_OK;
}

HRESULT BmpTextureSink::Stat(STATSTG* out, DWORD) {
  if (out == nullptr) return E_POINTER;
  stat_with_size(out, size);
  return S_OK;
}

// The pixels belong to whoever created the sink and are left as they are.
void BmpTextureSink::destroy(bool free_memory) {
  this->~BmpTextureSink();
  if (free_memory) mem_heap_free(this);
}

// ---- Holders -----------------------------------------------------------------------------------------

namespace {

// Declared early because holder_clone calls it, while its body needs the table that names
// holder_clone.
ImageHolder* holder_make(GpImage* image, TexImageStream* stream);

void holder_destroy(ImageHolder* h, bool free_memory) {
  if (h->image != nullptr) GdipDisposeImage(h->image);
  // Cleared so that a second destroy, after one that kept the memory, does not dispose the image
  // twice. The stream is not touched here; open_stream and tex_image_close deal with it.
  h->image = nullptr;
  if (free_memory) GdipFree(h);
}

ImageHolder* holder_clone(ImageHolder* h) {
  GpImage* copy = nullptr;
  const GpStatus s = GdipCloneImage(h->image, &copy);
  if (s != Ok) {
    // There is no clone to carry the error, so the source holder records it.
    h->status = s;
    return nullptr;
  }
  // The clone gets no stream, so closing it does not destroy the one the original still uses.
  ImageHolder* c = holder_make(copy, nullptr);
  if (c == nullptr) GdipDisposeImage(copy);
  return c;
}

const ImageHolderOps kHolderOps = {holder_destroy, holder_clone};

// Takes over the image only on success; on null the caller still has to dispose it.
ImageHolder* holder_make(GpImage* image, TexImageStream* stream) {
  auto* h = static_cast<ImageHolder*>(GdipAlloc(sizeof(ImageHolder)));
  if (h == nullptr) return nullptr;
  *h = ImageHolder{&kHolderOps, image, Ok, stream};
  return h;
}

// Loads an image from the stream and checks it; the stream is destroyed
// when no holder keeps it.
ImageHolder* open_stream(TexImageInfo* info, TexImageStream* stream) {
  if (stream == nullptr) return nullptr;
  GpImage* image = nullptr;
  const GpStatus s = GdipLoadImageFromStream(stream, &image);
  ImageHolder* h = s == Ok ? holder_make(image, stream) : nullptr;
  // Covers a failed load and a failed holder allocation; in the second case a live image exists
  // and must go before the stream it reads from.
  if (h == nullptr) {
    if (image != nullptr) GdipDisposeImage(image);
    stream->destroy(true);
    return nullptr;
  }
  h = tex_image_check(info, h);
  // The check has already destroyed the holder and its image, so only the stream remains to be
  // ended.
  if (h == nullptr) stream->destroy(true);
  return h;
}

}  // namespace

// A failed query counts as a size of 0, so one path handles both. On failure info keeps its old
// values, and the holder passed in must not be used again.
ImageHolder* tex_image_check(TexImageInfo* info, ImageHolder* holder) {
  if (holder == nullptr) return nullptr;
  UINT width = 0;
  UINT height = 0;
  GpStatus s = GdipGetImageWidth(holder->image, &width);
  if (s != Ok) {
    width = 0;
    holder->status = s;
  }
  s = GdipGetImageHeight(holder->image, &height);
  if (s != Ok) {
    height = 0;
    holder->status = s;
  }
  if (width == 0 || height == 0) {
    holder->ops->destroy(holder, true);
    return nullptr;
  }
  info->width = width;
  info->height = height;
  return holder;
}

// The image may read from the block for as long as it is open, so the block must stay in place
// until tex_image_close.
ImageHolder* tex_image_open_memory(TexImageInfo* info, const void* data, u32 length) {
  if (data == nullptr) return nullptr;
  return open_stream(info, MemoryStream::create(data, length, false));
}

ImageHolder* tex_image_open_file_window(const char* path, TexImageInfo* info, u32 offset, u32 length) {
  HANDLE file = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  FileWindowStream* s = FileWindowStream::create(file, offset, length, true);
  if (s == nullptr) {
    // No stream took the handle over. Once create has succeeded, destroying the stream closes it,
    // so the failure paths in open_stream need no file handling.
    CloseHandle(file);
    return nullptr;
  }
  return open_stream(info, s);
}

ImageHolder* tex_image_open_file(TexImageInfo* info, const char* path) {
  WCHAR wide[kLocalPathMax];
  // The library takes wide file names. A path that does not fit the buffer makes the conversion
  // return 0 and is refused, not cut short.
  if (MultiByteToWideChar(CP_ACP, 0, path, -1, wide, static_cast<int>(kLocalPathMax)) == 0) return nullptr;
  GpImage* image = nullptr;
  if (GdipLoadImageFromFile(wide, &image) != Ok) return nullptr;
  ImageHolder* h = holder_make(image, nullptr);
  if (h == nullptr) {
    GdipDisposeImage(image);
    return nullptr;
  }
  return tex_image_check(info, h);
}

void tex_image_close(ImageHolder* holder) {
  if (holder == nullptr) return;
  // Read before the holder is freed. The image goes first because it may still use the stream.
  TexImageStream* stream = holder->stream;
  holder->ops->destroy(holder, true);
  if (stream != nullptr) stream->destroy(true);
}

// ---- Jobs ----------------------------------------------------------------------------------------------

i32 tex_stream_local_path(const char* path, char* out) {
  if (path == nullptr || path[0] != '/') return -1;
  // The bounded scan stops at kLocalPathMax, so a path with no terminator within that length is
  // refused.
  const size_t length = strnlen(path, kLocalPathMax);
  if (length >= kLocalPathMax) return -1;
  u32 mount = 1;
  while (mount < length && path[mount] != '/') ++mount;
  // For "/data/tex/a.png" the scan stops at 5, giving the mount "/data" and the rest "/tex/a.png"
  // with its slash. A path with no second slash has no rest and is refused.
  if (mount >= length) return -1;
  FileDevice* device = vfs_resolve_mount(path, mount);
  // Only local devices have local paths; a path that could climb out of
  // the device's folders is refused.
  if (device == nullptr || device->ops != &kLocalDeviceOps) return -1;
  const char* rest = path + mount;
  const u32 rest_length = static_cast<u32>(length - mount);
  if (!vfs_device_path_safe(rest, rest_length)) return -1;
  // The cast is valid because the ops table was compared above.
  return vfs_local_path(static_cast<LocalDevice*>(device), out, rest, rest_length);
}

bool tex_stream_decode_job(const TexStreamJob& job) {
  // The sink writes 4-byte pixels, so only colour textures can take them.
  if (job.colour != 1 || job.pixels == nullptr) return false;
  TexImageInfo info{0, 0};
  ImageHolder* holder = nullptr;
  if (job.source == kTexSourceMemory) {
    holder = tex_image_open_memory(&info, job.address, job.length);
  } else {
    char local[kLocalPathMax];
    if (tex_stream_local_path(static_cast<const char*>(job.address), local) < 0) return false;
    // A length of 0 selects the whole file, and file_offset is then ignored.
    holder = job.length != 0 ? tex_image_open_file_window(local, &info, job.file_offset, job.length)
                             : tex_image_open_file(&info, local);
  }
  if (holder == nullptr) return false;
  bool loaded = false;
  // Nothing is scaled: the image must have exactly the job's size. On a mismatch the sink is never
  // created, so the job's pixels are not even cleared.
  if (info.width == job.width && info.height == job.height) {
    BmpTextureSink* sink = BmpTextureSink::create(job.pixels, job.pitch, job.width, job.height, job.alpha);
    if (sink != nullptr) {
      // Saving as BMP is what fills the texture: the library decodes the image and writes BMP
      // bytes, and the sink turns them into pixels as they come. If it fails midway, the pixels
      // may be partly filled, so the result must be checked.
      loaded = GdipSaveImageToStream(holder->image, sink, &g_tex_bmp_encoder, nullptr) == Ok;
      sink->destroy(true);
    }
  }
  tex_image_close(holder);
  return loaded;
}

// Gives the encoder's index in the library's list, or -1 with out left unwritten.
i32 tex_find_bmp_encoder(CLSID* out) {
  plat::calllog_record("tex_find_bmp_encoder");
  UINT count = 0;
  UINT bytes = 0;
  // The byte count covers the records and the strings they point to, so it must be used for the
  // buffer, not count times the record size.
  if (GdipGetImageEncodersSize(&count, &bytes) != Ok || count == 0 || bytes == 0) return -1;
  ScratchScope scratch;
  auto* list = static_cast<ImageCodecInfo*>(mem_scratch_try(&g_arena, bytes, alignof(ImageCodecInfo)));
  if (list == nullptr || GdipGetImageEncoders(count, bytes, list) != Ok) return -1;
  WCHAR bmp[16];
  MultiByteToWideChar(CP_ACP, 0, "image/bmp", -1, bmp, 16);
  for (UINT i = 0; i < count; ++i) {
    const WCHAR* mime = list[i].MimeType;
    if (mime == nullptr) continue;
    u32 k = 0;
    while (mime[k] != 0 && mime[k] == bmp[k]) ++k;
    // Both strings must end together; a type that is only a prefix, such as "image/bm", stops with
    // a letter left in bmp and does not match.
    if (mime[k] == 0 && bmp[k] == 0) {
      *out = list[i].Clsid;
      return static_cast<i32>(i);
    }
  }
  return -1;
}
