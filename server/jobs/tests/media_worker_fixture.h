#pragma once
// Tests of the media workers: a job and its parameters run against a fake
// tool, with the argument vector of the call read back.
#include "tool_worker_fixture.h"

namespace vorlan::server::test {

// One command-line case: a job, its parameters, the arguments expected.
struct ArgvCase {
  std::string name;
  std::string job;
  WorkerParams params;
  std::vector<std::string> argv;
};

inline std::ostream& operator<<(std::ostream& out, const ArgvCase& c) { return out << c.name; }

class MediaWorkerTest : public ToolWorkerTest {
 protected:
  // Runs the job once without an owner and returns the tool's arguments.
  std::vector<std::string> argvOf(const std::string& tool, const std::string& jobText, const WorkerParams& params) {
    tools_.install(tool, "exit 0\n");
    auto made = worker(jobText, false);
    for (const auto& [key, value] : params) made->setParam(key, value);
    made->run();
    const auto calls = argsOf(tool);
    return calls.empty() ? std::vector<std::string>{"<not started>"} : calls.back();
  }

  // Runs the job with the owner and one child on each list; returns the
  // parameters of the one child that ran (empty when none did).
  WorkerParams runRouted(const std::string& tool, const std::string& script, const std::string& jobText,
                         const WorkerParams& params, int* listThatRan = nullptr) {
    tools_.install(tool, script);
    made_ = worker(jobText);
    for (const auto& [key, value] : params) made_->setParam(key, value);
    // The children outlive the run: the report walks them later.
    auto& lists = children_.emplace_back(std::make_unique<RecordingWorker[]>(3));
    made_->addNext(&lists[0]);
    made_->addNextUnsuccess(&lists[1]);
    made_->addNextAfterFail(&lists[2]);
    made_->run();
    WorkerParams got;
    int ran = -1;
    for (int i = 0; i < 3; ++i)
      if (!lists[i].runs.empty()) {
        ran = i;
        got = lists[i].runs.back();
      }
    if (listThatRan) *listThatRan = ran;
    return got;
  }

  Poco::JSON::Object report() {
    Poco::JSON::Object out;
    made_->collectReport(out);
    return out;
  }

  std::vector<std::unique_ptr<RecordingWorker[]>> children_;
  std::shared_ptr<IJobWorker> made_;
};

inline WorkerParams fileParams(const std::string& file, const std::string& root = "") {
  WorkerParams params{{"filename", file}};
  if (!root.empty()) params["root"] = root;
  return params;
}

}  // namespace vorlan::server::test
