/*
 * Moves an RgbPicture to and from PNG files through libpng's simplified API, as packed 8-bit RGB
 * in both directions.
 */
#include "tools/image/rgb_picture.h"

#include <png.h>

namespace zvimage {

bool rgb_picture_read(const char* path, RgbPicture* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&image, path) == 0) return false;
  image.format = PNG_FORMAT_RGB;
  out->rgb.resize(PNG_IMAGE_SIZE(image));
  // A row stride of 0 means rows without padding, as at() expects. On failure here rgb is already
  // resized while width and height keep their old values.
  if (png_image_finish_read(&image, nullptr, out->rgb.data(), 0, nullptr) == 0) return false;
  out->width = image.width;
  out->height = image.height;
  return true;
}

bool rgb_picture_write(const char* path, const RgbPicture& picture) {
  png_image out{};
  out.version = PNG_IMAGE_VERSION;
  out.width = picture.width;
  out.height = picture.height;
  out.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&out, path, 0, picture.rgb.data(), 0, nullptr) != 0;
}

}  // namespace zvimage
