// The storefront stand-in's leaderboards and friends over the local store's
// `boards/<hash>` and `friends` files (store_files.h): find-or-create,
// KeepBest uploads, Global, AroundUser and Friends downloads, and their
// call results, delivered inside SteamAPI_RunCallbacks.
//
// A board's file is read at every call, so a board written by an earlier
// game (or by `zv-store`) is seen as it stands; a damaged file fails that
// board's calls and is left alone.
#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/common/violations.h"
#include "platform/store/harness.h"
#include "platform/store/internal.h"
#include "platform/store/store.h"
#include "platform/store/store_files.h"

namespace {

namespace sf = plat::storefiles;

struct StoreResultPending {
  SteamAPICall call;
  int id;
  uint64_t due;
  bool io_failure;
  alignas(8) uint8_t payload[40];
};
static_assert(sizeof(LeaderboardScoreUploaded) <= 40 && sizeof(LeaderboardScoresDownloaded) <= 40);

struct StoreDownload {
  SteamLeaderboardEntries handle;
  std::vector<sf::BoardRowRecord> rows;
  std::vector<int32_t> ranks;
};

struct StoreBoardsState {
  std::vector<std::string> names;  // handle - 1 -> board name
  std::vector<StoreCallResult*> registered;
  std::deque<StoreResultPending> pending;
  std::vector<StoreDownload> downloads;  // waiting for their result
  SteamLeaderboardEntries reading = 0;   // the entries whose handler runs
  uint64_t next_call = 0x100;
  uint64_t next_entries = 1;
  int delay = 1;
  plat::harness::StoreBoardFaults faults;
  plat::harness::StoreBoardCounts counts = {};
  std::string persona_answer;
};

StoreBoardsState g_sboards;

std::string sboards_folder() { return plat::store_folder_path() + "/boards"; }
std::string sboards_path(const std::string& name) { return sboards_folder() + "/" + sf::board_file_name(name); }

bool sboards_take(int* count) {
  if (*count <= 0) return false;
  --*count;
  return true;
}

SteamAPICall sboards_post(int id, const void* payload, size_t size, bool io_failure) {
  StoreResultPending p = {};
  p.call = g_sboards.next_call++;
  p.id = id;
  p.due = plat::store_run_call_count() + static_cast<uint64_t>(g_sboards.delay);
  p.io_failure = io_failure || sboards_take(&g_sboards.faults.io_failures) || !plat::store_user_logged_on();
  if (p.io_failure) ++g_sboards.counts.failed;
  std::memcpy(p.payload, payload, size);
  if (sboards_take(&g_sboards.faults.lose)) {
    ++g_sboards.counts.lost;
  } else {
    g_sboards.pending.push_back(p);
  }
  return p.call;
}

// The board behind a handle, read from its file; false when the handle is
// unknown or the file is missing or damaged.
bool sboards_load(SteamLeaderboard handle, sf::BoardFile* board) {
  if (handle == 0 || handle > g_sboards.names.size()) return false;
  std::string text;
  return sf::read_whole(sboards_path(g_sboards.names[handle - 1]), &text) && sf::board_parse(text, board);
}

std::vector<sf::FriendRecord> sboards_friends() {
  std::vector<sf::FriendRecord> list;
  std::string text;
  if (sf::read_whole(plat::store_folder_path() + "/friends", &text) && !sf::friends_parse(text, &list)) list.clear();
  return list;
}

}  // namespace

void SteamAPI_RegisterCallResult(StoreCallResult* result, SteamAPICall call) {
  if (!plat::store_call_allowed("SteamAPI_RegisterCallResult")) return;
  if (result->registered != 0) {
    plat::violation("store.call_result.registered_twice", std::to_string(call).c_str());
    return;
  }
  result->call = call;
  result->registered = 1;
  g_sboards.registered.push_back(result);
}

void SteamAPI_UnregisterCallResult(StoreCallResult* result, SteamAPICall call) {
  auto& list = g_sboards.registered;
  const auto it = std::find(list.begin(), list.end(), result);
  if (it == list.end() || result->call != call) {
    plat::violation("store.call_result.not_registered", std::to_string(call).c_str());
    return;
  }
  list.erase(it);
  result->registered = 0;
}

