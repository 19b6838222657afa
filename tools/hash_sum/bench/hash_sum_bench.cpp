// Hashing one large file from the page cache: vorlan_hash_sum against
// md5sum on the same file in the same run (best of three each).
#include <cstdlib>
#include <filesystem>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

int main() {
  const size_t megabytes = fx::fullBenchmark() ? 2048 : 256;
  fx::TempDir dir;
  const fs::path file = dir / "large.bin";
  fx::writeRandomFile(file, megabytes, 7);
  const auto run = [](const fs::path& program, const std::vector<std::string>& args) {
    if (fx::runProgram(program, args, {}).code != 0) std::abort();
  };
  const double ours = fx::bestSeconds(3, [&] { run(fx::distDir() / "plugins" / "vorlan_hash_sum", {"--source=" + file.string()}); });
  const double peer = fx::bestSeconds(3, [&] { run("/usr/bin/md5sum", {file.string()}); });
  fx::printFigure("MD5 of a " + std::to_string(megabytes) + " MB file, page cache", ours, peer, "s", "md5sum",
                  ours / peer, "<= 1.05");
  return 0;
}
