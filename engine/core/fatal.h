#pragma once
// Fatal conditions: a message box with the caption "Zorvane" and an error
// icon, then the process ends with exit code -1.

[[noreturn]] void core_fatal(const char* text);
