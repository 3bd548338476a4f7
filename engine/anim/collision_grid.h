#pragma once
// The cell slot of a collision grid, shared by the engine's walk and check
// and by the database writer that lays the cell table out.
#include <cstdint>

// The slot of cell (x, z): the tile terms of both coordinates share the
// shift s (((x << s) AND -((w + 1) << s)) OR the same of z), and inside a
// tile the Morton order puts x's low bits (x AND w) on the even and z's on
// the odd positions (8 bits of each).
inline uint64_t coll_grid_slot(uint64_t x, uint64_t z, uint32_t shift, uint32_t mask) {
  auto spread = [](uint64_t v) {
    v &= 0xFF;
    v = (v | (v << 4)) & 0x0F0F;
    v = (v | (v << 2)) & 0x3333;
    v = (v | (v << 1)) & 0x5555;
    return v;
  };
  const uint64_t tile = ~((uint64_t{mask} + 1) << shift) + 1;
  return ((x << shift) & tile) | ((z << shift) & tile) | spread(x & mask) | (spread(z & mask) << 1);
}
