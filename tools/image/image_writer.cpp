/*
 * Makes test pictures in memory and encodes or decodes them as PNG, JPEG and BMP. Pixels pass
 * between the functions as packed top-down rows, so the output of pattern or of a reader can go
 * straight to a writer that takes its kind. PNG goes through libpng's simplified API, JPEG through
 * libjpeg with its fatal errors turned into a jump back to the calling helper, and BMP is laid out
 * by hand. Writers report failure as an empty vector and readers as false; after false, a reader
 * may already have changed its output.
 */
#include "tools/image/image_writer.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <png.h>
// clang-format on

namespace imgw {

// Adds a horizontal and a vertical ramp per channel, halves the sum, then adds noise and a seed
// offset, keeping the low 8 bits. With width 9, height 5 and seed 2, channel 1 at x = 4, y = 2
// gets (255 + 255) / 2 = 255, plus 2 * 37 * 2 = 148, which is 403 and wraps to 147 before noise.
// These wraps make the hard edges.
std::vector<uint8_t> pattern(uint32_t width, uint32_t height, Pixels kind, uint32_t seed) {
  const uint32_t n = pixel_bytes(kind);
  std::vector<uint8_t> out(static_cast<size_t>(width) * height * n);
  uint32_t state = seed * 2654435761u + 1;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      state = state * 1664525u + 1013904223u;
      // Noise is 0 to 15 and shared by the pixel's channels. It uses high bits of the state
      // because the low bits of such a generator repeat after short periods.
      const uint32_t noise = (state >> 24) & 15;
      uint8_t* p = out.data() + (static_cast<size_t>(y) * width + x) * n;
      for (uint32_t c = 0; c < n; ++c) {
        // The size tests avoid dividing by zero when the picture is one pixel wide or high.
        const uint32_t v = (x * (c + 1) * 255 / (width > 1 ? width - 1 : 1) + y * (3 - c % 3) * 255 /
                            (height > 1 ? height - 1 : 1)) / 2;
        p[c] = static_cast<uint8_t>((v + noise + seed * 37 * (c + 1)) & 0xFF);
      }
    }
  }
  return out;
}

std::vector<uint8_t> write_png(uint32_t width, uint32_t height, Pixels kind, const uint8_t* pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = kind == Pixels::Grey ? PNG_FORMAT_GRAY : kind == Pixels::Bgr ? PNG_FORMAT_BGR : PNG_FORMAT_BGRA;
  png_alloc_size_t size = 0;
  // The first call only measures the encoded size, so the buffer can be allocated before the
  // second call fills it. A row stride of 0 means packed rows.
  if (png_image_write_get_memory_size(image, size, 0, pixels, 0, nullptr) == 0) return {};
  std::vector<uint8_t> out(size);
  if (png_image_write_to_memory(&image, out.data(), &size, 0, pixels, 0, nullptr) == 0) return {};
  out.resize(size);
  return out;
}

namespace {

// The manager must stay the first member: libjpeg hands back a pointer to it, and the handlers
// cast that to the whole struct.
struct JpegErrors {
  jpeg_error_mgr manager;
  jmp_buf jump;
  bool warned;
};

// libjpeg requires that error_exit never returns, so this jumps to the setjmp of the running
// helper.
void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }
void jpeg_message(j_common_ptr info, int level) {
  // Negative levels are warnings about damaged data, after which libjpeg carries on; other levels
  // are trace messages and are ignored.
  if (level < 0) reinterpret_cast<JpegErrors*>(info->err)->warned = true;
}
void jpeg_quiet(j_common_ptr) {}

bool jpeg_compress(uint32_t width, uint32_t height, Pixels kind, const uint8_t* pixels, int quality,
                   unsigned char** buffer, unsigned long* size) {
  // Zeroed so that the destroy call after a jump also works if creation itself failed: it skips a
  // null memory manager.
  jpeg_compress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.output_message = jpeg_quiet;
  // Must come before the first libjpeg call that can fail, because the handler jumps here. A jump
  // runs no destructors, so vectors are kept in the callers rather than in this function.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_compress(&info);
    return false;
  }
  jpeg_create_compress(&info);
  jpeg_mem_dest(&info, buffer, size);
  info.image_width = width;
  info.image_height = height;
  info.input_components = kind == Pixels::Grey ? 1 : 3;
  info.in_color_space = kind == Pixels::Grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  // The defaults depend on in_color_space, so that is set first; they also reset the quantisation
  // tables, so the quality comes after.
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  jpeg_start_compress(&info, TRUE);
  const size_t row = static_cast<size_t>(width) * static_cast<size_t>(info.input_components);
  while (info.next_scanline < info.image_height) {
    JSAMPROW rows[1] = {const_cast<uint8_t*>(pixels) + row * info.next_scanline};
    jpeg_write_scanlines(&info, rows, 1);
  }
  jpeg_finish_compress(&info);
  jpeg_destroy_compress(&info);
  return true;
}

}  // namespace

