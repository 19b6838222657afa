// The trim tool cutting one second and ten seconds out of the middle of a
// long ProRes MOV of 640x360 pictures: beyond the engine's start-up (the
// core loader's run, which every tool pays) the ten-second cut should cost
// clearly more than the one-second cut, and the one-second cut the same out
// of a source ten times longer. The default run cuts from one minute and
// ten minutes; VORLAN_BENCH_FULL=1 from ten minutes and a hundred.
#include <unistd.h>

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
  const int rate = 25, shortSeconds = full ? 600 : 60, longSeconds = 10 * shortSeconds;
  const fs::path second = fx::fixture(fx::recipes::proresMovWithTimecode(rate, size));
  // The long sources: the one-second movie played over and over, its
  // pictures copied.
  const auto looped = [&](int seconds) {
    return fx::fixture({"trim_source_" + std::to_string(seconds) + "s.mov",
                        {"-stream_loop", std::to_string(seconds - 1), "-i", second.string(), "-c", "copy",
                         "-timecode", "10:00:00:00"}});
  };
  const fs::path shortSource = looped(shortSeconds), longSource = looped(longSeconds);
  // Sources just made are on the disk before any cut is timed: their
  // write-back would otherwise slow the cuts that run meanwhile.
  ::sync();
  fx::TempDir out, home;
  const fs::path plugins = fx::distDir() / "plugins";
  const fx::RunOptions options{.home = home.path(), .workingDir = fx::distDir()};
  bool ok = true;
  // A cut of `seconds` from the middle of source, at its best of three.
  const auto cut = [&](const fs::path& source, int sourceSeconds, int seconds) {
    const int first = sourceSeconds / 2 * rate;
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
  const double one = cut(shortSource, shortSeconds, 1), ten = cut(shortSource, shortSeconds, 10);
  const double oneOfLong = cut(longSource, longSeconds, 1);
  const double startup = fx::bestSeconds(3, [&] { fx::runProgram(plugins / "vorlan_core_loader", {}, options); });
  if (!ok) {
    std::printf("trim failed\n");
    return 1;
  }
  const auto beyondStartup = [&](double seconds) { return std::max(seconds - startup, 1e-6); };
  const double oneJob = beyondStartup(one), tenJob = beyondStartup(ten), oneOfLongJob = beyondStartup(oneOfLong);
  const std::string movie = " s of " + size + " ProRes MOV, beyond start-up";
  fx::printFigure("trim 10 s vs 1 s out of " + std::to_string(shortSeconds) + movie, tenJob, oneJob, "s",
                  "the 1 s trim", tenJob / oneJob, "near 10 (the outputs' ratio; a cost bound to the source gives 1)");
  fx::printFigure("trim 1 s out of " + std::to_string(longSeconds) + " vs " + std::to_string(shortSeconds) + movie,
                  oneOfLongJob, oneJob, "s", "the same cut of the shorter source", oneOfLongJob / oneJob,
                  "near 1 (a cost bound to the source gives 10)");
  return 0;
}
