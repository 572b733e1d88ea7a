// The ratio table both runners print (ratio_reporter.cpp over Google Benchmark,
// own_runner.cpp without it).
#include <cstdio>

#include "ratio_reporter.h"

namespace bench_support {

// Splits at the last slash, so the part before it may contain slashes too. Names without a slash
// or with another side are ignored, and a second time for the same side replaces the first.
void add_pair_time(PairTable &table, const std::string &name, double nanoseconds) {
  const size_t slash = name.rfind('/');
  if (slash == std::string::npos) return;
  const std::string what = name.substr(0, slash), side = name.substr(slash + 1);
  if (side == "ours") table[what].ours = nanoseconds;
  if (side == "anchor") table[what].anchor = nanoseconds;
}

bool print_ratio_table(const PairTable &table, double least) {
  bool all_good = true;
  std::printf("\n%-28s %14s %14s %8s\n", "path", "ours (us)", "anchor (us)", "ratio");
  for (const auto &[what, t] : table) {
    // Zero is the default of PairTimes, so it marks a side never filed; skipping it also avoids
    // dividing by zero.
    if (t.ours <= 0 || t.anchor <= 0) {
      std::printf("%-28s missing one side\n", what.c_str());
      all_good = false;
      continue;
    }
    // With 800 ns for the anchor and 1000 ns for ours the ratio is 0.8, which fails a required
    // 0.9.
    const double ratio = t.anchor / t.ours;
    const bool good = ratio >= least;
    all_good = all_good && good;
    std::printf("%-28s %14.1f %14.1f %8.3f %s\n", what.c_str(), t.ours / 1e3, t.anchor / 1e3, ratio,
                good ? "ok" : "BELOW");
  }
  std::printf("ratio = ours/anchor throughput; required at least %.2f\n", least);
  return all_good;
}

}  // namespace bench_support
