#pragma once
// A store folder of the test's own: XDG_DATA_HOME points at a fresh folder
// (tests run in parallel; the store's lock would keep a second one out).
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/common/harness.h"

namespace storetest {

inline std::string fresh_home(const char* name) {
  const auto dir =
      std::filesystem::temp_directory_path() / (std::string("zv-store-") + name + "-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  plat::harness::setting_override("XDG_DATA_HOME", dir.c_str());
  return dir.string();
}

inline void drop_home(const std::string& dir) {
  plat::harness::setting_override("XDG_DATA_HOME", nullptr);
  std::filesystem::remove_all(dir);
}

}  // namespace storetest
