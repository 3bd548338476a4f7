/*
 * Checks picture tables against the text of a content description and returns the findings as
 * report text with counts. One path takes the viewer's sets, the gallery and the loading show, and
 * tests each entry for drawability, a picture record, repeats and level order. The other takes the
 * level and medal tables and follows each id from its texture name key to a built-in slot, from
 * the slot to a manifest name, and from there to a bound texture and a record. Both parse the
 * description line by line, skip lines that do not fit, and go on after a failure, so one run
 * lists them all.
 */
#include "tools/content/play_pictures.h"

#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>

#include <map>

#include "engine/gfx/slots.h"
#include "game/screens/frontend_screens.h"
#include "game/screens/hud_level_panel.h"
#include "game/screens/hud_results.h"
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
    // Base 0 lets the key be written in hex with 0x. The upper 32 bits must be the viewer's key
    // and the lower 32 are the item, so a key ending in 00000005 under that upper half records
    // item 5. Repeated keys collapse in the set.
    const u64 k = std::strtoull(key.c_str(), nullptr, 0);
    if (static_cast<u32>(k >> 32) == kViewerPictureKeyHigh) out.insert(static_cast<u32>(k));
  }
  return out;
}

// The index is the entry's place in the set as checked, which for the gallery is its place after
// sorting. A line over 159 characters is cut and loses its newline.
void pictures_fail(PicturesReport* r, const char* name, u32 index, u32 item, const char* why) {
  char line[160];
  std::snprintf(line, sizeof line, "pictures: %s entry %u (item %u) %s\n", name, index, item, why);
  r->text += line;
  ++r->failures;
}

// "name ID NAME" lines of the texture-name manifest.
std::map<u32, std::string> pictures_names(const std::string& manifest) {
  std::map<u32, std::string> out;
  std::istringstream in(manifest);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string head, name;
    u32 id = 0;
    // A line whose id is not a number or whose name is absent is skipped; when an id is repeated
    // the last line wins.
    if (words >> head && head == "name" && words >> id >> name) out[id] = name;
  }
  return out;
}

// The description's "item KEY VALUE" lines: bound texture names, and the
// picture records by key ("KIND-picture:N").
struct PanelItems {
  std::set<std::string> bound;
  std::map<u64, std::string> records;
};
PanelItems pictures_panel_items(const std::string& description) {
  PanelItems out;
  std::istringstream in(description);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string head, key, value;
    if (!(words >> head >> key) || head != "item") continue;
    // A texture binding needs only its key, so the value is read in the other branch alone.
    // Records of every kind are gathered here, since the later comparison wants the exact kind and
    // number.
    if (key.rfind("tex:", 0) == 0) {
      out.bound.insert(key.substr(4));
    } else if (words >> value && value.find("-picture:") != std::string::npos) {
      out.records[std::strtoull(key.c_str(), nullptr, 0)] = value;
    }
  }
  return out;
}

// The built-in id of a texture name key, 0 when none holds it.
u32 pictures_builtin_id(u64 key) {
  // Ids start at 2 and the second table follows the first without a gap: its first name gets 2 +
  // kBuiltinNamesA. That leaves 0 free to mean not found.
  for (u32 i = 0; i < kBuiltinNamesA; ++i) {
    if (kTexNamesA[i] == key) return 2 + i;
  }
  for (u32 i = 0; i < kBuiltinNamesB; ++i) {
    if (kTexNamesB[i] == key) return 2 + kBuiltinNamesA + i;
  }
  return 0;
}

// One table's ids first..last, id i standing for `kind`-picture:(i - base).
void pictures_check_table(PicturesReport* r, const HudPictureTable& table, const char* name, u32 first, u32 last,
                          u32 base, const char* kind, const std::map<u32, std::string>& names, const PanelItems& items) {
  // Shared with the lambda by reference; each message is appended to the report before the next
  // one overwrites it.
  char line[256];
  const auto fail = [&](u32 id, const char* why) {
    std::snprintf(line, sizeof line, "pictures: %s id %u %s\n", name, id, why);
    r->text += line;
    ++r->failures;
  };
  for (u32 id = first; id <= last; ++id) {
    ++r->pictures;
    // Ids count from 1, so first must be at least 1. An id past the table's end gets key 0 and
    // fails below like an empty entry.
    const u64 key = id <= table.count ? table.keys[id - 1] : 0;
    const u32 slot = key != 0 ? pictures_builtin_id(key) : 0;
    const auto n = names.find(slot);
    if (slot == 0 || n == names.end()) {
      fail(id, "names no built-in texture name");
      // Without a slot and its name the two checks below have nothing to look up.
      continue;
    }
    // No skip here: the record is still checked, so one id can add two failures.
    if (items.bound.count(n->second) == 0) {
      std::snprintf(line, sizeof line, "pictures: %s id %u (%s) is bound to no texture\n", name, id, n->second.c_str());
      r->text += line;
      ++r->failures;
    }
    const auto rec = items.records.find(hud_picture_record_key(static_cast<u16>(slot)));
    // With base 4, medal id 5 wants medal-picture:1; with base equal to the first id, the first
    // level wants level-picture:0.
    const std::string want = std::string(kind) + "-picture:" + std::to_string(id - base);
    if (rec == items.records.end() || rec->second != want) {
      std::snprintf(line, sizeof line, "pictures: %s id %u (slot %u) has no record %s under its slot's key\n", name, id,
                    slot, want.c_str());
      r->text += line;
      ++r->failures;
    } else {
      ++r->records;
    }
  }
}

}  // namespace

