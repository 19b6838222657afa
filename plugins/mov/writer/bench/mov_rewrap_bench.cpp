// Rewrapping 1080p MOVs (H.264 and ProRes HQ, with 24-bit stereo PCM) into
// MOV, and the ProRes one into OP1a, with the rewrap tool, next to `cp` of
// the same file to the same disk and `ffmpeg -c copy`, measured in the same
// run, each run after `sync` with the source in the page cache.
// By default ~100 MB movies; VORLAN_BENCH_FULL=1 rewraps ~2 GB ones.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vorlan::test;

// One second of the picture with its sound, made by ffmpeg. The length is
// the output's (-t): "-frames:v 25 -shortest" ends the file after the first
// sound packet (21 ms), and a movie looped from it would have almost no sound
// for the rewrap to copy.
FixtureRecipe second(const std::string& name, const std::vector<std::string>& video) {
  std::vector<std::string> args = {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
                                   "sine=frequency=1000:sample_rate=48000", "-t", "1"};
  args.insert(args.end(), video.begin(), video.end());
  args.insert(args.end(), {"-c:a", "pcm_s24le", "-ac", "2"});
  return {name, args};
}

// The second repeated by stream copy up to the given number of frames, the
// picture track counted in frames (FFmpeg's MXF muxer takes no other
// time base).
fs::path looped(const fs::path& clip, const std::string& name, int frames) {
  return fixture({name,
                  {"-stream_loop", std::to_string(frames / 25 + 1), "-i", clip.string(), "-map", "0", "-c", "copy",
                   "-frames:v", std::to_string(frames), "-video_track_timescale", "25"}});
}

// The rewrap tool of the runnable tree, run as a user runs it.
class Rewraps {
 public:
  bool rewrap(const fs::path& source, const fs::path& target, const std::string& wrapper) {
    const fs::path home = dir_ / "home";
    fs::create_directories(home);
    const RunResult run =
        runProgram(distDir() / "plugins" / "vorlan_rewrap",
                   {"--source=" + source.string(), "--targetDirectory=" + target.parent_path().string(),
                    "--filenamePattern=" + target.stem().string(), "--root=" + source.parent_path().string(),
                    "--override", "-cbr=0", "--dstWrapper=" + wrapper},
                   {.home = home, .timeout = std::chrono::minutes(10)});
    if (run.rawStatus != 0) std::fprintf(stderr, "%s%s\n", run.out.c_str(), run.err.c_str());
    return run.rawStatus == 0 && fs::exists(target);
  }

  TempDir dir_{"vorlan-bench-rewrap"};
};

// The wall time of one run from `sync`, its target removed first (a file
// renamed over an older one is flushed by the file system at once).
template <typename Work>
double timedRun(const fs::path& target, Work&& work) {
  fs::remove(target);
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Target {
  const char* wrapper;  // the tool's name of the target wrapper
  const char* extension;
  const char* name;
  std::vector<std::string> ffmpegFormat;  // the peer's output options
};

const Target kMov{"MOV", "mov", "MOV", {}};
const Target kOp1a{"op1A MXF", "mxf", "OP1a", {"-f", "mxf"}};

// Ours, cp and ffmpeg take turns, round by round, each at its best of the
// rounds: a machine busy for a while slows all three alike.
bool measure(Rewraps& bench, const std::string& what, const fs::path& source, const Target& to, int rounds) {
  runProgram("/bin/sh", {"-c", "cat '" + source.string() + "' > /dev/null"});  // into the page cache
  const std::string ext = std::string(".") + to.extension;
  const fs::path ours = bench.dir_ / ("ours" + ext), copy = bench.dir_ / "copy.mov", peer = bench.dir_ / ("peer" + ext);
  double rewrap = 1e300, cp = 1e300, ffmpeg = 1e300;
  std::vector<std::string> peerArgs = {"-v", "error", "-y", "-i", source.string(), "-map", "0", "-c", "copy"};
  peerArgs.insert(peerArgs.end(), to.ffmpegFormat.begin(), to.ffmpegFormat.end());
  peerArgs.push_back(peer.string());
  for (int round = 0; round < rounds; ++round) {
    bool ok = true;
    rewrap = std::min(rewrap, timedRun(ours, [&] { ok = bench.rewrap(source, ours, to.wrapper); }));
    if (!ok) {
      std::printf("rewrap of %s into %s failed\n", source.c_str(), to.name);
      return false;
    }
    cp = std::min(cp, timedRun(copy, [&] { runProgram("/bin/cp", {source.string(), copy.string()}); }));
    RunResult peerRun;
    ffmpeg = std::min(ffmpeg, timedRun(peer, [&] { peerRun = runProgram("/usr/bin/ffmpeg", peerArgs); }));
    // A peer that gave up has no time to compare with.
    if (peerRun.rawStatus != 0) {
      std::printf("ffmpeg's rewrap of %s into %s failed: %s\n", source.c_str(), to.name, peerRun.err.c_str());
      ffmpeg = 0;
    }
  }
  for (const fs::path& f : {ours, copy, peer}) fs::remove(f);
  const std::string work = "rewrap a " + std::to_string(fs::file_size(source) / 1000000) + " MB " + what +
                           " MOV to " + to.name;
  const std::string peerName = "ffmpeg -c copy" + (to.ffmpegFormat.empty() ? std::string() : " -f mxf");
  // Against cp the goal is for 2 GB movies: on the 100 MB of a short run the
  // tool's own start (some 10 ms) is beyond a tenth of cp's time.
  printFigure(work, rewrap, cp, "s", "cp", rewrap / cp,
              fullBenchmark() ? "<= 1.10" : "none at this size (<= 1.10 at 2 GB)");
  if (ffmpeg > 0) printFigure(work, rewrap, ffmpeg, "s", peerName, rewrap / ffmpeg, "<= 1.0");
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
  const int rounds = full ? 3 : 5;
  const fs::path h264Movie =
      looped(h264, full ? "rewrap_bench_h264_2gb.mov" : "rewrap_bench_h264_100mb.mov", full ? 8000 : 400);
  const fs::path proresMovie =
      looped(prores, full ? "rewrap_bench_prores_2gb.mov" : "rewrap_bench_prores_100mb.mov", full ? 6500 : 320);
  bool ok = measure(bench, "H.264", h264Movie, kMov, rounds);
  ok = measure(bench, "ProRes HQ", proresMovie, kMov, rounds) && ok;
  ok = measure(bench, "ProRes HQ", proresMovie, kOp1a, rounds) && ok;
  return ok ? 0 : 1;
}
