#pragma once
// Runs a copy of a media tool beside the engine stand-in of the tool tests
// (tools/transcoder/tests/fake_engine.cpp) and collects the engine calls it
// made, one line each.
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::test {

struct FakeEngineRun {
  RunResult result;
  std::vector<std::string> calls;
};

class FakeEngineTool {
 public:
  explicit FakeEngineTool(const std::string& toolName) {
    namespace fs = std::filesystem;
    tool_ = dir_ / toolName;
    fs::copy_file(distDir() / "plugins" / toolName, tool_);
    fs::create_symlink(distDir().parent_path() / "tests" / "transcoder_fake_engine" / "libtrvcore.so",
                       dir_ / "libtrvcore.so");
  }

  FakeEngineRun run(const std::vector<std::string>& args, const std::string& fileInfo,
                    std::map<std::string, std::string> env = {}) const {
    const std::filesystem::path log = dir_ / "engine.log";
    std::filesystem::remove(log);
    RunOptions options{.home = home_.path(), .workingDir = dir_.path()};
    options.env = std::move(env);
    options.env["VORLAN_FAKE_ENGINE_LOG"] = log.string();
    options.env["VORLAN_FAKE_FILEINFO"] = fileInfo;
    FakeEngineRun r{runProgram(tool_, args, options), {}};
    std::ifstream lines(log);
    for (std::string line; std::getline(lines, line);) r.calls.push_back(line);
    return r;
  }

  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  TempDir dir_, home_;
  std::filesystem::path tool_;
};

// The calls from the first one that begins with `from` (itself left out) up
// to the first "start" (left out).
inline std::vector<std::string> callsAfter(const std::vector<std::string>& calls, const std::string& from) {
  std::vector<std::string> out;
  bool in = false;
  for (const std::string& c : calls) {
    if (in && c.rfind("start", 0) == 0) break;
    if (in) out.push_back(c);
    if (c.rfind(from, 0) == 0) in = true;
  }
  return out;
}

}  // namespace vorlan::test
