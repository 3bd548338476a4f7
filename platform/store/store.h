#pragma once
// Storefront stand-in over a local store in $XDG_DATA_HOME/Zorvane/store/.
// This first version holds start-up, shut-down and the crash dump; the
// callbacks, statistics, leaderboards and cloud files come with the issues
// that use them.
#include "platform/common/types.h"

bool SteamAPI_Init();
void SteamAPI_Shutdown();

// Writes a small text dump of the crash into the store's "dumps" folder.
// Async-signal-safe: the crash path calls it from a fatal-signal handler.
void SteamAPI_WriteMiniDump(uint32_t exception_code, void* exception_info, uint32_t build_id);
