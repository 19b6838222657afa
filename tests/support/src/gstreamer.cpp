#include "vorlan/testsupport/gstreamer.h"

#include <regex>
#include <sstream>

#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::test {

namespace fs = std::filesystem;

namespace {

// "0:00:00.029 9796 0x55f9a8c15860 ERROR mxf file.c:804:function: text"
// becomes "ERROR mxf file.c:804:function: text"; the lines of one level.
std::string linesOfLevel(const std::string& log, const std::string& level) {
  static const std::regex kLead(R"(^\d+:\d+:\d+\.\d+\s+\d+\s+0x[0-9a-f]+\s+)");
  std::istringstream lines(log);
  std::string out;
  for (std::string line; std::getline(lines, line);) {
    const std::string bare = std::regex_replace(line, kLead, "");
    if (bare.rfind(level + " ", 0) == 0) out += bare + "\n";
  }
  return out;
}

}  // namespace

GstreamerDemux gstreamerDemux(const fs::path& file, const std::string& demuxer, const std::vector<std::string>& pads,
                              const fs::path& scratch) {
  fs::create_directories(scratch);
  std::vector<std::string> args = {"-q", "filesrc", "location=" + file.string(), "!", demuxer, "name=d"};
  std::vector<fs::path> outputs;
  for (const std::string& pad : pads) {
    outputs.push_back(scratch / ("gst_" + pad + ".bin"));
    args.insert(args.end(), {"d." + pad, "!", "queue", "!", "filesink", "location=" + outputs.back().string()});
  }
  const RunResult run =
      runProgram("/usr/bin/gst-launch-1.0", args, {.env = {{"GST_DEBUG", "mxf*:2,qtdemux:2"}, {"GST_DEBUG_NO_COLOR", "1"}}});
  GstreamerDemux result;
  result.ran = !run.signaled && run.rawStatus == 0;
  result.errors = linesOfLevel(run.err + run.out, "ERROR");
  result.warnings = linesOfLevel(run.err + run.out, "WARN");
  for (const fs::path& output : outputs) result.tracks.push_back(fs::exists(output) ? readFile(output) : std::string());
  return result;
}

}  // namespace vorlan::test
