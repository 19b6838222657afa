#include "vorlan/server/log/service_log.h"

#include <Poco/Logger.h>

#include "vorlan/server/log/credential_mask.h"

namespace vorlan::server {

ServiceLog& ServiceLog::instance() {
  static ServiceLog log;
  return log;
}

void ServiceLog::setLogger(Poco::Logger* logger) { logger_.store(logger); }

Poco::Logger* ServiceLog::logger() const { return logger_.load(); }

void ServiceLog::debug(const std::string& message) const {
  if (Poco::Logger* l = logger()) l->debug(message);
}

void ServiceLog::info(const std::string& message) const {
  if (Poco::Logger* l = logger()) l->information(message);
}

void ServiceLog::error(const std::string& message) const {
  if (Poco::Logger* l = logger()) l->error(message);
}

void ServiceLog::logCommand(const std::string& command, const std::vector<std::string>& args) const {
  std::string line = "command: " + command + " args: ";
  for (const std::string& arg : maskArguments(args)) {
    line += arg;
    line += ' ';
  }
  info(line);
}

}  // namespace vorlan::server
