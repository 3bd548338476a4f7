// The device world, the call log and the exit summary of the input
// stand-in.
#include <cstdio>
#include <cstdlib>

#include "platform/common/calllog.h"
#include "platform/common/run_outcome.h"
#include "platform/input/internal.h"
#include "platform/kernel/harness.h"
#include "platform/ui/ui.h"

namespace inputsa {
namespace {

const char* const kKindNames[] = {
    "DirectInput interface", "DirectInput device", "joystick configuration", "WMI locator", "WMI services",
    "WMI enumerator",        "WMI object"};

// What a program leaves behind shows at exit: input objects, the keyboard
// hooks, windows and the main thread's COM apartment.
void summary_at_exit() {
  World& w = world();
  int objects = 0;
  for (int n : w.live) objects += n;
  std::fprintf(stderr,
               "zorvane: input: %d DirectInput device(s) opened, %d scan(s); left at exit: %d input objects, "
               "%d keyboard hooks, %d windows, COM apartment depth %d\n",
               w.devices_created, w.scans, objects, plat::ui_hooks_alive(), plat::ui_windows_alive(),
               plat::harness::com_balance());
  for (int k = 0; k < 7; ++k) {
    if (w.live[k] > 0) std::fprintf(stderr, "zorvane: input: leaked %d %s object(s)\n", w.live[k], kKindNames[k]);
  }
}

}  // namespace

World& world() {
  static World* w = new World;  // outlives the program's static objects
  return *w;
}

// Kept only while tests read it: a running game never does, and a rescan
// would otherwise grow it (and make its text) every time.
void log(const std::string& entry) {
  if (plat::records_observed()) world().log.push_back(entry);
}
void log(const char* entry) {
  if (plat::records_observed()) world().log.emplace_back(entry);
}

void track(ObjectKind kind, int delta) {
  World& w = world();
  w.live[static_cast<int>(kind)] += delta;
  if (!w.summary_registered) {
    w.summary_registered = true;
    plat::run_at_exit(summary_at_exit);
  }
}

DiDevice* device_by_id(unsigned id) {
  for (DiDevice& d : world().devices) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

DiDevice* device_by_guid(const GUID& guid) {
  for (DiDevice& d : world().devices) {
    if (IsEqualGUID(d.guid, guid)) return &d;
  }
  return nullptr;
}

std::string hex(unsigned value, int digits) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%0*x", digits, value);
  return buffer;
}

}  // namespace inputsa

namespace plat::harness {

void input_reset() {
  inputsa::World& w = inputsa::world();
  const bool registered = w.summary_registered;
  int live[7];
  for (int k = 0; k < 7; ++k) live[k] = w.live[k];
  w = inputsa::World{};
  // Objects still held by the program stay counted until released.
  for (int k = 0; k < 7; ++k) w.live[k] = live[k];
  w.summary_registered = registered;
}

std::vector<std::string> input_log() { return inputsa::world().log; }
void input_log_clear() { inputsa::world().log.clear(); }

bool input_log_has(const std::string& prefix) {
  for (const std::string& e : inputsa::world().log) {
    if (e.compare(0, prefix.size(), prefix) == 0) return true;
  }
  return false;
}

int input_live_objects() {
  int n = 0;
  for (int k : inputsa::world().live) n += k;
  return n;
}

}  // namespace plat::harness
