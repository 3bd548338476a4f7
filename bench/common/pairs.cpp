// The benchmark programs' main: the usual console report, then one line per
// pair of runs named ".../ours" and ".../peer" (same name otherwise), with
// the peer's time over ours. A ratio above 1 means ours is faster. Times
// are per iteration, real time where the benchmark asked for it, CPU time
// otherwise; repetitions are averaged.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Side {
  double seconds = 0.0;  // sum over the runs seen
  int runs = 0;
};

struct Row {
  Side ours;
  Side peer;
};

class PairReporter : public benchmark::ConsoleReporter {
 public:
  explicit PairReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& r : reports) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred || r.iterations == 0) continue;
      std::string name = r.run_name.function_name;
      const size_t slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      const std::string tail = name.substr(slash + 1);
      if (tail != "ours" && tail != "peer") continue;
      name.erase(slash);
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      if (order_.count(name) == 0) {
        order_[name] = names_.size();
        names_.push_back(name);
        rows_.emplace_back();
      }
      Row& row = rows_[order_[name]];
      Side* side = tail == "ours" ? &row.ours : &row.peer;
      const bool real = !r.run_name.time_type.empty();
      const double total = real ? r.real_accumulated_time : r.cpu_accumulated_time;
      side->seconds += total / static_cast<double>(r.iterations);
      ++side->runs;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (names_.empty()) return;
    std::ostream& out = GetOutputStream();
    char line[256];
    std::snprintf(line, sizeof(line), "\n%-48s %14s %14s %9s\n", "pair (ours against peer)", "ours", "peer",
                  "peer/ours");
    out << line;
    for (size_t i = 0; i < names_.size(); ++i) {
      const Row& row = rows_[i];
      if (row.ours.runs == 0 || row.peer.runs == 0) {
        std::snprintf(line, sizeof(line), "%-48s %s\n", names_[i].c_str(), "one side did not run");
      } else {
        const double a = row.ours.seconds / row.ours.runs;
        const double b = row.peer.seconds / row.peer.runs;
        std::snprintf(line, sizeof(line), "%-48s %14s %14s %9.2f\n", names_[i].c_str(), format(a).c_str(),
                      format(b).c_str(), b / a);
      }
      out << line;
    }
    out.flush();
  }

 private:
  static std::string format(double seconds) {
    char text[32];
    if (seconds >= 1e-3) {
      std::snprintf(text, sizeof(text), "%.3f ms", seconds * 1e3);
    } else if (seconds >= 1e-6) {
      std::snprintf(text, sizeof(text), "%.3f us", seconds * 1e6);
    } else {
      std::snprintf(text, sizeof(text), "%.1f ns", seconds * 1e9);
    }
    return text;
  }

  std::map<std::string, size_t> order_;
  std::vector<std::string> names_;
  std::vector<Row> rows_;
};

}  // namespace

int main(int argc, char** argv) {
  // Another display format asked for: the library's own reporter, no pairs.
  bool console = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--benchmark_format=", 0) == 0 && a != "--benchmark_format=console") console = false;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!console) {
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
  }
  PairReporter reporter(isatty(STDOUT_FILENO) ? benchmark::ConsoleReporter::OO_Color
                                              : benchmark::ConsoleReporter::OO_None);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
