// Copying one large file on the same disk: vorlan_move -c against cp in the
// same run (best of three each, the source in the page cache).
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
  const fs::path target = dir / "out" / "large.bin";
  fx::writeRandomFile(file, megabytes, 3);
  fs::create_directory(dir / "out");
  const auto run = [&](const fs::path& program, const std::vector<std::string>& args) {
    fs::remove(target);
    if (fx::runProgram(program, args, {}).code != 0) std::abort();
  };
  const double ours = fx::bestSeconds(3, [&] {
    run(fx::distDir() / "plugins" / "vorlan_move", {"--source=" + file.string(), "--targetDirectory=" + (dir / "out").string(),
                                                     "--root=/", "--filenamePattern=[filename]", "-c"});
  });
  const double peer = fx::bestSeconds(3, [&] { run("/bin/cp", {file.string(), target.string()}); });
  fx::printFigure("copy of a " + std::to_string(megabytes) + " MB file, same disk", ours, peer, "s", "cp", ours / peer,
                  "<= 1.05");
  return 0;
}
