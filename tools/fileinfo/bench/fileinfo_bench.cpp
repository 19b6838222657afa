// From process start to answer: vorlan_fileinfo against ffprobe
// -show_format -show_streams on the same ffmpeg-made MOV (best of five).
#include <cstdlib>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fx = vorlan::test;

int main() {
  const auto mov = fx::fixture(fx::recipes::proresMovWithTimecode(25, "1920x1080", "25", "10:00:00:00"));
  fx::TempDir work;
  const auto run = [&](const std::filesystem::path& program, const std::vector<std::string>& args) {
    if (fx::runProgram(program, args, {.home = work.path(), .workingDir = work.path()}).code != 0) std::abort();
  };
  const double ours = fx::bestSeconds(5, [&] { run(fx::distDir() / "plugins" / "vorlan_fileinfo", {"--file=" + mov.string()}); });
  const double peer =
      fx::bestSeconds(5, [&] { run("/usr/bin/ffprobe", {"-v", "error", "-show_format", "-show_streams", mov.string()}); });
  fx::printFigure("file info of a ProRes MOV, process start to answer", ours, peer, "s", "ffprobe", ours / peer,
                  "<= 0.5");
  return 0;
}
