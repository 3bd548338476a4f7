#pragma once
// Storefront stand-in harness. Tests only.
#include <string>

namespace plat::harness {

// ZORVANE_STORE=fail-init makes start-up fail; so does this.
void store_fail_init(bool fail);
bool store_running();
int store_dumps_written();
std::string store_last_dump_path();
void store_reset();

}  // namespace plat::harness
