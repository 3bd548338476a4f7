#pragma once
// The tutorial's four pointer models by key. The coach finds each model
// through its link (type 44) and its preload marker names them for level
// 0's group; the content tool writes the links and the models, so both
// read this one table. Keys are name << 32 | key space.
#include <cstdint>

namespace tutornames {

// The models' key space and names: A the direction arrow, B the failure
// pointer, C the shoot pointer, D the prompt and HUD pointer ("PTRA" to
// "PTRD").
constexpr uint32_t kFamily = 0x7A750A00u;
constexpr uint32_t kModelName[4] = {0x50545241u, 0x50545242u, 0x50545243u, 0x50545244u};
constexpr uint64_t model_key(uint32_t name) { return uint64_t{name} << 32 | kFamily; }
// The links the coach looks up, in the order A-D.
constexpr uint64_t kLink[4] = {0x00000001'7A750A01ull, 0x00000001'7A750A02ull, 0x00000001'7A750A03ull,
                               0x00000001'7A750A04ull};

}  // namespace tutornames
