// Reading every frame of a ProRes MOV through the reader plug-in (no decode)
// next to `cat X > /dev/null` and `ffmpeg -i X -map 0 -c copy -f null -` in
// the same run; the cost per frame of a short and a long movie; the time to
// open the long movie next to FFmpeg's avformat_open_input.
//
// By default a ~300 MB 1080p ProRes HQ movie (also fragmented), and 1 and
// 10 minute movies of small frames; VORLAN_BENCH_FULL=1 reads a ~2.8 GB
// one-hour movie (and ~2 GB of it fragmented) and compares 1 minute with
// 1 hour.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "trv/sdk.h"
#include "trv/glue/ref_counted.h"
#include "vorlan/core/dynamic_library.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

namespace fx = vorlan::test;
using Clock = std::chrono::steady_clock;

double seconds(const std::function<void()>& run) {
  const auto start = Clock::now();
  run();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The best of a few runs: page-cache and scheduler noise only ever slow a run.
double best(int runs, const std::function<void()>& run) {
  double t = 1e30;
  for (int i = 0; i < runs; ++i) t = std::min(t, seconds(run));
  return t;
}

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

int shell(const std::string& command) { return std::system(command.c_str()); }

struct Plugin {
  vorlan::core::DynamicLibrary library;
  TRVCreateReaderFunction create = nullptr;
  explicit Plugin(const std::string& path) : library(path) {
    create = library.function<TRVCreateReaderFunction>("CreateReader");
  }
  TRVReader* open(const std::filesystem::path& file) const {
    TRVReader* r = nullptr;
    if (create == nullptr || create(&r, file.wstring().c_str()) != kStatusOk) return nullptr;
    return r;
  }
};

// Reads every frame's video; answers the frames read.
int32_t readAll(TRVReader* reader) {
  int32_t f = 0;
  for (;; ++f) {
    TRVSample* sample = nullptr;
    if (reader->read(f, &sample, 1) != kStatusOk) break;
    trv::safeRelease(&sample);
  }
  return f;
}

fx::FixtureRecipe base(const std::string& name, const std::string& size, const std::string& profile) {
  return {name,
          {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", "25", "-c:v", "prores_ks",
           "-profile:v", profile, "-pix_fmt", "yuv422p10le"}};
}

// The base clip repeated by stream copy up to the given number of frames.
std::filesystem::path looped(const std::filesystem::path& clip, const std::string& name, int frames,
                             const std::vector<std::string>& more = {}) {
  std::vector<std::string> args = {"-stream_loop", std::to_string(frames / 25 + 1), "-i", clip.string(), "-map", "0",
                                   "-c", "copy", "-frames:v", std::to_string(frames)};
  args.insert(args.end(), more.begin(), more.end());
  return fx::fixture({name, args});
}

struct Throughput {
  double ours = 0, cat = 0, ffmpeg = 0, megabytes = 0;
  int32_t frames = 0;
};

Throughput measureRead(const Plugin& plugin, const std::filesystem::path& file) {
  Throughput t;
  t.megabytes = static_cast<double>(std::filesystem::file_size(file)) / 1e6;
  shell("cat " + quoted(file) + " > /dev/null");  // into the page cache
  t.cat = best(3, [&] { shell("cat " + quoted(file) + " > /dev/null"); });
  t.ffmpeg =
      best(2, [&] { shell("ffmpeg -v error -nostdin -i " + quoted(file) + " -map 0 -c copy -f null - > /dev/null"); });
  t.ours = best(3, [&] {
    TRVReader* r = plugin.open(file);
    if (r != nullptr) t.frames = readAll(r);
    trv::safeRelease(&r);
  });
  return t;
}

void printThroughput(const std::string& what, const Throughput& t) {
  const std::string work = "read every frame of a " + std::to_string(static_cast<int>(t.megabytes)) + " MB " + what +
                           " (" + std::to_string(t.frames) + " frames)";
  fx::printFigure(work + " vs cat", t.megabytes / t.ours, t.megabytes / t.cat, "MB/s", "cat > /dev/null",
                  t.cat / t.ours, ">= 0.85");
  fx::printFigure(work + " vs ffmpeg", t.megabytes / t.ours, t.megabytes / t.ffmpeg, "MB/s",
                  "ffmpeg -c copy -f null", t.ffmpeg / t.ours, ">= 1.0");
}

}  // namespace

int main() {
  const char* build = std::getenv("VORLAN_BUILD_DIR");
  const std::string pluginPath = std::string(build ? build : ".") + "/dist/plugins/plugin/trvmovreader.so";
  Plugin plugin(pluginPath);
  if (plugin.create == nullptr) {
    std::fprintf(stderr, "no reader plug-in at %s\n", pluginPath.c_str());
    return 1;
  }
  const bool full = fx::fullBenchmark();

  // Throughput on the big movie.
  const auto bigClip = full ? fx::fixture(base("movbench_base_360.mov", "640x360", "1"))
                            : fx::fixture(base("movbench_base_1080.mov", "1920x1080", "3"));
  const auto big = full ? looped(bigClip, "movbench_1h_360.mov", 90000) : looped(bigClip, "movbench_300mb.mov", 950);
  printThroughput("ProRes MOV", measureRead(plugin, big));
  // The same frames in fragments, one per key frame (every ProRes frame).
  const auto fragmented = full ? looped(bigClip, "movbench_1h_360_frag.mov", 60000, {"-movflags", "frag_keyframe"})
                               : looped(bigClip, "movbench_300mb_frag.mov", 950, {"-movflags", "frag_keyframe"});
  printThroughput("fragmented ProRes MOV", measureRead(plugin, fragmented));

  // Cost per frame, short against long movie of small frames.
  const auto smallClip = fx::fixture(base("movbench_base_180.mov", "320x180", "0"));
  const int longFrames = full ? 90000 : 15000;
  const auto shortMovie = looped(smallClip, "movbench_1min.mov", 1500);
  const auto longMovie = looped(smallClip, full ? "movbench_1h.mov" : "movbench_10min.mov", longFrames);
  auto perFrame = [&](const std::filesystem::path& file) {
    TRVReader* r = plugin.open(file);
    if (r == nullptr) return 0.0;
    int32_t n = 0;
    const double t = best(3, [&] { n = readAll(r); });
    trv::safeRelease(&r);
    return n > 0 ? t / n * 1e9 : 0.0;
  };
  const double shortCost = perFrame(shortMovie), longCost = perFrame(longMovie);
  fx::printFigure("read cost per frame, " + std::string(full ? "1 h" : "10 min") + " movie against 1 min",
                  longCost, shortCost, "ns/frame", "1 min movie", shortCost > 0 ? longCost / shortCost : 0,
                  "<= 1.2 (flat)");

  // Opening the long movie in-process.
  double openOurs = 1e30, openPeer = 1e30;
  for (int i = 0; i < 5; ++i) {
    openOurs = std::min(openOurs, seconds([&] {
                          TRVReader* r = plugin.open(longMovie);
                          trv::safeRelease(&r);
                        }));
    openPeer = std::min(openPeer, seconds([&] {
                          AVFormatContext* ctx = nullptr;
                          if (avformat_open_input(&ctx, longMovie.c_str(), nullptr, nullptr) == 0)
                            avformat_close_input(&ctx);
                        }));
  }
  fx::printFigure("open a " + std::string(full ? "1 h" : "10 min") + " MOV in-process", openOurs * 1e3,
                  openPeer * 1e3, "ms", "avformat_open_input", openOurs / openPeer, "ours <= 3 ms");
  return 0;
}
