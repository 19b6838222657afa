// The single-job routes: trim, file info and cancel by job id.
#include <Poco/JSON/Parser.h>
#include <Poco/URI.h>

#include "http/api_response.h"
#include "http/handlers.h"
#include "request_validators.h"
#include "vorlan/server/core/scheduler_bridge.h"

namespace vorlan::server {
namespace {

// The body read to its end, parsed; it must be a JSON object.
Poco::JSON::Object::Ptr requestObject(Poco::Net::HTTPServerRequest& request) {
  const std::string body = readWholeBody(request);
  checkJsonContainers(body);
  Poco::JSON::Parser parser;
  return parser.parse(body).extract<Poco::JSON::Object::Ptr>();
}

std::string jobReply(const std::string& jobId, const std::string& message) {
  Poco::JSON::Object body;
  body.set("jobId", jobId);
  body.set("message", message);
  return replyJson(body);
}

void startJsonReply(Poco::Net::HTTPServerResponse& response) {
  response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
  response.setContentType("application/json");
}

}  // namespace

void PostTrimResponseHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response) {
  applyCors(request, response);
  startJsonReply(response);
  guardRequest(response, [&] {
    Poco::JSON::Object::Ptr job = requestObject(request);
    std::string reason;
    if (!validateTrimRequest(*job, reason)) return sendBody(response, 400, jobReply("", reason));
    sendBody(response, 200, jobReply(bridge_->trim(job).toString(), "OK"));
  });
}

void GetFileInfoResponseHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                               Poco::Net::HTTPServerResponse& response) {
  applyCors(request, response);
  startJsonReply(response);
  guardRequest(response, [&] {
    Poco::JSON::Object::Ptr job = requestObject(request);
    std::string reason;
    if (!validateFileInfoRequest(*job, reason)) return sendBody(response, 400, jobReply("", reason));
    sendBody(response, 200, jobReply(bridge_->fileInfo(job), "OK"));
  });
}

void PostCancelByIDRequest::handleRequest(Poco::Net::HTTPServerRequest& request,
                                          Poco::Net::HTTPServerResponse& response) {
  applyCors(request, response);
  response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
  guardRequest(response, [&] {
    std::vector<std::string> segments;
    Poco::URI(request.getURI()).getPathSegments(segments);
    response.setContentType("application/json");
    if (segments.size() != 2) return sendBody(response, 400, R"({"message":"Invalid request","status":"error"})");
    const Poco::UUID id(segments[1]);
    if (!bridge_->cancelJob(id)) return sendBody(response, 404, R"({"message":"Job not found","status":"error"})");
    sendBody(response, 200, R"({"status":"OK"})");
  });
}

}  // namespace vorlan::server
