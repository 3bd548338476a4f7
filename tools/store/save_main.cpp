// zv-save: writes a save file into a data home's local store, as the game
// would have written it for a player past the first run who reached a
// campaign level: the default image with the first run done, the
// difficulty as the last one chosen and campaign[DIFFICULTY] = LEVEL, its
// CRC, scrambled for the store's user. After it, in any order, each at
// most once (MASK decimal or 0x hex):
//   unlock MASK   the unlock bits: the extras options (bits 0-8), the
//                 challenge rewards, the turntable's tracks (bits 20-33)
//                 and the gallery's levels (bits 34-42);
//   flags MASK    option flag bits set over the defaults (bit 6 the last
//                 level finished, bit 7 the opening seen);
//   extras MASK   the extras toggles (bit = the extras option).
// A home without a profile gets one (account 0x5EED0002).
//
//   zv-save HOME campaign DIFFICULTY LEVEL [unlock MASK] [flags MASK] [extras MASK]
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "game/progress/save_image.h"
#include "game/progress/save_io.h"
#include "platform/store/store_files.h"

namespace {

constexpr unsigned kSaveToolAccount = 0x5EED0002u;

int save_tool_usage() {
  std::fprintf(stderr,
               "usage: zv-save HOME campaign DIFFICULTY LEVEL [unlock MASK] [flags MASK] [extras MASK] (DIFFICULTY "
               "0-5, LEVEL -1-9, MASK a 64-bit number; flags 16 bits, extras 9)\n");
  return 2;
}

bool save_tool_number(const char* text, long lowest, long highest, long* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != 0 || v < lowest || v > highest) return false;
  *out = v;
  return true;
}

bool save_tool_mask(const char* text, u64* out) {
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text, &end, 0);
  if (end == text || *end != 0 || errno != 0 || *text == '-') return false;
  *out = v;
  return true;
}

// The profile's account, written first when the home has none.
bool save_tool_account(const std::string& root, unsigned* account) {
  std::string text;
  if (!plat::storefiles::read_whole(root + "/profile", &text)) {
    text = "universe 1\ntype 1\ninstance 1\naccount " + std::to_string(kSaveToolAccount) +
           "\npersona tester\napp 1\n";
    std::string why;
    if (!plat::storefiles::make_folders(root) || !plat::storefiles::write_atomic(root + "/profile", text, &why)) {
      std::fprintf(stderr, "zv-save: cannot write the profile: %s\n", why.c_str());
      return false;
    }
  }
  std::istringstream in(text);
  std::string key;
  std::string value;
  while (in >> key >> value) {
    if (key == "account") {
      *account = static_cast<unsigned>(std::strtoul(value.c_str(), nullptr, 10));
      return true;
    }
  }
  std::fprintf(stderr, "zv-save: the profile names no account\n");
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  long difficulty = 0;
  long level = 0;
  u64 unlock = 0;
  u64 flags = 0;
  u64 extras = 0;
  if (argc < 5 || argc % 2 == 0 || std::string(argv[2]) != "campaign" || !save_tool_number(argv[3], 0, 5, &difficulty) ||
      !save_tool_number(argv[4], -1, 9, &level)) {
    return save_tool_usage();
  }
  u32 seen = 0;
  for (int i = 5; i + 1 < argc; i += 2) {
    const std::string key = argv[i];
    const u32 bit = key == "unlock" ? 1u : key == "flags" ? 2u : key == "extras" ? 4u : 0u;
    u64* value = bit == 1 ? &unlock : bit == 2 ? &flags : &extras;
    if (bit == 0 || (seen & bit) != 0 || !save_tool_mask(argv[i + 1], value)) return save_tool_usage();
    seen |= bit;
  }
  if (flags > 0xFFFFu || extras > 0x1FFu) return save_tool_usage();
  const std::string root = plat::storefiles::store_root(argv[1]);
  unsigned account = 0;
  if (!save_tool_account(root, &account)) return 1;
  static SaveImage image;
  save_image_defaults(&image);
  save_key_defaults(&image);
  image.campaign[difficulty] = static_cast<i8>(level);
  image.unlock_mask = unlock;
  image.option_flags = static_cast<u16>(image.option_flags | kSaveOptionFirstRun | flags);
  image.options.extras_toggles = static_cast<u32>(extras);
  image.options.last_difficulty[0] = static_cast<u8>(difficulty);
  const u32 profiles = image.keys.profile_count > kInputProfiles ? kInputProfiles : image.keys.profile_count;
  const u32 size = kSaveBaseBytes + kSaveProfileBytes * profiles;
  image.crc = save_crc(&image, size);
  const u64 user = u64{1} << 56 | u64{1} << 52 | u64{1} << 32 | account;
  std::vector<u8> out(kSaveFileLargest);
  const u32 n = save_scramble(&image, size, out.data(), save_user_value(user));
  if (n == 0) {
    std::fprintf(stderr, "zv-save: the image could not be scrambled\n");
    return 1;
  }
  std::string why;
  if (!plat::storefiles::make_folders(root + "/cloud") ||
      !plat::storefiles::write_atomic(root + "/cloud/SAVE01.SAV", std::string(out.begin(), out.begin() + n),
                                       &why)) {
    std::fprintf(stderr, "zv-save: cannot write the save: %s\n", why.c_str());
    return 1;
  }
  std::printf("zv-save: campaign %ld on difficulty %ld, unlock 0x%016llX, option flags 0x%04X, extras 0x%03X, %u bytes\n",
              level, difficulty, static_cast<unsigned long long>(unlock), static_cast<unsigned>(image.option_flags),
              static_cast<unsigned>(image.options.extras_toggles), n);
  return 0;
}
