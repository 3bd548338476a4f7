// The benchmark programs' main: the usual console report, then tables that
// pair each run named ".../ours" with the run of the same name ending in
// another side's word, giving that side's time over ours (above 1 ours is
// faster). The sides are kept apart because they answer different
// questions:
//   ".../peer"      an honest peer: what a user would pick instead doing
//                   the same work (the C or standard library, zlib, a hash
//                   map, the plain algorithm a developer would write),
//                   checked to give the same result where it can be;
//   ".../ablation"  our own path with one of its parts switched off (the
//                   cache off, the cull off, a brute-force search), which
//                   says what the part buys, not how we compare;
//   ".../floor"     a yardstick: the least the work can cost (a memcpy of
//                   the bytes written, the bare submits, one pass over the
//                   input), so its ratio is at most about 1 and says how
//                   close we come;
//   ".../share"     one step of ours timed alone: the ratio is the step's
//                   share of the whole;
//   ".../bare"      the same decoder called directly beside our pipeline
//                   around it: the ratio is the pipeline's overhead.
// Times are per iteration, real time where the benchmark asked for it, CPU
// time otherwise; with repetitions, each side's time is the median of its
// repetitions (a loaded machine's slow outliers move a mean, not a median).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace {

struct Side {
  std::vector<double> seconds;  // one per repetition seen
  double median_aggregate = -1.0;  // the library's median, when only aggregates are reported

  bool empty() const { return seconds.empty() && median_aggregate < 0.0; }
  double median() const {
    if (seconds.empty()) return median_aggregate;
    std::vector<double> v = seconds;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
  }
};

enum Kind { kPeer, kAblation, kFloor, kShare, kBare, kKinds };

struct KindInfo {
  const char* tail;
  const char* title;
  const char* column;
};

const KindInfo kKindInfo[kKinds] = {
    {"peer", "honest peers (ours against what a user would pick)", "peer/ours"},
    {"ablation", "ablations (ours against our path with a part switched off)", "abl./ours"},
    {"floor", "floors (ours against the least the work can cost)", "floor/ours"},
    {"share", "shares (one step of ours against the whole)", "step/ours"},
    {"bare", "pipeline overhead (ours against the same decoder called directly)", "bare/ours"},
};

struct Row {
  Kind kind = kPeer;
  Side ours;
  Side other;
};

class PairReporter : public benchmark::ConsoleReporter {
 public:
  explicit PairReporter(OutputOptions options) : ConsoleReporter(options) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    ConsoleReporter::ReportRuns(reports);
    for (const Run& r : reports) {
      if (r.error_occurred || r.iterations == 0) continue;
      const bool median = r.run_type == Run::RT_Aggregate && r.aggregate_name == "median";
      if (r.run_type != Run::RT_Iteration && !median) continue;
      std::string name = r.run_name.function_name;
      const size_t slash = name.rfind('/');
      if (slash == std::string::npos) continue;
      const std::string tail = name.substr(slash + 1);
      int kind = -1;
      for (int k = 0; k < kKinds; ++k) {
        if (tail == kKindInfo[k].tail) kind = k;
      }
      if (tail != "ours" && kind < 0) continue;
      name.erase(slash);
      if (!r.run_name.args.empty()) name += "/" + r.run_name.args;
      if (order_.count(name) == 0) {
        order_[name] = names_.size();
        names_.push_back(name);
        rows_.emplace_back();
      }
      Row& row = rows_[order_[name]];
      if (kind >= 0) row.kind = static_cast<Kind>(kind);
      Side* side = kind < 0 ? &row.ours : &row.other;
      const bool real = !r.run_name.time_type.empty();
      const double total = real ? r.real_accumulated_time : r.cpu_accumulated_time;
      const double per_iteration = total / static_cast<double>(r.iterations);
      if (median) {
        side->median_aggregate = per_iteration;
      } else {
        side->seconds.push_back(per_iteration);
      }
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    if (names_.empty()) return;
    std::ostream& out = GetOutputStream();
    char line[256];
    for (int k = 0; k < kKinds; ++k) {
      bool any = false;
      for (const Row& row : rows_) any = any || row.kind == k;
      if (!any) continue;
      std::snprintf(line, sizeof(line), "\n%s\n%-48s %14s %14s %10s\n", kKindInfo[k].title, "pair", "ours",
                    kKindInfo[k].tail, kKindInfo[k].column);
      out << line;
      for (size_t i = 0; i < names_.size(); ++i) {
        const Row& row = rows_[i];
        if (row.kind != k) continue;
        if (row.ours.empty() || row.other.empty()) {
          std::snprintf(line, sizeof(line), "%-48s %s\n", names_[i].c_str(), "one side did not run");
        } else {
          const double a = row.ours.median();
          const double b = row.other.median();
          std::snprintf(line, sizeof(line), "%-48s %14s %14s %10.2f\n", names_[i].c_str(), format(a).c_str(),
                        format(b).c_str(), b / a);
        }
        out << line;
      }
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
