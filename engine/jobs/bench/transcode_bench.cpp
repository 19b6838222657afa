// The engine's jobs at 1080p beside the command-line peers, measured in the
// same run: a ProRes 422 HQ to ProRes LT transcode in-process against
// ffmpeg's prores_aw and prores_ks encoders (and its largest coded picture
// against the ProRes LT frame budget), a MOV rewrap against cp and ffmpeg
// -c copy, the transcode's peak memory at two lengths (of ProRes and of
// long-GOP H.264), and H.264 to ProRes HQ, ProRes HQ to DNxHD 185 and to
// XDCAM HD422 against the ffmpeg encoders with the same settings.
// VORLAN_BENCH_FULL=1 runs ten seconds of pictures and one and ten minutes
// for the memory check; the default run is short.
#include <unistd.h>

#include <prores/prores.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "completion_sink.h"
#include "trv/sdk.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/core/core_impl.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/resident_peak.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using namespace vorlan::test;

using chaintest::Completion;

FixtureRecipe proresHq(int frames) {
  return {"bench_prores_hq_" + std::to_string(frames) + ".mov",
          {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=1000:sample_rate=48000", "-t", std::to_string(frames / 25.0), "-c:v", "prores_ks",
           "-profile:v", "3", "-pix_fmt", "yuv422p10le", "-c:a", "pcm_s24le", "-ac", "2", "-timecode",
           "10:00:00:00"}};
}

// A longer ProRes HQ movie made of a short one played `times` times over,
// its pictures copied (coding an hour of 1080p would take ffmpeg far longer
// than the transcode it feeds).
FixtureRecipe looped(const fs::path& base, int frames, int times) {
  return {"bench_prores_hq_" + std::to_string(frames * times) + ".mov",
          {"-stream_loop", std::to_string(times - 1), "-i", base.string(), "-c", "copy", "-timecode", "10:00:00:00"}};
}

FixtureRecipe h264Movie(int frames) {
  return {"bench_h264_" + std::to_string(frames) + ".mov",
          {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=1000:sample_rate=48000", "-frames:v", std::to_string(frames), "-c:v", "libx264",
           "-preset", "ultrafast", "-b:v", "50M", "-pix_fmt", "yuv420p", "-c:a", "pcm_s24le", "-ac", "2"}};
}

// The process's peak resident memory since the last resetPeakRss(), in MiB.
double peakRssMb() { return static_cast<double>(vorlan::test::residentPeakKib()) / 1024.0; }

// Starts the peak over from the memory resident now, so that each run's
// own peak is measured, not the highest of everything before it.
void resetPeakRss() { vorlan::test::resetResidentPeak(); }

class Bench {
 public:
  Bench()
      : core_(vorlan::fromUtf8((dir_ / "engine.log").string()).c_str(), (distDir() / "plugins" / "plugin").string(),
              vorlan::core::engineStageMakers()) {}
  ~Bench() { sink_->release(); }

  // What a transcode makes: wrapper, codec and the tool's quality code
  // (ProRes 2 LT, 3 HQ; DNxHD 110 the 185 Mb/s 1080p25 flavour; XDCAM 500
  // HD422 50 Mb/s). MXF targets are written without audio.
  struct Target {
    int32_t wrapper = kWrapperMov, codec = kCodecProRes, quality = 2;
  };

  bool transcode(const fs::path& source, const fs::path& target) { return transcode(source, target, Target{}); }

  bool transcode(const fs::path& source, const fs::path& target, Target to) {
    return reported("transcode of " + source.filename().string(), runTranscode(source, target, to));
  }

  bool rewrap(const fs::path& source, const fs::path& target) {
    return reported("rewrap of " + source.filename().string(), runRewrap(source, target));
  }

  TempDir dir_{"vorlan-bench-jobs"};

 private:
  // A job that did not end well says so, with its status and the engine's
  // error lines, so that a failure on a busy machine can be told apart.
  bool reported(const std::string& what, int32_t status) {
    if (status == kStatusOk) return true;
    std::printf("%s ended with status %d\n", what.c_str(), status);
    std::ifstream log(dir_ / "engine.log");
    for (std::string line; std::getline(log, line);)
      if (line.find("rror") != std::string::npos || line.find("fail") != std::string::npos)
        std::printf("  engine: %s\n", line.c_str());
    std::fflush(stdout);
    return false;
  }

