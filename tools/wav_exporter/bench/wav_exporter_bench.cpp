// A whole run of vorlan_wav_exporter taking eight 24-bit channels of a ProRes
// MOV through eight routes (in reverse order) into a 24-bit WAV file, beside
// ffmpeg making the same file with the same pan. By default the movie lasts
// 30 s; VORLAN_BENCH_FULL=1 makes it 10 minutes.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

int main() {
  const bool full = fx::fullBenchmark();
  const std::string seconds = full ? "600" : "30";
  // The long movie is the short one repeated without re-encoding.
  const fs::path clip = fx::fixture(fx::recipes::proresMovEightTones("30"));
  const fs::path source = full ? fx::fixture({"wav_bench_600s.mov", {"-stream_loop", "19", "-i", clip.string(), "-map",
                                                                     "0:v", "-map", "0:a", "-c", "copy"}})
                               : clip;
  fx::TempDir home, work;
  const fs::path ours = work / "ours.wav";
  const fs::path theirs = work / "ffmpeg.wav";

  std::vector<std::string> args = {"--sourceFile=" + source.string(), "--target=" + ours.string(), "--channelCount=8"};
  std::string pan = "pan=8c";
  for (int out = 0; out < 8; ++out) {
    args.push_back("--route" + std::to_string(out) + "=" + std::to_string(8 - out));
    pan += "|c" + std::to_string(out) + "=c" + std::to_string(7 - out);
  }
  bool failed = false;
  const auto [exported, panned] = fx::bestInTurns(
      3,
      [&] {
        const fx::RunResult r = fx::runProgram(fx::distDir() / "plugins" / "vorlan_wav_exporter", args, {.home = home.path()});
        if (r.code != 0) {
          std::fprintf(stderr, "export failed (%d): %s\n", r.code, r.err.c_str());
          failed = true;
        }
      },
      [&] {
        fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", source.string(), "-map", "0:a", "-af", pan, "-c:a",
                                           "pcm_s24le", theirs.string()});
      });
  fx::printFigure("WAV export of " + seconds + " s of 8 x 24-bit channels, 8 routes", exported, panned, "s",
                  "ffmpeg pan to pcm_s24le", exported / panned, "<= 1.0 (aim 0.7)");
  return failed ? 1 : 0;
}
