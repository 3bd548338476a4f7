#pragma once
// Image stand-in harness: the encoder's write schedule, injected faults,
// what tests observe (calls, stream operations, the writes of a save,
// what is alive) and the stand-in's own decoder for comparisons. Tests
// only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::harness {

void image_fail_startup(bool fail);
bool image_started();
// Everything back to its defaults: not started, no faults, schedule per
// row, counters and logs cleared; images left from earlier tests are freed.
void image_reset();

// How the BMP encoder hands its bytes to the stream: all in one Write; the
// headers (with the palette) in one, then one per row; one byte per Write;
// pieces of 1 to 2 x row bytes drawn by a generator seeded with the seed.
enum class ImageSchedule : uint8_t { Whole, PerRow, PerByte, Random };
void image_write_schedule(ImageSchedule schedule, uint32_t seed = 1);
// The sizes of the Write calls of the latest save, in order.
std::vector<uint32_t> image_last_writes();

// ---- Faults ----------------------------------------------------------------------------------
// The next `count` saves fail to decode (GenericError, nothing written).
void image_fail_decodes(uint32_t count);
// Saves read at most this many bytes of the image (-1: off); a cut image
// fails to decode.
void image_truncate(int64_t bytes);
// The next `count` loads report a size off by (dw, dh).
void image_wrong_size(int32_t dw, int32_t dh, uint32_t count);
// Saves stop before byte k of the BMP: the bytes before it are written and
// the save answers Win32Error (-1: off).
void image_fail_write_at(int64_t byte);
// The encoder list leaves the BMP encoder out.
void image_hide_bmp_encoder(bool hide);

// ---- Observation ------------------------------------------------------------------------------
struct ImageCounts {
  uint32_t loads;          // images loaded (stream or file), clones not counted
  uint32_t saves;          // saves that wrote a whole image
  uint32_t live_images;    // loaded or cloned, not disposed
  uint32_t allocations;    // GdipAlloc blocks not freed
  uint32_t stream_refs;    // references held on caller streams
};
ImageCounts image_counts();

// The call log: "GdipLoadImageFromStream", ... and the operations on
// caller streams ("Read <asked> <got>", "Seek <move> <origin> <position>",
// "Write <bytes>", "Stat", "AddRef", "Release").
void image_log_enable(bool on);
std::vector<std::string> image_log();
void image_log_clear();

// The stand-in's decoder over bytes in memory (the decoders the saves use).
// Pixels are top-down rows without padding: one grey byte, or blue, green,
// red, or blue, green, red, alpha per pixel.
struct DecodedImage {
  bool ok = false;
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t bits = 0;  // 8 grey, 24 colour, 32 colour with alpha
  std::vector<uint8_t> pixels;
};
DecodedImage image_decode(const void* data, size_t bytes);
// The BMP the encoder writes for a decoded image.
std::vector<uint8_t> image_encode_bmp(const DecodedImage& image);

}  // namespace plat::harness
