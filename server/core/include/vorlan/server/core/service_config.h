#pragma once
// The server's settings in "service.conf" in the product folder: written with
// the defaults when missing, then read. Every getter reads the file's tree
// again, with the default when the key is missing.
#include <chrono>
#include <cstdint>
#include <string>

#include <Poco/AutoPtr.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Util/JSONConfiguration.h>

namespace vorlan::server {

inline constexpr const char* kConfigFileName = "service.conf";
inline constexpr const char* kDefaultServerName = "Orn Service";
inline constexpr const char* kDefaultSoftwareVersion = "Orn Service 0.0.1";

class ServiceConfig {
 public:
  ServiceConfig();

  uint16_t port() const;
  // The IPv4 address to listen on: "bindAddress", all interfaces when
  // missing. Not written into a new file.
  std::string bindAddress() const;
  int maxQueued() const;
  int maxThreads() const;
  int keepAliveTimeout() const;  // microseconds
  int threadIdleTime() const;    // microseconds
  std::string softwareVersion() const;
  std::string serverName() const;
  // The time a connection has to deliver its request: "requestTimeout" in
  // milliseconds, 10 s when missing or not above 0. Not written into a new file.
  std::chrono::milliseconds requestTimeout() const;

  // New parameters for the HTTP server; each setting is logged as applied.
  Poco::Net::HTTPServerParams::Ptr httpServerParams() const;

  const std::string& path() const { return path_; }

 private:
  void writeDefaults();
  int readInt(const std::string& key, int defaultValue) const;
  std::string readText(const std::string& key, const std::string& defaultValue) const;

  Poco::AutoPtr<Poco::Util::JSONConfiguration> settings_;
  std::string path_;
};

}  // namespace vorlan::server
