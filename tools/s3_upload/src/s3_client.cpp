#include "s3_client.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Timespan.h>

#include "digests.h"
#include "s3_answer.h"
#include "vorlan/http/http_request.h"
#include "vorlan/http/request_body.h"
#include "vorlan/http/tls_client.h"

namespace vorlan::s3 {
namespace {

// Poco counts in microseconds, so 1500 ms become 1500000.
Poco::Timespan span(std::chrono::milliseconds ms) {
  return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms.count()) * 1000);
}

}  // namespace

SignedRequest signedRequest(const S3Endpoint& endpoint, const S3Call& call, std::time_t when) {
  SignedRequest request{call.method, call.path, call.query, call.headers};
  request.headers["host"] = endpoint.hostHeader;
  request.headers["x-amz-date"] = amzDate(when);
  // These values replace any header of the same name in the call. Without TLS the whole body is
  // hashed here at each send, retries included.
  request.headers["x-amz-content-sha256"] = endpoint.secure ? kUnsignedPayload : lowerHex(sha256(call.body));
  if (!call.md5.empty()) request.headers["content-md5"] = base64(call.md5);
  return request;
}

S3Client::S3Client(S3Endpoint endpoint, SigningKeys keys, Timeouts timeouts, std::function<std::time_t()> clock)
    : endpoint_(std::move(endpoint)), keys_(std::move(keys)), timeouts_(timeouts), clock_(std::move(clock)) {}

S3Client::~S3Client() = default;

Poco::Net::HTTPClientSession& S3Client::session() {
  if (!session_) {
    if (endpoint_.secure) {
      session_ = std::make_unique<Poco::Net::HTTPSClientSession>(endpoint_.host, endpoint_.port,
                                                                 vorlan::http::tlsClientContext(endpoint_.host));
    } else {
      session_ = std::make_unique<Poco::Net::HTTPClientSession>(endpoint_.host, endpoint_.port);
    }
    session_->setKeepAlive(true);
    session_->setTimeout(span(timeouts_.connect), span(timeouts_.idle), span(timeouts_.idle));
  }
  return *session_;
}

S3Answer S3Client::send(const S3Call& call) {
  // A service may close a kept-alive connection while it lies idle (the
  // control connection of a multipart upload waits while the parts go):
  // a request that fails on a connection an earlier exchange used, before
  // any answer came, is sent once more on a new connection. A time-out is
  // no such failure: the service may have the request and be slow.
  const bool reused = session_ && session_->connected();
  bool answered = false;
  try {
    return exchange(call, answered);
  } catch (const Poco::TimeoutException&) {
    throw;
  } catch (const Poco::Exception&) {
    if (!reused || answered) throw;
  }
  return exchange(call, answered);
}

S3Answer S3Client::exchange(const S3Call& call, bool& answered) {
  const SignedRequest request = signedRequest(endpoint_, call, clock_());
  Poco::Net::HTTPRequest head(call.method, call.path + (call.query.empty() ? "" : "?" + call.query),
                              Poco::Net::HTTPMessage::HTTP_1_1);
  for (const auto& [name, value] : request.headers) {
    if (name != "host") head.set(name, value);
  }
  head.setHost(endpoint_.hostHeader);
  head.set("Authorization", authorization(request, keys_));
  head.setContentLength64(static_cast<Poco::Int64>(call.body.size()));
  head.setKeepAlive(true);
  try {
    Poco::Net::HTTPClientSession& connection = session();
    vorlan::http::sendRequestBody(connection, connection.sendRequest(head), call.body);
    Poco::Net::HTTPResponse response;
    const auto awaitAnswer = [&](std::chrono::milliseconds wait) {
      connection.setTimeout(span(timeouts_.connect), span(timeouts_.idle), span(wait));
      connection.socket().setReceiveTimeout(span(wait));
    };
    if (call.extraWait.count() > 0) awaitAnswer(timeouts_.idle + call.extraWait);
    std::istream& in = connection.receiveResponse(response);
    answered = true;
    if (call.extraWait.count() > 0) awaitAnswer(timeouts_.idle);
    S3Answer answer;
    answer.status = static_cast<int>(response.getStatus());
    answer.etag = response.get("ETag", "");
    // An answer cut short (of its length, or before its last chunk) is no answer.
    answer.body = vorlan::http::readWholeAnswer(connection, response, in, call.method == "HEAD", kMaxAnswerBytes);
    if (!response.getKeepAlive()) session_.reset();
    return answer;
  } catch (...) {
    session_.reset();
    throw;
  }
}

}  // namespace vorlan::s3
