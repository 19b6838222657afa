// Rewrapping 1080p MOVs (H.264 and ProRes HQ, with 24-bit stereo PCM) into
// MOV with the rewrap tool, next to `cp` of the same file to the
// same disk and `ffmpeg -c copy`, measured in the same run, each run after
// `sync` with the source in the page cache.
// By default ~100 MB movies; VORLAN_BENCH_FULL=1 rewraps ~2 GB ones.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vorlan::test;

// One second of the picture with its sound, made by ffmpeg.
FixtureRecipe second(const std::string& name, const std::vector<std::string>& video) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=1000:sample_rate=48000", "-frames:v", "25"};
  args.insert(args.end(), video.begin(), video.end());
  args.insert(args.end(), {"-c:a", "pcm_s24le", "-ac", "2", "-shortest"});
  return {name, args};
}

// The second repeated by stream copy up to the given number of frames.
fs::path looped(const fs::path& clip, const std::string& name, int frames) {
  return fixture({name,
                  {"-stream_loop", std::to_string(frames / 25 + 1), "-i", clip.string(), "-map", "0", "-c", "copy",
                   "-frames:v", std::to_string(frames)}});
}

// The rewrap tool of the runnable tree, run as a user runs it.
class Rewraps {
 public:
  bool rewrap(const fs::path& source, const fs::path& target) {
    const fs::path home = dir_ / "home";
    fs::create_directories(home);
    const RunResult run =
        runProgram(distDir() / "plugins" / "vorlan_rewrap",
                   {"--source=" + source.string(), "--targetDirectory=" + target.parent_path().string(),
                    "--filenamePattern=" + target.stem().string(), "--root=" + source.parent_path().string(),
                    "--override", "-cbr=0", "--dstWrapper=MOV"},
                   {.home = home, .timeout = std::chrono::minutes(10)});
    if (run.rawStatus != 0) std::fprintf(stderr, "%s%s\n", run.out.c_str(), run.err.c_str());
    return run.rawStatus == 0 && fs::exists(target);
  }

  TempDir dir_{"vorlan-bench-rewrap"};
};

// The best of three runs, each from `sync` with the target removed.
template <typename Work>
double bestRun(const fs::path& target, Work&& work) {
  double best = 1e300;
  for (int round = 0; round < 3; ++round) {
    fs::remove(target);
    ::sync();
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  fs::remove(target);
  return best;
}

bool measure(Rewraps& bench, const std::string& what, const fs::path& source) {
  runProgram("/bin/sh", {"-c", "cat '" + source.string() + "' > /dev/null"});  // into the page cache
  const fs::path ours = bench.dir_ / "ours.mov", copy = bench.dir_ / "copy.mov", peer = bench.dir_ / "peer.mov";
  bool ok = true;
  const double rewrap = bestRun(ours, [&] { ok = bench.rewrap(source, ours) && ok; });
  if (!ok) {
    std::printf("rewrap of %s failed\n", source.c_str());
    return false;
  }
  const double cp = bestRun(copy, [&] { runProgram("/bin/cp", {source.string(), copy.string()}); });
  const double ffmpeg = bestRun(peer, [&] {
    runProgram("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", source.string(), "-map", "0", "-c", "copy",
                                   peer.string()});
  });
  const std::string work =
      "rewrap a " + std::to_string(fs::file_size(source) / 1000000) + " MB " + what + " MOV to MOV";
  printFigure(work, rewrap, cp, "s", "cp", rewrap / cp, "<= 1.10");
  printFigure(work, rewrap, ffmpeg, "s", "ffmpeg -c copy", rewrap / ffmpeg, "<= 1.0");
  return true;
}

}  // namespace

int main() {
  const bool full = fullBenchmark();
  Rewraps bench;
  const fs::path h264 = fixture(second("rewrap_bench_h264_1s.mov",
                                       {"-c:v", "libx264", "-preset", "ultrafast", "-b:v", "50M", "-pix_fmt", "yuv420p"}));
  const fs::path prores = fixture(second("rewrap_bench_prores_1s.mov",
                                         {"-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt", "yuv422p10le"}));
  bool ok = measure(bench, "H.264", looped(h264, full ? "rewrap_bench_h264_2gb.mov" : "rewrap_bench_h264_100mb.mov",
                                           full ? 8000 : 400));
  ok = measure(bench, "ProRes HQ", looped(prores, full ? "rewrap_bench_prores_2gb.mov" : "rewrap_bench_prores_100mb.mov",
                                          full ? 6500 : 320)) && ok;
  return ok ? 0 : 1;
}
