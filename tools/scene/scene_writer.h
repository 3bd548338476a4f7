#pragma once
// The scene-file writer: frame images (all W bytes) at a frame rate into a
// version-19 scene file: the 40-byte header, the frame-image header, the
// first and last images whole and the XOR-delta chain between them, in
// either byte order.
#include <cstdint>
#include <string>
#include <vector>

namespace zvtool {

// Every image must be `images[0].size()` bytes (1 to 65535) and there must
// be 1 to 65535 of them; false with the reason otherwise.
bool write_scene_file(float fps, const std::vector<std::vector<uint8_t>>& images, bool other_order,
                      std::vector<uint8_t>* out, std::string* error);

// A deterministic sequence of `frames` images of `width` bytes from a seed:
// a few bytes flip each frame, some runs change together, a few bytes stay
// on for a stretch (what the content build writes for the demo scenes).
std::vector<std::vector<uint8_t>> scene_demo_images(uint32_t seed, uint32_t frames, uint32_t width);

}  // namespace zvtool
