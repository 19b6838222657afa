#pragma once
// A working folder with fake tools, the owner's HTTP recorder and the
// captured server log, for tests of the workers that start tools.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "vorlan/common/tool_exit_code.h"
#include "vorlan/faketool/fake_tools.h"
#include "vorlan/server/jobs/worker_factory.h"
#include "vorlan/testsupport/temp_dir.h"
#include "vorlan/server/jobs/job_values.h"
#include "worker_test_support.h"

namespace vorlan::server::test {

class ToolWorkerTest : public ::testing::Test {
 protected:
  ToolWorkerTest() : tools_(dir_.path()), cwd_(dir_.path()) {}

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
};

}  // namespace vorlan::server::test
