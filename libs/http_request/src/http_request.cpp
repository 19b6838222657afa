#include "vorlan/http/http_request.h"

#include "vorlan/http/chunked_body.h"
#include "vorlan/http/tls_client.h"

#include <algorithm>
#include <cctype>
#include <iostream>
#include <string_view>
#include <sstream>

#include <Poco/Exception.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Net/HTTPSClientSession.h>
#include <Poco/Net/HTTPStream.h>
#include <Poco/Net/NetException.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

namespace vorlan::http {
namespace {

bool isControlOrSpace(unsigned char c) { return c <= 0x20 || c == 0x7F; }

// RFC 9110 token characters.
bool isTokenChar(unsigned char c) {
  return std::isalnum(c) || std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

// The request head is built from outside text: a method that is no token,
// or a control character or space in the host or the path, could add
// header lines of its own. Such a request is refused before anything is
// sent; control characters and spaces in the query are percent-encoded.
std::string checkedTarget(const HttpRequestData& request) {
  if (request.method.empty() ||
      !std::all_of(request.method.begin(), request.method.end(), [](char c) { return isTokenChar(c); }))
    throw Poco::InvalidArgumentException("the method is not an HTTP token");
  if (std::any_of(request.host.begin(), request.host.end(), [](char c) { return isControlOrSpace(c); }))
    throw Poco::InvalidArgumentException("control character or space in the host");
  const size_t query = request.path.find('?');
  const std::string_view path = std::string_view(request.path).substr(0, query);
  if (std::any_of(path.begin(), path.end(), [](char c) { return isControlOrSpace(c); }))
    throw Poco::InvalidArgumentException("control character or space in the path");
  std::string target(path);
  if (query == std::string::npos) return target;
  for (const char c : std::string_view(request.path).substr(query)) {
    if (!isControlOrSpace(static_cast<unsigned char>(c))) {
      target += c;
      continue;
    }
    static constexpr char kHex[] = "0123456789ABCDEF";
    target += '%';
    target += kHex[static_cast<unsigned char>(c) >> 4];
    target += kHex[static_cast<unsigned char>(c) & 0xF];
  }
  return target;
}

// A field value may hold visible characters, blanks and tabs only: a line
// break in a value (a token a service handed back, an id from the command
// line, the credentials) would end the field and start one of its own, and
// a name that is no token would do the same. Such a request is refused
// before anything is sent.
bool isFieldValue(const std::string& value) {
  return std::none_of(value.begin(), value.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return (byte < 0x20 && byte != '\t') || byte == 0x7F;
  });
}

void checkHeaderFields(const HttpRequestData& request) {
  for (const auto& [name, value] : request.headers) {
    if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return isTokenChar(c); }))
      throw Poco::InvalidArgumentException("a header name is not an HTTP token");
    if (!isFieldValue(value)) throw Poco::InvalidArgumentException("control character in the header " + name);
  }
}

std::string urlOf(const char* scheme, const HttpRequestData& request) {
  checkHeaderFields(request);
  return std::string(scheme) + request.host + ":" + std::to_string(request.port) + checkedTarget(request);
}

std::string pathAndQuery(const Poco::URI& uri) {
  const std::string target = uri.getPathAndQuery();
  return target.empty() ? "/" : target;
}

}  // namespace

std::string readAnswerBody(std::istream& in, size_t limit) {
  std::string body;
  char piece[64 * 1024];
  while (in.read(piece, sizeof piece) || in.gcount() > 0) {
    const auto got = static_cast<size_t>(in.gcount());
    if (body.size() + got > limit)
      throw Poco::DataFormatException("the answer is longer than " + std::to_string(limit) + " bytes");
    body.append(piece, got);
  }
  // The stream ends quietly on a network failure or a time-out as well as
  // at the body's end: a body broken off is no answer.
  if (in.bad())
    throw Poco::Net::MessageException("the answer ended after " + std::to_string(body.size()) +
                                      " bytes: the connection failed or went quiet");
  return body;
}

std::string readWholeAnswer(Poco::Net::HTTPClientSession& session, const Poco::Net::HTTPResponse& answer,
                            std::istream& in, bool headRequest, size_t limit) {
  const bool headOnly = headRequest || answer.getStatus() == Poco::Net::HTTPResponse::HTTP_NO_CONTENT ||
                        answer.getStatus() == Poco::Net::HTTPResponse::HTTP_NOT_MODIFIED;
  if (headOnly) return {};
  std::string body;
  if (answer.getChunkedTransferEncoding()) {
    Poco::Net::HTTPInputStream raw(session);
    try {
      if (!readChunkedBody(raw, limit, body))
        throw Poco::DataFormatException("the answer is longer than " + std::to_string(limit) + " bytes");
    } catch (const Poco::Net::MessageException& e) {
      throw Poco::Net::MessageException("the answer ended after " + std::to_string(body.size()) + " bytes: " +
                                        e.message());
    }
    return body;
  }
  body = readAnswerBody(in, limit);
  // The body stream ends quietly when the peer closes the connection: an
  // answer shorter than the length its head announced was cut off on the
  // way and is no answer.
  if (answer.hasContentLength() && answer.getContentLength64() > 0 &&
      static_cast<uint64_t>(answer.getContentLength64()) > body.size())
    throw Poco::Net::MessageException("the answer ended after " + std::to_string(body.size()) + " of its " +
                                      std::to_string(answer.getContentLength64()) + " bytes");
  return body;
}

namespace {

HttpResponseData exchange(Poco::Net::HTTPClientSession& session, Poco::Net::HTTPRequest& head,
                          const HttpRequestData& request) {
  for (const auto& [name, value] : request.headers) head.set(name, value);
  session.setTimeout(Poco::Timespan(request.timeoutSeconds, 0));
  session.sendRequest(head) << request.body;
  Poco::Net::HTTPResponse answer;
  std::istream& in = session.receiveResponse(answer);
  HttpResponseData response;
  response.body = readWholeAnswer(session, answer, in, request.method == "HEAD");
  response.status = static_cast<int32_t>(answer.getStatus());
  response.reason = answer.getReason();
  return response;
}

}  // namespace

HttpResponseData sendHttpRequest(const HttpRequestData& request) {
  try {
    const Poco::URI uri(urlOf("http://", request));
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setKeepAlive(true);
    Poco::Net::HTTPRequest head(request.method, pathAndQuery(uri), Poco::Net::HTTPMessage::HTTP_1_1);
    head.setContentType("application/json");
    head.setKeepAlive(true);
    if (!isFieldValue(request.credentials))
      throw Poco::InvalidArgumentException("control character in the credentials");
    if (!request.credentials.empty()) head.setCredentials("Basic", request.credentials);
    head.setContentLength(static_cast<std::streamsize>(request.body.size()));
    return exchange(session, head, request);
  } catch (const Poco::Exception& error) {
    const std::string text = error.displayText();
    std::cerr << text << std::endl;
    HttpResponseData failed;
    failed.status = 500;
    failed.reason = text;
    return failed;
  }
}

HttpResponseData sendHttpsRequest(const HttpRequestData& request) {
  const Poco::URI uri(urlOf("https://", request));
  Poco::Net::HTTPSClientSession session(uri.getHost(), uri.getPort(), tlsClientContext(uri.getHost()));
  session.setKeepAlive(true);
  Poco::Net::HTTPRequest head(request.method, pathAndQuery(uri));
  head.setKeepAlive(true);
  head.setContentType("application/json");
  head.set("Accept", "application/json");
  head.setContentLength(static_cast<std::streamsize>(request.body.size()));
  return exchange(session, head, request);
}

}  // namespace vorlan::http
