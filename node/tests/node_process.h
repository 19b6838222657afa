#pragma once
// The real vnode, started for one test: a temporary HOME, a temporary working
// folder holding config/vnodeConfig.toml, a free port on the loopback.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server_process.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::test {

// The node's replies have the server tests' form.
using NodeReply = RawReply;

class NodeProcess {
 public:
  NodeProcess();
  ~NodeProcess();

  // The configuration's lines after "port = <port>".
  void writeConfig(const std::string& toml);
  void writeRawConfig(const std::string& toml);
  // A program that vnode is started through, given vnode's path as its
  // last argument (it execs it, its standard streams changed).
  void setLauncher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }
  // Starts vnode; with waitListening, returns once it answers.
  void start(bool waitListening = true);
  std::optional<int> waitExit(std::chrono::milliseconds limit);

  uint16_t port() const { return port_; }
  const std::filesystem::path& workDir() const { return work_.path(); }
  std::string log() const;  // every log file of the node
  bool waitLog(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::string stdoutText() const;
  bool waitStdout(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  std::string stderrText() const;

  NodeReply request(const std::string& method, const std::string& target, const std::string& body = "",
                    const std::vector<std::pair<std::string, std::string>>& headers = {}) const;

 private:
  TempDir home_{"vnode-home"};
  TempDir work_{"vnode-work"};
  uint16_t port_;
  pid_t pid_ = -1;
  std::vector<std::string> launcher_;
};

}  // namespace vorlan::test
