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

// The results panel's medal pictures (medals 1 to 5): a disc in the
// medal's metal under a ribbon, with as many points as the medal's number.
// Same pixel layout; empty for medal 0 or above 5.
constexpr uint32_t kMedalPictures = 5;
std::vector<uint8_t> medal_picture(uint32_t medal, uint32_t width, uint32_t height);

}  // namespace imgw
