// vnode: the node service in front of a workflow server.
#include <Poco/Exception.h>

#include <cstdlib>
#include <iostream>

#include "front_end.h"
#include "local_ip.h"
#include "node_config.h"
#include "node_log.h"
#include "scenario_processor.h"

namespace {

constexpr const char* kConfigFile = "config/vnodeConfig.toml";
constexpr int kStartFailure = 2;

}  // namespace

int main() {
  using namespace vorlan::node;
  std::string logError;
  if (!setupLog(logError)) std::cerr << "can not setup log " << logError << std::endl;

  Config conf;
  try {
    conf = loadConfig(kConfigFile);
  } catch (const std::exception& e) {
    std::cerr << e.what() << std::endl;
    return kStartFailure;
  }
  if (const std::string own = getLocalIP(); !own.empty()) conf.address = own;
  const bool multinode = conf.multinode;
  NODE_LOG("multinode set to", multinode ? "true" : "false");

  ScenarioProcessor processor(conf);
  FrontEnd frontEnd(conf, multinode, processor);
  try {
    frontEnd.run([&conf](uint16_t port) {
      conf.port = port;  // port 0: the one the system chose
      NODE_LOG("service running on port", ":" + std::to_string(port));
    });
  } catch (const Poco::Exception& e) {
    // The library's own text ("Address already in use"), not only its name.
    const std::string text = e.displayText() + " (port " + std::to_string(conf.port) + ")";
    NODE_LOG(text);
    std::cerr << text << std::endl;
    return kStartFailure;
  } catch (const std::exception& e) {
    NODE_LOG(e.what());
    std::cerr << e.what() << std::endl;
    return kStartFailure;
  }
  // Stopped from outside: scenario tasks may still run, so nothing is torn
  // down under them (every log line is already flushed).
  std::_Exit(0);
}
