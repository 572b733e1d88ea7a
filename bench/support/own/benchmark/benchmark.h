// The part of Google Benchmark's interface that our benchmarks use, for builds without the
// library (the 32-bit Windows build, run under Wine): the timing loop of a State, pausing,
// the counters, skipping with an error, and registration with repetitions and a fixed
// iteration count. bench_support::run_all runs what is registered (support/own_runner.cpp):
// every benchmark grows its iteration count until a run lasts about 0.2 s, then its
// repetitions run in turns with the others' and the fastest counts, as with the library.
#pragma once
#include <chrono>
#include <cstdint>
#include <string>

namespace benchmark {

template <class T>
inline void DoNotOptimize(T const &value) {
  asm volatile("" : : "r,m"(value) : "memory");
}
inline void ClobberMemory() { asm volatile("" : : : "memory"); }

enum TimeUnit { kNanosecond, kMicrosecond, kMillisecond, kSecond };

class State {
 public:
  using Clock = std::chrono::steady_clock;
  explicit State(int64_t iterations) : max_(iterations) {}

  struct Iterator {
    State *s;
    bool operator!=(const Iterator &) const { return s->keep_running(); }
    void operator++() {}
    int operator*() const { return 0; }
  };
  Iterator begin() {
    started_ = Clock::now();
    return {this};
  }
  Iterator end() { return {this}; }

  void PauseTiming() { paused_at_ = Clock::now(); }
  void ResumeTiming() { paused_ += Clock::now() - paused_at_; }
  void SkipWithError(const char *message) {
    error_ = message;
    done_ = max_;
  }
  void SetItemsProcessed(int64_t) {}
  void SetBytesProcessed(int64_t) {}
  int64_t iterations() const { return done_; }

  bool error_occurred() const { return !error_.empty(); }
  const std::string &error() const { return error_; }
  double seconds() const { return std::chrono::duration<double>(finished_ - started_ - paused_).count(); }

 private:
  bool keep_running() {
    if (done_ < max_) {
      ++done_;
      return true;
    }
    finished_ = Clock::now();
    return false;
  }
  int64_t max_, done_ = 0;
  Clock::time_point started_, finished_, paused_at_;
  Clock::duration paused_{0};
  std::string error_;
};

namespace internal {
class Benchmark {
 public:
  Benchmark *Unit(TimeUnit) { return this; }
  Benchmark *Repetitions(int n) {
    repetitions = n;
    return this;
  }
  Benchmark *Iterations(int64_t n) {
    iterations = n;
    return this;
  }
  Benchmark *UseRealTime() { return this; }
  Benchmark *ReportAggregatesOnly(bool) { return this; }
  template <class F>
  Benchmark *ComputeStatistics(const char *, F) {
    return this;
  }
  std::string name;
  void (*run)(State &) = nullptr;
  int repetitions = 10;
  int64_t iterations = 0;  // 0: grown until a run lasts about 0.2 s
};
}  // namespace internal

internal::Benchmark *RegisterBenchmark(const char *name, void (*run)(State &));

}  // namespace benchmark
