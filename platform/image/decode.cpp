// The decoders, chosen by signature: PNG through libpng's simplified
// reader, JPEG through libjpeg-turbo (any warning, such as a premature end,
// fails the decode), BMP with 8 or 24 bits per pixel and no compression by
// our own reader.
#include <csetjmp>
#include <cstdio>
#include <cstring>

// clang-format off
#include <jpeglib.h>
#include <png.h>
// clang-format on

#include "platform/image/internal.h"

namespace plat::image {
namespace {

// Turns PNG, JPEG and BMP bytes into tightly packed top-down pixels, grey or in blue-green-red
// order with optional alpha, and writes such pixels back out as a BMP. read_header picks the
// format from the leading bytes, fills a Header and applies the size limits without producing
// pixels. decode then reads the header again, demands that it match the one the caller holds, and
// hands over to the reader for that format. The header pass must therefore come first, and the
// same bytes must be passed to both calls.
const uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// The sides are tested before the product, and the 64-bit parameters keep width * height from
// wrapping at 32 bits.
bool within_limits(uint64_t width, uint64_t height) {
  return width <= kMaxSide && height <= kMaxSide && width * height <= kMaxPixels;
}

uint16_t le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t le32(const uint8_t* p) {
  // Each byte is widened before its shift; otherwise a top byte of 0x80 or more would be shifted
  // into the sign bit of an int. The bytes 36 04 00 00 give 0x436, which is 1078.
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// ---- BMP --------------------------------------------------------------------------------------

struct BmpLayout {
  uint32_t pixel_offset;
  uint32_t info_size;
  uint32_t width;
  int32_t height;  // negative: rows top-down
  uint16_t bits;
  uint32_t palette_count;
  uint32_t palette_at;
  // True when every palette entry has three equal channels; it stays false for 24-bit files. It
  // decides between one and three output bytes per pixel.
  bool grey;
};

bool bmp_layout(const uint8_t* data, size_t bytes, BmpLayout* out) {
  // 54 is the 14-byte file header plus the smallest accepted info header of 40 bytes, so the
  // fixed-offset reads below stay inside the data and bytes - 14 cannot wrap.
  if (bytes < 54 || data[0] != 'B' || data[1] != 'M') return false;
  BmpLayout l{};
  l.pixel_offset = le32(data + 10);
  l.info_size = le32(data + 14);
  const int32_t width = static_cast<int32_t>(le32(data + 18));
  l.height = static_cast<int32_t>(le32(data + 22));
  const uint16_t planes = le16(data + 26);
  l.bits = le16(data + 28);
  const uint32_t compression = le32(data + 30);
  const uint32_t colours_used = le32(data + 46);
  // INT32_MIN is refused because its magnitude does not fit in int32_t, and zero because it
  // describes no rows. A negative width has no meaning here, unlike a negative height.
  if (l.info_size < 40 || l.info_size > bytes - 14 || width <= 0 || l.height == 0 || l.height == INT32_MIN ||
      planes != 1 || compression != 0 || (l.bits != 8 && l.bits != 24)) {
    return false;
  }
  l.width = static_cast<uint32_t>(width);
  l.palette_at = 14 + l.info_size;
  if (l.bits == 8) {
    // A colour count of zero stands for the full 256 entries of an 8-bit image.
    l.palette_count = colours_used != 0 ? colours_used : 256;
    // The four-byte entries must end both inside the data and before the pixels. With a 40-byte
    // info header and 256 entries the palette runs from 54 to 1078, so pixel_offset must be at
    // least 1078. The sums are 64-bit so that they cannot wrap.
    if (l.palette_count > 256 || uint64_t{l.palette_at} + 4ull * l.palette_count > bytes ||
        uint64_t{l.palette_at} + 4ull * l.palette_count > l.pixel_offset) {
      return false;
    }
    l.grey = true;
    for (uint32_t i = 0; i < l.palette_count; ++i) {
      const uint8_t* e = data + l.palette_at + 4 * i;
      if (e[0] != e[1] || e[1] != e[2]) l.grey = false;
    }
  } else if (l.pixel_offset < l.palette_at) {
    return false;
  }
  *out = l;
  return true;
}

// Negation happens in 64 bits, so even INT32_MIN would give a correct magnitude.
uint32_t abs_height(int32_t h) { return h < 0 ? static_cast<uint32_t>(-static_cast<int64_t>(h)) : static_cast<uint32_t>(h); }

bool bmp_decode(const uint8_t* data, size_t bytes, const BmpLayout& l, std::vector<uint8_t>* pixels) {
  const uint32_t height = abs_height(l.height);
  // File rows are padded to a multiple of four bytes. A 24-bit row 5 pixels wide has 120 bits:
  // (120 + 31) / 32 * 4 = 16 bytes, 15 of pixels and 1 of padding.
  const uint64_t stride = (uint64_t{l.width} * l.bits + 31) / 32 * 4;
  // Checked before allocating, so a short file with large dimensions costs no memory and the row
  // pointers below stay within the data.
  if (uint64_t{l.pixel_offset} + stride * height > bytes) return false;
  const uint32_t bpp = l.bits == 8 && l.grey ? 1 : 3;
  pixels->assign(static_cast<size_t>(l.width) * height * bpp, 0);
  for (uint32_t y = 0; y < height; ++y) {
    // A positive height means the file stores the bottom row first. With height 3, output row 0
    // comes from file row 2.
    const uint32_t source_row = l.height > 0 ? height - 1 - y : y;
    const uint8_t* s = data + l.pixel_offset + stride * source_row;
    uint8_t* d = pixels->data() + static_cast<size_t>(y) * l.width * bpp;
    if (l.bits == 24) {
      // Copies the pixels without the row padding; the file's blue-green-red order is already the
      // output order.
      std::memcpy(d, s, static_cast<size_t>(l.width) * 3);
      continue;
    }
    for (uint32_t x = 0; x < l.width; ++x) {
      // An index past the palette reads as black.
      const uint8_t index = s[x];
      const uint8_t* e = index < l.palette_count ? data + l.palette_at + 4 * index : nullptr;
      if (bpp == 1) {
        // Stores the palette's grey level, not the index, since a grey palette need not be in
        // ascending order.
        d[x] = e != nullptr ? e[0] : 0;
      } else {
        d[3 * x + 0] = e != nullptr ? e[0] : 0;
        d[3 * x + 1] = e != nullptr ? e[1] : 0;
        d[3 * x + 2] = e != nullptr ? e[2] : 0;
      }
    }
  }
  return true;
}

// ---- JPEG -------------------------------------------------------------------------------------

struct JpegErrors {
  // Must stay the first member: libjpeg hands back a pointer to this manager, and the callbacks
  // cast it to JpegErrors.
  jpeg_error_mgr manager;
  jmp_buf jump;
  bool warned;
};

// libjpeg requires error_exit not to return, so this jumps back to the setjmp in jpeg_run, which
// cleans up and reports failure.
void jpeg_fail(j_common_ptr info) { std::longjmp(reinterpret_cast<JpegErrors*>(info->err)->jump, 1); }

void jpeg_message(j_common_ptr info, int level) {
  // Level -1 is a warning about the data (a premature end, a corrupt
  // segment); the decode fails rather than guess.
  if (level < 0) reinterpret_cast<JpegErrors*>(info->err)->warned = true;
}

void jpeg_quiet(j_common_ptr) {}

// Reads the header, and the pixels too when `pixels` is given. The state
// that must survive the error jump is kept outside the jumped-over frame.
bool jpeg_run(const uint8_t* data, size_t bytes, Header* header, std::vector<uint8_t>* pixels) {
  jpeg_decompress_struct info{};
  JpegErrors errors{};
  // jpeg_std_error fills in every default handler, so the replacements must follow it. All of this
  // precedes jpeg_create_decompress, which can itself report an error.
  info.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jpeg_fail;
  errors.manager.emit_message = jpeg_message;
  errors.manager.output_message = jpeg_quiet;
  // Fatal errors from the libjpeg calls below land here. Setting the jump before creating the
  // decompressor means there is always a valid target.
  if (setjmp(errors.jump) != 0) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  jpeg_create_decompress(&info);
  jpeg_mem_src(&info, data, static_cast<unsigned long>(bytes));
  if (jpeg_read_header(&info, TRUE) != JPEG_HEADER_OK) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  if (info.num_components != 1 && info.num_components != 3) {
    jpeg_destroy_decompress(&info);
    return false;
  }
  header->format = Format::Jpeg;
  header->kind = info.num_components == 1 ? Kind::Grey : Kind::Colour;
  header->width = info.image_width;
  header->height = info.image_height;
  // The header-only path ends here, before any pixel memory is taken. Warnings are not consulted
  // on this path; they count when pixels are decoded.
  if (pixels == nullptr || !within_limits(info.image_width, info.image_height)) {
    jpeg_destroy_decompress(&info);
    return true;
  }
  // Has to sit between jpeg_read_header, which sets a default colour space, and
  // jpeg_start_decompress, which fixes the output layout used for the row size.
  info.out_color_space = header->kind == Kind::Grey ? JCS_GRAYSCALE : JCS_EXT_BGR;
  jpeg_start_decompress(&info);
  const size_t row = static_cast<size_t>(info.output_width) * static_cast<size_t>(info.output_components);
  pixels->assign(row * info.output_height, 0);
  // jpeg_read_scanlines advances output_scanline, which moves the destination to the next row and
  // ends the loop.
  while (info.output_scanline < info.output_height) {
    JSAMPROW rows[1] = {pixels->data() + row * info.output_scanline};
    jpeg_read_scanlines(&info, rows, 1);
  }
  jpeg_finish_decompress(&info);
  // Read after jpeg_finish_decompress, since that call can also raise a warning. Truncated data
  // may still fill every row, so this flag is what rejects it.
  const bool ok = !errors.warned;
  jpeg_destroy_decompress(&info);
  return ok;
}

// ---- PNG --------------------------------------------------------------------------------------

bool png_header(const uint8_t* data, size_t bytes, Header* out) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data, bytes) == 0) return false;
  out->format = Format::Png;
  out->width = image.width;
  out->height = image.height;
  // Alpha is tested first, so a grey image with alpha becomes Kind::Alpha and is later expanded to
  // four channels.
  if (image.format & PNG_FORMAT_FLAG_ALPHA) {
    out->kind = Kind::Alpha;
  } else if (image.format & PNG_FORMAT_FLAG_COLOR) {
    out->kind = Kind::Colour;
  } else {
    out->kind = Kind::Grey;
  }
  // Only the header was wanted, so the reader state that libpng holds must be released here.
  png_image_free(&image);
  return true;
}

