#include "vorlan/server/jobs/tool_worker.h"

#include <csignal>

#include "vorlan/common/tool_option_env.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/log/credential_mask.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {

std::filesystem::path toolPath(const std::string& tool) {
  return std::filesystem::current_path() / "plugins" / tool;
}

ToolCommand withSecretsInEnvironment(const std::vector<std::string>& args) {
  ToolCommand command;
  for (const std::string& arg : args) {
    const size_t dashes = arg.find_first_not_of('-');
    const size_t eq = arg.find('=');
    if (dashes == 0 || dashes == std::string::npos || dashes > 2 || eq == std::string::npos || eq == dashes ||
        !isCredentialName(std::string_view(arg).substr(dashes, eq - dashes))) {
      command.args.push_back(arg);
      continue;
    }
    command.environment.emplace_back(toolOptionVariable(arg.substr(dashes, eq - dashes)), arg.substr(eq + 1));
  }
  return command;
}

int ToolRun::seconds() const {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - started).count());
}

ToolWorker::ToolWorker(const Poco::JSON::Object& job, std::string stopLine, int32_t initialExitCode)
    : IJobWorker(initialExitCode), job_(deepCopy(job)), stopLine_(std::move(stopLine)) {}

void ToolWorker::stop() {
  if (!stopLine_.empty()) ServiceLog::instance().info(stopLine_);
  std::lock_guard lock(mutex_);
  stopRequested_ = true;
  if (process_ && process_->kill()) {
    killedByStop_ = true;
    process_.reset();
  }
}

void ToolWorker::setState(int32_t state) {
  if (state == kStateEnding) stop();
  if (state == kStateProcessing) {
    std::lock_guard lock(mutex_);
    stopRequested_ = false;
  }
  IJobWorker::setState(state);
}

bool ToolWorker::stopRequested() const {
  std::lock_guard lock(mutex_);
  return stopRequested_;
}

std::shared_ptr<ChildProcess> ToolWorker::startTool(const std::string& tool, const std::vector<std::string>& args,
                                                    const ToolStreams& streams) {
  {
    std::lock_guard lock(mutex_);
    killedByStop_ = false;
    if (stopRequested_) return nullptr;
  }
  ChildSpec spec;
  spec.program = toolPath(tool);
  // Other machines hand on network forms; the tool opens the local folder
  // the share is mounted on.
  std::vector<std::string> localArgs;
  for (const std::string& arg : args) localArgs.push_back(localArgument(arg));
  ToolCommand command = withSecretsInEnvironment(localArgs);
  spec.args = std::move(command.args);
  spec.environment = std::move(command.environment);
  spec.in = streams.pipeInput ? StreamMode::Pipe : StreamMode::Null;
  spec.out = streams.readOut ? StreamMode::Pipe : StreamMode::Null;
  spec.err = streams.readErr ? StreamMode::Pipe : StreamMode::Null;
  std::shared_ptr<ChildProcess> child = ChildProcess::start(spec);
  std::lock_guard lock(mutex_);
  if (stopRequested_) {
    // stop() came while the tool was being started.
    child->kill();
    killedByStop_ = true;
  } else {
    process_ = child;
  }
  return child;
}

ToolRun ToolWorker::finishTool(const std::shared_ptr<ChildProcess>& child, ToolRun run) {
  child->closePipes();
  run.exit = child->wait();
  std::lock_guard lock(mutex_);
  if (process_ == child) process_.reset();
  // The exit status, not the stop, says how the run ended: a stop that
  // reaches a tool which has exited already (its SIGKILL then lands only on
  // the zombie and on helpers left in its group) must not turn the tool's
  // own result into a cancel. Only a tool that our SIGKILL ended is stopped.
  run.stopped = killedByStop_ && run.exit.signaled && run.exit.signal == SIGKILL;
  if (run.stopped) {
    run.code = kExitStoppedByCancel;
  } else if (run.exit.signaled) {
    // A crash is a failure, never a result code of the tool's own.
    ServiceLog::instance().info("tool process " + std::to_string(child->pid()) + " " + describeExit(run.exit));
    run.code = kExitFailed;
  } else {
    run.code = run.exit.code;
  }
  return run;
}

