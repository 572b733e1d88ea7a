// The console report of a benchmark run, plus the ratio of each measured path to its anchor.
// Benchmarks come in pairs named "<what>/ours" and "<what>/anchor"; the ratio is ours/anchor
// throughput (anchor time over our time), so 1.0 means as fast and more is faster. Each side's
// time is the fastest of its repetitions (paired() asks for them, interleaved with the other
// benchmarks'), since a busy machine only ever adds time (the median instead for the pairs that
// paired_typical registers); a run without repetitions counts as is.
#pragma once
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace bench_support {

// Each pair's fastest times, nanoseconds per iteration.
struct PairTimes {
  double ours = 0;
  double anchor = 0;
};
using PairTable = std::map<std::string, PairTimes>;

// Files the time of the benchmark called name ("<what>/ours" or "<what>/anchor") in table.
void add_pair_time(PairTable &table, const std::string &name, double nanoseconds);

// Prints every pair's times and ratio; false when some ratio is below `least` or a pair lacks
// one side.
bool print_ratio_table(const PairTable &table, double least);

#if !defined(CAP_OWN_BENCHMARK)
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run> &runs) override;
  // Prints every pair's times and ratio; false when some ratio is below `least` or a pair lacks
  // one side.
  bool print_ratios(double least) const { return print_ratio_table(pairs_, least); }

 private:
  PairTable pairs_;
};
#endif

// Registers one side of a pair ("<what>/ours" or "<what>/anchor") with the repetitions and the
// "min" statistic the ratio is taken from.
benchmark::internal::Benchmark *paired(const char *name, void (*run)(benchmark::State &));

#if !defined(CAP_OWN_BENCHMARK)
// As paired, with the ratio taken from the median repetition ("typical"): for a time that
// depends on where the system puts two cooperating processes, not on how busy the machine is,
// so that a lucky placement in one repetition of one side does not decide the ratio.
benchmark::internal::Benchmark *paired_typical(const char *name, void (*run)(benchmark::State &));
#endif

// Initialises Google Benchmark (repetitions run in random interleaving unless the command line
// says otherwise), runs what the command line selects with a RatioReporter and
// returns the process's exit code: 0 when every ratio is at least `least`.
int run_all(int argc, char **argv, double least);

}  // namespace bench_support
