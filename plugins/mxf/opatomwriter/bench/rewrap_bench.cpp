// Rewrapping a MOV of DNxHR SQ 1080p pictures with eight mono 24-bit
// channels into an OP-Atom clip with the rewrap tool, against one FFmpeg
// run writing the nine OP-Atom files from it with -c copy and against cp of
// the MOV; the tool's peak memory for a clip of one and of ten times the
// length; and the channel split against memcpy bandwidth. Small by default;
// VORLAN_BENCH_FULL=1 rewraps about 2 GB.
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "channel_split.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
using namespace vorlan;

namespace {

// The arguments of an ffmpeg run making a MOV of frames pictures (the
// pool's, in turn) and eight sine tones.
std::vector<std::string> movieArgs(const fs::path& pool, int frames) {
  std::vector<std::string> args = {"-stream_loop", "-1", "-i", pool.string()};
  for (int c = 0; c < 8; ++c)
    args.insert(args.end(), {"-f", "lavfi", "-i", "sine=sample_rate=48000:frequency=" + std::to_string(200 + 100 * c)});
  args.insert(args.end(), {"-map", "0:v"});
  for (int c = 1; c <= 8; ++c) args.insert(args.end(), {"-map", std::to_string(c) + ":a"});
  // A picture time base of 1/25: FFmpeg's OP-Atom muxer takes no other.
  args.insert(args.end(), {"-frames:v", std::to_string(frames), "-t", std::to_string(frames / 25.0), "-c:v", "copy",
                           "-c:a", "pcm_s24le", "-timecode", "10:00:00:00", "-video_track_timescale", "25", "-f", "mov"});
  return args;
}

std::vector<std::string> rewrapArgs(const fs::path& mov, const fs::path& out) {
  return {"--source=" + mov.string(), "--targetDirectory=" + out.string(), "--filenamePattern=clip", "-cbr=0",
          "--dstWrapper=opAtom MXF", "--root=" + mov.parent_path().string()};
}

// The rewrap tool's peak resident memory (KiB), by GNU time; 0 when the
// rewrap failed (GNU time then writes its exit status before the figure).
long peakKib(const fs::path& mov, const fs::path& out, const fs::path& home) {
  fs::remove_all(out);
  fs::create_directories(out);
  const fs::path report = out.parent_path() / "time.txt";
  std::vector<std::string> args{"-f", "%M", "-o", report.string(), (test::distDir() / "plugins" / "vorlan_rewrap").string()};
  const auto rewrap = rewrapArgs(mov, out);
  args.insert(args.end(), rewrap.begin(), rewrap.end());
  if (test::runProgram("/usr/bin/time", args, {.home = home, .workingDir = home}).code != 0) return 0;
  long kib = 0;
  std::ifstream(report) >> kib;
  return kib;
}

}  // namespace

