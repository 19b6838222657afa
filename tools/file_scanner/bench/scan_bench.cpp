// A scan of a folder of many empty files against find over the same folder.
#include <cstdlib>
#include <fstream>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fx = vorlan::test;

int main() {
  const int files = fx::fullBenchmark() ? 10000 : 2000;
  fx::TempDir work, folder;
  for (int i = 0; i < files; ++i) std::ofstream(folder / ("clip_" + std::to_string(i) + ".mov"));
  const auto run = [&](const std::filesystem::path& program, const std::vector<std::string>& args) {
    if (fx::runProgram(program, args, {.home = work.path(), .workingDir = work.path()}).code != 0) std::abort();
  };
  // In turns, so that a busy machine slows both alike.
  const auto [ours, peer] = fx::bestInTurns(
      5, [&] { run(fx::distDir() / "plugins" / "vorlan_file_scanner", {"-d=" + folder.str()}); },
      [&] { run("/usr/bin/find", {folder.str(), "-type", "f"}); });
  fx::printFigure("scan of " + std::to_string(files) + " empty files", ours, peer, "s", "find", ours / peer, "<= 2");
  // Each report line carries the file's size, which find -type f never
  // looks up: the same walk with the sizes, for comparison.
  const double sized =
      fx::bestSeconds(5, [&] { run("/usr/bin/find", {folder.str(), "-type", "f", "-printf", "%p %s\\n"}); });
  fx::printFigure("scan of " + std::to_string(files) + " empty files", ours, sized, "s", "find -printf %s",
                  ours / sized, "reported");
  return 0;
}
