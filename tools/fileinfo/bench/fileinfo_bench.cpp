// From process start to answer: vorlan_fileinfo against ffprobe
// -show_format -show_streams on the same ffmpeg-made file (best of five):
// a ProRes MOV, and an H.264 MP4 as ffmpeg makes one by default, whose
// first picture the file info decodes through the H.264 decoder plug-in
// (and so loads libavcodec, as ffprobe does).
#include <cstdlib>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fx = vorlan::test;

int main() {
  const auto mov = fx::fixture(fx::recipes::proresMovWithTimecode(25, "1920x1080", "25", "10:00:00:00"));
  const auto mp4 = fx::fixture({"fileinfo_bench_h264.mp4",
                                {"-v", "error", "-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi",
                                 "-i", "sine=sample_rate=48000", "-t", "1", "-c:v", "libx264", "-c:a", "aac"}});
  fx::TempDir work;
  const auto run = [&](const std::filesystem::path& program, const std::vector<std::string>& args) {
    if (fx::runProgram(program, args, {.home = work.path(), .workingDir = work.path()}).code != 0) std::abort();
  };
  const auto figure = [&](const std::string& work, const std::filesystem::path& file, const char* goal) {
    const double ours =
        fx::bestSeconds(5, [&] { run(fx::distDir() / "plugins" / "vorlan_fileinfo", {"--file=" + file.string()}); });
    const double peer = fx::bestSeconds(
        5, [&] { run("/usr/bin/ffprobe", {"-v", "error", "-show_format", "-show_streams", file.string()}); });
    fx::printFigure(work, ours, peer, "s", "ffprobe", ours / peer, goal);
  };
  figure("file info of a ProRes MOV, process start to answer", mov, "<= 0.5");
  figure("file info of an H.264 MP4, process start to answer", mp4, "<= 0.5");
  return 0;
}
