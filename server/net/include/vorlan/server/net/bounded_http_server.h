#pragma once
// An HTTP server whose connections must deliver each request (request line,
// headers and body) within a time bound, so that slow or stalled clients
// cannot hold every handler thread. A connection that has not delivered its
// request in time is shut down. The bound runs from the connection's start
// (and again after each reply, for the next request of a kept-alive
// connection) until the handler has read the body; for a request without a
// body, until its head has been read.
#include <chrono>
#include <memory>

#include <Poco/Net/HTTPRequestHandlerFactory.h>
#include <Poco/Net/HTTPServerParams.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/ServerSocket.h>
#include <Poco/Net/TCPServer.h>

namespace vorlan::server {

inline constexpr std::chrono::milliseconds kDefaultRequestTimeout{10000};

class RequestDeadlines;

class BoundedHttpServer {
 public:
  BoundedHttpServer(Poco::Net::HTTPRequestHandlerFactory::Ptr factory, const Poco::Net::ServerSocket& socket,
                    Poco::Net::HTTPServerParams::Ptr params, std::chrono::milliseconds requestTimeout);
  ~BoundedHttpServer();
  BoundedHttpServer(const BoundedHttpServer&) = delete;
  BoundedHttpServer& operator=(const BoundedHttpServer&) = delete;

  void start();
  // Stops accepting; connections in progress end by themselves.
  void stop();

 private:
  std::shared_ptr<RequestDeadlines> deadlines_;
  std::unique_ptr<Poco::Net::TCPServer> server_;
};

// Called by a handler on its own thread once it has read the whole body:
// the request has been delivered and its time no longer counts. False when
// the bound had passed first (the body may be cut short: do not act on it).
[[nodiscard]] bool requestBodyRead();

}  // namespace vorlan::server
