// The storefront stand-in's statistics and achievements over the local
// store: the app's achievement names (`app`), the achieved ones
// (`achievements`), the statistics' arrival one RunCallbacks call after the
// request, and the store with its callbacks. Main thread only.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/common/settings.h"
#include "platform/store/harness.h"
#include "platform/store/internal.h"
#include "platform/store/store.h"

namespace {

// The app's achievements, as the repository describes the app: ACH_0 to
// ACH_20.
constexpr int kStoreAchievementNames = 21;
static_assert(kStoreAchievementNames <= 32, "the achieved set is one word");

std::string stats_name_of(int i) { return "ACH_" + std::to_string(i); }

int stats_index_of(const char* name) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kStoreAchievementNames; ++i) {
    if (stats_name_of(i) == name) return i;
  }
  return -1;
}

std::string stats_app_text() {
  std::string text;
  for (int i = 0; i < kStoreAchievementNames; ++i) text += "achievement " + stats_name_of(i) + "\n";
  return text;
}

struct StoreStatsState {
  bool faults_read = false;  // false: ZORVANE_STORE gives them at the first use
  plat::harness::StoreStatsFaults faults;
  bool requested = false;
  bool arrived = false;
  uint64_t due = 0;       // the RunCallbacks call that delivers 1101
  uint32_t stored = 0;    // bit i: ACH_i is in the achievements file
  uint32_t achieved = 0;  // bit i: ACH_i achieved, stored or set since
  plat::harness::StoreStatsCounts counts = {};
};

StoreStatsState g_store_stats;

std::string stats_file_path() { return plat::store_folder_path() + "/achievements"; }

std::string stats_read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

plat::harness::StoreStatsFaults& stats_faults() {
  if (g_store_stats.faults_read) return g_store_stats.faults;
  g_store_stats.faults_read = true;
  plat::harness::StoreStatsFaults f;
  std::string value;
  f.never_arrive = plat::store_setting_word("stats-never");
  if (plat::store_setting_word("store-fail", &value)) f.store_fails = std::atoi(value.c_str());
  if (plat::store_setting_word("stored", &value)) {
    f.stored_result = std::atoi(value.c_str());
    f.stored_result_count = f.stored_result != 0 ? 1 : 0;
  }
  g_store_stats.faults = f;
  return g_store_stats.faults;
}

// The achieved names of the file; names the app does not list are skipped.
uint32_t stats_read_stored() {
  std::istringstream in(stats_read_text(stats_file_path()));
  std::string line;
  uint32_t bits = 0;
  while (std::getline(in, line)) {
    const int i = stats_index_of(line.c_str());
    if (i >= 0) bits |= 1u << i;
  }
  return bits;
}

bool stats_arrived() {
  StoreStatsState& s = g_store_stats;
  if (!s.arrived && s.requested && plat::store_run_call_count() > s.due) s.arrived = true;
  return s.arrived;
}

void stats_post_stored(int32_t result) {
  const UserStatsStored event{plat::store_app_id(), result};
  plat::store_queue_event(kCallbackUserStatsStored, &event, sizeof(event));
}

}  // namespace

bool ISteamUserStats::RequestCurrentStats() {
  if (!plat::store_call_allowed("RequestCurrentStats") || !plat::store_user_logged_on()) return false;
  ++g_store_stats.counts.requests;
  if (stats_faults().never_arrive) return true;
  g_store_stats.stored = stats_read_stored();
  g_store_stats.achieved = g_store_stats.stored;
  const UserStatsReceived event{plat::store_app_id(), kStoreResultOk, plat::store_user_id()};
  g_store_stats.due = plat::store_queue_event(kCallbackUserStatsReceived, &event, sizeof(event));
  g_store_stats.requested = true;
  return true;
}

bool ISteamUserStats::GetAchievement(const char* name, bool* achieved) {
  if (!plat::store_call_allowed("GetAchievement")) return false;
  ++g_store_stats.counts.gets;
  const int i = stats_index_of(name);
  if (!stats_arrived() || i < 0 || achieved == nullptr) return false;
  *achieved = (g_store_stats.achieved >> i & 1u) != 0;
  return true;
}

