// Forwarding of the workflow server's routes to the local server.
#include <Poco/Exception.h>
#include <Poco/URI.h>

#include <stdexcept>

#include "front_end.h"
#include "http_client.h"
#include "node_log.h"

namespace vorlan::node {
namespace {

// The request's target as the local server gets it, in origin form. A
// target in that form goes on as it came. Of any other (the absolute form
// "http://host/status/1", or "@host:/status/1", which reads as a path
// here), only the path and query go on: the target follows the server's
// address in the forwarded URL, and there "@host:" would turn that
// address into a user name and send the request to the other host.
std::string originForm(const std::string& target) {
  if (!target.empty() && target[0] == '/') return target;
  std::string pathEtc;
  try {
    pathEtc = Poco::URI(target).getPathEtc();
  } catch (const Poco::Exception&) {
  }
  if (pathEtc.empty() || pathEtc[0] != '/') throw std::invalid_argument("bad request target " + target);
  return pathEtc;
}

}  // namespace

// Forwarded requests may wait for the server's work (a file-info job).
constexpr std::chrono::milliseconds kForwardTimeout{600000};

Reply forwardToServer(const Config& conf, const Request& request) {
  NODE_LOG("request was redirected", request.method, ">", request.target);
  std::string target;
  try {
    target = originForm(request.target);
  } catch (const std::invalid_argument& e) {
    NODE_LOG(e.what());
    return messageReply(400, e.what());
  }
  const std::string url = "http://" + conf.vnodeAddress + ":" + std::to_string(conf.vnodePort) + target;
  try {
    const HttpReply answer = httpRequest(request.method, url, request.body, kForwardTimeout);
    Reply reply;
    reply.status = answer.status;
    reply.body = answer.body;
    reply.contentType = "application/json";
    return reply;
  } catch (const std::exception& e) {
    NODE_LOG(e.what());
    return messageReply(502, e.what());
  }
}

}  // namespace vorlan::node
