#include "http_client.h"

#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/URI.h>

#include <istream>
#include <stdexcept>

#include "node_log.h"

namespace vorlan::node {

HttpReply httpRequest(const std::string& method, const std::string& url, const std::string& body,
                      std::chrono::milliseconds timeout, const std::string& contentType) {
  try {
    const Poco::URI uri(url);
    if (uri.getScheme() != "http" || uri.getHost().empty()) throw std::runtime_error("unsupported address " + url);
    Poco::Net::HTTPClientSession session(uri.getHost(), uri.getPort());
    session.setTimeout(Poco::Timespan(static_cast<long>(timeout.count() / 1000),
                                      static_cast<long>(timeout.count() % 1000) * 1000));
    std::string target = uri.getPathEtc();
    if (target.empty()) target = "/";
    Poco::Net::HTTPRequest request(method, target, Poco::Net::HTTPMessage::HTTP_1_1);
    if (!contentType.empty()) request.setContentType(contentType);
    if (!body.empty() || method == "POST" || method == "PUT") request.setContentLength(static_cast<std::streamsize>(body.size()));
    session.sendRequest(request) << body;
    Poco::Net::HTTPResponse response;
    std::istream& in = session.receiveResponse(response);
    HttpReply reply;
    reply.status = static_cast<int>(response.getStatus());
    char buffer[8192];
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      reply.body.append(buffer, static_cast<size_t>(in.gcount()));
      if (reply.body.size() > kMaxBodyBytes) throw std::runtime_error("reply body too large");
    }
    return reply;
  } catch (const Poco::Exception& e) {
    throw std::runtime_error(e.displayText());
  }
}

std::string sendPost(const std::string& url, const std::string& body) {
  HttpReply reply;
  try {
    reply = httpRequest("POST", url, body, kPeerTimeout, "application/json");
  } catch (const std::exception& e) {
    NODE_LOG("can not send request", e.what());
    throw;
  }
  if (reply.status != 200) throw std::runtime_error("status is not OK");
  return reply.body;
}

}  // namespace vorlan::node
