// Reading every frame of an OP-Atom clip of DNxHD pictures and eight mono
// sound files (no decode) against cat of its files and against ffmpeg's
// stream copy of them, and vorlan_fileinfo on a track file among thousands
// of files against ffprobe's open of it. Small by default;
// VORLAN_BENCH_FULL=1 reads about 2 GB among 3,000 files.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "opatom_clips.h"
#include "opatom_parser.h"
#include "vorlan/common/text_encoding.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
using namespace vorlan;

int main() {
  const bool full = test::fullBenchmark();
  const int seconds = full ? 86 : 4;  // DNxHD 220 at 1080p25 (23 MB/s): about 2 GB in the full run
  const fs::path pool = test::fixture(
      {"opatom_read_pool.mov",
       {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i", "sine=sample_rate=48000", "-t", "1",
        "-c:v", "dnxhd", "-b:v", "220M", "-pix_fmt", "yuv422p", "-c:a", "pcm_s24le", "-ac", "8",
        "-video_track_timescale", "25", "-f", "mov"}});
  const fs::path movie = test::fixture({full ? "opatom_read_full.mov" : "opatom_read_small.mov",
                                        {"-stream_loop", "-1", "-i", pool.string(), "-t", std::to_string(seconds), "-c",
                                         "copy", "-f", "mov"}});
  test::TempDir dir("opatom-read-bench");
  const opatom::test::Clip clip = opatom::test::writerClipOf(movie, dir / "made", seconds * 25);
  std::vector<std::string> files;
  double mb = 0;
  for (const auto& e : fs::directory_iterator(clip.folder))
    if (e.path().extension() == ".mxf") {
      files.push_back(e.path().string());
      mb += static_cast<double>(fs::file_size(e.path())) / 1e6;
    }
  const std::wstring name = fromUtf8(clip.pictures[0].string());

  auto ours = [&] {
    auto* parser = new opatom::OpAtomParser();
    if (parser->open(name.c_str()) == 0) {
      for (int32_t f = 0;; ++f) {
        TRVSample* s = nullptr;
        if (parser->read(f, &s, 3) != 0) break;
        s->release();
      }
    }
    parser->release();
  };
  std::vector<std::string> cat{"-c", "cat \"$@\" > /dev/null", "cat"};
  cat.insert(cat.end(), files.begin(), files.end());
  std::vector<std::string> ffmpeg{"-v", "error"};
  for (const std::string& f : files) ffmpeg.insert(ffmpeg.end(), {"-i", f});
  for (size_t i = 0; i < files.size(); ++i) ffmpeg.insert(ffmpeg.end(), {"-map", std::to_string(i)});
  ffmpeg.insert(ffmpeg.end(), {"-c", "copy", "-f", "null", "-"});
  // Ours and each peer in turns, so that a busy machine slows them alike.
  double oursSeconds = 1e300, catSeconds = 1e300, ffmpegSeconds = 1e300;
  for (int round = 0; round < 5; ++round) {
    oursSeconds = std::min(oursSeconds, test::bestSeconds(1, ours));
    catSeconds = std::min(catSeconds, test::bestSeconds(1, [&] { test::runProgram("/bin/sh", cat); }));
    ffmpegSeconds = std::min(ffmpegSeconds, test::bestSeconds(1, [&] { test::runProgram("/usr/bin/ffmpeg", ffmpeg); }));
  }
  const std::string work = "read every frame of an OP-Atom clip, DNxHD and 8 mono tracks (" +
                           std::to_string(static_cast<int>(mb)) + " MB)";
  test::printFigure(work, mb / oursSeconds, mb / catSeconds, "MB/s", "cat", catSeconds / oursSeconds, ">= 0.85");
  test::printFigure(work, mb / oursSeconds, mb / ffmpegSeconds, "MB/s", "ffmpeg -c copy -f null of its files",
                    ffmpegSeconds / oursSeconds, ">= 1.0");

  // The clip's folder among thousands of other track files (links to the
  // clip's own sound file, of no clip of their own).
  const int others = full ? 3000 : 300;
  for (int i = 0; i < others; ++i)
    fs::create_hard_link(clip.sounds[0], clip.folder / ("other_" + std::to_string(i) + ".mxf"));
  const fs::path tool = test::distDir() / "plugins" / "vorlan_fileinfo";
  const double infoSeconds = test::bestSeconds(3, [&] {
    test::runProgram(tool, {"--file=" + clip.sounds[1].string()}, {.home = dir.path()});
  });
  const double probeSeconds = test::bestSeconds(3, [&] {
    test::runProgram("/usr/bin/ffprobe", {"-v", "error", "-show_format", clip.sounds[1].string()});
  });
  test::printFigure("vorlan_fileinfo on a track file among " + std::to_string(others + 11) + " files",
                    infoSeconds * 1000, probeSeconds * 1000, "ms", "ffprobe -show_format", infoSeconds / probeSeconds,
                    "<= 0.5");
  return 0;
}