bool png_decode(const uint8_t* data, size_t bytes, const Header& h, std::vector<uint8_t>* pixels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_memory(&image, data, bytes) == 0) return false;
  if (image.width != h.width || image.height != h.height) {
    png_image_free(&image);
    return false;
  }
  // Setting the format asks libpng to convert to 8-bit samples in this layout. It must precede
  // PNG_IMAGE_SIZE, which computes the buffer size from it.
  image.format = h.kind == Kind::Grey ? PNG_FORMAT_GRAY : h.kind == Kind::Colour ? PNG_FORMAT_BGR : PNG_FORMAT_BGRA;
  pixels->assign(PNG_IMAGE_SIZE(image), 0);
  // finish_read frees the reader whatever it answers.
  return png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr) != 0 &&
         pixels->size() == static_cast<size_t>(h.width) * h.height * bytes_per_pixel(h.kind);
}

}  // namespace

HeaderResult read_header(const uint8_t* data, size_t bytes, Header* out) {
  Header h{};
  bool known = false;
  if (bytes >= 8 && std::memcmp(data, kPngSignature, 8) == 0) {
    known = png_header(data, bytes, &h);
  } else if (bytes >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    known = jpeg_run(data, bytes, &h, nullptr);
  } else if (bytes >= 2 && data[0] == 'B' && data[1] == 'M') {
    BmpLayout l{};
    known = bmp_layout(data, bytes, &l);
    if (known) {
      h.format = Format::Bmp;
      h.kind = l.bits == 8 && l.grey ? Kind::Grey : Kind::Colour;
      h.width = l.width;
      h.height = abs_height(l.height);
    }
  }
  // Unrecognised, unreadable and zero-sized images all answer Unknown. Every result but Ok leaves
  // *out untouched.
  if (!known || h.width == 0 || h.height == 0) return HeaderResult::Unknown;
  if (!within_limits(h.width, h.height)) return HeaderResult::TooLarge;
  *out = h;
  return HeaderResult::Ok;
}

