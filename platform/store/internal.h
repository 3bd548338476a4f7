#pragma once
// What the input script's `store` target changes in the stand-in, and what
// the stand-in's parts share among themselves.
#include <cstddef>
#include <cstdint>
#include <string>

namespace plat {

// Opening or closing the overlay queues callback 331 (active 1 or 0) when
// its state changes.
void store_overlay_set(bool open);
void store_logged_on_set(bool logged_on);

// ---- Shared by the stand-in's files (store.cpp, store_stats.cpp, store_boards.cpp) ----

// Whether the comma-separated words of ZORVANE_STORE hold `word`; a word
// `word=VALUE` gives its value.
bool store_setting_word(const char* word, std::string* value = nullptr);
// The store's folder ($XDG_DATA_HOME/Zorvane/store).
std::string store_folder_path();
// Temporary file, fsync, rename, then the folder's fsync.
bool store_write_file(const std::string& path, const std::string& text, std::string* why);
// False (and a violation) after shut-down.
bool store_call_allowed(const char* call);
bool store_user_logged_on();
uint32_t store_app_id();
uint64_t store_user_id();
const char* store_user_persona();
// Queues an event; returns the RunCallbacks call that delivers it.
uint64_t store_queue_event(int id, const void* payload, size_t size);
// RunCallbacks calls so far (the one running included).
uint64_t store_run_call_count();
// The statistics half: at start-up (writes the `app` file) and at reset.
bool store_stats_start(std::string* why);
void store_stats_reset();


// ---- The leaderboard half (store_boards.cpp) ----

// Called by SteamAPI_RunCallbacks (call = its call number) inside the
// dispatch: the call results that are due.
void store_boards_deliver(uint64_t call);
// Start-up, shut-down and the harness's reset.
void store_boards_started();
void store_boards_stopped();  // pending results go; registrations stay
void store_boards_reset();
// The input script's `store fail|lose|delay`.
void store_boards_fail(int kind, int count);
void store_boards_lose_next();
void store_boards_delay(int calls);

}  // namespace plat
