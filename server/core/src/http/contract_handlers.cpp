// The contract routes: add, share, start, cancel and status.
#include <Poco/URI.h>

#include "http/api_response.h"
#include "http/handlers.h"
#include "json_text.h"
#include "vorlan/server/core/scheduler_bridge.h"
#include "vorlan/server/log/log_channel.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {
namespace {

void startJsonReply(Poco::Net::HTTPServerResponse& response) {
  response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
  response.setContentType("application/json");
}

// The path segments: split at '/', decoded, empty ones dropped, no query.
std::vector<std::string> pathSegments(const std::string& uri) {
  std::vector<std::string> segments;
  Poco::URI(uri).getPathSegments(segments);
  return segments;
}

const std::string kInvalidRequest = R"({"message":"Invalid request","status":"error"})";

}  // namespace

void AddContract::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  applyCors(request, response);
  startJsonReply(response);
  guardRequest(
      response,
      [&] {
        const std::string body = readRequestBody(request);
        ServiceLog::instance().info("add contract buffer " + maskedJsonText(body));
        bool ok = false;
        const uint32_t id = bridge_->addContract(body, ok);
        if (!ok) return sendErrorResponse(response, "Invalid contract", 400);
        Poco::JSON::Object::Ptr data(new Poco::JSON::Object);
        data->set("contractId", id);
        sendSuccessResponse(response, 200, data);
      },
      [](const Poco::Exception& e) { ServiceLog::instance().error(e.displayText()); });
}

void ShareContract::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  applyCors(request, response);
  startJsonReply(response);
  guardRequest(response, [&] {
    bridge_->shareContract(readRequestBody(request));
    sendSuccessResponse(response, 200);
  });
}

void StartHandler::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  applyCors(request, response);
  startJsonReply(response);
  guardRequest(
      response,
      [&] {
        const StartResult result = bridge_->start(readRequestBody(request));
        if (result.error) return sendErrorResponse(response, result.message, 500);
        sendSuccessResponse(response, 200);
      },
      [](const Poco::Exception& e) { writeStandardErrorLine(e.message()); });
}

void CancelRequest::handleRequest(Poco::Net::HTTPServerRequest& request, Poco::Net::HTTPServerResponse& response) {
  startJsonReply(response);
  guardRequest(response, [&] {
    bridge_->cancel(readRequestBody(request));
    sendSuccessResponse(response, 200);
  });
}

void GetStatusResponseHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                             Poco::Net::HTTPServerResponse& response) {
  applyCors(request, response);
  response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
  guardRequest(response, [&] {
    const std::vector<std::string> segments = pathSegments(request.getURI());
    response.setContentType("application/json");
    if (segments.size() != 2) return sendBody(response, 400, kInvalidRequest);
    sendBody(response, 200, replyJson(*bridge_->status(segments[1])));
  });
}

}  // namespace vorlan::server