bool decode(const uint8_t* data, size_t bytes, const Header& header, std::vector<uint8_t>* pixels) {
  Header now{};
  // Requiring Ok also applies the size limits again before a decoder allocates. On a false return,
  // pixels may have been left alone or partly filled, so its contents must not be used.
  if (read_header(data, bytes, &now) != HeaderResult::Ok || now.format != header.format ||
      now.kind != header.kind || now.width != header.width || now.height != header.height) {
    return false;
  }
  switch (header.format) {
    case Format::Png: return png_decode(data, bytes, header, pixels);
    case Format::Jpeg: {
      Header seen{};
      return jpeg_run(data, bytes, &seen, pixels) && seen.width == header.width && seen.height == header.height &&
             pixels->size() == static_cast<size_t>(header.width) * header.height * bytes_per_pixel(header.kind);
    }
    case Format::Bmp: {
      BmpLayout l{};
      return bmp_layout(data, bytes, &l) && bmp_decode(data, bytes, l, pixels);
    }
    case Format::Unknown: break;
  }
  return false;
}

// ---- BMP encoder ----------------------------------------------------------------------------------

uint32_t bmp_pixel_offset(Kind kind) { return kind == Kind::Grey ? 54 + 1024 : 54; }

// Rounds up to a multiple of four: a grey row 5 pixels wide takes (5 + 3) / 4 * 4 = 8 bytes.
uint32_t bmp_row_bytes(Kind kind, uint32_t width) { return (width * bytes_per_pixel(kind) + 3) / 4 * 4; }

