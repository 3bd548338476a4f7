#pragma once
// What the input script's `store` target changes in the stand-in.

namespace plat {

// Opening or closing the overlay queues callback 331 (active 1 or 0) when
// its state changes.
void store_overlay_set(bool open);
void store_logged_on_set(bool logged_on);

}  // namespace plat

// ---- Shared by the leaderboard half (store_boards.cpp) ----
#include <cstdint>
#include <string>

namespace plat {

std::string store_folder_path();
uint64_t store_run_call_count();
bool store_user_logged_on();
uint64_t store_user_id();
const char* store_user_persona();
// False, with a violation, after shut-down.
bool store_call_allowed(const char* call);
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
