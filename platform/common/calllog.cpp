/*
 * Keeps one process-wide log of call names behind a mutex, with an atomic switch tested before the
 * mutex is taken. The switch starts undecided and the first query settles it from the setting,
 * unless a test has set it by then. Reading, clearing and recording share the mutex, so a reader
 * gets a consistent list.
 */
#include "platform/common/calllog.h"

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/common/harness.h"
#include "platform/common/record_ring.h"
#include "platform/common/settings.h"

namespace plat {
namespace {

// Any of the words records the call log; gfx and audio choose the
// graphics and audio stand-ins' own logs, 1 both.
const bool kTraceRuleEntered [[maybe_unused]] = setting_rule_add(
    {"ZORVANE_TRACE", SettingKind::kList, "1, gfx or audio, comma-separated", "1|gfx|audio"});

struct CallLog {
  std::atomic<int> enabled{-1};
  std::mutex lock;
  RecordRing<const char*> entries;
};

CallLog& log() {
  static CallLog l;
  return l;
}

}  // namespace

namespace {
std::atomic<bool> g_records_observed{false};
}  // namespace

bool records_observed() { return g_records_observed.load(std::memory_order_relaxed); }

bool calllog_enabled() {
  CallLog& l = log();
  int e = l.enabled.load(std::memory_order_relaxed);
  if (e < 0) {
    e = setting("ZORVANE_TRACE") != nullptr ? 1 : 0;
    l.enabled.store(e, std::memory_order_relaxed);
  }
  return e == 1;
}

void calllog_record(const char* name) {
  if (!calllog_enabled()) return;
  CallLog& l = log();
  // Taken only once the switch is known to be on, so a run without the log pays for one atomic
  // load per call.
  std::lock_guard<std::mutex> guard(l.lock);
  l.entries.push(name);
}

namespace harness {

void observe_records(bool on) { g_records_observed.store(on, std::memory_order_relaxed); }
void calllog_enable(bool on) { log().enabled.store(on ? 1 : 0); }

void calllog_clear() {
  CallLog& l = log();
  std::lock_guard<std::mutex> guard(l.lock);
  l.entries.clear();
}

std::vector<std::string> calllog_entries() {
  CallLog& l = log();
  std::lock_guard<std::mutex> guard(l.lock);
  // Each pointer becomes an owned string under the lock, so the result survives later records and
  // clears.
  return l.entries.entries<std::string>();
}

uint64_t calllog_dropped() {
  CallLog& l = log();
  std::lock_guard<std::mutex> guard(l.lock);
  return l.entries.dropped();
}

}  // namespace harness
}  // namespace plat