bool ISteamUserStats::SetAchievement(const char* name) {
  if (!plat::store_call_allowed("SetAchievement")) return false;
  ++g_store_stats.counts.sets;
  const int i = stats_index_of(name);
  if (!stats_arrived() || i < 0) return false;
  g_store_stats.achieved |= 1u << i;
  return true;
}

bool ISteamUserStats::StoreStats() {
  if (!plat::store_call_allowed("StoreStats")) return false;
  ++g_store_stats.counts.stores;
  plat::harness::StoreStatsFaults& f = stats_faults();
  if (!stats_arrived() || !plat::store_user_logged_on() || f.store_fails > 0) {
    if (f.store_fails > 0 && stats_arrived()) --f.store_fails;
    ++g_store_stats.counts.stores_failed;
    return false;
  }
  if (f.stored_result_count > 0) {
    // Rejected: nothing is stored and what was set since falls back.
    --f.stored_result_count;
    g_store_stats.achieved = g_store_stats.stored;
    stats_post_stored(f.stored_result);
    return true;
  }
  std::string text;
  for (int i = 0; i < kStoreAchievementNames; ++i) {
    if ((g_store_stats.achieved >> i & 1u) != 0) text += stats_name_of(i) + "\n";
  }
  std::string why;
  if (!plat::store_write_file(stats_file_path(), text, &why)) {
    std::fprintf(stderr, "zorvane: store: %s\n", why.c_str());
    g_store_stats.achieved = g_store_stats.stored;
    stats_post_stored(kStoreResultFail);
    return true;
  }
  ++g_store_stats.counts.files_written;
  const uint32_t fresh = g_store_stats.achieved & ~g_store_stats.stored;
  g_store_stats.stored = g_store_stats.achieved;
  stats_post_stored(kStoreResultOk);
  for (int i = 0; i < kStoreAchievementNames; ++i) {
    if ((fresh >> i & 1u) == 0) continue;
    UserAchievementStored event{};
    event.game_id = plat::store_app_id();
    std::snprintf(event.name, sizeof(event.name), "%s", stats_name_of(i).c_str());
    plat::store_queue_event(kCallbackUserAchievementStored, &event, sizeof(event));
  }
  return true;
}

namespace plat {

const bool kStoreRuleEntered [[maybe_unused]] = setting_rule_add(
    {"ZORVANE_STORE", SettingKind::kList,
     "fail-init, read-only, stats-never, store-fail=K, stored=2, stored=8, comma-separated",
     "fail-init|read-only|stats-never|store-fail=#|stored=2|stored=8", 0, 2147483647});

bool store_setting_word(const char* word, std::string* value) { return setting_item("ZORVANE_STORE", word, value); }

bool store_stats_start(std::string* why) {
  g_store_stats.requested = false;
  g_store_stats.arrived = false;
  g_store_stats.due = 0;
  g_store_stats.stored = 0;
  g_store_stats.achieved = 0;
  const std::string path = store_folder_path() + "/app";
  const std::string text = stats_app_text();
  if (stats_read_text(path) == text) return true;
  return store_write_file(path, text, why);
}

void store_stats_reset() { g_store_stats = StoreStatsState{}; }

}  // namespace plat

namespace plat::harness {

void store_stats_faults(const StoreStatsFaults& faults) {
  g_store_stats.faults = faults;
  g_store_stats.faults_read = true;
}

StoreStatsCounts store_stats_counts() { return g_store_stats.counts; }

std::vector<std::string> store_achievements_stored() {
  std::vector<std::string> names;
  const uint32_t bits = stats_read_stored();
  for (int i = 0; i < kStoreAchievementNames; ++i) {
    if ((bits >> i & 1u) != 0) names.push_back(stats_name_of(i));
  }
  return names;
}

std::string store_achievements_path() { return stats_file_path(); }

}  // namespace plat::harness
