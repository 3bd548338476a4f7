#pragma once
// Storefront stand-in harness. Tests only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace plat::harness {

// ZORVANE_STORE=fail-init makes start-up fail; so does this.
void store_fail_init(bool fail);
bool store_running();
int store_dumps_written();
std::string store_last_dump_path();
// Callbacks run by SteamAPI_RunCallbacks, and its calls, since the reset.
int store_callbacks_delivered();
uint64_t store_run_calls();
// Queues an event for delivery one RunCallbacks call later.
void store_post_event(int id, const void* payload, size_t size);
// Closes the store's lock and forgets its state, registrations included.
void store_reset();

// Cloud-file faults. Each count is used up by the calls it fails.
struct StoreCloudFaults {
  int fail_writes = 0;      // the next n FileWrite calls fail, the file untouched
  int short_reads = 0;      // the next n FileRead calls return at most short_bytes
  int32_t short_bytes = 0;
  int bad_sizes = 0;        // the next n GetFileSize calls answer bad_size_value
  int32_t bad_size_value = 0;
  // The process ends with _exit(crash_exit_code) just before the k-th
  // mutating file operation of the cloud files (creation, write, flush,
  // rename, the folder's flush) from now on; 0: never.
  int crash_at = 0;
  int crash_exit_code = 86;
  // Writes go to the disk in pieces of at most this many bytes (each a
  // mutating operation); 0: whole.
  int32_t write_chunk = 0;
};
// Sets the faults and restarts the count of mutating operations.
void store_cloud_faults(const StoreCloudFaults& faults);
// 1: every write fails (as ZORVANE_STORE=read-only); 0: writable; -1: the
// setting decides.
void store_cloud_read_only(int read_only);
void store_cloud_quota(int64_t bytes);
int store_cloud_mutations();
struct StoreCloudCounts {
  uint64_t writes, writes_failed, reads, sizes;
};
StoreCloudCounts store_cloud_counts();
// The host path of a cloud file.
std::string store_cloud_path(const char* name);
// Faults, quota, read-only mode, counts back to their defaults.
void store_cloud_reset();

// ---- Statistics and achievements ----------------------------------------------------------------

// Statistics faults, as ZORVANE_STORE's words `stats-never`,
// `store-fail=K` and `stored=R`. Each count is used up by the calls it
// fails.
struct StoreStatsFaults {
  bool never_arrive = false;  // RequestCurrentStats answers true, 1101 never comes
  int store_fails = 0;        // the next n StoreStats calls answer false
  int32_t stored_result = 0;  // when not 0: the next StoreStats stores nothing, 1102 carries it
  int stored_result_count = 0;
};
// Replaces the faults the setting gave.
void store_stats_faults(const StoreStatsFaults& faults);
struct StoreStatsCounts {
  uint64_t requests, gets, sets, stores, stores_failed, files_written;
};
StoreStatsCounts store_stats_counts();
// The names in the store's `achievements` file, in the app's order.
std::vector<std::string> store_achievements_stored();
std::string store_achievements_path();

}  // namespace plat::harness

namespace plat::harness {

// Leaderboard faults. Each count is used up by the calls it fails.
struct StoreBoardFaults {
  int fail_finds = 0;      // FindOrCreateLeaderboard answers not found
  int fail_uploads = 0;    // UploadLeaderboardScore answers unsuccessful
  int fail_downloads = 0;  // DownloadLeaderboardEntries answers an I/O failure
  int io_failures = 0;     // any leaderboard call answers an I/O failure
  int lose = 0;            // the next n results never arrive
  int fail_writes = 0;     // a board file's write fails (the upload fails)
  bool negative_friends = false;  // GetFriendCount answers -1
};
void store_board_faults(const StoreBoardFaults& faults);
// Results arrive this many RunCallbacks calls later (1 by default).
void store_board_delay(int calls);
struct StoreBoardCounts {
  uint64_t finds, uploads, downloads, delivered, lost, failed, entry_reads;
};
StoreBoardCounts store_board_counts();
// Call-result objects registered now.
int store_call_results_registered();
// Results waiting for their RunCallbacks call.
int store_call_results_pending();
// The host path of a board's file.
std::string store_board_path(const char* name);

}  // namespace plat::harness
