#include "vorlan/server/core/service_factory.h"

#include <Poco/Net/HTTPServerRequest.h>

#include <functional>
#include <string_view>

#include "http/handlers.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {
namespace {

using Maker = std::function<Poco::Net::HTTPRequestHandler*(SchedulerBridge*)>;

template <class Handler>
Maker bridgeHandler() {
  return [](SchedulerBridge* bridge) { return new Handler(bridge); };
}
template <class Handler>
Maker plainHandler() {
  return [](SchedulerBridge*) { return new Handler; };
}

enum class Match { Exact, Prefix };

struct Route {
  std::string_view method;
  Match match;
  std::string_view uri;
  Maker make;
};

// Tested in order; the method and the URI (query included) compare byte for byte.
const std::vector<Route>& routes() {
  static const std::vector<Route> table = {
      {"POST", Match::Exact, "/add_contract", bridgeHandler<AddContract>()},
      {"POST", Match::Exact, "/share_contract", bridgeHandler<ShareContract>()},
      {"POST", Match::Exact, "/cancel", bridgeHandler<CancelRequest>()},
      {"POST", Match::Prefix, "/cancel/", bridgeHandler<PostCancelByIDRequest>()},
      {"POST", Match::Exact, "/start", bridgeHandler<StartHandler>()},
      {"POST", Match::Exact, "/trim", bridgeHandler<PostTrimResponseHandler>()},
      {"GET", Match::Exact, "/file_info", bridgeHandler<GetFileInfoResponseHandler>()},
      {"GET", Match::Exact, "/ping", plainHandler<PingResponseHandler>()},
      {"GET", Match::Prefix, "/status/", bridgeHandler<GetStatusResponseHandler>()},
      {"GET", Match::Prefix, "/have_access", plainHandler<HaveAccessResponseHandler>()},
      {"GET", Match::Exact, "/whereami", plainHandler<WhereAmIResponseHandler>()},
  };
  return table;
}

bool matches(const Route& route, const std::string& method, const std::string& uri) {
  if (method != route.method) return false;
  return route.match == Match::Exact ? uri == route.uri : uri.starts_with(route.uri);
}

}  // namespace

Poco::Net::HTTPRequestHandler* ServiceFactory::createRequestHandler(const Poco::Net::HTTPServerRequest& request) {
  const std::string& method = request.getMethod();
  const std::string& uri = request.getURI();
  if (uri != "/ping") ServiceLog::instance().info("URI>\t" + method + " " + uri);
  if (method == "OPTIONS") return new OptionResponseHandler;
  for (const Route& route : routes())
    if (matches(route, method, uri)) return route.make(bridge_);
  return new ErrorHandler;
}

}  // namespace vorlan::server
