#pragma once
// A program run for a benchmark: started by absolute path with an argument
// vector and extra environment, its output discarded; its wall time and
// peak resident size. Throws when it cannot start or does not exit with 0.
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

}  // namespace vorlan::test
