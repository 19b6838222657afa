#pragma once
// What every request handler shares: CORS headers, bounded body reading,
// the compact JSON reply bodies and the one error guard.
#include <functional>
#include <string>

#include <Poco/Exception.h>
#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPServerRequest.h>
#include <Poco/Net/HTTPServerResponse.h>

namespace vorlan::server {

// Largest request body the server accepts.
inline constexpr std::size_t kMaxRequestBody = 16 * 1024 * 1024;

// Most objects and arrays a JSON request body may hold. Parsed, each takes
// close to a kilobyte: a body of kMaxRequestBody bytes of "{}," would take
// gigabytes.
inline constexpr std::size_t kMaxRequestContainers = 100000;

// Most commas (outside strings) a JSON request body may hold: the values of
// its arrays and the members of its objects after the first of each. Parsed,
// each value takes some 50 bytes: a body of kMaxRequestBody bytes of "1,"
// would take 400 MB, on every request thread at once. The bound leaves room
// for the largest scenario a node posts (some 10,000 jobs of 115 keys).
inline constexpr std::size_t kMaxRequestValues = 2000000;

// Raised for a body above kMaxRequestBody, or one with more than
// kMaxRequestContainers objects and arrays or kMaxRequestValues commas;
// answered 413.
POCO_DECLARE_EXCEPTION(, RequestBodyTooLargeException, Poco::DataException)

bool applyCors(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response);

// The body sized by Content-Length (empty without one); bytes that do not
// arrive stay zero. It is to be read as JSON: see checkJsonContainers.
std::string readRequestBody(Poco::Net::HTTPServerRequest& request);
// The body read to its end as the request frames it.
std::string readWholeBody(Poco::Net::HTTPServerRequest& request);
// Raises RequestBodyTooLargeException when the text holds more than
// kMaxRequestContainers objects and arrays or more than kMaxRequestValues
// commas (brackets and commas in strings not counted).
void checkJsonContainers(const std::string& body);

// The compact form of a JSON object, members in name order.
std::string replyJson(const Poco::JSON::Object& object);

void sendBody(Poco::Net::HTTPServerResponse& response, int status, const std::string& body);
void sendErrorResponse(Poco::Net::HTTPServerResponse& response, const std::string& message, int status);
void sendSuccessResponse(Poco::Net::HTTPServerResponse& response, int status,
                         Poco::JSON::Object::Ptr data = nullptr);

// Runs a handler's work: a too-large body is answered 413, any other error
// of the POCO family 500 with its display text. Nothing is sent before the
// work has decided its reply.
void guardRequest(Poco::Net::HTTPServerResponse& response, const std::function<void()>& work,
                  const std::function<void(const Poco::Exception&)>& onError = nullptr);

}  // namespace vorlan::server
