// A metadata edit of a ProRes movie through the plug-in (the movie box
// rewritten in place, and moved behind the media when it grows) beside
// FFmpeg's only way to the same result, a stream copy of the whole file.
// VORLAN_BENCH_FULL=1 edits a movie of about 2 GB; by default one of a few MB.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "edit_driver.h"
#include "vorlan/testsupport/bench_figure.h"
#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace fs = std::filesystem;
namespace fx = vorlan::test;

int main() {
  const bool full = fx::fullBenchmark();
  // 1080p ProRes HQ frames of testsrc2 are about 0.33 MB: 6000 of them make
  // 2 GB, made as 250 coded frames repeated by stream copy (coding them all
  // takes ffmpeg minutes).
  const std::string frames = full ? "6000" : "25";
  const std::string size = full ? "1920x1080" : "640x360";
  const std::string coded = full ? "250" : frames;
  fs::path source = fx::fixture({"editor_bench_" + coded + ".mov",
                                 {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-frames:v", coded,
                                  "-c:v", "prores_ks", "-profile:v", "3", "-timecode", "01:00:00:00"}});
  if (coded != frames)
    source = fx::fixture({"editor_bench_" + frames + ".mov",
                          {"-stream_loop", "-1", "-i", source.string(), "-c", "copy", "-frames:v", frames}});
  fx::TempDir dir("moveditbench");
  const fs::path file = dir / "target.mov";
  fs::copy_file(source, file);
  const double mb = double(fs::file_size(file)) / 1e6;

  int code = 10;
  auto aspect = [&code](TRVFilter& f) {
    TRVProperty r = trv::makeProperty(kPropPixelAspectRatio);
    r.write<int32_t>(4, code);
    f.setProperty(&r);
  };
  bool ok = true;
  const double fits = fx::bestSeconds(5, [&] {
    code = code == 10 ? 3 : 10;
    ok = moveditdriver::edit(file, aspect) == 0 && ok;
  });
  const fs::path copy = dir / "copy.mov";
  const double peer = fx::bestSeconds(3, [&] {
    fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-y", "-i", file.string(), "-map", "0", "-c", "copy",
                                       "-metadata:s:v", "title=x", copy.string()});
  });
  fx::printFigure("metadata edit of a " + std::to_string(int(mb)) + " MB movie, moov fits (s)", fits, peer, "s",
                  "ffmpeg -c copy", fits / peer, "ours < 0.1 s");

  // The same movie with its moov in front of the media and nothing free
  // behind it: a title makes the moov grow, so it moves behind the media.
  // Each round edits a fresh copy (the copy is not timed).
  const fs::path front = fx::fixture({"editor_bench_front_" + frames + ".mov",
                                      {"-i", source.string(), "-c", "copy", "-movflags", "+faststart"}});
  const char* const key = "com.apple.quicktime.displayname";
  const char title[] = "An edited title";
  auto named = [&](TRVFilter& f) {
    TRVProperty r = trv::makeProperty(kPropMetadataItem);
    r.write<int32_t>(4, 0);
    r.write(20, key);
    r.write<int32_t>(28, 1);
    r.write(32, reinterpret_cast<const uint8_t*>(title));
    r.write<int32_t>(40, int32_t(std::strlen(title)));
    f.setProperty(&r);
  };
  const fs::path moved = dir / "front.mov";
  double moving = 1e300;
  for (int round = 0; round < 3; ++round) {
    fs::copy_file(front, moved, fs::copy_options::overwrite_existing);
    const uint64_t before = fs::file_size(moved);
    moving = std::min(moving, fx::bestSeconds(1, [&] { ok = moveditdriver::edit(moved, named) == 0 && ok; }));
    // The moov went behind the media: the file grew by at least its size.
    ok = fs::file_size(moved) > before && ok;
  }
  fx::printFigure("metadata edit of a " + std::to_string(int(mb)) + " MB movie, moov moves behind the media (s)", moving,
                  peer, "s", "ffmpeg -c copy", moving / peer, "ours < 0.1 s");
  if (!ok) {
    std::fprintf(stderr, "an edit failed\n");
    return 1;
  }
  return 0;
}
