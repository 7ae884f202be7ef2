#pragma once

// What the Google Benchmark binaries share: the repetition count and a
// reporter that keeps each benchmark's time per iteration (the median when
// repeated) for the summary printed against a reference of the same run.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace corvane::bench {

// CORVANE_BENCH_REPETITIONS, or `fallback` when unset or not a positive number.
inline int repetitions(int fallback) {
  const char* env = std::getenv("CORVANE_BENCH_REPETITIONS");
  const int n = env ? std::atoi(env) : 0;
  return n > 0 ? n : fallback;
}

class MedianRecorder : public benchmark::ConsoleReporter {
 public:
  enum class Time { Real, Cpu };

  explicit MedianRecorder(Time time) : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular), time_(time) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred) continue;
      const std::string& name = run.run_name.function_name;
      const double ns =
          (time_ == Time::Real ? run.GetAdjustedRealTime() : run.GetAdjustedCPUTime()) * factor(run.time_unit);
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
        times_[name] = ns;
        medians_[name] = true;
      } else if (run.run_type == Run::RT_Iteration && !medians_[name]) {
        times_[name] = ns;
      }
      if (run.run_type == Run::RT_Iteration)
        for (const auto& [key, counter] : run.counters) counters_[name][key] = counter.value;
    }
  }

  // The nanoseconds per iteration of `ours` and of `reference`, when both ran
  // and the reference took any time.
  std::optional<std::pair<double, double>> times(const char* ours, const char* reference) const {
    auto a = times_.find(ours);
    auto b = times_.find(reference);
    if (a == times_.end() || b == times_.end() || b->second <= 0) return std::nullopt;
    return std::pair{a->second, b->second};
  }

  double counter(const char* name, const char* key) const {
    auto it = counters_.find(name);
    if (it == counters_.end()) return 0;
    auto c = it->second.find(key);
    return c == it->second.end() ? 0 : c->second;
  }

 private:
  static double factor(benchmark::TimeUnit u) {
    switch (u) {
      case benchmark::kNanosecond:
        return 1;
      case benchmark::kMicrosecond:
        return 1e3;
      case benchmark::kMillisecond:
        return 1e6;
      case benchmark::kSecond:
        return 1e9;
    }
    return 1;
  }

  Time time_;
  std::map<std::string, double> times_;
  std::map<std::string, bool> medians_;
  std::map<std::string, std::map<std::string, double>> counters_;
};

}  // namespace corvane::bench
