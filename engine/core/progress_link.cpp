#include "engine/core/progress_link.h"

namespace {

bool default_startup() { return true; }
void default_service() {}
u16 default_input_options() { return 0; }

constexpr ProgressLink kProgressLinkDefaults = {
    default_startup, default_service, default_service, default_service, default_service, default_service,
    default_service, default_service, default_service, default_service, default_service, default_input_options};

}  // namespace

ProgressLink g_progress_link = kProgressLinkDefaults;

void core_progress_link_defaults() { g_progress_link = kProgressLinkDefaults; }
