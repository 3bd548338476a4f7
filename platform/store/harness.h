#pragma once
// Storefront stand-in harness. Tests only.
#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace plat::harness
