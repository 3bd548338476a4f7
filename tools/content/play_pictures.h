#pragma once
// The content rule over the picture viewer's sets: every picture of the
// gallery (its table as the screen sorts it) and of the loading show is an
// item the viewer can draw from the slot of its number (below 2048, not
// 1, 210 or 211), whose picture record the demo description writes
// ("item KEY viewer-picture:K" under the viewer's key of the item), each
// item once in a set, and the entries go by unlock level.
#include <string>

#include "engine/core/types.h"

struct PicturesReport {
  std::string text;  // one line per failure, then the summary line
  u32 pictures;      // entries checked
  u32 records;       // viewer picture records in the description
  u32 failures;
};
struct PictureSet;
// Over one set (named in the failure lines) and the description's text.
PicturesReport pictures_check_set(const PictureSet& set, const char* name, const std::string& description);
// The gallery's and the loading show's sets.
PicturesReport pictures_check(const std::string& description);

// The panels' picture tables (the campaign level panel's ten level
// pictures, the results panel's five medal pictures): every id's texture
// name is a built-in name the description binds, and the description
// writes its picture record under that slot's picture key
// ("item 0x56494557SSSSSSSS level-picture:N" or "medal-picture:N", N the
// level or the medal the id stands for). `pictures` counts the ids
// checked, `records` the level and medal records written.
PicturesReport panel_pictures_check(const std::string& description, const std::string& manifest);
