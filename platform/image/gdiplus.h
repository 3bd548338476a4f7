#pragma once
// Image stand-in: start-up and shut-down of the image library, its encoder
// list, images loaded from caller streams or from files, their size,
// cloning and disposal, its allocator, and saving an image as a BMP into a
// caller stream.
//
// Decoders are chosen by the image's signature: PNG, JPEG and BMP (8 and
// 24 bits). Loading reads the image's header only; the pixels are decoded
// when the image is saved, from the same stream, which the image holds (one
// reference) until it is disposed. An image larger than 16384 pixels on a
// side or 2^26 pixels in all is refused with OutOfMemory.
//
// The BMP encoder writes the 54 bytes of headers (and a grey palette for
// 8-bit images), then the rows bottom-up, each padded to 4 bytes: 24 bits
// for colour, 8 bits for grey, 32 bits for images with alpha.
//
// Every call may come from any thread. Calls before start-up or after
// shut-down answer GdiplusNotInitialized; images, allocations and stream
// references still alive at shut-down are reported.
#include <cstddef>

#include "platform/common/types.h"
#include "platform/image/stream.h"

enum GpStatus : int {
  Ok = 0,
  GenericError = 1,
  InvalidParameter = 2,
  OutOfMemory = 3,
  ObjectBusy = 4,
  InsufficientBuffer = 5,
  NotImplemented = 6,
  Win32Error = 7,
  WrongState = 8,
  Aborted = 9,
  FileNotFound = 10,
  ValueOverflow = 11,
  AccessDenied = 12,
  UnknownImageFormat = 13,
  GdiplusNotInitialized = 18,
};

using CLSID = GUID;

struct GdiplusStartupInput {
  uint32_t GdiplusVersion;  // 1
  void* DebugEventCallback;
  BOOL SuppressBackgroundThread;
  BOOL SuppressExternalCodecs;
};

struct GdiplusStartupOutput {
  void* NotificationHook;
  void* NotificationUnhook;
};

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput* output);
void GdiplusShutdown(ULONG_PTR token);

// One entry of the encoder list. The texts and the signature bytes lie in
// the caller's buffer behind the entries.
struct ImageCodecInfo {
  CLSID Clsid;
  GUID FormatID;
  const WCHAR* CodecName;
  const WCHAR* DllName;
  const WCHAR* FormatDescription;
  const WCHAR* FilenameExtension;
  const WCHAR* MimeType;
  DWORD Flags;
  DWORD Version;
  DWORD SigCount;
  DWORD SigSize;
  const BYTE* SigPattern;
  const BYTE* SigMask;
};

// The encoder count and the bytes GdipGetImageEncoders needs for them.
GpStatus GdipGetImageEncodersSize(UINT* count, UINT* bytes);
// Fills the buffer; count and bytes must be exactly what the size call
// answered (InvalidParameter otherwise).
GpStatus GdipGetImageEncoders(UINT count, UINT bytes, ImageCodecInfo* encoders);

struct GpImage;

struct EncoderParameters;

GpStatus GdipLoadImageFromStream(IStream* stream, GpImage** image);
GpStatus GdipLoadImageFromFile(const WCHAR* path, GpImage** image);
GpStatus GdipGetImageWidth(GpImage* image, UINT* width);
GpStatus GdipGetImageHeight(GpImage* image, UINT* height);
GpStatus GdipCloneImage(GpImage* image, GpImage** clone);
GpStatus GdipDisposeImage(GpImage* image);
// Decodes the image and writes it into the stream with the encoder of the
// class id. A failing Write of the stream answers Win32Error.
GpStatus GdipSaveImageToStream(GpImage* image, IStream* stream, const CLSID* encoder,
                               const EncoderParameters* parameters);

void* GdipAlloc(size_t bytes);
void GdipFree(void* block);
