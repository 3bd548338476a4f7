// zv-content-play: the content rules that need the game's code, over every
// compiled chart and its mirror.
#include <cstdio>
#include <string>

#include "tools/content/play_rules.h"

int main(int argc, char** argv) {
  std::string only;
  if (argc > 2 || (argc == 2 && std::string(argv[1]) == "--help")) {
    std::fputs("usage: zv-content-play [RULE]\nrules:", stderr);
    for (u32 r = 0; r < kPlayRuleCount; ++r) std::fprintf(stderr, " %s", kPlayRules[r].name);
    std::fputs("\n", stderr);
    return 2;
  }
  if (argc == 2) only = argv[1];
  bool known = only.empty();
  for (u32 r = 0; r < kPlayRuleCount; ++r) known = known || only == kPlayRules[r].name;
  if (!known) {
    std::fprintf(stderr, "zv-content-play: no rule %s\n", only.c_str());
    return 2;
  }
  const PlayRulesReport report = play_rules_run(only);
  std::fputs(report.text.c_str(), stdout);
  std::printf("zv-content-play: %u charts and mirrors, %u failures, %u known failures, %u known failures passing\n",
              report.cases, report.failures, report.known, report.passing);
  return report.failures == 0 && report.passing == 0 && report.cases > 0 ? 0 : 1;
}
