// Whole runs of vorlan_metadata_editor changing the colour description of a
// ProRes MOV and of an OP1a file of our writer in place, beside FFmpeg's way
// to new colour tags (a stream copy of the whole file) and beside ffprobe
// reading the file; and the same edit on a long and a short OP1a file, which
// should cost the same. By default the files hold seconds; VORLAN_BENCH_FULL=1
// makes the MOV about 2 GB and the long OP1a file one hour (the short one a
// minute).
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

constexpr int kRounds = 5;

std::string mb(const fs::path& file) { return std::to_string(fs::file_size(file) >> 20) + " MB"; }

struct Bench {
  fx::TempDir home, work;
  bool failed = false;

  fx::RunResult tool(const std::string& name, const std::vector<std::string>& args) {
    fx::RunResult r = fx::runProgram(fx::distDir() / "plugins" / name, args, {.home = home.path()});
    if (r.code != 0) {
      std::fprintf(stderr, "%s failed (%d): %s\n", name.c_str(), r.code, r.err.c_str());
      failed = true;
    }
    return r;
  }

  // `seconds` of a short clip repeated without re-encoding, copied here.
  fs::path movie(const std::string& name, const std::string& size, const std::string& profile, int seconds) {
    const fs::path clip = fx::fixture({"metadata_bench_" + size + "_" + profile + ".mov",
                                       {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-f", "lavfi",
                                        "-i", "sine=frequency=440:sample_rate=48000", "-t", "4", "-c:v", "prores_ks",
                                        "-profile:v", profile, "-c:a", "pcm_s24le", "-ac", "2"}});
    const fs::path looped =
        fx::fixture({"metadata_bench_" + size + "_" + profile + "_" + std::to_string(seconds) + "s.mov",
                     {"-stream_loop", std::to_string(seconds / 4 - 1), "-i", clip.string(), "-map", "0:v", "-map",
                      "0:a", "-c", "copy", "-timecode", "10:00:00:00"}});
    const fs::path file = work / (name + ".mov");
    fs::copy_file(looped, file, fs::copy_options::overwrite_existing);
    return file;
  }

  // The same movie as an OP1a file of our writer.
  fs::path op1a(const fs::path& movie) {
    const fs::path folder = work / "op1a";
    fs::create_directories(folder);
    tool("vorlan_rewrap", {"--source=" + movie.string(), "--root=" + movie.parent_path().string(),
                           "--targetDirectory=" + folder.string(), "--dstWrapper=op1A MXF",
                           "--filenamePattern=" + movie.stem().string(), "-cbr=0", "--override"});
    return folder / (movie.stem().string() + ".mxf");
  }

  // Each run changes the colour description, back and forth.
  std::function<void()> edit(const fs::path& file) {
    return [this, file, turn = std::make_shared<bool>(false)] {
      *turn = !*turn;
      tool("vorlan_metadata_editor", {"--source=" + file.string(), *turn ? "--colorPrimaries=1:BT.2020:PQ:BT.2020 non-constant"
                                                                        : "--colorPrimaries=1:BT.709:BT.709:BT.709"});
    };
  }
  std::function<void()> remux(const fs::path& file) const {
    const fs::path copy = work / ("remux" + file.extension().string());
    return [file, copy] {
      fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", file.string(), "-map", "0", "-c", "copy",
                                         "-color_primaries", "bt2020", "-color_trc", "smpte2084", "-colorspace",
                                         "bt2020nc", copy.string()});
    };
  }
  static std::function<void()> probe(const fs::path& file) {
    return [file] { fx::runProgram("/usr/bin/ffprobe", {"-v", "error", "-show_streams", file.string()}); };
  }

  // The edit against a remux is a goal for a 2 GB movie and an hour of OP1a,
  // where the remux copies gigabytes; on the seconds of a short run both are
  // mostly process start, so the figure is only for the record there.
  void figures(const std::string& what, const fs::path& file, bool full) {
    const auto [edit1, remux] = fx::bestInTurns(kRounds, edit(file), this->remux(file));
    fx::printFigure("metadata edit of " + what + ", " + mb(file), edit1, remux, "s", "ffmpeg -map 0 -c copy",
                    edit1 / remux, full ? "<= 0.02" : "none at this size (<= 0.02 at 2 GB or one hour)");
    const auto [edit2, probed] = fx::bestInTurns(kRounds * 3, edit(file), probe(file));
    fx::printFigure("metadata edit of " + what + ", " + mb(file), edit2, probed, "s", "ffprobe -show_streams",
                    edit2 / probed, "<= 1.0");
  }
};

}  // namespace

int main() {
  const bool full = fx::fullBenchmark();
  Bench b;
  // FFmpeg's 1080p ProRes HQ of the test pattern runs at about 8 MB a
  // second: 256 s make about 2 GB.
  const fs::path mov = b.movie("hq", full ? "1920x1080" : "640x360", "3", full ? 256 : 8);
  b.figures("a ProRes MOV", mov, full);

  const fs::path longOp1a = b.op1a(b.movie("long", "320x180", "0", full ? 3600 : 120));
  const fs::path shortOp1a = b.op1a(b.movie("short", "320x180", "0", full ? 60 : 8));
  b.figures(std::string("an OP1a file of ") + (full ? "one hour" : "two minutes"), longOp1a, full);
  const auto [longEdit, shortEdit] = fx::bestInTurns(kRounds * 3, b.edit(longOp1a), b.edit(shortOp1a));
  fx::printFigure("metadata edit of OP1a, " + std::string(full ? "one hour against one minute" : "120 s against 8 s"),
                  longEdit, shortEdit, "s", "the same edit on the short file", longEdit / shortEdit, "<= 1.2");
  return b.failed ? 1 : 0;
}
