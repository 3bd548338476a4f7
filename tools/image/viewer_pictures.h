#pragma once
// The picture viewer's pictures, drawn by us: a dozen gallery pictures
// (kinds 0 to 11: a sky over the lanes, its colours, lane count, sun and
// ship by kind) and the two loading pictures (kinds 12 and 13: a dark
// card with a glowing ring, and the lanes under a bright band).
#include <cstdint>
#include <vector>

namespace imgw {

constexpr uint32_t kViewerPictureKinds = 14;
constexpr uint32_t kViewerGalleryKinds = 12;

// Blue, green, red per pixel, top-down rows; empty for an unknown kind.
std::vector<uint8_t> viewer_picture(uint32_t kind, uint32_t width, uint32_t height);

// The campaign's level pictures (levels 0 to 9): the level's own sky over
// its lanes in the gallery pictures' manner, with a row of level + 1 marks
// along the top so each level tells itself apart. Same pixel layout; empty
// for an unknown level.
constexpr uint32_t kLevelPictures = 10;
std::vector<uint8_t> level_picture(uint32_t level, uint32_t width, uint32_t height);

}  // namespace imgw
