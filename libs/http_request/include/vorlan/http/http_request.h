#pragma once
// One JSON request to a web service and its whole answer, over plain HTTP
// or over TLS. Every call builds its own session (and TLS context), so the
// functions may run on any thread. The caller decides what a status means.
#include <cstddef>
#include <cstdint>
#include <istream>
#include <map>
#include <string>

namespace Poco::Net {
class HTTPClientSession;
class HTTPResponse;
}  // namespace Poco::Net

namespace vorlan::http {

// The time-out of connecting, sending and each wait for data, unless a
// request names its own.
inline constexpr int kHttpTimeoutSeconds = 1;

// The longest answer body read. The services answer with short JSON; a
// peer that sends more (or never stops) fails the request rather than
// filling the caller's memory.
inline constexpr size_t kMaxAnswerBytes = size_t{16} << 20;

// The rest of an answer's body, at most limit bytes: a longer one throws
// Poco::DataFormatException ("the answer is longer than <limit> bytes"), so
// that a peer that keeps sending neither fills memory nor holds the caller
// for ever (a time-out only ends a peer that goes quiet).
std::string readAnswerBody(std::istream& in, size_t limit = kMaxAnswerBytes);

// The whole body of the answer whose head session has received (in is the
// stream receiveResponse gave): none for a head-only answer (a HEAD request,
// 204, 304); chunks read from the connection's own bytes, since the
// library's chunked stream ends quietly wherever the bytes stop; and a
// length-framed body checked against its length. An answer cut short throws
// Poco::Net::MessageException ("the answer ended after <n> bytes…"), one
// longer than limit Poco::DataFormatException.
std::string readWholeAnswer(Poco::Net::HTTPClientSession& session, const Poco::Net::HTTPResponse& answer,
                            std::istream& in, bool headRequest, size_t limit = kMaxAnswerBytes);

struct HttpRequestData {
  std::string host;  // name or address, without scheme or port
  uint16_t port = 0;
  std::string path;  // begins with '/'
  std::string body;
  std::string method;
  // Set last; replace a default of the same name. A name that is no token,
  // or a control character other than a tab in a value or in the
  // credentials, refuses the request before anything is sent.
  std::map<std::string, std::string> headers;
  std::string credentials;  // already encoded Basic credentials (HTTP only)
  int timeoutSeconds = kHttpTimeoutSeconds;
};

struct HttpResponseData {
  std::string body;
  int32_t status = 0;
  std::string reason;
};

// Plain HTTP/1.1. A failure of the network library, or an answer body past
// kMaxAnswerBytes, is reported as status 500 with its display text as the
// reason (and that text on standard error); nothing of the library's family
// leaves the call.
HttpResponseData sendHttpRequest(const HttpRequestData& request);

// HTTPS with the peer checked as tlsClientContext does (vorlan/http/tls_client.h). Every failure (URI, connection,
// handshake, certificate, time-out, an answer body past kMaxAnswerBytes) leaves as the library's exception.
HttpResponseData sendHttpsRequest(const HttpRequestData& request);

}  // namespace vorlan::http
