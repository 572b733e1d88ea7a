#include "ratio_reporter.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace bench_support {
namespace {

constexpr int kRepetitions = 10;

// The library gives the time in the run's own unit: 2.5 in microseconds becomes 2500 here.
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
    const bool fastest = run.run_type == Run::RT_Aggregate && (run.aggregate_name == "min" || run.aggregate_name == "typical");
    if (!single && !fastest) continue;
    add_pair_time(pairs_, run.run_name.function_name, nanoseconds(run));
  }
}

benchmark::internal::Benchmark *paired(const char *name, void (*run)(benchmark::State &)) {
  return benchmark::RegisterBenchmark(name, run)
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(kRepetitions)
      ->ComputeStatistics("min", [](const std::vector<double> &v) { return *std::min_element(v.begin(), v.end()); })
      ->ReportAggregatesOnly(true);
}

benchmark::internal::Benchmark *paired_typical(const char *name, void (*run)(benchmark::State &)) {
  return benchmark::RegisterBenchmark(name, run)
      ->Unit(benchmark::kMicrosecond)
      ->Repetitions(kRepetitions)
      ->ComputeStatistics("typical",
                          [](const std::vector<double> &v) {
                            std::vector<double> sorted = v;
                            std::sort(sorted.begin(), sorted.end());
                            return sorted[sorted.size() / 2];
                          })
      ->ReportAggregatesOnly(true);
}

int run_all(int argc, char **argv, double least) {
  std::vector<char *> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  // Comparing 38 characters stops before the equals sign, so the option counts as given whatever
  // its value.
  const bool told = std::any_of(args.begin(), args.end(), [](const char *a) {
    return std::strncmp(a, "--benchmark_enable_random_interleaving", 38) == 0;
  });
  if (!told) args.insert(args.begin() + 1, interleave);
  int count = static_cast<int>(args.size());
  // Added after the count is taken: argv ends in a null pointer that argc leaves out.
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
