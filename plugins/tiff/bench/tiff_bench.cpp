// The TIFF sequence reader on a 1080p 16-bit RGB sequence from the page
// cache: Deflate and LZW next to `ffmpeg -threads 1 -i %04d.tif -f null -`,
// uncompressed next to `cat` of the same files; the reader's peak memory
// over a long sequence next to a short one.
//
// By default 6 frames (200 for the memory figure); VORLAN_BENCH_FULL=1
// takes 100 (2000).
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "tiff_parser.h"
#include "trv/glue/lib_info.h"
#include "trv/sample.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/resident_peak.h"
#include "vorlan/testsupport/temp_dir.h"

namespace {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

std::string quoted(const fs::path& p) {
  std::string text(1, '\'');
  text += p.string();
  return text += '\'';
}
int shell(const std::string& command) { return std::system(command.c_str()); }

int readSequence(const fs::path& folder) {
  TRVReader* r = nullptr;
  if (trv::createOpenedReader<vorlan::tiffreader::TIFFParser>(&r, folder.wstring().c_str()) != kStatusOk) return 0;
  int f = 0;
  for (;; ++f) {
    TRVSample* s = nullptr;
    if (r->read(f, &s, 1) != kStatusOk || s == nullptr) break;
    s->release();
  }
  r->release();
  return f;
}

int64_t folderBytes(const fs::path& folder) {
  int64_t n = 0;
  for (const auto& e : fs::directory_iterator(folder)) n += int64_t(e.file_size());
  return n;
}

void figure(const std::string& compression, int frames) {
  const fs::path folder = fx::fixtureSequence(
      {"%04d.tif", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", std::to_string(frames),
                    "-pix_fmt", "rgb48le", "-compression_algo", compression}});
  const double megabytes = double(folderBytes(folder)) / 1e6;
  int read = 0;
  const double ours = fx::bestSeconds(3, [&] { read = readSequence(folder); });
  const std::string work = "read " + std::to_string(read) + " 1080p 16-bit RGB " + compression + " TIFF files (" +
                           std::to_string(int(megabytes)) + " MB)";
  if (compression == "raw") {
    const std::string files = quoted(folder) + "/*.tif";
    shell("cat " + files + " > /dev/null");
    const double cat = fx::bestSeconds(5, [&] { shell("cat " + files + " > /dev/null"); });
    fx::printFigure(work + " vs cat", megabytes / ours, megabytes / cat, "MB/s", "cat > /dev/null", cat / ours,
                    ">= 0.50");
  } else {
    const double ffmpeg = fx::bestSeconds(2, [&] {
      shell("ffmpeg -v error -nostdin -threads 1 -i " + quoted(folder / "%04d.tif") + " -f null - > /dev/null");
    });
    fx::printFigure(work + " vs ffmpeg", double(read) / ours, double(read) / ffmpeg, "frames/s",
                    "ffmpeg -threads 1 -f null", ffmpeg / ours, ">= 1.0");
  }
}

// The process's peak resident size since the last reset, in MiB.
double peakMiB() { return static_cast<double>(std::max(vorlan::test::residentPeakKib(), 0L)) / 1024.0; }
void resetPeak() { vorlan::test::resetResidentPeak(); }

// `frames` names in the folder, each a link to one 1080p frame: sequences
// that differ in their length only.
void linkSequence(const fx::TempDir& dir, const fs::path& frame, int frames) {
  for (int i = 1; i <= frames; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%05d.tif", i);
    fs::create_symlink(frame, dir.path() / name);
  }
}

void memoryFigure(int longFrames) {
  const fs::path folder = fx::fixtureSequence(
      {"%04d.tif", {"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25", "-frames:v", "1", "-pix_fmt", "rgb48le",
                    "-compression_algo", "raw"}});
  const fx::TempDir shortRun("tiff-bench-short"), longRun("tiff-bench-long");
  linkSequence(shortRun, fs::absolute(folder / "0001.tif"), 20);
  linkSequence(longRun, fs::absolute(folder / "0001.tif"), longFrames);
  resetPeak();
  readSequence(shortRun.path());
  const double shortPeak = peakMiB();
  resetPeak();
  const int read = readSequence(longRun.path());
  const double longPeak = peakMiB();
  fx::printFigure("peak memory reading " + std::to_string(read) + " 1080p 16-bit RGB TIFF files vs 20", longPeak,
                  shortPeak, "MiB", "the same reader over 20 files", shortPeak / longPeak, ">= 0.95");
}

}  // namespace

int main() {
  const int frames = fx::fullBenchmark() ? 100 : 6;
  for (const char* compression : {"deflate", "lzw", "raw"}) figure(compression, frames);
  memoryFigure(fx::fullBenchmark() ? 2000 : 200);
  return 0;
}
