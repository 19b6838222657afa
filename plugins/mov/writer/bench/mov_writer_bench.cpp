// Writing pre-encoded ProRes frames against cp of the same bytes and
// ffmpeg's stream copy into MOV, and the cost per frame of a short and a
// long movie. VORLAN_BENCH_FULL=1 writes a 2 GB stream and an hour of frames.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>

#include "movie_job.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace mt = movwritertest;
namespace fs = std::filesystem;

namespace {

// Each run starts with the dirty pages of the one before written out.
double secondsOf(const fs::path& program, const std::vector<std::string>& args) {
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  const auto r = vorlan::test::runProgram(program, args, {.timeout = std::chrono::minutes(10)});
  if (r.rawStatus != 0) std::fprintf(stderr, "%s failed: %s\n", program.c_str(), r.err.c_str());
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

mt::MovieJob proresJob(int width, int height, int profile, int distinctFrames) {
  mt::VideoSpec spec;
  spec.encoder = "prores_ks";
  spec.pixelFormat = "yuv422p10le";
  spec.width = width;
  spec.height = height;
  spec.frames = distinctFrames;
  spec.options = {{"profile", std::to_string(profile)}};
  mt::MovieJob job;
  job.video = mt::encodeVideo(spec).packets;
  job.width = width;
  job.height = height;
  job.quality = profile == 3 ? 3 : 0;
  uint64_t bytes = 0;
  for (const auto& p : job.video) bytes += p.data.size();
  job.bitRate = int32_t(bytes * 8 * 25 / job.video.size());
  return job;
}

}  // namespace

int main() {
  const bool full = vorlan::test::fullBenchmark();
  vorlan::test::TempDir dir("movwriter-bench");

  // Throughput: a stream of HD ProRes HQ frames.
  mt::MovieJob job = proresJob(1920, 1080, 3, 8);
  uint64_t bytes = 0;
  for (const auto& p : job.video) bytes += p.data.size();
  const double target = full ? 2e9 : 1.5e8;
  job.repeatTo = int(target / (double(bytes) / double(job.video.size())));
  job.frameCount = job.repeatTo;
  const auto ours = dir / "ours.mov";
  ::sync();
  const mt::JobResult r = mt::writeMovie(ours, job);
  if (r.firstFailure != kStatusOk || r.endOfStream != kStatusOk) {
    std::fprintf(stderr, "writer failed: %s\n", r.errors.empty() ? "" : r.errors.front().c_str());
    return 1;
  }
  const double size = double(fs::file_size(ours));
  const double cp = secondsOf("/bin/cp", {ours.string(), (dir / "cp.mov").string()});
  fs::remove(dir / "cp.mov");
  const double ffmpeg = secondsOf("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", ours.string(), "-map", "0:v", "-c",
                                                      "copy", "-f", "mov", (dir / "ffmpeg.mov").string()});
  fs::remove(dir / "ffmpeg.mov");
  const std::string work = "write " + std::to_string(job.repeatTo) + " ProRes HQ 1080 frames (" +
                           std::to_string(int(size / 1e6)) + " MB)";
  vorlan::test::printFigure(work, r.writerSeconds, cp, "s", "cp", r.writerSeconds / cp, "<= 1.05");
  vorlan::test::printFigure(work, r.writerSeconds, ffmpeg, "s", "ffmpeg -c copy -f mov", r.writerSeconds / ffmpeg,
                            "<= 1.0");
  fs::remove(ours);

  // Cost per frame: one minute against ten minutes (an hour in the full run).
  mt::MovieJob small = proresJob(128, 72, 0, 8);
  double perFrame[2] = {};
  const int counts[2] = {1500, full ? 90000 : 15000};
  for (int i = 0; i < 2; ++i) {
    small.repeatTo = small.frameCount = counts[i];
    const mt::JobResult s = mt::writeMovie(dir / "small.mov", small);
    perFrame[i] = s.writerSeconds / counts[i] * 1e6;
    fs::remove(dir / "small.mov");
  }
  vorlan::test::printFigure("us per frame, " + std::to_string(counts[1]) + " against 1500 frames", perFrame[1],
                            perFrame[0], "us", "1500 frames", perFrame[1] / perFrame[0], "<= 1.1");
  return 0;
}
