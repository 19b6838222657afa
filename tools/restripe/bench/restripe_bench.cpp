// The restripe tool on a 1080p ProRes MOV: its time beyond the engine's
// start-up (the core loader's run, which every tool pays) against the goal of
// 50 ms whatever the file's length, with cp of the same file beside it for
// what rewriting the essence would cost. VORLAN_BENCH_FULL=1 takes a
// minute of pictures instead of one second.
#include <filesystem>
#include <string>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

int main() {
  const int frames = fx::fullBenchmark() ? 1500 : 25;
  const fs::path source = fx::fixture(fx::recipes::proresMovWithTimecode(frames, "1920x1080"));
  fx::TempDir dir, home;
  const fs::path file = dir / "clip.mov";
  fs::copy_file(source, file);
  const fs::path plugins = fx::distDir() / "plugins";
  const fx::RunOptions options{.home = home.path(), .workingDir = fx::distDir()};
  bool ok = true;
  int round = 0;
  const double restripe = fx::bestSeconds(5, [&] {
    const std::string timecode = "01:00:00:0" + std::to_string(round++ % 10);
    ok = fx::runProgram(plugins / "vorlan_restripe", {"--source=" + file.string(), "--timecode=" + timecode}, options)
                 .code == 0 &&
         ok;
  });
  const double startup =
      fx::bestSeconds(5, [&] { fx::runProgram(plugins / "vorlan_core_loader", {}, options); });
  const double copy = fx::bestSeconds(3, [&] {
    fx::runProgram("/bin/cp", {source.string(), (dir / "copy.mov").string()});
  });
  if (!ok) {
    std::printf("restripe failed\n");
    return 1;
  }
  const double job = std::max(restripe - startup, 0.0);
  fx::printFigure("restripe 1080p ProRes MOV, " + std::to_string(frames) + " frames, beyond start-up", job, copy, "s",
                  "cp", job / 0.050, "<= 1.0 (of 50 ms)");
  return 0;
}
