#pragma once
// A program run for a benchmark: started by absolute path with an argument
// vector and extra environment, its output discarded; its wall time and
// peak resident size. Throws when it cannot start or does not exit with 0.
#include <array>
#include <string>
#include <vector>

namespace vorlan::test {

struct MeasuredRun {
  double seconds = 0;
  double peakMiB = 0;
};

MeasuredRun measuredRun(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnv = {});

// The shortest of a few runs.
template <typename Run>
MeasuredRun bestRun(int rounds, Run&& once) {
  MeasuredRun best{1e300, 0};
  for (int i = 0; i < rounds; ++i) {
    const MeasuredRun one = once();
    if (one.seconds < best.seconds) best = one;
  }
  return best;
}

// The shortest of a few runs of each contender, taken in turn within each
// round, so that a change in the machine's load falls on all of them.
template <typename... Runs>
std::array<MeasuredRun, sizeof...(Runs)> bestRunsInTurn(int rounds, Runs&&... runs) {
  std::array<MeasuredRun, sizeof...(Runs)> best;
  best.fill(MeasuredRun{1e300, 0});
  const auto keep = [&best](size_t at, const MeasuredRun& one) {
    if (one.seconds < best[at].seconds) best[at] = one;
  };
  for (int i = 0; i < rounds; ++i) {
    size_t at = 0;
    (keep(at++, runs()), ...);  // left to right
  }
  return best;
}

}  // namespace vorlan::test
