// One line per benchmark figure, in the form scripts/bench.sh collects:
//   figure: <work> | ours <value> <unit> | peer <value> <unit> (<peer name>) | ratio <r> | goal <goal>
// The ratio is always "ours / peer" in the sense the goal states (for
// throughput, higher is better; for times, the goal says "<=").
#pragma once

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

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

// The shortest wall time of a few runs of work (a busy machine hurts the
// runs it slows, not the figure).
template <typename Work>
double bestSeconds(int rounds, Work&& work) {
  double best = 1e300;
  for (int round = 0; round < rounds; ++round) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The best times of pieces of work run in turns, round by round, so that a
// busy machine (or disk) slows them alike.
template <typename... Work>
std::array<double, sizeof...(Work)> bestOfEachInTurns(int rounds, Work&&... work) {
  std::array<double, sizeof...(Work)> best;
  best.fill(1e300);
  for (int i = 0; i < rounds; ++i) {
    size_t k = 0;
    ((best[k] = std::min(best[k], bestSeconds(1, work)), ++k), ...);
  }
  return best;
}

template <typename A, typename B>
std::pair<double, double> bestInTurns(int rounds, A&& a, B&& b) {
  const auto best = bestOfEachInTurns(rounds, a, b);
  return {best[0], best[1]};
}

// A file of pseudo-random bytes (incompressible, never sparse).
inline void writeRandomFile(const std::filesystem::path& path, size_t megabytes, uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 random(seed);
  std::vector<uint64_t> block(1 << 17);
  for (size_t written = 0; written < megabytes; ++written) {
    for (auto& word : block) word = random();
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(block.size() * 8));
  }
}

// Runs work once to warm up, then repeatedly for at least `seconds`; runs a
// second.
template <typename Work>
double runsPerSecond(double seconds, Work&& work) {
  using clock = std::chrono::steady_clock;
  work();
  int runs = 0;
  const auto start = clock::now();
  double elapsed = 0;
  do {
    work();
    ++runs;
    elapsed = std::chrono::duration<double>(clock::now() - start).count();
  } while (elapsed < seconds);
  return runs / elapsed;
}

}  // namespace vorlan::test
