// The Odrin runner from its start to the converter's start (the engine's
// probe of the source included; the stand-in converter exits at once)
// against ffprobe reading the same HD ProRes movie, best of five each.
#include <cstdlib>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

int main() {
  const fs::path source = fx::fixture(fx::recipes::proresMovWithTimecode(fx::fullBenchmark() ? 250 : 10, "1920x1080"));
  fx::TempDir dir;
  const fs::path converter = dir / "odrin";
  fx::writeFile(converter, "#!/bin/sh\nexit 0\n");
  fs::permissions(converter, fs::perms::owner_all);
  fs::create_directories(dir / "tmp");
  fx::RunOptions options;
  options.home = dir.path();
  options.env = {{"VORLAN_ODRIN_CONVERTER", converter.string()}, {"TMPDIR", (dir / "tmp").string()}};
  const auto check = [](const fx::RunResult& r, int code, const char* who) {
    if (r.code != code) {
      std::fprintf(stderr, "%s ended with %d: %s\n", who, r.code, r.err.c_str());
      std::exit(1);
    }
  };
  const double ours = fx::bestSeconds(5, [&] {
    // The converter writes nothing, so the run ends as a failed conversion
    // (14) right after the converter has started and gone.
    check(fx::runProgram(fx::distDir() / "plugins" / "vorlan_odrin_runner",
                         {"--source=" + source.string(), "--targetDirectory=" + (dir / "out").string(),
                          "--filenamePattern=[filename]", "--dvo=D", "--exportFormat=XAVC", "--root=/"},
                         options),
          14, "vorlan_odrin_runner");
  });
  const double peer = fx::bestSeconds(5, [&] {
    check(fx::runProgram("/usr/bin/ffprobe", {"-v", "error", "-show_streams", "-show_format", source.string()}, options),
          0, "ffprobe");
  });
  fx::printFigure("Odrin runner to the converter's start, HD ProRes probe included", ours, peer, "s", "ffprobe",
                  ours / peer, "<= 1.0");
  return 0;
}