ToolRun ToolWorker::runTool(const std::string& tool, const std::vector<std::string>& args,
                            const ToolStreams& streams) {
  ToolRun run;
  run.started = std::chrono::steady_clock::now();
  std::shared_ptr<ChildProcess> child = startTool(tool, args, streams);
  if (!child) {
    run.stopped = true;
    run.code = kExitStoppedByCancel;
    return run;
  }
  child->communicate(streams.input, streams.readOut ? &run.out : nullptr, streams.readErr ? &run.err : nullptr);
  return finishTool(child, std::move(run));
}

std::optional<ToolRun> ToolWorker::launch(const LaunchPlan& plan, const std::function<void(ToolRun&)>& readReport) {
  notifyOwner("log", plan.startText + htmlBold(toNetworkPath(plan.source)));
  ServiceLog::instance().logCommand(plan.shortName, plan.logArgs.empty() ? plan.args : plan.logArgs);
  ToolRun run;
  run.started = std::chrono::steady_clock::now();
  std::shared_ptr<ChildProcess> child = startTool(plan.tool, plan.args, plan.streams);
  setStatusLine(plan.statusLine);
  if (child) {
    child->communicate(plan.streams.input, plan.streams.readOut ? &run.out : nullptr,
                       plan.streams.readErr ? &run.err : nullptr);
    run = finishTool(child, std::move(run));
  } else {
    run.stopped = true;
    run.code = kExitStoppedByCancel;
  }
  if (readReport && !run.stopped) {
    readReport(run);
    // A report replaces the tool's exit code; a tool that died from a
    // signal gave none, and its run failed whatever it reported before.
    if (run.exit.signaled) run.code = kExitFailed;
  }
  setExitCode(run.code);
  ServiceLog::instance().info(plan.shortName + " returns " + std::to_string(run.code));
  ServiceLog::instance().info(plan.shortName + " output " + run.out);
  ServiceLog::instance().info(plan.shortName + " result " + run.err);
  if (!countRun(run, plan.source)) return std::nullopt;
  const std::string seconds = std::to_string(run.seconds());
  if (isErrorCode(run.code))
    notifyOwner("log", plan.failedText + htmlColor(toNetworkPath(plan.source), "red") +
                           " reason: " + exitCodeMessage(run.code) + " in " + seconds + " seconds");
  else
    notifyOwner("log", plan.startText + htmlBold(toNetworkPath(plan.source)) + " finished. in " + seconds + " seconds");
  return run;
}

bool ToolWorker::countRun(const ToolRun& run, const std::string& file) {
  std::lock_guard lock(mutex_);
  if (run.stopped) return false;
  (isErrorCode(run.code) ? failed_ : succeeded_).push_back(file);
  return true;
}

void ToolWorker::countFile(const std::string& file, bool succeeded) {
  std::lock_guard lock(mutex_);
  (succeeded ? succeeded_ : failed_).push_back(file);
}

void ToolWorker::clearRunRecord() {
  {
    std::lock_guard lock(mutex_);
    succeeded_.clear();
    failed_.clear();
  }
  IJobWorker::clearRunRecord();
}

std::string ToolWorker::resultInfo() {
  std::string info = hasParam("info") ? paramText("info") : std::string();
  return info + "\n" + statusLine();
}

Poco::JSON::Object ToolWorker::statisticsEntry(const std::function<std::string(size_t)>& label) const {
  auto joined = [](const std::vector<std::string>& files) {
    std::string text;
    for (const auto& file : files) text += reportFileName(file) + ", ";
    return text;
  };
  std::lock_guard lock(mutex_);
  Poco::JSON::Object entry;
  entry.set("label", label(succeeded_.size()));
  entry.set("successfulCount", static_cast<uint64_t>(succeeded_.size()));
  entry.set("success", joined(succeeded_));
  entry.set("failedCount", static_cast<uint64_t>(failed_.size()));
  entry.set("failed", joined(failed_));
  return entry;
}

}  // namespace vorlan::server
