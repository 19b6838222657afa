// The trim tool cutting one second and ten seconds out of the middle of a
// long ProRes MOV: beyond the engine's start-up (the core loader's run,
// which every tool pays) the ten-second cut should cost about ten times the
// one-second cut, whatever the source's length. The default run cuts from
// a minute of 640x360 pictures; VORLAN_BENCH_FULL=1 from ten minutes of
// 1080p.
#include <algorithm>
#include <filesystem>
#include <string>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

int main() {
  const bool full = fx::fullBenchmark();
  const std::string size = "640x360";
  const int rate = 25, sourceSeconds = full ? 600 : 60;
  const fs::path second = fx::fixture(fx::recipes::proresMovWithTimecode(rate, size));
  // The long source: the one-second movie played over and over, its
  // pictures copied.
  const fs::path source = fx::fixture(
      {"trim_source_" + std::to_string(sourceSeconds) + "s.mov",
       {"-stream_loop", std::to_string(sourceSeconds - 1), "-i", second.string(), "-c", "copy", "-timecode",
        "10:00:00:00"}});
  fx::TempDir out, home;
  const fs::path plugins = fx::distDir() / "plugins";
  const fx::RunOptions options{.home = home.path(), .workingDir = fx::distDir()};
  bool ok = true;
  const int first = sourceSeconds / 2 * rate;
  const auto cut = [&](int seconds) {
    return fx::bestSeconds(3, [&] {
      const fx::RunResult r = fx::runProgram(
          plugins / "vorlan_trim",
          {"--source=" + source.string(), "--targetDirectory=" + out.str(), "--filenamePattern=cut",
           "--root=" + source.parent_path().string(), "--override", "--inPoint=" + std::to_string(first),
           "--outPoint=" + std::to_string(first + seconds * rate - 1)},
          options);
      ok = r.code == 0 && ok;
    });
  };
  const double one = cut(1), ten = cut(10);
  const double startup = fx::bestSeconds(3, [&] { fx::runProgram(plugins / "vorlan_core_loader", {}, options); });
  if (!ok) {
    std::printf("trim failed\n");
    return 1;
  }
  const double oneJob = std::max(one - startup, 1e-6), tenJob = std::max(ten - startup, 1e-6);
  fx::printFigure("trim 10 s vs 1 s out of " + std::to_string(sourceSeconds) + " s of " + size +
                      " ProRes MOV, beyond start-up",
                  tenJob, oneJob, "s", "the 1 s trim", tenJob / oneJob,
                  "near 10 (the outputs' ratio; a cost bound to the source gives 1)");
  return 0;
}
