#pragma once
// A working folder with fake tools, the owner's HTTP recorder and the
// captured server log, for tests of the workers that start tools.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>

#include "vorlan/common/tool_exit_code.h"
#include "vorlan/faketool/fake_tools.h"
#include "vorlan/server/jobs/worker_factory.h"
#include "vorlan/testsupport/run_program.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/server/jobs/job_values.h"
#include "worker_test_support.h"

namespace vorlan::server::test {

class ToolWorkerTest : public ::testing::Test {
 protected:
  ToolWorkerTest() : tools_(dir_.path()), cwd_(dir_.path()) {}
  ~ToolWorkerTest() override {
    if (home_) ::setenv("HOME", home_->c_str(), 1);
  }

  std::shared_ptr<IJobWorker> worker(const std::string& jobText, bool withOwner = true) {
    auto made = createWorker(json(jobText));
    if (withOwner) seedOwner(*made, owner_);
    return made;
  }

  // The arguments of each call of the tool.
  std::vector<std::vector<std::string>> argsOf(const std::string& tool) const {
    std::vector<std::vector<std::string>> all;
    for (const auto& call : tools_.calls(tool)) {
      all.push_back(call.args);
      // Secrets come in the environment: "VORLAN_OPT_<NAME>=<value>" after the arguments.
      for (const auto& [name, value] : call.environment) all.back().push_back(name + "=" + value);
    }
    return all;
  }

  // Waits until the tool has been started `count` times.
  bool waitForCalls(const std::string& tool, size_t count) const {
    for (int i = 0; i < 500; ++i) {
      if (tools_.calls(tool).size() >= count) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

  // plugins/<tool> is the built tool of the runnable tree, beside a
  // stand-in vorlan_fileinfo to which every "*.mov" is an OP-Atom file, so
  // that a scan or a watch reports a real folder. The tool's home (its
  // settings and logs) is the test's folder.
  void installBuiltTool(const std::string& tool) {
    namespace fs = std::filesystem;
    const fs::path built = vorlan::test::distDir() / "plugins";
    // The scanner hands a walk that needs the engine on to its full form.
    for (const std::string& name : {tool, tool + "_full"})
      if (fs::exists(built / name)) fs::copy_file(built / name, tools_.plugins() / name, fs::copy_options::overwrite_existing);
    if (!fs::exists(tools_.plugins() / "libtrvcore.so"))
      fs::create_symlink(built / "libtrvcore.so", tools_.plugins() / "libtrvcore.so");
    std::ofstream(tools_.plugins() / "vorlan_fileinfo") << R"(#!/bin/sh
case "$1" in
  *.mov) printf '{\n  "duration": 1,\n  "wrapper": 4\n }\n' >&2; exit 0 ;;
  *) printf '{\n  "errorCode": 1,\n  "message": "getFileInfo error"\n }\n' >&2; exit 203 ;;
esac
)";
    fs::permissions(tools_.plugins() / "vorlan_fileinfo", fs::perms::owner_all);
    if (!home_) home_ = std::getenv("HOME") ? std::getenv("HOME") : "";
    ::setenv("HOME", dir_.path().c_str(), 1);
  }

  // JSON lines of a scanner's report: one per name, "\r\n" ended.
  static std::string scanLines(const std::vector<std::string>& names) {
    std::string script;
    double done = 0;
    for (size_t i = 0; i < names.size(); ++i) {
      const double before = i == 0 ? 0.01 : done;
      done = 100.0 * static_cast<double>(i + 1) / static_cast<double>(names.size());
      script += "err " +
                vorlan::test::scriptText(R"({"duration":0,"filename":")" + names[i] +
                                         R"(","isMediaFile":true,"progress":)" + std::to_string(done) +
                                         R"(,"progressBefore":)" + std::to_string(before) + R"(,"size":1})" +
                                         "\r\n") +
                "\n";
    }
    return script;
  }

  static std::string param(const WorkerParams& params, const std::string& key) {
    auto it = params.find(key);
    if (it == params.end()) return "<missing>";
    if (auto* text = std::get_if<std::string>(&it->second)) return *text;
    return std::to_string(std::get<int32_t>(it->second));
  }

  vorlan::test::TempDir dir_;
  vorlan::test::FakeTools tools_;
  vorlan::test::ScopedWorkingDir cwd_;
  vorlan::test::HttpRecorder owner_;
  LogCapture log_;
  std::optional<std::string> home_;  // HOME before installBuiltTool
};

}  // namespace vorlan::server::test
