#pragma once
// The HTTP front of the server: one handler per request, chosen by method
// and URI.
#include <Poco/Net/HTTPRequestHandlerFactory.h>

namespace vorlan::server {

class SchedulerBridge;

class ServiceFactory : public Poco::Net::HTTPRequestHandlerFactory {
 public:
  explicit ServiceFactory(SchedulerBridge* bridge) : bridge_(bridge) {}
  Poco::Net::HTTPRequestHandler* createRequestHandler(const Poco::Net::HTTPServerRequest& request) override;

 private:
  SchedulerBridge* bridge_;
};

}  // namespace vorlan::server
