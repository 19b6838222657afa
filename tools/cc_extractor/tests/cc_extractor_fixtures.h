// The source of the caption extractor tests: an ffmpeg-made "c608" MOV
// of two pop-on captions, and FFmpeg's cue texts of a caption file.
#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"

namespace ccfixtures {

namespace fs = std::filesystem;
namespace vt = vorlan::test;

// Two pop-on captions: HELLO THERE (1 s to 3 s) and WORLD (4 s to 6 s).
inline const char kScc[] =
    "Scenarist_SCC V1.0\r\n\r\n"
    "00:00:01;00\t9420 9420 94ae 94ae 9452 9452 c845 4c4c 4f20 54c8 4552 4580 942f 942f\r\n\r\n"
    "00:00:03;00\t942c 942c\r\n\r\n"
    "00:00:04;00\t9420 9420 94ae 94ae 94d0 94d0 574f 524c c480 942f 942f\r\n\r\n"
    "00:00:06;00\t942c 942c\r\n\r\n"
    "00:00:07;00\t9420 9420\r\n\r\n";

inline fs::path captionMov() {
  const fs::path scc = vt::fixtureDir() / "cc_extractor_source.scc";
  if (!fs::exists(scc)) {
    const std::string partial = scc.string() + "." + std::to_string(::getpid());
    std::ofstream(partial, std::ios::binary) << kScc;
    fs::rename(partial, scc);
  }
  return vt::fixture({"cc_extractor_c608_prores.mov",
                      {"-f", "lavfi", "-i", "testsrc2=size=64x64:rate=30000/1001", "-i", scc.string(), "-map", "0:v",
                       "-map", "1:s", "-frames:v", "240", "-c:v", "prores_ks", "-c:s", "copy"}});
}

// FFmpeg's cue texts (markup and times left out).
inline std::vector<std::string> cues(const fs::path& file, std::vector<std::string> extra = {}) {
  std::vector<std::string> args = {"-v", "error", "-i", file.string()};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"-f", "srt", "-"});
  const vt::RunResult srt = vt::runProgram("/usr/bin/ffmpeg", args);
  EXPECT_EQ(srt.rawStatus, 0) << srt.err;
  std::vector<std::string> texts;
  std::istringstream lines(srt.out);
  const std::regex markup(R"(<[^>]*>|\{\\an\d\})");
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = std::regex_replace(line, markup, "");
    while (!line.empty() && line.back() == ' ') line.pop_back();
    if (line.empty() || line.find("-->") != std::string::npos || std::all_of(line.begin(), line.end(), ::isdigit))
      continue;
    texts.push_back(line);
  }
  return texts;
}

}  // namespace ccfixtures
