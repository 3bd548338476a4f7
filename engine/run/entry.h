#pragma once
// Process entry: the crash prompt, the storefront start and the guarded run.
#include "engine/core/types.h"

// Returns the process exit code.
int core_entry();
// True when the program is to end at once (the player answered No).
bool core_crash_prompt();