PicturesReport panel_pictures_check(const std::string& description, const std::string& manifest) {
  PicturesReport r{{}, 0, 0, 0};
  const std::map<u32, std::string> names = pictures_names(manifest);
  const PanelItems items = pictures_panel_items(description);
  const HudPictureTable* levels = hud_level_picture_table();
  // Only the first and last level ids are passed, so the ids between them are taken to run without
  // gaps.
  pictures_check_table(&r, *levels, "level panel", kLevelPictureIds[0], kLevelPictureIds[kLevelPanelRows - 1],
                       kLevelPictureIds[0], "level", names, items);
  // Taken before the medal table adds to the same report, so the summary can split the total by
  // subtraction.
  const u32 level_ids = r.pictures;
  pictures_check_table(&r, *hud_results_medal_table(), "results panel", 5, kResultsMedalPictureIds, 4, "medal", names,
                       items);
  char line[160];
  std::snprintf(line, sizeof line,
                "zv-content-play: pictures: %u level pictures, %u medal pictures, %u records, %u failures\n", level_ids,
                r.pictures - level_ids, r.records, r.failures);
  r.text += line;
  return r;
}

PicturesReport pictures_check_set(const PictureSet& set, const char* name, const std::string& description) {
  const std::set<u32> records = pictures_records(description);
  // The record count is that of the whole description, not of the entries in this set that have
  // one.
  PicturesReport r{{}, 0, static_cast<u32>(records.size()), 0};
  std::set<u32> seen;
  for (u32 i = 0; i < set.count && set.entries != nullptr; ++i) {
    const PictureEntry& e = set.entries[i];
    ++r.pictures;
    if (!hud_viewer_item_drawable(e.item)) {
      pictures_fail(&r, name, i, e.item, "is not a slot the viewer draws pictures from");
    } else if (records.count(e.item) == 0) {
      // Reported only for a drawable item, while the repeat and order checks below run regardless,
      // so one entry can fail three times.
      pictures_fail(&r, name, i, e.item, "has no picture record");
    }
    if (!seen.insert(e.item).second) pictures_fail(&r, name, i, e.item, "is listed twice");
    // Only the masked level bits are compared, and only with the entry just before; equal levels
    // pass.
    if (i > 0 && (e.level & kPictureLevelMask) < (set.entries[i - 1].level & kPictureLevelMask)) {
      pictures_fail(&r, name, i, e.item, "comes before a lower unlock level");
    }
  }
  return r;
}

PicturesReport pictures_check(const std::string& description) {
  // The gallery's entries as the screen sorts and unpacks them.
  frontend_extras_reset();
  // The sort must precede the unpacking loop, because the order check reads the entries in the
  // order they are copied.
  frontend_gallery_sort(g_gallery_entries, kGalleryEntries);
  static PictureEntry gallery[kGalleryEntries];
  for (u32 i = 0; i < kGalleryEntries; ++i) {
    // Each word packs three fields, lowest bits first: 0x02010005 unpacks to 5, 1 and 2.
    const u32 w = g_gallery_entries[i];
    gallery[i] = PictureEntry{static_cast<u16>(w & 0xFFFF), static_cast<u8>(w >> 16), static_cast<u8>(w >> 24)};
  }
  // A copy of the set with its entries pointed at the sorted table, leaving kGallerySet itself
  // unchanged.
  PictureSet set = kGallerySet;
  set.entries = gallery;
  PicturesReport r = pictures_check_set(set, "gallery", description);
  const PicturesReport show = pictures_check_set(kLoadingShowSet, "loading show", description);
  r.text += show.text;
  // The records are not added: both calls count the same description, so a sum would count each
  // one twice.
  r.pictures += show.pictures;
  r.failures += show.failures;
  char line[160];
  std::snprintf(line, sizeof line, "zv-content-play: pictures: %u entries of 2 sets, %u records, %u failures\n",
                r.pictures, r.records, r.failures);
  r.text += line;
  return r;
}