  int32_t runTranscode(const fs::path& source, const fs::path& target, Target to) {
    TRVFileInfo* info = nullptr;
    if (const TRVStatus opened = core_.createFileInfo(&info, vorlan::fromUtf8(source.string()).c_str());
        opened != kStatusOk)
      return opened;
    const int32_t threads = static_cast<int32_t>(std::max(1u, std::thread::hardware_concurrency()));
    const bool mov = to.wrapper == kWrapperMov;
    TRVTranscoder* job = nullptr;
    core_.createTranscoder(&job, sink_, to.wrapper, to.codec, mov ? kPixelFormatYuv10 : info->getColorSpace(), 24,
                           mov ? 2 : 0, vorlan::fromUtf8(source.string()).c_str(),
                           vorlan::fromUtf8(target.string()).c_str(), threads, false);
    if (!job) {
      info->release();
      return kStatusAllBits;
    }
    job->setCodec(to.quality, to.codec, 0);
    job->setOutputSize(info->getWidth(), info->getHeight(), info->isInterlaced());
    if (mov) {
      job->setPixelAspectRatio(3);
    } else {
      job->setAspectRatio(16, 9);
      job->setAfd(2);
    }
    job->setFrameRate(info->getRateNumerator(), info->getRateDenominator());
    job->setTimecode(info->getTcTimebase(), static_cast<uint32_t>(info->getTimecode()), info->getDropFlag());
    if (mov) {
      const int32_t map[2] = {0, 1};
      job->setAudioTrack(0, 2, map, 0, 24, 0, 0);
      job->setAudioRoute(0, 0);
      job->setAudioRoute(1, 1);
    }
    const TRVStatus started = job->start(0, static_cast<uint32_t>(info->getDuration()));
    const int32_t status = started == kStatusOk ? sink_->wait() : started;
    job->release();
    info->release();
    return status;
  }

  int32_t runRewrap(const fs::path& source, const fs::path& target) {
    TRVFileInfo* info = nullptr;
    if (const TRVStatus opened = core_.createFileInfo(&info, vorlan::fromUtf8(source.string()).c_str());
        opened != kStatusOk)
      return opened;
    TRVRewrapper* job = nullptr;
    core_.getRewraper(&job, sink_, kWrapperMov, 0, vorlan::fromUtf8(source.string()).c_str(),
                      vorlan::fromUtf8(target.string()).c_str(), 2, 24, 0, nullptr, nullptr, false);
    if (!job) {
      info->release();
      return kStatusAllBits;
    }
    job->setTimecode(info->getTimebase(), static_cast<uint32_t>(info->getTimecode()), info->getDropFlag(),
                     info->getTcTimebase());
    job->setFrameCount(static_cast<uint32_t>(info->getDuration()));
    const int32_t map[2] = {0, 1};
    job->setAudioTrack(0, 2, map, 0, 24, 0);
    job->setAudioRoute(0, 0);
    job->setAudioRoute(1, 1);
    const TRVStatus started = job->start();
    const int32_t status = started == kStatusOk ? sink_->wait() : started;
    job->release();
    info->release();
    return status;
  }

  vorlan::core::TRVCoreImpl core_;
  Completion* sink_ = new Completion;
};

double runFfmpeg(const std::vector<std::string>& args, int rounds = 1) {
  return bestSeconds(rounds, [&] { runProgram("/usr/bin/ffmpeg", args); });
}

// The largest picture of a file's video track, in bytes.
int64_t largestPicture(const fs::path& file) {
  const RunResult r = runProgram("/usr/bin/ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                      "packet=size", "-of", "csv=p=0", file.string()});
  std::istringstream sizes(r.out);
  int64_t largest = 0;
  for (std::string line; std::getline(sizes, line);)
    if (!line.empty()) largest = std::max<int64_t>(largest, std::stoll(line));
  return largest;
}

}  // namespace

