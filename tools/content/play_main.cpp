// zv-content-play: the content rules that need the game's code, over every
// compiled chart and its mirror; `autopilot`: the player profile plays
// every chart and its mirror to its end, one process per chart.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tools/content/play_autopilot.h"
#include "tools/content/play_fx_slots.h"
#include "tools/content/play_rules.h"
#include "tools/content/play_scenes.h"

namespace {

int usage() {
  std::fputs("usage: zv-content-play [RULE]\n"
             "       zv-content-play autopilot [--jobs N] [--chart LEVEL,DIFFICULTY[,ALTERNATE,MIRRORED]]\n"
             "rules:",
             stderr);
  for (u32 r = 0; r < kPlayRuleCount; ++r) std::fprintf(stderr, " %s", kPlayRules[r].name);
  std::fputs(" scenes fx_slots autopilot\n", stderr);
  return 2;
}

bool read_u32(const char* s, u32* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(s, &end, 10);
  if (end == s || *end != '\0' || v > 1000) return false;
  *out = static_cast<u32>(v);
  return true;
}

// The child's half: one chart played in this process.
int play_one(char** argv) {
  u32 v[4];
  for (u32 i = 0; i < 4; ++i) {
    if (!read_u32(argv[i], &v[i])) return usage();
  }
  const AutopilotCase c{v[0], v[1], v[2] != 0, v[3] != 0};
  AutopilotPlay p;
  if (!autopilot_play_chart(c, &p)) {
    std::printf("level %u difficulty %u: no such chart, or song play could not load it\n", c.level, c.difficulty);
    return 1;
  }
  std::printf("%s\n", autopilot_play_line(c, p).c_str());
  return 0;
}

int autopilot_row(int argc, char** argv) {
  u32 jobs = 1;
  std::vector<AutopilotCase> charts;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--jobs" && i + 1 < argc) {
      if (!read_u32(argv[++i], &jobs) || jobs == 0) return usage();
    } else if (a == "--chart" && i + 1 < argc) {
      u32 v[4] = {0, 0, 0, 0};
      const int n = std::sscanf(argv[++i], "%u,%u,%u,%u", &v[0], &v[1], &v[2], &v[3]);
      if (n != 2 && n != 4) return usage();
      charts.push_back(AutopilotCase{v[0], v[1], v[2] != 0, v[3] != 0});
    } else {
      return usage();
    }
  }
  if (charts.empty()) charts = autopilot_charts();
  char self[4096];
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return 2;
  self[n] = '\0';
  const AutopilotReport report = autopilot_row_run(self, charts, jobs);
  std::fputs(report.text.c_str(), stdout);
  std::printf("zv-content-play: autopilot: %u charts and mirrors played, %u failures, %u known failures, %u known "
              "failures passing\n",
              report.cases, report.failures, report.known, report.passing);
  return report.failures == 0 && report.passing == 0 && report.cases > 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 6 && std::string(argv[1]) == "--autopilot-chart") return play_one(argv + 2);
  if (argc >= 2 && std::string(argv[1]) == "autopilot") return autopilot_row(argc, argv);
  std::string only;
  if (argc > 2 || (argc == 2 && std::string(argv[1]) == "--help")) return usage();
  if (argc == 2) only = argv[1];
  bool known = only.empty() || only == "scenes" || only == "fx_slots";
  for (u32 r = 0; r < kPlayRuleCount; ++r) known = known || only == kPlayRules[r].name;
  if (!known) {
    std::fprintf(stderr, "zv-content-play: no rule %s\n", only.c_str());
    return 2;
  }
  // The environments' rule: every level's scene key and the main key name
  // one of the seven scene types.
  u32 scene_failures = 0;
  if (only.empty() || only == "scenes") {
    std::ifstream in(ZORVANE_DEMO_DESC);
    std::stringstream text;
    text << in.rdbuf();
    const SceneKeysReport scenes = scene_keys_check(text.str());
    std::fputs(scenes.text.c_str(), stdout);
    scene_failures = scenes.failures + (scenes.keys == 0 ? 1 : 0);
    if (only == "scenes") return scene_failures == 0 ? 0 : 1;
  }
  // The effect library's rule: every texture slot its compiled presets and
  // emitting composite members name is bound in the demo description.
  u32 fx_failures = 0;
  if (only.empty() || only == "fx_slots") {
    const auto read = [](const char* path) {
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      return text.str();
    };
    const FxSlotsReport fx = fx_slots_check(read(ZORVANE_DEMO_DESC), read(ZORVANE_TEXTURE_NAMES));
    std::fputs(fx.text.c_str(), stdout);
    fx_failures = fx.failures + (fx.slots == 0 ? 1 : 0);
    if (only == "fx_slots") return fx_failures == 0 ? 0 : 1;
  }
  const PlayRulesReport report = play_rules_run(only);
  std::fputs(report.text.c_str(), stdout);
  std::printf("zv-content-play: %u charts and mirrors, %u failures, %u known failures, %u known failures passing\n",
              report.cases, report.failures, report.known, report.passing);
  return report.failures == 0 && report.passing == 0 && report.cases > 0 && scene_failures == 0 && fx_failures == 0
             ? 0
             : 1;
}
