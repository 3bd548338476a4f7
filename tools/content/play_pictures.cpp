#include "tools/content/play_pictures.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include "game/screens/frontend_screens.h"
#include "game/screens/hud_viewer.h"

namespace {

// The items whose viewer picture record the description writes.
std::set<u32> pictures_records(const std::string& description) {
  std::set<u32> out;
  std::istringstream in(description);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string head, key, value;
    if (!(words >> head >> key >> value) || head != "item" || value.rfind("viewer-picture:", 0) != 0) continue;
    const u64 k = std::strtoull(key.c_str(), nullptr, 0);
    if (static_cast<u32>(k >> 32) == kViewerPictureKeyHigh) out.insert(static_cast<u32>(k));
  }
  return out;
}

void pictures_fail(PicturesReport* r, const char* name, u32 index, u32 item, const char* why) {
  char line[160];
  std::snprintf(line, sizeof line, "pictures: %s entry %u (item %u) %s\n", name, index, item, why);
  r->text += line;
  ++r->failures;
}

}  // namespace

PicturesReport pictures_check_set(const PictureSet& set, const char* name, const std::string& description) {
  const std::set<u32> records = pictures_records(description);
  PicturesReport r{{}, 0, static_cast<u32>(records.size()), 0};
  std::set<u32> seen;
  for (u32 i = 0; i < set.count && set.entries != nullptr; ++i) {
    const PictureEntry& e = set.entries[i];
    ++r.pictures;
    if (!hud_viewer_item_drawable(e.item)) {
      pictures_fail(&r, name, i, e.item, "is not a slot the viewer draws pictures from");
    } else if (records.count(e.item) == 0) {
      pictures_fail(&r, name, i, e.item, "has no picture record");
    }
    if (!seen.insert(e.item).second) pictures_fail(&r, name, i, e.item, "is listed twice");
    if (i > 0 && (e.level & kPictureLevelMask) < (set.entries[i - 1].level & kPictureLevelMask)) {
      pictures_fail(&r, name, i, e.item, "comes before a lower unlock level");
    }
  }
  return r;
}

PicturesReport pictures_check(const std::string& description) {
  // The gallery's entries as the screen sorts and unpacks them.
  frontend_extras_reset();
  frontend_gallery_sort(g_gallery_entries, kGalleryEntries);
  static PictureEntry gallery[kGalleryEntries];
  for (u32 i = 0; i < kGalleryEntries; ++i) {
    const u32 w = g_gallery_entries[i];
    gallery[i] = PictureEntry{static_cast<u16>(w & 0xFFFF), static_cast<u8>(w >> 16), static_cast<u8>(w >> 24)};
  }
  PictureSet set = kGallerySet;
  set.entries = gallery;
  PicturesReport r = pictures_check_set(set, "gallery", description);
  const PicturesReport show = pictures_check_set(kLoadingShowSet, "loading show", description);
  r.text += show.text;
  r.pictures += show.pictures;
  r.failures += show.failures;
  char line[160];
  std::snprintf(line, sizeof line, "zv-content-play: pictures: %u entries of 2 sets, %u records, %u failures\n",
                r.pictures, r.records, r.failures);
  r.text += line;
  return r;
}
