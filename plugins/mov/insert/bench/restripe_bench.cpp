// A restripe through the engine's job and the plug-in beside FFmpeg's way to
// a new start time code, a stream copy of the whole movie. The movie is a
// minute long by default, an hour with VORLAN_BENCH_FULL=1.
#include <filesystem>
#include <string>

#include "completion_sink.h"
#include "engine.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

int main() {
  const std::string seconds = fx::fullBenchmark() ? "3600" : "60";
  const fs::path source = fx::fixture({"restripe_bench_" + seconds + ".mov",
                                       {"-f", "lavfi", "-i", "color=c=gray:size=64x36:rate=25", "-t", seconds, "-c:v",
                                        "prores_ks", "-profile:v", "0", "-timecode", "10:00:00:00"}});
  fx::TempDir dir("restripebench");
  const fs::path file = dir / "target.mov";
  fs::copy_file(source, file);
  TRVCore* core = movinserttest::core();
  bool ok = core != nullptr;
  uint32_t start = 0;
  const double ours = fx::bestSeconds(3, [&] {
    auto* sink = new chaintest::Completion;
    TRVRestriper* job = nullptr;
    if (ok && core->createRestriper(&job, sink, file.wstring().c_str()) == kStatusOk) {
      ok = job->start(start += 25, 0, 25) == kStatusOk && sink->wait() == 0 && ok;
      job->release();
    } else {
      ok = false;
    }
    sink->release();
  });
  const fs::path copy = dir / "copy.mov";
  const double peer = fx::bestSeconds(3, [&] {
    fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", file.string(), "-map", "0", "-c", "copy",
                                       "-timecode", "01:00:00:00", copy.string()});
  });
  fx::printFigure("restripe of a " + seconds + " s movie (s)", ours, peer, "s", "ffmpeg -c copy -timecode",
                  ours / peer, "ours < 0.1 s for an hour");
  if (!ok) {
    std::fprintf(stderr, "a restripe failed\n");
    return 1;
  }
  return 0;
}
