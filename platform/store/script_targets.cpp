// The input script's `store` target: `store overlay open|close`,
// `store logoff`, `store logon`.
#include <string>

#include "platform/common/script.h"
#include "platform/store/internal.h"

namespace {

std::string store_check(const plat::ScriptLine& l) {
  if (l.command == "overlay") {
    if (l.args.size() == 1 && (l.args[0] == "open" || l.args[0] == "close")) return {};
    return "store overlay needs open or close";
  }
  if (l.command == "logoff" || l.command == "logon") {
    return l.args.empty() ? std::string() : "store " + l.command + " takes no arguments";
  }
  return "store has no command \"" + l.command + "\" (overlay, logoff, logon)";
}

void store_apply(const plat::ScriptLine& l) {
  if (l.command == "overlay") {
    plat::store_overlay_set(l.args[0] == "open");
  } else {
    plat::store_logged_on_set(l.command == "logon");
  }
}

}  // namespace

// Referenced by the link (see platform/store/CMakeLists.txt), so the target
// is entered in every program that uses the stand-in.
extern "C" const int zorvane_store_script_targets = [] {
  plat::script_target_add({"store", store_check, store_apply});
  return 1;
}();
