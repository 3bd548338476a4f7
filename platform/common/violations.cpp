/*
 * Counts rule violations per id under one mutex and reports the ids that no test declared. The
 * harness functions share that state with violation(); a reset also clears the declarations, so
 * declare after resetting.
 */
#include "platform/common/violations.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/common/harness.h"
#include "platform/common/settings.h"

namespace plat {
namespace {

// The initialiser registers the setting as a side effect; the bool itself is not read.
const bool kStrictRuleEntered [[maybe_unused]] =
    setting_rule_add({"ZORVANE_STRICT", SettingKind::kChoice, "1 (abort on a rule violation)", "1"});

struct Violations {
  std::mutex lock;
  std::map<std::string, int> counts;
  std::set<std::string> expected;
  int total = 0;
};

// Built on first use, so a call during static initialisation finds it ready.
Violations& violations() {
  static Violations v;
  return v;
}

}  // namespace

// rule_id becomes a string key and must not be null; detail may be.
void violation(const char* rule_id, const char* detail) {
  Violations& v = violations();
  {
    std::lock_guard<std::mutex> guard(v.lock);
    ++v.counts[rule_id];
    ++v.total;
  }
  std::fprintf(stderr, "zorvane: violation %s: %s\n", rule_id, detail ? detail : "");
  if (setting_is("ZORVANE_STRICT", "1")) std::abort();
}

namespace harness {

int violation_count(const char* rule_id) {
  Violations& v = violations();
  std::lock_guard<std::mutex> guard(v.lock);
  auto it = v.counts.find(rule_id);
  return it == v.counts.end() ? 0 : it->second;
}

int violation_total() {
  Violations& v = violations();
  std::lock_guard<std::mutex> guard(v.lock);
  return v.total;
}

void violations_reset() {
  Violations& v = violations();
  std::lock_guard<std::mutex> guard(v.lock);
  v.counts.clear();
  v.expected.clear();
  v.total = 0;
}

void expect_violation(const char* rule_id) {
  Violations& v = violations();
  std::lock_guard<std::mutex> guard(v.lock);
  v.expected.insert(rule_id);
}

std::vector<std::string> undeclared_violations() {
  Violations& v = violations();
  std::lock_guard<std::mutex> guard(v.lock);
  std::vector<std::string> out;
  // With counts {a:2, b:1} and b expected, the result is {a}.
  for (const auto& [id, n] : v.counts) {
    if (n > 0 && v.expected.count(id) == 0) out.push_back(id);
  }
  return out;
}

}  // namespace harness
}  // namespace plat