SteamAPICall ISteamUserStats::FindOrCreateLeaderboard(const char* name, int sort, int display) {
  if (!plat::store_call_allowed("FindOrCreateLeaderboard")) return 0;
  if (name == nullptr || name[0] == '\0' || std::strlen(name) > 127 ||
      (sort != kLeaderboardSortAscending && sort != kLeaderboardSortDescending)) {
    return 0;
  }
  ++g_sboards.counts.finds;
  LeaderboardFindResult r = {};
  const std::string board_name(name);
  bool ok = !sboards_take(&g_sboards.faults.fail_finds) && sf::make_folders(sboards_folder());
  sf::BoardFile file;
  if (ok) {
    std::string text;
    const std::string path = sboards_path(board_name);
    if (sf::read_whole(path, &text)) {
      ok = sf::board_parse(text, &file) && file.name == board_name;
    } else {
      file.name = board_name;
      file.sort = sort;
      file.display = display;
      std::string why;
      ok = sf::write_atomic(path, sf::board_text(file), &why);
    }
  }
  if (ok) {
    auto& names = g_sboards.names;
    auto it = std::find(names.begin(), names.end(), board_name);
    if (it == names.end()) it = names.insert(names.end(), board_name);
    r.board = static_cast<SteamLeaderboard>(it - names.begin()) + 1;
    r.found = 1;
  }
  return sboards_post(kCallbackLeaderboardFindResult, &r, sizeof(r), false);
}

SteamAPICall ISteamUserStats::UploadLeaderboardScore(SteamLeaderboard board, int method, int32_t score,
                                                     const int32_t* details, int detail_count) {
  if (!plat::store_call_allowed("UploadLeaderboardScore")) return 0;
  if (detail_count < 0 || detail_count > 64 || (detail_count > 0 && details == nullptr)) return 0;
  ++g_sboards.counts.uploads;
  LeaderboardScoreUploaded r = {};
  r.board = board;
  r.score = score;
  sf::BoardFile file;
  const bool io = !plat::store_user_logged_on();
  if (!io && !sboards_take(&g_sboards.faults.fail_uploads) && sboards_load(board, &file)) {
    int32_t previous = 0;
    int32_t rank = 0;
    const int32_t detail = detail_count > 0 ? details[0] : 0;
    bool changed = false;
    if (method == kLeaderboardUploadKeepBest) {
      changed = sf::board_keep_best(&file, plat::store_user_id(), score, detail, plat::store_user_persona(),
                                    &previous, &rank);
    }
    std::string why;
    bool written = !changed;
    if (changed && !sboards_take(&g_sboards.faults.fail_writes)) {
      written = sf::write_atomic(sboards_path(file.name), sf::board_text(file), &why);
    }
    if (written && method == kLeaderboardUploadKeepBest) {
      r.success = 1;
      r.changed = changed ? 1 : 0;
      r.rank_new = rank;
      r.rank_previous = previous;
    }
  }
  return sboards_post(kCallbackLeaderboardScoreUploaded, &r, sizeof(r), io);
}

SteamAPICall ISteamUserStats::DownloadLeaderboardEntries(SteamLeaderboard board, int request, int start, int end) {
  if (!plat::store_call_allowed("DownloadLeaderboardEntries")) return 0;
  ++g_sboards.counts.downloads;
  LeaderboardScoresDownloaded r = {};
  r.board = board;
  sf::BoardFile file;
  bool failed = sboards_take(&g_sboards.faults.fail_downloads) || !sboards_load(board, &file);
  if (!failed) {
    StoreDownload d;
    d.handle = g_sboards.next_entries++;
    const uint64_t self = plat::store_user_id();
    int32_t first = start;
    int32_t last = end;
    if (request == kLeaderboardRequestAroundUser) {
      int32_t own = 0;
      for (size_t i = 0; i < file.rows.size(); ++i) {
        if (file.rows[i].user == self) own = static_cast<int32_t>(i + 1);
      }
      first = own == 0 ? 1 : own + start;
      last = own == 0 ? 0 : own + end;
    } else if (request != kLeaderboardRequestGlobal && request != kLeaderboardRequestFriends) {
      failed = true;
    }
    if (first < 1) first = 1;
    std::vector<uint64_t> friends;
    if (request == kLeaderboardRequestFriends) {
      friends.push_back(self);
      for (const sf::FriendRecord& f : sboards_friends()) friends.push_back(f.user);
    }
    for (size_t i = 0; i < file.rows.size() && !failed; ++i) {
      const int32_t rank = static_cast<int32_t>(i + 1);
      const bool wanted = request == kLeaderboardRequestFriends
                              ? std::find(friends.begin(), friends.end(), file.rows[i].user) != friends.end()
                              : rank >= first && rank <= last;
      if (!wanted) continue;
      d.rows.push_back(file.rows[i]);
      d.ranks.push_back(rank);
    }
    if (!failed) {
      r.entries = d.handle;
      r.count = static_cast<int32_t>(d.rows.size());
      g_sboards.downloads.push_back(std::move(d));
    }
  }
  return sboards_post(kCallbackLeaderboardScoresDownloaded, &r, sizeof(r), failed);
}