int run() {
  const bool full = fullBenchmark();
  // Enough frames even in the short run for the peers' frame threads to
  // fill (with a handful, start-up is most of what either side measures).
  const int frames = full ? 250 : 48;
  Bench bench;
  const fs::path hq = fixture(proresHq(frames));
  const fs::path lt = bench.dir_ / "lt.mov";

  bool ok = true;
  const double ours = bestSeconds(full ? 2 : 1, [&] { ok = bench.transcode(hq, lt) && ok; });
  if (!ok) {
    std::printf("transcode failed\n");
    return 1;
  }
  int32_t budget = 0;
  prFrameSizeBudget(kPrApcs, 0, 1920, 1080, &budget, nullptr);
  const int64_t largest = largestPicture(lt);
  printFigure("transcode ProRes HQ to LT 1080p, largest of " + std::to_string(frames) + " pictures", double(largest),
              budget, "bytes", "the ProRes LT frame budget", double(largest) / budget, "<= 1.0");
  // The peers at their best: their own threads (frames side by side), best
  // of as many runs as ours.
  for (const char* encoder : {"prores_aw", "prores_ks"}) {
    const double peer = runFfmpeg({"-v", "error", "-y", "-i", hq.string(), "-c:v", encoder, "-profile:v", "1",
                                   "-c:a", "copy", (bench.dir_ / "peer.mov").string()},
                                  full ? 2 : 1);
    const std::string goal = std::string(encoder) == "prores_aw" ? ">= 1.0" : ">= 5";
    printFigure("transcode ProRes HQ to LT 1080p, " + std::to_string(frames) + " frames", frames / ours,
                frames / peer, "fps", std::string("ffmpeg ") + encoder, peer / ours, goal);
  }

  const fs::path h264 = fixture(h264Movie(full ? 500 : 100));
  // In turns, each target removed and the disk synced first: a file
  // renamed over an older one (or truncated) is flushed by ext4 at once.
  const fs::path rewrapped = bench.dir_ / "rewrap.mov", copied = bench.dir_ / "copy.mov",
                 peerCopied = bench.dir_ / "ffcopy.mov";
  auto fresh = [](const fs::path& target, auto&& work) {
    fs::remove(target);
    ::sync();
    return bestSeconds(1, work);
  };
  double rewrap = 1e300, copy = 1e300, peerCopy = 1e300;
  for (int round = 0; round < 3; ++round) {
    rewrap = std::min(rewrap, fresh(rewrapped, [&] { ok = bench.rewrap(h264, rewrapped) && ok; }));
    if (!ok) {
      std::printf("rewrap failed\n");
      return 1;
    }
    copy = std::min(copy, fresh(copied, [&] { runProgram("/bin/cp", {h264.string(), copied.string()}); }));
    peerCopy = std::min(peerCopy, fresh(peerCopied, [&] {
                          runProgram("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", h264.string(), "-c", "copy",
                                                         peerCopied.string()});
                        }));
  }
  printFigure("rewrap MOV to MOV 1080p", rewrap, copy, "s", "cp", rewrap / copy, "<= 1.10");
  printFigure("rewrap MOV to MOV 1080p", rewrap, peerCopy, "s", "ffmpeg -c copy", rewrap / peerCopy, "<= 1.0");

  // Peak memory of a transcode whatever its length: after the runs above
  // have warmed the threads and their heaps, a short run and one three or
  // ten times longer (one and ten minutes in the full run). The short run
  // is longer than the frames the parallel stages hold at once, so that
  // both reach the chain's steady state.
  const int shortFrames = full ? 1500 : 48, longFrames = full ? 15000 : 144;
  const fs::path shortSource = fixture(looped(hq, frames, shortFrames / frames));
  const fs::path longSource = fixture(looped(hq, frames, longFrames / frames));
  resetPeakRss();
  if (!bench.transcode(shortSource, lt)) {
    std::printf("transcode of %d frames failed\n", shortFrames);
    return 1;
  }
  const double shortRss = peakRssMb();
  resetPeakRss();
  if (!bench.transcode(longSource, lt)) {
    std::printf("transcode of %d frames failed\n", longFrames);
    return 1;
  }
  const double longRss = peakRssMb();
  printFigure("transcode peak RSS, " + std::to_string(longFrames) + " vs " + std::to_string(shortFrames) + " frames",
              longRss, shortRss, "MiB", "the shorter run", longRss / shortRss, "<= 1.1, under 1024 MiB");

  // The same of a long-GOP source, FFmpeg's H.264 with its 250-frame GOPs:
  // the decoded pictures kept for steps back must not grow with the GOP.
  const fs::path shortH264 = fixture(h264Movie(full ? 250 : 48));
  double h264Rss[2] = {};
  for (const int run : {0, 1}) {
    resetPeakRss();
    if (!bench.transcode(run == 0 ? shortH264 : h264, lt)) {
      std::printf("H.264 transcode for the memory check failed\n");
      return 1;
    }
    h264Rss[run] = peakRssMb();
  }
  printFigure("transcode peak RSS of H.264 (GOP 250), " + std::to_string(full ? 500 : 100) + " vs " +
                  std::to_string(full ? 250 : 48) + " frames",
              h264Rss[1], h264Rss[0], "MiB", "the shorter run", h264Rss[1] / h264Rss[0], "<= 1.1, under 1024 MiB");

  // The conversions below come after the memory check: its figure is the
  // process's peak, which their encoders' buffers would otherwise set.
  const fs::path h264Short = fixture(h264Movie(frames));
  const fs::path hqOut = bench.dir_ / "hq.mov";
  const double oursHq =
      bestSeconds(full ? 2 : 1, [&] { ok = bench.transcode(h264Short, hqOut, {kWrapperMov, kCodecProRes, 3}) && ok; });
  if (!ok) {
    std::printf("H.264 transcode failed\n");
    return 1;
  }
  const double peerHq =
      runFfmpeg({"-v", "error", "-y", "-i", h264Short.string(), "-c:v", "prores_aw", "-profile:v", "3", "-pix_fmt",
                 "yuv422p10le", "-c:a", "copy", (bench.dir_ / "peer_hq.mov").string()});
  printFigure("transcode H.264 to ProRes HQ 1080p, " + std::to_string(frames) + " frames", frames / oursHq,
              frames / peerHq, "fps", "ffmpeg prores_aw", peerHq / oursHq, ">= 1.0");

  // ProRes HQ into the MXF encoders, the peer given the same settings.
  struct MxfCase {
    const char* work;
    Bench::Target to;
    std::vector<std::string> peerArgs;
    const char* peer;
  };
  const MxfCase mxfCases[] = {
      {"transcode ProRes HQ to DNxHD 185 MXF 1080p25",
       {kWrapperMxfOp1a, kCodecDnxhd, 110},
       {"-c:v", "dnxhd", "-b:v", "185M", "-pix_fmt", "yuv422p"},
       "ffmpeg -c:v dnxhd"},
      {"transcode ProRes HQ to XDCAM HD422 MXF 1080p25",
       {kWrapperMxfOp1a, kCodecXdcam, 500},
       {"-c:v", "mpeg2video", "-pix_fmt", "yuv422p", "-b:v", "50M", "-minrate", "50M", "-maxrate", "50M", "-bufsize",
        "17825792", "-rc_init_occupancy", "17825792", "-g", "12", "-bf", "2", "-qmax", "28", "-non_linear_quant", "1",
        "-intra_vlc", "1", "-dc", "10"},
       "ffmpeg -c:v mpeg2video, same settings"},
  };
  for (const MxfCase& c : mxfCases) {
    const fs::path out = bench.dir_ / "out.mxf";
    const double oursMxf = bestSeconds(full ? 2 : 1, [&] { ok = bench.transcode(hq, out, c.to) && ok; });
    if (!ok) {
      std::printf("%s failed\n", c.work);
      return 1;
    }
    std::vector<std::string> args{"-v", "error", "-y", "-i", hq.string(), "-an"};
    args.insert(args.end(), c.peerArgs.begin(), c.peerArgs.end());
    args.push_back((bench.dir_ / "peer.mxf").string());
    const double peerMxf = runFfmpeg(args);
    printFigure(std::string(c.work) + ", " + std::to_string(frames) + " frames", frames / oursMxf, frames / peerMxf,
                "fps", c.peer, peerMxf / oursMxf, ">= 0.9");
  }
  return 0;
}

// A fixture ffmpeg could not make, or a peer's output that cannot be read,
// is said as such rather than ending the run without a word.
int main() {
  try {
    return run();
  } catch (const std::exception& e) {
    std::printf("the jobs benchmark could not go on: %s\n", e.what());
    return 1;
  }
}
