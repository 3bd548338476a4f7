// The input script's `store` target: `store overlay open|close`,
// `store logoff`, `store logon`, and the leaderboards' faults:
// `store fail find|upload|download [count=k]`, `store lose next`,
// `store delay k`.
#include <string>

#include "platform/common/script.h"
#include "platform/store/internal.h"

namespace {

// 1-1000, else -1.
int store_script_number(const std::string& word) {
  if (word.empty() || word.size() > 4) return -1;
  int v = 0;
  for (char c : word) {
    if (c < '0' || c > '9') return -1;
    v = v * 10 + (c - '0');
  }
  return v >= 1 && v <= 1000 ? v : -1;
}

int store_script_count(const std::string& word) {
  return word.rfind("count=", 0) == 0 ? store_script_number(word.substr(6)) : -1;
}

std::string store_check(const plat::ScriptLine& l) {
  if (l.command == "overlay") {
    if (l.args.size() == 1 && (l.args[0] == "open" || l.args[0] == "close")) return {};
    return "store overlay needs open or close";
  }
  if (l.command == "logoff" || l.command == "logon") {
    return l.args.empty() ? std::string() : "store " + l.command + " takes no arguments";
  }
  if (l.command == "fail") {
    const bool kind = !l.args.empty() && (l.args[0] == "find" || l.args[0] == "upload" || l.args[0] == "download");
    if (!kind || l.args.size() > 2) return "store fail needs find, upload or download, then count=k";
    if (l.args.size() == 2 && store_script_count(l.args[1]) < 1) return "store fail: count=k with k from 1 to 1000";
    return {};
  }
  if (l.command == "lose") {
    return l.args.size() == 1 && l.args[0] == "next" ? std::string() : "store lose needs next";
  }
  if (l.command == "delay") {
    return l.args.size() == 1 && store_script_number(l.args[0]) >= 1 ? std::string()
                                                                     : "store delay needs k from 1 to 1000";
  }
  return "store has no command \"" + l.command + "\" (overlay, logoff, logon, fail, lose, delay)";
}

void store_apply(const plat::ScriptLine& l) {
  if (l.command == "overlay") {
    plat::store_overlay_set(l.args[0] == "open");
  } else if (l.command == "fail") {
    const int kind = l.args[0] == "find" ? 0 : l.args[0] == "upload" ? 1 : 2;
    plat::store_boards_fail(kind, l.args.size() == 2 ? store_script_count(l.args[1]) : 1);
  } else if (l.command == "lose") {
    plat::store_boards_lose_next();
  } else if (l.command == "delay") {
    plat::store_boards_delay(store_script_number(l.args[0]));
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
