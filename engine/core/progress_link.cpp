#include "engine/core/progress_link.h"

namespace {

bool default_startup() { return true; }
void default_service() {}

constexpr ProgressLink kProgressLinkDefaults = {
    default_startup, default_service, default_service, default_service, default_service, default_service,
    default_service, default_service, default_service, default_service, default_service};

}  // namespace

ProgressLink g_progress_link = kProgressLinkDefaults;

void core_progress_link_defaults() { g_progress_link = kProgressLinkDefaults; }
