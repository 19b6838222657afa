// Routes that need nothing but the request: pre-flight, unmatched, ping,
// have_access and whereami.
#include <Poco/DateTimeFormatter.h>
#include <Poco/File.h>
#include <Poco/Net/HTMLForm.h>
#include <Poco/String.h>
#include <Poco/Timestamp.h>

#include <filesystem>

#include "http/api_response.h"
#include "http/handlers.h"
#include "vorlan/server/jobs/network_path.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {
namespace {

void startJsonReply(Poco::Net::HTTPServerResponse& response) {
  response.setStatus(Poco::Net::HTTPResponse::HTTP_OK);
  response.setContentType("application/json");
}

std::string oneMember(const std::string& name, const Poco::Dynamic::Var& value) {
  Poco::JSON::Object body;
  body.set(name, value);
  return replyJson(body);
}

// Whether the server can see and read the path; logs the checks.
bool canAccess(const std::string& given) {
  const ServiceLog& log = ServiceLog::instance();
  // Other machines ask with network forms; a share mounted here is looked at where it is mounted.
  const std::string path = toLocalPath(given);
  log.debug("check file " + path);
  // The system reads a path up to its first NUL: "/usr\0/x" would be "/usr".
  const bool exists = !path.empty() && path.find('\0') == std::string::npos && Poco::File(path).exists();
  const bool readable = exists && Poco::File(path).canRead();
  log.debug(std::string("check file can read : ") + (readable ? "1" : "0") + " exists : " + (exists ? "1" : "0"));
  return exists && readable;
}

}  // namespace

void OptionResponseHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                          Poco::Net::HTTPServerResponse& response) {
  applyCors(request, response);
  response.setKeepAlive(false);
  response.send().flush();
}

void ErrorHandler::handleRequest(Poco::Net::HTTPServerRequest&, Poco::Net::HTTPServerResponse& response) {
  response.setStatusAndReason(Poco::Net::HTTPResponse::HTTP_NOT_FOUND);
  response.setContentType("text/html");
  response.setKeepAlive(false);
  response.send().flush();
}

void PingResponseHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                        Poco::Net::HTTPServerResponse& response) {
  applyCors(request, response);
  startJsonReply(response);
  guardRequest(response, [&] {
    readWholeBody(request);
    sendBody(response, 200, oneMember("time", Poco::DateTimeFormatter::format(Poco::Timestamp(), "%d/%m/%Y %H:%M:%S")));
  });
}

void HaveAccessResponseHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                              Poco::Net::HTTPServerResponse& response) {
  applyCors(request, response);
  ServiceLog::instance().debug("start to check if service have access to files");
  guardRequest(
      response,
      [&] {
        Poco::Net::HTMLForm form(request);
        std::vector<std::string> paths;
        for (const auto& [name, value] : form)
          if (Poco::icompare(name, "path") == 0) paths.push_back(value);
        if (paths.empty()) return sendErrorResponse(response, "Missing path parameter", 400);
        bool found = true;
        for (const std::string& path : paths)
          if (!canAccess(path)) {
            found = false;
            break;
          }
        response.setContentType("application/json");
        sendBody(response, 200, oneMember("fileFound", found));
      },
      [](const Poco::Exception& e) { ServiceLog::instance().error(e.name() + std::string(" ") + e.displayText()); });
}

void WhereAmIResponseHandler::handleRequest(Poco::Net::HTTPServerRequest& request,
                                            Poco::Net::HTTPServerResponse& response) {
  applyCors(request, response);
  startJsonReply(response);
  guardRequest(response, [&] {
    readWholeBody(request);
    sendBody(response, 200, oneMember("working_directory", std::filesystem::current_path().string()));
  });
}

}  // namespace vorlan::server
