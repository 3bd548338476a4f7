#pragma once
// Image stand-in: start-up and shut-down of the image library. Decoding and
// the BMP encoder come with the image-streaming issue.
#include "platform/common/types.h"

enum GpStatus : int { Ok = 0, GenericError = 1, InvalidParameter = 2, GdiplusNotInitialized = 18 };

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
