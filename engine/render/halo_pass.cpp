/*
 * Holds one installed provider table by pointer, so the table must outlive its installation, and
 * counts how often the pass asked it and how often it uploaded.
 */
#include "engine/render/halo_pass.h"

#include "platform/common/calllog.h"

HaloPassCounts g_halo_pass_counts = {};

namespace {
const HaloProviderOps* g_halo_provider = nullptr;
}  // namespace

void rend_halo_provider_set(const HaloProviderOps* provider) { g_halo_provider = provider; }

const HaloProviderOps* rend_halo_provider() { return g_halo_provider; }

bool rend_halo_pass() {
  const HaloProviderOps* p = g_halo_provider;
  if (p == nullptr || p->flags == nullptr) return false;
  // A provider without a flags callback is not counted as asked.
  ++g_halo_pass_counts.asked;
  if ((p->flags() & kHaloProviderDraw) == 0 || p->upload == nullptr) return false;
  plat::calllog_record("rend_halo_pass");
  p->upload();
  ++g_halo_pass_counts.uploads;
  return true;
}
