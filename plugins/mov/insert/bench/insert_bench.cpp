// An insert of N frames through the engine's insert job and the MOV insert
// writer beside FFmpeg's way to the same pictures, a stream copy of the
// target with the source's frames spliced in (concat of three cuts); and the
// same insert of 2N frames, which should take at most twice as long. N is
// 25 by default, 250 with VORLAN_BENCH_FULL=1.
#include <filesystem>
#include <string>

#include "completion_sink.h"
#include "engine.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

namespace {

fx::FixtureRecipe clip(const std::string& name, const std::string& picture, int frames) {
  return {name,
          {"-f", "lavfi", "-i",
           picture + (picture.find('=') == std::string::npos ? "=" : ":") + "size=320x180:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000",
           "-frames:v", std::to_string(frames), "-c:v", "prores_ks", "-c:a", "pcm_s24le", "-t",
           std::to_string(frames / 25.0)}};
}

}  // namespace

int main() {
  const int n = fx::fullBenchmark() ? 250 : 25;
  const fs::path target = fx::fixture(clip("insert_bench_target_" + std::to_string(4 * n) + ".mov",
                                           "testsrc2", 4 * n));
  const fs::path source = fx::fixture(clip("insert_bench_source_" + std::to_string(2 * n) + ".mov",
                                           "color=c=gray", 2 * n));
  fx::TempDir dir("insertbench");
  const fs::path file = dir / "target.mov";
  fs::copy_file(target, file);
  TRVCore* core = movinserttest::core();
  bool ok = core != nullptr;
  auto insert = [&](int frames) {
    auto* sink = new chaintest::Completion;
    TRVInserter* job = nullptr;
    if (ok && core->insert(&job, sink, source.wstring().c_str(), file.wstring().c_str(), 3, 1) == kStatusOk) {
      job->setSourceStart(0);
      job->setTargetPosition(uint32_t(n));
      job->setLastOffset(uint32_t(frames - 1));
      ok = job->start() == kStatusOk && sink->wait() == 0 && ok;
      job->release();
    } else {
      ok = false;
    }
    sink->release();
  };
  const double ours = fx::bestSeconds(3, [&] { insert(n); });
  const double twice = fx::bestSeconds(3, [&] { insert(2 * n); });
  const fs::path copy = dir / "copy.mov";
  const double peer = fx::bestSeconds(3, [&] {
    fx::runProgram("/usr/bin/ffmpeg",
                   {"-v", "error", "-y", "-i", file.string(), "-i", source.string(), "-filter_complex",
                    "[0:v]trim=end_frame=" + std::to_string(n) + "[a];[1:v]trim=end_frame=" + std::to_string(n) +
                        "[b];[0:v]trim=start_frame=" + std::to_string(2 * n) + ",setpts=PTS-STARTPTS[c];"
                        "[a][b][c]concat=n=3[v]",
                    "-map", "[v]", "-c:v", "prores_ks", copy.string()});
  });
  fx::printFigure("insert of " + std::to_string(n) + " ProRes frames in place (s)", ours, peer, "s",
                  "ffmpeg splice and re-code", ours / peer, "ours < peer");
  fx::printFigure("insert of " + std::to_string(2 * n) + " frames against " + std::to_string(n) + " (s)", twice, ours,
                  "s", "our insert of half as many", twice / ours, "ratio <= 2 (no worse than linear in N)");
  if (!ok) {
    std::fprintf(stderr, "an insert failed\n");
    return 1;
  }
  return 0;
}
