#include "vorlan/server/core/service_config.h"

#include <Poco/Exception.h>
#include <Poco/File.h>
#include <Poco/JSON/Object.h>
#include <Poco/JSON/Parser.h>
#include <Poco/NumberParser.h>
#include <Poco/String.h>
#include <Poco/Timespan.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "vorlan/common/durable_file.h"
#include "vorlan/common/app_data_folder.h"
#include "vorlan/server/log/service_log.h"
#include "vorlan/server/net/bounded_http_server.h"

namespace vorlan::server {
namespace {

constexpr int kDefaultPort = 9231;
constexpr int kDefaultMaxQueued = 100;
constexpr int kDefaultMaxThreads = 16;
constexpr int kDefaultKeepAliveTimeout = 10000;
constexpr int kDefaultThreadIdleTime = 10000;

// The configuration library's integer reading (decimal, or hexadecimal after
// "0x"), but without "${...}" expansion: settings never pull in the
// environment.
int parseSettingInt(const std::string& text) {
  if (Poco::icompare(text, 0, 2, std::string("0x")) == 0)
    return static_cast<int>(Poco::NumberParser::parseHex(text.substr(2)));
  return Poco::NumberParser::parse(text);
}

void logSetting(const std::string& line) { ServiceLog::instance().info(line); }

}  // namespace

ServiceConfig::ServiceConfig()
    : settings_(new Poco::Util::JSONConfiguration), path_(appDataFolder() + kConfigFileName) {
  if (!Poco::File(path_).exists()) writeDefaults();
  // The library would take an array as settings named "[0]"…, and so start
  // with every default, on all interfaces.
  std::ifstream in(path_);
  Poco::JSON::Parser parser;
  if (parser.parse(in).type() != typeid(Poco::JSON::Object::Ptr))
    throw Poco::DataFormatException(path_ + " does not hold a JSON object");
  settings_->load(path_);
}

void ServiceConfig::writeDefaults() {
  settings_->setInt("port", kDefaultPort);
  settings_->setInt("maxQueued", kDefaultMaxQueued);
  settings_->setInt("maxThreads", kDefaultMaxThreads);
  settings_->setInt("keepAliveTimeout", kDefaultKeepAliveTimeout);
  settings_->setInt("threadIdleTime", kDefaultThreadIdleTime);
  settings_->setString("softwareVersion", kDefaultSoftwareVersion);
  settings_->setString("serverName", kDefaultServerName);
  settings_->setString("loggerType", "File");
  std::ostringstream text;
  settings_->save(text, 2);
  // Written whole under a temporary name beside it and then renamed into
  // place: a start that ends in the middle of the write (a crash, a full
  // disk) leaves no cut file behind, which every later start would refuse.
  // A file that cannot be written is simply missing, and loading it fails.
  const std::string temporary = path_ + ".new-" + std::to_string(::getpid());
  replaceFileDurably(temporary, path_, text.str());
}

int ServiceConfig::readInt(const std::string& key, int defaultValue) const {
  if (!settings_->hasProperty(key)) return defaultValue;
  return parseSettingInt(settings_->getRawString(key));
}

std::string ServiceConfig::readText(const std::string& key, const std::string& defaultValue) const {
  return settings_->getRawString(key, defaultValue);
}

uint16_t ServiceConfig::port() const {
  const int port = readInt("port", kDefaultPort);
  // Port 0 would listen on a port that the system picks and nobody knows;
  // a number past 16 bits names no port either (its low bits would be
  // another one).
  if (port < 1 || port > 65535) throw Poco::InvalidArgumentException("\"port\" in " + path_ + " names no port");
  return static_cast<uint16_t>(port);
}
std::string ServiceConfig::bindAddress() const { return readText("bindAddress", "0.0.0.0"); }
int ServiceConfig::maxQueued() const { return readInt("maxQueued", kDefaultMaxQueued); }
int ServiceConfig::maxThreads() const { return readInt("maxThreads", kDefaultMaxThreads); }
int ServiceConfig::keepAliveTimeout() const { return readInt("keepAliveTimeout", kDefaultKeepAliveTimeout); }
int ServiceConfig::threadIdleTime() const { return readInt("threadIdleTime", kDefaultThreadIdleTime); }
std::string ServiceConfig::softwareVersion() const { return readText("softwareVersion", kDefaultSoftwareVersion); }
std::string ServiceConfig::serverName() const { return readText("serverName", kDefaultServerName); }

std::chrono::milliseconds ServiceConfig::requestTimeout() const {
  const int value = readInt("requestTimeout", static_cast<int>(kDefaultRequestTimeout.count()));
  return value > 0 ? std::chrono::milliseconds(value) : kDefaultRequestTimeout;
}

Poco::Net::HTTPServerParams::Ptr ServiceConfig::httpServerParams() const {
  Poco::Net::HTTPServerParams::Ptr params(new Poco::Net::HTTPServerParams);
  params->setMaxQueued(maxQueued());
  logSetting("Max queued: " + std::to_string(maxQueued()));
  params->setMaxThreads(maxThreads());
  logSetting("Max threads: " + std::to_string(maxThreads()));
  params->setKeepAlive(true);
  logSetting("Keep alive: 1");
  params->setKeepAliveTimeout(Poco::Timespan(keepAliveTimeout()));
  logSetting("Keep alive timeout: " + std::to_string(keepAliveTimeout()));
  params->setThreadIdleTime(Poco::Timespan(threadIdleTime()));
  logSetting("Thread idle time: " + std::to_string(threadIdleTime()));
  params->setSoftwareVersion(softwareVersion());
  logSetting("Software version: " + softwareVersion());
  params->setServerName(serverName());
  logSetting("Server name: " + serverName());
  params->setThreadPriority(Poco::Thread::PRIO_NORMAL);
  logSetting("Thread priority: Normal");
  logSetting("Request timeout: " + std::to_string(requestTimeout().count()));
  return params;
}

}  // namespace vorlan::server
