#pragma once
// An HTTP server whose connections must deliver each request (request line,
// headers and body) within a time bound, so that slow or stalled clients
// cannot hold every handler thread. A connection that has not delivered its
// request in time is shut down. The bound runs from the connection's start
// (and again after each reply, for the next request of a kept-alive
// connection) until the handler has read the body; for a request without a
// body, until its head has been read. Each write of an answer is bounded by
// the same time, so that a client that takes none of its answer cannot hold
// a thread either; and a connection the queue has no room for is closed as
// it is accepted.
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

// The status that a request's framing earns before any handler reads it:
// 0 when its body is framed as HTTP/1.1 has it and this server can read
// it; 400 (Bad Request) for framing that two readers could take two ways
// (Content-Length and Transfer-Encoding together, Content-Length values
// that differ, are no decimal number or do not fit a signed 64-bit count,
// Transfer-Encoding whose last coding is not chunked, or in an HTTP/1.0
// request) and for a version that is no HTTP version; 501 (Not
// Implemented) for a transfer coding other than chunked; 505 (HTTP Version
// Not Supported) for an HTTP version other than 1.x. Such a request is
// answered with that status (in HTTP/1.1 when its version is not 1.x) and
// the connection is closed.
int requestFramingStatus(const Poco::Net::HTTPRequest& request);

// Called by a handler on its own thread once it has read the whole body:
// the request has been delivered and its time no longer counts. False when
// the bound had passed first (the body may be cut short: do not act on it).
[[nodiscard]] bool requestBodyRead();

}  // namespace vorlan::server
