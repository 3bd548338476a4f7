#include "platform/common/settings.h"

#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "platform/common/harness.h"

namespace plat {
namespace {

struct Overrides {
  std::mutex lock;
  std::map<std::string, std::string> values;
};

Overrides& overrides() {
  static Overrides o;
  return o;
}

}  // namespace

const char* setting(const char* name) {
  Overrides& o = overrides();
  {
    std::lock_guard<std::mutex> guard(o.lock);
    auto it = o.values.find(name);
    if (it != o.values.end()) return it->second.c_str();
  }
  return std::getenv(name);
}

long setting_int(const char* name, long fallback) {
  const char* v = setting(name);
  if (v == nullptr || *v == '\0') return fallback;
  char* end = nullptr;
  const long n = std::strtol(v, &end, 10);
  return (end != nullptr && *end == '\0') ? n : fallback;
}

bool setting_is(const char* name, const char* value) {
  const char* v = setting(name);
  return v != nullptr && std::strcmp(v, value) == 0;
}

namespace harness {

void setting_override(const char* name, const char* value) {
  Overrides& o = overrides();
  std::lock_guard<std::mutex> guard(o.lock);
  if (value == nullptr) {
    o.values.erase(name);
  } else {
    o.values[name] = value;
  }
}

void settings_clear_overrides() {
  Overrides& o = overrides();
  std::lock_guard<std::mutex> guard(o.lock);
  o.values.clear();
}

}  // namespace harness
}  // namespace plat
