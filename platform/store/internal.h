#pragma once
// What the input script's `store` target changes in the stand-in.

namespace plat {

// Opening or closing the overlay queues callback 331 (active 1 or 0) when
// its state changes.
void store_overlay_set(bool open);
void store_logged_on_set(bool logged_on);

}  // namespace plat
