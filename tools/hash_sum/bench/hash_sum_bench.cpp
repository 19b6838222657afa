// Hashing one large file from the page cache: vorlan_hash_sum against
// md5sum on the same file in the same run (best of three each).
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

namespace {
double bestSeconds(const fs::path& program, const std::vector<std::string>& args) {
  double best = 1e9;
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const auto r = fx::runProgram(program, args, {});
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (r.code != 0) std::abort();
    best = std::min(best, seconds);
  }
  return best;
}
}  // namespace

int main() {
  const size_t megabytes = fx::fullBenchmark() ? 2048 : 256;
  fx::TempDir dir;
  const fs::path file = dir / "large.bin";
  {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 random(7);
    std::vector<uint64_t> block(1 << 17);
    for (size_t written = 0; written < megabytes; ++written) {
      for (auto& word : block) word = random();
      out.write(reinterpret_cast<const char*>(block.data()), std::streamsize(block.size() * 8));
    }
  }
  const double ours = bestSeconds(fx::distDir() / "plugins" / "vorlan_hash_sum", {"--source=" + file.string()});
  const double peer = bestSeconds("/usr/bin/md5sum", {file.string()});
  fx::printFigure("MD5 of a " + std::to_string(megabytes) + " MB file, page cache", ours, peer, "s", "md5sum",
                  ours / peer, "<= 1.05");
  return 0;
}
