#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bench_support {
namespace {

constexpr int kRepetitions = 10;

double nanoseconds(const benchmark::BenchmarkReporter::Run &run) {
  double t = run.GetAdjustedRealTime();
  switch (run.time_unit) {
    case benchmark::kSecond: return t * 1e9;
    case benchmark::kMillisecond: return t * 1e6;
    case benchmark::kMicrosecond: return t * 1e3;
    default: return t;
  }
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run> &runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run &run : runs) {
    if (run.error_occurred) continue;
    const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
    const bool fastest = run.run_type == Run::RT_Aggregate && run.aggregate_name == "min";
    if (!single && !fastest) continue;
    const std::string &name = run.run_name.function_name;
    const size_t slash = name.rfind('/');
    if (slash == std::string::npos) continue;
    const std::string what = name.substr(0, slash), side = name.substr(slash + 1);
    if (side == "ours") pairs_[what].ours = nanoseconds(run);
    if (side == "anchor") pairs_[what].anchor = nanoseconds(run);
  }
}

bool RatioReporter::print_ratios(double least) const {
  bool all_good = true;
  std::printf("\n%-28s %14s %14s %8s\n", "path", "ours (us)", "anchor (us)", "ratio");
  for (const auto &[what, t] : pairs_) {
    if (t.ours <= 0 || t.anchor <= 0) {
      std::printf("%-28s missing one side\n", what.c_str());
      all_good = false;
      continue;
    }
    const double ratio = t.anchor / t.ours;
    const bool good = ratio >= least;
    all_good = all_good && good;
    std::printf("%-28s %14.1f %14.1f %8.3f %s\n", what.c_str(), t.ours / 1e3, t.anchor / 1e3, ratio,
                good ? "ok" : "BELOW");
  }
  std::printf("ratio = ours/anchor throughput; required at least %.2f\n", least);
  return all_good;
}

benchmark::internal::Benchmark *paired(const char *name, void (*run)(benchmark::State &)) {
  return benchmark::RegisterBenchmark(name, run)
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(kRepetitions)
      ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
      ->ReportAggregatesOnly(true);
}

int run_all(int argc, char **argv, double least) {
  std::vector<char *> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  const bool told = std::any_of(args.begin(), args.end(), [](const char *a) {
    return std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
  });
  if (!told) args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  argc = count;
  argv = args.data();
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter.print_ratios(least) ? 0 : 1;
}

}  // namespace bench_support
