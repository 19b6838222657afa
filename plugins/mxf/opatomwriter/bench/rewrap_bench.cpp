// Rewrapping DNxHR SQ 1080p frames with eight mono 24-bit channels into an
// OP-Atom clip, against FFmpeg writing the nine OP-Atom files from the
// source MOV with -c copy and against cp of that MOV; and the channel split
// against memcpy bandwidth. Small by default; VORLAN_BENCH_FULL=1 rewraps
// about 2 GB.
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "clip_driver.h"
#include "channel_split.h"
#include "trv/identifiers.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
using namespace vorlan;

int main() {
  const bool full = test::fullBenchmark();
  const int pool = 10;
  const int frames = full ? 2700 : 50;
  const fs::path poolMov = test::fixture(
      {"sq_pool.mov", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", std::to_string(pool), "-c:v",
                       "dnxhd", "-profile:v", "dnxhr_sq", "-pix_fmt", "yuv422p", "-f", "mov"}});
  opatom::test::ClipJob job;
  job.codec = kCodecDnxhr;
  job.quality = 201;
  job.frames = op1a::test::framesFromFolder(
      test::fixtureSequence({"sq_%03d.dnxhr", {"-i", poolMov.string(), "-c", "copy", "-f", "image2"}}));
  job.totalFrames = static_cast<size_t>(frames);
  job.audioRecords = {1, 1, 1, 1, 1, 1, 1, 1};
  job.pcm = op1a::test::testPcm(static_cast<size_t>(frames) * 1920, 8, 24);
  std::vector<std::string> movArgs = {"-stream_loop", "-1", "-i", poolMov.string()};
  for (int c = 0; c < 8; ++c) movArgs.insert(movArgs.end(), {"-f", "lavfi", "-i", "sine=sample_rate=48000:frequency=" + std::to_string(200 + 100 * c)});
  movArgs.insert(movArgs.end(), {"-map", "0:v"});
  for (int c = 1; c <= 8; ++c) movArgs.insert(movArgs.end(), {"-map", std::to_string(c) + ":a"});
  movArgs.insert(movArgs.end(), {"-frames:v", std::to_string(frames), "-t", std::to_string(frames / 25.0), "-c:v", "copy",
                                 "-c:a", "pcm_s24le", "-f", "mov"});
  const fs::path mov = test::fixture({full ? "sq8_full.mov" : "sq8.mov", movArgs});
  test::TempDir dir("opatom-bench");
  const int rounds = full ? 1 : 3;

  const double ours = test::bestSeconds(rounds, [&] {
    fs::remove_all(dir / "clip");
    opatom::test::runClip(job, dir / "clip");
    ::sync();
  });
  const double ffmpeg = test::bestSeconds(rounds, [&] {
    for (int s = 0; s <= 8; ++s) {
      const fs::path out = dir / ("theirs_" + std::to_string(s) + ".mxf");
      test::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", mov.string(), "-map",
                                           s == 0 ? "0:v" : "0:a:" + std::to_string(s - 1), "-c", "copy", "-f",
                                           "mxf_opatom", out.string()});
    }
    ::sync();
  });
  const double cp = test::bestSeconds(rounds, [&] {
    test::runProgram("/bin/cp", {mov.string(), (dir / "copy.mov").string()});
    ::sync();
  });
  const std::string work = "rewrap " + std::to_string(frames) + " DNxHR SQ 1080p frames + 8 mono 24-bit channels into OP-Atom";
  test::printFigure(work, ours, ffmpeg, "s", "ffmpeg -c copy -f mxf_opatom, nine runs", ours / ffmpeg, "<= 1.0");
  test::printFigure(work, ours, cp, "s", "cp of the source MOV", ours / cp, "<= 1.15");

  // The channel split: eight interleaved channels (as many samples as
  // fill 48 MB, beyond the caches) into eight runs, against memcpy of the
  // same bytes.
  const size_t channels = 8, width = 3, samples = (48u << 20) / (channels * width);
  std::vector<uint8_t> in(samples * channels * width, 1), out(samples * channels * width);
  const double split = test::bestSeconds(3, [&] {
    for (size_t c = 0; c < channels; ++c)
      opatom::splitChannel(in.data() + c * width, channels * width, out.data() + c * samples * width, samples, width);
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
