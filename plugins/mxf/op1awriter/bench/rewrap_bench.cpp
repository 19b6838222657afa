// Rewrapping pre-encoded ProRes HQ 1080p frames into OP1a, against copying
// the source MOV's bytes with cp and against FFmpeg's own rewrap of that MOV.
// Small by default; VORLAN_BENCH_FULL=1 rewraps about 2 GB.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "trv/identifiers.h"
#include "writer_driver.h"

namespace fs = std::filesystem;
using namespace vorlan;

namespace {

// Before each timed run: earlier runs' pages written back, and the source
// read through, so that the copy timed next finds it in the page cache as
// our writer finds its frames in memory.
void settle(const fs::path& file) {
  ::sync();
  std::FILE* in = std::fopen(file.c_str(), "rb");
  if (in == nullptr) return;
  std::vector<char> chunk(1 << 20);
  while (std::fread(chunk.data(), 1, chunk.size(), in) == chunk.size()) {
  }
  std::fclose(in);
}

}  // namespace

int main() {
  const bool full = test::fullBenchmark();
  const int pool = 50;
  // About 2 GB of frames in the full run, 100 frames otherwise.
  const int frames = full ? 6000 : 100;
  // A pool of encoded frames in a MOV, the frames cut out of it, and the
  // MOV the rewrap starts from: the pool again and again, copied as it is.
  std::vector<std::string> poolArgs = {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v",
                                       std::to_string(pool), "-c:v", "prores_ks", "-profile:v", "3", "-pix_fmt",
                                       "yuv422p10le", "-video_track_timescale", "25", "-f", "mov"};
  const fs::path poolMov = test::fixture({"hq_pool.mov", poolArgs});
  op1a::test::WriterJob job;
  job.codec = kCodecProRes;
  job.quality = 3;
  job.pixelFormat = 2;
  job.frames = op1a::test::framesFromFolder(
      test::fixtureSequence({"hq_%03d.prores", {"-i", poolMov.string(), "-c", "copy", "-f", "image2"}}));
  job.totalFrames = static_cast<size_t>(frames);
  const fs::path mov = test::fixture({full ? "hq_full.mov" : "hq.mov",
                                      {"-stream_loop", "-1", "-i", poolMov.string(), "-frames:v", std::to_string(frames),
                                       "-c", "copy", "-video_track_timescale", "25", "-f", "mov"}});

  test::TempDir dir;
  const fs::path ours = dir / "ours.mxf", copied = dir / "copy.mov", theirs = dir / "theirs.mxf";
  // Each run writes a new file (a file renamed over an older one is flushed
  // by the filesystem at once), from a settled page cache. The three take
  // turns, round by round.
  auto timed = [&](const fs::path& out, auto&& work) {
    fs::remove(out);
    settle(mov);
    return test::bestSeconds(1, work);
  };
  double oursSeconds = 1e30, cpSeconds = 1e30, ffmpegSeconds = 1e30;
  for (int round = 0; round < (full ? 3 : 7); ++round) {
    oursSeconds = std::min(oursSeconds, timed(ours, [&] { op1a::test::runWriter(job, ours); }));
    cpSeconds = std::min(cpSeconds, timed(copied, [&] { test::runProgram("/bin/cp", {mov.string(), copied.string()}); }));
    ffmpegSeconds = std::min(ffmpegSeconds, timed(theirs, [&] {
      test::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", mov.string(), "-c", "copy", "-f", "mxf",
                                           theirs.string()});
    }));
  }
  const double mb = static_cast<double>(fs::file_size(mov)) / 1e6;
  const std::string work = "rewrap " + std::to_string(frames) + " ProRes HQ 1080p frames (" +
                           std::to_string(static_cast<int>(mb)) + " MB) into OP1a";
  test::printFigure(work, oursSeconds, cpSeconds, "s", "cp", oursSeconds / cpSeconds, "<= 1.10");
  test::printFigure(work, oursSeconds, ffmpegSeconds, "s", "ffmpeg -c copy -f mxf", oursSeconds / ffmpegSeconds, "<= 1.0");
  // The end of a one-hour file (90 000 edit units of a small frame): the
  // closing index, footer, random index pack and the header metadata
  // rewritten in place.
  op1a::test::WriterJob hour = job;
  hour.frames.resize(1);
  hour.frames[0].bytes.resize(64);
  hour.totalFrames = 90000;
  const op1a::test::WriterResult closed = op1a::test::runWriter(hour, dir / "hour.mxf");
  std::printf("closing a one-hour file (index, footer, header rewrite): %.1f ms (goal < 50 ms), status %u\n",
              closed.endSeconds * 1000, closed.endStatus);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("peak resident memory: %ld KiB\n", usage.ru_maxrss);
  return 0;
}
