// The caption editor and extractor: the tool exporting CC1 of a c608 MOV
// with one caption sample per frame beside ffmpeg writing the same track as
// SRT; the peak memory of opening a long programme; an edit of a
// 2,000-block CEA-608 channel and of one of two 2,000-block CEA-708
// services (all re-encoded and rescheduled); the frame XML's 99th
// percentile; and the CPU an idle editor uses beside a 6 ms poll. One
// minute (tool) and ten minutes (opening) by default, 30 min and 2 h with
// VORLAN_BENCH_FULL=1.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "caption_xml_cases.h"
#include "editor_testing.h"
#include "vorlan/cceditor/caption_project.h"
#include "vorlan/cceditor/cc_editor.h"
#include "vorlan/core/thread_pool.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace vt = vorlan::test;
using namespace vorlan::cceditor;
using namespace vorlan::cceditor::test;
using namespace vorlan::enginecaptions;
using Clock = std::chrono::steady_clock;
using vt::printFigure;

// Padding packets made as they are asked for, so the reader holds nothing.
class PaddingReader final : public trv::RefCounted<TRVReader> {
 public:
  const char* getName() override { return "padding reader"; }
  TRVStatus getProperty(TRVProperty*) override { return kStatusUnsupportedProperty; }
  TRVStatus setProperty(TRVProperty*) override { return kStatusOk; }
  TRVStatus open(const wchar_t*) override { return kStatusOk; }
  TRVStatus seek(uint32_t*) override { return kStatusOk; }
  TRVStatus read(int32_t frame, TRVSample** out, int32_t) override {
    *out = sampleOf(ancOf(vorlan::enginecaptions::testcases::paddingCdp(20, static_cast<uint16_t>(frame))), frame);
    return kStatusOk;
  }
};

double cpuSeconds() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_utime.tv_sec + use.ru_stime.tv_sec + (use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e6;
}

double peakMegabytes() {
  rusage use{};
  getrusage(RUSAGE_SELF, &use);
  return use.ru_maxrss / 1024.0;
}

CCEditor* editorOf(vorlan::core::TRVThreadPoolImpl& pool, TRVReader* reader, int32_t frames,
                   const std::filesystem::path& path) {
  auto* editor = new CCEditor(&pool, path.wstring().c_str());
  auto* info = new TestFileInfo(frames);
  editor->setPrimaryReader(reader);
  editor->setFileInfo(info);
  info->release();
  auto* filter = new ResultFilter();
  editor->open(filter);
  filter->waitEnd();
  filter->release();
  return editor;
}

// A c608 MOV of one caption sample per frame: a pop-on caption every two
// seconds, null pairs between, beside a tiny picture track.
std::filesystem::path toolSource(uint32_t frames, const vt::TempDir& dir) {
  std::string text = "Scenarist_SCC V1.0\r\n";
  char line[48];
  for (uint32_t f = 0; f < frames; ++f) {
    const uint32_t s = f / 30;
    static const char* const kCaption[] = {"9420", "9452", "c1c2", "c1c2", "942f"};
    const uint32_t at = (f + 30) % 60;
    const char* pair = at < 5 ? kCaption[at] : at == 40 ? "942c" : "8080";
    std::snprintf(line, sizeof line, "\r\n%02u:%02u:%02u:%02u\t%s\r\n", s / 3600, s / 60 % 60, s % 60, f % 30, pair);
    text += line;
  }
  std::ofstream(dir / "long.scc", std::ios::binary) << text;
  const auto mov = dir / "long.mov";
  const vt::RunResult made = vt::runProgram(
      "/usr/bin/ffmpeg", {"-y", "-v", "error", "-f", "lavfi", "-i", "color=size=16x16:rate=30000/1001", "-i",
                          (dir / "long.scc").string(), "-map", "0:v", "-map", "1:s", "-frames:v",
                          std::to_string(frames), "-c:v", "prores_ks", "-c:s", "copy", mov.string()});
  if (made.rawStatus != 0) std::abort();
  return mov;
}

}  // namespace

