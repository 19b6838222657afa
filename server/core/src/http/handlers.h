#pragma once
// The request handlers, one class per route.
#include <Poco/Net/HTTPRequestHandler.h>

namespace vorlan::server {

class SchedulerBridge;

#define VORLAN_BRIDGE_HANDLER(Name)                                                                  \
  class Name : public Poco::Net::HTTPRequestHandler {                                                \
   public:                                                                                           \
    explicit Name(SchedulerBridge* bridge) : bridge_(bridge) {}                                      \
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) \
        override;                                                                                    \
                                                                                                     \
   private:                                                                                          \
    SchedulerBridge* bridge_;                                                                        \
  };

#define VORLAN_PLAIN_HANDLER(Name)                                                                   \
  class Name : public Poco::Net::HTTPRequestHandler {                                                \
   public:                                                                                           \
    void handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) \
        override;                                                                                    \
  };

// Contract routes.
VORLAN_BRIDGE_HANDLER(AddContract)
VORLAN_BRIDGE_HANDLER(ShareContract)
VORLAN_BRIDGE_HANDLER(CancelRequest)
VORLAN_BRIDGE_HANDLER(StartHandler)
VORLAN_BRIDGE_HANDLER(GetStatusResponseHandler)
// Single-job routes.
VORLAN_BRIDGE_HANDLER(PostTrimResponseHandler)
VORLAN_BRIDGE_HANDLER(GetFileInfoResponseHandler)
VORLAN_BRIDGE_HANDLER(PostCancelByIDRequest)
// Routes that need nothing but the request.
VORLAN_PLAIN_HANDLER(OptionResponseHandler)
VORLAN_PLAIN_HANDLER(ErrorHandler)
VORLAN_PLAIN_HANDLER(PingResponseHandler)
VORLAN_PLAIN_HANDLER(HaveAccessResponseHandler)
VORLAN_PLAIN_HANDLER(WhereAmIResponseHandler)

#undef VORLAN_BRIDGE_HANDLER
#undef VORLAN_PLAIN_HANDLER

}  // namespace vorlan::server
