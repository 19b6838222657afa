#include "vorlan/server/jobs/owner_callbacks.h"

#include <Poco/JSON/Object.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Timespan.h>
#include <Poco/URI.h>

#include "exception_text.h"
#include "vorlan/common/json_text.h"
#include "vorlan/server/jobs/job_values.h"
#include "vorlan/server/log/log_channel.h"
#include "vorlan/server/log/service_log.h"

namespace vorlan::server {
namespace {

Poco::Timespan timespan(std::chrono::milliseconds ms) {
  return Poco::Timespan(static_cast<Poco::Timespan::TimeDiff>(ms.count()) * 1000);
}

}  // namespace

std::string ownerMessageBody(int32_t contractId, const std::string& uuid, const std::string& message) {
  Poco::JSON::Object body;  // members kept in ascending key order
  if (!uuid.empty()) body.set("UUID", uuid);
  body.set("contractId", contractId);
  body.set("result", message);
  // The writer copies the bytes of a name as they came: a byte that is no
  // part of UTF-8 (a Latin-1 file name) would make the whole message
  // unreadable to the owner's JSON reader. It goes as the replies write it.
  return withUtf8Escapes(compactJson(body));
}

void postToOwner(const std::string& host, const std::string& port, const std::string& path, int32_t contractId,
                 const std::string& uuid, const std::string& message, const OwnerTimeouts& timeouts) {
  try {
    Poco::URI uri("http://" + host + ":" + port + "/" + path);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setKeepAlive(true);
    session.setTimeout(timespan(timeouts.connect), timespan(timeouts.receive), timespan(timeouts.receive));
    Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_POST, uri.getPathEtc(),
                                   Poco::Net::HTTPMessage::HTTP_1_1);
    const std::string body = ownerMessageBody(contractId, uuid, message);
    request.setContentType("application/json");
    request.setKeepAlive(true);
    request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    session.receiveResponse(response);
    // Through the console thread: an owner is never held up by a console
    // that nobody reads.
    writeStandardOutputLine(std::to_string(static_cast<int>(response.getStatus())) + " " + response.getReason());
    session.reset();
  } catch (const std::exception& error) {
    const std::string text = exceptionText(error);
    writeStandardErrorLine(text);
    ServiceLog::instance().info("owner http shot failed " + host + ":" + port + " " + path + " " + text);
  }
}

}  // namespace vorlan::server
