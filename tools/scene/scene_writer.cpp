/*
 * Builds a scene file in memory and can make up a repeatable image sequence to fill one. The file
 * is a 52-byte header, the first image, the last image and then the XOR delta records of the whole
 * sequence. The byte-order choice applies here to the header's multi-byte fields only; images and
 * records are appended as they are. Callers write the result to disk themselves.
 */
#include "tools/scene/scene_writer.h"

#include <cstring>

#include "tools/anim/anim_writer.h"

namespace zvtool {

namespace {

// Overwrites bytes in place, so the range must already exist. 0x1234 in two bytes becomes 34 12,
// or 12 34 in the other order.
void scene_put(std::vector<uint8_t>* out, size_t at, uint64_t v, int bytes, bool other_order) {
  for (int i = 0; i < bytes; ++i) {
    const int shift = 8 * (other_order ? bytes - 1 - i : i);
    (*out)[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> shift);
  }
}

}  // namespace

// The count and the width are limited to 65535 because the header stores each in 16 bits. All
// checks come before *out is touched, so a refusal leaves it unchanged.
bool write_scene_file(float fps, const std::vector<std::vector<uint8_t>>& images, bool other_order,
                      std::vector<uint8_t>* out, std::string* error) {
  if (images.empty() || images.size() > 0xFFFF) {
    *error = "1 to 65535 images";
    return false;
  }
  const size_t w = images[0].size();
  if (w == 0 || w > 0xFFFF) {
    *error = "images of 1 to 65535 bytes";
    return false;
  }
  for (const std::vector<uint8_t>& im : images) {
    if (im.size() != w) {
      *error = "images of different sizes";
      return false;
    }
  }
  std::vector<uint8_t> stream = write_xor_delta_records(images);
  // Must be taken before the closing byte is added: for 100 bytes of records it is 100, the offset
  // of that byte within the stream.
  const uint32_t last = static_cast<uint32_t>(stream.size());
  stream.push_back(0);  // the link after the last boundary
  std::vector<uint8_t>& f = *out;
  f.assign(52, 0);
  scene_put(&f, 0, 0x50565346u, 4, other_order);
  f[4] = 19;
  uint32_t fps_bits = 0;
  // Copies the float's bits into an integer so that scene_put can order its bytes.
  std::memcpy(&fps_bits, &fps, 4);
  scene_put(&f, 16, fps_bits, 4, other_order);
  scene_put(&f, 40, images.size(), 2, other_order);
  scene_put(&f, 42, w, 2, other_order);
  scene_put(&f, 44, 0, 4, other_order);
  scene_put(&f, 48, last, 4, other_order);
  // A single image is written twice, as first and as last. The records therefore start at 52 + 2 *
  // w, which is 252 for images of 100 bytes.
  f.insert(f.end(), images.front().begin(), images.front().end());
  f.insert(f.end(), images.back().begin(), images.back().end());
  f.insert(f.end(), stream.begin(), stream.end());
  return true;
}

std::vector<std::vector<uint8_t>> scene_demo_images(uint32_t seed, uint32_t frames, uint32_t width) {
  std::vector<std::vector<uint8_t>> out;
  if (frames == 0 || width == 0) return out;
  // The xorshift generator below would stay at zero forever from a zero state, so seed 0 gets a
  // fixed replacement.
  uint32_t x = seed != 0 ? seed : 0x9E3779B9u;
  auto next = [&x] {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    return x;
  };
  std::vector<uint8_t> image(width, 0);
  for (uint32_t i = 0; i < width; ++i) image[i] = static_cast<uint8_t>(next());
  out.push_back(image);
  for (uint32_t f = 1; f < frames; ++f) {
    // One to four single-bit flips; two can hit the same bit and cancel out.
    const uint32_t flips = 1 + next() % 4;
    for (uint32_t k = 0; k < flips; ++k) image[next() % width] ^= static_cast<uint8_t>(1u << (next() % 8));
    if (next() % 3 == 0) {
      // A run of bytes that change together (one record with small steps).
      const uint32_t at = next() % width;
      // The low bit is forced on so that v is not zero and each XOR really changes its byte.
      const uint8_t v = static_cast<uint8_t>(next() | 1u);
      // Steps of 1 to 3 bytes within a 24-byte span, cut off at the image's end: at 8 in a width
      // of 10, only bytes 8 and 9 can change.
      for (uint32_t i = at; i < width && i < at + 24; i += 1 + next() % 3) image[i] ^= v;
    }
    out.push_back(image);
  }
  return out;
}

}  // namespace zvtool
