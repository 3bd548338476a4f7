#pragma once
// Environment settings of the stand-ins (ZORVANE_*), read when first asked.
// Tests may override a setting for the rest of the process.

namespace plat {

// The setting's value, or null when it is not set.
const char* setting(const char* name);

// Integer value of a setting, or the fallback when unset or malformed.
long setting_int(const char* name, long fallback);

// True when the setting equals the text exactly.
bool setting_is(const char* name, const char* value);

}  // namespace plat