int main() {
  const bool full = vt::fullBenchmark();
  vt::TempDir dir;
  vorlan::core::TRVThreadPoolImpl pool(4, 3000, false);

  {
    const uint32_t frames = full ? 30 * 60 * 30000 / 1001 : 60 * 30000 / 1001;
    const auto mov = toolSource(frames, dir);
    const auto tool = vt::distDir() / "plugins" / "vorlan_cc_extractor";
    const double ours = vt::bestSeconds(3, [&] {
      const vt::RunResult r = vt::runProgram(tool, {"--source=" + mov.string(), "--target=" + (dir / "x.scc").string(),
                                                    "--cc1"}, vt::RunOptions{.home = dir.path()});
      if (r.code != 0) std::abort();
    });
    const double peer = vt::bestSeconds(3, [&] {
      vt::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", mov.string(), "-map", "0:s", "-f", "srt", "-"});
    });
    printFigure(std::string("cc extractor, c608 MOV of ") + (full ? "30 min" : "1 min"), ours, peer, "s",
                "ffmpeg -map 0:s -f srt", ours / peer, "<= 1.0");
  }
  {
    const int32_t frames = full ? 2 * 3600 * 30000 / 1001 : 10 * 60 * 30000 / 1001;
    auto* reader = new PaddingReader();
    const double before = peakMegabytes();
    CCEditor* editor = editorOf(pool, reader, frames, dir / "bench.mov");
    const double peak = peakMegabytes();
    reader->release();
    editor->release();
    const double goal = full ? 128 : 128.0 * frames / (2 * 3600 * 30000 / 1001);
    printFigure(std::string("peak RSS opening ") + (full ? "2 h" : "10 min") + " at 29.97", peak, goal, "MB",
                "goal", peak / goal, "<= 1.0 (peak " + std::to_string(static_cast<int>(before)) + " MB before)");
  }
  {
    // 2,000 pop-on blocks on CC1 and on services 1 and 2, each two seconds.
    constexpr uint32_t kBlocks = 2000, kFrames = kBlocks * 60 + 60;
    CaptionBlockList cc1, s1, s2;
    for (uint32_t i = 0; i < kBlocks; ++i) {
      cc1.push_back(vorlan::enginecaptions::testcases::popOn608(14, 0, 0, {u"CAPTION " + std::u16string(1, u'A' + i % 26)},
                                                        30 + 60 * i, 45));
      CaptionBlock b = vorlan::enginecaptions::testcases::popOn708(90, 50, 7, {u"SERVICE"}, 30 + 60 * i);
      b.setDuration(45);
      b.setChannel(1);
      s1.push_back(b);
      b.setChannel(2);
      s2.push_back(b);
    }
    // The lists come in through a project that the opening merges.
    CaptionProjectWriter project;
    project.setMediaPath((dir / "bench.mov").wstring());
    project.addChannel(kCea608, 0, cc1);
    project.addChannel(kCea708, 1, s1);
    project.addChannel(kCea708, 2, s2);
    if (!project.write((dir / "bench.cce").wstring(), nullptr)) std::abort();
    auto* reader = new PaddingReader();
    CCEditor* editor = editorOf(pool, reader, static_cast<int32_t>(kFrames), dir / "bench.cce");
    reader->release();
    const uint32_t one[] = {1000};
    const double cea608 = vt::bestSeconds(3, [&] { editor->setHorizontal(0, 0, 1, one, 2); });
    const double cea708 = vt::bestSeconds(3, [&] { editor->setHorizontal(1, 1, 1, one, 40); });
    printFigure("edit of a 2,000-block CEA-608 channel", cea608 * 1000, 100, "ms", "goal", cea608 * 10, "< 1.0");
    printFigure("edit of one of two 2,000-block CEA-708 services", cea708 * 1000, 100, "ms", "goal", cea708 * 10,
                "< 1.0");
    std::vector<double> times;
    for (uint32_t f = 0; f < kFrames; f += 37) {
      const auto start = Clock::now();
      editor->getFrameXml(f);
      times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    const double p99 = times[times.size() * 99 / 100];
    printFigure("getFrameXml p99 over 6,000 blocks", p99, 1.0, "ms", "goal", p99, "< 1.0");
    // An idle editor's CPU over half a second, beside a thread that polls
    // every 6 ms.
    const double idleStart = cpuSeconds();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const double idle = cpuSeconds() - idleStart;
    std::atomic<bool> stop{false};
    const double pollStart = cpuSeconds();
    std::thread poller([&] {
      while (!stop.load()) std::this_thread::sleep_for(std::chrono::milliseconds(6));
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    stop.store(true);
    poller.join();
    const double poll = cpuSeconds() - pollStart;
    printFigure("CPU of an idle editor for 0.5 s", idle * 1000, poll * 1000, "ms", "6 ms poll",
                poll > 0 ? idle / poll : 0, "<= 1.0");
    editor->release();
  }
  return 0;
}
