#pragma once
// The real vorlan_server, started for one test: a temporary HOME, a
// temporary working folder whose plugins/ holds fake tools, a free port on
// 127.0.0.1, and a raw HTTP client that keeps every byte of the reply.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "vorlan/faketool/fake_tools.h"
#include "vorlan/testsupport/process_state.h"
#include "vorlan/testsupport/temp_dir.h"

namespace vorlan::test {

using fs_path = std::filesystem::path;

struct RawReply {
  std::string raw;  // everything the server sent
  int status = 0;
  std::string statusLine;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::string header(const std::string& name) const;  // case-insensitive; "" when absent
  bool hasHeader(const std::string& name) const;
};

uint16_t freePort();

// The request exactly as written, on a connection of its own to
// 127.0.0.1:port; the reply up to the peer's close. With endSending the
// client shuts its sending side after the request, as a client that has
// nothing more to send (or has gone) does.
RawReply sendRaw(uint16_t port, const std::string& rawRequest, bool endSending = false);

class ServerProcess {
 public:
  ServerProcess();
  ~ServerProcess();
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;

  // service.conf holding the port (and the loopback address) unless the
  // test writes its own first.
  void writeConfig(const std::string& json);
  std::filesystem::path productFolder() const { return home_.path() / "Documents/Vorlan"; }
  std::filesystem::path configPath() const { return productFolder() / "service.conf"; }
  FakeTools& tools() { return tools_; }
  const std::filesystem::path& workDir() const { return work_.path(); }
  uint16_t port() const { return port_; }

  // Starts the server; with waitListening, returns once it answers on the port.
  void start(bool waitListening = true, bool withConfig = true);
  void setArguments(std::vector<std::string> args) { args_ = std::move(args); }
  // A program (absolute path first) that the server is started through: it
  // receives the server's path and arguments as its last arguments and
  // must end by executing them in its own process.
  void setLauncher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }
  const fs_path& homeDir() const { return home_.path(); }
  bool waitListening(std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
  // Sends the signal and waits for the exit; the exit code, or -1 when the
  // process did not end in time or died of a signal.
  int stop(int signal);
  // Waits for the process to end by itself.
  std::optional<int> waitExit(std::chrono::milliseconds limit);
  pid_t pid() const { return pid_; }

  // The server log (all files of logs/service concatenated) and its standard error.
  std::string log() const;
  std::string stderrText() const;
  // Waits until the log holds the text.
  bool waitLog(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;

  // A contract's state as GET /status/<id> reports it ("idle", "running", "done" ...).
  std::string contractState(int id) const;
  // Waits until the contract has ended ("done", "error" or "canceled") and
  // returns that state, or the last state seen once the limit has passed.
  std::string waitContractEnd(int id, std::chrono::milliseconds limit = std::chrono::seconds(120)) const;
  // Puts every tool of a runnable tree's plug-in folder in place of the fake
  // tools (the fake core loader included), so contracts run the real tools.
  void useRealTools(const std::filesystem::path& pluginFolder);

  RawReply send(const std::string& rawRequest, bool endSending = false) const;
  RawReply request(const std::string& method, const std::string& target, const std::string& body = "",
                   const std::vector<std::string>& headers = {}) const;

 private:
  TempDir home_{"vorlan-server-home"};
  TempDir work_{"vorlan-server-work"};
  FakeTools tools_;
  uint16_t port_ = 0;
  void launch();

  pid_t pid_ = -1;
  std::vector<std::string> args_;
  std::vector<std::string> launcher_;
};

}  // namespace vorlan::test
