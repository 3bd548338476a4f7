#pragma once
// The halo pass: once per frame, before the opaque layers, the renderer
// asks the halo provider (installed from above: song play's damage
// records) for its flags; with the draw flag (8) set it has the provider
// upload the halo constants (vertex c10, pixel c19, pixel c22-c24) that the
// halo's draw commands then draw with. No provider, or no draw flag:
// nothing is uploaded.
#include "engine/core/types.h"

constexpr u32 kHaloProviderDraw = 8;

// The provider's table of operations, in slot order: three unused slots,
// then the flags and the constant upload.
struct HaloProviderOps {
  void* slots[3];
  u32 (*flags)();
  void (*upload)();
};

// Null removes the provider.
void rend_halo_provider_set(const HaloProviderOps* provider);
const HaloProviderOps* rend_halo_provider();
// The pass; true when the constants were uploaded.
bool rend_halo_pass();

struct HaloPassCounts {
  u32 asked;     // frames that found a provider
  u32 uploads;   // frames whose provider asked to draw
};
extern HaloPassCounts g_halo_pass_counts;
