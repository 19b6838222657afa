#pragma once
// The node's HTTP front end: the cross-origin layer, the heartbeat, the
// optional request logger and the routes (forwarding to the local server,
// the owner callbacks, the scenario routes in multinode mode, the API page).
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "node_config.h"
#include "scenario_processor.h"

namespace vorlan::node {

struct Request {
  std::string method;
  std::string target;  // path and query as received
  std::string version;  // "HTTP/1.1" or as the request gave it
  std::string path;
  bool badTarget = false;  // the target is no URI
  std::string client;  // the peer's address
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
  bool bodyTooLarge = false;
  bool bodyCutShort = false;  // the connection ended before the body it announced
  std::string header(const std::string& lowerName) const;
};

struct Reply {
  int status = 200;
  std::string body;
  std::string contentType;  // none when empty
  std::vector<std::pair<std::string, std::string>> headers;
};

// Bodies read through readJSON.
constexpr size_t kJsonBodyLimit = 1048576;

class FrontEnd {
 public:
  FrontEnd(const Config& conf, bool multinode, ScenarioProcessor& processor);
  // Everything a request goes through, the layers included.
  Reply serve(const Request& request) const;
  // Binds the port (throws on failure) and serves until the process ends;
  // `bound` hears the port actually opened before requests are served.
  void run(const std::function<void(uint16_t)>& bound);

 private:
  using Handler = std::function<Reply(const Request&)>;
  struct Route {
    std::string method;
    std::string path;
    bool prefix;
    Handler handler;
  };
  Reply route(const Request& request) const;
  void addRoutes();

  const Config& conf_;
  bool multinode_;
  ScenarioProcessor& processor_;
  std::vector<Route> routes_;
};

// Handlers shared by the routes.
Reply messageReply(int status, const std::string& message);  // {"message": ...}
Reply okReply();                                             // 200 "OK"
Reply forwardToServer(const Config& conf, const Request& request);
Reply docPage(const Request& request);
// Whether the origin matches one of the patterns ("https://*": any origin
// with that scheme).
bool originAllowed(const std::vector<std::string>& patterns, const std::string& origin);

}  // namespace vorlan::node
