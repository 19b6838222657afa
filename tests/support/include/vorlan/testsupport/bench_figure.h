// One line per benchmark figure, in the form scripts/bench.sh collects:
//   figure: <work> | ours <value> <unit> | peer <value> <unit> (<peer name>) | ratio <r> | goal <goal>
// The ratio is always "ours / peer" in the sense the goal states (for
// throughput, higher is better; for times, the goal says "<=").
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace vorlan::test {

inline bool fullBenchmark() {
  const char* full = std::getenv("VORLAN_BENCH_FULL");
  return full != nullptr && full[0] != '\0' && full[0] != '0';
}

inline void printFigure(const std::string& work, double ours, double peer, const std::string& unit,
                        const std::string& peerName, double ratio, const std::string& goal) {
  std::printf("figure: %s | ours %.4g %s | peer %.4g %s (%s) | ratio %.3f | goal %s\n", work.c_str(), ours,
              unit.c_str(), peer, unit.c_str(), peerName.c_str(), ratio, goal.c_str());
  std::fflush(stdout);
}

}  // namespace vorlan::test
