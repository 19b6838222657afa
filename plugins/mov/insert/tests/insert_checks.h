#pragma once
// The movies the insert tests overwrite and what they compare of them:
// decoded pictures, one checksum a frame, and the first sound track's PCM.
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"

namespace movinserttest {

namespace fs = std::filesystem;
namespace fx = vorlan::test;

inline fx::FixtureRecipe movie(const std::string& name, const std::string& picture, const std::string& tone,
                               const std::string& pcm) {
  return {name,
          {"-f", "lavfi", "-i", picture + (picture.back() == ':' ? "" : "=") + "size=160x90:rate=25", "-f", "lavfi", "-i",
           "sine=frequency=" + tone + ":sample_rate=48000", "-t", "0.4", "-c:v", "prores_ks",
           "-c:a", pcm}};
}

// The target the insert tests overwrite (a busy picture, a 1 kHz tone), the
// source they take frames from (flat red, coded into smaller frames, 440 Hz)
// and a source of another rate.
inline fs::path targetMovie() { return fx::fixture(movie("insert_target_pcm_s24le.mov", "testsrc2", "1000", "pcm_s24le")); }
inline fs::path sourceMovie() {
  return fx::fixture(movie("insert_source_pcm_s24le.mov", "color=c=red:", "440", "pcm_s24le"));
}
inline fs::path fasterMovie() {
  fx::FixtureRecipe other = movie("insert_source_30fps.mov", "color=c=red:", "440", "pcm_s24le");
  other.ffmpegArgs[3] = "color=c=red:size=160x90:rate=30";
  return fx::fixture(other);
}

// Decoded pictures, one checksum per frame.
inline std::vector<std::string> pictures(const fs::path& file) {
  const auto r = fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:v", "-f",
                                                    "framemd5", "-"});
  std::vector<std::string> hashes;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != '#') hashes.push_back(line.substr(line.rfind(',') + 1));
  return hashes;
}

inline std::string pcm(const fs::path& file) {
  return fx::runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0:a:0", "-f", "s24le", "-"})
      .out;
}

}  // namespace movinserttest