bool ISteamUserStats::GetDownloadedLeaderboardEntry(SteamLeaderboardEntries entries, int index,
                                                    LeaderboardEntry* entry, int32_t* details, int detail_max) {
  if (!plat::store_call_allowed("GetDownloadedLeaderboardEntry")) return false;
  if (entries == 0 || entries != g_sboards.reading) {
    plat::violation("store.entries.outside_handler", std::to_string(entries).c_str());
    return false;
  }
  for (const StoreDownload& d : g_sboards.downloads) {
    if (d.handle != entries) continue;
    if (index < 0 || static_cast<size_t>(index) >= d.rows.size() || entry == nullptr) return false;
    const sf::BoardRowRecord& row = d.rows[static_cast<size_t>(index)];
    *entry = LeaderboardEntry{row.user, d.ranks[static_cast<size_t>(index)], row.score, 1};
    if (details != nullptr && detail_max > 0) details[0] = row.detail;
    ++g_sboards.counts.entry_reads;
    return true;
  }
  return false;
}

int ISteamUserStats::GetLeaderboardEntryCount(SteamLeaderboard board) {
  if (!plat::store_call_allowed("GetLeaderboardEntryCount")) return 0;
  sf::BoardFile file;
  return sboards_load(board, &file) ? static_cast<int>(file.rows.size()) : 0;
}

int ISteamFriends::GetFriendCount(int) {
  if (!plat::store_call_allowed("GetFriendCount")) return 0;
  if (g_sboards.faults.negative_friends) return -1;
  return static_cast<int>(sboards_friends().size());
}

const char* ISteamFriends::GetFriendPersonaName(uint64_t user) {
  if (!plat::store_call_allowed("GetFriendPersonaName")) return "";
  std::string& answer = g_sboards.persona_answer;
  answer.clear();
  if (user == plat::store_user_id()) {
    answer = plat::store_user_persona();
    return answer.c_str();
  }
  for (const sf::FriendRecord& f : sboards_friends()) {
    if (f.user == user) {
      answer = f.persona;
      return answer.c_str();
    }
  }
  for (const std::string& name : g_sboards.names) {
    std::string text;
    sf::BoardFile file;
    if (!sf::read_whole(sboards_path(name), &text) || !sf::board_parse(text, &file)) continue;
    for (const sf::BoardRowRecord& r : file.rows) {
      if (r.user == user) {
        answer = r.persona;
        return answer.c_str();
      }
    }
  }
  return answer.c_str();
}

namespace plat {

void store_boards_deliver(uint64_t call) {
  auto& pending = g_sboards.pending;
  // Results in order of their due call; each fires once, to the object
  // registered to its handle, if any.
  for (size_t i = 0; i < pending.size();) {
    if (pending[i].due > call) {
      ++i;
      continue;
    }
    const StoreResultPending p = pending[i];
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
    StoreCallResult* target = nullptr;
    for (StoreCallResult* r : g_sboards.registered) {
      if (r->call == p.call && r->id == p.id) target = r;
    }
    SteamLeaderboardEntries entries = 0;
    if (p.id == kCallbackLeaderboardScoresDownloaded && !p.io_failure) {
      LeaderboardScoresDownloaded d;
      std::memcpy(&d, p.payload, sizeof(d));
      entries = d.entries;
    }
    if (target != nullptr) {
      // A result fires once: the object stays registered to a spent handle
      // until its owner unregisters it.
      ++g_sboards.counts.delivered;
      g_sboards.reading = entries;
      target->run(target, p.payload, p.io_failure);
      g_sboards.reading = 0;
    }
    auto& downloads = g_sboards.downloads;
    for (size_t k = 0; k < downloads.size(); ++k) {
      if (downloads[k].handle != entries) continue;
      downloads.erase(downloads.begin() + static_cast<std::ptrdiff_t>(k));
      break;
    }
  }
}

void store_boards_started() {
  g_sboards.pending.clear();
  g_sboards.downloads.clear();
  g_sboards.reading = 0;
}

void store_boards_stopped() {
  g_sboards.pending.clear();
  g_sboards.downloads.clear();
}

void store_boards_reset() {
  for (StoreCallResult* r : g_sboards.registered) r->registered = 0;
  g_sboards = StoreBoardsState{};
}

void store_boards_fail(int kind, int count) {
  harness::StoreBoardFaults& f = g_sboards.faults;
  (kind == 0 ? f.fail_finds : kind == 1 ? f.fail_uploads : f.fail_downloads) = count;
}

void store_boards_lose_next() { g_sboards.faults.lose = 1; }
void store_boards_delay(int calls) { g_sboards.delay = calls < 1 ? 1 : calls; }

}  // namespace plat

namespace plat::harness {

void store_board_faults(const StoreBoardFaults& faults) { g_sboards.faults = faults; }
void store_board_delay(int calls) { plat::store_boards_delay(calls); }
StoreBoardCounts store_board_counts() { return g_sboards.counts; }
int store_call_results_registered() { return static_cast<int>(g_sboards.registered.size()); }
int store_call_results_pending() { return static_cast<int>(g_sboards.pending.size()); }
std::string store_board_path(const char* name) { return sboards_path(name); }

}  // namespace plat::harness
