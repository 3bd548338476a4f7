#include "platform/image/gdiplus.h"

#include "platform/common/violations.h"
#include "platform/image/harness.h"

namespace {

struct ImageState {
  bool started = false;
  bool fail = false;
  ULONG_PTR token = 0;
};

ImageState g_image;

}  // namespace

GpStatus GdiplusStartup(ULONG_PTR* token, const GdiplusStartupInput* input, GdiplusStartupOutput*) {
  if (token == nullptr || input == nullptr || input->GdiplusVersion != 1) return InvalidParameter;
  if (g_image.fail) return GenericError;
  g_image.started = true;
  g_image.token = 0x6D1;
  *token = g_image.token;
  return Ok;
}

void GdiplusShutdown(ULONG_PTR token) {
  if (!g_image.started || token != g_image.token) {
    plat::violation("image.shutdown_without_startup", "GdiplusShutdown with no matching start-up");
    return;
  }
  g_image.started = false;
}

namespace plat::harness {

void image_fail_startup(bool fail) { g_image.fail = fail; }
bool image_started() { return g_image.started; }
void image_reset() { g_image = ImageState{}; }

}  // namespace plat::harness
