#pragma once
// The node's configuration, read once at start from config/vnodeConfig.toml.
// A key missing from the file leaves its field empty, 0 or false.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace vorlan::node {

struct Config {
  std::string address;       // "address": how the workflow servers reach this node
  uint16_t port = 0;         // "port": the listening port (0: chosen by the system)
  uint16_t vnodePort = 0;    // "vnodePort": the local workflow server's port
  std::string vnodeAddress;  // "vnodeAddress": the local workflow server's host
  bool httpLogger = false;   // "httpLogger": request lines on standard output
  bool multinode = false;    // "multinode": the node runs scenarios itself
  // "allowedOrigins": origins given cross-origin access, each with at most
  // one "*" standing for any text.
  std::vector<std::string> allowedOrigins = {"http://*", "https://*"};
  // "requestTimeout": milliseconds a connection has to deliver its request.
  std::chrono::milliseconds requestTimeout{10000};
};

// Throws std::runtime_error with the reason (not TOML, wrong type, out of range).
Config parseConfig(std::string_view text);
// Also throws when the file cannot be read.
Config loadConfig(const std::filesystem::path& file);

}  // namespace vorlan::node
