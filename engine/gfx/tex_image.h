#pragma once
// What the "TexStr" worker hands the image library: read-only streams over
// a window of a file or a block of memory, and a write-only stream that
// turns the BMP the library encodes into texture pixels as the bytes
// arrive (no intermediate bitmap). Images are held in ImageHolders.
//
// The sink never writes outside the pixels it was given: rows beyond the
// expected height, bytes beyond the expected width and every byte of a BMP
// whose header does not match are dropped.
#include "engine/core/types.h"
#include "platform/image/gdiplus.h"
#include "platform/image/stream.h"

// Size of an opened image.
struct TexImageInfo {
  u32 width;
  u32 height;
};

// The streams of this program: the IStream slots in their usual order, then
// the destructor slot, which ends the object and, when asked, frees it
// (they live in the engine's heap).
class TexImageStream : public IStream {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override;
  ULONG AddRef() override;
  ULONG Release() override;
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return E_NOTIMPL; }
  HRESULT Revert() override { return E_NOTIMPL; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }
  virtual void destroy(bool free_memory) = 0;

  u16 refs = 1;  // nothing is freed at 0: the owner destroys the stream

 protected:
  ~TexImageStream() override = default;
};

// A read-only window of a file. Positions are relative to the window, and
// every read and seek stays inside it.
class FileWindowStream final : public TexImageStream {
 public:
  // The file pointer starts at the window's start.
  static FileWindowStream* create(HANDLE file, u64 start, u32 length, bool owns_handle);
  HRESULT Read(void* data, ULONG bytes, ULONG* read) override;
  HRESULT Write(const void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
  HRESULT SetSize(ULARGE_INTEGER) override { return E_NOTIMPL; }
  HRESULT Stat(STATSTG* out, DWORD flags) override;
  void destroy(bool free_memory) override;

  HANDLE file = nullptr;
  u32 window_length = 0;
  u64 window_start = 0;
  u8 owns_handle = 0;
};

// A stream over a block of memory; images use it read-only (not growable).
class MemoryStream final : public TexImageStream {
 public:
  static MemoryStream* create(const void* data, u32 size, bool growable);
  HRESULT Read(void* data, ULONG bytes, ULONG* read) override;
  HRESULT Write(const void* data, ULONG bytes, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT Stat(STATSTG* out, DWORD flags) override;
  void destroy(bool free_memory) override;

  u8* data = nullptr;
  u32 size = 0;
  u32 position = 0;
  u8 growable = 0;  // writes past the size move the arena's upward cursor (the data is its newest block)
};

// Sink modes.
constexpr u8 kSinkWaiting = 0;  // header not yet checked
constexpr u8 kSinkRejected = 1;
constexpr u8 kSinkColour = 2;  // 24-bit source
constexpr u8 kSinkGrey = 3;    // 8-bit source
constexpr u8 kSinkLayoutBgra = 5;
constexpr u32 kBmpHeaderBytes = 54;

// A write-only stream that converts a BMP (8 or 24 bits, uncompressed, of
// the expected size) into 32-bit pixels {blue, green, red, alpha}. Writes
// may split the file anywhere.
class BmpTextureSink final : public TexImageStream {
 public:
  // Clears the destination's height x pitch bytes. A pitch narrower than a
  // row of the width rejects every pixel.
  static BmpTextureSink* create(u8* pixels, u32 pitch, u32 width, u32 height, u8 alpha);
  HRESULT Read(void*, ULONG, ULONG*) override { return E_NOTIMPL; }
  HRESULT Write(const void* data, ULONG bytes, ULONG* written) override;
  HRESULT Seek(LARGE_INTEGER move, DWORD origin, ULARGE_INTEGER* position) override;
  HRESULT SetSize(ULARGE_INTEGER size) override;
  HRESULT Stat(STATSTG* out, DWORD flags) override;
  void destroy(bool free_memory) override;

  u32 size = 0;  // the greatest position written
  u32 position = 0;
  u8 mode = kSinkWaiting;
  u8 layout = kSinkLayoutBgra;
  u8 alpha = 0;
  u8* pixels = nullptr;
  u32 pitch = 0;
  u32 width = 0;
  u32 height = 0;
  u8 header[kBmpHeaderBytes] = {};

 private:
  bool check_header();
  void convert(const u8* bytes, u32 count);
};

// An image and where it came from, allocated with GdipAlloc.
struct ImageHolder;
struct ImageHolderOps {
  void (*destroy)(ImageHolder* holder, bool free_memory);  // disposes the image; frees the holder when asked
  ImageHolder* (*clone)(ImageHolder* holder);              // a new holder of a clone, or null
};
struct ImageHolder {
  const ImageHolderOps* ops;
  GpImage* image;
  GpStatus status;         // non-zero once a call failed
  TexImageStream* stream;  // null for a file opened by name
};

// Open an image and check it; null when it cannot be opened or has no
// size (the stream is destroyed then). The stream stays with the holder.
ImageHolder* tex_image_open_memory(TexImageInfo* info, const void* data, u32 length);
ImageHolder* tex_image_open_file_window(const char* path, TexImageInfo* info, u32 offset, u32 length);
ImageHolder* tex_image_open_file(TexImageInfo* info, const char* path);
// Reads the image's size into info; a size of 0 (or a failing call)
// destroys the holder and gives null.
ImageHolder* tex_image_check(TexImageInfo* info, ImageHolder* holder);
// Destroys the holder, then its stream.
void tex_image_close(ImageHolder* holder);

// The local path of a virtual path whose mount is a local device, or -1
// when the mount is unknown or the rest could leave the device's folders.
i32 tex_stream_local_path(const char* path, char* out /* kLocalPathMax */);
