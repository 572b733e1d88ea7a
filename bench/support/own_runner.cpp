// bench_support::paired and run_all over our own timing loop (own/benchmark/benchmark.h), for
// builds without Google Benchmark. The ratios print as ratio_reporter.cpp prints them.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ratio_reporter.h"

namespace benchmark {
namespace {
// Holding each benchmark through a pointer keeps its address fixed when the vector grows, so
// callers can go on chaining settings on what RegisterBenchmark returned.
std::vector<std::unique_ptr<internal::Benchmark>> &registered() {
  static std::vector<std::unique_ptr<internal::Benchmark>> all;
  return all;
}
}  // namespace

internal::Benchmark *RegisterBenchmark(const char *name, void (*run)(State &)) {
  registered().push_back(std::make_unique<internal::Benchmark>());
  registered().back()->name = name;
  registered().back()->run = run;
  return registered().back().get();
}
}  // namespace benchmark

namespace bench_support {

benchmark::internal::Benchmark *paired(const char *name, void (*run)(benchmark::State &)) {
  return benchmark::RegisterBenchmark(name, run);
}

// Works in three passes over the selected benchmarks: find an iteration count for each, run the
// repetitions keeping the fastest time, then file the times in the pair table, whose verdict
// becomes the exit code.
int run_all(int argc, char **argv, double least) {
  const char *filter = nullptr;
  // 19 is the length of the option's text up to and including the equals sign. When the option is
  // repeated, the last one wins.
  for (int i = 1; i < argc; ++i)
    if (std::strncmp(argv[i], "--benchmark_filter=", 19) == 0) filter = argv[i] + 19;
  struct Entry {
    benchmark::internal::Benchmark *b;
    int64_t iterations;
    double best = 1e300;  // seconds per iteration
    bool failed = false;
  };
  std::vector<Entry> entries;
  // The filter is a plain substring of the name, not a regular expression.
  for (auto &b : benchmark::registered())
    if (filter == nullptr || b->name.find(filter) != std::string::npos) entries.push_back({b.get(), b->iterations});
  // Iteration counts: doubled from 1 until a run lasts 0.2 s.
  for (Entry &e : entries) {
    if (e.iterations > 0) continue;
    for (int64_t n = 1;; n *= 2) {
      benchmark::State s(n);
      e.b->run(s);
      // At a steady 1 ms per iteration, 128 iterations last 0.128 s and 256 last 0.256 s, so 256
      // is kept. An error stops the growth at once, and the cap at 2^40 ends it for a body too
      // short to measure.
      if (s.error_occurred() || s.seconds() >= 0.2 || n >= (int64_t{1} << 40)) {
        e.iterations = n;
        e.failed = s.error_occurred();
        break;
      }
    }
  }
  int most = 0;
  for (const Entry &e : entries) most = std::max(most, e.b->repetitions);
  // Repetitions form the outer loop, so a slow spell of the machine is spread over all benchmarks
  // instead of falling on one side of a pair. A benchmark with 5 repetitions sits out from round 5
  // on.
  for (int rep = 0; rep < most; ++rep)
    for (Entry &e : entries) {
      if (e.failed || rep >= e.b->repetitions) continue;
      benchmark::State s(e.iterations);
      e.b->run(s);
      if (s.error_occurred()) {
        std::printf("%s: %s\n", e.b->name.c_str(), s.error().c_str());
        e.failed = true;
        continue;
      }
      e.best = std::min(e.best, s.seconds() / static_cast<double>(std::max<int64_t>(1, s.iterations())));
    }
  PairTable pairs;
  for (const Entry &e : entries) {
    std::printf("%-44s %14.3f us %s\n", e.b->name.c_str(), e.best * 1e6, e.failed ? "(failed)" : "");
    // A failed side is left out of the table, so its pair shows as missing one side and the run
    // returns 1.
    if (!e.failed) add_pair_time(pairs, e.b->name, e.best * 1e9);
  }
  return print_ratio_table(pairs, least) ? 0 : 1;
}

}  // namespace bench_support
