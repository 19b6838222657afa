// Forwarding of the workflow server's routes to the local server.
#include "front_end.h"
#include "http_client.h"
#include "node_log.h"

namespace vorlan::node {

// Forwarded requests may wait for the server's work (a file-info job).
constexpr std::chrono::milliseconds kForwardTimeout{600000};

Reply forwardToServer(const Config& conf, const Request& request) {
  NODE_LOG("request was redirected", request.method, ">", request.target);
  const std::string url = "http://" + conf.vnodeAddress + ":" + std::to_string(conf.vnodePort) + request.target;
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
