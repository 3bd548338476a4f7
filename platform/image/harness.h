#pragma once
// Image stand-in harness. Tests only.

namespace plat::harness {

void image_fail_startup(bool fail);
bool image_started();
void image_reset();

}  // namespace plat::harness