std::vector<uint8_t> write_jpeg(uint32_t width, uint32_t height, Pixels kind, const uint8_t* pixels, int quality) {
  if (kind == Pixels::Bgra) return {};
  // Null and zero make libjpeg allocate the output itself with malloc, hence std::free below.
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = jpeg_compress(width, height, kind, pixels, quality, &buffer, &size);
  std::vector<uint8_t> out;
  if (ok && buffer != nullptr) out.assign(buffer, buffer + size);
  std::free(buffer);
  return out;
}

std::vector<uint8_t> write_bmp(uint32_t width, uint32_t height, Pixels kind, const uint8_t* pixels, bool top_down) {
  if (kind == Pixels::Bgra) return {};
  const uint32_t n = pixel_bytes(kind);
  // Pixels start after the 14-byte file header and 40-byte info header; grey adds a palette of 256
  // four-byte entries, giving 1078.
  const uint32_t offset = kind == Pixels::Grey ? 54 + 1024 : 54;
  // BMP rows are padded to a multiple of 4 bytes: 9 colour pixels take 27 bytes, stored as 28. The
  // zero fill below supplies the padding.
  const uint32_t row = (width * n + 3) / 4 * 4;
  std::vector<uint8_t> out(offset + static_cast<size_t>(row) * height, 0);
  // Stores a value low byte first, as BMP needs, whatever the host's byte order.
  auto put = [&](size_t at, uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put(2, static_cast<uint32_t>(out.size()), 4);
  put(10, offset, 4);
  put(14, 40, 4);
  put(18, width, 4);
  // A negative height marks top-down rows: 5 is stored as the 32-bit pattern of -5.
  put(22, top_down ? static_cast<uint32_t>(-static_cast<int32_t>(height)) : height, 4);
  put(26, 1, 2);
  put(28, n * 8, 2);
  put(34, row * height, 4);
  if (kind == Pixels::Grey) {
    put(46, 256, 4);
    for (uint32_t i = 0; i < 256; ++i) out[54 + 4 * i] = out[55 + 4 * i] = out[56 + 4 * i] = static_cast<uint8_t>(i);
  }
  for (uint32_t y = 0; y < height; ++y) {
    // Bottom-up files hold the last row first, so with height 5 source row 0 goes to stored row 4.
    const uint32_t stored = top_down ? y : height - 1 - y;
    std::memcpy(out.data() + offset + static_cast<size_t>(stored) * row, pixels + static_cast<size_t>(y) * width * n,
                static_cast<size_t>(width) * n);
  }
  return out;
}

bool read_png(const uint8_t* data, size_t bytes, Decoded* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data, bytes) == 0) return false;
  // After the header is read, format describes the file. Overwriting it asks libpng to convert to
  // that layout, and it must happen before PNG_IMAGE_SIZE, which depends on it.
  if (image.format & PNG_FORMAT_FLAG_ALPHA) {
    out->kind = Pixels::Bgra;
    image.format = PNG_FORMAT_BGRA;
  } else if (image.format & PNG_FORMAT_FLAG_COLOR) {
    out->kind = Pixels::Bgr;
    image.format = PNG_FORMAT_BGR;
  } else {
    out->kind = Pixels::Grey;
    image.format = PNG_FORMAT_GRAY;
  }
  out->width = image.width;
  out->height = image.height;
  out->pixels.assign(PNG_IMAGE_SIZE(image), 0);
  return png_image_finish_read(&image, nullptr, out->pixels.data(), 0, nullptr) != 0;
}

namespace {

bool jpeg_decompress(const uint8_t* data, size_t bytes, Decoded* out) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_message;
  errors.manager.output_message = jpeg_quiet;
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(bytes));
  jpeg_read_header(&info, TRUE);
  out->kind = info.num_components == 1 ? Pixels::Grey : Pixels::Bgr;
  // The output colour space must be chosen between reading the header and starting; output_width
  // and output_components are valid only after the start.
  info.out_color_space = out->kind == Pixels::Grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  out->width = info.output_width;
  out->height = info.output_height;
  const size_t row = static_cast<size_t>(info.output_width) * static_cast<size_t>(info.output_components);
  out->pixels.assign(row * info.output_height, 0);
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {out->pixels.data() + row * info.output_scanline};
    jpeg_read_scanlines(&info, rows, 1);
  }
  jpeg_finish_decompress(&info);
  // Read after finishing, which can still raise warnings. A picture decoded with a warning, such
  // as one cut short, is reported as a failure.
  const bool ok = !errors.warned;
  jpeg_destroy_decompress(&info);
  return ok;
}

}  // namespace

bool read_jpeg(const uint8_t* data, size_t bytes, Decoded* out) { return jpeg_decompress(data, bytes, out); }

}  // namespace imgw
