#pragma once
// What the DPP tool tests over the real engine share: an AS-11 UK DPP file
// made by our OP1a writer through the rewrap tool, the tools of the
// runnable tree run as the server runs them, and MediaInfo's report.
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "vorlan/testsupport/fixtures.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::test::dpp {

namespace fs = std::filesystem;

inline RunResult runTool(const std::string& name, const std::vector<std::string>& args, const fs::path& home) {
  return runProgram(distDir() / "plugins" / name, args, RunOptions{.home = home, .workingDir = distDir()});
}

// ProRes at 25 fps from 10:00:00:00 with two channels of 24-bit PCM.
inline FixtureRecipe dppSource(const std::string& seconds = "32", const std::string& size = "320x180") {
  return {"dpp_source_" + seconds + "s_" + size + ".mov",
          {"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25", "-f", "lavfi", "-i",
           "aevalsrc=0.4*sin(2*PI*440*t)|0.3*sin(2*PI*1250*t):s=48000", "-t", seconds, "-c:v", "prores_ks",
           "-profile:v", "0", "-c:a", "pcm_s24le", "-timecode", "10:00:00:00"}};
}

// A media file rewrapped by the rewrap tool into a wrapper, as <folder>/<name>.
inline fs::path rewrapInto(const fs::path& media, const std::string& wrapper, const fs::path& folder,
                           const std::string& name, const fs::path& home) {
  const fs::path work = folder / ".rewrap";
  fs::create_directories(work);
  const RunResult r = runTool("vorlan_rewrap",
                              {"--source=" + media.string(), "--targetDirectory=" + work.string(),
                               "--filenamePattern=rewrapped", "-cbr=0", "--dstWrapper=" + wrapper,
                               "--root=" + media.parent_path().string(), "--override"},
                              home);
  if (r.code != 0) throw std::runtime_error("rewrap into " + wrapper + " failed: " + r.err);
  fs::rename(work / "rewrapped.mxf", folder / name);
  fs::remove_all(work);
  return folder / name;
}

// 32 s (line-up, clock and a 2 s programme part) in "DPP op1A MXF".
inline fs::path makeDppFile(const fs::path& folder, const std::string& name, const fs::path& home) {
  return rewrapInto(fixture(dppSource()), "DPP op1A MXF", folder, name, home);
}

inline std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// MediaInfo's text report as key/value pairs, the first of each key.
inline std::map<std::string, std::string> mediaInfo(const fs::path& file) {
  const RunResult r = runProgram("/usr/bin/mediainfo", {file.string()});
  std::map<std::string, std::string> values;
  std::istringstream lines(r.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t colon = line.find(" : ");
    if (colon == std::string::npos) continue;
    std::string key = line.substr(0, colon);
    key.erase(key.find_last_not_of(' ') + 1);
    values.emplace(key, line.substr(colon + 3));
  }
  return values;
}

// The text of the first element of that name in a sidecar.
inline std::string element(const std::string& xml, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(xml, m, std::regex("<" + name + "(?: [^>]*)?>([^<]*)</" + name + ">"))) return "(absent)";
  return m[1];
}

// The video and sound packets' checksums as FFmpeg reads them.
inline std::string packetSums(const fs::path& file) {
  return runProgram("/usr/bin/ffmpeg", {"-v", "error", "-i", file.string(), "-map", "0", "-c", "copy", "-f",
                                        "framemd5", "-"})
      .out;
}

}  // namespace vorlan::test::dpp
