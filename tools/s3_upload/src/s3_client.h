#pragma once
// Signed requests to one S3 endpoint over one kept-alive connection (plain
// or TLS, with connect and idle time-outs). Over plain HTTP every body is
// covered by its SHA-256; over TLS the payload is sent unsigned. A client is
// used by one thread at a time; a failed exchange drops the connection, so
// that the next request starts on a fresh one; a request that fails before
// any answer on a kept connection (one the service may have closed while it
// lay idle) is sent once more on a fresh one.
#include <chrono>
#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "s3_endpoint.h"
#include "sigv4.h"

namespace Poco::Net {
class HTTPClientSession;
}

namespace vorlan::s3 {

struct Timeouts {
  std::chrono::milliseconds connect{30000};
  std::chrono::milliseconds idle{60000};  // each send and each wait for data
};

struct S3Answer {
  int status = 0;
  std::string etag;  // the ETag header as it came
  std::string body;  // at most kMaxAnswerBytes
  bool ok() const { return status >= 200 && status < 300; }
};

struct S3Call {
  std::string method;
  std::string path;   // encoded
  std::string query;  // canonical
  std::map<std::string, std::string> headers;  // lower-case names, signed
  std::string_view body;
  std::string md5;  // raw MD5 of the body: sent as Content-MD5 when not empty
  std::chrono::milliseconds extraWait{0};  // added to the idle limit while the answer is awaited
};

class S3Client {
 public:
  S3Client(S3Endpoint endpoint, SigningKeys keys, Timeouts timeouts,
           std::function<std::time_t()> clock = [] { return std::time(nullptr); });
  ~S3Client();

  // Sends the call and reads the answer; network, TLS and time-out failures
  // leave as the library's exceptions.
  S3Answer send(const S3Call& call);

  const S3Endpoint& endpoint() const { return endpoint_; }

 private:
  Poco::Net::HTTPClientSession& session();
  // One exchange on the connection; answered turns true once the answer's
  // head has come.
  S3Answer exchange(const S3Call& call, bool& answered);

  S3Endpoint endpoint_;
  SigningKeys keys_;
  Timeouts timeouts_;
  std::function<std::time_t()> clock_;
  std::unique_ptr<Poco::Net::HTTPClientSession> session_;
};

// The headers of a call as they are signed and sent.
SignedRequest signedRequest(const S3Endpoint& endpoint, const S3Call& call, std::time_t when);

}  // namespace vorlan::s3