int main() {
  const bool full = test::fullBenchmark();
  const int frames = full ? 2700 : 50;
  const fs::path pool = test::fixture(
      {"sq_pool.mov", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "10", "-c:v", "dnxhd",
                       "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p", "-f", "mov"}});
  const fs::path mov = test::fixture({full ? "sq8_full.mov" : "sq8.mov", movieArgs(pool, frames)});
  test::TempDir dir("opatom-bench");
  const fs::path home = dir / "home";
  fs::create_directories(home);
  const int rounds = 3;
  // The source just made is on disk before any run is timed: a run's sync
  // waits for its own writes only.
  ::sync();

  const fs::path target = dir / "ours";
  bool failed = false;
  // FFmpeg's OP-Atom muxer takes one stream a file: one run, nine outputs.
  std::vector<std::string> theirs{"-v", "error", "-y", "-i", mov.string()};
  for (int s = 0; s <= 8; ++s)
    theirs.insert(theirs.end(), {"-map", s == 0 ? "0:v" : "0:a:" + std::to_string(s - 1), "-c", "copy", "-f",
                                 "mxf_opatom", (dir / ("theirs_" + std::to_string(s) + ".mxf")).string()});
  // The three take turns, round by round: each run ends when its bytes are
  // on the disk, whose speed drifts over a minute.
  const auto [ours, ffmpeg, cp] = test::bestOfEachInTurns(
      rounds,
      [&] {
        fs::remove_all(target);
        fs::create_directories(target);
        failed |= test::runProgram(test::distDir() / "plugins" / "vorlan_rewrap", rewrapArgs(mov, target),
                                   {.home = home, .workingDir = home})
                      .code != 0;
        ::sync();
      },
      [&] {
        failed |= test::runProgram("/usr/bin/ffmpeg", theirs).code != 0;
        ::sync();
      },
      [&] {
        test::runProgram("/bin/cp", {mov.string(), (dir / "copy.mov").string()});
        ::sync();
      });
  if (failed) {
    std::printf("a rewrap failed\n");
    return 1;
  }
  const std::string work = "rewrap " + std::to_string(frames) + " DNxHR SQ 1080p frames + 8 mono 24-bit channels into OP-Atom";
  test::printFigure(work, ours, ffmpeg, "s", "one ffmpeg -c copy run writing the nine OP-Atom files", ours / ffmpeg, "<= 1.0");
  // Against cp the goal is for a 2 GB movie: on 50 frames the tool's start
  // and the clip's nine headers and footers outweigh the copy.
  test::printFigure(work, ours, cp, "s", "cp of the source MOV", ours / cp,
                    full ? "<= 1.15" : "none at this size (<= 1.15 at 2 GB)");
  for (const fs::path& made : {target, dir / "copy.mov"}) fs::remove_all(made);
  for (int s = 0; s <= 8; ++s) fs::remove(dir / ("theirs_" + std::to_string(s) + ".mxf"));

  // Memory flat in clip length: one and ten times as many frames (one and
  // ten minutes in the full run), each movie removed after its rewrap.
  const int shortFrames = full ? 1500 : 25;
  auto peakFor = [&](int n) {
    const fs::path source = dir / "rss.mov";
    std::vector<std::string> args{"-v", "error", "-y"};
    const auto made = movieArgs(pool, n);
    args.insert(args.end(), made.begin(), made.end());
    args.push_back(source.string());
    const bool movie = test::runProgram("/usr/bin/ffmpeg", args).code == 0;
    const long kib = movie ? peakKib(source, dir / "rss", home) : 0;
    if (kib <= 0) std::printf("the rewrap of %d frames for its peak memory failed%s\n", n, movie ? "" : " (no movie made)");
    fs::remove(source);
    fs::remove_all(dir / "rss");
    return kib;
  };
  const long shortKib = peakFor(shortFrames);
  const long longKib = peakFor(10 * shortFrames);
  if (shortKib <= 0 || longKib <= 0) return 1;
  test::printFigure("peak RSS of the rewrap, " + std::to_string(10 * shortFrames) + " vs " + std::to_string(shortFrames) +
                        " frames",
                    static_cast<double>(longKib) / 1024, static_cast<double>(shortKib) / 1024, "MiB",
                    std::to_string(shortFrames) + " frames", static_cast<double>(longKib) / static_cast<double>(shortKib),
                    "<= 1.1");

  // The channel split: eight interleaved channels (as many samples as
  // fill 48 MB, beyond the caches) into eight runs in one pass, against
  // memcpy of the same bytes.
  const size_t channels = 8, width = 3, samples = (48u << 20) / (channels * width);
  std::vector<uint8_t> in(samples * channels * width, 1), out(samples * channels * width);
  const double split = test::bestSeconds(3, [&] {
    opatom::splitChannels(in.data(), channels, samples, width, out.data());
    asm volatile("" : : "r"(out.data()) : "memory");
  });
  const double copy = test::bestSeconds(3, [&] {
    std::memcpy(out.data(), in.data(), in.size());
    asm volatile("" : : "r"(out.data()) : "memory");
  });
  const double gigabytes = static_cast<double>(in.size()) / 1e9;
  test::printFigure("split 8 interleaved 24-bit channels, 48 MB", gigabytes / split, gigabytes / copy, "GB/s", "memcpy",
                    copy / split, ">= 0.5");
  return 0;
}
