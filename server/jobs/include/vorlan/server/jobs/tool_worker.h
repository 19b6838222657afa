#pragma once
// What the workers that start a tool share: the tool's absolute path below
// the server's working folder, the process kept for stop(), the reading of
// its pipes, the wait, the check whether stop() ended the run, and the file
// statistics for the contract report (those of the contract's current run:
// a new run starts them empty).
//
// stop() is sticky: once called (a cancel, or the end of the contract),
// the worker starts no further tool, and a run whose tool it killed counts
// as stopped: it is not counted and routes nothing.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <Poco/JSON/Object.h>

#include "vorlan/server/jobs/child_process.h"
#include "vorlan/server/jobs/job_worker.h"

namespace vorlan::server {

// <server working folder>/plugins/<tool>, absolute.
std::filesystem::path toolPath(const std::string& tool);

// A tool's command line with its secrets taken out: every "-name=value" or
// "--name=value" whose name is a credential name leaves the arguments and is
// passed in the environment as toolOptionVariable(name) instead.
struct ToolCommand {
  std::vector<std::string> args;
  std::vector<std::pair<std::string, std::string>> environment;
};
ToolCommand withSecretsInEnvironment(const std::vector<std::string>& args);

// Which of the tool's streams the worker reads. A stream that is not read
// goes to /dev/null, so the tool can never block on it.
struct ToolStreams {
  bool readOut = true;
  bool readErr = true;
  std::string input;       // written to standard input when not empty
  bool pipeInput = false;  // standard input is a pipe (else /dev/null)
};

struct ToolRun {
  std::string out;
  std::string err;
  ChildExit exit;
  int32_t code = -1;     // decoded result code; kExitFailed for a signal death
  bool stopped = false;  // stop() ended the run (or came before the start)
  std::chrono::steady_clock::time_point started;
  int seconds() const;   // whole seconds since the start, rounded down
};

// One run of the common launch pattern: the texts and the command line of
// one worker (the transcode worker's texts as examples).
struct LaunchPlan {
  std::string shortName;   // "transcode": the command log label and log lines
  std::string tool;        // "vorlan_transcoder"
  std::vector<std::string> args;
  std::string source;      // the file the owner messages name
  std::string startText;   // "transcoding file: "
  std::string failedText;  // "transcoding failed: "
  std::string statusLine;  // "transcode to " + codec
  ToolStreams streams;
  std::vector<std::string> logArgs;  // the command log's form of args, when it differs
};

class ToolWorker : public IJobWorker {
 public:
  void stop() override;
  // State 1 first stops the tool, then every state goes to the children.
  void setState(int32_t state) override;

 protected:
  // `stopLine` is the information line stop() logs ("transcode stop"; an
  // empty text logs nothing).
  ToolWorker(const Poco::JSON::Object& job, std::string stopLine, int32_t initialExitCode = -1);

  const Poco::JSON::Object& job() const { return job_; }

  // Starts plugins/<tool> with the arguments, keeps it for stop(), reads
  // the chosen streams to their ends and waits. The start's
  // ProcessStartError leaves this call. When stop() was called before, no
  // tool starts and the run is stopped at once.
  ToolRun runTool(const std::string& tool, const std::vector<std::string>& args, const ToolStreams& streams = {});

  // The start of runTool for workers that read standard error line by line
  // themselves: the started child (already kept for stop()), or null when
  // stop() came first.
  std::shared_ptr<ChildProcess> startTool(const std::string& tool, const std::vector<std::string>& args,
                                          const ToolStreams& streams);
  // Ends a run begun with startTool: closes the pipes, waits, decodes.
  ToolRun finishTool(const std::shared_ptr<ChildProcess>& child, ToolRun run);

  // The common launch pattern: start message, command log line, the tool
  // run, the "<name> returns/output/result" log lines, the file statistics
  // and the finished or failed message with the seconds taken. `readReport`
  // may replace the run's code from the tool's output. The exit code is
  // stored. No value when stop() ended the run: then nothing is counted,
  // reported or routed. The caller routes the result.
  std::optional<ToolRun> launch(const LaunchPlan& plan, const std::function<void(ToolRun&)>& readReport = {});

  // Adds the run's file to the succeeded or failed files (by isErrorCode)
  // unless the run was stopped; false for a stopped run.
  bool countRun(const ToolRun& run, const std::string& file);
  // Adds a file to the succeeded or the failed files, for workers whose
  // verdict is not isErrorCode.
  void countFile(const std::string& file, bool succeeded);

  // The "info" member of a result: the "info" parameter ("" without one),
  // a line feed, the status line.
  std::string resultInfo();

  // The ReportEntry of the file statistics; the label may show the number
  // of succeeded files.
  Poco::JSON::Object statisticsEntry(const std::function<std::string(size_t succeeded)>& label) const;

  bool stopRequested() const;

  // Empties the succeeded and failed files.
  void clearRunRecord() override;

 private:
  Poco::JSON::Object job_;
  const std::string stopLine_;
  mutable std::mutex mutex_;  // process_, the stop flags, the file lists
  std::shared_ptr<ChildProcess> process_;
  bool stopRequested_ = false;
  bool killedByStop_ = false;
  std::vector<std::string> succeeded_;
  std::vector<std::string> failed_;
};

}  // namespace vorlan::server
