#pragma once
// The server's one logger, reachable from every server class. The service
// points it at the application's logger during start-up; until then (and in
// unit tests that never set it) every logging call is a no-op.
#include <atomic>
#include <string>
#include <vector>

namespace Poco {
class Logger;
}

namespace vorlan::server {

class ServiceLog {
 public:
  static ServiceLog& instance();

  void setLogger(Poco::Logger* logger);
  Poco::Logger* logger() const;

  void debug(const std::string& message) const;
  void info(const std::string& message) const;
  void error(const std::string& message) const;

  // One information line: "command: <command> args: " followed by every
  // argument and a blank; credentials are masked (see credential_mask.h).
  void logCommand(const std::string& command, const std::vector<std::string>& args) const;

 private:
  ServiceLog() = default;
  std::atomic<Poco::Logger*> logger_{nullptr};
};

}  // namespace vorlan::server
