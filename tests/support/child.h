#pragma once
// Runs a function in a forked child and reports how the child ended and
// what it wrote to standard error. For paths that end the process (fatal
// messages, the crash path, exit codes of the entry).
#include <functional>
#include <string>

namespace zvtest {

struct ChildResult {
  bool exited;      // ended by exit or _exit
  int exit_code;    // when exited
  int signal;       // when killed by a signal
  std::string err;  // standard error
};

// The function's return value is the child's exit code.
ChildResult run_in_child(const std::function<int()>& body);

}  // namespace zvtest
