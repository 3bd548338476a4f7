// The input script's `file` target: the disk's faults as a run meets
// them. `file fail read PATTERN [count=k]` makes the reads of the files
// whose paths match PATTERN ("*" and "?" as in shell globs) fail from that
// frame on, each as a read past the end of a file cut short; `count=k`
// fails the next k of them only. `file fail open PATTERN [count=k]` does
// the same for opens (the file is not found).
#include <string>

#include "platform/common/script.h"
#include "platform/kernel/harness.h"

namespace {

// 1-1000000, else -1.
long long file_script_count(const plat::ScriptLine& l) {
  std::string value;
  if (!plat::script_arg(l, "count", &value)) return 0;
  long long n = 0;
  if (!plat::script_parse_int(value, &n) || n < 1 || n > 1000000) return -1;
  return n;
}

std::string file_check(const plat::ScriptLine& l) {
  if (l.command != "fail") return "file has no command \"" + l.command + "\" (fail)";
  if (l.args.size() < 2 || (l.args[0] != "read" && l.args[0] != "open")) {
    return "file fail needs read or open, then a path pattern";
  }
  if (l.args.size() > 3 || (l.args.size() == 3 && l.args[2].rfind("count=", 0) != 0)) {
    return "file fail takes count=k after its pattern, nothing else";
  }
  if (file_script_count(l) < 0) return "file fail: count=k with k from 1 to 1000000";
  return {};
}

void file_apply(const plat::ScriptLine& l) {
  plat::harness::FileFault fault;
  fault.pattern = l.args[1];
  const bool read = l.args[0] == "read";
  fault.call = read ? plat::harness::FileCall::Read : plat::harness::FileCall::Open;
  fault.error = read ? ERROR_HANDLE_EOF : ERROR_FILE_NOT_FOUND;
  const long long count = file_script_count(l);
  fault.count = count > 0 ? static_cast<int>(count) : -1;
  plat::harness::file_fault(fault);
}

}  // namespace

// Referenced by the link (see platform/kernel/CMakeLists.txt), so the
// target is entered in every program that uses the stand-in.
extern "C" const int zorvane_kernel_script_targets = [] {
  plat::script_target_add({"file", file_check, file_apply});
  return 1;
}();
