// Reading every frame of a DNxHD OP1a file (no decode) against cat and
// against ffmpeg's stream copy of the same file, and opening a one-hour file
// with a full index against ffprobe's open. Small by default;
// VORLAN_BENCH_FULL=1 reads about 2 GB.
#include <filesystem>
#include <fstream>

#include "mini_op1a.h"
#include "op1a_parser.h"
#include "op1a_reader.h"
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
      {"read_pool.mov", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-f", "lavfi", "-i",
                         "sine=sample_rate=48000", "-t", "1", "-c:v", "dnxhd", "-b:v", "220M", "-pix_fmt", "yuv422p",
                         "-c:a", "pcm_s24le", "-ac", "2", "-video_track_timescale", "25", "-f", "mov"}});
  const fs::path file = test::fixture({full ? "read_full.mxf" : "read_small.mxf",
                                       {"-stream_loop", "-1", "-i", pool.string(), "-t", std::to_string(seconds), "-c",
                                        "copy", "-f", "mxf"}});
  const double mb = static_cast<double>(fs::file_size(file)) / 1e6;

  const double oursSeconds = test::bestSeconds(3, [&] {
    op1a::Op1aParser* parser = new op1a::Op1aParser();
    if (parser->open(file.wstring().c_str()) == 0) {
      for (int32_t f = 0;; ++f) {
        TRVSample* s = nullptr;
        if (parser->read(f, &s, 3) != 0) break;
        s->release();
      }
    }
    parser->release();
  });
  const double catSeconds = test::bestSeconds(3, [&] {
    test::runProgram("/bin/sh", {"-c", "cat \"$0\" > /dev/null", file.string()});
  });
  const double ffmpegSeconds = test::bestSeconds(3, [&] {
    test::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0", "-c", "copy", "-f", "null", "-"});
  });
  const std::string work = "read every frame of a DNxHD OP1a file (" + std::to_string(static_cast<int>(mb)) + " MB)";
  test::printFigure(work, mb / oursSeconds, mb / catSeconds, "MB/s", "cat", catSeconds / oursSeconds, ">= 0.85");
  test::printFigure(work, mb / oursSeconds, mb / ffmpegSeconds, "MB/s", "ffmpeg -map 0 -c copy -f null",
                    ffmpegSeconds / oursSeconds, ">= 1.0");

  // One hour at 25 frames per second, one small picture per frame, every
  // edit unit in the index.
  op1a::test::MiniOp1a hour;
  hour.frames = 90000;
  hour.pictureBytes = 16;
  hour.soundChannels = {};
  test::TempDir dir;
  const fs::path hourFile = dir / "hour.mxf";
  {
    const auto bytes = op1a::test::buildMiniOp1a(hour);
    std::ofstream(hourFile, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<std::streamsize>(bytes.size()));
  }
  const double openSeconds = test::bestSeconds(3, [&] {
    op1a::Op1aReader core;
    core.open(hourFile);
  });
  const double probeSeconds = test::bestSeconds(3, [&] {
    test::runProgram("/usr/bin/ffprobe", {"-v", "error", "-show_format", hourFile.string()});
  });
  test::printFigure("open a one-hour OP1a file with a full index (90 000 entries)", openSeconds * 1000,
                    probeSeconds * 1000, "ms", "ffprobe -show_format", openSeconds / 0.05, "<= 1.0 (50 ms)");
  return 0;
}
