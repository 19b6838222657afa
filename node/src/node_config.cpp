#include "node_config.h"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <toml++/toml.h>

namespace vorlan::node {
namespace {

[[noreturn]] void wrongType(std::string_view key, std::string_view wanted) {
  throw std::runtime_error("config key \"" + std::string(key) + "\" must be " + std::string(wanted));
}

void readText(const toml::table& table, std::string_view key, std::string& field) {
  const toml::node* node = table.get(key);
  if (!node) return;
  if (!node->is_string()) wrongType(key, "a string");
  field = node->as_string()->get();
}

void readPort(const toml::table& table, std::string_view key, uint16_t& field) {
  const toml::node* node = table.get(key);
  if (!node) return;
  if (!node->is_integer()) wrongType(key, "an integer");
  const int64_t value = node->as_integer()->get();
  if (value < 0 || value > 65535) wrongType(key, "between 0 and 65535");
  field = static_cast<uint16_t>(value);
}

// The connection deadlines are the clock's time plus the value in
// nanoseconds, a sum that overflows long before the largest TOML integer
// (every connection would then be closed at once). The bound is the
// workflow server's own: 2^31 - 1, some 24 days.
constexpr int64_t kMaxMilliseconds = 2147483647;

void readMilliseconds(const toml::table& table, std::string_view key, std::chrono::milliseconds& field) {
  const toml::node* node = table.get(key);
  if (!node) return;
  if (!node->is_integer() || node->as_integer()->get() <= 0 || node->as_integer()->get() > kMaxMilliseconds)
    wrongType(key, "an integer between 1 and " + std::to_string(kMaxMilliseconds));
  field = std::chrono::milliseconds(node->as_integer()->get());
}

void readFlag(const toml::table& table, std::string_view key, bool& field) {
  const toml::node* node = table.get(key);
  if (!node) return;
  if (!node->is_boolean()) wrongType(key, "true or false");
  field = node->as_boolean()->get();
}

void readTextList(const toml::table& table, std::string_view key, std::vector<std::string>& field) {
  const toml::node* node = table.get(key);
  if (!node) return;
  if (!node->is_array()) wrongType(key, "an array of strings");
  field.clear();
  for (const toml::node& entry : *node->as_array()) {
    if (!entry.is_string()) wrongType(key, "an array of strings");
    field.push_back(entry.as_string()->get());
  }
}

}  // namespace

Config parseConfig(std::string_view text) {
  toml::table table;
  try {
    table = toml::parse(text);
  } catch (const toml::parse_error& e) {
    std::ostringstream reason;
    reason << e;
    throw std::runtime_error(reason.str());
  }
  Config config;
  readText(table, "address", config.address);
  readPort(table, "port", config.port);
  readPort(table, "vnodePort", config.vnodePort);
  readText(table, "vnodeAddress", config.vnodeAddress);
  readFlag(table, "httpLogger", config.httpLogger);
  readFlag(table, "multinode", config.multinode);
  readTextList(table, "allowedOrigins", config.allowedOrigins);
  readMilliseconds(table, "requestTimeout", config.requestTimeout);
  return config;
}

Config loadConfig(const std::filesystem::path& file) {
  // A folder opens as a stream that reads nothing: it is no configuration.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    throw std::runtime_error("open " + file.string() + ": not a readable file");
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("open " + file.string() + ": cannot read the file");
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw std::runtime_error("read " + file.string() + ": cannot read the file");
  return parseConfig(content.str());
}

}  // namespace vorlan::node
