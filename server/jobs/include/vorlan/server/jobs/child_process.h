#pragma once
// Child processes for the server's tools: started by absolute path with an
// argument vector (never through a shell or a PATH search), pipes that no
// other child inherits, both output pipes drained together, and a kill that
// goes through a process file descriptor, so it can never reach another
// process that happens to get the same pid later.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "vorlan/common/tool_exit_code.h"

namespace vorlan::server {

class ProcessStartError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The most of one stream that the server keeps: communicate() keeps at most
// this much of standard output and of standard error, readErrLine() at most
// this much of one line. The rest is read and dropped, so a tool that
// writes without end neither blocks nor fills the server's memory.
inline constexpr size_t kStreamTextLimit = size_t{16} << 20;

// What a child's standard stream is connected to.
enum class StreamMode {
  Pipe,     // a pipe the server reads (or writes, for standard input)
  Null,     // /dev/null
  Inherit,  // the server's own stream
};

struct ChildSpec {
  std::filesystem::path program;  // absolute
  std::vector<std::string> args;  // without the program itself
  std::filesystem::path workingDir;  // empty: the server's working folder
  StreamMode in = StreamMode::Null;
  StreamMode out = StreamMode::Pipe;
  StreamMode err = StreamMode::Pipe;
  // Variables set in the child's environment on top of the server's own,
  // from which every inherited VORLAN_OPT_ variable is left out.
  std::vector<std::pair<std::string, std::string>> environment;
  // A process group of its own, which kill() ends as a whole. A helper that
  // a tool starts stays in the tool's group instead, so that the server's
  // kill of the tool's group ends the helper too.
  bool ownProcessGroup = true;
};

// How a child ended.
struct ChildExit {
  bool signaled = false;
  int signal = 0;
  int rawStatus = -1;   // the 8-bit exit status when not signaled
  ToolExitCode code = -1;  // decoded result code when not signaled
};

class ChildProcess {
 public:
  // Starts the child. Raises ProcessStartError (naming the program and the
  // system's reason) when it cannot be started, and when an argument or a
  // variable holds a NUL, which the child would get cut at the NUL.
  static std::shared_ptr<ChildProcess> start(const ChildSpec& spec);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  int pid() const { return pid_; }

  // True while the child has not ended (a child that ended but was not
  // waited for yet counts as ended).
  bool running() const;
  // Sends SIGKILL to the child and to every process of its process group
  // (a child with a group of its own), so helpers it started end with it,
  // even when the child itself has ended already. True when a process got
  // the signal. Nothing once the child has been waited for.
  bool kill();

  // Writes `input` to standard input (when piped) while reading standard
  // output and standard error to their ends, all at once so that no pipe
  // can fill and stall the child. `onErrLine` (optional) receives each
  // standard-error line as it arrives, with its line feed removed. Each
  // text, and each line, keeps at most kStreamTextLimit bytes.
  void communicate(const std::string& input, std::string* out, std::string* err,
                   const std::function<void(const std::string&)>& onErrLine = {});

  // Reads standard error up to the next line feed (removed). False at the
  // end of the stream (the child closed it, exited or was killed); a last
  // line without a line feed is still returned first. A longer line is cut
  // at kStreamTextLimit bytes.
  bool readErrLine(std::string& line);

  // Closes the pipes the server still holds.
  void closePipes();

  // Waits for the child's end (once; later calls return the same answer).
  ChildExit wait();
  // Waits at most `timeout`; no value when the child still runs.
  std::optional<ChildExit> waitFor(std::chrono::milliseconds timeout);

 private:
  ChildProcess() = default;
  std::optional<ChildExit> reap(bool block, int timeoutMs);

  int pid_ = -1;
  int pidfd_ = -1;
  int inFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string errPending_;  // bytes read by readErrLine after the last line feed
  size_t errScanned_ = 0;   // the first bytes of errPending_, which hold no line feed
  bool errEnded_ = false;
  std::optional<ChildExit> exit_;  // under reapMutex_
  std::mutex reapMutex_;
};

// The text of an ended child for logs: "exit code 5" or "killed by signal 9".
std::string describeExit(const ChildExit& exit);

}  // namespace vorlan::server