void encode_bmp(Kind kind, uint32_t width, uint32_t height, const uint8_t* pixels, std::vector<uint8_t>* bmp) {
  const uint32_t offset = bmp_pixel_offset(kind);
  const uint32_t row = bmp_row_bytes(kind, width);
  const uint32_t bpp = bytes_per_pixel(kind);
  const uint32_t image_bytes = row * height;
  std::vector<uint8_t>& out = *bmp;
  // Zero filling supplies the row padding, the reserved header fields and the fourth byte of each
  // palette entry, none of which is written below.
  out.assign(static_cast<size_t>(offset) + image_bytes, 0);
  auto put16 = [&](size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, offset + image_bytes);
  put32(10, offset);
  put32(14, 40);
  put32(18, width);
  put32(22, height);  // positive: bottom-up
  put16(26, 1);
  put16(28, bpp * 8);
  put32(30, 0);
  put32(34, image_bytes);
  put32(38, 3780);  // 96 dots per inch
  put32(42, 3780);
  put32(46, kind == Kind::Grey ? 256 : 0);
  if (kind == Kind::Grey) {
    // An identity grey ramp, so each pixel byte serves as its own index.
    for (uint32_t i = 0; i < 256; ++i) {
      out[54 + 4 * i + 0] = static_cast<uint8_t>(i);
      out[54 + 4 * i + 1] = static_cast<uint8_t>(i);
      out[54 + 4 * i + 2] = static_cast<uint8_t>(i);
    }
  }
  for (uint32_t y = 0; y < height; ++y) {
    // Input rows are top-down and the file is bottom-up, so file row 0 takes the last input row.
    const uint8_t* s = pixels + static_cast<size_t>(height - 1 - y) * width * bpp;
    std::memcpy(out.data() + offset + static_cast<size_t>(y) * row, s, static_cast<size_t>(width) * bpp);
  }
}

}  // namespace plat::image
