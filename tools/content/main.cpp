// zv-content: builds the game's generated content into one folder.
//
//   zv-content build -o DIR [--threads N] [--pieces 0,5:40,10] [--levels 0,3:40] [--bars N] [--no-cues] [--archive]
//                    [--seed HEX]
//   zv-content coverage [--threads N] [--seed HEX]
//   zv-content charts -o FILE [--threads N] [--seed HEX]
//   zv-content signs -o FILE
//
// build prints the number of files, their bytes and their checksum; it exits
// 1 with the reason when a file fails its read-back check, a chart breaks a
// rule (level, difficulty, step, rule id) or a file cannot be written.
// With --archive, build also writes "archive/content.desc", the description
// that zv-adb reads after the game's own to put the content into the
// archive. coverage renders only what the charts need and prints the event classes
// of every level and difficulty; an empty allowed cell or a broken rule
// exits 1. --bars N cuts every piece after its first N bars (the tail rings
// out; no chart is checked): short songs for the program tests' archives;
// a piece written P:N in --pieces is cut after its own first N bars.
// --levels names pieces by the levels that play them (level L:N, its
// song's first N bars); both lists add to the pieces built.
// charts writes the charts' C++ source. signs writes the
// description of the menu signs', the in-world HUD's and the pointer's
// cursor's models alone (for an archive without the generated songs; build
// --archive includes them).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tools/common/files.h"
#include "tools/content/charts.h"
#include "tools/content/content.h"
#include "tools/content/cursor_model.h"
#include "tools/content/turntable_model.h"
#include "tools/content/sign_models.h"
#include "tools/content/env_models.h"
#include "tools/content/hud_models.h"
#include "tools/content/map_models.h"

namespace {

int usage() {
  std::fprintf(stderr,
               "usage: zv-content build -o DIR [--threads N] [--pieces LIST] [--levels LIST] [--bars N] [--no-cues] [--archive] "
               "[--seed HEX]\n"
               "       zv-content coverage [--threads N] [--seed HEX]\n"
               "       zv-content charts -o FILE [--threads N] [--seed HEX]\n"
               "       zv-content signs -o FILE\n");
  return 2;
}

bool parse_u32(const char* text, int base, uint32_t* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, base);
  if (end == text || *end != 0 || v > 0xFFFFFFFFul) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return usage();
  const std::string command = argv[1];
  // The menu signs', the HUD's and the cursor's models alone, for archives without the
  // generated songs.
  if (command == "signs") {
    if (argc != 4 || std::strcmp(argv[2], "-o") != 0) return usage();
    const content::ModelContentSet set = content::sign_model_content();
    const content::ModelContentSet cursor = content::cursor_model_content();
    std::string error;
    // The in-world HUD's models join them: song play needs its housings.
    const content::ModelContentSet hud = content::hud_model_content();
    const content::ModelContentSet map = content::map_model_content();
    // The turntable screen's model as well, and the environments' own.
    const content::ModelContentSet turntable = content::turntable_model_content();
    const content::ModelContentSet env = content::env_model_content();
    if (!content::check_sign_models(set, &error) || !content::check_hud_models(hud, &error) ||
        !content::check_cursor_model(cursor, &error) || !content::check_map_models(map, &error) ||
        !content::check_turntable_model(turntable, &error) || !content::check_env_models(env, &error) ||
        !tools::write_file_if_changed(argv[3],
                                      content::sign_model_description(set) + content::hud_model_description(hud) +
                                          content::cursor_model_description(cursor) +
                                          content::map_model_description(map) +
                                          content::turntable_model_description(turntable) +
                                          content::env_model_description(env),
                                      &error)) {
      std::fprintf(stderr, "zv-content: %s\n", error.c_str());
      return 1;
    }
    return 0;
  }
  if (command != "build" && command != "coverage" && command != "charts") return usage();
  content::BuildOptions options;
  for (int i = 2; i < argc; ++i) {
    const std::string a = argv[i];
    const bool has_value = i + 1 < argc;
    if (a == "-o" && has_value) {
      options.out = argv[++i];
    } else if (a == "--threads" && has_value) {
      if (!parse_u32(argv[++i], 10, &options.threads) || options.threads == 0) return usage();
    } else if (a == "--seed" && has_value) {
      if (!parse_u32(argv[++i], 16, &options.master_seed)) return usage();
    } else if ((a == "--pieces" || a == "--levels") && has_value) {
      // A list item may carry its own cut: "4:100" is the first 100 bars.
      // A level stands for its song's piece.
      const bool levels = a == "--levels";
      std::string list = argv[++i];
      size_t at = 0;
      while (at <= list.size()) {
        const size_t comma = list.find(',', at);
        const std::string item = list.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        const size_t colon = item.find(':');
        uint32_t p = 0, bars = 0;
        if (!parse_u32(item.substr(0, colon).c_str(), 10, &p)) return usage();
        if (colon != std::string::npos && (!parse_u32(item.substr(colon + 1).c_str(), 10, &bars) || bars == 0)) {
          return usage();
        }
        if (levels) {
          if (p >= content::kLevelCount) return usage();
          p = content::level_song(p);
        }
        for (uint32_t q : options.pieces) {
          if (q == p) {
            std::fprintf(stderr, "zv-content: piece %u is listed twice\n", p);
            return 2;
          }
        }
        options.pieces.push_back(p);
        options.piece_bars.push_back(bars);
        if (comma == std::string::npos) break;
        at = comma + 1;
      }
    } else if (a == "--bars" && has_value) {
      if (!parse_u32(argv[++i], 10, &options.bars) || options.bars == 0) return usage();
    } else if (a == "--no-cues") {
      options.cues = false;
    } else if (a == "--archive") {
      options.archive = true;
    } else {
      return usage();
    }
  }
  if (command == "coverage" || command == "charts") {
    bool cut = options.bars != 0;
    for (uint32_t b : options.piece_bars) cut = cut || b != 0;
    if ((command == "charts" && options.out.empty()) || cut) return usage();
    const std::vector<content::Chart> charts = content::build_charts(options.master_seed, options.threads);
    std::string error;
    const bool rules_ok = content::check_charts(charts, options.master_seed, &error);
    const content::Coverage cov = content::coverage(charts);
    if (command == "coverage") std::fputs(cov.report.c_str(), stdout);
    if (!rules_ok) {
      std::fprintf(stderr, "zv-content: %s\n", error.c_str());
      return 1;
    }
    if (cov.empty_allowed != 0) {
      std::fprintf(stderr, "zv-content: coverage: %u empty allowed cell(s)\n", cov.empty_allowed);
      return 1;
    }
    if (command == "charts") {
      const std::string source = content::chart_source(charts);
      if (!tools::write_file_if_changed(options.out, source, &error)) {
        std::fprintf(stderr, "zv-content: %s\n", error.c_str());
        return 1;
      }
    }
    std::printf("zv-content: %zu charts pass every rule; coverage full\n", charts.size());
    return 0;
  }
  if (options.out.empty()) return usage();
  content::BuildSummary summary;
  std::string error;
  if (!content::content_build(options, &summary, &error)) {
    std::fprintf(stderr, "zv-content: %s\n", error.c_str());
    return 1;
  }
  std::printf("zv-content: %u files, %llu bytes (%.1f MB, %.1f MB held at once), %u charts checked, checksum %08x\n",
              summary.files, static_cast<unsigned long long>(summary.bytes), static_cast<double>(summary.bytes) / 1e6,
              static_cast<double>(summary.held_bytes) / 1e6, summary.charts, summary.checksum);
  return 0;
}
