#include "http/api_response.h"

#include "vorlan/common/json_text.h"
#include "vorlan/http/chunked_body.h"
#include "vorlan/server/net/bounded_http_server.h"

#include <Poco/Exception.h>
#include <Poco/Net/HTTPServerRequestImpl.h>
#include <Poco/Net/HTTPServerSession.h>
#include <Poco/Net/HTTPStream.h>
#include <Poco/Net/MessageHeader.h>
#include <Poco/Net/NetException.h>
#include <Poco/String.h>

#include <algorithm>
#include <istream>
#include <sstream>

namespace vorlan::server {

POCO_IMPLEMENT_EXCEPTION(RequestBodyTooLargeException, Poco::DataException, "Request body too large")

namespace {

// The header value split into elements at commas, as the message-header
// library does it (quotes keep commas, backslash escapes, blanks trimmed,
// empty elements dropped), joined with ", ".
std::string joinedElements(const std::string& value) {
  std::vector<std::string> elements;
  Poco::Net::MessageHeader::splitElements(value, elements, true);
  std::string out;
  for (const std::string& e : elements) {
    if (!out.empty()) out += ", ";
    out += e;
  }
  return out;
}

}  // namespace

bool applyCors(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  try {
    if (!request.has("origin")) return true;
    response.set("Access-Control-Allow-Origin", "*");
    response.set("Access-Control-Allow-Methods", "GET, PUT, POST, DELETE, HEAD, OPTIONS");
    response.set("Access-Control-Allow-Credentials", "true");
    response.set("Access-Control-Allow-Headers", "X-Requested-With, origin, content-type, accept");
    if (request.getMethod() == Poco::Net::HTTPRequest::HTTP_OPTIONS) {
      response.setContentType("application/json");
      if (request.has("Access-Control-Request-Method"))
        response.set("Access-Control-Allow-Methods", "GET, POST, PUT, DELETE, OPTIONS, HEAD");
      if (request.has("Access-Control-Request-Headers"))
        response.set("Access-Control-Allow-Headers", joinedElements(request.get("Access-Control-Request-Headers")));
    }
    return true;
  } catch (const Poco::Exception&) {
    return false;
  }
}

void checkJsonContainers(const std::string& body) {
  std::size_t containers = 0, commas = 0;
  bool inString = false;
  for (std::size_t at = 0; at < body.size(); ++at) {
    const char c = body[at];
    if (inString) {
      if (c == '\\') ++at;
      else if (c == '"') inString = false;
    } else if (c == '"') {
      inString = true;
    } else if ((c == '{' || c == '[') && ++containers > kMaxRequestContainers) {
      throw RequestBodyTooLargeException();
    } else if (c == ',' && ++commas > kMaxRequestValues) {
      throw RequestBodyTooLargeException();
    }
  }
}

std::string readRequestBody(Poco::Net::HTTPServerRequest& request) {
  if (!request.hasContentLength()) return {};
  const Poco::Int64 length = request.getContentLength64();
  if (length <= 0) return {};
  if (static_cast<Poco::UInt64>(length) > kMaxRequestBody) throw RequestBodyTooLargeException();
  std::string body(static_cast<std::size_t>(length), '\0');
  request.stream().read(body.data(), static_cast<std::streamsize>(body.size()));
  const auto got = request.stream().gcount();
  if (!requestBodyRead() || got != static_cast<std::streamsize>(body.size()))
    throw Poco::TimeoutException("the request body did not arrive whole");
  checkJsonContainers(body);
  return body;
}

std::string readWholeBody(Poco::Net::HTTPServerRequest& request) {
  const bool chunked = request.getChunkedTransferEncoding();
  // A request with neither a length nor chunks has no body (HTTP/1.1);
  // read until the client closes, it would wait out the request's time.
  // Its deadline went when its head was taken.
  if (!chunked && !request.hasContentLength()) return {};
  const Poco::Int64 length = !chunked && request.hasContentLength() ? request.getContentLength64() : 0;
  if (length > 0 && static_cast<Poco::UInt64>(length) > kMaxRequestBody) throw RequestBodyTooLargeException();
  std::string body;
  // The library's chunked stream ends quietly wherever the bytes stop (the
  // client went away, a chunk size was no number): chunks are read from the
  // connection's own bytes, so that a body cut before its last chunk is
  // refused rather than acted on.
  auto* served = chunked ? dynamic_cast<Poco::Net::HTTPServerRequestImpl*>(&request) : nullptr;
  if (served) {
    Poco::Net::HTTPInputStream raw(served->session());
    if (!http::readChunkedBody(raw, kMaxRequestBody, body)) throw RequestBodyTooLargeException();
  } else {
    char buffer[8192];
    std::istream& in = request.stream();
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      body.append(buffer, static_cast<std::size_t>(in.gcount()));
      if (body.size() > kMaxRequestBody) throw RequestBodyTooLargeException();
    }
    // The stream also ends quietly when the client shuts its side before
    // the announced length, or when the connection fails.
    if (in.bad() || body.size() < static_cast<std::size_t>(std::max<Poco::Int64>(length, 0)))
      throw Poco::Net::MessageException("the request body did not arrive whole");
  }
  if (!requestBodyRead()) throw Poco::TimeoutException("the request body did not arrive in time");
  return body;
}

std::string replyJson(const Poco::JSON::Object& object) {
  std::ostringstream out;
  object.stringify(out);
  // The JSON writer escapes quotes and control characters but copies every
  // other byte: a byte that is no part of UTF-8 (from an id in the URI, a
  // file name, a tool's report) would make the whole reply unreadable to a
  // JSON reader; it is written as the tools write their reports.
  return withUtf8Escapes(out.str());
}

void sendBody(Poco::Net::HTTPServerResponse& response, int status, const std::string& body) {
  response.setStatusAndReason(static_cast<Poco::Net::HTTPResponse::HTTPStatus>(status));
  response.setKeepAlive(false);
  std::ostream& out = response.send();
  out << body;
  out.flush();
}

void sendErrorResponse(Poco::Net::HTTPServerResponse& response, const std::string& message, int status) {
  Poco::JSON::Object body;
  body.set("status", "ERROR");
  body.set("message", message);
  sendBody(response, status, replyJson(body));
}

void sendSuccessResponse(Poco::Net::HTTPServerResponse& response, int status, Poco::JSON::Object::Ptr data) {
  Poco::JSON::Object body;
  body.set("status", "SUCCESS");
  if (data) body.set("data", data);
  sendBody(response, status, replyJson(body));
}

void guardRequest(Poco::Net::HTTPServerResponse& response, const std::function<void()>& work,
                  const std::function<void(const Poco::Exception&)>& onError) {
  try {
    work();
  } catch (const RequestBodyTooLargeException& e) {
    if (onError) onError(e);
    sendErrorResponse(response, e.displayText(), 413);
  } catch (const Poco::Exception& e) {
    if (onError) onError(e);
    sendErrorResponse(response, e.displayText(), 500);
  }
}

}  // namespace vorlan::server
