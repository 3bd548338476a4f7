#pragma once
// Inside the image stand-in: the decoders chosen by signature and the BMP
// encoder, over bytes in memory.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace plat::image {

enum class Format : uint8_t { Unknown, Png, Jpeg, Bmp };
// What the decoded pixels hold, which also chooses the BMP's depth.
enum class Kind : uint8_t { Grey, Colour, Alpha };

constexpr uint32_t kMaxSide = 16384;
constexpr uint64_t kMaxPixels = uint64_t{1} << 26;

struct Header {
  Format format = Format::Unknown;
  Kind kind = Kind::Colour;
  uint32_t width = 0;
  uint32_t height = 0;
};

enum class HeaderResult : uint8_t { Ok, Unknown, TooLarge };

// The format by signature and what the header says; Unknown for bytes no
// decoder takes or whose header is malformed, TooLarge beyond the limits.
HeaderResult read_header(const uint8_t* data, size_t bytes, Header* out);

inline uint32_t bytes_per_pixel(Kind kind) { return kind == Kind::Grey ? 1 : kind == Kind::Colour ? 3 : 4; }

// Decodes the whole image into top-down rows without padding (grey; blue,
// green, red; or blue, green, red, alpha). False when the bytes are cut
// short, corrupt, or do not give the header's size and kind.
bool decode(const uint8_t* data, size_t bytes, const Header& header, std::vector<uint8_t>* pixels);

// The BMP file of decoded pixels: headers, the grey palette for Grey, rows
// bottom-up padded to 4 bytes (into `bmp`, whose memory is reused).
void encode_bmp(Kind kind, uint32_t width, uint32_t height, const uint8_t* pixels, std::vector<uint8_t>* bmp);
// Bytes before the first pixel row of that BMP.
uint32_t bmp_pixel_offset(Kind kind);
uint32_t bmp_row_bytes(Kind kind, uint32_t width);

}  // namespace plat::image
